// The in-memory text file and the path rules of the discovery writers.
#include "internal/companion/specify/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/base/error.h"
#include "internal/companion/specify/tests/fixture.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::specify {
namespace {

class TextFileTest : public ProjectFolder {
 protected:
  std::string Edited(const std::string& content, const std::string& section,
                     const std::string& line) {
    std::string path = Write("f.md", content);
    auto f = readTextFile(path);
    EXPECT_TRUE(f.ok());
    f->addToSection(section, line);
    EXPECT_TRUE(f->replaceFile().ok());
    return fsutil::ReadFile(path).value();
  }
};

TEST_F(TextFileTest, AddToSectionPlacesTheLineAndKeepsEveryOtherByte) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"## Notes\n\n- a\n\n## Next\n", "## Notes\n\n- a\n- N\n\n## Next\n"},
      {"## Notes\n## Next\n", "## Notes\n\n- N\n\n## Next\n"},
      {"## Notes\n\nNone: nothing yet\n", "## Notes\n\n- N\n"},
      {"## Notes *(newest last)*\r\n\r\n- a\r\n", "## Notes *(newest last)*\r\n\r\n- a\r\n- N\r\n"},
      {"# T\n", "# T\n\n## Notes\n\n- N\n"},
      {"# T", "# T\n\n## Notes\n\n- N"},
      {"# T\r\n", "# T\r\n\r\n## Notes\r\n\r\n- N\r\n"},
      {"", "## Notes\n\n- N\n"},
      {"### Notes\n", "### Notes\n\n## Notes\n\n- N\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Edited(c.in, "Notes", "- N"), c.want) << c.in;
}

TEST_F(TextFileTest, ReplaceFileKeepsPermissionBitsAndLeavesNoTemporaryFile) {
  std::string path = Write("discovery/x.md", "a\n");
  ::chmod(path.c_str(), 0600);
  auto f = readTextFile(path);
  ASSERT_TRUE(f.ok());
  f->lines[0] = "b";
  ASSERT_TRUE(f->replaceFile().ok());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fsutil::ReadFile(path).value(), "b\n");
  textFile fresh{Path("discovery/new.md"), {"x", ""}, false};
  ASSERT_TRUE(fresh.replaceFile().ok());
  ASSERT_EQ(::stat(fresh.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(SetFields, SetsRemovesAndOrdersFields) {
  const std::vector<std::string> order = {"kind", "location", "feeds", "status", "by", "date",
                                          "note"};
  struct Case {
    std::string in;
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::string> remove;
    std::string want;
  } cases[] = {
      {"- [S-ABC-1] Spec | kind: document | status: read", {{"status", "unreachable"}}, {},
       "- [S-ABC-1] Spec | kind: document | status: unreachable"},
      {"- [S-ABC-1] Spec | kind: document | status: read", {{"by", "ann"}}, {},
       "- [S-ABC-1] Spec | kind: document | status: read | by: ann"},
      {"- [S-ABC-1] Spec | kind: document | note: old", {{"status", "read"}}, {},
       "- [S-ABC-1] Spec | kind: document | status: read | note: old"},
      {"- [S-ABC-1] Spec", {{"status", "read"}}, {}, "- [S-ABC-1] Spec | status: read"},
      {"- [S-ABC-1] Spec | Status:read  ", {{"status", "new"}}, {},
       "- [S-ABC-1] Spec | Status: new"},
      {"- [S-ABC-1] Spec | note: a | kind: x", {}, {"note", "by"},
       "- [S-ABC-1] Spec | kind: x"},
  };
  for (const Case& c : cases) EXPECT_EQ(setFields(c.in, c.set, c.remove, order), c.want) << c.in;
}

TEST(Rel, GivesForwardSlashPathsFromTheBase) {
  EXPECT_EQ(rel("/p", "/p/discovery/a/notes.md"), "discovery/a/notes.md");
  EXPECT_EQ(rel("/p/", "/p/./x/../y"), "y");
  EXPECT_EQ(rel("/p/q", "/p/r"), "../r");
  EXPECT_EQ(rel("/p", "relative"), "");
}

TEST_F(TextFileTest, TopicFolderAndRecordFileRefuseWhatIsNotATopic) {
  Write("discovery/billing/topic.md", "# Billing\n");
  Write("discovery/billing/notes.md", "# Notes\n");
  ::mkdir(Path("discovery/folder").c_str(), 0755);
  ::mkdir(Path("discovery/folder/topic.md").c_str(), 0755);
  EXPECT_TRUE(topicFolder(dir_, "billing").ok());
  for (const char* bad : {"Billing", "-x", "a/b", "..", "missing", "folder"}) {
    auto r = topicFolder(dir_, bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), std::string("no topic '") + bad + "'");
    EXPECT_EQ(StatusCodeOf(r.error()), 404);
  }
  EXPECT_TRUE(topicRecordFile(dir_, "billing", {"notes.md"}).ok());
  auto missing = topicRecordFile(dir_, "billing", {"mocks", "index.md"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "topic 'billing' has no mocks/index.md");
}

TEST_F(TextFileTest, InsideDiscoveryFollowsLinksAndJudgesTheNearestExistingAncestor) {
  records::TempFolder outside;
  outside.Write("elsewhere/topic.md", "# X\n");
  Write("discovery/a/topic.md", "# A\n");
  EXPECT_TRUE(insideDiscovery(dir_, Path("discovery/a/new/deeper/file.md")).ok());
  ASSERT_EQ(::symlink(outside.Path("elsewhere").c_str(), Path("discovery/away").c_str()), 0);
  auto r = insideDiscovery(dir_, Path("discovery/away/new.md"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "discovery/away/new.md is not inside the project's discovery folder");
  EXPECT_FALSE(topicFolder(dir_, "away").ok());
}

TEST_F(TextFileTest, ADiscoveryFolderLinkedOutsideRefusesEveryPath) {
  records::TempFolder outside;
  outside.Write("discovery/billing/topic.md", "# B\n");
  ASSERT_EQ(::symlink(outside.Path("discovery").c_str(), Path("discovery").c_str()), 0);
  auto r = topicRecordFile(dir_, "billing", {"topic.md"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(StatusCodeOf(r.error()), 400);
  EXPECT_EQ(r.error().message(),
            "discovery/billing is not inside the project's discovery folder");
}

}  // namespace
}  // namespace vexa::companion::specify
