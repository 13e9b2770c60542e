// JSON shapes of the region-sync records.
#include "operators/deployment/api/pelmo/multiregionv1/multiregionv1.h"

namespace vexa::kinds::multiregionv1 {

void Describe(Members& m, ResourceSync& v) {
  m.Text("mode", v.mode);
  m.Unknown(v.unknown);
}

void Describe(Members& m, RegionSyncStatus& v) {
  m.Text("name", v.name, Omit::kAlways);
  m.Bool("lastSyncStatus", v.last_sync_status, Omit::kAlways);
  m.Text("reason", v.reason);
  m.Bytes("hash", v.hash);
  m.Time("lastTransitionTime", v.last_transition_time);
  m.Text("detail", v.detail);
  m.Unknown(v.unknown);
}

void Describe(Members& m, ResourceSyncStatus& v) {
  m.List("regions", v.regions);
  m.Unknown(v.unknown);
}

}  // namespace vexa::kinds::multiregionv1
