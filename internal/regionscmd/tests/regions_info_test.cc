// The rows of the region listing built from the regions and the user's organisations.
#include <gtest/gtest.h>

#include "internal/regionscmd/regions_commands.h"
#include "pelmo/organizations/v1/organizations.pb.h"
#include "pelmo/users/v1/users.pb.h"

namespace vexa::regionscmd {
namespace {

pelmo::users::v1::Region Region(const std::string& name, const std::string& org) {
  pelmo::users::v1::Region r;
  r.set_name(name);
  r.set_organization_name(org);
  r.set_container_registry("cr." + name);
  r.set_provider("GCP");
  r.set_data_center("dc-" + name);
  return r;
}

TEST(GenerateRegionsInfo, KeepsTheOrderAndNamesOnlyKnownOrganizations) {
  pelmo::organizations::v1::OrganizationAndRoles acme;
  acme.mutable_organization()->set_name("organizations/o1");
  acme.mutable_organization()->set_friendly_name("acme");
  auto rows = GenerateRegionsInfo({Region("r2", "organizations/o2"), Region("r1", "organizations/o1")}, {acme});
  ASSERT_EQ(rows.size(), 2u);
  struct Want {
    std::string name, orgID, orgName;
  };
  std::vector<Want> want = {{"r2", "o2", ""}, {"r1", "o1", "acme"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].Name, want[i].name);
    EXPECT_EQ(rows[i].OrgID, want[i].orgID);
    EXPECT_EQ(rows[i].OrgName, want[i].orgName);
    EXPECT_EQ(rows[i].Provider, "GCP");
    EXPECT_EQ(rows[i].DataCenter, "dc-" + want[i].name);
    EXPECT_EQ(rows[i].ContainerRegistryHost, "cr." + want[i].name);
  }
}

}  // namespace
}  // namespace vexa::regionscmd
