// `vexa projects` against a fake control plane: the group's children, the checks that fail
// before anything is asked, creating the first and a further project, deleting the configured
// one, updates, tokens and the instance types of an older or a current control plane.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test/e2e/control_plane_fake.h"
#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace projects_e2e {

const std::string kOrgId = "4a1d6e8f-0c2b-4d3a-9e5f-1a2b3c4d5e6f";
const std::string kProjectId = "0b6b9c3e-5d1f-4c1e-9a51-7d7e4f2f6a10";

class Projects : public ::testing::Test {
 protected:
  void SetUp() override {
    pelmo::organizations::v1::OrganizationAndRoles o;
    o.mutable_organization()->set_name("organizations/" + kOrgId);
    o.mutable_organization()->set_friendly_name("acme");
    cp.organizations.push_back(o);
    pelmo::users::v1::Region r;
    r.set_name("gcp-us-east1");
    r.set_organization_name("organizations/" + kOrgId);
    r.set_provider("GCP");
    r.set_data_center("us-east1");
    cp.fullRegions.push_back(r);
  }
  void AddProject() {
    pelmo::projects::v1::Project p;
    p.set_name("projects/" + kProjectId);
    p.set_friendly_name("shop");
    p.mutable_owner()->set_name("organizations/" + kOrgId);
    p.mutable_owner()->set_friendly_name("acme");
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

TEST_F(Projects, Help_ListsEveryChildAndTheSettingsAliasReachesSettings) {
  ProcessRun run = Run({"projects", "--help"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* child : {"new ", "delete ", "get ", "list ", "config ", "hostnames ", "instance-types ", "tokens ",
                            "open ", "observability ", "network-policy ", "update ", "regions ", "settings ", "apply ",
                            "export "}) {
    EXPECT_NE(run.out.find(std::string("\n  ") + child), std::string::npos) << child;
  }
  ProcessRun set = Run({"project", "set", "--help"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_NE(set.out.find("vexa projects settings [command]"), std::string::npos) << set.out;
}

TEST_F(Projects, OfflineChecks_FailWithTheirTextsBeforeAnyCall) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"projects", "tokens", "create", "--scope", "projects,user", "--description", "ci"},
       "Error: invalid token scope `projects,user`. Valid token scopes are: all, container_registry, execution, "
       "organizations, projects, user\n"},
      // The scope is judged before the description.
      {{"projects", "tokens", "create", "--scope", "nope"},
       "Error: invalid token scope `nope`. Valid token scopes are: all, container_registry, execution, "
       "organizations, projects, user\n"},
      {{"projects", "tokens", "create", "--scope", "Projects"}, "Error: ---description is required\n"},
      {{"projects", "config", "set", "broker", "--broker-service", "kafka", "--broker-auth", "plain",
        "--broker-bootstrap-servers", "a:9092, b:70000", "--broker-user", "u", "--broker-password-secret", "s/k"},
       "Error: invalid port number for  [b 70000], it must be in the range 0 to 65535\n"},
      {{"projects", "config", "set", "broker", "--broker-service", "kafka", "--broker-auth", "plain",
        "--broker-bootstrap-servers", "a:-1", "--broker-user", "u", "--broker-password-secret", "s/k"},
       "Error: invalid port number for  [a -1], it must be in the range 0 to 65535\n"},
      {{"projects", "config", "set", "broker", "--broker-service", "kafka", "--broker-auth", "plain",
        "--broker-bootstrap-servers", "a:9092,", "--broker-user", "u", "--broker-password-secret", "s/k"},
       "Error: invalid <hostname:port> format for  []\n"},
      {{"projects", "config", "set", "broker", "--broker-service", "kafka", "--broker-ca-cert-secret", "ca"},
       "Error: missing --broker-auth --broker-bootstrap-servers --broker-user --broker-password-secret for Kafka "
       "SASL auth\n"},
      {{"projects", "config", "set", "broker", "--broker-service", "kafka"},
       "Error: you need to provide either --broker-config-file or SASL auth settings --broker-auth "
       "--broker-bootstrap-servers --broker-user --broker-password-secret\n"},
      {{"projects", "config", "set", "broker", "--broker-service", "kafka", "--broker-auth", "plain",
        "--broker-bootstrap-servers", "a:1", "--broker-user", "u", "--broker-password-secret", "s/k/x"},
       "Error: incorrect --broker-password-secret syntax. It needs to be in the format '<secret-name>/<data-key>'\n"},
      {{"projects", "config", "set", "broker", "--broker-service", "Kafka"},
       "Error: unsupported broker service: \"Kafka\", valid types are [google-pubsub, kafka, eventhubs]\n"},
      {{"projects", "config", "set", "broker", "--broker-service", "google-pubsub"},
       "Error: either --gcp-key-secret or --workload-identity must be specified for google-pubsub\n"},
      {{"projects", "update", "shop", "--name", "   "},
       "Error: at least one of --name or --description must be provided\n"},
      {{"projects", "delete", "a", "b"}, "Error: unexpected argument: b\n"},
      {{"projects", "delete"}, "Error: please specify a project name\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ProcessRun run = Run(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_TRUE(cp.Calls().empty());
}

TEST_F(Projects, New_WithoutRegion_PrintsTheRegionsAndCreatesNothing) {
  ProcessRun run = Run({"projects", "new", "demo", "--organization", kOrgId});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "--region is a required flag. The following regions are available: \n\n");
  EXPECT_EQ(run.out,
            "PROVIDER   CLOUD      REGION         ORGANIZATION   ORGANIZATION_ID                        VEXA CONTAINER REGISTRY   \n"
            "GCP        us-east1   gcp-us-east1   acme           4a1d6e8f-0c2b-4d3a-9e5f-1a2b3c4d5e6f                             \n");
  EXPECT_EQ(cp.Count("CreateProject"), 0);

  ProcessRun unknown = Run({"projects", "new", "demo", "--organization", kOrgId, "--region", "GCP-US-EAST1"});
  ASSERT_EQ(unknown.status, 0) << unknown.err;
  EXPECT_EQ(unknown.err, "unknown region. The following regions are available: \n\n");
  EXPECT_EQ(cp.Count("CreateProject"), 0);
}

TEST_F(Projects, New_FirstProjectBecomesTheConfiguredOne_ALaterOneOnlyHints) {
  ProcessRun first = Run({"projects", "new", "demo", "a shop", "--organization", kOrgId, "--region", "gcp-us-east1"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "\n'demo' is now the currently active project.\n");
  ASSERT_EQ(cp.createdProjects.size(), 1u);
  EXPECT_EQ(cp.createdProjects[0].friendly_name(), "demo");
  EXPECT_EQ(cp.createdProjects[0].description(), "a shop");
  EXPECT_EQ(cp.createdProjects[0].region_id(), "gcp-us-east1");
  EXPECT_EQ(cp.createdProjects[0].organization_name(), "organizations/" + kOrgId);
  EXPECT_EQ(Run({"config", "get", "project"}).out, "7e57c0de-0000-4000-8000-000000000001\n");

  ProcessRun second = Run({"projects", "new", "other", "--organization", kOrgId, "--region", "gcp-us-east1"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "\nTo make this the currently active project, run: 'vexa config set project other'\n");
  EXPECT_EQ(Run({"config", "get", "project"}).out, "7e57c0de-0000-4000-8000-000000000001\n");
}

TEST_F(Projects, Delete_PromptsDisabled_DeletesAndClearsTheConfigurationAndCaches) {
  AddProject();
  ASSERT_EQ(Run({"config", "set", "project", kProjectId}).status, 0);
  // Fills the region cache.
  ASSERT_EQ(Run({"projects", "regions", "list"}).status, 0);
  ASSERT_NE(home.Read(".vexa/cache.yaml").find(kProjectId + "-regions"), std::string::npos);

  ProcessRun run = Run({"projects", "delete", kProjectId});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Project \"shop\" has been deleted.\n");
  EXPECT_EQ(cp.deletedProjects, std::vector<std::string>{"projects/" + kProjectId});
  EXPECT_EQ(Run({"config", "get", "project"}).err, "unset\n");
  std::string cache = home.Read(".vexa/cache.yaml");
  EXPECT_EQ(cache.find(kProjectId), std::string::npos) << cache;
}

TEST_F(Projects, Update_BlankNameWithDescription_SendsOnlyTheDescription) {
  AddProject();
  ProcessRun run = Run({"projects", "update", kProjectId, "--name", "  ", "--description", " new words "});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(cp.updatedProjects.size(), 1u);
  const auto& req = cp.updatedProjects[0];
  ASSERT_EQ(req.update_mask().paths_size(), 1);
  EXPECT_EQ(req.update_mask().paths(0), "description");
  EXPECT_EQ(req.project().description(), "new words");
}

TEST_F(Projects, InstanceTypes_OlderControlPlane_AsksForAPlatformUpdate) {
  AddProject();
  cp.instanceTypesUnimplemented = true;
  ProcessRun run = Run({"projects", "instance-types", "list", "--project", kProjectId});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Error: the connected Vexa platform does not support listing instance types yet; a platform update is "
            "required\n");
}

TEST_F(Projects, InstanceTypes_DefaultOutsideTheAllowList_WarnsEvenWhenQuiet) {
  AddProject();
  cp.instanceTypes.add_allowed_instance_types("small");
  cp.instanceTypes.add_allowed_instance_types("large");
  cp.instanceTypes.set_platform_default("medium");
  ProcessRun run = Run({"projects", "instance-types", "list", "--project", kProjectId, "-q", "-o", "json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "Warning: the default instance type medium is not in this project's allowlist; a service deployed "
            "without --instance-type still gets it. Align default and allowed instance types in the organization "
            "config.\n");
  EXPECT_NE(run.out.find("\"instanceType\": \"small\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"default\": false"), std::string::npos) << run.out;
}

TEST_F(Projects, Tokens_CreateSendsTheScopesInOrder_RevokeKeepsTheIdOneSegment) {
  AddProject();
  ProcessRun created = Run({"projects", "tokens", "create", "--project", kProjectId, "--scope", "projects", "--scope",
                            "execution", "--description", "ci", "--use-grpc-web", "--host", cp.webAddress(),
                            "--debug"});
  ASSERT_EQ(created.status, 0) << created.err;
  ASSERT_EQ(cp.createdProjectTokens.size(), 1u);
  const auto& req = cp.createdProjectTokens[0];
  ASSERT_EQ(req.scopes_size(), 2);
  EXPECT_EQ(req.scopes(0), pelmo::auth::v1::PROJECTS);
  EXPECT_EQ(req.scopes(1), pelmo::auth::v1::EXECUTION);
  // The value is the answer, shown once; the debug output never carries it.
  EXPECT_NE(created.out.find("svc-secret-value-0123456789"), std::string::npos) << created.out;
  EXPECT_EQ(created.err.find("svc-secret-value"), std::string::npos) << created.err;

  ProcessRun revoked = Run({"projects", "tokens", "revoke", "../x", "--project", kProjectId});
  ASSERT_EQ(revoked.status, 0) << revoked.err;
  EXPECT_EQ(revoked.err, "Token revoked\n");
  EXPECT_EQ(cp.deletedProjectTokens, std::vector<std::string>{"projects/" + kProjectId + "/tokens/..%2Fx"});
}

}  // namespace projects_e2e
}  // namespace vexa::e2e

namespace vexa::e2e {
namespace projects_e2e {

class ProjectRegions : public Projects {
 protected:
  void SetUp() override {
    Projects::SetUp();
    AddProject();
    for (const char* realm : {"eu", "us"}) {
      pelmo::projects::v1::Region r;
      r.set_name("projects/" + kProjectId + "/regions/" + realm);
      // Nothing listens there: every resource request fails at once.
      r.set_endpoint("https://127.0.0.1:1");
      r.set_insecure_skip_tls_verify(std::string(realm) == "us");
      cp.projectRegions.push_back(r);
    }
  }
};

TEST_F(ProjectRegions, Options_RefuseContradictoryFlagsBeforeAnyRegionIsAsked) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--owner", "acme"}, "Error: --owner flag requires --project flag to be specified too\n"},
      {{"--project", kProjectId, "--region", "ap"}, "Error: region ap not found for project\n"},
      {{"--project", kProjectId, "--region", "eu", "--all-regions"},
       "Error: --region and --all-regions cannot be used together\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = {"projects", "config", "get", "broker"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessRun run = Run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(ProjectRegions, AllRegions_ReportsEachRegionsFailure_WarnsOfAnUnverifiedRegion_AndSucceeds) {
  ProcessRun run = Run({"projects", "config", "get", "broker", "--project", kProjectId, "--all-regions"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("Region: eu\nError running command in region eu: "), 0u) << run.err;
  EXPECT_NE(run.err.find("Warning: region us does not verify the TLS certificate of its resource API "
                         "(https://127.0.0.1:1)"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Region: us\nError running command in region us: "), std::string::npos) << run.err;
}

}  // namespace projects_e2e
}  // namespace vexa::e2e

namespace vexa::e2e {
namespace projects_e2e {

// The browser opener is a script first on PATH that writes down what it was given. The program
// does not wait for the opener, so its note may land a moment after the program has ended.
std::string WaitForFile(const Home& home, const std::string& name) {
  for (int i = 0; i < 500 && home.Read(name).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return home.Read(name);
}

TEST_F(Projects, Open_HandsTheDashboardAddressToTheBrowserOpener_OnlyWebAddresses) {
  AddProject();
  std::string bin = home.path() + "/bin";
  home.Write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + home.path() + "/opened\"\n");
  ASSERT_EQ(::chmod((bin + "/xdg-open").c_str(), 0755), 0);
  std::map<std::string, std::string> env = {{"PATH", bin + ":/usr/local/bin:/usr/bin:/bin"}};

  ProcessRun run = Run({"projects", "open", "--project", kProjectId}, env);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(WaitForFile(home, "opened"), "https://console.example/projects/" + kProjectId + "/dashboard\n");

  // An address the control plane names in another scheme is shown, never opened.
  cp.uiBaseUrl = "file:///etc";
  ProcessRun other = Run({"projects", "open", "--project", kProjectId}, env);
  EXPECT_EQ(home.Read("opened"), "https://console.example/projects/" + kProjectId + "/dashboard\n");
  EXPECT_NE(other.out.find("file:///etc/projects/" + kProjectId + "/dashboard"), std::string::npos)
      << other.out << other.err;
}

}  // namespace projects_e2e
}  // namespace vexa::e2e

namespace vexa::e2e {
namespace projects_e2e {

class Hostnames : public Projects {
 protected:
  void SetUp() override {
    Projects::SetUp();
    AddProject();
    for (const char* realm : {"eu", "us"}) {
      pelmo::projects::v1::Region r;
      r.set_name("projects/" + kProjectId + "/regions/" + realm);
      r.set_apps_domain_name(std::string(realm) + ".apps.example");
      r.set_global_routes_domain_name("global.example");
      r.set_ingress_cname_address(std::string("ingress.") + realm + ".example");
      cp.projectRegions.push_back(r);
    }
    pelmo::projects::v1::Hostname generated;
    generated.set_name("brave-fox");
    generated.set_is_generated(true);
    cp.hostnames.push_back(generated);
    pelmo::projects::v1::Hostname global;
    global.set_name("calm-owl");
    global.set_is_generated(true);
    global.set_global(true);
    cp.hostnames.push_back(global);
    pelmo::projects::v1::Hostname custom;
    custom.set_name("shop.acme.example");
    cp.hostnames.push_back(custom);
  }
};

TEST_F(Hostnames, List_OneRowPerRegion_OneGlobalRow_CustomNamesShowTheirCnameTarget) {
  ProcessRun run = Run({"projects", "hostnames", "list", "--project", kProjectId});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "HOSTNAME                    REGION   CNAME                \n"
            "brave-fox.eu.apps.example   eu                            \n"
            "brave-fox.us.apps.example   us                            \n"
            "calm-owl.global.example     global                        \n"
            "shop.acme.example           eu       ingress.eu.example   \n"
            "shop.acme.example           us       ingress.us.example   \n");
}

TEST_F(Hostnames, Remove_FindsALabelCompletedByTheFirstRegionOnly) {
  struct Case {
    std::string typed;
    std::string deleted;  // empty: not found
  };
  for (const Case& c : std::vector<Case>{{"brave-fox", "brave-fox"},
                                         {"brave-fox.eu.apps.example", "brave-fox"},
                                         {"calm-owl.global.example", "calm-owl"},
                                         {"brave-fox.us.apps.example", ""}}) {
    SCOPED_TRACE(c.typed);
    cp.deletedHostnames.clear();
    ProcessRun run = Run({"projects", "hostnames", "remove", c.typed, "--project", kProjectId});
    if (c.deleted.empty()) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "Error: hostname not found\n");
      EXPECT_TRUE(cp.deletedHostnames.empty());
    } else {
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "Hostname removed.\n");
      EXPECT_EQ(cp.deletedHostnames, std::vector<std::string>{"projects/" + kProjectId + "/hostnames/" + c.deleted});
    }
  }
}

}  // namespace projects_e2e
}  // namespace vexa::e2e

namespace vexa::e2e {
namespace projects_e2e {

TEST_F(ProjectRegions, WorkloadIdentityInfo_ChosenRegionGetsItsCloudsSetUp_OtherwiseTheRows) {
  cp.projectRegions[0].mutable_workload_identity()->mutable_aws()->set_oidc_issuer("https://oidc.eu.example");
  cp.projectRegions[1].mutable_workload_identity()->mutable_azure()->set_oidc_issuer("https://oidc.us.example");

  ProcessRun aws = Run({"projects", "regions", "workload-identity-info", "--project", kProjectId, "--region", "eu",
                        "--service-name", "shop", "-q"});
  ASSERT_EQ(aws.status, 0) << aws.err;
  EXPECT_NE(aws.out.find("--tags Key=vexa-region,Value=eu"), std::string::npos) << aws.out;
  EXPECT_NE(aws.out.find("\"Federated\": \"arn:aws:iam::<AWS ACCOUNT ID>:oidc-provider/oidc.eu.example\""),
            std::string::npos)
      << aws.out;
  EXPECT_NE(aws.out.find("\"oidc.eu.example:sub\": \"system:serviceaccount:" + kProjectId + ":plx-shop\""),
            std::string::npos)
      << aws.out;

  ProcessRun rows = Run({"projects", "regions", "workload-identity-info", "--project", kProjectId});
  ASSERT_EQ(rows.status, 0) << rows.err;
  EXPECT_EQ(rows.err, "Select a region using --region to get more detailed information\n");
  EXPECT_NE(rows.out.find("https://oidc.us.example"), std::string::npos) << rows.out;

  ProcessRun missing = Run({"projects", "regions", "workload-identity-info", "--project", kProjectId, "--region", "ap"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: region ap not found in project\n");
}

}  // namespace projects_e2e
}  // namespace vexa::e2e
