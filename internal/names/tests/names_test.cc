// Resource names: placeholders instead of errors, accessors by level, escaping builders.
#include <gtest/gtest.h>

#include "internal/names/names.h"

namespace vexa::names {
namespace {

TEST(Names, NormalizeGivesPlaceholdersAndMatchesUnanchored) {
  EXPECT_EQ(Organization("").String(), "<empty organizationName>");
  EXPECT_EQ(Organization("acme").String(), "<invalid organizationName: acme>");
  EXPECT_EQ(Organization("organizations/acme").String(), "organizations/acme");
  // The expression is not anchored: a longer name passes normalize, but its ID does not fit.
  OrganizationName longer = Organization("organizations/acme/roles/admin");
  EXPECT_EQ(longer.String(), "organizations/acme/roles/admin");
  EXPECT_EQ(longer.ID(), "<invalid organizationName: organizations/acme/roles/admin>");
  // A placeholder flows through accessors unchanged.
  EXPECT_EQ(Organization("").ID(), "<empty organizationName>");
  EXPECT_EQ(Project("<invalid projectName: x>").String(), "<invalid projectName: x>");
}

TEST(Names, FromIdAndAccessorsAcrossLevels) {
  EXPECT_EQ(ProjectFromID("").String(), "");
  EXPECT_EQ(ProjectFromID("p1").String(), "projects/p1");
  ProjectRoleBindingName b = ProjectRoleBinding("projects/p1/roles/dev/bindings/b7");
  EXPECT_EQ(b.ID(), "b7");
  EXPECT_EQ(b.Role(), "dev");
  EXPECT_EQ(b.ProjectID(), "p1");
  EXPECT_EQ(b.ProjectName().String(), "projects/p1");
  EXPECT_EQ(ProjectFromID("p1").Role("dev").Binding("b7").String(), "projects/p1/roles/dev/bindings/b7");

  UserTokenName t = UserName("users/u1").Token("refresh", "t9");
  EXPECT_EQ(t.String(), "users/u1/tokens/refresh/t9");
  EXPECT_EQ(t.TokenType(), "refresh");
  EXPECT_EQ(t.UserID(), "u1");
  EXPECT_EQ(t.UserName().String(), "users/u1");
}

TEST(Names, GroupNamesAreEscapedAndUnescaped) {
  GroupName g = OrganizationName("organizations/acme").Group("a b/c");
  EXPECT_EQ(g.String(), "organizations/acme/groups/a%20b%2Fc");
  EXPECT_EQ(g.Group(), "a b/c");
  EXPECT_EQ(GroupName("organizations/acme/groups/50%").Group(), "50%");
  EXPECT_EQ(PathUnescapeOrSelf("a%zzb"), "a%zzb");
  EXPECT_EQ(OrganizationGroupName("acme").String(), "");
  auto err = GroupResourceName()->validate("acme");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message(),
            "groupName resource name should have format organizations/[^/]+/groups/[^/]+, but was [acme]");
}

TEST(Names, OrganizationRoleBindings) {
  struct Case {
    std::string name, id, org, orgName, role;
  } cases[] = {
      {"organizations/o/rolebindings/b", "b", "o", "organizations/o", ""},
      {"organizations/o/roles/viewer/bindings/b", "b", "o", "organizations/o", "viewer"},
      {"foo", "foo", "foo", "foo", ""},
  };
  for (const auto& c : cases) {
    OrganizationRoleBindingName n(c.name);
    EXPECT_EQ(n.ID(), c.id) << c.name;
    EXPECT_EQ(n.OrganizationID(), c.org) << c.name;
    EXPECT_EQ(n.OrganizationName().String(), c.orgName) << c.name;
    EXPECT_EQ(n.Role(), c.role) << c.name;
  }
  EXPECT_EQ(OrganizationRoleBindingRole("roles/organization/admin", ""), "admin");
  EXPECT_EQ(OrganizationRoleBindingRole("organizations/o/roles/auditor", ""), "auditor (custom)");
  EXPECT_EQ(OrganizationRoleBindingRole("", "organizations/o/roles/viewer/bindings/b"), "viewer");
  EXPECT_EQ(OrganizationRoleBindingRole("", "organizations/o/rolebindings/b"), "");
  EXPECT_EQ(OrganizationRoleBinding("").String(), "<empty organizationRoleBinding>");
  EXPECT_EQ(OrganizationRoleBinding("x").String(), "<invalid organizationRoleBinding: x>");
}

TEST(Names, PrincipalsAndExtractors) {
  EXPECT_EQ(RegionService("r1", "p1", "svc"), "regions/r1/projects/p1/services/svc");
  EXPECT_EQ(RegionGroupService("g", "p1", "svc"), "regiongroups/g/projects/p1/services/svc");
  auto ex = Extractor(ServiceResourceName(), "projectId");
  EXPECT_EQ(ex.Extract("projects/p1/services/s"), "p1");
  EXPECT_EQ(Extractor(ServiceResourceName(), "serviceName").Extract("projects/p1/services/s"),
            "projects/p1/services/s");
  EXPECT_DEATH(Extractor(ServiceResourceName(), "nope"), "unknown field name in resource type serviceName: nope");
}

}  // namespace
}  // namespace vexa::names
