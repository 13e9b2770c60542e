// Listing a project's components and the purpose and excerpt of each.
#include "internal/companion/specify/design/components.h"

#include <algorithm>
#include <map>
#include <set>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/companion/specify/design/javatext.h"
#include "internal/companion/specify/design/match.h"
#include "internal/companion/specify/design/patterns.h"
#include "internal/companion/specify/design/sources.h"
#include "internal/discovery/model/source.h"

namespace vexa::companion::specify::design {
namespace {

constexpr size_t kMaxPurposeLen = 300;
constexpr size_t kExcerptLines = 90;

const std::map<std::string, std::string>& componentKinds() {
  static const std::map<std::string, std::string> kinds = {
      {"EventSourcedEntity", "Event sourced entity"},
      {"KeyValueEntity", "Key value entity"},
      {"Workflow", "Workflow"},
      {"View", "View"},
      {"Agent", "Agent"},
      {"Consumer", "Consumer"},
      {"TimedAction", "Timed action"},
  };
  return kinds;
}

std::string deleteAll(std::string s, const RE2& re) {
  RE2::GlobalReplace(&s, re, "");
  return s;
}

// Group 1 of every match of `re` in `text`.
std::vector<std::string> firstGroups(const RE2& re, std::string_view text) {
  std::vector<std::string> out;
  re2::StringPiece in = piece(text), g;
  while (RE2::FindAndConsume(&in, re, &g)) out.emplace_back(g.data(), g.size());
  return out;
}

}  // namespace

size_t blockEnd(std::string_view t, size_t pos) {
  const size_t open = t.find('{', pos);
  if (open == std::string_view::npos) return t.size();
  int depth = 0;
  for (size_t i = open; i < t.size(); i++) {
    if (t[i] == '{') {
      depth++;
    } else if (t[i] == '}') {
      if (--depth == 0) return i + 1;
    }
  }
  return t.size();
}

std::string docLine(std::string_view text, const std::string& cls) {
  const Patterns& p = patterns();
  const auto re = bytePattern(
      R"((?s)/\*\*(.*?)\*/\s*(?:@[^\n]*\n\s*)*public\s+(?:final\s+)?(?:class|record|interface)\s+)" +
      RE2::QuoteMeta(cls));
  re2::StringPiece body;
  if (!RE2::PartialMatch(piece(text), *re, &body)) return "";
  std::string s(body.data(), body.size());
  RE2::GlobalReplace(&s, p.reDocStar, "");
  RE2::GlobalReplace(&s, p.reInlineTag, "\\1");
  RE2::GlobalReplace(&s, p.reHTMLTag, "");
  s = joinWords(s);
  re2::StringPiece first;
  if (RE2::PartialMatch(s, p.reFirstSent, &first)) s.assign(first.data(), first.size());
  if (text::RuneCount(s) > kMaxPurposeLen) s = std::string(text::PrefixRunes(s, kMaxPurposeLen));
  return s;
}

std::string coreSource(std::string_view text, const std::string& cls, size_t limit) {
  const Patterns& p = patterns();
  std::string s(text);
  for (const RE2* re : {&p.reBlockComment, &p.reLineComment, &p.rePackageImport, &p.reLogger}) {
    s = deleteAll(std::move(s), *re);
  }
  const auto ctor = bytePattern(R"((?m)^[ \t]*(?:public\s+|protected\s+|private\s+)?)" + RE2::QuoteMeta(cls) +
                                R"(\s*\([^)]*\)\s*\{)");
  for (;;) {
    re2::StringPiece m;
    if (!ctor->Match(piece(s), 0, s.size(), RE2::UNANCHORED, &m, 1)) break;
    const size_t start = static_cast<size_t>(m.data() - s.data());
    s.erase(start, blockEnd(s, start) - start);
  }
  for (const RE2* re : {&p.reOverride, &p.reJSONAnnotMulti, &p.reJSONAnnotation, &p.reInjectedField}) {
    s = deleteAll(std::move(s), *re);
  }
  RE2::GlobalReplace(&s, p.reBlankRuns, "\n\n");
  size_t b = s.find_first_not_of('\n');
  if (b == std::string::npos) {
    s.clear();
  } else {
    s = s.substr(b, s.find_last_not_of('\n') - b + 1);
  }
  std::vector<std::string> lines = text::Split(s, "\n");
  size_t indent = std::string::npos;
  for (const std::string& line : lines) {
    if (trimSpace(line).empty()) continue;
    indent = std::min(indent, line.find_first_not_of(" \t") == std::string::npos
                                  ? line.size()
                                  : line.find_first_not_of(" \t"));
  }
  if (indent == std::string::npos) indent = 0;
  for (std::string& line : lines) line = line.size() < indent ? "" : line.substr(indent);
  if (lines.size() > limit) {
    const size_t more = lines.size() - limit;
    lines.resize(limit);
    lines.push_back(Sprintf("  \u2026 %d more lines", static_cast<int>(more)));
  }
  return text::Join(lines, "\n");
}

Result<ComponentList> components(const std::string& dir) {
  const Patterns& p = patterns();
  VEXA_TRY(std::vector<std::string> files, javaFiles(dir + "/src/main/java"));
  struct Found {
    ComponentView view;
    std::string text;
  };
  std::vector<Found> found;
  std::set<std::string> names;
  for (const std::string& path : files) {
    VEXA_TRY(std::string content, readJavaFile(path));
    const size_t slash = path.rfind('/');
    std::string cls = path.substr(slash == std::string::npos ? 0 : slash + 1);
    cls.resize(cls.size() - 5);
    // An annotation or base class that stands only in a comment makes no component.
    const std::string code = stripComments(content);
    std::string kind;
    if (RE2::PartialMatch(code, p.reMCPEndpoint)) {
      kind = "MCP endpoint";
    } else if (RE2::PartialMatch(code, p.reHTTPEndpoint)) {
      kind = "HTTP endpoint";
    } else {
      const auto base = bytePattern(R"(class\s+)" + RE2::QuoteMeta(cls) + R"(\b[^{]*\bextends\s+(\w+))");
      std::string extends;
      if (RE2::PartialMatch(code, *base, &extends)) {
        if (auto k = componentKinds().find(extends); k != componentKinds().end()) kind = k->second;
      }
    }
    if (kind.empty()) continue;
    ComponentView v;
    v.name = cls;
    v.kind = kind;
    v.purpose = docLine(content, cls);
    v.source = coreSource(content, cls, kExcerptLines);
    RE2::PartialMatch(content, p.reComponentID, &v.id);
    v.file = discovery::model::RelativeSlash(dir, path);
    if (kind == "MCP endpoint") {
      std::string mcpPath;
      if (!RE2::PartialMatch(content, p.reMCPPath, &mcpPath)) mcpPath = "/mcp";
      v.routes.push_back({"MCP", mcpPath});
    } else {
      std::string prefix;
      RE2::PartialMatch(content, p.reHTTPPrefix, &prefix);
      re2::StringPiece in = piece(content), verb, route;
      while (RE2::FindAndConsume(&in, p.reHTTPRoute, &verb, &route)) {
        std::string full = prefix + std::string(route.data(), route.size());
        if (full.empty()) full = "/";
        v.routes.push_back({text::ToUpper(std::string_view(verb.data(), verb.size())), full});
      }
    }
    names.insert(cls);
    found.push_back({std::move(v), std::move(content)});
  }
  ComponentList out;
  for (Found& f : found) {
    std::set<std::string> consumes, calls;
    for (const std::string& c : firstGroups(p.reConsume, f.text)) {
      if (names.count(c) != 0) consumes.insert(c);
    }
    for (const RE2* re : {&p.reComponentCall, &p.reMethodRef}) {
      for (const std::string& c : firstGroups(*re, f.text)) {
        if (names.count(c) != 0 && c != f.view.name) calls.insert(c);
      }
    }
    f.view.consumes.assign(consumes.begin(), consumes.end());
    f.view.calls.assign(calls.begin(), calls.end());
    out.components.push_back(std::move(f.view));
  }
  return out;
}

void WriteJSON(json::Writer& w, const ComponentView& v) {
  w.BeginObject()
      .Key("name").String(v.name)
      .Key("kind").String(v.kind)
      .Key("id").String(v.id)
      .Key("purpose").String(v.purpose)
      .Key("file").String(v.file)
      .Key("routes").BeginArray();
  for (const Route& r : v.routes) w.BeginObject().Key("method").String(r.method).Key("path").String(r.path).EndObject();
  w.EndArray().Key("consumes").BeginArray();
  for (const std::string& c : v.consumes) w.String(c);
  w.EndArray().Key("calls").BeginArray();
  for (const std::string& c : v.calls) w.String(c);
  w.EndArray().Key("source").String(v.source).EndObject();
}

void WriteJSON(json::Writer& w, const ComponentList& v) {
  w.BeginObject().Key("components").BeginArray();
  for (const ComponentView& c : v.components) WriteJSON(w, c);
  w.EndArray().EndObject();
}

}  // namespace vexa::companion::specify::design
