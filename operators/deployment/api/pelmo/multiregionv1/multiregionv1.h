// Synchronisation of resources between a project's regions: the per-resource setting, the
// per-region outcome the platform reports, and the interface of the kinds that carry them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/timefmt.h"
#include "operators/deployment/api/pelmo/multiregionv1/members.h"

namespace vexa::kinds::multiregionv1 {

// How a resource is kept across regions.
using ResourceSyncMode = std::string;
// Configured per region and kept in one region only.
inline constexpr std::string_view kResourceSyncModeRegional = "regional";
// Synced from the primary region to every region.
inline constexpr std::string_view kResourceSyncModeGlobal = "global";

struct ResourceSync {
  ResourceSyncMode mode;
  UnknownMembers unknown;
};

using RegionSyncStatusReason = std::string;

// The outcome of the last sync to one region.
struct RegionSyncStatus {
  std::string name;
  bool last_sync_status = false;
  RegionSyncStatusReason reason;
  std::string hash;  // bytes
  std::optional<UnixTime> last_transition_time;
  std::string detail;
  UnknownMembers unknown;
};

struct ResourceSyncStatus {
  // In the order the platform reports them.
  std::vector<RegionSyncStatus> regions;
  UnknownMembers unknown;
};

void Describe(Members& m, ResourceSync& v);
void Describe(Members& m, RegionSyncStatus& v);
void Describe(Members& m, ResourceSyncStatus& v);

// A resource kind that can be synchronised between regions. The getters return what is
// stored and never fail; null means not set.
class SyncableResource {
 public:
  virtual ~SyncableResource() = default;
  // The object's annotations (empty when it has none).
  virtual const std::map<std::string, std::string>& GetAnnotations() const = 0;
  // The setting kept in the object's spec.
  virtual const ResourceSync* GetResourceSync() const = 0;
  virtual void SetResourceSync(std::optional<ResourceSync> sync) = 0;
  // The outcome kept in the object's status.
  virtual const ResourceSyncStatus* GetResourceSyncStatus() const = 0;

 protected:
  SyncableResource() = default;
  SyncableResource(const SyncableResource&) = default;
  SyncableResource& operator=(const SyncableResource&) = default;
  SyncableResource(SyncableResource&&) = default;
  SyncableResource& operator=(SyncableResource&&) = default;
};

}  // namespace vexa::kinds::multiregionv1
