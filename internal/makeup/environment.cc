// The component cache and its keys.
#include "internal/makeup/environment.h"

#include "internal/base/format.h"

namespace vexa::makeup {

int64_t SizeOf(const std::vector<ComponentInfo>& components) {
  int64_t n = 0;
  for (const auto& c : components) n += c.wireSize;
  return n;
}

std::optional<std::vector<ComponentInfo>> Cache::get(const std::string& key) const {
  if (key.empty()) return std::nullopt;
  std::lock_guard lk(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second.components;
}

void Cache::put(const std::string& key, const std::vector<ComponentInfo>& components) {
  if (key.empty()) return;
  int64_t size = SizeOf(components);
  if (size > kCacheBytes) return;
  std::lock_guard lk(mu_);
  if (entries_.count(key)) return;
  while (!order_.empty() && (entries_.size() >= kCacheEntries || bytes_ + size > kCacheBytes)) {
    auto oldest = entries_.find(order_.front());
    order_.pop_front();
    if (oldest == entries_.end()) continue;
    bytes_ -= oldest->second.bytes;
    entries_.erase(oldest);
  }
  entries_.emplace(key, cachedService{components, size});
  order_.push_back(key);
  bytes_ += size;
}

size_t Cache::size() const {
  std::lock_guard lk(mu_);
  return entries_.size();
}

std::string cacheKey(std::string_view project, const Service& service, const Release& release) {
  if (service.generation <= 0 || !release.settled) return "";
  return Sprintf("%s/%s@%d#%s", project, ReleaseKey(service.region, service.name), service.generation,
                 release.digest);
}

}  // namespace vexa::makeup
