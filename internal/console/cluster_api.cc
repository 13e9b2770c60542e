// The cluster API: status of the registered cluster nodes, and stopping or starting one node.
#include "internal/console/cluster_api.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/fsutil/fsutil.h"
#include "internal/fsutil/lock.h"
#include "internal/localfs/localfs.h"
#include "internal/localhttp/localhttp.h"
#include "internal/process/group.h"
#include "internal/process/pid.h"

namespace vexa::console {

namespace cluster_impl {

constexpr std::string_view kRegistryFile = "mcp-service-registry.json";
constexpr std::string_view kNodePrefix = "/api/cluster/node/";
// Other processes (the MCP tools) rewrite the registry too; a writer holding the lock longer
// than this is stuck, and the request fails rather than hanging.
constexpr std::chrono::seconds kRegistryLockWait{5};

// One entry of the registry file. Every member is carried through a rewrite, so that entries
// this API does not own come back exactly as they were.
struct ServiceEntry {
  int64_t pid = 0;
  std::string directory;
  std::string log_file;
  std::string started_at;
  int64_t node_id = 0;
  std::string config_file;
  int64_t total_nodes = 0;
  std::string identity;
  std::string name;
  int64_t port = 0;
};

bool ReadInt(const nlohmann::json& obj, const char* key, int64_t* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_number_integer()) return false;
  *out = it->get<int64_t>();
  return true;
}

bool ReadString(const nlohmann::json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

std::string RegistryPath(const std::string& dir) { return dir + "/" + std::string(kRegistryFile); }

// The registry's entries; a missing, unreadable or undecodable file is an empty registry.
std::vector<ServiceEntry> ReadRegistry(const std::string& dir) {
  std::vector<ServiceEntry> out;
  if (dir.empty()) return out;
  std::ifstream in(RegistryPath(dir), std::ios::binary);
  if (!in) return out;
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = nlohmann::json::parse(ss.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return out;
  for (const auto& item : doc) {
    if (!item.is_object()) return {};
    ServiceEntry e;
    bool ok = ReadInt(item, "pid", &e.pid) && ReadString(item, "directory", &e.directory) &&
              ReadString(item, "log_file", &e.log_file) &&
              ReadString(item, "started_at", &e.started_at) &&
              ReadInt(item, "node_id", &e.node_id) &&
              ReadString(item, "config_file", &e.config_file) &&
              ReadInt(item, "total_nodes", &e.total_nodes) &&
              ReadString(item, "identity", &e.identity) && ReadString(item, "name", &e.name) &&
              ReadInt(item, "port", &e.port);
    if (!ok) return {};
    out.push_back(std::move(e));
  }
  return out;
}

// The registry written the way its other writers write it: members in their fixed order, the
// optional ones left out when unset, two-space indentation.
std::string EncodeRegistry(const std::vector<ServiceEntry>& entries) {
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

// Replaced atomically so that a reader in another process never sees half a file.
Result<void> WriteRegistry(const std::string& dir, const std::vector<ServiceEntry>& entries) {
  if (dir.empty()) return Errorf("no local environment folder");
  return fsutil::WriteAtomic(RegistryPath(dir), EncodeRegistry(entries), 0644);
}

Result<fsutil::LockFile> LockRegistry(const std::string& dir) {
  if (dir.empty()) return fsutil::LockFile{};
  return fsutil::AcquireLock(RegistryPath(dir) + ".lock", kRegistryLockWait,
                             Context::Background());
}

// True when the entry's process runs and, when the entry recorded which instance of the
// process id it meant, is still that instance: a reused id is someone else's process.
bool EntryRunning(const ServiceEntry& e) {
  if (e.pid <= 0 || e.pid > INT32_MAX) return false;
  int pid = static_cast<int>(e.pid);
  if (!process::IsAlive(pid)) return false;
  if (e.identity.empty()) return true;
  auto [id, ok] = process::Identity(pid);
  return ok && id == e.identity;
}

// Ends the entry's process tree, but never a process that merely reuses its id.
void StopEntry(const ServiceEntry& e) {
  if (e.pid <= 0 || e.pid > INT32_MAX) return;
  int pid = static_cast<int>(e.pid);
  if (!e.identity.empty()) {
    auto [id, ok] = process::Identity(pid);
    if (!ok || id != e.identity) return;
  }
  (void)process::Terminate(pid);
}

std::string DetectPort(const std::string& dir, const std::string& configName) {
  if (configName.empty() || dir.empty()) return "";
  std::ifstream in(dir + "/" + configName + ".conf", std::ios::binary);
  if (!in) return "";
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("http-port") != std::string::npos) return extractPortDigits(line);
  }
  return "";
}

// A decimal integer as a strict parser reads it: an optional sign, then digits only.
std::optional<int64_t> ParseInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v > uint64_t(INT64_MAX)) {
    return std::nullopt;
  }
  return neg ? -int64_t(v) : int64_t(v);
}

// The current local time to the second with its offset: "2026-03-01T14:05:09+01:00".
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
  return t && *t ? std::string(t) : std::string("/tmp");
}

// Node control kills and starts processes: only people on this machine may ask for it,
// whatever address the console listens on.
bool RefuseRemote(httpx::ResponseWriter& w, const httpx::Request& r) {
  if (localhttp::FromThisMachine(r)) return false;
  HttpError(w, "Forbidden", 403);
  return true;
}

}  // namespace cluster_impl

std::string extractPortDigits(std::string_view line) {
  size_t end = line.size();
  while (end > 0 && !(line[end - 1] >= '0' && line[end - 1] <= '9')) --end;
  size_t begin = end;
  while (begin > 0 && line[begin - 1] >= '0' && line[begin - 1] <= '9') --begin;
  return std::string(line.substr(begin, end - begin));
}

std::shared_ptr<ClusterAPI> ClusterAPI::ForLocalEnvironment() {
  auto dir = localfs::LocalConfigDirectory();
  return std::make_shared<ClusterAPI>(dir.ok() ? *dir : std::string());
}

Result<void> ClusterAPI::RegisterHandlers(Router& router) {
  // The routes hold their own copy, so they stay valid whatever becomes of this value. They
  // are registered without methods: a wrong method answers a plain 405 without "Allow", and
  // the node routes check their path before their method.
  auto self = std::make_shared<ClusterAPI>(*this);
  VEXA_CHECK(router.Handle("/api/cluster/status",
                           [self](httpx::ResponseWriter& w, httpx::Request& r) {
                             self->StatusHandler(w, r);
                           }));
  VEXA_CHECK(router.Handle(cluster_impl::kNodePrefix,
                           [self](httpx::ResponseWriter& w, httpx::Request& r) {
                             self->NodeHandler(w, r);
                           }));
  return Ok();
}

void ClusterAPI::StatusHandler(httpx::ResponseWriter& w, httpx::Request& r) {
  if (r.method != "GET") {
    HttpError(w, "Method not allowed", 405);
    return;
  }
  auto entries = cluster_impl::ReadRegistry(configDir_);
  json::Writer jw;
  int count = 0;
  for (const auto& e : entries) count += e.node_id > 0;
  jw.BeginObject().Key("count").Int(count).Key("nodes");
  if (count == 0) {
    jw.Null();
  } else {
    jw.BeginArray();
    for (const auto& e : entries) {
      if (e.node_id <= 0) continue;
      std::string name = e.config_file;
      if (name.ends_with(".conf")) name.resize(name.size() - 5);
      jw.BeginObject()
          .Key("config_file").String(e.config_file)
          .Key("config_name").String(name)
          .Key("node_id").Int(e.node_id)
          .Key("pid").Int(e.pid)
          .Key("port").String(cluster_impl::DetectPort(configDir_, name))
          .Key("running").Bool(cluster_impl::EntryRunning(e))
          .EndObject();
    }
    jw.EndArray();
  }
  jw.EndObject();
  JSONReply(w, jw);
}

void ClusterAPI::NodeHandler(httpx::ResponseWriter& w, httpx::Request& r) {
  if (cluster_impl::RefuseRemote(w, r)) return;
  std::string_view rest = r.path;
  if (rest.substr(0, cluster_impl::kNodePrefix.size()) == cluster_impl::kNodePrefix) {
    rest.remove_prefix(cluster_impl::kNodePrefix.size());
  }
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    HttpError(w, "Expected /api/cluster/node/{id}/{start|stop}", 400);
    return;
  }
  auto id = cluster_impl::ParseInt(rest.substr(0, slash));
  if (!id || *id < 1 || *id > 3) {
    HttpError(w, "Node ID must be 1, 2, or 3", 400);
    return;
  }
  std::string_view action = rest.substr(slash + 1);
  if (action == "stop") {
    NodeStopHandler(w, r, static_cast<int>(*id));
  } else if (action == "start") {
    NodeStartHandler(w, r, static_cast<int>(*id));
  } else {
    HttpError(w, "Expected action: start or stop", 400);
  }
}

void ClusterAPI::NodeStopHandler(httpx::ResponseWriter& w, httpx::Request& r, int nodeID) {
  if (r.method != "POST") {
    HttpError(w, "Method not allowed", 405);
    return;
  }
  auto lock = cluster_impl::LockRegistry(configDir_);
  if (!lock.ok()) {
    HttpError(w, Sprintf("Failed to update registry: %v", lock.error()), 500);
    return;
  }
  auto entries = cluster_impl::ReadRegistry(configDir_);
  std::vector<cluster_impl::ServiceEntry> kept;
  std::optional<int64_t> lastPid;
  for (auto& e : entries) {
    if (e.node_id == nodeID) {
      cluster_impl::StopEntry(e);
      lastPid = e.pid;
    } else {
      kept.push_back(std::move(e));
    }
  }
  if (!lastPid) {
    HttpError(w, Sprintf("Node %d not found in registry", nodeID), 404);
    return;
  }
  // The processes are gone; a registry that still lists them must not pass for success.
  auto wr = cluster_impl::WriteRegistry(configDir_, kept);
  if (!wr.ok()) {
    HttpError(w, Sprintf("Failed to update registry: %v", wr.error()), 500);
    return;
  }
  json::Writer jw;
  jw.BeginObject().Key("node_id").Int(nodeID).Key("pid").Int(*lastPid);
  jw.Key("status").String("stopped").EndObject();
  JSONReply(w, jw);
}

void ClusterAPI::NodeStartHandler(httpx::ResponseWriter& w, httpx::Request& r, int nodeID) {
  if (r.method != "POST") {
    HttpError(w, "Method not allowed", 405);
    return;
  }
  auto lock = cluster_impl::LockRegistry(configDir_);
  if (!lock.ok()) {
    HttpError(w, Sprintf("Failed to update registry: %v", lock.error()), 500);
    return;
  }
  auto entries = cluster_impl::ReadRegistry(configDir_);
  std::string clusterDir;
  for (const auto& e : entries) {
    if (e.node_id > 0 && !e.directory.empty()) {
      clusterDir = e.directory;
      break;
    }
  }
  if (clusterDir.empty()) {
    HttpError(w, "No cluster directory found \u2014 no cluster nodes in registry", 400);
    return;
  }
  for (const auto& e : entries) {
    if (e.node_id == nodeID && cluster_impl::EntryRunning(e)) {
      json::Writer jw;
      jw.BeginObject().Key("node_id").Int(nodeID).Key("pid").Int(e.pid);
      jw.Key("status").String("already_running").EndObject();
      JSONReply(w, jw);
      return;
    }
  }

  std::string configFile = Sprintf("local-node%d.conf", nodeID);
  process::Command cmd;
  cmd.program = "mvn";
  cmd.args = {"exec:java", Sprintf("-Dconfig.resource=%s", configFile)};
  cmd.dir = clusterDir;
  std::vector<std::string> env;
  std::string mavenOpts;
  for (char** p = environ; p && *p; ++p) {
    std::string_view kv = *p;
    if (kv.substr(0, 11) == "MAVEN_OPTS=") {
      mavenOpts = std::string(kv.substr(11));
      continue;
    }
    env.emplace_back(kv);
  }
  mavenOpts = mavenOpts.empty() ? "-Djava.net.preferIPv4Stack=true"
                                : mavenOpts + " -Djava.net.preferIPv4Stack=true";
  env.push_back("MAVEN_OPTS=" + mavenOpts);
  cmd.env = std::move(env);

  // The log sits in the shared temporary folder: a link planted there must not make the
  // truncation land on another file.
  std::string logPath =
      cluster_impl::TempFolder() + "/" + Sprintf("vexa-cluster-node-%d.log", nodeID);
  int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    HttpError(w, Sprintf("Failed to create log file: %v", SysError(errno, "open", logPath)), 500);
    return;
  }
  cmd.stdin_ = process::Stdio::Null();
  cmd.stdout_ = process::Stdio::Fd(fd);
  cmd.stderr_ = process::Stdio::Fd(fd);
  auto started = process::StartGroup(cmd);
  ::close(fd);
  if (!started.ok()) {
    HttpError(w, Sprintf("Failed to start node: %v", started.error()), 500);
    return;
  }
  int pid = started->pid();
  auto [identity, alive] = process::Identity(pid);

  cluster_impl::ServiceEntry fresh;
  fresh.pid = pid;
  fresh.directory = clusterDir;
  fresh.log_file = logPath;
  fresh.started_at = cluster_impl::LocalTimestamp();
  fresh.node_id = nodeID;
  fresh.config_file = configFile;
  // Recorded so that a later stop never ends a process that merely reuses this id.
  if (alive) fresh.identity = identity;
  std::vector<cluster_impl::ServiceEntry> next;
  for (auto& e : entries) {
    if (e.node_id != nodeID) next.push_back(std::move(e));
  }
  next.push_back(fresh);
  auto wr = cluster_impl::WriteRegistry(configDir_, next);
  if (!wr.ok()) {
    // A node the registry does not list could never be stopped from here: dropping the group
    // ends it again.
    HttpError(w, Sprintf("Failed to update registry: %v", wr.error()), 500);
    return;
  }
  // The node outlives this request and the console: its group is let go of, never released
  // (releasing would end it). A thread only collects its exit status so that no zombie stays
  // behind.
  started->Detach();
  std::thread([group = std::move(*started)]() mutable { (void)group.Wait(); }).detach();

  json::Writer jw;
  jw.BeginObject().Key("log_file").String(logPath).Key("node_id").Int(nodeID);
  jw.Key("pid").Int(pid).Key("status").String("started").EndObject();
  JSONReply(w, jw);
}

}  // namespace vexa::console
