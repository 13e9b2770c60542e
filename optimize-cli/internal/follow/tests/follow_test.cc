#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/text.h"
#include "optimize-cli/internal/cells/cells.h"
#include "optimize-cli/internal/follow/follow.h"
#include "optimize-cli/internal/printer/styles.h"

namespace vexa::optimize::follow {
namespace {

const UnixTime kNow{1'800'000'000, 0};

// Everything readable from `fd` once the writer has gone quiet.
std::string Drain(int fd) {
  std::string out;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  char buf[4096];
  for (int idle = 0; idle < 5;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      idle = 0;
    } else {
      ++idle;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return out;
}

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
};

// A pseudo-terminal of 40 columns in raw mode, so that what is read is what was written.
struct Terminal {
  int master = -1, slave = -1;
  Terminal() {
    struct winsize ws {};
    ws.ws_col = 40;
    ws.ws_row = 24;
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    struct termios t {};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    struct winsize got {};
    ::ioctl(slave, TIOCGWINSZ, &got);
    width = got.ws_col;
  }
  ~Terminal() {
    ::close(master);
    ::close(slave);
  }
  int width = 0;
};

// The texts drawn after each erase of the line, with any line end taken off.
std::vector<std::string> Draws(const std::string& out) {
  std::vector<std::string> draws;
  size_t at = 0;
  while ((at = out.find("\r\x1b[K", at)) != std::string::npos) {
    at += 4;
    size_t end = out.find_first_of("\r\n", at);
    draws.push_back(out.substr(at, end == std::string::npos ? end : end - at));
  }
  return draws;
}

TEST(Follower, IntoAPipe_PrintsMilestoneLinesAndOneClosingEmptyLine) {
  cells::ClockOverride clock(kNow);
  Pipe p;
  {
    Follower f({.fd = p.fds[1], .interactive = false, .width = 0});
    f.Header({{"Run", "1a2b3c4d"}, {"Base model", "llama"}, {"Model", "\u2014"}, {"Dataset", ""}});
    f.Show("QUEUED", "QUEUED", "Queued");
    f.Show("QUEUED", "QUEUED", "Queued again");  // same milestone: nothing
    f.Entered(UnixTime{kNow.seconds - 187, 0});
    f.Show("TRAINING", "TRAINING/3", "Training");
    f.Done();
    f.Done();  // a second end adds nothing
  }
  ::close(p.fds[1]);
  p.fds[1] = -1;
  const std::string out = Drain(p.fds[0]);
  EXPECT_EQ(out,
            "Run         1a2b3c4d\n"
            "Base model  llama\n"
            "\n"
            "         Queued\n"
            "  3m07s  Training\n"
            "\n");
}

TEST(Follower, Quiet_PrintsNothingAtAll) {
  Pipe p;
  {
    Follower f({.fd = p.fds[1], .quiet = true});
    f.Header({{"Run", "x"}});
    f.Show("A", "A", "line");
    f.Note("note");
    f.Done();
  }
  ::close(p.fds[1]);
  p.fds[1] = -1;
  EXPECT_EQ(Drain(p.fds[0]), "");
}

TEST(Follower, HeaderWithNothingToShow_StaysSilentAfterwardsToo) {
  Pipe p;
  {
    Follower f({.fd = p.fds[1]});
    f.Header({{"Run", ""}, {"Model", "\u2014"}});
    f.Header({{"Run", "later"}});
    f.Note("after a note done prints nothing");
    f.Done();
  }
  ::close(p.fds[1]);
  p.fds[1] = -1;
  EXPECT_EQ(Drain(p.fds[0]), "after a note done prints nothing\n");
}

TEST(Follower, IntoATerminal_CutsTheLiveLineAndSettlesEachState) {
  cells::ClockOverride clock(kNow);
  Terminal t;
  ASSERT_EQ(t.width, 40);
  {
    Follower f({.fd = t.slave, .interactive = true, .width = t.width});
    f.Entered(UnixTime{kNow.seconds - 42, 0});
    f.Show("TRAINING", "TRAINING/9",
           "\x1b[33mTraining\x1b[0m           a line far longer than forty columns, for sure");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few spinner redraws
    f.Note("retrying");
    f.Show("COMPLETED", "COMPLETED", "Completed");
    f.Done();
  }
  const std::string out = Drain(t.master);
  const std::vector<std::string> draws = Draws(out);
  ASSERT_GE(draws.size(), 4u) << out;
  bool cut = false;
  for (const std::string& d : draws) {
    EXPECT_LE(printer::VisibleWidth(d), 39) << d;
    if (d.find("\u2026") != std::string::npos) {
      cut = true;
      // The live line keeps its colours and closes them; a settled one has none.
      EXPECT_TRUE(d.ends_with("\u2026\x1b[0m") || d.ends_with("\u2026")) << d;
    }
  }
  EXPECT_TRUE(cut) << out;
  // The note takes the live line's place; the new state still settles the training line; the
  // last state is settled by Done, without a clock as none was given for it.
  EXPECT_NE(out.find("\r\x1b[Kretrying\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\x1b[K          Completed\n\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\u280B    42s  "), std::string::npos) << out;
}

TEST(Follower, IntoATerminal_ANewStateSettlesThePreviousLineWithoutColours) {
  cells::ClockOverride clock(kNow);
  Terminal t;
  {
    Follower f({.fd = t.slave, .interactive = true, .width = t.width});
    f.Entered(UnixTime{kNow.seconds - 5, 0});
    f.Show("TRAINING", "TRAINING/9", "\x1b[33mTraining\x1b[0m 95");
    f.Show("TRAINING", "TRAINING/10", "\x1b[33mTraining\x1b[0m 100");
    f.Show("COMPLETED", "COMPLETED", "Completed");
    f.Done();
  }
  const std::string out = Drain(t.master);
  EXPECT_NE(out.find("\r\x1b[K      5s  Training 100\n"), std::string::npos) << out;
}

TEST(Follower, ServiceTextsCannotDriveTheTerminal) {
  Terminal t;
  {
    Follower f({.fd = t.slave, .interactive = true, .width = t.width});
    f.Header({{"Stages", "a\x1b]0;x\x07 \u2192 b"}});
    f.Show("RUNNING/0", "RUNNING/0", "Running  stage 1/2 a\x1b]0;x\x07");
    f.Note("a\x1b]0;x\x07  Completed\x1b[2K");
    f.Done();
  }
  const std::string out = Drain(t.master);
  EXPECT_EQ(out.find("\x1b]"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
  EXPECT_EQ(out.find("\x1b[2K"), std::string::npos) << out;
  EXPECT_NE(out.find("stage 1/2 a"), std::string::npos) << out;
}

TEST(Clean, KeepsOnlyColours) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\x1b[31mred\x1b[0m", "\x1b[31mred\x1b[0m"},
      {"a\x1b[2Kb", "ab"},
      {"a\x1b]0;title\x07" "b", "ab"},
      {"a\x1b]0;title\x1b\\b", "ab"},
      {"a\x1bPdcs\xc2\x9c" "b", "ab"},
      {"a\x1b]0;never ends", "a"},
      {"a\xc2\x9b" "31mb", "ab"},         // the one-character introducer, even for a colour
      {"a\xc2\x9d" "osc\x07" "b", "ab"},  // a one-character string introducer
      {"a\tb\nc\rd", "a b c d"},
      {"a\x1b" "7b", "ab"},
      {"ab\x1b", "ab"},
      {"a\x1b[1;2$mb", "ab"},  // an intermediate rules out a colour
      {"a\x1b[?25lb", "ab"},
      {"a\x1b[12", "a"},  // no final character: the sequence ends with the text
      {"a\x01\x7f\xc2\x85" "b", "ab"},
      {"caf\xc3\xa9 \u2192 \u2026", "caf\xc3\xa9 \u2192 \u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean(c.in), c.want) << c.in;
}

TEST(Clean, ControlSequenceStopsAtAnInvalidFinal) {
  const std::u32string s = U"12;3\x01m";
  SequenceEnd e = controlSequence(s, 0);
  EXPECT_EQ(e.end, 4u);
  EXPECT_FALSE(e.colour);
  e = controlSequence(U"1;31mX", 0);
  EXPECT_EQ(e.end, 5u);
  EXPECT_TRUE(e.colour);
}

}  // namespace
}  // namespace vexa::optimize::follow
