// Reading feature states and the trace reads address from the settings document.
#include "internal/companion/features/features.h"

#include <map>
#include <optional>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/companion/profilesfile/profilesfile.h"
#include "internal/localhttp/url.h"

namespace vexa::companion::features {
namespace {

struct Feature {
  bool enabled = false;
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
};

std::string Raw(const nlohmann::ordered_json& v) {
  auto text = json::Dump(v);
  return text.ok() ? *text : std::string("a value");
}

// Every feature entry of the document; nullopt members mean the feature is off.
Result<std::map<std::string, Feature>> States(const std::string& path) {
  std::map<std::string, Feature> out;
  VEXA_TRY(auto raw, profilesfile::ReadMember(path, {"console", "features"}));
  if (!raw) return out;
  auto parsed = json::Parse(*raw);
  if (!parsed.ok() || !parsed->is_object()) {
    return Errorf("console.features in %s is not an object of feature ids: %w", path,
                  Errorf("%s is not an object", *raw));
  }
  const nlohmann::ordered_json* features = &*parsed;
  for (auto it = features->begin(); it != features->end(); ++it) {
    const auto& v = it.value();
    Feature f;
    bool valid = v.is_boolean() || v.is_null();
    if (v.is_boolean()) f.enabled = v.get<bool>();
    if (v.is_object()) {
      auto enabled = v.find("enabled");
      valid = enabled == v.end() || enabled->is_boolean() || enabled->is_null();
      if (valid && enabled != v.end() && enabled->is_boolean()) f.enabled = enabled->get<bool>();
      for (auto m = v.begin(); m != v.end(); ++m) {
        if (m.key() != "enabled") f.settings[m.key()] = m.value();
      }
    }
    if (!valid) {
      Error inner = Errorf(
          "console.features.%s is %s; it is true, false or an object with \"enabled\": true or "
          "false",
          it.key(), Raw(v));
      return Errorf("%w in %s", inner, path);
    }
    out[it.key()] = std::move(f);
  }
  return out;
}

Result<std::string> URLSetting(const std::map<std::string, Feature>& states,
                               const std::string& id) {
  auto it = states.find(id);
  if (it == states.end()) return std::string();
  auto url = it->second.settings.find("url");
  if (url == it->second.settings.end() || url->is_null()) return std::string();
  if (!url->is_string()) {
    return Errorf("console.features.%s.%s is %s; it is a string", id, "url", Raw(*url));
  }
  return url->get<std::string>();
}

}  // namespace

Result<bool> Enabled(const std::string& path, const std::string& id) {
  VEXA_TRY(auto states, States(path));
  auto it = states.find(id);
  return it != states.end() && it->second.enabled;
}

Result<std::string> TraceReads(const std::string& path, const std::string& id) {
  VEXA_TRY(auto states, States(path));
  auto it = states.find(id);
  if (it == states.end() || !it->second.enabled) return std::string();
  VEXA_TRY(std::string url, URLSetting(states, id));
  if (text::TrimSpace(url).empty() && id != "traces") {
    VEXA_TRY(url, URLSetting(states, "traces"));
  }
  std::string value(text::TrimSpace(url));
  if (value.empty()) return std::string();
  auto parsed = localhttp::ParseURL(value);
  if (!parsed.ok() || (parsed->scheme != "http" && parsed->scheme != "https") ||
      parsed->Hostname().empty()) {
    return Errorf("the trace reads address '%s' in %s is not an http URL", value, path);
  }
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

}  // namespace vexa::companion::features
