// Starting a governance folder, adopting a corpus into an older project, the pinned survey
// files, and the cleaning of credentials out of lock sources.
#include "internal/companion/policies/tests/workbench_fixture.h"
#include "internal/fsutil/fsutil.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::policies::testing {
namespace {

using govdoc::Map;

// Replaces the rename the atomic writes use for the life of the value.
class RenameHook {
 public:
  explicit RenameHook(std::function<Result<void>(const std::string&, const std::string&)> fn)
      : saved_(fsutil::rename) {
    fsutil::rename = std::move(fn);
  }
  ~RenameHook() { fsutil::rename = saved_; }

 private:
  std::function<Result<void>(const std::string&, const std::string&)> saved_;
};

using PoliciesStart = Workbench;

TEST_F(PoliciesStart, StartLaysDownTheFolder) {
  auto r = start(*api_, g_, "shop");
  ASSERT_TRUE(r.ok()) << r.error().message();
  const Map lock = DocOf("corpus.lock");
  EXPECT_EQ(lock.Keys(), (std::vector<std::string>{"version", "sha256"}));
  EXPECT_EQ(lock.Get("version").asString(), "2026.1");
  EXPECT_EQ(govdoc::toJSON(*r), R"({"ok":true,"corpus":{"version":"2026.1","sha256":")" +
                                    lock.Get("sha256").asString() + R"(","regulation_count":1,"control_count":3}})");
  EXPECT_EQ(ReadGov("controls.yaml"), "schema_version: 1\nrevision: 0\ncorpus_lock:\n  version: '2026.1'\n  sha256: " +
                                          lock.Get("sha256").asString() + "\nrows: []\n");
  EXPECT_EQ(govdoc::toJSON(DocOf("survey.yaml").Get("corpus_lock")), govdoc::toJSON(lock));

  auto pinnedDefinition = pinnedSurvey(*api_, g_, "shop", "survey-definition.yaml");
  ASSERT_TRUE(pinnedDefinition.ok());
  auto types = factTypesOf(*api_, g_, "shop");
  ASSERT_TRUE(types.ok());
  EXPECT_EQ(govdoc::toJSON(*types), R"({"pii":"boolean","logging":"boolean"})");
  auto presets = pinnedSurvey(*api_, g_, "shop", "survey-presets.yaml");
  EXPECT_EQ(presets.error().message(),
            "corpus 2026.1 pinned by project 'shop' has no survey/survey-presets.yaml; pin a corpus version that "
            "carries its risk survey");

  auto again = start(*api_, g_, "shop");
  EXPECT_EQ(again.error().message(), "project 'shop' already has a governance/ folder");
  EXPECT_EQ(jsonhttp::StatusOf(again.error()), 409);
}

TEST_F(PoliciesStart, AnythingAtGovernanceRefusesAStart) {
  ASSERT_EQ(symlink((tmp_ + "/nowhere").c_str(), (root_ + "/governance").c_str()), 0);  // a dangling link
  EXPECT_EQ(jsonhttp::StatusOf(start(*api_, g_, "shop").error()), 409);
  unlink((root_ + "/governance").c_str());
  Put(root_ + "/governance", "a file\n");
  EXPECT_EQ(start(*api_, g_, "shop").error().message(), "project 'shop' already has a governance/ folder");
  unlink((root_ + "/governance").c_str());

  API bare{Options{}};
  governance g = openGovernance(bare, root_);
  auto none = start(bare, g, "shop");
  EXPECT_EQ(none.error().message(),
            "no framework corpus is configured: set governance-corpus-dir in the Vexa CLI system config");
  EXPECT_FALSE(existsAt(root_ + "/governance"));

  // Only the one folder is made, never its parents.
  governance lost = openGovernance(*api_, tmp_ + "/missing/project");
  EXPECT_FALSE(start(*api_, lost, "lost").ok());
  EXPECT_FALSE(existsAt(tmp_ + "/missing"));
}

TEST_F(PoliciesStart, AFailedWriteLeavesNoFolder) {
  {
    RenameHook hook([saved = fsutil::rename](const std::string& from, const std::string& to) -> Result<void> {
      if (to.size() >= 14 && to.compare(to.size() - 14, 14, "/controls.yaml") == 0) return Error("disk full");
      return saved(from, to);
    });
    auto r = start(*api_, g_, "shop");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(Is(r.error(), kErrAfterWriting));
    EXPECT_NE(r.error().message().find("disk full"), std::string::npos) << r.error().message();
    EXPECT_FALSE(existsAt(root_ + "/governance"));
  }
  Start();  // nothing left behind that stands in the way
}

TEST_F(PoliciesStart, AdoptingACorpus) {
  ASSERT_EQ(mkdir((root_ + "/governance").c_str(), 0755), 0);
  auto none = adoptCorpus(*api_, g_, "shop", "");
  EXPECT_EQ(none.error().message(), "project 'shop' has no controls.yaml; start a risk survey instead");
  PutGov("controls.yaml", "revision: 2\nrows: []\n");
  PutGov("survey.yaml", "# kept\nrevision: 1\n");
  auto wrong = adoptCorpus(*api_, g_, "shop", "2025.9");
  EXPECT_EQ(wrong.error().message(), "the framework corpus is version 2026.1, not 2025.9");
  EXPECT_EQ(jsonhttp::StatusOf(wrong.error()), 409);
  EXPECT_FALSE(existsAt(root_ + "/governance/corpus"));

  auto r = adoptCorpus(*api_, g_, "shop", "2026.1");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Get("corpus").asMap().Get("control_count").asInt64(), 3);
  EXPECT_EQ(ReadGov("survey.yaml"), "# kept\nrevision: 1\n");
  EXPECT_EQ(Pinned().version, "2026.1");
  auto twice = adoptCorpus(*api_, g_, "shop", "");
  EXPECT_EQ(twice.error().message(), "project 'shop' already pins corpus 2026.1");
}

TEST_F(PoliciesStart, LockSourcesLoseTheirCredentialsOnce) {
  Start();
  PutGov("survey.yaml",
         "# survey kept by hand\n"
         "revision: 3\n"
         "corpus_lock:\n"
         "  version: '2026.1'  # pinned at the kickoff\n"
         "  # where it came from\n"
         "  source: https://u:p@host/x?q#f\n"
         "baseline_lock: {id: corp, source: 'not an address'}\n"
         "answers: {}\n");
  PutGov("corpus.lock", "version: '2026.1'\nsource: git://host/corpus\n");
  const std::string lockBefore = ReadGov("corpus.lock");
  ASSERT_TRUE(scrubLockSources(*api_, "shop", g_).ok());
  EXPECT_EQ(ReadGov("survey.yaml"),
            "# survey kept by hand\n"
            "revision: 3\n"
            "corpus_lock:\n"
            "  version: '2026.1'  # pinned at the kickoff\n"
            "  # where it came from\n"
            "  source: https://host/x\n"
            "baseline_lock: {id: corp, source: ''}\n"
            "answers: {}\n");
  EXPECT_EQ(ReadGov("corpus.lock"), lockBefore);

  int renames = 0;
  RenameHook hook([&renames, saved = fsutil::rename](const std::string& from, const std::string& to) {
    ++renames;
    return saved(from, to);
  });
  ASSERT_TRUE(scrubLockSources(*api_, "shop", g_).ok());
  EXPECT_EQ(renames, 0);
}

}  // namespace
}  // namespace vexa::companion::policies::testing
