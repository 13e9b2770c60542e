// A workflow's steps and settings, an agent's system message and the example checks, read from
// the component's Java text with patterns and bracket matching.
#include "internal/companion/specify/design/workflow.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "internal/companion/specify/design/javatext.h"
#include "internal/companion/specify/design/match.h"
#include "internal/companion/specify/design/patterns.h"
#include "internal/companion/specify/design/sources.h"

namespace vexa::companion::specify::design {
namespace {

using Json = nlohmann::json;
using Pos = std::ptrdiff_t;

// A system message follows at most this many String constants.
constexpr int kMaxConstantDepth = 3;

// The trimmed top-level arguments of every call ".<name>(" in the text, one list per call.
std::vector<std::vector<std::string>> callArgs(std::string_view text, const std::string& name) {
  std::vector<std::vector<std::string>> out;
  const std::string needle = "." + name + "(";
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    const auto open = static_cast<Pos>(at + needle.size()) - 1;
    const Pos close = balanced(text, open, '(', ')');
    if (close < 0) continue;
    std::vector<std::string> args;
    for (const std::string& a : splitTop(text.substr(static_cast<size_t>(open) + 1, static_cast<size_t>(close - open - 2)))) {
      args.emplace_back(trimSpace(a));
    }
    out.push_back(std::move(args));
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// The step whose method the first argument names by method reference, or nothing.
const std::string* stepOf(const std::map<std::string, std::string>& byMethod, const std::string& arg) {
  const auto m = firstMatch(patterns().reStepRef, arg);
  if (m.empty()) return nullptr;
  auto it = byMethod.find(str(m[1]));
  return it == byMethod.end() ? nullptr : &it->second;
}

std::optional<int64_t> count(const std::string& digits) {
  int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string textOr(const Json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// Whether `path` fits the route path `route`, in which each "{name}" stands for one or more
// bytes other than "/" and everything else is literal.
bool routeFits(const std::string& route, const std::string& path) {
  std::string pattern;
  size_t i = 0;
  while (i < route.size()) {
    const size_t open = route.find('{', i);
    const size_t close = open == std::string::npos ? std::string::npos : route.find('}', open);
    if (close == std::string::npos) {
      pattern += RE2::QuoteMeta(route.substr(i));
      break;
    }
    pattern += RE2::QuoteMeta(route.substr(i, open - i)) + "[^/]+";
    i = close + 1;
  }
  return RE2::FullMatch(path, *bytePattern(pattern));
}

void checkView(Json& anatomy, const javaSources& src) {
  Json& example = anatomy["example"];
  auto cols = example.find("columns");
  if (cols == example.end() || !cols->is_array()) return;
  std::set<std::string> known;
  if (auto rec = src.records.find(textOr(anatomy, "row")); rec != src.records.end()) {
    for (const auto& [path, fields] : rec->second) {
      for (const Field& f : fields) known.insert(f.name);
    }
  }
  std::vector<size_t> kept;
  Json columns = Json::array();
  for (size_t i = 0; i < cols->size(); i++) {
    const Json& c = (*cols)[i];
    if (c.is_string() && known.count(c.get<std::string>()) != 0) {
      kept.push_back(i);
      columns.push_back(c);
    }
  }
  Json copy = example;
  copy["columns"] = std::move(columns);
  if (auto rows = example.find("rows"); rows != example.end() && rows->is_array()) {
    Json out = Json::array();
    for (const Json& row : *rows) {
      Json cells = Json::array();
      if (row.is_array()) {
        for (size_t at : kept) {
          if (at < row.size()) cells.push_back(row[at]);
        }
      }
      out.push_back(std::move(cells));
    }
    copy["rows"] = std::move(out);
  }
  anatomy["example"] = std::move(copy);
}

void checkEndpoint(Json& anatomy) {
  const Json& example = anatomy["example"];
  const std::string method = upper(textOr(example, "method")), path = textOr(example, "path");
  bool fits = false;
  if (auto routes = anatomy.find("routes"); routes != anatomy.end() && routes->is_structured()) {
    for (const Json& r : *routes) {
      if (r.is_object() && textOr(r, "verb") == method && routeFits(textOr(r, "path"), path)) fits = true;
    }
  }
  if (!fits) anatomy.erase("example");
}

}  // namespace

std::vector<codeStep> workflowSteps(std::string_view source, const std::string& cls) {
  const Patterns& p = patterns();
  std::set<std::string> referenced;
  eachMatch(*bytePattern("(?:\\b" + RE2::QuoteMeta(cls) + "|\\bthis)::(\\w+)"), source,
            [&](size_t, const auto& g) { referenced.insert(str(g[1])); });
  std::vector<codeStep> out;
  std::set<std::string> names;
  eachMatch(p.reStepMethod, source, [&](size_t at, const auto& g) {
    const std::string method = str(g[1]);
    const size_t headStart = source.substr(0, at).find_last_of(";{}");
    const std::string_view head =
        headStart == std::string_view::npos ? source.substr(0, at) : source.substr(headStart + 1, at - headStart - 1);
    re2::StringPiece named;
    const bool annotated = RE2::PartialMatch(piece(head), p.reStepName, &named);
    if (!annotated && referenced.count(method) == 0) return;
    const std::string name = annotated ? str(named) : method;
    if (names.insert(name).second) out.push_back({name, method});
  });
  return out;
}

std::optional<std::string> duration(std::string_view text) {
  const auto m = firstMatch(patterns().reDuration, text);
  if (m.empty()) return std::nullopt;
  static const std::map<std::string, std::string> units = {
      {"Seconds", "s"}, {"Millis", "ms"}, {"Minutes", "min"}, {"Hours", "h"}};
  return str(m[2]) + " " + units.at(str(m[1]));
}

std::pair<Json, std::map<std::string, Json>> workflowSettings(std::string_view source, const std::vector<codeStep>& steps) {
  const Patterns& p = patterns();
  std::map<std::string, std::string> byMethod;
  for (const codeStep& s : steps) byMethod.emplace(s.method, s.name);
  Json settings = Json::object();
  std::map<std::string, Json> perStep;
  for (const auto& args : callArgs(source, "defaultStepTimeout")) {
    if (auto d = duration(joined(args, ","))) settings["defaultStepTimeout"] = *d;
  }
  for (const auto& args : callArgs(source, "defaultStepRecovery")) {
    const std::string all = joined(args, ",");
    re2::StringPiece g;
    if (RE2::PartialMatch(all, p.reMaxRetries, &g)) {
      if (auto n = count(str(g))) settings["defaultRetries"] = *n;
    }
    if (RE2::PartialMatch(all, p.reFailover, &g)) {
      if (auto it = byMethod.find(str(g)); it != byMethod.end()) settings["failover"] = it->second;
    }
  }
  for (const auto& args : callArgs(source, "stepTimeout")) {
    if (args.size() != 2) continue;
    const std::string* step = stepOf(byMethod, args[0]);
    if (step == nullptr) continue;
    if (auto d = duration(args[1])) perStep[*step]["timeout"] = *d;
  }
  for (const auto& args : callArgs(source, "stepRecovery")) {
    if (args.size() != 2) continue;
    const std::string* step = stepOf(byMethod, args[0]);
    re2::StringPiece g;
    if (step == nullptr || !RE2::PartialMatch(args[1], p.reMaxRetries, &g)) continue;
    if (auto n = count(str(g))) perStep[*step]["retries"] = *n;
  }
  return {settings, perStep};
}

std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char next = s[++i];
    out += next == 'n' ? '\n' : next == 't' ? ' ' : next;
  }
  return out;
}

void filterExample(Json& anatomy, const std::string& key, const std::string& field, const std::set<std::string>& allowed) {
  if (!anatomy.is_object()) return;
  auto ex = anatomy.find("example");
  if (ex == anatomy.end() || !ex->is_object() || !ex->contains(key)) return;
  Json copy = *ex;
  Json kept = Json::array();
  if (const Json& list = (*ex)[key]; list.is_array()) {
    for (const Json& e : list) {
      if (!e.is_object()) continue;
      auto f = e.find(field);
      if (f != e.end() && f->is_string() && allowed.count(f->get<std::string>()) != 0) kept.push_back(e);
    }
  }
  copy[key] = std::move(kept);
  *ex = std::move(copy);
}

std::optional<std::vector<std::string>> anatomyBuilder::systemMessage(std::string_view source) const {
  const auto m = firstMatch(patterns().reSystemCall, source);
  if (m.empty()) return std::nullopt;
  const auto open = static_cast<Pos>(m[0].data() - source.data() + m[0].size()) - 1;
  const Pos close = balanced(source, open, '(', ')');
  if (close < 0) return std::nullopt;
  const std::string_view arg = trimSpace(source.substr(static_cast<size_t>(open) + 1, static_cast<size_t>(close - open - 2)));
  const auto value = stringValue(source, arg, 0);
  if (!value) return std::nullopt;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= value->size()) {
    size_t lf = value->find('\n', start);
    if (lf == std::string::npos) lf = value->size();
    std::string line = joinWords(std::string_view(*value).substr(start, lf - start));
    if (!line.empty()) lines.push_back(std::move(line));
    start = lf + 1;
  }
  if (lines.empty()) return std::nullopt;
  return lines;
}

std::optional<std::string> anatomyBuilder::stringValue(std::string_view context, std::string_view e, int depth) const {
  std::string out;
  size_t i = 0;
  while (i < e.size()) {
    const char c = e[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '+') {
      i++;
    } else if (e.substr(i).starts_with(R"(""")")) {
      const size_t end = e.find(R"(""")", i + 3);
      if (end == std::string_view::npos) return std::nullopt;
      std::string content(e.substr(i + 3, end - i - 3));
      // The line break after the opening quotes is not part of the text, nor is a line break
      // escaped with a backslash together with the next line's indentation.
      if (const size_t lf = content.find('\n'); lf != std::string::npos) content.erase(0, lf + 1);
      RE2::GlobalReplace(&content, patterns().reContinued, "");
      out += unescape(content);
      i = end + 3;
    } else if (c == '"') {
      size_t j = i + 1;
      while (j < e.size() && e[j] != '"') j += e[j] == '\\' ? 2 : 1;
      if (j >= e.size()) return std::nullopt;
      out += unescape(e.substr(i + 1, j - i - 1));
      i = j + 1;
    } else {
      const auto name = firstMatch(patterns().reIdentifier, e.substr(i));
      if (name.empty()) return std::nullopt;
      if (depth > kMaxConstantDepth) return std::nullopt;
      const auto v = constantString(context, str(name[0]), depth);
      if (!v) return std::nullopt;
      out += *v;
      i += name[0].size();
    }
  }
  return out;
}

std::optional<std::string> anatomyBuilder::constantString(std::string_view context, std::string_view name, int depth) const {
  const size_t dot = name.rfind('.');
  const std::string simple = afterLastDot(name);
  std::string_view search = context;
  if (dot != std::string_view::npos) {
    const std::string_view before = name.substr(0, dot);
    const size_t prev = before.rfind('.');
    const std::string qualifier(prev == std::string_view::npos ? before : before.substr(prev + 1));
    if (const std::string f = src.fileOf(qualifier); !f.empty()) search = src.text.at(f);
  }
  const auto m = firstMatch(*bytePattern("\\bString\\s+" + RE2::QuoteMeta(simple) + "\\s*=\\s*"), search);
  if (m.empty()) return std::nullopt;
  const auto from = static_cast<Pos>(m[0].data() - search.data() + m[0].size());
  auto to = static_cast<Pos>(search.size());
  for (Pos k = from; k < static_cast<Pos>(search.size());) {
    if (search[k] == '"') {
      k = skipString(search, k);
    } else if (search[k] == ';') {
      to = k;
      break;
    } else {
      k++;
    }
  }
  return stringValue(search, search.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)), depth + 1);
}

void anatomyBuilder::checkExample(Json& anatomy) const {
  if (!anatomy.is_object()) return;
  auto ex = anatomy.find("example");
  if (ex == anatomy.end() || !ex->is_object()) return;
  const std::string& kind = comp.kind;
  if (kind == "View") {
    checkView(anatomy, src);
  } else if (kind == "Timed action") {
    std::string method = textOr(anatomy, "method");
    if (method.empty() && hand) method = textOr(*hand, "method");
    std::set<std::string> allowed;
    if (!method.empty()) allowed.insert(method);
    filterExample(anatomy, "timers", "command", allowed);
  } else if (kind == "HTTP endpoint") {
    checkEndpoint(anatomy);
  } else if (kind == "Event sourced entity") {
    std::set<std::string> names;
    if (auto list = anatomy.find("eventList"); list != anatomy.end() && list->is_array()) {
      for (const Json& e : *list) {
        if (e.is_object() && e.contains("name") && e["name"].is_string()) names.insert(e["name"].get<std::string>());
      }
    }
    filterExample(anatomy, "journal", "type", names);
  }
}

}  // namespace vexa::companion::specify::design
