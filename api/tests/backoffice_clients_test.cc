// The back-office, ledger and component back-office clients over both of the program's transports
// (native gRPC and gRPC-Web) against loopback fakes built from the generated services: every
// method reaches its full name with the caller's metadata, answers and statuses arrive unchanged,
// a ledger listing pages through empty pages and stops on a repeated page token, and a component
// call gathers its replies or gives the error alone.
#include <google/protobuf/empty.pb.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#include "api/component_call.h"
#include "api/conn.h"
#include "api/ledger_listing.h"
#include "api/testing/fake_server.h"
#include "api/testing/grpcweb_bridge.h"
#include "api/tests/schema_tables.h"
#include "internal/client/grpchelper/dial.h"
#include "pelmo/backoffice/backoffice.grpc.pb.h"
#include "pelmo/backoffice/backoffice_client.h"
#include "pelmo/backoffice/component/component_backoffice.grpc.pb.h"
#include "pelmo/backoffice/component/component_backoffice_client.h"
#include "pelmo/backoffice/ledger/v1/ledger_backoffice.grpc.pb.h"
#include "pelmo/backoffice/ledger/v1/ledger_backoffice_client.h"

namespace vexa::api {
namespace {

namespace bo = pelmo::backoffice;
namespace ledger = pelmo::backoffice::ledger::v1;
namespace cb = pelmo::backoffice::component;
using google::protobuf::Empty;

struct Recorded {
  std::string method;
  std::string call_header;  // the "x-test-call" metadata
  std::string request;      // the request as the server decoded and re-encoded it
};

// What every fake method does: record the call, then answer from the script (a canned message
// or a status) or with an empty message.
class Script {
 public:
  void Answer(const std::string& method, std::string encoded) {
    std::lock_guard lk(mu_);
    answers_[method] = std::move(encoded);
  }
  void Fail(const std::string& method, grpc::Status st) {
    std::lock_guard lk(mu_);
    failures_[method] = std::move(st);
  }
  grpc::Status Serve(const std::string& method, grpc::ServerContext* ctx,
                     const google::protobuf::Message& req, google::protobuf::Message* out) {
    Recorded r{method, "", req.SerializeAsString()};
    auto it = ctx->client_metadata().find("x-test-call");
    if (it != ctx->client_metadata().end()) r.call_header.assign(it->second.data(), it->second.size());
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(r));
    if (auto f = failures_.find(method); f != failures_.end()) return f->second;
    if (auto a = answers_.find(method); a != answers_.end()) out->ParseFromString(a->second);
    return grpc::Status::OK;
  }
  std::vector<Recorded> Calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> answers_;
  std::map<std::string, grpc::Status> failures_;
  std::vector<Recorded> calls_;
};

#define VEXA_FAKE_RPC(Service, Method, Req, Resp)                                             \
  grpc::Status Method(grpc::ServerContext* ctx, const Req* req, Resp* out) override {        \
    return script->Serve("/" Service "/" #Method, ctx, *req, out);                           \
  }

class FakeBackoffice final : public bo::BackofficeService::Service {
 public:
  explicit FakeBackoffice(Script* s) : script(s) {}
  Script* script;
#define VEXA_BO(Method, Req, Resp) VEXA_FAKE_RPC("pelmo.backoffice.BackofficeService", Method, Req, Resp)
  VEXA_BO(GetDiscoverySpec, Empty, pelmo::protocol::Spec)
  VEXA_BO(PauseProjection, bo::ProjectionId, Empty)
  VEXA_BO(ResumeProjection, bo::ProjectionId, Empty)
  VEXA_BO(GetProjectionStatus, bo::ProjectionId, bo::ProjectionStatus)
  VEXA_BO(UpdateProjectionOffset, bo::UpdateProjectionOffsetReq, Empty)
  VEXA_BO(ClearProjectionOffset, bo::ProjectionId, Empty)
  VEXA_BO(DropView, bo::DropViewRequest, bo::DropViewResponse)
  VEXA_BO(GetConfig, bo::GetConfigRequest, bo::Config)
  VEXA_BO(GetVexaConfig, Empty, bo::GetVexaConfigResponse)
  VEXA_BO(ChangeLogLevel, bo::ChangeLogLevelRequest, Empty)
  VEXA_BO(GetLogLevels, Empty, bo::GetLogLevelsResponse)
  VEXA_BO(DownRegion, bo::DownRegionRequest, Empty)
  VEXA_BO(BringUpRegion, bo::BringUpRegionRequest, Empty)
#undef VEXA_BO
};

// The ledger fake answers ListRecords from pages keyed by the request's page token.
class FakeLedger final : public ledger::LedgerBackofficeService::Service {
 public:
  explicit FakeLedger(Script* s) : script(s) {}
  Script* script;
  std::map<std::string, ledger::ListRecordsResponse> pages;
#define VEXA_LEDGER(Method, Req, Resp) \
  VEXA_FAKE_RPC("pelmo.backoffice.ledger.v1.LedgerBackofficeService", Method, Req, Resp)
  VEXA_LEDGER(GetRecord, ledger::GetRecordRequest, ledger::GetRecordResponse)
  VEXA_LEDGER(GetFlowRecords, ledger::GetFlowRecordsRequest, ledger::GetFlowRecordsResponse)
#undef VEXA_LEDGER
  grpc::Status ListRecords(grpc::ServerContext* ctx, const ledger::ListRecordsRequest* req,
                           ledger::ListRecordsResponse* out) override {
    grpc::Status st = script->Serve("/pelmo.backoffice.ledger.v1.LedgerBackofficeService/ListRecords",
                                    ctx, *req, out);
    if (!st.ok()) return st;
    auto it = pages.find(req->page_token());
    if (it == pages.end()) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "unknown page token");
    *out = it->second;
    return grpc::Status::OK;
  }
};
// The component back office answers every unary call from the script, and streams
// CallComponent's replies from its own script, which may end with a failure.
class FakeComponentBackoffice final : public cb::ComponentBackofficeService::Service {
 public:
  explicit FakeComponentBackoffice(Script* s) : script(s) {}
  Script* script;
  void StreamReplies(std::vector<std::string> replies, grpc::Status end) {
    std::lock_guard lk(mu_);
    replies_ = std::move(replies);
    end_ = std::move(end);
  }
  cb::CallComponentRequest LastCall() {
    std::lock_guard lk(mu_);
    return last_call_;
  }

  grpc::Status CallComponent(grpc::ServerContext* ctx, const cb::CallComponentRequest* req,
                             grpc::ServerWriter<cb::CallComponentResponse>* writer) override {
    cb::CallComponentResponse unused;
    script->Serve("/pelmo.backoffice.component.ComponentBackofficeService/CallComponent", ctx, *req, &unused);
    std::vector<std::string> replies;
    grpc::Status end;
    {
      std::lock_guard lk(mu_);
      last_call_ = *req;
      replies = replies_;
      end = end_;
    }
    for (const auto& r : replies) {
      cb::CallComponentResponse out;
      out.set_json_response(r);
      writer->Write(out);
    }
    return end;
  }

#define VEXA_CB(Method, Req, Resp) \
  VEXA_FAKE_RPC("pelmo.backoffice.component.ComponentBackofficeService", Method, cb::Req, cb::Resp)
  VEXA_CB(GetComponents, GetComponentsRequest, GetComponentsResponse)
  VEXA_CB(GetStatefulComponentIds, GetStatefulComponentIdsRequest, GetStatefulComponentIdsResponse)
  VEXA_CB(GetStatefulComponentState, GetStatefulComponentStateRequest, GetStatefulComponentStateResponse)
  VEXA_CB(DeleteStatefulComponentSnapshot, DeleteStatefulComponentSnapshotRequest,
          DeleteStatefulComponentSnapshotResponse)
  VEXA_CB(ForceStatefulComponentSnapshot, ForceStatefulComponentSnapshotRequest,
          ForceStatefulComponentSnapshotResponse)
  VEXA_CB(GetEventSourcedEntityEvents, GetEventSourcedEntityEventsRequest,
          GetEventSourcedEntityEventsResponse)
  VEXA_CB(GetComponentEventLog, GetComponentEventLogRequest, GetComponentEventLogResponse)
  VEXA_CB(GetTimers, GetTimersRequest, GetTimersResponse)
  VEXA_CB(GetWorkflowExecution, GetWorkflowExecutionRequest, WorkflowExecution)
  VEXA_CB(TerminateWorkflow, TerminateWorkflowRequest, TerminateWorkflowResponse)
  VEXA_CB(SuspendWorkflow, SuspendWorkflowRequest, SuspendWorkflowResponse)
  VEXA_CB(ResumeWorkflow, ResumeWorkflowRequest, ResumeWorkflowResponse)
  VEXA_CB(GetAgentInteractions, GetAgentInteractionsRequest, GetAgentInteractionsResponse)
  VEXA_CB(GetAgentInteractionDetail, GetAgentInteractionDetailRequest, GetAgentInteractionDetailResponse)
  VEXA_CB(GetAutonomousAgentInteractions, GetAutonomousAgentInteractionsRequest,
          GetAutonomousAgentInteractionsResponse)
  VEXA_CB(GetAutonomousAgentState, GetAutonomousAgentStateRequest, AutonomousAgentState)
  VEXA_CB(ListAutonomousAgentInstances, ListAutonomousAgentInstancesRequest,
          ListAutonomousAgentInstancesResponse)
  VEXA_CB(SuspendAutonomousAgent, SuspendAutonomousAgentRequest, SuspendAutonomousAgentResponse)
  VEXA_CB(ResumeAutonomousAgent, ResumeAutonomousAgentRequest, ResumeAutonomousAgentResponse)
  VEXA_CB(TerminateAutonomousAgent, TerminateAutonomousAgentRequest, TerminateAutonomousAgentResponse)
  VEXA_CB(GetGuardrailSetup, GetGuardrailSetupRequest, GetGuardrailSetupResponse)
  VEXA_CB(GetViews, GetViewsRequest, GetViewsResponse)
  VEXA_CB(GetViewState, GetViewStateRequest, GetViewStateResponse)
  VEXA_CB(DescribeView, DescribeViewRequest, ViewDescription)
  VEXA_CB(GetHttpEndpointSpec, GetHttpEndpointSpecRequest, HttpEndpointSpec)
  VEXA_CB(GetWatermark, GetWatermarkRequest, Watermark)
  VEXA_CB(CheckProgress, CheckProgressRequest, CheckProgressResponse)
  VEXA_CB(ResetConsumerOffset, ResetConsumerOffsetRequest, ResetConsumerOffsetResponse)
#undef VEXA_CB

 private:
  std::mutex mu_;
  std::vector<std::string> replies_;
  grpc::Status end_;
  cb::CallComponentRequest last_call_;
};
#undef VEXA_FAKE_RPC

enum class Transport { kNative, kGrpcWeb };

class BackofficeClients : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    auto server = testing::FakeServer::Start({&backoffice_, &ledger_, &component_});
    ASSERT_TRUE(server.ok()) << server.error().message();
    server_ = std::move(*server);
    client::grpchelper::DialOptions o;
    o.target = server_->address();
    o.insecure = true;
    if (GetParam() == Transport::kGrpcWeb) {
      auto bridge = testing::GrpcWebBridge::Start(server_->address());
      ASSERT_TRUE(bridge.ok()) << bridge.error().message();
      bridge_ = std::move(*bridge);
      o.target = bridge_->address();
      o.useGrpcWeb = true;
    }
    auto conn = client::grpchelper::Dial(o);
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    conn_ = *conn;
  }
  static ledger::Record NewRecord(const std::string& id) {
    ledger::Record r;
    r.mutable_metadata()->set_record_id(id);
    return r;
  }
  static std::vector<std::string> Ids(const std::vector<ledger::Record>& records) {
    std::vector<std::string> ids;
    for (const auto& r : records) ids.push_back(r.metadata().record_id());
    return ids;
  }

  Script script_;
  FakeBackoffice backoffice_{&script_};
  FakeLedger ledger_{&script_};
  FakeComponentBackoffice component_{&script_};
  std::unique_ptr<testing::FakeServer> server_;
  std::unique_ptr<testing::GrpcWebBridge> bridge_;
  std::shared_ptr<Conn> conn_;
};

TEST_P(BackofficeClients, EveryMethodReachesItsFullNameWithTheCallersMetadata) {
  pelmo::protocol::Spec spec;
  spec.set_proto(std::string("\x0a\x00", 2));
  spec.mutable_service_info()->set_support_library_name("java");
  script_.Answer("/pelmo.backoffice.BackofficeService/GetDiscoverySpec", spec.SerializeAsString());
  bo::GetLogLevelsResponse levels;
  levels.add_log_levels()->set_logger_name("root");
  levels.mutable_log_levels(0)->set_level("INFO");
  script_.Answer("/pelmo.backoffice.BackofficeService/GetLogLevels", levels.SerializeAsString());

  auto c = bo::NewBackofficeServiceClient(conn_);
  auto l = ledger::NewLedgerBackofficeServiceClient(conn_);
  auto ctx = Context::Background();
  int n = 0;
  auto opts = [&] { return CallOptions{CallOption::Header("X-Test-Call", std::to_string(++n))}; };
  bo::ProjectionId pid;
  pid.set_name("p");
  bo::DownRegionRequest down;
  down.set_region("r2");

  auto got_spec = c.GetDiscoverySpec(ctx, Empty(), opts());
  ASSERT_TRUE(got_spec.ok()) << got_spec.error().message();
  EXPECT_EQ(got_spec->proto(), spec.proto());
  EXPECT_EQ(got_spec->service_info().support_library_name(), "java");
  EXPECT_TRUE(c.PauseProjection(ctx, pid, opts()).ok());
  EXPECT_TRUE(c.ResumeProjection(ctx, pid, opts()).ok());
  EXPECT_TRUE(c.GetProjectionStatus(ctx, pid, opts()).ok());
  EXPECT_TRUE(c.UpdateProjectionOffset(ctx, bo::UpdateProjectionOffsetReq(), opts()).ok());
  EXPECT_TRUE(c.ClearProjectionOffset(ctx, pid, opts()).ok());
  EXPECT_TRUE(c.DropView(ctx, bo::DropViewRequest(), opts()).ok());
  EXPECT_TRUE(c.GetConfig(ctx, bo::GetConfigRequest(), opts()).ok());
  EXPECT_TRUE(c.GetVexaConfig(ctx, Empty(), opts()).ok());
  EXPECT_TRUE(c.ChangeLogLevel(ctx, bo::ChangeLogLevelRequest(), opts()).ok());
  auto got_levels = c.GetLogLevels(ctx, Empty(), opts());
  ASSERT_TRUE(got_levels.ok());
  ASSERT_EQ(got_levels->log_levels_size(), 1);
  EXPECT_EQ(got_levels->log_levels(0).level(), "INFO");
  EXPECT_TRUE(c.DownRegion(ctx, down, opts()).ok());
  EXPECT_TRUE(c.BringUpRegion(ctx, bo::BringUpRegionRequest(), opts()).ok());
  EXPECT_TRUE(l.GetRecord(ctx, ledger::GetRecordRequest(), opts()).ok());
  ledger_.pages[""] = {};
  EXPECT_TRUE(l.ListRecords(ctx, ledger::ListRecordsRequest(), opts()).ok());
  EXPECT_TRUE(l.GetFlowRecords(ctx, ledger::GetFlowRecordsRequest(), opts()).ok());

  const std::vector<std::string> want = {
      "/pelmo.backoffice.BackofficeService/GetDiscoverySpec",
      "/pelmo.backoffice.BackofficeService/PauseProjection",
      "/pelmo.backoffice.BackofficeService/ResumeProjection",
      "/pelmo.backoffice.BackofficeService/GetProjectionStatus",
      "/pelmo.backoffice.BackofficeService/UpdateProjectionOffset",
      "/pelmo.backoffice.BackofficeService/ClearProjectionOffset",
      "/pelmo.backoffice.BackofficeService/DropView",
      "/pelmo.backoffice.BackofficeService/GetConfig",
      "/pelmo.backoffice.BackofficeService/GetVexaConfig",
      "/pelmo.backoffice.BackofficeService/ChangeLogLevel",
      "/pelmo.backoffice.BackofficeService/GetLogLevels",
      "/pelmo.backoffice.BackofficeService/DownRegion",
      "/pelmo.backoffice.BackofficeService/BringUpRegion",
      "/pelmo.backoffice.ledger.v1.LedgerBackofficeService/GetRecord",
      "/pelmo.backoffice.ledger.v1.LedgerBackofficeService/ListRecords",
      "/pelmo.backoffice.ledger.v1.LedgerBackofficeService/GetFlowRecords",
  };
  auto calls = script_.Calls();
  ASSERT_EQ(calls.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(calls[i].method, want[i]);
    EXPECT_EQ(calls[i].call_header, std::to_string(i + 1)) << want[i];
  }
  // The request arrives as sent: a take-down without a new primary region has no field 2.
  EXPECT_EQ(calls[11].request, std::string("\x0a\x02r2", 4));
}

TEST_P(BackofficeClients, FailedCallGivesTheServersStatusUnchanged) {
  script_.Fail("/pelmo.backoffice.ledger.v1.LedgerBackofficeService/GetRecord",
               grpc::Status(grpc::StatusCode::NOT_FOUND, "no record r9"));
  script_.Fail("/pelmo.backoffice.BackofficeService/DownRegion",
               grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "region r1 is primary"));
  auto ctx = Context::Background();
  ledger::GetRecordRequest req;
  req.set_record_id("r9");
  auto rec = ledger::NewLedgerBackofficeServiceClient(conn_).GetRecord(ctx, req);
  ASSERT_FALSE(rec.ok());
  EXPECT_EQ(CodeOf(rec.error()), Code::kNotFound);
  EXPECT_EQ(rec.error().message(), "rpc error: code = NotFound desc = no record r9");
  auto down = bo::NewBackofficeServiceClient(conn_).DownRegion(ctx, bo::DownRegionRequest());
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(CodeOf(down.error()), Code::kFailedPrecondition);
}

TEST_P(BackofficeClients, LedgerListing_PagesThroughEmptyPagesToTheEnd) {
  auto page = [&](std::vector<std::string> ids, std::string next) {
    ledger::ListRecordsResponse p;
    for (const auto& id : ids) *p.add_records() = NewRecord(id);
    p.set_next_page_token(std::move(next));
    p.set_continuation_token("never-followed");
    return p;
  };
  ledger_.pages[""] = page({"r1"}, "a");
  ledger_.pages["a"] = page({}, "b");
  ledger_.pages["b"] = page({}, "c");
  ledger_.pages["c"] = page({"r2", "r3"}, "");
  ledger::RecordFilter filter;
  filter.mutable_by_evaluation()->set_evaluation_id("e1");
  auto client = ledger::NewLedgerBackofficeServiceClient(conn_);

  auto all = ListAllLedgerRecords(client, Context::Background(), filter);
  ASSERT_TRUE(all.ok()) << all.error().message();
  EXPECT_EQ(Ids(*all), (std::vector<std::string>{"r1", "r2", "r3"}));
  auto calls = script_.Calls();
  ASSERT_EQ(calls.size(), 4u);
  std::vector<std::string> tokens;
  for (const auto& c : calls) {
    ledger::ListRecordsRequest sent;
    ASSERT_TRUE(sent.ParseFromString(c.request));
    tokens.push_back(sent.page_token());
    EXPECT_EQ(sent.filter().by_evaluation().evaluation_id(), "e1");
    EXPECT_EQ(sent.page_size(), 0);
    EXPECT_FALSE(sent.has_from());
    EXPECT_FALSE(sent.has_to());
  }
  EXPECT_EQ(tokens, (std::vector<std::string>{"", "a", "b", "c"}));

  // Each page reaches the caller, the empty ones included.
  int pages = 0;
  auto each = ForEachLedgerPage(client, Context::Background(), ledger::ListRecordsRequest(),
                                [&](const ledger::ListRecordsResponse&) -> Result<void> {
                                  ++pages;
                                  return Ok();
                                });
  ASSERT_TRUE(each.ok());
  EXPECT_EQ(pages, 4);

  // A filter that yields nothing is an empty listing, not an error.
  ledger_.pages[""] = page({}, "");
  auto none = ListAllLedgerRecords(client, Context::Background(), filter);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_P(BackofficeClients, LedgerListing_RepeatedPageTokenOrFailedPageStopsWithAnError) {
  struct Case {
    const char* name;
    std::map<std::string, std::vector<std::string>> next;  // token -> {next token}
    size_t calls;
  };
  const Case cases[] = {
      {"same token again", {{"", {"a"}}, {"a", {"a"}}}, 2},
      {"two tokens in turn", {{"", {"a"}}, {"a", {"b"}}, {"b", {"a"}}}, 3},
  };
  auto client = ledger::NewLedgerBackofficeServiceClient(conn_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    ledger_.script = &script;
    ledger_.pages.clear();
    for (const auto& [token, next] : c.next) ledger_.pages[token].set_next_page_token(next[0]);
    auto r = ListAllLedgerRecords(client, Context::Background(), {});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(Is(r.error(), kErrLedgerPageTokenRepeated));
    EXPECT_EQ(r.error().message(), "the ledger answered the same page token twice");
    EXPECT_EQ(script.Calls().size(), c.calls);
  }
  // A failing page gives its error and none of the records gathered before it.
  Script failing;
  ledger_.script = &failing;
  ledger_.pages.clear();
  *ledger_.pages[""].add_records() = NewRecord("r1");
  ledger_.pages[""].set_next_page_token("gone");
  auto r = ListAllLedgerRecords(client, Context::Background(), {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(CodeOf(r.error()), Code::kInvalidArgument);
  ledger_.script = &script_;
}

TEST_P(BackofficeClients, Component_EveryMethodReachesItsFullNameWithTheCallersMetadata) {
  auto c = cb::NewComponentBackofficeServiceClient(conn_);
  auto ctx = Context::Background();
  int n = 0;
  auto opts = [&] { return CallOptions{CallOption::Header("X-Test-Call", std::to_string(++n))}; };
  std::vector<bool> ok = {
      c.GetComponents(ctx, {}, opts()).ok(),
      c.GetStatefulComponentIds(ctx, {}, opts()).ok(),
      c.GetStatefulComponentState(ctx, {}, opts()).ok(),
      c.DeleteStatefulComponentSnapshot(ctx, {}, opts()).ok(),
      c.ForceStatefulComponentSnapshot(ctx, {}, opts()).ok(),
      c.GetEventSourcedEntityEvents(ctx, {}, opts()).ok(),
      c.GetComponentEventLog(ctx, {}, opts()).ok(),
      c.GetTimers(ctx, {}, opts()).ok(),
      c.GetWorkflowExecution(ctx, {}, opts()).ok(),
      c.TerminateWorkflow(ctx, {}, opts()).ok(),
      c.SuspendWorkflow(ctx, {}, opts()).ok(),
      c.ResumeWorkflow(ctx, {}, opts()).ok(),
      c.GetAgentInteractions(ctx, {}, opts()).ok(),
      c.GetAgentInteractionDetail(ctx, {}, opts()).ok(),
      c.GetAutonomousAgentInteractions(ctx, {}, opts()).ok(),
      c.GetAutonomousAgentState(ctx, {}, opts()).ok(),
      c.ListAutonomousAgentInstances(ctx, {}, opts()).ok(),
      c.SuspendAutonomousAgent(ctx, {}, opts()).ok(),
      c.ResumeAutonomousAgent(ctx, {}, opts()).ok(),
      c.TerminateAutonomousAgent(ctx, {}, opts()).ok(),
      c.GetGuardrailSetup(ctx, {}, opts()).ok(),  // no command uses it, but it is callable
      c.GetViews(ctx, {}, opts()).ok(),
      c.GetViewState(ctx, {}, opts()).ok(),
      c.DescribeView(ctx, {}, opts()).ok(),
      c.GetHttpEndpointSpec(ctx, {}, opts()).ok(),
      CallComponentTexts(c, ctx, "v", "m", "{}", opts()).ok(),
      c.GetWatermark(ctx, {}, opts()).ok(),
      c.CheckProgress(ctx, {}, opts()).ok(),
      c.ResetConsumerOffset(ctx, {}, opts()).ok(),
  };
  for (size_t i = 0; i < ok.size(); ++i) EXPECT_TRUE(ok[i]) << "call " << i;

  // The transcribed method table lists the methods in the order they were called.
  std::vector<std::string> want;
  for (const auto& rpc : schema_tables::kComponentBackofficeTable.rpcs) {
    want.push_back(std::string("/pelmo.backoffice.component.ComponentBackofficeService/") + rpc.method);
  }
  ASSERT_EQ(want.size(), 29u);
  auto calls = script_.Calls();
  ASSERT_EQ(calls.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(calls[i].method, want[i]);
    EXPECT_EQ(calls[i].call_header, std::to_string(i + 1)) << want[i];
  }
}

TEST_P(BackofficeClients, CallComponent_RepliesInOrderEmptyListOrTheErrorAlone) {
  auto client = cb::NewComponentBackofficeServiceClient(conn_);
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    grpc::Status end;
    std::vector<std::string> want;
    std::string error;
  };
  const Case cases[] = {
      {"three replies", {"{\"a\":1}", "{\"a\":2}", "{\"a\":3}"}, grpc::Status::OK,
       {"{\"a\":1}", "{\"a\":2}", "{\"a\":3}"}, ""},
      {"no reply", {}, grpc::Status::OK, {}, ""},
      {"failure after two replies", {"{\"a\":1}", "{\"a\":2}"},
       grpc::Status(grpc::StatusCode::INTERNAL, "query failed"), {},
       "rpc error: code = Internal desc = query failed"},
      {"failure before any reply", {}, grpc::Status(grpc::StatusCode::NOT_FOUND, "no view v1"), {},
       "rpc error: code = NotFound desc = no view v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    component_.StreamReplies(c.replies, c.end);
    auto got = CallComponentTexts(client, Context::Background(), "v1", "GetAll", "{\"q\":\"x\"}");
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.error);
    }
    cb::CallComponentRequest sent = component_.LastCall();
    EXPECT_EQ(sent.component_id(), "v1");
    EXPECT_EQ(sent.method_name(), "GetAll");
    EXPECT_EQ(sent.json_payload(), "{\"q\":\"x\"}");
  }
}

INSTANTIATE_TEST_SUITE_P(BothTransports, BackofficeClients,
                         ::testing::Values(Transport::kNative, Transport::kGrpcWeb),
                         [](const auto& info) {
                           return info.param == Transport::kNative ? "Native" : "GrpcWeb";
                         });

}  // namespace
}  // namespace vexa::api
