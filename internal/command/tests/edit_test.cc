// The editor loop with fake editors: the file's mode and removal, the editor's arguments, and
// the loop ending with the check's error when prompts are off.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/base/format.h"
#include "internal/command/edit.h"
#include "internal/command/getenv.h"
#include "internal/process/group.h"

namespace vexa::command {
namespace {

namespace fs = std::filesystem;

class EditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vexa-edit-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "tmp");
    setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    unsetenv("EDITOR");
    fs::remove_all(dir_);
  }
  // A fake editor: a shell script that records its arguments and the file's mode, then runs
  // `body` with the file as $f.
  std::string Editor(const std::string& body) {
    fs::path script = dir_ / "editor.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for a in \"$@\"; do f=\"$a\"; done\n"
                          << "echo \"$@\" > " << (dir_ / "args").string() << "\n"
                          << "stat -c %a \"$f\" > " << (dir_ / "mode").string() << "\n"
                          << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / name);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return s;
  }
  bool TmpEmpty() { return fs::is_empty(dir_ / "tmp"); }
  fs::path dir_;
};

TEST_F(EditTest, Edit_ReturnsEditedBytes_FileOwnerOnlyAndRemoved) {
  setenv("EDITOR", (Editor("sed -i s/blue/green/ \"$f\"") + " --flag").c_str(), 1);
  auto r = Edit("route-*.yaml", "colour: blue\n");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "colour: green\n");
  EXPECT_EQ(Read("mode"), "600\n");
  std::string args = Read("args");
  EXPECT_EQ(args.rfind("--flag " + (dir_ / "tmp").string() + "/route-", 0), 0u) << args;
  EXPECT_NE(args.find(".yaml\n"), std::string::npos) << args;
  EXPECT_TRUE(TmpEmpty());
}

TEST_F(EditTest, Edit_FailingOrMissingEditor_LeavesNoFile) {
  setenv("EDITOR", Editor("exit 3").c_str(), 1);
  auto r = Edit("o11y-*.yaml", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "exit status 3");
  EXPECT_TRUE(TmpEmpty());

  setenv("EDITOR", "/nonexistent/editor", 1);
  r = Edit("o11y-*.yaml", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(TmpEmpty());
}

TEST_F(EditTest, Edit_EditorFoundOnlyInTheCurrentFolder_IsRefused) {
  // A project could ship its own "vim"; PATH's empty entry must not lead to it.
  fs::path planted = dir_ / "planted-editor";
  std::ofstream(planted) << "#!/bin/sh\necho ran > " << (dir_ / "ran").string() << "\n";
  fs::permissions(planted, fs::perms::owner_all);
  fs::path cwd = fs::current_path();
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  fs::current_path(dir_);
  setenv("PATH", (":" + path).c_str(), 1);
  setenv("EDITOR", "planted-editor", 1);
  auto r = Edit("o11y-*.yaml", "x");
  setenv("PATH", path.c_str(), 1);
  fs::current_path(cwd);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), process::kErrDot)) << r.error().message();
  EXPECT_FALSE(fs::exists(dir_ / "ran"));
  EXPECT_TRUE(TmpEmpty());
}

TEST(EditorCommand, SplitsAtWhiteSpaceAndDefaultsToVim) {
  EXPECT_EQ(EditorCommand("", "/t/f"), (std::vector<std::string>{"vim", "/t/f"}));
  EXPECT_EQ(EditorCommand("code  --wait ", "/t/f"),
            (std::vector<std::string>{"code", "--wait", "/t/f"}));
  EXPECT_EQ(EditorCommand("nano", "/t/f"), (std::vector<std::string>{"nano", "/t/f"}));
}

TEST_F(EditTest, TryEdit_WithPromptsOff_ReturnsTheCheckErrorAfterOneEdit) {
  // Each run appends one "x" and counts itself; a second run would mean the loop went on.
  std::string editor = Editor("printf x >> \"$f\"; printf r >> " + (dir_ / "runs").string());
  setenv("EDITOR", editor.c_str(), 1);
  DisablePrompt = true;
  int checks = 0;
  auto r = TryEdit("vexa-service-*.yaml", "", [&](const std::string& edited) -> Result<void> {
    ++checks;
    return Errorf("no good: %s", edited);
  });
  DisablePrompt = false;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "no good: x");
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(Read("runs"), "r");
  EXPECT_TRUE(TmpEmpty());
}

TEST_F(EditTest, TryEdit_AcceptedText_EndsTheLoop) {
  setenv("EDITOR", Editor("printf x >> \"$f\"").c_str(), 1);
  DisablePrompt = true;
  auto r = TryEdit("route-*.yaml", "a", [&](const std::string& edited) -> Result<void> {
    return edited == "ax" ? Ok() : Error("unexpected");
  });
  DisablePrompt = false;
  EXPECT_TRUE(r.ok());
}

}  // namespace
}  // namespace vexa::command
