// The terminal view of `vexa local console`: a full-screen page redrawn every second from a
// model (the console address, the registered services, the runtime containers, recent
// messages), quit with q or Ctrl-C. The drawing is a pure function of the model so that it can
// be checked without a terminal.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>

#include "cmd/vexa/local_console.h"
#include "internal/base/format.h"
#include "internal/consolecore/registry.h"
#include "internal/container/container.h"

namespace vexa::cmd {
namespace local_console {
namespace {

constexpr const char* kViewSpinner[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr size_t kViewNotes = 5;

std::string viewStyle(bool color, const char* sgr, const std::string& text) {
  if (!color) return text;
  return std::string("\x1b[") + sgr + "m" + text + "\x1b[0m";
}

std::string viewPad(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

void viewWrite(const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(STDOUT_FILENO, s.data() + off, s.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Keeps the terminal's own settings and screen, and gives them back however the view ends.
class RawTerminal {
 public:
  RawTerminal() {
    if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios raw = saved_;
      // Keys arrive one by one and unechoed; Ctrl-C arrives as a key so that quitting always
      // goes through the orderly stop.
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 0;
      restore_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    viewWrite("\x1b[?1049h\x1b[?25l");
  }
  ~RawTerminal() {
    viewWrite("\x1b[?25h\x1b[?1049l");
    if (restore_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  termios saved_{};
  bool restore_ = false;
};

// Waits up to `ms` for a key; true when the user asked to quit.
bool viewQuitKey(int ms) {
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  if (!::isatty(STDIN_FILENO)) {
    ::poll(nullptr, 0, ms);
    return false;
  }
  if (::poll(&pfd, 1, ms) <= 0) return false;
  char buf[64];
  ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] == 'q' || buf[i] == 'Q' || buf[i] == 0x03) return true;
  }
  return false;
}

std::vector<ConsoleModel::Container> viewContainers(const Context& ctx) {
  std::vector<ConsoleModel::Container> out;
  auto list = container::GetContainers(ctx);
  if (!list.ok()) return out;  // no container engine: nothing to show
  for (const auto& c : *list) {
    if (!container::IsRuntime(c.Image)) continue;
    ConsoleModel::Container row;
    if (!c.Names.empty()) {
      row.name = c.Names[0];
      if (!row.name.empty() && row.name[0] == '/') row.name.erase(0, 1);
    }
    for (const auto& p : c.Ports) {
      if (p.PublicPort != 0) row.port = p.PublicPort;
    }
    row.version = container::GetContainerVersion(c.Image);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

bool useColor(bool isTerminal) {
  const char* no = std::getenv("NO_COLOR");
  if (no != nullptr && *no != '\0') return false;
  const char* force = std::getenv("CLICOLOR_FORCE");
  if (force != nullptr && *force != '\0' && std::string(force) != "0") return true;
  const char* term = std::getenv("TERM");
  return isTerminal && !(term != nullptr && std::string(term) == "dumb");
}

std::string renderConsoleView(const ConsoleModel& m, bool color) {
  std::string out;
  const char* spin = kViewSpinner[static_cast<size_t>(m.tick) % std::size(kViewSpinner)];
  out += viewStyle(color, "1", "Vexa local console") + " " + viewStyle(color, "36", spin) + "\n\n";
  out += "Console: " + viewStyle(color, "4", "http://" + m.address) + "\n\n";
  out += viewStyle(color, "1", Sprintf("Services (%d)", m.services.size())) + "\n";
  if (m.services.empty()) {
    out += viewStyle(color, "2", "  No services registered yet.") + "\n";
  } else {
    size_t width = 4;
    for (const auto& [name, _] : m.services) width = std::max(width, name.size());
    out += "  " + viewStyle(color, "2", viewPad("NAME", width + 2) + "ADDRESS") + "\n";
    for (const auto& [name, addr] : m.services) {
      out += "  " + viewStyle(color, "32", viewPad(name, width + 2)) + addr + "\n";
    }
  }
  if (!m.containers.empty()) {
    out += "\n" + viewStyle(color, "1", Sprintf("Runtime containers (%d)", m.containers.size())) + "\n";
    size_t width = 4;
    for (const auto& c : m.containers) width = std::max(width, c.name.size());
    for (const auto& c : m.containers) {
      out += "  " + viewPad(c.name, width + 2) + viewPad(std::to_string(c.port), 7) + c.version + "\n";
    }
  }
  if (!m.notes.empty()) {
    out += "\n";
    for (const auto& n : m.notes) out += viewStyle(color, "33", n) + "\n";
  }
  out += "\n" + viewStyle(color, "2", "Press q to quit.") + "\n";
  return out;
}

Result<void> runConsoleView(const Context& ctx, const std::string& address,
                            console::FailedServiceWatch& watch,
                            std::optional<console::FailedService>& failed) {
  ConsoleModel model;
  model.address = address;
  std::deque<std::string> notes;
  auto note = [&notes](const std::string& line) {
    notes.push_back(line);
    while (notes.size() > kViewNotes) notes.pop_front();
  };
  ServiceFileScanner scanner(address, note);
  console::RegistryServiceClient registry;
  registry.Connect(address);
  bool color = useColor(true);
  RawTerminal terminal;
  while (!ctx.Done()) {
    if (model.tick % kFailedServiceCheckSeconds == 0) {
      failed = watch.Check();
      if (failed) break;
    }
    scanner.Scan();
    model.containers = viewContainers(ctx);
    // Runtime containers announce themselves to no one: the view registers them, so that the
    // page reaches them by name like the services that register on their own.
    for (const auto& c : model.containers) {
      if (!c.name.empty() && c.port != 0) scanner.Register(c.name, c.port);
    }
    if (auto list = registry.Fetch(); list.ok()) {
      model.services.clear();
      for (const auto& s : *list) model.services[s.name] = s.url;
    } else {
      note(Sprintf("Error listing services: %v", list.error()));
    }
    model.notes.assign(notes.begin(), notes.end());
    viewWrite("\x1b[H\x1b[2J" + renderConsoleView(model, color));
    ++model.tick;
    if (viewQuitKey(1000)) break;
  }
  return Ok();
}

}  // namespace local_console
}  // namespace vexa::cmd
