// Path containment, slugs, existence tests and link resolution.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "internal/fsutil/fsutil.h"

namespace vexa::fsutil {
namespace {

TEST(Within, Table) {
  struct Case {
    const char* base;
    const char* path;
    bool want;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true},
      {"/a/b", "/a/b/", true},
      {"/a/b/", "/a/b/c/d", true},
      {"/a/b", "/a/b/..x", true},  // a name that merely begins with two dots
      {"/a/b", "/a/b/..", false},
      {"/a/b", "/a/bc", false},    // a prefix of the text is not a folder boundary
      {"/a/b", "/a/b/../c", false},
      {"/a/b", "/a/b/c/../../b/d", true},
      {"/a/b", "/a", false},
      {"/a/b", "/", false},
      {"/", "/anything/at/all", true},
      {"a/b", "/a/b/c", false},  // relative base, absolute path
      {"/a/b", "a/b/c", false},
      {"a/b", "a/b/c", true},
      {"a", "b", false},
      {".", "x/y", true},
      {".", "../x", false},
      {"", "x", true},
      {"../up", "x", false},
      {"/a//b/./", "/a/b/c", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Within(c.base, c.path), c.want) << c.base << " vs " << c.path;
  }
}

TEST(CleanPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},          {"/", "/"},         {"//a//b/", "/a/b"}, {"a/./b/..", "a"},
      {"../../x", "../../x"}, {"/../x", "/x"}, {"a/..", "."},      {"./", "."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(Slug, Table) {
  struct Case {
    const char* text;
    size_t max;
    const char* want;
  };
  const Case cases[] = {
      {"Hello, World!", 20, "hello-world"},
      {"a b", 2, "a"},  // cut to "a-", then trimmed
      {"!!! ??? ...", 10, ""},
      {"--\xC3\x9C" "ber Caf\xC3\xA9--", 40, "ber-caf"},  // non-ASCII letters separate
      {"Hello", 0, ""},
      {"My_Project 2024", 64, "my-project-2024"},
      {"abcdef", 3, "abc"},
      {"ABC---def", 100, "abc-def"},
      {"", 5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Slug(c.text, c.max), c.want) << c.text;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                       "/fsutil-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ + "/file") << "x";
    ASSERT_EQ(::mkdir((dir_ + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir_ + "/file").c_str(), (dir_ + "/link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink("folder", (dir_ + "/link-to-folder").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (dir_ + "/dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(FilesTest, IsDirAndIsFile_FollowLinksAndRejectIrregularFiles) {
  struct Case {
    const char* name;
    bool dir;
    bool file;
  };
  const Case cases[] = {
      {"file", false, true},         {"folder", true, false},
      {"link-to-file", false, true}, {"link-to-folder", true, false},
      {"dangling", false, false},    {"fifo", false, false},
      {"nothing-here", false, false},
  };
  for (const Case& c : cases) {
    std::string p = dir_ + "/" + c.name;
    EXPECT_EQ(IsDir(p), c.dir) << c.name;
    EXPECT_EQ(IsFile(p), c.file) << c.name;
  }
}

TEST_F(FilesTest, ResolveLinks_GivesFinalAbsolutePathOrSystemError) {
  auto real = ResolveLinks(dir_);
  ASSERT_TRUE(real.ok());
  auto via_link = ResolveLinks(dir_ + "/link-to-folder/../link-to-file");
  ASSERT_TRUE(via_link.ok()) << via_link.error().message();
  EXPECT_EQ(*via_link, *real + "/file");

  auto dangling = ResolveLinks(dir_ + "/dangling");
  ASSERT_FALSE(dangling.ok());
  EXPECT_TRUE(IsNotExist(dangling.error()));
}

TEST(ReadFileAt, BoundedRegularFilesOnlyWithoutFollowingLinks) {
  char tmpl[] = "/tmp/fsutil-readat-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::ofstream(dir + "/small") << "12345";
  std::ofstream(dir + "/big") << std::string(200000, 'x');
  std::filesystem::create_symlink(dir + "/small", dir + "/link");
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
  DirFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_EQ(ReadFileAt(fd.get(), "small", 5, "small").value_or("?"), "12345");
  EXPECT_EQ(ReadFileAt(fd.get(), "small", 4, "small").value_or("?"), "12345");  // bound + 1
  EXPECT_EQ(ReadFileAt(fd.get(), "big", 131072, "big")->size(), 131073u);
  EXPECT_EQ(ErrnoOf(ReadFileAt(fd.get(), "link", 10, "link").error()), ELOOP);
  EXPECT_EQ(ErrnoOf(ReadFileAt(fd.get(), "pipe", 10, "pipe").error()), EINVAL);  // no wait on a pipe
  EXPECT_TRUE(IsNotExist(ReadFileAt(fd.get(), "gone", 10, "gone").error()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vexa::fsutil
