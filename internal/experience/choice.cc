#include <arpa/inet.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/experience/experience.h"
#include "internal/fsutil/fsutil.h"
#include "internal/localhttp/url.h"
#include "internal/secrets/secrets.h"

namespace vexa::experience {

namespace {

constexpr std::string_view kMembersMessage =
    "experience is {screens, rules: [{part, rule, group}], derive: {source, at, limit, screens, study}}, and takes "
    "no test account";
constexpr int64_t kMaxDeriveScreens = 40;

Error invalid(std::string msg) { return Refusal(Reason::kInvalid, std::move(msg)); }

bool asciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool allIn(std::string_view s, std::string_view extra) {
  for (char c : s) {
    if (!asciiAlnum(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::vector<std::string_view> steps(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t end = path.find('/', start);
    out.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

bool dotStep(std::string_view path) {
  for (auto s : steps(path)) {
    if (s == "." || s == "..") return true;
  }
  return false;
}

bool isIP(const std::string& host) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool plainHostName(std::string_view host) {
  if (host.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t end = host.find('.', start);
    std::string_view label = host.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (label.empty() || !allIn(label, "-")) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? std::string(home) : std::string();
}

bool storedFolder(std::string_view at) {
  if (at == "." || at == "~") return true;
  std::string_view rest = at;
  if (rest.rfind("~/", 0) == 0) rest.remove_prefix(2);
  for (auto s : steps(rest)) {
    if (s.empty() || s == "." || s == ".." || !allIn(s, " -._()+,;=@!$&'")) return false;
  }
  return true;
}

std::string joinedAspects() {
  std::string out;
  for (auto a : kAspects) {
    if (!out.empty()) out += ", ";
    out += a;
  }
  return out;
}

Result<void> checkAddress(const Derive& d) {
  auto u = localhttp::ParseURL(d.at);
  if (!u.ok() || !allIn(d.at, "-._~:/?#[]@!$&()*+,;=%")) return invalid("derive.at is not an address");
  localhttp::URL plain;
  plain.scheme = u->scheme;
  plain.host = u->host;
  plain.path = u->path;
  plain.raw_path = u->raw_path;
  if (!u->opaque.empty() || plain.String() != d.at) {
    return invalid("derive.at is the scheme, host, port and path alone, with no user, password, query or fragment");
  }
  if (u->path.find_first_of(";\\") != std::string::npos) return invalid("derive.at has a ; or a backslash in its path");
  if (dotStep(u->path)) return invalid("derive.at has a . or .. step in its path");
  const std::string host = u->Hostname();
  if (!plainHostName(host) && !isIP(host)) return invalid("derive.at names no plain host");
  if (d.source == "running") {
    if ((u->scheme != "http" && u->scheme != "https") ||
        (host != "localhost" && host != "127.0.0.1" && host != "::1")) {
      return invalid("a running system is an http or https address of localhost, 127.0.0.1 or [::1]");
    }
    return Ok();
  }
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t end = host.find('.', start);
    parts.push_back(std::string_view(host).substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::string_view last = parts.back();
  const bool letter = !last.empty() && ((last[0] >= 'a' && last[0] <= 'z') || (last[0] >= 'A' && last[0] <= 'Z'));
  if (u->scheme != "https" || parts.size() < 2 || !letter || text::EqualFoldASCII(last, "localhost")) {
    return invalid("a website is an https address of a host name, not of an IP address or localhost");
  }
  return Ok();
}

Result<void> checkScreen(const Derive& d, std::string_view screen) {
  if (screen.empty() || !allIn(screen, "-._~/!$&()*+,=@")) {
    return Error(Sprintf("is a path, with no scheme, drive, query, fragment, %%, ;, space or backslash"));
  }
  if (dotStep(screen)) return Error("has a . or .. step, which could lead outside the source");
  if (d.source == "folder") {
    if (screen[0] == '/') return Error("is a path relative to the folder");
    return Ok();
  }
  if (screen[0] != '/' || screen.rfind("//", 0) == 0) return Error("is a path on the source's host, beginning with a single /");
  std::string p;
  if (auto u = localhttp::ParseURL(d.at); u.ok()) p = u->path;
  if (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty()) return Ok();
  if (screen == p || screen.rfind(p + "/", 0) == 0) return Ok();
  return Error("lies outside the address's own path");
}

Result<void> checkFolder(const std::string& at) {
  if (at.rfind("\\\\", 0) == 0 || at.rfind("//", 0) == 0) {
    return invalid("derive.at is a folder on this machine, not a network path");
  }
  if (at.empty() || at[0] != '/') return invalid("derive.at is the folder's absolute path");
  if (fsutil::CleanPath(at) != at) {
    return invalid("derive.at is written plainly, with no . or .. step and no doubled or trailing separator");
  }
  if (!fsutil::IsDir(at)) return invalid("derive.at is not a folder on this machine");
  return Ok();
}

Result<std::string> storeFolder(const std::string& project, const std::string& folder) {
  const std::string base = fsutil::CleanPath(std::filesystem::absolute(project).string());
  if (fsutil::Within(base, folder)) {
    auto rel = std::filesystem::path(folder).lexically_relative(base).generic_string();
    return rel.empty() ? std::string(".") : rel;
  }
  const std::string home = homeFolder();
  if (!home.empty() && fsutil::Within(fsutil::CleanPath(home), folder)) {
    auto rel = std::filesystem::path(folder).lexically_relative(fsutil::CleanPath(home)).generic_string();
    return rel == "." || rel.empty() ? std::string("~") : "~/" + rel;
  }
  return invalid("derive.at is a folder in the project or in your home folder");
}

// --- Strict decoding of the posted form. ---

using JSON = nlohmann::ordered_json;

bool onlyMembers(const JSON& obj, std::initializer_list<std::string_view> names) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool known = false;
    for (auto n : names) known = known || it.key() == n;
    if (!known) return false;
  }
  return true;
}

bool readText(const JSON& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

bool readTexts(const JSON& obj, const char* key, std::vector<std::string>* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const auto& v : *it) {
    if (!v.is_string()) return false;
    out->push_back(v.get<std::string>());
  }
  return true;
}

bool readDerive(const JSON& v, bool strict, std::optional<Derive>* out) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  if (strict && !onlyMembers(v, {"source", "at", "limit", "screens", "study"})) return false;
  Derive d;
  if (!readText(v, "source", &d.source) || !readText(v, "at", &d.at) || !readTexts(v, "screens", &d.screens) ||
      !readTexts(v, "study", &d.study)) {
    return false;
  }
  if (auto it = v.find("limit"); it != v.end() && !it->is_null()) {
    if (!it->is_number_integer()) return false;
    d.limit = it->get<int64_t>();
  }
  *out = std::move(d);
  return true;
}

// Where the first JSON value of `text` ends, found by its brackets; npos when it is not an
// object whose brackets close.
size_t objectEnd(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  if (i >= text.size() || text[i] != '{') return std::string_view::npos;
  int depth = 0;
  bool str = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (str) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        str = false;
      }
    } else if (c == '"') {
      str = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

Result<void> Derive::shape() {
  if (source == "folder") {
    if (!storedFolder(at)) return invalid("derive.at is a folder relative to the project, or to the home folder as ~/...");
  } else if (source == "running" || source == "website") {
    VEXA_CHECK(checkAddress(*this));
  } else {
    return invalid("derive.source is website, running or folder");
  }
  if (limit < 1 || limit > kMaxDeriveScreens) {
    return invalid(Sprintf("derive.limit is the most screens to study, from 1 to %d", kMaxDeriveScreens));
  }
  if (static_cast<int64_t>(screens.size()) > limit) return invalid("derive.screens names more screens than derive.limit");
  for (size_t i = 0; i < screens.size(); ++i) {
    if (auto c = checkScreen(*this, screens[i]); !c.ok()) {
      return invalid(Sprintf("derive.screens[%d] %v", i, c.error().message()));
    }
    for (size_t j = 0; j < i; ++j) {
      if (screens[j] == screens[i]) return invalid(Sprintf("derive.screens[%d] names a screen an earlier one names", i));
    }
  }
  if (study.empty()) return invalid(Sprintf("derive.study names at least one of %s", joinedAspects()));
  std::vector<std::string> collected;
  for (auto a : kAspects) {
    for (const auto& s : study) {
      if (s == a) {
        collected.emplace_back(a);
        break;
      }
    }
  }
  if (collected.size() != study.size()) {
    return invalid(Sprintf("derive.study names each of %s at most once, and nothing else", joinedAspects()));
  }
  study = std::move(collected);
  return Ok();
}

Result<void> Derive::start(const std::string& project) {
  if (source == "folder") {
    VEXA_CHECK(checkFolder(at));
    VEXA_TRY(at, storeFolder(project, at));
  }
  return shape();
}

Result<std::string> Derive::FolderPath(const std::string& project) const {
  if (source != "folder") return std::string();
  if (at == "~" || at.rfind("~/", 0) == 0) {
    const std::string home = homeFolder();
    if (home.empty()) {
      return Errorf("finding the home folder the derive request names: %w", Error("$HOME is not defined"));
    }
    std::string rest = at.substr(1);
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    return (std::filesystem::path(home) / rest).lexically_normal().string();
  }
  return (std::filesystem::path(project) / at).string();
}

Result<void> Input::check() {
  rule = std::string(text::TrimSpace(rule));
  group = std::string(text::TrimSpace(group));
  if (auto c = content(part, rule, group); !c.ok()) return invalid(c.error().message());
  return Ok();
}

bool Choice::holdsSecret() const {
  for (const auto& r : rules) {
    if (secrets::Matches(r.id) || secrets::Matches(r.rule) || secrets::Matches(r.group)) return true;
  }
  if (derive) {
    if (secrets::Matches(derive->at)) return true;
    for (const auto& s : derive->screens) {
      if (secrets::Matches(s)) return true;
    }
  }
  return false;
}

Result<void> Choice::Check() {
  if (screens != "has" && screens != "none") return invalid("experience.screens is has or none");
  if (screens == "none" && (!rules.empty() || derive)) {
    return invalid("an idea with no screens has no experience rules and derives no standard");
  }
  if (rules.size() > static_cast<size_t>(kMaxIdeaRules)) {
    return invalid(Sprintf("an idea has at most %d rules of its own", kMaxIdeaRules));
  }
  if (derive) VEXA_CHECK(derive->shape());
  if (holdsSecret()) return invalid("the experience looks like it holds a secret; secrets are not recorded");
  for (size_t i = 0; i < rules.size(); ++i) {
    const auto& r = rules[i];
    bool repeated = false;
    for (size_t j = 0; j < i; ++j) repeated = repeated || rules[j].id == r.id;
    if (!ValidID(r.id) || repeated) return invalid(Sprintf("rules[%d]: the id is not one id of a rule", i));
    if (!content(r.part, r.rule, r.group).ok() || text::TrimSpace(r.rule) != r.rule) {
      return invalid(Sprintf("rules[%d]: the rule is not one plain sentence", i));
    }
  }
  return Ok();
}

Result<Choice> NewChoice(std::string_view posted, const std::string& project) {
  const size_t end = objectEnd(posted);
  std::string_view first = end == std::string_view::npos ? posted : posted.substr(0, end);
  auto doc = json::Parse(first);
  if (!doc.ok() || !doc->is_object() || !onlyMembers(*doc, {"screens", "rules", "derive"})) {
    return invalid(std::string(kMembersMessage));
  }
  if (end != std::string_view::npos && !text::TrimSpace(posted.substr(end)).empty()) {
    return invalid("experience is one object");
  }
  Choice c;
  c.screens.clear();
  std::vector<Input> inputs;
  bool ok = readText(*doc, "screens", &c.screens);
  if (auto it = doc->find("rules"); ok && it != doc->end() && !it->is_null()) {
    ok = it->is_array();
    for (const auto& r : ok ? *it : JSON::array()) {
      Input in;
      ok = ok && r.is_object() && onlyMembers(r, {"part", "rule", "group"}) && readText(r, "part", &in.part) &&
           readText(r, "rule", &in.rule) && readText(r, "group", &in.group);
      inputs.push_back(std::move(in));
    }
  }
  if (auto it = doc->find("derive"); ok && it != doc->end()) ok = readDerive(*it, true, &c.derive);
  if (!ok) return invalid(std::string(kMembersMessage));

  std::map<std::string, int> counts;
  for (size_t i = 0; i < inputs.size(); ++i) {
    auto& in = inputs[i];
    if (!in.check().ok()) {
      return invalid(Sprintf("rules[%d]: the part is design-system, brand, accessibility, writing or patterns, and the "
                             "rule and its group are each one line of at most %d characters",
                             i, 400));
    }
    const int n = ++counts[in.part];
    c.rules.push_back(IdeaRule{Sprintf("IXP-%s-%d", PartCode(in.part), n), in.part, in.rule, in.group});
  }
  if (c.derive) VEXA_CHECK(c.derive->start(project));
  VEXA_CHECK(c.Check());
  return c;
}

std::pair<std::optional<Choice>, std::optional<Problem>> Recorded(std::optional<std::string_view> stored) {
  if (!stored) return {};
  auto fail = [](std::string_view msg) {
    return std::pair<std::optional<Choice>, std::optional<Problem>>{
        std::nullopt, Problem{std::string(kIdea), "experience", 0, "the idea's experience choice is not read: " + std::string(msg)}};
  };
  auto doc = json::Parse(*stored);
  if (!doc.ok()) return fail(doc.error().message());
  if (doc->is_null()) return {};
  Choice c;
  c.screens.clear();
  bool ok = doc->is_object() && readText(*doc, "screens", &c.screens);
  if (auto it = ok ? doc->find("rules") : doc->end(); ok && it != doc->end() && !it->is_null()) {
    ok = it->is_array();
    for (const auto& r : ok ? *it : JSON::array()) {
      IdeaRule ir;
      ok = ok && r.is_object() && readText(r, "id", &ir.id) && readText(r, "part", &ir.part) &&
           readText(r, "rule", &ir.rule) && readText(r, "group", &ir.group);
      c.rules.push_back(std::move(ir));
    }
  }
  if (auto it = ok ? doc->find("derive") : doc->end(); ok && it != doc->end()) ok = readDerive(*it, false, &c.derive);
  if (!ok) return fail(kMembersMessage);
  if (auto checked = c.Check(); !checked.ok()) return fail(checked.error().message());
  return {std::move(c), std::nullopt};
}

void WriteDerive(json::Writer& w, const Derive& d) {
  w.BeginObject();
  w.Key("source").String(d.source);
  w.Key("at").String(d.at);
  w.Key("limit").Int(d.limit);
  w.Key("screens").BeginArray();
  for (const auto& s : d.screens) w.String(s);
  w.EndArray();
  w.Key("study").BeginArray();
  for (const auto& s : d.study) w.String(s);
  w.EndArray();
  w.EndObject();
}

namespace {

void writeIdeaRules(json::Writer& w, const std::vector<IdeaRule>& rules) {
  w.BeginArray();
  for (const auto& r : rules) {
    w.BeginObject().Key("id").String(r.id).Key("part").String(r.part).Key("rule").String(r.rule);
    w.Key("group").String(r.group).EndObject();
  }
  w.EndArray();
}

}  // namespace

void WriteChoice(json::Writer& w, const Choice& c) {
  w.BeginObject();
  w.Key("screens").String(c.screens);
  w.Key("rules");
  writeIdeaRules(w, c.rules);
  w.Key("derive");
  if (c.derive) {
    WriteDerive(w, *c.derive);
  } else {
    w.Null();
  }
  w.EndObject();
}

void WriteIdeaStandard(json::Writer& w, const IdeaStandard& s) {
  w.BeginObject();
  w.Key("chosen").Bool(s.chosen);
  w.Key("screens").String(s.screens);
  w.Key("rules");
  writeIdeaRules(w, s.rules);
  w.Key("derive");
  if (s.derive) {
    WriteDerive(w, *s.derive);
  } else {
    w.Null();
  }
  w.Key("standard");
  if (s.standard) {
    WriteStandard(w, *s.standard);
  } else {
    w.Null();
  }
  w.Key("problems").BeginArray();
  for (const auto& p : s.problems) WriteProblem(w, p);
  w.EndArray();
  w.EndObject();
}

}  // namespace vexa::experience
