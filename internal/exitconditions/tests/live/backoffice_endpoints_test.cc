// The endpoint listing over a fake of the back office's component listing on loopback.
#include "internal/exitconditions/backoffice/endpoints.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/testing/fake_server.h"
#include "pelmo/backoffice/component/component_backoffice.grpc.pb.h"

namespace vexa::exitconditions::backoffice {
namespace {

namespace cb = pelmo::backoffice::component;

void http(cb::Component* c, const std::string& method, const std::string& path) {
  auto* d = c->add_endpoint_definitions();
  d->mutable_http()->set_method(method);
  d->mutable_http()->set_path(path);
}

// Three pages; `failSecond` answers the second with an error, `stallSecond` never answers it
// before the caller gives up.
class FakeComponents final : public cb::ComponentBackofficeService::Service {
 public:
  grpc::Status GetComponents(grpc::ServerContext* ctx, const cb::GetComponentsRequest* req,
                             cb::GetComponentsResponse* resp) override {
    requests.push_back(*req);
    if (req->page_token().empty()) {
      auto* open = resp->add_components();
      open->set_name("com.acme.Open");
      open->mutable_acl()->add_allowed()->set_principal("INTERNET");
      http(open, "GET", "/open/{id}");
      auto* own = open->add_endpoint_definitions();
      own->mutable_http()->set_method("POST");
      own->mutable_http()->set_path("/open");
      own->mutable_acl()->add_allowed()->set_service("billing");
      open->add_endpoint_definitions()->mutable_grpc()->set_method("Call");
      resp->set_next_page_token("p2");
      return grpc::Status::OK;
    }
    if (req->page_token() == "p2") {
      if (failSecond) return {grpc::StatusCode::UNAVAILABLE, "runtime restarting"};
      while (stallSecond && !ctx->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      auto* tools = resp->add_components();
      tools->set_name("com.acme.Tools");
      tools->mutable_mcp_endpoint_definition()->set_path("/mcp");
      auto* quiet = resp->add_components();
      quiet->set_name("com.acme.Quiet");
      quiet->mutable_mcp_endpoint_definition();
      resp->set_next_page_token("p3");
      return grpc::Status::OK;
    }
    auto* all = resp->add_components();
    all->set_name("com.acme.All");
    all->mutable_acl()->add_allowed()->set_principal("all");
    http(all, "DELETE", "/all");
    return grpc::Status::OK;
  }

  std::vector<cb::GetComponentsRequest> requests;
  bool failSecond = false;
  std::atomic<bool> stallSecond{false};
};

class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = api::testing::FakeServer::Start({&fake});
    ASSERT_TRUE(server.ok()) << server.error().message();
    runtime = std::move(*server);
    url = "http://" + runtime->address() + "/ignored";
  }
  FakeComponents fake;
  std::unique_ptr<api::testing::FakeServer> runtime;
  std::string url;
};

TEST_F(Listing, EveryPageWithHTTPAndMCPEndpoints) {
  auto got = Endpoints(url);
  ASSERT_TRUE(got.ok()) << got.error().message();
  std::vector<std::string> lines;
  for (const probeEndpoint& e : *got) {
    lines.push_back(e.Component + " " + e.Method + " " + e.Path + (e.Public ? " public" : ""));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"com.acme.Open GET /open/{id} public",
                                             "com.acme.Open POST /open", "com.acme.Tools POST /mcp",
                                             "com.acme.All DELETE /all public"}));
  ASSERT_EQ(fake.requests.size(), 3u);
  EXPECT_EQ(fake.requests[1].page_token(), "p2");
  EXPECT_EQ(fake.requests[1].page_size(), 100);
  EXPECT_FALSE(fake.requests[1].include_provided());
}

TEST_F(Listing, AFailingPageEndsTheListing) {
  fake.failSecond = true;
  auto got = Endpoints(url);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "rpc error: code = Unavailable desc = runtime restarting");
}

TEST_F(Listing, OneDeadlineForAllPages) {
  fake.stallSecond = true;
  auto got = Endpoints(url, std::chrono::milliseconds(300));
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().message().find("DeadlineExceeded"), std::string::npos) << got.error().message();
}

TEST_F(Listing, InstalledAsTheProbesListing) {
  Install();
  auto got = backofficeEndpoints(url);
  SetEndpointSource({});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size(), 4u);
}

}  // namespace
}  // namespace vexa::exitconditions::backoffice
