// The background console's files, and the tests of whether it runs.
#include "internal/localfs/daemon.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/fsutil/fsutil.h"
#include "internal/localfs/localfs.h"
#include "internal/process/pid.h"

namespace vexa::localfs {
namespace {

std::string daemonFile(const std::string& folder, const char* name) { return folder + "/" + name; }

// The arguments a process was started with, from /proc.
std::vector<std::string> processArgs(int pid) {
  std::vector<std::string> args;
  auto text = fsutil::ReadFile(Sprintf("/proc/%d/cmdline", pid));
  if (!text.ok()) return args;
  size_t start = 0;
  for (size_t i = 0; i < text->size(); ++i) {
    if ((*text)[i] == '\0') {
      args.push_back(text->substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

// One connection attempt to `ai` that gives up after `wait`.
bool connectWithin(const addrinfo* ai, std::chrono::milliseconds wait) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
      n = ::poll(&p, 1, static_cast<int>(wait.count()));
    } while (n < 0 && errno == EINTR);
    if (n == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::string TraceStoreDir(const std::string& folder, int pid) {
  return folder + "/traces/" + std::to_string(pid);
}

Result<int> ReadDaemonPID(const std::string& folder) {
  std::string path = daemonFile(folder, kDaemonPidFile);
  VEXA_TRY(std::string text, fsutil::ReadFile(path));
  std::string t(text::TrimSpace(text));
  bool digits = !t.empty() && t.size() <= 9 &&
                std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return Errorf("%s does not hold a process id: %q", path, t);
  int pid = std::stoi(t);
  if (pid <= 0) return Errorf("%s does not hold a process id: %q", path, t);
  return pid;
}

DaemonState ReadDaemonState(const std::string& folder) {
  DaemonState s;
  auto text = fsutil::ReadFile(daemonFile(folder, kDaemonStateFile));
  if (!text.ok()) {
    s.error = text.error();
    return s;
  }
  auto doc = json::ParseAny(*text);
  if (!doc.ok()) {
    s.error = doc.error();
  } else if (!doc->is_object()) {
    s.error = Errorf("%s is not a JSON object", kDaemonStateFile);
  } else {
    s.object = std::move(*doc);
  }
  return s;
}

std::string DaemonPort(const std::string& folder) {
  DaemonState s = ReadDaemonState(folder);
  if (const json::Any* p = s.object.Find("http_port")) {
    if ((p->is_number() || p->is_string()) && !p->text.empty()) return p->text;
  }
  return std::to_string(kDefaultDaemonPort);
}

bool IsDaemonProcess(int pid) {
  if (pid <= 0 || !process::IsAlive(pid)) return false;
  auto args = processArgs(pid);
  if (args.empty()) return false;
  auto local = std::find(args.begin() + 1, args.end(), "local");
  return local != args.end() && std::find(local, args.end(), kDaemonCommandWord) != args.end();
}

void RemoveDaemonFiles(const std::string& folder) {
  ::unlink(daemonFile(folder, kDaemonPidFile).c_str());
  ::unlink(daemonFile(folder, kDaemonStateFile).c_str());
}

bool PortInUse(const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo("localhost", port.c_str(), &hints, &res) != 0) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  bool used = false;
  for (addrinfo* ai = res; ai != nullptr && !used; ai = ai->ai_next) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    used = connectWithin(ai, left);
  }
  ::freeaddrinfo(res);
  return used;
}

bool DaemonRunning() {
  auto folder = LocalConfigDirectory();
  if (!folder.ok()) return false;
  auto pid = ReadDaemonPID(*folder);
  if (!pid.ok()) return false;
  return IsDaemonProcess(*pid) || PortInUse(DaemonPort(*folder));
}

}  // namespace vexa::localfs
