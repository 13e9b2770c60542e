// Reading the registry's JSON answers the way the registry writes them: members are matched
// without regard to letter case, members nobody reads are ignored, and a missing or null
// member reads as empty.
#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/printer/registry.h"
#include "internal/registrycmd/registry_impl.h"

namespace vexa::registrycmd {

namespace answers_detail {

using Doc = nlohmann::ordered_json;

bool EqualFold(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The member `name` spelled exactly, else the first spelled in another letter case.
const Doc* Member(const Doc& doc, std::string_view name) {
  const Doc* folded = nullptr;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.key() == name) return &it.value();
    if (folded == nullptr && EqualFold(it.key(), name)) folded = &it.value();
  }
  return folded;
}

Result<Doc> Object(std::string_view body) {
  VEXA_TRY(Doc doc, json::Parse(body));
  if (doc.is_null()) return Doc::object();
  if (!doc.is_object()) return Error("cannot read the registry's answer: it is not a JSON object");
  return doc;
}

Result<std::string> Text(const Doc& doc, std::string_view name) {
  const Doc* v = Member(doc, name);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) return Errorf("cannot read the registry's answer: %q is not a text", name);
  return v->get<std::string>();
}

Result<std::vector<std::string>> Texts(const Doc& doc, std::string_view name) {
  std::vector<std::string> out;
  const Doc* v = Member(doc, name);
  if (v == nullptr || v->is_null()) return out;
  auto refused = Errorf("cannot read the registry's answer: %q is not a list of texts", name);
  if (!v->is_array()) return refused;
  for (const Doc& item : *v) {
    if (!item.is_string()) return refused;
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace answers_detail

Result<std::string> parseDockerAuthToken(std::string_view body) {
  VEXA_TRY(auto doc, answers_detail::Object(body));
  return answers_detail::Text(doc, "Token");
}

Result<printer::ListImagesResp> parseListImagesResp(std::string_view body) {
  VEXA_TRY(auto doc, answers_detail::Object(body));
  printer::ListImagesResp out;
  VEXA_TRY(out.Images, answers_detail::Texts(doc, "images"));
  return out;
}

Result<printer::ListTagsResp> parseListTagsResp(std::string_view body) {
  VEXA_TRY(auto doc, answers_detail::Object(body));
  printer::ListTagsResp out;
  VEXA_TRY(out.Name, answers_detail::Text(doc, "name"));
  VEXA_TRY(out.Tags, answers_detail::Texts(doc, "tags"));
  return out;
}

Result<printer::DeleteImageResp> parseDeleteImageResp(std::string_view body) {
  VEXA_TRY(auto doc, answers_detail::Object(body));
  printer::DeleteImageResp out;
  VEXA_TRY(out.Image, answers_detail::Text(doc, "image"));
  return out;
}

}  // namespace vexa::registrycmd
