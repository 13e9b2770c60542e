// `vexa routes` and `vexa projects network-policy` against a fake control plane (host names)
// and a fake region resource API that keeps objects in memory: field edits, export then apply,
// generated host names (also through `projects apply`), the host-name notes, the editor loop
// with prompts off, and flag values refused before anything is written.
#if __has_include(<httplib.h>)

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test/e2e/control_plane_fake.h"
#include "test/e2e/region_fake.h"
#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace routes_e2e {

using nlohmann::json;

const std::string kOrgId = "4a1d6e8f-0c2b-4d3a-9e5f-1a2b3c4d5e6f";
const std::string kProjectId = "0b6b9c3e-5d1f-4c1e-9a51-7d7e4f2f6a10";

class Routes : public ::testing::Test {
 protected:
  void SetUp() override {
    pelmo::projects::v1::Project p;
    p.set_name("projects/" + kProjectId);
    p.set_friendly_name("shop");
    p.mutable_owner()->set_name("organizations/" + kOrgId);
    p.mutable_owner()->set_friendly_name("acme");
    cp.projects.push_back(p);
    cp.projectRegions.push_back(Region("eu", true));
    pelmo::projects::v1::Hostname known;
    known.set_name("web.example");
    cp.hostnames.push_back(known);
    region.Put("pelmoroutes", json::parse(R"({"apiVersion":"pelmo.dev/v1alpha1","kind":"PelmoRoute",)"
                                          R"("metadata":{"name":"web","namespace":")" +
                                          kProjectId +
                                          R"("},"spec":{"host":"web.example","routes":[)"
                                          R"({"prefix":"/a","route":{"service":"web"}},)"
                                          R"({"prefix":"/b","allowStreaming":true,"route":{"service":"b"}}],)"
                                          R"("corsPolicy":{"allowOrigins":["https://shop.example"]}}})"));
    region.Put("pelmonetworkpolicies", json::parse(R"({"metadata":{"name":"default"},"spec":{"ingress":[{}]}})"));
  }
  pelmo::projects::v1::Region Region(const std::string& realm, bool primary) {
    pelmo::projects::v1::Region r;
    r.set_name("projects/" + kProjectId + "/regions/" + realm);
    r.set_endpoint(region.endpoint());
    r.set_primary(primary);
    r.set_apps_domain_name(realm + ".apps.example");
    r.set_global_routes_domain_name("global.example");
    r.set_ingress_cname_address(realm + ".ingress.example");
    return r;
  }
  ProcessRun Run(std::vector<std::string> args, const std::string& input = {},
                 std::map<std::string, std::string> env = {}) {
    std::vector<std::string> all = {"--host", cp.address(), "--insecure", "--project", kProjectId};
    all.insert(all.end(), args.begin(), args.end());
    env.emplace("VEXA_TOKEN", "refresh-abc");
    return RunVexa(home, all, env, input);
  }
  size_t Writes() const {
    return region.Requests("PUT").size() + region.Requests("POST").size() + region.Requests("DELETE").size();
  }

  ControlPlane cp;
  FakeRegion region;
  Home home;
};

TEST_F(Routes, Update_ChangesOnlyTheNamedPrefix_AndAnUnknownRemovalIsNoChange) {
  json before = region.Get("pelmoroutes", "web");
  ProcessRun run = Run({"routes", "update", "web", "--remove-path", "/x", "--path", "/a=other"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Route updated.\n");
  json spec = region.Get("pelmoroutes", "web")["spec"];
  before["spec"]["routes"][0]["route"]["service"] = "other";
  EXPECT_EQ(spec, before["spec"]);
}

TEST_F(Routes, ExportThenApply_SendsTheSameSpec_AndADocumentForAnotherRouteIsRefused) {
  const std::string file = home.path() + "/r.yaml";
  ProcessRun exported = Run({"routes", "export", "web", "-f", file});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(home.Read("r.yaml"),
            "metadata:\n  name: web\nresource: Route\nresourceVersion: v1\nspec:\n  corsPolicy:\n    allowOrigins:\n"
            "    - https://shop.example\n  host: web.example\n  routes:\n  - prefix: /a\n    route:\n      service: web\n"
            "  - allowStreaming: true\n    prefix: /b\n    route:\n      service: b\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  json stored = region.Get("pelmoroutes", "web")["spec"];
  ProcessRun applied = Run({"routes", "apply", "-f", file});
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.err, "Route updated.\n");
  auto puts = region.Requests("PUT", "/pelmoroutes/web");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(json::parse(puts[0].body)["spec"], stored);

  home.Write("other.yaml", "resource: Route\nresourceVersion: v1\nmetadata: {name: api}\nspec: {routes: [{prefix: /}]}\n");
  const std::string other = home.path() + "/other.yaml";
  ProcessRun refused = Run({"routes", "update", "web", "-f", other});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: route descriptor " + other + " is for route 'api', not 'web'\n");
  EXPECT_EQ(region.Requests("PUT").size(), 1u);
}

TEST_F(Routes, Apply_NewRouteWithoutHost_GetsAGeneratedOne) {
  ProcessRun run = Run({"routes", "apply"},
                       "resource: Route\nresourceVersion: v1\nmetadata: {name: api}\nspec: {routes: [{prefix: /, route: "
                       "{service: api}}]}\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Generated hostname: gen-1.eu.apps.example\nRoute created.\n");
  EXPECT_EQ(region.Get("pelmoroutes", "api")["spec"]["host"], "gen-1.eu.apps.example");
  ASSERT_EQ(cp.createdHostnames.size(), 1u);
  EXPECT_TRUE(cp.createdHostnames[0].is_generated());

  ProcessRun regional = Run({"routes", "apply"},
                            "resource: Route\nresourceVersion: v1\nmetadata: {name: api, region: eu}\nspec: {routes: "
                            "[{prefix: /}]}\n");
  EXPECT_EQ(regional.status, 1);
  EXPECT_EQ(regional.err, "Error: metadata.region is not supported by this command, use --region instead\n");
}

TEST_F(Routes, ProjectsApply_NewRouteWithoutHost_IsCreatedWithAGeneratedHost) {
  home.Write("p.yaml", "resource: Route\nresourceVersion: v1\nmetadata: {name: api}\nspec: {routes: [{prefix: /}]}\n");
  ProcessRun run = Run({"projects", "apply", "-f", home.path() + "/p.yaml"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("  Route: api (created)\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\n    hostname: gen-1.eu.apps.example\n"), std::string::npos) << run.err;
  EXPECT_EQ(region.Get("pelmoroutes", "api")["spec"]["host"], "gen-1.eu.apps.example");
}

TEST_F(Routes, HostnameNotes_ANewHostOfOneRegionGetsTheCnameNote_AKnownHostNone) {
  ProcessRun one = Run({"routes", "create", "shop", "--hostname", "shop.example", "--path", "/=web"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.err,
            "Hostname 'shop.example' has been added to this project. To provision it, ensure that this hostname has a "
            "CNAME record pointing to:\neu.ingress.example\n\nRoute created\n");
  ASSERT_EQ(cp.createdHostnames.size(), 1u);
  EXPECT_EQ(cp.createdHostnames[0].name(), "shop.example");
  EXPECT_FALSE(cp.createdHostnames[0].is_generated());

  // Known now: nothing more to say.
  ProcessRun again = Run({"routes", "update", "shop", "--path", "/b=web"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "Route updated.\n");
}

TEST_F(Routes, HostnameNotes_ASharedRouteOfSeveralRegions_NeedsGeoRecords_AndAGeneratedLookingHostIsFlagged) {
  cp.projectRegions.push_back(Region("us", false));
  ProcessRun run = Run({"routes", "create", "gen", "--hostname", "x.eu.apps.example", "--path", "/=web"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "Hostname 'x.eu.apps.example' looks like an Vexa generated hostname, but is not part of this project. "
            "This route will not work.\n"
            "Hostname 'x.eu.apps.example' has been added to this project. To provision it for this multi region "
            "project, you need to set up geo DNS CNAME records to point to the following regions:\n\n"
            "eu: eu.ingress.example\nus: us.ingress.example\n"
            "Hostname 'x.eu.apps.example' has been added to this project. To provision it, ensure that this hostname "
            "has a CNAME record pointing to:\neu.ingress.example\n\nRoute created\n");

  // A route kept in one region needs that region's record only.
  ProcessRun regional = Run({"routes", "create", "local", "--region", "us", "--hostname", "us-only.example", "--path",
                             "/=web"});
  ASSERT_EQ(regional.status, 0) << regional.err;
  EXPECT_EQ(regional.err,
            "Hostname 'us-only.example' has been added to this project. To provision it, ensure that this hostname "
            "has a CNAME record pointing to:\nus.ingress.example\n\nRoute created\n");
  EXPECT_EQ(region.Get("pelmoroutes", "local")["spec"]["resourceSync"]["mode"], "regional");
}

TEST_F(Routes, Credentials_NeverLeaveTheMachine_AndAreStoredHashed) {
  ProcessRun run = Run({"routes", "update", "web", "--http-basic-credentials", "bob=pa55word"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(region.Get("pelmoroutes", "web")["spec"]["validation"]["httpBasic"]["passwordHashes"]["bob"],
            "sha256:TBubs0BfU89Gcxr4nwewHR/+l0+UTYEIXLliq8Re6cM=");
  // The host-name check reached the control plane with the command line in its headers.
  bool sawCall = false;
  for (const Call& c : cp.Calls()) {
    sawCall = sawCall || c.Get("cli-command-args") == "vexa routes update";
    for (const auto& [key, value] : c.metadata) EXPECT_EQ(value.find("pa55word"), std::string::npos) << key;
  }
  EXPECT_TRUE(sawCall);
}

class RouteEditor : public Routes {
 protected:
  // An editor that counts its runs and puts `fixture` in place of the file it is given.
  std::map<std::string, std::string> Editor(const std::string& fixture) {
    home.Write("fixture.yaml", fixture);
    home.Write("editor.sh", "#!/bin/sh\necho run >> \"$HOME/editor.log\"\ncp \"$HOME/fixture.yaml\" \"$1\"\n");
    const std::string script = home.path() + "/editor.sh";
    EXPECT_EQ(::chmod(script.c_str(), 0755), 0);
    return {{"EDITOR", script}};
  }
};

TEST_F(RouteEditor, InvalidYamlWithPromptsOff_FailsOnceInsteadOfLooping) {
  ProcessRun run = Run({"routes", "edit", "web", "--disable-prompt"}, "", Editor("routes: [unclosed\n"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("Error: error parsing YAML: yaml: line ", 0), 0u) << run.err;
  EXPECT_EQ(home.Read("editor.log"), "run\n");
  EXPECT_TRUE(region.Requests("PUT").empty());
}

TEST_F(RouteEditor, EditedSpecReplacesTheStoredOne) {
  ProcessRun run = Run({"routes", "edit", "web"}, "",
                       Editor("host: web.example\nroutes:\n- prefix: /c\n  route: {service: c}\nunknown: dropped\n"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Route updated.\n");
  EXPECT_EQ(region.Get("pelmoroutes", "web")["spec"],
            json::parse(R"({"host":"web.example","routes":[{"prefix":"/c","route":{"service":"c"}}]})"));
}

TEST_F(Routes, NetworkPolicy_PortBeyond32Bits_IsRefusedAndNothingWritten) {
  ProcessRun run = Run({"projects", "network-policy", "add", "ingress-rule", "--port", "4294967296"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: invalid port \"4294967296\": the number does not fit in 32 bits\n");
  EXPECT_EQ(Writes(), 0u);
}

TEST_F(Routes, NetworkPolicy_AddRemoveExportApply) {
  ProcessRun added = Run({"projects", "netpol", "add", "egress-rule", "--port", "8080-8090/udp", "--to",
                          "cidr:10.0.0.0/8,10.1.0.0/16", "--to", "service:orders@p-2"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.err, "Egress rule added. There are now 1 egress rule(s).\n");

  ProcessRun shown = Run({"projects", "network-policy", "get"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out,
            "Vexa Network Policy Configuration\n=================================\n\nIngress Rules:\n  [1]\n"
            "    Ports: (all)\n    From: (all)\n\nEgress Rules:\n  [1]\n    Ports:\n      8080-8090/UDP\n    To:\n"
            "      CIDR: 10.0.0.0/8 (except 10.1.0.0/16)\n      Service: orders (project: p-2)\n\n");

  ProcessRun outOfRange = Run({"projects", "network-policy", "remove", "ingress-rule", "4"});
  EXPECT_EQ(outOfRange.status, 1);
  EXPECT_EQ(outOfRange.err, "Error: ingress rule index 4 is out of range, there are 1 ingress rule(s)\n");
  ProcessRun word = Run({"projects", "network-policy", "remove", "ingress-rule", "one"});
  EXPECT_EQ(word.status, 1);
  EXPECT_EQ(word.err,
            "Error: invalid rule index \"one\", expected a positive number as shown by `vexa project network-policy "
            "get`\n");
  const size_t writes = Writes();

  ProcessRun exported = Run({"projects", "network-policy", "export"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out,
            "resource: NetworkPolicy\nresourceVersion: v1\nspec:\n  egress:\n  - ports:\n    - endPort: 8090\n"
            "      port: 8080\n      protocol: UDP\n    to:\n    - ipBlock:\n        cidr: 10.0.0.0/8\n        except:\n"
            "        - 10.1.0.0/16\n    - projectId: p-2\n      service: orders\n  ingress:\n  - {}\n\n");
  json stored = region.Get("pelmonetworkpolicies", "default")["spec"];
  ProcessRun applied = Run({"projects", "network-policy", "apply"}, exported.out);
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.err,
            "Network policy configuration updated. The new configuration will not be applied to existing services "
            "until they are restarted.\n");
  EXPECT_EQ(Writes(), writes + 1);
  EXPECT_EQ(region.Get("pelmonetworkpolicies", "default")["spec"], stored);

  ProcessRun removed = Run({"projects", "network-policy", "remove", "egress-rule", "1"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.err, "Egress rule removed. There are now 0 egress rule(s).\n");
  EXPECT_FALSE(region.Get("pelmonetworkpolicies", "default")["spec"].contains("egress"));
}

}  // namespace routes_e2e
}  // namespace vexa::e2e

#endif
