// `vexa specify init`, `specify governance refresh` and `specify experience --idea` as a user
// runs them: a local bare git repository as the sample, loopback servers for the constitution
// and the company policy, documentation hosts made unreachable through a proxy that refuses,
// and an idea recorded through the record store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/base/timefmt.h"
#include "internal/record/ideas.h"
#include "test/e2e/vexa_process.h"
#include "test/support/loopback_server.h"
#include "test/support/net.h"

namespace vexa::e2e {
namespace {

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

constexpr char kPom[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project>\n  <modelVersion>4.0.0</modelVersion>\n"
    "  <groupId>com.example</groupId>\n  <artifactId>empty-service</artifactId>\n  <name>empty-service</name>\n"
    "  <version>1.0</version>\n</project>\n";

constexpr char kMavenMissing[] =
    "Maven is not configured with the Vexa resolver, which building an Vexa project needs.\n";

// The user's home with a git identity, a bare sample repository in it, the machine's settings
// and a constitution served on loopback; documentation hosts refused through a proxy.
class SpecifyInit : public ::testing::Test {
 protected:
  void SetUp() override {
    user.Write(".gitconfig", "[user]\n\tname = Tester\n\temail = tester@example.com\n[init]\n\tdefaultBranch = main\n");
    user.Write("programdata/vexa/config.yml", "context-url: none\n");
    std::filesystem::create_directories(user.path() + "/tmp");
    user.Write("src/pom.xml", kPom);
    user.Write("src/README.md", "sample readme\n");
    user.Write("src/notes.md", "sample notes\n");
    user.Write("src/src/main/java/com/example/App.java", "package com.example;\nclass App {}\n");
    user.Write("src/.github/workflows/ci.yml", "on: push\n");
    user.Write("src/.gitignore", ".idea/\n");
    user.Write("src/.idea/runConfigurations/Run_locally.xml", "<component/>\n");
    const std::string git = "HOME=" + user.path() + " git -C " + user.path() + "/src";
    Shell(git + " init -q && " + git + " add . && " + git + " add -f .idea/runConfigurations/Run_locally.xml && " +
          git + " commit -qm sample");
    Shell("HOME=" + user.path() + " git clone -q --bare " + user.path() + "/src " + user.path() + "/sample.git");
    repo = "file://" + user.path() + "/sample.git";
    site.srv.Get("/constitution.md", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("# The SDK's rules\n", "text/markdown");
    });
    site.Start();
  }

  std::map<std::string, std::string> Env() {
    return {{"HOME", user.path()},
            {"ProgramData", user.path() + "/programdata"},
            {"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(testsupport::FreePort())},
            {"VEXA_CONSTITUTION_URL", site.Url("/constitution.md")},
            {"TMPDIR", user.path() + "/tmp"}};
  }

  Home user;
  testsupport::LoopbackServer site;
  std::string repo;
};

TEST_F(SpecifyInit, ArgumentChecks_TheFolderNameIsJudgedAfterTheMavenStep) {
  Home here;
  ProcessRun none = RunVexa(here, {"specify", "init"}, Env());
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "Error: missing directory\n\n  Usage:\n"
            "    vexa specify init <directory>   create a new project in <directory>\n"
            "    vexa specify init .              install in current directory\n");
  ProcessRun two = RunVexa(here, {"specify", "init", "a", "b"}, Env());
  EXPECT_EQ(two.err, "Error: expected one argument, got 2\n");

  ProcessRun skipped = RunVexa(here, {"specify", "init", "a/b", "--skip-token-check"}, Env());
  EXPECT_EQ(skipped.status, 1);
  EXPECT_EQ(skipped.out, "");
  EXPECT_EQ(skipped.err, "Error: 'a/b' is not a valid directory name\n");
  ProcessRun checked = RunVexa(here, {"specify", "init", ".."}, Env());
  EXPECT_EQ(checked.err, "Error: '..' is not a valid directory name\n");
  EXPECT_TRUE(checked.out.starts_with(kMavenMissing)) << checked.out;

  ProcessRun edge = RunVexa(here, {"specify", "init", "shop", "--channel", "Edge", "--marketplace-ref", "v1"}, Env());
  EXPECT_EQ(edge.err,
            "warning: --marketplace-ref no longer affects init: instructions come from the CLI; set "
            "VEXA_INSTRUCTIONS_DIR to use a working copy\n"
            "Error: unknown --channel \"Edge\" (expected stable or edge)\n");
  EXPECT_TRUE(std::filesystem::is_empty(here.path()));
}

TEST_F(SpecifyInit, NewFolder_OneCommitRenamedPomCommandsAndMCPEntry) {
  ProcessRun r =
      RunVexa(user, {"specify", "init", "my-svc", "--repo", repo, "--agent", "claude-code", "--skip-token-check"}, Env());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::string dir = user.path() + "/my-svc";
  EXPECT_EQ(Shell("HOME=" + user.path() + " git -C " + dir + " rev-list --count HEAD"), "1\n");
  const std::string pom = user.Read("my-svc/pom.xml");
  EXPECT_NE(pom.find("<artifactId>my-svc</artifactId>"), std::string::npos) << pom;
  EXPECT_NE(pom.find("<name>my-svc</name>"), std::string::npos) << pom;
  EXPECT_TRUE(std::filesystem::exists(dir + "/.claude/commands/vexa.specify.md"));
  EXPECT_NE(user.Read("my-svc/.mcp.json").find("\"vexa\""), std::string::npos);
  EXPECT_EQ(user.Read("my-svc/.vexa/constitution/vexa-sdk-constitution.md"), "# The SDK's rules\n");
  EXPECT_EQ(user.Read("my-svc/.vexa/init-agent"), "claude-code\n");

  // The assistant files' host is unreachable: a warning, and the run goes on.
  const std::string head =
      "Cloning Vexa project from (an address)...\n\nCustomizing project...\nDownloading Vexa AI context...\n"
      "Downloading assistant files...\nWarning: failed to download assistant files: failed to download CLAUDE.md: ";
  EXPECT_TRUE(r.out.starts_with(head)) << r.out;
  const std::string tail =
      "Downloading Vexa SDK constitution...\nInstalling SDD resources...\nConfiguring MCP server...\n"
      "\nProject initialized successfully!\n\n  Project directory: ./my-svc\n\n  Installed:\n"
      "    - Vexa AI context (vexa-context/)\n"
      "    - Vexa SDK constitution (.vexa/constitution/vexa-sdk-constitution.md)\n"
      "    - SDD templates (.vexa/templates/)\n"
      "    - MCP server config (.mcp.json)\n"
      "    - CLAUDE.md and AGENTS.md\n"
      "    - Claude Code slash commands (.claude/commands/)\n"
      "\n  Next steps:\n    cd my-svc\n    claude\n"
      "\n  Workflow:\n"
      "    /vexa.specify   Design your feature (spec \u2192 plan \u2192 tasks)\n"
      "    /vexa.build     Build, test, and run locally (no account needed)\n"
      "    /vexa.deploy    Deploy to Vexa cloud (requires 'vexa' login\n"
      "                   and a container registry for Docker images)\n";
  EXPECT_TRUE(r.out.ends_with(tail)) << r.out;

  ProcessRun again = RunVexa(user, {"specify", "init", "my-svc", "--repo", repo, "--skip-token-check"}, Env());
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(again.err.starts_with("Error: failed to clone project: directory '")) << again.err;
}

TEST_F(SpecifyInit, InPlace_KeepsTheFoldersOwnFilesAndLinks_CopiesTheRest) {
  Home here;
  here.Write("README.md", "mine\n");
  ASSERT_EQ(::symlink("/etc/hostname", (here.path() + "/notes.md").c_str()), 0);
  ProcessRun r = RunVexa(here, {"specify", "init", ".", "--repo", repo}, Env());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(here.Read("README.md"), "mine\n");
  EXPECT_EQ(std::filesystem::read_symlink(here.path() + "/notes.md"), "/etc/hostname");
  EXPECT_EQ(here.Read("src/main/java/com/example/App.java"), "package com.example;\nclass App {}\n");
  EXPECT_TRUE(std::filesystem::exists(here.path() + "/.idea/runConfigurations/Run_locally.xml"));
  EXPECT_FALSE(std::filesystem::exists(here.path() + "/.git"));
  EXPECT_FALSE(std::filesystem::exists(here.path() + "/.github"));
  EXPECT_NE(here.Read("pom.xml").find("<groupId>com.example</groupId>"), std::string::npos);
  EXPECT_EQ(here.Read("pom.xml").find("empty-service"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(user.path() + "/tmp"));
  // Prompts are off in these runs: the missing resolver is reported and init goes on.
  EXPECT_TRUE(r.out.starts_with(std::string(kMavenMissing) + "failed to read Maven settings: ")) << r.out;
  EXPECT_NE(r.out.find("\nProject initialized in current directory.\n\n  Installed:\n"
                       "    - Vexa sample project (pom.xml, src/)\n"),
            std::string::npos)
      << r.out;

  // With a pom.xml of its own the folder gets no sample at all.
  ProcessRun second = RunVexa(here, {"specify", "init", ".", "--repo", repo, "--skip-token-check"}, Env());
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out.find("Cloning"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("\nSDD resources installed in current directory.\n"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("    - AGENTS.md\n"), std::string::npos) << second.out;
}

TEST_F(SpecifyInit, StructuredOutput_RefusesToAskThenReportsAloneOnStandardOutput) {
  Home here;
  here.Write(".claude/settings.json", "{}");
  here.Write(".cursor/rules.md", "");
  auto env = Env();
  env["VEXA_DISABLE_PROMPTS"] = "false";
  const std::string detected =
      "Multiple harness markers found (.claude, .cursor); installing neutral profile. Pass --agent to select one.\n";
  ProcessRun refused = RunVexa(here, {"specify", "init", ".", "--repo", repo, "-o", "json"}, env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            detected +
                "Error: the Vexa resolver is not configured in Maven, and setting it up asks questions, which "
                "structured output (-o json or yaml) cannot: pass --disable-prompt to initialize without it, or run "
                "`vexa code token` first\n");
  EXPECT_FALSE(std::filesystem::exists(here.path() + "/pom.xml"));
  EXPECT_FALSE(std::filesystem::exists(here.path() + "/.vexa"));

  ProcessRun r = RunVexa(here, {"specify", "init", ".", "--repo", repo, "-o", "json", "--disable-prompt"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  auto report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["directory"], here.path());
  EXPECT_EQ(report["maven"]["configured"], false);
  EXPECT_TRUE(report["maven"]["resolverReachable"].is_null());
  EXPECT_TRUE(r.err.starts_with(detected + kMavenMissing)) << r.err;
  EXPECT_NE(r.err.find("\nProject initialized in current directory.\n"), std::string::npos) << r.err;
  EXPECT_EQ(here.Read(".vexa/init-agent"), "\n");
  EXPECT_NE(here.Read(".mcp.json").find("\"vexa\""), std::string::npos);

  ProcessRun skipped =
      RunVexa(user, {"specify", "init", "shop", "--repo", repo, "-o", "json", "--skip-token-check"}, env);
  ASSERT_EQ(skipped.status, 0) << skipped.err;
  EXPECT_EQ(nlohmann::json::parse(skipped.out),
            nlohmann::json::parse("{\"directory\": \"" + user.path() + "/shop\", \"maven\": null}"));
}

// A folder with a pom.xml of its own: nothing is cloned, so these runs show the agent choice.
TEST_F(SpecifyInit, InPlace_DetectsTheHarness_AnExplicitAgentWins) {
  Home here;
  here.Write("pom.xml", "<project><artifactId>billing</artifactId></project>\n");
  here.Write(".claude/settings.json", "{}");
  ProcessRun detected = RunVexa(here, {"specify", "init", ".", "--skip-token-check"}, Env());
  ASSERT_EQ(detected.status, 0) << detected.err;
  EXPECT_TRUE(detected.out.starts_with("Detected .claude \u2014 installing claude-code profile. Pass --agent to "
                                       "override.\nDownloading Vexa AI context...\n"))
      << detected.out;
  EXPECT_TRUE(std::filesystem::exists(here.path() + "/.claude/commands/vexa.plan.md"));
  EXPECT_EQ(here.Read("pom.xml"), "<project><artifactId>billing</artifactId></project>\n");

  ProcessRun warp = RunVexa(here, {"specify", "init", ".", "--skip-token-check", "--agent", "warp"}, Env());
  ASSERT_EQ(warp.status, 0) << warp.err;
  EXPECT_EQ(warp.out.find("Detected"), std::string::npos) << warp.out;
  EXPECT_NE(warp.out.find("Installing SDD resources...\nnote: Warp reads MCP configuration from Settings \u2192 MCP; "
                          "add Vexa manually there.\n\nSDD resources installed in current directory.\n"),
            std::string::npos)
      << warp.out;
  EXPECT_NE(warp.out.find("    - MCP server config: Warp reads MCP configuration from Settings \u2192 MCP; add Vexa "
                          "manually there (not written)\n"),
            std::string::npos)
      << warp.out;
  EXPECT_EQ(here.Read(".vexa/init-agent"), "warp\n");
}

TEST(SpecifyGovernance, Refresh_NewThenUnchanged) {
  Home home;
  testsupport::LoopbackServer policy;
  policy.srv.Get("/org/policy.yaml", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("kind: OrgPolicy\nprobes:\n  - name: scan\n    run: [checks/scan.sh]\n", "application/yaml");
  });
  policy.srv.Get("/org/checks/scan.sh", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("#!/bin/sh\necho scan\n", "text/plain");
  });
  policy.Start();
  home.Write("programdata/vexa/config.yml", "governance-policy-url: " + policy.Url("/org/policy.yaml") + "\n");
  home.Write("proj/.vexa/exit-conditions.yaml", "mode: a-la-carte\n");
  const std::map<std::string, std::string> env = {{"ProgramData", home.path() + "/programdata"}};
  const std::vector<std::string> args = {"specify", "governance", "refresh", "--dir", home.path() + "/proj"};
  ProcessRun first = RunVexa(home, args, env);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out,
            "company policy from " + policy.Url("/org/policy.yaml") + ": new, 1 probe(s)\n  added program checks/scan.sh\n");
  ProcessRun again = RunVexa(home, args, env);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "company policy from " + policy.Url("/org/policy.yaml") + ": unchanged, 1 probe(s)\n");
}

TEST(SpecifyExperienceIdea, NoScreens_OneLineAndANullStandard_NoChoice_TheMergedStandard) {
  Home home;
  home.Write("proj/.vexa/exit-conditions.yaml", "mode: a-la-carte\n");
  const std::string dir = home.path() + "/proj";
  for (const auto& [title, choice] : {std::pair<std::string, std::string>{"Loan notices", "{\"screens\":\"none\"}"},
                                      std::pair<std::string, std::string>{"Statements", ""}}) {
    record::NewIdea n;
    n.words = title;
    n.title = title;
    n.experienceJSON = choice;
    ASSERT_TRUE(record::Create(dir, {"ana", "vexa-login", ""}, n, *ParseRFC3339("2026-03-01T10:00:00Z")).ok());
  }
  ProcessRun none = RunVexa(home, {"specify", "experience", "--dir", dir, "--idea", "loan-notices"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "Idea loan-notices has no screens, so it skips the experience work\n");
  EXPECT_EQ(none.err, "");

  ProcessRun json = RunVexa(home, {"specify", "experience", "--dir", dir, "--idea", "loan-notices", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["chosen"], true);
  EXPECT_EQ(doc["screens"], "none");
  EXPECT_TRUE(doc.contains("standard") && doc["standard"].is_null()) << json.out;

  ProcessRun open = RunVexa(home, {"specify", "experience", "--dir", dir, "--idea", "statements"});
  ASSERT_EQ(open.status, 0) << open.err;
  EXPECT_EQ(open.out,
            "Idea statements made no experience choice, so it reads as an idea with screens\n"
            "\n"
            "Company: 0 rules (no governance policy)\n"
            "Project: 0 rules (.vexa/experience.yaml)\n"
            "Checked: 0 of 0 rules by an exit condition; 0 read by the stations only\n");

  ProcessRun missing = RunVexa(home, {"specify", "experience", "--dir", dir, "--idea", "nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: no idea nope in this project\n");
}

}  // namespace
}  // namespace vexa::e2e
