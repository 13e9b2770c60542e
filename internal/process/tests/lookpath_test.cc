// Program lookup: folders PATH names relative to the current one are never searched, so a
// program planted in a project cannot stand in for a system one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "internal/process/group.h"

namespace vexa::process {
namespace {

namespace fs = std::filesystem;

// A work folder (made current for the test) holding `tool` and `rel/bin/tool`, and an
// absolute folder `bin` holding `both` and a non-executable `plain`.
class LookPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vexa-lookpath-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    Plant(root_ / "work" / "tool");
    Plant(root_ / "work" / "both");
    Plant(root_ / "work" / "rel" / "bin" / "tool");
    Plant(root_ / "bin" / "both");
    fs::create_directories(root_ / "bin");
    std::ofstream(root_ / "bin" / "plain") << "#!/bin/sh\n";
    saved_cwd_ = fs::current_path();
    fs::current_path(root_ / "work");
    if (const char* p = std::getenv("PATH")) saved_path_ = p;
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    if (saved_path_) {
      setenv("PATH", saved_path_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
    fs::remove_all(root_);
  }
  static void Plant(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
    fs::permissions(file, fs::perms::owner_all);
  }
  std::string Bin() const { return (root_ / "bin").string(); }

  fs::path root_;
  fs::path saved_cwd_;
  std::optional<std::string> saved_path_;
};

TEST_F(LookPathTest, RelativeEntriesAreNeverSearched_AbsoluteOnesAre) {
  enum Outcome { kFound, kDot, kNotFound };
  struct Case {
    std::string path;
    std::string program;
    Outcome want;
  };
  const std::string bin = Bin();
  const Case cases[] = {
      {"", "tool", kDot},                          // an empty PATH is one empty entry
      {":" + bin, "tool", kDot},                   // leading empty entry
      {bin + ":", "tool", kDot},                   // trailing empty entry
      {bin + "::/nonexistent", "tool", kDot},      // empty entry in the middle
      {".", "tool", kDot},
      {"./", "tool", kDot},
      {"rel/bin", "tool", kDot},
      {"." + std::string(":") + bin, "both", kFound},  // the absolute entry wins over "."
      {":" + bin, "both", kFound},
      {bin, "both", kFound},
      {bin, "tool", kNotFound},                    // planted, but PATH does not lead to it
      {":" + bin, "plain", kNotFound},             // not executable
      {":" + bin, "nope", kNotFound},
  };
  for (const Case& c : cases) {
    setenv("PATH", c.path.c_str(), 1);
    auto r = LookPath(c.program);
    std::string label = "PATH=" + c.path + " " + c.program;
    switch (c.want) {
      case kFound:
        ASSERT_TRUE(r.ok()) << label << ": " << r.error().message();
        EXPECT_EQ(*r, bin + "/" + c.program) << label;
        break;
      case kDot:
        ASSERT_FALSE(r.ok()) << label << " found " << *r;
        EXPECT_TRUE(Is(r.error(), kErrDot)) << label;
        EXPECT_EQ(r.error().message(), "exec: \"" + c.program +
                                           "\": cannot run executable found relative to "
                                           "current directory")
            << label;
        break;
      case kNotFound:
        ASSERT_FALSE(r.ok()) << label << " found " << *r;
        EXPECT_TRUE(Is(r.error(), kErrNotFound)) << label;
        EXPECT_EQ(r.error().message(),
                  "exec: \"" + c.program + "\": executable file not found in $PATH")
            << label;
        break;
    }
  }
}

TEST_F(LookPathTest, AProgramWithASlashIsTakenAsWritten) {
  setenv("PATH", Bin().c_str(), 1);
  for (const std::string p : {"./tool", "rel/bin/tool", "/usr/bin/env"}) {
    auto r = LookPath(p);
    ASSERT_TRUE(r.ok()) << p;
    EXPECT_EQ(*r, p);
  }
  EXPECT_FALSE(LookPath("").ok());
}

TEST_F(LookPathTest, StartGroup_RefusesAProgramFromTheCurrentFolder) {
  setenv("PATH", (":" + Bin()).c_str(), 1);
  auto g = StartGroup(Command{.program = "tool"});
  ASSERT_FALSE(g.ok());
  EXPECT_TRUE(Is(g.error(), kErrDot));
}

}  // namespace
}  // namespace vexa::process
