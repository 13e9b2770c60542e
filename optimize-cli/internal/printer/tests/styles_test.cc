// Styles byte for byte, visible width, and the filling, cutting and wrapping of styled text.
#include <gtest/gtest.h>

#include <sstream>

#include "optimize-cli/internal/printer/styles.h"
#include "optimize-cli/term/term.h"
#include "test/support/env.h"

namespace vexa::optimize::printer {
namespace {

using testsupport::ScopedEnv;
using Lines = std::vector<std::string>;

const std::string kRed = "\x1b[31m";
const std::string kReset = "\x1b[0m";

class OptimizeStyles : public ::testing::Test {
 protected:
  void SetUp() override { term::isTerminalFd = [](int fd) { return fd == 7; }; }
  void TearDown() override { term::isTerminalFd = term::DefaultIsTerminalFd; }
  ScopedEnv no_color_{"NO_COLOR", std::nullopt};
  ScopedEnv force_{"CLICOLOR_FORCE", std::nullopt};
  ScopedEnv term_{"TERM", "xterm"};
};

TEST_F(OptimizeStyles, ColourTerminalWritesTheParametersOfEachStyle) {
  term::FdStream tty(7);
  const Styles s = NewStyles(tty, false);
  ASSERT_TRUE(s.on);
  EXPECT_EQ(s.Subject("Runs"), "\x1b[1;94mRuns\x1b[0m");
  EXPECT_EQ(s.Muted("x"), "\x1b[90mx\x1b[0m");
  EXPECT_EQ(s.Reference("x"), "\x1b[94mx\x1b[0m");
  EXPECT_EQ(s.Success("x"), "\x1b[32mx\x1b[0m");
  EXPECT_EQ(s.Failure("x"), "\x1b[31mx\x1b[0m");
  EXPECT_EQ(s.Phase("READY", "x"), "\x1b[32mx\x1b[0m");
  EXPECT_EQ(s.Phase("COMPLETED", "x"), "\x1b[32mx\x1b[0m");
  EXPECT_EQ(s.Phase("FAILED", "x"), "\x1b[31mx\x1b[0m");
  EXPECT_EQ(s.Phase("CANCELLED", "x"), "\x1b[90mx\x1b[0m");
  EXPECT_EQ(s.Phase("TERMINATED", "x"), "\x1b[90mx\x1b[0m");
  EXPECT_EQ(s.Phase("failed", "x"), "\x1b[33mx\x1b[0m");
  EXPECT_EQ(s.Phase("", "x"), "\x1b[33mx\x1b[0m");
  EXPECT_EQ(s.Success(""), "");
}

TEST_F(OptimizeStyles, EveryLineIsStyledOnItsOwnAndFilledToTheWidest) {
  term::FdStream tty(7);
  const Styles s = NewStyles(tty, false);
  EXPECT_EQ(s.Failure("ab\r\nc\td"), kRed + "ab" + kReset + "    \n" + kRed + "c    d" + kReset);
  // Filling counts display columns: a wide ideograph takes two.
  EXPECT_EQ(s.Failure("\xE6\x97\xA5\nabc"),
            kRed + "\xE6\x97\xA5" + kReset + " \n" + kRed + "abc" + kReset);
}

TEST_F(OptimizeStyles, NoEscapeByteWithoutColour) {
  term::FdStream tty(7);
  std::ostringstream pipe;
  {
    ScopedEnv nc("NO_COLOR", "1");
    EXPECT_EQ(NewStyles(tty, false).Phase("FAILED", "Failed"), "Failed");
  }
  {
    ScopedEnv t("TERM", "dumb");
    EXPECT_EQ(NewStyles(tty, false).Failure("Failed"), "Failed");
  }
  EXPECT_EQ(NewStyles(tty, true).Failure("Failed"), "Failed");
  EXPECT_EQ(NewStyles(pipe, false).Failure("Failed"), "Failed");
  EXPECT_EQ(Styles{}.Failure("Failed"), "Failed");
  {
    // A terminal whose TERM is empty has no colour depth: tabs and fills, no sequences.
    ScopedEnv t("TERM", "");
    const Styles s = NewStyles(tty, false);
    EXPECT_TRUE(s.on);
    EXPECT_EQ(s.Failure("a\tb\nc"), "a    b\nc     ");
  }
  // Forced colour reaches a pipe.
  ScopedEnv f("CLICOLOR_FORCE", "1");
  EXPECT_EQ(NewStyles(pipe, false).Failure("Failed"), kRed + "Failed" + kReset);
}

TEST(VisibleWidth, CountsCodePointsWithoutStyleSequences) {
  EXPECT_EQ(VisibleWidth(kRed + "ok" + kReset), 2);
  EXPECT_EQ(width("\xE6\x97\xA5\xE6\x9C\xAC"), 2);  // wide ideographs count 1
  EXPECT_EQ(width("e\xCC\x81"), 2);                  // a combining mark counts 1
  EXPECT_EQ(width("a\xFF" "b"), 3);                  // an invalid byte counts 1
  EXPECT_EQ(width("\x1b]0;x"), 5);                   // not a style sequence
}

TEST(StyledPad, FillsToTheVisibleWidth) {
  EXPECT_EQ(pad("ab", 5), "ab   ");
  EXPECT_EQ(pad(kRed + "ab" + kReset, 4), kRed + "ab" + kReset + "  ");
  EXPECT_EQ(pad("abcde", 3), "abcde");
}

TEST(StyledTruncate, CutsToTheLimitWithAnEllipsis) {
  struct Case {
    std::string in;
    int limit;
    std::string want;
  };
  const Case cases[] = {
      {"abcdef", 4, "abc\xE2\x80\xA6"},
      {"abcd", 4, "abcd"},
      {"abc", 0, "abc"},
      {"abc", -2, "abc"},
      {"abc", 1, "\xE2\x80\xA6"},
      {kRed + "abcdef" + kReset, 4, kRed + "abc\xE2\x80\xA6" + kReset},
      // A sequence right at the cut stays, so the ellipsis takes its style.
      {"abc" + kRed + "def" + kReset, 4, "abc" + kRed + "\xE2\x80\xA6" + kReset},
      {"\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5", 2, "\xE6\x97\xA5\xE2\x80\xA6"},
      {"ab\xFF" "cdef", 4, "ab\xEF\xBF\xBD\xE2\x80\xA6"},
  };
  for (const Case& c : cases) EXPECT_EQ(Truncate(c.in, c.limit), c.want) << c.in;
}

TEST(StyledWrap, SplitsAtLineFeedsAndKeepsTextWholeAtZero) {
  EXPECT_EQ(wrap("a\n\nb", 10), (Lines{"a", "", "b"}));
  EXPECT_EQ(wrap("a b\nc", 0), (Lines{"a b\nc"}));
  EXPECT_EQ(wrap("", 10), (Lines{""}));
  EXPECT_EQ(wrap("a\n", 10), (Lines{"a", ""}));
}

TEST(StyledWrap, KeepsTheIndentAndNeverSplitsAWord) {
  EXPECT_EQ(wrapLine("  alpha beta gamma", 12), (Lines{"  alpha beta", "  gamma"}));
  EXPECT_EQ(wrapLine("  alpha beta", 12), (Lines{"  alpha beta"}));
  EXPECT_EQ(wrapLine("run `make all` now", 8), (Lines{"run", "`make all`", "now"}));
  EXPECT_EQ(wrapLine("a  b verylongword c", 6), (Lines{"a  b", "verylongword", "c"}));
  EXPECT_EQ(wrapLine("          ", 4), (Lines{""}));
}

TEST(StyledWrap, TokensTreatAnUnpairedBacktickAsAnOrdinaryCharacter) {
  EXPECT_EQ(tokens("a `b c"), (std::vector<token>{{"", "a"}, {" ", "`b"}, {" ", "c"}}));
  EXPECT_EQ(tokens("x `a b` y  "), (std::vector<token>{{"", "x"}, {" ", "`a b`"}, {" ", "y"}}));
}

TEST(StyledWrap, CarriesAnOpenStyleOverThePieces) {
  const Lines got = wrap(kRed + "aaa bbb ccc" + kReset, 3);
  EXPECT_EQ(got, (Lines{kRed + "aaa" + kReset, kRed + "bbb" + kReset, kRed + "ccc" + kReset}));
  // Styles never carry across a line feed of the text itself.
  EXPECT_EQ(wrap(kRed + "a\nb", 5), (Lines{kRed + "a", "b"}));
}

TEST(TerminalScrub, KeepsStyleSequencesAndReplacesOtherControls) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(Scrub("\x1b]0;x\x07"), fffd + "]0;x" + fffd);
  EXPECT_EQ(Scrub(kRed + "ok" + kReset), kRed + "ok" + kReset);
  EXPECT_EQ(Scrub("a\tb\nc"), "a\tb\nc");
  EXPECT_EQ(Scrub("a\rb\x7f" "c\xC2\x9B" "d\x1b[2J"), "a" + fffd + "b" + fffd + "c" + fffd + "d" +
                                                          fffd + "[2J");
  EXPECT_EQ(Scrub("caf\xC3\xA9 \xE2\x80\x94"), "caf\xC3\xA9 \xE2\x80\x94");
}

}  // namespace
}  // namespace vexa::optimize::printer
