// The text dispatch and the table registries.
#include "internal/printer/text_views.h"

#include <mutex>

#include "internal/base/format.h"

namespace vexa::printer {

namespace text_views_detail {

struct ViewTables {
  std::map<std::string, TextView, std::less<>> views;
  std::map<std::string, TextView, std::less<>> verbose;
  TextView marker;
};

ViewTables& Tables() {
  static ViewTables tables;
  return tables;
}

}  // namespace text_views_detail

TextFormatterRegistry& textFormatters() {
  static TextFormatterRegistry registry;
  return registry;
}

TextFormatterRegistry& adminTextFormatters() {
  static TextFormatterRegistry registry;
  return registry;
}

std::mutex& RegistryMutex() {
  static std::mutex mu;
  return mu;
}

void storeTableFormatter(TextFormatterRegistry& registry, std::string key,
                         std::shared_ptr<rawTextFormatter> table) {
  std::lock_guard lock(RegistryMutex());
  registry[std::move(key)] = std::move(table);
}

void registerTextView(std::string key, TextView view) {
  text_views_detail::Tables().views[std::move(key)] = std::move(view);
}

void registerTypeMarkerView(TextView view) { text_views_detail::Tables().marker = std::move(view); }

void registerVerboseTextView(std::string key, TextView view) {
  text_views_detail::Tables().verbose[std::move(key)] = std::move(view);
}

Result<void> printText(const TextPrinter& tp, const Output& value) {
  auto& tables = text_views_detail::Tables();
  if (value.kind() == Output::Kind::kTypeMarker) {
    if (tables.marker) return tables.marker(tp, value);
    tp.Printf("%s\n", value.element_type());
    return Ok();
  }
  if (auto it = tables.views.find(value.key()); it != tables.views.end()) {
    return it->second(tp, value);
  }
  if (value.kind() == Output::Kind::kSelfPrinting) {
    TabWriter tw = tp.newTabWriter();
    // A failing result keeps its half-written table to itself.
    VEXA_CHECK(value.self_printing().PrintObjectAsText(tw));
    return tw.Flush();
  }
  if (value.kind() == Output::Kind::kText) {
    tp.Printf("%s\n", value.text());
    return Ok();
  }
  return formatText(tp, value);
}

Result<void> printVerboseText(const TextPrinter& tp, const Output& value) {
  auto& tables = text_views_detail::Tables();
  if (auto it = tables.verbose.find(value.key()); it != tables.verbose.end()) {
    return it->second(tp, value);
  }
  return printText(tp, value);
}

Result<void> formatText(const TextPrinter& tp, const Output& value) {
  std::shared_ptr<rawTextFormatter> table;
  {
    std::lock_guard lock(RegistryMutex());
    auto& registry = textFormatters();
    if (auto it = registry.find(value.key()); it != registry.end()) table = it->second;
  }
  if (table) return table->RawWriteTo(tp, value);
  tp.Printf("Warning: text textFormatter not found for type: %s\n", value.key());
  if (value.kind() == Output::Kind::kNone) {
    tp.Printf("<nil>\n");
  } else {
    tp.Printf("%s\n", tmpl::ValueText(value.TemplateValue()));
  }
  return Ok();
}

}  // namespace vexa::printer
