// The canvas tools: a coding agent answers a person's question with screens in the local
// console. The tools hold no canvas logic of their own; each calls the canvas routes of the
// companion behind the console on loopback and turns the answer into a tool result.
//
// The console's address is worked out for every request, so a console started (or moved to
// another port) while the server runs is found at the next call. Answers are read to at most
// 16 MiB: a tool result that size is of no use to the agent, and one larger answer must not
// exhaust the server's memory.
#include <cmath>
#include <cstdlib>
#include <memory>

#include "internal/base/format.h"
#include "internal/base/json_any.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/urlx.h"
#include "internal/curlx/curlx.h"
#include "internal/localfs/daemon.h"
#include "internal/localreg/localreg.h"
#include "internal/mcp/tools/declarations.h"
#include "internal/mcp/tools/sdd.h"

namespace vexa::mcp::tools {

namespace canvas_impl {

constexpr std::chrono::seconds kCanvasTimeout{300};
constexpr int64_t kMaxAnswer = int64_t{16} << 20;
constexpr size_t kMaxQueryText = 60000;
constexpr int kMaxRedirects = 10;

// The console's port: daemon.json's `http_port`, a number written as a whole number (any
// fraction dropped) or a non-empty text as it stands; 9889 in every other case.
std::string consolePort() {
  localfs::DaemonState s = localfs::ReadDaemonState(localreg::LocalDaemonHome());
  if (const json::Any* p = s.object.Find("http_port")) {
    if (p->is_number()) {
      double v = std::trunc(p->number());
      if (std::isfinite(v) && std::fabs(v) < 9.2e18) return std::to_string(static_cast<int64_t>(v));
    }
    if (p->is_string() && !p->text.empty()) return p->text;
  }
  return std::to_string(localfs::kDefaultDaemonPort);
}

std::string canvasBaseURL() {
  const char* env = std::getenv("VEXA_LOCAL_CONSOLE_URL");
  if (env != nullptr && *env != '\0') {
    std::string base = env;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/api/companion";
  }
  return "http://127.0.0.1:" + consolePort() + "/api/companion";
}

// One set of connections for every canvas call; safe for calls at the same time.
const std::shared_ptr<curlx::Connections>& canvasConnections() {
  static const auto connections = std::make_shared<curlx::Connections>();
  return connections;
}

struct canvasResponse {
  int status = 0;
  std::string body;

  bool ok() const { return status >= 200 && status <= 299; }

  // What the console said went wrong: its `errors` one a line, else its `error`, else the
  // status with the body.
  std::string problem() const {
    auto doc = json::ParseAny(body);
    if (doc.ok() && doc->is_object()) {
      const json::Any* errors = doc->Find("errors");
      const json::Any* error = doc->Find("error");
      bool readable = (errors == nullptr || errors->is_null() || errors->is_array()) &&
                      (error == nullptr || error->is_null() || error->is_string());
      std::vector<std::string> lines;
      if (readable && errors != nullptr && errors->is_array()) {
        for (const json::Any& e : errors->items) {
          if (!e.is_string()) readable = false;
          lines.push_back(e.text);
        }
      }
      if (readable && !lines.empty()) return text::Join(lines, "\n");
      if (readable && error != nullptr && error->is_string() && !error->text.empty()) return error->text;
    }
    return Sprintf("the local console answered %d: %s", status, text::TrimSpace(body));
  }
};

// One request to the console: `body`, when given, is JSON text. Statuses are not judged here.
Result<canvasResponse> canvasCall(const CallContext& call, std::string_view method, const std::string& path,
                                  const std::optional<std::string>& body) {
  curlx::Request req;
  req.method = std::string(method);
  req.url = canvasBaseURL() + path;
  if (body) {
    req.body = *body;
    req.header.Set("Content-Type", "application/json");
  }
  req.timeout = kCanvasTimeout;
  req.max_redirects = kMaxRedirects;
  req.max_body = kMaxAnswer;
  req.connections = canvasConnections();
  auto resp = curlx::Do(call.ctx, req);
  if (!resp.ok()) {
    return Errorf("the local console is not reachable (%v); start it with `vexa local console` or vexa_local_start "
                  "and try again",
                  resp.error());
  }
  if (resp->truncated) return Errorf("the local console answered more than %d bytes", kMaxAnswer);
  return canvasResponse{resp->status, std::move(resp->body)};
}

// JSON text laid out with two-space indentation, strings and numbers kept token for token; a
// text that is not JSON comes back as it is.
std::string indented(std::string_view text) {
  json::Writer w(json::WriteOptions{.indent = 2, .escape_html = false});
  w.Raw(text);
  auto out = w.Finish();
  return out.ok() ? *out : std::string(text);
}

ToolResult canvasResult(const CallContext& call, std::string_view method, const std::string& path,
                        const std::optional<std::string>& body) {
  auto resp = canvasCall(call, method, path, body);
  if (!resp.ok()) return ErrorResult(resp.error().message());
  if (!resp->ok()) return ErrorResult(resp->problem());
  return TextResult(indented(resp->body));
}

std::string sessionPath(const std::string& session) { return "/sessions/" + url::PathEscape(session); }

// A non-empty text argument, or nothing.
std::optional<std::string> textArg(const CallToolRequest& req, std::string_view name) {
  std::string v = GetString(req, name, "");
  if (v.empty()) return std::nullopt;
  return v;
}

Result<ToolResult> handleCanvasCatalog(const CallContext& call, const CallToolRequest&) {
  return canvasResult(call, "GET", "/catalog", std::nullopt);
}

Result<ToolResult> handleCanvasDashboards(const CallContext& call, const CallToolRequest&) {
  return canvasResult(call, "GET", "/dashboards", std::nullopt);
}

Result<ToolResult> handleCanvasSessions(const CallContext& call, const CallToolRequest&) {
  return canvasResult(call, "GET", "/sessions", std::nullopt);
}

Result<ToolResult> handleCanvasQuery(const CallContext& call, const CallToolRequest& req) {
  std::optional<json::Any> cmd = GetRawArg(req, "cmd");
  bool hasCmd = cmd && cmd->is_array() && !cmd->items.empty();
  std::optional<std::string> get = textArg(req, "get");
  if (hasCmd && get) return ErrorResult("give one of cmd and get, not both");
  if (!hasCmd && !get) return ErrorResult("cmd or get is required: a command and its arguments, or a read route");
  json::Writer w;
  w.BeginObject();
  if (get) {
    w.Key("get").String(*get);
  } else {
    w.Key("cmd").Raw(*GetRawArgText(req, "cmd"));
  }
  if (auto profile = textArg(req, "profile")) w.Key("profile").String(*profile);
  w.EndObject();
  VEXA_TRY(std::string body, w.Finish());

  auto resp = canvasCall(call, "POST", "/query", body);
  if (!resp.ok()) return ErrorResult(resp.error().message());
  if (!resp->ok()) return ErrorResult(resp->problem());
  auto doc = json::ParseAny(resp->body);
  if (!doc.ok()) return ErrorResult(Sprintf("unreadable query result: %v", doc.error()));
  if (!doc->is_object() && !doc->is_null()) {
    return ErrorResult("unreadable query result: the answer is not a JSON object");
  }
  std::string data;
  if (const json::Any* d = doc->Find("data")) data = std::string(json::SourceOf(*d, resp->body));
  std::string out = indented(data);
  if (out.size() <= kMaxQueryText) return TextResult(out);
  size_t full = out.size();
  std::string cut(text::CutBytes(out, kMaxQueryText));
  cut += Sprintf("\n\u2026 truncated (%d chars); narrow the command with --jq or filters", full);
  return TextResult(cut);
}

Result<ToolResult> handleCanvasRender(const CallContext& call, const CallToolRequest& req) {
  auto session = RequireString(req, "session");
  if (!session.ok()) return ErrorResult(session.error().message());
  std::optional<json::Any> screen = GetRawArg(req, "screen");
  if (!screen || !screen->is_object()) return ErrorResult("screen is required: see vexa_canvas_catalog");
  json::Writer w;
  w.BeginObject();
  if (auto name = textArg(req, "name")) w.Key("name").String(*name);
  w.Key("screen").Raw(*GetRawArgText(req, "screen"));
  w.EndObject();
  VEXA_TRY(std::string body, w.Finish());
  return canvasResult(call, "POST", sessionPath(*session) + "/screens", body);
}

Result<ToolResult> handleCanvasPin(const CallContext& call, const CallToolRequest& req) {
  auto session = RequireString(req, "session");
  if (!session.ok()) return ErrorResult(session.error().message());
  json::Writer w;
  w.BeginObject();
  if (auto name = textArg(req, "name")) w.Key("name").String(*name);
  // The console checks these values; they go as they came, whatever their type.
  for (std::string_view key : {"refreshSeconds", "screen"}) {
    std::optional<std::string> value = GetRawArgText(req, key);
    if (value && *value != "null") w.Key(key).Raw(*value);
  }
  w.Key("sessionId").String(*session);
  w.EndObject();
  VEXA_TRY(std::string body, w.Finish());
  return canvasResult(call, "POST", "/dashboards", body);
}

// A member of a decoded answer that must be a text when present.
Result<std::string> textOf(const json::Any& obj, std::string_view name) {
  const json::Any* v = obj.Find(name);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) return Errorf("%s is not a text", name);
  return v->text;
}

// The elements of a list member: none when it is absent or null; an error for any other kind.
Result<const std::vector<json::Any>*> listOf(const json::Any& obj, std::string_view name) {
  static const std::vector<json::Any> kNone;
  const json::Any* v = obj.Find(name);
  if (v == nullptr || v->is_null()) return &kNone;
  if (!v->is_array()) return Errorf("%s is not a list", name);
  return &v->items;
}

// Copies the text members `keys` of `obj` into `w`; an empty one is left out when `omit_empty`.
Result<void> copyTexts(json::Writer& w, const json::Any& obj, std::initializer_list<std::string_view> keys,
                       bool omit_empty = false) {
  for (std::string_view key : keys) {
    VEXA_TRY(std::string v, textOf(obj, key));
    if (!omit_empty || !v.empty()) w.Key(key).String(v);
  }
  return Ok();
}

Result<void> writeBlock(json::Writer& w, const json::Any& block, std::string_view body) {
  if (!block.is_object()) return Error("a block is not an object");
  w.BeginObject();
  VEXA_CHECK(copyTexts(w, block, {"id", "type"}));
  VEXA_CHECK(copyTexts(w, block, {"title"}, true));
  if (const json::Any* source = block.Find("source"); source != nullptr && !source->is_null()) {
    w.Key("source").Raw(json::SourceOf(*source, body));
  }
  w.EndObject();
  return Ok();
}

// One stored entry {n, at, screen} as the view shows it.
Result<void> writeScreen(json::Writer& w, const json::Any& entry, std::string_view body) {
  if (!entry.is_object()) return Error("a screen entry is not an object");
  const json::Any* n = entry.Find("n");
  if (n != nullptr && !n->is_null() && (!n->is_number() || n->number() != std::trunc(n->number()))) {
    return Error("n is not a whole number");
  }
  static const json::Any kEmpty = json::Any::Object();
  const json::Any* screen = entry.Find("screen");
  if (screen == nullptr || screen->is_null()) screen = &kEmpty;
  if (!screen->is_object()) return Error("a screen is not an object");
  w.BeginObject();
  w.Key("n").Int(n != nullptr && n->is_number() ? static_cast<int64_t>(n->number()) : 0);
  VEXA_CHECK(copyTexts(w, entry, {"at"}));
  VEXA_CHECK(copyTexts(w, *screen, {"question", "title", "template"}));
  w.Key("blocks").BeginArray();
  VEXA_TRY(const std::vector<json::Any>* blocks, listOf(*screen, "blocks"));
  for (const json::Any& block : *blocks) VEXA_CHECK(writeBlock(w, block, body));
  w.EndArray();
  w.EndObject();
  return Ok();
}

// The session view: the session's questions, titles and blocks in order, with the notes.
Result<std::string> sessionView(std::string_view session_body, std::string_view notes_body) {
  auto doc = json::ParseAny(session_body);
  if (!doc.ok()) return Errorf("unreadable session: %v", doc.error());
  if (!doc->is_object()) return Error("unreadable session: the answer is not a JSON object");
  json::Writer w(json::Pretty());
  w.BeginObject();
  Result<void> read = [&]() -> Result<void> {
    VEXA_CHECK(copyTexts(w, *doc, {"id", "name", "url"}));
    VEXA_TRY(const std::vector<json::Any>* screens, listOf(*doc, "screens"));
    w.Key("screens").BeginArray();
    for (const json::Any& entry : *screens) VEXA_CHECK(writeScreen(w, entry, session_body));
    w.EndArray();
    return Ok();
  }();
  if (!read.ok()) return Errorf("unreadable session: %v", read.error());
  w.Key("notes");
  if (text::TrimSpace(notes_body).empty()) {
    w.Null();
  } else {
    w.Raw(notes_body);
  }
  w.EndObject();
  return w.Finish();
}

Result<ToolResult> handleCanvasSession(const CallContext& call, const CallToolRequest& req) {
  auto session = RequireString(req, "session");
  if (!session.ok()) return ErrorResult(session.error().message());
  std::string path = sessionPath(*session);
  auto stored = canvasCall(call, "GET", path, std::nullopt);
  if (!stored.ok()) return ErrorResult(stored.error().message());
  if (!stored->ok()) return ErrorResult(stored->problem());
  // An answer the view cannot be built from is refused before the notes are taken.
  if (auto readable = sessionView(stored->body, ""); !readable.ok()) return ErrorResult(readable.error().message());
  // Taking the notes marks them seen: the next call shows them again, no longer new.
  auto notes = canvasCall(call, "POST", path + "/notes/take", std::string("{}"));
  if (!notes.ok()) return ErrorResult(notes.error().message());
  if (!notes->ok()) return ErrorResult(notes->problem());
  auto view = sessionView(stored->body, notes->body);
  if (!view.ok()) return ErrorResult(view.error().message());
  return TextResult(*view);
}

}  // namespace canvas_impl

std::vector<Tool> CanvasTools() {
  using namespace canvas_impl;
  const Declarations& d = Declared();
  return {
      {d.canvasCatalogTool, handleCanvasCatalog},       {d.canvasQueryTool, handleCanvasQuery},
      {d.canvasRenderTool, handleCanvasRender},         {d.canvasPinTool, handleCanvasPin},
      {d.canvasDashboardsTool, handleCanvasDashboards}, {d.canvasSessionsTool, handleCanvasSessions},
      {d.canvasSessionTool, handleCanvasSession},
  };
}

}  // namespace vexa::mcp::tools
