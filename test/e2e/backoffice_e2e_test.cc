// The back-office commands against a fake service runtime on loopback, reached both ways: as a
// local service through its service file, and as a deployed service through the region's
// back-office proxy.
#if __has_include(<httplib.h>)

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "api/testing/fake_server.h"
#include "pelmo/backoffice/backoffice.grpc.pb.h"
#include "pelmo/backoffice/component/component_backoffice.grpc.pb.h"
#include "test/e2e/control_plane_fake.h"
#include "test/e2e/region_fake.h"
#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace backoffice_e2e {

namespace cb = pelmo::backoffice::component;

const std::string kOrgId = "4a1d6e8f-0c2b-4d3a-9e5f-1a2b3c4d5e6f";
const std::string kProjectId = "0b6b9c3e-5d1f-4c1e-9a51-7d7e4f2f6a10";

// The runtime's answers, and the metadata of every call it received.
class FakeComponents final : public cb::ComponentBackofficeService::Service {
 public:
  grpc::Status GetComponents(grpc::ServerContext* ctx, const cb::GetComponentsRequest*,
                             cb::GetComponentsResponse* resp) override {
    Record("GetComponents", ctx);
    auto* c = resp->add_components();
    c->set_name("com.example.OrderEntity");
    c->set_type("event-sourced-entity");
    c->set_type_id("order");
    return grpc::Status::OK;
  }
  grpc::Status GetViews(grpc::ServerContext* ctx, const cb::GetViewsRequest*, cb::GetViewsResponse* resp) override {
    Record("GetViews", ctx);
    auto* v = resp->add_views();
    v->set_name("OrdersByCustomer");
    v->set_active(true);
    return grpc::Status::OK;
  }
  grpc::Status DescribeView(grpc::ServerContext* ctx, const cb::DescribeViewRequest* req,
                            cb::ViewDescription* resp) override {
    Record("DescribeView", ctx);
    if (req->view_id() != "orders-view") return {grpc::StatusCode::NOT_FOUND, "no such view"};
    resp->set_view_id(req->view_id());
    return grpc::Status::OK;
  }
  grpc::Status GetStatefulComponentState(grpc::ServerContext* ctx, const cb::GetStatefulComponentStateRequest* req,
                                         cb::GetStatefulComponentStateResponse* resp) override {
    Record("GetStatefulComponentState", ctx);
    resp->set_component_name(req->component_name());
    resp->set_id(req->id());
    resp->set_sequence(7);
    resp->set_state_type("com.example.Order");
    resp->set_state(R"({"items":2})");
    return grpc::Status::OK;
  }
  grpc::Status GetWatermark(grpc::ServerContext* ctx, const cb::GetWatermarkRequest*, cb::Watermark* resp) override {
    Record("GetWatermark", ctx);
    if (watermarkUnimplemented) return {grpc::StatusCode::UNIMPLEMENTED, "unknown method"};
    resp->set_service_name("orders");
    resp->set_region("eu");
    resp->mutable_taken_at()->set_seconds(1767225600);
    return grpc::Status::OK;
  }
  grpc::Status CheckProgress(grpc::ServerContext* ctx, const cb::CheckProgressRequest* req,
                             cb::CheckProgressResponse* resp) override {
    Record("CheckProgress", ctx);
    {
      std::lock_guard lk(mu_);
      lastWatermarks = req->watermarks_size();
    }
    resp->set_caught_up(caughtUp);
    auto* p = resp->add_projections();
    p->set_projection_name("orders-view");
    return grpc::Status::OK;
  }

  void Record(const std::string& method, grpc::ServerContext* ctx) {
    std::lock_guard lk(mu_);
    Call c{method, {}};
    for (const auto& [k, v] : ctx->client_metadata()) c.metadata.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
    calls.push_back(std::move(c));
  }
  std::vector<Call> Calls() {
    std::lock_guard lk(mu_);
    return calls;
  }

  bool watermarkUnimplemented = false;
  bool caughtUp = true;
  int lastWatermarks = -1;

 private:
  std::mutex mu_;
  std::vector<Call> calls;
};

class Backoffice : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = api::testing::FakeServer::Start({&components});
    ASSERT_TRUE(server.ok()) << server.error().message();
    runtime = std::move(*server);
    port = runtime->address().substr(runtime->address().rfind(':') + 1);
  }

  ProcessRun Local(std::vector<std::string> args, const std::string& input = {}) {
    std::vector<std::string> all = {"local", "services"};
    all.insert(all.end(), args.begin(), args.end());
    return RunVexa(home, all, {{"DOCKER_HOST", "unix://" + home.path() + "/no-engine.sock"}}, input);
  }
  void WriteServiceFile(const std::string& name) { e2e::WriteServiceFile(home, name, port); }

  FakeComponents components;
  std::unique_ptr<api::testing::FakeServer> runtime;
  std::string port;
  Home home;
};

TEST_F(Backoffice, LocalService_ReadsThroughItsServiceFile) {
  WriteServiceFile("orders");

  auto list = Local({"components", "list", "orders", "--project", "ignored"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("com.example.OrderEntity"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("NAME"), std::string::npos) << list.out;

  auto views = Local({"views", "list", "orders"});
  EXPECT_EQ(views.status, 0) << views.err;
  EXPECT_NE(views.out.find("OrdersByCustomer"), std::string::npos) << views.out;
  EXPECT_NE(views.out.find("ACTIVE"), std::string::npos) << views.out;

  auto state = Local({"components", "entities", "get-state", "orders", "order", "o-1", "-o", "json"});
  EXPECT_EQ(state.status, 0) << state.err;
  EXPECT_NE(state.out.find("\"componentName\": \"order\""), std::string::npos) << state.out;
  EXPECT_NE(state.out.find("\"items\": 2"), std::string::npos) << state.out;

  auto view = Local({"components", "entities", "get-state", "orders", "orders-view", "x"});
  EXPECT_EQ(view.status, 1);
  EXPECT_NE(view.err.find("component [orders-view] is a view, please use `vexa services views get-state` command to "
                          "query the view state"),
            std::string::npos)
      << view.err;

  auto graph = Local({"connectivity"});
  EXPECT_EQ(graph.status, 0) << graph.err;
  EXPECT_NE(graph.out.find("orders"), std::string::npos) << graph.out;

  auto mark = Local({"components", "get-watermark", "orders"});
  EXPECT_EQ(mark.status, 0) << mark.err;
  EXPECT_NE(mark.out.find("\"serviceName\": \"orders\""), std::string::npos) << mark.out;
}

TEST_F(Backoffice, CheckProgress_ExitStatusFollowsTheReply) {
  WriteServiceFile("orders");
  auto caught = Local({"components", "check-progress", "orders", "orders-view"});
  EXPECT_EQ(caught.status, 0) << caught.err;
  EXPECT_EQ(components.lastWatermarks, 0);  // nothing given, nothing fetched

  components.caughtUp = false;
  auto behind = Local({"components", "check-progress", "orders", "orders-view", "--watermark", "-"},
                      R"({"serviceName":"payments","region":"eu"})");
  EXPECT_EQ(behind.status, 1);
  EXPECT_NE(behind.out.find("orders-view"), std::string::npos) << behind.out;
  EXPECT_NE(behind.err.find("component [orders-view] has not caught up with the watermark"), std::string::npos)
      << behind.err;
  EXPECT_EQ(components.lastWatermarks, 2);  // the given one, then the service's own

  components.watermarkUnimplemented = true;
  auto old = Local({"components", "get-watermark", "orders"});
  EXPECT_EQ(old.status, 1);
  EXPECT_NE(old.err.find("the Vexa runtime of service [orders] does not support watermarks yet; a runtime update is "
                         "required"),
            std::string::npos)
      << old.err;
}

TEST_F(Backoffice, UnknownLocalService_FailsWithoutAnyCall) {
  WriteServiceFile("orders");
  home.Write(".vexa/local/cart.conf", "{\n  \"http-port\" : \"1\",\n  \"runtime-host\" : \"localhost\"\n}");
  // With no container engine to ask, its error is what the lookup reports.
  auto r = Local({"components", "list", "ghost"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.err.empty());
  EXPECT_TRUE(components.Calls().empty());
}

class RemoteBackoffice : public Backoffice {
 protected:
  void AddRegion(const std::string& proxy) {
    cp.AddShopProject(kProjectId, kOrgId, region.endpoint()).set_backoffice_proxy_hostname(proxy);
    region.PutReadyService("orders", kProjectId);
  }
  ProcessRun Remote(std::vector<std::string> args) {
    std::vector<std::string> all = {"--host", cp.address(), "--insecure", "services"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--project");
    all.push_back(kProjectId);
    return RunVexa(home, all, {{"VEXA_TOKEN", "refresh-abc"}});
  }

  ControlPlane cp;
  FakeRegion region;
};

TEST_F(RemoteBackoffice, DeployedService_ThroughTheProxyWithItsHeaders) {
  AddRegion(runtime->address());
  auto r = Remote({"components", "list", "orders"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("com.example.OrderEntity"), std::string::npos) << r.out;
  auto calls = components.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Get("pelmo-proxy-host"), "orders." + kProjectId + ".svc.cluster.local");
  EXPECT_FALSE(calls[0].Get("pelmo-proxy-authorization").empty());

  auto missing = Remote({"components", "list", "ghost"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("service [ghost] not found in project [projects/" + kProjectId + "]"), std::string::npos)
      << missing.err;
}

TEST_F(RemoteBackoffice, TokenIsNotSentInTheClearToAnotherHost) {
  AddRegion("backoffice.example.com:80");
  auto r = Remote({"components", "list", "orders"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("refusing to send the access token over a plain connection"), std::string::npos) << r.err;
}

TEST_F(RemoteBackoffice, UnknownLogLevel_RefusedBeforeAnyConnection) {
  AddRegion(runtime->address());
  auto r = Remote({"logging", "set-level", "orders", "com.example.MyClass", "verbose"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unsupported log level [VERBOSE], supported log levels are: TRACE, DEBUG, INFO, WARN, ERROR, "
                       "OFF"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(components.Calls().empty());
  EXPECT_EQ(cp.Count("ListRegions") + cp.Count("GetProject"), 0);
}

}  // namespace backoffice_e2e
}  // namespace vexa::e2e

#endif
