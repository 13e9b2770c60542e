// The answers of the platform's container registry that the registry commands print: the
// images under a host or repository, the tags of an image, and a deleted image.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json_writer.h"
#include "internal/base/result.h"
#include "internal/template/value.h"

namespace vexa::printer {

// Text view: one image per line.
struct ListImagesResp {
  static constexpr std::string_view kTypeName = "printer.ListImagesResp";
  std::vector<std::string> Images;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

// Text view: one tag per line; the name is not shown.
struct ListTagsResp {
  static constexpr std::string_view kTypeName = "printer.ListTagsResp";
  std::string Name;
  std::vector<std::string> Tags;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

// Text view: the image followed by " has been deleted".
struct DeleteImageResp {
  static constexpr std::string_view kTypeName = "printer.DeleteImageResp";
  std::string Image;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

// Registers the three text views; RegisterResourcePrinters calls it.
void RegisterRegistryViews();

}  // namespace vexa::printer
