// Naming projects and organisations by friendly name through `vexa config`, against a fake
// control plane: what is stored, what is printed, and when the platform is asked again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/e2e/control_plane_fake.h"
#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace {

const std::string kProjectId = "0b6b9c3e-5d1f-4c1e-9a51-7d7e4f2f6a10";
const std::string kOtherProjectId = "6c0e2a9b-1b3f-4f0e-8f8a-2f4b7b5d9c21";
const std::string kOrgId = "4a1d6e8f-0c2b-4d3a-9e5f-1a2b3c4d5e6f";
const std::string kOtherOrgId = "9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a";

class Lookups : public ::testing::Test {
 protected:
  void SetUp() override {
    AddOrg(kOrgId, "acme");
    AddOrg(kOtherOrgId, "globex");
    AddProject(kProjectId, "my-proj", kOrgId, "acme");
  }
  void AddOrg(const std::string& id, const std::string& name) {
    pelmo::organizations::v1::OrganizationAndRoles o;
    o.mutable_organization()->set_name("organizations/" + id);
    o.mutable_organization()->set_friendly_name(name);
    cp.organizations.push_back(o);
  }
  void AddProject(const std::string& id, const std::string& name, const std::string& orgId,
                  const std::string& orgName) {
    pelmo::projects::v1::Project p;
    p.set_name("projects/" + id);
    p.set_friendly_name(name);
    p.mutable_owner()->set_name("organizations/" + orgId);
    p.mutable_owner()->set_friendly_name(orgName);
    cp.projects.push_back(p);
  }
  ProcessRun Run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    std::vector<std::string> all = {"--host", cp.address(), "--insecure"};
    all.insert(all.end(), args.begin(), args.end());
    env.emplace("VEXA_TOKEN", "refresh-abc");
    return RunVexa(home, all, env);
  }

  ControlPlane cp;
  Home home;
};

TEST_F(Lookups, SetProjectByFriendlyName_StoresTheIdAndGetProjectPrintsIt) {
  ProcessRun set = Run({"config", "set", "project", "my-proj"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, "Project set to my-proj\n");
  EXPECT_EQ(Run({"config", "get", "project"}).out, kProjectId + "\n");
  EXPECT_EQ(cp.Count("ListProjects"), 1);

  // The cached entry answers without another call.
  ProcessRun get = Run({"config", "get-project"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out,
            "ID                                     NAME      OWNER ID                               OWNER NAME   "
            "OWNER TYPE     \n" +
                kProjectId + "   my-proj   " + kOrgId + "   acme         organization   \n");
  EXPECT_EQ(cp.Count("ListProjects"), 1);
}

TEST_F(Lookups, SetProject_UnknownAndAmbiguousNamesFailWithTheirTexts) {
  AddProject(kOtherProjectId, "my-proj", kOtherOrgId, "globex");
  ProcessRun unknown = Run({"config", "set", "project", "nope"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Error: no projects found with name or id: nope\n");
  EXPECT_EQ(Run({"config", "get", "project"}).err, "unset\n");

  ProcessRun ambiguous = Run({"config", "set", "project", "my-proj"});
  EXPECT_EQ(ambiguous.status, 1);
  EXPECT_EQ(ambiguous.err,
            "Error: more than one project with name my-proj exist, use the --owner flag to select which one you "
            "want: acme, globex\n");
  ProcessRun owned = Run({"config", "set", "project", "my-proj", "--owner", "globex"});
  EXPECT_EQ(owned.status, 0) << owned.err;
  EXPECT_EQ(Run({"config", "get", "project"}).out, kOtherProjectId + "\n");
  ProcessRun uuidOwner = Run({"config", "set", "project", kProjectId, "--owner", "acme"});
  EXPECT_EQ(uuidOwner.err, "Error: passing the --owner flag not supported when using the projects UUID\n");
}

TEST_F(Lookups, SetOrganization_AndGetOrganization) {
  ProcessRun set = Run({"config", "set", "organization", "globex"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, "Organization set to globex\n");
  EXPECT_EQ(Run({"config", "get", "organization"}).out, kOtherOrgId + "\n");
  ProcessRun get = Run({"config", "get-organization"});
  EXPECT_EQ(get.out, "NAME     ID                                     \nglobex   " + kOtherOrgId + "   \n");
  std::string json = Run({"config", "get-organization", "-o", "json-compact"}).out;
  EXPECT_EQ(json.find("{\"ID\":\"" + kOtherOrgId + "\",\"FriendlyName\":\"globex\",\"ExpireDate\":\""), 0u) << json;

  ProcessRun unknown = Run({"config", "set", "organization", "initech"});
  EXPECT_EQ(unknown.err, "Error: no organization found with name: initech\n");
}

TEST_F(Lookups, GetProjectAndOrganization_WhenNothingOrSomethingMissingIsSet) {
  EXPECT_EQ(Run({"config", "get-project"}).err, "No project set.\n");
  EXPECT_EQ(Run({"config", "get-organization"}).err, "No organization set.\n");
  // A configured id the platform does not know is refreshed once, then reported.
  ProcessRun missing = Run({"config", "get-project"}, {{"VEXA_PROJECT", kOtherProjectId}});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.err, "Current project set to " + kOtherProjectId + ", but this project does not exist.\n");
  EXPECT_EQ(cp.Count("ListProjects"), 1);
  // The older variable still works, with a warning.
  ProcessRun older = Run({"config", "get-project"}, {{"PELMO_PROJECT", kProjectId}});
  EXPECT_EQ(older.err, "WARNING: PELMO_PROJECT is deprecated, use VEXA_PROJECT instead\n");
  EXPECT_NE(older.out.find("my-proj"), std::string::npos);
}

TEST_F(Lookups, ExpiredCache_IsRefreshedAndFindsNewProjects) {
  ASSERT_EQ(Run({"config", "set", "project", "my-proj"}).status, 0);
  AddProject(kOtherProjectId, "new-proj", kOrgId, "acme");
  // Found only after a refresh, since the stored list predates it.
  ProcessRun later = Run({"config", "set", "project", "new-proj"});
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(cp.Count("ListProjects"), 2);
  std::string cache = home.Read(".vexa/cache.yaml");
  EXPECT_NE(cache.find("new-proj"), std::string::npos);
}

}  // namespace
}  // namespace vexa::e2e
