// The parser: libyaml's event stream turned into node trees, and its problems into errors.
#include "internal/yaml/parse.h"

#include <yaml.h>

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

// The line a libyaml problem is reported at. Scanner marks point at the line before the one
// a reader counts, parser marks do not; the context mark wins when there is one. This is the
// numbering users already see from other tools reading the same files.
Error FromParser(const yaml_parser_t& p) {
  int line = 0;
  bool scanner = p.error == YAML_SCANNER_ERROR;
  if (p.context_mark.line != 0) {
    line = static_cast<int>(p.context_mark.line) + (scanner ? 1 : 0);
  } else if (p.problem_mark.line != 0) {
    line = static_cast<int>(p.problem_mark.line) + (scanner ? 1 : 0);
  }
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
  for (;;) {
    ev.Reset();
    if (!yaml_parser_parse(&g.parser, &ev.event)) return FromParser(g.parser);
    ev.live = true;
    const yaml_event_t& e = ev.event;
    int line = static_cast<int>(e.start_mark.line) + 1;
    int column = static_cast<int>(e.start_mark.column) + 1;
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
        continue;
      case YAML_DOCUMENT_END_EVENT:
        doc.explicit_end = !e.data.document_end.implicit;
        docs.push_back(std::move(doc));
        if (first_only) return docs;
        continue;
      case YAML_ALIAS_EVENT: {
        std::string name(reinterpret_cast<const char*>(e.data.alias.anchor));
        for (const auto& open : open_anchors) {
          if (open == name) return Fail("anchor '" + name + "' value contains itself", 0);
        }
        auto it = anchors.find(name);
        if (it == anchors.end()) return Fail("unknown anchor '" + name + "' referenced", 0);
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
        if (!done.anchor().empty()) {
          open_anchors.pop_back();
          anchors[done.anchor()] = done;
        }
        continue;
      }
    }
    node.SetPosition(line, column);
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
