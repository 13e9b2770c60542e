// Registration of every schema file at start, with a self-check.
#include "api/schemas.h"

#include <google/protobuf/descriptor.h>

#include "google/api/annotations.pb.h"
#include "pelmo/auth/v1/auth.pb.h"
#include "pelmo/billing/v1alpha/billing.pb.h"
#include "pelmo/datamanagement/v1alpha/data_management.pb.h"
#include "pelmo/datamanagement/v1alpha/data_management_admin.pb.h"
#include "pelmo/organizations/v1/organizations.pb.h"
#include "pelmo/projects/v1/projects.pb.h"
#include "pelmo/users/v1/users.pb.h"

namespace vexa::api {

namespace {
// Asking each file for one of its descriptors both keeps its object file in the link (a static
// library drops objects nothing refers to, and with them their registration) and builds the file
// in the generated pool, imports first.
const google::protobuf::FileDescriptor* const* schemas_Touch() {
  static const google::protobuf::FileDescriptor* files[] = {
      google::api::HttpRule::descriptor()->file(),
      pelmo::auth::v1::AccessToken::descriptor()->file(),
      pelmo::users::v1::User::descriptor()->file(),
      pelmo::organizations::v1::Organization::descriptor()->file(),
      pelmo::projects::v1::Project::descriptor()->file(),
      pelmo::billing::v1alpha::BillingPlan::descriptor()->file(),
      pelmo::datamanagement::v1alpha::Task::descriptor()->file(),
      pelmo::datamanagement::v1alpha::AdminGetTaskRequest::descriptor()->file(),
  };
  return files;
}
}  // namespace

Result<void> RegisterSchemas() {
  schemas_Touch();
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  if (pool->FindExtensionByName("google.api.http") == nullptr) {
    return Error("schema self-check: the HTTP annotation google.api.http is not registered");
  }
  for (std::string_view name : kSchemaFiles) {
    const auto* file = pool->FindFileByName(std::string(name));
    if (file == nullptr) {
      return Error("schema self-check: schema file " + std::string(name) + " is not registered");
    }
    for (int i = 0; i < file->service_count(); ++i) {
      if (pool->FindServiceByName(file->service(i)->full_name()) == nullptr) {
        return Error("schema self-check: service " + file->service(i)->full_name() +
                     " is not registered");
      }
    }
  }
  return Ok();
}

}  // namespace vexa::api
