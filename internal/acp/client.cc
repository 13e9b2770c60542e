// The protocol's vocabulary on a connection: the calls this side makes of an agent, the three
// requests an agent makes of this side, and the decoding of its session updates.
#include <initializer_list>
#include <string>
#include <utility>

#include "internal/acp/conn_state.h"
#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"

namespace vexa::acp {
namespace {

using J = nlohmann::ordered_json;

constexpr std::string_view kInitializeParams =
    R"({"protocolVersion":1,"clientCapabilities":{"fs":{"readTextFile":true,"writeTextFile":true},"terminal":false}})";

// Decoding follows the usual rules of JSON into records: unknown members are ignored, a
// missing or null member keeps its zero value, and a member of the wrong type fails the
// whole record.

// `text` as an object (null reads as an empty one); none for anything else.
std::optional<J> ObjectOf(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto v = json::Parse(text);
  if (!v.ok()) return std::nullopt;
  if (v->is_null()) return J::object();
  if (!v->is_object()) return std::nullopt;
  return std::move(*v);
}

bool Str(const J& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

bool Int(const J& obj, const char* key, std::optional<int64_t>* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = static_cast<int64_t>(it->get<uint64_t>());
    return true;
  }
  if (!it->is_number_integer()) return false;
  *out = it->get<int64_t>();
  return true;
}

std::string Raw(const J& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return {};
  auto text = json::Dump(*it);
  return text.ok() ? *text : std::string();
}

// A list of objects; null reads as an empty list.
template <typename F>
bool EachObject(const J& list, F&& fn) {
  if (list.is_null()) return true;
  if (!list.is_array()) return false;
  for (const auto& e : list) {
    if (e.is_null()) {
      if (!fn(J::object())) return false;
      continue;
    }
    if (!e.is_object() || !fn(e)) return false;
  }
  return true;
}

// A tool call as the agent sends it; none when it does not read.
std::optional<ToolCall> toolCall(const J& v) {
  if (v.is_null()) return ToolCall{};
  if (!v.is_object()) return std::nullopt;
  ToolCall tc;
  if (!Str(v, "toolCallId", &tc.ID) || !Str(v, "title", &tc.Title) || !Str(v, "kind", &tc.Kind) ||
      !Str(v, "status", &tc.Status)) {
    return std::nullopt;
  }
  tc.RawInput = Raw(v, "rawInput");
  if (auto it = v.find("locations"); it != v.end()) {
    std::vector<Location> locations;
    bool ok = EachObject(*it, [&](const J& e) {
      Location l;
      if (!Str(e, "path", &l.Path) || !Int(e, "line", &l.Line)) return false;
      locations.push_back(std::move(l));
      return true;
    });
    if (ok) tc.Locations = std::move(locations);
  }
  if (auto it = v.find("content"); it != v.end()) {
    std::vector<std::string> paths;
    bool ok = EachObject(*it, [&](const J& e) {
      std::string type, path;
      if (!Str(e, "type", &type) || !Str(e, "path", &path)) return false;
      if (type == "diff" && !path.empty()) paths.push_back(std::move(path));
      return true;
    });
    if (ok) tc.DiffPaths = std::move(paths);
  }
  return tc;
}

// The error answer a handler's error becomes: its own RPCError when it carries one.
RPCError handlerError(const Error& err) {
  if (const auto* e = As<RPCError>(err)) return *e;
  return RPCError(jsonrpc::kInternalError, err.message());
}

void Fail(const std::shared_ptr<Conn::State>& s, const Envelope& m, int code, std::string text) {
  RPCError e(code, std::move(text));
  s->respond(m.id, {}, &e);
}

void handlePermission(const std::shared_ptr<Conn::State>& s, const Envelope& m) {
  PermissionRequest req;
  bool ok = false;
  if (auto p = ObjectOf(m.params)) {
    ok = Str(*p, "sessionId", &req.SessionID);
    if (ok) {
      if (auto it = p->find("toolCall"); it != p->end()) {
        auto tc = toolCall(*it);
        ok = tc.has_value();
        if (tc) req.ToolCall = std::move(*tc);
      }
    }
    if (ok) {
      if (auto it = p->find("options"); it != p->end()) {
        ok = EachObject(*it, [&](const J& e) {
          PermissionOption o;
          if (!Str(e, "optionId", &o.ID) || !Str(e, "name", &o.Name) || !Str(e, "kind", &o.Kind)) {
            return false;
          }
          req.Options.push_back(std::move(o));
          return true;
        });
      }
    }
  }
  if (!ok) return Fail(s, m, jsonrpc::kInvalidParams, "invalid session/request_permission params");

  auto [scope, cancel] = WithCancel(s->reqCtx);
  int64_t key = 0;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    key = s->permNext++;
    s->perms[key] = PermEntry{req.SessionID, cancel};
  }
  // Removed on every way out, a throwing handler included.
  struct Forget {
    Conn::State* s;
    int64_t key;
    std::function<void()> cancel;
    ~Forget() {
      {
        std::lock_guard<std::mutex> lock(s->mu);
        s->perms.erase(key);
      }
      cancel();
    }
  } forget{s.get(), key, cancel};

  Result<PermissionOutcome> got = s->h.RequestPermission(scope, req);
  constexpr std::string_view kCancelled = R"({"outcome":{"outcome":"cancelled"}})";
  if (scope.Done()) return s->respond(m.id, kCancelled, nullptr);
  if (!got.ok()) {
    RPCError e = handlerError(got.error());
    return s->respond(m.id, {}, &e);
  }
  if (got->Cancelled) return s->respond(m.id, kCancelled, nullptr);
  if (got->OptionID.empty()) {
    return Fail(s, m, jsonrpc::kInternalError, "handler selected no permission option");
  }
  json::Writer w;
  w.BeginObject().Key("outcome").BeginObject().Key("outcome").String("selected");
  w.Key("optionId").String(got->OptionID).EndObject().EndObject();
  auto text = w.Finish();
  s->respond(m.id, text.ok() ? *text : std::string(), nullptr);
}

void handleRead(const std::shared_ptr<Conn::State>& s, const Envelope& m) {
  ReadTextFileRequest req;
  auto p = ObjectOf(m.params);
  if (!p || !Str(*p, "sessionId", &req.SessionID) || !Str(*p, "path", &req.Path) ||
      !Int(*p, "line", &req.Line) || !Int(*p, "limit", &req.Limit)) {
    return Fail(s, m, jsonrpc::kInvalidParams, "invalid fs/read_text_file params");
  }
  auto got = s->h.ReadTextFile(s->reqCtx, req);
  if (!got.ok()) {
    RPCError e = handlerError(got.error());
    return s->respond(m.id, {}, &e);
  }
  json::Writer w;
  w.BeginObject().Key("content").String(*got).EndObject();
  auto text = w.Finish();
  if (!text.ok()) return Fail(s, m, jsonrpc::kInternalError, text.error().message());
  s->respond(m.id, *text, nullptr);
}

void handleWrite(const std::shared_ptr<Conn::State>& s, const Envelope& m) {
  WriteTextFileRequest req;
  auto p = ObjectOf(m.params);
  if (!p || !Str(*p, "sessionId", &req.SessionID) || !Str(*p, "path", &req.Path) ||
      !Str(*p, "content", &req.Content)) {
    return Fail(s, m, jsonrpc::kInvalidParams, "invalid fs/write_text_file params");
  }
  auto done = s->h.WriteTextFile(s->reqCtx, req);
  if (!done.ok()) {
    RPCError e = handlerError(done.error());
    return s->respond(m.id, {}, &e);
  }
  s->respond(m.id, "{}", nullptr);
}

// The params of a call, encoded; "encoding <method>: ..." when they cannot be.
Result<std::string> Params(std::string_view method, json::Writer& w) {
  auto text = w.Finish();
  if (!text.ok()) return Errorf("encoding %s: %w", method, text.error());
  return text;
}

}  // namespace

void handleRequest(const std::shared_ptr<Conn::State>& s, const Envelope& m) {
  if (m.method == "fs/read_text_file") return handleRead(s, m);
  if (m.method == "fs/write_text_file") return handleWrite(s, m);
  if (m.method == "session/request_permission") return handlePermission(s, m);
  Fail(s, m, jsonrpc::kMethodNotFound, "method not found: " + m.method);
}

void queueUpdate(const std::shared_ptr<Conn::State>& s, const std::string& params) {
  auto p = ObjectOf(params);
  if (!p) return;
  SessionUpdate u;
  if (!Str(*p, "sessionId", &u.SessionID)) return;
  auto it = p->find("update");
  if (it == p->end() || it->is_null()) return;
  const J& update = *it;
  if (!update.is_object()) return;
  std::string content;
  if (!Str(update, "sessionUpdate", &u.Kind)) return;
  u.Raw = Raw(*p, "update");
  if (u.Kind == "tool_call" || u.Kind == "tool_call_update") {
    u.ToolCall = toolCall(update);
  } else if (u.Kind == "user_message_chunk" || u.Kind == "agent_message_chunk" ||
             u.Kind == "agent_thought_chunk") {
    if (auto c = update.find("content"); c != update.end() && c->is_object()) {
      std::string type, text;
      if (Str(*c, "type", &type) && Str(*c, "text", &text) && type == "text") u.Text = std::move(text);
    }
  }
  s->push([st = s.get(), u = std::move(u)] { st->h.Update(st->ctx, u); });
}

Result<void> Conn::Initialize(const Context& ctx, InitializeResult* result) {
  std::string raw;
  auto called = call(ctx, "initialize", kInitializeParams, &raw);
  if (!called.ok()) return Errorf("initializing ACP agent: %w", called.error());
  InitializeResult got;
  auto v = ObjectOf(raw.empty() ? "null" : raw);
  std::optional<int64_t> version;
  if (!v || !Int(*v, "protocolVersion", &version) || (version && (*version < INT32_MIN || *version > INT32_MAX))) {
    return Errorf("initializing ACP agent: %w",
                  Errorf("decoding %s result: %s", "initialize", "the answer is not an initialize result"));
  }
  got.protocolVersion = static_cast<int>(version.value_or(0));
  got.agentCapabilities = Raw(*v, "agentCapabilities");
  got.authMethods = Raw(*v, "authMethods");
  if (result != nullptr) *result = got;
  if (got.protocolVersion != kProtocolVersion) {
    return Errorf("ACP agent speaks protocol version %d, this client speaks %d", got.protocolVersion,
                  kProtocolVersion);
  }
  return Ok();
}

Result<std::string> Conn::NewSession(const Context& ctx, const std::string& cwd,
                                     const std::vector<MCPServer>& servers,
                                     const std::optional<std::string>& meta, std::string* raw) {
  json::Writer w;
  w.BeginObject().Key("cwd").String(cwd).Key("mcpServers").BeginArray();
  for (const MCPServer& srv : servers) {
    w.BeginObject().Key("name").String(srv.Name).Key("command").String(srv.Command);
    w.Key("args").BeginArray();
    for (const auto& a : srv.Args) w.String(a);
    w.EndArray().Key("env").BeginArray();
    for (const auto& e : srv.Env) {
      w.BeginObject().Key("name").String(e.name).Key("value").String(e.value).EndObject();
    }
    w.EndArray().EndObject();
  }
  w.EndArray();
  if (meta) w.Key("_meta").Raw(*meta);
  w.EndObject();
  auto params = Params("session/new", w);
  if (!params.ok()) return Errorf("creating ACP session: %w", params.error());
  std::string answer;
  auto called = call(ctx, "session/new", *params, &answer);
  if (!called.ok()) return Errorf("creating ACP session: %w", called.error());
  if (raw != nullptr) *raw = answer;
  std::string id;
  auto v = ObjectOf(answer.empty() ? "null" : answer);
  if (!v || !Str(*v, "sessionId", &id) || id.empty()) return Errorf("ACP agent returned no session ID");
  return id;
}

namespace {

// A call whose params are the session and text members in order; its raw answer in `answer`.
Result<void> SessionCall(Conn& c, const Context& ctx, std::string_view method, const std::string& session,
                         std::initializer_list<std::pair<std::string_view, std::string_view>> members,
                         std::string* answer) {
  json::Writer w;
  w.BeginObject().Key("sessionId").String(session);
  for (const auto& [key, value] : members) w.Key(key).String(value);
  w.EndObject();
  VEXA_TRY(std::string params, Params(method, w));
  return c.call(ctx, method, params, answer);
}

}  // namespace

Result<void> Conn::SetMode(const Context& ctx, const std::string& session, const std::string& mode) {
  auto called = SessionCall(*this, ctx, "session/set_mode", session, {{"modeId", mode}}, nullptr);
  if (!called.ok()) return Errorf("setting the ACP session's mode: %w", called.error());
  return Ok();
}

Result<std::string> Conn::SetConfigOption(const Context& ctx, const std::string& session,
                                          const std::string& option, const std::string& value) {
  std::string answer;
  auto called = SessionCall(*this, ctx, "session/set_config_option", session,
                            {{"configId", option}, {"value", value}}, &answer);
  if (!called.ok()) return Errorf("setting the ACP session's %s: %w", option, called.error());
  return answer;
}

Result<void> Conn::SetModel(const Context& ctx, const std::string& session, const std::string& model) {
  auto called = SessionCall(*this, ctx, "session/set_model", session, {{"modelId", model}}, nullptr);
  if (!called.ok()) return Errorf("setting the ACP session's model: %w", called.error());
  return Ok();
}

Result<StopReason> Conn::Prompt(const Context& ctx, const std::string& session,
                                const std::string& text, std::string* raw) {
  json::Writer w;
  w.BeginObject().Key("sessionId").String(session).Key("prompt").BeginArray();
  w.BeginObject().Key("type").String("text").Key("text").String(text).EndObject();
  w.EndArray().EndObject();
  auto params = Params("session/prompt", w);
  std::string answer;
  auto called = params.ok() ? call(ctx, "session/prompt", *params, &answer) : Result<void>(params.error());
  if (!called.ok()) return Errorf("prompting ACP session: %w", called.error());
  if (raw != nullptr) *raw = answer;
  std::string reason;
  auto v = ObjectOf(answer.empty() ? "null" : answer);
  if (!v || !Str(*v, "stopReason", &reason)) {
    return Errorf("prompting ACP session: the response does not parse: %w",
                  Error("the answer is not an object with a text stopReason"));
  }
  // The caller sees the stop reason only after every update sent before the answer.
  flushUpdates(ctx);
  return reason;
}

Result<void> Conn::Cancel(const std::string& session) {
  json::Writer w;
  w.BeginObject().Key("sessionId").String(session).EndObject();
  auto params = Params("session/cancel", w);
  auto sent = params.ok() ? notify("session/cancel", *params) : Result<void>(params.error());
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    for (auto& [key, p] : s_->perms) {
      if (p.sessionID == session) p.cancel();
    }
  }
  if (!sent.ok()) return Errorf("cancelling ACP session: %w", sent.error());
  return Ok();
}

}  // namespace vexa::acp
