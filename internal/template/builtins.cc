// Built-in template functions: len, index, slice, not, the comparisons, the print family and
// the escapers, with the original language's semantics and error texts.
#include "internal/template/builtins.h"

#include <array>
#include <utility>

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vexa::tmpl::builtins {

namespace builtins_impl {

using ast::Builtin;

enum class BasicKind { kInvalid, kBool, kInt, kUint, kFloat, kString };

BasicKind KindOf(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kBool: return BasicKind::kBool;
    case Value::Kind::kInt: return BasicKind::kInt;
    case Value::Kind::kUint: return BasicKind::kUint;
    case Value::Kind::kFloat: return BasicKind::kFloat;
    case Value::Kind::kString: return BasicKind::kString;
    default: return BasicKind::kInvalid;
  }
}

bool IsNilish(const Value& v) { return v.missing() || v.is_nil(); }

const Error kErrBadComparisonType("invalid type for comparison");
const Error kErrBadComparison("incompatible types for comparison");

Result<bool> Less(const Value& a, const Value& b) {
  BasicKind k1 = KindOf(a), k2 = KindOf(b);
  if (k1 == BasicKind::kInvalid || k2 == BasicKind::kInvalid) return kErrBadComparisonType;
  if (k1 != k2) {
    if (k1 == BasicKind::kInt && k2 == BasicKind::kUint) {
      return a.as_int() < 0 || static_cast<std::uint64_t>(a.as_int()) < b.as_uint();
    }
    if (k1 == BasicKind::kUint && k2 == BasicKind::kInt) {
      return b.as_int() >= 0 && a.as_uint() < static_cast<std::uint64_t>(b.as_int());
    }
    return kErrBadComparison;
  }
  switch (k1) {
    case BasicKind::kBool: return kErrBadComparisonType;
    case BasicKind::kFloat: return a.as_float() < b.as_float();
    case BasicKind::kInt: return a.as_int() < b.as_int();
    case BasicKind::kUint: return a.as_uint() < b.as_uint();
    case BasicKind::kString: return a.as_string() < b.as_string();
    default: return kErrBadComparisonType;
  }
}

// The int used to index a list or a string: integers of either sign; anything else refused.
Result<std::int64_t> IndexArg(const Value& index, std::size_t cap, bool inclusive) {
  std::int64_t x;
  switch (index.kind()) {
    case Value::Kind::kInt:
      x = index.as_int();
      break;
    case Value::Kind::kUint:
      x = static_cast<std::int64_t>(index.as_uint());
      break;
    case Value::Kind::kMissing:
    case Value::Kind::kNil:
      return Error("cannot index slice/array with nil");
    default:
      return Error("cannot index slice/array with type " + index.TypeName());
  }
  auto limit = static_cast<std::int64_t>(cap);
  if (x < 0 || (inclusive ? x > limit : x >= limit)) {
    return Error("index out of range: " + std::to_string(x));
  }
  return x;
}

// A window onto another list, for `slice`.
class SliceList final : public List {
 public:
  SliceList(Value base, std::size_t from, std::size_t to) : base_(std::move(base)), from_(from), to_(to) {}
  std::size_t Size() const override { return to_ - from_; }
  Value At(std::size_t i) const override { return base_.as_list().At(from_ + i); }
  std::string TypeName() const override { return base_.as_list().TypeName(); }

 private:
  Value base_;
  std::size_t from_, to_;
};

Result<Value> Index(std::span<const Value> args) {
  Value item = args[0];
  if (item.missing() || (item.is_nil() && item.label().empty())) return Error("index of untyped nil");
  for (const Value& index : args.subspan(1)) {
    if (item.is_nil()) return Error("index of nil pointer");
    switch (item.kind()) {
      case Value::Kind::kList: {
        VEXA_TRY(auto x, IndexArg(index, item.as_list().Size(), false));
        item = item.as_list().At(static_cast<std::size_t>(x));
        break;
      }
      case Value::Kind::kString: {
        VEXA_TRY(auto x, IndexArg(index, item.as_string().size(), false));
        item = Value::Uint(static_cast<unsigned char>(item.as_string()[static_cast<std::size_t>(x)]));
        break;
      }
      case Value::Kind::kMap: {
        if (IsNilish(index)) return Error("value is nil; should be of type string");
        if (index.kind() != Value::Kind::kString) {
          return Error("value has type " + index.TypeName() + "; should be string");
        }
        Value found = item.as_map().Get(index.as_string());
        item = found.missing() ? Value::Nil() : found;
        break;
      }
      default:
        return Error("can't index item of type " + item.TypeName());
    }
  }
  return item;
}

Result<Value> Slice(std::span<const Value> args) {
  const Value& item = args[0];
  auto indexes = args.subspan(1);
  if (item.missing() || (item.is_nil() && item.label().empty())) return Error("slice of untyped nil");
  if (indexes.size() > 3) return Error("too many slice indexes: " + std::to_string(indexes.size()));
  std::size_t len;
  if (item.kind() == Value::Kind::kString) {
    if (indexes.size() == 3) return Error("cannot 3-index slice a string");
    len = item.as_string().size();
  } else if (item.kind() == Value::Kind::kList) {
    len = item.as_list().Size();
  } else {
    return Error("can't slice item of type " + item.TypeName());
  }
  std::array<std::int64_t, 3> idx{0, static_cast<std::int64_t>(len), static_cast<std::int64_t>(len)};
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    VEXA_TRY(auto x, IndexArg(indexes[i], len, true));
    idx[i] = x;
  }
  if (idx[0] > idx[1]) {
    return Error("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  }
  if (indexes.size() == 3 && idx[1] > idx[2]) {
    return Error("invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
  }
  auto from = static_cast<std::size_t>(idx[0]), to = static_cast<std::size_t>(idx[1]);
  if (item.kind() == Value::Kind::kString) {
    return Value::String(std::string(item.as_string().substr(from, to - from)));
  }
  return Value::FromList(std::make_shared<SliceList>(item, from, to));
}

// fmt.Sprint: operands separated by a space when neither side is a string.
std::string Sprint(std::span<const Value> args) {
  std::string out;
  bool prev_string = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool is_string = args[i].kind() == Value::Kind::kString;
    if (i > 0 && !is_string && !prev_string) out += ' ';
    AppendValueText(out, args[i].missing() ? Value::Nil() : args[i]);
    prev_string = is_string;
  }
  return out;
}

std::string Sprintln(std::span<const Value> args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    AppendValueText(out, args[i].missing() ? Value::Nil() : args[i]);
  }
  out += '\n';
  return out;
}

// The text the escapers work on: a lone string as it is, anything else as print shows it
// (a nil as "<no value>").
std::string EscaperInput(std::span<const Value> args) {
  if (args.size() == 1 && args[0].kind() == Value::Kind::kString) return std::string(args[0].as_string());
  std::string out;
  bool prev_string = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Value& v = args[i];
    bool is_string = v.kind() == Value::Kind::kString;
    if (i > 0 && !is_string && !prev_string) out += ' ';
    if (v.missing() || (v.is_nil() && v.label().empty())) {
      out += "<no value>";
    } else {
      AppendValueText(out, v);
    }
    prev_string = is_string;
  }
  return out;
}

// A value handed to the formatter through its String() form (containers, records, names).
struct ValueStringer {
  const Value* v;
  std::string String() const { return ValueText(*v); }
};

template <std::size_t... I>
std::string FormatWith(std::string_view format, const FmtArg* a, std::index_sequence<I...>) {
  return FormatV(format, {a[I]...});
}

template <std::size_t N>
std::string FormatN(std::string_view format, const FmtArg* a) {
  return FormatWith(format, a, std::make_index_sequence<N>());
}

constexpr std::size_t kMaxPrintfArgs = 24;

template <std::size_t... N>
constexpr auto MakeFormatTable(std::index_sequence<N...>) {
  return std::array<std::string (*)(std::string_view, const FmtArg*), sizeof...(N)>{&FormatN<N>...};
}

Result<Value> Printf(std::span<const Value> args) {
  std::string_view format = args[0].as_string();
  auto rest = args.subspan(1);
  if (rest.size() > kMaxPrintfArgs) {
    return Error("too many arguments for printf: " + std::to_string(rest.size()));
  }
  std::array<ValueStringer, kMaxPrintfArgs> stringers{};
  std::vector<FmtArg> fa;
  fa.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const Value& v = rest[i];
    stringers[i].v = &v;
    switch (v.kind()) {
      case Value::Kind::kMissing:
      case Value::Kind::kNil:
        fa.emplace_back(nullptr);
        break;
      case Value::Kind::kBool:
        fa.emplace_back(v.as_bool());
        break;
      case Value::Kind::kInt:
        if (v.is_named_int()) {
          fa.emplace_back(stringers[i]);
        } else {
          fa.emplace_back(static_cast<long long>(v.as_int()));
        }
        break;
      case Value::Kind::kUint:
        fa.emplace_back(static_cast<unsigned long long>(v.as_uint()));
        break;
      case Value::Kind::kFloat:
        fa.emplace_back(v.as_float());
        break;
      case Value::Kind::kString:
        fa.emplace_back(v.as_string());
        break;
      default:
        fa.emplace_back(stringers[i]);
        break;
    }
  }
  static constexpr auto kTable = MakeFormatTable(std::make_index_sequence<kMaxPrintfArgs + 1>());
  return Value::String(kTable[fa.size()](format, fa.data()));
}

}  // namespace builtins_impl

Result<bool> Equal(const Value& a, std::span<const Value> others) {
  using builtins_impl::BasicKind;
  using builtins_impl::KindOf;
  if (others.empty()) return Error("missing argument for comparison");
  BasicKind k1 = KindOf(a);
  for (const Value& b : others) {
    BasicKind k2 = KindOf(b);
    bool truth = false;
    if (k1 != k2) {
      if (k1 == BasicKind::kInt && k2 == BasicKind::kUint) {
        truth = a.as_int() >= 0 && static_cast<std::uint64_t>(a.as_int()) == b.as_uint();
      } else if (k1 == BasicKind::kUint && k2 == BasicKind::kInt) {
        truth = b.as_int() >= 0 && a.as_uint() == static_cast<std::uint64_t>(b.as_int());
      } else if (!builtins_impl::IsNilish(a) && !builtins_impl::IsNilish(b)) {
        return builtins_impl::kErrBadComparison;
      }
    } else {
      switch (k1) {
        case BasicKind::kBool: truth = a.as_bool() == b.as_bool(); break;
        case BasicKind::kFloat: truth = a.as_float() == b.as_float(); break;
        case BasicKind::kInt: truth = a.as_int() == b.as_int(); break;
        case BasicKind::kUint: truth = a.as_uint() == b.as_uint(); break;
        case BasicKind::kString: truth = a.as_string() == b.as_string(); break;
        case BasicKind::kInvalid:
          if (builtins_impl::IsNilish(a) || builtins_impl::IsNilish(b)) {
            truth = builtins_impl::IsNilish(a) == builtins_impl::IsNilish(b);
          } else if (a.kind() == Value::Kind::kList || a.kind() == Value::Kind::kMap ||
                     b.kind() == Value::Kind::kList || b.kind() == Value::Kind::kMap) {
            return Error("non-comparable types " + ValueText(a) + ": " + a.TypeName() + ", " +
                         ValueText(b) + ": " + b.TypeName());
          } else {
            truth = a.kind() == b.kind() && &a.as_object() == &b.as_object();
          }
          break;
      }
    }
    if (truth) return true;
  }
  return false;
}

Result<Value> Call(ast::Builtin b, std::span<const Value> args) {
  using ast::Builtin;
  switch (b) {
    case Builtin::kNot:
      return Value::Bool(!args[0].Truth());
    case Builtin::kLen: {
      const Value& v = args[0];
      switch (v.kind()) {
        case Value::Kind::kString: return Value::Int(static_cast<std::int64_t>(v.as_string().size()));
        case Value::Kind::kList: return Value::Int(static_cast<std::int64_t>(v.as_list().Size()));
        case Value::Kind::kMap: return Value::Int(static_cast<std::int64_t>(v.as_map().Size()));
        case Value::Kind::kMissing:
        case Value::Kind::kNil: return Error("len of nil pointer");
        default: return Error("len of type " + v.TypeName());
      }
    }
    case Builtin::kIndex:
      return builtins_impl::Index(args);
    case Builtin::kSlice:
      return builtins_impl::Slice(args);
    case Builtin::kPrint:
      return Value::String(builtins_impl::Sprint(args));
    case Builtin::kPrintln:
      return Value::String(builtins_impl::Sprintln(args));
    case Builtin::kPrintf:
      return builtins_impl::Printf(args);
    case Builtin::kEq: {
      VEXA_TRY(bool r, Equal(args[0], args.subspan(1)));
      return Value::Bool(r);
    }
    case Builtin::kNe: {
      VEXA_TRY(bool r, Equal(args[0], args.subspan(1)));
      return Value::Bool(!r);
    }
    case Builtin::kLt: {
      VEXA_TRY(bool r, builtins_impl::Less(args[0], args[1]));
      return Value::Bool(r);
    }
    case Builtin::kLe:
    case Builtin::kGt: {
      VEXA_TRY(bool lt, builtins_impl::Less(args[0], args[1]));
      bool le = lt;
      if (!le) {
        VEXA_TRY(bool eq, Equal(args[0], args.subspan(1, 1)));
        le = eq;
      }
      return Value::Bool(b == Builtin::kLe ? le : !le);
    }
    case Builtin::kGe: {
      VEXA_TRY(bool lt, builtins_impl::Less(args[0], args[1]));
      return Value::Bool(!lt);
    }
    case Builtin::kHtml:
      return Value::String(HTMLEscape(builtins_impl::EscaperInput(args)));
    case Builtin::kJs:
      return Value::String(JSEscape(builtins_impl::EscaperInput(args)));
    case Builtin::kUrlquery:
      return Value::String(QueryEscape(builtins_impl::EscaperInput(args)));
    default:
      return Error("not a plain built-in");
  }
}

std::string HTMLEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\0': out += "\xEF\xBF\xBD"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::string JSEscape(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '<': out += "\\u003C"; break;
        case '>': out += "\\u003E"; break;
        case '&': out += "\\u0026"; break;
        case '=': out += "\\u003D"; break;
        default:
          if (c < ' ') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    auto d = text::DecodeRune(s.substr(i));
    if (text::IsPrintableRune(d.rune)) {
      out.append(s.substr(i, d.size));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(d.rune));
      out += buf;
    }
    i += d.size;
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace vexa::tmpl::builtins
