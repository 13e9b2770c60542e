// `vexa auth container-registry` and `vexa container-registry push` against a fake control
// plane, a fake engine socket and shell stand-ins for the engine's command line and the
// credential helper: the engine configuration keeps what it had, a second configure changes
// nothing, podman is not held to Docker's version floor, and a push to a two-region project
// tags, pushes and tidies up.
#if __has_include(<httplib.h>)

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/base/base64.h"
#include "internal/client/tests/fake_registry.h"
#include "test/e2e/control_plane_fake.h"
#include "test/e2e/region_fake.h"
#include "test/e2e/vexa_process.h"
#include "test/support/fake_engine.h"
#include "test/support/paths.h"

namespace vexa::e2e {
namespace registry_e2e {

using nlohmann::ordered_json;

const std::string kOrgId = "4a1d6e8f-0c2b-4d3a-9e5f-1a2b3c4d5e6f";
const std::string kProjectId = "0b6b9c3e-5d1f-4c1e-9a51-7d7e4f2f6a10";

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    cp.AddShopProject(kProjectId, kOrgId, region.endpoint()).set_container_registry("eu.vxcr.test");
    pelmo::projects::v1::Region us;
    us.set_name("projects/" + kProjectId + "/regions/us");
    us.set_endpoint(region.endpoint());
    us.set_container_registry("us.vxcr.test");
    cp.projectRegions.push_back(us);
    pelmo::users::v1::Region offered;
    offered.set_name("eu");
    offered.set_provider("gcp");
    offered.set_data_center("europe-west1");
    offered.set_organization_name("organizations/" + kOrgId);
    offered.set_container_registry("eu.vxcr.test");
    cp.fullRegions.push_back(offered);
    pelmo::organizations::v1::OrganizationAndRoles org;
    org.mutable_organization()->set_name("organizations/" + kOrgId);
    org.mutable_organization()->set_friendly_name("acme");
    cp.organizations.push_back(org);

    // The credential helper calls this build back, as the installed one calls `vexa`.
    Script("docker-credential-vexa", "exec " + ShellQuoted(VEXA_BINARY) +
                                         " auth container-registry credentials \"$@\"\n");
    home.Write("dc/config.json", R"({"auths":{"r.example":{"auth":"dTpw"}},"credsStore":"desktop"})");
    ::chmod((home.path() + "/dc/config.json").c_str(), 0640);
  }

  // A program in the test's own PATH folder.
  void Script(const std::string& name, const std::string& body) const {
    home.Write("bin/" + name, "#!/bin/sh\n" + body);
    ::chmod((home.path() + "/bin/" + name).c_str(), 0755);
  }
  // A `docker` (or `podman`) that reports `version` and logs its pushes.
  void Engine(const std::string& name, const std::string& version) const {
    Script(name, "case \"$1\" in\n"
                 "  version) echo " + version + " ;;\n"
                 "  push) echo \"$2\" >> \"$HOME/pushes\" ;;\n"
                 "  *) exit 3 ;;\n"
                 "esac\n");
  }

  ProcessRun Run(std::vector<std::string> args) {
    std::vector<std::string> all = {"--host", cp.address(), "--insecure"};
    all.insert(all.end(), args.begin(), args.end());
    return RunVexa(home, all,
                   {{"VEXA_TOKEN", "refresh-abc"},
                    {"PATH", home.path() + "/bin"},
                    {"DOCKER_CONFIG", home.path() + "/dc"},
                    {"DOCKER_HOST", "unix://" + engine.path()}});
  }
  ordered_json Config() const { return ordered_json::parse(home.Read("dc/config.json")); }

  ControlPlane cp;
  FakeRegion region;
  Home home;
  testsupport::FakeEngine engine{"1.43"};
};

TEST_F(Registry, Configure_MapsEveryHostOnce_KeepsTheFileAndItsMode) {
  Engine("docker", "24.0.7");
  ProcessRun first = Run({"auth", "container-registry", "configure", "--disable-prompt"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out.rfind("Docker configuration file successfully updated.\n"
                            "Available Vexa Container Registry hosts per region:\n", 0), 0u) << first.out;
  EXPECT_NE(first.out.find("eu.vxcr.test"), std::string::npos) << first.out;
  EXPECT_EQ(Config().dump(), R"({"auths":{"r.example":{"auth":"dTpw"}},"credsStore":"desktop",)"
                             R"("credHelpers":{"eu.vxcr.test":"vexa"}})");
  struct stat st{};
  ASSERT_EQ(::stat((home.path() + "/dc/config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The helper on PATH was current (it is this build), so nothing was installed beside it.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(VEXA_BINARY).parent_path() / "docker-credential-vexa"));

  ProcessRun second = Run({"auth", "container-registry", "configure", "--disable-prompt"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out.find("successfully updated"), std::string::npos) << second.out;

  // The engine asks the helper; every host gets the same answer.
  ProcessRun get = Run({"auth", "container-registry", "credentials", "get"});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "{\"Username\":\"_\",\"Secret\":\"vxcr-1\"}\n");
  ProcessRun erase = Run({"auth", "container-registry", "credentials", "erase"});
  EXPECT_EQ(erase.status, 1);
  EXPECT_EQ(erase.err, "Error: unknown command '[erase]'\n");
}

TEST_F(Registry, Configure_VersionFloorHoldsOnlyForDocker) {
  Engine("docker", "17.12.0");
  ProcessRun old = Run({"auth", "container-registry", "configure"});
  EXPECT_EQ(old.status, 1);
  EXPECT_EQ(old.err, "Error: vexa container registry requires Docker 'v18.3.0' or higher to be installed, you have "
                     "Client: 'v17.12.0' Server 'v17.12.0'\n");

  std::filesystem::remove(home.path() + "/bin/docker");
  Engine("podman", "4.9");
  ProcessRun podman = Run({"auth", "container-registry", "configure"});
  ASSERT_EQ(podman.status, 0) << podman.err;
  EXPECT_EQ(Config()["credHelpers"]["eu.vxcr.test"], "vexa");
}

TEST_F(Registry, Push_TagsPushesBothAndKeepsThePrimaryTag) {
  Engine("docker", "24.0.7");
  engine.SetAnswer("GET /v1.43/images/json?all=1 ", 200, R"([{"RepoTags":["shop:latest"]}])");
  engine.SetAnswer("/tag?repo=", 201, "");
  engine.SetAnswer("shop:latest/json ", 200, R"({"Architecture":"amd64"})");
  engine.SetAnswer("DELETE /v1.43/images/", 200, "[]");

  ProcessRun run = Run({"container-registry", "push", "shop", "--project", "shop"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Docker configuration file successfully updated.\n"
            "Generating Vexa image tags for project regions...\n"
            "Pushing image shop:latest to region: eu...\n"
            "Pushing image shop:latest to region: us...\n"
            "When deploying an Vexa service using this image, use the primary region image tag:\n"
            "\teu.vxcr.test/acme/shop/shop:latest\n\n");
  EXPECT_EQ(home.Read("pushes"), "eu.vxcr.test/acme/shop/shop:latest\nus.vxcr.test/acme/shop/shop:latest\n");
  // The project's second registry is mapped too, though the user's regions do not list it.
  EXPECT_EQ(Config()["credHelpers"]["us.vxcr.test"], "vexa");
  std::vector<std::string> deletes;
  for (const auto& line : engine.requests()) {
    if (line.rfind("DELETE ", 0) == 0) deletes.push_back(line);
  }
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_NE(deletes[0].find("/images/us.vxcr.test/acme/shop/shop:latest?"), std::string::npos) << deletes[0];

  ProcessRun missing = Run({"container-registry", "push", "web:2", "--project", "shop"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: cannot find local docker image with name `web:2`\n");
}

TEST_F(Registry, DeployPush_PushesBeforeItDeploys) {
  Engine("docker", "24.0.7");
  engine.SetAnswer("GET /v1.43/images/json?all=1 ", 200, R"([{"RepoTags":["shop:1"]}])");
  engine.SetAnswer("/tag?repo=", 201, "");
  engine.SetAnswer("shop:1/json ", 200, R"({"Architecture":"amd64"})");
  engine.SetAnswer("DELETE /v1.43/images/", 200, "[]");
  region.Put("pelmostores", nlohmann::json{{"metadata",
                                             {{"name", "main"}, {"annotations", {{"pelmo.dev/default-store", "true"}}}}}});

  ProcessRun run = Run({"services", "deploy", "shop", "shop:1", "--push", "--project", "shop"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(home.Read("pushes"), "eu.vxcr.test/acme/shop/shop:1\nus.vxcr.test/acme/shop/shop:1\n");
  EXPECT_EQ(run.out.find("When deploying"), std::string::npos) << run.out;
  EXPECT_EQ(region.Get("pelmoservices", "shop")["spec"]["containers"][0]["image"], "eu.vxcr.test/acme/shop/shop:1");
}

// The registry itself over HTTPS on loopback, trusted through SSL_CERT_FILE.
class RegistryCalls : public Registry {
 protected:
  void SetUp() override {
    Registry::SetUp();
    cp.fullRegions[0].set_container_registry(fake.host());
  }
  ProcessRun Cr(std::vector<std::string> args) {
    std::vector<std::string> all = {"--host", cp.address(), "--insecure", "container-registry"};
    all.insert(all.end(), args.begin(), args.end());
    return RunVexa(home, all, {{"VEXA_TOKEN", "refresh-abc"}, {"SSL_CERT_FILE", ca.caFile}});
  }
  std::string Basic() const { return "Basic " + EncodeBase64("_:vxcr-1"); }

  Home certs;
  client::testing::TestCA ca = client::testing::TestCA::Write(certs.path());
  client::testing::FakeRegistry fake{ca};
};

TEST_F(RegistryCalls, Refusals_BeforeAnyRegistryCall) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string h = fake.host();
  const std::vector<Case> cases = {
      {{"list-images"}, "Error: please input the parameter '--hostname <hostname>' from the following host list [" + h +
                            "], or input the parameter '--repository <repository>'\n"},
      {{"list-images", "--hostname", h, "--repository", h + "/acme"},
       "Error: the parameter '--hostname <hostname>' cannot work with the parameter '--repository <repository>'\n"},
      {{"list-images", "--repository", h},
       "Error: repository should be in syntax '<hostname>/<org>/<project>' or '<hostname>/<user>/<project>' or "
       "'<hostname>/<org>'\n"},
      {{"list-images", "--repository", h + "/a/b/c"},
       "Error: repository should be in syntax '<hostname>/<org>/<project>' or '<hostname>/<user>/<project>' or "
       "'<hostname>/<org>'\n"},
      {{"list-images", "--hostname", "evil.example"}, "Error: the host 'evil.example' is invalid. Please try [" + h + "]\n"},
      // The token never goes to a host outside the user's registries.
      {{"list-tags", "evil.example/acme/web"},
       "Error: the image hostname 'evil.example' is unknown. The following is a list of known PLCR hostnames, [" + h +
           "]\n"},
      {{"delete-image", "evil.example/acme/shop/web:1"},
       "Error: the image hostname 'evil.example' is unknown. The following is a list of known PLCR hostnames, [" + h +
           "]\n"},
      {{"list-tags"}, "Error: please specify an image name\n"},
      {{"delete-image", h + "/web"},
       "Error: invalid image path: " + h +
           "/web. Please check available image paths with 'vexa container-registry list --hostname <hostname>'\n"},
  };
  for (const Case& c : cases) {
    ProcessRun run = Cr(c.args);
    EXPECT_EQ(run.status, 1) << c.args[0];
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_TRUE(fake.Calls().empty());
  EXPECT_EQ(cp.Count("CreateContainerRegistryToken"), 0);
}

TEST_F(RegistryCalls, ListImagesListTagsDelete_WithTheirCredentials) {
  const std::string h = fake.host();
  fake.Script("/management/list", {{200, R"({"images":["a/b/web","a/b/api"]})"}});
  fake.Script("/auth", {{200, R"({"token":"bearer-1"})"}});
  fake.Script("/v2/acme/web/tags/list", {{200, R"({"name":"acme/web","tags":["1","latest"]})"}});
  fake.Script("/management/delete", {{200, R"({"image":"acme/shop/we b#x:1"})"}});

  ProcessRun images = Cr({"list-images", "--repository", h + "/acme/"});
  ASSERT_EQ(images.status, 0) << images.err;
  EXPECT_EQ(images.out, "a/b/web\na/b/api\n");
  ProcessRun tags = Cr({"list-tags", h + "/acme/web"});
  ASSERT_EQ(tags.status, 0) << tags.err;
  EXPECT_EQ(tags.out, "1\nlatest\n");
  ProcessRun deleted = Cr({"delete-image", h + "/acme/shop/we b#x:1"});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "acme/shop/we b#x:1 has been deleted\n");

  auto calls = fake.Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].target, "/management/list?path=/acme");
  EXPECT_EQ(calls[0].Get("Authorization"), Basic());
  EXPECT_EQ(calls[1].target, "/auth?service=pelmo-container-registry-authorization&scope=repository:acme/web:pull");
  EXPECT_EQ(calls[1].Get("Authorization"), Basic());
  EXPECT_EQ(calls[2].target, "/v2/acme/web/tags/list");
  EXPECT_EQ(calls[2].Get("Authorization"), "Bearer bearer-1");
  EXPECT_EQ(calls[3].method, "DELETE");
  EXPECT_EQ(calls[3].target, "/management/delete?path=/acme/shop/we%20b%23x:1");
  // One token, cached between runs.
  EXPECT_EQ(cp.Count("CreateContainerRegistryToken"), 1);
}

}  // namespace registry_e2e
}  // namespace vexa::e2e

#endif
