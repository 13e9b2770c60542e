// The two documents behind Config as records, their YAML forms and the time texts they use.
// Private to the configuration library.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/config/config.h"

namespace vexa::config {

struct ContextConfig {
  std::string name;
  std::map<std::string, std::string> values;
};

struct Config::ConfigData {
  std::string version = "v1";
  std::vector<ContextConfig> contexts;
  std::string currentContext = "default";
};

struct ContextCache {
  std::string name;
  std::map<std::string, std::string> values;
  std::vector<CachedProject> projectCache;
  std::vector<CachedOrganization> organizationCache;
};

struct Config::CacheData {
  std::string commandVersion;
  std::vector<ContextCache> contexts;
  Time checkExpirationDate{};
};

// Sets `key` to `value` among a context's values; an empty value deletes the key.
void SetValue(std::map<std::string, std::string>& values, std::string_view key, std::string_view value);

// A cache document as a fresh load starts it: this version, no contexts, due now.
Config::CacheData FreshCache();

// Decodes `text` over `doc`. Fails with the YAML layer's error; fields decoded before a
// problem keep their new values.
Result<void> DecodeConfig(std::string_view text, Config::ConfigData* doc);
Result<void> DecodeCache(std::string_view text, Config::CacheData* doc);

std::string EncodeConfig(const Config::ConfigData& doc);
std::string EncodeCache(const Config::CacheData& doc);

// The old layout kept tokens and region lists in the configuration file; these go.
void MigrateV1alpha(Config::ConfigData* doc);

// Time texts. Document timestamps carry fractional seconds and the local zone's offset; value
// texts (token expiries) whole seconds. The zero time is written as the year-one instant.
std::string FormatDocumentTime(Time t);
std::string FormatValueTime(Time t);
// RFC 3339 or any YAML timestamp form ("2001-12-14 21:59:43.10 -5", "2002-12-14").
Result<Time> ParseTime(std::string_view text);
// Strict RFC 3339, as token and region expiries must be.
Result<Time> ParseValueTime(std::string_view text);
// The same local wall-clock time `days` calendar days later.
Time AddCalendarDays(Time t, int days);

}  // namespace vexa::config
