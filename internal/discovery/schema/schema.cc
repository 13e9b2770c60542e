// The schema analyser: the model's merge rules, the source readers and the assembled result.
#include "internal/discovery/schema/schema.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/discovery/model/source.h"
#include "internal/discovery/schema/builder.h"
#include "internal/discovery/surface/patterns.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::discovery::schema {
namespace schema_impl {

using surface::EachMatch;
using surface::FirstMatch;
using surface::Found;
using surface::PatternOptions;

// Larger files are neither read nor searched for mentions.
constexpr int64_t kMaxRead = 2097152;

#define SCHEMA_ID R"re([\w."`\[\]]+)re"

enum : int {
  kLineComment = 0, kBlockComment, kCreateTable, kCreateIndex, kCreateObj, kAlterFK, kPartPK,
  kPartUnique, kPartFK, kColumn, kInlinePK, kInlineUQ, kInlineRef, kJavaClass, kJavaField,
  kJavaName, kCsClass, kCsProp, kCsFirstStr, kPyClass, kPyTable, kPyColumn, kPyArgName, kPyType,
  kPyFK, kPatternCount
};

const RE2& Pat(int which) {
  static const RE2* const table[] = {
      new RE2(R"re(--[^\n]*)re", PatternOptions()),
      new RE2(R"re((?s)/\*.*?\*/)re", PatternOptions()),
      new RE2(R"re((?i)\bcreate\s+(?:(?:global\s+|local\s+)?(?:temporary|temp)\s+|unlogged\s+)?table\s+(?:if\s+not\s+exists\s+)?()re" SCHEMA_ID R"re()\s*\()re",
              PatternOptions()),
      new RE2(R"re((?i)\bcreate\s+(unique\s+)?(?:\w+\s+)*?index\s+(?:if\s+not\s+exists\s+)?()re" SCHEMA_ID R"re()\s+on\s+()re" SCHEMA_ID R"re()\s*\(([^)]*)\))re",
              PatternOptions()),
      new RE2(R"re((?i)\bcreate\s+(?:or\s+(?:replace|alter)\s+)?(?:definer\s*=\s*\S+\s+)?(view|procedure|proc|function|trigger|package)\s+(?:if\s+not\s+exists\s+)?()re" SCHEMA_ID R"re())re",
              PatternOptions()),
      new RE2(R"re((?i)\balter\s+table\s+(?:only\s+)?()re" SCHEMA_ID R"re()\s+add\s+(?:constraint\s+\S+\s+)?foreign\s+key\s*\(([^)]*)\)\s*references\s+()re" SCHEMA_ID R"re()\s*\(([^)]*)\))re",
              PatternOptions()),
      new RE2(R"re((?i)^(?:constraint\s+(\S+)\s+)?primary\s+key\s*\(([^)]*)\))re", PatternOptions()),
      new RE2(R"re((?i)^(?:constraint\s+(\S+)\s+)?unique(?:\s+(?:key|index))?\s*(?:\w+\s*)?\(([^)]*)\))re",
              PatternOptions()),
      new RE2(R"re((?i)^(?:constraint\s+\S+\s+)?foreign\s+key\s*\(([^)]*)\)\s*references\s+()re" SCHEMA_ID R"re()\s*\(([^)]*)\))re",
              PatternOptions()),
      new RE2(R"re((?is)^()re" SCHEMA_ID R"re()\s+([A-Za-z_][\w ]*?(?:\s*\([^)]*\))?)(?:\s+(?:NOT|NULL|DEFAULT|PRIMARY|UNIQUE|REFERENCES|CONSTRAINT|CHECK|IDENTITY|GENERATED|AUTO_INCREMENT|COLLATE)\b.*)?$)re",
              PatternOptions()),
      new RE2(R"re((?i)\bprimary\s+key\b)re", PatternOptions()),
      new RE2(R"re((?i)\bunique\b)re", PatternOptions()),
      new RE2(R"re((?i)\breferences\s+()re" SCHEMA_ID R"re()\s*\(([^)]*)\))re", PatternOptions()),
      new RE2(R"re((?s)((?:@\w+(?:\([^)]*\))?\s*)+)(?:(?:public|final|abstract)\s+)*class\s+(\w+))re",
              PatternOptions()),
      new RE2(R"re(^\s*(?:private|protected|public)\s+([\w<>\[\].,? ]+?)\s+(\w+)\s*(?:=.*)?;)re",
              PatternOptions()),
      new RE2(R"re(name\s*=\s*"([^"]+)")re", PatternOptions()),
      new RE2(R"re((?s)((?:\[[^\]]*\]\s*)+)(?:(?:public|internal|sealed|abstract|partial)\s+)*class\s+(\w+))re",
              PatternOptions()),
      new RE2(R"re(^\s*public\s+([\w<>\[\]?.,]+)\s+(\w+)\s*\{\s*get;)re", PatternOptions()),
      new RE2(R"re("([^"]+)")re", PatternOptions()),
      new RE2(R"re((?m)^class\s+\w+\s*\()re", PatternOptions()),
      new RE2(R"re(__tablename__\s*=\s*["']([^"']+)["'])re", PatternOptions()),
      new RE2(R"re(^\s+(\w+)\s*(?::[^=]+)?=\s*(?:\w+\.)?(?:mapped_column|Column)\((.*)$)re",
              PatternOptions()),
      new RE2(R"re(^\s*["'](\w+)["']\s*,?\s*(.*)$)re", PatternOptions()),
      new RE2(R"re(^\s*([A-Za-z_]\w*(?:\([^)]*\))?))re", PatternOptions()),
      new RE2(R"re(ForeignKey\(\s*["'](\w+)\.(\w+)["'])re", PatternOptions()),
  };
  return *table[which];
}

#undef SCHEMA_ID

// The words of `s`, split at white space.
std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < s.size()) {
    while (i < s.size() && blank(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !blank(s[i])) ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

std::string Trimmed(std::string_view s) { return std::string(text::TrimSpace(s)); }

bool TableLevel(std::string_view first_word) {
  static const char* const words[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "FOREIGN", "KEY",    "INDEX",
                                      "CHECK",      "FULLTEXT", "SPATIAL", "EXCLUDE", "PERIOD", "LIKE"};
  std::string upper = text::ToUpper(first_word);
  return std::any_of(std::begin(words), std::end(words), [&](const char* w) { return upper == w; });
}

bool ReadExt(std::string_view ext) {
  static const char* const exts[] = {".sql", ".java", ".kt", ".cs",  ".py",         ".go",   ".js",  ".ts",  ".xml",
                                     ".yml", ".yaml", ".sh", ".properties", ".json", ".txt", ".rb", ".php"};
  return std::any_of(std::begin(exts), std::end(exts), [&](const char* e) { return ext == e; });
}

std::vector<std::string> Lines(std::string_view text) { return text::Split(text, "\n"); }

void sqlPart(Builder& b, std::string_view table, std::string_view item) {
  std::vector<std::string> words = Fields(item);
  if (words.empty()) return;
  Found f;
  if (TableLevel(words[0])) {
    if (FirstMatch(Pat(kPartPK), item, &f)) {
      b.key(table, schemaIdent(f.group[0]), "primary", schemaCols(f.group[1]));
    } else if (FirstMatch(Pat(kPartUnique), item, &f)) {
      b.key(table, schemaIdent(f.group[0]), "unique", schemaCols(f.group[1]));
    } else if (FirstMatch(Pat(kPartFK), item, &f)) {
      b.relation(table, schemaCols(f.group[0]), f.group[1], schemaCols(f.group[2]));
    }
    return;
  }
  std::string name = words[0];
  std::string type;
  if (FirstMatch(Pat(kColumn), item, &f)) {
    name = std::string(f.group[0]);
    type = text::Join(Fields(f.group[1]), " ");
  }
  b.column(table, name, type);
  std::string c = schemaIdent(name);
  if (FirstMatch(Pat(kInlinePK), item, &f)) {
    b.key(table, "", "primary", {c});
  } else if (FirstMatch(Pat(kInlineUQ), item, &f)) {
    b.key(table, "", "unique", {c});
  }
  if (FirstMatch(Pat(kInlineRef), item, &f)) b.relation(table, {c}, f.group[0], schemaCols(f.group[1]));
}

void fromSQL(Builder& b, std::string_view raw) {
  std::string text(raw);
  RE2::GlobalReplace(&text, Pat(kBlockComment), " ");
  RE2::GlobalReplace(&text, Pat(kLineComment), "");
  std::string_view t = text;
  EachMatch(Pat(kCreateTable), t, [&](const Found& f) {
    size_t open = f.start + f.whole.size();  // just after the opening parenthesis
    int depth = 1;
    size_t close = std::string_view::npos;
    for (size_t i = open; i < t.size(); ++i) {
      if (t[i] == '(') ++depth;
      if (t[i] == ')' && --depth == 0) {
        close = i;
        break;
      }
    }
    if (close == std::string_view::npos) return true;
    std::string table(f.group[0]);
    b.table(table);
    std::string_view body = t.substr(open, close - open);
    int inner = 0;
    size_t start = 0;
    for (size_t i = 0; i <= body.size(); ++i) {
      if (i < body.size()) {
        if (body[i] == '(') ++inner;
        if (body[i] == ')') --inner;
        if (body[i] != ',' || inner != 0) continue;
      }
      sqlPart(b, table, text::TrimSpace(body.substr(start, i - start)));
      start = i + 1;
    }
    return true;
  });
  EachMatch(Pat(kCreateIndex), t, [&](const Found& f) {
    b.index(f.group[2], f.group[1], schemaCols(f.group[3]), f.group[0].data() != nullptr);
    return true;
  });
  EachMatch(Pat(kAlterFK), t, [&](const Found& f) {
    b.relation(f.group[0], schemaCols(f.group[1]), f.group[2], schemaCols(f.group[3]));
    return true;
  });
  EachMatch(Pat(kCreateObj), t, [&](const Found& f) {
    std::string kind = text::ToLower(f.group[0]);
    if (kind == "proc") kind = "procedure";
    b.object(kind, f.group[1]);
    return true;
  });
}

struct ClassMatch {
  std::string_view annotations;
  std::string name;
  size_t start = 0;
  size_t end = 0;
};

std::vector<ClassMatch> Classes(const RE2& re, std::string_view text) {
  std::vector<ClassMatch> out;
  EachMatch(re, text, [&](const Found& f) {
    out.push_back({f.group[0], std::string(f.group[1]), f.start, f.start + f.whole.size()});
    return true;
  });
  return out;
}

// The class bodies of `classes`: from the end of each match to the start of the next.
std::string_view Body(std::string_view text, const std::vector<ClassMatch>& classes, size_t i) {
  size_t end = i + 1 < classes.size() ? classes[i + 1].start : text.size();
  return text.substr(classes[i].end, end - classes[i].end);
}

// The first quoted text in `s` from the first `marker` on, or empty.
std::string QuotedAfter(std::string_view s, std::string_view marker, int pattern) {
  size_t at = s.find(marker);
  if (at == std::string_view::npos) return "";
  Found f;
  if (!FirstMatch(Pat(pattern), s.substr(at), &f)) return "";
  return std::string(f.group[0]);
}

void fromJava(Builder& b, std::string_view text) {
  std::vector<ClassMatch> classes = Classes(Pat(kJavaClass), text);
  for (size_t i = 0; i < classes.size(); ++i) {
    const ClassMatch& c = classes[i];
    if (c.annotations.find("@Entity") == std::string_view::npos) continue;
    std::string table = c.name;
    if (c.annotations.find("@Table") != std::string_view::npos) {
      std::string named = QuotedAfter(c.annotations, "@Table", kJavaName);
      if (!named.empty()) table = named;
    }
    b.table(table);
    std::string pending;
    for (const std::string& line : Lines(Body(text, classes, i))) {
      std::string_view trimmed = text::TrimSpace(line);
      Found f;
      if (trimmed.starts_with("@")) {
        pending += " " + std::string(trimmed);
      } else if (FirstMatch(Pat(kJavaField), line, &f)) {
        bool skip = pending.find("@Transient") != std::string::npos ||
                    pending.find("@OneToMany") != std::string::npos ||
                    pending.find("@ManyToMany") != std::string::npos;
        if (!skip) {
          std::string col(f.group[1]);
          Found n;
          if (FirstMatch(Pat(kJavaName), pending, &n)) col = std::string(n.group[0]);
          b.column(table, col, f.group[0]);
          if (pending.find("@Id") != std::string::npos) b.key(table, "", "primary", {col});
        }
        pending.clear();
      } else if (!trimmed.empty()) {
        pending.clear();
      }
    }
  }
}

void fromCSharp(Builder& b, std::string_view text) {
  std::vector<ClassMatch> classes = Classes(Pat(kCsClass), text);
  for (size_t i = 0; i < classes.size(); ++i) {
    const ClassMatch& c = classes[i];
    if (c.annotations.find("[Table(") == std::string_view::npos) continue;
    std::string table = QuotedAfter(c.annotations, "[Table(", kCsFirstStr);
    if (table.empty()) continue;
    b.table(table);
    std::string pending;
    for (const std::string& line : Lines(Body(text, classes, i))) {
      std::string_view trimmed = text::TrimSpace(line);
      Found f;
      if (trimmed.starts_with("[")) {
        pending += " " + std::string(trimmed);
      } else if (FirstMatch(Pat(kCsProp), line, &f)) {
        if (pending.find("[NotMapped]") == std::string::npos) {
          std::string col(f.group[1]);
          std::string named = QuotedAfter(pending, "[Column(", kCsFirstStr);
          if (!named.empty()) col = named;
          b.column(table, col, f.group[0]);
          if (pending.find("[Key]") != std::string::npos) b.key(table, "", "primary", {col});
        }
        pending.clear();
      } else if (!trimmed.empty()) {
        pending.clear();
      }
    }
  }
}

void fromPython(Builder& b, std::string_view text) {
  std::vector<size_t> starts;
  EachMatch(Pat(kPyClass), text, [&](const Found& f) {
    starts.push_back(f.start);
    return true;
  });
  for (size_t i = 0; i < starts.size(); ++i) {
    size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
    std::string_view segment = text.substr(starts[i], end - starts[i]);
    Found t;
    if (!FirstMatch(Pat(kPyTable), segment, &t)) continue;
    std::string table(t.group[0]);
    b.table(table);
    for (const std::string& line : Lines(segment)) {
      Found f;
      if (!FirstMatch(Pat(kPyColumn), line, &f)) continue;
      std::string name(f.group[0]);
      std::string args(f.group[1]);
      Found a;
      if (FirstMatch(Pat(kPyArgName), args, &a)) {
        name = std::string(a.group[0]);
        args = std::string(a.group[1]);
      }
      std::string type;
      Found ty;
      if (FirstMatch(Pat(kPyType), args, &ty)) type = std::string(ty.group[0]);
      if (type == "ForeignKey") type.clear();
      b.column(table, name, type);
      if (line.find("primary_key=True") != std::string::npos) b.key(table, "", "primary", {name});
      Found fk;
      if (FirstMatch(Pat(kPyFK), line, &fk)) {
        b.relation(table, {name}, fk.group[0], {std::string(fk.group[1])});
      }
    }
  }
}

Result<std::vector<SchemaFile>> readSource(Builder& b, const std::string& root) {
  std::vector<SchemaFile> files;
  Result<void> walked =
      model::WalkSource(root, [&](const std::string& path, const model::FileInfo& info) -> Result<void> {
        std::string ext = surface::ExtOf(info.name);
        if (!ReadExt(ext) || info.size > kMaxRead) return {};
        auto text = fsutil::ReadFile(path);
        if (!text.ok() || static_cast<int64_t>(text->size()) > kMaxRead) return {};
        files.push_back({model::RelativeSlash(root, path), text::ToLower(*text)});
        if (ext == ".sql") fromSQL(b, *text);
        if (ext == ".java") fromJava(b, *text);
        if (ext == ".cs") fromCSharp(b, *text);
        if (ext == ".py") fromPython(b, *text);
        return {};
      });
  if (!walked.ok()) return walked.error();
  return files;
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// How a failed request failed, from its text: the catalogue reader's errors carry no cause, so
// only their words are left to judge by.
std::string TransportKind(const Error& err) {
  if (Is(err, kErrDeadlineExceeded)) return "timeout";
  std::string m = text::ToLower(err.message());
  auto has = [&](std::string_view w) { return m.find(w) != std::string::npos; };
  if (has("timeout") || has("deadline exceeded")) return "timeout";
  if (has("connection refused") || has("actively refused")) return "refused";
  if (has("no such host")) return "dns";
  if (has("x509") || has("tls")) return "tls";
  if (has("connection reset")) return "reset";
  return "other";
}

void WriteStrings(json::Writer& w, const std::vector<std::string>& list, bool null_when_empty) {
  if (list.empty() && null_when_empty) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const std::string& s : list) w.String(s);
  w.EndArray();
}

}  // namespace schema_impl

// --- the model's merge rules ---

SchemaTable* Builder::table(std::string_view name) {
  std::string n = schemaIdent(name);
  if (n.empty()) return nullptr;
  auto& slot = tables[text::ToLower(n)];
  if (!slot) {
    slot = std::make_unique<SchemaTable>();
    slot->name = n;
  }
  return slot.get();
}

void Builder::column(std::string_view table_name, std::string_view name, std::string_view type) {
  SchemaTable* t = table(table_name);
  std::string n = schemaIdent(name);
  if (t == nullptr || n.empty()) return;
  std::string trimmed(text::TrimSpace(type));
  for (SchemaCol& c : t->columns) {
    if (!text::EqualFoldASCII(c.name, n)) continue;
    if (c.type.empty()) c.type = trimmed;
    return;
  }
  t->columns.push_back({n, trimmed});
}

void Builder::key(std::string_view table_name, std::string_view name, std::string_view kind,
                  const std::vector<std::string>& columns) {
  SchemaTable* t = table(table_name);
  if (t == nullptr || columns.empty()) return;
  std::string joined = text::Join(columns, ",");
  for (const SchemaKey& k : t->keys) {
    if (k.kind == kind && text::EqualFoldASCII(text::Join(k.columns, ","), joined)) return;
  }
  std::string key_name = name.empty() ? std::string(kind) + "_" + text::Join(columns, "_") : std::string(name);
  t->keys.push_back({key_name, std::string(kind), columns});
}

void Builder::index(std::string_view table_name, std::string_view name,
                    const std::vector<std::string>& columns, bool unique) {
  SchemaTable* t = table(table_name);
  if (t == nullptr || schemaIdent(name).empty()) return;
  for (const SchemaIndex& i : t->indexes) {
    if (text::EqualFoldASCII(i.name, name)) return;
  }
  t->indexes.push_back({std::string(name), columns, unique});
}

void Builder::relation(std::string_view table_name, const std::vector<std::string>& columns,
                       std::string_view ref_table, const std::vector<std::string>& ref_columns) {
  std::string t = schemaIdent(table_name);
  std::string rt = schemaIdent(ref_table);
  if (t.empty() || rt.empty() || columns.empty()) return;
  table(t);
  std::string key = text::ToLower(t + "(" + text::Join(columns, ",") + ")->" + rt + "(" +
                                  text::Join(ref_columns, ",") + ")");
  if (!relation_keys.insert(key).second) return;
  relations.push_back({t, columns, rt, ref_columns});
}

void Builder::object(std::string_view kind, std::string_view name) {
  std::string n = schemaIdent(name);
  if (n.empty()) return;
  objects.try_emplace(std::string(kind) + ":" + text::ToLower(n), SchemaObject{std::string(kind), n, {}});
}

// --- names ---

std::string schemaIdent(std::string_view text) {
  std::string_view s = text::TrimSpace(text);
  size_t dot = s.rfind('.');
  if (dot != std::string_view::npos) s.remove_prefix(dot + 1);
  auto strip = [](char c) {
    return c == '"' || c == '`' || c == '[' || c == ']' || c == '\'' || c == ' ' || c == '\t' || c == '\r' ||
           c == '\n';
  };
  while (!s.empty() && strip(s.front())) s.remove_prefix(1);
  while (!s.empty() && strip(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::vector<std::string> schemaCols(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& piece : text::Split(text, ",")) {
    std::vector<std::string> words = schema_impl::Fields(piece);
    if (words.empty()) continue;
    std::string n = schemaIdent(words[0]);
    if (!n.empty()) out.push_back(std::move(n));
  }
  return out;
}

std::vector<std::string> schemaMentions(std::string_view name, const std::vector<SchemaFile>& files) {
  std::vector<std::string> out;
  std::string n = text::ToLower(name);
  if (n.empty()) return out;
  RE2 word("\\b" + RE2::QuoteMeta(n) + "\\b", surface::PatternOptions());
  for (const SchemaFile& f : files) {
    if (f.lower.find(n) == std::string::npos) continue;
    if (RE2::PartialMatch(f.lower, word)) out.push_back(f.rel);
  }
  return out;
}

// --- the result ---

model::Counters SchemaResult::ProbeCounters() const {
  return model::Counters{
      {"items", static_cast<int64_t>(tables.size() + relations.size() + objects.size())},
      {"gaps", static_cast<int64_t>(gaps.size())}};
}

void SchemaResult::WriteJSON(json::Writer& w) const {
  using schema_impl::WriteStrings;
  w.BeginObject().Key("origins");
  WriteStrings(w, origins, true);
  w.Key("tables").BeginArray();
  for (const SchemaTable& t : tables) {
    w.BeginObject().Key("name").String(t.name).Key("columns").BeginArray();
    for (const SchemaCol& c : t.columns) {
      w.BeginObject().Key("name").String(c.name);
      if (!c.type.empty()) w.Key("type").String(c.type);
      w.EndObject();
    }
    w.EndArray().Key("keys").BeginArray();
    for (const SchemaKey& k : t.keys) {
      w.BeginObject().Key("name").String(k.name).Key("kind").String(k.kind).Key("columns");
      WriteStrings(w, k.columns, true);
      w.EndObject();
    }
    w.EndArray().Key("indexes").BeginArray();
    for (const SchemaIndex& i : t.indexes) {
      w.BeginObject().Key("name").String(i.name).Key("columns");
      WriteStrings(w, i.columns, true);
      if (i.unique) w.Key("unique").Bool(true);
      w.EndObject();
    }
    w.EndArray().Key("files");
    WriteStrings(w, t.files, false);
    w.EndObject();
  }
  w.EndArray().Key("relations").BeginArray();
  for (const SchemaRelation& r : relations) {
    w.BeginObject().Key("table").String(r.table).Key("columns");
    WriteStrings(w, r.columns, true);
    w.Key("ref_table").String(r.ref_table).Key("ref_columns");
    WriteStrings(w, r.ref_columns, true);
    w.EndObject();
  }
  w.EndArray().Key("objects").BeginArray();
  for (const SchemaObject& o : objects) {
    w.BeginObject().Key("kind").String(o.kind).Key("name").String(o.name).Key("files");
    WriteStrings(w, o.files, false);
    w.EndObject();
  }
  w.EndArray().Key("counts");
  json::WriteSortedObject(w, counts, [](json::Writer& out, int64_t n) { out.Int(n); });
  if (!gaps.empty()) {
    w.Key("gaps");
    WriteStrings(w, gaps, false);
  }
  w.EndObject();
}

Result<SchemaResult> Schema(const Context& ctx, const model::Environment& env) {
  using namespace schema_impl;  // NOLINT: the readers
  bool source = !env.source_root.empty() && IsDir(env.source_root);
  const char* value = env.database_var.empty() ? nullptr : std::getenv(env.database_var.c_str());
  bool database = value != nullptr && *value != '\0';
  if (!source && !database) {
    return Error("needs source or a database: no readable source root and no database variable set");
  }
  Builder b;
  SchemaResult r;
  std::vector<SchemaFile> files;
  if (source) {
    VEXA_TRY(files, readSource(b, env.source_root));
    r.origins.push_back("source");
  }
  if (database) {
    Result<void> read = b.fromCatalogue(ctx, env.database_var);
    if (read.ok()) {
      r.origins.push_back("catalogue");
    } else if (!source) {
      return read.error();
    } else {
      r.gaps.push_back("catalogue not read: " + TransportKind(read.error()));
    }
  }
  for (auto& [lower, t] : b.tables) {
    t->files = schemaMentions(t->name, files);
    r.tables.push_back(std::move(*t));
  }
  std::stable_sort(r.tables.begin(), r.tables.end(),
                   [](const SchemaTable& a, const SchemaTable& c) { return a.name < c.name; });
  r.relations = std::move(b.relations);
  // Stable, so relations with equal sort texts keep the order they were read in and a repeated
  // run writes the same result.
  auto sort_text = [](const SchemaRelation& x) { return x.table + "." + text::Join(x.columns, ","); };
  std::stable_sort(r.relations.begin(), r.relations.end(),
                   [&](const SchemaRelation& a, const SchemaRelation& c) { return sort_text(a) < sort_text(c); });
  for (auto& [key, o] : b.objects) {
    o.files = schemaMentions(o.name, files);
    r.objects.push_back(std::move(o));
  }
  std::stable_sort(r.objects.begin(), r.objects.end(), [](const SchemaObject& a, const SchemaObject& c) {
    return a.kind + ":" + a.name < c.kind + ":" + c.name;
  });
  r.counts["tables"] = static_cast<int64_t>(r.tables.size());
  r.counts["relations"] = static_cast<int64_t>(r.relations.size());
  r.counts["objects"] = static_cast<int64_t>(r.objects.size());
  for (const SchemaTable& t : r.tables) {
    r.counts["columns"] += static_cast<int64_t>(t.columns.size());
    r.counts["keys"] += static_cast<int64_t>(t.keys.size());
    r.counts["indexes"] += static_cast<int64_t>(t.indexes.size());
  }
  return r;
}

Result<std::shared_ptr<const model::ProbeResult>> SchemaProbe(const Context& ctx, const model::Environment& env) {
  VEXA_TRY(SchemaResult r, Schema(ctx, env));
  return std::shared_ptr<const model::ProbeResult>(std::make_shared<SchemaResult>(std::move(r)));
}

std::vector<std::string> BrokenPatterns() {
  std::vector<std::string> out;
  for (int i = 0; i < schema_impl::kPatternCount; ++i) {
    const RE2& re = schema_impl::Pat(i);
    if (!re.ok()) out.push_back(re.pattern() + ": " + re.error());
  }
  return out;
}

}  // namespace vexa::discovery::schema
