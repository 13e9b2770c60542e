// What the optimisation commands ask about their streams: is it a terminal, how wide and how
// tall is it, may colour be used, may a redrawn progress line be used. Nothing is cached: every
// call reads the environment afresh, so a test or a resized window is seen at once.
//
// std::cout, std::cerr and std::clog stand for handles 1 and 2 and std::cin for handle 0; a
// FdStream claims the handle it was made with; any other stream (a buffer, a file stream the
// command opened) is not a terminal.
#pragma once

#include <functional>
#include <iosfwd>
#include <sstream>

namespace vexa::optimize::term {

// The test whether a handle is a terminal (isatty by default). Tests replace it whole and put
// the default back with DefaultIsTerminalFd.
extern std::function<bool(int fd)> isTerminalFd;
bool DefaultIsTerminalFd(int fd);

// The terminal size query of a handle: true with columns and rows when it answers (the
// TIOCGWINSZ request by default). Replaceable like isTerminalFd.
extern std::function<bool(int fd, int* cols, int* rows)> terminalSize;
bool DefaultTerminalSize(int fd, int* cols, int* rows);

// An in-memory stream that reports a pretend handle, so that tests can claim a terminal
// together with a replaced isTerminalFd.
class FdStream : public std::stringstream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The handle behind a stream, or -1 (not a file; never a terminal).
int FdOf(const std::ios& s);

bool IsTerminal(const std::ostream& w);
bool IsTerminalInput(const std::istream& r);
// Columns of a terminal: the size query, then COLUMNS (1 or more), then 80; 0 when not a
// terminal.
int Width(const std::ostream& w);
// Rows likewise, with LINES and 24.
int Height(const std::ostream& w);
// Whether styled output may go to `w`: not with the switch or a non-empty NO_COLOR, not with
// TERM=dumb; then when `w` is a terminal or CLICOLOR_FORCE is non-empty.
bool ColorEnabled(const std::ostream& w, bool no_color);
// Whether a redrawn progress line may be used: the same refusals, then only when both streams
// are terminals (CLICOLOR_FORCE does not count here).
bool LiveProgress(const std::ostream& progress, const std::ostream& other, bool no_color);

}  // namespace vexa::optimize::term
