// The service and cluster-node tools, and the service operations `vexa local services run`
// and `stop` share with them.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/fsutil/fsutil.h"
#include "internal/localfs/daemon.h"
#include "internal/localreg/localreg.h"
#include "internal/maven/maven.h"
#include "internal/mcp/bridge.h"
#include "internal/mcp/tools/local.h"
#include "internal/mcp/tools/local_common.h"
#include "internal/process/group.h"
#include "internal/process/pid.h"
#include "internal/vexaproject/vexaproject.h"

namespace vexa::mcp::tools {
namespace local_services_tools {
namespace {

using local_impl::Dump;
using local_impl::Int;
using local_impl::Str;

constexpr int kServiceWatchPolls = 4;
constexpr auto kServiceWatchPoll = std::chrono::seconds(1);
constexpr auto kClusterSettle = std::chrono::seconds(3);
constexpr auto kNodeSettle = std::chrono::seconds(2);

bool pidAlive(int64_t pid) { return pid > 0 && pid <= INT32_MAX && process::IsAlive(static_cast<int>(pid)); }

std::string serviceName(const std::string& folder) {
  auto [pom, ok] = vexaproject::ReadPom(folder);
  std::string id(ok ? text::TrimSpace(pom.ArtifactID) : "");
  if (!id.empty()) return id;
  size_t slash = folder.find_last_of('/');
  return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

// The service log is the file the daemon names as its service log, so that the logs tool
// shows it.
std::string serviceLogPath(const std::string& home) {
  auto pid = localfs::ReadDaemonPID(home);
  return localreg::TempFolder() + "/" + (pid.ok() ? Sprintf("vexa-service-%d.log", *pid) : "vexa-service.log");
}

std::string nodeLogPath(int node) { return localreg::TempFolder() + "/" + Sprintf("vexa-cluster-node-%d.log", node); }
std::string nodeConfig(int node) { return Sprintf("local-node%d.conf", node); }

std::vector<localreg::ServiceEntry> readClusterNodes(const std::string& home, const std::string& folder) {
  std::vector<localreg::ServiceEntry> out;
  for (auto& e : localreg::PruneServiceRegistry(home)) {
    if (e.directory == folder && e.node_id >= 1) out.push_back(std::move(e));
  }
  return out;
}

// Ends and removes the folder's nodes; a node's process is ended only while it is still the
// one recorded, never a process that reuses its id.
void stopClusterNodes(const std::string& home, const std::string& folder) {
  std::vector<int64_t> stop;
  {
    auto lock = localreg::LockServiceRegistry(home);
    std::vector<localreg::ServiceEntry> rest;
    for (auto& e : localreg::ReadServiceRegistry(home)) {
      if (e.directory == folder && e.node_id >= 1) {
        if (localreg::LiveEntry(e)) stop.push_back(e.pid);
        continue;
      }
      // Dead single services go as they would on any read.
      if (e.node_id >= 1 || pidAlive(e.pid)) rest.push_back(std::move(e));
    }
    (void)localreg::WriteServiceRegistry(home, rest);
  }
  for (int64_t pid : stop) localreg::stopTracked(static_cast<int>(pid));
}

Result<std::string> compileService(const Context& ctx, const std::string& directory) {
  auto folder = local_impl::AbsDir(directory);
  if (!folder.ok()) return Errorf("invalid directory: %v", folder.error());
  VEXA_CHECK(maven::CheckMavenProject(*folder));
  std::string home = localreg::LocalDaemonHome();
  if (localreg::StopServiceByDir(home, *folder)) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stopClusterNodes(home, *folder);
  maven::MavenRun run = maven::RunMaven(ctx, *folder, {"compile"});
  if (run.error) {
    return Errorf("compilation failed:\n%s\n\nFull output (tail):\n%s", maven::ExtractMavenErrors(run.output, 30),
                  maven::CutTail(run.output, 2000));
  }
  return *folder;
}

// `mvn exec:java` of one node with its own configuration resource, its output to `logFd`.
process::Command nodeCommand(const std::string& folder, int node, std::vector<std::string> env, int logFd) {
  process::Command cmd{.program = "mvn",
                       .args = {"exec:java", Sprintf("-Dconfig.resource=%s", nodeConfig(node))},
                       .dir = folder,
                       .env = std::move(env)};
  cmd.stdout_ = process::Stdio::Fd(logFd);
  cmd.stderr_ = process::Stdio::Fd(logFd);
  return cmd;
}

localreg::ServiceEntry nodeEntry(int pid, const std::string& folder, const std::string& log, int node, int64_t total) {
  localreg::ServiceEntry e;
  e.pid = pid;
  e.directory = folder;
  e.log_file = log;
  e.started_at = localreg::LocalTimestamp();
  e.node_id = node;
  e.config_file = nodeConfig(node);
  e.total_nodes = total;
  return e;
}

ToolResult startClusterNodes(const std::string& folder, int count, const std::vector<std::string>& env) {
  std::string home = localreg::LocalDaemonHome();
  struct Report {
    int node;
    int pid = 0;
    std::string log;
    std::string status;
  };
  std::vector<Report> reports;
  for (int node = 1; node <= count; ++node) {
    Report r{node};
    std::string log = nodeLogPath(node);
    auto fd = localreg::OpenLogFile(log);
    if (!fd.ok()) {
      r.status = Sprintf("failed: %v", fd.error());
      reports.push_back(r);
      continue;
    }
    auto started = process::StartDetached(nodeCommand(folder, node, env, *fd));
    ::close(*fd);
    if (!started.ok()) {
      r.status = Sprintf("failed: %v", started.error());
      reports.push_back(r);
      continue;
    }
    process::ReapOnExit(*started);
    localreg::RegisterService(home, nodeEntry(*started, folder, log, node, count));
    r.pid = *started;
    r.log = log;
    r.status = "starting";
    reports.push_back(r);
  }
  std::this_thread::sleep_for(kClusterSettle);
  // Members sorted by name; each report keeps its own member order.
  json::Writer w(json::Pretty());
  w.BeginObject();
  w.Key("directory").String(folder);
  w.Key("nodes").BeginArray();
  for (Report& r : reports) {
    if (r.pid > 0) r.status = process::IsAlive(r.pid) ? "running" : "exited";
    w.BeginObject();
    w.Key("node_id").Int(r.node);
    w.Key("pid").Int(r.pid);
    w.Key("log_file").String(r.log);
    w.Key("status").String(r.status);
    w.EndObject();
  }
  w.EndArray();
  w.Key("status").String("cluster_started");
  w.Key("total_nodes").Int(count);
  w.EndObject();
  return TextResult(w.Finish().value_or("{}"));
}

// The port in <name>.conf of the local folder, or "".
std::string detectServicePortByConfig(const std::string& home, const std::string& name) {
  if (name.empty()) return "";
  auto text = fsutil::ReadFile(home + "/" + name + ".conf");
  if (!text.ok()) return "";
  size_t pos = 0;
  while (pos <= text->size()) {
    size_t nl = text->find('\n', pos);
    std::string_view line = std::string_view(*text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (line.find("http-port") != std::string_view::npos) {
      std::string digits = localreg::ExtractDigits(line);
      if (!digits.empty() && digits != "0") return digits;
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return "";
}

// The value of one environment member: a text as it stands, true and false as words, a number
// in the shortest text that reads back as it, with an exponent ("1e+06") when its decimal
// exponent is below -4 or 6 or more; other values as compact JSON.
std::string envValue(const json::Any& v) {
  switch (v.kind) {
    case json::Any::Kind::kString:
      return v.text;
    case json::Any::Kind::kBool:
      return v.boolean ? "true" : "false";
    case json::Any::Kind::kNumber: {
      double d = v.number();
      if (!std::isfinite(d)) return v.text;
      int exp = 0;
      for (int prec = 1; prec <= 17; ++prec) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*e", prec - 1, d);
        if (std::strtod(buf, nullptr) != d) continue;
        std::sscanf(buf, "%*[^e]e%d", &exp);
        if (exp < -4 || exp >= 6) {
          // Go's %v writes e+06 style exponents with at least two digits.
          std::string s = buf;
          size_t e = s.find('e');
          std::string mant = s.substr(0, e);
          if (mant.find('.') != std::string::npos) {
            while (mant.back() == '0') mant.pop_back();
            if (mant.back() == '.') mant.pop_back();
          }
          return mant + Sprintf("e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        }
        std::snprintf(buf, sizeof buf, "%.*f", std::max(0, prec - 1 - exp), d);
        return buf;
      }
      return v.text;
    }
    default: {
      auto t = json::EncodeAny(v);
      return t.ok() ? *t : "";
    }
  }
}

}  // namespace

Result<ToolResult> handleRunService(const CallContext& call, const CallToolRequest& req) {
  std::string directory = GetString(req, "directory", ".");
  int64_t nodes = GetInt(req, "nodes", 1);
  if (nodes < 1 || nodes > 3) return ErrorResult("nodes must be between 1 and 3");
  std::vector<std::string> entries;
  if (auto env = GetRawArg(req, "environment"); env && env->is_object()) {
    for (const auto& [name, value] : env->members) entries.push_back(name + "=" + envValue(value));
  }
  if (nodes == 1) {
    auto svc = RunService(call.ctx, directory, entries);
    if (!svc.ok()) return ErrorResult(svc.error().message());
    json::Any obj = json::Any::Object();
    obj.members["status"] = Str("running");
    obj.members["pid"] = Int(svc->pid);
    obj.members["directory"] = Str(svc->directory);
    obj.members["log_file"] = Str(svc->log_file);
    return TextResult(Dump(obj));
  }
  auto folder = compileService(call.ctx, directory);
  if (!folder.ok()) return ErrorResult(folder.error().message());
  return startClusterNodes(*folder, static_cast<int>(nodes), localreg::ServiceEnv(ChildEnv(ProcessEnv()), entries));
}

Result<ToolResult> handleStopService(const CallContext&, const CallToolRequest& req) {
  std::string home = localreg::LocalDaemonHome();
  std::string directory = GetString(req, "directory", "");
  if (!directory.empty()) {
    auto folder = local_impl::AbsDir(directory);
    if (!folder.ok()) return ErrorResult(Sprintf("invalid directory: %v", folder.error()));
    auto stopped = localreg::StopServiceByDir(home, *folder);
    if (!stopped) {
      return TextResult(Sprintf(
          R"({"status": "not_found", "directory": %q, "note": "no tracked service running in this directory"})",
          *folder));
    }
    json::Any obj = json::Any::Object();
    obj.members["status"] = Str("stopped");
    obj.members["pid"] = Int(stopped->pid);
    obj.members["directory"] = Str(stopped->directory);
    return TextResult(Dump(obj));
  }
  auto all = localreg::StopAllServices(home);
  if (all.empty()) return TextResult(R"({"status": "no_services", "note": "no tracked services are running"})");
  json::Any list = json::Any::Array();
  for (const auto& e : all) {
    json::Any s = json::Any::Object();
    s.members["pid"] = Int(e.pid);
    s.members["directory"] = Str(e.directory);
    list.items.push_back(std::move(s));
  }
  json::Any obj = json::Any::Object();
  obj.members["status"] = Str("stopped");
  obj.members["stopped"] = std::move(list);
  return TextResult(Dump(obj));
}

Result<ToolResult> handleClusterStatus(const CallContext&, const CallToolRequest& req) {
  auto folder = local_impl::AbsDir(GetString(req, "directory", "."));
  if (!folder.ok()) return ErrorResult(Sprintf("invalid directory: %v", folder.error()));
  std::string home = localreg::LocalDaemonHome();
  auto nodes = readClusterNodes(home, *folder);
  if (nodes.empty()) return TextResult(R"({"nodes": [], "running": 0, "total": 0, "note": "no cluster nodes found"})");
  int64_t running = 0, total = 0;
  json::Writer w(json::Pretty());
  w.BeginObject();
  w.Key("nodes").BeginArray();
  for (const auto& e : nodes) {
    std::string name = e.config_file;
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".conf") == 0) name.resize(name.size() - 5);
    bool up = pidAlive(e.pid);
    running += up ? 1 : 0;
    total = std::max(total, e.total_nodes);
    w.BeginObject();
    w.Key("node_id").Int(e.node_id);
    w.Key("pid").Int(e.pid);
    w.Key("port").String(detectServicePortByConfig(home, name));
    w.Key("running").Bool(up);
    w.Key("config_file").String(e.config_file);
    w.EndObject();
  }
  w.EndArray();
  w.Key("running").Int(running);
  w.Key("total").Int(total == 0 ? static_cast<int64_t>(nodes.size()) : total);
  w.EndObject();
  return TextResult(w.Finish().value_or("{}"));
}

namespace {

// The node id argument: 1, 2 or 3, a fraction cut toward zero; 0 when missing or another type.
int nodeIdArg(const CallToolRequest& req) {
  auto raw = GetRawArg(req, "node_id");
  if (!raw || !raw->is_number()) return 0;
  int64_t id = GetInt(req, "node_id", 0);
  return id >= 1 && id <= 3 ? static_cast<int>(id) : 0;
}

}  // namespace

Result<ToolResult> handleClusterNodeStop(const CallContext&, const CallToolRequest& req) {
  int node = nodeIdArg(req);
  if (node == 0) return ErrorResult("node_id must be 1, 2, or 3 — it identifies which specific node to stop");
  auto folder = local_impl::AbsDir(GetString(req, "directory", "."));
  if (!folder.ok()) return ErrorResult(Sprintf("invalid directory: %v", folder.error()));
  std::string home = localreg::LocalDaemonHome();
  for (const auto& e : readClusterNodes(home, *folder)) {
    if (e.node_id != node) continue;
    // The entry stays, so that the cluster keeps its size while the node is down.
    if (localreg::LiveEntry(e)) localreg::stopTracked(static_cast<int>(e.pid));
    json::Any obj = json::Any::Object();
    obj.members["status"] = Str("stopped");
    obj.members["node_id"] = Int(node);
    return TextResult(Dump(obj));
  }
  return TextResult(
      Sprintf(R"({"status": "not_found", "node_id": %d, "note": "no cluster node with this ID found"})", node));
}

Result<ToolResult> handleClusterNodeStart(const CallContext&, const CallToolRequest& req) {
  int node = nodeIdArg(req);
  if (node == 0) return ErrorResult("node_id must be 1, 2, or 3 — it identifies which specific node to start");
  auto folder = local_impl::AbsDir(GetString(req, "directory", "."));
  if (!folder.ok()) return ErrorResult(Sprintf("invalid directory: %v", folder.error()));
  std::string home = localreg::LocalDaemonHome();
  auto nodes = readClusterNodes(home, *folder);
  if (nodes.empty()) return ErrorResult("no cluster found — start one first with vexa_local_run_service nodes>1");
  int64_t total = 0;
  for (const auto& e : nodes) {
    if (e.node_id == node && pidAlive(e.pid)) {
      json::Any obj = json::Any::Object();
      obj.members["status"] = Str("already_running");
      obj.members["node_id"] = Int(node);
      obj.members["pid"] = Int(e.pid);
      return TextResult(Dump(obj));
    }
    total = std::max(total, e.total_nodes);
  }
  std::string log = nodeLogPath(node);
  auto fd = localreg::OpenLogFile(log);
  if (!fd.ok()) return ErrorResult(Sprintf("failed to create log file: %v", fd.error()));
  // A node started on its own gets the server's environment, without extra entries.
  auto started =
      process::StartDetached(nodeCommand(*folder, node, localreg::ServiceEnv(ChildEnv(ProcessEnv()), {}), *fd));
  ::close(*fd);
  if (!started.ok()) return ErrorResult(Sprintf("failed to start node %d: %v", node, started.error()));
  int pid = *started;
  process::ReapOnExit(pid);
  localreg::RegisterService(home, nodeEntry(pid, *folder, log, node, total));
  std::this_thread::sleep_for(kNodeSettle);
  if (!process::IsAlive(pid)) {
    return ErrorResult(Sprintf("node %d exited during startup.\n\nLogs:\n%s", node, local_impl::TailLogFile(log, 30)));
  }
  json::Any obj = json::Any::Object();
  obj.members["status"] = Str("started");
  obj.members["node_id"] = Int(node);
  obj.members["pid"] = Int(pid);
  obj.members["log_file"] = Str(log);
  return TextResult(Dump(obj));
}

}  // namespace local_services_tools

Result<LocalService> RunService(const Context& ctx, const std::string& directory, const std::vector<std::string>& env) {
  using namespace local_services_tools;
  VEXA_TRY(std::string folder, compileService(ctx, directory));
  std::string home = localreg::LocalDaemonHome();
  std::string log = serviceLogPath(home);
  process::Command cmd{.program = "mvn",
                       .args = {"exec:java"},
                       .dir = folder,
                       .env = localreg::ServiceEnv(ChildEnv(ProcessEnv()), env)};
  auto fd = localreg::OpenLogFile(log);
  if (!fd.ok()) return Errorf("failed to create service log: %v", fd.error());
  cmd.stdout_ = process::Stdio::Fd(*fd);
  cmd.stderr_ = process::Stdio::Fd(*fd);
  auto started = process::StartDetached(cmd);
  ::close(*fd);
  if (!started.ok()) return Errorf("failed to start service: %v", started.error());
  int pid = *started;
  process::ReapOnExit(pid);
  LocalService svc{.name = serviceName(folder),
                   .port = std::to_string(vexaproject::HTTPPort(folder)),
                   .pid = pid,
                   .directory = folder,
                   .log_file = log};
  localreg::ServiceEntry e;
  e.pid = pid;
  e.directory = folder;
  e.log_file = log;
  e.started_at = localreg::LocalTimestamp();
  e.name = svc.name;
  e.port = vexaproject::HTTPPort(folder);
  localreg::RegisterService(home, e);
  for (int i = 0; i < kServiceWatchPolls; ++i) {
    std::this_thread::sleep_for(kServiceWatchPoll);
    if (!process::IsAlive(pid)) break;
    if (i + 1 == kServiceWatchPolls) return svc;
  }
  // Maven may hand the service to a process of its own and end: a service that answers on
  // the detected port has started all the same.
  if (localfs::PortInUse(localreg::DetectServicePort(home))) return svc;
  localreg::StopServiceByDir(home, folder);
  return Errorf("service process exited during startup.\n\nLogs:\n%s", local_impl::TailLogFile(log, 50));
}

Result<LocalService> StopService(const std::string& name) {
  using namespace local_services_tools;
  std::string home = localreg::LocalDaemonHome();
  for (const auto& e : localreg::PruneServiceRegistry(home)) {
    std::string n = e.name.empty() ? serviceName(e.directory) : e.name;
    if (n != name) continue;
    std::string port = e.port != 0 ? std::to_string(e.port) : std::to_string(vexaproject::HTTPPort(e.directory));
    localreg::StopServiceByDir(home, e.directory);
    return LocalService{.name = name, .port = port, .pid = 0, .directory = e.directory, .log_file = ""};
  }
  return Errorf("%w: no service named %s was started by vexa local services run or vexa_local_run_service",
                Error(kErrServiceNotFound), name);
}

}  // namespace vexa::mcp::tools
