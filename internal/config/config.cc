// Loading, saving and the context operations of Config, and the values of the configuration
// file.
#include "internal/config/config.h"

#include <mutex>

#include "internal/base/format.h"
#include "internal/config/documents.h"
#include "internal/config/files.h"
#include "internal/fsutil/fsutil.h"
#include "internal/names/names.h"
#include "internal/yaml/decode.h"

namespace vexa::config {

std::function<Time()> Now = [] { return std::chrono::system_clock::now(); };
std::chrono::milliseconds FileLockWait = std::chrono::seconds(15);

std::string CachedProject::GetProjectName() const {
  if (id.empty()) return {};
  return names::ProjectResourceName()->format({"projectId", id});
}

Config::Config(std::string configFilePath, std::string cacheFilePath, std::string contextOverride)
    : configFilePath_(std::move(configFilePath)),
      cacheFilePath_(std::move(cacheFilePath)),
      contextOverride_(std::move(contextOverride)) {}

Config::~Config() = default;

Result<std::shared_ptr<Config>> Config::New(std::string configFilePath, std::string cacheFilePath,
                                            std::string contextOverride) {
  std::shared_ptr<Config> c(
      new Config(std::move(configFilePath), std::move(cacheFilePath), std::move(contextOverride)));
  std::unique_lock lk(c->lock_);
  VEXA_CHECK(c->loadLocked());
  return c;
}

Result<void> Config::Reload() {
  std::unique_lock lk(lock_);
  return loadLocked();
}

Result<void> Config::ReloadContext() {
  std::unique_lock lk(lock_);
  if (config_) contextOverride_ = config_->contexts[currentContextConfig_].name;
  return loadLocked();
}

std::pair<std::string, std::string> Config::Paths() const {
  return {configFilePath_, cacheFilePath_};
}

std::string Config::Version() const {
  std::shared_lock lk(lock_);
  return config_ ? config_->version : std::string();
}

Result<std::unique_ptr<Config::ConfigData>> Config::readConfigFile(bool* migrated) const {
  VEXA_CHECK(EnsureFile(configFilePath_));
  auto text = fsutil::ReadFile(configFilePath_);
  if (!text.ok()) return Errorf("unable to read config file %s: %w", configFilePath_, text.error());
  auto doc = std::make_unique<ConfigData>();
  if (auto r = DecodeConfig(*text, doc.get()); !r.ok()) {
    return Errorf("unable to parse config: %w", yaml::InFile(configFilePath_, r.error()));
  }
  *migrated = false;
  if (doc->version == "v1alpha") {
    MigrateV1alpha(doc.get());
    *migrated = true;
  } else if (doc->version != "v1") {
    return Errorf("unsupported config version %q", doc->version);
  }
  return doc;
}

Result<std::unique_ptr<Config::CacheData>> Config::readCacheFile() const {
  auto cache = std::make_unique<CacheData>(FreshCache());
  VEXA_CHECK(EnsureFile(cacheFilePath_));
  // The cache holds only what can be fetched again: whatever of it is unreadable is simply
  // fetched anew.
  if (auto cacheText = fsutil::ReadFile(cacheFilePath_); cacheText.ok()) {
    (void)DecodeCache(*cacheText, cache.get());
  }
  if (cache->commandVersion != CommandVersion) *cache = FreshCache();
  return cache;
}

Result<void> Config::loadLocked() {
  bool migrated = false;
  VEXA_TRY(std::unique_ptr<ConfigData> doc, readConfigFile(&migrated));
  if (migrated) {
    // Another program may be migrating or changing the file at the same moment.
    VEXA_TRY(auto lock, LockForChange({configFilePath_}));
    VEXA_TRY(doc, readConfigFile(&migrated));
    if (migrated) {
      if (auto w = WriteConfigFile(configFilePath_, EncodeConfig(*doc)); !w.ok()) {
        return Errorf("unable to save migrated config: %w", w.error());
      }
    }
  }
  config_ = std::move(doc);
  VEXA_TRY(cache_, readCacheFile());
  return chooseCurrentContextLocked();
}

Result<void> Config::changeLocked(unsigned files, const std::function<Result<void>()>& change) {
  std::vector<std::string> paths;
  if (files & kConfigFile) paths.push_back(configFilePath_);
  if (files & kCacheFile) paths.push_back(cacheFilePath_);
  VEXA_TRY(auto locks, LockForChange(paths));
  VEXA_CHECK(rereadLocked(files));
  VEXA_CHECK(change());
  if (files & kCacheFile) VEXA_CHECK(saveCacheLocked());
  if (files & kConfigFile) VEXA_CHECK(saveConfigLocked());
  return Ok();
}

Result<void> Config::rereadLocked(unsigned files) {
  const std::string current = config_->contexts[currentContextConfig_].name;
  if (files & kConfigFile) {
    bool migrated = false;
    VEXA_TRY(config_, readConfigFile(&migrated));
  }
  if (files & kCacheFile) {
    VEXA_TRY(cache_, readCacheFile());
  }
  selectContextLocked(current);
  return Ok();
}

Result<void> Config::chooseCurrentContextLocked() {
  sessionAccessToken_.clear();
  sessionAccessTokenExpiry_ = Time{};
  std::string name = !contextOverride_.empty() ? contextOverride_ : config_->currentContext;
  if (name.empty()) return kErrContextUnset;
  selectContextLocked(name);
  return Ok();
}

void Config::selectContextLocked(const std::string& name) {
  auto& cc = config_->contexts;
  size_t i = cc.size();
  while (i > 0 && cc[i - 1].name != name) --i;
  if (i == 0) {
    cc.push_back(ContextConfig{name, {}});
    i = cc.size();
  }
  currentContextConfig_ = i - 1;

  auto& kc = cache_->contexts;
  size_t j = kc.size();
  while (j > 0 && kc[j - 1].name != name) --j;
  if (j == 0) {
    ContextCache fresh;
    fresh.name = name;
    kc.push_back(std::move(fresh));
    j = kc.size();
  }
  currentContextCache_ = j - 1;
}

Result<void> Config::saveConfigLocked() {
  if (!config_) return Error("data cannot be saved until it has been read");
  if (auto w = WriteConfigFile(configFilePath_, EncodeConfig(*config_)); !w.ok()) {
    return Errorf("unable to save config: %w", w.error());
  }
  return Ok();
}

Result<void> Config::saveCacheLocked() {
  if (!cache_) return Error("cache cannot be saved until it has been read");
  if (auto w = WriteConfigFile(cacheFilePath_, EncodeCache(*cache_)); !w.ok()) {
    return Errorf("unable to save config: %w", w.error());
  }
  return Ok();
}

// ---- Contexts ----

std::string Config::CurrentContext() const {
  std::shared_lock lk(lock_);
  return config_->contexts[currentContextConfig_].name;
}

std::vector<std::string> Config::ListContexts() const {
  std::shared_lock lk(lock_);
  std::vector<std::string> names;
  for (const ContextConfig& c : config_->contexts) names.push_back(c.name);
  return names;
}

Result<void> Config::UseContext(std::string_view name) {
  std::unique_lock lk(lock_);
  VEXA_CHECK(changeLocked(kConfigFile, [&]() -> Result<void> {
    config_->currentContext = std::string(name);
    return Ok();
  }));
  return chooseCurrentContextLocked();
}

Result<void> Config::RenameCurrentContext(std::string_view newName) {
  std::unique_lock lk(lock_);
  return changeLocked(kConfigFile | kCacheFile, [&]() -> Result<void> {
    for (const ContextConfig& c : config_->contexts) {
      if (c.name == newName) return Errorf("context %s already exists", newName);
    }
    const std::string oldName = config_->contexts[currentContextConfig_].name;

    // Cached data of a context that no longer exists must not attach itself to the new name.
    std::vector<ContextCache> kept;
    size_t current = 0;
    for (size_t i = 0; i < cache_->contexts.size(); ++i) {
      if (cache_->contexts[i].name == newName) continue;
      if (i == currentContextCache_) current = kept.size();
      kept.push_back(std::move(cache_->contexts[i]));
    }
    cache_->contexts = std::move(kept);
    currentContextCache_ = current;

    if (config_->currentContext == oldName) config_->currentContext = std::string(newName);
    config_->contexts[currentContextConfig_].name = std::string(newName);
    cache_->contexts[currentContextCache_].name = std::string(newName);
    return chooseCurrentContextLocked();
  });
}

Result<void> Config::deleteContextLocked(std::string_view name) {
  const std::string gone(name);  // may name the current context, which the reread replaces
  return changeLocked(kConfigFile | kCacheFile, [&]() -> Result<void> {
    std::erase_if(config_->contexts, [&](const ContextConfig& c) { return c.name == gone; });
    std::erase_if(cache_->contexts, [&](const ContextCache& c) { return c.name == gone; });
    return chooseCurrentContextLocked();
  });
}

Result<void> Config::DeleteContext(std::string_view name) {
  std::unique_lock lk(lock_);
  return deleteContextLocked(name);
}

Result<void> Config::DeleteCurrentContext() {
  std::unique_lock lk(lock_);
  const std::string name = config_->contexts[currentContextConfig_].name;
  return deleteContextLocked(name);
}

// ---- Configuration values ----

std::string Config::configValueLocked(std::string_view key) const {
  const auto& values = config_->contexts[currentContextConfig_].values;
  auto it = values.find(std::string(key));
  return it == values.end() ? std::string() : it->second;
}

Result<void> Config::setConfigLocked(std::string_view key, std::string_view value) {
  return changeLocked(kConfigFile, [&]() -> Result<void> {
    SetValue(config_->contexts[currentContextConfig_].values, key, value);
    return Ok();
  });
}

std::string Config::GetConfig(std::string_view key) const {
  std::shared_lock lk(lock_);
  return configValueLocked(key);
}

Result<void> Config::SetConfig(std::string_view key, std::string_view value) {
  std::unique_lock lk(lock_);
  return setConfigLocked(key, value);
}

std::map<std::string, std::string> Config::ListConfig() const {
  std::shared_lock lk(lock_);
  return config_->contexts[currentContextConfig_].values;
}

std::string Config::GetProjectID() const { return GetConfig("project"); }
std::string Config::GetOrganization() const { return GetConfig("organization"); }
std::string Config::GetRefreshToken() const { return GetConfig("refresh-token"); }
std::string Config::GetUserName() const { return GetConfig("user-name"); }
std::string Config::GetRefreshTokenHash() const { return GetConfig("refresh-token-hash"); }
Result<void> Config::SetProject(std::string_view id) { return SetConfig("project", id); }
Result<void> Config::SetOrganization(std::string_view id) { return SetConfig("organization", id); }
Result<void> Config::SetRefreshTokenHash(std::string_view hash) {
  return SetConfig("refresh-token-hash", hash);
}

Result<void> Config::SaveRefreshToken(std::string_view userName, std::string_view refreshToken) {
  std::unique_lock lk(lock_);
  return changeLocked(kConfigFile | kCacheFile, [&]() -> Result<void> {
    auto& ctx = config_->contexts[currentContextConfig_];
    ctx.values["user-name"] = std::string(userName);
    ctx.values["refresh-token"] = std::string(refreshToken);
    // Nothing cached for the previous login (tokens, lists, regions) may serve the new one.
    const std::string name = ctx.name;
    std::erase_if(cache_->contexts, [&](const ContextCache& c) { return c.name == name; });
    return chooseCurrentContextLocked();
  });
}

GrpcConnectionParams Config::GetGrpcConnectionParams() const {
  std::shared_lock lk(lock_);
  GrpcConnectionParams p;
  p.host = configValueLocked("api-server-host");
  p.insecure = configValueLocked("api-server-insecure") == "true";
  p.useGrpcWeb = configValueLocked("api-server-use-grpc-web") == "true";
  return p;
}

Result<void> Config::SaveHost(std::string_view host, bool insecure) {
  std::unique_lock lk(lock_);
  return changeLocked(kConfigFile, [&]() -> Result<void> {
    auto& values = config_->contexts[currentContextConfig_].values;
    values["api-server-host"] = std::string(host);
    if (insecure) {
      values["api-server-insecure"] = "true";
    } else {
      values.erase("api-server-insecure");
    }
    return Ok();
  });
}

Result<void> Config::SaveUseGrpcWeb(bool useGrpcWeb) {
  std::unique_lock lk(lock_);
  // Nothing to write when the setting is off and was never on.
  if (!useGrpcWeb && configValueLocked("api-server-use-grpc-web").empty()) return Ok();
  return changeLocked(kConfigFile, [&]() -> Result<void> {
    auto& values = config_->contexts[currentContextConfig_].values;
    if (useGrpcWeb) {
      values["api-server-use-grpc-web"] = "true";
    } else {
      values.erase("api-server-use-grpc-web");
    }
    return Ok();
  });
}

Result<void> Config::SaveShowedWSLInstructions() {
  std::unique_lock lk(lock_);
  return setConfigLocked("wsl-instructions-showed", "true");
}

}  // namespace vexa::config
