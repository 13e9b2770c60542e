// The platform tools with a fake `vexa` first on PATH that records each command line, its
// input and environment, and answers with a canned text and status.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/mcp/mcp.h"
#include "internal/mcp/tools/tools.h"

namespace vexa::mcp::tools {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("mcp-tools-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
    ::unsetenv("VEXA_RUN_ID");
    ::unsetenv("VEXA_CONSOLE_STARTED");
    // Every call appends its command line as one line of words separated by blanks.
    Fake("echo '{\"ok\":true}'");
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("VEXA_RUN_ID");
    std::filesystem::remove_all(dir_);
  }
  void Fake(const std::string& body, const std::string& name = "vexa") {
    auto path = dir_ / name;
    std::ofstream f(path);
    f << "#!/bin/sh\necho \"$*\" >> '" << (dir_ / "calls").string() << "'\ncat > '" << (dir_ / "stdin").string()
      << "'\n" << body << "\n";
    f.close();
    ::chmod(path.c_str(), 0755);
  }
  std::string Calls() { return ReadAll(dir_ / "calls"); }

  // Calls the tool `name` of `group` through the wrapper, as the server does.
  ToolResult Call(const std::vector<Tool>& group, const std::string& name, const std::string& args) {
    auto wrapped = WrapTools(tc_, group);
    for (const Tool& t : wrapped) {
      if (t.decl.name != name) continue;
      auto got = t.handler(CallContext{}, CallToolRequest{name, args});
      EXPECT_TRUE(got.ok());
      return got.ok() ? *got : ToolResult{};
    }
    ADD_FAILURE() << "no tool " << name;
    return {};
  }

  std::filesystem::path dir_;
  std::string old_path_;
  ToolContext tc_;
};

TEST_F(ToolsTest, CommandLines) {
  struct Case {
    std::vector<Tool> (*group)();
    std::string tool, args, line;
  } cases[] = {
      {RouteTools, "vexa_routes_create",
       R"({"route":"r1","paths":[{"path":"/api","service":"cart"},{"path":"/web","service":"shop"}]})",
       "routes create r1 --path /api=cart --path /web=shop -o json --disable-prompt"},
      {RouteTools, "vexa_routes_update", R"({"route":"r1","paths":[{"path":"/","service":"s"}],"project":"p"})",
       "routes update r1 --path /=s --project p -o json --disable-prompt"},
      {ServiceTools, "vexa_services_logs", R"({"service":"s","tail_lines":5000})",
       "logs s --tail 1000 --disable-prompt"},
      {ServiceTools, "vexa_services_logs", R"({"service":"s","tail_lines":2.9})", "logs s --tail 2 --disable-prompt"},
      {ServiceTools, "vexa_services_logs", R"({"service":"s","tail_lines":"50"})",
       "logs s --tail 100 --disable-prompt"},
      {ServiceTools, "vexa_services_logs", R"({"service":"s","tail_lines":-3})", "logs s --tail 100 --disable-prompt"},
      {ServiceTools, "vexa_services_deploy",
       R"({"service":"s","image":"i:1","push":"true","env":{"PORT":8080,"MODE":"dev","BIG":1000000}})",
       "services deploy s i:1 --env PORT=8080 --env MODE=dev --env BIG=1e+06 --disable-prompt"},
      {ProjectTools, "vexa_projects_create", R"({"name":"n","region":"r","description":"two words","organization":5})",
       "projects new n two words --region r -o json --disable-prompt"},
      {ProjectTools, "vexa_projects_list", R"({"organization":7})", "projects list -o json --disable-prompt"},
      {HostnameTools, "vexa_hostnames_add", R"({"hostname":""})",
       "projects hostnames add -o json --disable-prompt"},
      {DescriptorTools, "vexa_project_apply", R"({"descriptor_yaml":"x","dry_run":true,"project":"p"})",
       "project apply -f - --project p --dry-run -o json --disable-prompt"},
      {DescriptorTools, "vexa_project_export", R"({"project":""})", "project export --disable-prompt"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir_ / "calls");
    ToolResult r = Call(c.group(), c.tool, c.args);
    EXPECT_FALSE(r.is_error) << c.tool << " " << c.args;
    EXPECT_EQ(Calls(), c.line + "\n") << c.tool << " " << c.args;
  }
}

TEST_F(ToolsTest, RefusalsStartNoChild) {
  struct Case {
    std::vector<Tool> (*group)();
    std::string tool, args, text;
  } cases[] = {
      {ProjectTools, "vexa_projects_get", R"({"project":"--host=evil.example:443"})",
       "flag-value: project may not start with -: it would be read as a flag"},
      {RouteTools, "vexa_routes_update", R"({"route":"r"})", "paths parameter is required and must be a non-empty array"},
      {RouteTools, "vexa_routes_create", R"({"route":"r","paths":[{"path":"/a","service":"s"},{"path":"/b"}]})",
       "paths[1]: both 'path' and 'service' are required"},
      {RouteTools, "vexa_routes_create", R"({"route":"r","paths":["x"]})",
       "paths[0]: expected object with 'path' and 'service' fields"},
      {RouteTools, "vexa_routes_create", R"({"paths":"x"})", "missing required parameter \"route\""},
      {ServiceTools, "vexa_services_deploy", "{}", "missing required parameter \"service\""},
      {ServiceTools, "vexa_services_deploy", R"({"service":"s"})", "missing required parameter \"image\""},
      {ProjectTools, "vexa_projects_create", R"({"name":"n"})", "missing required parameter \"region\""},
  };
  for (const Case& c : cases) {
    ToolResult r = Call(c.group(), c.tool, c.args);
    EXPECT_TRUE(r.is_error) << c.tool;
    ASSERT_EQ(r.content.size(), 1u);
    EXPECT_EQ(r.content[0].text, c.text) << c.tool << " " << c.args;
  }
  ::setenv("VEXA_RUN_ID", "r-1", 1);
  ToolResult r = Call(ProjectTools(), "vexa_projects_get", R"({"project":"-x"})");
  EXPECT_EQ(r.content.at(0).text, "flag-value: project may not start with -: it would be read as a flag");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "calls"));
}

TEST_F(ToolsTest, PushSetsUpCredentialsFirstAndExplainsFailure) {
  Fake("case \"$*\" in *deploy*) echo 'error: 405 Method Not Allowed'; exit 1;; esac; echo configured");
  ToolResult r = Call(ServiceTools(), "vexa_services_deploy", R"({"service":"s","image":"img:1","push":true})");
  EXPECT_EQ(Calls(),
            "auth container-registry configure --disable-prompt\nservices deploy s img:1 --push --disable-prompt\n");
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.content.at(0).text, ClassifyPushError("img:1", "error: 405 Method Not Allowed"));
  EXPECT_TRUE(r.content.at(0).text.starts_with("Image 'img:1' was built successfully but push failed.\n\n"));
  EXPECT_NE(r.content.at(0).text.find("provisioned"), std::string::npos);

  // With the credential helper on PATH no set-up runs.
  std::filesystem::remove(dir_ / "calls");
  Fake("exit 0", "docker-credential-vexa");
  Fake("echo deployed");
  r = Call(ServiceTools(), "vexa_services_deploy", R"({"service":"s","image":"img:1","push":true})");
  EXPECT_EQ(Calls(), "services deploy s img:1 --push --disable-prompt\n");
  EXPECT_EQ(r.content.at(0).text, "deployed");

  std::filesystem::remove(dir_ / "docker-credential-vexa");
  std::filesystem::remove(dir_ / "calls");
  Fake("echo 'not signed in'; exit 1");
  r = Call(ServiceTools(), "vexa_services_deploy", R"({"service":"s","image":"img:1","push":true})");
  EXPECT_EQ(Calls(), "auth container-registry configure --disable-prompt\n");
  EXPECT_TRUE(r.content.at(0).text.starts_with(
      "Docker credentials for the Vexa container registry could not be configured automatically.\nnot signed "
      "in\n\nTo resolve this:\n  1. Ensure you are logged in: vexa auth login\n  2. "));
}

TEST_F(ToolsTest, ValidateSummarisesInTheServer) {
  std::string yaml =
      "resource: Service\nresourceVersion: v1\nmetadata: {name: a}\nspec: {image: x}\n---\n"
      "resource: Route\nresourceVersion: v1\nmetadata: {name: r}\nspec: {routes: [{prefix: /}]}\n---\n"
      "resource: Service\nresourceVersion: v1\nmetadata: {name: b}\nspec: {image: y}\n";
  std::string args = std::string(R"({"descriptor_yaml":)") + "\"" + [&] {
    std::string e;
    for (char ch : yaml) e += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    return e;
  }() + "\"}";
  ToolResult r = Call(DescriptorTools(), "vexa_project_validate", args);
  EXPECT_FALSE(r.is_error) << r.content.at(0).text;
  EXPECT_EQ(r.content.at(0).text, R"({"resources":{"Route":1,"Service":2},"total":3,"valid":true})");
  r = Call(DescriptorTools(), "vexa_project_validate", R"({"descriptor_yaml":" \n "})");
  EXPECT_EQ(r.content.at(0).text, R"({"valid":true,"message":"No resources found in descriptor"})");
  std::string big = R"({"descriptor_yaml":")" + std::string(5 << 20, 'a') + "\"}";
  r = Call(DescriptorTools(), "vexa_project_validate", big);
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.content.at(0).text, "Parse error: the descriptor is larger than 4 MiB");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "calls"));
}

TEST(ToolsText, EnvValues) {
  EXPECT_EQ(EnvText("1000000"), "1e+06");
  EXPECT_EQ(EnvText("8080"), "8080");
  EXPECT_EQ(EnvText("0.5"), "0.5");
  EXPECT_EQ(EnvText("123456789"), "1.23456789e+08");
  EXPECT_EQ(EnvText("true"), "true");
  EXPECT_EQ(EnvText("\"a b\""), "a b");
  EXPECT_EQ(EnvText("[1,2]"), "[1,2]");
}

}  // namespace
}  // namespace vexa::mcp::tools
