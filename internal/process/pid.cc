// What a process id tells: liveness and identity from /proc, the forced kill of a whole tree,
// and a bounded wait for a process to end.
#include "internal/process/pid.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "internal/base/format.h"

namespace vexa::process {
namespace pid_proc {

std::optional<std::string> ReadSmallFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

struct Stat {
  char state = '?';
  int ppid = 0;
  uint64_t start_ticks = 0;  // clock ticks since boot
};

// Parses /proc/<pid>/stat. The command name (field 2) may hold spaces and parentheses, so the
// fields are counted from its last ")".
std::optional<Stat> ReadStat(int pid) {
  if (pid <= 0) return std::nullopt;
  auto text = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string> fields;  // fields[0] is field 3 (state)
  size_t i = close + 1;
  while (i < text->size() && fields.size() < 20) {
    while (i < text->size() && (*text)[i] == ' ') ++i;
    size_t j = i;
    while (j < text->size() && (*text)[j] != ' ' && (*text)[j] != '\n') ++j;
    if (j > i) fields.push_back(text->substr(i, j - i));
    i = j + 1;
  }
  if (fields.size() < 20 || fields[0].empty()) return std::nullopt;
  Stat st;
  st.state = fields[0][0];
  st.ppid = std::atoi(fields[1].c_str());
  st.start_ticks = std::strtoull(fields[19].c_str(), nullptr, 10);
  return st;
}

bool Running(const Stat& st) { return st.state != 'Z' && st.state != 'X' && st.state != 'x'; }

// What names the current boot in the high half of an identity. The boot id is fixed until
// the next boot; the boot time that /proc/stat reports moves whenever the wall clock is
// stepped, which would make a stored identity stop matching a process that still runs. The
// boot time is used only where no boot id is available.
uint32_t BootStamp() {
  static const uint32_t stamp = [] {
    if (auto id = ReadSmallFile("/proc/sys/kernel/random/boot_id")) {
      uint32_t h = 2166136261u;  // FNV-1a
      for (char c : *id) {
        if (c == '\n') break;
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
      }
      return h;
    }
    if (auto stat = ReadSmallFile("/proc/stat")) {
      size_t at = stat->find("\nbtime ");
      if (at != std::string::npos) {
        return static_cast<uint32_t>(std::strtoull(stat->c_str() + at + 7, nullptr, 10));
      }
    }
    return 0u;
  }();
  return stamp;
}

// Every process's parent, read from /proc.
std::map<int, int> Parents() {
  std::map<int, int> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 0) continue;
    if (auto st = ReadStat(static_cast<int>(pid))) out[static_cast<int>(pid)] = st->ppid;
  }
  ::closedir(dir);
  return out;
}

}  // namespace pid_proc

bool IsAlive(int pid) {
  auto st = pid_proc::ReadStat(pid);
  if (!st || !pid_proc::Running(*st)) return false;
  return ::kill(pid, 0) == 0;
}

bool Exists(int pid) {
  auto st = pid_proc::ReadStat(pid);
  if (!st || !pid_proc::Running(*st)) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::pair<std::string, bool> Identity(int pid) {
  auto st = pid_proc::ReadStat(pid);
  if (!st || !pid_proc::Running(*st)) return {"", false};
  uint64_t stamp = (static_cast<uint64_t>(pid_proc::BootStamp()) << 32) |
                   static_cast<uint32_t>(st->start_ticks);
  return {Sprintf("%d-%d", static_cast<uint32_t>(stamp >> 32), static_cast<uint32_t>(stamp)),
          true};
}

Result<void> Terminate(int pid) {
  // Ids of 0 and below name groups or every process to kill(2): never a single tree.
  if (pid <= 0) return SysError(ESRCH, "kill", std::to_string(pid));
  if (::kill(pid, 0) != 0 && errno == ESRCH) return SysError(ESRCH, "kill", std::to_string(pid));

  // The tree is frozen before it is killed, so that no member can start a process between
  // the scan and the kill, and no child is lost to re-parenting when its parent dies first.
  const int self = ::getpid();
  std::set<int> tree{pid};
  if (pid != self) ::kill(pid, SIGSTOP);
  for (int round = 0; round < 32; ++round) {
    auto parents = pid_proc::Parents();
    bool added = false;
    bool grew = true;
    while (grew) {
      grew = false;
      for (const auto& [child, parent] : parents) {
        if (tree.count(parent) != 0 && tree.insert(child).second) {
          if (child != self) ::kill(child, SIGSTOP);
          grew = added = true;
        }
      }
    }
    if (!added) break;
  }

  int root_err = 0;
  for (int p : tree) {
    if (p == self) continue;
    if (::kill(p, SIGKILL) != 0) {
      if (p == pid) root_err = errno;
      ::kill(p, SIGCONT);  // do not leave a process we could not kill frozen
    }
  }
  if (tree.count(self) != 0) ::kill(self, SIGKILL);
  if (root_err != 0 && root_err != ESRCH) return SysError(root_err, "kill", std::to_string(pid));
  return Ok();
}

void TerminateGroup(int pid) { (void)Terminate(pid); }

Result<void> KillProcessGroup(int pid, std::chrono::milliseconds grace) {
  if (pid <= 0 || pid == ::getpid()) return SysError(ESRCH, "kill", std::to_string(pid));
  if (::kill(pid, 0) != 0 && errno == ESRCH) return SysError(ESRCH, "kill", std::to_string(pid));
  // The descendants as they are now: the polite signal reaches each of them, also those
  // that left the group, and what is left of them after the grace is killed.
  std::set<int> tree{pid};
  auto parents = pid_proc::Parents();
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [child, parent] : parents) {
      if (tree.count(parent) != 0 && tree.insert(child).second) grew = true;
    }
  }
  tree.erase(::getpid());
  if (::getpgid(pid) == pid) ::kill(-pid, SIGTERM);
  for (int p : tree) ::kill(p, SIGTERM);
  auto anyAlive = [&tree](int) {
    return std::any_of(tree.begin(), tree.end(), [](int p) { return IsAlive(p); });
  };
  if (WaitForExit(pid, grace, anyAlive)) return Ok();
  (void)Terminate(pid);
  if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
  for (int p : tree) {
    if (IsAlive(p)) ::kill(p, SIGKILL);
  }
  return Ok();
}

bool WaitForExit(int pid, std::chrono::milliseconds timeout,
                 const std::function<bool(int)>& is_alive) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (!is_alive(pid)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace vexa::process
