// The policy of an ACP run in throwaway project and plugin folders: file rules, path checks,
// links, special files, reads and writes at their limits, and the decisions on tool calls.
#include "internal/companion/skills/policy.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/base/format.h"

namespace vexa::companion::skills {
namespace {

namespace fs = std::filesystem;

TEST(FilePatterns, MatchAtTheirDepthIgnoringCase) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"build", "build", true},
      {"build", "build/a", true},
      {"build", "src/Build/b", true},
      {"build", "builder", false},
      {"/build", "build/x", true},
      {"/build", "src/build", false},
      {"./build/out", "build/out/a", true},
      {"./build/out", "x/build/out", false},
      {"./build", "src/build", true},
      {"build/", "src/build", true},
      {"*.log", "a/b/c.log", true},
      {"/*.log", "c.log", true},
      {"/*.log", "a/c.log", false},
      {"docs/**/notes", "docs/notes", true},
      {"docs/**/notes", "docs/x/y/notes", true},
      {"docs/**/notes", "docs/x/notesy", false},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"a+b(1)", "a+b(1)", true},
      {"a+b(1)", "aab1", false},
      {"secrets/**", "secrets/\xff.key", true},
      {"secrets/**", "secrets/a\nb.key", true},
      {"*.key", "x/\xff\xfe.key", true},
      {"caf\xc3\xa9", "CAF\xc3\xa9/x", true},
  };
  for (const Case& c : cases) {
    auto p = compile(c.pattern);
    ASSERT_TRUE(p.ok()) << c.pattern;
    EXPECT_EQ(matching({*p}, c.path) != nullptr, c.match) << c.pattern << " on " << c.path;
  }
}

TEST(UnsafePath, WindowsNamesAreRefusedEverywhere) {
  const std::string colon = "not allowed: it holds a colon after the drive";
  const std::string drive = "not allowed: a drive with a path relative to the drive's own folder";
  const std::string dot = "not allowed: a name in it ends in a dot or a space";
  const std::string device = "not allowed: a name in it is a device";
  struct Case {
    const char* path;
    std::string why;
  } cases[] = {
      {"notes.txt:extra", colon},
      {"C:/work/a:b", colon},
      {"C:work", drive},
      {"x.", dot},
      {"x ", dot},
      {"a/b./c", dot},
      {"nul.txt", device},
      {"Com1 .log", device},
      {"LPT\u00b9", device},
      {"src\\conin$", device},
      {"./a/../b", ""},
      {"C:\\work\\a", ""},
      {"/home/dev/project/consoles.txt", ""},
      {"null", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(unsafePath(c.path), c.why) << c.path;
}

class RunPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-policy-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    project_ = dir_ + "/project";
    plugin_ = dir_ + "/plugin";
    fs::create_directories(project_ + "/.git");
    fs::create_directories(plugin_ + "/commands");
    fs::create_directories(dir_ + "/outside");
    Put(project_ + "/.git/config", "[core]\n");
    Put(plugin_ + "/commands/plan.md", "plan\n");
    Put(dir_ + "/outside/secret", "s\n");
    rules_.Files = {"secrets/**", "*.pem"};
    rules_.Commands = {"mvn deploy"};
    rules_.Tools = {"deploy"};
  }
  void TearDown() override {
    beforeRename = nullptr;
    fs::remove_all(dir_);
  }
  static void Put(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  Policy Make(const std::string& skill = "/vexa:implement", bool idea = true,
              std::vector<std::string> guarded = {}) {
    auto p = newPolicy(project_, plugin_, skill, idea, rules_, guarded);
    EXPECT_TRUE(p.ok()) << p.error().message();
    return *p;
  }
  std::string Refusal(const Policy& p, const std::string& path, bool changing) {
    auto abs = p.resolve(path);
    if (!abs.ok()) return abs.error().message();
    return p.refuse(*abs, changing);
  }

  std::string dir_, project_, plugin_;
  runrules::Rules rules_;
};

TEST_F(RunPolicyTest, NewPolicy_ShellAndToolLists) {
  Policy station = Make("/vexa:implement", true);
  EXPECT_EQ(station.shell, (std::vector<std::string>{
                               "mvn", "vexa specify run start", "vexa specify run close",
                               "vexa specify idea show", "vexa specify idea next",
                               "vexa specify mode --allows", "vexa specify status", "vexa local services",
                               "vexa local status", "vexa specify run task"}));
  ASSERT_EQ(station.noShell.size(), 30u);
  EXPECT_EQ(station.noShell.front(), "git push");
  EXPECT_EQ(station.noShell.back(), "vexa specify conditions approve");
  const std::vector<std::string> nine = {
      "vexa_ec_approve",   "vexa_ec_waive_surface", "vexa_harness_attest",
      "vexa_git_checkout", "vexa_git_merge",        "vexa_local_stop",
      "vexa_services_deploy", "vexa_services_undeploy", "vexa_projects_delete"};
  EXPECT_EQ(station.never, nine);
  EXPECT_TRUE(Make("vexa:implement", false).shell.empty());
  EXPECT_EQ(Make("not-a-station", false).never, nine);
  std::vector<std::string> deploy = Make("/vexa:deploy", true).never;
  EXPECT_EQ(std::count(deploy.begin(), deploy.end(), "vexa_services_deploy"), 0);
  EXPECT_EQ(deploy.size(), 8u);

  auto missing = newPolicy(dir_ + "/none", plugin_, "x", false, rules_, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("the project folder: ", 0), 0u);
  auto noplugin = newPolicy(project_, dir_ + "/none", "x", false, rules_, {});
  ASSERT_FALSE(noplugin.ok());
  EXPECT_EQ(noplugin.error().message().rfind("the vexa plugin folder: ", 0), 0u);
  ASSERT_EQ(::symlink("nowhere", (project_ + "/dangling").c_str()), 0);
  auto guard = newPolicy(project_, plugin_, "x", false, rules_, {project_ + "/dangling/x"});
  ASSERT_FALSE(guard.ok());
  EXPECT_EQ(guard.error().message(),
            Sprintf("guarded path %s/dangling/x: %s/dangling is a link that points nowhere", project_, project_));
}

TEST_F(RunPolicyTest, Refuse_ProtectedGuardedPluginAndOutside) {
  Put(project_ + "/.vexa/record/idea.yaml", "x");
  Policy p = Make("/vexa:implement", true, {project_ + "/.vexa/record", project_ + "/docs/governed.md"});
  struct Case {
    std::string path;
    bool changing;
    std::string why;
  } cases[] = {
      {".git/config", false, ""},
      {".git/config", true, "a console run does not change .git"},
      {".mcp.json", true, "a console run does not change .mcp.json"},
      {"src/.Claude/settings.json", true, ""},
      {".CLAUDE/settings.json", true, "a console run does not change .claude"},
      {"docs/governed.md", true, "a console run does not change docs/governed.md"},
      {"docs/governed.md", false, ""},
      {"secrets/a.key", false, "rules: files secrets/**"},
      {"src/cert.PEM", false, "rules: files *.pem"},
      {"src/new/Main.java", true, ""},
      {plugin_ + "/commands/plan.md", false, ""},
      {plugin_ + "/commands/plan.md", true, "outside the project folder"},
      {dir_ + "/outside/secret", false, "outside the project folder"},
      {"../outside/secret", false, "outside the project folder"},
  };
  for (const Case& c : cases) EXPECT_EQ(Refusal(p, c.path, c.changing), c.why) << c.path << " " << c.changing;
  EXPECT_EQ(p.relative(project_ + "/src/a.java"), "src/a.java");
  EXPECT_EQ(p.relative(dir_ + "/outside/secret"), dir_ + "/outside/secret");
}

TEST_F(RunPolicyTest, Links_OutOfTheProjectAndNowhere) {
  ASSERT_EQ(::symlink((dir_ + "/outside").c_str(), (project_ + "/out").c_str()), 0);
  ASSERT_EQ(::symlink((project_ + "/missing").c_str(), (project_ + "/dangling").c_str()), 0);
  Policy p = Make();
  EXPECT_EQ(Refusal(p, "out/secret", false), "outside the project folder");
  auto read = p.read("out/secret", std::nullopt, std::nullopt);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "out/secret is not readable: outside the project folder");
  auto write = p.write("dangling", "x");
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error().message(), fs::canonical(project_).string() + "/dangling is a link that points nowhere");
  EXPECT_FALSE(fs::exists(project_ + "/missing"));
}

TEST_F(RunPolicyTest, Read_SpecialNamesAndFiles) {
  Policy p = Make();
  fs::create_directories(project_ + "/secrets");
  Put(project_ + "/secrets/\xff.key", "k");
  ASSERT_EQ(::mkfifo((project_ + "/pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string err;
  } cases[] = {
      {"nul.txt", "\"nul.txt\" is not allowed: a name in it is a device"},
      {"secrets/\xff.key", "secrets/\xff.key is not readable: rules: files secrets/**"},
      {"pipe", "pipe is not a file"},
      {"src", ""},  // a missing file: the system's own error
      {".", ". is not a file"},
  };
  auto started = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    auto r = p.read(c.path, std::nullopt, std::nullopt);
    ASSERT_FALSE(r.ok()) << c.path;
    if (!c.err.empty()) {
      EXPECT_EQ(r.error().message(), c.err) << c.path;
    }
  }
  EXPECT_TRUE(IsNotExist(p.read("src", std::nullopt, std::nullopt).error()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  auto plugin = p.read(plugin_ + "/commands/plan.md", std::nullopt, std::nullopt);
  ASSERT_TRUE(plugin.ok()) << plugin.error().message();
  EXPECT_EQ(*plugin, "plan\n");
  auto git = p.read(".git/config", std::nullopt, std::nullopt);
  ASSERT_TRUE(git.ok());
  EXPECT_EQ(*git, "[core]\n");
}

TEST_F(RunPolicyTest, Read_LinesAndSizeLimit) {
  Policy p = Make();
  Put(project_ + "/abc.txt", "a\nb\nc");
  Put(project_ + "/ab.txt", "a\nb\n");
  struct Case {
    const char* file;
    std::optional<int64_t> line, limit;
    const char* want;
  } cases[] = {
      {"abc.txt", std::nullopt, std::nullopt, "a\nb\nc"},
      {"abc.txt", 2, 1, "b\n"},
      {"abc.txt", 2, std::nullopt, "b\nc"},
      {"abc.txt", 5, std::nullopt, ""},
      {"abc.txt", std::nullopt, 0, ""},
      {"abc.txt", 0, 2, "a\nb\n"},
      {"abc.txt", 3, 5, "c"},
      {"abc.txt", 1, -1, ""},
      {"ab.txt", 3, std::nullopt, ""},
      {"ab.txt", 4, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto r = p.read(c.file, c.line, c.limit);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, c.want) << c.file << " " << c.line.value_or(-9) << " " << c.limit.value_or(-9);
  }
  Put(project_ + "/exact", std::string(kMaxReadBytes, 'x'));
  Put(project_ + "/over", std::string(kMaxReadBytes + 1, 'x'));
  auto exact = p.read("exact", std::nullopt, std::nullopt);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->size(), static_cast<size_t>(kMaxReadBytes));
  auto over = p.read("over", std::nullopt, std::nullopt);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "over is larger than 2097152 bytes");
}

TEST_F(RunPolicyTest, Write_NewFoldersModesLimitsAndAFailedRename) {
  Policy p = Make();
  ASSERT_TRUE(p.write("src/main/App.java", "class App {}\n").ok());
  EXPECT_EQ(Get(project_ + "/src/main/App.java"), "class App {}\n");
  EXPECT_EQ(fs::status(project_ + "/src/main/App.java").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  Put(project_ + "/mvnw", "#!/bin/sh\nold\n");
  ASSERT_EQ(::chmod((project_ + "/mvnw").c_str(), 0755), 0);
  ASSERT_TRUE(p.write("mvnw", "#!/bin/sh\nnew\n").ok());
  struct stat st {};
  ASSERT_EQ(::stat((project_ + "/mvnw").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(Get(project_ + "/mvnw"), "#!/bin/sh\nnew\n");

  // A disk that fills up before the rename: the old content stays whole, no leftovers.
  beforeRename = [] { return SysError(ENOSPC, "write", "mvnw"); };
  auto full = p.write("mvnw", std::string(1000, 'y'));
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(ErrnoOf(full.error()), ENOSPC);
  EXPECT_EQ(Get(project_ + "/mvnw"), "#!/bin/sh\nnew\n");
  beforeRename = nullptr;
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(project_)) entries += e.path().filename().string()[0] == '.' && e.path().filename() != ".git";
  EXPECT_EQ(entries, 0u);

  EXPECT_TRUE(p.write("exact", std::string(kMaxWriteBytes, 'z')).ok());
  auto over = p.write("over", std::string(kMaxWriteBytes + 1, 'z'));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "the content is larger than the limit for a file");

  struct Case {
    std::string path;
    std::string err;
  } refused[] = {
      {".git/config", ".git/config is not writable: a console run does not change .git"},
      {plugin_ + "/commands/plan.md", plugin_ + "/commands/plan.md is not writable: outside the project folder"},
      {"secrets/new.key", "secrets/new.key is not writable: rules: files secrets/**"},
      {"a/con/b.txt", "\"a/con/b.txt\" is not allowed: a name in it is a device"},
  };
  for (const Case& c : refused) {
    auto r = p.write(c.path, "x");
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().message(), c.err);
  }
  EXPECT_EQ(Get(project_ + "/.git/config"), "[core]\n");
}

// Kernels older than openat2 answer ENOSYS; the same reads and writes then go through the
// walk that opens one folder at a time without following links. Run in a child whose
// openat2 is made to fail that way.
TEST_F(RunPolicyTest, ReadAndWrite_WithoutOpenat2) {
  Policy p = Make();
  Put(project_ + "/src/a.txt", "a\nb\n");
  ASSERT_EQ(::mkfifo((project_ + "/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dir_ + "/outside").c_str(), (project_ + "/src/out").c_str()), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
      ::_exit(99);
    }
    int failed = 0;
    auto a = p.read("src/a.txt", 2, std::nullopt);
    if (!a.ok() || *a != "b\n") failed |= 1;
    auto pipe = p.read("pipe", std::nullopt, std::nullopt);
    if (pipe.ok() || pipe.error().message() != "pipe is not a file") failed |= 2;
    if (!p.write("new/dir/f.txt", "f").ok() || Get(project_ + "/new/dir/f.txt") != "f") failed |= 4;
    if (!p.read(plugin_ + "/commands/plan.md", std::nullopt, std::nullopt).ok()) failed |= 8;
    auto out = p.write("src/out/secret", "x");
    if (out.ok() || Get(dir_ + "/outside/secret") != "s\n") failed |= 16;
    ::_exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RunPolicyTest, ShellDecision) {
  Policy station = Make("/vexa:implement", true);
  Policy noshell = Make("/vexa:implement", false);
  struct Case {
    const Policy* p;
    std::string cmd;
    bool allowed;
    std::string reason;
  } cases[] = {
      {&station, "mvn -q test", true, "this run may start mvn"},
      {&station, "MVN  -q verify", true, "this run may start mvn"},
      {&station, "mvn\t-q verify", false, "a shell command with more than plain arguments is not one of the commands this run may start"},
      {&station, "mvnw verify", false, "not one of the commands this run may start"},
      {&station, "mvn test && x", false, "a shell command with more than plain arguments is not one of the commands this run may start"},
      {&station, "mvn 'a;b'", false, "a shell command with more than plain arguments is not one of the commands this run may start"},
      {&station, "mvn \"50%!\"", true, "this run may start mvn"},
      {&station, "mvn '50%'", false, "a shell command with more than plain arguments is not one of the commands this run may start"},
      {&station, "mvn \"open", false, "a shell command with more than plain arguments is not one of the commands this run may start"},
      {&station, "git push origin", false, "a console run does not run git push"},
      {&station, "vexa specify status", true, "this run may start vexa specify status"},
      {&station, "vexa specify idea approve x", false, "a console run does not run vexa specify idea approve"},
      {&station, "mvn deploy -DskipTests", false, "rules: commands mvn deploy"},
      {&station, "  ", false, "the command could not be read"},
      {&noshell, "mvn -q test", false, "this run has no shell"},
      {&noshell, "mvn deploy", false, "rules: commands mvn deploy"},
  };
  for (const Case& c : cases) {
    Decision d = c.p->shellDecision(c.cmd);
    EXPECT_EQ(d.allowed, c.allowed) << c.cmd;
    EXPECT_EQ(d.reason, c.reason) << c.cmd;
  }
}

TEST_F(RunPolicyTest, Decide) {
  Policy station = Make("/vexa:implement", true);
  auto call = [](std::string kind, std::string title, std::string input = "",
                 std::vector<acp::Location> locations = {}) {
    acp::ToolCall c;
    c.Kind = std::move(kind);
    c.Title = std::move(title);
    c.RawInput = std::move(input);
    c.Locations = std::move(locations);
    return c;
  };
  struct Case {
    acp::ToolCall call;
    std::vector<std::string> extra;
    bool allowed;
    std::string reason;
  } cases[] = {
      {call("edit", "Edit"), {}, false, "the call names no path, so it cannot be confined to the project"},
      {call("edit", "Edit"), {"src/A.java"}, true, "the person confirmed the run"},
      {call("read", "Read"), {}, true, "the person confirmed the run"},
      {call("read", "Read", "", {{dir_ + "/outside/secret", std::nullopt}}), {}, false, "outside the project folder"},
      {call("edit", "Edit", R"({"file_path":".mcp.json"})"), {}, false, "a console run does not change .mcp.json"},
      {call("move", "Move", R"({"changes":{"b.txt":{"move_path":".git/x"},"a.txt":{}}})"), {}, false,
       "a console run does not change .git"},
      {call("execute", "Run", R"({"cmd":["mvn","-q","test"]})"), {}, true, "this run may start mvn"},
      {call("execute", "Run", R"({"args":"mvn"})"), {}, false, "the command could not be read"},
      {call("execute", "Run", R"({"command":"git push origin"})"), {}, false, "a console run does not run git push"},
      {call("mystery", "Bash"), {}, false, "a tool that runs a shell (bash) is not one of the commands this run may start"},
      {call("mystery", "Runner", R"({"argv":["/usr/bin/ZSH.exe -c x"]})"), {}, false,
       "a tool that runs a shell (zsh) is not one of the commands this run may start"},
      {call("mystery", "mcp__vexa__vexa_run_start"), {}, true, "the person confirmed the run"},
      {call("other", "Lookup"), {}, true, "a tool of kind other is not confined in this release"},
      {call("other", "mcp__vexa__vexa_git_merge"), {}, false, "a console run does not call vexa_git_merge"},
      {call("other", "deploy-app"), {}, false, "rules: tools deploy"},
      {call("other", "mcp__x__deploy"), {}, false, "rules: tools deploy"},
      {call("other", "deploy_app"), {}, true, "a tool of kind other is not confined in this release"},
      {call("fetch", "Fetch", R"({"path":"README.md"})"), {}, false, "a console run has no network tool"},
      {call("fetch", "Fetch", R"({"path":"../outside/secret"})"), {}, false, "outside the project folder"},
      {call("switch_mode", "Mode", R"({"path":"../outside/secret"})"), {}, false, "a console run does not change the agent's mode"},
      {call("edit", "Edit", R"({"path":"nul"})"), {}, false, "\"nul\" is not allowed: a name in it is a device"},
      {call("edit", "\u00e9dit_deploy"), {"a"}, true, "the person confirmed the run"},
  };
  for (const Case& c : cases) {
    Decision d = station.decide(c.extra, c.call);
    EXPECT_EQ(d.allowed, c.allowed) << c.call.Title << " " << c.call.RawInput;
    EXPECT_EQ(d.reason, c.reason) << c.call.Title << " " << c.call.RawInput;
  }
  Policy deploy = Make("/vexa:deploy", true);
  EXPECT_TRUE(deploy.decide({}, call("other", "mcp__vexa__vexa_services_deploy")).allowed);
  EXPECT_FALSE(station.decide({}, call("other", "mcp__vexa__vexa_services_deploy")).allowed);
}

TEST(ToolPaths, KeysListsAndChanges) {
  acp::ToolCall c;
  c.Locations = {{"z.txt", std::nullopt}};
  c.RawInput = R"({"to":"t","path":"p","paths":["q","r"],"from":5,"changes":{"m.txt":{"x":[{"movePath":"n.txt"}]},"b.txt":{}}})";
  EXPECT_EQ(toolPaths(c), (std::vector<std::string>{"b.txt", "m.txt", "n.txt", "p", "q", "r", "t", "z.txt"}));
  c.RawInput = R"({"to":"t","path":"p","paths":["q",1]})";
  EXPECT_EQ(toolPaths(c), (std::vector<std::string>{"z.txt", "p", "t"}));
  c.RawInput = "[1]";
  EXPECT_EQ(toolPaths(c), (std::vector<std::string>{"z.txt"}));
  EXPECT_EQ(commandOf(R"({"command":5,"cmd":"ls"})"), "ls");
  EXPECT_EQ(commandOf(R"({"command":""})"), "");
}

}  // namespace
}  // namespace vexa::companion::skills
