// The appearance probe: one page's signature in a headless browser, or from its markup.
#include "internal/discovery/probe/appearance.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/cdp/cdp.h"
#include "internal/curlx/curlx.h"
#include "internal/discovery/model/observation.h"
#include "internal/process/environment.h"

extern char** environ;

namespace vexa::discovery::probe {

namespace appearance_impl {

// Markup is read in pieces of this size until more than kMarkupLimit is in, so a large page
// always reports the same byte count.
constexpr size_t kPiece = 32 << 10;
constexpr size_t kMarkupLimit = 2 << 20;

// Computes the four members of the signature in the page, as one JSON text.
constexpr const char* kPageScript = R"JS((() => {
  const tags = {};
  const ids = new Set();
  for (const el of document.getElementsByTagName('*')) {
    const t = el.tagName.toLowerCase();
    tags[t] = (tags[t] || 0) + 1;
    const id = el.getAttribute('id');
    if (id !== null) ids.add(id);
  }
  const landmarks = [];
  const found = document.querySelectorAll('h1,h2,h3,h4,h5,h6,button,a,input,select,textarea,form,nav,main,table');
  for (let i = 0; i < found.length && i < 200; i++) {
    const el = found[i];
    const raw = el.innerText || el.value || el.getAttribute('aria-label') || '';
    const text = String(raw).trim().replace(/\s+/g, ' ').slice(0, 80);
    const box = el.getBoundingClientRect();
    landmarks.push({kind: el.tagName.toLowerCase(), text: text, w: Math.round(box.width), h: Math.round(box.height)});
  }
  return JSON.stringify({title: document.title, tags: tags, ids: Array.from(ids).sort(), landmarks: landmarks});
})())JS";

// One console argument as text: its value's JSON text without the double quotes at its ends.
std::string ArgumentText(const nlohmann::json& arg) {
  if (!arg.is_object() || !arg.contains("value")) return "";
  std::string s = arg["value"].dump();
  size_t a = 0, b = s.size();
  while (a < b && s[a] == '"') ++a;
  while (b > a && s[b - 1] == '"') --b;
  return s.substr(a, b - a);
}

// Console errors and uncaught exceptions, written by the event handler and read at the end.
class ConsoleLog {
 public:
  void Handle(const cdp::Event& e) {
    auto p = nlohmann::json::parse(e.params, nullptr, false);
    if (!p.is_object()) return;
    std::string line;
    if (e.method == "Runtime.consoleAPICalled") {
      if (p.value("type", "") != "error") return;
      std::vector<std::string> parts;
      if (p.contains("args") && p["args"].is_array()) {
        for (const auto& a : p["args"]) parts.push_back(ArgumentText(a));
      }
      line = "console.error: " + text::Join(parts, " ");
    } else if (e.method == "Runtime.exceptionThrown") {
      if (!p.contains("exceptionDetails") || !p["exceptionDetails"].is_object()) return;
      const auto& d = p["exceptionDetails"];
      std::string detail = d.value("text", "");
      if (d.contains("exception") && d["exception"].is_object()) {
        std::string desc = d["exception"].value("description", "");
        if (!desc.empty()) detail += " " + desc;
      }
      line = "exception: " + detail;
    } else {
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(std::move(line));
  }
  // Without empty ones and repeats, in the order first seen.
  std::vector<std::string> Distinct() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    std::set<std::string> have;
    for (const auto& s : seen_) {
      if (!s.empty() && have.insert(s).second) out.push_back(s);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> seen_;
};

Result<void> Render(const Context& ctx, cdp::Browser& b, const std::string& address, std::string* signature) {
  VEXA_TRY(std::string session, b.NewPage(ctx));
  VEXA_CHECK(b.Call(ctx, "Runtime.enable", "{}", session));
  VEXA_CHECK(b.Call(ctx, "Page.enable", "{}", session));
  nlohmann::json nav = {{"url", address}};
  VEXA_TRY(std::string navigated, b.Call(ctx, "Page.navigate", nav.dump(), session));
  auto n = nlohmann::json::parse(navigated, nullptr, false);
  if (n.is_object() && n.contains("errorText") && n["errorText"].is_string() &&
      !n["errorText"].get<std::string>().empty()) {
    return Errorf("navigation failed: %s", n["errorText"].get<std::string>());
  }
  VEXA_CHECK(b.WaitEvent(ctx, "Page.loadEventFired", session));
  auto evaluate = [&](const std::string& expression) -> Result<nlohmann::json> {
    nlohmann::json params = {{"expression", expression}, {"returnByValue", true}};
    VEXA_TRY(std::string out, b.Call(ctx, "Runtime.evaluate", params.dump(), session));
    auto r = nlohmann::json::parse(out, nullptr, false);
    if (!r.is_object()) return Error("the page's answer could not be read");
    if (r.contains("exceptionDetails")) {
      return Errorf("the page script failed: %s", r["exceptionDetails"].value("text", std::string("exception")));
    }
    if (!r.contains("result") || !r["result"].is_object()) return nlohmann::json();
    return r["result"].value("value", nlohmann::json());
  };
  for (;;) {
    VEXA_TRY(nlohmann::json has_body, evaluate("document.body !== null"));
    if (has_body == true) break;
    if (ctx.Sleep(std::chrono::milliseconds(100))) return *ctx.Err();
  }
  if (ctx.Sleep(std::chrono::milliseconds(1500))) return *ctx.Err();
  VEXA_TRY(nlohmann::json value, evaluate(kPageScript));
  if (!value.is_string()) return Error("the page script gave no text");
  *signature = value.get<std::string>();
  return {};
}

}  // namespace appearance_impl

model::Counters AppearanceResult::ProbeCounters() const { return {}; }

void AppearanceResult::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("path").String(path).Key("mode").String(mode);
  if (!title.empty()) w.Key("title").String(title);
  if (bytes != 0) w.Key("bytes").Int(bytes);
  w.Key("tags").BeginObject();
  for (const auto& [name, count] : tags) w.Key(name).Int(count);
  w.EndObject();
  w.Key("ids");
  if (ids) {
    w.BeginArray();
    for (const auto& id : *ids) w.String(id);
    w.EndArray();
  } else {
    w.Null();
  }
  w.Key("distinct_tags").Int(distinct_tags);
  if (!landmarks.empty()) {
    w.Key("landmarks").BeginArray();
    for (const auto& l : landmarks) {
      w.BeginObject().Key("kind").String(l.kind);
      if (!l.text.empty()) w.Key("text").String(l.text);
      w.Key("w").Int(l.w).Key("h").Int(l.h).EndObject();
    }
    w.EndArray();
  }
  if (visible_landmarks != 0) w.Key("visible_landmarks").Int(visible_landmarks);
  if (!console_errors.empty()) {
    w.Key("console_errors").BeginArray();
    for (const auto& e : console_errors) w.String(e);
    w.EndArray();
  }
  if (!gap.empty()) w.Key("gap").String(gap);
  w.EndObject();
}

Result<AppearanceResult> AppearanceInBrowser(const Context& ctx, const std::string& browser,
                                             const std::string& address) {
  auto [bounded, cancel] = WithTimeout(ctx, kRenderLimit);
  struct Release {
    std::function<void()> fn;
    ~Release() { fn(); }
  } release{cancel};
  cdp::LaunchOptions options;
  options.program = browser;
  options.env = process::WithoutCredentials();
  VEXA_TRY(auto b, cdp::Browser::Launch(options));
  appearance_impl::ConsoleLog console;
  b->OnEvent([&console](const cdp::Event& e) { console.Handle(e); });
  std::string signature;
  VEXA_CHECK(appearance_impl::Render(bounded, *b, address, &signature));
  auto doc = nlohmann::json::parse(signature, nullptr, false);
  AppearanceResult r;
  try {
    if (doc.is_discarded() || !doc.is_object()) throw std::runtime_error("not a JSON object");
    r.title = doc.value("title", std::string());
    for (const auto& [name, count] : doc.at("tags").items()) r.tags[name] = count.get<int64_t>();
    r.ids = doc.at("ids").get<std::vector<std::string>>();
    for (const auto& l : doc.at("landmarks")) {
      r.landmarks.push_back({l.at("kind").get<std::string>(), l.value("text", std::string()),
                             l.at("w").get<int64_t>(), l.at("h").get<int64_t>()});
    }
  } catch (const std::exception& e) {
    return Errorf("the page reported a signature that could not be read: %w", Error(e.what()));
  }
  r.mode = "browser";
  std::sort(r.ids->begin(), r.ids->end());
  r.distinct_tags = static_cast<int64_t>(r.tags.size());
  for (const auto& l : r.landmarks) {
    if (l.w > 0 && l.h > 0) ++r.visible_landmarks;
  }
  r.console_errors = console.Distinct();
  return r;
}

AppearanceResult Appearance(const Target& target, const std::string& path) {
  AppearanceResult r;
  r.path = path;
  r.mode = "markup";
  curlx::Request req;
  req.url = target.base_url + path;
  req.timeout = kExchangeLimit;
  req.max_redirects = 0;
  req.connections = target.client;
  req.keep_partial = true;
  std::string text;
  req.on_body = [&text](std::string_view chunk) -> Result<void> {
    text.append(chunk);
    if (text.size() >= appearance_impl::kMarkupLimit + appearance_impl::kPiece) {
      text.resize(appearance_impl::kMarkupLimit + appearance_impl::kPiece);
      return curlx::kErrStopReading;
    }
    return {};
  };
  auto resp = curlx::Do(target.ctx ? *target.ctx : Context::Background(), req);
  if (!resp.ok() && !Is(resp.error(), curlx::kErrStopReading)) return r;
  r.bytes = static_cast<int64_t>(text.size());
  static const re2::RE2 tag_re(R"re(<([a-zA-Z][a-zA-Z0-9-]*)\b)re");
  static const re2::RE2 id_re(R"re(\sid="([^"]+)")re");
  re2::StringPiece in(text);
  std::string name;
  while (re2::RE2::FindAndConsume(&in, tag_re, &name)) ++r.tags[text::ToLower(name)];
  std::set<std::string> ids;
  in = re2::StringPiece(text);
  while (re2::RE2::FindAndConsume(&in, id_re, &name)) ids.insert(name);
  if (!ids.empty()) r.ids = std::vector<std::string>(ids.begin(), ids.end());
  r.distinct_tags = static_cast<int64_t>(r.tags.size());
  return r;
}

AppearanceResult AppearanceOf(const Context& ctx, const model::Environment& env, const Target& target,
                              const std::string& path) {
  std::string browser = env.browser_path.empty() ? cdp::FindBrowser() : env.browser_path;
  if (browser.empty()) {
    AppearanceResult r = Appearance(target, path);
    r.gap = "no browser was found, so this is the markup the server sent rather than the page a person sees";
    return r;
  }
  auto rendered = AppearanceInBrowser(ctx, browser, target.base_url + path);
  if (!rendered.ok()) {
    AppearanceResult r = Appearance(target, path);
    r.gap = Sprintf("the browser could not render the page (%s), so this is the markup the server sent",
                    model::transportKindOf(rendered.error()));
    return r;
  }
  rendered->path = path;
  return std::move(*rendered);
}

}  // namespace vexa::discovery::probe
