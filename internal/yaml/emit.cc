// The emitter: node trees to block-style YAML text, choosing scalar styles the way readers
// need them and laying collections out with the configured indentation.
#include "internal/yaml/emit.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "internal/yaml/parse.h"
#include "internal/base/base64.h"
#include "internal/yaml/resolve.h"

namespace vexa::yaml {
namespace emit_impl {

// What a scalar's text allows, as the YAML grammar sees it.
struct Analysis {
  bool multiline = false;
  bool flow_plain_allowed = false;
  bool block_plain_allowed = false;
  bool single_quoted_allowed = false;
  bool block_allowed = false;
};

size_t Width(unsigned char c) {
  if ((c & 0x80) == 0) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

unsigned char At(std::string_view s, size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

bool IsBreakAt(std::string_view s, size_t i) {
  unsigned char c = At(s, i);
  if (i >= s.size()) return false;
  return c == '\r' || c == '\n' || (c == 0xC2 && At(s, i + 1) == 0x85) ||
         (c == 0xE2 && At(s, i + 1) == 0x80 && (At(s, i + 2) == 0xA8 || At(s, i + 2) == 0xA9));
}
bool IsSpaceAt(std::string_view s, size_t i) { return i < s.size() && s[i] == ' '; }
bool IsTabAt(std::string_view s, size_t i) { return i < s.size() && s[i] == '\t'; }
bool IsBlankZAt(std::string_view s, size_t i) {
  return i >= s.size() || s[i] == ' ' || s[i] == '\t' || IsBreakAt(s, i) || s[i] == '\0';
}
bool IsPrintableAt(std::string_view s, size_t i) {
  unsigned char c = At(s, i), n = At(s, i + 1), n2 = At(s, i + 2);
  return c == 0x0A || (c >= 0x20 && c <= 0x7E) || (c == 0xC2 && n >= 0xA0) ||
         (c > 0xC2 && c < 0xED) || (c == 0xED && n < 0xA0) || c == 0xEE ||
         (c == 0xEF && !(n == 0xBB && n2 == 0xBF) && !(n == 0xBF && (n2 == 0xBE || n2 == 0xBF)));
}
// The first byte of a character beyond U+FFFF.
bool IsAstralAt(std::string_view s, size_t i) {
  unsigned char c = At(s, i);
  return c >= 0xF0 && c <= 0xF4;
}
bool IsBomAt(std::string_view s, size_t i) {
  return At(s, i) == 0xEF && At(s, i + 1) == 0xBB && At(s, i + 2) == 0xBF;
}

Analysis Analyze(std::string_view v, bool astral = false) {
  Analysis a;
  if (v.empty()) {
    a.block_plain_allowed = true;
    a.single_quoted_allowed = true;
    return a;
  }
  bool block_ind = false, flow_ind = false, line_breaks = false, special = false, tabs = false;
  bool leading_space = false, leading_break = false, trailing_space = false,
       trailing_break = false, break_space = false, space_break = false;
  bool prev_space = false, prev_break = false;
  if (v.substr(0, 3) == "---" || v.substr(0, 3) == "...") block_ind = flow_ind = true;
  bool preceded_ws = true;
  bool followed_ws = IsBlankZAt(v, Width(At(v, 0)));
  for (size_t i = 0; i < v.size();) {
    unsigned char c = At(v, i);
    size_t w = Width(c);
    bool first = i == 0;
    bool last = i + w >= v.size();
    if (first) {
      if (std::string_view("#,[]{}&*!|>'\"%@`").find(static_cast<char>(c)) !=
          std::string_view::npos) {
        flow_ind = block_ind = true;
      }
      if (c == '?' || c == ':') {
        flow_ind = true;
        if (followed_ws) block_ind = true;
      }
      if (c == '-' && followed_ws) flow_ind = block_ind = true;
    } else {
      if (std::string_view(",?[]{}").find(static_cast<char>(c)) != std::string_view::npos) {
        flow_ind = true;
      }
      if (c == ':') {
        flow_ind = true;
        if (followed_ws) block_ind = true;
      }
      if (c == '#' && preceded_ws) flow_ind = block_ind = true;
    }
    if (IsTabAt(v, i)) tabs = true;
    // Line breaks other than a line feed do not survive block and quoted folding intact;
    // only the escapes of double quotes keep them.
    if (IsBreakAt(v, i) && c != '\n') special = true;
    if (!IsPrintableAt(v, i) && !(astral && IsAstralAt(v, i))) special = true;
    if (IsBreakAt(v, i)) line_breaks = true;
    if (IsSpaceAt(v, i)) {
      if (first) leading_space = true;
      if (last) trailing_space = true;
      if (prev_break) break_space = true;
      prev_space = true;
      prev_break = false;
    } else if (IsBreakAt(v, i)) {
      if (first) leading_break = true;
      if (last) trailing_break = true;
      if (prev_space) space_break = true;
      prev_break = true;
      prev_space = false;
    } else {
      prev_space = prev_break = false;
    }
    preceded_ws = IsBlankZAt(v, i);
    i += w;
    if (i < v.size()) followed_ws = IsBlankZAt(v, i + Width(At(v, i)));
  }
  a.multiline = line_breaks;
  a.flow_plain_allowed = a.block_plain_allowed = a.single_quoted_allowed = a.block_allowed =
      true;
  if (leading_space || leading_break || trailing_space || trailing_break) {
    a.flow_plain_allowed = a.block_plain_allowed = false;
  }
  if (trailing_space) a.block_allowed = false;
  if (break_space) a.flow_plain_allowed = a.block_plain_allowed = a.single_quoted_allowed = false;
  if (space_break || tabs || special) {
    a.flow_plain_allowed = a.block_plain_allowed = a.single_quoted_allowed = false;
  }
  if (space_break || special) a.block_allowed = false;
  if (line_breaks) a.flow_plain_allowed = a.block_plain_allowed = false;
  if (flow_ind) a.flow_plain_allowed = false;
  if (block_ind) a.block_plain_allowed = false;
  return a;
}

// The characters of a tag written as they are; every other byte is written as %XX, which
// readers decode again. '!' is escaped too, where it would end a tag handle.
std::string EscapeTag(std::string_view s, bool verbatim) {
  static constexpr std::string_view kPlain = "-_;/?:@&=+$.~*'()";
  static constexpr std::string_view kVerbatim = ",[]!";
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || kPlain.find(ch) != std::string_view::npos ||
        (verbatim && kVerbatim.find(ch) != std::string_view::npos)) {
      out += ch;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The text written for a tag ("!!int", "!local", "!<tag:example.com,2000:x>").
std::string TagText(const std::string& tag) {
  std::string_view t = tag;
  if (t.size() >= 3 && t.substr(0, 2) == "!<" && t.back() == '>') {
    return "!<" + EscapeTag(t.substr(2, t.size() - 3), true) + ">";
  }
  if (t == "!!") return "!<tag:yaml.org,2002:>";  // the core prefix alone has no short form
  if (t.substr(0, 2) == "!!") return "!!" + EscapeTag(t.substr(2), false);
  if (t.substr(0, 1) == "!") return "!" + EscapeTag(t.substr(1), false);
  return "!<" + EscapeTag(t, true) + ">";
}

class Writer {
 public:
  explicit Writer(const EmitOptions& o) : opt_(o) {
    best_ = (o.indent >= 2 && o.indent <= 9) ? o.indent : 4;
  }

  Result<void> Document(const Node& root, bool first) {
    open_ended_ = false;
    indent_ = -1;
    if (!first) {
      WriteIndent();
      WriteIndicator("---", true, false, false);
    }
    if (!head_comment.empty()) {
      WriteComment(head_comment);
      PutBreak();
      PutBreak();
      indention_ = true;
      whitespace_ = true;
    }
    if (root) WriteComment(root.HeadComment());
    Ctx ctx;
    ctx.root = true;
    const Node r = root ? root : Node::Null();
    if (IsBlockCollection(r)) ctx.comments[0] = r.LineComment();
    VEXA_CHECK(EmitNode(r, ctx, 0));
    if (root) {
      indent_ = -1;
      WriteComment(root.FootComment());
    }
    WriteIndent();
    return Ok();
  }

  std::string head_comment;  // the next document's own comment

  std::string Finish() {
    if (open_ended_) {
      WriteIndicator("...", true, false, false);
      WriteIndent();
    }
    return std::move(out_);
  }

 private:
  struct Ctx {
    bool root = false;
    bool seq_item = false;    // an item of a block sequence
    bool mapping = false;     // a key or value of a mapping
    bool simple_key = false;  // a key written on the value's line
    bool key = false;         // a mapping key: its line comment goes after the value
    // Line comments of the line the node starts on that belong to others (the key of a
    // mapping value): after a block collection's anchor and tag, never before them, where they
    // would swallow them; after a block scalar's header, never after its text, where they would
    // become part of it; after any other node.
    std::string_view comments[2];
  };

  void WriteLineComments(const Ctx& ctx) {
    for (std::string_view c : ctx.comments) WriteLineComment(c);
  }

  void Put(char c) {
    out_ += c;
    ++column_;
  }
  void PutBreak() {
    out_ += '\n';
    column_ = 0;
  }
  void Write(std::string_view s, size_t i) {
    size_t w = Width(At(s, i));
    out_.append(s.substr(i, w));
    ++column_;
  }
  void WriteBreak(std::string_view s, size_t i) {
    if (s[i] == '\n') {
      PutBreak();
    } else {
      out_.append(s.substr(i, Width(At(s, i))));
      column_ = 0;
    }
  }
  void WriteIndent() {
    int ind = indent_ >= 0 ? indent_ : 0;
    if (!indention_ || column_ > ind || (column_ == ind && !whitespace_)) PutBreak();
    while (column_ < ind) Put(' ');
    whitespace_ = true;
    indention_ = true;
  }
  void WriteIndicator(std::string_view ind, bool need_ws, bool is_ws, bool is_indention) {
    if (need_ws && !whitespace_) Put(' ');
    out_.append(ind);
    column_ += static_cast<int>(ind.size());
    whitespace_ = is_ws;
    indention_ = indention_ && is_indention;
  }

  // Comment lines at the current indentation, each on its own line; an empty line of the
  // comment is a blank line. Flow collections cannot carry comments and drop them.
  void WriteComment(const std::string& c) {
    if (c.empty() || flow_level_ > 0) return;
    size_t start = 0;
    while (start <= c.size()) {
      size_t end = c.find('\n', start);
      if (end == std::string::npos) end = c.size();
      std::string_view line(c.data() + start, end - start);
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) {
        if (column_ != 0) PutBreak();
        PutBreak();
        indention_ = true;
        whitespace_ = true;
      } else {
        WriteIndent();
        WriteCommentText(line);
      }
      start = end + 1;
    }
  }
  // A comment after the node on its line.
  void WriteLineComment(std::string_view c) {
    if (c.empty() || flow_level_ > 0) return;
    if (size_t nl = c.find_first_of("\r\n"); nl != std::string_view::npos) c = c.substr(0, nl);
    Put(' ');
    WriteCommentText(c);
  }
  void WriteCommentText(std::string_view line) {
    if (line.front() != '#') {
      out_ += "# ";
      column_ += 2;
    }
    out_.append(line);
    column_ += static_cast<int>(line.size());
    whitespace_ = false;
    indention_ = false;
  }

  static bool IsBlockCollection(const Node& n) {
    return (n.IsSequence() || n.IsMapping()) && !n.flow() && !n.content().empty();
  }

  // The indentation of a node's content: two past a sequence dash, else the next multiple of
  // the indentation step, so nested levels line up in columns.
  void IncreaseIndent(bool flow, bool indentless, bool seq_item) {
    indents_.push_back(indent_);
    if (indent_ < 0) {
      indent_ = flow ? best_ : 0;
    } else if (!indentless) {
      if (seq_item) {
        indent_ += 2;
      } else {
        indent_ = best_ * ((indent_ + best_) / best_);
      }
    }
  }
  void PopIndent() {
    indent_ = indents_.back();
    indents_.pop_back();
  }

  // The tag to write and the style to use for a scalar, before the grammar's vetoes.
  void Choose(const Node& n, std::string* tag, ScalarStyle* style) {
    const std::string& value = n.value();
    *tag = n.RawTag();
    bool force_quote = false;
    if (!n.tagged() && !tag->empty()) {
      bool quoted_style = n.style() == ScalarStyle::kSingleQuoted ||
                          n.style() == ScalarStyle::kDoubleQuoted ||
                          n.style() == ScalarStyle::kLiteral || n.style() == ScalarStyle::kFolded;
      if (*tag == kStrTag) {
        if (!quoted_style) {
          force_quote = ResolveScalar(value).tag != kStrTag || IsOldBool(value) ||
                        IsBase60Float(value);
        }
        tag->clear();
      } else {
        // A typed node is written in its plain form; a float with a whole value reads back
        // as an integer, which every reader of these files accepts.
        tag->clear();
      }
    }
    switch (n.style()) {
      case ScalarStyle::kDoubleQuoted:
      case ScalarStyle::kSingleQuoted:
      case ScalarStyle::kLiteral:
      case ScalarStyle::kFolded:
        *style = n.style();
        return;
      default:
        break;
    }
    if (value.find('\n') != std::string::npos) {
      *style = flow_level_ > 0 ? ScalarStyle::kDoubleQuoted : ScalarStyle::kLiteral;
    } else if (force_quote) {
      *style = ScalarStyle::kDoubleQuoted;
    } else {
      *style = ScalarStyle::kPlain;
    }
  }

  ScalarStyle Select(ScalarStyle style, const Analysis& a, bool empty, bool simple_key) {
    if (style == ScalarStyle::kPlain) {
      if ((flow_level_ > 0 && !a.flow_plain_allowed) ||
          (flow_level_ == 0 && !a.block_plain_allowed)) {
        style = ScalarStyle::kSingleQuoted;
      }
      if (empty && (flow_level_ > 0 || simple_key)) style = ScalarStyle::kSingleQuoted;
    }
    if (style == ScalarStyle::kSingleQuoted && !a.single_quoted_allowed) {
      style = ScalarStyle::kDoubleQuoted;
    }
    if ((style == ScalarStyle::kLiteral || style == ScalarStyle::kFolded) &&
        (!a.block_allowed || flow_level_ > 0 || simple_key)) {
      style = ScalarStyle::kDoubleQuoted;
    }
    return style;
  }

  bool IsSimpleKey(const Node& key) {
    size_t length = key.anchor().size() + (key.tagged() ? key.RawTag().size() : 0);
    switch (key.kind()) {
      case Kind::kAlias:
        length += key.value().size();
        break;
      case Kind::kScalar:
        if (Analyze(key.value()).multiline) return false;
        length += key.value().size();
        break;
      case Kind::kSequence:
      case Kind::kMapping:
        if (!key.content().empty()) return false;
        break;
    }
    return length <= 128;
  }

  void WriteAnchorAndTag(const Node& n, const std::string& tag) {
    if (!n.anchor().empty()) WriteIndicator("&" + n.anchor(), true, false, false);
    if (!tag.empty()) WriteIndicator(TagText(tag), true, false, false);
  }

  Result<void> EmitNode(const Node& n, Ctx ctx, int depth) {
    if (depth > 2 * kMaxDepth) {
      return Error("yaml: exceeded max depth of " + std::to_string(kMaxDepth));
    }
    switch (n.kind()) {
      case Kind::kAlias: {
        Node target = n.AliasTarget();
        std::string name = target && !target.anchor().empty() ? target.anchor() : n.value();
        if (name.empty()) return Error("yaml: alias refers to a node without an anchor");
        WriteIndicator("*" + name, true, false, false);
        if (!ctx.key) WriteLineComment(n.LineComment());
        WriteLineComments(ctx);
        return Ok();
      }
      case Kind::kScalar:
        EmitScalar(n, ctx);
        return Ok();
      case Kind::kSequence:
      case Kind::kMapping:
        break;
    }
    bool seq = n.kind() == Kind::kSequence;
    std::string tag = n.tagged() ? n.RawTag() : std::string();
    WriteAnchorAndTag(n, tag);
    const bool block = flow_level_ == 0 && !n.flow() && !n.content().empty();
    if (block) {
      // The root without properties has nothing to stand beside: its comment takes a line.
      const bool own_line = ctx.root && n.anchor().empty() && tag.empty();
      for (std::string_view c : ctx.comments) {
        if (own_line) {
          WriteComment(std::string(c));
        } else {
          WriteLineComment(c);
        }
      }
    }
    std::vector<size_t> order(seq ? n.content().size() : n.size());
    std::iota(order.begin(), order.end(), 0);
    if (!seq && opt_.sort_keys) {
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return KeyLess(n.KeyAt(a).Resolve().value(), n.KeyAt(b).Resolve().value());
      });
    }
    if (!block) {
      VEXA_CHECK(EmitFlow(n, seq, order, ctx, depth));
      if (!ctx.key) WriteLineComment(n.LineComment());
      WriteLineComments(ctx);
      return Ok();
    }
    if (seq) {
      bool indentless = !opt_.indent_sequences && ctx.mapping && !indention_;
      IncreaseIndent(false, indentless, ctx.seq_item);
      for (size_t i : order) {
        const Node& child = n.content()[i];
        WriteComment(child.HeadComment());
        WriteIndent();
        WriteIndicator("-", true, false, true);
        Ctx item;
        item.seq_item = true;
        if (IsBlockCollection(child)) item.comments[0] = child.LineComment();
        VEXA_CHECK(EmitNode(child, item, depth + 1));
        WriteComment(child.FootComment());
      }
      PopIndent();
      return Ok();
    }
    IncreaseIndent(false, false, ctx.seq_item);
    for (size_t i : order) {
      Node key = n.KeyAt(i), value = n.ValueAt(i);
      WriteComment(key.HeadComment());
      WriteIndent();
      Ctx kc;
      kc.mapping = true;
      kc.key = true;
      Ctx vc;
      vc.mapping = true;
      if (IsSimpleKey(key)) {
        kc.simple_key = true;
        VEXA_CHECK(EmitNode(key, kc, depth + 1));
        WriteIndicator(":", false, false, false);
      } else {
        WriteIndicator("?", true, false, true);
        VEXA_CHECK(EmitNode(key, kc, depth + 1));
        WriteIndent();
        WriteIndicator(":", true, false, true);
      }
      if (IsBlockCollection(value)) {
        vc.comments[0] = key.LineComment();
        vc.comments[1] = value.LineComment();
        VEXA_CHECK(EmitNode(value, vc, depth + 1));
      } else {
        vc.comments[0] = key.LineComment();
        VEXA_CHECK(EmitNode(value, vc, depth + 1));
      }
      WriteComment(key.FootComment());
    }
    PopIndent();
    return Ok();
  }

  Result<void> EmitFlow(const Node& n, bool seq, const std::vector<size_t>& order, Ctx ctx,
                        int depth) {
    WriteIndicator(seq ? "[" : "{", true, true, false);
    IncreaseIndent(true, false, ctx.seq_item);
    ++flow_level_;
    bool first = true;
    for (size_t i : order) {
      if (!first) WriteIndicator(",", false, false, false);
      first = false;
      Ctx c;
      c.mapping = !seq;
      if (seq) {
        VEXA_CHECK(EmitNode(n.content()[i], c, depth + 1));
        continue;
      }
      Node key = n.KeyAt(i);
      if (IsSimpleKey(key)) {
        c.simple_key = true;
        VEXA_CHECK(EmitNode(key, c, depth + 1));
        WriteIndicator(":", false, false, false);
      } else {
        WriteIndicator("?", true, false, false);
        VEXA_CHECK(EmitNode(key, c, depth + 1));
        WriteIndicator(":", true, false, false);
      }
      Ctx vc;
      vc.mapping = true;
      VEXA_CHECK(EmitNode(n.ValueAt(i), vc, depth + 1));
    }
    --flow_level_;
    PopIndent();
    WriteIndicator(seq ? "]" : "}", false, false, false);
    return Ok();
  }

  void EmitScalar(const Node& n, Ctx ctx) {
    std::string tag;
    ScalarStyle style;
    Choose(n, &tag, &style);
    std::string_view v = n.value();
    std::string binary;
    if (!IsValidUtf8(v)) {
      // YAML text is UTF-8: other bytes travel as Base64 under the binary tag.
      binary = EncodeBase64(v);
      v = binary;
      tag = std::string(kBinaryTag);
      style = ScalarStyle::kPlain;
    }
    // An empty null must not turn into the empty text where the grammar needs quotes.
    if (v.empty() && style == ScalarStyle::kPlain && tag.empty() && n.IsNull() &&
        (flow_level_ > 0 || ctx.simple_key)) {
      v = "null";
    }
    style = Select(style, Analyze(v, opt_.astral_printable), v.empty(), ctx.simple_key);
    WriteAnchorAndTag(n, tag);
    int parent = indent_;
    IncreaseIndent(true, false, ctx.seq_item);
    switch (style) {
      case ScalarStyle::kSingleQuoted:
        WriteSingleQuoted(v);
        break;
      case ScalarStyle::kDoubleQuoted:
        WriteDoubleQuoted(v);
        break;
      case ScalarStyle::kLiteral:
        WriteLiteral(v, parent, ctx);
        break;
      case ScalarStyle::kFolded:
        WriteFolded(v, parent, ctx);
        break;
      default:
        WritePlain(v);
        break;
    }
    PopIndent();
    if (style != ScalarStyle::kLiteral && style != ScalarStyle::kFolded) {
      if (!ctx.key) WriteLineComment(n.LineComment());
      WriteLineComments(ctx);
    }
  }

  void WritePlain(std::string_view v) {
    if (!whitespace_ && !v.empty()) Put(' ');
    for (size_t i = 0; i < v.size(); i += Width(At(v, i))) Write(v, i);
    whitespace_ = false;
    indention_ = false;
  }

  void WriteSingleQuoted(std::string_view v) {
    WriteIndicator("'", true, false, false);
    bool breaks = false;
    for (size_t i = 0; i < v.size(); i += Width(At(v, i))) {
      if (IsSpaceAt(v, i)) {
        Write(v, i);
        breaks = false;
      } else if (IsBreakAt(v, i)) {
        if (!breaks && v[i] == '\n') PutBreak();
        WriteBreak(v, i);
        indention_ = true;
        breaks = true;
      } else {
        if (breaks) WriteIndent();
        Write(v, i);
        if (v[i] == '\'') Put('\'');
        indention_ = false;
        breaks = false;
      }
    }
    if (breaks) WriteIndent();
    WriteIndicator("'", false, false, false);
  }

  void WriteDoubleQuoted(std::string_view v) {
    WriteIndicator("\"", true, false, false);
    char buf[16];
    for (size_t i = 0; i < v.size();) {
      size_t w = Width(At(v, i));
      bool printable = IsPrintableAt(v, i) || (opt_.astral_printable && IsAstralAt(v, i));
      if (!printable || IsBomAt(v, i) || IsBreakAt(v, i) || v[i] == '"' ||
          v[i] == '\\') {
        // Decode the character to pick its escape.
        uint32_t cp = At(v, i);
        if (w > 1 && i + w <= v.size()) {
          cp &= (w == 2 ? 0x1F : w == 3 ? 0x0F : 0x07);
          for (size_t k = 1; k < w; ++k) cp = (cp << 6) | (At(v, i + k) & 0x3F);
        } else {
          w = 1;
        }
        Put('\\');
        switch (cp) {
          case 0x00: Put('0'); break;
          case 0x07: Put('a'); break;
          case 0x08: Put('b'); break;
          case 0x09: Put('t'); break;
          case 0x0A: Put('n'); break;
          case 0x0B: Put('v'); break;
          case 0x0C: Put('f'); break;
          case 0x0D: Put('r'); break;
          case 0x1B: Put('e'); break;
          case 0x22: Put('"'); break;
          case 0x5C: Put('\\'); break;
          case 0x85: Put('N'); break;
          case 0xA0: Put('_'); break;
          case 0x2028: Put('L'); break;
          case 0x2029: Put('P'); break;
          default:
            if (cp <= 0xFF) {
              std::snprintf(buf, sizeof buf, "x%02X", cp);
            } else if (cp <= 0xFFFF) {
              std::snprintf(buf, sizeof buf, "u%04X", cp);
            } else {
              std::snprintf(buf, sizeof buf, "U%08X", cp);
            }
            out_ += buf;
            column_ += static_cast<int>(std::string_view(buf).size());
        }
        i += w;
        continue;
      }
      Write(v, i);
      i += w;
    }
    WriteIndicator("\"", false, false, false);
  }

  // "|" or ">" hints: an indentation digit when the text starts with a space or a break
  // (the reader could not guess it), and the chomping of trailing line breaks.
  void WriteBlockHints(std::string_view v, int parent) {
    if (IsSpaceAt(v, 0) || IsBreakAt(v, 0)) {
      int base = parent >= 0 ? parent : 0;
      int digit = indent_ - base;
      if (digit < 1 || digit > 9) digit = best_;
      char d[2] = {static_cast<char>('0' + digit), 0};
      WriteIndicator(d, false, false, false);
    }
    open_ended_ = false;
    std::string_view chomp;
    if (v.empty() || v.back() != '\n') {
      chomp = "-";
    } else if (v.size() == 1 || v[v.size() - 2] == '\n') {
      chomp = "+";
      open_ended_ = true;
    }
    if (!chomp.empty()) WriteIndicator(chomp, false, false, false);
  }

  void WriteLiteral(std::string_view v, int parent, const Ctx& ctx) {
    WriteIndicator("|", true, false, false);
    WriteBlockHints(v, parent);
    WriteLineComments(ctx);
    PutBreak();
    indention_ = true;
    whitespace_ = true;
    bool breaks = true;
    for (size_t i = 0; i < v.size(); i += Width(At(v, i))) {
      if (IsBreakAt(v, i)) {
        WriteBreak(v, i);
        indention_ = true;
        breaks = true;
      } else {
        if (breaks) WriteIndent();
        Write(v, i);
        indention_ = false;
        breaks = false;
      }
    }
  }

  void WriteFolded(std::string_view v, int parent, const Ctx& ctx) {
    WriteIndicator(">", true, false, false);
    WriteBlockHints(v, parent);
    WriteLineComments(ctx);
    PutBreak();
    indention_ = true;
    whitespace_ = true;
    bool breaks = true;
    bool leading_spaces = true;
    for (size_t i = 0; i < v.size(); i += Width(At(v, i))) {
      if (IsBreakAt(v, i)) {
        if (!breaks && !leading_spaces && v[i] == '\n') {
          size_t k = i;
          while (IsBreakAt(v, k)) k += Width(At(v, k));
          if (!IsBlankZAt(v, k)) PutBreak();
        }
        WriteBreak(v, i);
        indention_ = true;
        breaks = true;
      } else {
        if (breaks) {
          WriteIndent();
          leading_spaces = v[i] == ' ' || v[i] == '\t';
        }
        Write(v, i);
        indention_ = false;
        breaks = false;
      }
    }
  }

  EmitOptions opt_;
  int best_ = 4;
  std::string out_;
  int column_ = 0;
  bool whitespace_ = true;
  bool indention_ = true;
  bool open_ended_ = false;
  int indent_ = -1;
  int flow_level_ = 0;
  std::vector<int> indents_;
};

}  // namespace emit_impl

Result<std::string> Emit(const Node& root, const EmitOptions& options) {
  emit_impl::Writer w(options);
  VEXA_CHECK(w.Document(root, true));
  return w.Finish();
}

Result<std::string> EmitDocument(const Document& doc, const EmitOptions& options) {
  emit_impl::Writer w(options);
  w.head_comment = doc.head_comment;
  if (!doc.root && !doc.head_comment.empty()) {
    w.head_comment.clear();
    std::string out;
    size_t start = 0;
    while (start <= doc.head_comment.size()) {
      size_t end = doc.head_comment.find('\n', start);
      if (end == std::string::npos) end = doc.head_comment.size();
      std::string line = doc.head_comment.substr(start, end - start);
      if (!line.empty() && line[0] != '#') line = "# " + line;
      out += line + "\n";
      start = end + 1;
    }
    return out;
  }
  VEXA_CHECK(w.Document(doc.root, true));
  return w.Finish();
}

Result<std::string> EmitStream(const std::vector<Node>& roots, const EmitOptions& options) {
  emit_impl::Writer w(options);
  for (size_t i = 0; i < roots.size(); ++i) VEXA_CHECK(w.Document(roots[i], i == 0));
  return w.Finish();
}

}  // namespace vexa::yaml
