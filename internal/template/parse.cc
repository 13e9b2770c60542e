// The template parser: tokens to trees, with the original language's error texts
// ("template: NAME:LINE: function "foo" not defined").
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/template/ast.h"
#include "internal/template/lex.h"

namespace vexa::tmpl::ast {

namespace parse_impl {

using lex::Tok;
using lex::Token;

// Deeper nesting than this is refused, so that hostile input cannot exhaust the stack of the
// parser or of the executor.
constexpr int kMaxDepth = 500;

struct ParseFailure {
  std::string message;
};

// Go's strconv.Unquote for "..." and `...` literals.
bool UnquoteChar(std::string_view& s, char quote, std::string& out) {
  auto hexval = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (s.empty()) return false;
  char c = s[0];
  if (c == quote && (quote == '\'' || quote == '"')) return false;
  if (static_cast<unsigned char>(c) >= 0x80) {
    auto d = text::DecodeRune(s);
    out.append(s.substr(0, d.size));
    s.remove_prefix(d.size);
    return true;
  }
  if (c != '\\') {
    out += c;
    s.remove_prefix(1);
    return true;
  }
  if (s.size() < 2) return false;
  char e = s[1];
  s.remove_prefix(2);
  switch (e) {
    case 'a': out += '\a'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'v': out += '\v'; return true;
    case '\\': out += '\\'; return true;
    case '\'':
    case '"':
      if (e != quote) return false;
      out += e;
      return true;
    case 'x':
    case 'u':
    case 'U': {
      std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < n) return false;
      std::uint32_t v = 0;
      for (std::size_t i = 0; i < n; ++i) {
        int h = hexval(s[i]);
        if (h < 0) return false;
        v = v * 16 + static_cast<std::uint32_t>(h);
      }
      s.remove_prefix(n);
      if (e == 'x') {
        out += static_cast<char>(v);
        return true;
      }
      if (!text::ValidRune(v)) return false;
      text::AppendRune(out, v);
      return true;
    }
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
      std::uint32_t v = static_cast<std::uint32_t>(e - '0');
      if (s.size() < 2) return false;
      for (int i = 0; i < 2; ++i) {
        if (s[i] < '0' || s[i] > '7') return false;
        v = v * 8 + static_cast<std::uint32_t>(s[i] - '0');
      }
      if (v > 255) return false;
      s.remove_prefix(2);
      out += static_cast<char>(v);
      return true;
    }
    default:
      return false;
  }
}

bool Unquote(std::string_view q, std::string& out) {
  if (q.size() < 2) return false;
  char quote = q[0];
  if (quote != q.back()) return false;
  std::string_view body = q.substr(1, q.size() - 2);
  if (quote == '`') {
    if (body.find('`') != std::string_view::npos) return false;
    for (char c : body) {
      if (c != '\r') out += c;
    }
    return true;
  }
  if (quote != '"') return false;
  while (!body.empty()) {
    if (body[0] == '\n') return false;
    if (!UnquoteChar(body, '"', out)) return false;
  }
  return true;
}

// Integer parsing with Go's base prefixes (0x, 0o, 0b, a leading 0 for octal) and underscores.
bool ParseUnsigned(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  int base = 10;
  if (s.size() > 1 && s[0] == '0') {
    char p = s[1];
    if (p == 'x' || p == 'X') {
      base = 16;
      s.remove_prefix(2);
    } else if (p == 'o' || p == 'O') {
      base = 8;
      s.remove_prefix(2);
    } else if (p == 'b' || p == 'B') {
      base = 2;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  std::uint64_t v = 0;
  bool any = false;
  for (char c : s) {
    if (c == '_') continue;
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    if (v > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) / static_cast<unsigned>(base)) {
      return false;
    }
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    any = true;
  }
  if (!any) return false;
  out = v;
  return true;
}

bool ParseSigned(std::string_view s, std::int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  std::uint64_t u = 0;
  if (!ParseUnsigned(s, u)) return false;
  if (neg) {
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) return false;
    out = static_cast<std::int64_t>(0 - u);
  } else {
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
  }
  return true;
}

bool ParseFloat(std::string_view s, double& out) {
  std::string clean;
  for (char c : s) {
    if (c != '_') clean += c;
  }
  if (clean.empty()) return false;
  const char* begin = clean.c_str();
  char* end = nullptr;
  errno = 0;
  double d = std::strtod(begin, &end);
  if (end != begin + clean.size() || errno == ERANGE) return false;
  out = d;
  return true;
}

class Parser {
 public:
  Parser(TreeSet& set, std::string name, std::shared_ptr<const std::string> source)
      : set_(set), name_(std::move(name)), source_(std::move(source)) {
    tokens_ = lex::Lex(*source_);
  }

  void Run() {
    auto tree = NewTree(name_);
    vars_ = {"$"};
    tree->root = New<ListNode>(Peek().pos);
    while (Peek().type != Tok::kEOF) {
      if (Peek().type == Tok::kLeftDelim) {
        std::size_t mark = i_;
        Next();
        if (NextNonSpace().type == Tok::kDefine) {
          ParseDefinition();
          continue;
        }
        i_ = mark;
      }
      Node* n = TextOrAction();
      if (n->type == NodeType::kEnd || n->type == NodeType::kElse) {
        Errorf("unexpected " + n->String());
      }
      tree->root->nodes.push_back(n);
    }
    Add(tree);
  }

 private:
  template <typename T, typename... A>
  T* New(A&&... args) {
    auto node = std::make_unique<T>(std::forward<A>(args)...);
    T* raw = node.get();
    set_.nodes.push_back(std::move(node));
    return raw;
  }

  std::shared_ptr<Tree> NewTree(std::string name) {
    auto t = std::make_shared<Tree>();
    t->name = std::move(name);
    t->parse_name = name_;
    t->source = source_;
    return t;
  }

  // A tree replaces an existing one of its name only when one of them is empty, as a later
  // `define` may fill a `block`'s default.
  void Add(const std::shared_ptr<Tree>& t) {
    auto it = set_.trees.find(t->name);
    if (it == set_.trees.end() || IsEmptyTree(it->second->root)) {
      set_.trees[t->name] = t;
      return;
    }
    if (!IsEmptyTree(t->root)) {
      Errorf("template: multiple definition of template " + Quote(t->name));
    }
  }

  static bool IsEmptyTree(const Node* n) {
    if (n == nullptr) return true;
    switch (n->type) {
      case NodeType::kList:
        for (const Node* c : static_cast<const ListNode*>(n)->nodes) {
          if (!IsEmptyTree(c)) return false;
        }
        return true;
      case NodeType::kText:
        return text::TrimSpace(static_cast<const TextNode*>(n)->text).empty();
      case NodeType::kComment:
        return true;
      default:
        return false;
    }
  }

  [[noreturn]] void Errorf(const std::string& msg) {
    int line = tokens_[std::min(max_seen_, tokens_.size() - 1)].line;
    throw ParseFailure{"template: " + name_ + ":" + std::to_string(line) + ": " + msg};
  }

  const Token& Next() {
    std::size_t k = std::min(i_, tokens_.size() - 1);
    if (i_ < tokens_.size()) ++i_;
    max_seen_ = std::max(max_seen_, k);
    return tokens_[k];
  }
  void Backup() {
    if (i_ > 0) --i_;
  }
  const Token& Peek() {
    std::size_t k = std::min(i_, tokens_.size() - 1);
    max_seen_ = std::max(max_seen_, k);
    return tokens_[k];
  }
  const Token& NextNonSpace() {
    for (;;) {
      const Token& t = Next();
      if (t.type != Tok::kSpace) return t;
    }
  }
  const Token& PeekNonSpace() {
    const Token& t = NextNonSpace();
    Backup();
    return t;
  }
  const Token& Expect(Tok want, const std::string& context) {
    const Token& t = NextNonSpace();
    if (t.type != want) Unexpected(t, context);
    return t;
  }

  [[noreturn]] void Unexpected(const Token& t, const std::string& context) {
    if (t.type == Tok::kError) {
      std::string extra;
      if (action_line_ != 0 && action_line_ != t.line) {
        extra = " in action started at " + name_ + ":" + std::to_string(action_line_);
        if (t.val.ends_with(" action")) extra = extra.substr(std::string_view(" in action").size());
      }
      Errorf(t.val + extra);
    }
    Errorf("unexpected " + lex::TokenString(t) + " in " + context);
  }

  struct DepthGuard {
    Parser* p;
    explicit DepthGuard(Parser* pp) : p(pp) {
      if (++p->depth_ > kMaxDepth) p->Errorf("max expression depth exceeded");
    }
    ~DepthGuard() { --p->depth_; }
  };

  void ParseDefinition() {
    const std::string context = "define clause";
    const Token& name_tok = NextNonSpace();
    if (name_tok.type != Tok::kString && name_tok.type != Tok::kRawString) Unexpected(name_tok, context);
    std::string name;
    if (!Unquote(name_tok.val, name)) Errorf("invalid syntax");
    Expect(Tok::kRightDelim, context);
    auto tree = NewTree(name);
    auto saved_vars = vars_;
    vars_ = {"$"};
    auto [list, end] = ItemList();
    if (end->type != NodeType::kEnd) Errorf("unexpected " + end->String() + " in " + context);
    tree->root = list;
    vars_ = saved_vars;
    Add(tree);
  }

  std::pair<ListNode*, Node*> ItemList() {
    ListNode* list = New<ListNode>(PeekNonSpace().pos);
    while (PeekNonSpace().type != Tok::kEOF) {
      Node* n = TextOrAction();
      if (n->type == NodeType::kEnd || n->type == NodeType::kElse) return {list, n};
      list->nodes.push_back(n);
    }
    Errorf("unexpected EOF");
  }

  Node* TextOrAction() {
    const Token& t = NextNonSpace();
    switch (t.type) {
      case Tok::kText:
        return New<TextNode>(t.pos, t.val);
      case Tok::kLeftDelim: {
        int saved = action_line_;
        action_line_ = t.line;
        Node* n = Action();
        action_line_ = saved;
        return n;
      }
      case Tok::kComment:
        return New<CommentNode>(t.pos, t.val);
      default:
        Unexpected(t, "input");
    }
  }

  Node* Action() {
    const Token& t = NextNonSpace();
    switch (t.type) {
      case Tok::kBlock:
        return BlockControl();
      case Tok::kBreak:
        return BreakOrContinue(t, NodeType::kBreak, "{{break}}");
      case Tok::kContinue:
        return BreakOrContinue(t, NodeType::kContinue, "{{continue}}");
      case Tok::kElse:
        return ElseControl();
      case Tok::kEnd:
        return New<MarkerNode>(NodeType::kEnd, Expect(Tok::kRightDelim, "end").pos, t.line);
      case Tok::kIf:
        return BranchControl(NodeType::kIf, "if");
      case Tok::kRange:
        return BranchControl(NodeType::kRange, "range");
      case Tok::kTemplate:
        return TemplateControl();
      case Tok::kWith:
        return BranchControl(NodeType::kWith, "with");
      default:
        break;
    }
    Backup();
    const Token& p = Peek();
    int pos = p.pos, line = p.line;
    return New<ActionNode>(pos, line, Pipeline("command", Tok::kRightDelim));
  }

  Node* BreakOrContinue(const Token& t, NodeType type, const std::string& word) {
    int pos = t.pos, line = t.line;
    const Token& n = NextNonSpace();
    if (n.type != Tok::kRightDelim) Unexpected(n, word);
    if (range_depth_ == 0) Errorf(word + " outside {{range}}");
    return New<MarkerNode>(type, pos, line);
  }

  Node* ElseControl() {
    const Token& peek = PeekNonSpace();
    if (peek.type == Tok::kIf || peek.type == Tok::kWith) {
      return New<MarkerNode>(NodeType::kElse, peek.pos, peek.line);
    }
    const Token& t = Expect(Tok::kRightDelim, "else");
    return New<MarkerNode>(NodeType::kElse, t.pos, t.line);
  }

  Node* BranchControl(NodeType type, const std::string& context) {
    DepthGuard guard(this);
    std::size_t saved_vars = vars_.size();
    PipeNode* pipe = Pipeline(context, Tok::kRightDelim);
    if (type == NodeType::kRange) ++range_depth_;
    auto [list, next] = ItemList();
    if (type == NodeType::kRange) --range_depth_;
    ListNode* else_list = nullptr;
    if (next->type == NodeType::kElse) {
      // "{{else if x}}" and "{{else with x}}" are "{{else}}{{if x}}...{{end}}{{end}}": the
      // nested branch consumes the single {{end}} that closes the whole chain.
      if (type == NodeType::kIf && Peek().type == Tok::kIf) {
        Next();
        else_list = New<ListNode>(next->pos);
        else_list->nodes.push_back(BranchControl(NodeType::kIf, "if"));
      } else if (type == NodeType::kWith && Peek().type == Tok::kWith) {
        Next();
        else_list = New<ListNode>(next->pos);
        else_list->nodes.push_back(BranchControl(NodeType::kWith, "with"));
      } else {
        Node* end;
        std::tie(else_list, end) = ItemList();
        if (end->type != NodeType::kEnd) Errorf("expected end; found " + end->String());
      }
    }
    vars_.resize(saved_vars);
    return New<BranchNode>(type, pipe->pos, pipe->line, pipe, list, else_list);
  }

  std::string TemplateName(const Token& t, const std::string& context) {
    if (t.type != Tok::kString && t.type != Tok::kRawString) Unexpected(t, context);
    std::string name;
    if (!Unquote(t.val, name)) Errorf("invalid syntax");
    return name;
  }

  Node* TemplateControl() {
    const std::string context = "template clause";
    const Token& t = NextNonSpace();
    int pos = t.pos, line = t.line;
    std::string name = TemplateName(t, context);
    PipeNode* pipe = nullptr;
    if (NextNonSpace().type != Tok::kRightDelim) {
      Backup();
      pipe = Pipeline(context, Tok::kRightDelim);
    }
    return New<TemplateNode>(pos, line, name, pipe);
  }

  // {{block "name" pipeline}} body {{end}}: defines "name" and invokes it.
  Node* BlockControl() {
    DepthGuard guard(this);
    const std::string context = "block clause";
    const Token& t = NextNonSpace();
    int pos = t.pos, line = t.line;
    std::string name = TemplateName(t, context);
    PipeNode* pipe = Pipeline(context, Tok::kRightDelim);
    auto tree = NewTree(name);
    auto saved_vars = vars_;
    int saved_range_depth = range_depth_;
    vars_ = {"$"};
    range_depth_ = 0;
    auto [list, end] = ItemList();
    if (end->type != NodeType::kEnd) Errorf("unexpected " + end->String() + " in " + context);
    vars_ = saved_vars;
    range_depth_ = saved_range_depth;
    tree->root = list;
    Add(tree);
    return New<TemplateNode>(pos, line, name, pipe);
  }

  PipeNode* Pipeline(const std::string& context, Tok end) {
    DepthGuard guard(this);
    const Token& first = PeekNonSpace();
    PipeNode* pipe = New<PipeNode>(first.pos, first.line);
    // Declarations: "$x :=", "$x =", and in range "$i, $e :=".
    for (bool more = true; more;) {
      more = false;
      if (PeekNonSpace().type != Tok::kVariable) break;
      std::size_t var_index = i_;
      while (tokens_[var_index].type == Tok::kSpace) ++var_index;
      const Token v = NextNonSpace();
      const Token after = Peek();
      const Token next = PeekNonSpace();
      if (next.type == Tok::kAssign || next.type == Tok::kDeclare) {
        pipe->is_assign = next.type == Tok::kAssign;
        NextNonSpace();
        pipe->decl.push_back(New<VariableNode>(v.pos, std::vector<std::string>{v.val}));
        vars_.push_back(v.val);
      } else if (next.type == Tok::kChar && next.val == ",") {
        NextNonSpace();
        pipe->decl.push_back(New<VariableNode>(v.pos, std::vector<std::string>{v.val}));
        vars_.push_back(v.val);
        if (context == "range" && pipe->decl.size() < 2) {
          Tok t = PeekNonSpace().type;
          if (t == Tok::kVariable || t == Tok::kRightDelim || t == Tok::kRightParen) {
            more = true;
            continue;
          }
          Errorf("range can only initialize variables");
        }
        Errorf("too many declarations in " + context);
      } else {
        (void)after;
        i_ = var_index;  // an operand after all: read it again below
      }
    }
    for (;;) {
      const Token& t = NextNonSpace();
      if (t.type == end) {
        CheckPipeline(pipe, context);
        return pipe;
      }
      switch (t.type) {
        case Tok::kBool: case Tok::kCharConstant: case Tok::kDot: case Tok::kField:
        case Tok::kIdentifier: case Tok::kNumber: case Tok::kNil: case Tok::kRawString:
        case Tok::kString: case Tok::kVariable: case Tok::kLeftParen:
          Backup();
          pipe->cmds.push_back(Command());
          break;
        default:
          Unexpected(t, context);
      }
    }
  }

  void CheckPipeline(PipeNode* pipe, const std::string& context) {
    if (pipe->cmds.empty()) Errorf("missing value for " + context);
    for (std::size_t i = 1; i < pipe->cmds.size(); ++i) {
      switch (pipe->cmds[i]->args[0]->type) {
        case NodeType::kBool: case NodeType::kDot: case NodeType::kNil: case NodeType::kNumber:
        case NodeType::kString:
          Errorf("non executable command in pipeline stage " + std::to_string(i + 1));
        default:
          break;
      }
    }
  }

  CommandNode* Command() {
    CommandNode* cmd = New<CommandNode>(PeekNonSpace().pos);
    for (;;) {
      PeekNonSpace();
      if (Node* operand = Operand()) cmd->args.push_back(operand);
      const Token& t = Next();
      if (t.type == Tok::kSpace) continue;
      if (t.type == Tok::kRightDelim || t.type == Tok::kRightParen) {
        Backup();
      } else if (t.type != Tok::kPipe) {
        Unexpected(t, "operand");
      }
      break;
    }
    if (cmd->args.empty()) Errorf("empty command");
    return cmd;
  }

  Node* Operand() {
    Node* node = Term();
    if (node == nullptr) return nullptr;
    if (Peek().type == Tok::kField) {
      ChainNode* chain = New<ChainNode>(Peek().pos, node);
      while (Peek().type == Tok::kField) chain->field.push_back(Next().val.substr(1));
      switch (node->type) {
        case NodeType::kField: {
          auto ident = static_cast<FieldNode*>(node)->ident;
          ident.insert(ident.end(), chain->field.begin(), chain->field.end());
          return New<FieldNode>(chain->pos, std::move(ident));
        }
        case NodeType::kVariable: {
          auto ident = static_cast<VariableNode*>(node)->ident;
          ident.insert(ident.end(), chain->field.begin(), chain->field.end());
          return New<VariableNode>(chain->pos, std::move(ident));
        }
        case NodeType::kBool: case NodeType::kString: case NodeType::kNumber: case NodeType::kNil:
        case NodeType::kDot:
          Errorf("unexpected . after term " + Quote(node->String()));
        default:
          return chain;
      }
    }
    return node;
  }

  Node* Term() {
    const Token& t = NextNonSpace();
    switch (t.type) {
      case Tok::kIdentifier: {
        auto* id = New<IdentifierNode>(t.pos, t.val);
        if (const Func* f = set_.funcs.Find(t.val)) {
          (void)f;
          id->func = FindShared(t.val);
        } else {
          id->builtin = LookupBuiltin(t.val);
          if (id->builtin == Builtin::kNone) Errorf("function " + Quote(t.val) + " not defined");
        }
        return id;
      }
      case Tok::kDot:
        return New<DotNode>(t.pos);
      case Tok::kNil:
        return New<NilNode>(t.pos);
      case Tok::kVariable: {
        for (const auto& v : vars_) {
          if (v == t.val) return New<VariableNode>(t.pos, std::vector<std::string>{t.val});
        }
        Errorf("undefined variable " + Quote(t.val));
      }
      case Tok::kField:
        return New<FieldNode>(t.pos, std::vector<std::string>{t.val.substr(1)});
      case Tok::kBool:
        return New<BoolNode>(t.pos, t.val == "true");
      case Tok::kCharConstant:
      case Tok::kNumber:
        return Number(t);
      case Tok::kLeftParen:
        return Pipeline("parenthesized pipeline", Tok::kRightParen);
      case Tok::kString:
      case Tok::kRawString: {
        std::string s;
        if (!Unquote(t.val, s)) Errorf("invalid syntax");
        return New<StringNode>(t.pos, t.val, std::move(s));
      }
      default:
        Backup();
        return nullptr;
    }
  }

  std::shared_ptr<const Func> FindShared(const std::string& name);

  NumberNode* Number(const Token& t) {
    auto* n = New<NumberNode>(t.pos, t.val);
    const std::string& text = t.val;
    if (t.type == Tok::kCharConstant) {
      std::string_view body = std::string_view(text).substr(1);
      std::string out;
      std::string_view rest = body;
      // Decode one character into `out`, then expect the closing quote.
      if (!UnquoteChar(rest, '\'', out)) Errorf("invalid syntax");
      if (rest != "'") Errorf("malformed character constant: " + text);
      char32_t r;
      if (out.size() == 1) {
        r = static_cast<unsigned char>(out[0]);
      } else {
        r = text::DecodeRune(out).rune;
      }
      n->is_int = n->is_uint = n->is_float = true;
      n->i = r;
      n->u = r;
      n->f = r;
      return n;
    }
    std::uint64_t u = 0;
    if (ParseUnsigned(text, u)) {
      n->is_uint = true;
      n->u = u;
    }
    std::int64_t i = 0;
    if (ParseSigned(text, i)) {
      n->is_int = true;
      n->i = i;
      if (i == 0) {
        n->is_uint = true;
        n->u = 0;
      }
    }
    if (n->is_int) {
      n->is_float = true;
      n->f = static_cast<double>(n->i);
    } else if (n->is_uint) {
      n->is_float = true;
      n->f = static_cast<double>(n->u);
    } else {
      double f = 0;
      bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
      bool ok = ParseFloat(text, f);
      if (ok) {
        if (text.find_first_of(".eEpP") == std::string::npos || (hex && text.find_first_of("pP") == std::string::npos)) {
          Errorf("integer overflow: " + Quote(text));
        }
        n->is_float = true;
        n->f = f;
        if (f >= -9.2233720368547758e18 && f < 9.2233720368547758e18 &&
            static_cast<double>(static_cast<std::int64_t>(f)) == f) {
          n->is_int = true;
          n->i = static_cast<std::int64_t>(f);
        }
        if (f >= 0 && f < 1.8446744073709552e19 && static_cast<double>(static_cast<std::uint64_t>(f)) == f) {
          n->is_uint = true;
          n->u = static_cast<std::uint64_t>(f);
        }
      }
    }
    if (!n->is_int && !n->is_uint && !n->is_float) Errorf("illegal number syntax: " + Quote(text));
    return n;
  }

  TreeSet& set_;
  std::string name_;
  std::shared_ptr<const std::string> source_;
  std::vector<Token> tokens_;
  std::size_t i_ = 0;
  std::size_t max_seen_ = 0;
  std::vector<std::string> vars_;
  int range_depth_ = 0;
  int action_line_ = 0;
  int depth_ = 0;
};

std::shared_ptr<const Func> Parser::FindShared(const std::string& name) {
  return set_.funcs.FindShared(name);
}

}  // namespace parse_impl

Builtin LookupBuiltin(std::string_view name) {
  static const std::pair<std::string_view, Builtin> kBuiltins[] = {
      {"and", Builtin::kAnd}, {"or", Builtin::kOr}, {"not", Builtin::kNot},
      {"len", Builtin::kLen}, {"index", Builtin::kIndex}, {"slice", Builtin::kSlice},
      {"print", Builtin::kPrint}, {"printf", Builtin::kPrintf}, {"println", Builtin::kPrintln},
      {"eq", Builtin::kEq}, {"ne", Builtin::kNe}, {"lt", Builtin::kLt}, {"le", Builtin::kLe},
      {"gt", Builtin::kGt}, {"ge", Builtin::kGe}, {"html", Builtin::kHtml}, {"js", Builtin::kJs},
      {"urlquery", Builtin::kUrlquery}, {"call", Builtin::kCall},
  };
  for (const auto& [n, b] : kBuiltins) {
    if (n == name) return b;
  }
  return Builtin::kNone;
}

Result<void> Parse(TreeSet& set, const std::string& name, std::string_view text) {
  auto source = std::make_shared<const std::string>(text);
  set.sources.push_back(source);
  try {
    parse_impl::Parser p(set, name, source);
    p.Run();
  } catch (const parse_impl::ParseFailure& f) {
    return Error(f.message);
  }
  return Ok();
}

// Node texts for error contexts, in template syntax.

void TextNode::Write(std::string& out) const { out += Quote(text); }

void ChainNode::Write(std::string& out) const {
  if (node->type == NodeType::kPipe) {
    out += '(';
    node->Write(out);
    out += ')';
  } else {
    node->Write(out);
  }
  for (const auto& f : field) out += "." + f;
}

void CommandNode::Write(std::string& out) const {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    if (args[i]->type == NodeType::kPipe) {
      out += '(';
      args[i]->Write(out);
      out += ')';
    } else {
      args[i]->Write(out);
    }
  }
}

void PipeNode::Write(std::string& out) const {
  if (!decl.empty()) {
    for (std::size_t i = 0; i < decl.size(); ++i) {
      if (i > 0) out += ", ";
      decl[i]->Write(out);
    }
    out += is_assign ? " = " : " := ";
  }
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    if (i > 0) out += " | ";
    cmds[i]->Write(out);
  }
}

void BranchNode::Write(std::string& out) const {
  const char* word = type == NodeType::kIf ? "if" : type == NodeType::kRange ? "range" : "with";
  out += "{{";
  out += word;
  out += ' ';
  pipe->Write(out);
  out += "}}";
  list->Write(out);
  if (else_list != nullptr) {
    out += "{{else}}";
    else_list->Write(out);
  }
  out += "{{end}}";
}

void TemplateNode::Write(std::string& out) const {
  out += "{{template " + Quote(name);
  if (pipe != nullptr) {
    out += ' ';
    pipe->Write(out);
  }
  out += "}}";
}

void MarkerNode::Write(std::string& out) const {
  switch (type) {
    case NodeType::kBreak: out += "{{break}}"; break;
    case NodeType::kContinue: out += "{{continue}}"; break;
    case NodeType::kElse: out += "{{else}}"; break;
    default: out += "{{end}}"; break;
  }
}

}  // namespace vexa::tmpl::ast
