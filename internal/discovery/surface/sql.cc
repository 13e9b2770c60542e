// The SQL row of the surface analysis: the objects a DDL script declares, Flyway and Liquibase
// migrations, the tables Liquibase change logs create, and gaps where a stored object's body
// cannot be read or an object is created by dynamic SQL. Text only; no database is reached.
#include <algorithm>
#include <map>

#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/discovery/surface/adapters.h"
#include "internal/discovery/surface/patterns.h"

namespace vexa::discovery::surface {
namespace sql_impl {

constexpr const char* kQualified =
    R"re((?:\[[^\]]+\]|"[^"]+"|`[^`]+`|[\w$#@]+)(?:\s*\.\s*(?:\[[^\]]+\]|"[^"]+"|`[^`]+`|[\w$#@]+))*)re";

struct Declaration {
  const char* kind;
  const RE2* re;
};

const std::vector<Declaration>& Declarations() {
  // Built once and kept for the life of the program, like every fixed pattern.
  static const std::vector<Declaration>* const table = [] {
    const std::string head =
        R"re((?i)\bcreate\s+(?:or\s+(?:replace|alter)\s+)?(?:(?:editionable|noneditionable|force|no\s+force|materialized|recursive|unlogged|constraint|definer\s*=\s*\S+|algorithm\s*=\s*\w+|sql\s+security\s+\w+)\s+)*)re";
    const std::string tail = std::string(R"re(\s+(?:if\s+not\s+exists\s+)?()re") + kQualified + ")";
    const std::pair<const char*, const char*> rows[] = {
        {"table", "table"},         {"view", "view"},         {"procedure", R"re(proc(?:edure)?)re"},
        {"function", "function"},   {"trigger", "trigger"},   {"package", R"re(package(?:\s+body)?)re"}};
    auto* out = new std::vector<Declaration>();
    for (const auto& [kind, word] : rows) out->push_back({kind, new RE2(head + word + tail, PatternOptions())});
    return out;
  }();
  return *table;
}

const RE2& IdentRe() {
  static const RE2 re(R"re((?:\[[^\]]+\]|"[^"]+"|`[^`]+`|[\w$#@]+))re", PatternOptions());
  return re;
}
const RE2& Wrapped() {
  static const RE2 re(std::string(R"re((?i)\bcreate\s+(?:or\s+replace\s+)?(?:editionable\s+|noneditionable\s+)?(?:package(?:\s+body)?|procedure|function|trigger|type(?:\s+body)?)\s+)re") +
                          kQualified + R"re(\s+wrapped\b)re",
                      PatternOptions());
  return re;
}
const RE2& Encrypted() {
  static const RE2 re(R"re((?i)\bwith\s+(?:\w+\s*,\s*)*encryption\b)re", PatternOptions());
  return re;
}
const RE2& Dynamic() {
  static const RE2 re(
      R"re((?i)\bexec(?:ute)?(?:\s+immediate)?\s*\(?\s*N?'\s*create\s+(?:or\s+\w+\s+)?(?:global\s+temporary\s+)?(?:table|view|proc|procedure|function|trigger|package)\b)re",
      PatternOptions());
  return re;
}
const RE2& FlywayFile() {
  static const RE2 re(R"re(^([VUR])(\d+(?:[._]\d+)*)?__.+\.sql$)re", PatternOptions());
  return re;
}
const RE2& LiquibaseHeader() {
  static const RE2 re(R"re((?i)--\s*liquibase\s+formatted\s+sql)re", PatternOptions());
  return re;
}
const RE2& LiquibaseSQLSet() {
  static const RE2 re(R"re((?im)^[ \t]*--[ \t]*changeset[ \t]+([^:\s]+):(\S+)([^\n]*)$)re", PatternOptions());
  return re;
}
const RE2& XMLComment() {
  static const RE2 re(R"re((?s)<!--.*?-->)re", PatternOptions());
  return re;
}
const RE2& XMLChangeSet() {
  static const RE2 re(R"re((?is)<changeSet\b([^>]*)>)re", PatternOptions());
  return re;
}
const RE2& XMLAttr() {
  static const RE2 re(R"re((\w+)\s*=\s*"([^"]*)")re", PatternOptions());
  return re;
}
const RE2& XMLCreateTable() {
  static const RE2 re(R"re((?is)<createTable\b[^>]*?\btableName\s*=\s*"([^"]+)")re", PatternOptions());
  return re;
}
const RE2& YAMLChangeSet() {
  static const RE2 re(R"re(^\s*-?\s*changeSet:\s*$)re", PatternOptions());
  return re;
}
const RE2& YAMLCreateTable() {
  static const RE2 re(R"re(^\s*-?\s*createTable:\s*$)re", PatternOptions());
  return re;
}
const RE2& YAMLKey() {
  static const RE2 re(R"re(^\s*-?\s*(\w+):\s*(.*?)\s*$)re", PatternOptions());
  return re;
}
const RE2& DollarTag() {
  static const RE2 re(R"re(^\$(?:[A-Za-z_]\w*)?\$)re", PatternOptions());
  return re;
}

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

std::string ObjectName(std::string_view raw) {
  std::vector<std::string> parts;
  EachMatch(IdentRe(), raw, [&](const Found& f) {
    std::string_view p = f.whole;
    if (p.size() > 1 && (p.front() == '"' || p.front() == '[' || p.front() == '`')) p = p.substr(1, p.size() - 2);
    parts.push_back(text::ToLowerUnicode(p));
    return true;
  });
  return text::Join(parts, ".");
}

Element Gap(const std::string& path, std::string_view text, size_t at, const char* reason) {
  return Element{"gap", path + ": " + reason, path, LineAt(text, at), "sql"};
}

std::vector<Element> SQLGaps(const std::string& path, std::string_view blanked, std::string_view kept) {
  std::vector<Element> out;
  Found f;
  if (FirstMatch(Wrapped(), blanked, &f)) out.push_back(Gap(path, blanked, f.start, "wrapped PL/SQL, body unreadable"));
  if (FirstMatch(Encrypted(), blanked, &f)) {
    out.push_back(Gap(path, blanked, f.start, "T-SQL WITH ENCRYPTION, body unreadable"));
  }
  if (FirstMatch(Dynamic(), kept, &f)) {
    out.push_back(Gap(path, kept, f.start, "object created by dynamic SQL, not declared"));
  }
  return out;
}

Element Migration(const std::string& path, const std::string& label, int64_t line, std::string name) {
  return Element{"migration", BaseOf(path) + name + " [" + label + "]", path, line, "sql"};
}

std::vector<Element> FlywayMigration(const std::string& path) {
  std::string base = BaseOf(path);
  re2::StringPiece g[3];
  if (!FlywayFile().Match(base, 0, base.size(), RE2::ANCHOR_BOTH, g, 3)) return {};
  std::string version(g[2].data() ? std::string(g[2].data(), g[2].size()) : "");
  std::replace(version.begin(), version.end(), '_', '.');
  std::string label;
  char prefix = g[1][0];
  if (prefix == 'R') {
    label = "flyway repeatable";
  } else {
    if (version.empty()) return {};
    label = (prefix == 'V' ? "flyway versioned " : "flyway undo ") + version;
  }
  return {Migration(path, label, 1, "")};
}

Element LiquibaseMigration(const std::string& path, const std::string& id, const std::string& author,
                           int64_t line, bool run_on_change, bool run_always) {
  std::string label = "liquibase";
  if (run_on_change) label += " runOnChange";
  if (run_always) label += " runAlways";
  return Migration(path, label, line, "::" + author + ":" + id);
}

std::vector<Element> LiquibaseFormatted(const std::string& path, std::string_view text) {
  Found f;
  if (!FirstMatch(LiquibaseHeader(), text, &f)) return {};
  std::vector<Element> out;
  EachMatch(LiquibaseSQLSet(), text, [&](const Found& m) {
    std::string rest = text::ToLower(m.group[2]);
    out.push_back(LiquibaseMigration(path, std::string(m.group[1]), std::string(m.group[0]), LineAt(text, m.start),
                                     rest.find("runonchange:true") != std::string::npos,
                                     rest.find("runalways:true") != std::string::npos));
    return true;
  });
  return out;
}

std::vector<Element> LiquibaseXML(const std::string& path, std::string_view raw) {
  if (raw.find("databaseChangeLog") == std::string_view::npos) return {};
  std::string text(raw);
  EachMatch(XMLComment(), raw, [&](const Found& m) {
    for (size_t i = m.start; i < m.start + m.whole.size(); ++i) {
      if (text[i] != '\n') text[i] = ' ';
    }
    return true;
  });
  std::vector<Element> out;
  EachMatch(XMLChangeSet(), text, [&](const Found& m) {
    std::map<std::string, std::string> attrs;
    EachMatch(XMLAttr(), m.group[0], [&](const Found& a) {
      attrs[text::ToLower(a.group[0])] = std::string(a.group[1]);
      return true;
    });
    out.push_back(LiquibaseMigration(path, attrs["id"], attrs["author"], LineAt(text, m.start),
                                     isTrue(attrs["runonchange"]), isTrue(attrs["runalways"])));
    return true;
  });
  EachMatch(XMLCreateTable(), text, [&](const Found& m) {
    out.push_back(Element{"table", text::ToLowerUnicode(m.group[0]), path, LineAt(text, m.start), "sql"});
    return true;
  });
  return out;
}

std::string TrimQuotes(std::string_view v) {
  while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
  return std::string(v);
}

bool KeyLine(const std::string& line, std::string* key, std::string* value) {
  re2::StringPiece g[3];
  if (!YAMLKey().Match(line, 0, line.size(), RE2::ANCHOR_BOTH, g, 3)) return false;
  *key = text::ToLower(std::string_view(g[1].data(), g[1].size()));
  *value = std::string(g[2].data() ? std::string(g[2].data(), g[2].size()) : "");
  return true;
}

std::vector<Element> LiquibaseYAML(const std::string& path, std::string_view text) {
  if (text.find("databaseChangeLog") == std::string_view::npos) return {};
  std::vector<std::string> lines = text::Split(text, "\n");
  auto matches = [](const RE2& re, const std::string& line) { return RE2::PartialMatch(line, re); };
  std::vector<Element> out;
  std::string key, value;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (matches(YAMLChangeSet(), lines[i])) {
      std::string id, author;
      bool run_always = false, run_on_change = false;
      for (size_t j = i + 1; j < lines.size() && !matches(YAMLChangeSet(), lines[j]); ++j) {
        std::string_view t = text::TrimSpace(lines[j]);
        if (!t.empty() && t.front() == '#') continue;
        if (!KeyLine(lines[j], &key, &value)) continue;
        if (key == "id" && id.empty()) id = TrimQuotes(value);
        if (key == "author" && author.empty()) author = TrimQuotes(value);
        if (key == "runalways") run_always = isTrue(value);
        if (key == "runonchange") run_on_change = isTrue(value);
      }
      out.push_back(LiquibaseMigration(path, id, author, static_cast<int64_t>(i + 1), run_on_change, run_always));
    } else if (matches(YAMLCreateTable(), lines[i])) {
      for (size_t j = i + 1; j <= i + 4 && j < lines.size(); ++j) {
        if (!KeyLine(lines[j], &key, &value) || key != "tablename") continue;
        out.push_back(Element{"table", text::ToLowerUnicode(TrimQuotes(value)), path, static_cast<int64_t>(j + 1), "sql"});
        break;
      }
    }
  }
  return out;
}

// The extension of the last "/"-separated element, lower-cased.
std::string Extension(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? "" : text::ToLower(last.substr(dot));
}

}  // namespace sql_impl

std::vector<const RE2*> SQLPatterns() {
  using namespace sql_impl;  // NOLINT: the adapter's patterns
  std::vector<const RE2*> out = {&IdentRe(), &Wrapped(), &Encrypted(), &Dynamic(), &FlywayFile(),
                                 &LiquibaseHeader(), &LiquibaseSQLSet(), &XMLComment(), &XMLChangeSet(),
                                 &XMLAttr(), &XMLCreateTable(), &YAMLChangeSet(), &YAMLCreateTable(),
                                 &YAMLKey(), &DollarTag()};
  for (const Declaration& d : Declarations()) out.push_back(d.re);
  return out;
}

std::string blankSQL(std::string_view text, bool keep_strings) {
  std::string out(text);
  size_t n = text.size();
  auto blank = [&](size_t from, size_t to) {
    for (size_t i = from; i < to && i < n; ++i) {
      if (out[i] != '\n' && out[i] != '\r') out[i] = ' ';
    }
  };
  size_t i = 0;
  while (i < n) {
    char c = text[i];
    if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      size_t end = text.find('\n', i);
      if (end == std::string_view::npos) end = n;
      blank(i, end);
      i = end;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      size_t close = text.find("*/", i + 2);
      size_t end = close == std::string_view::npos ? n : close + 2;
      blank(i, end);
      i = end;
    } else if (c == '$' && (i == 0 || !sql_impl::IsWordByte(text[i - 1]))) {
      re2::StringPiece tag;
      re2::StringPiece rest(text.data() + i, n - i);
      if (!sql_impl::DollarTag().Match(rest, 0, rest.size(), RE2::ANCHOR_START, &tag, 1)) {
        ++i;
        continue;
      }
      size_t body = i + tag.size();
      size_t close = text.find(std::string_view(tag.data(), tag.size()), body);
      size_t body_end = close == std::string_view::npos ? n : close;
      if (!keep_strings) blank(body, body_end);
      i = close == std::string_view::npos ? n : close + tag.size();
    } else if (c == '\'') {
      bool escape = i > 0 && (text[i - 1] == 'E' || text[i - 1] == 'e') &&
                    (i == 1 || !sql_impl::IsWordByte(text[i - 2]));
      size_t j = i + 1;
      while (j < n) {
        if (escape && text[j] == '\\' && j + 1 < n) {
          j += 2;
        } else if (!escape && text[j] == '\\' && j + 2 < n && text[j + 1] == '\'' &&
                   sql_impl::IsWordByte(text[j + 2])) {
          j += 2;
        } else if (text[j] == '\'' && j + 1 < n && text[j + 1] == '\'') {
          j += 2;
        } else if (text[j] == '\'') {
          break;
        } else {
          ++j;
        }
      }
      if (!keep_strings) blank(i + 1, j);
      i = j < n ? j + 1 : n;
    } else {
      ++i;
    }
  }
  return out;
}

bool isTrue(std::string_view value) {
  while (!value.empty() && (value.front() == '"' || value.front() == '\'' || value.front() == ' ')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '"' || value.back() == '\'' || value.back() == ' ')) value.remove_suffix(1);
  return text::EqualFoldASCII(value, "true");
}

std::vector<Element> extractSQL(const std::string& rel, std::string_view text) {
  std::string ext = sql_impl::Extension(rel);
  if (ext == ".xml") return sql_impl::LiquibaseXML(rel, text);
  if (ext == ".yml" || ext == ".yaml") return sql_impl::LiquibaseYAML(rel, text);
  std::vector<Element> out = sql_impl::FlywayMigration(rel);
  for (Element& e : sql_impl::LiquibaseFormatted(rel, text)) out.push_back(std::move(e));
  std::string blanked = blankSQL(text, false);
  for (const sql_impl::Declaration& d : sql_impl::Declarations()) {
    EachMatch(*d.re, blanked, [&](const Found& m) {
      std::string name = sql_impl::ObjectName(m.group[0]);
      if (!name.empty() && name[0] != '#' && name[0] != '@') {
        out.push_back(Element{d.kind, std::move(name), rel, LineAt(blanked, m.start), "sql"});
      }
      return true;
    });
  }
  for (Element& e : sql_impl::SQLGaps(rel, blanked, blankSQL(text, true))) out.push_back(std::move(e));
  return out;
}

}  // namespace vexa::discovery::surface
