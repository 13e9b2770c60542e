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
#include <thread>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/localfs/localfs.h"
#include "internal/localreg/localreg.h"
#include "internal/localhttp/localhttp.h"
#include "internal/process/group.h"
#include "internal/process/pid.h"

namespace vexa::console {

namespace cluster_impl {

constexpr std::string_view kNodePrefix = "/api/cluster/node/";

using localreg::ServiceEntry;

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
    if (line.find("http-port") != std::string::npos) return localreg::ExtractDigits(line);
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

// Node control kills and starts processes: only people on this machine may ask for it,
// whatever address the console listens on.
bool RefuseRemote(httpx::ResponseWriter& w, const httpx::Request& r) {
  if (localhttp::FromThisMachine(r)) return false;
  HttpError(w, "Forbidden", 403);
  return true;
}

}  // namespace cluster_impl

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
  auto entries = localreg::ReadServiceRegistry(configDir_);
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
          .Key("running").Bool(localreg::LiveEntry(e))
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
  auto lock = localreg::LockServiceRegistry(configDir_);
  if (!lock.ok()) {
    HttpError(w, Sprintf("Failed to update registry: %v", lock.error()), 500);
    return;
  }
  auto entries = localreg::ReadServiceRegistry(configDir_);
  std::vector<localreg::ServiceEntry> kept;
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
  auto wr = localreg::WriteServiceRegistry(configDir_, kept);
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
  auto lock = localreg::LockServiceRegistry(configDir_);
  if (!lock.ok()) {
    HttpError(w, Sprintf("Failed to update registry: %v", lock.error()), 500);
    return;
  }
  auto entries = localreg::ReadServiceRegistry(configDir_);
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
    if (e.node_id == nodeID && localreg::LiveEntry(e)) {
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
  for (char** p = environ; p && *p; ++p) env.emplace_back(*p);
  env = localreg::ServiceEnv(env, {});
  cmd.env = std::move(env);

  // The log sits in the shared temporary folder: a link planted there must not make the
  // truncation land on another file.
  std::string logPath =
      localreg::TempFolder() + "/" + Sprintf("vexa-cluster-node-%d.log", nodeID);
  auto logFd = localreg::OpenLogFile(logPath);
  if (!logFd.ok()) {
    HttpError(w, Sprintf("Failed to create log file: %v", logFd.error()), 500);
    return;
  }
  int fd = *logFd;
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

  localreg::ServiceEntry fresh;
  fresh.pid = pid;
  fresh.directory = clusterDir;
  fresh.log_file = logPath;
  fresh.started_at = localreg::LocalTimestamp();
  fresh.node_id = nodeID;
  fresh.config_file = configFile;
  // Recorded so that a later stop never ends a process that merely reuses this id.
  if (alive) fresh.identity = identity;
  std::vector<localreg::ServiceEntry> next;
  for (auto& e : entries) {
    if (e.node_id != nodeID) next.push_back(std::move(e));
  }
  next.push_back(fresh);
  auto wr = localreg::WriteServiceRegistry(configDir_, next);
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
