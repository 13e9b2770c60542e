// Typed reads of decoded JSON members.
#include "internal/companion/verdicts/jsonread.h"

#include "internal/base/format.h"

namespace vexa::companion::verdicts::jsonread {
namespace jsonread_impl {

const char* kindOf(const ojson& j) {
  switch (j.type()) {
    case ojson::value_t::object: return "an object";
    case ojson::value_t::array: return "an array";
    case ojson::value_t::string: return "a string";
    case ojson::value_t::boolean: return "a boolean";
    case ojson::value_t::number_integer:
    case ojson::value_t::number_unsigned:
    case ojson::value_t::number_float: return "a number";
    default: return "null";
  }
}

}  // namespace jsonread_impl

Error wrongType(const std::string& path, std::string_view want, const ojson& got) {
  return Error(Sprintf("%s must be %s, not %s", path, want, jsonread_impl::kindOf(got)));
}

std::string joinPath(const std::string& at, const char* key) { return at.empty() ? key : at + "." + key; }

const ojson* member(const ojson& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<void> str(const ojson& obj, const char* key, const std::string& at, std::string* out) {
  const ojson* v = member(obj, key);
  if (v == nullptr) return Ok();
  if (!v->is_string()) return wrongType(joinPath(at, key), "a string", *v);
  *out = v->get<std::string>();
  return Ok();
}

Result<void> integer(const ojson& obj, const char* key, const std::string& at, int64_t* out) {
  const ojson* v = member(obj, key);
  if (v == nullptr) return Ok();
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    *out = v->get<int64_t>();
    return Ok();
  }
  if (v->is_number_unsigned() && v->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    *out = static_cast<int64_t>(v->get<uint64_t>());
    return Ok();
  }
  return wrongType(joinPath(at, key), "an integer", *v);
}

Result<void> number(const ojson& obj, const char* key, const std::string& at, std::optional<double>* out) {
  const ojson* v = member(obj, key);
  if (v == nullptr) return Ok();
  if (!v->is_number()) return wrongType(joinPath(at, key), "a number", *v);
  *out = v->get<double>();
  return Ok();
}

Result<void> textList(const ojson& obj, const char* key, const std::string& at,
                      std::optional<std::vector<std::string>>* out) {
  VEXA_TRY(const ojson* a, array(obj, key, at));
  if (a == nullptr) return Ok();
  out->emplace();
  for (size_t i = 0; i < a->size(); ++i) {
    const ojson& s = (*a)[i];
    if (s.is_null()) {
      (*out)->emplace_back();
      continue;
    }
    if (!s.is_string()) return wrongType(Sprintf("%s[%d]", joinPath(at, key), i), "a string", s);
    (*out)->push_back(s.get<std::string>());
  }
  return Ok();
}

Result<const ojson*> object(const ojson& obj, const char* key, const std::string& at) {
  const ojson* v = member(obj, key);
  if (v == nullptr) return static_cast<const ojson*>(nullptr);
  if (!v->is_object()) return wrongType(joinPath(at, key), "an object", *v);
  return v;
}

Result<const ojson*> array(const ojson& obj, const char* key, const std::string& at) {
  const ojson* v = member(obj, key);
  if (v == nullptr) return static_cast<const ojson*>(nullptr);
  if (!v->is_array()) return wrongType(joinPath(at, key), "an array", *v);
  return v;
}

}  // namespace vexa::companion::verdicts::jsonread
