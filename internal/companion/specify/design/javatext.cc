// The Java text routines: literal, comment and bracket aware scanning over bytes.
#include "internal/companion/specify/design/javatext.h"

#include <algorithm>

#include "internal/base/text.h"
#include "internal/companion/specify/design/patterns.h"

namespace vexa::companion::specify::design {
namespace {

using Pos = std::ptrdiff_t;

Pos size(std::string_view t) { return static_cast<Pos>(t.size()); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) i++;
    size_t start = i;
    while (i < s.size() && !isSpace(s[i])) i++;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

// `s` with every `from` replaced by `to`, left to right, replacements never rescanned.
std::string replaceAll(const std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = s.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(s, at, hit - at);
    out.append(to);
  }
  out.append(s, at, std::string::npos);
  return out;
}

}  // namespace

// The text split at runs of white space (any Unicode space), joined with single blanks.
std::string joinWords(std::string_view s) {
  std::string out, word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  while (!s.empty()) {
    const auto d = text::DecodeRune(s);
    const size_t n = std::max<size_t>(d.size, 1);
    if (text::IsSpaceRune(d.rune)) {
      flush();
    } else {
      word.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  flush();
  return out;
}

std::string afterLastDot(std::string_view s) {
  const size_t dot = s.rfind('.');
  return std::string(dot == std::string_view::npos ? s : s.substr(dot + 1));
}

std::string classOfFile(std::string_view path) {
  const size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (base.ends_with(".java")) base.remove_suffix(5);
  return std::string(base);
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string crlfToLF(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

Pos skipString(std::string_view t, Pos pos) {
  const Pos n = size(t);
  if (t.substr(static_cast<size_t>(pos)).starts_with(R"(""")")) {
    const size_t end = t.find(R"(""")", static_cast<size_t>(pos) + 3);
    return end == std::string_view::npos ? n : static_cast<Pos>(end) + 3;
  }
  Pos j = pos + 1;
  while (j < n) {
    if (t[j] == '\\') {
      j += 2;
    } else if (t[j] == '"') {
      return j + 1;
    } else {
      j++;
    }
  }
  return j;
}

Pos skipChar(std::string_view t, Pos pos, bool line_ends) {
  const Pos n = size(t);
  Pos j = pos + 1;
  while (j < n) {
    if (t[j] == '\\') {
      j += 2;
    } else if (t[j] == '\'' || (line_ends && t[j] == '\n')) {
      return j + 1;
    } else {
      j++;
    }
  }
  return n + 1;
}

std::string stripComments(std::string_view t) {
  const Pos n = size(t);
  std::string out;
  out.reserve(t.size());
  Pos i = 0;
  while (i < n) {
    const char c = t[i];
    if (c == '"') {
      const Pos end = std::min(skipString(t, i), n);
      out.append(t.substr(i, end - i));
      i = end;
    } else if (c == '\'') {
      const Pos end = std::min(skipChar(t, i), n);
      out.append(t.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < n && t[i + 1] == '/') {
      const size_t lf = t.find('\n', i);
      i = lf == std::string_view::npos ? n : static_cast<Pos>(lf);
    } else if (c == '/' && i + 1 < n && t[i + 1] == '*') {
      const size_t end = t.find("*/", i + 2);
      i = end == std::string_view::npos ? n : static_cast<Pos>(end) + 2;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

Pos balanced(std::string_view t, Pos pos, char open, char close) {
  const Pos n = size(t);
  int depth = 0;
  Pos i = pos;
  while (i < n) {
    const char c = t[i];
    if (c == '"') {
      i = skipString(t, i);
    } else if (c == '\'') {
      i = skipChar(t, i);
    } else if (c == open) {
      depth++;
      i++;
    } else if (c == close) {
      if (depth == 1) return i + 1;
      depth--;
      i++;
    } else {
      i++;
    }
  }
  return -1;
}

std::vector<std::string> splitTop(std::string_view t) {
  const Pos n = size(t);
  std::vector<std::string> out;
  int depth = 0;
  Pos start = 0, i = 0;
  while (i < n) {
    const char c = t[i];
    if (c == '"') {
      i = skipString(t, i);
      continue;
    }
    if (c == '\'') {
      i = skipChar(t, i);
      continue;
    }
    if (c == '(' || c == '<' || c == '[' || c == '{') {
      depth++;
    } else if (c == ')' || c == ']' || c == '}') {
      depth--;
    } else if (c == '>') {
      // "->" is a lambda arrow, not the end of a type argument list.
      if (i == 0 || t[i - 1] != '-') depth--;
    } else if (c == ',' && depth == 0) {
      out.emplace_back(t.substr(start, i - start));
      start = i + 1;
    }
    i++;
  }
  if (start < n) {
    std::string_view rest = t.substr(start);
    if (!trimSpace(rest).empty()) out.emplace_back(rest);
  }
  return out;
}

std::string literals(std::string_view t) {
  std::string out;
  re2::StringPiece in(t.data(), t.size()), content;
  while (RE2::FindAndConsume(&in, patterns().reString, &content)) {
    out += replaceAll(replaceAll(std::string(content.data(), content.size()), "\\\"", "\""), "\\\\", "\\");
  }
  return out;
}

Pos annotationEnd(std::string_view t, Pos pos) {
  re2::StringPiece rest(t.data() + pos, t.size() - static_cast<size_t>(pos)), name;
  if (!RE2::PartialMatch(rest, patterns().reAnnotName, &name)) return pos + 1;
  const Pos end = pos + static_cast<Pos>(name.size());
  if (end < size(t) && t[end] == '(') {
    const Pos close = balanced(t, end, '(', ')');
    return close < 0 ? end : close;
  }
  return end;
}

std::vector<Field> parseParams(std::string_view text) {
  std::vector<Field> out;
  for (const std::string& piece : splitTop(text)) {
    std::string copy, desc;
    const std::string_view p = piece;
    Pos i = 0;
    while (i < size(p)) {
      if (p[i] == '@') {
        const Pos end = std::min(annotationEnd(p, i), size(p));
        const std::string_view annotation = p.substr(i, end - i);
        if (annotation.starts_with("@Description")) desc = literals(annotation);
        i = end;
        continue;
      }
      copy += p[i];
      i++;
    }
    std::vector<std::string> w = words(copy);
    if (w.size() < 2) continue;
    Field f;
    f.name = w.back();
    for (size_t k = 0; k + 1 < w.size(); k++) {
      if (k > 0) f.type += ' ';
      f.type += w[k];
    }
    f.desc = desc;
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace vexa::companion::specify::design
