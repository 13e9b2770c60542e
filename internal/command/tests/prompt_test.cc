// The terminal prompts driven through a pseudo-terminal: keys typed ahead, the choice or line
// returned, interrupts, and the terminal's settings restored afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/command/prompt.h"

namespace vexa::command::prompt_terminal {
namespace {

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    // Keys typed ahead must reach the prompt as typed, not through the line discipline.
    struct termios raw {};
    ASSERT_EQ(tcgetattr(slave_, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &raw), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    close(slave_);
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // What the prompt drew on the terminal.
  std::string Screen() {
    std::string out;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    char buf[4096];
    ssize_t n;
    while ((n = read(master_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  void ExpectRestored() {
    struct termios after {};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(after.c_iflag, before_.c_iflag);
  }
  int master_ = -1;
  int slave_ = -1;
  struct termios before_ {};
};

TEST_F(PtyTest, Select_ArrowsMoveAndEnterChooses) {
  struct Case {
    std::string keys;
    int want;
  };
  const std::vector<Case> cases = {
      {"\r", 0},                  // the cursor starts on the first item
      {"\033[B\r", 1},            // down arrow
      {"j\r", 1},                 // vi key
      {"\033[B\033[B\033[A\r", 0},  // stops at the end, then back up
      {"x\033OB\r", 1},           // unknown keys are ignored; application-mode arrow
  };
  for (const auto& c : cases) {
    Type(c.keys);
    auto r = Select(slave_, slave_, "Delete it?", {"No", "Yes"}, 0);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, c.want);
    ExpectRestored();
  }
  EXPECT_NE(Screen().find("Delete it?: Yes"), std::string::npos);
}

TEST_F(PtyTest, Select_InterruptAndEndOfInputFail) {
  Type("\x03");
  auto r = Select(slave_, slave_, "Sure?", {"No", "Yes"}, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "^C");
  ExpectRestored();
  Type("\x04");
  r = Select(slave_, slave_, "Sure?", {"No", "Yes"}, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "^D");
}

TEST_F(PtyTest, ValidatedLine_RefusesUntilTheExpectedTextComes) {
  // A refused entry stays on the line to be corrected, as typed.
  Type("My-project\r");
  Type(std::string(10, '\x7f') + "my-projec\r");
  Type("tt\x7f\r");
  auto r = ValidatedLine(
      slave_, slave_, "Project name", [](const std::string& s) { return s == "my-project"; },
      "invalid name entered");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "my-project");
  std::string screen = Screen();
  EXPECT_NE(screen.find("invalid name entered"), std::string::npos);
  ExpectRestored();
}

TEST_F(PtyTest, ValidatedLine_Interrupt) {
  Type("abc\x03");
  auto r = ValidatedLine(
      slave_, slave_, "Name", [](const std::string&) { return true; }, "no");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "^C");
}

TEST_F(PtyTest, SecretLine_IsNotEchoed) {
  Type("s3cret\n");
  auto r = SecretLine(slave_);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "s3cret");
  EXPECT_EQ(Screen().find("s3cret"), std::string::npos);
  ExpectRestored();
}

TEST(Select, WithoutATerminalFails) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto r = Select(fds[0], fds[1], "Sure?", {"No", "Yes"}, 0);
  EXPECT_FALSE(r.ok());
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace vexa::command::prompt_terminal
