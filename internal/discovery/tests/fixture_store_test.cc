// Fixture sets on disk: counts carried over by key, the file format, the index, keys and the
// content hash of a frozen set, and the refusals that keep writes inside real set folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/base/error.h"
#include "internal/discovery/fixtures/store.h"
#include "internal/discovery/tests/scratch.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::discovery::fixtures {
namespace {

using testing_support::Scratch;

Fixture Sample(std::string key, int status) {
  Fixture f;
  f.key = std::move(key);
  f.canonical = {"GET", "/a", "", ""};
  f.request = {"GET", "/a", "", {}, "", ""};
  f.response.status = status;
  f.response.content_type = "application/json";
  f.response.body = "{\"a\":\"<b>\"}";
  f.source = std::string(kSourceProxy);
  f.count = 7;
  f.recorded_at = "2026-01-02T03:04:05Z";
  return f;
}

class FixtureStoreTest : public Scratch {
 protected:
  std::unique_ptr<FixtureStore> Open(std::string_view name = "default") {
    auto s = OpenFixtures(dir_, name);
    EXPECT_TRUE(s.ok());
    return std::move(*s);
  }
  std::string Read(const std::string& path) { return *fsutil::ReadFile(path); }
};

TEST_F(FixtureStoreTest, PutKeepsTheLatestContentAndCountsByKey) {
  auto s = Open();
  ASSERT_TRUE(s->Put(Sample("k1", 200)).ok());
  ASSERT_TRUE(s->Put(Sample("k1", 404)).ok());
  auto f = s->Get("k1");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->count, 2);
  EXPECT_EQ(f->response.status, 404);
  EXPECT_EQ(Read(s->Dir() + "/k1.json"),
            R"({
  "key": "k1",
  "canonical": {
    "method": "GET",
    "path": "/a",
    "query": "",
    "body": ""
  },
  "request": {
    "method": "GET",
    "path": "/a",
    "query": ""
  },
  "response": {
    "status": 404,
    "content_type": "application/json",
    "body": "{\"a\":\"\u003cb\u003e\"}"
  },
  "source": "proxy",
  "count": 2,
  "recorded_at": "2026-01-02T03:04:05Z"
}
)");
}

TEST_F(FixtureStoreTest, IndexListsTheFolderKeysAndEmptyListsAsWritten) {
  auto s = Open();
  FixtureIndex idx;
  idx.set = "default";
  idx.date = "2026-01-02T03:04:05Z";
  idx.fixtures = {"not", "these"};
  ASSERT_TRUE(s->WriteIndex(idx).ok());
  EXPECT_EQ(Read(s->Dir() + "/index.json"), R"({
  "set": "default",
  "date": "2026-01-02T03:04:05Z",
  "masks": [],
  "redactions": [],
  "fixtures": null
}
)");
  ASSERT_TRUE(s->Put(Sample("b", 200)).ok());
  ASSERT_TRUE(s->Put(Sample("a", 200)).ok());
  Write(".vexa/discovery/fixtures/default/notes.txt");
  Write(".vexa/discovery/fixtures/default/C.JSON");
  std::filesystem::create_directories(s->Dir() + "/sub.json");
  ASSERT_TRUE(s->WriteIndex(idx).ok());
  EXPECT_EQ(s->ReadIndex()->fixtures, (std::vector<std::string>{"a", "b"}));
}

TEST_F(FixtureStoreTest, FrozenSetRefusesWritesAndNoticesChangedFiles) {
  auto s = Open();
  ASSERT_TRUE(s->Put(Sample("k1", 200)).ok());
  EXPECT_TRUE(s->VerifyFrozen().ok());  // never frozen
  FixtureIndex idx;
  idx.set = "default";
  idx.frozen = true;
  idx.content_hash = *s->ContentHash();
  idx.frozen_at = "2026-01-02T03:04:05Z";
  ASSERT_TRUE(s->WriteIndexUnchecked(idx).ok());
  EXPECT_TRUE(s->VerifyFrozen().ok());

  auto put = s->Put(Sample("k2", 200));
  ASSERT_FALSE(put.ok());
  EXPECT_TRUE(Is(put.error(), kErrFrozen));
  EXPECT_TRUE(Is(s->WriteIndex(idx).error(), kErrFrozen));

  std::string text = Read(s->Dir() + "/k1.json");
  text[text.size() - 3] = 'X';
  std::ofstream(s->Dir() + "/k1.json", std::ios::trunc) << text;
  auto v = s->VerifyFrozen();
  ASSERT_FALSE(v.ok());
  EXPECT_TRUE(v.error().message().starts_with("set \"default\" was changed after it was frozen: "
                                              "its content hash is "))
      << v.error().message();
}

TEST_F(FixtureStoreTest, BrokenFilesAreAbsentAndDoNotStopWrites) {
  auto s = Open();
  Write(".vexa/discovery/fixtures/default/index.json", "{broken");
  Write(".vexa/discovery/fixtures/default/bad.json", "not json");
  EXPECT_FALSE(s->Get("bad").has_value());
  EXPECT_FALSE(s->Get("../x").has_value());
  EXPECT_TRUE(s->Put(Sample("bad", 200)).ok());
  EXPECT_EQ(s->Get("bad")->count, 1);
}

TEST_F(FixtureStoreTest, RefusesBadNamesAndLinkedFolders) {
  const std::string_view names[] = {"", ".", "..", "a/b", "/abs", "a\\b", std::string_view("a\0b", 3)};
  for (std::string_view n : names) {
    EXPECT_FALSE(OpenFixtures(dir_, n).ok()) << n;
  }
  auto s = Open();
  // A link planted at a fixture's name is replaced, never written through.
  std::filesystem::create_directories(s->Dir());
  const std::string victim = Write("victim.txt", "keep");
  std::filesystem::create_symlink(victim, s->Dir() + "/k1.json");
  ASSERT_TRUE(s->Put(Sample("k1", 200)).ok());
  EXPECT_EQ(Read(victim), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(s->Dir() + "/k1.json"));

  // A linked set folder is refused.
  std::filesystem::create_directories(dir_ + "/elsewhere");
  std::filesystem::create_directory_symlink(dir_ + "/elsewhere",
                                            dir_ + "/.vexa/discovery/fixtures/linked");
  auto linked = Open("linked");
  EXPECT_FALSE(linked->Put(Sample("k1", 200)).ok());
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/elsewhere/k1.json"));
}

}  // namespace
}  // namespace vexa::discovery::fixtures
