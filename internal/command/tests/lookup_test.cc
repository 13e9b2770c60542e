// The searches of the project and organisation caches, and what a refused command drops from
// the cache.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/command/lookup.h"

namespace vexa::command {
namespace {

using std::chrono::hours;

const config::Time kNow = config::Time(std::chrono::seconds(1'700'000'000));

config::CachedProject Entry(std::string id, std::string name, std::string ownerId, std::string ownerName,
                            config::Time expire = kNow + hours(1)) {
  return config::CachedProject{.id = std::move(id),
                               .ownerId = std::move(ownerId),
                               .friendlyName = std::move(name),
                               .ownerFriendlyName = std::move(ownerName),
                               .ownerType = "organization",
                               .expireDate = expire};
}

TEST(ProjectCacheLookup, MatchesOwnersAndFailsWithTheRightText) {
  std::vector<config::CachedProject> cache{
      Entry("p-1", "shop", "o-1", "acme"),
      Entry("p-2", "shop", "o-2", "globex"),
      Entry("p-3", "blog", "o-1", "acme"),
  };
  struct Case {
    std::string project, owner, want;  // want: the project name, or the error text
  } cases[] = {
      {"blog", "", "projects/p-3"},
      {"p-3", "", "projects/p-3"},
      {"blog", "o-1", "projects/p-3"},
      {"blog", "acme", "projects/p-3"},
      {"blog", "globex", "project with name blog has owner acme, which does not match the specified owner: globex"},
      {"shop", "globex", "projects/p-2"},
      {"shop", "o-1", "projects/p-1"},
      {"shop", "initech",
       "project with name shop is not owned by initech, but the following owners have projects with that name: acme, "
       "globex"},
      {"shop", "",
       "more than one project with name shop exist, use the --owner flag to select which one you want: acme, globex"},
      {"nope", "", "no projects found with name or id: nope"},
  };
  for (const Case& c : cases) {
    auto r = doCachedProjectIDLookup(cache, c.project, c.owner, kNow);
    EXPECT_EQ(r.ok() ? *r : r.error().message(), c.want) << c.project << " " << c.owner;
  }
  cache[2].expireDate = kNow - hours(1);
  EXPECT_EQ(doCachedProjectIDLookup(cache, "shop", "acme", kNow).error().message(), "project cache expired");
  // An entry without an id gives no name, which callers must not store.
  EXPECT_EQ(*doCachedProjectIDLookup({Entry("", "ghost", "", "")}, "ghost", "", kNow), "");
}

TEST(OrganizationCacheLookup, ByFriendlyNameAndById_ExpiryMetOnTheWay) {
  std::vector<config::CachedOrganization> cache{
      {.id = "o-1", .friendlyName = "acme", .expireDate = kNow + hours(1)},
      {.id = "o-2", .friendlyName = "globex", .expireDate = kNow - hours(1)},
      {.id = "o-3", .friendlyName = "initech", .expireDate = kNow + hours(1)},
  };
  EXPECT_EQ(*doCachedOrganizationIDLookup(cache, "acme", kNow), "organizations/o-1");
  EXPECT_EQ(doCachedOrganizationIDLookup(cache, "initech", kNow).error().message(), "organization cache expired");
  EXPECT_EQ(*doCachedOrganizationFriendlyNameLookup(cache, "organizations/o-1", kNow), "acme");
  cache.erase(cache.begin() + 1);
  EXPECT_EQ(doCachedOrganizationIDLookup(cache, "umbrella", kNow).error().message(),
            "no organization found with name: umbrella");
  EXPECT_EQ(doCachedOrganizationFriendlyNameLookup(cache, "organizations/o-9", kNow).error().message(),
            "no organization found with id: o-9");
}

class RefusedCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-lookup-XXXXXX";
    dir_ = mkdtemp(tmpl);
    auto conf = config::Config::New(dir_ + "/config.yaml", dir_ + "/cache.yaml", "");
    ASSERT_TRUE(conf.ok());
    env_.conf = *conf;
    ASSERT_TRUE(env_.conf->UpdateProjectCache({Entry("p-1", "shop", "o-1", "acme", config::Now() + hours(1))}).ok());
    ASSERT_TRUE(env_.conf->SetCache("access-token", "tok").ok());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
  Env env_;
};

TEST_F(RefusedCommand, ForbiddenDropsTheProjectCache_UnauthorizedTheAccessToken_OthersNothing) {
  handleK8sServiceError(env_, "projects/p-1", Error("not found").WithStatus(404, "NotFound"));
  handleK8sServiceError(env_, "projects/p-1", Error("rpc").WithStatus(0, "PERMISSION_DENIED"));
  EXPECT_EQ(env_.conf->GetProjectCache().size(), 1u);
  EXPECT_EQ(env_.conf->GetCache("access-token"), "tok");

  handleK8sServiceError(env_, "projects/p-1", Wrap(Error("denied").WithStatus(401, ""), "listing services"));
  EXPECT_EQ(env_.conf->GetCache("access-token"), "");
  EXPECT_EQ(env_.conf->GetProjectCache().size(), 1u);

  // No client in this environment: the project cannot be loaded, the caches still go.
  handleK8sServiceError(env_, "projects/p-1", Error("forbidden").WithStatus(403, "Forbidden"));
  EXPECT_TRUE(env_.conf->GetProjectCache().empty());
}

}  // namespace
}  // namespace vexa::command
