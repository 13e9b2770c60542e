// Recursive removal that never follows a link.
#include <gtest/gtest.h>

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
