// The member scanner and the per-file method and variable tables.
#include "internal/companion/specify/design/members.h"

#include <algorithm>

#include "internal/companion/specify/design/javatext.h"
#include "internal/companion/specify/design/match.h"
#include "internal/companion/specify/design/patterns.h"

namespace vexa::companion::specify::design {
namespace {

using Pos = std::ptrdiff_t;

bool lineSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(std::string_view s) { return std::string(trimSpace(s)); }

std::string withoutMatch(std::string s, const RE2& re) {
  RE2::Replace(&s, re, "");
  return s;
}

}  // namespace

Pos skipSpace(std::string_view t, Pos pos, Pos end) {
  while (pos < end && lineSpace(t[pos])) pos++;
  return std::min(pos, end);
}

Pos skipStatement(std::string_view t, Pos pos, Pos end) {
  int depth = 0;
  Pos i = pos;
  while (i < end) {
    const char c = t[i];
    if (c == '"') {
      i = skipString(t.substr(0, static_cast<size_t>(end)), i);
      continue;
    }
    if (c == '\'') {
      // Only an apostrophe ends a character literal here.
      i = skipChar(t, i, false);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      depth++;
    } else if (c == ')' || c == ']' || c == '}') {
      depth--;
    } else if (c == ';' && depth <= 0) {
      return i + 1;
    }
    i++;
  }
  return end;
}

std::string blankStrings(std::string_view t) {
  const Pos n = static_cast<Pos>(t.size());
  std::string out;
  out.reserve(t.size());
  Pos i = 0;
  while (i < n) {
    const char c = t[i];
    if (c == '\'') {
      // Up to and including the closing apostrophe or the line end that cuts it short.
      Pos j = i + 1;
      while (j < n && t[j] != '\'' && t[j] != '\n') j += t[j] == '\\' ? 2 : 1;
      const Pos end = std::min(j + 1, n);
      out += "''";
      if (end - i > 2) out.append(static_cast<size_t>(end - i - 2), ' ');
      i = end;
    } else if (c == '"') {
      const Pos end = std::min(skipString(t, i), n);
      out += '"';
      if (end - i > 1) {
        out.append(static_cast<size_t>(end - i - 2), ' ');
        out += '"';
      }
      i = end;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

int arity(std::string_view t, Pos pos) {
  const Pos close = balanced(t, pos, '(', ')');
  if (close < 0) return -1;
  return static_cast<int>(splitTop(t.substr(static_cast<size_t>(pos) + 1, static_cast<size_t>(close - pos - 2))).size());
}

void scanMembers(std::string_view whole, Pos start, Pos end, const std::string& owner, std::vector<javaMethod>& list) {
  const Patterns& p = patterns();
  // Brackets are matched within the range, so an unclosed one never pairs with a bracket of
  // the enclosing type.
  const std::string_view t = whole.substr(0, static_cast<size_t>(end));
  Pos i = start;
  while (i < end) {
    i = skipSpace(t, i, end);
    if (i >= end) return;
    if (t[i] == ';') {
      i++;
      continue;
    }
    const Pos annStart = i;
    while (i < end && t[i] == '@' && !t.substr(static_cast<size_t>(i)).starts_with("@interface")) {
      i = std::min(annotationEnd(t, i), end);
      i = skipSpace(t, i, end);
    }
    const std::string annotations(t.substr(static_cast<size_t>(annStart), static_cast<size_t>(i - annStart)));
    Pos k = i;
    while (k < end && t[k] != '(' && t[k] != '{' && t[k] != ';' && t[k] != '=') k++;
    if (k >= end) return;
    const std::string_view head = t.substr(static_cast<size_t>(i), static_cast<size_t>(k - i));
    re2::StringPiece keyword, typeName;
    const bool namesType = RE2::PartialMatch(piece(head), p.reTypeHeader, &keyword, &typeName);
    switch (t[k]) {
      case '(': {
        const Pos close = balanced(t, k, '(', ')');
        if (close < 0) return;
        Pos b = close;
        while (b < end && t[b] != '{' && t[b] != ';') b++;
        if (b >= end) return;
        Pos declEnd = b + 1;
        std::string_view body;
        if (t[b] == '{') {
          declEnd = balanced(t, b, '{', '}');
          if (declEnd < 0) return;
          body = t.substr(static_cast<size_t>(b) + 1, static_cast<size_t>(declEnd - b - 2));
        }
        std::vector<re2::StringPiece> last;
        if (!namesType && !(last = firstMatch(p.reLastIdent, head)).empty()) {
          javaMethod m;
          m.name = str(last[1]);
          const size_t at = static_cast<size_t>(last[0].data() - head.data());
          std::string ret = trimmed(head.substr(0, at));
          ret = trimmed(withoutMatch(withoutMatch(ret, p.reModifiers), p.reGenericPrefix));
          m.ret = std::move(ret);
          m.params = std::string(t.substr(static_cast<size_t>(k) + 1, static_cast<size_t>(close - k - 2)));
          m.annotations = annotations;
          m.body = std::string(body);
          m.owner = owner;
          m.isPublic = RE2::PartialMatch(piece(head), p.rePublic);
          list.push_back(std::move(m));
        } else if (namesType && t[b] == '{') {
          scanType(t, head, b + 1, declEnd - 1, str(typeName), list);
        }
        i = declEnd;
        break;
      }
      case ';':
        i = k + 1;
        break;
      case '=':
        // Field values (lambdas, anonymous classes, array initialisers) are never scanned.
        i = skipStatement(t, k, end);
        break;
      default: {  // '{'
        const Pos close = balanced(t, k, '{', '}');
        if (close < 0) return;
        if (namesType) scanType(t, head, k + 1, close - 1, str(typeName), list);
        i = close;
      }
    }
  }
}

void scanType(std::string_view t, std::string_view head, Pos start, Pos end, const std::string& name,
              std::vector<javaMethod>& list) {
  if (!RE2::PartialMatch(piece(head), patterns().reEnumKeyword)) {
    scanMembers(t, start, end, name, list);
    return;
  }
  // An enum's constants come first, up to the first ";" outside brackets.
  int depth = 0;
  for (Pos i = start; i < end;) {
    const char c = t[i];
    if (c == '"') {
      i = skipString(t.substr(0, static_cast<size_t>(end)), i);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      depth++;
    } else if (c == ')' || c == ']' || c == '}') {
      depth--;
    } else if (c == ';' && depth == 0) {
      scanMembers(t, i + 1, end, name, list);
      return;
    }
    i++;
  }
}

const std::vector<javaMethod>& methodsOf(javaSources& src, const std::string& path) {
  if (auto it = src.parsed.find(path); it != src.parsed.end()) return it->second;
  std::vector<javaMethod> list;
  if (auto it = src.text.find(path); it != src.text.end()) {
    scanMembers(it->second, 0, static_cast<Pos>(it->second.size()), "", list);
  }
  return src.parsed[path] = std::move(list);
}

std::vector<javaMethod> methodsNamed(javaSources& src, const std::string& path, std::string_view name) {
  std::vector<javaMethod> out;
  for (const javaMethod& m : methodsOf(src, path)) {
    if (m.name == name && !m.ret.empty()) out.push_back(m);
  }
  return out;
}

std::vector<javaMethod> overloads(const std::vector<javaMethod>& methods, int count) {
  if (count < 0) return methods;
  std::vector<javaMethod> out;
  for (const javaMethod& m : methods) {
    if (static_cast<int>(splitTop(m.params).size()) == count) out.push_back(m);
  }
  return out.empty() ? methods : out;
}

const std::map<std::string, std::string>& fieldTypes(javaSources& src, const std::string& path) {
  if (auto it = src.fields.find(path); it != src.fields.end()) return it->second;
  std::map<std::string, std::string> table;
  if (auto it = src.text.find(path); it != src.text.end()) {
    eachMatch(patterns().reTypedVar, blankStrings(it->second), [&](size_t, const auto& g) {
      const std::string name = str(g[2]);
      if (table.count(name) == 0 && !src.fileOf(str(g[1])).empty()) table[name] = str(g[1]);
    });
  }
  return src.fields[path] = std::move(table);
}

}  // namespace vexa::companion::specify::design
