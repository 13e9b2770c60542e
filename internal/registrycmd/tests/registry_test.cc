// The registry commands' own rules: version order for the engine floor, URL escaping, the
// image-path check, the engine configuration's credHelpers map and the helper file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/printer/output.h"
#include "internal/printer/printer.h"
#include "internal/printer/registry.h"
#include "internal/printer/text_views.h"
#include "internal/registrycmd/registry.h"
#include "internal/registrycmd/registry_impl.h"

namespace vexa::registrycmd {
namespace {

namespace fs = std::filesystem;

TEST(Semver, OrderAndInvalidTextLowest) {
  struct Case {
    std::string a, b;
    int want;
  };
  const std::vector<Case> cases = {
      {"v18.3.0", "v18.3.0", 0},
      {"v18.2.9", "v18.3.0", -1},
      {"v24.0.7", "v18.3.0", 1},
      {"v18.10.0", "v18.9.0", 1},  // numbers, not text
      {"v100.0.0", "v99.0.0", 1},
      {"v18.3", "v18.3.0", 0},  // shorthand
      {"v19", "v18.3.0", 1},
      {"v18.3.0-rc.1", "v18.3.0", -1},
      {"v18.3.0-rc.2", "v18.3.0-rc.10", -1},
      {"v18.3.0-alpha", "v18.3.0-1", 1},  // names after numbers
      {"v18.3.0-rc", "v18.3.0-rc.1", -1},
      {"v20.10.7+dfsg1", "v20.10.7", 0},  // build metadata is ignored
      {"v", "v18.3.0", -1},  // an engine that answered nothing
      {"v18.03.0-ce", "v18.3.0", -1},  // leading zeros are no semantic version
      {"18.3.0", "v1.0.0", -1},
      {"v1.2-pre", "v0.0.1", -1},
      {"vx", "v", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(compareSemver(c.a, c.b), c.want);
    EXPECT_EQ(compareSemver(c.b, c.a), -c.want);
  }
  EXPECT_TRUE(isValidSemver("v2.0.0-rc.1+build.5"));
  EXPECT_FALSE(isValidSemver("v2.0.0-"));
  EXPECT_FALSE(isValidSemver("v2.0.0-01"));
}

TEST(EscapeRegistryText, OnlyWhatWouldChangeTheRequest) {
  EXPECT_EQ(escapeRegistryText("/acme/shop/web:1.0_a-b.c=d"), "/acme/shop/web:1.0_a-b.c=d");
  EXPECT_EQ(escapeRegistryText("a&b#c?d%e+f g"), "a%26b%23c%3Fd%25e%2Bf%20g");
  EXPECT_EQ(escapeRegistryText(std::string("a\nb\x7f") + "\xc3\xa9"), "a%0Ab%7F%C3%A9");
}

TEST(ImagePathArgs, Refusals) {
  EXPECT_EQ(validateImagePathArgs({}).error().message(), "please specify an image name");
  EXPECT_EQ(validateImagePathArgs({"h/o/i", "x", "y"}).error().message(), "unexpected argument: x");
  EXPECT_EQ(validateImagePathArgs({"h/i"}).error().message(),
            "invalid image path: h/i. Please check available image paths with 'vexa container-registry list "
            "--hostname <hostname>'");
  EXPECT_TRUE(validateImagePathArgs({"h/o/i"}).ok());
  EXPECT_TRUE(validateImagePathArgs({"h/o/p/i:1"}).ok());
}

TEST(MapCredHelpers, KeepsOtherMembersAndTheirOrder) {
  std::string out;
  const std::string doc = R"({"auths":{"r.io":{"auth":"dTpw"}},"credHelpers":{"gcr.io":"gcloud"},"b":1,"a":[true]})";
  auto changed = mapCredHelpers(doc, {"h2.vxcr", "h1.vxcr"}, &out);
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(out,
            "{\n\t\"auths\": {\n\t\t\"r.io\": {\n\t\t\t\"auth\": \"dTpw\"\n\t\t}\n\t},\n\t\"credHelpers\": {\n"
            "\t\t\"gcr.io\": \"gcloud\",\n\t\t\"h1.vxcr\": \"vexa\",\n\t\t\"h2.vxcr\": \"vexa\"\n\t},\n"
            "\t\"b\": 1,\n\t\"a\": [\n\t\ttrue\n\t]\n}");
  std::string again;
  EXPECT_FALSE(*mapCredHelpers(out, {"h1.vxcr", "h2.vxcr"}, &again));
  EXPECT_EQ(again, out);

  // A host mapped to another helper is taken over; a missing map is added at the end.
  EXPECT_TRUE(*mapCredHelpers(R"({"credHelpers":{"h1":"other"}})", {"h1"}, &out));
  EXPECT_EQ(out, "{\n\t\"credHelpers\": {\n\t\t\"h1\": \"vexa\"\n\t}\n}");
  EXPECT_TRUE(*mapCredHelpers("", {"h1"}, &out));
  EXPECT_EQ(out, "{\n\t\"credHelpers\": {\n\t\t\"h1\": \"vexa\"\n\t}\n}");
  EXPECT_FALSE(mapCredHelpers("[1]", {"h1"}, &out).ok());
  EXPECT_FALSE(mapCredHelpers(R"({"credHelpers":[]})", {"h1"}, &out).ok());
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/registrycmd-XXXXXX";
    dir = ::mkdtemp(tmpl);
    if (const char* h = std::getenv("HOME")) home = h;
    ::setenv("HOME", dir.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("DOCKER_CONFIG");
    fs::remove_all(dir);
  }
  std::string dir, home;
};

TEST_F(Files, ExpandHomeDirectory_OnlyTildeAndTildeSlash) {
  EXPECT_EQ(*expandHomeDirectory("~"), dir);
  EXPECT_EQ(*expandHomeDirectory("~/bin"), dir + "/bin");
  EXPECT_EQ(*expandHomeDirectory("~bob/bin"), "~bob/bin");
  EXPECT_EQ(*expandHomeDirectory("/usr/local/bin"), "/usr/local/bin");
  EXPECT_EQ(*expandHomeDirectory("bin/~"), "bin/~");
}

TEST_F(Files, Helper_ReplacesALinkWithoutFollowingIt) {
  const std::string victim = dir + "/victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, dir + "/docker-credential-vexa");
  ASSERT_TRUE(writeDockerCredentialHelper(dir).ok());
  std::ifstream v(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(v), {}), "keep");
  EXPECT_FALSE(fs::is_symlink(dir + "/docker-credential-vexa"));
  std::ifstream h(dir + "/docker-credential-vexa");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(h), {}),
            "#!/bin/sh\nexec vexa auth container-registry credentials \"$@\"\n");
  struct stat st{};
  ASSERT_EQ(::stat((dir + "/docker-credential-vexa").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(Files, EngineConfiguration_PathAndMode) {
  EXPECT_EQ(*dockerConfigPath(), dir + "/.docker/config.json");
  ASSERT_TRUE(saveEngineConfiguration(*dockerConfigPath(), "{}").ok());
  struct stat st{};
  ASSERT_EQ(::stat((dir + "/.docker").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir + "/.docker/config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ::setenv("DOCKER_CONFIG", (dir + "/dc").c_str(), 1);
  EXPECT_EQ(*dockerConfigPath(), dir + "/dc/config.json");
  fs::create_directory(dir + "/dc");
  std::ofstream(dir + "/dc/config.json") << "{}";
  ::chmod((dir + "/dc/config.json").c_str(), 0640);
  ASSERT_TRUE(saveEngineConfiguration(*dockerConfigPath(), "{\"a\":1}").ok());
  ASSERT_EQ(::stat((dir + "/dc/config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::ifstream f(dir + "/dc/config.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "{\"a\":1}\n");
}

TEST(RegistryAnswers, MembersInAnyLetterCase) {
  EXPECT_EQ(*parseDockerAuthToken(R"({"token":"t1","other":3})"), "t1");
  EXPECT_EQ(*parseDockerAuthToken(R"({"TOKEN":"x","Token":"t2"})"), "t2");  // the exact spelling wins
  auto tags = parseListTagsResp(R"({"Name":"acme/web","TAGS":["1","2"]})");
  ASSERT_TRUE(tags.ok());
  EXPECT_EQ(tags->Name, "acme/web");
  EXPECT_EQ(tags->Tags, (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(parseListImagesResp(R"({"images":null})")->Images.empty());
  EXPECT_EQ(parseDeleteImageResp(R"({"image":"h/a/b:1"})")->Image, "h/a/b:1");
  EXPECT_FALSE(parseListImagesResp(R"({"images":"a"})").ok());
  EXPECT_FALSE(parseListImagesResp("[").ok());
}

}  // namespace
}  // namespace vexa::registrycmd

namespace vexa::printer {
namespace {

std::string Text(const Output& value) {
  RegisterViews();
  std::string out;
  TextPrinter tp("", [&out](std::string_view s) { out += s; });
  Result<void> r = printText(tp, value);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return out;
}

template <class T>
std::string Json(const T& record) {
  json::Writer w;
  record.WriteJson(w);
  return *w.Finish();
}

TEST(RegistryViews, TextAndJson) {
  ListImagesResp images{.Images = {"h/acme/shop/web", "h/acme/api"}};
  EXPECT_EQ(Text(Output::Record(images)), "h/acme/shop/web\nh/acme/api\n");
  EXPECT_EQ(Json(images), R"({"images":["h/acme/shop/web","h/acme/api"]})");
  ListTagsResp tags{.Name = "acme/web", .Tags = {"1", "latest"}};
  EXPECT_EQ(Text(Output::Record(tags)), "1\nlatest\n");
  EXPECT_EQ(Json(tags), R"({"name":"acme/web","tags":["1","latest"]})");
  DeleteImageResp deleted{.Image = "h/acme/web:1"};
  EXPECT_EQ(Text(Output::Record(deleted)), "h/acme/web:1 has been deleted\n");
  EXPECT_EQ(Json(deleted), R"({"image":"h/acme/web:1"})");
}

}  // namespace
}  // namespace vexa::printer
