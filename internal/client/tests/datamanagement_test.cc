// Connections to a region's data-management service: the address dialled, the headers of its
// calls with and without sign-in, and the gRPC-Web transport when the client uses it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "api/testing/fake_server.h"
#include "internal/client/client.h"
#include "internal/client/tests/fake_control_plane.h"
#include "internal/client/tests/grpcweb_fake.h"
#include "pelmo/datamanagement/v1alpha/data_management_client.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::client {
namespace {

namespace dm = pelmo::datamanagement::v1alpha;

TEST(RegionAPIAddress, PortKeptOrCompletedTo443) {
  struct Case {
    const char* apiHost;
    const char* want;
  } cases[] = {
      {"dm.eu.example.com:8443", "dm.eu.example.com:8443"},
      {"dm.eu.example.com", "dm.eu.example.com:443"},
      {"127.0.0.1:50051", "127.0.0.1:50051"},
      // Nothing to complete: the dial fails at the first call, not here.
      {"", ":443"},
  };
  for (const auto& c : cases) EXPECT_EQ(RegionAPIAddress(c.apiHost), c.want) << c.apiHost;
}

class DataManagementConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("dm_conn_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    auto srv = api::testing::FakeServer::Start({&auth_, &dataManagement_});
    ASSERT_TRUE(srv.ok()) << srv.error().message();
    server_ = std::move(*srv);
    auto cfg = config::Config::New((dir_ / "config.yaml").string(), (dir_ / "cache.yaml").string(), "");
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    cfg_ = *cfg;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::shared_ptr<Client> NewClient(const std::string& host, std::shared_ptr<const Auth> auth,
                                    bool grpcWeb = false) {
    ClientOptions o;
    o.host = host;
    o.insecure = true;
    o.useGrpcWeb = grpcWeb;
    o.config = cfg_;
    o.version = "3.0.87";
    o.commandArgs = "vexa services data list-tasks";
    o.actualCommandArgs = "vexa services data list-tasks shop";
    o.auth = std::move(auth);
    auto c = Client::New(o);
    EXPECT_TRUE(c.ok());
    return *c;
  }

  static pelmo::projects::v1::Region RegionAt(const std::string& apiHost) {
    pelmo::projects::v1::Region r;
    r.set_name("regions/eu-1");
    r.set_api_host(apiHost);
    return r;
  }

  std::filesystem::path dir_;
  testing::Recorder rec_;
  testing::FakeAuth auth_{&rec_};
  testing::FakeDataManagement dataManagement_{&rec_};
  std::unique_ptr<api::testing::FakeServer> server_;
  std::shared_ptr<config::Config> cfg_;
};

TEST_F(DataManagementConnTest, SignedIn_EveryCallCarriesBearerTokenAndCommandHeaders) {
  dataManagement_.On<dm::GetTaskRequest, dm::Task>(
      "GetTask", [](const dm::GetTaskRequest& req, dm::Task* out) { out->set_name(req.name()); });
  auto c = NewClient(server_->address(), NewRefreshTokenAuth("refresh-secret"));
  auto stub = c->NewDataManagementClient(RegionAt(server_->address()));
  ASSERT_TRUE(stub.ok()) << stub.error().message();
  dm::GetTaskRequest req;
  req.set_name("data-tasks/t-1");
  for (int i = 0; i < 2; ++i) {
    auto task = stub->GetTask(Context::Background(), req);
    ASSERT_TRUE(task.ok()) << task.error().message();
    EXPECT_EQ(task->name(), "data-tasks/t-1");
  }

  auto calls = rec_.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].method, "CreateAccessToken");
  for (int i : {1, 2}) {
    EXPECT_EQ(calls[i].method, "GetTask");
    EXPECT_EQ(calls[i].Get("authorization"), "Bearer access-1");
    EXPECT_EQ(calls[i].Get("cli-command-args"), "vexa services data list-tasks");
    EXPECT_EQ(calls[i].Get("cli-command-actual-args"), "vexa services data list-tasks shop");
    EXPECT_THAT(calls[i].Get("user-agent"), ::testing::StartsWith("vexa/3.0.87 ("));
  }
}

TEST_F(DataManagementConnTest, AuthNotRequired_NoAuthorizationButCommandHeaders) {
  auto c = NewClient(server_->address(), NewUnauthenticated(false));
  auto stub = c->NewDataManagementClient(RegionAt(server_->address()));
  ASSERT_TRUE(stub.ok()) << stub.error().message();
  ASSERT_TRUE(stub->ListTasks(Context::Background(), dm::ListTasksRequest()).ok());

  auto calls = rec_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "ListTasks");
  EXPECT_EQ(calls[0].metadata.count("authorization"), 0u);
  EXPECT_EQ(calls[0].Get("cli-command-args"), "vexa services data list-tasks");
  EXPECT_EQ(calls[0].Get("cli-command-actual-args"), "vexa services data list-tasks shop");
}

TEST_F(DataManagementConnTest, TokenFailure_FailsTheCallBeforeItIsSent) {
  auto c = NewClient(server_->address(), NewUnauthenticated(true));
  auto stub = c->NewDataManagementClient(RegionAt(server_->address()));
  ASSERT_TRUE(stub.ok()) << stub.error().message();
  auto r = stub->ListTasks(Context::Background(), dm::ListTasksRequest());
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("vexa auth login"));
  EXPECT_EQ(rec_.Count("ListTasks"), 0);
}

TEST_F(DataManagementConnTest, GrpcWebClient_DataManagementCallsGoOverGrpcWeb) {
  testing::GrpcWebFake web;
  dm::Task task;
  task.set_name("data-tasks/t-9");
  web.On("/pelmo.datamanagement.v1alpha.DataManagement/GetTask", [&](const testing::WebRequest&) {
    return testing::WebReply{200, {{"Content-Type", "application/grpc-web+proto"}},
                             testing::DataFrame(task.SerializeAsString()) + testing::OkTrailer()};
  });
  // The control plane stays on the native fake: only the region's host speaks gRPC-Web here.
  auto c = NewClient(server_->address(), NewUnauthenticated(false), /*grpcWeb=*/true);
  auto stub = c->NewDataManagementClient(RegionAt(web.address()));
  ASSERT_TRUE(stub.ok()) << stub.error().message();
  auto got = stub->GetTask(Context::Background(), dm::GetTaskRequest());
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->name(), "data-tasks/t-9");

  auto reqs = web.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/pelmo.datamanagement.v1alpha.DataManagement/GetTask");
  EXPECT_EQ(reqs[0].Get("Content-Type"), "application/grpc-web+proto");
  EXPECT_EQ(reqs[0].Get("Cli-Command-Args"), "vexa services data list-tasks");
  EXPECT_EQ(reqs[0].Get("Authorization"), "");
  EXPECT_TRUE(rec_.Calls().empty());
}

}  // namespace
}  // namespace vexa::client
