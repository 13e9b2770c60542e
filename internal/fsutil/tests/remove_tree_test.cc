// Recursive removal that never follows a link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "internal/fsutil/fsutil.h"

namespace vexa::fsutil {
namespace {

namespace fs = std::filesystem;

class RemoveAllNoFollowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vexa-rm-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "outside" / "deep");
    std::ofstream(dir_ / "outside" / "keep.txt") << "keep";
    std::ofstream(dir_ / "outside" / "deep" / "keep2.txt") << "keep";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(RemoveAllNoFollowTest, RemovesTreeButNotWhatItsLinksPointTo) {
  fs::create_directories(dir_ / "tree" / "a" / "b");
  std::ofstream(dir_ / "tree" / "a" / "b" / "f") << "x";
  fs::create_directory_symlink(dir_ / "outside", dir_ / "tree" / "a" / "materials");
  fs::create_symlink(dir_ / "outside" / "keep.txt", dir_ / "tree" / "file-link");
  ASSERT_TRUE(RemoveAllNoFollow((dir_ / "tree").string()).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "tree")));
  EXPECT_TRUE(fs::exists(dir_ / "outside" / "keep.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "outside" / "deep" / "keep2.txt"));
}

TEST_F(RemoveAllNoFollowTest, TopLinkIsRemovedAsALink) {
  fs::create_directory_symlink(dir_ / "outside", dir_ / "top");
  ASSERT_TRUE(RemoveAllNoFollow((dir_ / "top").string() + "/").ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "top")));
  EXPECT_TRUE(fs::exists(dir_ / "outside" / "keep.txt"));
}

TEST_F(RemoveAllNoFollowTest, MissingPathAndPlainFile) {
  EXPECT_TRUE(RemoveAllNoFollow((dir_ / "none").string()).ok());
  EXPECT_TRUE(RemoveAllNoFollow((dir_ / "no-parent" / "x").string()).ok());
  ASSERT_TRUE(RemoveAllNoFollow((dir_ / "outside" / "keep.txt").string()).ok());
  EXPECT_FALSE(fs::exists(dir_ / "outside" / "keep.txt"));
}

}  // namespace
}  // namespace vexa::fsutil

namespace vexa::fsutil {
namespace {

TEST_F(RemoveAllNoFollowTest, BoundedReadsStopAtTheLimitAndRefuseFifosAtOnce) {
  const std::string file = (dir_ / "f").string();
  std::ofstream(file) << std::string(10, 'x');
  for (size_t limit : {size_t{9}, size_t{10}, size_t{11}}) {
    auto got = ReadRegularFile(file, limit);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->size(), std::min<size_t>(10, limit + 1)) << limit;
  }
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto blocked = ReadRegularFile(fifo, 10);
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(Is(blocked.error(), kErrNotRegular));
  fs::create_symlink(file, dir_ / "link");
  DirFd d = *OpenBeneath(dir_.string(), {}, false);
  EXPECT_FALSE(ReadRegularAt(d.get(), "link", 10, "link").ok());
  EXPECT_EQ(*ReadRegularAt(d.get(), "f", 100, "f"), std::string(10, 'x'));
}

}  // namespace
}  // namespace vexa::fsutil
