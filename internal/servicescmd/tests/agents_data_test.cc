// The steps of the ledger, agent and data commands that need no running service: the ledger's
// filter and time window, the agents' scope, the conversion of instances and timeline entries,
// the checks and requests of export and import, byte sizes, and the follower of a data task
// against a scripted stream.
#include <gtest/gtest.h>

#include <sstream>

#include "api/testing/fake_conn.h"
#include "internal/base/format.h"
#include "internal/base/timefmt.h"
#include "internal/command/env.h"
#include "internal/printer/backoffice.h"
#include "internal/servicescmd/backoffice_opts.h"
#include "internal/servicescmd/data.h"
#include "pelmo/backoffice/component/component_backoffice.pb.h"
#include "pelmo/backoffice/ledger/v1/ledger_backoffice.pb.h"
#include "pelmo/datamanagement/v1alpha/data_management.pb.h"
#include "pelmo/datamanagement/v1alpha/data_management_client.h"

namespace vexa::servicescmd {
namespace {

namespace lg = pelmo::backoffice::ledger::v1;
namespace cb = pelmo::backoffice::component;
namespace dm = pelmo::datamanagement::v1alpha;
using Clock = std::chrono::system_clock;

constexpr const char* kTypes =
    "interaction, activity, tool-call, evaluation, classification, control-configuration, guardrail-decision, "
    "sanitization";

std::string ErrorOf(const Result<void>& r) { return r.ok() ? "" : r.error().message(); }

TEST(LedgerList, FlagsAreRefusedWithTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(listLedgerRecordsOpts&)> set;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no filter", [](auto&) {}, "pass exactly one filter: --type, --evaluation, --subject, --control or --interaction"},
      {"two filters", [](auto& o) { o.recordType = "evaluation", o.control = "c"; },
       "pass exactly one filter: --type, --evaluation, --subject, --control or --interaction"},
      {"component alone comes first", [](auto& o) { o.component = "c", o.control = "x"; },
       "--component requires --type"},
      {"type in capitals", [](auto& o) { o.recordType = "Tool-Call"; },
       Sprintf("unknown record type [Tool-Call], expected one of: %s", kTypes)},
      {"unknown outcome", [](auto& o) { o.subject = "r", o.outcome = "ok"; },
       "unknown outcome [ok], expected one of: passed, not-passed, inconclusive, allow, deny, error"},
      {"both enforcements", [](auto& o) { o.control = "c", o.enforced = o.reportOnly = true; },
       "--enforced and --report-only exclude each other"},
  };
  command::Env env;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    listLedgerRecordsOpts o(env);
    c.set(o);
    lg::RecordFilter f;
    EXPECT_EQ(ErrorOf(o.filter(&f)), c.error);
  }
}

TEST(LedgerList, FiltersCarryTheLeadingCaseAndTheConditions) {
  command::Env env;
  listLedgerRecordsOpts o(env);
  o.recordType = "guardrail-decision";
  o.component = "guard";
  o.reportOnly = true;
  o.outcome = "deny";
  o.session = "s1";
  lg::RecordFilter f;
  ASSERT_EQ(ErrorOf(o.filter(&f)), "");
  EXPECT_EQ(f.by_component().component_id(), "guard");
  EXPECT_EQ(f.by_component().record_type(), lg::RECORD_TYPE_GUARDRAIL_DECISION);
  EXPECT_EQ(f.enforcement(), lg::ENFORCEMENT_REPORT_ONLY);
  EXPECT_EQ(f.outcome(), lg::RECORD_OUTCOME_DENY);
  EXPECT_EQ(f.session_id(), "s1");

  listLedgerRecordsOpts s(env);
  s.subject = "rec-1";
  lg::RecordFilter g;
  ASSERT_EQ(ErrorOf(s.filter(&g)), "");
  EXPECT_EQ(g.by_subject().record_id(), "rec-1");
  EXPECT_EQ(g.enforcement(), lg::ENFORCEMENT_UNSPECIFIED);
}

TEST(LedgerList, TimeWindowDefaultsForAnInteractionAndChecksItsOrder) {
  command::Env env;
  const auto now = *ParseRFC3339("2026-05-14T12:00:00Z");
  listLedgerRecordsOpts o(env);
  o.interaction = "i1";
  auto w = o.timeWindow(now);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(FormatRFC3339(*w->from), "2026-05-13T12:00:00Z");
  EXPECT_FALSE(w->to);

  o.from = "2h";
  EXPECT_EQ(FormatRFC3339(*o.timeWindow(now)->from), "2026-05-14T10:00:00Z");

  listLedgerRecordsOpts plain(env);
  plain.recordType = "activity";
  auto none = plain.timeWindow(now);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->from);  // only an interaction listing gets a default lower bound

  plain.from = "now";
  plain.to = "1h";
  auto order = plain.timeWindow(now);
  ASSERT_FALSE(order.ok());
  EXPECT_EQ(order.error().message(),
            "--from must be earlier than --to (from=2026-05-14T12:00:00Z, to=2026-05-14T11:00:00Z)");

  plain.from = "-1h";
  plain.to = "";
  auto negative = plain.timeWindow(now);
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error().message(),
            "--from: invalid time value \"-1h\": duration must be positive (interpreted as time ago)");
}

TEST(AgentScope, ArgumentCountsAndScopeCapture) {
  cli::Command cmd({.use = "x"});
  EXPECT_EQ(ErrorOf(agentArgs(0)(cmd, {"svc"})), "accepts 0 or 2 arg(s), received 1");
  EXPECT_EQ(ErrorOf(agentArgs(1)(cmd, {"svc", "comp"})), "accepts 1 or 3 arg(s), received 2");
  EXPECT_EQ(ErrorOf(agentArgs(1)(cmd, {"svc", "comp", "i"})), "");

  command::Env env;
  agentResourceOpts flags(env);
  flags.service = "s";
  flags.component = "c";
  auto kept = flags.captureScope({"inst"}, 1);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, cli::Args{"inst"});
  EXPECT_EQ(flags.service, "s");

  auto twice = flags.captureScope({"s", "c", "inst"}, 1);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message(),
            "service specified twice — pass either --service or the positional SERVICE_NAME, not both");
  agentResourceOpts comp(env);
  comp.component = "c";
  EXPECT_EQ(comp.captureScope({"s", "c", "inst"}, 1).error().message(),
            "component specified twice — pass either --component or the positional COMPONENT_ID, not both");

  agentResourceOpts positional(env);
  auto rest = positional.captureScope({"s", "c", "inst"}, 1);
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(*rest, cli::Args{"inst"});
  EXPECT_EQ(positional.service, "s");
  EXPECT_EQ(positional.component, "c");

  agentResourceOpts missing(env);
  missing.service = "s";
  EXPECT_EQ(ErrorOf(missing.validate(cmd)),
            "component is required: pass --component or provide COMPONENT_ID as the second positional argument");
  agentResourceOpts empty(env);
  EXPECT_EQ(ErrorOf(empty.validate(cmd)),
            "service is required: pass --service or provide SERVICE_NAME as the first positional argument");
}

TEST(AgentInstances, StateBecomesTheRecordWithOnlyWhatWasSent) {
  cb::AutonomousAgentState s;
  s.set_component_name("planner");
  s.set_instance_id("i1");
  s.set_phase("Stopped");
  s.add_pending_task_ids("t2");
  s.add_pending_task_ids("t1");
  auto bare = toAutonomousAgentInstance(s);
  EXPECT_EQ(bare.Status, "Active");
  EXPECT_EQ(bare.Phase, "Stopped");
  EXPECT_FALSE(bare.CurrentTask);
  EXPECT_FALSE(bare.LastActivityAt);
  EXPECT_EQ(bare.PendingTaskIDs, (std::vector<std::string>{"t2", "t1"}));

  s.set_phase("stopped");
  s.set_suspended(true);
  s.set_stop_reason("done");
  s.mutable_current_task()->set_task_id("t0");
  s.mutable_last_activity_at()->set_seconds(1767225600);
  auto full = toAutonomousAgentInstance(s);
  EXPECT_EQ(full.Status, "Stopped");
  EXPECT_EQ(full.StopReason, "done");
  ASSERT_TRUE(full.CurrentTask);
  EXPECT_EQ(full.CurrentTask->TaskID, "t0");
  EXPECT_EQ(FormatRFC3339(*full.LastActivityAt), "2026-01-01T00:00:00Z");
}

TEST(AgentTimeline, EntriesCarryTypeSummaryAndSnakeCaseDetails) {
  cb::TimelineEntry failed;
  auto* ev = failed.mutable_coordination_event();
  ev->set_coordination_id("c1");
  ev->mutable_task_failed()->set_task_id("t1");
  ev->mutable_task_failed()->set_reason("timeout");
  ev->mutable_task_failed()->set_iterations_used(3);
  auto e = toAutonomousAgentTimelineEntry(failed);
  ASSERT_TRUE(e.ok());
  ASSERT_TRUE(e->CoordinationEvent);
  EXPECT_FALSE(e->Interaction);
  EXPECT_EQ(e->CoordinationEvent->EventType, "TaskFailed");
  EXPECT_EQ(e->CoordinationEvent->Summary, "\"timeout\" iterations: 3");
  EXPECT_EQ(*e->CoordinationEvent->Details, R"({"task_id":"t1","reason":"timeout","iterations_used":3})");

  cb::TimelineEntry unknown;
  unknown.mutable_coordination_event()->set_agent_id("a");
  auto u = toAutonomousAgentTimelineEntry(unknown);
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->CoordinationEvent->EventType, "Unknown");
  EXPECT_EQ(u->CoordinationEvent->Summary, "");
  EXPECT_FALSE(u->CoordinationEvent->Details);
  EXPECT_EQ(u->CoordinationEvent->Timestamp, Clock::time_point{});

  auto neither = toAutonomousAgentTimelineEntry(cb::TimelineEntry());
  ASSERT_TRUE(neither.ok());
  EXPECT_FALSE(neither->Interaction);
  EXPECT_FALSE(neither->CoordinationEvent);

  cb::TimelineEntry call;
  auto* in = call.mutable_interaction();
  in->set_interaction_id("x1");
  in->mutable_user_message_content()->add_contents()->mutable_pdf_uri();
  in->add_tool_call_responses()->set_name("search");
  in->mutable_task_context()->set_task_id("t1");
  auto i = toAutonomousAgentTimelineEntry(call);
  ASSERT_TRUE(i.ok());
  ASSERT_TRUE(i->Interaction);
  EXPECT_EQ(i->Interaction->FailureReason, "FAILURE_REASON_UNSPECIFIED");
  ASSERT_EQ(i->Interaction->UserMessage->Contents.size(), 1u);
  EXPECT_FALSE(i->Interaction->UserMessage->Contents[0].Text);
  EXPECT_FALSE(i->Interaction->UserMessage->Contents[0].ImageURI);
  ASSERT_EQ(i->Interaction->ToolCallResponses.size(), 1u);
  EXPECT_EQ(i->Interaction->ToolCallResponses[0].Name, "search");
  EXPECT_EQ(i->Interaction->TaskContext->TaskID, "t1");
}

TEST(ByteSizes, ParsedInUnitsAndRefusedBeyondSixtyFourBits) {
  struct Case {
    const char* text;
    uint64_t bytes;
    std::string error;
  };
  const std::string suffix = "value must be a byte value with suffix B, KB, KiB, MB, MiB, GB, GiB, TB or TiB";
  const std::vector<Case> cases = {
      {"1GB", 1000000000, ""},
      {"1 GiB", 1073741824, ""},
      {"512kb", 512000, ""},
      {"1.5GB", 1500000000, ""},
      {"0B", 0, ""},
      {"2tib", 2199023255552, ""},
      {"18446744073709549568B", 18446744073709549568ull, ""},  // the largest double below 2^64
      {"1.50GB", 0, suffix},
      {"1.0GB", 0, suffix},
      {".5GB", 0, suffix},
      {"10", 0, suffix},
      {"1KIB", 0, suffix},
      {"1 EB", 0, suffix},
      {"18446744073709551616B", 0, "byte value '18446744073709551616B' is too large, the largest is "
                                   "18446744073709551615 bytes"},
      {"20000000TB", 0, "byte value '20000000TB' is too large, the largest is 18446744073709551615 bytes"},
      {"16777216TiB", 0, "byte value '16777216TiB' is too large, the largest is 18446744073709551615 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parseBytes(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(*r, c.bytes);
    } else {
      ASSERT_FALSE(r.ok()) << *r;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  auto huge = parseBytes(std::string(400, '9') + "B");
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message(), "error parsing bytes number '" + std::string(400, '9') + "': value out of range");
}

// The flag defaults that matter to the checks and requests.
void Defaults(serviceDataOperationOpts& o) {
  o.format = "protobuf";
  o.compression = "gzip";
  o.gcsSecretKey = "key.json";
  o.s3AccessKey = "access-key-id";
}

TEST(DataExport, ChecksInTheirOrder) {
  command::Env env;
  struct Case {
    const char* name;
    std::function<void(serviceDataExportOpts&)> set;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"format in capitals", [](auto& o) { o.format = "JSON"; },
       "export format must be either json or protobuf, but was: JSON"},
      {"zip", [](auto& o) { o.compression = "zip"; }, "export compression must be either gzip or none, but was: zip"},
      {"no store", [](auto&) {},
       "one of --gcs-secret, --gcs-workload-identity, --s3-secret, --s3-workload-identity, --abs-secret, "
       "--abs-workload-identity or --platform-managed is required"},
      {"gcs without bucket", [](auto& o) { o.gcsSecret = "s", o.includeEventSourcedEntities = true; },
       "--gcs-bucket is required when exporting to GCS"},
      {"gcs both ways", [](auto& o) { o.gcsSecret = "s", o.gcsWorkloadIdentity = true; },
       "--gcs-secret and --gcs-workload-identity cannot be used together"},
      {"gcs identity without audience", [](auto& o) { o.gcsWorkloadIdentity = true, o.gcsBucket = "b"; },
       "--gcs-audience is required when using --gcs-workload-identity"},
      {"s3 identity without role", [](auto& o) { o.s3WorkloadIdentity = true, o.s3Bucket = "b"; },
       "--s3-role-arn is required when using --s3-workload-identity"},
      {"azure without container", [](auto& o) { o.absSecret = "s"; },
       "--abs-container is required when exporting to Azure Blob Storage"},
      {"azure identity half", [](auto& o) { o.absWorkloadIdentity = true, o.absContainer = "c", o.absTenantID = "t"; },
       "--abs-tenant-id and --abs-client-id are required when using --abs-workload-identity"},
      {"two stores",
       [](auto& o) { o.gcsSecret = "s", o.gcsBucket = "b", o.s3Secret = "s", o.s3Bucket = "b"; },
       "only one of GCS, S3, Azure Blob Storage or platform managed storage may be configured"},
      {"nothing exported", [](auto& o) { o.platformManaged = true; },
       "at least one of event sourced entities or value entities must be exported"},
      {"bad split", [](auto& o) { o.platformManaged = true, o.valueEntityTypes = {"v"}, o.splitObjectsAtStr = "1.0GB"; },
       "error parsing --split-objects-at: value must be a byte value with suffix B, KB, KiB, MB, MiB, GB, GiB, TB "
       "or TiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serviceDataExportOpts o(env);
    Defaults(o);
    c.set(o);
    EXPECT_EQ(ErrorOf(o.checkExport()), c.error);
  }
}

TEST(DataExport, RequestCarriesTheStoreTypesAndSplitSize) {
  command::Env env;
  serviceDataExportOpts o(env);
  Defaults(o);
  o.projectName = "projects/p1";
  o.platformManaged = true;
  o.platformManagedObjectPrefix = "exp/";
  o.eventSourcedEntityTypes = {"order"};
  o.splitObjectsAtStr = "1 GiB";
  ASSERT_EQ(ErrorOf(o.checkExport()), "");
  dm::ExportRequest req;
  o.request("cart", &req);
  EXPECT_EQ(req.parent(), "projects/p1/services/cart");
  EXPECT_EQ(req.store().platform_managed().object_name_prefix(), "exp/");
  EXPECT_EQ(req.store().split_objects_at_bytes(), 1073741824u);
  EXPECT_TRUE(req.event_source_entities().include());
  EXPECT_FALSE(req.event_source_entities().exclude_snapshots());
  EXPECT_EQ(req.event_source_entities().include_entity_types_size(), 1);
  EXPECT_FALSE(req.has_value_entities());

  // With a workload identity the secret-key names are not sent, defaults included.
  serviceDataExportOpts g(env);
  Defaults(g);
  g.gcsWorkloadIdentity = true;
  g.gcsBucket = "b";
  g.gcsAudience = "aud";
  g.includeValueEntities = true;
  g.format = "json";
  g.compression = "none";
  ASSERT_EQ(ErrorOf(g.checkExport()), "");
  dm::ExportRequest greq;
  g.request("cart", &greq);
  EXPECT_EQ(greq.store().google().key_json_key(), "");
  EXPECT_EQ(greq.store().google().workload_identity().audience(), "aud");
  EXPECT_EQ(greq.store().format(), dm::EXPORT_FORMAT_JSON);
  EXPECT_EQ(greq.store().compression(), dm::EXPORT_COMPRESSION_NONE);
  EXPECT_EQ(greq.store().split_objects_at_bytes(), 0u);
}

TEST(DataImport, SnapshotObjectsAloneImportNothing) {
  command::Env env;
  serviceDataImportOpts o(env);
  Defaults(o);
  o.platformManaged = true;
  o.eventSourcedEntitySnapshotObjects = {"snap"};
  EXPECT_EQ(ErrorOf(o.checkImport()), "at least one of event sourced entities or value entities must be imported");
  o.eventSourcedEntityObjects = {"events"};
  o.truncate = true;
  ASSERT_EQ(ErrorOf(o.checkImport()), "");
  dm::ImportRequest req;
  o.request("cart", &req);
  EXPECT_EQ(req.event_sourced_entities().events_files_size(), 1);
  EXPECT_EQ(req.event_sourced_entities().snapshot_files_size(), 1);
  EXPECT_FALSE(req.truncate());  // only the per-kind settings are sent
  EXPECT_FALSE(req.has_value_entities());
}

dm::TaskProgress Progress(dm::TaskStatus status, int percent, int number, int total, std::string name,
                          std::string lastError = {}) {
  dm::TaskProgress p;
  p.set_current_status(status);
  p.set_estimate_percent_complete(percent);
  p.set_current_task_number(number);
  p.set_total_tasks(total);
  p.set_current_task_name(std::move(name));
  p.set_last_error(std::move(lastError));
  return p;
}

struct Watched {
  Result<void> result;
  std::string out;
};

Watched Watch(std::vector<dm::TaskProgress> messages, bool terminal, std::optional<Error> end = std::nullopt) {
  auto conn = std::make_shared<api::testing::FakeConn>();
  api::testing::FakeConn::StreamScript script;
  for (const auto& m : messages) script.messages.push_back(m.SerializeAsString());
  script.end = std::move(end);
  conn->OnStream("/pelmo.datamanagement.v1alpha.DataManagement/WatchTask", script);
  std::ostringstream out;
  auto r = serviceDataDoWatchTask(dm::DataManagementClient(conn), "projects/p/services/s/data-tasks/t1", out, terminal);
  return {r, out.str()};
}

std::string Pad(std::string s) { return s + std::string(50 - s.size(), ' '); }

TEST(WatchTask, TerminalLinesAreRewrittenInPlaceWithTheSpinner) {
  auto w = Watch({Progress(dm::TASK_STATUS_RUNNING, 40, 1, 2, "events"),
                  Progress(dm::TASK_STATUS_BACKOFF, 40, 1, 2, "events", "bucket busy"),
                  Progress(dm::TASK_STATUS_RUNNING, 70, 2, 2, "snapshots"),
                  Progress(dm::TASK_STATUS_RUNNING, 90, 2, 2, "snapshots"),
                  Progress(dm::TASK_STATUS_COMPLETE, 100, 2, 2, "snapshots"),
                  Progress(dm::TASK_STATUS_RUNNING, 0, 0, 0, "never shown")},
                 true);
  ASSERT_TRUE(w.result.ok()) << w.result.error().message();
  EXPECT_EQ(w.out, "\r |   RUNNING  40% complete, operation 1 of 2: " + Pad("events") +
                       "\r /   BACKOFF  40% complete, operation 1 of 2: " + Pad("events") +
                       "\nLast error: bucket busy\n"
                       "\r -   RUNNING  70% complete, operation 2 of 2: " + Pad("snapshots") +
                       "\r \\   RUNNING  90% complete, operation 2 of 2: " + Pad("snapshots") +
                       "\r |  COMPLETE 100% complete, operation 2 of 2: " + Pad("snapshots") + "\n");
}

TEST(WatchTask, OutcomesOfTheStream) {
  // Elsewhere than a terminal each message is a line; a status wider than its column pushes on.
  auto wide = Watch({Progress(dm::TASK_STATUS_UNSPECIFIED, 0, 0, 1, "prepare"),
                     Progress(dm::TASK_STATUS_COMPLETE, 100, 1, 1, "prepare")},
                    false);
  ASSERT_TRUE(wide.result.ok());
  EXPECT_EQ(wide.out,
            " | UNSPECIFIED   0% complete, operation 0 of 1: prepare\n"
            " /  COMPLETE 100% complete, operation 1 of 1: prepare\n");

  // A task ending in error fails the command after its last line.
  auto failed = Watch({Progress(dm::TASK_STATUS_ERROR, 10, 1, 2, "events", "access denied")}, false);
  ASSERT_FALSE(failed.result.ok());
  EXPECT_EQ(failed.result.error().message(), "data task [t1] ended with status ERROR");
  EXPECT_EQ(failed.out, " |     ERROR  10% complete, operation 1 of 2: events\nLast error: access denied\n");

  auto cancelled = Watch({Progress(dm::TASK_STATUS_CANCELLED, 10, 1, 2, "events")}, true);
  EXPECT_TRUE(cancelled.result.ok());

  // A broken stream: the lines so far, the line break, then its error.
  auto broken = Watch({Progress(dm::TASK_STATUS_PENDING, 0, 0, 2, ""), Progress(dm::TASK_STATUS_RUNNING, 5, 1, 2, "x")},
                      true, api::StatusError(api::Code::kUnavailable, "gone"));
  ASSERT_FALSE(broken.result.ok());
  EXPECT_EQ(broken.result.error().message(), "rpc error: code = Unavailable desc = gone");
  EXPECT_EQ(broken.out, "\r |   PENDING   0% complete, operation 0 of 2: " + Pad("") +
                            "\r /   RUNNING   5% complete, operation 1 of 2: " + Pad("x") + "\n");

  // A stream that ends without a message writes only the line break.
  auto empty = Watch({}, true);
  EXPECT_TRUE(empty.result.ok());
  EXPECT_EQ(empty.out, "\n");
}

TEST(DataTasks, IdsAndStatusWords) {
  EXPECT_EQ(dataTaskID("projects/p/services/s/data-tasks/1234"), "1234");
  EXPECT_EQ(dataTaskID("tasks/1234"), "tasks/1234");
  EXPECT_EQ(dataTaskStatusWord(dm::TASK_STATUS_BACKOFF), "BACKOFF");
  EXPECT_EQ(dataTaskStatusWord(42), "42");
}

}  // namespace
}  // namespace vexa::servicescmd
