// `vexa organizations roles` against a fake control plane: a role exported to a file and sent
// back unchanged with `update -f` keeps its description and rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/util/message_differencer.h>

#include "test/e2e/control_plane_fake.h"
#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace organization_roles_e2e {

const std::string kOrgId = "4a1d6e8f-0c2b-4d3a-9e5f-1a2b3c4d5e6f";

TEST(OrganizationRoles, ExportThenUpdate_SendsTheSameDescriptionAndRules) {
  ControlPlane cp;
  Home home;
  pelmo::organizations::v1::OrganizationAndRoles o;
  o.mutable_organization()->set_name("organizations/" + kOrgId);
  o.mutable_organization()->set_friendly_name("acme");
  cp.organizations.push_back(o);
  pelmo::organizations::v1::CustomRole role;
  role.set_name("organizations/" + kOrgId + "/roles/project-deployer");
  role.set_description("Can view and deploy to all projects");
  auto* grant = role.add_rules();
  grant->add_resources("projects/*");
  grant->add_permissions("project.get");
  grant->add_permissions("project.services.*");
  role.add_rules()->add_roles("roles/organization/viewer");
  cp.customRoles.push_back(role);

  auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> all = {"--host", cp.address(), "--insecure", "--organization", kOrgId};
    all.insert(all.begin() + 3, args.begin(), args.end());
    return RunVexa(home, all, {{"VEXA_TOKEN", "refresh-abc"}});
  };
  std::string file = home.path() + "/role.yaml";
  ProcessRun exported = run({"organizations", "roles", "export", "project-deployer", "-f", file});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(std::filesystem::status(file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // Keys in alphabetical order at every level.
  EXPECT_EQ(text.str(),
            "description: Can view and deploy to all projects\n"
            "id: project-deployer\n"
            "rules:\n"
            "- permissions:\n"
            "  - project.get\n"
            "  - project.services.*\n"
            "  resources:\n"
            "  - projects/*\n"
            "- roles:\n"
            "  - roles/organization/viewer\n");

  ProcessRun updated = run({"organizations", "roles", "update", "-f", file});
  ASSERT_EQ(updated.status, 0) << updated.err;
  EXPECT_EQ(updated.err, "Updated custom role project-deployer\n");
  ASSERT_EQ(cp.updatedCustomRoles.size(), 1u);
  const auto& req = cp.updatedCustomRoles[0];
  EXPECT_EQ(req.name(), role.name());
  pelmo::organizations::v1::CustomRole sent = req.custom_role();
  sent.clear_name();
  pelmo::organizations::v1::CustomRole want = role;
  want.clear_name();
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(sent, want)) << sent.DebugString();
}

TEST(OrganizationRoles, Update_BadDescriptor_FailsBeforeSending) {
  struct Case {
    std::string content;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"name: project-deployer\nrules: []\n", "Error: invalid custom role descriptor: "},
      {"description: no id\nrules: []\n", "Error: invalid custom role descriptor: id is required\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    ControlPlane cp;
    Home home;
    home.Write("role.yaml", c.content);
    ProcessRun run = RunVexa(home,
                             {"--host", cp.address(), "--insecure", "organizations", "roles", "update", "-f",
                              home.path() + "/role.yaml", "--organization", kOrgId},
                             {{"VEXA_TOKEN", "refresh-abc"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.substr(0, c.error.size()), c.error) << run.err;
    EXPECT_EQ(cp.Count("UpdateCustomRole"), 0);
  }
}

}  // namespace organization_roles_e2e
}  // namespace vexa::e2e
