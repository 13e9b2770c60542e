// The administration schema's own options (the authorisation and audit rule of every rpc, the
// audit marks of request fields), counted from the compiled descriptors, and the places of the
// messages and enumerations that other code finds by index.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "api/schemas.h"
#include "google/api/annotations.pb.h"
#include "pelmo/admin/v1alpha/admin.pb.h"

namespace vexa::api {
namespace {

namespace gp = google::protobuf;
namespace admin = pelmo::admin::v1alpha;

const gp::FileDescriptor* AdminFile() {
  EXPECT_TRUE(RegisterSchemas().ok());
  return gp::DescriptorPool::generated_pool()->FindFileByName("pelmo/admin/v1alpha/admin.proto");
}

TEST(AdminSchema, FileFrame_ImportsCountsAndExtensions) {
  const gp::FileDescriptor* f = AdminFile();
  ASSERT_NE(f, nullptr);
  std::vector<std::string> imports;
  for (int i = 0; i < f->dependency_count(); ++i) imports.push_back(f->dependency(i)->name());
  EXPECT_EQ(imports, (std::vector<std::string>{
                         "google/protobuf/empty.proto", "google/protobuf/timestamp.proto",
                         "google/protobuf/field_mask.proto", "google/protobuf/descriptor.proto",
                         "google/api/annotations.proto"}));
  EXPECT_EQ(f->message_type_count(), 169);
  EXPECT_EQ(f->enum_type_count(), 5);
  EXPECT_EQ(f->options().java_package(), "pelmo.api.admin.v1alpha");
  EXPECT_EQ(f->options().java_outer_classname(), "AdminProto");

  ASSERT_EQ(f->extension_count(), 3);
  struct Ext {
    const char* name;
    const char* json;
    const char* extendee;
    int number;
  };
  const Ext want[] = {
      {"pelmo.admin.v1alpha.sysadmin_auth", "sysadminAuth", "google.protobuf.MethodOptions", 50001},
      {"pelmo.admin.v1alpha.sysadmin_audit_object", "sysadminAuditObject",
       "google.protobuf.FieldOptions", 50001},
      {"pelmo.admin.v1alpha.sysadmin_audit_detail", "sysadminAuditDetail",
       "google.protobuf.FieldOptions", 50002},
  };
  for (int i = 0; i < 3; ++i) {
    const gp::FieldDescriptor* e = f->extension(i);
    EXPECT_EQ(e->full_name(), want[i].name);
    EXPECT_EQ(e->json_name(), want[i].json);
    EXPECT_EQ(e->containing_type()->full_name(), want[i].extendee);
    EXPECT_EQ(e->number(), want[i].number);
    EXPECT_FALSE(e->is_repeated());
  }

  // Nested map entries make 173 message types in all.
  int nested = 0;
  for (int i = 0; i < f->message_type_count(); ++i) nested += f->message_type(i)->nested_type_count();
  EXPECT_EQ(nested, 4);
}

TEST(AdminSchema, EveryRpc_CarriesOneRoleAndOneAuditObject) {
  const gp::FileDescriptor* f = AdminFile();
  ASSERT_NE(f, nullptr);
  const gp::ServiceDescriptor* svc = f->FindServiceByName("Admin");
  ASSERT_NE(svc, nullptr);
  ASSERT_EQ(svc->method_count(), 77);

  std::map<std::string, int> roles;
  std::map<int, int> http_verbs;
  int field_objects = 0, collection_paths = 0, principals = 0, bodies = 0, additional = 0;
  int streams = 0;
  for (int i = 0; i < svc->method_count(); ++i) {
    const gp::MethodDescriptor* m = svc->method(i);
    SCOPED_TRACE(m->name());
    ASSERT_TRUE(m->options().HasExtension(admin::sysadmin_auth));
    const admin::SysadminAuthOptions& auth = m->options().GetExtension(admin::sysadmin_auth);
    ASSERT_EQ(auth.allowed_roles_size(), 1);
    ++roles[auth.allowed_roles(0)];
    streams += m->server_streaming();

    int marked = 0;
    const gp::Descriptor* in = m->input_type();
    for (int j = 0; j < in->field_count(); ++j) {
      marked += in->field(j)->options().GetExtension(admin::sysadmin_audit_object);
    }
    int ways = (marked > 0) + !auth.audit_object().empty() + auth.use_principal_as_audit_object();
    EXPECT_EQ(ways, 1) << "each rpc names its audit object in exactly one way";
    field_objects += marked > 0;
    collection_paths += !auth.audit_object().empty();
    principals += auth.use_principal_as_audit_object();

    const auto& rule = m->options().GetExtension(google::api::http);
    ++http_verbs[rule.pattern_case()];
    bodies += !rule.body().empty();
    additional += rule.additional_bindings_size();
  }
  EXPECT_EQ(roles, (std::map<std::string, int>{
                       {"admin", 39}, {"support", 22}, {"maintainer", 10}, {"superuser", 3}, {"*", 3}}));
  EXPECT_EQ(field_objects, 55);
  EXPECT_EQ(collection_paths, 19);
  EXPECT_EQ(principals, 3);
  using R = google::api::HttpRule;
  EXPECT_EQ(http_verbs, (std::map<int, int>{
                            {R::kGet, 36}, {R::kPost, 16}, {R::kDelete, 13}, {R::kPut, 8}, {R::kPatch, 4}}));
  EXPECT_EQ(bodies, 9);
  EXPECT_EQ(additional, 3);
  EXPECT_EQ(streams, 6);
  EXPECT_TRUE(svc->FindMethodByName("GetProjectRegion")->options().deprecated());

  int details = 0;
  for (int i = 0; i < f->message_type_count(); ++i) {
    const gp::Descriptor* d = f->message_type(i);
    for (int j = 0; j < d->field_count(); ++j) {
      details += d->field(j)->options().GetExtension(admin::sysadmin_audit_detail);
    }
  }
  EXPECT_EQ(details, 9);
}

TEST(AdminSchema, StatedPlaces_OfMessagesAndEnums) {
  ASSERT_NE(AdminFile(), nullptr);
  EXPECT_EQ(admin::ListProjectsRequest::descriptor()->index(), 9);
  EXPECT_EQ(admin::GetOrganizationRegionsRequest::descriptor()->index(), 16);
  EXPECT_EQ(admin::ListSystemRoleBindingsRequest::descriptor()->index(), 33);
  EXPECT_EQ(admin::ProjectIds::descriptor()->index(), 69);
  EXPECT_EQ(admin::AddHostnameRequest::descriptor()->index(), 94);
  EXPECT_EQ(admin::OIDCAuthenticationProvider::descriptor()->index(), 125);
  EXPECT_EQ(admin::Hostname::descriptor()->index(), 144);
  EXPECT_EQ(admin::Project::descriptor()->index(), 150);
  EXPECT_EQ(admin::Region::descriptor()->index(), 160);
  EXPECT_EQ(admin::ProjectionRunState_descriptor()->index(), 0);
  EXPECT_EQ(admin::MFAStatus_descriptor()->index(), 4);
  EXPECT_EQ(admin::Region_RegionType_descriptor()->containing_type(), admin::Region::descriptor());
  EXPECT_EQ(admin::BillingAlert_Name(admin::FULL_CREDITS_USED), "FULL_CREDITS_USED");
}

}  // namespace
}  // namespace vexa::api
