// The YAML splicer: a changed document written back into the text it was read from. Members
// whose values did not change keep their exact text; changed values are replaced in place;
// comments directly above a member travel with it. Every result is read back and compared
// with the document before anyone may store it.
#include <algorithm>
#include <optional>

#include "internal/base/format.h"
#include "internal/govdoc/yaml.h"
#include "internal/govdoc/yaml_detail.h"

namespace vexa::govdoc {
namespace detail {

std::string lfBreaks(std::string_view text) {
  std::string src(text);
  for (size_t i = 0; i < src.size(); ++i) {
    const auto c = static_cast<unsigned char>(src[i]);
    if (c == '\r' && (i + 1 >= src.size() || src[i + 1] != '\n')) {
      src[i] = '\n';
    } else if (c == 0xC2 && i + 1 < src.size() && static_cast<unsigned char>(src[i + 1]) == 0x85) {
      src[i] = '\r';
      src[i + 1] = '\n';
      ++i;
    } else if (c == 0xE2 && i + 2 < src.size() && static_cast<unsigned char>(src[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(src[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(src[i + 2]) == 0xA9)) {
      src[i] = '\r';
      src[i + 1] = '\r';
      src[i + 2] = '\n';
      i += 2;
    }
  }
  return src;
}

}  // namespace detail

namespace {

using detail::converter;
using detail::isEmptyValue;

constexpr size_t kNone = std::string::npos;

bool hasAlias(const yaml::Node& node) {
  if (!node) return false;
  if (node.IsAlias()) return true;
  for (const yaml::Node& c : node.content()) {
    if (hasAlias(c)) return true;
  }
  return false;
}

bool isBlockCollection(const yaml::Node& n) {
  return (n.IsMapping() || n.IsSequence()) && !n.flow() && !n.content().empty();
}

bool recursable(const yaml::Node& node, const Value& v) {
  if (!isBlockCollection(node)) return false;
  if (node.IsSequence()) return v.isList() && !v.asList().empty();
  return v.isMap() && v.asMap().Len() > 0;
}

bool endsInBreak(std::string_view t) {
  if (t.empty()) return false;
  const char c = t.back();
  if (c == '\n' || c == '\r') return true;
  if (t.size() >= 2 && t.substr(t.size() - 2) == "\xC2\x85") return true;
  return t.size() >= 3 && (t.substr(t.size() - 3) == "\xE2\x80\xA8" || t.substr(t.size() - 3) == "\xE2\x80\xA9");
}

bool isSpaceOrBreak(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct Slot {
  std::string key;
  yaml::Node node;
  yaml::Node keyNode;
  Value value;
  bool inlined = false;
  bool aliased = false;
  bool aliasKey = false;
  size_t itemStart = 0;
  size_t headerEnd = 0;
  size_t contentEnd = 0;
  size_t indent = 0;
  size_t start = 0;
  size_t slotEnd = 0;
};

struct Spliced {
  size_t start;
  std::string text;
};

class Splicer {
 public:
  explicit Splicer(std::string_view text)
      : orig_(text), src_(detail::lfBreaks(text)),
        eol_(text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n"),
        first_(text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0) {}

  Result<std::optional<Spliced>> body(const yaml::Node& node, const Value& nv, size_t lower,
                                      size_t upper) {
    VEXA_TRY(std::vector<Slot> slots, Slots(node, lower, upper));
    if (slots.empty()) return std::optional<Spliced>();
    const std::string indent(slots.front().indent, ' ');
    struct Entry {
      std::string name;
      Value value;
    };
    std::vector<Entry> entries;
    const bool mapping = node.IsMapping();
    if (mapping) {
      const Map& m = nv.asMap();
      for (const std::string& k : m.Keys()) entries.push_back({k, m.Get(k)});
      // A mapping that begins on its parent item's line can only be spliced while its first
      // member stays first.
      if (slots.front().inlined && (entries.empty() || entries.front().name != slots.front().key)) {
        return std::optional<Spliced>();
      }
    } else {
      for (const Slot& s : slots) {
        if (s.inlined) return std::optional<Spliced>();
      }
      for (const Value& v : nv.asList()) entries.push_back({std::string(), v});
    }
    std::string out;
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      if (!out.empty() && !endsInBreak(out)) out += eol_;
      const Slot* slot = nullptr;
      if (mapping) {
        for (const Slot& s : slots) {
          if (s.key == e.name) slot = &s;  // the last of a name given twice
        }
      } else if (i < slots.size()) {
        slot = &slots[i];
      }
      const std::string firstIndent = i == 0 && slots.front().inlined ? "" : indent;
      if (slot == nullptr) {
        out += NewText(e.name, e.value, mapping, nullptr, indent, firstIndent);
        continue;
      }
      if (!slot->aliased && !slot->aliasKey && deepEqual(slot->value, e.value)) {
        out += Orig(slot->start, slot->slotEnd);
        continue;
      }
      if (!slot->aliasKey && recursable(slot->node, e.value)) {
        VEXA_TRY(auto nested, body(slot->node, e.value, slot->headerEnd, slot->slotEnd));
        if (nested) {
          out += Orig(slot->start, nested->start);
          out += nested->text;
          continue;
        }
      }
      out += Orig(slot->start, slot->itemStart);
      out += NewText(e.name, e.value, mapping, slot, indent, firstIndent);
      out += Orig(std::min(slot->contentEnd, slot->slotEnd), slot->slotEnd);
    }
    size_t lastEnd = 0;
    for (const Slot& s : slots) lastEnd = std::max(lastEnd, s.slotEnd);
    out += Orig(lastEnd, upper);
    return std::optional<Spliced>(Spliced{slots.front().start, std::move(out)});
  }

 private:
  std::string Orig(size_t from, size_t to) const {
    if (from >= to || from >= orig_.size()) return {};
    return std::string(orig_.substr(from, to - from));
  }

  char At(size_t i) const { return i < src_.size() ? src_[i] : '\0'; }

  std::string NewText(const std::string& name, const Value& v, bool mapping, const Slot* slot,
                      const std::string& indent, const std::string& firstIndent) const {
    // A collection the document wrote in brackets or braces stays so.
    const bool flow = slot != nullptr && (slot->node.IsMapping() || slot->node.IsSequence()) &&
                      slot->node.flow() && !slot->node.content().empty();
    detail::emitContext ctx;
    std::string text;
    if (mapping) {
      text = detail::emitPair(name, v, ctx, flow) + "\n";
      return IndentText(text, indent, firstIndent);
    }
    detail::emitContext item = ctx;
    item.indent = "  ";
    text = "- " + detail::emitValue(v, item, flow) + "\n";
    return IndentText(text, indent, indent);
  }

  std::string IndentText(std::string text, const std::string& indent,
                         const std::string& firstIndent) const {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::string out;
    size_t from = 0;
    bool first = true;
    for (;;) {
      const size_t nl = text.find('\n', from);
      std::string_view line = std::string_view(text).substr(from, nl == kNone ? kNone : nl - from);
      if (!first) out += eol_;
      if (!line.empty()) out += first ? firstIndent : indent;
      out += line;
      first = false;
      if (nl == kNone) break;
      from = nl + 1;
    }
    out += eol_;
    return out;
  }

  // Line helpers, all on offsets of the text with its line breaks made line feeds.
  size_t LineStart(size_t at) const {
    if (at == 0) return 0;
    const size_t nl = src_.rfind('\n', at - 1);
    // A byte-order mark stands before the first line's columns.
    if (nl == kNone) return at >= first_ ? first_ : 0;
    return nl + 1;
  }
  size_t LineEnd(size_t at) const {
    if (at == 0 || (at <= src_.size() && src_[at - 1] == '\n')) return at;
    const size_t nl = src_.find('\n', at);
    return nl == kNone ? src_.size() : nl + 1;
  }
  size_t LineBreakAt(size_t at) const {
    const size_t nl = src_.find('\n', at);
    return nl == kNone ? src_.size() : nl;
  }
  std::string_view Line(size_t start) const {
    return std::string_view(src_).substr(start, LineBreakAt(start) - start);
  }
  static bool Blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
  }
  static bool Comment(std::string_view line) {
    const size_t i = line.find_first_not_of(" \t\r");
    return i != std::string_view::npos && line[i] == '#';
  }
  static size_t LeadingSpaces(std::string_view line) {
    size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
  }

  // `at` moved up over the comment lines directly above it, never above `lower`.
  size_t Leading(size_t at, size_t lower) const {
    size_t pos = at;
    while (pos > lower && pos > 0) {
      const size_t prev = LineStart(pos - 1);
      if (prev < lower || !Comment(Line(prev))) break;
      pos = prev;
    }
    return pos;
  }

  // The start of the first line from `at` on that is neither blank nor a comment.
  size_t NextContent(size_t at) const {
    size_t p = at;
    while (p < src_.size()) {
      std::string_view line = Line(p);
      if (!Blank(line) && !Comment(line)) return p;
      p = LineBreakAt(p) + 1;
    }
    return src_.size();
  }

  bool HasCommentAtOrPast(size_t from, size_t to, size_t ind) const {
    for (size_t p = from; p < to && p < src_.size(); p = LineBreakAt(p) + 1) {
      std::string_view line = Line(p);
      if (Comment(line) && LeadingSpaces(line) >= ind) return true;
    }
    return false;
  }

  size_t Column(size_t at) const { return at - LineStart(at); }

  size_t SkipProperties(size_t at) const {
    while (At(at) == '&' || At(at) == '!') {
      while (at < src_.size() && !isSpaceOrBreak(src_[at])) ++at;
      while (at < src_.size() && isSpaceOrBreak(src_[at])) ++at;
    }
    return at;
  }

  size_t TokenEnd(size_t at) const {
    size_t p = at + 1;
    while (p < src_.size() && !isSpaceOrBreak(src_[p]) &&
           std::string_view(",[]{}").find(src_[p]) == std::string_view::npos) {
      ++p;
    }
    return std::min(p, src_.size());
  }

  size_t DashBefore(size_t at) const {
    size_t p = at;
    while (p > 0 && isSpaceOrBreak(src_[p - 1])) --p;
    if (p > 0 && src_[p - 1] == '-') return p - 1;
    return kNone;
  }

  size_t QuotedEnd(size_t q) const {
    for (size_t p = q + 1; p < src_.size(); ++p) {
      if (src_[p] == '\\') {
        ++p;
      } else if (src_[p] == '"') {
        return p + 1;
      }
    }
    return src_.size();
  }

  size_t SingleQuotedEnd(size_t q) const {
    for (size_t p = q + 1; p < src_.size(); ++p) {
      if (src_[p] == '\'') {
        if (At(p + 1) == '\'') {
          ++p;
          continue;
        }
        return p + 1;
      }
    }
    return src_.size();
  }

  // The end of a plain scalar's text on one line, and whether a comment follows it there.
  std::pair<size_t, bool> PlainLine(size_t q, size_t lineEnd) const {
    size_t end = lineEnd;
    bool comment = false;
    for (size_t p = q; p < lineEnd; ++p) {
      if (src_[p] == '#' && p > q && (src_[p - 1] == ' ' || src_[p - 1] == '\t')) {
        end = p;
        comment = true;
        break;
      }
    }
    while (end > q && isSpaceOrBreak(src_[end - 1])) --end;
    return {end, comment};
  }

  size_t PlainEnd(size_t q, size_t col) const {
    auto [end, comment] = PlainLine(q, LineBreakAt(q));
    if (comment) return end;
    size_t p = LineBreakAt(q) + 1;
    while (p < src_.size()) {
      std::string_view line = Line(p);
      if (Blank(line)) {
        p = LineBreakAt(p) + 1;
        continue;
      }
      const size_t lead = LeadingSpaces(line);
      if (lead <= col || line[lead] == '#') break;
      auto [e, c] = PlainLine(p + lead, LineBreakAt(p));
      end = e;
      if (c) break;
      p = LineBreakAt(p) + 1;
    }
    return end;
  }

  size_t BlockScalarEnd(size_t q, size_t col) const {
    bool keep = false;
    size_t contentIndent = kNone;
    for (size_t p = q + 1; p < src_.size(); ++p) {
      const char c = src_[p];
      if (c == '+') {
        keep = true;
      } else if (c >= '1' && c <= '9') {
        contentIndent = col + static_cast<size_t>(c - '0');
      } else if (c != '-') {
        break;
      }
    }
    size_t end = LineBreakAt(q);
    size_t p = end + 1;
    while (p < src_.size()) {
      std::string_view line = Line(p);
      const size_t brk = LineBreakAt(p);
      size_t last = line.find_last_not_of(" \t\r");
      const size_t lead = LeadingSpaces(line);
      if (last != std::string_view::npos && lead <= last) {
        if (contentIndent == kNone) {
          if (lead <= col) break;
          contentIndent = lead;
        }
        if (lead < contentIndent) break;
        end = brk;
      } else if (keep) {
        end = std::min(brk + 1, src_.size());
      }
      p = brk + 1;
    }
    return end;
  }

  size_t FlowEnd(size_t p) const {
    int depth = 0;
    char last = 0;
    bool lastQuoted = false;
    for (size_t i = p; i < src_.size(); ++i) {
      const char c = src_[i];
      if (c == '#' && (i == 0 || isSpaceOrBreak(src_[i - 1]))) {
        i = LineBreakAt(i);
        continue;
      }
      if ((c == '"' || c == '\'') &&
          (!lastQuoted && (last == 0 || std::string_view("[{,:?").find(last) != std::string_view::npos))) {
        i = (c == '"' ? QuotedEnd(i) : SingleQuotedEnd(i)) - 1;
        lastQuoted = true;
        last = c;
        continue;
      }
      if (isSpaceOrBreak(c)) continue;
      if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (depth <= 1) return i + 1;
        --depth;
      }
      lastQuoted = false;
      last = c;
    }
    return src_.size();
  }

  size_t AttachIndented(size_t e, size_t col) const {
    size_t p = e == 0 || At(e - 1) == '\n' ? e : LineEnd(e);
    while (p < src_.size()) {
      std::string_view line = Line(p);
      if (Blank(line)) {
        p = LineBreakAt(p) + 1;
        continue;
      }
      if (Comment(line) && LeadingSpaces(line) > col) {
        e = LineBreakAt(p);
        p = e + 1;
        continue;
      }
      break;
    }
    return e;
  }

  size_t EmptyValueEnd(size_t brk, size_t col) const {
    const size_t next = NextContent(std::min(brk + 1, src_.size()));
    std::vector<size_t> ends{brk};
    for (size_t p = brk + 1; p < next; p = LineBreakAt(p) + 1) {
      std::string_view line = Line(p);
      if (Comment(line) && LeadingSpaces(line) > col) ends.clear();
      ends.push_back(LineBreakAt(p));
    }
    return ends.size() >= 2 ? ends[1] : next;
  }

  size_t IndentOf(const yaml::Node& node) const {
    const yaml::Node& first = node.content().front();
    if (node.IsSequence()) {
      const size_t dash = DashBefore(first.offset());
      return Column(dash == kNone ? first.offset() : dash);
    }
    return Column(first.offset());
  }

  // Where a block collection's text ends, and the line end after its last value (none when
  // the end already reaches past trailing comments).
  std::pair<size_t, size_t> CollectionEnd(const yaml::Node& node) const {
    const size_t ind = IndentOf(node);
    const auto& c = node.content();
    const yaml::Node& last = c.back();
    size_t end, tail;
    if (!isBlockCollection(last)) {
      if (node.IsMapping() && isEmptyValue(last)) {
        return {NextContent(LineEnd(c[c.size() - 2].offset() + 1)), kNone};
      }
      end = ValueEnd(last, ind);
      tail = LineEnd(end);
    } else {
      std::tie(end, tail) = CollectionEnd(last);
      if (tail == kNone) return {end, kNone};
    }
    if (ind > 0 && HasCommentAtOrPast(tail, NextContent(tail), ind)) return {NextContent(tail), kNone};
    return {end, tail};
  }

  size_t ValueEnd(const yaml::Node& node, size_t col) const {
    if (isBlockCollection(node)) return CollectionEnd(node).first;
    const size_t e = NodeEnd(node, col);
    if (isEmptyValue(node)) return e;
    if (node.IsScalar() && (node.style() == yaml::ScalarStyle::kLiteral ||
                            node.style() == yaml::ScalarStyle::kFolded)) {
      return e;
    }
    return AttachIndented(e, col);
  }

  size_t NodeEnd(const yaml::Node& node, size_t col) const {
    const size_t p = node.offset();
    if (node.IsMapping() || node.IsSequence()) {
      if (node.flow() || node.content().empty()) return FlowEnd(SkipProperties(p));
      return CollectionEnd(node).first;
    }
    if (node.IsScalar()) {
      const size_t q = SkipProperties(p);
      switch (node.style()) {
        case yaml::ScalarStyle::kDoubleQuoted: return QuotedEnd(q);
        case yaml::ScalarStyle::kSingleQuoted: return SingleQuotedEnd(q);
        case yaml::ScalarStyle::kLiteral:
        case yaml::ScalarStyle::kFolded: return BlockScalarEnd(q, col);
        default: return node.value().empty() ? p : PlainEnd(q, col);
      }
    }
    if (node.IsAlias()) return TokenEnd(p);
    return p;
  }

  Result<std::vector<Slot>> Slots(const yaml::Node& node, size_t lower, size_t upper) const {
    std::vector<Slot> slots;
    const auto& c = node.content();
    if (node.IsMapping()) {
      for (size_t i = 0; i + 1 < c.size(); i += 2) {
        Slot s;
        s.keyNode = c[i];
        s.node = c[i + 1];
        const size_t pos = s.keyNode.offset();
        // A key written after the explicit-key indicator ("? key" and ": value" below it)
        // belongs to the member from the "?" on, as if it began its line there.
        const size_t question = ExplicitKeyIndicator(pos);
        const size_t col = Column(question == kNone ? pos : question);
        converter kc;
        VEXA_TRY(Value key, kc.value(s.keyNode));
        s.key = key.isNull() ? std::string() : jstr(key);
        size_t d;
        if (isEmptyValue(s.node)) {
          d = i + 2 < c.size() ? EmptyValueEnd(LineBreakAt(pos), col) : NextContent(LineEnd(pos + 1));
        } else {
          d = ValueEnd(s.node, col);
        }
        s.headerEnd = LineEnd(pos + 1);
        s.contentEnd = std::max(pos + 1, d);
        VEXA_CHECK(Finish(s, pos, col));
        if (question != kNone) {
          s.inlined = false;
          s.itemStart = LineStart(pos);
        }
        s.aliasKey = hasAlias(s.keyNode);
        slots.push_back(std::move(s));
      }
    } else {
      for (const yaml::Node& item : c) {
        const size_t dash = DashBefore(item.offset());
        if (dash == kNone) return std::vector<Slot>();
        Slot s;
        s.node = item;
        const size_t col = Column(dash);
        s.headerEnd = LineEnd(dash);
        s.contentEnd = ValueEnd(item, col);
        VEXA_CHECK(Finish(s, dash, col));
        slots.push_back(std::move(s));
      }
    }
    size_t bound = lower;
    for (Slot& s : slots) {
      s.start = s.inlined ? s.itemStart : Leading(s.itemStart, bound);
      bound = s.contentEnd;
    }
    for (size_t i = 0; i < slots.size(); ++i) {
      slots[i].slotEnd = i + 1 < slots.size() ? slots[i + 1].start
                                              : std::min(upper, slots[i].contentEnd);
    }
    return slots;
  }

  // The position of the "?" when only blanks, "?" and blanks stand before `pos` on its line.
  size_t ExplicitKeyIndicator(size_t pos) const {
    const size_t ls = LineStart(pos);
    std::string_view before = std::string_view(src_).substr(ls, pos - ls);
    const size_t q = before.find_first_not_of(" \t");
    if (q == std::string_view::npos || before[q] != '?' || !Blank(before.substr(q + 1))) return kNone;
    return ls + q;
  }

  Result<void> Finish(Slot& s, size_t pos, size_t col) const {
    converter vc;
    VEXA_TRY(s.value, vc.value(s.node));
    const size_t ls = LineStart(pos);
    s.inlined = !Blank(std::string_view(src_).substr(ls, pos - ls));
    s.itemStart = s.inlined ? pos : ls;
    s.indent = col;
    s.aliased = hasAlias(s.node);
    if (s.contentEnd > 0 && At(s.contentEnd - 1) != '\n') {
      const size_t nl = src_.find('\n', s.contentEnd);
      s.contentEnd = nl == kNone ? src_.size() : nl + 1;
    }
    return Ok();
  }

  std::string_view orig_;
  std::string src_;
  std::string eol_;
  size_t first_;
};

std::string wholeDocument(const Map& doc) {
  return detail::emitValue(Value(doc.IsNull() ? Map() : doc), detail::emitContext()) + "\n";
}

}  // namespace

Result<std::string> spliceYAML(const Map& doc, std::string_view stored) {
  // A text in UTF-16 has no byte positions to splice at: it is written afresh.
  const bool utf16 = stored.substr(0, 2) == "\xFE\xFF" || stored.substr(0, 2) == "\xFF\xFE";
  if (!stored.empty() && !utf16) {
    VEXA_TRY(yaml::Node root, parseYAML(stored));
    if (root && root.IsMapping() && !root.flow() && !root.content().empty() && !doc.IsNull()) {
      Splicer sp(stored);
      VEXA_TRY(auto r, sp.body(root, Value(doc), 0, stored.size()));
      if (r) return std::string(stored.substr(0, r->start)) + r->text;
    }
  }
  return wholeDocument(doc);
}

Result<std::string> renderYAML(const Map& doc, std::string_view stored) {
  VEXA_TRY(std::string text, spliceYAML(doc, stored));
  auto back = yamlToValue(text);
  if (!back.ok()) {
    return Errorf("the YAML rendered for this change does not parse, so it is not written: %w",
                  back.error());
  }
  Value read = back->isNull() ? Value(Map()) : *back;
  if (!deepEqual(Value(doc.IsNull() ? Map() : doc), read)) {
    return Error("the YAML rendered for this change does not read back as the change, so it is not written");
  }
  return text;
}

}  // namespace vexa::govdoc
