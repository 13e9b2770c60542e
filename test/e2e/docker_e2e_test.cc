// `vexa docker` against a fake control plane and a fake region resource API: credentials
// added twice update one secret and one configuration entry, removed ones leave the secret, and
// the listing never shows a password.
#if __has_include(<httplib.h>)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/base64.h"
#include "test/e2e/control_plane_fake.h"
#include "test/e2e/region_fake.h"
#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace docker_e2e {

using nlohmann::json;

const std::string kOrgId = "4a1d6e8f-0c2b-4d3a-9e5f-1a2b3c4d5e6f";
const std::string kProjectId = "0b6b9c3e-5d1f-4c1e-9a51-7d7e4f2f6a10";

class Docker : public ::testing::Test {
 protected:
  void SetUp() override {
    cp.AddShopProject(kProjectId, kOrgId, region.endpoint());
    region.Put("containerregistryconfigs",
               json{{"metadata", {{"name", "default"}, {"namespace", kProjectId}}},
                    {"spec", {{"mappings", {{"keep", "me"}}}}}});
  }
  ProcessRun Run(std::vector<std::string> args) {
    std::vector<std::string> all = {"--host", cp.address(), "--insecure"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"--project", kProjectId});
    return RunVexa(home, all, {{"VEXA_TOKEN", "refresh-abc"}});
  }
  json Config() const { return region.Get("containerregistryconfigs", "default")["spec"]; }
  json Secret(const std::string& name) const { return region.Get("pelmosecrets", name); }

  ControlPlane cp;
  FakeRegion region;
  Home home;
};

TEST_F(Docker, AddTwice_UpdatesTheSecretAndKeepsOneEntry) {
  const std::vector<std::string> add = {"docker", "add-credentials", "--docker-server", "r.example",
                                        "--docker-username", "u", "--docker-password", "p"};
  ProcessRun first = Run(add);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "Credentials secret created.\nCredentials updated.\n");
  json secret = Secret("docker-credentials");
  EXPECT_EQ(secret["spec"]["type"], "kubernetes.io/dockerconfigjson");
  ASSERT_TRUE(secret["spec"]["data"].contains(".dockerconfigjson")) << secret.dump();
  std::string doc;
  ASSERT_TRUE(DecodeBase64(secret["spec"]["data"][".dockerconfigjson"].get<std::string>(), &doc));
  EXPECT_EQ(doc, R"({"auths":{"r.example":{"username":"u","password":"p","auth":"dTpw"}}})");

  std::vector<std::string> again = add;
  again[1] = "update-credentials";
  ProcessRun second = Run(again);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "Credentials secret updated.\nCredentials updated.\n");
  EXPECT_EQ(Config(), json::parse(R"({"mappings":{"keep":"me"},"credentials":[{"name":"docker-credentials"}]})"));
  EXPECT_EQ(region.Requests("PUT", "/containerregistryconfigs/default").size(), 2u);

  // The alias belongs to the command, no longer to the group.
  ProcessRun gone = Run({"update-credentials", "--help"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find("unknown command \"update-credentials\""), std::string::npos) << gone.err;

  // The listing shows the server and user, never the password.
  ProcessRun list = Run({"docker", "list-credentials", "-o", "json"});
  ASSERT_EQ(list.status, 0) << list.err;
  json rows = json::parse(list.out);
  ASSERT_EQ(rows.size(), 1u) << list.out;
  EXPECT_EQ(rows[0]["secretStatus"], "OK");
  EXPECT_EQ(rows[0]["server"], "r.example");
  EXPECT_EQ(list.out.find("dTpw"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find(secret["spec"]["data"][".dockerconfigjson"].get<std::string>()), std::string::npos);
}

TEST_F(Docker, Remove_PrintsTheThreeNotesAndKeepsTheSecret) {
  ASSERT_EQ(Run({"docker", "add-credentials", "--docker-server", "r", "--docker-username", "u", "--docker-password",
                 "p"})
                .status,
            0);
  ProcessRun run = Run({"docker", "remove-credentials", "docker-credentials"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "Secret docker-credentials removed as docker credentials for this project.\n"
            "To remove the secret as well, run vexa secrets delete docker-credentials.\n"
            "It is recommended to not do this immediately as this may prevent services that have not yet picked up "
            "the docker config change from starting.\n");
  EXPECT_FALSE(Config().contains("credentials")) << Config().dump();
  EXPECT_FALSE(Secret("docker-credentials").is_null());

  ProcessRun again = Run({"docker", "remove-credentials", "docker-credentials"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "Error: secret docker-credentials is not configured as docker credentials for this project\n");
}

TEST_F(Docker, FlagRefusals_BeforeAnyRead) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"docker", "add-credentials"}, "Error: --docker-server is required unless --config-only is set\n"},
      {{"docker", "add-credentials", "--docker-server", "r", "--docker-username", "u"},
       "Error: --docker-password is required unless --config-only is set\n"},
      {{"docker", "add-credentials", "--secret-only", "--config-only"},
       "Error: --secret-only and --config-only are mutually exclusive\n"},
  };
  for (const Case& c : cases) {
    ProcessRun run = Run(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_TRUE(region.Requests().empty());

  // --config-only names the default secret without making it.
  ProcessRun only = Run({"docker", "add-credentials", "--config-only"});
  ASSERT_EQ(only.status, 0) << only.err;
  EXPECT_EQ(only.err, "Credentials updated.\n");
  EXPECT_TRUE(Secret("docker-credentials").is_null());
  ProcessRun list = Run({"docker", "list-credentials"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("Secret does not exist"), std::string::npos) << list.out;
}

}  // namespace docker_e2e
}  // namespace vexa::e2e

#endif
