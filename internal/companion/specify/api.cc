// The specify API's frame: answer values, the router and the answer writer.
#include "internal/companion/specify/api.h"

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/companion/specify/discovery.h"
#include "internal/companion/specify/discovery_runs.h"
#include "internal/companion/specify/experience_api.h"
#include "internal/companion/specify/project_files.h"
#include "internal/companion/specify/read_views.h"
#include "internal/companion/specify/summary.h"
#include "internal/companion/specify/views_json.h"
#include "internal/companion/specify/write_rules.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "internal/companion/specify/conditions.h"
#include "internal/companion/specify/ideas.h"
#include "internal/record/derive.h"
#include "internal/record/derived.h"
#include "internal/record/store/refusal.h"

namespace vexa::companion::specify {
namespace api_impl {

// The body an `answered` error carries.
struct AnsweredBody : ErrorDetail {
  AnsweredBody(int s, std::string b) : status(s), body(std::move(b)) {}
  int status;
  std::string body;
};

// The Allow header of a 405.
struct AllowDetail : ErrorDetail {
  explicit AllowDetail(std::string a) : allow(std::move(a)) {}
  std::string allow;
};

constexpr std::string_view kHTTPKind = "specify-http";

// {"error", "kind", "remedy"}, keys in byte order, kind and remedy only when set.
std::string recordErrorBody(const record::store::RecordError& e) {
  json::Writer w;
  w.BeginObject().Key("error").String(e.Msg);
  if (!e.Kind.empty()) w.Key("kind").String(e.Kind);
  if (!e.Remedy.empty()) w.Key("remedy").String(e.Remedy);
  w.EndObject();
  auto text = w.Finish();
  return text.ok() ? *text : R"({"error":"the answer could not be written"})";
}

std::string busyBody(const Busy& b) {
  json::Writer w;
  w.BeginObject()
      .Key("refused").String(b.Kind)
      .Key("message").String(b.Message)
      .Key("remedy").String(b.Remedy)
      .Key("run").String(b.Run)
      .Key("idea").String(b.Idea)
      .EndObject();
  auto text = w.Finish();
  return text.ok() ? *text : R"({"error":"the answer could not be written"})";
}

// The JSON text of a view, or the writer's error.
template <typename V>
Result<Value> jsonOf(const V& view) {
  json::Writer w;
  WriteJSON(w, view);
  VEXA_TRY(std::string text, w.Finish());
  return value(std::move(text));
}

std::string errorBody(std::string_view message) {
  json::Writer w;
  w.BeginObject().Key("error").String(message).EndObject();
  auto text = w.Finish();
  return text.ok() ? *text : R"({"error":"the answer could not be written"})";
}

void send(httpx::ResponseWriter& w, int status, const std::string& body) {
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  (void)w.Write(body + "\n");
}

std::string joined(const std::vector<std::string>& parts) { return text::Join(parts, "/"); }

}  // namespace api_impl

Value value(std::string json) { return Value{200, std::move(json)}; }
Value created(std::string json) { return Value{201, std::move(json)}; }
Value accepted(std::string json) { return Value{202, std::move(json)}; }

Error httpError(int status, std::string message) {
  return Error(std::move(message)).WithStatus(status, std::string(api_impl::kHTTPKind));
}

Error methodNotAllowed(std::string allow) {
  return httpError(405, "method not allowed")
      .WithDetail(std::make_shared<api_impl::AllowDetail>(std::move(allow)));
}

Error BusyError(const Busy& busy) {
  Error refusal = record::store::Refuse(busy.Status, busy.Kind, busy.Message, busy.Remedy);
  return Wrap(refusal, "busy").WithDetail(std::make_shared<Busy>(busy));
}

void WriteLock::lock() {
#ifndef NDEBUG
  {
    std::lock_guard<std::mutex> g(holder_mu_);
    if (holder_ == std::this_thread::get_id()) {
      // Taking the write lock again from under it would hang this thread for good.
      std::abort();
    }
  }
#endif
  mu_.lock();
#ifndef NDEBUG
  std::lock_guard<std::mutex> g(holder_mu_);
  holder_ = std::this_thread::get_id();
#endif
}

void WriteLock::unlock() {
#ifndef NDEBUG
  {
    std::lock_guard<std::mutex> g(holder_mu_);
    holder_ = std::thread::id();
  }
#endif
  mu_.unlock();
}

Error answered(int status, std::string body) {
  return Error(Sprintf("answered %d", status))
      .WithDetail(std::make_shared<api_impl::AnsweredBody>(status, std::move(body)));
}

API::API(Options o) : opts(std::move(o)) {
  now = [] { return std::chrono::system_clock::now(); };
  sources = [](const std::string&) -> Result<record::Sources> { return record::Sources{}; };
  top_ = {{"create-project", nullptr}, {"task-progress", nullptr}};
  // The slots in the order the router tries them; later areas fill theirs here.
  any_ = {{"ideas", nullptr}, {"experience", nullptr}, {"station-experience", nullptr}};
  reads_ = {{"topic-sources", nullptr}, {"run-events", nullptr}, {"discovery", nullptr},
            {"design", nullptr},        {"screens", nullptr},    {"fixed-reads", nullptr}};
  writes_ = {{"probe-writes", nullptr},
             {"condition-writes", nullptr},
             {"discovery-write", nullptr},
             {"run-write", nullptr}};
  Fill("topic-sources", [this](const RouteCall& c) { return topicSources(c.root, c.parts); });
  Fill("discovery", [](const RouteCall& c) { return discoveryRoute(c.root, c.parts); });
  Fill("discovery-write", [this](const RouteCall& c) { return discoveryWrite(*this, c); });
  Fill("run-events", [](const RouteCall& c) { return runEventsRead(c.root, c.parts, c.request); });
  Fill("run-write", [this](const RouteCall& c) { return discoveryRunWrite(*this, c); });
  // The mock and gate routes are tried before the rest of the idea routes.
  Fill("ideas", [this](const RouteCall& c) -> Routed {
    if (Routed out = mocksRoute(*this, c)) return out;
    if (Routed out = gatesRoute(*this, c)) return out;
    return ideasRoute(*this, c);
  });
  Fill("experience", [this](const RouteCall& c) { return experienceRoute(*this, c); });
  Fill("station-experience",
       [this](const RouteCall& c) { return stationExperienceRoute(*this, c); });
  Fill("screens", [](const RouteCall& c) { return screensRoute(c); });
  Fill("condition-writes", [this](const RouteCall& c) { return conditionsOwnWrite(*this, c); });
  Fill("probe-writes", [this](const RouteCall& c) { return probesWrite(*this, c); });
  Fill("design", [](const RouteCall& c) { return designRoute(c.root, c.parts); });
  Fill("fixed-reads", [this](const RouteCall& c) -> Routed {
    const std::string joined = api_impl::joined(c.parts);
    if (joined == "specs") return listSpecs(c.root);
    if (joined == "docs") return docsList(*this, c.project, c.root);
    if (joined == "specs/file" || joined == "docs/file") {
      return readText(c.root + "/" + c.parts[0], c.request.QueryValue("path"));
    }
    if (joined == "file") return readText(c.root, c.request.QueryValue("path"));
    if (c.parts.size() != 1) return std::nullopt;
    if (c.parts[0] == "auditors") return catalogue(c.root);
    if (c.parts[0] == "mode") return modeView(c.root);
    return std::nullopt;
  });
  Fill("create-project", [this](const RouteCall& c) -> Routed { return createProject(*this, c.request); });
  Fill("task-progress", [](const RouteCall& c) -> Routed {
    return api_impl::jsonOf(taskProgress(c.project, c.root));
  });
}

bool API::Fill(std::string_view name, Route route) {
  for (std::vector<Slot>* table : {&any_, &reads_, &writes_, &top_}) {
    if (Slot* s = slot(*table, name)) {
      s->route = std::move(route);
      return true;
    }
  }
  return false;
}

API::Slot* API::slot(std::vector<Slot>& table, std::string_view name) {
  for (Slot& s : table) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

Result<Value> API::dispatch(const httpx::Request& r) {
  std::string_view path = r.path;
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  std::vector<std::string> segments = text::Split(path, "/");
  auto runTop = [&](std::string_view name, const RouteCall& call) -> Result<Value> {
    const Slot* s = slot(top_, name);
    if (s == nullptr || !s->route) return httpError(404, "not found");
    Routed out = s->route(call);
    if (!out) return httpError(404, "not found");
    return std::move(*out);
  };
  if (segments.size() == 2 && segments[0] == "specify" && segments[1] == "projects" &&
      r.method == "POST") {
    return runTop("create-project", RouteCall{r, "", "", {}});
  }
  if (segments.size() == 3 && segments[0] == "systems" && segments[2] == "tasks") {
    if (r.method != "GET") return methodNotAllowed("GET");
    std::optional<std::string> root;
    if (opts.Project) root = opts.Project(segments[1]);
    if (!root) return httpError(404, Sprintf("no system '%s'", segments[1]));
    return runTop("task-progress", RouteCall{r, segments[1], *root, {}});
  }
  if (segments.size() > 2 && segments[0] == "specify") {
    std::optional<std::string> root;
    if (opts.Project) root = opts.Project(segments[1]);
    if (!root) return httpError(404, Sprintf("no project '%s'", segments[1]));
    RouteCall call{r, segments[1], *root,
                   std::vector<std::string>(segments.begin() + 2, segments.end())};
    auto tryTable = [&](const std::vector<Slot>& table) -> Routed {
      for (const Slot& s : table) {
        if (!s.route) continue;
        Routed out = s.route(call);
        if (out) return out;
      }
      return std::nullopt;
    };
    if (Routed out = tryTable(any_)) return std::move(*out);
    if (Routed out = tryTable(r.method == "GET" ? reads_ : writes_)) return std::move(*out);
    if (Routed out = conditionRow(call)) return std::move(*out);
  }
  return httpError(404, "not found");
}

Routed API::conditionRow(const RouteCall& call) {
  const auto& p = call.parts;
  const std::string& method = call.request.method;
  const bool mode = method == "PUT" && p.size() == 1 && p[0] == "mode";
  const bool auditor = p.size() >= 2 && p[0] == "auditors";
  const bool signoff = method == "POST" && auditor && p.size() == 3 && p[2] == "signoff";
  const bool gate = method == "PUT" && auditor && p.size() == 3 && p[2] == "gate";
  const bool include = method == "PUT" && auditor && p.size() == 2;
  if (!mode && !signoff && !gate && !include) return std::nullopt;

  // Mode, gate and include are decoded before any lock is taken; the sign-off reads its own
  // body.
  std::string body, modeValue, gateValue;
  bool includeValue = false;
  if (signoff) {
    // The sign-off takes the first JSON value of the body's first 65,536 bytes.
    auto read = readFirst(call.request, 65536);
    if (!read.ok()) return Result<Value>(httpError(400, "the body could not be read"));
    body = std::move(read).value();
  } else {
    const char* shape = mode   ? "{mode: enforced|a-la-carte}"
                        : gate ? "{gate: author|review|release}"
                               : "{include: true|false}";
    const Error refused = httpError(400, Sprintf("body must be %s", shape));
    auto decoded = decodeConditionBody(call.request);
    if (!decoded.ok()) return Result<Value>(refused);
    const nlohmann::json& doc = *decoded;
    if (!doc.is_object() && !doc.is_null()) return Result<Value>(refused);
    auto member = [&](const char* name) -> const nlohmann::json* {
      if (!doc.is_object()) return nullptr;
      auto it = doc.find(name);
      return it == doc.end() ? nullptr : &*it;
    };
    if (mode || gate) {
      const nlohmann::json* v = member(mode ? "mode" : "gate");
      if (v != nullptr && !v->is_null()) {
        if (!v->is_string()) return Result<Value>(refused);
        (mode ? modeValue : gateValue) = v->get<std::string>();
      }
    } else {
      const nlohmann::json* v = member("include");
      if (v == nullptr || !v->is_boolean()) return Result<Value>(refused);
      includeValue = v->get<bool>();
    }
  }

  std::lock_guard<WriteLock> lock(mu);
  const std::string& root = call.root;
  std::string label;
  Result<Value> out = Value{};
  if (mode) {
    label = "Exit conditions mode";
    out = conditionsWrite(root, [&] { return setMode(root, modeValue); });
  } else if (signoff) {
    label = "Exit condition sign-off";
    out = conditionsWrite(root, [&] { return specify::signoff(root, p[1], body); });
  } else if (gate) {
    label = "Exit condition gate";
    out = conditionsWrite(root, [&] { return moveGate(root, p[1], gateValue); });
  } else {
    label = includeValue ? "Exit condition kept" : "Exit condition dropped";
    out = conditionsWrite(root, [&] { return choose(root, p[1], includeValue); });
  }
  if (out.ok() && opts.Wrote) {
    if (auto rel = stateRel(root)) opts.Wrote(call.project, label, {*rel});
  }
  return out;
}

void API::ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) {
  Result<Value> out = dispatch(r);
  if (out.ok()) {
    api_impl::send(w, out->status, out->json);
    return;
  }
  const Error& err = out.error();
  if (const auto* allow = As<api_impl::AllowDetail>(err)) w.header().Set("Allow", allow->allow);
  if (const auto* busy = As<Busy>(err)) {
    api_impl::send(w, busy->Status, api_impl::busyBody(*busy));
    return;
  }
  if (const auto* refusal = record::store::AsRecordError(err)) {
    api_impl::send(w, refusal->Status, api_impl::recordErrorBody(*refusal));
    return;
  }
  if (const auto* body = As<api_impl::AnsweredBody>(err)) {
    api_impl::send(w, body->status, body->body);
    return;
  }
  auto status = err.status();
  if (status && status->kind == api_impl::kHTTPKind) {
    api_impl::send(w, status->code, api_impl::errorBody(err.message()));
    return;
  }
  api_impl::send(w, 500, api_impl::errorBody(err.message()));
}

void API::refreshDocs(const std::string& project, const std::string& label,
                      const std::vector<std::string>& paths) {
  if (!opts.RefreshDocs || label == "Task updated") return;
  if (label == "Topic created") {
    opts.RefreshDocs(project, "story");
    return;
  }
  for (const std::string& p : paths) {
    if (p.starts_with("specs/") && (p.ends_with("/plan.md") || p.ends_with("/tasks.md"))) {
      opts.RefreshDocs(project, "");
      return;
    }
  }
}

Result<bool> API::ideaActive(const std::string& root, const std::string& topic) {
  VEXA_TRY(record::Sources src, sources(root));
  VEXA_TRY(record::List list, derive(*this, root, src));
  for (const record::Derived& idea : list.All) {
    if (idea.summary.topic == topic) {
      return idea.summary.state != "shipped" && idea.summary.state != "dropped";
    }
  }
  return true;
}

Routed API::topicSources(const std::string& root, const std::vector<std::string>& parts) {
  if (parts.size() != 4 || parts[0] != "discovery" || parts[1] != "topics" ||
      parts[3] != "sources") {
    return std::nullopt;
  }
  auto d = loadDiscovery(root);
  if (!d.ok()) return Result<Value>(d.error());
  const TopicData* t = nullptr;
  if (auto it = d->byID.find(parts[2]); it != d->byID.end()) t = &d->topics[it->second];
  if (t == nullptr) return Result<Value>(httpError(404, Sprintf("no topic '%s'", parts[2])));
  auto active = ideaActive(root, parts[2]);
  if (!active.ok()) return Result<Value>(active.error());
  SourcesView v = sourcesView(*d, *t);
  v.active = *active;
  return api_impl::jsonOf(v);
}

Routed discoveryRoute(const std::string& root, const std::vector<std::string>& parts) {
  const std::string path = api_impl::joined(parts);
  if (path == "discovery/areas") return api_impl::jsonOf(readAreas(root));
  const bool topic = parts.size() == 3 && parts[0] == "discovery" && parts[1] == "topics";
  const bool spec = parts.size() == 2 && parts[0] == "specs" && parts[1] != "file";
  const bool known = path == "discovery/topics" || topic || path == "discovery/concepts" ||
                     path == "discovery/map" || path == "needs-you" || path == "docs/story" || spec;
  if (!known) return std::nullopt;
  auto loaded = loadDiscovery(root);
  if (!loaded.ok()) return Result<Value>(loaded.error());
  const DiscoveryData& d = *loaded;
  if (path == "discovery/topics") {
    json::Writer w;
    WriteTopicList(w, topicList(d));
    auto text = w.Finish();
    if (!text.ok()) return Result<Value>(text.error());
    return value(std::move(text).value());
  }
  if (topic) {
    auto detail = topicDetail(d, parts[2]);
    if (!detail.ok()) return Result<Value>(detail.error());
    return api_impl::jsonOf(*detail);
  }
  if (path == "discovery/concepts") return api_impl::jsonOf(concepts(d));
  if (path == "discovery/map") return api_impl::jsonOf(projectMap(d));
  if (path == "needs-you") return api_impl::jsonOf(needsYou(d));
  if (path == "docs/story") return api_impl::jsonOf(story(d));
  SpecViews views(d);
  auto detail = views.specDetail(parts[1]);
  if (!detail.ok()) return Result<Value>(detail.error());
  return api_impl::jsonOf(*detail);
}

}  // namespace vexa::companion::specify
