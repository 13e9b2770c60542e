// The local console as commands: the foreground console with its terminal view, the
// background daemon and the commands that start and stop it, and the pieces they share (the
// server's start and stop, the page folder, the service-file rescans).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/command/env.h"
#include "internal/console/failed_services.h"
#include "internal/console/optimize/models.h"
#include "internal/console/optimize/optimize_api.h"
#include "internal/localfs/localfs.h"

namespace vexa::cmd {

// `local console`, `local start`, `local stop` and the hidden daemon that `local start` runs.
cli::Command localConsoleCommand(command::Env& env);
cli::Command localStartCommand(command::Env& env);
cli::Command localStopCommand(command::Env& env);
cli::Command localDaemonCommand(command::Env& env);
// `local services run` and `local services stop`: services run from a Maven project under the
// running local console.
cli::Command localServicesRunCommand(command::Env& env);
cli::Command localServicesStopCommand(command::Env& env);

// Adds the trace-store bound that every console-running `local` command shares.
void addTraceStorageFlag(cli::Command& local);

namespace local_impl {
// A port as typed: 1 to 65535, else "invalid port %q: must be a number between 1 and 65535".
Result<uint16_t> ParsePort(const std::string& text);
}  // namespace local_impl

namespace local_console {

// The largest --trace-storage-mb: its value in bytes must still fit a signed 64-bit number.
inline constexpr uint64_t kMaxTraceStorageMB = 8796093022207ULL;
inline constexpr int kDefaultConsolePort = 9889;

// The bound of the console's trace store in bytes: --trace-storage-mb of the running command
// (or of the `local` group above it) times 1 MiB, or 0 when no such option exists.
int64_t traceStorageBytes(cli::Command& cmd);
// Checks the option's range with its texts.
Result<void> validateTraceStorage(cli::Command& cmd);

// What a console server needs to start.
struct ServerParams {
  std::string address;  // "host:port" the HTTP port listens on
  std::string assetDir;
  bool serveAssets = true;
  std::vector<std::string> allowedOrigins;  // normalised
  int64_t traceStorageBytes = 0;
  bool optimizeEnabled = false;
  // The command's loaded configuration: its user is the acting person of compliance programs.
  std::shared_ptr<config::Config> session;
  // The signed-in user's access token, for the optimisation relay and the companion's reads.
  std::function<Result<std::string>(const Context&)> token;
  // The projects the login can see, which the page may point the console at.
  std::shared_ptr<console::optimize::ProjectDirectory> directory;
  // The platform behind the console's models API; none answers that API with 503.
  std::shared_ptr<console::optimize::ModelPlatform> models;
  // The login the command was started with (its global flags), so that the optimisation
  // commands the console runs act as that login; empty texts and false switches leave the
  // defaults.
  std::string cliContext;
  std::string configFile;
  std::string cacheFile;
  std::string host;
  bool insecure = false;
  bool unauthenticated = false;
  bool useGrpcWeb = false;
};

// Fills the parameters' token and project directory from the command's environment.
void useLoginOf(command::Env& env, ServerParams& p);

// Copies the login flags given to `cmd` into `p`.
void setLogin(ServerParams& p, cli::Command& cmd, const command::RootFlags& flags);

// A started console: the gRPC server, the HTTP port serving on a thread of its own and the
// companion. Stop ends all three; the destructor stops too.
class RunningConsole {
 public:
  // Starts the gRPC server first, then binds the port. `bindError` formats a bind failure
  // (it receives the failure; the gRPC server's failure has its own fixed text).
  static Result<std::unique_ptr<RunningConsole>> Start(
      const ServerParams& params, const std::function<Error(const Error&)>& bindError);
  ~RunningConsole();
  RunningConsole(const RunningConsole&) = delete;
  RunningConsole& operator=(const RunningConsole&) = delete;

  // The bound HTTP address ("127.0.0.1:9889") and the gRPC listener's ("127.0.0.1:41234").
  std::string Address() const;
  int Port() const;
  std::string GrpcAddress() const;
  // Ends when the HTTP server stops on its own (an accept failure).
  bool Failed() const;
  void Stop();

  struct Impl;
  explicit RunningConsole(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Reads the running-service files of the local folder and registers each service with the
// console at `address` by name and port (the console records "localhost" for them). Failures
// are logged on `log`, never returned; the services found are returned.
class ServiceFileScanner {
 public:
  ServiceFileScanner(std::string address, std::function<void(const std::string&)> log);
  ~ServiceFileScanner();
  std::vector<std::shared_ptr<localfs::RunningService>> Scan();
  // Registers one more service by name and port (a runtime container's published port);
  // failures are logged.
  void Register(const std::string& name, int port);

 private:
  struct State;
  std::unique_ptr<State> st_;
};

// Writes a line as the standard logger does: "2006/01/02 15:04:05 text".
void LogLine(const std::string& text);

// The page folders below the local folder: "console/latest" and "console/development", and the
// update-check state file.
Result<std::string> pageDir(bool development);
Result<std::string> assetCheckStatePath();
// Puts the built-in page in place when the normal page folder is missing or its page cannot be
// served by this program (`daemon`: only then; the foreground console also replaces a page the
// built-in one supersedes and notes the check time, and once a week, or when
// `forceAssetCheck`, looks for a newer published page). Returns the folder to serve.
Result<std::string> preparePage(bool daemon, bool development, bool forceAssetCheck = false);
// The weekly update check of the page folders against the published pages at `base`: offers a
// newer page (asking unless prompts are off; never without a terminal to ask on) and notes the
// check time. Failures are printed and leave the pages as they were.
void checkForPageUpdates(const std::string& base, bool development);

// The terminal view of `local console`: until `ctx` ends or the user quits.
struct ConsoleModel {
  std::string address;
  std::map<std::string, std::string> services;  // registered name -> "host:port"
  struct Container {
    std::string name;
    int port = 0;
    std::string version;
  };
  std::vector<Container> containers;
  std::vector<std::string> notes;  // the latest log lines, newest last
  int tick = 0;
};
// The whole screen for a model, ANSI styled when `color`.
std::string renderConsoleView(const ConsoleModel& m, bool color);
// Whether to colour the terminal view (NO_COLOR, CLICOLOR_FORCE, a terminal, TERM=dumb).
bool useColor(bool isTerminal);
// How often the console looks for a started service whose process has ended.
inline constexpr int kFailedServiceCheckSeconds = 3;
// Runs the view on the terminal; returns when the user quits, `ctx` ends or `watch` finds a
// service that ended (then in `failed`, to be shown once the terminal is back).
Result<void> runConsoleView(const Context& ctx, const std::string& address,
                            console::FailedServiceWatch& watch,
                            std::optional<console::FailedService>& failed);

}  // namespace local_console
}  // namespace vexa::cmd
