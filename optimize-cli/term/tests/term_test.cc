// Terminal facts over pretend terminals: sizes and their fallbacks, and the colour and live
// progress rules of the environment.
#include <gtest/gtest.h>

#include <sstream>

#include "optimize-cli/term/term.h"
#include "test/support/env.h"

namespace vexa::optimize::term {
namespace {

using testsupport::ScopedEnv;

// Handles 5 and 6 are terminals; the size query answers as set.
class TermFacts : public ::testing::Test {
 protected:
  void SetUp() override {
    isTerminalFd = [](int fd) { return fd == 5 || fd == 6; };
    terminalSize = [this](int, int* c, int* r) {
      *c = cols_;
      *r = rows_;
      return answers_;
    };
  }
  void TearDown() override {
    isTerminalFd = DefaultIsTerminalFd;
    terminalSize = DefaultTerminalSize;
  }
  int cols_ = 0, rows_ = 0;
  bool answers_ = false;
  ScopedEnv columns_{"COLUMNS", std::nullopt};
  ScopedEnv lines_{"LINES", std::nullopt};
  ScopedEnv no_color_{"NO_COLOR", std::nullopt};
  ScopedEnv force_{"CLICOLOR_FORCE", std::nullopt};
  ScopedEnv term_{"TERM", "xterm-256color"};
};

TEST_F(TermFacts, StreamsMapToTheirHandles) {
  EXPECT_EQ(FdOf(std::cout), 1);
  EXPECT_EQ(FdOf(std::cerr), 2);
  EXPECT_EQ(FdOf(std::clog), 2);
  EXPECT_EQ(FdOf(std::cin), 0);
  std::ostringstream buf;
  EXPECT_EQ(FdOf(buf), -1);
  FdStream tty(5);
  EXPECT_EQ(FdOf(tty), 5);
  EXPECT_TRUE(IsTerminal(tty));
  EXPECT_TRUE(IsTerminalInput(tty));
  EXPECT_FALSE(IsTerminal(buf));
}

TEST_F(TermFacts, SizeComesFromTheQueryThenTheEnvironmentThenDefaults) {
  FdStream tty(5);
  answers_ = true;
  cols_ = 132;
  rows_ = 40;
  EXPECT_EQ(Width(tty), 132);
  EXPECT_EQ(Height(tty), 40);

  answers_ = false;
  struct Case {
    const char* columns;
    const char* lines;
    int width;
    int height;
  };
  for (const Case& c : {Case{"120", "50", 120, 50}, Case{"0", "0", 80, 24},
                        Case{"-3", "-1", 80, 24}, Case{"wide", "x", 80, 24},
                        Case{"", "", 80, 24}}) {
    ScopedEnv co("COLUMNS", c.columns);
    ScopedEnv li("LINES", c.lines);
    EXPECT_EQ(Width(tty), c.width) << c.columns;
    EXPECT_EQ(Height(tty), c.height) << c.lines;
  }
  // A query that answers 0 columns falls back as well.
  answers_ = true;
  cols_ = 0;
  rows_ = 0;
  EXPECT_EQ(Width(tty), 80);
}

TEST_F(TermFacts, APipeHasNoSizeWhateverTheEnvironmentSays) {
  ScopedEnv co("COLUMNS", "120");
  ScopedEnv li("LINES", "50");
  std::ostringstream pipe;
  EXPECT_EQ(Width(pipe), 0);
  EXPECT_EQ(Height(pipe), 0);
  FdStream file(9);
  EXPECT_EQ(Width(file), 0);
}

TEST_F(TermFacts, ColourAndLiveProgressRules) {
  FdStream out_tty(5), err_tty(6);
  std::ostringstream pipe;
  struct Case {
    const char* name;
    std::optional<std::string> no_color, force, term;
    bool switch_off;
    bool colour_tty, colour_pipe, live;
  };
  const Case cases[] = {
      {"plain", std::nullopt, std::nullopt, "xterm", false, true, false, true},
      {"switch", std::nullopt, std::nullopt, "xterm", true, false, false, false},
      {"NO_COLOR", "1", "1", "xterm", false, false, false, false},
      {"empty NO_COLOR", "", std::nullopt, "xterm", false, true, false, true},
      {"forced", std::nullopt, "1", "xterm", false, true, true, true},
      {"dumb", std::nullopt, "1", "dumb", false, false, false, false},
      {"DUMB", std::nullopt, std::nullopt, "DUMB", false, true, false, true},
  };
  for (const Case& c : cases) {
    ScopedEnv nc("NO_COLOR", c.no_color);
    ScopedEnv f("CLICOLOR_FORCE", c.force);
    ScopedEnv t("TERM", c.term);
    EXPECT_EQ(ColorEnabled(out_tty, c.switch_off), c.colour_tty) << c.name;
    EXPECT_EQ(ColorEnabled(pipe, c.switch_off), c.colour_pipe) << c.name;
    EXPECT_EQ(LiveProgress(err_tty, out_tty, c.switch_off), c.live) << c.name;
  }
  // Standard error a terminal and standard output a pipe: colour yes, live progress no.
  EXPECT_TRUE(ColorEnabled(err_tty, false));
  EXPECT_FALSE(LiveProgress(err_tty, pipe, false));
}

}  // namespace
}  // namespace vexa::optimize::term
