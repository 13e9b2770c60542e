// The JSON document adapter for templates.
#include "internal/template/json_value.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace vexa::tmpl {

namespace json_value_impl {

template <typename J>
Value Convert(const J& j);

template <typename J>
class JsonList final : public List {
 public:
  explicit JsonList(const J& j) : j_(j) {}
  std::size_t Size() const override { return j_.size(); }
  Value At(std::size_t i) const override { return Convert(j_[i]); }

 private:
  const J& j_;
};

template <typename J>
class JsonMap final : public Map {
 public:
  explicit JsonMap(const J& j) : j_(j) {}
  std::size_t Size() const override { return j_.size(); }
  Value Get(std::string_view key) const override {
    auto it = j_.find(key);
    return it == j_.end() ? Value() : Convert(*it);
  }
  void Range(const std::function<bool(std::string_view, const Value&)>& visit) const override {
    std::vector<std::pair<std::string_view, const J*>> entries;
    entries.reserve(j_.size());
    for (auto it = j_.begin(); it != j_.end(); ++it) entries.emplace_back(it.key(), &it.value());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [k, v] : entries) {
      if (!visit(k, Convert(*v))) return;
    }
  }

 private:
  const J& j_;
};

template <typename J>
Value Convert(const J& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return Value::Nil();
    case nlohmann::json::value_t::boolean:
      return Value::Bool(j.template get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Value::Int(j.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return Value::Uint(j.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return Value::Float(j.template get<double>());
    case nlohmann::json::value_t::string:
      return Value::StringRef(j.template get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return Value::FromList(std::make_shared<JsonList<J>>(j));
    case nlohmann::json::value_t::object:
      return Value::FromMap(std::make_shared<JsonMap<J>>(j));
    case nlohmann::json::value_t::binary:
      return Value::Nil();
  }
  return Value::Nil();
}

}  // namespace json_value_impl

Value FromJson(const nlohmann::ordered_json& doc) { return json_value_impl::Convert(doc); }
Value FromJson(const nlohmann::json& doc) { return json_value_impl::Convert(doc); }

}  // namespace vexa::tmpl
