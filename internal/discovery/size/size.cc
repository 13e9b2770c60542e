// The size probe: the walk that counts lines by language and kind of file, and the slices.
#include "internal/discovery/size/size.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>

#include "internal/base/error.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/discovery/model/source.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::discovery::size {
namespace size_impl {

struct Style {
  std::vector<std::string_view> line;
  bool block = false;
};

struct Language {
  std::string_view name;
  Style style;
};

// The counted languages by lower-cased extension.
const Language* LanguageOf(std::string_view ext) {
  static const Style c_style{{"//"}, true};
  static const Style hash_style{{"#"}, false};
  static const std::map<std::string_view, Language> table = {
      {".go", {"go", c_style}},           {".java", {"java", c_style}},
      {".kt", {"kotlin", c_style}},       {".scala", {"scala", c_style}},
      {".rs", {"rust", c_style}},         {".ts", {"typescript", c_style}},
      {".tsx", {"typescript", c_style}},  {".js", {"javascript", c_style}},
      {".jsx", {"javascript", c_style}},  {".cs", {"csharp", c_style}},
      {".c", {"c", c_style}},             {".h", {"c", c_style}},
      {".cc", {"cpp", c_style}},          {".cpp", {"cpp", c_style}},
      {".php", {"php", {{"//", "#"}, true}}},
      {".py", {"python", hash_style}},    {".rb", {"ruby", hash_style}},
      {".sql", {"sql", {{"--"}, true}}}};
  auto it = table.find(ext);
  return it == table.end() ? nullptr : &it->second;
}

bool In(std::initializer_list<std::string_view> set, std::string_view s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

bool SizeSkipped(std::string_view name) {
  return In({".git", ".venv", "venv", "target", "build", "dist", "bin", "obj", "__pycache__", ".idea", ".mvn"},
            name);
}

// The extension of a file name or path: its last element from the last "." on, lower-cased.
std::string ExtOf(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? "" : text::ToLower(last.substr(dot));
}

enum class Kind { kBlank, kComment, kCode };

// Classifies the lines of one file in order; a block comment carries over from line to line.
class Classifier {
 public:
  explicit Classifier(const Style& style) : style_(style) {}

  Kind Next(std::string_view line) {
    std::string_view t = text::TrimSpace(line);
    if (in_block_) {
      size_t close = t.find("*/");
      if (close == std::string_view::npos) return Kind::kComment;
      in_block_ = false;
      return text::TrimSpace(t.substr(close + 2)).empty() ? Kind::kComment : Kind::kCode;
    }
    if (t.empty()) return Kind::kBlank;
    if (style_.block && t.starts_with("/*")) {
      size_t close = t.find("*/", 2);
      if (close == std::string_view::npos) {
        in_block_ = true;
        return Kind::kComment;
      }
      return text::TrimSpace(t.substr(close + 2)).empty() ? Kind::kComment : Kind::kCode;
    }
    for (std::string_view p : style_.line) {
      if (t.starts_with(p)) return Kind::kComment;
    }
    return Kind::kCode;
  }

 private:
  const Style& style_;
  bool in_block_ = false;
};

void Count(LineCount* c, Kind k) {
  if (k == Kind::kBlank) ++c->blank;
  if (k == Kind::kComment) ++c->comment;
  if (k == Kind::kCode) ++c->code;
}

// Reads the lines of a file as a stream, so that no file is held whole: "\r\n" counts as
// "\n", one final line feed ends the last line rather than starting another, and an empty
// file has no lines. False when the file cannot be read or holds a zero byte (not text);
// the lines already handed over then count for nothing.
bool EachLine(const std::string& path, const std::function<void(std::string_view)>& fn) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return false;
  // Each finished line is held back until more text follows, because a file that is one line
  // feed and nothing else has no lines at all.
  std::string pending;
  std::optional<std::string> held;
  bool emitted = false;
  bool ended_with_newline = false;
  auto emit = [&](std::string_view line) {
    emitted = true;
    fn(line);
  };
  char buf[65536];
  while (size_t n = std::fread(buf, 1, sizeof buf, f.get())) {
    std::string_view chunk(buf, n);
    if (chunk.find('\0') != std::string_view::npos) return false;
    size_t from = 0;
    while (from < chunk.size()) {
      if (held) {
        emit(*held);
        held.reset();
      }
      size_t nl = chunk.find('\n', from);
      if (nl == std::string_view::npos) {
        pending.append(chunk.substr(from));
        ended_with_newline = false;
        break;
      }
      pending.append(chunk.substr(from, nl - from));
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      held = std::move(pending);
      pending.clear();
      from = nl + 1;
      ended_with_newline = true;
    }
  }
  if (std::ferror(f.get())) return false;
  if (held && (emitted || !held->empty())) emit(*held);
  if (!ended_with_newline && !pending.empty()) emit(pending);
  return true;
}

// The lines of a file, held for the slices that look for symbols in them.
std::optional<std::vector<std::string>> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  if (!EachLine(path, [&](std::string_view l) { lines.emplace_back(l); })) return std::nullopt;
  return lines;
}

std::string FileKind(std::string_view rel, const std::vector<std::string>& first_lines) {
  std::vector<std::string> parts = text::Split(rel, "/");
  std::string file = parts.back();
  parts.pop_back();
  for (const std::string& d : parts) {
    if (In({"vendor", "node_modules", "third_party"}, d)) return "vendored";
  }
  std::string lower_file = text::ToLower(file);
  bool generated = false;
  for (const std::string& d : parts) generated = generated || In({"generated", "gen"}, text::ToLower(d));
  for (std::string_view s : {".pb.go", "_pb2.py", ".g.cs", ".designer.cs", ".generated.ts", ".generated.go"}) {
    generated = generated || lower_file.ends_with(s);
  }
  for (size_t i = 0; i < first_lines.size() && i < 5; ++i) {
    std::string l = text::ToLower(first_lines[i]);
    generated = generated || l.find("code generated") != std::string::npos ||
                l.find("<auto-generated") != std::string::npos;
  }
  if (generated) return "generated";
  for (const std::string& d : parts) {
    if (In({"test", "tests", "it", "spec", "specs", "testing", "__tests__"}, text::ToLower(d))) return "tests";
  }
  if (file.starts_with("test_") || file.starts_with("Test")) return "tests";
  for (std::string_view s : {"Test.java", "Tests.java", "IT.java", "Test.kt", "Spec.scala", "Test.scala", "_test.go",
                             "_test.py", "_test.rs", ".test.ts", ".test.tsx", ".test.js", ".test.jsx", ".spec.ts",
                             ".spec.tsx", ".spec.js", "_spec.rb", "Tests.cs", "Test.cs"}) {
    if (file.ends_with(s)) return "tests";
  }
  return "production";
}

RE2::Options Options() {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

SymbolSpan FindPythonSymbol(const std::vector<std::string>& lines, std::string_view name) {
  RE2 re("^(\\s*)(async\\s+)?(def|class)\\s+" + RE2::QuoteMeta(name) + "\\b", Options());
  auto indent_of = [](std::string_view l) {
    size_t n = 0;
    while (n < l.size() && (l[n] == ' ' || l[n] == '\t')) ++n;
    return n;
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    re2::StringPiece g;
    if (!RE2::PartialMatch(lines[i], re, &g)) continue;
    size_t indent = g.size();
    size_t last = i;
    for (size_t j = i + 1; j < lines.size(); ++j) {
      if (text::TrimSpace(lines[j]).empty()) continue;
      if (indent_of(lines[j]) <= indent) break;
      last = j;
    }
    return {static_cast<int64_t>(i + 1), static_cast<int64_t>(last + 1), true};
  }
  return {};
}

// The index of the line whose "}" closes the body that opens at or after `column` of line
// `first`; none when a ";" comes first at depth 0 (no body) or the lines end.
std::optional<size_t> BraceBodyEnd(const std::vector<std::string>& lines, size_t first, size_t column) {
  int depth = 0;
  bool in_block = false;
  for (size_t li = first; li < lines.size(); ++li) {
    const std::string& l = lines[li];
    size_t k = li == first ? column : 0;
    while (k < l.size()) {
      char c = l[k];
      if (in_block) {
        if (l.compare(k, 2, "*/") == 0) {
          in_block = false;
          k += 2;
        } else {
          ++k;
        }
        continue;
      }
      if (c == '"' || c == '`') {
        size_t close = l.find(c, k + 1);
        k = close == std::string::npos ? k + 1 : close + 1;
        continue;
      }
      if (c == '\'') {
        size_t close = l.find('\'', k + 1);
        k = close != std::string::npos && close <= k + 3 ? close + 1 : k + 1;
        continue;
      }
      if (l.compare(k, 2, "//") == 0) break;
      if (l.compare(k, 2, "/*") == 0) {
        in_block = true;
        k += 2;
        continue;
      }
      if (c == ';' && depth == 0) return std::nullopt;
      if (c == '{') ++depth;
      if (c == '}') {
        if (depth == 1) return li;
        --depth;
      }
      ++k;
    }
  }
  return std::nullopt;
}

// Whether a slice part's path stays below the root: not absolute, no ".." element, and not a
// link that resolves out of it.
bool InsideRoot(const std::string& resolved_root, const std::string& root, const std::string& rel) {
  if (rel.empty() || rel.front() == '/') return false;
  for (const std::string& part : text::Split(rel, "/")) {
    if (part == "..") return false;
  }
  return model::sourceFile(resolved_root, root + "/" + rel).has_value();
}

void WriteCounts(json::Writer& w, const LineCount& c) {
  w.BeginObject().Key("files").Int(c.files).Key("code").Int(c.code).Key("comment").Int(c.comment);
  w.Key("blank").Int(c.blank).EndObject();
}

void WriteMap(json::Writer& w, const LanguageCounts& m) {
  w.BeginObject();
  for (const auto& [name, c] : m) {
    w.Key(name);
    WriteCounts(w, c);
  }
  w.EndObject();
}

Result<std::vector<std::pair<std::string, std::vector<SlicePart>>>> DecodeSlices(std::string_view text) {
  using Json = nlohmann::ordered_json;
  auto fail = [](std::string_view why) { return Error("discovery/slice.json: " + std::string(why)); };
  auto parsed = json::Parse(text);
  if (!parsed.ok()) return fail(parsed.error().message());
  const Json& doc = *parsed;
  std::vector<std::pair<std::string, std::vector<SlicePart>>> out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return fail("the document is not an object");
  auto slices = doc.find("slices");
  if (slices == doc.end() || slices->is_null()) return out;
  if (!slices->is_array()) return fail("slices is not a list");
  for (const Json& s : *slices) {
    if (s.is_null()) {
      out.emplace_back();
      continue;
    }
    if (!s.is_object()) return fail("a slice is not an object");
    std::pair<std::string, std::vector<SlicePart>> slice;
    if (auto n = s.find("name"); n != s.end() && !n->is_null()) {
      if (!n->is_string()) return fail("a slice's name is not a text");
      slice.first = n->get<std::string>();
    }
    if (auto parts = s.find("parts"); parts != s.end() && !parts->is_null()) {
      if (!parts->is_array()) return fail("a slice's parts are not a list");
      for (const Json& p : *parts) {
        SlicePart part;
        if (!p.is_null() && !p.is_object()) return fail("a part is not an object");
        if (p.is_object()) {
          if (auto v = p.find("path"); v != p.end() && !v->is_null()) {
            if (!v->is_string()) return fail("a part's path is not a text");
            part.path = v->get<std::string>();
          }
          if (auto v = p.find("symbols"); v != p.end() && !v->is_null()) {
            if (!v->is_array()) return fail("a part's symbols are not a list");
            for (const Json& sym : *v) {
              if (!sym.is_string()) return fail("a part's symbol is not a text");
              part.symbols.push_back(sym.get<std::string>());
            }
          }
          for (auto [key, field] : {std::pair{"start", &part.start}, std::pair{"end", &part.end}}) {
            auto v = p.find(key);
            if (v == p.end() || v->is_null()) continue;
            if (!v->is_number_integer()) return fail(std::string("a part's ") + key + " is not a whole number");
            *field = v->get<int64_t>();
          }
        }
        slice.second.push_back(std::move(part));
      }
    }
    out.push_back(std::move(slice));
  }
  return out;
}

}  // namespace size_impl

void LineCount::add(const LineCount& other) {
  files += other.files;
  code += other.code;
  comment += other.comment;
  blank += other.blank;
}

model::Counters SizeResult::ProbeCounters() const {
  return model::Counters{{"languages", static_cast<int64_t>(languages.size())}};
}

void SizeResult::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("languages");
  size_impl::WriteMap(w, languages);
  for (auto [key, map] : {std::pair{"tests", &tests}, std::pair{"generated", &generated},
                          std::pair{"vendored", &vendored}}) {
    if (map->empty()) continue;
    w.Key(key);
    size_impl::WriteMap(w, *map);
  }
  if (!slices.empty()) {
    w.Key("slices").BeginArray();
    for (const SliceSize& s : slices) {
      w.BeginObject().Key("name").String(s.name).Key("total");
      size_impl::WriteCounts(w, s.total);
      w.Key("languages");
      size_impl::WriteMap(w, s.languages);
      if (!s.missing.empty()) {
        w.Key("missing").BeginArray();
        for (const std::string& m : s.missing) w.String(m);
        w.EndArray();
      }
      w.EndObject();
    }
    w.EndArray();
  }
  if (!slice_note.empty()) w.Key("slice_note").String(slice_note);
  w.EndObject();
}

SymbolSpan findSymbol(const std::vector<std::string>& lines, std::string_view ext, std::string_view symbol) {
  size_t dot = symbol.rfind('.');
  std::string_view name = dot == std::string_view::npos ? symbol : symbol.substr(dot + 1);
  if (name.empty()) return {};
  if (ext == ".py") return size_impl::FindPythonSymbol(lines, name);
  RE2 re("\\b" + RE2::QuoteMeta(name) + "\\b\\s*[(<{=:]", size_impl::Options());
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    re2::StringPiece m;
    if (!re.Match(l, 0, l.size(), RE2::UNANCHORED, &m, 1)) continue;
    std::string_view t = text::TrimSpace(l);
    if (t.starts_with("//") || t.starts_with("*") || t.starts_with("return ")) continue;
    size_t at = static_cast<size_t>(m.data() - l.data());
    std::string_view before = std::string_view(l).substr(0, at);
    if (before.find_first_of("=.") != std::string_view::npos) continue;
    if (auto end = size_impl::BraceBodyEnd(lines, i, at)) {
      return {static_cast<int64_t>(i + 1), static_cast<int64_t>(*end + 1), true};
    }
  }
  return {};
}

SliceSize sizeSlice(const std::string& root, const std::string& name, const std::vector<SlicePart>& parts) {
  SliceSize out;
  out.name = name;
  auto resolved = fsutil::ResolveLinks(root);
  std::string resolved_root = resolved.ok() ? *resolved : root;
  std::vector<std::pair<std::string, std::set<int64_t>>> selection;
  std::map<std::string, size_t> index;
  for (const SlicePart& part : parts) {
    std::optional<std::vector<std::string>> lines;
    if (size_impl::InsideRoot(resolved_root, root, part.path)) lines = size_impl::ReadLines(root + "/" + part.path);
    if (!lines) {
      out.missing.push_back(part.path);
      continue;
    }
    auto [it, added] = index.emplace(part.path, selection.size());
    if (added) selection.emplace_back(part.path, std::set<int64_t>{});
    std::set<int64_t>& chosen = selection[it->second].second;
    int64_t count = static_cast<int64_t>(lines->size());
    auto select = [&](int64_t from, int64_t to) {
      for (int64_t n = std::max<int64_t>(from, 1); n <= std::min(to, count); ++n) chosen.insert(n);
    };
    if (part.symbols.empty() && part.start == 0 && part.end == 0) {
      select(1, count);
      continue;
    }
    if (part.start != 0 || part.end != 0) select(part.start, part.end);
    std::string ext = size_impl::ExtOf(part.path);
    for (const std::string& symbol : part.symbols) {
      SymbolSpan span = findSymbol(*lines, ext, symbol);
      if (span.found) {
        select(span.first, span.last);
      } else {
        out.missing.push_back(part.path + ":" + symbol);
      }
    }
  }
  for (const auto& [path, chosen] : selection) {
    const size_impl::Language* lang = size_impl::LanguageOf(size_impl::ExtOf(path));
    if (lang == nullptr) {
      out.missing.push_back(path + " (not a counted language)");
      continue;
    }
    LineCount c;
    size_impl::Classifier classify(lang->style);
    int64_t n = 0;
    bool readable = size_impl::EachLine(root + "/" + path, [&](std::string_view line) {
      size_impl::Kind k = classify.Next(line);
      if (chosen.count(++n)) size_impl::Count(&c, k);
    });
    if (!readable || chosen.empty()) continue;
    c.files = 1;
    out.languages[std::string(lang->name)].add(c);
    out.total.add(c);
  }
  std::sort(out.missing.begin(), out.missing.end());
  return out;
}

Result<SizeResult> Size(const std::string& root) {
  SizeResult result;
  auto resolved = fsutil::ResolveLinks(root);
  std::string resolved_root = resolved.ok() ? *resolved : root;
  model::TreeWalk walk;
  walk.stop_on_error = true;
  walk.enter = [](const std::string&, const std::string& name) { return !size_impl::SizeSkipped(name); };
  walk.other = [&](const std::string& path, const std::string& name) -> Result<void> {
    const size_impl::Language* lang = size_impl::LanguageOf(size_impl::ExtOf(name));
    if (lang == nullptr || !model::sourceFile(resolved_root, path)) return {};
    LineCount c;
    std::vector<std::string> first_lines;
    size_impl::Classifier classify(lang->style);
    bool readable = size_impl::EachLine(path, [&](std::string_view line) {
      if (first_lines.size() < 5) first_lines.emplace_back(line);
      size_impl::Count(&c, classify.Next(line));
    });
    if (!readable) return {};
    c.files = 1;
    std::string kind = size_impl::FileKind(model::RelativeSlash(root, path), first_lines);
    LanguageCounts& map = kind == "tests"       ? result.tests
                          : kind == "generated" ? result.generated
                          : kind == "vendored"  ? result.vendored
                                                : result.languages;
    map[std::string(lang->name)].add(c);
    return {};
  };
  VEXA_CHECK(model::WalkTree(root, walk));

  std::string slice_path = root + "/discovery/slice.json";
  auto text = fsutil::ReadFile(slice_path);
  if (!text.ok()) {
    if (IsNotExist(text.error())) {
      result.slice_note = "not measured: discovery/slice.json names no slice";
      return result;
    }
    return text.error();
  }
  VEXA_TRY(auto slices, size_impl::DecodeSlices(*text));
  for (const auto& [name, parts] : slices) result.slices.push_back(sizeSlice(root, name, parts));
  return result;
}

Result<std::shared_ptr<const model::ProbeResult>> SizeProbe(const model::Environment& env) {
  VEXA_TRY(SizeResult r, Size(env.source_root));
  return std::shared_ptr<const model::ProbeResult>(std::make_shared<SizeResult>(std::move(r)));
}

}  // namespace vexa::discovery::size
