// The specify API's frame: answer values, the router and the answer writer.
#include "internal/companion/specify/api.h"

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/companion/specify/discovery.h"
#include "internal/companion/specify/discovery_runs.h"
#include "internal/companion/specify/read_views.h"
#include "internal/companion/specify/summary.h"
#include "internal/companion/specify/views_json.h"
#include "internal/companion/specify/write_rules.h"

namespace vexa::companion::specify {
namespace api_impl {

// The body an `answered` error carries.
struct AnsweredBody : ErrorDetail {
  AnsweredBody(int s, std::string b) : status(s), body(std::move(b)) {}
  int status;
  std::string body;
};

constexpr std::string_view kHTTPKind = "specify-http";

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

Error answered(int status, std::string body) {
  return Error(Sprintf("answered %d", status))
      .WithDetail(std::make_shared<api_impl::AnsweredBody>(status, std::move(body)));
}

API::API(Options o) : opts(std::move(o)) {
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
}

bool API::Fill(std::string_view name, Route route) {
  for (std::vector<Slot>* table : {&any_, &reads_, &writes_}) {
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
  }
  return httpError(404, "not found");
}

void API::ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) {
  Result<Value> out = dispatch(r);
  if (out.ok()) {
    api_impl::send(w, out->status, out->json);
    return;
  }
  const Error& err = out.error();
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
  if (!sources || !derive) return true;
  VEXA_TRY(auto src, sources(root));
  VEXA_TRY(auto ideas, derive(root, src));
  for (const IdeaSummary& idea : ideas) {
    if (idea.topic && *idea.topic == topic) {
      return idea.state != "shipped" && idea.state != "dropped";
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
