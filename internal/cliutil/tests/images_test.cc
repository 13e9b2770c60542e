// Image references: the general form, the platform's registries, the names a project's registry
// accepts, and the registry form of a local name.
#include "internal/cliutil/images.h"

#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::cliutil {
namespace {

config::CachedProject Project(std::string ownerType = "organization") {
  config::CachedProject p;
  p.id = "p1";
  p.friendlyName = "shop";
  p.ownerFriendlyName = "acme";
  p.ownerType = std::move(ownerType);
  return p;
}

TEST(ValidateImageName, AcceptsAndRefusesAsTheReferenceFormSays) {
  const std::string invalid = "The following container image name is not valid:\n\n";
  struct Case {
    std::string image;
    std::string error;  // empty: accepted
  };
  const std::string scheme = "Valid container image names do not have a URI scheme prefix like 'http' or 'https'.";
  const std::vector<Case> cases = {
      {"app", ""},
      {"app:1", ""},
      {"app:1:2", ""},
      {"app@sha256:ab12", ""},
      {"Reg-1:5000/team/app:1", ""},
      {"  app:1  ", ""},
      {"vxcr.vexa.io/acme/shop/web:1.0", ""},
      {"app:1:2:3", invalid + "app:1:2:3\n\n"},
      {"app:-1", invalid + "app:-1\n\n"},
      {"app:.1", invalid + "app:.1\n\n"},
      {"App", invalid + "App\n\n"},
      {"team/App:1", invalid + "team/App:1\n\n"},
      {"app:1:", invalid + "app:1:\n\n" + scheme},
      {":app", invalid + ":app\n\n" + scheme},
      {"https://reg.io/app", invalid + "https://reg.io/app\n\n" + scheme},
      {"http://reg.io/app", invalid + "http://reg.io/app\n\n" + scheme},
      {" app:1: ", invalid + "app:1:\n\n" + scheme},
  };
  for (const auto& c : cases) {
    auto r = validateImageName(c.image);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.image << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.ok()) << c.image;
      EXPECT_EQ(r.error().message(), c.error) << c.image;
    }
  }
}

TEST(IsPlcrImageName, OnlyThreeOrFourPartsUnderAPlatformRegistry) {
  EXPECT_TRUE(isPlcrImageName("vxcr.vexa.io/acme/web:1"));
  EXPECT_TRUE(isPlcrImageName("plcr.pelmo.dev/acme/shop/web:1"));
  EXPECT_FALSE(isPlcrImageName("app:1"));
  EXPECT_FALSE(isPlcrImageName("acme/app:1"));
  EXPECT_FALSE(isPlcrImageName("docker.io/acme/shop/web:1"));
  EXPECT_FALSE(isPlcrImageName("vxcr.vexa.io/a/b/c/d"));
}

TEST(ValidateVxcrImageName, ChecksRegistryOrganizationAndProjectParts) {
  struct Case {
    std::string image;
    std::string ownerType;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"web:1", "organization", ""},
      {"acme/web:1", "organization", ""},
      {"acme/web:1", "user", "image name for non-organization Vexa project (acme) must include a project name"},
      {"acme/shop/web:1", "user", ""},
      {"acme/Shop/web:1", "organization", "The following container image name is not valid:\n\nacme/Shop/web:1\n\n"},
      {"acme/shap/web:1", "organization", "image name project part (shap) does not match expected project name: shop"},
      {"other/web:1", "organization",
       "image name organization part (other) does not match expected organization name: acme"},
      {"vxcr.vexa.io/acme/web:1", "organization", ""},
      {"vxcr.vexa.io/acme/shop/web:1", "organization", ""},
      {"docker.io/acme/shop/web:1", "organization",
       "image repository name (docker.io) is not a valid Vexa container registry name"},
      {"Vxcr.Vexa.io/acme/shop/web:1", "organization",
       "image repository name (Vxcr.Vexa.io) is not a valid DNS domain name"},
      {"a/b/c/d/e", "organization",
       "image name too long to be valid - maximum would be "
       "\"{container registry}/{organization}/{project}/{image}:{version}\""},
  };
  for (const auto& c : cases) {
    auto r = validateVxcrImageName(c.image, Project(c.ownerType));
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.image << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.ok()) << c.image;
      EXPECT_EQ(r.error().message(), c.error) << c.image;
    }
  }
}

TEST(ValidateImageNameForPush, ANameThePushWouldKeepPassesOthersAreExplained) {
  EXPECT_TRUE(ValidateImageNameForPush("web:1", Project(), nullptr).ok());
  auto r = ValidateImageNameForPush("other/web:1", Project(), nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "specified image name `other/web:1` is invalid");
}

TEST(RewriteTag, PutsTheImageUnderTheProjectsPath) {
  pelmo::projects::v1::Region region;
  region.set_container_registry("R");
  struct Case {
    std::string in;
    bool withRegion;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"web", false, "acme/shop/web:latest"},
      {"web:1.0", false, "acme/shop/web:1.0"},
      {"acme/web", false, "acme/web:latest"},
      {"other/team/web:2", false, "acme/shop/web:2"},
      {"reg.example.com/acme/shop/web:1", false, "reg.example.com/acme/shop/web:1"},
      {"web:1", true, "R/acme/shop/web:1"},
      {"localhost:5000/web:1", false, "acme/shop/web:1"},
      {"reg.example.com:5000/web:1", false, "reg.example.com/acme/shop/web:1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RewriteTag(c.in, Project(), c.withRegion ? &region : nullptr), c.out) << c.in;
  }
  pelmo::projects::v1::Region other;
  other.set_container_registry("S");
  EXPECT_EQ(GenerateProjectImageTags("reg.example.com/web", Project(), {region, other}),
            (std::vector<std::string>{"R/acme/shop/web:latest", "S/acme/shop/web:latest"}));
}

}  // namespace
}  // namespace vexa::cliutil
