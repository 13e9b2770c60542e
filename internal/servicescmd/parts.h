// What the service commands' files share among themselves.
#pragma once

#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/client/region/k8s_client.h"
#include "internal/printer/resources.h"
#include "internal/servicescmd/services_commands.h"

namespace vexa::servicescmd {

// The services running on this machine, as records of the resource kind: one per service file
// of the local folder, then one per runtime container of the local engine.
Result<kinds::v1alpha1::PelmoServiceList> localServiceList();

// The instances of a service from its pods.
Result<std::vector<printer::ServiceState>> serviceStates(const client::region::PodList& pods);

// Whether a region refused the request for lack of rights, or because the object exists.
bool isForbidden(const Error& err);
bool isConflict(const Error& err);

}  // namespace vexa::servicescmd
