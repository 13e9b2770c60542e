// YAML node trees to and from JSON values.
#include "internal/yaml/yaml_json.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "internal/yaml/decode.h"
#include "internal/yaml/parse.h"
#include "internal/yaml/resolve.h"

namespace vexa::yaml {
namespace yaml_json_impl {

using Json = nlohmann::ordered_json;

class Converter {
 public:
  explicit Converter(const ToJsonOptions& o) : opt_(o) {}

  Result<Json> Convert(const Node& node, int depth) {
    if (depth > 2 * kMaxDepth) {
      return Error("yaml: exceeded max depth of " + std::to_string(kMaxDepth));
    }
    if (!node) return Json(nullptr);
    switch (node.kind()) {
      case Kind::kAlias:
        return Convert(node.AliasTarget(), depth + 1);
      case Kind::kScalar:
        return Scalar(node);
      case Kind::kSequence: {
        Json arr = Json::array();
        for (const Node& item : node.content()) {
          VEXA_TRY(Json v, Convert(item, depth + 1));
          arr.push_back(std::move(v));
        }
        return arr;
      }
      case Kind::kMapping:
        break;
    }
    if (opt_.refuse_duplicate_keys) {
      auto dups = DuplicateKeyErrors(node);
      if (!dups.empty()) return UnmarshalErrors(std::move(dups));
    }
    VEXA_TRY(auto pairs, MergedPairs(node));
    Json obj = Json::object();
    for (const auto& p : pairs) {
      VEXA_TRY(std::string key, Key(p.key));
      VEXA_TRY(Json v, Convert(p.value, depth + 1));
      obj[key] = std::move(v);
    }
    return obj;
  }

 private:
  Result<Json> Scalar(const Node& n) {
    std::string tag = n.Tag();
    Resolved r = ResolveScalar(n.value(), tag);
    if (r.type == Resolved::Type::kString && tag != kStrTag && tag != kBinaryTag &&
        (tag == kBoolTag || tag == kIntTag || tag == kFloatTag || tag == kNullTag ||
         tag == kTimestampTag)) {
      return Error("yaml: cannot decode !!str `" + n.value() + "` as a " + tag);
    }
    switch (r.type) {
      case Resolved::Type::kNull:
        return Json(nullptr);
      case Resolved::Type::kBool:
        return Json(r.b);
      case Resolved::Type::kInt:
        return Json(r.i);
      case Resolved::Type::kUint:
        return Json(r.u);
      case Resolved::Type::kFloat:
        if (!std::isfinite(r.f)) {
          return Error("json: unsupported value: " +
                       std::string(std::isnan(r.f) ? "NaN" : r.f > 0 ? "+Inf" : "-Inf"));
        }
        return Json(r.f);
      default:
        if (tag == kBinaryTag) {
          VEXA_TRY(std::string bytes, ReadString(n));
          return Json(std::move(bytes));
        }
        return Json(n.value());
    }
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
};

}  // namespace yaml_json_impl

Result<nlohmann::ordered_json> ToJson(const Node& node, const ToJsonOptions& options) {
  // Checked before anything is built: a merge key expands its source too, which counting
  // during the conversion would not see as an alias.
  VEXA_CHECK(CheckAliasExpansion(node));
  yaml_json_impl::Converter c(options);
  return c.Convert(node, 0);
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
