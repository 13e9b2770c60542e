// The workspace set-up, refresh, template, instruction and specification-folder tools in this
// process, on throwaway projects: downloads come from a document site on loopback, the context
// update from a fake `vexa` first on PATH that records its arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/mcp/mcp.h"
#include "internal/mcp/tools/sdd.h"
#include "internal/mcp/tools/tests/call_tool.h"
#include "internal/sdd/resources.h"
#include "internal/sdd/tests/workspace_fixture.h"
#include "test/support/env.h"

namespace vexa::mcp::tools {
namespace {

using nlohmann::json;
using sdd::workspace_test::DocSite;
using sdd::workspace_test::ReadText;

class WorkspaceToolsTest : public sdd::workspace_test::Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    for (const char* name : {"VEXA_RUN_ID", "VEXA_CONSOLE_STARTED", "VEXA_INSTRUCTIONS_DIR"}) {
      env_.push_back(std::make_unique<testsupport::ScopedEnv>(name, std::nullopt));
    }
    bin = home + "/bin";
    std::filesystem::create_directories(bin);
    env_.push_back(std::make_unique<testsupport::ScopedEnv>("PATH", bin + ":/usr/bin:/bin"));
    site_.Set("/constitution.md", {"# Constitution\n", "\"c1\"", ""});
    site_.Set("/AGENTS.md", {"# Agents\n", "\"a1\"", ""});
    saved_urls_ = {sdd::SDKConstitutionURL(), sdd::AgentsMDURL()};
    sdd::SDKConstitutionURL() = site_.Url("/constitution.md");
    sdd::AgentsMDURL() = site_.Url("/AGENTS.md");
    conf = config::DefaultSystemConfig();
    SetWorkspaceSettings([this] { return conf; });
    FakeVexa("exit 0");
  }
  void TearDown() override {
    SetWorkspaceSettings(nullptr);
    sdd::SDKConstitutionURL() = saved_urls_.first;
    sdd::AgentsMDURL() = saved_urls_.second;
    env_.clear();
    Scratch::TearDown();
  }

  // A `vexa` on PATH that appends its arguments, one a line, to home/vexa-args and runs `body`.
  void FakeVexa(const std::string& body) {
    std::string path = bin + "/vexa";
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" << home << "/vexa-args'; done\n"
                        << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  std::string VexaArgs() { return ReadText(home + "/vexa-args"); }

  ToolResult Call(const std::string& name, const json& args) {
    return testing_support::CallTool(SDDTools(), name, args);
  }
  static std::string Text(const ToolResult& r) { return testing_support::ResultText(r); }
  json Ok(const std::string& name, json args) {
    ToolResult r = Call(name, args);
    EXPECT_FALSE(r.is_error) << name << ": " << Text(r);
    auto j = json::parse(Text(r), nullptr, false);
    return j.is_discarded() ? json() : j;
  }
  std::string Failure(const std::string& name, const json& args) {
    ToolResult r = Call(name, args);
    EXPECT_TRUE(r.is_error) << name << ": " << Text(r);
    return Text(r);
  }
  void Age(const std::string& rel, std::chrono::seconds age) {
    auto when = std::chrono::system_clock::now() - age;
    timeval tv[2];
    tv[0].tv_sec = tv[1].tv_sec = std::chrono::system_clock::to_time_t(when);
    tv[0].tv_usec = tv[1].tv_usec = 0;
    ASSERT_EQ(::utimes(Path(rel).c_str(), tv), 0);
  }

  std::string bin;
  config::SystemConfig conf;
  DocSite site_;

 private:
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> env_;
  std::pair<std::string, std::string> saved_urls_;
};

TEST_F(WorkspaceToolsTest, Init_ClaudeCodeSetsUpOnceThenAnswersAlreadyInitialized) {
  json first = Ok("vexa_sdd_init", {{"directory", project}, {"agent", "claude-code"}});
  EXPECT_EQ(first["status"], "initialized");
  EXPECT_EQ(first["agent"], "claude-code");
  EXPECT_EQ(first["directory"], project);
  EXPECT_FALSE(first.contains("warning")) << first.dump();
  EXPECT_FALSE(first.contains("detection"));
  ASSERT_TRUE(first["resources"].is_array());
  EXPECT_EQ(first["resources"][0], ".vexa/constitution/vexa-sdk-constitution.md");
  EXPECT_EQ(first["resources"][2], ".mcp.json");
  std::string commands = first["resources"].back();
  EXPECT_EQ(commands.rfind(".claude/commands/ (", 0), 0u) << commands;
  EXPECT_NE(commands.find(" slash commands)"), std::string::npos) << commands;
  EXPECT_NE(commands, ".claude/commands/ (0 slash commands)");

  json mcp = json::parse(Get(".mcp.json"));
  EXPECT_EQ(mcp["mcpServers"]["vexa"]["command"], "vexa");
  EXPECT_EQ(mcp["mcpServers"]["vexa"]["args"], json({"mcp", "serve"}));
  EXPECT_FALSE(std::filesystem::is_empty(Path(".claude/commands")));
  EXPECT_EQ(Get(".vexa/constitution/vexa-sdk-constitution.md"), "# Constitution\n");
  EXPECT_EQ(Get(".vexa/init-agent"), "claude-code\n");
  // The assistant files come with the context documentation, not from the set-up.
  EXPECT_FALSE(Exists("AGENTS.md"));

  ToolResult again = Call("vexa_sdd_init", {{"directory", project}, {"agent", "claude-code"}});
  ASSERT_FALSE(again.is_error) << Text(again);
  json second = json::parse(Text(again));
  EXPECT_EQ(second["status"], "already_initialized");
  EXPECT_EQ(second["note"], "SDD resources already present. No changes made.");
  EXPECT_FALSE(second.contains("agent"));
  EXPECT_EQ(second["context_stale"], true);
  EXPECT_EQ(second["suggestion"],
            "Vexa SDK context (vexa-context/) is missing. Run vexa_refresh to download the latest skills, "
            "templates, and documentation.");
  // Alphabetical members, two-space indentation.
  EXPECT_EQ(Text(again).rfind("{\n  \"context_stale\": true,\n  \"directory\": ", 0), 0u) << Text(again);
}

TEST_F(WorkspaceToolsTest, Init_ProfileChoiceNotes) {
  struct Case {
    const char* name;
    const char* agent;  // null: left out
    std::vector<std::string> markers;
    std::string want_agent;
    bool warns;
    std::string detection;
  };
  const std::vector<Case> cases = {
      {"unknown name", "no-such-harness", {}, "", true, ""},
      {"alias in capitals", "Claude", {".cursor"}, "claude-code", false, ""},
      {"one marker", nullptr, {".cursor"}, "cursor", false, "no agent specified; detected .cursor and installed the cursor profile"},
      {"two markers", nullptr, {".claude", ".roo"}, "", false,
       "no agent specified; multiple harness markers found (.claude, .roo); installed the neutral profile"},
  };
  for (const Case& c : cases) {
    std::string dir = project + "/" + std::string(c.name);
    for (const std::string& m : c.markers) std::filesystem::create_directories(dir + "/" + m);
    std::filesystem::create_directories(dir);
    json args = {{"directory", dir}};
    if (c.agent != nullptr) args["agent"] = c.agent;
    json got = Ok("vexa_sdd_init", args);
    EXPECT_EQ(got["agent"], c.want_agent) << c.name;
    EXPECT_EQ(got.contains("agent_warnings"), c.warns) << c.name << got.dump();
    EXPECT_EQ(got.value("detection", ""), c.detection) << c.name;
  }
}

TEST_F(WorkspaceToolsTest, Init_RefusesAMissingFolderAndReportsSoftFailures) {
  EXPECT_EQ(Failure("vexa_sdd_init", {{"directory", project + "/nope"}}),
            "directory does not exist: " + project + "/nope");

  // The neutral profile keeps an existing AGENTS.md; a failing policy fetch is only a warning.
  Put("AGENTS.md", "ours\n");
  conf.GovernancePolicyURL = "http://127.0.0.1:1/policy.yaml";
  json got = Ok("vexa_sdd_init", {{"directory", project}, {"agent", "neutral"}});
  EXPECT_EQ(got["status"], "initialized");
  EXPECT_EQ(got["agent"], "");
  EXPECT_EQ(Get("AGENTS.md"), "ours\n");
  std::vector<std::string> resources = got["resources"];
  EXPECT_NE(std::find(resources.begin(), resources.end(), "AGENTS.md (existing, kept)"), resources.end());
  EXPECT_NE(std::find(resources.begin(), resources.end(), ".vexa/governance/policy.yaml"), resources.end());
  EXPECT_EQ(got["governance_warning"].get<std::string>().rfind("Governance policy download failed: ", 0), 0u);

  // A failed constitution download is a warning too, and the project is set up again next time.
  sdd::SDKConstitutionURL() = site_.Url("/missing.md");
  std::string other = project + "/other";
  std::filesystem::create_directories(other);
  json failed = Ok("vexa_sdd_init", {{"directory", other}, {"agent", "cursor"}});
  EXPECT_EQ(failed["warning"].get<std::string>().rfind(
                "Vexa SDK constitution download failed (using embedded fallback): downloading from ", 0),
            0u)
      << failed.dump();
  EXPECT_EQ(Ok("vexa_sdd_init", {{"directory", other}, {"agent", "cursor"}})["status"], "initialized");
}

TEST_F(WorkspaceToolsTest, Init_ContextIsStaleOnlyPastSevenDaysWithoutMetadata) {
  ASSERT_EQ(Ok("vexa_sdd_init", {{"directory", project}, {"agent", "cursor"}})["status"], "initialized");
  std::filesystem::remove(Path(".vexa/download-metadata.json"));
  std::filesystem::create_directories(Path("vexa-context"));
  const auto week = std::chrono::hours(24 * 7);
  Age("vexa-context", week - std::chrono::seconds(60));
  json fresh = Ok("vexa_sdd_init", {{"directory", project}, {"agent", "cursor"}});
  EXPECT_EQ(fresh["context_age_days"], 6);
  EXPECT_FALSE(fresh.contains("context_stale")) << fresh.dump();
  Age("vexa-context", week + std::chrono::seconds(60));
  json stale = Ok("vexa_sdd_init", {{"directory", project}, {"agent", "cursor"}});
  EXPECT_EQ(stale["context_age_days"], 7);
  EXPECT_EQ(stale["context_stale"], true);
  EXPECT_EQ(stale["suggestion"],
            "Vexa SDK context is more than 7 days old. Run vexa_refresh to update skills, templates, and "
            "documentation.");
}

TEST_F(WorkspaceToolsTest, Refresh_ForcedClaudeCodeRunsTheContextUpdate) {
  json got = Ok("vexa_refresh", {{"directory", project}, {"agent", "claude-code"}, {"force", true}});
  EXPECT_EQ(got["status"], "refreshed");
  EXPECT_EQ(got["agent"], "claude-code");
  EXPECT_EQ(got["updated"], json({".claude/commands/ (slash commands)", "vexa-context/", "AGENTS.md", "CLAUDE.md",
                                  ".vexa/constitution/vexa-sdk-constitution.md"}));
  EXPECT_FALSE(got.contains("warnings")) << got.dump();
  EXPECT_EQ(VexaArgs(), "code\ncontext-update\n" + project + "\n--force\n--assistant\nclaude-code\n--disable-prompt\n");
  // The neutral AGENTS.md step does not run for this profile.
  EXPECT_FALSE(Exists("AGENTS.md"));
}

TEST_F(WorkspaceToolsTest, Refresh_RecordedProfileAndFailedContextUpdate) {
  Put(".vexa/init-agent", "cursor\n");
  FakeVexa("echo 'context download is disabled in system configuration'\nexit 1");
  EXPECT_EQ(Failure("vexa_refresh", {{"directory", project}}),
            "Failed to update context.\ncontext download is disabled in system configuration");
  // The commands reinstalled before the failure stay.
  EXPECT_FALSE(std::filesystem::is_empty(Path(".cursor/rules")));
  EXPECT_NE(VexaArgs().find("--assistant\ngeneric\n"), std::string::npos);

  FakeVexa("exit 0");
  json got = Ok("vexa_refresh", {{"directory", project}});
  EXPECT_EQ(got["detection"], "no agent specified; refreshed the cursor profile recorded at init");
  EXPECT_EQ(got["updated"], json({"vexa-context/", "AGENTS.md", ".vexa/constitution/vexa-sdk-constitution.md"}))
      << "fresh commands are not reinstalled";

  // A neutral project gets AGENTS.md replaced; a failed constitution download only warns.
  std::string neutral = project + "/neutral";
  std::filesystem::create_directories(neutral);
  std::ofstream(neutral + "/AGENTS.md") << "old\n";
  sdd::SDKConstitutionURL() = site_.Url("/missing.md");
  json n = Ok("vexa_refresh", {{"directory", neutral}, {"agent", "bogus"}});
  EXPECT_EQ(ReadText(neutral + "/AGENTS.md"), "# Agents\n");
  EXPECT_EQ(n["updated"], json({"vexa-context/", "AGENTS.md"}));
  ASSERT_EQ(n["warnings"].size(), 2u) << n.dump();
  EXPECT_EQ(n["warnings"][0], "unknown --agent \"bogus\"; installing agent-neutral files");
  EXPECT_EQ(n["warnings"][1].get<std::string>().rfind("Constitution download failed (using existing): ", 0), 0u);
}

TEST_F(WorkspaceToolsTest, Refresh_EverythingFreshRunsNothing) {
  ASSERT_EQ(Ok("vexa_sdd_init", {{"directory", project}})["status"], "initialized");
  site_.Set("/context", {"", "\"x1\"", ""});
  httpx::Header header;
  header.Set("ETag", "\"x1\"");
  sdd::SaveResourceMeta(project, sdd::kResourceContext, header, site_.Url("/context"));
  std::string before = Get(".vexa/download-metadata.json");

  json got = Ok("vexa_refresh", {{"directory", project}});
  EXPECT_EQ(got, json({{"status", "already_up_to_date"},
                       {"directory", project},
                       {"note", "All tracked resources match the upstream versions \u2014 no download needed. Use "
                                "force=true to re-download unconditionally."}}));
  EXPECT_EQ(VexaArgs(), "");
  EXPECT_EQ(Get(".vexa/download-metadata.json"), before);

  // One resource changed upstream: everything runs.
  site_.Set("/constitution.md", {"# Constitution 2\n", "\"c2\"", ""});
  got = Ok("vexa_refresh", {{"directory", project}});
  EXPECT_EQ(got["status"], "refreshed");
  EXPECT_EQ(Get(".vexa/constitution/vexa-sdk-constitution.md"), "# Constitution 2\n");
  EXPECT_NE(VexaArgs(), "");
}

TEST_F(WorkspaceToolsTest, Templates_ConstitutionAndInstructions) {
  json names = Ok("vexa_sdd_list_templates", {{"directory", "/nowhere"}});
  ASSERT_TRUE(names.is_array());
  EXPECT_NE(std::find(names.begin(), names.end(), "spec"), names.end());
  std::string builtin = Text(Call("vexa_sdd_get_template", {{"name", "spec"}, {"directory", project}}));
  EXPECT_FALSE(builtin.empty());
  Put(".vexa/templates/spec.md", "ours\n");
  EXPECT_EQ(Text(Call("vexa_sdd_get_template", {{"name", "spec"}, {"directory", project}})), "ours\n");
  EXPECT_EQ(Failure("vexa_sdd_get_template", {{"name", "nope"}, {"directory", project}}).rfind(
                "template not found: unknown template \"nope\" (available: ", 0),
            0u);

  EXPECT_EQ(Failure("vexa_sdd_constitution", {{"directory", project}}).rfind("failed to read constitution: ", 0), 0u);
  Put(".vexa/constitution/vexa-sdk-constitution.md", "SDK");
  Put(".vexa/constitution/additional-constitution.md", "ADD");
  EXPECT_EQ(Text(Call("vexa_sdd_constitution", {{"directory", project}})),
            "# Vexa SDK Constitution\n\nSDK\n\n---\n\n# Additional Constitution\n\nADD");

  // A folder in no project is written into as given.
  ToolResult r = Call("vexa_sdd_instructions", {{"name", "plan"}, {"directory", project}});
  ASSERT_FALSE(r.is_error) << Text(r);
  EXPECT_EQ(Text(r).rfind("{\n  \"path\": ", 0), 0u) << Text(r);
  json written = json::parse(Text(r));
  EXPECT_EQ(written["source"], "embedded");
  EXPECT_TRUE(std::filesystem::exists(written["path"].get<std::string>()));
  EXPECT_EQ(Failure("vexa_sdd_instructions", {{"name", "nope"}, {"directory", project}})
                .rfind("instructions not written: unknown instruction \"nope\"", 0),
            0u);
}

// --- specification folders ---

TEST_F(WorkspaceToolsTest, CreateSpec_NumbersFoldersInTurn) {
  json list = Ok("vexa_sdd_list_specs", {{"directory", project}});
  EXPECT_EQ(list, json({{"specs", json::array()}, {"total", 0}, {"specs_dir", project + "/specs"}}));

  json first = Ok("vexa_sdd_create_spec", {{"directory", project}, {"feature_name", "user-auth"}});
  EXPECT_EQ(first, json({{"status", "created"},
                         {"feature_dir", project + "/specs/001-user-auth"},
                         {"spec_file", project + "/specs/001-user-auth/spec.md"},
                         {"branch_name", "001-user-auth"},
                         {"number", 1},
                         {"short_name", "user-auth"}}));
  EXPECT_FALSE(Get("specs/001-user-auth/spec.md").empty());
  json second = Ok("vexa_sdd_create_spec", {{"directory", project}, {"feature_name", "user-auth"}});
  EXPECT_EQ(second["branch_name"], "002-user-auth");
  EXPECT_EQ(second["number"], 2);
  json again = Ok("vexa_sdd_create_spec", {{"directory", project}, {"feature_name", "003-user-auth"}});
  EXPECT_EQ(again["branch_name"], "003-user-auth");
  EXPECT_EQ(again["short_name"], "user-auth");

  std::filesystem::create_directories(Path("specs/001-user-auth/contracts"));
  Put("specs/001-user-auth/plan.md", "p");
  Put("specs/002-user-auth/checklists", "a file, not a folder");
  std::filesystem::remove(Path("specs/002-user-auth/spec.md"));
  list = Ok("vexa_sdd_list_specs", {{"directory", project}});
  ASSERT_EQ(list["total"], 3);
  EXPECT_EQ(list["specs"][0]["available_docs"], json({"spec.md", "plan.md", "contracts/"}));
  EXPECT_EQ(list["specs"][0]["has_contracts"], true);
  EXPECT_EQ(list["specs"][0]["feature_spec"], project + "/specs/001-user-auth/spec.md");
  EXPECT_EQ(list["specs"][1]["available_docs"], json::array());
  EXPECT_EQ(list["specs"][1]["has_checklists"], false);
  EXPECT_FALSE(list["specs"][1].contains("feature_spec"));
}

TEST_F(WorkspaceToolsTest, CreateSpec_NextNumberAndShortName) {
  struct Case {
    std::vector<std::string> folders;
    std::string feature;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"001-a", "007-b", "notes"}, "x", "008-x"},
      {{"7-x"}, "y", "008-y"},
      {{"007-a"}, "008-login", "008-login"},
      {{"008-a"}, "008-login", "009-008-login"},
      {{"999-z"}, "100-a", "1000-100-a"},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string dir = project + "/p" + std::to_string(i++);
    for (const std::string& f : c.folders) std::filesystem::create_directories(dir + "/specs/" + f);
    std::ofstream(dir + "/specs/009-c.md") << "a file";
    json got = Ok("vexa_sdd_create_spec", {{"directory", dir}, {"feature_name", c.feature}});
    EXPECT_EQ(got["branch_name"], c.want) << c.feature;
  }
  for (const char* bad : {"a/b", "c:d", "e\\f"}) {
    EXPECT_EQ(Failure("vexa_sdd_create_spec", {{"directory", project}, {"feature_name", bad}}),
              std::string("feature_name must be one path segment, such as user-auth, not ") + bad);
  }
  EXPECT_FALSE(Exists("specs"));
}

TEST_F(WorkspaceToolsTest, CreateSpec_RefusesLinksAndWritesNothing) {
  std::string outside = home + "/outside";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directory_symlink(outside, Path("specs"));
  EXPECT_EQ(Failure("vexa_sdd_create_spec", {{"directory", project}, {"feature_name", "user-auth"}}),
            project + "/specs is a link; vexa_sdd_create_spec writes only into folders of the project");
  EXPECT_TRUE(std::filesystem::is_empty(outside));

  std::filesystem::remove(Path("specs"));
  std::filesystem::create_directories(Path("specs/001-user-auth"));
  std::filesystem::create_directory_symlink(outside, Path("specs/002-user-auth"));
  EXPECT_EQ(Failure("vexa_sdd_create_spec", {{"directory", project}, {"feature_name", "user-auth"}}),
            project + "/specs/002-user-auth is a link; vexa_sdd_create_spec writes only into folders of the project");
  EXPECT_TRUE(std::filesystem::is_empty(outside));

  // Whatever stands at the next name is left alone: a file there does not count for the number.
  std::filesystem::remove(Path("specs/002-user-auth"));
  Put("specs/002-user-auth", "a file");
  json got = Ok("vexa_sdd_create_spec", {{"directory", project}, {"feature_name", "user-auth"}});
  EXPECT_EQ(got["status"], "already_exists");
  EXPECT_EQ(got["branch_name"], "002-user-auth");
  EXPECT_EQ(Get("specs/002-user-auth"), "a file");
}

TEST_F(WorkspaceToolsTest, CreateSpec_ConsoleRunStaysInTheWorkingFolder) {
  testsupport::ScopedEnv started("VEXA_CONSOLE_STARTED", "1");
  EXPECT_EQ(Failure("vexa_sdd_create_spec", {{"directory", project}, {"feature_name", "x"}}),
            "console-run: a command the console started creates specs only in its project's root; leave directory "
            "out");
}

}  // namespace
}  // namespace vexa::mcp::tools
