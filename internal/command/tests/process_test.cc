// The program as a user runs it: the built binary started with a throwaway home folder, its
// output, exit status and the files it leaves behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "test/support/paths.h"

extern char** environ;

namespace vexa::command {
namespace {

namespace fs = std::filesystem;

struct ProcResult {
  int code = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Mode(const fs::path& p) {
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) return "missing";
  char buf[8];
  std::snprintf(buf, sizeof buf, "%o", st.st_mode & 0777);
  return buf;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa_command_test_XXXXXX";
    root_ = mkdtemp(tmpl);
    home_ = root_ / "home";
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs the program in a clean environment: no token, no host, no console marks, no release
  // check, and an unreachable loopback host so that a usage report never leaves the machine.
  ProcResult Vexa(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      size_t eq = kv.find('=');
      if (eq == std::string::npos) continue;
      std::string k = kv.substr(0, eq);
      if (k.rfind("VEXA_", 0) == 0 || k.rfind("PELMO_", 0) == 0 || k == "SHELL" ||
          k == "HTTP_PROXY" || k == "HTTPS_PROXY" || k == "http_proxy" || k == "https_proxy") {
        continue;
      }
      vars[k] = kv.substr(eq + 1);
    }
    vars["HOME"] = home_.string();
    vars["VEXA_CLI_DISABLE_VERSION_CHECK"] = "1";
    vars["VEXA_API_HOST"] = "127.0.0.1:1";
    vars["NO_PROXY"] = "127.0.0.1,localhost";
    for (const auto& [k, v] : env) {
      if (v == "<unset>") {
        vars.erase(k);
      } else {
        vars[k] = v;
      }
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string bin = VEXA_BINARY;
    std::vector<std::string> argStrings = {bin};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    fs::path outPath = root_ / "stdout";
    fs::path errPath = root_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ProcResult r;
    pid_t pid = 0;
    if (posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    return r;
  }

  fs::path VexaDir() const { return home_ / ".vexa"; }
  std::string ConfigFile() const { return ReadFile(VexaDir() / "config.yaml"); }
  void WriteConfig(const std::string& text) {
    fs::create_directories(VexaDir());
    std::ofstream(VexaDir() / "config.yaml") << text;
  }

  fs::path root_;
  fs::path home_;
};

TEST_F(ProgramTest, Version_FirstRun_PrintsVersionAndCreatesOwnerOnlyFiles) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"},
                                               std::vector<std::string>{"-v"},
                                               std::vector<std::string>{"version"}}) {
    fs::remove_all(VexaDir());
    ProcResult r = Vexa(args);
    EXPECT_EQ(r.code, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.out, "3.0.87\n") << args[0];
    EXPECT_EQ(Mode(VexaDir()), "755");
    EXPECT_EQ(Mode(VexaDir() / "config.yaml"), "600");
    EXPECT_EQ(Mode(VexaDir() / "cache.yaml"), "600");
  }
}

TEST_F(ProgramTest, Help_Root_ListsEveryGroupAndGlobalFlag) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{}}) {
    ProcResult r = Vexa(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("Welcome to the Vexa CLI, for more information on its usage please "
                          "visit the documentation https://docs.vexa.io/index.html.\n\nUsage:\n"
                          "  vexa [flags]\n  vexa [command]\n\nAvailable Commands:\n",
                          0),
              0u)
        << r.out;
    for (const char* line :
         {"  auth                   Manage Vexa authentication.\n",
          "  organizations          Manage your organizations on Vexa\n",
          "  regions                Manage available regions.\n",
          "  projects               Manage your Vexa projects.\n",
          "  roles                  Manage the user roles for an Vexa project.\n",
          "  config                 Manage configuration and context for the Vexa CLI.\n",
          "  docker                 Manage credentials for projects using private Docker registries.\n",
          "  secrets                Manage secrets for an Vexa project.\n",
          "  service-configs        Manage service configs for a Vexa project.\n",
          "  services               Manage and deploy services on Vexa.\n",
          "  models                 Deploy and serve models in Vexa's inference regions.\n",
          "  logs                   Display the last few lines of logs for a specific service.\n",
          "  routes                 Manage routes for your Vexa project.\n",
          "  container-registry     Manage and push service images to the Vexa Container Registry.\n",
          "  local                  ", "  code                   Develop Vexa services\n",
          "  specify                [Incubating] Initialize and manage AI-assisted Vexa development projects.\n",
          "  mcp                    [Incubating] MCP server for AI agent integration.\n",
          "  optimize               Own your intelligence: cost, models, training and routing\n",
          "  completion             Generate shell completion scripts\n",
          "  version                Print the vexa CLI version\n",
          "  docs                   Open the Vexa documentation page\n",
          "  -v, --version             Print the vexa CLI version\n",
          "      --timeout duration    client command timeout (default 10s)\n",
          "  -o, --output string       set output format to one of "
          "[text,json,json-compact,go-template=] (default \"text\")\n"}) {
      EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
    // Hidden flags and commands stay out of the listing.
    for (const char* hidden : {"--host", "--insecure", "--unauthenticated", "--debug",
                               "generate-markdown-docs", "__complete"}) {
      EXPECT_EQ(r.out.find(hidden), std::string::npos) << hidden;
    }
  }
}

TEST_F(ProgramTest, Help_GroupsAnswerToTheirAliases) {
  struct Case {
    std::string typed;
    std::string aliases;  // the Aliases block
  };
  const std::vector<Case> cases = {
      {"org", "organizations, organization, org"},
      {"organization", "organizations, organization, org"},
      {"region", "regions, region"},
      {"project", "projects, project"},
      {"role", "roles, role"},
      {"secret", "secrets, secret"},
      {"service-config", "service-configs, service-config"},
      {"svc", "services, service, svc"},
      {"model", "models, model"},
      {"route", "routes, route"},
      {"cr", "container-registry, cr"},
  };
  for (const auto& c : cases) {
    ProcResult r = Vexa({c.typed, "--help"});
    EXPECT_EQ(r.code, 0) << c.typed;
    EXPECT_NE(r.out.find("Aliases:\n  " + c.aliases + "\n"), std::string::npos) << c.typed << "\n"
                                                                               << r.out;
    EXPECT_NE(r.out.find("Global Flags:\n"), std::string::npos) << c.typed;
  }
  EXPECT_FALSE(fs::exists(VexaDir()));
}

TEST_F(ProgramTest, Help_OrgGroup_ShowsItsHelpWithoutLoadingAnything) {
  ProcResult r = Vexa({"org"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("The `vexa organizations` commands manage the organizations of your "
                        "account.\n",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("Usage:\n  vexa organizations"), std::string::npos);
  EXPECT_FALSE(fs::exists(VexaDir()));
}

TEST_F(ProgramTest, Optimize_MountedLast_TextsNameTheMountedPath) {
  ProcResult r = Vexa({"optimize", "--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("vexa optimize drives the Vexa Optimize services.\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("vexa-optimize"), std::string::npos);
  // Global flags reach into the group.
  EXPECT_NE(r.out.find("      --use-grpc-web "), std::string::npos);
}

TEST_F(ProgramTest, ParserErrors_ExactTextExitOneAndNoFileTouched) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"foo"}, "Error: unknown command \"foo\" for \"vexa\"\nRun 'vexa --help' for usage.\n"},
      {{"--bogus"}, "Error: unknown flag: --bogus\n"},
      {{"version", "--version"}, "Error: unknown flag: --version\n"},
      {{"org", "--nope"}, "Error: unknown flag: --nope\n"},
      {{"docs", "extra"}, "Error: unknown command \"extra\" for \"vexa docs\"\n"},
      {{"generate-markdown-docs", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"generate-markdown-docs"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"local", "remote", "add", "x"}, "Error: accepts 3 arg(s), received 1\n"},
      {{"--timeout", "10x", "version"},
       "Error: invalid argument \"10x\" for \"--timeout\" flag: time: unknown unit \"x\" in "
       "duration \"10x\"\n"},
      {{"version", "-o"}, "Error: flag needs an argument: 'o' in -o\n"},
  };
  for (const auto& c : cases) {
    ProcResult r = Vexa(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_FALSE(fs::exists(VexaDir())) << c.args[0];
  }
  ProcResult typo = Vexa({"confg"});
  EXPECT_EQ(typo.code, 1);
  EXPECT_NE(typo.err.find("Did you mean this?\n\tconfig\n"), std::string::npos) << typo.err;
}

TEST_F(ProgramTest, ConfigFile_MigratesV1alpha_DropsTokens) {
  WriteConfig(
      "version: v1alpha\n"
      "current-context: default\n"
      "contexts:\n"
      "  - name: default\n"
      "    values:\n"
      "      access-token: secret\n"
      "      access-token-expiry: \"2030-01-01T00:00:00Z\"\n"
      "      p1-Region: eu\n"
      "      project: p1\n");
  ProcResult r = Vexa({"version"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string text = ConfigFile();
  EXPECT_NE(text.find("version: v1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("project: p1"), std::string::npos) << text;
  for (const char* gone : {"access-token", "p1-Region", "v1alpha"}) {
    EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
  }
  EXPECT_EQ(Mode(VexaDir() / "config.yaml"), "600");
}

TEST_F(ProgramTest, ConfigFile_UnsupportedVersion_Refused) {
  WriteConfig("version: v2\n");
  ProcResult r = Vexa({"version"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: unsupported config version \"v2\"\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(ProgramTest, EnvironmentToken_UsesFromEnvContext_ClearedWhenTheTokenChanges) {
  ASSERT_EQ(Vexa({"version"}, {{"VEXA_TOKEN", "token-one"}}).code, 0);
  std::string first = ConfigFile();
  EXPECT_NE(first.find("- name: from-env\n"), std::string::npos) << first;
  EXPECT_NE(first.find("refresh-token-hash: "), std::string::npos) << first;
  EXPECT_NE(first.find("current-context: default"), std::string::npos) << first;

  ProcResult set = Vexa({"config", "set", "colour", "blue"}, {{"VEXA_TOKEN", "token-one"}});
  ASSERT_EQ(set.code, 0) << set.err;
  ASSERT_NE(ConfigFile().find("colour: blue"), std::string::npos) << ConfigFile();

  // The same token keeps the context; another token empties it once.
  ASSERT_EQ(Vexa({"version"}, {{"VEXA_TOKEN", "token-one"}}).code, 0);
  EXPECT_NE(ConfigFile().find("colour: blue"), std::string::npos);
  ASSERT_EQ(Vexa({"version"}, {{"VEXA_TOKEN", "token-two"}}).code, 0);
  std::string after = ConfigFile();
  EXPECT_EQ(after.find("colour: blue"), std::string::npos) << after;
  EXPECT_NE(after.find("refresh-token-hash: "), std::string::npos) << after;
  EXPECT_NE(after, first);
}

TEST_F(ProgramTest, TokenSources_DeprecationAndAudienceRules) {
  ProcResult pelmo = Vexa({"version"}, {{"PELMO_TOKEN", "old"}});
  EXPECT_EQ(pelmo.code, 0);
  EXPECT_EQ(pelmo.err, "PELMO_TOKEN is deprecated, use VEXA_TOKEN instead\n");
  EXPECT_NE(ConfigFile().find("- name: from-env\n"), std::string::npos);

  ProcResult oauth = Vexa({"version"}, {{"VEXA_OAUTH_TOKEN", "id-token"}});
  EXPECT_EQ(oauth.code, 1);
  EXPECT_EQ(oauth.err, "Error: VEXA_OAUTH_TOKEN requires VEXA_OAUTH_TOKEN_AUDIENCE to also be set\n");
  ProcResult file = Vexa({"version"}, {{"VEXA_OAUTH_TOKEN_FILE", (root_ / "nofile").string()}});
  EXPECT_EQ(file.err,
            "Error: VEXA_OAUTH_TOKEN_FILE requires VEXA_OAUTH_TOKEN_AUDIENCE to also be set\n");
  EXPECT_EQ(Vexa({"--unauthenticated", "version"}, {{"VEXA_OAUTH_TOKEN", "id-token"}}).code, 0);
  // VEXA_TOKEN wins over the outside token, so no audience is needed.
  EXPECT_EQ(Vexa({"version"}, {{"VEXA_TOKEN", "t"}, {"VEXA_OAUTH_TOKEN", "id-token"}}).code, 0);
}

TEST_F(ProgramTest, HostFlag_BadValuesFailWithTheirTexts) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--host", "http://localhost:9000", "version"}, {},
       "Error: host http://localhost:9000 has too many components (leading 'http://'?)\n"},
      {{"-H", "http://localhost", "version"}, {},
       "Error: port //localhost invalid: must consist only of digits\n"},
      {{"--host", "Localhost:9000", "version"}, {},
       "Error: hostname Localhost: name must consist of lower case alphanumeric characters, '.' "
       "or '-', and must start and end with an alphanumeric character\n"},
      {{"--host", "localhost:9x", "version"}, {}, "Error: port 9x invalid: must consist only of digits\n"},
      {{"version"}, {{"VEXA_API_HOST", "a:b:c"}},
       "Error: host a:b:c has too many components (leading 'http://'?)\n"},
  };
  for (const auto& c : cases) {
    ProcResult r = Vexa(c.args, c.env);
    EXPECT_EQ(r.code, 1) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
  // A stored host is validated too.
  WriteConfig("contexts:\n  - name: default\n    values:\n      api-server-host: \"bad_host\"\n");
  ProcResult stored = Vexa({"version"}, {{"VEXA_API_HOST", "<unset>"}});
  EXPECT_EQ(stored.code, 1);
  EXPECT_EQ(stored.err.rfind("Error: hostname bad_host: ", 0), 0u) << stored.err;
  EXPECT_EQ(Vexa({"--host", "127.0.0.1:1", "version"}).code, 0);
}

TEST_F(ProgramTest, Completion_ScriptsForEachShell) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string marker;  // something only that shell's script holds
  };
  const std::vector<Case> cases = {
      {{"completion", "bash"}, {}, "complete -o default -F __start_vexa vexa"},
      {{"completion", "ZSH"}, {}, "#compdef vexa"},
      {{"completion", "fish"}, {}, "complete -c vexa"},
      {{"completion", "powershell"}, {}, "Register-ArgumentCompleter"},
      {{"completion"}, {{"SHELL", "/usr/bin/zsh"}}, "#compdef vexa"},
      {{"completion"}, {{"SHELL", "C:/Program Files/PowerShell/powershell.exe"}},
       "Register-ArgumentCompleter"},
  };
  for (const auto& c : cases) {
    ProcResult r = Vexa(c.args, c.env);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(c.marker), std::string::npos) << c.marker;
    EXPECT_NE(r.out.find("__complete"), std::string::npos) << c.marker;
  }
  ProcResult tcsh = Vexa({"completion", "tcsh"});
  EXPECT_EQ(tcsh.code, 1);
  EXPECT_EQ(tcsh.err, "Error: unknown shell: tcsh\n");
  ProcResult none = Vexa({"completion"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "Error: valid arguments 'bash', 'zsh', 'fish' or 'powershell'\n");
  ProcResult flag = Vexa({"completion", "--shell", "bash"});
  EXPECT_EQ(flag.code, 0);
  EXPECT_EQ(flag.err,
            "Flag --shell has been deprecated, for more information, please visit the change "
            "notification page in the documentation.\n");
  EXPECT_NE(flag.out.find("__start_vexa"), std::string::npos);
}

TEST_F(ProgramTest, Completion_BashOffersConfigForCon) {
  ProcResult script = Vexa({"completion", "bash"});
  ASSERT_EQ(script.code, 0);
  fs::path scriptPath = root_ / "vexa.bash";
  std::ofstream(scriptPath) << script.out;
  fs::path driver = root_ / "driver.sh";
  fs::path binDir = fs::path(VEXA_BINARY).parent_path();
  std::ofstream(driver) << "export HOME='" << home_.string() << "'\n"
                        << "export VEXA_CLI_DISABLE_VERSION_CHECK=1 VEXA_API_HOST=127.0.0.1:1\n"
                        << "export PATH='" << binDir.string() << "':\"$PATH\"\n"
                        << "source '" << scriptPath.string() << "'\n"
                        << "complete_words() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1));\n"
                        << "  COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}; COMPREPLY=();\n"
                        << "  __start_vexa 2>/dev/null; printf '%s\\n' \"${COMPREPLY[@]}\"; }\n"
                        << "complete_words vexa con\n"
                        << "echo ---\n"
                        << "complete_words vexa conf\n"
                        << "echo ---\n"
                        << "complete_words vexa local remote ''\n";
  std::string cmd = "bash --norc --noprofile '" + driver.string() + "' 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  // A group's commands come in the group's own order, as in its help.
  EXPECT_EQ(out, "config\ncontainer-registry\n---\nconfig\n---\nadd\nremove\nlist\n");
}

TEST_F(ProgramTest, GenerateMarkdownDocs_WritesPagesAndSortedIndex) {
  fs::path dir = root_ / "docs";
  fs::create_directories(dir);
  ProcResult r = Vexa({"generate-markdown-docs", dir.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* page : {"vexa.md", "vexa_config.md", "vexa_completion.md", "vexa_version.md",
                           "vexa_docs.md", "vexa_organizations.md", "vexa_optimize.md",
                           "vexa_local_remote_add.md", "index.md"}) {
    EXPECT_TRUE(fs::exists(dir / page)) << page;
  }
  for (const char* left_out : {"vexa_generate-markdown-docs.md", "vexa_help.md"}) {
    EXPECT_FALSE(fs::exists(dir / left_out)) << left_out;
  }
  std::string root = ReadFile(dir / "vexa.md");
  EXPECT_EQ(root.rfind("## vexa\n\nVexa control\n\n", 0), 0u) << root;
  EXPECT_NE(root.find("* [vexa config](vexa_config.html)\t - "), std::string::npos) << root;
  EXPECT_EQ(root.find(".md)"), std::string::npos);

  std::string index = ReadFile(dir / "index.md");
  std::string head =
      "# vexa reference documentation\n\n"
      "This is the reference documentation for the `vexa` command.\n\n"
      "@@toc { depth=1 }\n\n"
      "*This documentation was generated on ";
  EXPECT_EQ(index.rfind(head, 0), 0u) << index;
  EXPECT_NE(index.find(" UTC for version 3.0.87 of `vexa`*.\n\n@@@index\n\n"), std::string::npos)
      << index;
  std::string d = dir.string();
  std::string docsTitle = d;
  for (char& c : docsTitle) c = c == '_' ? ' ' : c;
  EXPECT_NE(index.find("* [" + docsTitle + "/vexa](" + d + "/vexa.md)\n* [" + docsTitle +
                       "/vexa auth](" + d + "/vexa_auth.md)\n"),
            std::string::npos)
      << index;
  EXPECT_EQ(index.substr(index.size() - 5), "\n@@@\n");
  // One line per page, in byte order of the paths.
  size_t pages = 0;
  std::string previous;
  for (size_t at = index.find("* ["); at != std::string::npos; at = index.find("* [", at + 1)) {
    size_t open = index.find("](", at);
    std::string path = index.substr(open + 2, index.find(")\n", open) - open - 2);
    EXPECT_LT(previous, path);
    previous = path;
    ++pages;
  }
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.path().filename() != "index.md";
  EXPECT_EQ(pages, files);
}

TEST_F(ProgramTest, LocalRemote_AddListRemove) {
  // A fresh home has no folder of local services yet: no remote service, in every format.
  ASSERT_FALSE(fs::exists(VexaDir() / "local"));
  ProcResult fresh = Vexa({"local", "remote", "list"});
  EXPECT_EQ(fresh.code, 0) << fresh.err;
  EXPECT_EQ(fresh.out, "NAME   HOST   PORT\n");
  EXPECT_EQ(fresh.err, "");
  EXPECT_EQ(Vexa({"local", "remote", "list", "-o", "json-compact"}).out, "[]\n");
  EXPECT_FALSE(fs::exists(VexaDir() / "local"));

  EXPECT_EQ(Vexa({"local", "remote", "add", "cart", "10.0.0.5", "9000"}).code, 0);
  ProcResult list = Vexa({"local", "remote", "list"});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, "NAME   HOST       PORT\ncart   10.0.0.5   9000\n");
  EXPECT_TRUE(fs::exists(VexaDir() / "local" / "cart.conf"));

  ProcResult local = Vexa({"local", "remote", "add", "me", "localhost", "9000"});
  EXPECT_EQ(local.code, 1);
  EXPECT_EQ(local.err, "Error: You cannot add a service running on localhost. It will self-register.\n");
  ProcResult port = Vexa({"local", "remote", "add", "me", "10.0.0.6", "http"});
  EXPECT_EQ(port.code, 1);
  EXPECT_EQ(port.err, "Error: invalid port \"http\": must be a number between 1 and 65535\n");

  EXPECT_EQ(Vexa({"local", "remote", "remove", "cart"}).code, 0);
  EXPECT_FALSE(fs::exists(VexaDir() / "local" / "cart.conf"));
  EXPECT_EQ(Vexa({"local", "remote", "list"}).out, "NAME   HOST   PORT\n");
  ProcResult again = Vexa({"local", "remote", "remove", "cart"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "Error: service 'cart' not found\n");
}

TEST_F(ProgramTest, LocalRemote_FileTextJsonAndUnsafeNames) {
  ASSERT_EQ(Vexa({"local", "remote", "add", "api", "192.0.2.5", "8080"}).code, 0);
  std::ifstream in(VexaDir() / "local" / "api.conf");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Five lines, no line feed after the closing brace; the time is RFC 3339 with nanoseconds.
  const std::string head = "{\n  \"http-port\" : \"8080\",\n  \"last-modified\" : \"";
  const std::string tail = "\",\n  \"runtime-host\" : \"192.0.2.5\"\n}";
  ASSERT_GT(text.size(), head.size() + tail.size()) << text;
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;

  ProcResult json = Vexa({"local", "remote", "list", "-o", "json-compact"});
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out, "[{\"serviceName\":\"api\",\"host\":\"192.0.2.5\",\"port\":8080}]\n");

  for (const char* name : {"../x", "a/b", ".."}) {
    ProcResult bad = Vexa({"local", "remote", "add", name, "h", "1"});
    EXPECT_EQ(bad.code, 1) << name;
    EXPECT_NE(bad.err.find("is not a valid service name"), std::string::npos) << bad.err;
  }
  EXPECT_FALSE(fs::exists(VexaDir() / "x.conf"));
  ProcResult host = Vexa({"local", "remote", "add", "q", "h\"ost", "1"});
  EXPECT_EQ(host.code, 1);
}

}  // namespace
}  // namespace vexa::command
