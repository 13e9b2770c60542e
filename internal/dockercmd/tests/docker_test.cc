// The listing row of one configured credential name: its status, the first server's fields,
// and a secret that never carries its data.
#include <gtest/gtest.h>

#include "internal/dockercmd/docker.h"

namespace vexa::dockercmd {
namespace {

namespace k = kinds::v1alpha1;

k::PelmoSecret Secret(std::map<std::string, std::string> data) {
  k::PelmoSecret s;
  s.metadata.name = "creds";
  s.spec.type = "kubernetes.io/dockerconfigjson";
  s.spec.data = std::move(data);
  return s;
}

TEST(DockerCredentialRow, StatusPerDocument) {
  struct Case {
    std::optional<k::PelmoSecret> secret;
    std::string status, server, username, email;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "Secret does not exist", "", "", ""},
      {Secret({{"other", "x"}}), "Missing .dockerconfigjson key", "", "", ""},
      {Secret({{".dockerconfigjson", R"({"auths":{"r":{"username":"u","password":"hunter2"}})"}}),
       "Error decoding docker config json: syntax error at byte 53", "", "", ""},
      {Secret({{".dockerconfigjson", R"({"auths":{"r":{"username":"u","password":"p","email":"e"}}})"}}), "OK", "r",
       "u", "e"},
      {Secret({{".dockerconfigjson", R"({"auths":{"b":{},"a":{"username":"ua"},"c":{}}})"}}),
       "OK (3 auths, showing \"a\")", "a", "ua", ""},
  };
  for (const Case& c : cases) {
    printer::DockerCredential row = dockerCredentialRow("creds", c.secret ? &*c.secret : nullptr);
    SCOPED_TRACE(c.status);
    EXPECT_EQ(row.SecretName, "creds");
    EXPECT_EQ(row.SecretStatus, c.status);
    EXPECT_EQ(row.Server, c.server);
    EXPECT_EQ(row.Username, c.username);
    EXPECT_EQ(row.Email, c.email);
    EXPECT_EQ(row.Secret.has_value(), c.secret.has_value());
    if (row.Secret) EXPECT_TRUE(row.Secret->spec.data.empty());
  }
}

}  // namespace
}  // namespace vexa::dockercmd
