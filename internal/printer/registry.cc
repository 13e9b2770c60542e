// The registry answers' records and their text views.
#include "internal/printer/registry.h"

#include "internal/base/format.h"
#include "internal/printer/output.h"
#include "internal/printer/text_views.h"

namespace vexa::printer {

namespace registry_detail {

void WriteTexts(json::Writer& w, const std::vector<std::string>& items) {
  w.BeginArray();
  for (const auto& s : items) w.String(s);
  w.EndArray();
}

tmpl::Value TextsValue(const std::vector<std::string>& items) {
  std::vector<tmpl::Value> values;
  values.reserve(items.size());
  for (const auto& s : items) values.push_back(tmpl::Value::String(s));
  return tmpl::Value::MakeList(std::move(values));
}

}  // namespace registry_detail

void ListImagesResp::WriteJson(json::Writer& w) const {
  w.BeginObject().Key("images");
  registry_detail::WriteTexts(w, Images);
  w.EndObject();
}

tmpl::Value ListImagesResp::TemplateValue() const {
  return tmpl::Value::MakeRecord(std::string(kTypeName), {{"Images", registry_detail::TextsValue(Images)}});
}

void ListTagsResp::WriteJson(json::Writer& w) const {
  w.BeginObject().Key("name").String(Name).Key("tags");
  registry_detail::WriteTexts(w, Tags);
  w.EndObject();
}

tmpl::Value ListTagsResp::TemplateValue() const {
  return tmpl::Value::MakeRecord(std::string(kTypeName), {{"Name", tmpl::Value::String(Name)},
                                                          {"Tags", registry_detail::TextsValue(Tags)}});
}

void DeleteImageResp::WriteJson(json::Writer& w) const { w.BeginObject().Key("image").String(Image).EndObject(); }

tmpl::Value DeleteImageResp::TemplateValue() const {
  return tmpl::Value::MakeRecord(std::string(kTypeName), {{"Image", tmpl::Value::String(Image)}});
}

void RegisterRegistryViews() {
  registerTextView(std::string(ListImagesResp::kTypeName), [](const TextPrinter& tp, const Output& v) -> Result<void> {
    for (const auto& image : v.record<ListImagesResp>()->Images) tp.Printf("%s\n", image);
    return Ok();
  });
  registerTextView(std::string(ListTagsResp::kTypeName), [](const TextPrinter& tp, const Output& v) -> Result<void> {
    for (const auto& tag : v.record<ListTagsResp>()->Tags) tp.Printf("%s\n", tag);
    return Ok();
  });
  registerTextView(std::string(DeleteImageResp::kTypeName), [](const TextPrinter& tp, const Output& v) -> Result<void> {
    tp.Printf("%s has been deleted\n", v.record<DeleteImageResp>()->Image);
    return Ok();
  });
}

}  // namespace vexa::printer
