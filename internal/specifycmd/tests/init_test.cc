// The parts of `specify init` that decide what it prints and writes: the resolver check against
// Maven settings in a throwaway HOME and a loopback resolver, the constitution's channel and
// download, the copy of a sample into a folder that holds files of its own, the summaries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "internal/base/json_writer.h"
#include "internal/codetool/codetool.h"
#include "internal/sdd/resources.h"
#include "internal/sdd/tests/workspace_fixture.h"
#include "internal/specifycmd/init.h"
#include "test/support/loopback_server.h"
#include "test/support/net.h"

namespace vexa::specifycmd {
namespace {

using sdd::workspace_test::ReadText;

// Environment variables set for one test and put back after it.
class EnvGuard {
 public:
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
  }
  void Set(const std::string& name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    value ? ::setenv(name.c_str(), value, 1) : ::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string Compact(const mavenState& m) {
  json::Writer w;
  m.WriteJson(w);
  return *w.Finish();
}

// Settings whose program profile is active and whose repositories point at `url`.
std::string ActiveSettings(const std::string& url) {
  return "<settings xmlns=\"http://maven.apache.org/SETTINGS/1.2.0\"><profiles><profile><id>vexa-profile</id>"
         "<repositories><repository><id>vexa-repository</id><url>" + url + "</url></repository></repositories>"
         "<pluginRepositories><pluginRepository><id>vexa-plugin-repository</id><url>" + url +
         "</url></pluginRepository></pluginRepositories></profile></profiles>"
         "<activeProfiles><activeProfile>vexa-profile</activeProfile></activeProfiles></settings>";
}

class InitMavenTest : public sdd::workspace_test::Scratch {
 protected:
  void WriteSettings(const std::string& xml) {
    std::filesystem::create_directories(home + "/.m2");
    std::ofstream(home + "/.m2/settings.xml") << xml;
  }
  // prepareMaven over the real settings test, prompts disabled.
  mavenState Disabled(std::string* printed) {
    std::ostringstream out;
    std::istringstream in;
    auto got = prepareMaven(out, true, codetool::testMavenSetup, nullptr, in);
    EXPECT_TRUE(got.ok());
    *printed = out.str();
    return got.ok() ? *got : mavenState{};
  }
};

constexpr char kMissing[] = "Maven is not configured with the Vexa resolver, which building an Vexa project needs.\n";
constexpr char kGoesOn[] =
    "Prompts are disabled, so the project is initialized without it. Run `vexa code token` to set it up.\n";

TEST_F(InitMavenTest, ResolverProbe_ReachableUnauthorisedClosed) {
  testsupport::LoopbackServer resolver;
  resolver.srv.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  resolver.srv.Get("/denied", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
  resolver.Start();
  const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/maven";
  struct Case {
    std::string url;
    std::string printed;
    std::string state;
  } cases[] = {
      {resolver.Url("/ok"), "",
       R"({"configured":true,"repository":true,"pluginRepository":true,"active":true,"resolverReachable":true})"},
      {resolver.Url("/denied?token=s3cret"),
       std::string(kMissing) + "the Vexa resolver answered with status 401\n" + kGoesOn,
       R"({"configured":false,"repository":true,"pluginRepository":true,"active":true,"resolverReachable":false,)"
       R"("detail":"the Vexa resolver answered with status 401"})"},
      {closed, std::string(kMissing) + "the Vexa resolver could not be reached\n" + kGoesOn,
       R"({"configured":false,"repository":true,"pluginRepository":true,"active":true,"resolverReachable":false,)"
       R"("detail":"the Vexa resolver could not be reached"})"},
  };
  for (const Case& c : cases) {
    WriteSettings(ActiveSettings(c.url));
    std::string printed;
    mavenState state = Disabled(&printed);
    EXPECT_EQ(printed, c.printed) << c.url;
    EXPECT_EQ(Compact(state), c.state) << c.url;
  }
}

TEST_F(InitMavenTest, UnreadableSettings_EveryMemberFalseAndTheReadErrorAsDetail) {
  std::string printed;
  mavenState state = Disabled(&printed);
  EXPECT_FALSE(state.configured || state.repository || state.pluginRepository || state.active);
  EXPECT_FALSE(state.resolverReachable.has_value());
  EXPECT_TRUE(state.detail.starts_with("failed to read Maven settings: ")) << state.detail;
  EXPECT_EQ(printed, std::string(kMissing) + state.detail + "\n" + kGoesOn);
}

// A status with its profiles active and no probe made (no resolver address to probe).
Result<codetool::VexaRepoStatus> ActiveUnprobed() {
  codetool::VexaRepoStatus s;
  s.HasAllReposActive = s.HasRepository = s.HasPluginRepository = true;
  return s;
}

Result<codetool::VexaRepoStatus> Missing() { return codetool::VexaRepoStatus{}; }

TEST(InitMaven, ConfiguredWithoutAProbe_PrintsNothingAndAsksNothing) {
  std::ostringstream out;
  std::istringstream in;
  int asked = 0;
  MavenSetup setup = [&](const std::string&) -> Result<MavenSetupChoice> {
    ++asked;
    return MavenSetupChoice::kExited;
  };
  auto got = prepareMaven(out, false, ActiveUnprobed, &setup, in);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(Compact(*got),
            R"({"configured":true,"repository":true,"pluginRepository":true,"active":true,"resolverReachable":null})");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(asked, 0);
}

TEST(InitMaven, WithoutASetup_PromptsEnabledIsRefused) {
  std::ostringstream out;
  std::istringstream in;
  const MavenSetup unset;
  for (const MavenSetup* setup : {static_cast<const MavenSetup*>(nullptr), &unset}) {
    auto got = prepareMaven(out, false, Missing, setup, in);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(),
              "the Vexa resolver is not configured in Maven, and setting it up asks questions, which structured output "
              "(-o json or yaml) cannot: pass --disable-prompt to initialize without it, or run `vexa code token` "
              "first");
  }
  EXPECT_EQ(out.str(), "");
}

TEST(InitMaven, Setup_WaitsForEnterAfterPrintedSettings_ThenTestsAgain) {
  constexpr char kIntro[] =
      "Before we start, let's configure Maven with the Vexa resolver (required to build Vexa projects)\n"
      "We'll ask you to log in to your free Vexa support account.\n";
  struct Case {
    Result<MavenSetupChoice> choice;
    bool ok;
    std::string printed;
    std::string left;  // what the step leaves unread on standard input
  } cases[] = {
      {MavenSetupChoice::kPrintedForHand, true, std::string(kIntro) + "Press enter to continue...", "rest\n"},
      {MavenSetupChoice::kAddedToSettings, true, kIntro, "typed\nrest\n"},
      {Error("no input to continue with"), false, kIntro, "typed\nrest\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    std::istringstream in("typed\nrest\n");
    std::string base = "unset";
    MavenSetup setup = [&](const std::string& b) {
      base = b;
      return c.choice;
    };
    int tests = 0;
    MavenTest test = [&]() -> Result<codetool::VexaRepoStatus> { return ++tests == 1 ? Missing() : ActiveUnprobed(); };
    auto got = prepareMaven(out, false, test, &setup, in);
    EXPECT_EQ(got.ok(), c.ok);
    if (c.ok) {
      EXPECT_TRUE(got->configured);
      EXPECT_EQ(tests, 2);
    } else {
      EXPECT_EQ(got.error().message(), "failed to set up Maven: no input to continue with");
    }
    EXPECT_EQ(base, "");
    EXPECT_EQ(out.str(), c.printed);
    std::string left(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(left, c.left);
  }
}

TEST(InitChannel, SetsTheConstitutionAddressOnlyWhereNothingElseChose) {
  const std::string stable(sdd::kSDKConstitutionURL);
  struct Case {
    std::string channel, flag;
    const char* url;  // VEXA_CONSTITUTION_URL before
    const char* ref;  // VEXA_CONSTITUTION_REF before
    std::string err;
    const char* after;  // VEXA_CONSTITUTION_URL after
  } cases[] = {
      {"", "", nullptr, nullptr, "", stable.c_str()},
      {"stable", "", nullptr, "v2", "", nullptr},
      {"stable", "", "https://mirror.example/c.md", nullptr, "", "https://mirror.example/c.md"},
      {"edge", "", nullptr, nullptr, "", nullptr},
      {"edge", "https://own.example/c.md", nullptr, nullptr, "", "https://own.example/c.md"},
      {"stable", "https://own.example/c.md", "https://mirror.example/c.md", nullptr, "", "https://own.example/c.md"},
      {"Edge", "https://own.example/c.md", nullptr, nullptr, "unknown --channel \"Edge\" (expected stable or edge)",
       nullptr},
  };
  for (const Case& c : cases) {
    EnvGuard env;
    env.Set("VEXA_CONSTITUTION_URL", c.url);
    env.Set("VEXA_CONSTITUTION_REF", c.ref);
    auto got = applySddChannel(c.channel, c.flag);
    EXPECT_EQ(got.ok() ? "" : got.error().message(), c.err) << c.channel;
    const char* after = std::getenv("VEXA_CONSTITUTION_URL");
    EXPECT_EQ(after ? std::string(after) : "<unset>", c.after ? std::string(c.after) : "<unset>") << c.channel;
  }
}

TEST(InitHelp, AgentFlag_ListsTheProfilesByGroupThenTheScaffoldedNames) {
  EXPECT_EQ(agentFlagHelp(),
            "AI agent to configure (omit for AGENTS.md + .mcp.json only).\n"
            "  Verified profiles:\n"
            "    claude-code, cursor, vscode-copilot, agy, roo, trae, vs-copilot.\n"
            "  AGENTS.md-native (writes a project MCP file):\n"
            "    generic, factory, devin, junie.\n"
            "  AGENTS.md-native aliases (MCP registered outside the workspace \u2014 CLI prints the vendor-specific "
            "hint):\n"
            "    warp, jules, zed, copilot-agent, codex.\n"
            "  Scaffolded (installs agent-neutral files with a warning):\n"
            "    kilo, cline, replit, jetbrains-copilot, xcode-copilot, nvim-copilot.");
}

class InitCopyTest : public sdd::workspace_test::Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    clone = project + "/../clone";
    here = project;
  }
  void Source(const std::string& rel, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(clone + "/" + rel).parent_path());
    std::ofstream(clone + "/" + rel) << content;
  }
  std::string clone, here;
};

TEST_F(InitCopyTest, KeepsWhatIsThere_RecreatesLinks_SkipsHistoryAndSpecialFiles) {
  const std::string outside = project + "/../outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside + "/secret") << "key";
  Source("README.md", "sample readme\n");
  Source("notes.md", "sample notes\n");
  Source("src/Main.java", "class Main {}\n");
  Source("docs/guide.md", "guide\n");
  Source("bin/run.sh", "#!/bin/sh\n");
  ::chmod((clone + "/bin/run.sh").c_str(), 0755);
  Source(".git/HEAD", "ref: refs/heads/main\n");
  Source(".github/workflows/ci.yml", "on: push\n");
  Source("sub/.github/kept.yml", "nested\n");
  // A link in the sample that leads out of it is copied as a link, never read through.
  ASSERT_EQ(::symlink((outside + "/secret").c_str(), (clone + "/key.pem").c_str()), 0);
  ASSERT_EQ(::mkfifo((clone + "/pipe").c_str(), 0644), 0);
  // The folder's own files, a link planted where the sample has a file and one where it has a
  // folder.
  Put("README.md", "mine\n");
  ASSERT_EQ(::symlink("/etc/hostname", Path("notes.md").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), Path("docs").c_str()), 0);

  ASSERT_TRUE(copyDirContents(clone, here).ok());

  EXPECT_EQ(Get("README.md"), "mine\n");
  EXPECT_EQ(std::filesystem::read_symlink(Path("notes.md")), "/etc/hostname");
  EXPECT_EQ(std::filesystem::read_symlink(Path("docs")), outside);
  EXPECT_FALSE(std::filesystem::exists(outside + "/guide.md"));
  EXPECT_EQ(Get("src/Main.java"), "class Main {}\n");
  struct stat st {};
  ASSERT_EQ(::stat(Path("bin/run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0111u);
  EXPECT_EQ(std::filesystem::read_symlink(Path("key.pem")), outside + "/secret");
  EXPECT_FALSE(Exists(".git"));
  EXPECT_FALSE(Exists(".github"));
  EXPECT_EQ(Get("sub/.github/kept.yml"), "nested\n");
  EXPECT_FALSE(Exists("pipe"));
  EXPECT_EQ(ReadText(outside + "/secret"), "key");
}

TEST_F(InitCopyTest, CloneFailure_ScrubsTheAddressAndRemovesTheTemporaryFolder) {
  EnvGuard env;
  const std::string tmp = project + "/../tmp";
  std::filesystem::create_directories(tmp);
  env.Set("TMPDIR", tmp.c_str());
  const std::string old = std::filesystem::current_path();
  std::filesystem::current_path(project);
  auto got = cloneRepoIntoCurrentDir("file:///nowhere/u:s3cret@sample.git");
  std::filesystem::current_path(old);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().message().starts_with("git clone failed: exit status 128\nOutput: ")) << got.error().message();
  EXPECT_EQ(got.error().message().find("s3cret"), std::string::npos) << got.error().message();
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  EXPECT_TRUE(std::filesystem::is_empty(project));
}

TEST_F(InitCopyTest, ConstitutionDownload_WritesTheFile_FailuresNameNoAddress) {
  testsupport::LoopbackServer site;
  site.srv.Get("/c.md", [](const httplib::Request&, httplib::Response& res) { res.set_content("# rules\n", "text/markdown"); });
  site.srv.Get("/gone.md", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  site.Start();
  const std::string port = std::to_string(site.port());
  const std::string closed = std::to_string(testsupport::FreePort());
  struct Case {
    std::string url;
    std::string err;
  } cases[] = {
      {site.Url("/c.md"), ""},
      {site.Url("/gone.md"), "fetching constitution: HTTP 500"},
      {"http://u:s3cret@127.0.0.1:" + closed + "/private/c.md?token=t0ken", "fetching constitution: "},
  };
  for (const Case& c : cases) {
    EnvGuard env;
    env.Set("VEXA_CONSTITUTION_URL", c.url.c_str());
    auto got = downloadConstitution(project);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(Get(".vexa/constitution/vexa-sdk-constitution.md"), "# rules\n");
      continue;
    }
    ASSERT_FALSE(got.ok());
    const std::string msg = got.error().message();
    EXPECT_TRUE(msg.starts_with(c.err)) << msg;
    for (const char* hidden : {"s3cret", "t0ken", "/private", "/gone.md"}) {
      EXPECT_EQ(msg.find(hidden), std::string::npos) << msg;
    }
  }
}

// The end of a summary for an agent without a launch line or station commands.
const std::string kMCPToolsNextSteps =
    "\n  Next steps:\n    # Open your preferred AI coding agent\n\n  Workflow:\n"
    "    Use the Vexa MCP tools your agent exposes:\n"
    "      vexa_sdd_constitution   Read the Vexa SDK constitution\n"
    "      vexa_sdd_list_specs     List feature specs under specs/\n"
    "      vexa_sdd_create_spec    Create a new numbered feature spec\n"
    "      vexa_sdd_get_template   Fetch an SDD template by name (the tool lists every name)\n"
    "      vexa_refresh            Refresh all Vexa SDK resources\n"
    "    See AGENTS.md for the full spec \u2192 plan \u2192 build \u2192 deploy flow.\n";

TEST(InitSummary, InstalledListLaunchAndWorkflowFollowTheProfile) {
  struct Case {
    SummaryFacts facts;
    std::string want;
  } cases[] = {
      {{.agent = "warp"},
       "\nSDD resources installed in current directory.\n\n  Installed:\n"
       "    - Vexa AI context (vexa-context/)\n"
       "    - Vexa SDK constitution (.vexa/constitution/vexa-sdk-constitution.md)\n"
       "    - SDD templates (.vexa/templates/)\n"
       "    - MCP server config: Warp reads MCP configuration from Settings \u2192 MCP; add Vexa manually there "
       "(not written)\n"
       "    - AGENTS.md\n"
       + kMCPToolsNextSteps},
      {{.agent = "claude-code", .skipCommands = true, .additionalConstitution = true},
       "\nSDD resources installed in current directory.\n\n  Installed:\n"
       "    - Vexa AI context (vexa-context/)\n"
       "    - Vexa SDK constitution (.vexa/constitution/vexa-sdk-constitution.md)\n"
       "    - Additional constitution (.vexa/constitution/additional-constitution.md)\n"
       "    - SDD templates (.vexa/templates/)\n"
       "    - MCP server config (.mcp.json)\n"
       "    - CLAUDE.md and AGENTS.md\n"
       "    - Slash commands skipped (provided by plugin)\n"
       "\n  Next steps:\n    claude\n\n  Workflow:\n"
       "    /vexa:specify   Design your feature (spec \u2192 plan \u2192 tasks)\n"
       "    /vexa:build     Build, test, and run locally (no account needed)\n"
       "    /vexa:deploy    Deploy to Vexa cloud (requires 'vexa' login\n"
       "                   and a container registry for Docker images)\n"},
      {{.agent = "", .agentsMDKept = true},
       "\nSDD resources installed in current directory.\n\n  Installed:\n"
       "    - Vexa AI context (vexa-context/)\n"
       "    - Vexa SDK constitution (.vexa/constitution/vexa-sdk-constitution.md)\n"
       "    - SDD templates (.vexa/templates/)\n"
       "    - MCP server config (.mcp.json)\n"
       "    - AGENTS.md (existing, kept)\n"
       + kMCPToolsNextSteps},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    printSddInPlaceSummary(out, false, c.facts);
    EXPECT_EQ(out.str(), c.want) << c.facts.agent;
  }

  std::ostringstream out;
  printSddSummary(out, "shop", {.agent = "vscode-copilot"});
  EXPECT_EQ(out.str(),
            "\nProject initialized successfully!\n\n  Project directory: ./shop\n\n  Installed:\n"
            "    - Vexa AI context (vexa-context/)\n"
            "    - Vexa SDK constitution (.vexa/constitution/vexa-sdk-constitution.md)\n"
            "    - SDD templates (.vexa/templates/)\n"
            "    - MCP server config (.vscode/mcp.json)\n"
            "    - AGENTS.md\n"
            "    - Copilot custom instructions (.github/copilot-instructions.md)\n"
            "    - Copilot prompt files (.github/prompts/)\n"
            "\n  Next steps:\n    cd shop\n    code .\n"
            "\n  VS Code MCP setup:\n"
            "    1. Open VS Code Settings (Cmd+, / Ctrl+,)\n"
            "    2. Search for 'chat.mcp.access' and ensure it is set to 'allowed'\n"
            "    3. Reload the window (Cmd+Shift+P \u2192 'Developer: Reload Window')\n"
            "    4. The 'vexa' MCP server should appear under MCP Servers in the sidebar\n"
            "\n"
            "  Note: In GitHub Enterprise/Business environments, MCP may be disabled\n"
            "  by your organization administrator. If 'chat.mcp.access' shows\n"
            "  'Managed by organization', contact your admin to enable\n"
            "  'MCP servers in Copilot' under AI Controls in the GitHub admin settings.\n"
            "\n  Workflow:\n"
            "    /vexa-specify   Design your feature (spec \u2192 plan \u2192 tasks)\n"
            "    /vexa-build     Build, test, and run locally (no account needed)\n"
            "    /vexa-deploy    Deploy to Vexa cloud (requires 'vexa' login\n"
            "                   and a container registry for Docker images)\n");
}

// The hard steps end init; the soft ones before them only warn.
TEST_F(InitCopyTest, Surfaces_AnMCPFileOfTheOtherShapeEndsInit_UnreachableDownloadsOnlyWarn) {
  EnvGuard env;
  env.Set("HTTPS_PROXY", ("http://127.0.0.1:" + std::to_string(testsupport::FreePort())).c_str());
  env.Set("VEXA_CONSTITUTION_URL", ("http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/c.md").c_str());
  Put(".mcp.json", "{\"servers\": {}}\n");
  std::ostringstream out;
  auto got = installSddSurfaces(out, project, "claude-code", false);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().message().starts_with("failed to write MCP config: ")) << got.error().message();
  const std::string printed = out.str();
  for (const char* line : {"Downloading Vexa AI context...\n", "Downloading assistant files...\n",
                           "Warning: failed to download assistant files: ", "Downloading Vexa SDK constitution...\n",
                           "Warning: failed to download constitution (will use embedded fallback): fetching "
                           "constitution: ",
                           "Installing SDD resources...\n", "Configuring MCP server...\n"}) {
    EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
  }
  EXPECT_EQ(Get(".vexa/init-agent"), "claude-code\n");
  EXPECT_TRUE(Exists(".claude/commands"));
  EXPECT_EQ(Get(".mcp.json"), "{\"servers\": {}}\n");
}

}  // namespace
}  // namespace vexa::specifycmd
