// The prompts over the terminal in raw mode: a two-item selection list, a validated line and a
// line without echo. Raw mode is always undone before returning, whatever happened.
#include "internal/command/prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "internal/base/format.h"
#include "internal/command/getenv.h"

namespace vexa::command {
namespace prompt_terminal {
namespace {

inline constexpr ErrorId kErrInterrupt{"^C"};
inline constexpr ErrorId kErrEOF{"^D"};

// Puts a terminal into raw mode (no echo, no line buffering, no signals from keys) for the
// lifetime of the object.
class RawMode {
 public:
  explicit RawMode(int fd, bool echo_off_only = false) : fd_(fd) {
    if (tcgetattr(fd, &saved_) != 0) {
      error_ = errno;
      return;
    }
    struct termios raw = saved_;
    if (echo_off_only) {
      raw.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      raw.c_lflag |= ECHONL;
    } else {
      raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
      raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
    }
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
      error_ = errno;
      return;
    }
    active_ = true;
  }
  ~RawMode() {
    if (active_) tcsetattr(fd_, TCSANOW, &saved_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

  Result<void> status() const {
    if (active_) return Ok();
    if (error_ == ENOTTY) return Error("the input is not a terminal");
    return SysError(error_, "tcsetattr");
  }

 private:
  int fd_;
  struct termios saved_ {};
  bool active_ = false;
  int error_ = 0;
};

void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// One key: a character, or the name of a cursor key.
enum class Key { kChar, kUp, kDown, kEnter, kInterrupt, kEOF, kBackspace, kOther };
struct KeyPress {
  Key key = Key::kOther;
  char c = 0;
};

Result<KeyPress> ReadKey(int fd) {
  char c = 0;
  while (true) {
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno == EIO) return KeyPress{Key::kEOF, 0};
    return SysError(errno, "read");
  }
  switch (c) {
    case 3: return KeyPress{Key::kInterrupt, c};
    case 4: return KeyPress{Key::kEOF, c};
    case '\r':
    case '\n': return KeyPress{Key::kEnter, c};
    case 127:
    case 8: return KeyPress{Key::kBackspace, c};
    case 'k': return KeyPress{Key::kUp, c};
    case 'j': return KeyPress{Key::kDown, c};
    case 27: {
      char seq[2] = {0, 0};
      if (::read(fd, &seq[0], 1) != 1 || ::read(fd, &seq[1], 1) != 1) return KeyPress{};
      if (seq[0] == '[' || seq[0] == 'O') {
        if (seq[1] == 'A') return KeyPress{Key::kUp, 0};
        if (seq[1] == 'B') return KeyPress{Key::kDown, 0};
      }
      return KeyPress{};
    }
    default: return KeyPress{Key::kChar, c};
  }
}

constexpr std::string_view kClearLine = "\r\033[2K";
constexpr std::string_view kBold = "\033[1m";
constexpr std::string_view kReset = "\033[0m";

std::string RenderList(std::string_view label, const std::vector<std::string>& items, int cursor) {
  std::string out;
  out += std::string(kClearLine) + "\033[36m?\033[0m " + std::string(kBold) + std::string(label) +
         std::string(kReset) + ": \033[2m(arrow keys to move, enter to choose)\033[0m\r\n";
  for (size_t i = 0; i < items.size(); ++i) {
    out += std::string(kClearLine);
    if (static_cast<int>(i) == cursor) {
      out += "\033[36m> " + items[i] + "\033[0m\r\n";
    } else {
      out += "  " + items[i] + "\r\n";
    }
  }
  return out;
}

}  // namespace

Result<int> Select(int in_fd, int out_fd, std::string_view label,
                   const std::vector<std::string>& items, int cursor) {
  RawMode raw(in_fd);
  VEXA_CHECK(raw.status());
  int lines = static_cast<int>(items.size()) + 1;
  WriteAll(out_fd, "\033[?25l");  // hide the cursor while the list is drawn
  WriteAll(out_fd, RenderList(label, items, cursor));
  auto finish = [&](std::string_view summary) {
    WriteAll(out_fd, Sprintf("\033[%dA", lines));
    for (int i = 0; i < lines; ++i) WriteAll(out_fd, std::string(kClearLine) + "\033[1B");
    WriteAll(out_fd, Sprintf("\033[%dA", lines));
    WriteAll(out_fd, summary);
    WriteAll(out_fd, "\033[?25h");
  };
  while (true) {
    auto key = ReadKey(in_fd);
    if (!key.ok()) {
      finish("");
      return key.error();
    }
    switch (key->key) {
      case Key::kUp:
        if (cursor > 0) --cursor;
        break;
      case Key::kDown:
        if (cursor + 1 < static_cast<int>(items.size())) ++cursor;
        break;
      case Key::kEnter:
        finish(std::string(label) + ": " + items[static_cast<size_t>(cursor)] + "\r\n");
        return cursor;
      case Key::kInterrupt:
        finish("");
        return Error(kErrInterrupt);
      case Key::kEOF:
        finish("");
        return Error(kErrEOF);
      default:
        continue;
    }
    WriteAll(out_fd, Sprintf("\033[%dA", lines));
    WriteAll(out_fd, RenderList(label, items, cursor));
  }
}

Result<std::string> ValidatedLine(int in_fd, int out_fd, std::string_view label,
                                  const std::function<bool(const std::string&)>& accept,
                                  std::string_view refusal) {
  RawMode raw(in_fd);
  VEXA_CHECK(raw.status());
  std::string line;
  std::string prompt = std::string(label) + ": ";
  WriteAll(out_fd, prompt);
  while (true) {
    VEXA_TRY(KeyPress key, ReadKey(in_fd));
    switch (key.key) {
      case Key::kInterrupt:
        WriteAll(out_fd, "\r\n");
        return Error(kErrInterrupt);
      case Key::kEOF:
        if (line.empty()) {
          WriteAll(out_fd, "\r\n");
          return Error(kErrEOF);
        }
        continue;
      case Key::kEnter:
        if (accept(line)) {
          WriteAll(out_fd, "\r\n");
          return line;
        }
        WriteAll(out_fd, std::string(kClearLine) + "\033[31m>> " + std::string(refusal) +
                             "\033[0m\r\n" + prompt + line);
        continue;
      case Key::kBackspace:
        if (!line.empty()) {
          // Drop a whole UTF-8 character, not just its last byte.
          do {
            line.pop_back();
          } while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80);
          WriteAll(out_fd, std::string(kClearLine) + prompt + line);
        }
        continue;
      case Key::kUp:
      case Key::kDown:
      case Key::kChar:
        if (key.c != 0 && static_cast<unsigned char>(key.c) >= 0x20) {
          line += key.c;
          WriteAll(out_fd, std::string_view(&key.c, 1));
        }
        continue;
      default:
        continue;
    }
  }
}

Result<std::string> SecretLine(int in_fd) {
  RawMode noecho(in_fd, /*echo_off_only=*/true);
  VEXA_CHECK(noecho.status());
  std::string line;
  while (true) {
    char c = 0;
    ssize_t n = ::read(in_fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysError(errno, "read");
    if (n == 0) {
      if (line.empty()) return Error(kErrEOF);
      break;
    }
    if (c == '\n' || c == '\r') break;
    line += c;
  }
  return line;
}

}  // namespace prompt_terminal

namespace {

[[noreturn]] void PromptFailed(const Error& err) {
  std::printf("%s\n", Sprintf("Prompt failed: %v", err).c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace

bool PromptGetConfirmation(std::string_view message, std::string_view label) {
  if (PromptsDisabled()) return true;
  std::printf("%s\n", std::string(message).c_str());
  std::fflush(stdout);
  auto chosen = prompt_terminal::Select(STDIN_FILENO, STDOUT_FILENO, label, {"No", "Yes"}, 0);
  if (!chosen.ok()) PromptFailed(chosen.error());
  return *chosen == 1;
}

bool PromptGetTypedConfirmation(std::string_view message, std::string_view label,
                                std::string_view expected) {
  if (PromptsDisabled()) return true;
  std::fputs(std::string(message).c_str(), stdout);
  std::fflush(stdout);
  std::string want(expected);
  auto line = prompt_terminal::ValidatedLine(
      STDIN_FILENO, STDOUT_FILENO, label, [&](const std::string& s) { return s == want; },
      "invalid name entered");
  if (!line.ok()) PromptFailed(line.error());
  return *line == want;
}

Result<int> Select(std::string_view label, const std::vector<std::string>& items) {
  return prompt_terminal::Select(STDIN_FILENO, STDOUT_FILENO, label, items, 0);
}

Result<std::string> ReadPassword(std::string_view prompt) {
  std::fputs(std::string(prompt).c_str(), stderr);
  std::fflush(stderr);
  return prompt_terminal::SecretLine(STDIN_FILENO);
}

}  // namespace vexa::command
