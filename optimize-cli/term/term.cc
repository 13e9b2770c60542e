// Terminal facts over isatty, TIOCGWINSZ and the environment.
#include "optimize-cli/term/term.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string_view>

namespace vexa::optimize::term {

namespace {

std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string_view() : std::string_view(v);
}

// A decimal integer of 1 or more, the whole text; 0 otherwise.
int PositiveEnv(const char* name) {
  std::string_view v = Env(name);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  int n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || v.empty() || n < 1) return 0;
  return n;
}

bool Refused(bool no_color) {
  return no_color || !Env("NO_COLOR").empty() || Env("TERM") == "dumb";
}

int Size(const std::ostream& w, bool columns) {
  if (!IsTerminal(w)) return 0;
  int cols = 0, rows = 0;
  if (terminalSize && terminalSize(FdOf(w), &cols, &rows)) {
    const int v = columns ? cols : rows;
    if (v > 0) return v;
  }
  if (int v = PositiveEnv(columns ? "COLUMNS" : "LINES"); v > 0) return v;
  return columns ? 80 : 24;
}

}  // namespace

bool DefaultIsTerminalFd(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

bool DefaultTerminalSize(int fd, int* cols, int* rows) {
  struct winsize ws {};
  if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &ws) != 0) return false;
  *cols = ws.ws_col;
  *rows = ws.ws_row;
  return true;
}

std::function<bool(int)> isTerminalFd = DefaultIsTerminalFd;
std::function<bool(int, int*, int*)> terminalSize = DefaultTerminalSize;

int FdOf(const std::ios& s) {
  if (auto* f = dynamic_cast<const FdStream*>(&s)) return f->fd();
  if (&s == &std::cout) return 1;
  if (&s == &std::cerr || &s == &std::clog) return 2;
  if (&s == &std::cin) return 0;
  return -1;
}

bool IsTerminal(const std::ostream& w) {
  const int fd = FdOf(w);
  return fd >= 0 && isTerminalFd && isTerminalFd(fd);
}

bool IsTerminalInput(const std::istream& r) {
  const int fd = FdOf(r);
  return fd >= 0 && isTerminalFd && isTerminalFd(fd);
}

int Width(const std::ostream& w) { return Size(w, true); }
int Height(const std::ostream& w) { return Size(w, false); }

bool ColorEnabled(const std::ostream& w, bool no_color) {
  if (Refused(no_color)) return false;
  return IsTerminal(w) || !Env("CLICOLOR_FORCE").empty();
}

bool LiveProgress(const std::ostream& progress, const std::ostream& other, bool no_color) {
  if (Refused(no_color)) return false;
  return IsTerminal(progress) && IsTerminal(other);
}

}  // namespace vexa::optimize::term
