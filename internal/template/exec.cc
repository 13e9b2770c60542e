// The template executor: walks a parsed tree over a Value, writing output as it goes.
//
// It mirrors the original language's evaluation order closely, because error texts name the
// node being evaluated when the error happened ("executing "print" at <.Foo>").
#include <array>
#include <cstring>

#include "internal/base/format.h"
#include "internal/template/ast.h"
#include "internal/template/builtins.h"
#include "internal/template/template.h"

namespace vexa::tmpl {

namespace exec_impl {

using ast::Builtin;
using ast::Node;
using ast::NodeType;

// Template calls nested deeper than this fail instead of exhausting the stack.
constexpr int kMaxTemplateDepth = 200;
// Nested evaluations (pipelines inside pipelines, branches inside branches, template calls)
// deeper than this fail for the same reason.
constexpr int kMaxEvalDepth = 3000;

struct ExecFailure {
  std::string message;
};

enum class Flow { kNormal, kBreak, kContinue };

// Parameter kinds: a checked type, or kValue (anything, a missing value kept as is) and
// kAny (anything, a missing value passed as nil).
enum class PType { kValue, kAny, kString, kInt, kFloat, kBool };

const char* PTypeName(PType t) {
  switch (t) {
    case PType::kValue: return "reflect.Value";
    case PType::kAny: return "interface {}";
    case PType::kString: return "string";
    case PType::kInt: return "int";
    case PType::kFloat: return "float64";
    case PType::kBool: return "bool";
  }
  return "?";
}

PType FromArgType(ArgType t) {
  switch (t) {
    case ArgType::kAny: return PType::kAny;
    case ArgType::kString: return PType::kString;
    case ArgType::kInt: return PType::kInt;
    case ArgType::kFloat: return PType::kFloat;
    case ArgType::kBool: return PType::kBool;
  }
  return PType::kAny;
}

// The signature of a callee, built-in or not.
struct Signature {
  std::array<PType, 4> fixed{};
  std::size_t nfixed = 0;  // parameters before the variadic one (all, when not variadic)
  bool variadic = false;
  PType rest = PType::kAny;
  const Func* func = nullptr;
  std::size_t NumIn() const { return nfixed + (variadic ? 1 : 0); }
  PType Param(std::size_t i) const {
    if (i < nfixed) return i < fixed.size() ? fixed[i] : FromArgType(func->params[i]);
    return rest;
  }
};

Signature BuiltinSignature(Builtin b) {
  Signature s;
  auto set = [&](std::initializer_list<PType> fixed, bool variadic, PType rest) {
    for (PType p : fixed) s.fixed[s.nfixed++] = p;
    s.variadic = variadic;
    s.rest = rest;
  };
  switch (b) {
    case Builtin::kAnd: case Builtin::kOr: case Builtin::kIndex: case Builtin::kSlice:
    case Builtin::kEq: case Builtin::kCall:
      set({PType::kValue}, true, PType::kValue);
      break;
    case Builtin::kNot: case Builtin::kLen:
      set({PType::kValue}, false, PType::kValue);
      break;
    case Builtin::kNe: case Builtin::kLt: case Builtin::kLe: case Builtin::kGt: case Builtin::kGe:
      set({PType::kValue, PType::kValue}, false, PType::kValue);
      break;
    case Builtin::kPrint: case Builtin::kPrintln: case Builtin::kHtml: case Builtin::kJs:
    case Builtin::kUrlquery:
      set({}, true, PType::kAny);
      break;
    case Builtin::kPrintf:
      set({PType::kString}, true, PType::kAny);
      break;
    case Builtin::kNone:
      break;
  }
  return s;
}

Signature FuncSignature(const Func& f) {
  Signature s;
  s.func = &f;
  s.variadic = f.variadic && !f.params.empty();
  s.nfixed = s.variadic ? f.params.size() - 1 : f.params.size();
  for (std::size_t i = 0; i < s.nfixed && i < s.fixed.size(); ++i) s.fixed[i] = FromArgType(f.params[i]);
  if (s.variadic) s.rest = FromArgType(f.params.back());
  return s;
}

// Arguments of one call, on the stack for the common small counts.
class ArgBuf {
 public:
  explicit ArgBuf(std::size_t n) : n_(n) {
    if (n > small_.size()) big_.resize(n);
  }
  Value& operator[](std::size_t i) { return n_ > small_.size() ? big_[i] : small_[i]; }
  std::span<const Value> span() const {
    return n_ > small_.size() ? std::span<const Value>(big_) : std::span<const Value>(small_.data(), n_);
  }

 private:
  std::size_t n_;
  std::array<Value, 6> small_;
  std::vector<Value> big_;
};

// Output with a flush to a C stream every so often and before any error is reported.
class Output {
 public:
  Output(std::string* str, std::FILE* file) : str_(str), file_(file) {}
  ~Output() { Flush(); }
  std::string& buf() { return str_ != nullptr ? *str_ : buf_; }
  void MaybeFlush() {
    if (file_ != nullptr && buf_.size() >= 32 * 1024) Flush();
  }
  void Flush() {
    if (file_ != nullptr && !buf_.empty()) {
      std::fwrite(buf_.data(), 1, buf_.size(), file_);
      buf_.clear();
    }
  }

 private:
  std::string* str_;
  std::FILE* file_;
  std::string buf_;
};

struct Var {
  std::string_view name;
  Value value;
};

class State {
 public:
  State(const ast::TreeSet& set, const ast::Tree* tree, Output& out) : set_(set), tree_(tree), out_(out) {}

  void Run(const Value& data) {
    vars_.push_back(Var{"$", data});
    Walk(data, tree_->root);
  }

 private:
  struct DepthGuard {
    State* s;
    explicit DepthGuard(State* st) : s(st) {
      if (++s->eval_depth_ > kMaxEvalDepth) {
        s->Errorf("exceeded maximum template depth (" + std::to_string(kMaxEvalDepth) + ")");
      }
    }
    ~DepthGuard() { --s->eval_depth_; }
  };

  void At(const Node* n) { node_ = n; }

  [[noreturn]] void Errorf(const std::string& msg) {
    if (node_ == nullptr) throw ExecFailure{"template: " + tree_->name + ": " + msg};
    const std::string& src = *tree_->source;
    auto pos = static_cast<std::size_t>(node_->pos);
    std::string_view before = std::string_view(src).substr(0, std::min(pos, src.size()));
    auto nl = before.rfind('\n');
    std::size_t col = nl == std::string_view::npos ? pos : pos - (nl + 1);
    std::size_t line = 1;
    for (char c : before) line += c == '\n' ? 1 : 0;
    throw ExecFailure{"template: " + tree_->parse_name + ":" + std::to_string(line) + ":" +
                      std::to_string(col) + ": executing " + Quote(tree_->name) + " at <" +
                      node_->String() + ">: " + msg};
  }

  std::size_t Mark() const { return vars_.size(); }
  void Pop(std::size_t mark) { vars_.resize(mark); }

  void SetVar(std::string_view name, const Value& v) {
    for (std::size_t i = vars_.size(); i > base_; --i) {
      if (vars_[i - 1].name == name) {
        vars_[i - 1].value = v;
        return;
      }
    }
    Errorf("undefined variable: " + std::string(name));
  }
  void SetTopVar(std::size_t n, const Value& v) { vars_[vars_.size() - n].value = v; }
  const Value& VarValue(std::string_view name) {
    for (std::size_t i = vars_.size(); i > base_; --i) {
      if (vars_[i - 1].name == name) return vars_[i - 1].value;
    }
    Errorf("undefined variable: " + std::string(name));
  }

  Flow Walk(const Value& dot, const Node* node) {
    switch (node->type) {
      case NodeType::kAction: {
        auto* a = static_cast<const ast::ActionNode*>(node);
        Value v = EvalPipeline(dot, a->pipe);
        if (a->pipe->decl.empty()) PrintValue(a, v);
        return Flow::kNormal;
      }
      case NodeType::kBreak:
        return Flow::kBreak;
      case NodeType::kContinue:
        return Flow::kContinue;
      case NodeType::kComment:
        return Flow::kNormal;
      case NodeType::kIf:
      case NodeType::kWith:
        return WalkIfOrWith(dot, static_cast<const ast::BranchNode*>(node));
      case NodeType::kList:
        for (const Node* n : static_cast<const ast::ListNode*>(node)->nodes) {
          Flow f = Walk(dot, n);
          if (f != Flow::kNormal) return f;
        }
        return Flow::kNormal;
      case NodeType::kRange:
        WalkRange(dot, static_cast<const ast::BranchNode*>(node));
        return Flow::kNormal;
      case NodeType::kTemplate:
        WalkTemplate(dot, static_cast<const ast::TemplateNode*>(node));
        return Flow::kNormal;
      case NodeType::kText:
        out_.buf() += static_cast<const ast::TextNode*>(node)->text;
        out_.MaybeFlush();
        return Flow::kNormal;
      default:
        At(node);
        Errorf("unknown node: " + node->String());
    }
  }

  Flow WalkIfOrWith(const Value& dot, const ast::BranchNode* n) {
    DepthGuard guard(this);
    std::size_t mark = Mark();
    Value v = EvalPipeline(dot, n->pipe);
    Flow f = Flow::kNormal;
    if (v.Truth()) {
      f = Walk(n->type == NodeType::kWith ? v : dot, n->list);
    } else if (n->else_list != nullptr) {
      f = Walk(dot, n->else_list);
    }
    Pop(mark);
    return f;
  }

  void WalkRange(const Value& dot, const ast::BranchNode* r) {
    DepthGuard guard(this);
    At(r);
    std::size_t outer = Mark();
    Value val = EvalPipeline(dot, r->pipe);
    std::size_t mark = Mark();
    const auto& decl = r->pipe->decl;
    bool stop = false;
    auto one = [&](const Value& index, const Value& elem) {
      if (!decl.empty()) {
        if (r->pipe->is_assign) {
          SetVar(decl[0]->ident[0], decl.size() > 1 ? index : elem);
        } else {
          SetTopVar(1, elem);
        }
      }
      if (decl.size() > 1) {
        if (r->pipe->is_assign) {
          SetVar(decl[1]->ident[0], elem);
        } else {
          SetTopVar(2, index);
        }
      }
      Flow f = Walk(elem, r->list);
      Pop(mark);
      if (f == Flow::kBreak) stop = true;
    };
    bool ran = false;
    switch (val.kind()) {
      case Value::Kind::kList: {
        const List& l = val.as_list();
        std::size_t n = l.Size();
        for (std::size_t i = 0; i < n && !stop; ++i) one(Value::Int(static_cast<std::int64_t>(i)), l.At(i));
        ran = n > 0;
        break;
      }
      case Value::Kind::kMap: {
        val.as_map().Range([&](std::string_view k, const Value& v) {
          ran = true;
          one(Value::String(std::string(k)), v);
          return !stop;
        });
        break;
      }
      case Value::Kind::kInt:
      case Value::Kind::kUint: {
        if (decl.size() > 1) {
          Errorf("can't use " + ValueText(val) + " to iterate over more than one variable");
        }
        std::int64_t n = val.kind() == Value::Kind::kInt ? val.as_int() : static_cast<std::int64_t>(val.as_uint());
        for (std::int64_t i = 0; i < n && !stop; ++i) one(Value::Int(i), Value::Int(i));
        ran = n > 0;
        break;
      }
      case Value::Kind::kMissing:
        break;
      default:
        Errorf("range can't iterate over " + ValueText(val));
    }
    if (!ran && r->else_list != nullptr) Walk(dot, r->else_list);
    Pop(outer);
  }

  void WalkTemplate(const Value& dot, const ast::TemplateNode* t) {
    At(t);
    auto it = set_.trees.find(t->name);
    if (it == set_.trees.end() || it->second->root == nullptr) {
      Errorf("template " + Quote(t->name) + " not defined");
    }
    if (template_depth_ >= kMaxTemplateDepth) {
      Errorf("exceeded maximum template depth (" + std::to_string(kMaxTemplateDepth) + ")");
    }
    DepthGuard guard(this);
    Value new_dot = EvalPipeline(dot, t->pipe);
    // The callee sees no variables of the caller but its own "$".
    std::size_t saved_base = base_;
    const ast::Tree* saved_tree = tree_;
    std::size_t mark = Mark();
    base_ = mark;
    vars_.push_back(Var{"$", new_dot});
    tree_ = it->second.get();
    ++template_depth_;
    Walk(new_dot, tree_->root);
    --template_depth_;
    tree_ = saved_tree;
    base_ = saved_base;
    Pop(mark);
  }

  void PrintValue(const Node* n, const Value& v) {
    At(n);
    if (v.kind() == Value::Kind::kFunc) Errorf("can't print " + n->String() + " of type " + v.TypeName());
    AppendValueText(out_.buf(), v);
    out_.MaybeFlush();
  }

  Value EvalPipeline(const Value& dot, const ast::PipeNode* pipe) {
    if (pipe == nullptr) return Value();
    DepthGuard guard(this);
    At(pipe);
    Value value;
    bool first = true;
    for (const ast::CommandNode* cmd : pipe->cmds) {
      value = EvalCommand(dot, cmd, first ? nullptr : &value);
      first = false;
      // An untyped nil coming out of a stage is no value at all, as in the original.
      if (value.is_nil() && value.label().empty()) value = Value();
    }
    for (const ast::VariableNode* v : pipe->decl) {
      if (pipe->is_assign) {
        SetVar(v->ident[0], value);
      } else {
        vars_.push_back(Var{v->ident[0], value});
      }
    }
    return value;
  }

  void NotAFunction(std::span<const Node* const> args, const Value* final) {
    if (args.size() > 1 || final != nullptr) {
      Errorf("can't give argument to non-function " + args[0]->String());
    }
  }

  Value EvalCommand(const Value& dot, const ast::CommandNode* cmd, const Value* final) {
    const Node* first = cmd->args[0];
    std::span<const Node* const> args(cmd->args.data(), cmd->args.size());
    switch (first->type) {
      case NodeType::kField:
        return EvalFieldNode(dot, static_cast<const ast::FieldNode*>(first), args, final);
      case NodeType::kChain:
        return EvalChainNode(dot, static_cast<const ast::ChainNode*>(first), args, final);
      case NodeType::kIdentifier:
        return EvalFunction(dot, static_cast<const ast::IdentifierNode*>(first), cmd, args, final);
      case NodeType::kPipe:
        NotAFunction(args, final);
        return EvalPipeline(dot, static_cast<const ast::PipeNode*>(first));
      case NodeType::kVariable:
        return EvalVariableNode(dot, static_cast<const ast::VariableNode*>(first), args, final);
      default:
        break;
    }
    At(first);
    NotAFunction(args, final);
    switch (first->type) {
      case NodeType::kBool:
        return Value::Bool(static_cast<const ast::BoolNode*>(first)->value);
      case NodeType::kDot:
        return dot;
      case NodeType::kNil:
        Errorf("nil is not a command");
      case NodeType::kNumber:
        return IdealConstant(static_cast<const ast::NumberNode*>(first));
      case NodeType::kString:
        return Value::StringRef(static_cast<const ast::StringNode*>(first)->text);
      default:
        Errorf("can't evaluate command " + Quote(first->String()));
    }
  }

  Value IdealConstant(const ast::NumberNode* n) {
    At(n);
    const std::string& t = n->text;
    bool hex_int = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') &&
                   t.find_first_of("pP") == std::string::npos;
    bool rune_int = !t.empty() && t[0] == '\'';
    if (n->is_float && !hex_int && !rune_int && t.find_first_of(".eEpP") != std::string::npos) {
      return Value::Float(n->f);
    }
    if (n->is_int) return Value::Int(n->i);
    if (n->is_uint) Errorf(t + " overflows int");
    return Value();
  }

  Value EvalFieldNode(const Value& dot, const ast::FieldNode* f, std::span<const Node* const> args,
                      const Value* final) {
    At(f);
    return EvalFieldChain(dot, dot, f, f->ident, args, final);
  }

  Value EvalChainNode(const Value& dot, const ast::ChainNode* c, std::span<const Node* const> args,
                      const Value* final) {
    At(c);
    if (c->node->type == NodeType::kNil) Errorf("indirection through explicit nil in " + c->String());
    Value pipe = EvalArg(dot, PType::kValue, c->node);
    return EvalFieldChain(dot, pipe, c, c->field, args, final);
  }

  Value EvalVariableNode(const Value& dot, const ast::VariableNode* v, std::span<const Node* const> args,
                         const Value* final) {
    At(v);
    const Value& value = VarValue(v->ident[0]);
    if (v->ident.size() == 1) {
      NotAFunction(args, final);
      return value;
    }
    std::span<const std::string> rest(v->ident.data() + 1, v->ident.size() - 1);
    Value receiver = value;
    return EvalFieldChain(dot, receiver, v, rest, args, final);
  }

  Value EvalFieldChain(const Value& dot, Value receiver, const Node* node, std::span<const std::string> ident,
                       std::span<const Node* const> args, const Value* final) {
    std::size_t n = ident.size();
    for (std::size_t i = 0; i + 1 < n; ++i) receiver = EvalField(dot, ident[i], node, {}, nullptr, receiver);
    return EvalField(dot, ident[n - 1], node, args, final, receiver);
  }

  Value EvalField(const Value& dot, const std::string& name, const Node* node, std::span<const Node* const> args,
                  const Value* final, const Value& receiver) {
    bool has_args = args.size() > 1 || final != nullptr;
    switch (receiver.kind()) {
      case Value::Kind::kMissing:
        return Value();
      case Value::Kind::kNil:
        Errorf("nil pointer evaluating " + receiver.TypeName() + "." + name);
      case Value::Kind::kObject: {
        const Object& obj = receiver.as_object();
        Value method = obj.Method(name);
        if (method.kind() == Value::Kind::kFunc) {
          Signature sig = FuncSignature(method.as_func());
          return EvalCall(dot, sig, Builtin::kNone, node, name, args, final);
        }
        Value field = obj.Field(name);
        if (!field.missing()) {
          if (has_args) Errorf(name + " has arguments but cannot be invoked as function");
          return field;
        }
        break;
      }
      case Value::Kind::kMap:
        if (has_args) Errorf(name + " is not a method but has arguments");
        return receiver.as_map().Get(name);
      default:
        break;
    }
    Errorf("can't evaluate field " + name + " in type " + receiver.TypeName());
  }

  Value EvalFunction(const Value& dot, const ast::IdentifierNode* id, const Node* cmd,
                     std::span<const Node* const> args, const Value* final) {
    At(id);
    if (id->func != nullptr) {
      return EvalCall(dot, FuncSignature(*id->func), Builtin::kNone, cmd, id->ident, args, final);
    }
    return EvalCall(dot, BuiltinSignature(id->builtin), id->builtin, cmd, id->ident, args, final);
  }

  Value EvalCall(const Value& dot, const Signature& sig, Builtin builtin, const Node* node, const std::string& name,
                 std::span<const Node* const> args, const Value* final) {
    if (!args.empty()) args = args.subspan(1);  // the first word is the callee itself
    std::size_t num_in = args.size() + (final != nullptr ? 1 : 0);
    if (sig.variadic) {
      if (num_in < sig.nfixed) {
        Errorf("wrong number of args for " + name + ": want at least " + std::to_string(sig.nfixed) + " got " +
               std::to_string(args.size()));
      }
    } else if (num_in != sig.nfixed) {
      Errorf("wrong number of args for " + name + ": want " + std::to_string(sig.nfixed) + " got " +
             std::to_string(num_in));
    }

    // and/or stop at the first argument that decides, and return it.
    if (builtin == Builtin::kAnd || builtin == Builtin::kOr) {
      bool is_or = builtin == Builtin::kOr;
      Value v;
      for (const Node* arg : args) {
        v = EvalArg(dot, PType::kValue, arg);
        if (v.Truth() == is_or) return v;
      }
      if (final != nullptr) v = *final;
      return v;
    }

    ArgBuf argv(num_in);
    std::size_t i = 0;
    for (; i < args.size(); ++i) argv[i] = EvalArg(dot, sig.Param(i), args[i]);
    if (final != nullptr) {
      PType t = sig.variadic && num_in - 1 >= sig.nfixed ? sig.rest : sig.Param(num_in - 1);
      argv[i] = ValidateType(*final, t);
    }

    Result<Value> result = Value();
    if (builtin == Builtin::kCall) {
      result = CallCall(args, argv.span());
    } else if (builtin != Builtin::kNone) {
      result = builtins::Call(builtin, argv.span());
    } else {
      result = sig.func->call(argv.span());
    }
    if (!result.ok()) {
      At(node);
      Errorf("error calling " + name + ": " + result.error().message());
    }
    return std::move(result).value();
  }

  Result<Value> CallCall(std::span<const Node* const> args, std::span<const Value> argv) {
    const Value& fn = argv[0];
    std::string callee = args.empty() ? std::string("<pipeline>") : args[0]->String();
    if (fn.missing() || (fn.is_nil() && fn.label().empty())) return Error("call of nil");
    if (fn.kind() != Value::Kind::kFunc) {
      return Error("non-function " + callee + " of type " + fn.TypeName());
    }
    const Func& f = fn.as_func();
    Signature sig = FuncSignature(f);
    auto rest = argv.subspan(1);
    if (!sig.variadic && rest.size() != sig.nfixed) {
      return Error("wrong number of args for " + callee + ": got " + std::to_string(rest.size()) + " want " +
                   std::to_string(sig.nfixed));
    }
    if (sig.variadic && rest.size() < sig.nfixed) {
      return Error("wrong number of args for " + callee + ": got " + std::to_string(rest.size()) +
                   " want at least " + std::to_string(sig.nfixed));
    }
    ArgBuf prepared(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
      PType t = sig.Param(i);
      const Value& v = rest[i];
      if (t == PType::kAny || t == PType::kValue) {
        prepared[i] = v.missing() ? Value::Nil() : v;
        continue;
      }
      if (v.missing() || v.is_nil()) {
        return Error("arg " + std::to_string(i) + ": value is nil; should be of type " + PTypeName(t));
      }
      if (!Fits(v, t)) {
        return Error("arg " + std::to_string(i) + ": value has type " + v.TypeName() + "; should be " +
                     PTypeName(t));
      }
      prepared[i] = v;
    }
    return f.call(prepared.span());
  }

  static bool Fits(const Value& v, PType t) {
    switch (t) {
      case PType::kValue: case PType::kAny: return true;
      case PType::kString: return v.kind() == Value::Kind::kString;
      case PType::kInt: return v.kind() == Value::Kind::kInt;
      case PType::kFloat: return v.kind() == Value::Kind::kFloat;
      case PType::kBool: return v.kind() == Value::Kind::kBool;
    }
    return false;
  }

  Value ValidateType(const Value& v, PType t) {
    if (v.missing()) {
      if (t == PType::kValue) return v;
      if (t == PType::kAny) return Value::Nil();
      Errorf(std::string("invalid value; expected ") + PTypeName(t));
    }
    if (!Fits(v, t)) {
      Errorf(std::string("wrong type for value; expected ") + PTypeName(t) + "; got " + v.TypeName());
    }
    return v;
  }

  Value EvalArg(const Value& dot, PType t, const Node* n) {
    At(n);
    switch (n->type) {
      case NodeType::kDot:
        return ValidateType(dot, t);
      case NodeType::kNil:
        if (t == PType::kAny) return Value::Nil();
        Errorf(std::string("cannot assign nil to ") + PTypeName(t));
      case NodeType::kField: {
        const Node* self[] = {n};
        return ValidateType(EvalFieldNode(dot, static_cast<const ast::FieldNode*>(n), self, nullptr), t);
      }
      case NodeType::kVariable:
        return ValidateType(EvalVariableNode(dot, static_cast<const ast::VariableNode*>(n), {}, nullptr), t);
      case NodeType::kPipe:
        return ValidateType(EvalPipeline(dot, static_cast<const ast::PipeNode*>(n)), t);
      case NodeType::kIdentifier: {
        auto* id = static_cast<const ast::IdentifierNode*>(n);
        return ValidateType(EvalFunction(dot, id, id, {}, nullptr), t);
      }
      case NodeType::kChain:
        return ValidateType(EvalChainNode(dot, static_cast<const ast::ChainNode*>(n), {}, nullptr), t);
      default:
        break;
    }
    switch (t) {
      case PType::kBool:
        if (n->type == NodeType::kBool) return Value::Bool(static_cast<const ast::BoolNode*>(n)->value);
        Errorf("expected bool; found " + n->String());
      case PType::kString:
        if (n->type == NodeType::kString) return Value::StringRef(static_cast<const ast::StringNode*>(n)->text);
        Errorf("expected string; found " + n->String());
      case PType::kInt:
        if (n->type == NodeType::kNumber && static_cast<const ast::NumberNode*>(n)->is_int) {
          return Value::Int(static_cast<const ast::NumberNode*>(n)->i);
        }
        Errorf("expected integer; found " + n->String());
      case PType::kFloat:
        if (n->type == NodeType::kNumber && static_cast<const ast::NumberNode*>(n)->is_float) {
          return Value::Float(static_cast<const ast::NumberNode*>(n)->f);
        }
        Errorf("expected float; found " + n->String());
      case PType::kValue:
      case PType::kAny:
        switch (n->type) {
          case NodeType::kBool:
            return Value::Bool(static_cast<const ast::BoolNode*>(n)->value);
          case NodeType::kNumber:
            return IdealConstant(static_cast<const ast::NumberNode*>(n));
          case NodeType::kString:
            return Value::StringRef(static_cast<const ast::StringNode*>(n)->text);
          default:
            break;
        }
    }
    Errorf("can't handle " + n->String() + " for arg of type " + PTypeName(t));
  }

  const ast::TreeSet& set_;
  const ast::Tree* tree_;
  Output& out_;
  const Node* node_ = nullptr;
  std::vector<Var> vars_;
  std::size_t base_ = 0;
  int template_depth_ = 0;
  int eval_depth_ = 0;
};

Result<void> Run(const ast::TreeSet& set, std::string_view name, const Value& data, Output& out) {
  auto it = set.trees.find(name);
  if (it == set.trees.end() || it->second->root == nullptr) {
    return Error("template: no template " + Quote(std::string(name)) + " associated with template " +
                 Quote(std::string(name)));
  }
  try {
    State s(set, it->second.get(), out);
    s.Run(data);
  } catch (const ExecFailure& f) {
    out.Flush();
    return Error(f.message);
  }
  out.Flush();
  return Ok();
}

}  // namespace exec_impl

Result<Template> Template::Parse(std::string name, std::string_view text, const FuncMap& funcs) {
  auto set = std::make_shared<ast::TreeSet>();
  set->funcs = funcs;
  VEXA_CHECK(ast::Parse(*set, name, text));
  return Template(std::move(set), std::move(name));
}

Result<void> Template::Execute(std::string& out, const Value& data) const {
  exec_impl::Output o(&out, nullptr);
  return exec_impl::Run(*set_, name_, data, o);
}

Result<void> Template::Execute(std::FILE* out, const Value& data) const {
  exec_impl::Output o(nullptr, out);
  return exec_impl::Run(*set_, name_, data, o);
}

Result<void> Template::ExecuteTemplate(std::string& out, std::string_view name, const Value& data) const {
  exec_impl::Output o(&out, nullptr);
  return exec_impl::Run(*set_, name, data, o);
}

bool Template::Has(std::string_view name) const { return set_->trees.count(name) > 0; }

}  // namespace vexa::tmpl
