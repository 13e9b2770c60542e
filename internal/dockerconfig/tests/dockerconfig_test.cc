// The credentials document: its exact bytes, the first-server pick, and errors that never
// quote the document.
#include <gtest/gtest.h>

#include "internal/dockerconfig/dockerconfig.h"

namespace vexa::dockerconfig {
namespace {

TEST(DockerConfig, Generate_MembersInOrderEmptyOnesLeftOut) {
  auto full = generateDockerConfigJSON("r.example:5000", "u", "p", "e@x");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(*full, R"({"auths":{"r.example:5000":{"email":"e@x","username":"u","password":"p","auth":"dTpw"}}})");
  auto bare = generateDockerConfigJSON("r", "", "", "");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(*bare, R"({"auths":{"r":{"auth":"Og=="}}})");
}

TEST(DockerConfig, PickFirst_ByteOrderOfServers) {
  auto doc = parseDockerConfig(R"({"auths":{"b":{"username":"ub"},"a":{"username":"ua","email":"ea"},"c":{}}})");
  ASSERT_TRUE(doc.ok());
  firstAuthsEntry first = pickFirstAuthsEntry(&*doc);
  EXPECT_EQ(first.server, "a");
  EXPECT_EQ(first.entry.username, "ua");
  EXPECT_EQ(first.entry.email, "ea");
  EXPECT_EQ(first.count, 3u);
  EXPECT_EQ(pickFirstAuthsEntry(nullptr).count, 0u);
  auto empty = parseDockerConfig("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(pickFirstAuthsEntry(&*empty).server, "");
}

TEST(DockerConfig, Errors_NameOnlyThePosition) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"({"auths":{"r":{"password":"hunter2"}})", "syntax error at byte 38"},
      {R"({"auths":{"r":{"password":12345}}})", "auths.r.password is not a string"},
      {R"({"auths":["hunter2"]})", "auths is not an object"},
      {R"("hunter2")", "the document is not an object"},
  };
  for (const Case& c : cases) {
    auto r = parseDockerConfig(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_EQ(r.error().message().find("hunter2"), std::string::npos);
  }
}

}  // namespace
}  // namespace vexa::dockerconfig
