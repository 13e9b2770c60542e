// The one path every observability change takes once the stored resource is read and its
// resource-sync mode checked: snapshot, change, sync mode put back, update, the default-delta
// note, and the confirmation (or the wrapped failure).
#pragma once

#include <functional>

#include "internal/base/result.h"
#include "internal/observabilitycmd/options.h"

namespace vexa::printer {
class Printer;
}

namespace vexa::observabilitycmd {

inline constexpr std::string_view kObservabilityUpdated =
    "Observability configuration updated. The new configuration will not be applied to existing services until "
    "they are restarted.";

using observabilityUpdater = std::function<Result<void>(beta::PelmoObservability&)>;

// After an update that kept the configuration but dropped a delta temporality the
// confirmation is printed and that error is still returned: the command fails with it.
Result<void> finishObservabilityUpdate(Result<void> updated, const printer::Printer& print);

Result<void> applyObservabilityUpdate(beta::PelmoObservability& stored, const specChange& change,
                                      const observabilityUpdater& update, const printer::Printer& print);

}  // namespace vexa::observabilitycmd
