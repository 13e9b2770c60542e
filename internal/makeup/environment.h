// Where deployed makeups are read from: the few calls a search makes of a project's regions,
// services and back offices, and the cache of component lists that spares a later search from
// reading a settled, unchanged service again.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/makeup/makeup.h"

namespace vexa::makeup {

// A back office refused a view description for lack of permission.
inline constexpr ErrorId kErrDenied{"permission denied"};

// One page of a service's components and the token of the next one ("" after the last).
struct ComponentPage {
  std::vector<ComponentInfo> components;
  std::string next;
};

// The calls a search makes. Implementations are called from several threads at once: a call
// the search stopped waiting for may still be running when the next one starts.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual Result<ComponentPage> Components(const Context& ctx, const std::string& region,
                                           const std::string& service, const std::string& pageToken) = 0;
  virtual Result<ViewInfo> DescribeView(const Context& ctx, const std::string& region, const std::string& service,
                                        const std::string& viewID) = 0;
  // The short names of the project's regions, in the order the platform lists them.
  virtual Result<std::vector<std::string>> Regions(const Context& ctx) = 0;
  virtual Result<makeup::Release> Release(const Context& ctx, const std::string& region,
                                          const std::string& service) = 0;
  virtual Result<std::vector<Service>> Services(const Context& ctx, const std::string& region) = 0;
};

// The most entries and bytes the cache holds; one list larger than the byte bound is never
// stored.
inline constexpr size_t kCacheEntries = 500;
inline constexpr int64_t kCacheBytes = 33554432;

// The sum of the components' wire sizes.
int64_t SizeOf(const std::vector<ComponentInfo>& components);

// Component lists by the release they were read from, evicted first in, first out. Several
// searches may share one.
class Cache {
 public:
  // The stored list; nothing for an empty key. A lookup does not change the eviction order.
  std::optional<std::vector<ComponentInfo>> get(const std::string& key) const;
  // Stores the list unless the key is empty, already stored, or the list is too large.
  void put(const std::string& key, const std::vector<ComponentInfo>& components);
  size_t size() const;

 private:
  struct cachedService {
    std::vector<ComponentInfo> components;
    int64_t bytes = 0;
  };
  mutable std::mutex mu_;
  std::deque<std::string> order_;
  std::map<std::string, cachedService> entries_;
  int64_t bytes_ = 0;
};

// The key a listed service's components may be cached under: "<project>/<region>/<service>@
// <generation>#<digest>", or "" (do not cache) for a generation of 0 or less or a release that
// has not settled.
std::string cacheKey(std::string_view project, const Service& service, const Release& release);

}  // namespace vexa::makeup
