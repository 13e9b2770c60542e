// `vexa local start` and `vexa local stop`: the local console as a background daemon. Start
// runs this program again as the hidden `local daemon` command in a session of its own, its
// output going to "daemon.log" in the local folder; the daemon announces itself through
// "daemon.pid" and "daemon.json" there once its port is bound, and removes them when it stops.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/base/json_any.h"
#include "cmd/vexa/local_console.h"
#include "internal/base/format.h"
#include "internal/debuglog/debuglog.h"
#include "internal/fsutil/fsutil.h"
#include "internal/localfs/daemon.h"
#include "internal/localfs/localfs.h"
#include "internal/localreg/localreg.h"
#include "internal/process/group.h"
#include "internal/process/pid.h"
#include "internal/process/signals.h"

namespace vexa::cmd {
namespace local_daemon {
namespace {

using localfs::kDaemonCommandWord;
using localfs::kDaemonLogFile;
using localfs::kDaemonPidFile;
using localfs::kDaemonStateFile;
constexpr auto kDaemonStartWait = std::chrono::seconds(10);
constexpr auto kDaemonStopWait = std::chrono::seconds(25);

std::string daemonPath(const std::string& folder, const char* name) { return folder + "/" + name; }

std::optional<int> readDaemonPID(const std::string& folder) {
  auto pid = localfs::ReadDaemonPID(folder);
  if (!pid.ok()) return std::nullopt;
  return *pid;
}

// The process id daemon.json names, or 0.
int statePid(const std::string& folder) {
  localfs::DaemonState state = localfs::ReadDaemonState(folder);
  const json::Any* pid = state.object.Find("pid");
  if (pid == nullptr || !pid->is_number()) return 0;
  double v = pid->number();
  return v > 0 && v <= INT_MAX ? static_cast<int>(v) : 0;
}

std::string serviceLogPath(int pid) { return localreg::TempFolder() + "/" + Sprintf("vexa-service-%d.log", pid); }

// Written whole through a temporary file, so that a reader never sees half a file.
Result<void> writeDaemonFiles(const std::string& folder, int pid, int port,
                              const std::string& grpcAddress) {
  nlohmann::json state = {{"http_port", port},
                          {"pid", pid},
                          {"grpc_internal", grpcAddress},
                          {"service_log", serviceLogPath(pid)}};
  VEXA_CHECK(fsutil::WriteAtomic(daemonPath(folder, kDaemonPidFile), std::to_string(pid), 0644));
  return fsutil::WriteAtomic(daemonPath(folder, kDaemonStateFile), state.dump(2) + "\n", 0644);
}

Result<std::string> daemonFolder(bool create) {
  VEXA_TRY(std::string folder, localfs::LocalConfigDirectory());
  if (create) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Errorf("failed to create daemon directory: %v", ec.message());
  }
  return folder;
}

// ---- the daemon ----

struct DaemonOptions {
  int port = local_console::kDefaultConsolePort;
  bool noPostgres = false;
  void AddFlags(cli::FlagSet& f) {
    f.Int(&port, "port", local_console::kDefaultConsolePort, "The port the local console listens on.")
        .Short('p');
    f.Bool(&noPostgres, "no-postgres", false, "Do not start the development database container.")
        .Hidden();
  }
};

Result<void> runLocalDaemon(const DaemonOptions& o, cli::Command& cmd, command::Env& env) {
  VEXA_CHECK(local_console::validateTraceStorage(cmd));
  VEXA_CHECK(local_impl::ParsePort(std::to_string(o.port)));
  auto [ctx, stopSignals] = process::SignalContext();
  VEXA_TRY(std::string folder, daemonFolder(true));
  VEXA_TRY(std::string pageDir, local_console::preparePage(true, false));

  local_console::ServerParams p;
  p.address = Sprintf("localhost:%d", o.port);
  p.assetDir = pageDir;
  p.serveAssets = true;
  p.traceStorageBytes = local_console::traceStorageBytes(cmd);
  p.session = env.conf;
  local_console::useLoginOf(env, p);
  local_console::setLogin(p, cmd, env.flags);
  int port = o.port;
  auto server = local_console::RunningConsole::Start(p, [port](const Error& err) {
    return Errorf("failed to bind HTTP port %d: %v", port, err);
  });
  if (!server.ok()) {
    stopSignals();
    return server.error();
  }
  const int pid = static_cast<int>(::getpid());
  if (auto r = writeDaemonFiles(folder, pid, (*server)->Port(), (*server)->GrpcAddress()); !r.ok()) {
    (*server)->Stop();
    stopSignals();
    localfs::RemoveDaemonFiles(folder);
    return r.error();
  }
  std::string address = Sprintf("localhost:%d", (*server)->Port());
  Printf("Local console: http://%s\n", address);
  std::fflush(stdout);

  {
    local_console::ServiceFileScanner scanner(address,
                                              [](const std::string& line) { local_console::LogLine(line); });
    while (!ctx.Done() && !(*server)->Failed()) {
      scanner.Scan();
      if (ctx.Sleep(std::chrono::seconds(2))) break;
    }
  }
  (*server)->Stop();
  // A later daemon may already have taken the files over; only our own are removed.
  if (readDaemonPID(folder) == pid) localfs::RemoveDaemonFiles(folder);
  stopSignals();
  return Ok();
}

// ---- start ----

// start takes exactly the daemon's flags: it hands them on to the daemon it launches.
using StartOptions = DaemonOptions;

std::string lastLines(const std::string& text, size_t n) {
  size_t pos = text.size();
  if (pos > 0 && text[pos - 1] == '\n') --pos;
  for (size_t i = 0; i < n && pos > 0; ++i) {
    size_t nl = text.rfind('\n', pos - 1);
    if (nl == std::string::npos) return text;
    pos = nl;
    if (i + 1 == n) return text.substr(pos + 1);
  }
  return text;
}

Result<void> runLocalStart(const StartOptions& o, cli::Command& cmd, command::Env& env) {
  VEXA_CHECK(local_console::validateTraceStorage(cmd));
  VEXA_CHECK(local_impl::ParsePort(std::to_string(o.port)));
  VEXA_TRY(std::string folder, daemonFolder(true));
  if (auto pid = readDaemonPID(folder)) {
    if (localfs::IsDaemonProcess(*pid)) {
      Printf("The local console is already running (pid %d): http://localhost:%s\n", *pid, localfs::DaemonPort(folder));
      return Ok();
    }
    localfs::RemoveDaemonFiles(folder);
  }

  std::string logPath = daemonPath(folder, kDaemonLogFile);
  int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0) return Errorf("failed to open log file: %v", SysError(errno, "open", logPath));
  off_t logStart = ::lseek(logFd, 0, SEEK_END);

  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    ::close(logFd);
    return Errorf("failed to start local daemon: %v", SysError(errno, "readlink", "/proc/self/exe"));
  }
  self[n] = '\0';
  process::Command daemon{.program = self,
                          .args = {"local", kDaemonCommandWord, "--port", std::to_string(o.port), "--trace-storage-mb",
                                   std::to_string(local_console::traceStorageBytes(cmd) >> 20)}};
  if (o.noPostgres) daemon.args.push_back("--no-postgres");
  if (env.flags.debug) daemon.args.push_back("--debug");
  // A session of its own: the daemon outlives this terminal and its signals.
  daemon.stdout_ = process::Stdio::Fd(logFd);
  daemon.stderr_ = process::Stdio::Fd(logFd);
  auto started = process::StartDetached(daemon);
  ::close(logFd);
  if (!started.ok()) return Errorf("failed to start local daemon: %v", started.error());
  const int child = *started;

  // Ready once the daemon has written its state file with its own id.
  auto deadline = std::chrono::steady_clock::now() + kDaemonStartWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (statePid(folder) == child) {
      Printf("Local console started in the background (pid %d): http://localhost:%s\n", child,
             localfs::DaemonPort(folder));
      Printf("Its output goes to %s; stop it with 'vexa local stop'.\n", logPath);
      return Ok();
    }
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      std::string log = fsutil::ReadFile(logPath).value_or("");
      log = logStart > 0 && static_cast<size_t>(logStart) <= log.size() ? log.substr(logStart) : log;
      return Errorf("daemon process exited during startup. Logs:\n%s", lastLines(log, 20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Printf("The local console is still starting (pid %d); its output goes to %s.\n", child, logPath);
  return Ok();
}

// ---- stop ----

Result<void> runLocalStop(cli::Command&) {
  VEXA_TRY(std::string folder, daemonFolder(false));
  auto pid = readDaemonPID(folder);
  if (!pid) {
    Printf("The local console is not running.\n");
    return Ok();
  }
  if (!localfs::IsDaemonProcess(*pid)) {
    localfs::RemoveDaemonFiles(folder);
    std::error_code ec;
    std::filesystem::remove_all(localfs::TraceStoreDir(folder, *pid), ec);
    Printf("The local console is not running; removed the files of an earlier run.\n");
    return Ok();
  }
  // The daemon stops on SIGTERM on its own terms: it closes its stores and removes its files.
  ::kill(*pid, SIGTERM);
  if (!process::WaitForExit(*pid, kDaemonStopWait,
                            [](int p) { return localfs::IsDaemonProcess(p); })) {
    return Errorf("the local console (pid %d) did not stop within %d seconds", *pid,
                  static_cast<int>(kDaemonStopWait.count()));
  }
  localfs::RemoveDaemonFiles(folder);
  std::error_code ec;
  std::filesystem::remove_all(localfs::TraceStoreDir(folder, *pid), ec);
  Printf("Local console stopped (pid %d).\n", *pid);
  return Ok();
}

}  // namespace
}  // namespace local_daemon

cli::Command localDaemonCommand(command::Env& env) {
  return cli::WithOptions<local_daemon::DaemonOptions>(
      {
          .use = local_daemon::kDaemonCommandWord,
          .short_help = "Run the local console as a background daemon.",
          .args = cli::NoArgs(),
          .hidden = true,
      },
      [&env](const local_daemon::DaemonOptions& o, cli::Command& cmd, const cli::Args&) {
        return local_daemon::runLocalDaemon(o, cmd, env);
      });
}

cli::Command localStartCommand(command::Env& env) {
  return cli::WithOptions<local_daemon::StartOptions>(
      {
          .use = "start",
          .short_help = "Start the local console in the background.",
          .long_help = "The `vexa local start` command runs the local console as a background "
                       "daemon: service registration, traces and metrics and the console page on "
                       "one loopback port, without a terminal. Its output goes to daemon.log in "
                       "the local folder (~/.vexa/local). Stop it with `vexa local stop`.",
          .example = "vexa local start\nvexa local start --port 9890",
          .args = cli::NoArgs(),
      },
      [&env](const local_daemon::StartOptions& o, cli::Command& cmd, const cli::Args&) {
        return local_daemon::runLocalStart(o, cmd, env);
      });
}

cli::Command localStopCommand(command::Env&) {
  return cli::Command({
      .use = "stop",
      .short_help = "Stop the local console started with `vexa local start`.",
      .args = cli::NoArgs(),
      .run = [](cli::Command& cmd, const cli::Args&) { return local_daemon::runLocalStop(cmd); },
  });
}

}  // namespace vexa::cmd
