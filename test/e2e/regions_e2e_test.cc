// `vexa regions list` against a fake control plane: the table with the offering organisations'
// names, the plain rows when the organisations cannot be read, and the organisation asked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/e2e/control_plane_fake.h"
#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace regions_e2e {

const std::string kOrgId = "4a1d6e8f-0c2b-4d3a-9e5f-1a2b3c4d5e6f";
const std::string kForeignOrgId = "9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a";

class Regions : public ::testing::Test {
 protected:
  void SetUp() override {
    pelmo::organizations::v1::OrganizationAndRoles o;
    o.mutable_organization()->set_name("organizations/" + kOrgId);
    o.mutable_organization()->set_friendly_name("acme");
    cp.organizations.push_back(o);
    AddRegion("gcp-us-east1", kOrgId, "gcr.acme.example", "GCP", "us-east1");
    // Offered by an organisation the user does not belong to.
    AddRegion("aws-eu-west1", kForeignOrgId, "ecr.other.example", "AWS", "eu-west-1");
  }
  void AddRegion(const std::string& name, const std::string& orgId, const std::string& registry,
                 const std::string& provider, const std::string& dataCenter) {
    pelmo::users::v1::Region r;
    r.set_name(name);
    r.set_organization_name("organizations/" + orgId);
    r.set_container_registry(registry);
    r.set_provider(provider);
    r.set_data_center(dataCenter);
    cp.fullRegions.push_back(r);
  }
  ProcessRun Run(std::vector<std::string> args) {
    std::vector<std::string> all = {"--host", cp.address(), "--insecure"};
    all.insert(all.end(), args.begin(), args.end());
    return RunVexa(home, all, {{"VEXA_TOKEN", "refresh-abc"}});
  }

  ControlPlane cp;
  Home home;
};

TEST_F(Regions, List_PrintsEveryRegionWithItsOrganizationsName) {
  ProcessRun run = Run({"regions", "list"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Golden text: the column padding, trailing spaces included, is what users see.
  EXPECT_EQ(run.out,
            "PROVIDER   CLOUD       REGION         ORGANIZATION   ORGANIZATION_ID                        VEXA CONTAINER REGISTRY   \n"
            "GCP        us-east1    gcp-us-east1   acme           4a1d6e8f-0c2b-4d3a-9e5f-1a2b3c4d5e6f   gcr.acme.example          \n"
            "AWS        eu-west-1   aws-eu-west1                  9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a   ecr.other.example         \n");
  EXPECT_EQ(cp.regionListOrganizations, std::vector<std::string>{""});
}

TEST_F(Regions, List_OrganizationsUnavailable_PrintsThePlainRegions) {
  cp.failListOrganizations = true;
  ProcessRun run = Run({"regions", "list"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "REGION         ORGANIZATION                           VEXA CONTAINER REGISTRY\n"
            "gcp-us-east1   4a1d6e8f-0c2b-4d3a-9e5f-1a2b3c4d5e6f   gcr.acme.example    \n"
            "aws-eu-west1   9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a   ecr.other.example   \n");
  EXPECT_EQ(run.err, "");
}

TEST_F(Regions, List_Organization_IsPassedByIdOrResolvedFromItsName) {
  struct Case {
    std::string flag;
    int organizationListings;  // an id is used as it stands
  };
  for (const Case& c : std::vector<Case>{{kOrgId, 1}, {"acme", 2}}) {
    SCOPED_TRACE(c.flag);
    ControlPlane fresh;
    std::swap(fresh.organizations, cp.organizations);
    std::swap(fresh.fullRegions, cp.fullRegions);
    Home freshHome;
    ProcessRun run = RunVexa(freshHome, {"--host", fresh.address(), "--insecure", "regions", "list",
                                         "--organization", c.flag},
                             {{"VEXA_TOKEN", "refresh-abc"}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fresh.regionListOrganizations, std::vector<std::string>{"organizations/" + kOrgId});
    EXPECT_EQ(fresh.Count("ListOrganizations"), c.organizationListings);
    std::swap(fresh.organizations, cp.organizations);
    std::swap(fresh.fullRegions, cp.fullRegions);
  }
}

TEST_F(Regions, List_UnknownOrganizationName_FailsWithoutListingRegions) {
  ProcessRun run = Run({"regions", "list", "--organization", "nobody"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no organization found with name: nobody"), std::string::npos) << run.err;
  EXPECT_EQ(cp.Count("ListRegions"), 0);
}

}  // namespace regions_e2e
}  // namespace vexa::e2e
