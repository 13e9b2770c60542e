// The user's configuration and cache files, organised by named contexts: one Config per
// process, shared by every command, the control-plane client and the long-running console.
//
// The configuration file holds what the user chose (current context; per context a flat map of
// values such as the refresh token, API host and default project). The cache file holds what
// can be fetched again (short-lived tokens, project and organisation lists, region lists, the
// release-check date) and is thrown away when a program of another version reads it.
//
// Every method is safe to call from many threads: getters share a reader-writer lock, every
// change holds it exclusively for the whole operation, file writes included. Between programs,
// every change locks the file it rewrites (a lock file beside it), reads the file again and
// changes what it read, so that changes made by other programs since this one loaded are kept.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"

namespace pelmo::projects::v1 {
class Region;
}  // namespace pelmo::projects::v1

#ifndef VEXA_VERSION
#define VEXA_VERSION "3.0.87"
#endif

namespace vexa::config {

// The program's release version, written into the cache file so that another version
// discards what this one cached.
inline constexpr std::string_view CommandVersion = VEXA_VERSION;

using Time = std::chrono::system_clock::time_point;

// The clock every time the configuration writes is taken from. Tests replace it.
extern std::function<Time()> Now;

// How long a change waits for another program that is changing the same file (15 s). Changes
// take milliseconds and the lock of a program that died is broken at once (one killed before
// it could write its id into the lock, once that is 10 s old), so only a program stopped in
// the middle of a change holds a file this long. Tests shorten it.
extern std::chrono::milliseconds FileLockWait;

inline constexpr ErrorId kErrContextUnset{"context is unset"};

// The owner kind of a cached project; the program writes "organization".
using CachedProjectOwnerType = std::string;
inline constexpr std::string_view kCachedProjectOwnerOrganization = "organization";

// One entry of a context's project list, used to turn friendly names into ids. The lists are
// written whole by their users, who also decide what `expireDate` means.
struct CachedProject {
  std::string id;
  std::string ownerId;
  std::string friendlyName;
  std::string ownerFriendlyName;
  CachedProjectOwnerType ownerType;
  Time expireDate{};

  // "projects/{id}", or empty text when the id is empty.
  std::string GetProjectName() const;
  friend bool operator==(const CachedProject&, const CachedProject&) = default;
};

struct CachedOrganization {
  std::string id;
  std::string friendlyName;
  Time expireDate{};
  friend bool operator==(const CachedOrganization&, const CachedOrganization&) = default;
};

// A cached token and its expiry; both empty/zero when there is none.
struct TokenValue {
  std::string token;
  Time expiry{};
};

struct GrpcConnectionParams {
  std::string host;
  bool insecure = false;
  bool useGrpcWeb = false;
};

class Config {
 public:
  // Makes a Config for the two files and loads it. `contextOverride`, when not empty, names
  // the current context instead of the file's `current-context`. Missing files (and their
  // folders) are created empty.
  static Result<std::shared_ptr<Config>> New(std::string configFilePath, std::string cacheFilePath,
                                             std::string contextOverride);

  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;
  ~Config();

  // Loading again.
  Result<void> Reload();
  // Pins this process to the current context's name, then loads again, so that another
  // process changing `current-context` does not move this one.
  Result<void> ReloadContext();
  // The two paths as given to New.
  std::pair<std::string, std::string> Paths() const;
  std::string Version() const;

  // Contexts.
  std::string CurrentContext() const;
  std::vector<std::string> ListContexts() const;
  Result<void> UseContext(std::string_view name);
  Result<void> RenameCurrentContext(std::string_view newName);
  Result<void> DeleteContext(std::string_view name);
  Result<void> DeleteCurrentContext();

  // Configuration values of the current context.
  std::string GetConfig(std::string_view key) const;
  // An empty value deletes the key.
  Result<void> SetConfig(std::string_view key, std::string_view value);
  std::map<std::string, std::string> ListConfig() const;
  std::string GetProjectID() const;
  std::string GetOrganization() const;
  std::string GetRefreshToken() const;
  std::string GetUserName() const;
  std::string GetRefreshTokenHash() const;
  Result<void> SetProject(std::string_view projectId);
  Result<void> SetOrganization(std::string_view organizationId);
  Result<void> SetRefreshTokenHash(std::string_view hash);
  // A new login: stores the user and token and starts the context's cache afresh.
  Result<void> SaveRefreshToken(std::string_view userName, std::string_view refreshToken);
  GrpcConnectionParams GetGrpcConnectionParams() const;
  Result<void> SaveHost(std::string_view host, bool insecure);
  Result<void> SaveUseGrpcWeb(bool useGrpcWeb);
  Result<void> SaveShowedWSLInstructions();

  // Cache values of the current context.
  std::string GetCache(std::string_view key) const;
  Result<void> SetCache(std::string_view key, std::string_view value);
  std::string GetGrafanaHostname() const;
  Result<void> SaveGrafanaHostname(std::string_view host);
  TokenValue GetAccessToken() const;
  Result<void> SaveAccessToken(std::string_view token, Time expiry);
  // Stores a freshly obtained access token: into the cache file on disk when the login there
  // is still this process's, otherwise for this process only.
  Result<void> SaveAccessTokenForThisSession(std::string_view token, Time expiry);
  Result<void> ClearAccessToken();
  TokenValue GetContainerRegistryToken() const;
  Result<void> SaveContainerRegistryToken(std::string_view token, Time expiry);
  Result<void> ClearContainerRegistryToken();
  TokenValue GetSystemRolesToken() const;
  Result<void> SaveSystemRolesToken(std::string_view token, Time expiry);
  // Copies of the stored lists.
  std::vector<CachedProject> GetProjectCache() const;
  Result<void> UpdateProjectCache(std::vector<CachedProject> projects);
  std::vector<CachedOrganization> GetOrganizationCache() const;
  Result<void> UpdateOrganizationCache(std::vector<CachedOrganization> organizations);
  // The cached regions of "projects/{projectId}", absent when missing, expired or damaged.
  std::optional<std::vector<pelmo::projects::v1::Region>> GetRegionCache(
      std::string_view projectName) const;
  Result<void> SetRegionCache(std::string_view projectName,
                              const std::vector<pelmo::projects::v1::Region>& regions);
  Result<void> ClearRegionCache();
  Time VersionCheckExpireDate() const;
  Result<void> UpdateVersionCheckExpireDate();

  // The loaded documents (defined in documents.h).
  struct ConfigData;
  struct CacheData;

 private:
  Config(std::string configFilePath, std::string cacheFilePath, std::string contextOverride);

  // The files a change rewrites, as a set of bits.
  static constexpr unsigned kConfigFile = 1;
  static constexpr unsigned kCacheFile = 2;

  Result<void> loadLocked();
  // The documents as the files hold them now; `migrated` says whether an old configuration
  // layout was brought up to date in memory.
  Result<std::unique_ptr<ConfigData>> readConfigFile(bool* migrated) const;
  Result<std::unique_ptr<CacheData>> readCacheFile() const;
  // Runs `change` as one read-modify-write of the `files` named: their locks are taken
  // (configuration file first), the documents are read again, changed and saved, and the locks
  // released. This process stays in its context whatever another program chose meanwhile.
  Result<void> changeLocked(unsigned files, const std::function<Result<void>()>& change);
  Result<void> rereadLocked(unsigned files);
  Result<void> chooseCurrentContextLocked();
  // Points the indexes at the last context of each document named `name`, adding one where
  // there is none.
  void selectContextLocked(const std::string& name);
  Result<void> saveConfigLocked();
  Result<void> saveCacheLocked();
  Result<void> deleteContextLocked(std::string_view name);
  Result<void> setConfigLocked(std::string_view key, std::string_view value);
  Result<void> setCacheLocked(std::string_view key, std::string_view value);
  std::string configValueLocked(std::string_view key) const;
  std::string cacheValueLocked(std::string_view key) const;
  TokenValue tokenLocked(std::string_view key) const;
  Result<void> saveTokenLocked(std::string_view key, std::string_view token, Time expiry);
  bool sameLoginOnDiskLocked() const;
  Result<void> mergeAccessTokenIntoCacheFileLocked(const std::string& token,
                                                   const std::string& expiry);

  mutable std::shared_mutex lock_;
  const std::string configFilePath_;
  const std::string cacheFilePath_;
  std::string contextOverride_;
  std::unique_ptr<ConfigData> config_;
  std::unique_ptr<CacheData> cache_;
  // Indexes of the current entries in the two documents' context lists.
  size_t currentContextConfig_ = 0;
  size_t currentContextCache_ = 0;
  std::string sessionAccessToken_;
  Time sessionAccessTokenExpiry_{};
};

}  // namespace vexa::config
