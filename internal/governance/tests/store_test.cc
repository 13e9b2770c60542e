// The governance folder store: confinement, bounded reads, the staged swap and the fetch record.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "internal/governance/store.h"
#include "internal/governance/tests/governance_fixture.h"
#include "internal/record/store/places.h"

namespace vexa::governance::governance_test {
namespace {

using StoreTest = Scratch;

TEST_F(StoreTest, ConfineRefusesNamesThatLeaveTheFolderOrPassThroughLinks) {
  std::filesystem::create_directories(Gov("checks"));
  std::filesystem::create_directories(root + "/elsewhere");
  ASSERT_EQ(::symlink((root + "/elsewhere").c_str(), Gov("linked").c_str()), 0);
  struct Case {
    std::string name;
    std::string want;  // "" when accepted
  } cases[] = {
      {"checks\\scan.sh", "checks\\scan.sh has a backslash, which is refused on every system"},
      {"../policy.yaml", "../policy.yaml is outside the governance folder"},
      {"checks/../../x.sh", "checks/../../x.sh is outside the governance folder"},
      {"linked/scan.sh", Gov("linked") + " is a link within the governance folder"},
      {"checks/scan.sh", ""},
      {"new/deeper/scan.sh", ""},  // folders that do not exist yet pass
  };
  for (const Case& c : cases) {
    auto got = confine(Gov(), c.name);
    if (c.want.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, Gov(c.name));
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

TEST_F(StoreTest, ReadsAreBoundedAndNeverFollowALink) {
  WriteText(Gov("policy.yaml"), std::string(100, 'x'));
  EXPECT_EQ(readGoverned(project, "policy.yaml", 100)->size(), 100u);
  auto over = readGoverned(project, "policy.yaml", 99);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), Gov("policy.yaml") + " is larger than 99 bytes");

  WriteText(root + "/outside.sh", "echo hi");
  ASSERT_EQ(::symlink((root + "/outside.sh").c_str(), Gov("scan.sh").c_str()), 0);
  auto link = readGoverned(project, "scan.sh", 100);
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().message(), Gov("scan.sh") + " is a link, which is not followed");

  // Without the folder the read is the system's not-found error, which readers take as missing.
  std::filesystem::remove_all(Gov());
  auto missing = readGoverned(project, "policy.yaml", 100);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error())) << missing.error().message();
}

TEST_F(StoreTest, AFailedSwapPutsEveryFileBackAndLeavesNothingBehind) {
  WriteText(Gov("a.sh"), "old a");
  WriteText(Gov("b.sh"), "old b");
  WriteText(Gov("c.sh"), "old c");
  // c.sh cannot be moved aside: a folder with content holds its backup's name.
  WriteText(Gov("c.sh.prev/keep"), "x");
  auto before = Tree(Gov());
  auto s = apply(Gov(), {change{"a.sh", "new a", 0755}, change{"b.sh", std::nullopt, 0755},
                         change{"c.sh", "new c", 0755}});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message().rfind("moving " + Gov("c.sh") + " aside: ", 0), 0u) << s.error().message();
  EXPECT_EQ(Tree(Gov()), before);
}

TEST_F(StoreTest, FinishCommitsTheSwapAndJournalsEveryWriteAndRemoval) {
  WriteText(Gov("policy.yaml"), "old");
  WriteText(Gov("gone.sh"), "old program");
  auto s = apply(Gov(), {change{"gone.sh", std::nullopt, 0755}, change{"never.sh", std::nullopt, 0755},
                         change{"tools/new.sh", "echo new", 0755}, change{"policy.yaml", "new", 0644}});
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->moves.size(), 3u);  // removing a file that is not there is no move
  finish(*s);
  EXPECT_EQ(Tree(Gov()), (std::map<std::string, std::string>{{"policy.yaml", "new"}, {"tools/new.sh", "echo new"}}));
  struct stat st {};
  ASSERT_EQ(::stat(Gov("tools/new.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  std::string journal = ReadText(*record::store::LocalFile(project, "record-writes.jsonl"));
  EXPECT_NE(journal.find("{\"path\":\".vexa/governance/gone.sh\",\"state\":\"\"}"), std::string::npos) << journal;
  EXPECT_NE(journal.find("\".vexa/governance/policy.yaml\",\"state\":\"3 " + digest("new") + "\""),
            std::string::npos)
      << journal;
  EXPECT_EQ(journal.find("never.sh"), std::string::npos);
}

TEST_F(StoreTest, TheRecordIsWrittenWholeWithoutAFinalLineEndAndReadBack) {
  EXPECT_FALSE(readRecord(project)->has_value());
  fetchRecord r{"https://policy.example/p.yaml", "2026-01-02T03:04:05Z", digest("p"), {}, {}};
  ASSERT_TRUE(writeRecord(project, r).ok());
  std::string path = *record::store::LocalFile(project, "governance-fetch.json");
  EXPECT_EQ(ReadText(path),
            "{\n  \"source\": \"https://policy.example/p.yaml\",\n  \"fetched_at\": \"2026-01-02T03:04:05Z\",\n"
            "  \"policy\": \"" + digest("p") + "\",\n  \"programs\": {},\n  \"probes\": []\n}");
  r.Programs = {{"z.sh", "1"}, {"a.sh", "2"}};
  r.Probes = {"scan"};
  ASSERT_TRUE(writeRecord(project, r).ok());
  auto back = readRecord(project);
  ASSERT_TRUE(back.ok() && back->has_value());
  EXPECT_EQ((*back)->Programs, r.Programs);
  EXPECT_EQ((*back)->Probes, r.Probes);

  WriteText(path, "not json");
  auto bad = readRecord(project);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("the record of the company policy fetch is unreadable: ", 0), 0u);
}

TEST_F(StoreTest, TheRecordMayNotLieInsideTheProject) {
  EXPECT_TRUE(refuseRecordInProject(project).ok());
  setenv("VEXA_LOCAL_DIR", (project + "/not-yet/local").c_str(), 1);
  auto inside = refuseRecordInProject(project);
  ASSERT_FALSE(inside.ok());
  EXPECT_EQ(inside.error().message().rfind("VEXA_LOCAL_DIR is inside this project", 0), 0u);
}

TEST_F(StoreTest, LinkedGovernanceFolderIsRefused) {
  std::filesystem::create_directories(project + "/.vexa");
  std::filesystem::create_directories(root + "/elsewhere");
  ASSERT_EQ(::symlink((root + "/elsewhere").c_str(), Gov().c_str()), 0);
  auto r = refuseLinks(project);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), Gov() + " is a link; the governance folder must be a folder in the project");
}

}  // namespace
}  // namespace vexa::governance::governance_test
