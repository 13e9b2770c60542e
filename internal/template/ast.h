// The parsed form of a template: nodes, trees and the set of named trees one parse produces.
// Internal to the template library: callers see only Template.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/template/value.h"

namespace vexa::tmpl::ast {

enum class NodeType {
  kText, kAction, kBool, kChain, kCommand, kDot, kField, kIdentifier, kIf, kList, kNil,
  kNumber, kPipe, kRange, kString, kTemplate, kVariable, kWith, kComment, kBreak, kContinue,
  kElse, kEnd,
};

// A node knows its byte offset in the source (for "name:line:col" in execution errors) and
// prints itself back in template syntax (for the "at <...>" part of those errors).
struct Node {
  NodeType type;
  int pos;
  Node(NodeType t, int p) : type(t), pos(p) {}
  virtual ~Node() = default;
  virtual void Write(std::string& out) const = 0;
  std::string String() const {
    std::string s;
    Write(s);
    return s;
  }
};

struct ListNode;
struct PipeNode;

struct TextNode final : Node {
  std::string text;
  TextNode(int p, std::string t) : Node(NodeType::kText, p), text(std::move(t)) {}
  void Write(std::string& out) const override;
};

struct CommentNode final : Node {
  std::string text;
  CommentNode(int p, std::string t) : Node(NodeType::kComment, p), text(std::move(t)) {}
  void Write(std::string& out) const override { out += "{{" + text + "}}"; }
};

struct DotNode final : Node {
  explicit DotNode(int p) : Node(NodeType::kDot, p) {}
  void Write(std::string& out) const override { out += '.'; }
};

struct NilNode final : Node {
  explicit NilNode(int p) : Node(NodeType::kNil, p) {}
  void Write(std::string& out) const override { out += "nil"; }
};

struct BoolNode final : Node {
  bool value;
  BoolNode(int p, bool v) : Node(NodeType::kBool, p), value(v) {}
  void Write(std::string& out) const override { out += value ? "true" : "false"; }
};

struct NumberNode final : Node {
  bool is_int = false, is_uint = false, is_float = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  std::string text;
  NumberNode(int p, std::string t) : Node(NodeType::kNumber, p), text(std::move(t)) {}
  void Write(std::string& out) const override { out += text; }
};

struct StringNode final : Node {
  std::string quoted;  // as written, quotes included
  std::string text;    // the value
  StringNode(int p, std::string q, std::string t)
      : Node(NodeType::kString, p), quoted(std::move(q)), text(std::move(t)) {}
  void Write(std::string& out) const override { out += quoted; }
};

// `.A.B`: a field chain on dot.
struct FieldNode final : Node {
  std::vector<std::string> ident;
  FieldNode(int p, std::vector<std::string> id) : Node(NodeType::kField, p), ident(std::move(id)) {}
  void Write(std::string& out) const override {
    for (const auto& s : ident) out += "." + s;
  }
};

// `$x.A.B`: ident[0] is the variable's name with its "$".
struct VariableNode final : Node {
  std::vector<std::string> ident;
  int slot = -1;  // not used for lookup; names are resolved at run time like the original
  VariableNode(int p, std::vector<std::string> id)
      : Node(NodeType::kVariable, p), ident(std::move(id)) {}
  void Write(std::string& out) const override {
    for (std::size_t i = 0; i < ident.size(); ++i) {
      if (i > 0) out += '.';
      out += ident[i];
    }
  }
};

enum class Builtin {
  kNone, kAnd, kOr, kNot, kLen, kIndex, kSlice, kPrint, kPrintf, kPrintln, kEq, kNe, kLt, kLe,
  kGt, kGe, kHtml, kJs, kUrlquery, kCall,
};

// A function name; resolved when parsed to the caller's function or a built-in.
struct IdentifierNode final : Node {
  std::string ident;
  Builtin builtin = Builtin::kNone;
  std::shared_ptr<const Func> func;
  IdentifierNode(int p, std::string id) : Node(NodeType::kIdentifier, p), ident(std::move(id)) {}
  void Write(std::string& out) const override { out += ident; }
};

// `(pipeline).A.B` or another term followed by fields.
struct ChainNode final : Node {
  Node* node;
  std::vector<std::string> field;
  ChainNode(int p, Node* n) : Node(NodeType::kChain, p), node(n) {}
  void Write(std::string& out) const override;
};

struct CommandNode final : Node {
  std::vector<Node*> args;
  explicit CommandNode(int p) : Node(NodeType::kCommand, p) {}
  void Write(std::string& out) const override;
};

struct PipeNode final : Node {
  int line;
  bool is_assign = false;
  std::vector<VariableNode*> decl;
  std::vector<CommandNode*> cmds;
  PipeNode(int p, int l) : Node(NodeType::kPipe, p), line(l) {}
  void Write(std::string& out) const override;
};

struct ActionNode final : Node {
  int line;
  PipeNode* pipe;
  ActionNode(int p, int l, PipeNode* pp) : Node(NodeType::kAction, p), line(l), pipe(pp) {}
  void Write(std::string& out) const override {
    out += "{{";
    pipe->Write(out);
    out += "}}";
  }
};

struct ListNode final : Node {
  std::vector<Node*> nodes;
  explicit ListNode(int p) : Node(NodeType::kList, p) {}
  void Write(std::string& out) const override {
    for (const Node* n : nodes) n->Write(out);
  }
};

// if, range and with.
struct BranchNode final : Node {
  int line;
  PipeNode* pipe;
  ListNode* list;
  ListNode* else_list;
  BranchNode(NodeType t, int p, int l, PipeNode* pp, ListNode* li, ListNode* el)
      : Node(t, p), line(l), pipe(pp), list(li), else_list(el) {}
  void Write(std::string& out) const override;
};

struct TemplateNode final : Node {
  int line;
  std::string name;
  PipeNode* pipe;  // may be null
  TemplateNode(int p, int l, std::string n, PipeNode* pp)
      : Node(NodeType::kTemplate, p), line(l), name(std::move(n)), pipe(pp) {}
  void Write(std::string& out) const override;
};

// {{break}}, {{continue}}, and the {{else}} / {{end}} markers the parser uses internally.
struct MarkerNode final : Node {
  int line;
  MarkerNode(NodeType t, int p, int l) : Node(t, p), line(l) {}
  void Write(std::string& out) const override;
};

// One named template: its body and where its text came from.
struct Tree {
  std::string name;
  std::string parse_name;                     // the top-level template's name
  std::shared_ptr<const std::string> source;  // the text positions refer to
  ListNode* root = nullptr;
};

// Everything one or more parses produced: the named trees and the nodes they own.
struct TreeSet {
  std::map<std::string, std::shared_ptr<Tree>, std::less<>> trees;
  std::vector<std::unique_ptr<Node>> nodes;
  std::vector<std::shared_ptr<const std::string>> sources;
  FuncMap funcs;
};

// Parses `text` as the template `name` into `set`; `define`d templates join the set too.
// On error `set` may hold partial trees and must be discarded.
Result<void> Parse(TreeSet& set, const std::string& name, std::string_view text);

// The built-in function named `name` (kNone when there is none).
Builtin LookupBuiltin(std::string_view name);

}  // namespace vexa::tmpl::ast
