// The decoded values every governance document is handled as: null, boolean, 64-bit integer,
// double, text, list and an ordered object (`Map`) that keeps its members in insertion order
// and is shared by reference, so that a row found deep in a document can be changed in place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vexa::govdoc {

class Value;
using List = std::vector<Value>;

// An ordered object held by reference: copies of a Map share the same members. A null
// reference (Map::Null()) counts as the null value.
class Map {
 public:
  // A new empty object.
  Map();
  static Map Null() { return Map(nullptr); }

  bool IsNull() const { return d_ == nullptr; }
  bool Same(const Map& o) const { return d_ == o.d_; }

  size_t Len() const;
  // The member names in order; the Map's own list, for reading only.
  const std::vector<std::string>& Keys() const;
  bool Has(std::string_view key) const;
  // The member's value; null when absent.
  Value Get(std::string_view key) const;
  // A new name goes to the end; an existing name keeps its place and takes the value.
  void Set(std::string_view key, Value value);
  // Removes the member; the other names keep their order. A missing name does nothing.
  void Delete(std::string_view key);
  // A new Map with the same members; nested Maps and lists are shared, not copied.
  Map Clone() const;
  // The compact JSON text of the Map.
  std::string MarshalJSON() const;
  // When this is the last holder of the object: moves its nested lists and objects into `out`
  // and empties it (for taking deep documents apart without recursion).
  void releaseNested(std::vector<Value>& out);

 private:
  struct Data;
  explicit Map(std::nullptr_t) {}
  std::shared_ptr<Data> d_;
};

// One decoded value. Machine integers of any width become 64-bit integers and a list of
// texts a list of text values, so every value is of exactly one of the seven kinds.
class Value {
 public:
  using Variant = std::variant<std::monostate, bool, int64_t, double, std::string, List, Map>;

  Value() = default;  // null
  Value(std::nullptr_t) {}  // NOLINT
  Value(bool b) : v_(b) {}  // NOLINT
  template <typename I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                             !std::is_same_v<I, char>, int> = 0>
  Value(I i) : v_(static_cast<int64_t>(i)) {}  // NOLINT
  Value(double d) : v_(d) {}  // NOLINT
  Value(const char* s) : v_(std::string(s)) {}  // NOLINT
  Value(std::string s) : v_(std::move(s)) {}  // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  Value(List l) : v_(std::move(l)) {}  // NOLINT
  Value(const std::vector<std::string>& texts);  // NOLINT
  Value(Map m);  // NOLINT: a null Map reference is the null value
  Value(const Value&) = default;
  Value(Value&&) = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) = default;
  // Takes nested lists and objects apart one level at a time: a document nested as deep as the
  // decoders allow would otherwise be destroyed by a recursion as deep as its nesting.
  ~Value();

  // Null, or a null Map reference.
  bool isNull() const { return v_.index() == 0; }
  bool isBool() const { return v_.index() == 1; }
  bool isInt() const { return v_.index() == 2; }
  bool isDouble() const { return v_.index() == 3; }
  bool isNumber() const { return isInt() || isDouble(); }
  bool isString() const { return v_.index() == 4; }
  bool isList() const { return v_.index() == 5; }
  bool isMap() const { return v_.index() == 6; }

  bool asBool() const { return std::get<bool>(v_); }
  int64_t asInt64() const { return std::get<int64_t>(v_); }
  double asDouble() const { return std::get<double>(v_); }
  // An integer or a double as a double.
  double number() const { return isInt() ? static_cast<double>(asInt64()) : asDouble(); }
  const std::string& asString() const { return std::get<std::string>(v_); }
  const List& asList() const { return std::get<List>(v_); }
  List& asList() { return std::get<List>(v_); }
  // A handle of the Map: changes through it are seen by every holder.
  Map asMap() const { return std::get<Map>(v_); }

  const Variant& variant() const { return v_; }

 private:
  Variant v_;
};

// A new Map of the pairs key, value, key, value...: each set in turn, so a repeated key keeps
// its first place and its last value.
inline void objFill(Map&) {}
template <typename V, typename... Rest>
void objFill(Map& m, std::string_view key, V&& value, Rest&&... rest) {
  m.Set(key, Value(std::forward<V>(value)));
  objFill(m, std::forward<Rest>(rest)...);
}
template <typename... Pairs>
Map obj(Pairs&&... pairs) {
  static_assert(sizeof...(Pairs) % 2 == 0, "obj takes pairs of a key and a value");
  Map m;
  objFill(m, std::forward<Pairs>(pairs)...);
  return m;
}

// The plain text of a value, for messages, comparisons and keys: strings unquoted, lists as
// "[a, b]", Maps as "{name=value, ...}", numbers as JavaScript writes them.
std::string jstr(const Value& v);
// Without leading and trailing white space (Unicode spaces and the byte-order mark).
std::string jsTrim(std::string_view text);
// A member read as text: "" for null, else jsTrim(jstr(v)).
std::string str(const Value& v);
// The number as JavaScript's Number-to-String writes it ("1e+21", "0.000001", "NaN").
std::string jsNumber(double d);
// Whether a sorts before b in UTF-16 code-unit order.
bool lessUTF16(std::string_view a, std::string_view b);
// Structural equality: numbers compare as doubles, Maps ignore member order.
bool deepEqual(const Value& a, const Value& b);
// The integer a value stands for: an integer, or a double without a fraction whose
// magnitude is below 2^63.
bool asInt(const Value& v, int64_t* out);
// The JSON string literal of a text, in the form canonical JSON uses.
std::string jsonQuote(std::string_view text);

// The text of `text` in UTF-16 code units (an invalid byte counts as one unit), as lengths
// and columns of written YAML are counted.
size_t utf16Length(std::string_view text);
// The UTF-16 code units of a UTF-8 text, with the same rule.
std::u16string toUTF16(std::string_view text);

}  // namespace vexa::govdoc
