// The sync checks of the region option records: which flags an existing or new resource needs,
// and the sync mode it is written back with.
#include <gtest/gtest.h>

#include "internal/command/getenv.h"
#include "internal/command/resource_opts.h"
#include "operators/deployment/api/pelmo/v1alpha1/broker.h"

namespace vexa::command {
namespace resource_opts_test {

namespace k = kinds::v1alpha1;
namespace mr = kinds::multiregionv1;

k::PelmoBroker Broker(std::optional<std::string> mode) {
  k::PelmoBroker b;
  if (mode) b.spec.resource_sync = mr::ResourceSync{*mode, {}};
  return b;
}

std::string ModeOf(const k::PelmoBroker& b) { return b.spec.resource_sync ? b.spec.resource_sync->mode : "(none)"; }

class SyncChecks : public ::testing::Test {
 protected:
  // Confirmations count as given; nothing waits for a terminal.
  void SetUp() override { DisablePrompt = true; }
  void TearDown() override { DisablePrompt = false; }
  Env env;
};

TEST_F(SyncChecks, UpdateResourceSync_FlagsDecideTheModeOrRefuse) {
  struct Case {
    std::string name;
    std::optional<std::string> mode;
    bool region = false;
    bool primary = true;
    bool forceGlobal = false;
    bool forceRegional = false;
    std::string error;  // empty: passes
    std::string after;
  };
  const std::vector<Case> cases = {
      {"regional needs --region or --force-global", "regional", false, true, false, false,
       "this is an existing regional resource, either --region is required to specify which region to configure "
       "it in, or --force-global is required to change it to a global resource",
       "regional"},
      {"regional made global", "regional", false, true, true, false, "", "global"},
      {"regional in its region stays", "regional", true, true, false, false, "", "regional"},
      {"global refuses --region", std::nullopt, true, true, false, false,
       "this is an existing global resource, you cannot use --region to specify a region to update it on. If you "
       "wish to change it to a regional resource, use --force-regional",
       "(none)"},
      {"global made regional in a non-primary region", "global", true, false, false, true, "", "regional"},
      {"global without --region stays", std::nullopt, false, true, false, false, "", "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    singleRegionResourceOpts o(env);
    o.isRegional = c.region;
    if (c.region) o.regionFlag = "eu";
    o.isPrimary = c.primary;
    o.forceGlobalFlag = c.forceGlobal;
    o.forceRegionalFlag = c.forceRegional;
    k::PelmoBroker b = Broker(c.mode);
    Result<void> r = o.validateAndUpdateResourceSync(&b);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().message();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_EQ(ModeOf(b), c.after);
  }
}

TEST_F(SyncChecks, AllRegionsResourceSync_RegionalNeedsARegionChoice_GlobalWithRegionIsConfirmed) {
  allRegionsResourceOpts o(env);
  k::PelmoBroker regional = Broker("regional");
  Result<void> refused = o.validateDeleteResourceSync(&regional);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "this is an existing regional resource, either --region is required to specify which region to delete the "
            "resource in, or --all-regions is necessary to delete the resource in all regions");
  o.allRegionsFlag = true;
  EXPECT_TRUE(o.validateDeleteResourceSync(&regional).ok());

  allRegionsResourceOpts inRegion(env);
  inRegion.isRegional = true;
  inRegion.isPrimary = false;
  k::PelmoBroker global = Broker(std::nullopt);
  EXPECT_TRUE(inRegion.validateAllRegionsResourceSync(&global, "restart").ok());
}

TEST_F(SyncChecks, InitResourceSync_RegionMakesANewResourceRegional) {
  singleRegionResourceOpts o(env);
  k::PelmoBroker b = Broker(std::nullopt);
  o.initResourceSync(&b);
  EXPECT_EQ(ModeOf(b), "(none)");
  o.regionFlag = "eu";
  o.initResourceSync(&b);
  EXPECT_EQ(ModeOf(b), "regional");
}

}  // namespace resource_opts_test
}  // namespace vexa::command
