// The Java row of the surface analysis: Spring and JAX-RS routes, servlets, scheduled jobs,
// message listeners, entities and configuration keys from Java sources, web.xml and the
// application's properties and YAML files; beside it the whole-tree report of the Java files it
// does not read, and the detection step of the Gradle coverage recipe.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/discovery/surface/adapters.h"
#include "internal/discovery/surface/patterns.h"
#include "internal/discovery/surface/surface.h"
#include "internal/fsutil/fsutil.h"
#include "internal/vexaproject/vexaproject.h"

namespace vexa::discovery::surface {
namespace java_impl {

const RE2& Annotation() {
  static const RE2 re(R"re(@([A-Za-z_][\w.]*))re", PatternOptions());
  return re;
}
const RE2& ClassDecl() {
  static const RE2 re(R"re(\b(?:class|interface|enum|record)\s+(\w+))re", PatternOptions());
  return re;
}
const RE2& QuartzJob() {
  static const RE2 re(
      R"re(\bclass\s+(\w+)\b[^{;]*?\b(?:implements\b[^{;]*\bJob\b|extends\s+QuartzJobBean\b))re",
      PatternOptions());
  return re;
}
const RE2& MethodName() {
  static const RE2 re(R"re((\w+)\s*\()re", PatternOptions());
  return re;
}
const RE2& ValueKey() {
  static const RE2 re(R"re(^\s*"\$\{\s*([^}:"\s]+))re", PatternOptions());
  return re;
}
const RE2& NamedAttr() {
  static const RE2 re(R"re(^\s*\w+\s*=[^=])re", PatternOptions());
  return re;
}
const RE2& StringLit() {
  static const RE2 re(R"re(^"((?:[^"\\]|\\.)*)"$)re", PatternOptions());
  return re;
}
const RE2& Identifier() {
  static const RE2 re(R"re(^[A-Za-z_][\w.]*$)re", PatternOptions());
  return re;
}
const RE2& ConfigFile() {
  static const RE2 re(R"re(^(?:application|bootstrap)(?:-[\w.-]+)?\.(?:properties|ya?ml)$)re",
                      PatternOptions());
  return re;
}
const RE2& ServletMap() {
  static const RE2 re(R"re((?s)<servlet-mapping\b.*?</servlet-mapping>)re", PatternOptions());
  return re;
}
const RE2& URLPattern() {
  static const RE2 re(R"re(<url-pattern>\s*([^<\s]+)\s*</url-pattern>)re", PatternOptions());
  return re;
}
const RE2& YAMLKey() {
  static const RE2 re(R"re(^(\s*)([A-Za-z0-9_.\-\[\]"']+)\s*:(?:\s+(.*))?$)re", PatternOptions());
  return re;
}
const RE2& BlockScalar() {
  static const RE2 re(R"re(^[|>][+-]?\d*\s*(?:#.*)?$)re", PatternOptions());
  return re;
}

bool IsSpringMapping(std::string_view n) {
  return n == "RequestMapping" || n == "GetMapping" || n == "PostMapping" || n == "PutMapping" ||
         n == "PatchMapping" || n == "DeleteMapping";
}
bool IsJaxrsVerb(std::string_view n) {
  return n == "GET" || n == "POST" || n == "PUT" || n == "DELETE" || n == "PATCH" || n == "HEAD" ||
         n == "OPTIONS";
}
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

struct Ann {
  std::string name;
  size_t start = 0;
  size_t end = 0;
  size_t arg_start = 0;
  size_t arg_end = 0;
  bool has_args = false;
};

struct Group {
  std::vector<const Ann*> anns;
  size_t start = 0;
  std::string decl;
  bool is_class = false;
  std::string name;
};

std::vector<Ann> Annotations(std::string_view masked) {
  std::vector<Ann> out;
  size_t pos = 0;
  Found f;
  while (pos < masked.size() && FirstMatch(Annotation(), masked.substr(pos), &f)) {
    size_t at = pos + f.start;
    size_t name_end = at + f.whole.size();
    std::string_view full = f.group[0];
    size_t dot = full.rfind('.');
    std::string name(dot == std::string_view::npos ? full : full.substr(dot + 1));
    if (name == "interface") {
      pos = name_end;
      continue;
    }
    Ann a{name, at, name_end, 0, 0, false};
    size_t i = name_end;
    while (i < masked.size() && (masked[i] == ' ' || masked[i] == '\t' || masked[i] == '\r' || masked[i] == '\n')) ++i;
    pos = name_end;
    if (i < masked.size() && masked[i] == '(') {
      int depth = 0;
      for (size_t j = i; j < masked.size(); ++j) {
        if (masked[j] == '(') ++depth;
        if (masked[j] == ')' && --depth == 0) {
          a.has_args = true;
          a.arg_start = i + 1;
          a.arg_end = j;
          a.end = j + 1;
          pos = j + 1;
          break;
        }
      }
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<Group> Groups(std::string_view masked, const std::vector<Ann>& anns) {
  std::string copy(masked);
  for (const Ann& a : anns) {
    if (!a.has_args) continue;
    for (size_t i = a.arg_start; i < a.arg_end; ++i) {
      if (copy[i] != '\n') copy[i] = ' ';
    }
  }
  std::vector<Group> groups;
  for (const Ann& a : anns) {
    size_t cut = copy.find_last_of(";{}", a.start == 0 ? std::string::npos : a.start - 1);
    size_t start = a.start == 0 || cut == std::string::npos ? 0 : cut + 1;
    if (groups.empty() || groups.back().start != start) {
      Group g;
      g.start = start;
      size_t stop = copy.find_first_of(";{", a.end);
      g.decl = copy.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
      Found f;
      if (FirstMatch(ClassDecl(), g.decl, &f)) {
        g.is_class = true;
        g.name = std::string(f.group[0]);
      }
      groups.push_back(std::move(g));
    }
    groups.back().anns.push_back(&a);
  }
  return groups;
}

// The offsets [begin, end) with white space of `masked` trimmed from both ends.
std::pair<size_t, size_t> TrimSpan(std::string_view masked, size_t begin, size_t end) {
  while (begin < end && IsBlank(masked[begin])) ++begin;
  while (end > begin && IsBlank(masked[end - 1])) --end;
  return {begin, end};
}

struct Values {
  std::vector<std::string> values;
  bool unresolved = false;
};

// The values of an annotation's arguments for `keys`. `raw` is the argument text of the code
// with literals intact, `masked` the same span with their contents blanked.
Values AnnValues(std::string_view raw, std::string_view masked, const std::vector<std::string>& keys) {
  Values out;
  std::vector<std::pair<size_t, size_t>> exprs;
  Found f;
  if (FirstMatch(NamedAttr(), masked, &f)) {
    std::string pattern = "\\b(?:";
    for (size_t i = 0; i < keys.size(); ++i) pattern += (i ? "|" : "") + RE2::QuoteMeta(keys[i]);
    pattern += ")\\s*=\\s*(\\{[^}]*\\}|[^,]+)";
    RE2 keyed(pattern, PatternOptions());
    EachMatch(keyed, masked, [&](const Found& m) {
      size_t b = static_cast<size_t>(m.group[0].data() - masked.data());
      exprs.emplace_back(b, b + m.group[0].size());
      return true;
    });
  } else if (std::find(keys.begin(), keys.end(), "value") != keys.end()) {
    size_t end = masked.size();
    size_t comma = masked.find(',');
    auto [b, e] = TrimSpan(masked, 0, masked.size());
    if (comma != std::string_view::npos && !(b < e && masked[b] == '{')) end = comma;
    exprs.emplace_back(0, end);
  }
  for (auto [b0, e0] : exprs) {
    auto [b, e] = TrimSpan(masked, b0, e0);
    if (e > b + 1 && masked[b] == '{' && masked[e - 1] == '}') {
      ++b;
      --e;
    }
    size_t piece = b;
    for (size_t i = b; i <= e; ++i) {
      if (i < e && masked[i] != ',') continue;
      std::string_view element = text::TrimSpace(raw.substr(piece, i - piece));
      piece = i + 1;
      if (element.empty()) continue;
      Found lit;
      if (FirstMatch(StringLit(), element, &lit)) {
        out.values.emplace_back(lit.group[0]);
      } else if (RE2::FullMatch(re2::StringPiece(element.data(), element.size()), Identifier())) {
        out.values.emplace_back(element);
      } else {
        out.unresolved = true;
      }
    }
  }
  return out;
}

std::string JoinRoute(const std::vector<std::string>& segments) {
  std::vector<std::string> kept;
  for (const std::string& s : segments) {
    std::string_view t = text::TrimSpace(s);
    while (!t.empty() && t.front() == '/') t.remove_prefix(1);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    if (!t.empty()) kept.emplace_back(t);
  }
  return "/" + text::Join(kept, "/");
}

// Reads one Java source file.
class SourceReader {
 public:
  SourceReader(const std::string& rel, std::string_view text) : rel_(rel) {
    auto [code, masked] = vexaproject::Blank(text);
    code_ = std::move(code);
    masked_ = std::move(masked);
  }

  std::vector<Element> Read() {
    std::vector<Ann> anns = Annotations(masked_);
    std::vector<Group> groups = Groups(masked_, anns);
    bool jaxrs = code_.find("javax.ws.rs") != std::string::npos ||
                 code_.find("jakarta.ws.rs") != std::string::npos;
    bool client = std::any_of(anns.begin(), anns.end(), [](const Ann& a) {
      return a.name == "FeignClient" || a.name == "RegisterRestClient";
    });
    std::string first_type;
    Found f;
    if (FirstMatch(ClassDecl(), masked_, &f)) first_type = std::string(f.group[0]);

    std::vector<std::string> prefixes;
    for (const Group& g : groups) {
      if (!g.is_class) continue;
      for (const Ann* a : g.anns) {
        if (a->name != "RequestMapping" && !(jaxrs && a->name == "Path")) continue;
        std::vector<std::string> v;
        if (Step(*a, {"value", "path"}, &v) && !v.empty()) prefixes = v;
      }
      break;
    }
    if (prefixes.empty()) prefixes.push_back("");

    for (const Group& g : groups) {
      bool jax_seen = false;
      bool has_path = false;
      bool path_ok = true;
      std::vector<std::string> path_values;
      int64_t jax_line = 0;
      for (const Ann* a : g.anns) {
        const std::string& n = a->name;
        if (IsSpringMapping(n) && !client && !g.is_class) {
          std::vector<std::string> v;
          if (!Step(*a, {"value", "path"}, &v)) continue;
          if (v.empty()) v.push_back("");
          for (const std::string& p : prefixes) {
            for (const std::string& value : v) Add("route", JoinRoute({p, value}), *a);
          }
        } else if (n == "WebServlet" && g.is_class) {
          std::vector<std::string> v;
          Step(*a, {"value", "urlPatterns"}, &v);
          for (const std::string& value : v) Add("route", value, *a);
        } else if (jaxrs && IsJaxrsVerb(n)) {
          jax_seen = true;
          jax_line = Line(a->start);
        } else if (jaxrs && n == "Path" && !g.is_class) {
          jax_seen = true;
          has_path = true;
          jax_line = Line(a->start);
          path_values.clear();
          path_ok = Step(*a, {"value"}, &path_values);
        } else if (n == "Scheduled") {
          std::string member = MemberName(g);
          if (!member.empty()) Add("job", first_type + "." + member, *a);
        } else if (n == "KafkaListener") {
          ValuesAs("queue", *a, {"topics", "topicPattern"});
        } else if (n == "JmsListener") {
          ValuesAs("queue", *a, {"destination"});
        } else if (n == "RabbitListener") {
          ValuesAs("queue", *a, {"queues"});
        } else if (n == "Entity" && g.is_class) {
          std::string table;
          for (const char* source : {"Table", "Entity"}) {
            for (const Ann* other : g.anns) {
              if (!table.empty() || other->name != source) continue;
              std::vector<std::string> v;
              Step(*other, {"name"}, &v);
              if (!v.empty()) table = v[0];
            }
          }
          if (table.empty()) table = g.name;
          Add("table", text::ToLowerUnicode(table), *a);
        } else if (n == "Value" && a->has_args) {
          Found key;
          std::string_view args = std::string_view(code_).substr(a->arg_start, a->arg_end - a->arg_start);
          if (FirstMatch(ValueKey(), args, &key)) Add("config", std::string(key.group[0]), *a);
        }
      }
      if (jaxrs && !client && !g.is_class && jax_seen && (!has_path || path_ok)) {
        if (path_values.empty()) path_values.push_back("");
        for (const std::string& p : prefixes) {
          for (const std::string& value : path_values) {
            out_.push_back(Element{"route", JoinRoute({p, value}), rel_, jax_line, "java"});
          }
        }
      }
    }
    EachMatch(QuartzJob(), masked_, [&](const Found& m) {
      size_t at = static_cast<size_t>(m.group[0].data() - masked_.data());
      out_.push_back(Element{"job", code_.substr(at, m.group[0].size()), rel_, Line(m.start), "java"});
      return true;
    });
    return std::move(out_);
  }

 private:
  int64_t Line(size_t offset) const { return LineAt(code_, offset); }

  void Add(const char* kind, std::string name, const Ann& a) {
    out_.push_back(Element{kind, std::move(name), rel_, Line(a.start), "java"});
  }

  // The value step: the annotation's values for `keys`, with a gap for an expression that was
  // not resolved. False only when nothing was found and something was unresolved.
  bool Step(const Ann& a, const std::vector<std::string>& keys, std::vector<std::string>* values) {
    values->clear();
    if (!a.has_args) return true;
    size_t len = a.arg_end - a.arg_start;
    Values v = AnnValues(std::string_view(code_).substr(a.arg_start, len),
                         std::string_view(masked_).substr(a.arg_start, len), keys);
    if (v.unresolved) {
      out_.push_back(Element{"gap",
                             Sprintf("%s:%d: @%s argument is an expression that was not resolved",
                                     rel_, Line(a.start), a.name),
                             rel_, Line(a.start), "java"});
    }
    *values = std::move(v.values);
    return !values->empty() || !v.unresolved;
  }

  void ValuesAs(const char* kind, const Ann& a, const std::vector<std::string>& keys) {
    std::vector<std::string> v;
    Step(a, keys, &v);
    for (std::string& value : v) Add(kind, std::move(value), a);
  }

  std::string MemberName(const Group& g) const {
    size_t end = 0;
    for (const Ann* a : g.anns) end = std::max(end, a->end);
    size_t offset = std::min(end > g.start ? end - g.start : 0, g.decl.size());
    Found f;
    if (!FirstMatch(MethodName(), std::string_view(g.decl).substr(offset), &f)) return "";
    return std::string(f.group[0]);
  }

  std::string rel_;
  std::string code_;
  std::string masked_;
  std::vector<Element> out_;
};

std::vector<Element> WebXMLElements(const std::string& rel, std::string_view text) {
  std::vector<Element> out;
  EachMatch(ServletMap(), text, [&](const Found& m) {
    EachMatch(URLPattern(), m.whole, [&](const Found& u) {
      out.push_back(Element{"route", std::string(u.group[0]), rel, LineAt(text, m.start + u.start), "java"});
      return true;
    });
    return true;
  });
  return out;
}

// Whether a physical line of a properties file runs on into the next: it ends in an odd number
// of backslashes.
bool Continues(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t n = 0;
  while (n < line.size() && line[line.size() - 1 - n] == '\\') ++n;
  return n % 2 == 1;
}

std::vector<Element> PropertiesKeys(const std::string& rel, std::string_view text) {
  std::vector<Element> out;
  std::vector<std::string> lines = text::Split(text, "\n");
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = text::TrimSpace(lines[i]);
    if (t.empty() || t.front() == '#' || t.front() == '!') continue;
    size_t first = i;
    while (i + 1 < lines.size() && Continues(lines[i])) ++i;
    size_t cut = t.find_first_of("=: \t");
    if (cut == 0) continue;
    out.push_back(Element{"config", std::string(t.substr(0, cut)), rel, static_cast<int64_t>(first + 1), "java"});
  }
  return out;
}

std::vector<Element> YAMLKeys(const std::string& rel, std::string_view text) {
  struct Entry {
    int64_t indent;
    std::string path;
    int64_t line;
  };
  struct Frame {
    int64_t indent;
    std::string name;
  };
  std::vector<Entry> entries;
  std::vector<Frame> stack;
  std::optional<int64_t> block;
  std::vector<std::string> lines = text::Split(text, "\n");
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    int64_t indent = 0;
    while (static_cast<size_t>(indent) < line.size() && (line[indent] == ' ' || line[indent] == '\t')) ++indent;
    std::string_view t = text::TrimSpace(line);
    if (block) {
      if (t.empty() || indent > *block) continue;
      block.reset();
    }
    if (t == "---") {
      entries.push_back(Entry{-1, "", static_cast<int64_t>(i + 1)});
      stack.clear();
      continue;
    }
    if (t.empty() || t.front() == '#' || t.substr(0, 2) == "- " || t == "-") continue;
    re2::StringPiece g[4];
    if (!YAMLKey().Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), RE2::ANCHOR_BOTH, g, 4)) continue;
    while (!stack.empty() && stack.back().indent >= indent) stack.pop_back();
    std::string_view key(g[2].data(), g[2].size());
    while (!key.empty() && (key.front() == '"' || key.front() == '\'')) key.remove_prefix(1);
    while (!key.empty() && (key.back() == '"' || key.back() == '\'')) key.remove_suffix(1);
    stack.push_back(Frame{indent, std::string(key)});
    std::string path;
    for (const Frame& f : stack) path += (path.empty() ? "" : ".") + f.name;
    entries.push_back(Entry{indent, path, static_cast<int64_t>(i + 1)});
    std::string_view value = g[3].data() ? text::TrimSpace(std::string_view(g[3].data(), g[3].size())) : "";
    Found scalar;
    if (FirstMatch(BlockScalar(), value, &scalar)) block = indent;
  }
  std::vector<Element> out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].indent < 0) continue;
    if (i + 1 < entries.size() && entries[i + 1].indent > entries[i].indent) continue;
    out.push_back(Element{"config", entries[i].path, rel, entries[i].line, "java"});
  }
  return out;
}

// Whether a folder of `rel` other than its last element bears a skipped folder's name.
bool InSkippedDir(std::string_view rel) {
  std::vector<std::string> parts = text::Split(rel, "/");
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (model::SkippedFolder(text::ToLower(parts[i]))) return true;
  }
  return false;
}

}  // namespace java_impl

std::vector<const RE2*> JavaPatterns() {
  using namespace java_impl;  // NOLINT: the adapter's patterns
  return {&Annotation(), &ClassDecl(), &QuartzJob(), &MethodName(), &ValueKey(), &NamedAttr(),
          &StringLit(), &Identifier(), &ConfigFile(), &ServletMap(), &URLPattern(), &YAMLKey(),
          &BlockScalar()};
}

std::vector<Element> extractJava(const std::string& rel, std::string_view text) {
  std::string base = BaseOf(rel);
  std::string ext = ExtOf(base);
  auto config_file = [&] {
    return RE2::FullMatch(base, java_impl::ConfigFile());
  };
  if (ext == ".java") return java_impl::SourceReader(rel, text).Read();
  if (ext == ".xml") return base == "web.xml" ? java_impl::WebXMLElements(rel, text) : std::vector<Element>{};
  if (ext == ".properties") return config_file() ? java_impl::PropertiesKeys(rel, text) : std::vector<Element>{};
  if (ext == ".yml" || ext == ".yaml") return config_file() ? java_impl::YAMLKeys(rel, text) : std::vector<Element>{};
  return {};
}

std::vector<std::string> JavaGaps(const std::string& root) {
  struct Bucket {
    const char* what;
    int64_t count = 0;
    std::string first;
    void Count(const std::string& rel) {
      if (count++ == 0) first = rel;
    }
  };
  Bucket kinds[] = {{"Kotlin files"},
                    {"Scala files"},
                    {"Groovy files"},
                    {"ORM mapping files"},
                    {"generated source directories in build output"}};
  auto resolved = fsutil::ResolveLinks(root);
  std::string resolved_root = resolved.ok() ? *resolved : root;
  model::TreeWalk walk;
  walk.enter = [&](const std::string& path, const std::string& name) {
    std::string lower = text::ToLower(name);
    if (lower != "generated-sources" && lower != "generated") return true;
    std::string rel = model::RelativeSlash(root, path);
    if (!java_impl::InSkippedDir(rel)) return true;
    kinds[4].Count(rel);
    return false;
  };
  walk.other = [&](const std::string& path, const std::string& name) -> Result<void> {
    if (!model::sourceFile(resolved_root, path)) return {};
    std::string lower = text::ToLower(name);
    std::string rel = model::RelativeSlash(root, path);
    if (lower.ends_with(".kt")) kinds[0].Count(rel);
    if (lower.ends_with(".scala")) kinds[1].Count(rel);
    if (lower.ends_with(".groovy")) kinds[2].Count(rel);
    if (lower == "orm.xml" || lower.ends_with(".hbm.xml")) kinds[3].Count(rel);
    return {};
  };
  (void)model::WalkTree(root, walk);
  std::vector<std::string> out;
  for (const Bucket& b : kinds) {
    if (b.count > 0) out.push_back(Sprintf("java: %d %s not read (first: %s)", b.count, b.what, b.first));
  }
  std::sort(out.begin(), out.end());
  return out;
}

GradleDetection detectGradle(const std::string& project_dir, const std::string& /*report_dir*/) {
  GradleDetection out;
  std::string build;
  for (const char* name : {"build.gradle", "build.gradle.kts"}) {
    std::string path = project_dir + "/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      build = path;
      break;
    }
  }
  if (build.empty()) return out;
  out.found = true;
  auto text = fsutil::ReadFile(build);
  if (!text.ok()) {
    out.gap = "the Gradle build file could not be read";
    return out;
  }
  if (text->find("jacoco") == std::string::npos) {
    out.gap = "the Gradle build does not apply the jacoco plugin, so no coverage report exists";
    return out;
  }
  if (text->find("xml.required") == std::string::npos && text->find("xml.enabled") == std::string::npos) {
    out.gap = "the Gradle build applies jacoco without enabling its XML report (xml.required = true)";
    return out;
  }
  // The wrapper's name on this system; the build's own wrapper wins over an installed gradle.
  std::string wrapper = project_dir + "/gradlew";
  struct stat st {};
  out.command.push_back(::stat(wrapper.c_str(), &st) == 0 ? wrapper : "gradle");
  for (const char* arg : {"--no-daemon", "--console=plain", "-q", "test", "jacocoTestReport"}) {
    out.command.emplace_back(arg);
  }
  return out;
}

}  // namespace vexa::discovery::surface
