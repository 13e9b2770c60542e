// Registration of every schema file at start, with a self-check.
#include "api/schemas.h"

#include <algorithm>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>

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
// Referring to one default instance of each file keeps its object file in the link (a static
// library drops objects nothing refers to, and with them their registration). It does not build
// descriptors: building every file eagerly cost more than the rest of a start together, so
// descriptors are built on first use.
const void* const* schemas_Touch() {
  static const void* files[] = {
      &google::api::HttpRule::default_instance(),
      &pelmo::auth::v1::AccessToken::default_instance(),
      &pelmo::users::v1::User::default_instance(),
      &pelmo::organizations::v1::Organization::default_instance(),
      &pelmo::projects::v1::Project::default_instance(),
      &pelmo::billing::v1alpha::BillingPlan::default_instance(),
      &pelmo::datamanagement::v1alpha::Task::default_instance(),
      &pelmo::datamanagement::v1alpha::AdminGetTaskRequest::default_instance(),
  };
  return files;
}
}  // namespace

// The self-check reads the names of the registered (encoded) files, which is cheap, rather than
// building the descriptor pool or parsing every file at start.
Result<void> RegisterSchemas() {
  schemas_Touch();
  auto* db = google::protobuf::DescriptorPool::internal_generated_database();
  google::protobuf::FileDescriptorProto proto;
  if (!db->FindFileContainingExtension("google.protobuf.MethodOptions", 72295728, &proto)) {
    return Error("schema self-check: the HTTP annotation google.api.http is not registered");
  }
  std::vector<std::string> names;
  db->FindAllFileNames(&names);
  std::sort(names.begin(), names.end());
  for (std::string_view name : kSchemaFiles) {
    if (!std::binary_search(names.begin(), names.end(), std::string(name))) {
      return Error("schema self-check: schema file " + std::string(name) + " is not registered");
    }
  }
  return Ok();
}
}  // namespace vexa::api
