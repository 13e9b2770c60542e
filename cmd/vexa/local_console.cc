// `vexa local console`: the local console in the foreground, with a terminal view of the
// services that registered with it, or plain output with --debug.
#include <unistd.h>

#include "cmd/vexa/local_console.h"
#include "internal/base/format.h"
#include "internal/debuglog/debuglog.h"
#include "internal/localfs/localfs.h"
#include "internal/localhttp/localhttp.h"
#include "internal/process/signals.h"

namespace vexa::cmd {
namespace local_console {

void setLogin(ServerParams& p, cli::Command& cmd, const command::RootFlags& flags) {
  // Only what was given: the defaults are the child's own defaults too.
  auto given = [&cmd](std::string_view name) {
    return cmd.FlagChanged(name) ? cmd.GetString(name) : std::string();
  };
  p.cliContext = given("context");
  p.configFile = given("config");
  p.cacheFile = given("cache-file");
  p.host = given("host");
  // Switches the stored context turned on are the child's own to turn on again.
  p.insecure = cmd.FlagChanged("insecure") && flags.insecure;
  p.unauthenticated = cmd.FlagChanged("unauthenticated") && flags.unauthenticated;
  p.useGrpcWeb = cmd.FlagChanged("use-grpc-web") && flags.useGrpcWeb;
}

namespace {

struct ConsoleOptions {
  int port = kDefaultConsolePort;
  std::string bindAddress;
  std::vector<std::string> allowedOrigins;
  bool forceAssetCheck = false;
  bool debug = false;
  bool disableLocalConsole = false;
  bool development = false;
  bool enableOptimize = false;

  void AddFlags(cli::FlagSet& f) {
    f.Int(&port, "port", kDefaultConsolePort, "The port the local console listens on.").Short('p');
    f.String(&bindAddress, "bind-address", "127.0.0.1", "The address the local console listens on.");
    f.StringArray(&allowedOrigins, "allowed-origin", {},
                  "An origin, besides the console's own, whose pages may call the local console "
                  "(repeatable).");
    f.Bool(&forceAssetCheck, "force-asset-check", false,
           "Check for a newer local console page now.");
    f.Bool(&debug, "debug", false, "Print debug output instead of the terminal view.").Hidden();
    f.Bool(&disableLocalConsole, "disable-local-console", false, "Do not serve the console page.")
        .Hidden();
    f.Bool(&development, "development", false, "Use the development console page.")
        .Short('d')
        .Hidden();
    f.Bool(&enableOptimize, "enable-optimize", false, "Enable the optimisation features.").Hidden();
  }
};

// "host:port" with IPv6 hosts in brackets, so that the address can be dialled and bound.
std::string joinHostPort(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return Sprintf("[%s]:%d", host, port);
  return Sprintf("%s:%d", host, port);
}

// The plain console: the address line, then a rescan of the service files every 2 seconds
// until an interrupt or until a started service is found ended.
void runPlain(const Context& ctx, RunningConsole& server, const std::string& address,
              console::FailedServiceWatch& watch, std::optional<console::FailedService>& failed) {
  Printf("Local console: http://%s\n", address);
  std::fflush(stdout);
  ServiceFileScanner scanner(address, [](const std::string& line) { LogLine(line); });
  for (int second = 0; !ctx.Done() && !server.Failed(); ++second) {
    if (second % kFailedServiceCheckSeconds == 0) {
      failed = watch.Check();
      if (failed) return;
    }
    if (second % 2 == 0) scanner.Scan();
    if (ctx.Sleep(std::chrono::seconds(1))) break;
  }
}

Result<void> runConsole(const ConsoleOptions& o, cli::Command& cmd, command::Env& env) {
  VEXA_CHECK(validateTraceStorage(cmd));
  // An int beyond 16 bits would otherwise be cut down to some other port when bound.
  VEXA_CHECK(local_impl::ParsePort(std::to_string(o.port)));
  ServerParams p;
  for (const auto& text : o.allowedOrigins) {
    VEXA_TRY(std::string origin, localhttp::ParseOrigin(text));
    p.allowedOrigins.push_back(std::move(origin));
  }
  if (o.debug) debuglog::SetDebugLogsEnabled(true);
  if (o.disableLocalConsole) {
    p.serveAssets = false;
  } else {
    VEXA_TRY(p.assetDir, preparePage(false, o.development, o.forceAssetCheck));
  }
  p.address = joinHostPort(o.bindAddress, o.port);
  p.traceStorageBytes = traceStorageBytes(cmd);
  p.optimizeEnabled = o.enableOptimize;
  p.session = env.conf;
  useLoginOf(env, p);
  setLogin(p, cmd, env.flags);

  auto [ctx, stopSignals] = process::SignalContext();
  auto server = RunningConsole::Start(p, [](const Error& err) {
    return Errorf("failed to start console server: %v", err);
  });
  if (!server.ok()) {
    stopSignals();
    return server.error();
  }
  // The address shown and handed to the rescans is the one bound, whatever was asked for.
  std::string address = joinHostPort(o.bindAddress, (*server)->Port());
  Result<void> result = Ok();
  auto registryDir = localfs::LocalConfigDirectory();
  console::FailedServiceWatch watch(registryDir.ok() ? *registryDir : std::string());
  std::optional<console::FailedService> failed;
  bool plain = o.debug || !::isatty(STDOUT_FILENO);
  if (plain) {
    runPlain(ctx, **server, address, watch, failed);
  } else {
    result = runConsoleView(ctx, address, watch, failed);
  }
  (*server)->Stop();
  stopSignals();
  if (failed) {
    Printf("%s", console::FailedServiceReport(*failed, !plain && useColor(true)));
    std::fflush(stdout);
  }
  return result;
}

}  // namespace
}  // namespace local_console

cli::Command localConsoleCommand(command::Env& env) {
  return cli::WithOptions<local_console::ConsoleOptions>(
      {
          .use = "console",
          .short_help = "Run the local console.",
          .long_help = "The `vexa local console` command runs the local console in the "
                       "foreground: the page, the trace and metric views and the service "
                       "registry of the services running on this machine, on one loopback port. "
                       "Services register themselves and send their traces and metrics to it.\n"
                       "Press q or Ctrl-C to stop it.",
          .example = "vexa local console\nvexa local console --port 9890",
          .args = cli::NoArgs(),
      },
      [&env](const local_console::ConsoleOptions& o, cli::Command& cmd, const cli::Args&) {
        return local_console::runConsole(o, cmd, env);
      });
}

}  // namespace vexa::cmd
