// Region resource clients built from the control-plane client: the region's record, the
// access token taken through the control plane, the command-line headers made safe for a
// header line, and one client kept per region.
#include "internal/client/region_clients.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "api/testing/fake_server.h"
#include "internal/client/region/tests/fake_region.h"
#include "internal/client/tests/fake_control_plane.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::client {
namespace {

class RegionClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto srv = api::testing::FakeServer::Start({&auth_});
    ASSERT_TRUE(srv.ok()) << srv.error().message();
    server_ = std::move(*srv);
    region_ = std::make_unique<region::testing::FakeRegion>(dir_.ca());
    region_->Handle([](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"metadata":{"name":"web"}})", "application/json");
    });
    record_.set_name("regions/eu");
    record_.set_endpoint(region_->endpoint());
    record_.set_certificate_authority(dir_.CAPem());
  }

  std::shared_ptr<Client> NewClient(std::shared_ptr<const Auth> auth) {
    auto cfg = config::Config::New(Path("config.yaml"), Path("cache.yaml"), "");
    EXPECT_TRUE(cfg.ok());
    EXPECT_TRUE((*cfg)->SaveRefreshToken("users/u-1", "refresh-secret").ok());
    ClientOptions o;
    o.host = server_->address();
    o.insecure = true;
    o.config = *cfg;
    o.version = "3.0.87";
    o.commandArgs = "vexa services list";
    o.actualCommandArgs = "vexa services list --project Café\r\nX-Injected: 1";
    o.auth = std::move(auth);
    auto c = Client::New(o);
    EXPECT_TRUE(c.ok());
    return *c;
  }
  std::string Path(const std::string& name) const {
    return (std::filesystem::path(dir_.ca().caFile).parent_path() / name).string();
  }

  region::testing::TestDir dir_{"region_clients_test"};
  testing::Recorder rec_;
  testing::FakeAuth auth_{&rec_};
  std::unique_ptr<api::testing::FakeServer> server_;
  std::unique_ptr<region::testing::FakeRegion> region_;
  pelmo::projects::v1::Region record_;
};

TEST_F(RegionClientsTest, AMissingRegionBuildsNothing) {
  auto c = NewClient(NewUnauthenticated(false));
  auto k = getK8sClientCommon(*c, "projects/abc", nullptr, 30);
  ASSERT_FALSE(k.ok());
  EXPECT_EQ(k.error().message(), "region not found when creating client");
}

TEST_F(RegionClientsTest, RequestsCarryTheAccessTokenAndTheCommandLineSafely) {
  auto c = NewClient(NewRefreshTokenAuth("refresh-secret"));
  auto k = getK8sClientCommon(*c, "projects/abc", &record_, 30);
  ASSERT_TRUE(k.ok()) << k.error().message();
  EXPECT_EQ((*k)->Namespace(), "abc");
  ASSERT_TRUE((*k)->GetPelmoService("web").ok());
  auto seen = region_->Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer access-1");
  EXPECT_EQ(seen[0].Header("Cli-Command-Args"), "vexa services list");
  // The line break travels escaped, so it never starts a header of its own (the fake server
  // reads percent escapes in header values back).
  EXPECT_EQ(seen[0].Header("Cli-Command-Actual-Args"), "vexa services list --project Café\r\nX-Injected: 1");
  EXPECT_EQ(seen[0].HeaderCount("X-Injected"), 0u);
  EXPECT_THAT(seen[0].Header("User-Agent"), ::testing::StartsWith("vexa/3.0.87 ("));
}

TEST_F(RegionClientsTest, WithoutRequiredAuthenticationNoTokenIsSentAndNothingExpires) {
  auto c = NewClient(NewUnauthenticated(false));
  K8sClientCache cache;
  auto k = cache.Get(*c, "projects/abc", &record_, 30);
  ASSERT_TRUE(k.ok());
  EXPECT_FALSE((*k)->IsExpired());
  ASSERT_TRUE((*k)->GetPelmoService("web").ok());
  EXPECT_EQ(region_->Seen()[0].HeaderCount("Authorization"), 0u);
  auto again = cache.Get(*c, "projects/abc", &record_, 30);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get(), k->get()) << "one client per region";
  auto other = cache.Get(*c, "projects/other", &record_, 30);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other->get(), k->get());
}

}  // namespace
}  // namespace vexa::client
