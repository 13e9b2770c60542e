// YAML node trees to and from JSON values.
#include "internal/yaml/yaml_json.h"

#include <cmath>
#include <optional>
#include <unordered_map>
#include <nlohmann/json.hpp>

#include "internal/base/json_writer.h"
#include "internal/yaml/decode.h"
#include "internal/yaml/parse.h"
#include "internal/yaml/resolve.h"

namespace vexa::yaml {
namespace yaml_json_impl {

using Json = nlohmann::ordered_json;

// What a conversion produces, value by value: a JSON tree or JSON text.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Null() = 0;
  virtual void Bool(bool b) = 0;
  virtual void Int(int64_t i) = 0;
  virtual void Uint(uint64_t u) = 0;
  // `literal` is the number as the text wrote it, when that is a JSON number too.
  virtual void Float(double f, std::string_view literal) = 0;
  virtual void Integer(int64_t i, uint64_t u, bool is_unsigned, std::string_view literal) = 0;
  virtual void String(std::string s) = 0;
  virtual void BeginArray(size_t size) = 0;
  virtual void BeginObject(size_t size) = 0;
  virtual void Key(std::string key) = 0;
  virtual void End() = 0;
};

// Builds the tree. Keys arrive distinct, so members are appended without the library's
// linear search for an existing key.
class TreeSink final : public Sink {
 public:
  void Null() override { Put(Json(nullptr)); }
  void Bool(bool b) override { Put(Json(b)); }
  void Int(int64_t i) override { Put(Json(i)); }
  void Uint(uint64_t u) override { Put(Json(u)); }
  void Float(double f, std::string_view) override { Put(Json(f)); }
  void Integer(int64_t i, uint64_t u, bool is_unsigned, std::string_view) override {
    Put(is_unsigned ? Json(u) : Json(i));
  }
  void String(std::string s) override { Put(Json(std::move(s))); }
  void BeginArray(size_t size) override {
    open_.push_back({Json::array(), {}});
    open_.back().value.get_ref<Json::array_t&>().reserve(size);
  }
  void BeginObject(size_t size) override {
    open_.push_back({Json::object(), {}});
    open_.back().value.get_ref<Json::object_t&>().reserve(size);
  }
  void Key(std::string key) override { open_.back().key = std::move(key); }
  void End() override {
    Json done = std::move(open_.back().value);
    open_.pop_back();
    Put(std::move(done));
  }
  Json Take() { return std::move(result_); }

 private:
  struct Open {
    Json value;
    std::string key;
  };
  void Put(Json v) {
    if (open_.empty()) {
      result_ = std::move(v);
    } else if (open_.back().value.is_array()) {
      open_.back().value.get_ref<Json::array_t&>().push_back(std::move(v));
    } else {
      open_.back().value.get_ref<Json::object_t&>().emplace_back(std::move(open_.back().key),
                                                                 std::move(v));
    }
  }
  std::vector<Open> open_;
  Json result_;
};

// Writes the text, numbers as they were written where JSON can carry them that way.
class TextSink final : public Sink {
 public:
  explicit TextSink(json::Writer& w) : w_(w) {}
  void Null() override { w_.Null(); }
  void Bool(bool b) override { w_.Bool(b); }
  void Int(int64_t i) override { w_.Int(i); }
  void Uint(uint64_t u) override { w_.Uint(u); }
  void Float(double f, std::string_view literal) override {
    if (!literal.empty()) {
      w_.Number(literal);
    } else {
      w_.Double(f);
    }
  }
  void Integer(int64_t i, uint64_t u, bool is_unsigned, std::string_view literal) override {
    if (!literal.empty()) {
      w_.Number(literal);
    } else if (is_unsigned) {
      w_.Uint(u);
    } else {
      w_.Int(i);
    }
  }
  void String(std::string s) override { w_.String(s); }
  void BeginArray(size_t) override {
    w_.BeginArray();
    closers_.push_back(false);
  }
  void BeginObject(size_t) override {
    w_.BeginObject();
    closers_.push_back(true);
  }
  void Key(std::string key) override { w_.Key(key); }
  void End() override {
    if (closers_.back()) {
      w_.EndObject();
    } else {
      w_.EndArray();
    }
    closers_.pop_back();
  }

 private:
  json::Writer& w_;
  std::vector<bool> closers_;
};

// Whether `s` is a number as JSON writes them: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?
bool IsJsonNumber(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

class Converter {
 public:
  Converter(const ToJsonOptions& o, Sink& out) : opt_(o), out_(out) {}

  Result<void> Convert(const Node& node, int depth) {
    if (depth > 2 * kMaxDepth) {
      return Error("yaml: exceeded max depth of " + std::to_string(kMaxDepth));
    }
    if (!node) {
      out_.Null();
      return Ok();
    }
    switch (node.kind()) {
      case Kind::kAlias:
        return Convert(node.AliasTarget(), depth + 1);
      case Kind::kScalar:
        return Scalar(node);
      case Kind::kSequence: {
        out_.BeginArray(node.content().size());
        for (size_t i = 0; i < node.content().size(); ++i) {
          path_.push_back({{}, i});
          VEXA_CHECK(Convert(node.content()[i], depth + 1));
          path_.pop_back();
        }
        out_.End();
        return Ok();
      }
      case Kind::kMapping:
        break;
    }
    if (opt_.refuse_duplicate_keys) {
      auto dups = DuplicateKeyErrors(node);
      if (!dups.empty()) return UnmarshalErrors(std::move(dups));
    }
    VEXA_TRY(auto pairs, MergedPairs(node));
    // Keys that differ in YAML can still meet as one JSON key ("1" and "0x1"): the member
    // then stands where the key came first, with the value that came last.
    const size_t n = pairs.size();
    std::vector<std::string> keys(n);
    for (size_t i = 0; i < n; ++i) {
      VEXA_TRY(keys[i], Key(pairs[i].key));
    }
    // first[i]: the pair where pair i's key came first; last[i]: the last pair of the key that
    // came first at i. Small mappings, the common case, are searched without building a table.
    std::vector<size_t> first(n), last(n);
    if (n <= 8) {
      for (size_t i = 0; i < n; ++i) {
        first[i] = i;
        for (size_t j = 0; j < i; ++j) {
          if (keys[j] == keys[i]) {
            first[i] = first[j];
            break;
          }
        }
      }
    } else {
      std::unordered_map<std::string_view, size_t> place;
      place.reserve(n);
      for (size_t i = 0; i < n; ++i) first[i] = place.emplace(keys[i], i).first->second;
    }
    size_t members = 0;
    for (size_t i = 0; i < n; ++i) {
      last[first[i]] = i;
      members += first[i] == i;
    }
    out_.BeginObject(members);
    for (size_t i = 0; i < n; ++i) {
      if (first[i] != i) continue;
      path_.push_back({keys[i], 0});
      out_.Key(keys[i]);
      VEXA_CHECK(Convert(pairs[last[i]].value, depth + 1));
      path_.pop_back();
    }
    out_.End();
    return Ok();
  }

 private:
  // Where the value being converted sits, for messages: a key, or an index when `key` is
  // unset.
  struct Step {
    std::optional<std::string_view> key;
    size_t index = 0;
  };

  std::string Path() const {
    std::string out;
    for (const Step& s : path_) {
      if (s.key) {
        if (!out.empty()) out += '.';
        out += *s.key;
      } else {
        out += "[" + std::to_string(s.index) + "]";
      }
    }
    return out;
  }

  Result<void> Scalar(const Node& n) {
    std::string tag = n.Tag();
    Resolved r = ResolveScalar(n.value(), tag);
    if (r.type == Resolved::Type::kString && tag != kStrTag && tag != kBinaryTag &&
        (tag == kBoolTag || tag == kIntTag || tag == kFloatTag || tag == kNullTag ||
         tag == kTimestampTag)) {
      return Error("yaml: cannot decode !!str `" + n.value() + "` as a " + tag);
    }
    const std::string_view literal = IsJsonNumber(n.value()) ? n.value() : std::string_view();
    switch (r.type) {
      case Resolved::Type::kNull:
        out_.Null();
        return Ok();
      case Resolved::Type::kBool:
        out_.Bool(r.b);
        return Ok();
      case Resolved::Type::kInt:
        out_.Integer(r.i, 0, false, literal);
        return Ok();
      case Resolved::Type::kUint:
        out_.Integer(0, r.u, true, literal);
        return Ok();
      case Resolved::Type::kFloat:
        if (!std::isfinite(r.f)) {
          return Error("json: unsupported value: " +
                       std::string(std::isnan(r.f) ? "NaN" : r.f > 0 ? "+Inf" : "-Inf"));
        }
        out_.Float(r.f, literal);
        return Ok();
      default:
        break;
    }
    if (tag != kBinaryTag) {
      out_.String(n.value());
      return Ok();
    }
    VEXA_TRY(std::string bytes, ReadString(n));
    // JSON text is Unicode: bytes that are not UTF-8 have no string to become, and a writer
    // handed them would fail far from here.
    if (!IsValidUtf8(bytes)) {
      std::string where = path_.empty() ? "" : " of " + QuoteKey(Path());
      return Error("yaml: line " + std::to_string(n.line()) + ": the !!binary value" + where +
                   " is not UTF-8 text");
    }
    out_.String(std::move(bytes));
    return Ok();
  }

  Result<std::string> Key(const Node& key) {
    Node k = key.Resolve();
    if (!k.IsScalar()) return Error("yaml: invalid map key: a collection cannot be a JSON key");
    Resolved r = ResolveScalar(k.value(), k.Tag());
    switch (r.type) {
      case Resolved::Type::kNull:
        return std::string("null");
      case Resolved::Type::kBool:
        return std::string(r.b ? "true" : "false");
      case Resolved::Type::kInt:
        return std::to_string(r.i);
      case Resolved::Type::kUint:
        return std::to_string(r.u);
      case Resolved::Type::kFloat:
        return FormatFloat(r.f);
      default:
        return k.value();
    }
  }

  ToJsonOptions opt_;
  Sink& out_;
  std::vector<Step> path_;
};

// Builds the node tree of a JSON text as the parser reads it, keeping every float's text (the
// parser hands it over with the value) so that it is written back as it came.
class NodeBuilder {
 public:
  using string_t = Json::string_t;
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using binary_t = Json::binary_t;

  bool null() { return Put(Null()); }
  bool boolean(bool b) { return Put(Node(b)); }
  bool number_integer(number_integer_t i) { return Put(Node(static_cast<int64_t>(i))); }
  bool number_unsigned(number_unsigned_t u) { return Put(Node(static_cast<uint64_t>(u))); }
  bool number_float(number_float_t, const string_t& literal) {
    return Put(Node::Scalar(literal, std::string(kFloatTag)));
  }
  bool string(string_t& s) { return Put(Node(std::move(s))); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return Open(Map()); }
  bool key(string_t& k) {
    open_.back().mutable_content().push_back(Node(std::move(k)));
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(Seq()); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // The library's own tag ("[json.exception.parse_error.101] ") says nothing to a reader.
    error_ = e.what();
    if (size_t tag = error_.find("] "); !error_.empty() && error_[0] == '[' && tag != std::string::npos) {
      error_.erase(0, tag + 2);
    }
    return false;
  }

  Result<Node> Take() {
    if (!error_.empty() || !open_.empty()) {
      return Error("json: " + (error_.empty() ? std::string("unfinished document") : error_));
    }
    return root_;
  }

 private:
  bool Put(Node n) {
    if (open_.empty()) {
      root_ = std::move(n);
    } else {
      open_.back().mutable_content().push_back(std::move(n));
    }
    return true;
  }
  bool Open(Node n) {
    if (open_.size() >= static_cast<size_t>(2 * kMaxDepth)) {
      error_ = "exceeded max depth of " + std::to_string(2 * kMaxDepth);
      return false;
    }
    Put(n);
    open_.push_back(std::move(n));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  std::vector<Node> open_;
  Node root_;
  std::string error_;
};

// Checked before anything is built: a merge key expands its source too, which counting
// during the conversion would not see as an alias.
Result<void> Walk(const Node& node, const ToJsonOptions& options, Sink& out) {
  VEXA_CHECK(CheckAliasExpansion(node));
  Converter c(options, out);
  return c.Convert(node, 0);
}

}  // namespace yaml_json_impl

Result<nlohmann::ordered_json> ToJson(const Node& node, const ToJsonOptions& options) {
  yaml_json_impl::TreeSink tree;
  VEXA_CHECK(yaml_json_impl::Walk(node, options, tree));
  return tree.Take();
}

Result<std::string> ToJsonText(const Node& node, const ToJsonOptions& options) {
  json::Writer w;
  yaml_json_impl::TextSink text(w);
  VEXA_CHECK(yaml_json_impl::Walk(node, options, text));
  return w.Finish();
}

Result<Node> FromJsonText(std::string_view text) {
  yaml_json_impl::NodeBuilder builder;
  try {
    nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
  return builder.Take();
}

Node FromJson(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      Node m = Map();
      for (auto it = value.begin(); it != value.end(); ++it) {
        m.mutable_content().push_back(Node(it.key()));
        m.mutable_content().push_back(FromJson(it.value()));
      }
      return m;
    }
    case nlohmann::json::value_t::array: {
      Node s = Seq();
      for (const auto& item : value) s.Append(FromJson(item));
      return s;
    }
    case nlohmann::json::value_t::string:
      return Node(value.get<std::string>());
    case nlohmann::json::value_t::boolean:
      return Node(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Node(value.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return Node(value.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return Node(value.get<double>());
    default:
      return Null();
  }
}

}  // namespace vexa::yaml
