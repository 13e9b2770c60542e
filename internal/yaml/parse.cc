// The parser: libyaml's event stream turned into node trees, and its problems into errors.
#include "internal/yaml/parse.h"

#include <yaml.h>

#include <algorithm>
#include <map>
#include <memory>

namespace vexa::yaml {
namespace parse_impl {

std::string ShortTag(const char* full) {
  std::string t(full);
  static constexpr std::string_view kCore = "tag:yaml.org,2002:";
  if (t.compare(0, kCore.size(), kCore) == 0) return "!!" + t.substr(kCore.size());
  if (!t.empty() && t[0] == '!') return t;
  return "!<" + t + ">";
}

Error Fail(std::string_view problem, int line) {
  std::string text = "yaml: ";
  if (line != 0) text += "line " + std::to_string(line) + ": ";
  text += problem;
  auto detail = std::make_shared<SyntaxErrorDetail>();
  detail->line = line;
  detail->problem = std::string(problem);
  return Error(std::move(text)).WithDetail(std::move(detail));
}

// Whether the text is UTF-16, which the reader takes when it starts with that byte order mark.
bool IsUtf16(std::string_view text) {
  return text.substr(0, 2) == "\xFE\xFF" || text.substr(0, 2) == "\xFF\xFE";
}

// The line of the text where the fault is. Reader problems carry a byte offset; the scanner
// and the parser carry a mark where they noticed the problem and, usually, a mark where the
// construct they were reading began. The fault is where the problem was noticed, except for a
// construct left open until the end of the text (an unclosed bracket or quote) and a key
// without its ':', which are at their beginning.
Error FromParser(const yaml_parser_t& p, std::string_view text, int line_offset) {
  int line = 0;
  if (p.error == YAML_READER_ERROR) {
    const size_t end = std::min(text.size(), p.problem_offset);
    line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(end), '\n'));
  } else if (p.error == YAML_SCANNER_ERROR || p.error == YAML_PARSER_ERROR) {
    size_t characters = 0;
    if (IsUtf16(text)) {
      characters = text.size() / 2;
    } else {
      for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    yaml_mark_t mark = p.problem_mark;
    if (p.context != nullptr) {
      const bool open_at_end = p.problem_mark.index >= characters;
      const bool key_without_colon = std::string_view(p.context) == "while scanning a simple key";
      if (open_at_end || key_without_colon) mark = p.context_mark;
    }
    line = static_cast<int>(mark.line) + 1;
    if (mark.index >= characters) {
      // Noticed only at the end of the text: the fault is on its last line with content, not
      // on the empty line after its final line break.
      size_t end = text.find_last_not_of(" \t\r\n");
      if (end != std::string_view::npos) {
        line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(end), '\n'));
      }
    }
  }
  if (line != 0) line += line_offset;
  const char* problem = p.problem;
  if (problem == nullptr || *problem == '\0') problem = "unknown problem parsing YAML content";
  return Fail(problem, line);
}

struct ParserGuard {
  yaml_parser_t parser;
  ParserGuard() { yaml_parser_initialize(&parser); }
  ~ParserGuard() { yaml_parser_delete(&parser); }
};

struct EventGuard {
  yaml_event_t event{};
  bool live = false;
  ~EventGuard() { Reset(); }
  void Reset() {
    if (live) yaml_event_delete(&event);
    live = false;
  }
};

ScalarStyle StyleOf(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::kSingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::kDoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return ScalarStyle::kLiteral;
    case YAML_FOLDED_SCALAR_STYLE:
      return ScalarStyle::kFolded;
    default:
      return ScalarStyle::kPlain;
  }
}


// Comments, which libyaml's events do not carry, are taken from the text between the events:
// everything there is white space, indicators or a comment, never a scalar's content. A
// comment on the line where the previous node ended is that node's line comment; comment
// lines above a node are the head comment of the mapping key or sequence item they stand
// before; comment lines that stay indented under a collection that ends after them are the
// foot comment of its last entry. Comments at the very top, separated from the content by a
// blank line, are the document's head comment; those at the very end the root's foot comment.
class Comments {
 public:
  // `first_line` is the number of the text's first line.
  Comments(std::string_view text, int first_line) : text_(text), line_(first_line) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    // Text in UTF-16 is read without its comments: they are found by walking UTF-8.
    if (IsUtf16(text_)) pos_ = text_.size();
  }


  // Reads the text up to the character index `index` (libyaml counts characters), collecting
  // the comments in it.
  void Gap(size_t index) { Advance(index, true); }
  // Skips over a node's own text.
  void Skip(size_t index) { Advance(index, false); }

  void Ended(const Node& node, int end_line) {
    last_ = node;
    last_line_ = end_line;
  }
  void Closed(const Node& collection) { closed_.push_back(collection); }

  // A node starts at `column` (1-based) with `stack` the open collections around it.
  void Starting(Node node, const std::vector<Node>& stack, Document* doc, bool first_in_doc) {
    // An item of a block sequence stands at its dash, the sequence's column.
    int column = node.column();
    if (!stack.empty() && stack.back().IsSequence() && !stack.back().flow()) column = stack.back().column();
    std::vector<Line> head = Classify(column);
    if (head.empty() && carry_.empty()) return;
    head.insert(head.begin(), carry_.begin(), carry_.end());
    carry_.clear();
    if (first_in_doc) {
      // Up to the last blank line before the content: the document's own comment.
      size_t split = 0;
      for (size_t i = 1; i <= head.size(); ++i) {
        bool blank = i == head.size() ? node.line() > head.back().line + 1 : head[i].blank_before;
        if (blank) split = i;
      }
      doc->head_comment = Join(head, 0, split);
      head.erase(head.begin(), head.begin() + static_cast<long>(split));
      if (head.empty()) return;
      head.front().blank_before = false;
    }
    const bool root = stack.empty();
    const bool value = !root && stack.back().IsMapping() && stack.back().content().size() % 2 == 1;
    const bool collection = node.IsSequence() || node.IsMapping();
    if ((root || value) && collection) {
      carry_ = std::move(head);  // they stand before the collection's first entry
      return;
    }
    if (root) {
      doc->head_comment = Append(doc->head_comment, Join(head, 0, head.size()));
    } else if (value) {
      Node key = stack.back().content().back();
      key.SetHeadComment(Append(key.HeadComment(), Join(head, 0, head.size())));
    } else {
      node.SetHeadComment(Append(node.HeadComment(), Join(head, 0, head.size())));
    }
  }

  // The document ends: what is left belongs to the root's foot.
  void Ending(Document* doc) {
    std::vector<Line> rest = Classify(0, doc->root);
    rest.insert(rest.begin(), carry_.begin(), carry_.end());
    carry_.clear();
    last_ = Node();
    if (rest.empty()) return;
    if (doc->root) {
      doc->root.SetFootComment(Append(doc->root.FootComment(), Join(rest, 0, rest.size())));
    } else {
      doc->head_comment = Append(doc->head_comment, Join(rest, 0, rest.size()));
    }
  }

 private:
  struct Line {
    std::string text;
    int line = 0;
    int column = 0;  // 1-based
    bool blank_before = false;
  };

  static std::string Append(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + "\n" + b;
  }

  static std::string Join(const std::vector<Line>& lines, size_t from, size_t to) {
    // A blank line before the first line (after a foot comment) is kept as an empty line.
    std::string out = from < to && lines[from].blank_before ? "\n" : "";
    for (size_t i = from; i < to; ++i) {
      if (i > from) out += lines[i].blank_before ? "\n\n" : "\n";
      out += lines[i].text;
    }
    return out;
  }

  // Pending comment lines that are the foot of a collection ending before a node at `column`
  // go there; the others are given back, in order, as the head of what comes next. At the
  // end of a document (`root` given) the root's own lines are left to the caller.
  std::vector<Line> Classify(int column, const Node& root = Node()) {
    std::vector<Line> head;
    for (Line& l : pending_) {
      Node owner;
      if (head.empty()) {
        for (const Node& c : closed_) {  // innermost first
          if (c.column() <= l.column && c.column() > column && c.size() > 0 && !c.Same(root)) {
            owner = c;
            break;
          }
        }
      }
      if (!owner) {
        head.push_back(std::move(l));
        continue;
      }
      Node last = owner.IsSequence() ? owner.content().back() : owner.KeyAt(owner.size() - 1);
      std::string foot = last.FootComment();
      if (!foot.empty()) foot += l.blank_before ? "\n\n" : "\n";
      last.SetFootComment(foot + l.text);
    }
    pending_.clear();
    closed_.clear();
    return head;
  }

  void Advance(size_t index, bool collect) {
    while (index_ < index && pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n' || (c == '\r' && (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '\n'))) {
        if (collect && !seen_) blank_ = true;
        ++line_;
        column_ = 0;
        seen_ = false;
        Step();
        continue;
      }
      if (collect && c == '#') {
        size_t end = pos_;
        while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r') ++end;
        std::string_view body = text_.substr(pos_, end - pos_);
        while (!body.empty() && (body.back() == ' ' || body.back() == '\t')) body.remove_suffix(1);
        Take(std::string(body));
        while (pos_ < end && index_ < index) Step();
        seen_ = true;
        blank_ = false;
        continue;
      }
      if (c != ' ' && c != '\t' && c != '\r') {
        seen_ = true;
        blank_ = false;
      }
      Step();
    }
  }

  void Take(std::string body) {
    if (last_ && line_ == last_line_ && last_.LineComment().empty()) {
      last_.SetLineComment(std::move(body));
      return;
    }
    Line l;
    l.text = std::move(body);
    l.line = line_;
    l.column = column_ + 1;
    l.blank_before = blank_ && !pending_.empty();
    pending_.push_back(std::move(l));
  }

  void Step() {
    const auto lead = static_cast<unsigned char>(text_[pos_]);
    size_t w = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
    pos_ = std::min(text_.size(), pos_ + w);
    ++index_;
    ++column_;
  }

  std::string_view text_;
  size_t pos_ = 0;    // byte offset
  size_t index_ = 0;  // character index, as libyaml's marks count
  int line_;
  int column_ = 0;
  bool seen_ = false;   // something other than white space on this line
  bool blank_ = false;  // a blank line since the last thing seen
  Node last_;
  int last_line_ = 0;
  std::vector<Line> pending_;
  std::vector<Node> closed_;
  std::vector<Line> carry_;
};

// Turns libyaml's character indexes into byte offsets of the UTF-8 text. Marks come nearly in
// order, so a cursor that walks from the last one costs little; a UTF-16 text (transcoded by
// libyaml) has no byte offsets of this kind and keeps 0.
class ByteOffsets {
 public:
  explicit ByteOffsets(std::string_view text) : text_(text) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = start_ = 3;
    utf16_ = IsUtf16(text_);
  }

  size_t At(size_t index) {
    if (utf16_) return 0;
    while (index_ > index && pos_ > start_) {
      do {
        --pos_;
      } while (pos_ > start_ && (static_cast<unsigned char>(text_[pos_]) & 0xC0) == 0x80);
      --index_;
    }
    while (index_ < index && pos_ < text_.size()) {
      const auto lead = static_cast<unsigned char>(text_[pos_]);
      size_t w = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
      pos_ = std::min(text_.size(), pos_ + w);
      ++index_;
    }
    return pos_;
  }

 private:
  std::string_view text_;
  size_t start_ = 0;
  size_t pos_ = 0;
  size_t index_ = 0;
  bool utf16_ = false;
};

Result<std::vector<Document>> Run(std::string_view text, const ParseOptions& options,
                                  bool first_only) {
  ParserGuard g;
  yaml_parser_set_input_string(&g.parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  std::vector<Document> docs;
  Document doc;
  std::vector<Node> stack;                 // open collections
  std::map<std::string, Node> anchors;     // anchor name -> node (this document)
  std::vector<std::string> open_anchors;   // anchors of the open collections
  EventGuard ev;
  Comments comments(text, 1 + options.line_offset);
  ByteOffsets offsets(text);
  bool first_in_doc = false;
  for (;;) {
    ev.Reset();
    if (!yaml_parser_parse(&g.parser, &ev.event)) {
      return FromParser(g.parser, text, options.line_offset);
    }
    ev.live = true;
    const yaml_event_t& e = ev.event;
    int line = static_cast<int>(e.start_mark.line) + 1 + options.line_offset;
    int column = static_cast<int>(e.start_mark.column) + 1;
    comments.Gap(e.start_mark.index);
    Node node;
    bool opens = false;
    const char* anchor = nullptr;
    switch (e.type) {
      case YAML_STREAM_START_EVENT:
      case YAML_NO_EVENT:
        continue;
      case YAML_STREAM_END_EVENT:
        return docs;
      case YAML_DOCUMENT_START_EVENT:
        doc = Document();
        doc.explicit_start = !e.data.document_start.implicit;
        anchors.clear();
        first_in_doc = true;
        continue;
      case YAML_DOCUMENT_END_EVENT:
        comments.Ending(&doc);
        doc.explicit_end = !e.data.document_end.implicit;
        docs.push_back(std::move(doc));
        if (first_only) return docs;
        continue;
      case YAML_ALIAS_EVENT: {
        std::string name(reinterpret_cast<const char*>(e.data.alias.anchor));
        for (const auto& open : open_anchors) {
          if (open == name) return Fail("anchor '" + name + "' value contains itself", line);
        }
        auto it = anchors.find(name);
        if (it == anchors.end()) return Fail("unknown anchor '" + name + "' referenced", line);
        node = Node::Alias(it->second);
        break;
      }
      case YAML_SCALAR_EVENT: {
        const auto& s = e.data.scalar;
        node = Node::Scalar(std::string(reinterpret_cast<const char*>(s.value), s.length));
        node.SetStyle(StyleOf(s.style));
        if (s.tag != nullptr) {
          std::string tag = ShortTag(reinterpret_cast<const char*>(s.tag));
          if (tag == "!") {
            node.SetTag(std::string(kStrTag));
          } else {
            node.SetTag(tag);
            node.SetTagged(true);
          }
        } else if (node.style() != ScalarStyle::kPlain) {
          node.SetTag(std::string(kStrTag));
        }
        anchor = reinterpret_cast<const char*>(s.anchor);
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        bool seq = e.type == YAML_SEQUENCE_START_EVENT;
        node = seq ? Node::Sequence() : Node::Mapping();
        const yaml_char_t* tag = seq ? e.data.sequence_start.tag : e.data.mapping_start.tag;
        if (tag != nullptr) {
          std::string t = ShortTag(reinterpret_cast<const char*>(tag));
          if (t != "!") {
            node.SetTag(t);
            node.SetTagged(true);
          }
        }
        node.SetFlow(seq ? e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                         : e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE);
        anchor = reinterpret_cast<const char*>(seq ? e.data.sequence_start.anchor
                                                   : e.data.mapping_start.anchor);
        opens = true;
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        if (stack.empty()) return Fail("unbalanced collection end", line);
        Node done = stack.back();
        stack.pop_back();
        comments.Skip(e.end_mark.index);
        comments.Closed(done);
        if (done.flow()) comments.Ended(done, static_cast<int>(e.end_mark.line) + 1 + options.line_offset);
        if (!done.anchor().empty()) {
          open_anchors.pop_back();
          anchors[done.anchor()] = done;
        }
        continue;
      }
    }
    node.SetPosition(line, column);
    node.SetOffset(offsets.At(e.start_mark.index));
    comments.Starting(node, stack, &doc, first_in_doc);
    first_in_doc = false;
    comments.Skip(opens ? e.start_mark.index : e.end_mark.index);
    if (!opens) comments.Ended(node, static_cast<int>(e.end_mark.line) + 1 + options.line_offset);
    if (anchor != nullptr) {
      node.SetAnchor(anchor);
      if (!opens) anchors[anchor] = node;
    }
    if (stack.empty()) {
      doc.root = node;
    } else {
      stack.back().mutable_content().push_back(node);
    }
    if (opens) {
      if (static_cast<int>(stack.size()) >= options.max_depth) {
        return Fail("exceeded max depth of " + std::to_string(options.max_depth), line);
      }
      stack.push_back(node);
      if (anchor != nullptr) open_anchors.push_back(anchor);
    }
  }
}

// Aliases may expand a small text into an enormous value; past a ratio of expanded to
// written nodes the document is refused rather than built.
double AllowedAliasRatio(int64_t decoded) {
  constexpr double kLow = 400000, kHigh = 4000000;
  if (decoded <= kLow) return 0.99;
  if (decoded >= kHigh) return 0.10;
  return 0.99 - 0.89 * ((static_cast<double>(decoded) - kLow) / (kHigh - kLow));
}

class ExpansionWalk {
 public:
  Result<void> Visit(const Node& node, int depth) {
    if (depth > 2 * kMaxDepth) {
      return Error("yaml: exceeded max depth of " + std::to_string(kMaxDepth));
    }
    ++decoded_;
    if (alias_depth_ > 0) ++aliased_;
    if (aliased_ > 100 && decoded_ > 1000 &&
        static_cast<double>(aliased_) / static_cast<double>(decoded_) >
            AllowedAliasRatio(decoded_)) {
      return Error("yaml: document contains excessive aliasing");
    }
    if (!node) return Ok();
    if (node.IsAlias()) {
      ++alias_depth_;
      auto r = Visit(node.AliasTarget(), depth + 1);
      --alias_depth_;
      return r;
    }
    // Keys and values alike: a merge key's source is an alias among them, so what a merge
    // brings in counts as expanded.
    for (const Node& child : node.content()) VEXA_CHECK(Visit(child, depth + 1));
    return Ok();
  }

 private:
  int64_t decoded_ = 0;
  int64_t aliased_ = 0;
  int alias_depth_ = 0;
};

Result<std::vector<Document>> RunBounded(std::string_view text, const ParseOptions& options,
                                         bool first_only) {
  if (options.max_bytes != 0 && text.size() > options.max_bytes) {
    return Error("yaml: input of " + std::to_string(text.size()) +
                 " bytes is larger than the limit of " + std::to_string(options.max_bytes));
  }
  VEXA_TRY(auto docs, Run(text, options, first_only));
  if (options.refuse_excessive_aliasing) {
    for (const Document& d : docs) VEXA_CHECK(CheckAliasExpansion(d.root));
  }
  return docs;
}

}  // namespace parse_impl

Result<std::vector<Document>> ParseStream(std::string_view text, const ParseOptions& options) {
  return parse_impl::RunBounded(text, options, false);
}

Result<Node> Parse(std::string_view text, const ParseOptions& options) {
  VEXA_TRY(auto docs, parse_impl::RunBounded(text, options, true));
  if (docs.empty()) return Node();
  return docs.front().root;
}

Result<void> CheckAliasExpansion(const Node& root) {
  parse_impl::ExpansionWalk walk;
  return walk.Visit(root, 0);
}

}  // namespace vexa::yaml
