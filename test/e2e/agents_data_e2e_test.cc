// The agent, ledger and data commands as a user runs them: a fake service runtime on loopback
// with agent instances, a flow timeline and a ledger, reached through its service file; and a
// fake data-management service of the project's region whose tasks move through their states.
#if __has_include(<httplib.h>)

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "api/testing/fake_server.h"
#include "pelmo/backoffice/component/component_backoffice.grpc.pb.h"
#include "pelmo/backoffice/ledger/v1/ledger_backoffice.grpc.pb.h"
#include "pelmo/datamanagement/v1alpha/data_management.grpc.pb.h"
#include "test/e2e/control_plane_fake.h"
#include "test/e2e/region_fake.h"
#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace agents_data_e2e {

namespace cb = pelmo::backoffice::component;
namespace lg = pelmo::backoffice::ledger::v1;
namespace dm = pelmo::datamanagement::v1alpha;

const std::string kOrgId = "4a1d6e8f-0c2b-4d3a-9e5f-1a2b3c4d5e6f";
const std::string kProjectId = "0b6b9c3e-5d1f-4c1e-9a51-7d7e4f2f6a10";

// What a fake service received, in order; its handlers run on the server's threads.
class Kept {
 public:
  void Keep(std::string s) {
    std::lock_guard lk(mu_);
    items_.push_back(std::move(s));
  }
  std::vector<std::string> All() {
    std::lock_guard lk(mu_);
    return items_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> items_;
};

// The runtime's agent answers, with every request kept.
class FakeAgents final : public cb::ComponentBackofficeService::Service {
 public:
  grpc::Status ListAutonomousAgentInstances(grpc::ServerContext*, const cb::ListAutonomousAgentInstancesRequest* req,
                                            cb::ListAutonomousAgentInstancesResponse* resp) override {
    Keep(*req);
    auto* a = resp->add_instances();
    a->set_component_name(req->component_name());
    a->set_instance_id("inst-1");
    a->set_flow_id("flow-7");
    a->set_phase("running");
    a->set_suspended(true);
    a->set_suspend_reason("waiting");
    return grpc::Status::OK;
  }
  grpc::Status GetAutonomousAgentState(grpc::ServerContext*, const cb::GetAutonomousAgentStateRequest* req,
                                       cb::AutonomousAgentState* resp) override {
    Keep(*req);
    if (req->instance_id() == "ghost") return {grpc::StatusCode::NOT_FOUND, "no such instance"};
    resp->set_component_name(req->component_name());
    resp->set_instance_id(req->instance_id());
    if (req->instance_id() != "idle") resp->set_flow_id("flow-7");
    return grpc::Status::OK;
  }
  grpc::Status SuspendAutonomousAgent(grpc::ServerContext*, const cb::SuspendAutonomousAgentRequest* req,
                                      cb::SuspendAutonomousAgentResponse*) override {
    Keep(*req);
    return grpc::Status::OK;
  }
  grpc::Status GetAutonomousAgentInteractions(grpc::ServerContext*, const cb::GetAutonomousAgentInteractionsRequest* req,
                                              cb::GetAutonomousAgentInteractionsResponse* resp) override {
    Keep(*req);
    auto* e = resp->add_timeline()->mutable_coordination_event();
    e->set_agent_id("planner");
    e->mutable_task_failed()->set_task_id("t1");
    e->mutable_task_failed()->set_reason(std::string(58, 'a') + "\xC3\xA9" + "bc");
    e->mutable_task_failed()->set_iterations_used(3);
    resp->add_timeline()->mutable_coordination_event()->mutable_team_disbanded()->set_team_id("team-1");
    return grpc::Status::OK;
  }

  template <class M>
  void Keep(const M& m) {
    requests.Keep(m.GetDescriptor()->name() + " " + m.ShortDebugString());
  }
  std::vector<std::string> Requests() { return requests.All(); }

 private:
  Kept requests;
};

// A ledger whose first pages visit records without a match.
class FakeLedger final : public lg::LedgerBackofficeService::Service {
 public:
  grpc::Status ListRecords(grpc::ServerContext*, const lg::ListRecordsRequest* req,
                           lg::ListRecordsResponse* resp) override {
    tokens.Keep(req->page_token());
    if (req->page_token().empty()) {
      resp->set_next_page_token("p2");
    } else if (req->page_token() == "p2") {
      resp->set_next_page_token("p3");
    } else {
      auto* r = resp->add_records();
      r->mutable_metadata()->set_record_id("rec-9");
      r->mutable_metadata()->set_record_type(lg::RECORD_TYPE_ACTIVITY);
      r->mutable_activity();
    }
    return grpc::Status::OK;
  }
  grpc::Status GetRecord(grpc::ServerContext*, const lg::GetRecordRequest* req, lg::GetRecordResponse* resp) override {
    if (req->record_id() == "int-1") {
      resp->mutable_record()->mutable_metadata()->set_record_id("int-1");
      resp->mutable_record()->mutable_metadata()->set_record_type(lg::RECORD_TYPE_INTERACTION);
      resp->mutable_record()->mutable_interaction();
      return grpc::Status::OK;
    }
    if (req->record_id() == "eval-1") {
      resp->mutable_record()->mutable_metadata()->set_record_id("eval-1");
      resp->mutable_record()->mutable_metadata()->set_record_type(lg::RECORD_TYPE_EVALUATION);
      resp->mutable_record()->mutable_evaluation();
      return grpc::Status::OK;
    }
    return {grpc::StatusCode::NOT_FOUND, "no such record"};
  }
  std::vector<std::string> Tokens() { return tokens.All(); }

 private:
  Kept tokens;
};

// Data tasks: each watch plays the script of the task's id.
class FakeDataManagement final : public dm::DataManagement::Service {
 public:
  grpc::Status WatchTask(grpc::ServerContext*, const dm::WatchTaskRequest* req,
                         grpc::ServerWriter<dm::TaskProgress>* writer) override {
    Keep(req->name());
    auto step = [&](dm::TaskStatus s, int percent, int number, const std::string& name, const std::string& error = {}) {
      dm::TaskProgress p;
      p.set_current_status(s);
      p.set_estimate_percent_complete(percent);
      p.set_current_task_number(number);
      p.set_total_tasks(2);
      p.set_current_task_name(name);
      p.set_last_error(error);
      writer->Write(p);
    };
    step(dm::TASK_STATUS_PENDING, 0, 0, "");
    step(dm::TASK_STATUS_RUNNING, 40, 1, "events");
    if (req->name().ends_with("/bad")) {
      step(dm::TASK_STATUS_ERROR, 40, 1, "events", "access denied to bucket");
    } else {
      step(dm::TASK_STATUS_BACKOFF, 40, 1, "events", "throttled");
      step(dm::TASK_STATUS_COMPLETE, 100, 2, "snapshots");
    }
    return grpc::Status::OK;
  }
  grpc::Status Export(grpc::ServerContext*, const dm::ExportRequest* req, dm::ExportResponse* resp) override {
    Keep(req->ShortDebugString());
    resp->set_name(req->parent() + "/data-tasks/exp-1");
    return grpc::Status::OK;
  }
  grpc::Status Import(grpc::ServerContext*, const dm::ImportRequest* req, dm::ImportResponse* resp) override {
    Keep(req->ShortDebugString());
    resp->set_name(req->parent() + "/data-tasks/imp-1");
    return grpc::Status::OK;
  }
  void Keep(const std::string& s) { seen.Keep(s); }
  std::vector<std::string> Seen() { return seen.All(); }

 private:
  Kept seen;
};

class AgentsAndLedger : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = api::testing::FakeServer::Start({&agents, &ledger});
    ASSERT_TRUE(server.ok()) << server.error().message();
    runtime = std::move(*server);
    WriteServiceFile(home, "orders", runtime->address().substr(runtime->address().rfind(':') + 1));
  }
  ProcessRun Local(std::vector<std::string> args) {
    std::vector<std::string> all = {"local", "services"};
    all.insert(all.end(), args.begin(), args.end());
    return RunVexa(home, all, {{"DOCKER_HOST", "unix://" + home.path() + "/no-engine.sock"}});
  }

  FakeAgents agents;
  FakeLedger ledger;
  std::unique_ptr<api::testing::FakeServer> runtime;
  Home home;
};

TEST_F(AgentsAndLedger, Instances_ListedSuspendedAndConfirmedOnStandardOutput) {
  auto list = Local({"components", "agents", "instances", "list", "orders", "planner", "--to", "2h"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.err.find("Active autonomous agent instances from "), std::string::npos) << list.err;
  EXPECT_NE(list.out.find("Suspended (waiting)"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("INSTANCE ID"), std::string::npos) << list.out;

  auto suspend = Local({"components", "agents", "instances", "suspend", "inst-1", "--service", "orders", "--component",
                        "planner", "-o", "json"});
  ASSERT_EQ(suspend.status, 0) << suspend.err;
  EXPECT_EQ(suspend.out, "Suspended autonomous agent instance [inst-1] of component [planner].\n");
  auto requests = agents.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1], "SuspendAutonomousAgentRequest component_name: \"planner\" instance_id: \"inst-1\"");

  auto twice = Local({"components", "agents", "instances", "describe", "orders", "planner", "inst-1", "--service",
                      "orders"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err,
            "Error: service specified twice — pass either --service or the positional SERVICE_NAME, not both\n");
  auto count = Local({"components", "agents", "instances", "list", "orders"});
  EXPECT_EQ(count.status, 1);
  EXPECT_NE(count.err.find("accepts 0 or 2 arg(s), received 1"), std::string::npos) << count.err;
  EXPECT_EQ(agents.Requests().size(), 2u);
}

TEST_F(AgentsAndLedger, Timeline_ResolvesTheFlowAndCutsSummariesAtACharacterBoundary) {
  auto r = Local({"components", "agents", "interactions", "list", "orders", "planner", "--instance", "inst-1", "-o",
                  "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Resolved flow ID [flow-7] for instance [inst-1] of component [planner]\n");
  // The 59-byte cut would split the "é": the summary keeps the 58 bytes before it, then the
  // ellipsis, and holds no stray byte.
  EXPECT_NE(r.out.find("\"summary\": \"\\\"" + std::string(58, 'a') + "…\\\" iterations: 3\""),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("\\\\xc3"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"eventType\": \"TeamDisbanded\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"team_id\""), std::string::npos) << r.out;

  auto idle = Local({"components", "agents", "interactions", "list", "orders", "planner", "--instance", "idle"});
  EXPECT_EQ(idle.status, 1);
  EXPECT_EQ(idle.err, "Error: instance [idle] of component [planner] is not yet participating in a flow\n");

  auto both = Local({"components", "agents", "interactions", "list", "--instance", "a", "--flow", "b"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.err, "Error: specify either --instance or --flow, not both\n");
}

TEST_F(AgentsAndLedger, Ledger_FollowsEmptyPagesOnceNotedAndRefusesBadFlagsFirst) {
  auto list = Local({"ledger", "records", "list", "orders", "--type", "activity", "--outcome", "passed"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.err,
            "Following empty pages: the records they visited did not match the conditions. Pass --from to bound the "
            "records visited.\n");
  EXPECT_NE(list.out.find("rec-9"), std::string::npos) << list.out;
  EXPECT_EQ(ledger.Tokens(), (std::vector<std::string>{"", "p2", "p3"}));

  auto bad = Local({"ledger", "records", "list", "orders", "--component", "c"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Error: --component requires --type\n");
  EXPECT_EQ(ledger.Tokens().size(), 3u);

  auto notEvaluation = Local({"ledger", "records", "get", "orders", "int-1", "--with-records"});
  EXPECT_EQ(notEvaluation.status, 1);
  EXPECT_EQ(notEvaluation.err,
            "Error: record [int-1] has type interaction, --with-records applies to evaluation records only\n");

  auto evaluation = Local({"ledger", "records", "get", "orders", "eval-1", "--with-records", "-o", "json"});
  EXPECT_EQ(evaluation.status, 0) << evaluation.err;
  EXPECT_NE(evaluation.out.find("\"recordId\": \"eval-1\""), std::string::npos) << evaluation.out;
  EXPECT_NE(evaluation.out.find("\"records\""), std::string::npos) << evaluation.out;
}

class DataTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = api::testing::FakeServer::Start({&data});
    ASSERT_TRUE(server.ok()) << server.error().message();
    api = std::move(*server);
    cp.AddShopProject(kProjectId, kOrgId, region.endpoint()).set_api_host(api->address());
  }
  ProcessRun Data(std::vector<std::string> args) {
    std::vector<std::string> all = {"--host", cp.address(), "--insecure", "services", "data"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--project");
    all.push_back(kProjectId);
    return RunVexa(home, all, {{"VEXA_TOKEN", "refresh-abc"}});
  }

  FakeDataManagement data;
  std::unique_ptr<api::testing::FakeServer> api;
  ControlPlane cp;
  FakeRegion region;
  Home home;
};

TEST_F(DataTasks, WatchTask_OneLinePerChangeAndTheExitStatusOfTheTask) {
  auto done = Data({"watch-task", "cart", "t-1"});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.err,
            " |   PENDING   0% complete, operation 0 of 2: \n"
            " /   RUNNING  40% complete, operation 1 of 2: events\n"
            " -   BACKOFF  40% complete, operation 1 of 2: events\n"
            "Last error: throttled\n"
            " \\  COMPLETE 100% complete, operation 2 of 2: snapshots\n");
  EXPECT_EQ(data.Seen().at(0), "projects/" + kProjectId + "/services/cart/data-tasks/t-1");

  auto bad = Data({"watch-task", "cart", "bad"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            " |   PENDING   0% complete, operation 0 of 2: \n"
            " /   RUNNING  40% complete, operation 1 of 2: events\n"
            " -     ERROR  40% complete, operation 1 of 2: events\n"
            "Last error: access denied to bucket\n"
            "Error: data task [bad] ended with status ERROR\n");
}

TEST_F(DataTasks, ExportAndImport_StartTheirTasksAndRefuseOversizedSplits) {
  auto big = Data({"export", "cart", "--platform-managed", "--include-event-sourced-entities", "--split-objects-at",
                   "18446744073709551616B"});
  EXPECT_EQ(big.status, 1);
  EXPECT_EQ(big.err,
            "Error: error parsing --split-objects-at: byte value '18446744073709551616B' is too large, the largest is "
            "18446744073709551615 bytes\n");
  EXPECT_TRUE(data.Seen().empty());

  auto exp = Data({"export", "cart", "--platform-managed", "--event-sourced-entity-type", "order",
                   "--split-objects-at", "1GB", "--async"});
  ASSERT_EQ(exp.status, 0) << exp.err;
  EXPECT_EQ(exp.err, "Exported started: exp-1\n");
  ASSERT_EQ(data.Seen().size(), 1u);
  EXPECT_NE(data.Seen()[0].find("split_objects_at_bytes: 1000000000"), std::string::npos) << data.Seen()[0];
  EXPECT_NE(data.Seen()[0].find("include_entity_types: \"order\""), std::string::npos) << data.Seen()[0];

  // Prompts are off here, so the import starts at once and is followed to its end.
  auto imp = Data({"import", "cart", "--platform-managed", "--include-value-entities", "--truncate"});
  ASSERT_EQ(imp.status, 0) << imp.err;
  const std::string warnings =
            "You are about to import data into the service cart.\n"
            "The import process only does minimal data validation. If there is a problem with the data, the services "
            "data may end up corrupted.\n"
            "EXISTING DATA IN THE SERVICE WILL BE DELETED.\n"
            "THIS OPERATION CANNOT BE UNDONE.\n";
  EXPECT_EQ(imp.err.substr(0, warnings.size()), warnings);
  EXPECT_NE(imp.err.find("\nImport started: imp-1\n\n |   PENDING"), std::string::npos) << imp.err;
  EXPECT_NE(imp.err.find("COMPLETE 100%"), std::string::npos) << imp.err;
}

}  // namespace agents_data_e2e
}  // namespace vexa::e2e

#endif
