// The two JSON forms and the text form of representative messages, against hand-written texts.
#include "api/json_forms.h"

#include <google/protobuf/empty.pb.h>
#include <gtest/gtest.h>

#include "pelmo/auth/v1/auth.pb.h"
#include "pelmo/billing/v1alpha/billing.pb.h"
#include "pelmo/datamanagement/v1alpha/data_management.pb.h"
#include "pelmo/organizations/v1/organizations.pb.h"
#include "pelmo/projects/v1/projects.pb.h"
#include "pelmo/users/v1/users.pb.h"

namespace vexa::api {
namespace {

namespace auth = pelmo::auth::v1;
namespace dm = pelmo::datamanagement::v1alpha;

std::string Proto(const google::protobuf::Message& m, JsonLayout layout = JsonLayout::kCompact) {
  auto r = ProtoJson(m, layout);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : std::string();
}

std::string General(const google::protobuf::Message& m, JsonLayout layout = JsonLayout::kCompact) {
  auto r = GeneralJson(m, layout);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : std::string();
}

auth::CurrentToken SampleToken() {
  auth::CurrentToken t;
  t.set_name("users/u1");
  t.set_token_type(auth::REFRESH);
  t.set_token_name("t1");
  t.mutable_created_time()->set_seconds(1704164645);
  t.mutable_created_time()->set_nanos(500000000);
  t.add_scopes(auth::PROJECTS);
  t.add_scopes(auth::CONTAINER_REGISTRY);
  t.set_description("ci");
  return t;
}

TEST(JsonForms, ProtoJson_IndentedTwoSpaces_JsonNamesEnumNamesTimestamps) {
  // REFRESH is the value 0, so no tokenType member.
  EXPECT_EQ(Proto(SampleToken(), JsonLayout::kIndented),
            "{\n"
            "  \"name\": \"users/u1\",\n"
            "  \"tokenName\": \"t1\",\n"
            "  \"createdTime\": \"2024-01-02T03:04:05.500Z\",\n"
            "  \"scopes\": [\n"
            "    \"PROJECTS\",\n"
            "    \"CONTAINER_REGISTRY\"\n"
            "  ],\n"
            "  \"description\": \"ci\"\n"
            "}");
}

TEST(JsonForms, GeneralJson_FieldNamesNumbersTimestampObjects) {
  EXPECT_EQ(General(SampleToken()),
            R"({"name":"users/u1","token_name":"t1","created_time":{"seconds":1704164645,)"
            R"("nanos":500000000},"scopes":[1,5],"description":"ci"})");
  auto t = SampleToken();
  t.mutable_created_time()->set_nanos(0);
  t.set_token_type(auth::ACCESS);
  EXPECT_EQ(General(t, JsonLayout::kIndented),
            "{\n"
            "  \"name\": \"users/u1\",\n"
            "  \"token_type\": 1,\n"
            "  \"token_name\": \"t1\",\n"
            "  \"created_time\": {\n"
            "    \"seconds\": 1704164645\n"
            "  },\n"
            "  \"scopes\": [\n"
            "    1,\n"
            "    5\n"
            "  ],\n"
            "  \"description\": \"ci\"\n"
            "}");
}

TEST(JsonForms, Table_RepresentativeMessages) {
  auth::CreateOAuthTokenResponse oauth;
  oauth.set_access_token("a");
  oauth.set_expires_in(3600);
  auth::CreateOAuthTokenRequest oauth_req;
  oauth_req.set_grant_type("urn:ietf:params:oauth:grant-type:token-exchange");
  oauth_req.set_subject_token("s");

  pelmo::billing::v1alpha::BillingAddress address;  // optional fields, one set to ""
  address.set_line_1("");
  address.set_country("NL");
  pelmo::organizations::v1::DataManagementConfig protection;  // optional bool set to false
  protection.set_write_protection_enabled(false);
  pelmo::organizations::v1::CheckPermissionResponse plain_false;  // a plain bool false

  dm::ExportStore store;  // oneof, and a field declared after a higher-numbered one
  store.set_format(dm::EXPORT_FORMAT_JSON);
  store.set_split_objects_at_bytes(1048576);
  store.mutable_azure_blob()->set_container("c");
  dm::ExportStore no_store;
  no_store.set_format(dm::EXPORT_FORMAT_JSON);

  pelmo::organizations::v1::OAuthWorkloadIdentityProvider idp;  // map keys sorted
  (*idp.mutable_claim_mappings())["sub"] = "subject";
  (*idp.mutable_claim_mappings())["aud"] = "audience";

  pelmo::projects::v1::UpdateProjectRequest update;  // field mask
  update.mutable_project()->set_friendly_name("p");
  update.mutable_update_mask()->add_paths("friendly_name");
  update.mutable_update_mask()->add_paths("description");

  pelmo::users::v1::WatchUserEvent event;  // an Empty alternative
  event.set_sequence(7);
  event.mutable_password_changed();

  auth::CurrentToken html;
  html.set_description("<ci & cd>");

  auth::CurrentToken unknown_enum;
  unknown_enum.set_token_type(static_cast<auth::TokenType>(9));

  struct Case {
    const char* what;
    const google::protobuf::Message* msg;
    const char* proto_json;
    const char* general_json;
  };
  const Case cases[] = {
      {"oauth answer keeps field names; int64 quoted", &oauth,
       R"({"access_token":"a","expires_in":"3600"})", R"({"access_token":"a","expires_in":3600})"},
      {"oauth request uses default JSON names", &oauth_req,
       R"({"grantType":"urn:ietf:params:oauth:grant-type:token-exchange","subjectToken":"s"})",
       R"({"grant_type":"urn:ietf:params:oauth:grant-type:token-exchange","subject_token":"s"})"},
      {"set optional empty string is written", &address, R"({"line1":"","country":"NL"})",
       R"({"line_1":"","country":"NL"})"},
      {"set optional false is written", &protection, R"({"writeProtectionEnabled":false})",
       R"({"write_protection_enabled":false})"},
      {"plain false is left out", &plain_false, "{}", "{}"},
      {"oneof and declaration order", &store,
       R"({"format":"EXPORT_FORMAT_JSON","azureBlob":{"container":"c"},"splitObjectsAtBytes":"1048576"})",
       R"({"format":1,"Store":{"AzureBlob":{"container":"c"}},"split_objects_at_bytes":1048576})"},
      {"unset oneof is null in the general form", &no_store, R"({"format":"EXPORT_FORMAT_JSON"})",
       R"({"format":1,"Store":null})"},
      {"map keys sorted", &idp, R"({"claimMappings":{"aud":"audience","sub":"subject"}})",
       R"({"claim_mappings":{"aud":"audience","sub":"subject"}})"},
      {"field mask as one text", &update,
       R"({"project":{"friendlyName":"p"},"updateMask":"friendlyName,description"})",
       R"({"project":{"friendly_name":"p"},"update_mask":{"paths":["friendly_name","description"]}})"},
      {"Empty alternative", &event, R"({"sequence":"7","passwordChanged":{}})",
       R"({"sequence":7,"Event":{"PasswordChanged":{}}})"},
      {"HTML characters escaped in the general form only", &html,
       R"({"description":"<ci & cd>"})", R"({"description":"\u003cci \u0026 cd\u003e"})"},
      {"enum number without a name", &unknown_enum, R"({"tokenType":9})", R"({"token_type":9})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Proto(*c.msg), c.proto_json);
    EXPECT_EQ(General(*c.msg), c.general_json);
  }
}

TEST(JsonForms, ProtoJsonList_AndEmptyLayouts) {
  google::protobuf::Empty empty;
  auth::AccessToken token;
  token.set_token("x");
  auto list = ProtoJsonList({&empty, &token}, JsonLayout::kIndented);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(*list, "[\n  {},\n  {\n    \"token\": \"x\"\n  }\n]");
  auto none = ProtoJsonList({}, JsonLayout::kIndented);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "[]");
}

TEST(JsonForms, TextForm_OneLineWithUnnamedEnumNumber) {
  auth::CurrentToken t;
  t.set_name("users/u1");
  t.set_token_type(static_cast<auth::TokenType>(9));
  t.add_scopes(auth::USER);
  EXPECT_EQ(TextForm(t), "name: \"users/u1\" token_type: 9 scopes: USER");
}

}  // namespace
}  // namespace vexa::api
