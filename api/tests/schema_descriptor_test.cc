// Compares the compiled schemas, through their descriptors, with the transcribed tables: every
// message, field, enumeration value, RPC and HTTP rule.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "api/member_access.h"
#include "api/schemas.h"
#include "api/tests/schema_tables.h"
#include "google/api/annotations.pb.h"
#include "pelmo/backoffice/registry/registry.pb.h"
#include "pelmo/backoffice/registry/runtime_registry.pb.h"

namespace vexa::api {
namespace {

namespace gp = google::protobuf;
using schema_tables::FileTable;

const gp::DescriptorPool& SchemaPool() {
  static const bool registered = RegisterSchemas().ok();
  EXPECT_TRUE(registered);
  // The registry's files belong to the local console's library; asking for a descriptor
  // registers them.
  (void)pelmo::revididaredoriv::registry::GetServicesResponse::descriptor();
  (void)pelmo::revididaredoriv::registry::RegistrationRequest::descriptor();
  return *gp::DescriptorPool::generated_pool();
}

std::string Qualify(const FileTable& t, const std::string& name) {
  bool qualified = name.rfind("google.", 0) == 0 || name.rfind("pelmo.", 0) == 0;
  return qualified ? name : std::string(t.package) + "." + name;
}

// Checks one field against the type text of the table ("repeated X", "optional string",
// "map of string to string", a scalar or a message/enumeration name).
void ExpectFieldType(const FileTable& t, const gp::FieldDescriptor* f, std::string type) {
  bool repeated = false;
  bool optional = false;
  if (type.rfind("repeated ", 0) == 0) {
    repeated = true;
    type = type.substr(9);
  }
  if (type.rfind("optional ", 0) == 0) {
    optional = true;
    type = type.substr(9);
  }
  if (type.rfind("map of string to ", 0) == 0) {
    ASSERT_TRUE(f->is_map()) << f->full_name();
    EXPECT_EQ(f->message_type()->map_key()->type(), gp::FieldDescriptor::TYPE_STRING);
    ExpectFieldType(t, f->message_type()->map_value(), type.substr(17));
    return;
  }
  EXPECT_FALSE(f->is_map()) << f->full_name();
  EXPECT_EQ(f->is_repeated(), repeated) << f->full_name();
  EXPECT_EQ(f->has_optional_keyword(), optional) << f->full_name();
  static const std::map<std::string, gp::FieldDescriptor::Type> kScalars = {
      {"string", gp::FieldDescriptor::TYPE_STRING}, {"bytes", gp::FieldDescriptor::TYPE_BYTES},
      {"bool", gp::FieldDescriptor::TYPE_BOOL},     {"int32", gp::FieldDescriptor::TYPE_INT32},
      {"int64", gp::FieldDescriptor::TYPE_INT64},   {"uint32", gp::FieldDescriptor::TYPE_UINT32},
      {"uint64", gp::FieldDescriptor::TYPE_UINT64}, {"double", gp::FieldDescriptor::TYPE_DOUBLE},
      {"float", gp::FieldDescriptor::TYPE_FLOAT}};
  if (auto it = kScalars.find(type); it != kScalars.end()) {
    EXPECT_EQ(f->type(), it->second) << f->full_name() << " should be " << type;
    return;
  }
  std::string want = Qualify(t, type);
  if (f->type() == gp::FieldDescriptor::TYPE_ENUM) {
    EXPECT_EQ(f->enum_type()->full_name(), want) << f->full_name();
  } else {
    ASSERT_EQ(f->type(), gp::FieldDescriptor::TYPE_MESSAGE) << f->full_name() << " should be " << want;
    EXPECT_EQ(f->message_type()->full_name(), want) << f->full_name();
  }
}

// "POST v1/users, body *" -> the HTTP rule's method, full path and body.
struct ExpectedRule {
  std::string method, path, body;
};
ExpectedRule ParseRule(std::string text) {
  ExpectedRule r;
  for (const char* sep : {", body: ", ", body "}) {
    if (auto pos = text.find(sep); pos != std::string::npos) {
      r.body = text.substr(pos + std::strlen(sep));
      text = text.substr(0, pos);
      break;
    }
  }
  auto sp = text.find(' ');
  r.method = text.substr(0, sp);
  std::string path = text.substr(sp + 1);
  r.path = path[0] == '/' ? path : "/" + std::string(kApiGroup) + "/" + path;
  return r;
}
ExpectedRule ActualRule(const google::api::HttpRule& rule) {
  ExpectedRule r;
  r.body = rule.body();
  switch (rule.pattern_case()) {
    case google::api::HttpRule::kGet: r = {"GET", rule.get(), rule.body()}; break;
    case google::api::HttpRule::kPut: r = {"PUT", rule.put(), rule.body()}; break;
    case google::api::HttpRule::kPost: r = {"POST", rule.post(), rule.body()}; break;
    case google::api::HttpRule::kDelete: r = {"DELETE", rule.delete_(), rule.body()}; break;
    case google::api::HttpRule::kPatch: r = {"PATCH", rule.patch(), rule.body()}; break;
    default: break;
  }
  return r;
}

void ExpectRpcs(const FileTable& t, const gp::FileDescriptor* file) {
  ASSERT_EQ(file->service_count(), 1) << t.file;
  const gp::ServiceDescriptor* svc = file->service(0);
  ASSERT_EQ(svc->method_count(), static_cast<int>(t.rpcs.size())) << svc->full_name();
  for (size_t i = 0; i < t.rpcs.size(); ++i) {
    const auto& row = t.rpcs[i];
    const gp::MethodDescriptor* m = svc->method(static_cast<int>(i));
    SCOPED_TRACE(m->full_name());
    EXPECT_EQ(m->name(), row.method);
    EXPECT_EQ(m->input_type()->full_name(), Qualify(t, row.request));
    EXPECT_EQ(m->output_type()->full_name(), Qualify(t, row.response));
    EXPECT_EQ(m->server_streaming(), std::string(row.kind) == "server stream");
    EXPECT_FALSE(m->client_streaming());
    std::string http = row.http;
    bool has_rule = m->options().HasExtension(google::api::http);
    if (http.empty() || http == "none") {
      EXPECT_FALSE(has_rule);
      continue;
    }
    ASSERT_TRUE(has_rule);
    std::vector<std::string> bindings;
    for (size_t pos = 0;;) {
      auto next = http.find("; also ", pos);
      bindings.push_back(http.substr(pos, next == std::string::npos ? next : next - pos));
      if (next == std::string::npos) break;
      pos = next + 7;
    }
    const auto& rule = m->options().GetExtension(google::api::http);
    ASSERT_EQ(rule.additional_bindings_size() + 1, static_cast<int>(bindings.size()));
    for (size_t b = 0; b < bindings.size(); ++b) {
      ExpectedRule want = ParseRule(bindings[b]);
      ExpectedRule got = ActualRule(b == 0 ? rule : rule.additional_bindings(static_cast<int>(b) - 1));
      EXPECT_EQ(got.method, want.method);
      EXPECT_EQ(got.path, want.path);
      EXPECT_EQ(got.body, want.body);
    }
  }
}

void ExpectFile(const FileTable& t) {
  SCOPED_TRACE(t.file);
  const gp::FileDescriptor* file = SchemaPool().FindFileByName(t.file);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), t.package);
  EXPECT_EQ(file->syntax(), gp::FileDescriptor::SYNTAX_PROTO3);

  // Every message of the file is in the table and every message of the table in the file.
  std::set<std::string> in_table;  // the top-level messages; nested ones are "Outer.Inner"
  for (const auto& m : t.messages) {
    if (std::string(m.name).find('.') == std::string::npos) in_table.insert(m.name);
  }
  EXPECT_EQ(file->message_type_count(), static_cast<int>(in_table.size()));
  std::vector<std::string> order;
  for (int i = 0; i < file->message_type_count(); ++i) {
    EXPECT_TRUE(in_table.count(file->message_type(i)->name())) << file->message_type(i)->name();
    order.push_back(file->message_type(i)->name());
  }
  EXPECT_EQ(order, std::vector<std::string>(t.message_order.begin(), t.message_order.end()));

  static const std::set<std::string> kFieldNamesAsJsonNames = {
      "pelmo.auth.v1.CreateOAuthTokenResponse", "pelmo.auth.v1.OAuthTokenError"};
  for (const auto& m : t.messages) {
    const gp::Descriptor* d = SchemaPool().FindMessageTypeByName(Qualify(t, m.name));
    ASSERT_NE(d, nullptr) << m.name;
    ASSERT_EQ(d->field_count(), static_cast<int>(m.fields.size())) << d->full_name();
    for (size_t i = 0; i < m.fields.size(); ++i) {
      const auto& row = m.fields[i];
      const gp::FieldDescriptor* f = d->field(static_cast<int>(i));  // declaration order
      SCOPED_TRACE(d->full_name() + "." + row.name);
      EXPECT_EQ(f->name(), row.name);
      EXPECT_EQ(f->number(), row.number);
      std::string mark = row.mark;
      // Some tables mark explicit presence in the notes rather than in the type.
      std::string type = row.type;
      if (mark == "optional" && type.rfind("optional ", 0) != 0) type = "optional " + type;
      ExpectFieldType(t, f, type);
      if (mark.rfind("oneof ", 0) == 0) {
        ASSERT_NE(f->real_containing_oneof(), nullptr);
        EXPECT_EQ(f->real_containing_oneof()->name(), mark.substr(6));
      } else {
        EXPECT_EQ(f->real_containing_oneof(), nullptr);
      }
      EXPECT_EQ(f->options().deprecated(), mark == "deprecated");
      std::string json = kFieldNamesAsJsonNames.count(d->full_name()) ? f->name()
                                                                      : DefaultJsonName(f->name());
      EXPECT_EQ(f->json_name(), json);
    }
  }

  int enums = 0;
  for (const auto& e : t.enums) {
    const gp::EnumDescriptor* ed = SchemaPool().FindEnumTypeByName(Qualify(t, e.name));
    ASSERT_NE(ed, nullptr) << e.name;
    ASSERT_EQ(ed->value_count(), static_cast<int>(e.values.size())) << e.name;
    for (size_t i = 0; i < e.values.size(); ++i) {
      EXPECT_EQ(ed->value(static_cast<int>(i))->name(), e.values[i].first);
      EXPECT_EQ(ed->value(static_cast<int>(i))->number(), e.values[i].second);
    }
    if (std::string(e.name).find('.') == std::string::npos) ++enums;
  }
  EXPECT_EQ(file->enum_type_count(), enums);
  ExpectRpcs(t, file);
}

class SchemaFileTest : public ::testing::TestWithParam<const FileTable*> {};

TEST_P(SchemaFileTest, Descriptors_MatchTranscribedTables) { ExpectFile(*GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    AllFiles, SchemaFileTest,
    ::testing::Values(&schema_tables::kAuthTable, &schema_tables::kUsersTable,
                      &schema_tables::kOrganizationsTable, &schema_tables::kProjectsTable,
                      &schema_tables::kBillingTable, &schema_tables::kDataManagementTable,
                      &schema_tables::kDataManagementAdminTable, &schema_tables::kDiscoveryTable,
                      &schema_tables::kBackofficeTable, &schema_tables::kLedgerTable,
                      &schema_tables::kComponentBackofficeTable,
                      &schema_tables::kRegistryTable, &schema_tables::kRuntimeRegistryTable),
    [](const auto& info) {
      std::string name = info.param->file;
      name = name.substr(name.rfind('/') + 1);
      name = name.substr(0, name.find('.'));
      for (char& c : name) if (c == '_') c = 'X';
      return name;
    });

INSTANTIATE_TEST_SUITE_P(
    OperatorFiles, SchemaFileTest,
    ::testing::Values(&schema_tables::kAdminTable, &schema_tables::kGrafanaSyncTable),
    [](const auto& info) {
      return std::string(info.param == &schema_tables::kAdminTable ? "admin" : "grafanaXsync");
    });

struct FileShape {
  const char* file;
  std::vector<std::string> imports;
  int messages, enums, rpcs;
};

// Checks a file's imports, its counts of messages, enumerations and methods, then hands each of
// its top-level messages to `each`.
void ExpectShape(const gp::DescriptorPool& pool, const FileShape& c,
                 const std::function<void(const gp::Descriptor*)>& each) {
  const gp::FileDescriptor* f = pool.FindFileByName(c.file);
  ASSERT_NE(f, nullptr) << c.file;
  std::vector<std::string> imports;
  for (int i = 0; i < f->dependency_count(); ++i) imports.push_back(f->dependency(i)->name());
  EXPECT_EQ(imports, c.imports) << c.file;
  EXPECT_EQ(f->message_type_count(), c.messages) << c.file;
  EXPECT_EQ(f->enum_type_count(), c.enums) << c.file;
  ASSERT_EQ(f->service_count(), 1) << c.file;
  EXPECT_EQ(f->service(0)->method_count(), c.rpcs) << c.file;
  for (int i = 0; i < f->message_type_count(); ++i) each(f->message_type(i));
}

TEST(SchemaFiles, ImportsCountsDeprecatedMessagesAndOptionalFields) {
  const auto& pool = SchemaPool();
  const FileShape cases[] = {
      {"pelmo/auth/v1/auth.proto", {"google/api/annotations.proto", "google/protobuf/timestamp.proto"}, 9, 2, 4},
      {"pelmo/users/v1/users.proto",
       {"google/api/annotations.proto", "google/protobuf/empty.proto",
        "google/protobuf/timestamp.proto", "pelmo/auth/v1/auth.proto"}, 84, 2, 36},
      {"pelmo/organizations/v1/organizations.proto",
       {"google/api/annotations.proto", "google/protobuf/empty.proto",
        "google/protobuf/timestamp.proto", "google/protobuf/field_mask.proto"}, 74, 3, 34},
      {"pelmo/projects/v1/projects.proto",
       {"google/api/annotations.proto", "google/protobuf/empty.proto",
        "google/protobuf/field_mask.proto", "google/protobuf/timestamp.proto",
        "pelmo/auth/v1/auth.proto"}, 60, 3, 31},
      {"pelmo/billing/v1alpha/billing.proto",
       {"google/protobuf/empty.proto", "google/protobuf/timestamp.proto"}, 25, 2, 12},
      {"pelmo/datamanagement/v1alpha/data_management.proto",
       {"google/protobuf/empty.proto", "google/protobuf/timestamp.proto"}, 23, 3, 6},
      {"pelmo/datamanagement/v1alpha/data_management_admin.proto",
       {"google/protobuf/empty.proto", "pelmo/datamanagement/v1alpha/data_management.proto"}, 3, 0, 3},
  };
  int optional_fields = 0;
  std::set<std::string> deprecated_messages;
  for (const auto& c : cases) {
    ExpectShape(pool, c, [&](const gp::Descriptor* d) {
      if (d->options().deprecated()) deprecated_messages.insert(d->full_name());
      for (int j = 0; j < d->field_count(); ++j) optional_fields += d->field(j)->has_optional_keyword();
    });
  }
  EXPECT_EQ(optional_fields, 11);
  EXPECT_EQ(deprecated_messages, (std::set<std::string>{"pelmo.billing.v1alpha.BillingContact",
                                                        "pelmo.billing.v1alpha.BillingAccount"}));
}

TEST(SchemaFiles, ServiceSchemas_ImportsCountsOptionalFieldsAndReservations) {
  const auto& pool = SchemaPool();
  const FileShape cases[] = {
      {"pelmo/protocol/discovery.proto",
       {"google/protobuf/descriptor.proto", "google/protobuf/empty.proto"}, 12, 1, 4},
      {"pelmo/backoffice/backoffice.proto",
       {"google/protobuf/descriptor.proto", "google/protobuf/empty.proto",
        "pelmo/protocol/discovery.proto"}, 14, 0, 13},
      {"pelmo/backoffice/ledger/v1/ledger_backoffice.proto",
       {"google/protobuf/duration.proto", "google/protobuf/timestamp.proto"}, 91, 13, 3},
      {"pelmo/backoffice/registry/registry.proto", {"google/protobuf/empty.proto"}, 2, 0, 1},
      {"pelmo/backoffice/registry/runtime_registry.proto", {"google/protobuf/empty.proto"}, 1, 0, 1},
  };
  std::set<std::string> optional_fields, reserving, map_fields;
  for (const auto& c : cases) {
    ExpectShape(pool, c, [&](const gp::Descriptor* d) {
      EXPECT_FALSE(d->options().deprecated()) << d->full_name();
      if (d->reserved_range_count() + d->reserved_name_count() > 0) reserving.insert(d->full_name());
      for (int j = 0; j < d->field_count(); ++j) {
        const gp::FieldDescriptor* fd = d->field(j);
        if (fd->has_optional_keyword()) optional_fields.insert(fd->full_name());
        if (fd->is_map()) map_fields.insert(fd->full_name());
        EXPECT_FALSE(fd->options().deprecated()) << fd->full_name();
      }
    });
  }
  EXPECT_EQ(optional_fields,
            (std::set<std::string>{"pelmo.backoffice.DownRegionRequest.new_primary_region",
                                   "pelmo.backoffice.ledger.v1.EvaluationResult.score",
                                   "pelmo.backoffice.ledger.v1.EvaluationResult.label",
                                   "pelmo.backoffice.ledger.v1.Classification.label",
                                   "pelmo.backoffice.ledger.v1.Classification.score",
                                   "pelmo.backoffice.ledger.v1.Classification.confidence",
                                   "pelmo.backoffice.ledger.v1.SanitizerRun.matches",
                                   "pelmo.revididaredoriv.registry.RegistrationRequest.host"}));
  EXPECT_EQ(map_fields,
            (std::set<std::string>{"pelmo.protocol.ServiceInfo.env",
                                   "pelmo.backoffice.ledger.v1.InteractionMetadata.model_config",
                                   "pelmo.backoffice.ledger.v1.EvaluationResult.attributes",
                                   "pelmo.backoffice.ledger.v1.Classification.attributes"}));
  EXPECT_EQ(reserving, std::set<std::string>{"pelmo.backoffice.ledger.v1.ToolCallIntent"});
  const gp::Descriptor* intent = pool.FindMessageTypeByName("pelmo.backoffice.ledger.v1.ToolCallIntent");
  ASSERT_NE(intent, nullptr);
  EXPECT_TRUE(intent->IsReservedNumber(4));
  EXPECT_TRUE(intent->IsReservedName("task_context"));
}

TEST(SchemaFiles, ComponentBackoffice_ImportsCountsPresenceMapsReservationsAndDeprecations) {
  const auto& pool = SchemaPool();
  const FileShape shape = {"pelmo/backoffice/component/component_backoffice.proto",
                           {"google/protobuf/any.proto", "google/protobuf/descriptor.proto",
                            "google/protobuf/duration.proto", "google/protobuf/timestamp.proto",
                            "google/protobuf/wrappers.proto"},
                           161, 3, 29};
  std::set<std::string> optional_fields, reserving, map_fields, deprecated_fields, nested;
  std::function<void(const gp::Descriptor*)> each = [&](const gp::Descriptor* d) {
    EXPECT_FALSE(d->options().deprecated()) << d->full_name();
    if (d->reserved_range_count() + d->reserved_name_count() > 0) reserving.insert(d->name());
    for (int j = 0; j < d->nested_type_count(); ++j) nested.insert(d->nested_type(j)->full_name());
    for (int j = 0; j < d->field_count(); ++j) {
      const gp::FieldDescriptor* fd = d->field(j);
      std::string name = d->name() + "." + fd->name();
      if (fd->has_optional_keyword()) optional_fields.insert(name);
      if (fd->is_map()) map_fields.insert(name);
      if (fd->options().deprecated()) deprecated_fields.insert(name);
    }
  };
  ExpectShape(pool, shape, each);
  EXPECT_EQ(optional_fields,
            (std::set<std::string>{
                "TerminateWorkflowRequest.reason", "SuspendWorkflowRequest.reason",
                "WorkflowExecution.status_reason", "WorkflowExecution.pause_timeout_duration",
                "ComponentEvent.event_json", "Component.description", "IterationFailed.task_id",
                "IterationFailed.iteration_number", "AutonomousAgentState.suspend_reason",
                "AutonomousAgentState.stop_reason", "AutonomousAgentState.last_activity_at",
                "SuspendAutonomousAgentRequest.reason", "TerminateAutonomousAgentRequest.reason"}));
  EXPECT_EQ(map_fields, (std::set<std::string>{"InteractionMetadata.model_config_map",
                                               "ComponentEvent.metadata", "HttpEndpointSpec.paths",
                                               "HttpEndpointRequestBody.content",
                                               "JsonSchema.properties"}));
  // The only nested types are the map entries.
  EXPECT_EQ(nested.size(), 5u);
  EXPECT_EQ(deprecated_fields,
            (std::set<std::string>{"InteractionMetadata.model_config", "ToolCallResponse.content",
                                   "EndpointDefinition.view_query"}));
  EXPECT_EQ(reserving, (std::set<std::string>{"View", "CheckProgressResponse"}));
  const gp::Descriptor* view = pool.FindMessageTypeByName("pelmo.backoffice.component.View");
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->IsReservedNumber(4));
  EXPECT_TRUE(view->IsReservedName("legacy"));
  const gp::Descriptor* progress =
      pool.FindMessageTypeByName("pelmo.backoffice.component.CheckProgressResponse");
  ASSERT_NE(progress, nullptr);
  EXPECT_TRUE(progress->IsReservedNumber(2));
  // The enumeration nested in UnverifiableSource is the file's fourth.
  EXPECT_NE(pool.FindEnumTypeByName("pelmo.backoffice.component.UnverifiableSource.Reason"), nullptr);
}

// A file is registered after the files it imports, so the discovery schema comes before the
// back office, which takes its Spec message from it.
TEST(SchemaFiles, RegistrationOrder_EachFileAfterItsImports) {
  const auto& pool = SchemaPool();
  std::vector<std::string> order(std::begin(kSchemaFiles), std::end(kSchemaFiles));
  auto pos = [&](const std::string& name) {
    return std::find(order.begin(), order.end(), name) - order.begin();
  };
  for (size_t i = 0; i < order.size(); ++i) {
    const gp::FileDescriptor* f = pool.FindFileByName(order[i]);
    ASSERT_NE(f, nullptr) << order[i];
    for (int d = 0; d < f->dependency_count(); ++d) {
      auto at = pos(f->dependency(d)->name());
      if (at == static_cast<long>(order.size())) continue;  // a well-known or annotation file
      EXPECT_LT(at, static_cast<long>(i)) << order[i] << " imports " << f->dependency(d)->name();
    }
  }
  EXPECT_LT(pos("pelmo/protocol/discovery.proto"), pos("pelmo/backoffice/backoffice.proto"));
}

TEST(SchemaFiles, RegisterSchemas_SucceedsTwiceAndFindsEveryService) {
  ASSERT_TRUE(RegisterSchemas().ok());
  ASSERT_TRUE(RegisterSchemas().ok());
  for (const char* svc :
       {"pelmo.auth.v1.Auth", "pelmo.users.v1.Users", "pelmo.organizations.v1.Organizations",
        "pelmo.projects.v1.Projects", "pelmo.billing.v1alpha.Billing",
        "pelmo.datamanagement.v1alpha.DataManagement",
        "pelmo.datamanagement.v1alpha.DataManagementAdmin", "pelmo.protocol.Discovery",
        "pelmo.backoffice.BackofficeService", "pelmo.backoffice.ledger.v1.LedgerBackofficeService",
        "pelmo.backoffice.component.ComponentBackofficeService"}) {
    EXPECT_NE(gp::DescriptorPool::generated_pool()->FindServiceByName(svc), nullptr) << svc;
  }
}

}  // namespace
}  // namespace vexa::api
