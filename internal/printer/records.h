// The printer's own result records of the configuration commands.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json_writer.h"
#include "internal/config/config.h"
#include "internal/template/value.h"

namespace vexa::printer {

// The values of a context. Its JSON is the bare object of the values, in key order.
struct ConfigValues {
  static constexpr std::string_view kTypeName = "printer.ConfigValues";
  std::map<std::string, std::string> Values;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

// Context names in file order. Its JSON is the bare array of the names.
struct ConfigContexts {
  static constexpr std::string_view kTypeName = "printer.ConfigContexts";
  std::vector<std::string> Contexts;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

// The current context's name and values.
struct CurrentConfig {
  static constexpr std::string_view kTypeName = "printer.CurrentConfig";
  std::string Name;
  std::map<std::string, std::string> Values;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

// A project-cache entry as printed.
struct CachedProject {
  static constexpr std::string_view kTypeName = "config.CachedProject";
  config::CachedProject Entry;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

// An organisation-cache entry as printed.
struct CachedOrganization {
  static constexpr std::string_view kTypeName = "config.CachedOrganization";
  config::CachedOrganization Entry;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

// The map of texts as templates see it: ranged in key order, "<no value>" for a missing key.
tmpl::Value StringMapValue(const std::map<std::string, std::string>& m);
// A list of texts as templates see it.
tmpl::Value StringListValue(const std::vector<std::string>& items);

}  // namespace vexa::printer
