// Messages of the discovery, back-office and ledger schemas: presence on the wire and in both
// JSON forms, unknown enumeration values and unknown fields from a newer service, oneof cases,
// and access by member name for output templates.
#include <gtest/gtest.h>

#include <functional>

#include "api/enum_text.h"
#include "api/json_forms.h"
#include "api/member_access.h"
#include "pelmo/backoffice/backoffice.pb.h"
#include "pelmo/backoffice/ledger/v1/ledger_backoffice.pb.h"
#include "pelmo/protocol/discovery.pb.h"

namespace vexa::api {
namespace {

namespace bo = pelmo::backoffice;
namespace ledger = pelmo::backoffice::ledger::v1;

std::string MappedOf(const google::protobuf::Message& m) {
  auto j = ProtoJson(m, JsonLayout::kCompact);
  EXPECT_TRUE(j.ok()) << j.error().message();
  return j.ok() ? *j : std::string();
}
std::string PlainOf(const google::protobuf::Message& m) {
  auto j = GeneralJson(m, JsonLayout::kCompact);
  EXPECT_TRUE(j.ok()) << j.error().message();
  return j.ok() ? *j : std::string();
}

TEST(BackofficeMessages, OptionalNewPrimaryRegion_AbsentDiffersFromEmptyOnTheWireAndInJson) {
  bo::DownRegionRequest absent;
  absent.set_region("r1");
  EXPECT_EQ(absent.SerializeAsString(), std::string("\x0a\x02r1", 4));
  EXPECT_EQ(MappedOf(absent), R"({"region":"r1"})");
  EXPECT_EQ(PlainOf(absent), R"({"region":"r1"})");

  bo::DownRegionRequest empty = absent;
  empty.set_new_primary_region("");
  EXPECT_EQ(empty.SerializeAsString(), std::string("\x0a\x02r1\x12\x00", 6));
  EXPECT_EQ(MappedOf(empty), R"({"region":"r1","newPrimaryRegion":""})");
  EXPECT_EQ(PlainOf(empty), R"({"region":"r1","new_primary_region":""})");

  // Requests the commands send with fields left at their zero value carry nothing for them.
  bo::ChangeLogLevelRequest unset;
  unset.set_logger_name("a.B");
  EXPECT_EQ(unset.SerializeAsString(), std::string("\x0a\x03" "a.B", 5));
  bo::DropViewRequest drop;
  drop.set_name("v");
  EXPECT_EQ(drop.SerializeAsString(), std::string("\x0a\x01v", 3));
  EXPECT_EQ(bo::GetConfigRequest().SerializeAsString(), "");
  EXPECT_EQ(bo::DropViewResponse().SerializeAsString(), "");
}

TEST(BackofficeMessages, DiscoverySpec_MappedJsonWithBase64ProtoAndInt64AsText) {
  pelmo::protocol::Spec spec;
  spec.set_proto(std::string("\x0a\x01z", 3));
  auto* comp = spec.add_components();
  comp->set_component_type("pelmo.component.valueentity.ValueEntities");
  comp->mutable_entity()->mutable_passivation_strategy()->mutable_timeout()->set_timeout(30);
  spec.mutable_service_info()->set_support_library_name("java");
  (*spec.mutable_service_info()->mutable_env())["B"] = "2";
  (*spec.mutable_service_info()->mutable_env())["A"] = "1";
  auto j = ProtoJson(spec, JsonLayout::kIndented);
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(*j, R"({
  "proto": "CgF6",
  "components": [
    {
      "componentType": "pelmo.component.valueentity.ValueEntities",
      "entity": {
        "passivationStrategy": {
          "timeout": {
            "timeout": "30"
          }
        }
      }
    }
  ],
  "serviceInfo": {
    "supportLibraryName": "java",
    "env": {
      "A": "1",
      "B": "2"
    }
  }
})");
  // The case `component` leaves `entity` unset, and no case leaves both unset.
  pelmo::protocol::Component generic;
  generic.mutable_component()->add_forward_headers("x-user");
  EXPECT_FALSE(generic.has_entity());
  EXPECT_EQ(generic.entity().entity_type(), "");
  EXPECT_EQ(pelmo::protocol::Component().component_settings_case(),
            pelmo::protocol::Component::COMPONENT_SETTINGS_NOT_SET);
}

TEST(LedgerMessages, UnknownEnumNumbersShowAsTheirNumberEverywhere) {
  ledger::Record r;
  r.mutable_metadata()->set_record_type(static_cast<ledger::RecordType>(42));
  EXPECT_EQ(TextForm(r), "metadata { record_type: 42 }");
  EXPECT_EQ(MappedOf(r), R"({"metadata":{"recordType":42}})");
  EXPECT_EQ(PlainOf(r), R"({"metadata":{"record_type":42},"Detail":null})");
  auto md = GetMember(r, "Metadata");
  ASSERT_TRUE(md.ok());
  auto type = md->Get("RecordType");
  ASSERT_TRUE(type.ok());
  EXPECT_EQ(type->s, "42");
  EXPECT_EQ(EnumText(*ledger::RecordType_descriptor(), 42), "42");
  EXPECT_EQ(EnumText(*ledger::RecordType_descriptor(), 3), "RECORD_TYPE_TOOL_CALL");
  EXPECT_EQ(EnumText(*ledger::GuardrailFailMode_descriptor(), 0), "GUARDRAIL_FAIL_MODE_UNSPECIFIED");

  // The number survives decoding and encoding again.
  ledger::Record back;
  ASSERT_TRUE(back.ParseFromString(r.SerializeAsString()));
  EXPECT_EQ(back.metadata().record_type(), 42);
}

TEST(LedgerMessages, FieldsOfANewerServiceSurviveAReEncode) {
  ledger::Record r;
  r.mutable_metadata()->set_record_id("r1");
  r.mutable_activity()->add_events()->mutable_task_assigned()->set_task_id("t");
  std::string wire = r.SerializeAsString();
  // A field 99 on the record and an event case 42 that this program does not know.
  std::string event_unknown("\xd2\x02\x00", 3);  // field 42, length 0
  ledger::Activity activity;
  activity.add_events()->ParseFromString(event_unknown);
  ASSERT_EQ(activity.events(0).event_case(), ledger::ActivityEvent::EVENT_NOT_SET);
  wire += std::string("\x9a\x06\x03new", 6);
  ledger::Record decoded;
  ASSERT_TRUE(decoded.ParseFromString(wire));
  EXPECT_EQ(decoded.metadata().record_id(), "r1");
  EXPECT_EQ(decoded.SerializeAsString(), wire);
  std::string activity_wire = activity.SerializeAsString();
  ledger::Activity activity_back;
  ASSERT_TRUE(activity_back.ParseFromString(activity_wire));
  EXPECT_EQ(activity_back.SerializeAsString(), activity_wire);
  // Neither JSON form writes the unknown bytes.
  EXPECT_EQ(MappedOf(decoded), R"({"metadata":{"recordId":"r1"},"activity":{"events":[{"taskAssigned":{"taskId":"t"}}]}})");
}

TEST(LedgerMessages, OneofCases_KeyedByTheirJsonNames) {
  struct Case {
    const char* name;
    std::function<void(ledger::ActivityEvent*)> set;
    const char* json;
  };
  const Case cases[] = {
      {"no case", [](ledger::ActivityEvent*) {}, R"({})"},
      {"case with empty message", [](ledger::ActivityEvent* e) { e->mutable_task_assigned(); },
       R"({"taskAssigned":{}})"},
      {"handoff holds HandoffStarted",
       [](ledger::ActivityEvent* e) { e->mutable_handoff()->set_target_component_id("agent-b"); },
       R"({"handoff":{"targetComponentId":"agent-b"}})"},
      {"last case", [](ledger::ActivityEvent* e) { e->mutable_capability_tool_resolved()->set_result("ok"); },
       R"({"capabilityToolResolved":{"result":"ok"}})"},
  };
  for (const auto& c : cases) {
    ledger::ActivityEvent e;
    c.set(&e);
    EXPECT_EQ(MappedOf(e), c.json) << c.name;
  }
  ledger::ActivityEvent handoff;
  handoff.mutable_handoff();
  EXPECT_EQ(handoff.SerializeAsString(), std::string("\x5a\x00", 2));  // case 11
  // Case 10 here is delegation_resolved, whatever other event sets number 10.
  ledger::ActivityEvent ten;
  ASSERT_TRUE(ten.ParseFromString(std::string("\x52\x00", 2)));
  EXPECT_EQ(ten.event_case(), ledger::ActivityEvent::kDelegationResolved);

  ledger::Record tool;
  tool.mutable_tool_call()->set_tool_name("search");
  EXPECT_EQ(MappedOf(tool), R"({"toolCall":{"toolName":"search"}})");
  ledger::Record guard;
  guard.mutable_guardrail_decision()->mutable_duration()->set_seconds(1);
  guard.mutable_guardrail_decision()->mutable_duration()->set_nanos(500000000);
  EXPECT_EQ(MappedOf(guard), R"({"guardrailDecision":{"duration":"1.500s"}})");
}

TEST(LedgerMessages, OptionalScoresPresentAtZeroAreShown) {
  ledger::Classification c;
  EXPECT_EQ(MappedOf(c), "{}");
  c.set_score(0);
  EXPECT_TRUE(c.has_score());
  EXPECT_FALSE(c.has_label());
  EXPECT_EQ(MappedOf(c), R"({"score":0})");
  EXPECT_EQ(PlainOf(c), R"({"score":0})");
  ledger::SanitizerRun run;
  run.set_matches(0);
  EXPECT_EQ(run.SerializeAsString(), std::string("\x20\x00", 2));
}

TEST(LedgerMessages, MemberAccess_ThroughOneofsAndAbsentMessages) {
  ledger::Record r;
  r.mutable_tool_call()->set_tool_name("search");
  auto detail = GetMember(r, "Detail");
  ASSERT_TRUE(detail.ok());
  ASSERT_EQ(detail->kind, MemberValue::Kind::kOneof);
  auto call = detail->Get("ToolCall");
  ASSERT_TRUE(call.ok());
  auto name = call->Get("ToolName");
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(name->s, "search");
  // Reads through an absent message give zero values; a member of an absent message is an error
  // the template engine reports.
  EXPECT_EQ(r.evaluation().outcome().verdict().evaluation().explanation(), "");
  auto md = GetMember(r, "Metadata");
  ASSERT_TRUE(md.ok());
  EXPECT_EQ(md->message, nullptr);
  auto missing = md->Get("RecordId");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), kErrNilMessage));
}

}  // namespace
}  // namespace vexa::api
