#include "internal/console/failed_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>

#include "internal/base/format.h"
#include "internal/localreg/localreg.h"

namespace vexa::console {
namespace {

// An entry is one start of one process: the same folder started again is a new entry.
std::string entryKey(const localreg::ServiceEntry& e) {
  return Sprintf("%d\n%s\n%s\n%s", e.pid, e.identity, e.started_at, e.directory);
}

std::string entryName(const localreg::ServiceEntry& e) {
  if (!e.name.empty()) return e.name;
  std::string dir = e.directory;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  size_t slash = dir.rfind('/');
  return slash == std::string::npos ? dir : dir.substr(slash + 1);
}

// The last `n` lines of the file at `path`, read from at most its last 256 KiB so that a huge
// log cannot hold the console up; nothing when it cannot be read. A link is not followed: the
// registry is a file anyone on the machine may have planted.
std::vector<std::string> tailLines(const std::string& path, size_t n) {
  constexpr off_t kMaxTail = 256 * 1024;
  std::vector<std::string> out;
  if (path.empty()) return out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return out;
  }
  off_t start = st.st_size > kMaxTail ? st.st_size - kMaxTail : 0;
  std::string data;
  data.resize(static_cast<size_t>(st.st_size - start));
  size_t got = 0;
  while (got < data.size()) {
    ssize_t r = ::pread(fd, data.data() + got, data.size() - got, start + static_cast<off_t>(got));
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  data.resize(got);
  // A cut at the front may start mid-line: drop that partial line.
  if (start > 0) {
    size_t nl = data.find('\n');
    data.erase(0, nl == std::string::npos ? data.size() : nl + 1);
  }
  std::deque<std::string> lines;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    size_t end = nl == std::string::npos ? data.size() : nl;
    std::string line = data.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (lines.size() > n) lines.pop_front();
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  out.assign(lines.begin(), lines.end());
  return out;
}

}  // namespace

FailedServiceWatch::FailedServiceWatch(std::string dir) : dir_(std::move(dir)) {
  for (const auto& e : localreg::ReadServiceRegistry(dir_)) {
    if (!localreg::LiveEntry(e)) known_.insert(entryKey(e));
  }
}

std::optional<FailedService> FailedServiceWatch::Check() {
  std::set<std::string> suspect;
  std::optional<FailedService> found;
  for (const auto& e : localreg::ReadServiceRegistry(dir_)) {
    std::string key = entryKey(e);
    if (known_.count(key) != 0 || localreg::LiveEntry(e)) continue;
    if (!found && suspect_.count(key) != 0) {
      known_.insert(key);
      found = FailedService{entryName(e), tailLines(e.log_file, kFailedServiceLogLines)};
      continue;
    }
    suspect.insert(std::move(key));
  }
  suspect_ = std::move(suspect);
  return found;
}

std::string FailedServiceReport(const FailedService& f, bool color) {
  std::string name = color ? "\x1b[31m" + f.name + "\x1b[0m" : f.name;
  std::string out = "Service " + name + " failed to start. See logs bellow:\n";
  for (const auto& line : f.lines) out += line + "\n";
  return out;
}

}  // namespace vexa::console
