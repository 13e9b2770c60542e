// Reading a marketplace bundle from a real git repository on this machine (a bare repository
// reached over file://), with git run by a test runner in place of the program's safe one.
#include "internal/sdd/marketplace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "internal/base/format.h"
#include "internal/process/group.h"
#include "internal/sdd/tests/workspace_fixture.h"

extern char** environ;

namespace vexa::sdd {
namespace {

std::string Slurp(int fd) {
  std::string out;
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

// git with both streams captured (standard error after standard output) and the extra
// variables of the call added to this process's environment.
GitAnswer RunGit(const GitCall& call) {
  char out_name[] = "/tmp/mkt-out-XXXXXX";
  char err_name[] = "/tmp/mkt-err-XXXXXX";
  int out_fd = mkstemp(out_name);
  int err_fd = mkstemp(err_name);
  unlink(out_name);
  unlink(err_name);
  process::Command cmd{.program = "git", .args = call.args};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), call.env.begin(), call.env.end());
  env.emplace_back("GIT_CONFIG_NOSYSTEM=1");
  env.emplace_back("GIT_CONFIG_GLOBAL=/dev/null");
  cmd.env = env;
  cmd.stdin_ = process::Stdio::Null();
  cmd.stdout_ = process::Stdio::Fd(out_fd);
  cmd.stderr_ = process::Stdio::Fd(err_fd);
  GitAnswer answer;
  auto group = process::StartGroup(cmd);
  if (!group.ok()) {
    close(out_fd);
    close(err_fd);
    answer.err = group.error();
    return answer;
  }
  auto status = group->Wait();
  answer.stdout_text = Slurp(out_fd);
  answer.output = answer.stdout_text + Slurp(err_fd);
  if (!status.ok()) {
    answer.err = status.error();
  } else if (!status->Success()) {
    answer.err = Errorf("exit status %d", status->code);
  }
  return answer;
}

// One repository for the whole suite: a work tree with three branches and, on main's last
// commit, a lightweight tag "latest" and an annotated tag "v1.2.0"; cloned bare.
struct Repo {
  std::string root, work, bare, url, first, second;
  bool ok = true;

  void Git(std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "user.name=Test", "-c", "user.email=test@example.com"});
    GitAnswer a = RunGit(GitCall{args, {}});
    if (a.err) {
      ok = false;
      ADD_FAILURE() << a.err->message() << "\n" << a.output;
    }
  }
  void Write(const std::string& rel, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(work + "/" + rel).parent_path());
    std::ofstream(work + "/" + rel) << content;
  }
  void Commit(const std::string& message) {
    Git({"-C", work, "add", "-A"});
    Git({"-C", work, "commit", "-q", "-m", message});
  }
  std::string Head() {
    GitAnswer a = RunGit(GitCall{{"-C", work, "rev-parse", "HEAD"}, {}});
    return std::string(a.stdout_text.substr(0, 40));
  }

  void Build() {
    char tmpl[] = "/tmp/marketplace-repo-XXXXXX";
    root = mkdtemp(tmpl);
    work = root + "/work";
    Git({"init", "-q", "-b", "main", work});
    Write("plugins/vexa/commands/vexa.plan.md", "plan text\n");
    Write("plugins/vexa/commands/tasks.md", "tasks text\n");
    Write("plugins/vexa/commands/notes.txt", "not a command\n");
    Write("plugins/vexa/commands/sub.md/x", "a folder is not a command\n");
    Write("plugins/vexa/templates/spec-template.md", "spec template\n");
    Write("plugins/vexa/templates/notes.md", "notes template\n");
    Write("plugins/vexa/templates/docs-template.html", "<p>not taken</p>\n");
    Commit("first");
    first = Head();
    Write("plugins/vexa/commands/tasks.md", "tasks text, second\n");
    Commit("second");
    second = Head();
    Git({"-C", work, "tag", "latest"});
    Git({"-C", work, "tag", "-a", "v1.2.0", "-m", "release"});
    Git({"-C", work, "checkout", "-q", "-b", "notemplates"});
    Git({"-C", work, "rm", "-q", "-r", "plugins/vexa/templates"});
    Commit("no templates");
    Git({"-C", work, "checkout", "-q", "-b", "noplugin"});
    Git({"-C", work, "rm", "-q", "-r", "plugins"});
    Write("README.md", "nothing here\n");
    Commit("no plugin");
    Git({"-C", work, "checkout", "-q", "main"});
    bare = root + "/market.git";
    Git({"clone", "-q", "--bare", work, bare});
    url = "file://" + bare;
  }
};

Repo* repo = nullptr;

class Marketplace : public workspace_test::Scratch {
 protected:
  static void SetUpTestSuite() {
    repo = new Repo();
    repo->Build();
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(repo->root, ec);
    delete repo;
    repo = nullptr;
  }
  void SetUp() override {
    Scratch::SetUp();
    ASSERT_TRUE(repo->ok);
    Keep("TMPDIR");
    tmp = Path("../tmp");
    std::filesystem::create_directories(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    SetMarketplaceGit(RunGit);
    url = repo->url;
    first = repo->first;
    second = repo->second;
  }
  void TearDown() override {
    SetMarketplaceGit(nullptr);
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    Scratch::TearDown();
  }

  void Keep(const char* name) {
    const char* v = getenv(name);
    saved_.emplace_back(name, v == nullptr ? std::nullopt : std::optional<std::string>(v));
  }
  bool TempFoldersLeft() const { return !std::filesystem::is_empty(tmp); }

  std::string tmp, url, first, second;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Marketplace, DefaultBranch_NamesCommitAndReleaseTag_ReadsMarkdownOnly) {
  auto b = DownloadMarketplaceBundleFrom(url, "");
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ(b->CommitSHA, second);
  EXPECT_EQ(b->Version, "v1.2.0");  // not "latest", which also names the commit
  EXPECT_EQ(b->SourceURL, url);
  EXPECT_EQ(b->Ref, "");
  ASSERT_EQ(b->Commands.size(), 2u);
  EXPECT_EQ(b->Commands.at("plan"), "plan text\n");
  EXPECT_EQ(b->Commands.at("tasks"), "tasks text, second\n");
  ASSERT_EQ(b->Templates.size(), 2u);
  EXPECT_EQ(b->Templates.at("spec"), "spec template\n");
  EXPECT_EQ(b->Templates.at("notes"), "notes template\n");
  EXPECT_FALSE(TempFoldersLeft());
}

TEST_F(Marketplace, CommitRef_ClonesAllAndChecksOutDetached_TagRef_OneCommit) {
  auto at_first = DownloadMarketplaceBundleFrom(url, first.substr(0, 7));
  ASSERT_TRUE(at_first.ok()) << at_first.error().message();
  EXPECT_EQ(at_first->CommitSHA, first);
  EXPECT_EQ(at_first->Version, "");
  EXPECT_EQ(at_first->Commands.at("tasks"), "tasks text\n");

  auto tagged = DownloadMarketplaceBundleFrom(url, "v1.2.0");
  ASSERT_TRUE(tagged.ok()) << tagged.error().message();
  EXPECT_EQ(tagged->CommitSHA, second);
  EXPECT_EQ(tagged->Ref, "v1.2.0");

  // Six hexadecimal digits are a branch or tag name: there is none of that name.
  auto six = DownloadMarketplaceBundleFrom(url, first.substr(0, 6));
  ASSERT_FALSE(six.ok());
  EXPECT_TRUE(six.error().message().starts_with("cloning marketplace repo (an address) (ref \"" + first.substr(0, 6) +
                                                "\"): exit status 128\n"));
  EXPECT_FALSE(TempFoldersLeft());
}

TEST_F(Marketplace, MissingTemplatesOrPlugin_FailWithTheirMessages) {
  auto no_templates = DownloadMarketplaceBundleFrom(url, "notemplates");
  ASSERT_FALSE(no_templates.ok());
  EXPECT_EQ(no_templates.error().message(), "no templates found in marketplace repo at plugins/vexa/templates/");
  auto no_plugin = DownloadMarketplaceBundleFrom(url, "noplugin");
  ASSERT_FALSE(no_plugin.ok());
  EXPECT_EQ(no_plugin.error().message(), "marketplace plugin directory not found at plugins/vexa");
  EXPECT_FALSE(TempFoldersLeft());
}

TEST_F(Marketplace, OptionLikeValues_RefusedBeforeGitRuns) {
  auto repo = DownloadMarketplaceBundleFrom("--upload-pack=touch /tmp/x", "");
  ASSERT_FALSE(repo.ok());
  EXPECT_EQ(repo.error().message(), "refusing marketplace repo (an address): it begins with \"-\"");
  auto ref = DownloadMarketplaceBundleFrom(url, "--upload-pack=x");
  ASSERT_FALSE(ref.ok());
  EXPECT_EQ(ref.error().message(), "refusing marketplace ref \"--upload-pack=x\": it begins with \"-\"");
}

TEST_F(Marketplace, CloneFailure_AddressShownWithoutItsQuery_OutputScrubbed) {
  const std::string repo = "http://127.0.0.1:1/market.git?token=s3cret";
  auto r = DownloadMarketplaceBundleFrom(repo, "");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with(
      "cloning marketplace repo http://127.0.0.1:1/market.git (ref \"\"): exit status 128\n"))
      << r.error().message();
  EXPECT_EQ(r.error().message().find("s3cret"), std::string::npos) << r.error().message();
  EXPECT_FALSE(TempFoldersLeft());
}

TEST_F(Marketplace, DefaultRunner_IsTheProgramsSafeGit) {
  SetMarketplaceGit(nullptr);
  auto b = DownloadMarketplaceBundleFrom(url, "");
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ(b->CommitSHA, second);
  // A transport that runs a program named by the address is never allowed.
  auto r = DownloadMarketplaceBundleFrom("ext::sh -c touch% /tmp/vexa-ext-ran", "");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(std::filesystem::exists("/tmp/vexa-ext-ran"));
  EXPECT_FALSE(TempFoldersLeft());
}

TEST_F(Marketplace, SourceFromEnvironment_AndCommitShapes) {
  Keep("VEXA_MARKETPLACE_REPO");
  Keep("VEXA_MARKETPLACE_REF");
  unsetenv("VEXA_MARKETPLACE_REPO");
  unsetenv("VEXA_MARKETPLACE_REF");
  EXPECT_EQ(ResolveMarketplaceSource().Repo, kDefaultMarketplaceRepo);
  EXPECT_EQ(ResolveMarketplaceSource().Ref, "");
  setenv("VEXA_MARKETPLACE_REPO", url.c_str(), 1);
  setenv("VEXA_MARKETPLACE_REF", "main", 1);
  EXPECT_EQ(ResolveMarketplaceSource().Repo, url);
  EXPECT_EQ(ResolveMarketplaceSource().Ref, "main");
  const std::pair<std::string, bool> cases[] = {
      {"abcdef1", true}, {"ABCDEF1", true}, {"abcdef", false}, {std::string(40, 'a'), true},
      {std::string(41, 'a'), false}, {"abcdefg", false}, {"", false},
  };
  for (const auto& [ref, want] : cases) EXPECT_EQ(isCommitSHA(ref), want) << ref;
}

}  // namespace
}  // namespace vexa::sdd
