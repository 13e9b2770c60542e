// Registration of every schema file on first need, with a self-check.
#include "api/schemas.h"

#include <algorithm>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>

#include "google/api/annotations.pb.h"
#include "pelmo/admin/v1alpha/admin.pb.h"
#include "pelmo/auth/v1/auth.pb.h"
#include "pelmo/backoffice/backoffice.pb.h"
#include "pelmo/backoffice/component/component_backoffice.pb.h"
#include "pelmo/backoffice/ledger/v1/ledger_backoffice.pb.h"
#include "pelmo/billing/v1alpha/billing.pb.h"
#include "pelmo/consolegrafanasync/v1alpha/grafana_sync.pb.h"
#include "pelmo/datamanagement/v1alpha/data_management.pb.h"
#include "pelmo/datamanagement/v1alpha/data_management_admin.pb.h"
#include "pelmo/organizations/v1/organizations.pb.h"
#include "pelmo/projects/v1/projects.pb.h"
#include "pelmo/protocol/discovery.pb.h"
#include "pelmo/users/v1/users.pb.h"

namespace vexa::api {

namespace {
// Each file's encoded descriptor, added to the process-wide descriptor database together with
// the files it imports. The generated code does this on its own when a message of the file first
// asks for its descriptors; code that finds types or files by name needs it done beforehand.
void AddAll() {
  namespace pi = google::protobuf::internal;
  const pi::DescriptorTable* tables[] = {
      &descriptor_table_google_2fapi_2fannotations_2eproto,
      &descriptor_table_pelmo_2fauth_2fv1_2fauth_2eproto,
      &descriptor_table_pelmo_2fusers_2fv1_2fusers_2eproto,
      &descriptor_table_pelmo_2forganizations_2fv1_2forganizations_2eproto,
      &descriptor_table_pelmo_2fprojects_2fv1_2fprojects_2eproto,
      &descriptor_table_pelmo_2fbilling_2fv1alpha_2fbilling_2eproto,
      &descriptor_table_pelmo_2fdatamanagement_2fv1alpha_2fdata_5fmanagement_2eproto,
      &descriptor_table_pelmo_2fdatamanagement_2fv1alpha_2fdata_5fmanagement_5fadmin_2eproto,
      // The back office imports the discovery schema for its Spec message.
      &descriptor_table_pelmo_2fprotocol_2fdiscovery_2eproto,
      &descriptor_table_pelmo_2fbackoffice_2fbackoffice_2eproto,
      &descriptor_table_pelmo_2fbackoffice_2fledger_2fv1_2fledger_5fbackoffice_2eproto,
      &descriptor_table_pelmo_2fbackoffice_2fcomponent_2fcomponent_5fbackoffice_2eproto,
      &descriptor_table_pelmo_2fadmin_2fv1alpha_2fadmin_2eproto,
      &descriptor_table_pelmo_2fconsolegrafanasync_2fv1alpha_2fgrafana_5fsync_2eproto,
  };
  for (const auto* t : tables) pi::AddDescriptorsRunner{t};
}

Result<void> Check() {
  AddAll();
  // The self-check reads the names of the registered (encoded) files, which is cheap, rather
  // than building the descriptor pool.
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
}  // namespace

Result<void> RegisterSchemas() {
  static const Result<void> checked = Check();
  return checked;
}
}  // namespace vexa::api
