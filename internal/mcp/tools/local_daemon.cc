// The daemon tools: start, stop, status and logs of the background console, and the helpers
// the local tool files share.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <thread>

#include "internal/base/format.h"
#include "internal/fsutil/fsutil.h"
#include "internal/localfs/daemon.h"
#include "internal/localreg/localreg.h"
#include "internal/mcp/bridge.h"
#include "internal/mcp/tools/declarations.h"
#include "internal/mcp/tools/local.h"
#include "internal/mcp/tools/local_common.h"
#include "internal/process/group.h"
#include "internal/process/pid.h"

namespace vexa::mcp::tools {
namespace local_impl {

json::Any Int(int64_t n) { return json::Any::Number(std::to_string(n)); }
json::Any Str(std::string s) { return json::Any::String(std::move(s)); }

std::string Dump(const json::Any& v) {
  auto text = json::EncodeAny(v, json::Pretty());
  return text.ok() ? *text : "{}";
}

Result<std::string> AbsDir(const std::string& dir) {
  if (!dir.empty() && dir[0] == '/') return fsutil::CleanPath(dir);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return SysError(errno, "getwd");
  return fsutil::CleanPath(std::string(buf) + "/" + dir);
}

std::string TailLogFile(const std::string& path, int64_t n) {
  if (n <= 0) return "";
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return "";
  }
  // Blocks from the end until the n-th line feed from the end is in hand.
  constexpr off_t kBlock = 64 * 1024;
  std::string tail;
  off_t pos = st.st_size;
  int64_t feeds = 0;
  size_t cut = std::string::npos;  // offset in `tail` just after the n-th line feed from the end
  while (pos > 0 && cut == std::string::npos) {
    off_t len = pos < kBlock ? pos : kBlock;
    pos -= len;
    std::string block(static_cast<size_t>(len), '\0');
    ssize_t got = ::pread(fd, block.data(), block.size(), pos);
    if (got != len) {
      ::close(fd);
      return "";
    }
    for (off_t i = len; i > 0; --i) {
      if (block[static_cast<size_t>(i - 1)] == '\n' && ++feeds == n) {
        cut = static_cast<size_t>(i);
        break;
      }
    }
    tail = block + tail;
  }
  ::close(fd);
  return cut == std::string::npos ? tail : tail.substr(cut);
}

}  // namespace local_impl

namespace local_daemon_tools {
namespace {

using local_impl::Dump;
using local_impl::Int;
using local_impl::Str;

constexpr const char* kNotRunning = R"({"status": "not_running"})";
constexpr const char* kStaleCleaned = R"({"status": "not_running", "note": "cleaned up stale PID file"})";
constexpr const char* kNoLogs = "No logs available. Local environment has not been started.";
constexpr auto kDaemonStopTimeout = std::chrono::seconds(25);
constexpr int kReadyPolls = 20;
constexpr auto kReadyPoll = std::chrono::milliseconds(500);

std::string inFolder(const std::string& folder, const char* name) { return folder + "/" + name; }

void removeDaemonFilesAndTraces(const std::string& folder, int pid) {
  localfs::RemoveDaemonFiles(folder);
  std::error_code ec;
  std::filesystem::remove_all(localfs::TraceStoreDir(folder, pid), ec);
}

// The daemon's state with `status` and `pid` set.
std::string stateAnswer(const std::string& folder, const char* status, int pid) {
  json::Any obj = localfs::ReadDaemonState(folder).object;
  obj.members["status"] = Str(status);
  obj.members["pid"] = Int(pid);
  return Dump(obj);
}

std::string serviceLogContent(const std::string& folder, int64_t n) {
  localfs::DaemonState s = localfs::ReadDaemonState(folder);
  const json::Any* log = s.object.Find("service_log");
  if (log == nullptr || !log->is_string() || log->text.empty()) return "";
  return local_impl::TailLogFile(log->text, n);
}

Result<ToolResult> handleLocalStart(const CallContext&, const CallToolRequest& req) {
  std::string port = GetString(req, "port", std::to_string(localfs::kDefaultDaemonPort));
  bool postgres = GetBool(req, "postgres", false);
  if (localfs::PortInUse(port)) {
    return ErrorResult(Sprintf(
        "Port %s is already in use. Stop the process using that port or specify a different port via the 'port' "
        "parameter.",
        port));
  }
  std::string folder = localreg::LocalDaemonHome();
  if (auto pid = localfs::ReadDaemonPID(folder); pid.ok()) {
    // Only the daemon itself counts: a process that merely reuses its id is not it.
    if (localfs::IsDaemonProcess(*pid)) return TextResult(stateAnswer(folder, "already_running", *pid));
    localfs::RemoveDaemonFiles(folder);
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return ErrorResult(Sprintf("failed to create daemon directory: %v", SysError(ec.value(), "mkdir", folder)));
  std::string logPath = inFolder(folder, localfs::kDaemonLogFile);
  int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0) return ErrorResult(Sprintf("failed to open log file: %v", SysError(errno, "open", logPath)));

  // The hidden daemon command itself, not `local start`, which only launches it: the child is
  // the daemon, so its process id is the one to record and to stop.
  process::Command cmd{.program = "vexa", .args = {"local", localfs::kDaemonCommandWord, "--port", port}};
  if (!postgres) cmd.args.push_back("--no-postgres");
  cmd.env = ServerEnv(ProcessEnv());
  cmd.stdout_ = process::Stdio::Fd(logFd);
  cmd.stderr_ = process::Stdio::Fd(logFd);
  auto started = process::StartDetached(cmd);
  ::close(logFd);
  if (!started.ok()) return ErrorResult(Sprintf("failed to start local daemon: %v", started.error()));
  int pid = *started;
  process::ReapOnExit(pid);

  // The daemon writes its own id once its port is bound; a state file naming another process
  // belongs to a daemon that is not ours to speak for.
  localfs::DaemonState current = localfs::ReadDaemonState(folder);
  const json::Any* named = current.object.Find("pid");
  if (named == nullptr || !named->is_number() || named->text == std::to_string(pid)) {
    if (auto w = fsutil::WriteAtomic(inFolder(folder, localfs::kDaemonPidFile), std::to_string(pid), 0644); !w.ok()) {
      return ErrorResult(Sprintf("started but failed to write PID file: %v", w.error()));
    }
  }
  for (int i = 0; i < kReadyPolls; ++i) {
    std::this_thread::sleep_for(kReadyPoll);
    struct stat st {};
    if (::stat(inFolder(folder, localfs::kDaemonStateFile).c_str(), &st) == 0) {
      json::Any obj = localfs::ReadDaemonState(folder).object;
      obj.members["status"] = Str("started");
      return TextResult(Dump(obj));
    }
    if (!process::IsAlive(pid)) {
      auto log = fsutil::ReadFile(logPath);
      return ErrorResult(Sprintf("daemon process exited during startup. Logs:\n%s", log.ok() ? *log : ""));
    }
  }
  json::Any obj = json::Any::Object();
  obj.members["status"] = Str("starting");
  obj.members["pid"] = Int(pid);
  obj.members["http_port"] = Str(port);
  obj.members["log_file"] = Str(logPath);
  obj.members["note"] = Str("daemon is still initializing, use vexa_local_status to check");
  return TextResult(Dump(obj));
}

Result<ToolResult> handleLocalStop(const CallContext&, const CallToolRequest&) {
  std::string folder = localreg::LocalDaemonHome();
  size_t stoppedServices = localreg::StopAllServices(folder).size();
  auto pid = localfs::ReadDaemonPID(folder);
  if (!pid.ok()) return TextResult(kNotRunning);
  bool daemon = localfs::IsDaemonProcess(*pid);
  if (!daemon && !localfs::PortInUse(localfs::DaemonPort(folder))) {
    removeDaemonFilesAndTraces(folder, *pid);
    return TextResult(kStaleCleaned);
  }
  // SIGTERM first: the daemon closes its stores and removes its own files. A process that is
  // not the daemon is never signalled.
  if (daemon) (void)process::KillProcessGroup(*pid);
  json::Any obj = json::Any::Object();
  obj.members["pid"] = Int(*pid);
  obj.members["services_stopped"] = Int(static_cast<int64_t>(stoppedServices));
  if (process::WaitForExit(*pid, kDaemonStopTimeout, localfs::IsDaemonProcess)) {
    removeDaemonFilesAndTraces(folder, *pid);
    obj.members["status"] = Str("stopped");
  } else {
    obj.members["status"] = Str("stopping");
    obj.members["note"] = Str("daemon is still shutting down, use vexa_local_status to check");
  }
  return TextResult(Dump(obj));
}

Result<ToolResult> handleLocalStatus(const CallContext&, const CallToolRequest&) {
  std::string folder = localreg::LocalDaemonHome();
  auto pid = localfs::ReadDaemonPID(folder);
  if (!pid.ok()) return TextResult(kNotRunning);
  if (!localfs::IsDaemonProcess(*pid) && !localfs::PortInUse(localfs::DaemonPort(folder))) {
    localfs::RemoveDaemonFiles(folder);
    return TextResult(kStaleCleaned);
  }
  json::Any obj = localfs::ReadDaemonState(folder).object;
  obj.members["status"] = Str("running");
  obj.members["pid"] = Int(*pid);
  auto entries = localreg::PruneServiceRegistry(folder);
  if (!entries.empty()) {
    json::Any services = json::Any::Array();
    for (const auto& e : entries) {
      json::Any s = json::Any::Object();
      s.members["pid"] = Int(e.pid);
      s.members["directory"] = Str(e.directory);
      s.members["started_at"] = Str(e.started_at);
      services.items.push_back(std::move(s));
    }
    obj.members["services"] = std::move(services);
  }
  return TextResult(Dump(obj));
}

Result<ToolResult> handleLocalLogs(const CallContext&, const CallToolRequest& req) {
  // A negative count asks for nothing.
  int64_t lines = std::max<int64_t>(0, GetInt(req, "lines", 50));
  std::string source = GetString(req, "source", "daemon");
  std::string folder = localreg::LocalDaemonHome();
  std::string daemonLog = inFolder(folder, localfs::kDaemonLogFile);
  if (source == "service") {
    std::string content = serviceLogContent(folder, lines);
    return TextResult(content.empty() ? "No service logs available. Service may not have been started yet." : content);
  }
  if (source == "all") {
    std::string daemonPart = local_impl::TailLogFile(daemonLog, lines / 2);
    std::string servicePart = serviceLogContent(folder, lines / 2);
    if (daemonPart.empty() && servicePart.empty()) return TextResult(kNoLogs);
    std::string out;
    if (!daemonPart.empty()) out = "=== Daemon logs ===\n" + daemonPart;
    if (!servicePart.empty()) out += (out.empty() ? "" : "\n\n") + std::string("=== Service logs ===\n") + servicePart;
    return TextResult(out);
  }
  std::string content = local_impl::TailLogFile(daemonLog, lines);
  return TextResult(content.empty() ? kNoLogs : content);
}

}  // namespace
}  // namespace local_daemon_tools

namespace local_services_tools {
Result<ToolResult> handleRunService(const CallContext&, const CallToolRequest&);
Result<ToolResult> handleStopService(const CallContext&, const CallToolRequest&);
Result<ToolResult> handleClusterStatus(const CallContext&, const CallToolRequest&);
Result<ToolResult> handleClusterNodeStop(const CallContext&, const CallToolRequest&);
Result<ToolResult> handleClusterNodeStart(const CallContext&, const CallToolRequest&);
Result<ToolResult> handleLocalRequest(const CallContext&, const CallToolRequest&);
}  // namespace local_services_tools

std::vector<Tool> LocalTools() {
  using namespace local_daemon_tools;
  using namespace local_services_tools;
  const Declarations& d = Declared();
  return {
      {d.localStartTool, handleLocalStart},
      {d.localStopTool, handleLocalStop},
      {d.localStatusTool, handleLocalStatus},
      {d.localLogsTool, handleLocalLogs},
      {d.localRunServiceTool, handleRunService},
      {d.localStopServiceTool, handleStopService},
      {d.localRequestTool, handleLocalRequest},
      {d.localClusterStatusTool, handleClusterStatus},
      {d.localClusterNodeStopTool, handleClusterNodeStop},
      {d.localClusterNodeStartTool, handleClusterNodeStart},
  };
}

void StopServicesStartedHere() { localreg::StopServicesStartedHere(localreg::LocalDaemonHome()); }

}  // namespace vexa::mcp::tools
