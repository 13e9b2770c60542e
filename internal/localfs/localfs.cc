// The local environment folder and its running-service files.
#include "internal/localfs/localfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "internal/base/format.h"
#include "internal/fsutil/fsutil.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/localfs/hocon.h"

namespace vexa::localfs {

namespace files_impl {

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out.push_back('/');
  out.append(b);
  return out;
}

std::string ServicePath(const std::string& folder, std::string_view name) {
  return Join(folder, std::string(name) + ".conf");
}

struct Entry {
  std::string name;
  bool is_dir;
};

// The folder's entries sorted by name, as a directory listing is shown.
Result<std::vector<Entry>> ReadDir(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return SysError(errno, "open", folder);
  std::vector<Entry> out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = lstat(Join(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({std::move(name), is_dir});
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

bool HasSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Error BadName(std::string_view name) {
  return Errorf("%q is not a valid service name: use up to 128 letters, digits, '.', '_' or '-', "
                "starting with a letter or digit",
                name);
}

}  // namespace files_impl

bool RunningService::IsLocalService() const {
  return Host.empty() || Host == "localhost" || Host == "127.0.0.1";
}

ContainerStatus NewServiceContainerStatus(std::string name) {
  ContainerStatus s;
  s.ServiceName = std::move(name);
  s.Host = "localhost";
  return s;
}

Result<std::string> LocalConfigDirectory() { return GetLocalPath(); }

Result<std::string> GetLocalPath(const std::vector<std::string>& elements) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    Error cause("$HOME is not defined");
    return Errorf("failed to get user home directory: %w", cause);
  }
  std::string path = files_impl::Join(files_impl::Join(home, ".vexa"), "local");
  for (const auto& e : elements) path = files_impl::Join(path, e);
  return path;
}

bool IsWithinLocalRoot(const std::string& path) {
  auto root = LocalConfigDirectory();
  if (!root.ok() || path.empty()) return false;
  auto absolute = [](const std::string& p) -> std::string {
    if (!p.empty() && p[0] == '/') return p;
    char buf[4096];
    if (getcwd(buf, sizeof buf) == nullptr) return {};
    return files_impl::Join(buf, p);
  };
  std::string abs_root = absolute(*root), abs_path = absolute(path);
  if (abs_root.empty() || abs_path.empty()) return false;
  return fsutil::Within(abs_root, abs_path);
}

std::string FormatRFC3339NanoLocal(std::chrono::system_clock::time_point t) {
  auto ns_total = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns_total / 1000000000;
  int64_t nanos = ns_total % 1000000000;
  if (nanos < 0) {
    nanos += 1000000000;
    --secs;
  }
  time_t tt = static_cast<time_t>(secs);
  struct tm tm {};
  localtime_r(&tt, &tm);
  std::string out = Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                            tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    std::string frac = Sprintf("%09d", nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += "Z";
  } else {
    std::string sign = off < 0 ? "-" : "+";
    if (off < 0) off = -off;
    out += Sprintf("%s%02d:%02d", sign, off / 3600, (off / 60) % 60);
  }
  return out;
}

std::string ServiceFileText(uint16_t port, std::string_view host,
                            std::chrono::system_clock::time_point when) {
  return Sprintf("{\n  \"http-port\" : \"%d\",\n  \"last-modified\" : \"%s\",\n"
                 "  \"runtime-host\" : \"%s\"\n}",
                 port, FormatRFC3339NanoLocal(when), host);
}

Result<RunningService> AddRunningService(const std::string& folder, std::string_view name,
                                         std::string_view host, uint16_t port) {
  std::string path = files_impl::ServicePath(folder, name);
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return Errorf("service '%s' already exists", name);
  auto now = std::chrono::system_clock::now();
  std::string text = ServiceFileText(port, host, now);
  // O_EXCL: a file (or link) that appears meanwhile is never overwritten or followed.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return Errorf("service '%s' already exists", name);
    Error cause = SysError(errno, "open", path);
    return Errorf("failed to write service file: %w", cause);
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error cause = SysError(errno, "write", path);
      close(fd);
      return Errorf("failed to write service file: %w", cause);
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    Error cause = SysError(errno, "close", path);
    return Errorf("failed to write service file: %w", cause);
  }
  return RunningService(std::string(name), std::string(host), port, now);
}

Result<void> RemoveRunningService(const std::string& folder, std::string_view name) {
  std::string path = files_impl::ServicePath(folder, name);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    return Errorf("service '%s' not found", name);
  }
  if (unlink(path.c_str()) != 0) return SysError(errno, "remove", path);
  return Ok();
}

Result<std::vector<RunningService>> ListRunningServices(const std::string& folder) {
  auto entries = files_impl::ReadDir(folder);
  if (!entries.ok()) return Errorf("failed to read directory: %w", entries.error());
  std::vector<RunningService> out;
  for (const auto& e : *entries) {
    size_t dot = e.name.rfind('.');
    if (dot == std::string::npos || e.name.compare(dot, std::string::npos, ".conf") != 0) continue;
    auto data = fsutil::ReadFile(files_impl::Join(folder, e.name));
    if (!data.ok()) continue;
    auto conf = ParseHocon(*data);
    if (!conf.ok()) continue;
    std::string host = HoconString(conf->Member("runtime-host"));
    std::string port_text = HoconString(conf->Member("http-port"));
    auto port = HoconInt(conf->Member("http-port"));
    if (host.empty() || port_text.empty() || !port) continue;
    out.emplace_back(e.name.substr(0, dot), host, static_cast<int>(*port));
  }
  return out;
}

Result<std::vector<std::shared_ptr<RunningService>>> ReadRunningServiceFiles(
    const std::string& folder, std::FILE* out) {
  std::vector<std::shared_ptr<RunningService>> services;
  auto entries = files_impl::ReadDir(folder);
  if (!entries.ok()) return services;
  for (const auto& e : *entries) {
    if (e.is_dir || !files_impl::HasSuffix(e.name, ".conf")) continue;
    std::string path = files_impl::Join(folder, e.name);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return SysError(errno, "lstat", path);
    auto mtime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    auto data = fsutil::ReadFile(path);
    if (!data.ok()) return Errorf("failed to read file %s: %w", path, data.error());
    auto conf = ParseHocon(*data);
    if (!conf.ok()) return Errorf("failed to parse HOCON in file %s: %w", path, conf.error());
    std::string host = HoconString(conf->Member("runtime-host"));
    auto port = HoconInt(conf->Member("http-port"));
    if (host.empty() || !port || *port == 0) {
      Fprintf(out, "missing required fields in file %s, ignoring\n", path);
      continue;
    }
    services.push_back(std::make_shared<RunningService>(
        e.name.substr(0, e.name.size() - 5), host, static_cast<int>(*port), mtime));
  }
  return services;
}

Result<RunningService> AddRemoteService(const std::string& folder, std::string_view name,
                                        std::string_view host, uint16_t port) {
  if (!jsonhttp::PathSegment(name)) return files_impl::BadName(name);
  if (host == "localhost") {
    return Error("You cannot add a service running on localhost. It will self-register.");
  }
  // The host is written into the file between quotes: a quote, a line end or a blank in it
  // would change what the file says.
  bool plain_host = !host.empty();
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']' || c == '%';
    if (!ok) plain_host = false;
  }
  if (!plain_host) return Errorf("%q is not a host name or IP address", host);
  // A fresh machine has no local folder yet; the first remote service creates it.
  std::string partial;
  for (size_t i = 0; i <= folder.size(); ++i) {
    if (i == folder.size() || (folder[i] == '/' && i > 0)) {
      partial = folder.substr(0, i);
      if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
        Error cause = SysError(errno, "mkdir", partial);
        return Errorf("failed to write service file: %w", cause);
      }
    }
  }
  return AddRunningService(folder, name, host, port);
}

Result<void> RemoveRemoteService(const std::string& folder, std::string_view name) {
  if (!jsonhttp::PathSegment(name)) return files_impl::BadName(name);
  auto services = ListRunningServices(folder);
  if (services.ok()) {
    for (const auto& s : *services) {
      if (s.ServiceName == name && s.IsLocalService()) {
        return Errorf("service '%s' runs on this machine and registers itself; only remote "
                      "services can be removed",
                      name);
      }
    }
  }
  return RemoveRunningService(folder, name);
}

Result<std::vector<RunningService>> ListRemoteServices(const std::string& folder) {
  VEXA_TRY(auto all, ListRunningServices(folder));
  std::vector<RunningService> out;
  for (auto& s : all) {
    if (!s.IsLocalService()) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace vexa::localfs
