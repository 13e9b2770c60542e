// The text views of a running service's back office and of its ledger, as golden texts on
// fixture messages and records, and the JSON forms of the records the service commands fill.
#include <google/protobuf/util/time_util.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "internal/base/text.h"
#include "internal/printer/backoffice.h"
#include "internal/printer/formatting.h"
#include "internal/printer/ledger.h"
#include "internal/printer/printer.h"
#include "internal/printer/text_views.h"
#include "operators/deployment/api/pelmo/v1alpha1/service.h"
#include "pelmo/admin/v1alpha/admin.pb.h"
#include "pelmo/backoffice/component/component_backoffice.pb.h"
#include "pelmo/backoffice/ledger/v1/ledger_backoffice.pb.h"
#include "pelmo/protocol/discovery.pb.h"

namespace vexa::printer {
namespace {

namespace cb = pelmo::backoffice::component;
namespace lg = pelmo::backoffice::ledger::v1;

// Local times are those of the test's own zone, UTC.
class BackofficeViews : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) saved_tz_ = tz;
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
    RegisterViews();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static std::string Print(const Output& value) {
    std::string out;
    TextPrinter tp("", [&out](std::string_view s) { out += s; });
    Result<void> r = printText(tp, value);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return out;
  }
  static std::string Json(const Output& value) {
    json::Writer w(json::Compact());
    value.WriteRecordJson(w);
    auto s = w.Finish();
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : "";
  }
  // 2023-11-14 22:13:20 UTC plus `secs`.
  static Time At(int secs = 0) { return Time(std::chrono::seconds(1700000000 + secs)); }

 private:
  std::string saved_tz_;
  bool had_tz_ = false;
};

TEST_F(BackofficeViews, ViewDescription_SourcesQueriesAndTables) {
  cb::ViewDescription v;
  v.set_view_id("orders-by-customer");
  v.set_service_name("shop");
  v.add_sources("OrderEntity");
  v.add_sources("CustomerEntity");
  auto* q = v.add_queries();
  q->set_method_name("GetOrders");
  q->set_query_input_json("{\"customerId\":\"\"}");
  q->set_query("SELECT * AS orders\nFROM orders\nWHERE customerId = :customerId");
  auto* q2 = v.add_queries();
  q2->set_method_name("All");
  q2->set_query("SELECT * FROM orders");
  auto* t = v.add_tables();
  t->set_table_name("orders");
  auto* c1 = t->add_columns();
  c1->set_column_name("customerId");
  c1->set_column_type("STRING");
  c1->set_index_type("BTREE");
  auto* c2 = t->add_columns();
  c2->set_column_name("note");
  c2->set_column_type("STRING");
  c2->set_nullable(true);
  v.add_tables()->set_table_name("empty");
  EXPECT_EQ(Print(Output::Message(v)),
            "View id:        orders-by-customer\n"
            "Service name:   shop\n"
            "Sources:        OrderEntity\n"
            "                CustomerEntity\n"
            "\n"
            "Query: GetOrders\n"
            "Input schema: {\"customerId\":\"\"}\n"
            "\n"
            "  | SELECT * AS orders\n"
            "  | FROM orders\n"
            "  | WHERE customerId = :customerId\n"
            "\n"
            "Query: All\n"
            "\n"
            "  | SELECT * FROM orders\n"
            "\n"
            "Table: orders\n"
            "\n"
            "  Column       Type     Index   Nullable\n"
            "  ------       ----     -----   --------\n"
            "  customerId   STRING   BTREE   \n"
            "  note         STRING           nullable\n"
            "\n"
            "Table: empty\n"
            "\n");
}

TEST_F(BackofficeViews, CheckProgress_UnverifiableSourcesAndProjections) {
  cb::CheckProgressResponse p;
  p.set_caught_up(false);
  auto add_source = [&](const char* src, cb::UnverifiableSource::Reason reason, const char* svc) {
    auto* s = p.add_unverifiable_sources();
    s->set_source(src);
    s->set_reason(reason);
    s->set_service_name(svc);
  };
  add_source("topic:orders", cb::UnverifiableSource::TOPIC, "");
  add_source("stream:billing/events", cb::UnverifiableSource::MISSING_WATERMARK, "billing");
  add_source("other", cb::UnverifiableSource::REASON_UNSPECIFIED, "");
  add_source("newer", static_cast<cb::UnverifiableSource::Reason>(7), "");
  auto* pr = p.add_projections();
  pr->set_source("OrderEntity");
  pr->set_projection_name("orders-view");
  pr->set_slices_behind(1);
  pr->mutable_max_lag()->set_seconds(1);
  pr->mutable_max_lag()->set_nanos(234500000);  // 1.2345s: to the millisecond, halves away from zero
  pr->add_slices();
  pr->add_slices();
  auto* none = p.add_projections();
  none->set_source("CustomerEntity");
  none->set_projection_name("customers");
  EXPECT_EQ(Print(Output::Message(p)),
            "Caught up:              false\n"
            "Unverifiable sources:   topic:orders            topic sources have no watermark\n"
            "                        stream:billing/events   pass a watermark from service [billing]\n"
            "                        other                   REASON_UNSPECIFIED\n"
            "                        newer                   7\n"
            "\n"
            "SOURCE           PROJECTION    CHECKED   BEHIND   MAX LAG\n"
            "OrderEntity      orders-view   2         1        1.235s\n"
            "CustomerEntity   customers     0         0        \n");

  cb::CheckProgressResponse done;
  done.set_caught_up(true);
  EXPECT_EQ(Print(Output::Message(done)), "Caught up:   true\n");
}

TEST_F(BackofficeViews, LagText_RoundsToTheMillisecondHalvesAwayFromZero) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(formatLag(nanoseconds(1234500000)), "1.235s");
  EXPECT_EQ(formatLag(nanoseconds(1234499999)), "1.234s");
  EXPECT_EQ(formatLag(nanoseconds(-1500000)), "-2ms");
  EXPECT_EQ(formatLag(nanoseconds(400000)), "0s");
  EXPECT_EQ(formatLag(nanoseconds(90000000000)), "1m30s");
}

TEST_F(BackofficeViews, Watermark_IsItsFileTextAndALineBreak) {
  cb::Watermark w;
  w.set_service_name("shop");
  w.mutable_taken_at()->set_seconds(1700000000);
  EXPECT_EQ(Print(Output::Message(w)),
            "{\n"
            "  \"serviceName\": \"shop\",\n"
            "  \"takenAt\": \"2023-11-14T22:13:20Z\"\n"
            "}\n");
}

TEST_F(BackofficeViews, ComponentTables_DiscoveredAndBackOffice) {
  std::vector<pelmo::protocol::Component> discovered(2);
  discovered[0].set_service_name("com.example.Orders");
  discovered[0].set_component_type("pelmo.component.eventsourcedentity.EventSourcedEntities");
  discovered[0].mutable_entity()->set_entity_type("order");
  discovered[1].set_service_name("com.example.Api");
  discovered[1].set_component_type("custom.Kind");
  EXPECT_EQ(Print(Output::Messages(discovered)),
            "NAME                 TYPE                 TYPE NAME   \n"
            "com.example.Orders   EventSourcedEntity   order       \n"
            "com.example.Api      custom.Kind                      \n");

  std::vector<cb::Component> components(2);
  components[0].set_name("OrdersView");
  components[0].set_type("pelmo.component.view.Views");
  components[0].set_type_id("orders-view");
  components[1].set_name("Planner");
  components[1].set_type("AutonomousAgent");
  EXPECT_EQ(Print(Output::Messages(components)),
            "NAME         TYPE              COMPONENT ID   \n"
            "OrdersView   View              orders-view    \n"
            "Planner      AutonomousAgent                  \n");
}

TEST_F(BackofficeViews, EntityIdsAndViews) {
  std::vector<EntityID> ids = {{"a-1"}, {"b-22"}};
  EXPECT_EQ(Print(Output::Records(ids)), "ID\na-1    \nb-22   \n");
  EXPECT_EQ(Json(Output::Records(ids)), R"(["a-1","b-22"])");

  std::vector<cb::View> views(2);
  views[0].set_name("orders");
  views[0].set_active(true);
  views[1].set_name("old");
  EXPECT_EQ(Print(Output::Messages(views)),
            "NAME     ACTIVE   LAST UPDATED   \n"
            "orders   true                    \n"
            "old      false                   \n");
}

TEST_F(BackofficeViews, Events_StateColumnWhenAnyEventHasAState) {
  // Compact JSON of 51 bytes: {"text":"..."} with 40 characters of text.
  std::string long_event = "{\"text\":\"" + std::string(40, 'x') + "\"}";
  ASSERT_EQ(long_event.size(), 51u);
  std::vector<EventSourcedEvent> events(3);
  events[0].Sequence = 1;
  events[0].Timestamp = At();
  events[0].EventType = "Created";
  events[0].Event = "{\"id\": 1}";
  events[1].Sequence = 2;
  events[1].Timestamp = At(60);
  events[1].EventType = "Renamed";
  events[1].EventDetail = "name=x";
  events[2].Sequence = 3;
  events[2].Timestamp = At(120);
  events[2].EventType = "Noted";
  events[2].Event = long_event;
  events[2].State = "{\"n\":3}";
  EXPECT_EQ(Print(Output::Records(events)),
            "SEQUENCE   TIMESTAMP             TYPE      EVENT                                                STATE     \n"
            "1          2023-11-14 22:13:20   Created   {\"id\":1}                                                       \n"
            "2          2023-11-14 22:14:20   Renamed   name=x                                                         \n"
            "3          2023-11-14 22:15:20   Noted     {\"text\":\"" + std::string(40, 'x') + "\xE2\x80\xA6   {\"n\":3}   \n");

  events.pop_back();
  EXPECT_EQ(Print(Output::Records(events)),
            "SEQUENCE   TIMESTAMP             TYPE      EVENT      \n"
            "1          2023-11-14 22:13:20   Created   {\"id\":1}   \n"
            "2          2023-11-14 22:14:20   Renamed   name=x     \n");
}

TEST_F(BackofficeViews, Timers_FiveCellsUnderFourNames) {
  std::vector<RegisteredTimer> timers(2);
  timers[0] = {"t1", "OrderWorkflow", "Expire", "2023-11-14 22:13:20", "{\"a\":true}", "", 0, 3};
  timers[1] = {"t2", "Cleanup", "Run", "2023-11-15 00:00:00", std::nullopt, "nightly", 1, 3};
  EXPECT_EQ(Print(Output::Records(timers)),
            "WHEN TO RUN           ID   COMPONENT ID    METHOD NAME   \n"
            "2023-11-14 22:13:20   t1   OrderWorkflow   Expire        {\"a\":true}   \n"
            "2023-11-15 00:00:00   t2   Cleanup         Run           nightly      \n");
}

TEST_F(BackofficeViews, ComponentAndViewState_ShortJson) {
  // The short JSON of a 51-byte value: 47 bytes and "...".
  std::string value = "{\"text\":\"" + std::string(40, 'y') + "\"}";
  ComponentState s{"Orders", "o-1", 7, value, "Order", ""};
  EXPECT_EQ(Print(Output::Record(s)),
            "SEQUENCE   TYPE    STATE                                                \n"
            "7          Order   {\"text\":\"" + std::string(38, 'y') + "...   \n");
  s.StateDetail = "open order";
  EXPECT_EQ(Print(Output::Record(s)),
            "SEQUENCE   TYPE    STATE        \n"
            "7          Order   open order   \n");

  ViewState v{"orders-view", "", "c-1", value, "OrderRow"};
  EXPECT_EQ(Print(Output::Record(v)),
            "TYPE       STATE                                                \n"
            "OrderRow   {\"text\":\"" + std::string(38, 'y') + "...   \n");
  ViewState none{"orders-view", "orders", "c-2", std::nullopt, ""};
  EXPECT_EQ(Print(Output::Record(none)), "TYPE   STATE   \n       null    \n");
  EXPECT_EQ(Json(Output::Record(none)), R"({"viewId":"orders-view","table":"orders","subject":"c-2","stateType":""})");
}

TEST_F(BackofficeViews, WorkflowExecution_WithAndWithoutTimeoutAndSteps) {
  WorkflowExecution e;
  e.TypeID = "checkout";
  e.WorkflowID = "w-1";
  e.Status = "RUNNING";
  e.UserState = "{\"step\":2}";
  e.StartedAt = At();
  EXPECT_EQ(Print(Output::Record(e)),
            "WORKFLOW ID   STATUS    STATUS REASON   STARTED AT            FINISHED AT   USER_STATE   \n"
            "w-1           RUNNING                   2023-11-14 22:13:20                 {\"step\":2}   \n");

  e.Status = "FAILED";
  e.StatusReason = "timed out";
  e.FinishedAt = At(90);
  e.TimedOutAfter = std::chrono::seconds(90);
  e.Steps.push_back({"reserve", "COMPLETED", At(), At(30), "{\"sku\":\"a\"}", "true", 1, "", ""});
  e.Steps.push_back({"pay", "STARTED", At(30), Time{}, std::nullopt, std::nullopt, 2, "declined", ""});
  EXPECT_EQ(Print(Output::Record(e)),
            "WORKFLOW ID   STATUS   STATUS REASON   STARTED AT            FINISHED AT           TIMED OUT AFTER   USER_STATE   \n"
            "w-1           FAILED   timed out       2023-11-14 22:13:20   2023-11-14 22:14:50   1m30s             {\"step\":2}   \n"
            "\n"
            "STEPS:\n"
            "NAME      STATUS      STARTED AT            FINISHED AT           ATTEMPTS   INPUT         RESULT   \n"
            "reserve   COMPLETED   2023-11-14 22:13:20   2023-11-14 22:13:50   1          {\"sku\":\"a\"}   true     \n"
            "pay       STARTED     2023-11-14 22:13:50                         2          null          null     \n");
}

AgentInteraction Interaction(std::string id, Time at, int in1, int out1, int in2, int out2) {
  AgentInteraction i;
  i.InteractionID = std::move(id);
  i.SessionID = "s-1";
  i.AgentID = "planner";
  i.Timestamp = at;
  i.InteractionMetadata.ModelConfig = {{"modelName", "gpt-x"}, {"temperature", "0.2"}};
  i.ModelResponses.push_back({"r1", "", in1, out1, {}});
  i.ModelResponses.push_back({"r2", "", in2, out2, {}});
  return i;
}

TEST_F(BackofficeViews, AgentInteractions_TokensSummedOverResponses) {
  std::vector<AgentInteraction> list = {Interaction("i-1", At(), 10, 5, 20, 7), Interaction("i-2", At(5), 1, 1, 0, 0)};
  list[1].InteractionMetadata.ModelConfig.clear();
  EXPECT_EQ(Print(Output::Records(list)),
            "TIMESTAMP             ID    MODEL   SESSION_ID   TOKENS    \n"
            "2023-11-14 22:13:20   i-1   gpt-x   s-1          30/12     \n"
            "2023-11-14 22:13:25   i-2           s-1          1/1       \n");
}

TEST_F(BackofficeViews, AgentStatusAndModelCallSummary) {
  struct StatusCase {
    const char* status;
    bool stop_when_done;
    const char* stop_reason;
    const char* suspend_reason;
    const char* want;
  };
  const StatusCase statuses[] = {
      {"Active", false, "", "", "Active"},
      {"Active", true, "", "", "Active (stops when done)"},
      {"Stopped", true, "budget spent", "", "Stopped (budget spent)"},
      {"Stopped", false, "", "quota", "Stopped"},
      {"Suspended", false, "", "", "Suspended"},
      {"Suspended", false, "x", "quota", "Suspended (quota)"},
  };
  for (const auto& c : statuses) {
    AutonomousAgentInstance a;
    a.Status = c.status;
    a.StopWhenDone = c.stop_when_done;
    a.StopReason = c.stop_reason;
    a.SuspendReason = c.suspend_reason;
    EXPECT_EQ(formatAutonomousAgentStatus(a), c.want);
  }

  AgentInteraction i = Interaction("i-1", At(), 10, 5, 20, 7);
  EXPECT_EQ(modelCallSummary(i), "model: gpt-x, tokens: 30|12");
  i.TaskContext = AgentTaskContext{"inst-1", "t-1", "", "", 2, 5};
  i.FailureReason = "FAILURE_REASON_UNSPECIFIED";
  EXPECT_EQ(modelCallSummary(i), "model: gpt-x, iteration: 2/5, tokens: 30|12");
  i.FailureReason = "RATE_LIMIT";
  EXPECT_EQ(modelCallSummary(i), "model: gpt-x, iteration: 2/5, tokens: 30|12, failure: RATE_LIMIT");
  i.FailureDescription = "quota \"daily\" exceeded " + std::string(60, '!');
  EXPECT_EQ(modelCallSummary(i), "model: gpt-x, iteration: 2/5, tokens: 30|12, failure: RATE_LIMIT "
                                 "\"quota \\\"daily\\\" exceeded " + std::string(36, '!') + "\xE2\x80\xA6\"");
}

TEST_F(BackofficeViews, AgentInstances_TableAndSingleView) {
  AutonomousAgentInstance a;
  a.ComponentName = "planner";
  a.InstanceID = "inst-1";
  a.FlowID = "flow-9";
  a.Status = "Active";
  a.StopWhenDone = true;
  a.LastActivityAt = At();
  a.Description = std::string(90, 'd');
  a.TotalInputTokens = 1200;
  a.TotalOutputTokens = 300;
  a.CurrentTask = AutonomousAgentTask{"t-1", "Draft plan"};
  a.PendingTaskIDs = {"t-2", "t-3"};
  AutonomousAgentInstance b;
  b.ComponentName = "planner";
  b.InstanceID = "inst-2";
  b.Status = "Suspended";
  b.SuspendReason = "manual";
  b.CurrentTask = AutonomousAgentTask{"t-7", ""};
  std::vector<AutonomousAgentInstance> list = {a, b};
  EXPECT_EQ(Print(Output::Records(list)),
            "INSTANCE ID   STATUS                     LAST ACTIVITY         FLOW ID   CURRENT TASK   PENDING   TOKENS     \n"
            "inst-1        Active (stops when done)   2023-11-14 22:13:20   flow-9    Draft plan     2         1200/300   \n"
            "inst-2        Suspended (manual)                                         t-7            0         0/0        \n");
  // The long description widens the value column of every line.
  auto line = [](const std::string& label, const std::string& value) {
    return label + text::PadRight(value, 80) + "   \n";
  };
  EXPECT_EQ(Print(Output::Record(a)),
            line("Component:         ", "planner") + line("Instance ID:       ", "inst-1") +
                line("Flow ID:           ", "flow-9") + line("Status:            ", "Active (stops when done)") +
                line("Last activity:     ", "2023-11-14 22:13:20") +
                line("Description:       ", std::string(79, 'd') + "\xE2\x80\xA6") +
                line("Tokens (in/out):   ", "1200/300") + line("Current task:      ", "Draft plan") +
                line("Pending tasks:     ", "t-2, t-3"));
  EXPECT_EQ(Print(Output::Record(b)),
            "Component:         planner              \n"
            "Instance ID:       inst-2               \n"
            "Status:            Suspended (manual)   \n"
            "Tokens (in/out):   0/0                  \n"
            "Current task:      t-7                  \n");
}

TEST_F(BackofficeViews, AgentTimeline_InteractionsAndEventsSkippingEmptyEntries) {
  std::vector<AutonomousAgentTimelineEntry> entries(3);
  entries[0].Interaction = Interaction("i-1", At(), 10, 5, 20, 7);
  entries[1].CoordinationEvent =
      AgentCoordinationEvent{"c-1", "planner", "inst-1", At(30), "TaskFailed", "\"\" iterations: 3",
                             "{\"task_id\":\"t1\",\"iterations_used\":3}"};
  EXPECT_EQ(Print(Output::Records(entries)),
            "TIMESTAMP             AGENT     INSTANCE   TYPE         SUMMARY                       \n"
            "2023-11-14 22:13:20   planner   s-1        ModelCall    model: gpt-x, tokens: 30|12   \n"
            "2023-11-14 22:13:50   planner   inst-1     TaskFailed   \"\" iterations: 3              \n");
  std::vector<AutonomousAgentTimelineEntry> event_only = {entries[1]};
  EXPECT_EQ(Json(Output::Records(event_only)),
            R"([{"coordinationEvent":{"coordinationId":"c-1","agentId":"planner","agentInstanceId":"inst-1",)"
            R"("timestamp":"2023-11-14T22:13:50Z","eventType":"TaskFailed","summary":"\"\" iterations: 3",)"
            R"("details":{"task_id":"t1","iterations_used":3}}}])");
}

TEST_F(BackofficeViews, RecordJson_KeysAndLeftOutMembers) {
  EventSourcedEvent e;
  e.ComponentName = "Orders";
  e.EntityID = "o-1";
  e.Sequence = 3;
  e.Timestamp = At() + std::chrono::milliseconds(250);
  e.EventType = "Created";
  e.Event = "{\"id\":1}";
  EXPECT_EQ(Json(Output::Record(e)),
            R"({"componentName":"Orders","entityId":"o-1","sequence":3,"timestamp":"2023-11-14T22:13:20.25Z",)"
            R"("event":{"id":1},"eventType":"Created","originRegion":""})");
  WorkflowExecution w;
  w.TimedOutAfter = std::chrono::seconds(2);
  EXPECT_EQ(Json(Output::Record(w)),
            R"({"typeId":"","workflowId":"","status":"","startedAt":"0001-01-01T00:00:00Z",)"
            R"("finishedAt":"0001-01-01T00:00:00Z","timedOutAfter":2000000000,"steps":[]})");
  // A value that is not JSON stops the output with the encoder's error.
  ComponentState bad{"c", "i", 1, std::string("{not json"), "T", ""};
  json::Writer writer(json::Compact());
  Output::Record(bad).WriteRecordJson(writer);
  EXPECT_FALSE(writer.Finish().ok());
}

TEST_F(BackofficeViews, Projections_TableAndView) {
  std::vector<pelmo::admin::v1alpha::Projection> list(2);
  list[0].set_name("projections/orders-view");
  list[0].set_run_state(pelmo::admin::v1alpha::FAILED);
  list[0].set_offset(10);
  list[0].set_last_error_offset(12);
  list[0].set_last_error_times(4);
  list[1].set_name("projections/customers");
  list[1].set_offset(30);
  list[1].set_last_error_offset(12);
  EXPECT_EQ(Print(Output::Messages(list)),
            "ID            STATE     OFFSET   ERROR OFFSET   ERROR SINCE   ERROR TIMES   \n"
            "orders-view   FAILED    10       12                           4             \n"
            "customers     STARTED   30                                                  \n");

  pelmo::admin::v1alpha::Projection p = list[0];
  p.set_nr_of_errors(9);
  p.set_last_error_message("boom");
  p.mutable_last_error_since()->set_seconds(1700000000);
  EXPECT_EQ(Print(Output::Message(p)),
            "Projection orders-view\n"
            "  State:        FAILED\n"
            "  Offset:       10\n"
            "  Total errors: 9\n"
            "\n"
            "Last error details\n"
            "  Offset:       12\n"
            "  First failed: 2023-11-14 22:13:20 UTC\n"
            "  Times failed: 4\n"
            "  Message:\n"
            "\n"
            "boom\n");
  pelmo::admin::v1alpha::Projection clean;
  clean.set_name("projections/x");
  EXPECT_EQ(Print(Output::Message(clean)),
            "Projection x\n  State:        STARTED\n  Offset:       0\n  Total errors: 0\n\n"
            "Last error details\n  Offset:       0\n  Times failed: 0\n  Message:\n\n\n");
  clean.set_last_error_offset(-1);
  EXPECT_EQ(Print(Output::Message(clean)),
            "Projection x\n  State:        STARTED\n  Offset:       0\n  Total errors: 0\n\n");
}

// ---- ledger ---------------------------------------------------------------------------------------

lg::Record LedgerRecord(const std::string& id, lg::RecordType type, int secs) {
  lg::Record r;
  r.mutable_metadata()->set_record_id(id);
  r.mutable_metadata()->set_record_type(type);
  r.mutable_metadata()->mutable_source()->set_component_id("support-agent");
  r.mutable_metadata()->mutable_timestamp()->set_seconds(1700000000 + secs);
  return r;
}

TEST_F(BackofficeViews, LedgerWordsAndInteractionIds) {
  EXPECT_EQ(LedgerRecordTypeName(lg::RECORD_TYPE_TOOL_CALL), "tool-call");
  EXPECT_EQ(LedgerRecordTypeName(lg::RECORD_TYPE_UNSPECIFIED), "unspecified");
  EXPECT_EQ(LedgerRecordTypeName(42), "42");
  EXPECT_EQ(ledgerRecordTypeNames().at("control-configuration"), 6);

  lg::Record eval = LedgerRecord("e-1", lg::RECORD_TYPE_EVALUATION, 0);
  eval.mutable_evaluation()->mutable_subject()->mutable_interaction()->set_interaction_id("i-1");
  EXPECT_EQ(LedgerRecordInteractionID(eval), "i-1");
  lg::Record tool = LedgerRecord("t-1", lg::RECORD_TYPE_TOOL_CALL, 0);
  tool.mutable_tool_call()->set_tool_name("search");
  auto* flow = tool.mutable_metadata()->add_references();
  flow->set_type(lg::REFERENCE_TYPE_FLOW);
  flow->set_id("f-1");
  auto* ref = tool.mutable_metadata()->add_references();
  ref->set_type(lg::REFERENCE_TYPE_INTERACTION);
  ref->set_id("i-2");
  EXPECT_EQ(LedgerRecordInteractionID(tool), "i-2");
  lg::Record interaction = LedgerRecord("i-2", lg::RECORD_TYPE_INTERACTION, 0);
  interaction.mutable_interaction();
  EXPECT_EQ(LedgerRecordInteractionID(interaction), "");
}

TEST_F(BackofficeViews, LedgerRecords_TableWithSummaries) {
  lg::Record i = LedgerRecord("i-1", lg::RECORD_TYPE_INTERACTION, 0);
  i.mutable_interaction()->add_model_responses()->add_tool_calls();
  i.mutable_interaction()->add_model_responses();
  lg::Record failed = LedgerRecord("i-2", lg::RECORD_TYPE_INTERACTION, 1);
  failed.mutable_interaction()->add_model_responses();
  failed.mutable_interaction()->mutable_failure()->set_reason(lg::FAILURE_REASON_RATE_LIMIT);
  failed.mutable_interaction()->mutable_failure()->set_description("slow down");
  lg::Record g = LedgerRecord("g-1", lg::RECORD_TYPE_GUARDRAIL_DECISION, 2);
  g.mutable_guardrail_decision()->set_control_id("pii-guard");
  g.mutable_guardrail_decision()->set_decision(lg::GUARDRAIL_DECISION_FAIL);
  g.mutable_guardrail_decision()->set_fail_mode(lg::GUARDRAIL_FAIL_MODE_FAIL_OPEN);
  g.mutable_guardrail_decision()->set_tool_name("search");
  g.mutable_guardrail_decision()->set_explanation(std::string(60, 'x'));
  lg::Record e = LedgerRecord("e-1", lg::RECORD_TYPE_EVALUATION, 3);
  e.mutable_evaluation()->set_control_id("judge");
  e.mutable_evaluation()->mutable_outcome()->mutable_verdict()->mutable_evaluation()->set_score(0);
  lg::Record a = LedgerRecord("a-1", lg::RECORD_TYPE_ACTIVITY, 4);
  a.mutable_activity();
  lg::Record s = LedgerRecord("s-1", lg::RECORD_TYPE_SANITIZATION, 5);
  s.mutable_sanitization()->set_name("pii");
  lg::Record bare = LedgerRecord("x-1", static_cast<lg::RecordType>(42), 6);
  std::vector<lg::Record> records = {i, failed, g, e, a, s, bare};
  EXPECT_EQ(Print(Output::Messages(records)),
            "TIMESTAMP             RECORD ID   TYPE                 COMPONENT       CONTROL     SUMMARY                                              \n"
            "2023-11-14 22:13:20   i-1         interaction          support-agent               2 model responses, 1 tool calls                      \n"
            "2023-11-14 22:13:21   i-2         interaction          support-agent               failure rate_limit: slow down                        \n"
            "2023-11-14 22:13:22   g-1         guardrail-decision   support-agent   pii-guard   fail search (fail-open): " + std::string(24, 'x') + "\xE2\x80\xA6   \n"
            "2023-11-14 22:13:23   e-1         evaluation           support-agent   judge       not passed 0.00                                      \n"
            "2023-11-14 22:13:24   a-1         activity             support-agent               0 activity events                                    \n"
            "2023-11-14 22:13:25   s-1         sanitization         support-agent               pii: 0 texts, 0 masked                               \n"
            "2023-11-14 22:13:26   x-1         42                   support-agent                                                                    \n");
}

TEST_F(BackofficeViews, LedgerRecord_DetailWithTheInteractionItIsAbout) {
  auto tool = std::make_shared<lg::Record>(LedgerRecord("t-1", lg::RECORD_TYPE_TOOL_CALL, 0));
  tool->mutable_tool_call()->set_tool_name("search");
  tool->mutable_tool_call()->set_tool_call_id("call-7");
  tool->mutable_tool_call()->set_arguments("{\"q\":\"shoes\"}");
  auto* ref = tool->mutable_metadata()->add_references();
  ref->set_type(lg::REFERENCE_TYPE_INTERACTION);
  ref->set_id("i-1");
  auto interaction = std::make_shared<lg::Record>(LedgerRecord("i-1", lg::RECORD_TYPE_INTERACTION, 0));
  auto* session = interaction->mutable_metadata()->add_references();
  session->set_type(lg::REFERENCE_TYPE_SESSION);
  session->set_id("sess-3");
  auto* call = interaction->mutable_interaction()->add_model_responses()->add_tool_calls();
  call->set_id("call-7");
  call->set_response("3 results");

  LedgerRecordView found{tool, interaction, std::nullopt};
  EXPECT_EQ(Print(Output::Record(found)),
            "Record ID:      t-1                   \n"
            "Type:           tool-call             \n"
            "Time:           2023-11-14 22:13:20   \n"
            "Component:      support-agent         \n"
            "Interaction:    i-1                   \n"
            "Tool:           search                \n"
            "Tool call ID:   call-7                \n"
            "Arguments:      {\"q\":\"shoes\"}         \n"
            "\n"
            "Interaction i-1\n"
            "Session:   sess-3      \n"
            "Result:    3 results   \n");
  LedgerRecordView missing{tool, nullptr, std::nullopt};
  std::string text = Print(Output::Record(missing));
  EXPECT_NE(text.find("\nInteraction i-1\n  record not found\n"), std::string::npos) << text;
  EXPECT_EQ(Json(Output::Record(missing)).rfind(R"({"record":{"metadata":{"recordId":"t-1")", 0), 0u);

  auto activity = std::make_shared<lg::Record>(LedgerRecord("a-1", lg::RECORD_TYPE_ACTIVITY, 0));
  activity->mutable_activity()->set_agent_instance_id("inst-1");
  activity->mutable_activity()->add_events();
  LedgerRecordView act{activity, nullptr, std::vector<std::shared_ptr<const lg::Record>>{}};
  EXPECT_EQ(Print(Output::Record(act)),
            "Record ID:        a-1                   \n"
            "Type:             activity              \n"
            "Time:             2023-11-14 22:13:20   \n"
            "Component:        support-agent         \n"
            "Agent instance:   inst-1                \n"
            "Events:           1                     \n"
            "\n"
            "Records of the evaluation\n"
            "TIMESTAMP   RECORD ID   TYPE   COMPONENT   CONTROL   SUMMARY   \n");
}

kinds::v1alpha1::PelmoService Service(const std::string& name, const std::string& status) {
  kinds::v1alpha1::PelmoService s;
  s.metadata.name = name;
  s.status.summary = status;
  return s;
}

TEST_F(BackofficeViews, ComponentSummary_ServicesComponentsInputsAndOutputs) {
  std::vector<cb::Component> shop(2);
  shop[0].set_name("OrderEntity");
  shop[0].set_type("pelmo.component.eventsourcedentity.EventSourcedEntities");
  auto* ep = shop[0].add_endpoint_definitions()->mutable_http();
  ep->set_method("POST");
  ep->set_path("/orders");
  shop[0].add_message_destinations()->mutable_stream()->set_stream_id("order-events");
  shop[1].set_name("OrdersView");
  shop[1].set_type("pelmo.component.view.Views");
  shop[1].add_message_sources()->mutable_component()->set_name("OrderEntity");
  shop[1].add_message_sources()->mutable_component()->set_name("Ghost");
  auto* grpc = shop[1].add_endpoint_definitions()->mutable_grpc();
  grpc->set_method("GetOrders");
  grpc->set_request_type("Req");
  grpc->set_response_type("Resp");
  std::vector<cb::Component> billing(1);
  billing[0].set_name("Invoicer");
  billing[0].set_type("Consumer");
  auto* s1 = billing[0].add_message_sources()->mutable_stream();
  s1->set_service_name("shop");
  s1->set_stream_id("order-events");
  auto* s2 = billing[0].add_message_sources()->mutable_stream();
  s2->set_service_name("shop");
  s2->set_stream_id("gone");
  billing[0].add_message_sources()->mutable_topic()->set_name("payments");

  ProjectServiceComponentSummary summary;
  summary.AddServiceComponents(Service("shop", "Ready"), shop);
  summary.AddServiceComponents(Service("billing", "Ready"), billing);
  summary.AddService(Service("shop", "NotReady"));  // the first of a name wins
  summary.AddService(Service("mailer", "NotReady"));
  EXPECT_EQ(Print(Output::Record(summary)),
            "Service shop [Ready]\n"
            "  EventSourcedEntity OrderEntity\n"
            "    outputs:\n"
            "      -> HTTP (POST): /orders\n"
            "      -> stream order-events\n"
            "  View OrdersView\n"
            "    inputs:\n"
            "      <- component OrderEntity of shop [Ready]\n"
            "      <- component Ghost of Unknown Service [Unknown Status]\n"
            "    outputs:\n"
            "      -> gRPC: GetOrders (Req) returns Resp\n"
            "Service billing [Ready]\n"
            "  Consumer Invoicer\n"
            "    inputs:\n"
            "      <- stream order-events of shop\n"
            "      <- stream gone of shop (StreamId Not Found)\n"
            "      <- topic payments\n"
            "Service mailer [NotReady]\n"
            "  (components not known)\n");
}

}  // namespace
}  // namespace vexa::printer
