// The browser tools: one process-wide browser session over the DevTools client. The session
// lock guards starting and closing; page operations run one at a time on the page's own
// context, so closing the session ends whatever a call still waits for.
#include "internal/mcp/tools/browser.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/cdp/cdp.h"
#include "internal/mcp/tools/declarations.h"

namespace vexa::mcp::tools {
namespace browser_impl {
namespace {

using nlohmann::json;

// How long a call waits for an element to become visible.
constexpr auto kVisibleWait = std::chrono::seconds(60);
constexpr size_t kSnapshotLimit = 10000;

void logLine(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// What a started session holds. Calls keep it alive while they use it.
struct Page {
  std::unique_ptr<cdp::Browser> browser;
  std::string session;
  Context ctx = Context::Background();
  std::function<void()> cancel;
  // The client answers one command at a time.
  std::mutex op;
};

struct Session {
  std::mutex mu;
  std::shared_ptr<Page> page;  // null when not started
};

Session& session() {
  static Session* s = new Session();
  return *s;
}

// The switches the tools want beyond the client's own usual ones.
std::vector<std::string> extraFlags() {
  return {"--hide-scrollbars", "--enable-features=NetworkService,NetworkServiceInProcess",
          "--disable-features=site-per-process,Translate,BlinkGenPropertyTrees", "--force-color-profile=srgb"};
}

Result<std::shared_ptr<Page>> ensureBrowser() {
  Session& s = session();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.page) return s.page;
  VEXA_TRY(std::string chrome, FindChrome());
  cdp::LaunchOptions opts;
  opts.program = chrome;
  opts.extra_flags = extraFlags();
  auto page = std::make_shared<Page>();
  auto [ctx, cancel] = WithCancel(Context::Background());
  page->ctx = ctx;
  page->cancel = cancel;
  auto browser = cdp::Browser::Launch(opts);
  if (!browser.ok()) {
    cancel();
    return Error(Sprintf("failed to launch Chrome: %v", browser.error()));
  }
  page->browser = std::move(*browser);
  auto [startCtx, stop] = WithTimeout(ctx, std::chrono::seconds(30));
  auto id = page->browser->NewPage(startCtx);
  stop();
  if (!id.ok()) {
    cancel();
    return Error(Sprintf("failed to launch Chrome: %v", id.error()));
  }
  page->session = *id;
  s.page = page;
  logLine(Sprintf("[MCP] browser session started (chrome=%s)", chrome));
  return page;
}

// Runs `method` on the page within `ctx` (which ends with the session or earlier).
Result<json> call(Page& p, const Context& ctx, std::string_view method, const json& params) {
  std::lock_guard<std::mutex> lock(p.op);
  VEXA_TRY(std::string got, p.browser->Call(ctx, method, params.dump(), p.session));
  auto decoded = json::parse(got, nullptr, false);
  if (decoded.is_discarded()) return Error("cdp: an answer that is not JSON");
  return decoded;
}

// Evaluates `expression` in the page and gives its value; a thrown exception fails.
Result<json> evaluate(Page& p, const Context& ctx, const std::string& expression) {
  VEXA_TRY(json got, call(p, ctx, "Runtime.evaluate",
                          {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}));
  if (got.contains("exceptionDetails")) {
    const json& d = got["exceptionDetails"];
    std::string what = d.value("text", std::string("exception"));
    if (d.contains("exception") && d["exception"].contains("description")) {
      what = d["exception"]["description"].get<std::string>();
    }
    return Error(what);
  }
  const json& r = got["result"];
  return r.contains("value") ? r["value"] : json();
}

// The script text of `s`, as a JavaScript string literal.
std::string literal(const std::string& s) { return json(s).dump(); }

// Waits until the first element matching `selector` is visible and gives `then` of it
// (a script body over the variable `el`).
Result<json> whenVisible(Page& p, const std::string& selector, const std::string& then) {
  auto [ctx, cancel] = WithTimeout(p.ctx, kVisibleWait);
  std::string script = "(() => { const el = document.querySelector(" + literal(selector) +
                       "); if (!el) return null; const r = el.getBoundingClientRect();"
                       " const st = getComputedStyle(el);"
                       " if (r.width === 0 && r.height === 0 || st.visibility === 'hidden' || st.display === 'none')"
                       " return null; return (() => {" + then + "})() ?? true; })()";
  for (;;) {
    auto got = evaluate(p, ctx, script);
    if (!got.ok()) {
      cancel();
      return got.error();
    }
    if (!got->is_null()) {
      cancel();
      return *got;
    }
    if (ctx.Sleep(std::chrono::milliseconds(100))) {
      auto err = *ctx.Err();
      cancel();
      return Error(Sprintf("waiting for %s to be visible: %v", selector, err));
    }
  }
}

Result<std::pair<std::string, std::string>> titleAndURL(Page& p, const Context& ctx) {
  VEXA_TRY(json v, evaluate(p, ctx, "[document.title, document.location.toString()]"));
  if (!v.is_array() || v.size() != 2) return Error("no title and location");
  return std::make_pair(v[0].get<std::string>(), v[1].get<std::string>());
}

std::string jsonResultText(const json& obj) { return obj.dump(2); }

// A number parameter: an integer or a floating-point number with its fraction dropped.
std::optional<int64_t> number(const CallToolRequest& req, std::string_view name) {
  auto raw = GetRawArgText(req, name);
  if (!raw) return std::nullopt;
  auto v = json::parse(*raw, nullptr, false);
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) return static_cast<int64_t>(v.get<double>());
  return std::nullopt;
}

#define BROWSER_PAGE(var)                                                \
  auto var##_got = ensureBrowser();                                      \
  if (!var##_got.ok()) return ErrorResult(var##_got.error().message()); \
  Page& var = **var##_got

Result<ToolResult> navigate(const CallContext&, const CallToolRequest& req) {
  auto url = RequireString(req, "url");
  if (!url.ok()) return ErrorResult(url.error().message());
  int64_t timeout = number(req, "timeout").value_or(30);
  BROWSER_PAGE(p);
  auto [ctx, cancel] = WithTimeout(p.ctx, std::chrono::seconds(timeout));
  auto run = [&]() -> Result<std::pair<std::string, std::string>> {
    if (timeout <= 0) return *ctx.Err();
    VEXA_TRY(json nav, call(p, ctx, "Page.navigate", {{"url", *url}}));
    if (nav.contains("errorText") && !nav["errorText"].get<std::string>().empty()) {
      return Error(nav["errorText"].get<std::string>());
    }
    for (;;) {
      VEXA_TRY(json ready, evaluate(p, ctx, "document.readyState !== 'loading' && !!document.body"));
      if (ready.is_boolean() && ready.get<bool>()) break;
      if (ctx.Sleep(std::chrono::milliseconds(50))) return *ctx.Err();
    }
    return titleAndURL(p, ctx);
  };
  auto got = run();
  cancel();
  if (!got.ok()) return ErrorResult(Sprintf("navigation failed: %v", got.error()));
  return TextResult(jsonResultText({{"status", "ok"}, {"title", got->first}, {"url", got->second}}));
}

Result<ToolResult> screenshot(const CallContext&, const CallToolRequest& req) {
  int64_t quality = number(req, "quality").value_or(0);
  std::string selector = GetString(req, "selector", "");
  BROWSER_PAGE(p);
  auto run = [&]() -> Result<std::pair<std::string, std::string>> {
    json params = {{"captureBeyondViewport", true}, {"fromSurface", true}};
    std::string mime = "image/png";
    if (!selector.empty()) {
      VEXA_TRY(json box, whenVisible(p, selector,
                                     "const b = el.getBoundingClientRect(); return {x: b.left + scrollX, y: b.top + "
                                     "scrollY, width: b.width, height: b.height};"));
      box["scale"] = 1;
      params["clip"] = box;
      params["format"] = "png";
    } else if (quality >= 1 && quality <= 99) {
      params["format"] = "jpeg";
      params["quality"] = quality;
      mime = "image/jpeg";
    } else {
      params["format"] = "png";
    }
    VEXA_TRY(json shot, call(p, p.ctx, "Page.captureScreenshot", params));
    return std::make_pair(shot.value("data", std::string()), mime);
  };
  auto got = run();
  if (!got.ok()) return ErrorResult(Sprintf("screenshot failed: %v", got.error()));
  std::string bytes;
  (void)DecodeBase64(got->first, &bytes);
  ToolResult r = TextResult(Sprintf("Screenshot captured (%d bytes, %s)", bytes.size(), got->second));
  r.content.push_back(Content{.type = "image", .data = got->first, .mime_type = got->second});
  return r;
}

Result<ToolResult> snapshot(const CallContext&, const CallToolRequest& req) {
  std::string selector = "body";
  if (auto raw = GetRawArg(req, "selector"); raw && raw->is_string()) selector = raw->text;
  BROWSER_PAGE(p);
  auto run = [&]() -> Result<json> {
    VEXA_TRY(auto meta, titleAndURL(p, p.ctx));
    VEXA_TRY(json text, whenVisible(p, selector, "return el.innerText;"));
    std::string t = text.is_string() ? text.get<std::string>() : "";
    return json{{"title", meta.first}, {"url", meta.second}, {"selector", selector},
                {"text", CutSnapshot(t, kSnapshotLimit)}};
  };
  auto got = run();
  if (!got.ok()) return ErrorResult(Sprintf("snapshot failed: %v", got.error()));
  return TextResult(jsonResultText(*got));
}

Result<ToolResult> click(const CallContext&, const CallToolRequest& req) {
  auto selector = RequireString(req, "selector");
  if (!selector.ok()) return ErrorResult(selector.error().message());
  BROWSER_PAGE(p);
  auto run = [&]() -> Result<void> {
    VEXA_TRY(json at, whenVisible(p, *selector,
                                  "el.scrollIntoView({block: 'center', inline: 'center'});"
                                  " const b = el.getBoundingClientRect();"
                                  " return {x: b.left + b.width / 2, y: b.top + b.height / 2};"));
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      VEXA_TRY(json ignored, call(p, p.ctx, "Input.dispatchMouseEvent",
                                  {{"type", type}, {"x", at["x"]}, {"y", at["y"]}, {"button", "left"},
                                   {"clickCount", 1}}));
      (void)ignored;
    }
    return Ok();
  };
  if (auto done = run(); !done.ok()) return ErrorResult(Sprintf("click failed on %q: %v", *selector, done.error()));
  return TextResult(jsonResultText({{"status", "clicked"}, {"selector", *selector}}));
}

Result<ToolResult> fill(const CallContext&, const CallToolRequest& req) {
  auto selector = RequireString(req, "selector");
  if (!selector.ok()) return ErrorResult(selector.error().message());
  auto value = RequireString(req, "value");
  if (!value.ok()) return ErrorResult(value.error().message());
  BROWSER_PAGE(p);
  auto run = [&]() -> Result<void> {
    VEXA_TRY(json ignored, whenVisible(p, *selector,
                                       "el.focus(); if ('value' in el) el.value = ''; else el.textContent = '';"
                                       " el.dispatchEvent(new Event('input', {bubbles: true})); return true;"));
    (void)ignored;
    // One key press per character, as a person would type them.
    for (size_t i = 0; i < value->size();) {
      size_t n = 1;
      auto c = static_cast<unsigned char>((*value)[i]);
      if (c >= 0xF0) n = 4; else if (c >= 0xE0) n = 3; else if (c >= 0xC0) n = 2;
      std::string ch = value->substr(i, n);
      i += n;
      for (const char* type : {"keyDown", "keyUp"}) {
        json params = {{"type", type}};
        if (std::string_view(type) == "keyDown") params["text"] = ch;
        VEXA_TRY(json r, call(p, p.ctx, "Input.dispatchKeyEvent", params));
        (void)r;
      }
    }
    return Ok();
  };
  if (auto done = run(); !done.ok()) return ErrorResult(Sprintf("fill failed on %q: %v", *selector, done.error()));
  return TextResult(jsonResultText({{"status", "filled"}, {"selector", *selector}, {"value", *value}}));
}

Result<ToolResult> eval(const CallContext&, const CallToolRequest& req) {
  auto expression = RequireString(req, "expression");
  if (!expression.ok()) return ErrorResult(expression.error().message());
  BROWSER_PAGE(p);
  auto got = evaluate(p, p.ctx, *expression);
  if (!got.ok()) return ErrorResult(Sprintf("eval failed: %v", got.error()));
  return TextResult(got->dump(2));
}

Result<ToolResult> close(const CallContext&, const CallToolRequest&) {
  CloseBrowser();
  return TextResult(R"({"status": "closed"})");
}

#undef BROWSER_PAGE

}  // namespace

Result<std::string> FindChrome() {
  if (const char* set = std::getenv("CHROME_PATH"); set != nullptr && *set != '\0') {
    struct stat st {};
    if (::stat(set, &st) == 0) return std::string(set);
    return Error(Sprintf("CHROME_PATH is set to %q but the file does not exist", set));
  }
  return cdp::FindBrowser();
}

std::string CutSnapshot(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  return std::string(text::CutBytes(text, limit)) + "\n... (truncated)";
}

}  // namespace browser_impl

void CloseBrowser() {
  auto& s = browser_impl::session();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.page) return;
  std::shared_ptr<browser_impl::Page> page = std::move(s.page);
  s.page.reset();
  // Ends every wait on the page, then the browser once no operation holds it.
  page->cancel();
  {
    std::lock_guard<std::mutex> op(page->op);
    page->browser.reset();
  }
  browser_impl::logLine("[MCP] browser session closed");
}

std::vector<Tool> BrowserTools() {
  const Declarations& d = Declared();
  using namespace browser_impl;
  return {
      {d.browserNavigateTool, navigate}, {d.browserScreenshotTool, screenshot}, {d.browserSnapshotTool, snapshot},
      {d.browserClickTool, click},       {d.browserFillTool, fill},             {d.browserEvalTool, eval},
      {d.browserCloseTool, close},
  };
}

}  // namespace vexa::mcp::tools
