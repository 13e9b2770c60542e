// The cache file's side of Config: tokens with their expiries, the project, organisation and
// region lists, and the release-check date.
#include <google/protobuf/util/json_util.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/config/config.h"
#include "internal/config/documents.h"
#include "internal/config/files.h"
#include "internal/fsutil/fsutil.h"
#include "internal/names/names.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::config {
namespace cache_impl {

constexpr std::string_view kAccessToken = "access-token";
constexpr std::string_view kContainerRegistryToken = "container-registry-access-token";
constexpr std::string_view kSystemRolesToken = "system-roles-token";
constexpr std::string_view kExpirySuffix = "-expiry";
constexpr std::string_view kRegionsSuffix = "-regions";
constexpr std::string_view kRegionsExpirySuffix = "-regions-expiry";
constexpr int kRegionCacheDays = 10;

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string ProjectIdOf(std::string_view projectName) {
  return names::ProjectResourceName()->field(projectName, "projectId");
}

Result<std::string> EncodeRegions(const std::vector<pelmo::projects::v1::Region>& regions) {
  google::protobuf::util::JsonPrintOptions opts;
  opts.preserve_proto_field_names = true;
  opts.always_print_enums_as_ints = true;
  std::string out = "[";
  for (size_t i = 0; i < regions.size(); ++i) {
    std::string one;
    auto st = google::protobuf::util::MessageToJsonString(regions[i], &one, opts);
    if (!st.ok()) return Error(st.ToString());
    if (i > 0) out += ",";
    out += one;
  }
  out += "]";
  return out;
}

std::optional<std::vector<pelmo::projects::v1::Region>> DecodeRegions(std::string_view text) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  google::protobuf::util::JsonParseOptions opts;
  opts.ignore_unknown_fields = true;
  std::vector<pelmo::projects::v1::Region> out;
  for (const auto& item : doc) {
    if (!item.is_object()) return std::nullopt;
    pelmo::projects::v1::Region r;
    if (!google::protobuf::util::JsonStringToMessage(item.dump(), &r, opts).ok()) {
      return std::nullopt;
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace cache_impl

std::string Config::cacheValueLocked(std::string_view key) const {
  const auto& values = cache_->contexts[currentContextCache_].values;
  auto it = values.find(std::string(key));
  return it == values.end() ? std::string() : it->second;
}

Result<void> Config::setCacheLocked(std::string_view key, std::string_view value) {
  return changeLocked(kCacheFile, [&]() -> Result<void> {
    SetValue(cache_->contexts[currentContextCache_].values, key, value);
    return Ok();
  });
}

std::string Config::GetCache(std::string_view key) const {
  std::shared_lock lk(lock_);
  return cacheValueLocked(key);
}

Result<void> Config::SetCache(std::string_view key, std::string_view value) {
  std::unique_lock lk(lock_);
  return setCacheLocked(key, value);
}

std::string Config::GetGrafanaHostname() const { return GetCache("grafana-hostname"); }
Result<void> Config::SaveGrafanaHostname(std::string_view host) {
  return SetCache("grafana-hostname", host);
}

// A token counts only with a readable expiry: a damaged one makes the caller fetch afresh,
// and that save replaces it.
TokenValue Config::tokenLocked(std::string_view key) const {
  std::string token = cacheValueLocked(key);
  std::string expiry = cacheValueLocked(std::string(key) + std::string(cache_impl::kExpirySuffix));
  if (token.empty() || expiry.empty()) return {};
  auto t = ParseValueTime(expiry);
  if (!t.ok()) return {};
  return TokenValue{token, *t};
}

Result<void> Config::saveTokenLocked(std::string_view key, std::string_view token, Time expiry) {
  return changeLocked(kCacheFile, [&]() -> Result<void> {
    auto& values = cache_->contexts[currentContextCache_].values;
    values[std::string(key)] = std::string(token);
    values[std::string(key) + std::string(cache_impl::kExpirySuffix)] = FormatValueTime(expiry);
    return Ok();
  });
}

TokenValue Config::GetAccessToken() const {
  std::shared_lock lk(lock_);
  if (!sessionAccessToken_.empty()) return {sessionAccessToken_, sessionAccessTokenExpiry_};
  return tokenLocked(cache_impl::kAccessToken);
}

Result<void> Config::SaveAccessToken(std::string_view token, Time expiry) {
  std::unique_lock lk(lock_);
  return saveTokenLocked(cache_impl::kAccessToken, token, expiry);
}

Result<void> Config::ClearAccessToken() {
  std::unique_lock lk(lock_);
  sessionAccessToken_.clear();
  sessionAccessTokenExpiry_ = Time{};
  return changeLocked(kCacheFile, [&]() -> Result<void> {
    auto& values = cache_->contexts[currentContextCache_].values;
    values.erase(std::string(cache_impl::kAccessToken));
    values.erase(std::string(cache_impl::kAccessToken) + std::string(cache_impl::kExpirySuffix));
    return Ok();
  });
}

bool Config::sameLoginOnDiskLocked() const {
  auto text = fsutil::ReadFile(configFilePath_);
  if (!text.ok()) return false;
  ConfigData onDisk;
  if (!DecodeConfig(*text, &onDisk).ok()) return false;
  const ContextConfig& mine = config_->contexts[currentContextConfig_];
  for (const ContextConfig& c : onDisk.contexts) {
    if (c.name != mine.name) continue;
    auto value = [](const ContextConfig& ctx, const char* key) {
      auto it = ctx.values.find(key);
      return it == ctx.values.end() ? std::string() : it->second;
    };
    return value(c, "refresh-token") == value(mine, "refresh-token") &&
           value(c, "refresh-token-hash") == value(mine, "refresh-token-hash");
  }
  return false;
}

Result<void> Config::mergeAccessTokenIntoCacheFileLocked(const std::string& token,
                                                         const std::string& expiry) {
  auto text = fsutil::ReadFile(cacheFilePath_);
  if (!text.ok() || text->empty()) return Ok();
  CacheData onDisk = FreshCache();
  if (!DecodeCache(*text, &onDisk).ok()) return Ok();
  if (onDisk.commandVersion != CommandVersion) onDisk = FreshCache();
  const std::string& name = cache_->contexts[currentContextCache_].name;
  ContextCache* target = nullptr;
  for (auto it = onDisk.contexts.rbegin(); it != onDisk.contexts.rend(); ++it) {
    if (it->name == name) {
      target = &*it;
      break;
    }
  }
  if (target == nullptr) {
    ContextCache fresh;
    fresh.name = name;
    onDisk.contexts.push_back(std::move(fresh));
    target = &onDisk.contexts.back();
  }
  target->values[std::string(cache_impl::kAccessToken)] = token;
  target->values[std::string(cache_impl::kAccessToken) + std::string(cache_impl::kExpirySuffix)] =
      expiry;
  if (auto w = WriteConfigFile(cacheFilePath_, EncodeCache(onDisk)); !w.ok()) {
    return Errorf("unable to save config: %w", w.error());
  }
  return Ok();
}

// Another process may have signed in as someone else, or started from another environment
// token, since this one loaded: its token must then never land under that login. Processes of
// the same login share one cached token, and only the token's two values are merged so that
// what the other process cached meanwhile survives.
Result<void> Config::SaveAccessTokenForThisSession(std::string_view token, Time expiry) {
  std::unique_lock lk(lock_);
  // Both files stay locked from the look at the login to the write of the token, so that a
  // sign-in by another program cannot come between them.
  VEXA_TRY(auto locks, LockForChange({configFilePath_, cacheFilePath_}));
  auto& values = cache_->contexts[currentContextCache_].values;
  const std::string tokenKey(cache_impl::kAccessToken);
  const std::string expiryKey = tokenKey + std::string(cache_impl::kExpirySuffix);
  if (!sameLoginOnDiskLocked()) {
    sessionAccessToken_ = std::string(token);
    sessionAccessTokenExpiry_ = expiry;
    values.erase(tokenKey);
    values.erase(expiryKey);
    return Ok();
  }
  sessionAccessToken_.clear();
  sessionAccessTokenExpiry_ = Time{};
  const std::string expiryText = FormatValueTime(expiry);
  values[tokenKey] = std::string(token);
  values[expiryKey] = expiryText;
  return mergeAccessTokenIntoCacheFileLocked(std::string(token), expiryText);
}

TokenValue Config::GetContainerRegistryToken() const {
  std::shared_lock lk(lock_);
  return tokenLocked(cache_impl::kContainerRegistryToken);
}

Result<void> Config::SaveContainerRegistryToken(std::string_view token, Time expiry) {
  std::unique_lock lk(lock_);
  return saveTokenLocked(cache_impl::kContainerRegistryToken, token, expiry);
}

Result<void> Config::ClearContainerRegistryToken() {
  std::unique_lock lk(lock_);
  return changeLocked(kCacheFile, [&]() -> Result<void> {
    auto& values = cache_->contexts[currentContextCache_].values;
    values.erase(std::string(cache_impl::kContainerRegistryToken));
    values.erase(std::string(cache_impl::kContainerRegistryToken) +
                 std::string(cache_impl::kExpirySuffix));
    return Ok();
  });
}

TokenValue Config::GetSystemRolesToken() const {
  std::shared_lock lk(lock_);
  return tokenLocked(cache_impl::kSystemRolesToken);
}

Result<void> Config::SaveSystemRolesToken(std::string_view token, Time expiry) {
  std::unique_lock lk(lock_);
  return saveTokenLocked(cache_impl::kSystemRolesToken, token, expiry);
}

std::vector<CachedProject> Config::GetProjectCache() const {
  std::shared_lock lk(lock_);
  return cache_->contexts[currentContextCache_].projectCache;
}

Result<void> Config::UpdateProjectCache(std::vector<CachedProject> projects) {
  std::unique_lock lk(lock_);
  return changeLocked(kCacheFile, [&]() -> Result<void> {
    cache_->contexts[currentContextCache_].projectCache = std::move(projects);
    return Ok();
  });
}

std::vector<CachedOrganization> Config::GetOrganizationCache() const {
  std::shared_lock lk(lock_);
  return cache_->contexts[currentContextCache_].organizationCache;
}

Result<void> Config::UpdateOrganizationCache(std::vector<CachedOrganization> organizations) {
  std::unique_lock lk(lock_);
  return changeLocked(kCacheFile, [&]() -> Result<void> {
    cache_->contexts[currentContextCache_].organizationCache = std::move(organizations);
    return Ok();
  });
}

std::optional<std::vector<pelmo::projects::v1::Region>> Config::GetRegionCache(
    std::string_view projectName) const {
  std::shared_lock lk(lock_);
  const std::string id = cache_impl::ProjectIdOf(projectName);
  std::string expiry = cacheValueLocked(id + std::string(cache_impl::kRegionsExpirySuffix));
  if (expiry.empty()) return std::nullopt;
  auto t = ParseValueTime(expiry);
  if (!t.ok() || *t < Now()) return std::nullopt;
  std::string list = cacheValueLocked(id + std::string(cache_impl::kRegionsSuffix));
  if (list.empty()) return std::nullopt;
  return cache_impl::DecodeRegions(list);
}

Result<void> Config::SetRegionCache(std::string_view projectName,
                                    const std::vector<pelmo::projects::v1::Region>& regions) {
  std::unique_lock lk(lock_);
  VEXA_TRY(std::string json, cache_impl::EncodeRegions(regions));
  const std::string id = cache_impl::ProjectIdOf(projectName);
  return changeLocked(kCacheFile, [&]() -> Result<void> {
    auto& values = cache_->contexts[currentContextCache_].values;
    values[id + std::string(cache_impl::kRegionsSuffix)] = json;
    values[id + std::string(cache_impl::kRegionsExpirySuffix)] =
        FormatValueTime(AddCalendarDays(Now(), cache_impl::kRegionCacheDays));
    return Ok();
  });
}

Result<void> Config::ClearRegionCache() {
  std::unique_lock lk(lock_);
  return changeLocked(kCacheFile, [&]() -> Result<void> {
    auto& values = cache_->contexts[currentContextCache_].values;
    std::erase_if(values, [](const auto& kv) {
      return cache_impl::EndsWith(kv.first, cache_impl::kRegionsSuffix) ||
             cache_impl::EndsWith(kv.first, cache_impl::kRegionsExpirySuffix);
    });
    return Ok();
  });
}

Time Config::VersionCheckExpireDate() const {
  std::shared_lock lk(lock_);
  return cache_->checkExpirationDate;
}

Result<void> Config::UpdateVersionCheckExpireDate() {
  std::unique_lock lk(lock_);
  return changeLocked(kCacheFile, [&]() -> Result<void> {
    cache_->checkExpirationDate = AddCalendarDays(Now(), 1);
    return Ok();
  });
}

}  // namespace vexa::config
