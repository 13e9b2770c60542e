// Reading, writing and locking the service registry file.
#include "internal/localreg/localreg.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/fsutil/fsutil.h"
#include "internal/localfs/localfs.h"
#include "internal/process/pid.h"

namespace vexa::localreg {

namespace {

// Other processes rewrite the registry too; a writer holding the lock longer than this is
// stuck, and the caller fails rather than hanging.
constexpr std::chrono::seconds kRegistryLockWait{5};

bool RegReadInt(const nlohmann::json& obj, const char* key, int64_t* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_number_integer()) return false;
  *out = it->get<int64_t>();
  return true;
}

bool RegReadString(const nlohmann::json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

// One element as an entry; false when it is not an object or a member has the wrong type.
bool DecodeEntry(const nlohmann::json& item, ServiceEntry* e) {
  if (!item.is_object()) return false;
  return RegReadInt(item, "pid", &e->pid) && RegReadString(item, "directory", &e->directory) &&
         RegReadString(item, "log_file", &e->log_file) &&
         RegReadString(item, "started_at", &e->started_at) &&
         RegReadInt(item, "node_id", &e->node_id) &&
         RegReadString(item, "config_file", &e->config_file) &&
         RegReadInt(item, "total_nodes", &e->total_nodes) &&
         RegReadString(item, "identity", &e->identity) && RegReadString(item, "name", &e->name) &&
         RegReadInt(item, "port", &e->port);
}

}  // namespace

std::string RegistryPath(const std::string& dir) { return dir + "/" + std::string(kRegistryFileName); }

std::string LocalDaemonHome() {
  auto dir = localfs::LocalConfigDirectory();
  return dir.ok() ? *dir : std::string(".vexa/local");
}

Result<std::vector<ServiceEntry>> ParseServiceRegistry(std::string_view data) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(data);
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
  std::vector<ServiceEntry> out;
  if (!doc.is_array()) return out;
  for (const auto& item : doc) {
    ServiceEntry e;
    if (DecodeEntry(item, &e)) out.push_back(std::move(e));
  }
  return out;
}

std::vector<ServiceEntry> ReadServiceRegistry(const std::string& dir) {
  if (dir.empty()) return {};
  auto text = fsutil::ReadFile(RegistryPath(dir));
  if (!text.ok()) return {};
  auto entries = ParseServiceRegistry(*text);
  return entries.ok() ? std::move(*entries) : std::vector<ServiceEntry>{};
}

RegistryRead ReadServiceRegistryEach(const std::string& path) {
  RegistryRead r;
  auto text = fsutil::ReadFile(path);
  if (!text.ok()) {
    if (!IsNotExist(text.error())) {
      r.problems.push_back(Sprintf("%s cannot be read: %v", path, text.error()));
    }
    return r;
  }
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    r.problems.push_back(Sprintf("%s is not a JSON list: %s", path, e.what()));
    return r;
  }
  if (!doc.is_array()) {
    r.problems.push_back(Sprintf("%s is not a JSON list: it holds a JSON %s", path, doc.type_name()));
    return r;
  }
  int n = 0;
  for (const auto& item : doc) {
    ++n;
    ServiceEntry e;
    if (!DecodeEntry(item, &e)) {
      r.problems.push_back(Sprintf("entry %d of %s cannot be read: %s", n, path,
                                   item.is_object() ? "a member has the wrong type" : "it is not an object"));
      continue;
    }
    r.entries.push_back(std::move(e));
  }
  return r;
}

std::string EncodeServiceRegistry(const std::vector<ServiceEntry>& entries) {
  json::Writer w(json::Pretty());
  w.BeginArray();
  for (const auto& e : entries) {
    w.BeginObject();
    w.Key("pid").Int(e.pid);
    w.Key("directory").String(e.directory);
    w.Key("log_file").String(e.log_file);
    w.Key("started_at").String(e.started_at);
    if (e.node_id != 0) w.Key("node_id").Int(e.node_id);
    if (!e.config_file.empty()) w.Key("config_file").String(e.config_file);
    if (e.total_nodes != 0) w.Key("total_nodes").Int(e.total_nodes);
    if (!e.identity.empty()) w.Key("identity").String(e.identity);
    if (!e.name.empty()) w.Key("name").String(e.name);
    if (e.port != 0) w.Key("port").Int(e.port);
    w.EndObject();
  }
  w.EndArray();
  auto text = w.Finish();
  return text.ok() ? *text + "\n" : "[]\n";
}

Result<void> WriteServiceRegistry(const std::string& dir, const std::vector<ServiceEntry>& entries) {
  if (dir.empty()) return Errorf("no local environment folder");
  return fsutil::WriteAtomic(RegistryPath(dir), EncodeServiceRegistry(entries), 0644);
}

Result<fsutil::LockFile> LockServiceRegistry(const std::string& dir) {
  if (dir.empty()) return fsutil::LockFile{};
  return fsutil::AcquireLock(RegistryPath(dir) + ".lock", kRegistryLockWait,
                             Context::Background());
}

bool LiveEntry(const ServiceEntry& e) {
  if (e.pid <= 0 || e.pid > INT32_MAX) return false;
  int pid = static_cast<int>(e.pid);
  if (!process::IsAlive(pid)) return false;
  if (e.identity.empty()) return true;
  auto [id, ok] = process::Identity(pid);
  return ok && id == e.identity;
}

std::function<void(int pid)> stopTracked = [](int pid) { (void)process::KillProcessGroup(pid); };

namespace {

std::mutex startedMu;
// Process id to folder of every entry this process registered.
std::map<int64_t, std::string> startedHere;

bool ServiceProcessRuns(const ServiceEntry& e) {
  return e.pid > 0 && e.pid <= INT32_MAX && process::IsAlive(static_cast<int>(e.pid));
}

// The registry read for a change: entries in file order, dead single services left out;
// `dropped` says whether that left anything out.
std::vector<ServiceEntry> ReadKept(const std::string& dir, bool* parsed, bool* dropped) {
  *parsed = false;
  *dropped = false;
  if (dir.empty()) return {};
  auto text = fsutil::ReadFile(RegistryPath(dir));
  if (!text.ok()) return {};
  auto entries = ParseServiceRegistry(*text);
  if (!entries.ok()) return {};
  *parsed = true;
  std::vector<ServiceEntry> kept;
  for (auto& e : *entries) {
    if (e.node_id >= 1 || ServiceProcessRuns(e)) {
      kept.push_back(std::move(e));
    } else {
      *dropped = true;
    }
  }
  return kept;
}

// The lock is the only guard against another process's read-modify-write; a registry whose
// lock cannot be had in time is still changed, as a registry without one would be.
std::optional<fsutil::LockFile> LockForChange(const std::string& dir) {
  auto lock = LockServiceRegistry(dir);
  if (!lock.ok()) return std::nullopt;
  return std::move(*lock);
}

}  // namespace

std::vector<ServiceEntry> PruneServiceRegistry(const std::string& dir) {
  auto lock = LockForChange(dir);
  bool parsed = false, dropped = false;
  auto kept = ReadKept(dir, &parsed, &dropped);
  if (parsed && dropped) (void)WriteServiceRegistry(dir, kept);
  return kept;
}

void RegisterService(const std::string& dir, ServiceEntry entry) {
  if (entry.identity.empty() && entry.pid > 0 && entry.pid <= INT32_MAX) {
    auto [id, ok] = process::Identity(static_cast<int>(entry.pid));
    if (ok) entry.identity = id;
  }
  {
    std::lock_guard<std::mutex> g(startedMu);
    startedHere[entry.pid] = entry.directory;
  }
  auto lock = LockForChange(dir);
  bool parsed = false, dropped = false;
  auto kept = ReadKept(dir, &parsed, &dropped);
  std::vector<ServiceEntry> next;
  for (auto& e : kept) {
    bool replaced = e.directory == entry.directory && e.node_id == entry.node_id;
    if (!replaced) next.push_back(std::move(e));
  }
  next.push_back(std::move(entry));
  (void)WriteServiceRegistry(dir, next);
}

std::optional<ServiceEntry> StopServiceByDir(const std::string& dir, const std::string& folder) {
  std::optional<ServiceEntry> last;
  std::vector<int64_t> stop;
  {
    auto lock = LockForChange(dir);
    bool parsed = false, dropped = false;
    auto kept = ReadKept(dir, &parsed, &dropped);
    std::vector<ServiceEntry> rest;
    for (auto& e : kept) {
      if (e.directory != folder) {
        rest.push_back(std::move(e));
        continue;
      }
      if (LiveEntry(e)) stop.push_back(e.pid);
      last = std::move(e);
    }
    if (last || (parsed && dropped)) (void)WriteServiceRegistry(dir, rest);
  }
  // Ended outside the lock: a polite stop may take seconds, and others wait on the lock.
  for (int64_t pid : stop) stopTracked(static_cast<int>(pid));
  return last;
}

std::vector<ServiceEntry> StopAllServices(const std::string& dir) {
  std::vector<ServiceEntry> all;
  {
    auto lock = LockForChange(dir);
    bool parsed = false, dropped = false;
    all = ReadKept(dir, &parsed, &dropped);
    (void)WriteServiceRegistry(dir, {});
  }
  for (const auto& e : all) {
    if (LiveEntry(e)) stopTracked(static_cast<int>(e.pid));
  }
  return all;
}

void StopServicesStartedHere(const std::string& dir) {
  std::map<int64_t, std::string> taken;
  {
    std::lock_guard<std::mutex> g(startedMu);
    taken.swap(startedHere);
  }
  if (taken.empty()) return;
  std::vector<int64_t> stop;
  {
    auto lock = LockForChange(dir);
    bool parsed = false, dropped = false;
    auto kept = ReadKept(dir, &parsed, &dropped);
    std::vector<ServiceEntry> staying;
    for (auto& e : kept) {
      auto it = taken.find(e.pid);
      bool mine = it != taken.end() && it->second == e.directory;
      bool live = LiveEntry(e);
      if (mine) {
        if (live) stop.push_back(e.pid);
      } else if (live) {
        staying.push_back(std::move(e));
      }
    }
    (void)WriteServiceRegistry(dir, staying);
  }
  for (int64_t pid : stop) stopTracked(static_cast<int>(pid));
}

std::vector<std::string> ServiceEnv(const std::vector<std::string>& base, const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  std::map<std::string, size_t> at;
  auto put = [&](const std::string& kv) {
    std::string name = kv.substr(0, kv.find('='));
    auto [it, fresh] = at.emplace(name, out.size());
    if (fresh) {
      out.push_back(kv);
    } else {
      out[it->second] = kv;
    }
  };
  std::string opts;
  for (const auto& kv : base) {
    if (kv.rfind("MAVEN_OPTS=", 0) == 0) {
      opts = kv.substr(11);
      continue;
    }
    put(kv);
  }
  put("MAVEN_OPTS=" + (opts.empty() ? std::string("-Djava.net.preferIPv4Stack=true")
                                      : opts + " -Djava.net.preferIPv4Stack=true"));
  for (const auto& kv : extra) put(kv);
  return out;
}

std::string DetectServicePort(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 5 && n.compare(n.size() - 5, 5, ".conf") == 0) names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    std::string path = dir + "/" + n;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    auto text = fsutil::ReadFile(path);
    if (!text.ok()) continue;
    size_t pos = 0;
    while (pos <= text->size()) {
      size_t nl = text->find('\n', pos);
      std::string_view line = std::string_view(*text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      if (line.find("http-port") != std::string_view::npos) {
        std::string digits = ExtractDigits(line);
        if (!digits.empty() && digits != "0") return digits;
      }
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
  }
  return "9000";
}

std::string LocalTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return out + Sprintf("%c%02d:%02d", sign, int(off / 3600), int(off % 3600 / 60));
}

std::string TempFolder() {
  const char* t = std::getenv("TMPDIR");
  std::string dir = t != nullptr && *t != '\0' ? t : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

Result<int> OpenLogFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return SysError(errno, "open", path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return SysError(e, "open", path);
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return Errorf("open %s: not a regular file of this user", path);
  }
  if (::ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    return SysError(e, "truncate", path);
  }
  return fd;
}

std::string ExtractDigits(std::string_view line) {
  size_t end = line.size();
  while (end > 0 && !(line[end - 1] >= '0' && line[end - 1] <= '9')) --end;
  size_t begin = end;
  while (begin > 0 && line[begin - 1] >= '0' && line[begin - 1] <= '9') --begin;
  return std::string(line.substr(begin, end - begin));
}

}  // namespace vexa::localreg
