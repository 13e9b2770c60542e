// The helpers the readers of the component back office need: the watermark file, the timeline
// summaries and agent status words, both JSON forms of the agent messages, and payloads whose
// type only the service knows (or nobody).
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <functional>

#include "api/agent_timeline.h"
#include "api/enum_text.h"
#include "api/json_forms.h"
#include "api/service_descriptors.h"
#include "api/watermark_file.h"
#include "pelmo/backoffice/component/component_backoffice.pb.h"

namespace vexa::api {
namespace {

namespace cb = pelmo::backoffice::component;

TEST(WatermarkFile, RoundTripsIgnoresUnknownKeysAndRefusesBlankOrNamelessFiles) {
  cb::Watermark w;
  w.set_service_name("orders");
  w.set_region("eu");
  w.mutable_taken_at()->set_seconds(1700000000);
  auto* et = w.add_entity_types();
  et->set_entity_type("order");
  auto* slice = et->add_slices();
  slice->set_slice(3);
  slice->mutable_timestamp()->set_seconds(1700000000);
  slice->mutable_timestamp()->set_nanos(500000000);
  auto* stream = w.add_streams();
  stream->set_stream_id("s1");
  stream->set_entity_type("order");
  auto text = WatermarkFileText(w, JsonLayout::kIndented);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "{\n"
            "  \"serviceName\": \"orders\",\n"
            "  \"region\": \"eu\",\n"
            "  \"takenAt\": \"2023-11-14T22:13:20Z\",\n"
            "  \"entityTypes\": [\n"
            "    {\n"
            "      \"entityType\": \"order\",\n"
            "      \"slices\": [\n"
            "        {\n"
            "          \"slice\": 3,\n"
            "          \"timestamp\": \"2023-11-14T22:13:20.500Z\"\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"streams\": [\n"
            "    {\n"
            "      \"streamId\": \"s1\",\n"
            "      \"entityType\": \"order\"\n"
            "    }\n"
            "  ]\n"
            "}");
  auto back = ReadWatermarkFile("w.json", *text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->SerializeAsString(), w.SerializeAsString());

  auto extra = ReadWatermarkFile("w.json", R"({"serviceName":"orders","newerKey":{"x":1}})");
  ASSERT_TRUE(extra.ok()) << extra.error().message();
  EXPECT_EQ(extra->service_name(), "orders");

  struct Bad {
    const char* text;
    const char* error;
  };
  const Bad bad[] = {
      {" \n\t", "watermark [w.json] is empty"},
      {"{\"region\":\"eu\"}", "invalid watermark [w.json]: no service name"},
      {"{\"serviceName\":\"  \"}", "invalid watermark [w.json]: no service name"},
  };
  for (const auto& b : bad) {
    auto r = ReadWatermarkFile("w.json", b.text);
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_EQ(r.error().message(), b.error);
  }
  auto broken = ReadWatermarkFile("-", "{\"serviceName\":");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message().rfind("invalid watermark [-]: ", 0), 0u) << broken.error().message();
}

// The summary table of the flow timeline, one row per case.
TEST(CoordinationEvents, TypeNameAndSummaryOfEveryCase) {
  const std::string r60(60, 'r');
  const std::string r61 = std::string(61, 'r');
  const std::string cut = std::string(59, 'r') + "\xE2\x80\xA6";
  // 58 ASCII bytes, then "é" (2 bytes): a cut at 59 bytes would split it, so the cut falls
  // before it and the summary stays valid text.
  const std::string accented = std::string(58, 'a') + "\xC3\xA9" + "bc";
  // A 4-byte character that begins at byte 57 and one that ends exactly at byte 59.
  const std::string emoji_across = std::string(56, 'e') + "\xF0\x9F\x99\x82" + "tail";
  const std::string emoji_fits = std::string(55, 'f') + "\xF0\x9F\x99\x82" + "tail";
  struct Case {
    const char* name;
    std::function<void(cb::CoordinationEvent&)> set;
    const char* type;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {"none", [](auto&) {}, "Unknown", ""},
      {"task assigned", [](auto& e) { e.mutable_task_assigned()->set_task_id("t1"); }, "TaskAssigned", "task: t1"},
      {"task started", [](auto& e) {
         e.mutable_task_started()->set_task_description("write \"report\"");
         e.mutable_task_started()->set_max_iterations(5);
       }, "TaskStarted", "\"write \\\"report\\\"\", max iterations: 5"},
      {"task started without description",
       [](auto& e) { e.mutable_task_started()->set_max_iterations(5); }, "TaskStarted", "max iterations: 5"},
      {"dependency wait", [](auto& e) {
         e.mutable_task_dependency_wait()->add_pending_dependency_ids("a");
         e.mutable_task_dependency_wait()->add_pending_dependency_ids("b");
       }, "TaskDependencyWait", "pending dependencies: 2"},
      {"dependency resolved", [](auto& e) {
         auto* m = e.mutable_dependency_resolved();
         m->set_dependency_task_id("d1");
         m->set_reason("timed out");
       }, "DependencyResolved", "dependency: d1, status: failed, reason: \"timed out\""},
      {"dependency resolved without reason", [](auto& e) {
         e.mutable_dependency_resolved()->set_dependency_task_id("d1");
         e.mutable_dependency_resolved()->set_success(true);
       }, "DependencyResolved", "dependency: d1, status: ok"},
      {"result rejected with empty reason",
       [](auto& e) { e.mutable_task_result_rejected()->set_iterations_used(2); }, "TaskResultRejected",
       "\"\" iterations: 2"},
      {"completed", [](auto& e) {
         e.mutable_task_completed()->set_result_summary("done");
         e.mutable_task_completed()->set_iterations_used(1);
       }, "TaskCompleted", "\"done\" iterations: 1"},
      {"completed without summary", [](auto& e) { e.mutable_task_completed()->set_iterations_used(1); },
       "TaskCompleted", "iterations: 1"},
      {"failed, reason of 60 bytes whole", [&](auto& e) {
         e.mutable_task_failed()->set_reason(r60);
         e.mutable_task_failed()->set_iterations_used(3);
       }, "TaskFailed", "\"" + r60 + "\" iterations: 3"},
      {"cancelled, reason of 61 bytes cut", [&](auto& e) {
         e.mutable_task_cancelled()->set_reason(r61);
       }, "TaskCancelled", "\"" + cut + "\" iterations: 0"},
      {"cut before a character it would split", [&](auto& e) { e.mutable_task_failed()->set_reason(accented); },
       "TaskFailed", "\"" + std::string(58, 'a') + "\xE2\x80\xA6\" iterations: 0"},
      {"cut before a four-byte character", [&](auto& e) { e.mutable_task_failed()->set_reason(emoji_across); },
       "TaskFailed", "\"" + std::string(56, 'e') + "\xE2\x80\xA6\" iterations: 0"},
      {"a character ending at the cut is kept", [&](auto& e) { e.mutable_task_failed()->set_reason(emoji_fits); },
       "TaskFailed", "\"" + std::string(55, 'f') + "\xF0\x9F\x99\x82\xE2\x80\xA6\" iterations: 0"},
      {"delegation without workers", [](auto& e) { e.mutable_delegation_started(); }, "DelegationStarted",
       "workers: "},
      {"delegation", [](auto& e) {
         e.mutable_delegation_started()->add_worker_component_ids("w1");
         e.mutable_delegation_started()->add_worker_component_ids("w2");
       }, "DelegationStarted", "workers: w1, w2"},
      {"delegation resolved", [](auto& e) {
         e.mutable_delegation_resolved()->set_succeeded(2);
         e.mutable_delegation_resolved()->set_failed(1);
       }, "DelegationResolved", "succeeded: 2, failed: 1"},
      {"handoff", [](auto& e) { e.mutable_handoff()->set_target_component_id("b"); }, "HandoffStarted", "to: b"},
      {"handoff received", [](auto& e) { e.mutable_handoff_received()->set_source_component_id("a"); },
       "HandoffReceived", "from: a"},
      {"iteration failed with iteration 0", [](auto& e) {
         e.mutable_iteration_failed()->set_iteration_number(0);
         e.mutable_iteration_failed()->set_reason("bad");
       }, "IterationFailed", "iteration: 0, reason: \"bad\""},
      {"iteration failed without iteration", [](auto& e) { e.mutable_iteration_failed()->set_reason("bad"); },
       "IterationFailed", "reason: \"bad\""},
      {"activated, reason never cut", [&](auto& e) { e.mutable_agent_activated()->set_reason(r61); },
       "AgentActivated", "reason: " + r61},
      {"deactivated without reason", [](auto& e) { e.mutable_agent_deactivated(); }, "AgentDeactivated", ""},
      {"suspended", [](auto& e) { e.mutable_agent_suspended()->set_reason("quota"); }, "AgentSuspended",
       "reason: quota"},
      {"resumed", [](auto& e) { e.mutable_agent_resumed()->set_reason("ok"); }, "AgentResumed", "reason: ok"},
      {"stopped", [](auto& e) { e.mutable_agent_stopped()->set_reason("done"); }, "AgentStopped", "reason: done"},
      {"team created", [](auto& e) {
         e.mutable_team_created()->add_member_component_ids("m1");
         e.mutable_team_created()->add_member_component_ids("m2");
       }, "TeamCreated", "members: m1, m2"},
      {"member ready", [](auto& e) { e.mutable_team_member_ready()->set_member_component_id("m1"); },
       "TeamMemberReady", "member: m1"},
      {"member setup failed", [](auto& e) {
         e.mutable_team_member_setup_failed()->set_member_component_id("m1");
         e.mutable_team_member_setup_failed()->set_reason("no model");
       }, "TeamMemberSetupFailed", "member: m1, reason: \"no model\""},
      {"member stopped", [](auto& e) { e.mutable_team_member_stopped()->set_member_component_id("m1"); },
       "TeamMemberStopped", "member: m1"},
      {"team disbanded", [](auto& e) { e.mutable_team_disbanded()->set_team_id("t"); }, "TeamDisbanded", ""},
      {"team joined", [](auto& e) { e.mutable_team_joined()->set_lead_component_id("l"); }, "TeamJoined", "lead: l"},
      {"worker task received",
       [](auto& e) { e.mutable_worker_task_received()->set_orchestrator_component_id("o"); },
       "WorkerTaskReceived", "orchestrator: o"},
      {"worker task completed", [](auto& e) { e.mutable_worker_task_completed()->set_subtask_id("s"); },
       "WorkerTaskCompleted", "subtask: s"},
      {"message received", [](auto& e) {
         e.mutable_message_received()->set_from_component_id("a");
         e.mutable_message_received()->set_message_text("hi\n");
       }, "MessageReceived", "from: a, message: \"hi\\n\""},
      {"contact added", [](auto& e) { e.mutable_contact_added()->set_contact_component_id("c"); },
       "ContactAdded", "contact: c"},
      {"backlog assigned", [](auto& e) { e.mutable_backlog_assigned()->set_backlog_name("b"); },
       "BacklogAssigned", "backlog: b"},
      {"backlog access", [](auto& e) { e.mutable_backlog_access_granted()->set_backlog_name("b"); },
       "BacklogAccessGranted", "backlog: b"},
      {"backlog closed", [](auto& e) { e.mutable_backlog_closed()->set_backlog_name("b"); }, "BacklogClosed",
       "backlog: b"},
      {"backlog task claimed", [](auto& e) {
         e.mutable_backlog_task_claimed()->set_backlog_name("b");
         e.mutable_backlog_task_claimed()->set_task_id("t");
       }, "BacklogTaskClaimed", "backlog: b, task: t"},
      {"conversation created", [](auto& e) {
         auto* m = e.mutable_conversation_created();
         m->set_pattern("round-robin");
         m->add_participant_component_ids("p1");
         m->add_participant_component_ids("p2");
         m->set_topic("pricing");
       }, "ConversationCreated", "pattern: round-robin, participants: 2, topic: \"pricing\""},
      {"conversation created without topic",
       [](auto& e) { e.mutable_conversation_created()->set_pattern("debate"); }, "ConversationCreated",
       "pattern: debate, participants: 0"},
      {"participant ready",
       [](auto& e) { e.mutable_conversation_participant_ready()->set_participant_component_id("p"); },
       "ConversationParticipantReady", "participant: p"},
      {"participant setup failed", [](auto& e) {
         e.mutable_conversation_participant_setup_failed()->set_participant_component_id("p");
         e.mutable_conversation_participant_setup_failed()->set_reason("x");
       }, "ConversationParticipantSetupFailed", "participant: p, reason: \"x\""},
      {"conversation ended", [](auto& e) { e.mutable_conversation_ended()->set_conversation_id("c"); },
       "ConversationEnded", ""},
      {"turn received",
       [](auto& e) { e.mutable_conversation_turn_received()->set_participant_component_id("p"); },
       "ConversationTurnReceived", "participant: p"},
      {"conversation joined", [](auto& e) { e.mutable_conversation_joined()->set_moderator_component_id("m"); },
       "ConversationJoined", "moderator: m"},
      {"turn submitted", [](auto& e) { e.mutable_participant_turn_submitted()->set_iterations_used(4); },
       "ParticipantTurnSubmitted", "iterations: 4"},
      {"flow started", [](auto& e) { e.mutable_flow_started()->set_title("Q3 plan"); }, "FlowStarted",
       "\"Q3 plan\""},
      {"flow started without title", [](auto& e) { e.mutable_flow_started()->set_flow_id("f"); }, "FlowStarted", ""},
      {"capability tool", [](auto& e) {
         e.mutable_capability_tool_resolved()->set_tool_name("search");
         e.mutable_capability_tool_resolved()->set_result("3 hits");
       }, "CapabilityToolResolved", "tool: search, result: \"3 hits\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cb::CoordinationEvent e;
    c.set(e);
    EXPECT_EQ(CoordinationEventTypeName(e), c.type);
    EXPECT_EQ(CoordinationEventSummary(e), c.summary);
    EXPECT_EQ(CoordinationEventDetails(e) == nullptr, std::string(c.type) == "Unknown");
  }
}

TEST(CoordinationEvents, DetailsInBothJsonFormsLeaveOutEmptyReasonsAndKeepSetOptionals) {
  cb::CoordinationEvent e;
  e.mutable_task_failed()->set_task_id("t1");
  e.mutable_task_failed()->set_iterations_used(3);
  const auto* details = CoordinationEventDetails(e);
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(*ProtoJson(*details, JsonLayout::kCompact), R"({"taskId":"t1","iterationsUsed":3})");
  EXPECT_EQ(*GeneralJson(*details, JsonLayout::kCompact), R"({"task_id":"t1","iterations_used":3})");

  // An optional field set to its zero value is written in both forms; never set, in neither.
  cb::CoordinationEvent it;
  it.mutable_iteration_failed()->set_task_id("");
  it.mutable_iteration_failed()->set_reason("r");
  const auto* d2 = CoordinationEventDetails(it);
  EXPECT_EQ(*ProtoJson(*d2, JsonLayout::kCompact), R"({"taskId":"","reason":"r"})");
  EXPECT_EQ(*GeneralJson(*d2, JsonLayout::kCompact), R"({"task_id":"","reason":"r"})");
  // The mapped name of case 20 is "handoff", while the type shown is HandoffStarted.
  cb::CoordinationEvent h;
  h.mutable_handoff()->set_target_component_id("b");
  EXPECT_EQ(*ProtoJson(h, JsonLayout::kCompact), R"({"handoff":{"targetComponentId":"b"}})");
}

TEST(AutonomousAgents, StatusWords) {
  struct Case {
    const char* phase;
    bool suspended;
    std::string_view want;
  };
  const Case cases[] = {
      {"stopped", true, "Stopped"},  // the phase wins over a suspension
      {"Stopped", false, "Active"},  // only the exact lower-case phase stops
      {"running", true, "Suspended"},
      {"", false, "Active"},
  };
  for (const auto& c : cases) {
    cb::AutonomousAgentState s;
    s.set_phase(c.phase);
    s.set_suspended(c.suspended);
    EXPECT_EQ(AutonomousAgentStatus(s), c.want) << c.phase << " " << c.suspended;
  }
}

// A payload's type is resolved among the service's own types once they are known; a type known
// to nobody shows as such in a member of its own, and the rest of the message is still written.
TEST(PayloadJson, AnyResolvedThroughTheServiceTypesOrMarkedUnknown) {
  // The service's schema: one message type "shop.Order" with a name.
  google::protobuf::FileDescriptorSet set;
  auto* file = set.add_file();
  file->set_name("shop/order.proto");
  file->set_package("shop");
  file->set_syntax("proto3");
  auto* msg = file->add_message_type();
  msg->set_name("Order");
  auto* field = msg->add_field();
  field->set_name("item_name");
  field->set_number(1);
  field->set_type(google::protobuf::FieldDescriptorProto::TYPE_STRING);
  field->set_label(google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
  field->set_json_name("itemName");

  cb::WorkflowExecution wf;
  wf.set_id("w1");
  wf.mutable_raw_user_state()->set_type_url("type.googleapis.com/shop.Order");
  wf.mutable_raw_user_state()->set_value(std::string("\x0a\x03hat", 5));
  auto* step = wf.add_steps();
  step->set_name("s1");
  step->mutable_raw_input()->set_type_url("type.googleapis.com/shop.Unknown");
  step->mutable_raw_input()->set_value("\x01\x02");
  step->mutable_raw_result()->set_type_url("type.googleapis.com/google.protobuf.StringValue");
  step->mutable_raw_result()->set_value(std::string("\x0a\x02ok", 4));

  UsePayloadTypes(nullptr);
  auto before = ProtoJson(wf, JsonLayout::kCompact);
  ASSERT_TRUE(before.ok()) << before.error().message();
  EXPECT_EQ(*before,
            R"({"id":"w1","rawUserState":{"@type":"type.googleapis.com/shop.Order",)"
            R"("@unresolved":"unknown message type \"shop.Order\"","@value":"CgNoYXQ="},)"
            R"("steps":[{"name":"s1","rawInput":{"@type":"type.googleapis.com/shop.Unknown",)"
            R"("@unresolved":"unknown message type \"shop.Unknown\"","@value":"AQI="},)"
            R"("rawResult":{"@type":"type.googleapis.com/google.protobuf.StringValue","value":"ok"}}]})");

  auto types = ServiceDescriptors::Load(set.SerializeAsString(), ServiceDescriptors::Mode::kSkipBroken);
  ASSERT_TRUE(types.ok()) << types.error().message();
  UsePayloadTypes(std::shared_ptr<const ServiceDescriptors>(std::move(*types)));
  auto after = ProtoJson(wf, JsonLayout::kCompact);
  UsePayloadTypes(nullptr);
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(*after,
            R"({"id":"w1","rawUserState":{"@type":"type.googleapis.com/shop.Order","itemName":"hat"},)"
            R"("steps":[{"name":"s1","rawInput":{"@type":"type.googleapis.com/shop.Unknown",)"
            R"("@unresolved":"unknown message type \"shop.Unknown\"","@value":"AQI="},)"
            R"("rawResult":{"@type":"type.googleapis.com/google.protobuf.StringValue","value":"ok"}}]})");
}

// What a newer service sends is kept: enumeration numbers without a name show as numbers, and a
// field the schema reserves is carried along without reaching any output.
TEST(ComponentMessages, UnknownNumbersAndReservedFieldsAreKeptNotShown) {
  cb::Interaction i;
  ASSERT_TRUE(i.ParseFromString(std::string("\x40\x0b", 2)));  // failure_reason = 11
  EXPECT_EQ(EnumText(*cb::FailureReason_descriptor(), i.failure_reason()), "11");
  EXPECT_EQ(TextForm(i), "failure_reason: 11");

  const std::string wire("\x08\x01\x12\x01x", 5);  // caught_up, then the reserved field 2
  cb::CheckProgressResponse p;
  ASSERT_TRUE(p.ParseFromString(wire));
  EXPECT_EQ(*ProtoJson(p, JsonLayout::kCompact), R"({"caughtUp":true})");
  EXPECT_EQ(*GeneralJson(p, JsonLayout::kCompact), R"({"caught_up":true})");
  EXPECT_EQ(p.SerializeAsString(), wire);

  // A description that is present but empty is written; an absent one is not.
  cb::Component c;
  c.set_type_id("orders-view");
  EXPECT_EQ(*ProtoJson(c, JsonLayout::kCompact), R"({"typeId":"orders-view"})");
  c.set_description("");
  EXPECT_EQ(*ProtoJson(c, JsonLayout::kCompact), R"({"typeId":"orders-view","description":""})");
}

TEST(PayloadJson, InvalidUtf8IsReplacedInEveryJsonForm) {
  cb::ViewDescription v;
  v.set_view_id(std::string("v\xff") + "1");
  auto mapped = ProtoJson(v, JsonLayout::kCompact);
  ASSERT_TRUE(mapped.ok()) << mapped.error().message();
  EXPECT_EQ(*mapped, "{\"viewId\":\"v\xEF\xBF\xBD" "1\"}");
  auto plain = GeneralJson(v, JsonLayout::kCompact);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, "{\"view_id\":\"v\\ufffd1\"}");
}

}  // namespace
}  // namespace vexa::api
