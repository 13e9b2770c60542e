// The image tools in this process, with fake `docker`, `mvn`, `vexa` and (optionally)
// `docker-credential-vexa` first on PATH, each recording its arguments.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "internal/mcp/mcp.h"
#include "internal/mcp/tools/tests/call_tool.h"
#include "internal/mcp/tools/image.h"
#include "internal/mcp/tools/tools.h"

namespace vexa::mcp::tools {
namespace {

namespace fs = std::filesystem;

class ImageToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("mcp-image-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "proj");
    std::ofstream(dir_ / "proj" / "pom.xml") << "<project><artifactId>shop</artifactId></project>\n";
    const char* v = std::getenv("PATH");
    saved_path_ = v ? std::optional<std::string>(v) : std::nullopt;
    ::setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    Fake("mvn", "exit 0");
    Fake("docker", R"(case "$1" in inspect) echo amd64 ;; esac
exit 0)");
    Fake("vexa", "exit 0");
  }
  void TearDown() override {
    if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
    fs::remove_all(dir_);
  }
  // A program `name` on PATH that appends its arguments to calls-<name> and then runs `body`.
  void Fake(const std::string& name, const std::string& body) {
    auto path = dir_ / "bin" / name;
    std::ofstream f(path);
    f << "#!/bin/sh\necho \"$*\" >> '" << (dir_ / ("calls-" + name)).string() << "'\n" << body << "\n";
    f.close();
    ::chmod(path.c_str(), 0755);
  }
  std::string Calls(const std::string& name) {
    std::ifstream in(dir_ / ("calls-" + name));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string Proj() { return (dir_ / "proj").string(); }
  ToolResult Call(const std::string& name, const nlohmann::json& args) {
    return testing_support::CallTool(ImageTools(), name, args);
  }
  static std::string Text(const ToolResult& r) { return testing_support::ResultText(r); }

  fs::path dir_;
  std::optional<std::string> saved_path_;
};

TEST(ImageNames, BuiltImageFromMavenOutput) {
  using image_impl::ExtractBuiltImage;
  EXPECT_EQ(ExtractBuiltImage("Successfully tagged shop:latest\n"), "shop:latest");
  EXPECT_EQ(ExtractBuiltImage("[INFO] DOCKER> [shop:1.0]: Built image sha256:1\n"), "shop:1.0");
  EXPECT_EQ(ExtractBuiltImage("Successfully tagged a:1\n  Tagging image shop:1.0-rc1 successful!  \n"),
            "shop:1.0-rc1");
  EXPECT_EQ(ExtractBuiltImage("Tagging image abc as shop:2\n"), "shop:2");
  EXPECT_EQ(ExtractBuiltImage("Successfully tagged a:1\nTagging image  successful!\n"), "a:1");
  EXPECT_EQ(ExtractBuiltImage("nothing here\n"), "");
}

TEST(ImageNames, RefusedNames) {
  for (const char* bad : {"-x", "--output=/tmp/x", "../shop:1", "acme/../../shop", "a/..:1"}) {
    EXPECT_FALSE(image_impl::CheckImageName(bad).ok()) << bad;
  }
  for (const char* good : {"shop:1.0", "localhost:5000/acme/shop:1", "a..b:1", "shop"}) {
    EXPECT_TRUE(image_impl::CheckImageName(good).ok()) << good;
  }
  EXPECT_EQ(image_impl::CheckImageName("-x").error().message(), "image name \"-x\" may not start with -");
}

TEST(ImageNames, PushAdviceFirstRuleWins) {
  std::string head = "Image 'a:1' was built successfully but push failed.\n\n";
  EXPECT_EQ(ClassifyPushError("a:1", "UNAUTHORIZED: authentication required 405").rfind(head + "Push was denied.", 0), 0u);
  EXPECT_EQ(ClassifyPushError("a:1", "Something Else"), head + "Something Else");
}

TEST_F(ImageToolsTest, HintFromPom) {
  EXPECT_EQ(image_impl::ExtractImageHint(Proj()), "shop:latest");
  std::ofstream(dir_ / "proj" / "pom.xml")
      << "<project><artifactId>shop</artifactId><properties><docker.image>acme/shop</docker.image></properties>"
         "</project>\n";
  EXPECT_EQ(image_impl::ExtractImageHint(Proj()), "acme/shop:latest");
  EXPECT_EQ(image_impl::ExtractImageHint(dir_.string()), "");
}

TEST_F(ImageToolsTest, BuildRebuildsAnArmImageWithBuildx) {
  Fake("docker", R"(case "$1" in inspect) echo arm64 ;; esac
exit 0)");
  fs::create_directories(dir_ / "proj/target/docker/shop/1.0/build");
  std::ofstream(dir_ / "proj/target/docker/shop/1.0/build/Dockerfile") << "FROM scratch\n";
  auto r = Call("vexa_build_image", {{"directory", Proj()}, {"image_name", "shop"}});
  ASSERT_FALSE(r.is_error) << Text(r);
  auto answer = nlohmann::json::parse(Text(r));
  EXPECT_EQ(answer["status"], "success");
  EXPECT_EQ(answer["image"], "shop:latest");
  EXPECT_EQ(answer["command"], "mvn clean install -DskipTests -Dimage.name=shop");
  EXPECT_NE(answer["output"].get<std::string>().find("Rebuilt shop:latest for linux/amd64 using docker buildx"),
            std::string::npos);
  EXPECT_EQ(Calls("mvn"), "clean install -DskipTests -Dimage.name=shop\n");
  EXPECT_EQ(Calls("docker"), "info\ninspect --format {{.Architecture}} shop:latest\n"
                             "buildx build --platform linux/amd64 --load -t shop:latest " +
                                 Proj() + "/target/docker/shop/1.0/build\n");
}

TEST_F(ImageToolsTest, BuildKeepsSuccessWhenNoDockerfileMatches) {
  Fake("mvn", "echo 'Successfully tagged other:2'");
  Fake("docker", R"(case "$1" in inspect) echo arm64 ;; esac
exit 0)");
  auto r = Call("vexa_build_image", {{"directory", Proj()}});
  ASSERT_FALSE(r.is_error) << Text(r);
  auto answer = nlohmann::json::parse(Text(r));
  EXPECT_EQ(answer["image"], "other:2");
  EXPECT_EQ(answer["output"].get<std::string>().find("no Dockerfile"), std::string::npos);
  EXPECT_EQ(Calls("docker").find("buildx"), std::string::npos);
}

TEST_F(ImageToolsTest, BuildRefusesBeforeMaven) {
  for (const char* name : {"a b", "x|y", "-x"}) {
    auto r = Call("vexa_build_image", {{"directory", Proj()}, {"image_name", name}});
    EXPECT_TRUE(r.is_error) << name;
  }
  EXPECT_EQ(Calls("mvn"), "");
  Fake("docker", "exit 1");
  auto r = Call("vexa_build_image", {{"directory", Proj()}});
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(Text(r).rfind("Docker daemon is not accessible.", 0), 0u) << Text(r);
  EXPECT_EQ(Calls("mvn"), "");
}

TEST_F(ImageToolsTest, PushAnswersTheAdviceOfA405) {
  Fake("docker-credential-vexa", "exit 0");
  Fake("vexa", "echo 'error: 405 Method Not Allowed'; exit 1");
  auto r = Call("vexa_push_image", {{"directory", Proj()}});
  ASSERT_TRUE(r.is_error);
  EXPECT_EQ(Text(r), ClassifyPushError("shop:latest", "error: 405 Method Not Allowed"));
  EXPECT_EQ(Text(r).find("Image 'shop:latest' was built successfully but push failed.\n\n"
                         "The container registry returned 405."),
            0u)
      << Text(r);
  // The helper is on PATH: only the push ran.
  EXPECT_EQ(Calls("vexa"), "container-registry push shop:latest --disable-prompt\n");
}

TEST_F(ImageToolsTest, PushSucceedsAfterConfiguringCredentials) {
  auto r = Call("vexa_push_image", {{"directory", Proj()}, {"registry", "reg.example:5000"}});
  ASSERT_FALSE(r.is_error) << Text(r);
  auto answer = nlohmann::json::parse(Text(r));
  EXPECT_EQ(answer["status"], "pushed");
  EXPECT_EQ(answer["image"], "shop:latest");
  EXPECT_EQ(answer["push_output"], "{}");
  EXPECT_EQ(Calls("vexa"), "auth container-registry configure --disable-prompt\n"
                           "container-registry push shop:latest --disable-prompt\n");
  EXPECT_EQ(Calls("mvn"), "clean install -DskipTests -Dimage.registry=reg.example:5000\n");
}

TEST_F(ImageToolsTest, PushOfAnImageNamedLikeAnOptionStartsNoChild) {
  Fake("docker-credential-vexa", "exit 0");
  Fake("mvn", "echo 'Successfully tagged -x'");
  std::ofstream(dir_ / "proj" / "pom.xml") << "<project></project>\n";
  auto r = Call("vexa_push_image", {{"directory", Proj()}});
  ASSERT_TRUE(r.is_error);
  EXPECT_EQ(Text(r), "image name \"-x\" may not start with -");
  EXPECT_EQ(Calls("docker"), "info\n");
  EXPECT_EQ(Calls("vexa"), "");
}

TEST_F(ImageToolsTest, PushRefusesWithoutAnImageName) {
  Fake("docker-credential-vexa", "exit 0");
  std::ofstream(dir_ / "proj" / "pom.xml") << "<project></project>\n";
  auto r = Call("vexa_push_image", {{"directory", Proj()}});
  ASSERT_TRUE(r.is_error);
  EXPECT_EQ(Text(r).rfind("build succeeded but could not determine the Docker image name", 0), 0u);
  EXPECT_EQ(Calls("vexa"), "");
}

}  // namespace
}  // namespace vexa::mcp::tools
