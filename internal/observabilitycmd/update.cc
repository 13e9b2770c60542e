// The shared update path of the observability changes.
#include "internal/observabilitycmd/update.h"

#include "internal/base/error.h"
#include "internal/client/region/k8s_client.h"
#include "internal/printer/printer.h"

namespace vexa::observabilitycmd {

Result<void> finishObservabilityUpdate(Result<void> updated, const printer::Printer& print) {
  if (updated.ok() || As<client::region::MetricsTemporalityDroppedError>(updated.error()) != nullptr) {
    print.Infof("%s", kObservabilityUpdated);
    return updated;
  }
  return Errorf("unable to update observability configuration: %w", updated.error());
}

Result<void> applyObservabilityUpdate(beta::PelmoObservability& stored, const specChange& change,
                                      const observabilityUpdater& update, const printer::Printer& print) {
  const Spec snapshot = stored.spec;
  // The sync mode is the resource's, as its check left it, whatever the change returns.
  const auto sync = stored.spec.resource_sync;
  VEXA_TRY(Spec next, change(stored.spec));
  next.resource_sync = sync;
  stored.spec = std::move(next);
  const Spec sent = stored.spec;
  Result<void> updated = update(stored);
  if (updated.ok()) {
    std::string note = defaultDeltaNote(snapshot, sent);
    if (!note.empty()) print.Infof("%s", note);
  }
  return finishObservabilityUpdate(std::move(updated), print);
}

}  // namespace vexa::observabilitycmd
