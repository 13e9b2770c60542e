// The YAML writer: every value in the plainest style that reads back as itself, two-space
// indentation, and long lines folded at 80 columns counted in UTF-16 units.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>

#include <re2/re2.h>

#include "internal/base/text.h"
#include "internal/govdoc/yaml.h"
#include "internal/govdoc/yaml_detail.h"

namespace vexa::govdoc::detail {
namespace {

constexpr long kLineWidth = 80;
constexpr long kMinContentWidth = 20;
constexpr size_t kMaxImplicitKey = 1024;
// A double-quoted text shorter than this keeps its line feeds as escapes.
constexpr size_t kMinMultiLine = 40;

struct WriterPatterns {
  RE2 forceDouble{"[\\x00-\\x08\\x0b-\\x1f\\x7f-\\x{9f}\\x{2028}\\x{2029}]", Quiet()};
  RE2 documentMarker{"(?m)^(%|---|\\.\\.\\.)", Quiet()};
  RE2 flowIndicators{"[\\[\\]{},?]|^:", Quiet()};

  static RE2::Options Quiet() {
    RE2::Options o;
    o.set_log_errors(false);
    return o;
  }
};

const WriterPatterns& writerPatterns() {
  static const WriterPatterns* const p = new WriterPatterns();
  return *p;
}

bool found(const RE2& re, std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

bool hasDocumentMarker(std::string_view text) { return found(writerPatterns().documentMarker, text); }

bool contains(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A text that cannot be written as a plain scalar: it starts with an indicator, holds ": " or
// " #", or has white space or a colon at its end.
bool plainUnsafe(std::string_view t) {
  if (t.empty()) return false;
  static constexpr std::string_view kLeading = "\n\t ,[]{}#&*!|>'\"%@`";
  const char c = t.front();
  if (kLeading.find(c) != std::string_view::npos) return true;
  if (t == "?" || t == "-") return true;
  if ((c == '?' || c == '-') && t.size() > 1 && (isBlank(t[1]) || t[1] == '\n')) return true;
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    const char a = t[i], b = t[i + 1];
    if ((a == '\n' || a == ':') && isBlank(b)) return true;
    if ((a == ':' || isBlank(a)) && b == '\n') return true;
    if ((a == '\n' || isBlank(a)) && b == '#') return true;
  }
  const char last = t.back();
  return last == '\n' || isBlank(last) || last == ':';
}

bool spaceAroundNewline(std::string_view t) {
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if ((isBlank(t[i]) && t[i + 1] == '\n') || (t[i] == '\n' && isBlank(t[i + 1]))) return true;
  }
  return false;
}

// The text ends with a line feed followed by spaces or tabs.
bool trailingIndent(std::string_view t) {
  size_t i = t.size();
  while (i > 0 && isBlank(t[i - 1])) --i;
  return i < t.size() && i > 0 && t[i - 1] == '\n';
}

bool onlyWhiteSpace(std::string_view t) {
  return t.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// After every run of line feeds, `insert` (and before it `before`).
std::string aroundNewlineRuns(std::string_view t, std::string_view before, std::string_view insert,
                              bool atEnd) {
  std::string out;
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] != '\n') {
      out += t[i++];
      continue;
    }
    size_t j = i;
    while (j < t.size() && t[j] == '\n') ++j;
    out += before;
    out.append(t.substr(i, j - i));
    if (atEnd || j < t.size()) out += insert;
    i = j;
  }
  return out;
}

std::string fromUTF16(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t r = s[i];
    if (r >= 0xD800 && r < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      r = 0x10000 + ((r - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (r >= 0xD800 && r < 0xE000) {
      r = text::kRuneError;
    }
    text::AppendRune(out, r);
  }
  return out;
}

// The position of the line feed that ends the last more-indented line after `i` (one whose
// first indent+1 units are blanks), or `i` when the next line is not more-indented.
long consumeMoreIndentedLines(const std::u16string& t, long i, long indent) {
  const long n = static_cast<long>(t.size());
  auto at = [&](long k) -> int { return k >= 0 && k < n ? t[static_cast<size_t>(k)] : -1; };
  long end = i;
  long start = i + 1;
  int ch = at(start);
  while (ch == ' ' || ch == '\t') {
    if (i < start + indent) {
      ch = at(++i);
    } else {
      do {
        ch = at(++i);
      } while (ch != -1 && ch != '\n');
      end = i;
      start = i + 1;
      ch = at(start);
    }
  }
  return end;
}

std::string plainString(std::string_view text, const emitContext& ctx);
std::string quotedString(std::string_view text, const emitContext& ctx);

std::string doubleQuotedString(std::string_view text, const emitContext& ctx) {
  // The JSON form, then the line separators and the raw C1 controls escaped the YAML way.
  const std::string json = jsonQuote(text);
  std::string esc;
  for (std::string_view rest = json; !rest.empty();) {
    auto [r, size] = text::DecodeRune(rest);
    if (size == 0) size = 1;
    if (r == 0x85) {
      esc += "\\N";
    } else if (r == 0x2028) {
      esc += "\\L";
    } else if (r == 0x2029) {
      esc += "\\P";
    } else if (r >= 0x7F && r <= 0x9F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
      esc += buf;
    } else {
      esc.append(rest.substr(0, size));
    }
    rest.remove_prefix(size);
  }
  std::string indent = ctx.indent;
  if (indent.empty() && hasDocumentMarker(text)) indent = "  ";
  const bool shortText = utf16Length(esc) < kMinMultiLine;
  auto at = [&](size_t k) -> char { return k < esc.size() ? esc[k] : '\0'; };
  std::string out;
  size_t i = 0;
  while (i < esc.size()) {
    char c = esc[i];
    if (c == ' ' && at(i + 1) == '\\' && at(i + 2) == 'n') {
      // Folding would eat a space before a line break.
      out += "\\ ";
      ++i;
      c = '\\';
    }
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    const char kind = at(i + 1);
    if (kind == 'u') {
      const std::string code = esc.substr(i + 2, 4);
      if (code == "0000") out += "\\0";
      else if (code == "0007") out += "\\a";
      else if (code == "000b") out += "\\v";
      else if (code == "001b") out += "\\e";
      else if (code == "0085") out += "\\N";
      else if (code == "00a0") out += "\\_";
      else if (code == "2028") out += "\\L";
      else if (code == "2029") out += "\\P";
      else if (code.compare(0, 2, "00") == 0) out += "\\x" + code.substr(2);
      else out += esc.substr(i, 6);
      i += 6;
      continue;
    }
    if (kind == 'n' && !(ctx.asKey || at(i + 2) == '"' || shortText)) {
      // A line break written as real line feeds: folding eats the first one.
      out += "\n\n";
      while (at(i + 2) == '\\' && at(i + 3) == 'n' && at(i + 4) != '"') {
        out += '\n';
        i += 2;
      }
      out += indent;
      if (at(i + 2) == ' ') out += '\\';
      i += 2;
      continue;
    }
    out += esc.substr(i, 2);
    i += 2;
  }
  if (ctx.asKey) return out;
  return foldFlowLines(out, indent, FoldMode::kQuoted, ctx.startColumn, nullptr);
}

std::string singleQuotedString(std::string_view text, const emitContext& ctx) {
  if ((ctx.asKey && contains(text, "\n")) || spaceAroundNewline(text)) {
    return doubleQuotedString(text, ctx);
  }
  std::string indent = ctx.indent;
  if (indent.empty() && hasDocumentMarker(text)) indent = "  ";
  std::string doubled;
  for (char c : text) {
    doubled += c;
    if (c == '\'') doubled += '\'';
  }
  const std::string res = "'" + aroundNewlineRuns(doubled, "", "\n" + indent, true) + "'";
  if (ctx.asKey) return res;
  return foldFlowLines(res, indent, FoldMode::kPlain, ctx.startColumn, nullptr);
}

std::string quotedString(std::string_view text, const emitContext& ctx) {
  if (contains(text, "'") && !contains(text, "\"")) return doubleQuotedString(text, ctx);
  return singleQuotedString(text, ctx);
}

std::string blockString(std::string_view text, const emitContext& ctx) {
  if (trailingIndent(text) || onlyWhiteSpace(text)) return quotedString(text, ctx);
  std::string indent = ctx.indent;
  if (indent.empty()) indent = ctx.indentTopBlock || hasDocumentMarker(text) ? "  " : "";
  const bool literal = !lineLengthOverLimit(text, utf16Length(indent));

  // Chomping, from the white space at the end.
  size_t endStart = text.size();
  while (endStart > 0 && (text[endStart - 1] == '\n' || isBlank(text[endStart - 1]))) --endStart;
  std::string tail(text.substr(endStart));
  std::string chomp;
  const size_t nl = tail.find('\n');
  if (nl == std::string::npos) {
    chomp = "-";
  } else if (nl != tail.size() - 1) {
    chomp = "+";
  }
  std::string value(text.substr(0, endStart));
  if (!tail.empty()) {
    if (tail.back() == '\n') tail.pop_back();
    tail = indentInnerNewlineRuns(tail, indent);
  }

  // The indentation indicator, from the white space at the start.
  bool startWithSpace = false;
  size_t k = 0;
  size_t lastNewline = std::string::npos;
  for (; k < value.size(); ++k) {
    if (value[k] == ' ') {
      startWithSpace = true;
    } else if (value[k] == '\n') {
      lastNewline = k;
    } else {
      break;
    }
  }
  const bool indicator = startWithSpace || (k < value.size() && value[k] == '\t');
  std::string lead;
  if (lastNewline != std::string::npos) {
    lead = aroundNewlineRuns(value.substr(0, lastNewline + 1), "", indent, true);
    value = value.substr(lastNewline + 1);
  }
  const std::string header = (indicator ? (indent.empty() ? "1" : "2") : "") + chomp;

  if (!literal && !indicator) {
    std::string folded = aroundNewlineRuns(value, "\n", "", true);
    folded = aroundNewlineRuns(unfoldMoreIndented(folded), "", indent, true);
    bool overflow = false;
    std::string body = foldFlowLines(lead + folded + tail, indent, FoldMode::kBlock,
                                     static_cast<int>(utf16Length(ctx.indent)), &overflow);
    // A word longer than the width cannot be folded: the block is written literal instead.
    if (!overflow) return ">" + header + "\n" + indent + body;
  }
  return "|" + header + "\n" + indent + lead + aroundNewlineRuns(value, "", indent, true) + tail;
}

std::string plainString(std::string_view text, const emitContext& ctx) {
  const bool newline = contains(text, "\n");
  if (ctx.asKey && newline) return quotedString(text, ctx);
  if (ctx.inFlowCollection && found(writerPatterns().flowIndicators, text)) {
    return quotedString(text, ctx);
  }
  if (plainUnsafe(text)) {
    return !ctx.asKey && !ctx.inFlowCollection && newline ? blockString(text, ctx)
                                                           : quotedString(text, ctx);
  }
  if (!ctx.asKey && !ctx.inFlowCollection && newline) return blockString(text, ctx);
  if (hasDocumentMarker(text)) {
    if (ctx.indent.empty()) {
      emitContext c = ctx;
      c.indentTopBlock = true;
      return blockString(text, c);
    }
    if (ctx.asKey && ctx.indent == "  ") return quotedString(text, ctx);
  }
  // A plain scalar folds one line break into a space, so n breaks are written as n + 1.
  const std::string plain = aroundNewlineRuns(text, "", "\n" + ctx.indent, true);
  if (resolvesAsNonString(plain)) return quotedString(text, ctx);
  if (ctx.asKey) return plain;
  return foldFlowLines(plain, ctx.indent, FoldMode::kPlain, ctx.startColumn, nullptr);
}

struct Shape {
  bool collection = false;
  bool flow = false;
  size_t items = 0;
};

Shape collectionShape(const Value& v, bool flow) {
  if (v.isList()) return {true, flow, v.asList().size()};
  if (v.isMap()) return {true, flow, v.asMap().Len()};
  return {};
}

using ItemWriter = std::function<std::string(size_t, const emitContext&)>;

std::string emitBlock(size_t count, const ItemWriter& item, std::string_view prefix,
                      std::string_view empty, const std::string& itemIndent, const emitContext& ctx) {
  if (count == 0) return std::string(empty);
  emitContext c = ctx;
  c.indent = itemIndent;
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    std::string text = std::string(prefix) + item(i, c);
    if (i > 0) {
      out += '\n';
      if (!text.empty()) out += ctx.indent;
    }
    out += text;
  }
  return out;
}

std::string emitFlow(size_t count, const ItemWriter& item, char open, char close,
                     const std::string& itemIndent, const emitContext& ctx) {
  if (count == 0) return std::string{open, close};
  emitContext c = ctx;
  c.indent = itemIndent + "  ";
  c.inFlowCollection = true;
  std::vector<std::string> items;
  bool multiline = false;
  size_t width = 2;
  for (size_t i = 0; i < count; ++i) {
    std::string text = item(i, c);
    if (i + 1 < count) text += ',';
    multiline = multiline || contains(text, "\n");
    width += utf16Length(text) + 2;
    items.push_back(std::move(text));
  }
  std::string out(1, open);
  if (!multiline && width <= static_cast<size_t>(kLineWidth)) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ' ';
      out += items[i];
    }
    out += close;
    return out;
  }
  for (const std::string& text : items) out += "\n  " + ctx.indent + text;
  out += "\n" + ctx.indent + close;
  return out;
}

std::string emitSeq(const List& list, bool flow, const emitContext& ctx) {
  ItemWriter item = [&list](size_t i, const emitContext& c) { return emitValue(list[i], c); };
  if (ctx.inFlowCollection || flow) return emitFlow(list.size(), item, '[', ']', ctx.indent + "  ", ctx);
  return emitBlock(list.size(), item, "- ", "[]", ctx.indent + "  ", ctx);
}

std::string emitMap(const Map& m, bool flow, const emitContext& ctx) {
  const auto& keys = m.Keys();
  ItemWriter item = [&m, &keys](size_t i, const emitContext& c) {
    return emitPair(keys[i], m.Get(keys[i]), c);
  };
  if (ctx.inFlowCollection || flow) return emitFlow(keys.size(), item, '{', '}', ctx.indent, ctx);
  return emitBlock(keys.size(), item, "", "{}", ctx.indent, ctx);
}

}  // namespace

std::string emitValue(const Value& v, const emitContext& ctx, bool flow) {
  switch (v.variant().index()) {
    case 0: return "null";
    case 1: return v.asBool() ? "true" : "false";
    case 2: return std::to_string(v.asInt64());
    case 3: {
      const double d = v.asDouble();
      if (std::isnan(d)) return ".nan";
      if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
      if (d == 0 && std::signbit(d)) return "-0";
      return jsNumber(d);
    }
    case 4: return stringifyString(v.asString(), ctx);
    case 5: return emitSeq(v.asList(), flow, ctx);
    default: return emitMap(v.asMap(), flow, ctx);
  }
}

std::string emitPair(const std::string& key, const Value& value, const emitContext& ctx, bool flow) {
  emitContext kc = ctx;
  kc.indent = ctx.indent + "  ";
  kc.asKey = true;
  const std::string keyText = stringifyString(key, kc);
  const bool explicitKey = !ctx.inFlowCollection && utf16Length(keyText) > kMaxImplicitKey;
  const std::string head =
      explicitKey ? "? " + keyText + "\n" + ctx.indent + ":" : keyText + ":";
  const Shape shape = collectionShape(value, flow);
  emitContext vc = ctx;
  vc.asKey = false;
  vc.indent = kc.indent;
  if (!explicitKey && !shape.collection) vc.startColumn = static_cast<int>(utf16Length(head)) + 1;
  // The dashes of a block list under a key stand in the key's own column.
  if (value.isList() && !flow && !explicitKey && !ctx.inFlowCollection) vc.indent = ctx.indent;
  const std::string text = emitValue(value, vc, flow);
  std::string sep;
  if (explicitKey || !shape.collection) {
    if (!text.empty() && text.front() != '\n') sep = " ";
  } else if (contains(text, "\n") || (!ctx.inFlowCollection && !shape.flow && shape.items > 0)) {
    sep = "\n" + vc.indent;
  } else {
    sep = " ";
  }
  return head + sep + text;
}

std::string stringifyString(std::string_view text, const emitContext& ctx) {
  if (found(writerPatterns().forceDouble, text)) return doubleQuotedString(text, ctx);
  return plainString(text, ctx);
}

bool lineLengthOverLimit(std::string_view text8, size_t indentLength) {
  const long limit = kLineWidth - static_cast<long>(indentLength);
  const std::u16string text = toUTF16(text8);
  const long n = static_cast<long>(text.size());
  if (n <= limit) return false;
  long start = 0;
  for (long i = 0; i < n; ++i) {
    if (text[static_cast<size_t>(i)] == '\n') {
      if (i - start > limit) return true;
      start = i + 1;
      if (n - start <= limit) return false;
    }
  }
  return true;
}

std::string foldFlowLines(std::string_view text8, std::string_view indent8, FoldMode mode,
                          int startColumn, bool* overflowOut) {
  const long indentLen = static_cast<long>(utf16Length(indent8));
  const long endStep = std::max(1 + kMinContentWidth, 1 + kLineWidth - indentLen);
  if (static_cast<long>(utf16Length(text8)) <= endStep) return std::string(text8);
  const std::u16string text = toUTF16(text8);
  const long n = static_cast<long>(text.size());
  auto at = [&](long k) -> int { return k >= 0 && k < n ? text[static_cast<size_t>(k)] : -1; };

  std::vector<long> folds;
  std::set<long> escapedFolds;
  long end = kLineWidth - indentLen;
  if (startColumn >= 0) {
    if (startColumn > kLineWidth - std::max(2L, kMinContentWidth)) {
      folds.push_back(0);
    } else {
      end = kLineWidth - startColumn;
    }
  }
  long i = -1;
  long escStart = -1, escEnd = -1;
  long split = -1;
  int prev = -1;
  bool overflow = false;
  if (mode == FoldMode::kBlock) {
    i = consumeMoreIndentedLines(text, i, indentLen);
    if (i != -1) end = i + endStep;
  }
  for (;;) {
    int ch = at(++i);
    if (ch == -1) break;
    if (mode == FoldMode::kQuoted && ch == '\\') {
      escStart = i;
      switch (at(i + 1)) {
        case 'x': i += 3; break;
        case 'u': i += 5; break;
        case 'U': i += 9; break;
        default: i += 1;
      }
      escEnd = i;
    }
    if (ch == '\n') {
      if (mode == FoldMode::kBlock) i = consumeMoreIndentedLines(text, i, indentLen);
      end = i + indentLen + endStep;
      split = -1;
    } else {
      if (ch == ' ' && prev != -1 && prev != ' ' && prev != '\n' && prev != '\t') {
        // A space between two other characters can become a line break and indentation.
        const int next = at(i + 1);
        if (next != -1 && next != ' ' && next != '\n' && next != '\t') split = i;
      }
      if (i >= end) {
        if (split > 0) {
          folds.push_back(split);
          end = split + endStep;
          split = -1;
        } else if (mode == FoldMode::kQuoted) {
          // White space collected at the end may stretch past the width.
          while (prev == ' ' || prev == '\t') {
            prev = ch;
            ch = at(++i);
            overflow = true;
          }
          // Fold before an escape, never inside it.
          const long j = i > escEnd + 1 ? i - 2 : escStart - 1;
          if (escapedFolds.count(j) != 0) return std::string(text8);
          folds.push_back(j);
          escapedFolds.insert(j);
          end = j + endStep;
          split = -1;
        } else {
          overflow = true;
        }
      }
    }
    prev = ch;
  }
  if (overflow && overflowOut != nullptr) *overflowOut = true;
  if (folds.empty()) return std::string(text8);
  const std::u16string indent = toUTF16(indent8);
  std::u16string res = text.substr(0, static_cast<size_t>(std::max(0L, folds[0])));
  for (size_t k = 0; k < folds.size(); ++k) {
    const long fold = folds[k];
    const long foldEnd = k + 1 < folds.size() ? folds[k + 1] : n;
    if (fold == 0) {
      res = u"\n" + indent + text.substr(0, static_cast<size_t>(foldEnd));
    } else {
      if (mode == FoldMode::kQuoted && escapedFolds.count(fold) != 0) {
        res += text[static_cast<size_t>(fold)];
        res += u'\\';
      }
      res += u"\n" + indent +
             text.substr(static_cast<size_t>(fold + 1), static_cast<size_t>(foldEnd - fold - 1));
    }
  }
  return fromUTF16(res);
}

std::string unfoldMoreIndented(std::string_view t) {
  auto lineEndAt = [&](size_t k) {
    return t[k] == '\n' || t[k] == '\r' || t.substr(k, 3) == "\xE2\x80\xA8" ||
           t.substr(k, 3) == "\xE2\x80\xA9";
  };
  std::string out;
  size_t p = 0;
  const size_t n = t.size();
  while (p < n) {
    size_t q;
    if (p == 0 && isBlank(t[0])) {
      q = 0;
    } else if (t[p] == '\n' && p + 1 < n && isBlank(t[p + 1])) {
      q = p + 1;  // the line feed before a more-indented line is dropped
    } else {
      out += t[p++];
      continue;
    }
    size_t e = q;
    while (e < n && !lineEndAt(e)) ++e;
    out.append(t.substr(q, e - q));
    size_t r = e;
    while (r < n && (t[r] == '\n' || isBlank(t[r]))) ++r;
    if (r > e && t[r - 1] == '\n') {
      out.append(t.substr(e, r - 1 - e));
      p = r;
    } else {
      p = e;
    }
  }
  return out;
}

std::string indentInnerNewlineRuns(std::string_view text, std::string_view indent) {
  return aroundNewlineRuns(text, "", indent, false);
}

}  // namespace vexa::govdoc::detail
