// Registration of every schema file, and the facts all schemas share.
#pragma once

#include <string_view>

#include "internal/base/result.h"
#include "operators/deployment/api/pelmo/v1alpha1/group.h"

namespace vexa::api {

// The platform API group: the domain that opens every HTTP rule path of the schemas (except the
// OAuth token exchange) and names the resource kinds, whose library holds it.
using kinds::v1alpha1::kApiGroup;

// The schema files in the order they are registered: each file after its imports.
inline constexpr std::string_view kSchemaFiles[] = {
    "pelmo/auth/v1/auth.proto",
    "pelmo/users/v1/users.proto",
    "pelmo/organizations/v1/organizations.proto",
    "pelmo/projects/v1/projects.proto",
    "pelmo/billing/v1alpha/billing.proto",
    "pelmo/datamanagement/v1alpha/data_management.proto",
    "pelmo/datamanagement/v1alpha/data_management_admin.proto",
    "pelmo/protocol/discovery.proto",
    "pelmo/backoffice/backoffice.proto",
    "pelmo/backoffice/ledger/v1/ledger_backoffice.proto",
    "pelmo/backoffice/component/component_backoffice.proto",
    "pelmo/admin/v1alpha/admin.proto",
    "pelmo/consolegrafanasync/v1alpha/grafana_sync.proto",
};

// Registers every schema file (with the well-known and HTTP annotation files they import) in the
// process-wide descriptor database, then checks that each file can be found by name. Not done at
// start, where it would cost more than the rest of a short command: the typed clients call it
// before their first call, and so must anything that finds schema types by name. An error means
// the program was built without one of its schemas and must not go on. Runs its check once;
// later calls return the first answer.
Result<void> RegisterSchemas();

}  // namespace vexa::api
