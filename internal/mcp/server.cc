// The server: reads one JSON-RPC message a line, answers the protocol's methods, runs tool
// calls on a bounded pool of workers and writes every answer whole.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"
#include "internal/client/client.h"
#include "pelmo/projects/v1/projects.pb.h"
#include "internal/jsonrpc/jsonrpc.h"
#include "internal/mcp/mcp.h"
#include "internal/names/names.h"

namespace vexa::mcp {
namespace server_impl {

struct Registry {
  std::mutex mu;
  std::vector<std::pair<std::string, Group>> groups;
  std::vector<std::function<void()>> end_steps;
};
Registry& registry() {
  static Registry r;
  return r;
}

constexpr std::string_view kSupported[] = {"2024-11-05", "2025-03-26", "2025-06-18"};
constexpr std::string_view kNewest = "2025-06-18";

std::string Dump(json::Writer& w) {
  auto text = w.Finish();
  return text.ok() ? *text : std::string("{}");
}

std::string ResultJSON(const ToolResult& r) {
  json::Writer w;
  w.BeginObject().Key("content").BeginArray();
  for (const Content& c : r.content) {
    w.BeginObject().Key("type").String(c.type);
    if (c.type == "text") {
      w.Key("text").String(c.text);
    } else {
      w.Key("data").String(c.data).Key("mimeType").String(c.mime_type);
    }
    w.EndObject();
  }
  w.EndArray().Key("isError").Bool(r.is_error).EndObject();
  return Dump(w);
}

// The text of "vexa://context".
std::string ContextText(const ToolContext& tc) {
  json::Writer w;
  w.BeginObject()
      .Key("organization")
      .String(tc.Configured("organization"))
      .Key("project")
      .String(tc.Configured("project"))
      .EndObject();
  return Dump(w);
}

std::string ErrorObject(std::string_view text) {
  json::Writer w;
  w.BeginObject().Key("error").String(text).EndObject();
  return Dump(w);
}

// The text of "vexa://regions": every problem is reported inside the text.
std::string RegionsText(const ToolContext& tc) {
  std::string project = tc.Configured("project");
  if (project.empty()) return R"({"error":"no project configured"})";
  std::string name = names::ProjectResourceName()->format({"projectId", project});
  if (!tc.management_client) return ErrorObject("no platform client is available");
  auto c = tc.management_client();
  if (!c.ok()) return ErrorObject(c.error().message());
  auto regions = (*c)->GetCachedRegions(name);
  if (!regions.ok()) return ErrorObject(regions.error().message());
  const names::resourceName* realm = names::ProjectRealmResourceName();
  json::Writer w;
  w.BeginArray();
  for (const auto& r : *regions) {
    w.BeginObject()
        .Key("name")
        .String(realm->field(realm->normalize(r.name()), "realm"))
        .Key("primary")
        .Bool(r.primary())
        .EndObject();
  }
  w.EndArray();
  return Dump(w);
}

struct Resource {
  std::string_view uri, name, description;
  std::string (*read)(const ToolContext&);
};
constexpr Resource kResources[] = {
    {"vexa://context", "Vexa CLI Context", "Current project, organization, and configuration from the Vexa CLI",
     ContextText},
    {"vexa://regions", "Available Regions", "Available regions for the current project", RegionsText},
};

}  // namespace server_impl

void RegisterToolset(std::string_view toolset, Group group) {
  auto& r = server_impl::registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.groups.emplace_back(std::string(toolset), std::move(group));
}

std::vector<Group> ToolsetGroups(std::string_view toolset) {
  auto& r = server_impl::registry();
  std::lock_guard<std::mutex> lock(r.mu);
  std::vector<Group> out;
  for (const auto& [name, g] : r.groups) {
    if (name == toolset) out.push_back(g);
  }
  return out;
}

void OnServeEnd(std::function<void()> step) {
  auto& r = server_impl::registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.end_steps.push_back(std::move(step));
}

void RunServeEndSteps() {
  std::vector<std::function<void()>> steps;
  {
    auto& r = server_impl::registry();
    std::lock_guard<std::mutex> lock(r.mu);
    steps = r.end_steps;
  }
  for (auto& s : steps) s();
}

struct Server::State {
  const ToolContext& tc;
  ServerOptions opts;
  std::map<std::string, Tool, std::less<>> tools;  // by name, so the list comes out sorted
  jsonrpc::LineWriter out;

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  std::vector<std::thread> workers;
  int idle = 0;
  bool closing = false;
  int in_flight = 0;  // calls queued or running
  std::map<std::string, std::function<void()>> cancels;  // by the request's id text

  State(const ToolContext& t, ServerOptions o) : tc(t), opts(std::move(o)), out(opts.out_fd) {}

  void Send(const std::string& line) { (void)out.Write(line); }

  void Worker() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      ++idle;
      cv.wait(lock, [&] { return closing || !queue.empty(); });
      --idle;
      if (queue.empty()) return;
      auto job = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  void Submit(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mu);
    queue.push_back(std::move(job));
    if (idle == 0 && static_cast<int>(workers.size()) < opts.workers) {
      workers.emplace_back([this] { Worker(); });
    }
    cv.notify_one();
  }

  void Call(const Context& root, const std::string& id, const std::string& params) {
    auto doc = json::Parse(params.empty() ? "{}" : params);
    if (!doc.ok() || !doc->is_object() || !doc->contains("name") || !(*doc)["name"].is_string()) {
      Send(jsonrpc::ErrorLine(id, jsonrpc::kInvalidParams, "tools/call needs the name of a tool"));
      return;
    }
    CallToolRequest req;
    req.name = (*doc)["name"].get<std::string>();
    auto it = tools.find(req.name);
    if (it == tools.end()) {
      Send(jsonrpc::ErrorLine(id, jsonrpc::kInvalidParams, Sprintf("unknown tool %s", Quote(req.name))));
      return;
    }
    if (auto a = doc->find("arguments"); a != doc->end()) {
      auto text = json::Dump(*a);
      if (text.ok()) req.arguments = *text;
    }
    auto [ctx, cancel] = WithCancel(root);
    {
      std::lock_guard<std::mutex> lock(mu);
      ++in_flight;
      if (!id.empty()) cancels[id] = cancel;
    }
    const Tool* tool = &it->second;
    Submit([this, tool, req = std::move(req), id, ctx = ctx, cancel = cancel] {
      std::string line;
      try {
        Result<ToolResult> got = tool->handler(CallContext{.ctx = ctx, .tools = &tc}, req);
        line = got.ok() ? jsonrpc::ResultLine(id, server_impl::ResultJSON(*got))
                        : jsonrpc::ErrorLine(id, jsonrpc::kInternalError, got.error().message());
      } catch (const std::exception& e) {
        line = jsonrpc::ErrorLine(id, jsonrpc::kInternalError, Sprintf("panic in tool %s: %s", req.name, e.what()));
      } catch (...) {
        line = jsonrpc::ErrorLine(id, jsonrpc::kInternalError, Sprintf("panic in tool %s", req.name));
      }
      Send(line);
      cancel();
      std::lock_guard<std::mutex> lock(mu);
      cancels.erase(id);
      --in_flight;
      cv.notify_all();
    });
  }

  void Cancelled(const std::string& params) {
    auto doc = json::Parse(params.empty() ? "{}" : params);
    if (!doc.ok() || !doc->is_object()) return;
    auto rid = doc->find("requestId");
    if (rid == doc->end()) return;
    auto text = json::Dump(*rid);
    if (!text.ok()) return;
    std::function<void()> cancel;
    {
      std::lock_guard<std::mutex> lock(mu);
      auto it = cancels.find(*text);
      if (it == cancels.end()) return;
      cancel = it->second;
    }
    cancel();
  }

  std::string Initialize(const std::string& params) {
    std::string_view version = server_impl::kNewest;
    auto doc = json::Parse(params.empty() ? "{}" : params);
    std::string asked;
    if (doc.ok() && doc->is_object()) {
      auto v = doc->find("protocolVersion");
      if (v != doc->end() && v->is_string()) asked = v->get<std::string>();
    }
    for (std::string_view s : server_impl::kSupported) {
      if (s == asked) version = s;
    }
    json::Writer w;
    w.BeginObject().Key("protocolVersion").String(version);
    w.Key("capabilities").BeginObject();
    w.Key("tools").BeginObject().Key("listChanged").Bool(false).EndObject();
    w.Key("resources").BeginObject().Key("subscribe").Bool(false).Key("listChanged").Bool(false).EndObject();
    w.EndObject();
    w.Key("serverInfo").BeginObject().Key("name").String("vexa").Key("version").String(opts.version).EndObject();
    w.Key("instructions").String(Instructions());
    w.EndObject();
    return server_impl::Dump(w);
  }

  std::string ListTools() {
    json::Writer w;
    w.BeginObject().Key("tools").BeginArray();
    for (const auto& [name, t] : tools) {
      w.BeginObject().Key("name").String(name).Key("description").String(t.decl.description);
      w.Key("inputSchema").Raw(t.decl.input_schema);
      w.Key("annotations")
          .BeginObject()
          .Key("readOnlyHint")
          .Bool(t.decl.hints.read_only)
          .Key("destructiveHint")
          .Bool(t.decl.hints.destructive)
          .Key("idempotentHint")
          .Bool(t.decl.hints.idempotent)
          .Key("openWorldHint")
          .Bool(t.decl.hints.open_world)
          .EndObject();
      w.EndObject();
    }
    w.EndArray().EndObject();
    return server_impl::Dump(w);
  }

  std::string ListResources() {
    json::Writer w;
    w.BeginObject().Key("resources").BeginArray();
    for (const auto& r : server_impl::kResources) {
      w.BeginObject()
          .Key("uri")
          .String(r.uri)
          .Key("name")
          .String(r.name)
          .Key("description")
          .String(r.description)
          .Key("mimeType")
          .String("application/json")
          .EndObject();
    }
    w.EndArray().EndObject();
    return server_impl::Dump(w);
  }

  std::optional<std::string> ReadResource(const std::string& params) {
    auto doc = json::Parse(params.empty() ? "{}" : params);
    if (!doc.ok() || !doc->is_object()) return std::nullopt;
    auto uri = doc->find("uri");
    if (uri == doc->end() || !uri->is_string()) return std::nullopt;
    for (const auto& r : server_impl::kResources) {
      if (r.uri != uri->get<std::string>()) continue;
      json::Writer w;
      w.BeginObject().Key("contents").BeginArray();
      w.BeginObject().Key("uri").String(r.uri).Key("mimeType").String("application/json");
      w.Key("text").String(r.read(tc)).EndObject();
      w.EndArray().EndObject();
      return server_impl::Dump(w);
    }
    return std::nullopt;
  }

  void Handle(const Context& root, const std::string& line) {
    jsonrpc::ParseFailure failure{};
    auto msg = jsonrpc::ParseMessage(line, &failure);
    if (!msg.ok()) {
      Send(jsonrpc::ErrorLine(failure.id, failure.code, failure.message));
      return;
    }
    if (msg->response) return;
    const std::string& m = msg->method;
    bool notification = msg->id.empty();
    if (m == "notifications/cancelled") {
      Cancelled(msg->params);
      return;
    }
    if (notification) return;
    const std::string& id = msg->id;
    if (m == "initialize") {
      Send(jsonrpc::ResultLine(id, Initialize(msg->params)));
    } else if (m == "ping") {
      Send(jsonrpc::ResultLine(id, "{}"));
    } else if (m == "tools/list") {
      Send(jsonrpc::ResultLine(id, ListTools()));
    } else if (m == "tools/call") {
      Call(root, id, msg->params);
    } else if (m == "resources/list") {
      Send(jsonrpc::ResultLine(id, ListResources()));
    } else if (m == "resources/templates/list") {
      Send(jsonrpc::ResultLine(id, R"({"resourceTemplates":[]})"));
    } else if (m == "resources/read") {
      auto got = ReadResource(msg->params);
      Send(got ? jsonrpc::ResultLine(id, *got)
               : jsonrpc::ErrorLine(id, jsonrpc::kInvalidParams, "unknown resource"));
    } else {
      Send(jsonrpc::ErrorLine(id, jsonrpc::kMethodNotFound, Sprintf("Method not found: %s", m)));
    }
  }
};

Server::Server(const ToolContext& tc, ServerOptions opts) : s_(std::make_unique<State>(tc, std::move(opts))) {}
Server::~Server() = default;

void Server::AddTools(std::vector<Tool> tools) {
  for (Tool& t : tools) {
    std::string name = t.decl.name;
    s_->tools.insert_or_assign(std::move(name), std::move(t));
  }
}

Result<void> Server::Serve(const Context& ctx) {
  State& s = *s_;
  auto [root, cancel_all] = WithCancel(ctx);
  jsonrpc::LineReader reader(s.opts.in_fd);
  std::string line;
  for (;;) {
    auto kind = reader.Next(&line);
    if (kind == jsonrpc::LineReader::Kind::kEnd || root.Done()) break;
    if (kind == jsonrpc::LineReader::Kind::kTooLong) {
      s.Send(jsonrpc::ErrorLine("null", jsonrpc::kParseError, "Parse error: message too long"));
      continue;
    }
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    s.Handle(root, line);
  }
  // Calls still running get a grace to finish and answer; then they are cancelled.
  {
    std::unique_lock<std::mutex> lock(s.mu);
    s.cv.wait_for(lock, s.opts.end_grace, [&] { return s.in_flight == 0; });
  }
  cancel_all();
  {
    std::unique_lock<std::mutex> lock(s.mu);
    s.cv.wait(lock, [&] { return s.in_flight == 0; });
    s.closing = true;
    s.cv.notify_all();
  }
  for (auto& w : s.workers) w.join();
  s.workers.clear();
  return Ok();
}

}  // namespace vexa::mcp
