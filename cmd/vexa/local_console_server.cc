// What the foreground console and the daemon share: starting and stopping the console server
// (gRPC server, HTTP port, companion), the trace-store bound, the page folder and the rescans
// of the running-service files.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>

#include "cmd/vexa/local_console.h"
#include "cmd/vexa/optimize.h"
#include "internal/base/format.h"
#include "internal/command/getenv.h"
#include "internal/command/prompt.h"
#include "internal/config/config.h"
#include "internal/console/assets.h"
#include "internal/console/cluster_api.h"
#include "internal/console/companion.h"
#include "internal/console/console.h"
#include "internal/console/grpcweb.h"
#include "internal/console/optimize/optimize_api.h"
#include "internal/console/reliability_api.h"
#include "internal/console/server.h"
#include "internal/console/store_api.h"
#include "internal/consolecore/grpc_server.h"
#include "internal/consolecore/registry.h"

namespace vexa::cmd {
namespace local_console {

namespace {

// The option's value as typed: an unsigned integer (decimal, or with a 0x, 0o or 0b prefix).
class Uint64Value : public cli::TypedValue<uint64_t> {
 public:
  explicit Uint64Value(uint64_t def) : cli::TypedValue<uint64_t>(nullptr, def) {}
  Result<void> Set(std::string_view text) override {
    std::string s(text);
    int base = 10;
    std::string digits = s;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) base = 16, digits = s.substr(2);
    else if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) base = 8, digits = s.substr(2);
    else if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) base = 2, digits = s.substr(2);
    bool ok = !digits.empty();
    for (char c : digits) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
    if (!ok) return Errorf("strconv.ParseUint: parsing %q: invalid syntax", s);
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(digits.c_str(), &end, base);
    if (end == nullptr || *end != '\0') return Errorf("strconv.ParseUint: parsing %q: invalid syntax", s);
    if (errno == ERANGE) return Errorf("strconv.ParseUint: parsing %q: value out of range", s);
    *target_ = v;
    return Ok();
  }
  std::string String() const override { return std::to_string(get()); }
  const char* Type() const override { return "uint"; }
};

cli::Flag* findTraceStorageFlag(cli::Command& cmd) { return cmd.LookupFlag("trace-storage-mb"); }

}  // namespace

int64_t traceStorageBytes(cli::Command& cmd) {
  cli::Flag* f = findTraceStorageFlag(cmd);
  if (f == nullptr) return 0;
  const uint64_t* mb = f->Get<uint64_t>();
  if (mb == nullptr) return 0;
  return static_cast<int64_t>(*mb << 20);
}

Result<void> validateTraceStorage(cli::Command& cmd) {
  cli::Flag* f = findTraceStorageFlag(cmd);
  if (f == nullptr || f->Get<uint64_t>() == nullptr) return Ok();
  uint64_t mb = *f->Get<uint64_t>();
  if (mb < 1) return Errorf("--%s must be at least 1", f->name());
  if (mb > kMaxTraceStorageMB) return Errorf("--%s must be at most %d", f->name(), kMaxTraceStorageMB);
  return Ok();
}

void LogLine(const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = stamp + text;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// ---- the page ----

Result<std::string> pageDir(bool development) {
  return localfs::GetLocalPath({"console", development ? "development" : "latest"});
}

Result<std::string> assetCheckStatePath() {
  return localfs::GetLocalPath({"console", "latest-console-asset-check.json"});
}

void checkForPageUpdates(const std::string& base, bool development) {
  const std::string version(config::CommandVersion);
  auto confirm = [](const console::LocalConsoleVersion&, const console::LocalConsoleVersion& latest) {
    if (command::PromptsDisabled()) return true;
    if (!::isatty(STDIN_FILENO)) {
      std::printf("A newer local console (%s) is available; run `vexa local console` in a terminal "
                  "to update it.\n",
                  latest.Version.c_str());
      return false;
    }
    return command::PromptGetConfirmation(
        Sprintf("A newer local console (%s) is available.", latest.Version),
        "Download and use it now?");
  };
  struct Target {
    bool development;
    const char* record;
  };
  std::vector<Target> targets = {{false, "latest.json"}};
  if (development) targets.push_back({true, "development.json"});
  for (const auto& t : targets) {
    auto dir = pageDir(t.development);
    if (!dir.ok()) continue;
    auto update = console::CheckForPageUpdate(*dir, base, t.record, version, confirm);
    if (!update.ok()) {
      std::printf("Could not check for a newer local console: %s\n", update.error().message().c_str());
      continue;
    }
    if (update->updated) {
      std::printf("Local console updated to %s.\n", update->latest.Version.c_str());
    } else if (update->choice == 2) {
      std::printf("%s\n",
                  update->latest.NeedsNewerCLI(version, "The current local console stays in use.").c_str());
    }
  }
  if (auto state = assetCheckStatePath(); state.ok()) (void)console::WriteUpdateCheckStateNow(*state);
  std::fflush(stdout);
}

Result<std::string> preparePage(bool daemon, bool development, bool forceAssetCheck) {
  VEXA_TRY(std::string dir, pageDir(false));
  const std::string version(config::CommandVersion);
  struct stat st {};
  bool missing = ::stat(dir.c_str(), &st) != 0;
  auto current = console::GetCurrentConsoleVersion(dir);
  bool unpack = missing;
  bool noteCheck = false;
  if (!missing && current.ok() && !current->ServedBy(version)) {
    std::printf("%s\n",
                current->NeedsNewerCLI(version, "The local console bundled with this CLI is used instead.")
                    .c_str());
    unpack = true;
  }
  if (!daemon) {
    if (!current.ok()) {
      unpack = true;
    } else if (auto bundled = console::GetBundledLocalConsoleVersion();
               bundled.ok() && console::ReplaceWithBundled(*current, *bundled, version)) {
      unpack = true;
    }
    noteCheck = unpack;
  }
  if (unpack) {
    VEXA_CHECK(console::ExtractLocalBundledAssets(dir));
    if (noteCheck) {
      if (auto state = assetCheckStatePath(); state.ok()) {
        (void)console::WriteUpdateCheckStateNow(*state);
      }
    }
  }
  if (!daemon) {
    auto state = assetCheckStatePath();
    if (state.ok() && console::ShouldCheckForUpdates(*state, forceAssetCheck)) {
      checkForPageUpdates(std::string(console::kConsoleDownloadBase), development);
    }
  }
  if (development) {
    // The development page is used only when this program can serve it.
    VEXA_TRY(std::string dev, pageDir(true));
    auto rec = console::GetCurrentConsoleVersion(dev);
    if (rec.ok() && rec->ServedBy(version)) return dev;
  }
  return dir;
}

// ---- the server ----

struct RunningConsole::Impl {
  std::shared_ptr<console::ConsoleGrpcServer> grpc;
  std::unique_ptr<console::Server> http;
  std::thread serving;
  std::atomic<bool> failed{false};
  std::shared_ptr<console::Companion> companion;
  std::function<void()> cancelCompanion;
  bool stopped = false;
};

RunningConsole::RunningConsole(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RunningConsole::~RunningConsole() { Stop(); }

void useLoginOf(command::Env& env, ServerParams& p) {
  p.token = [&env](const Context& ctx) { return cachedAccessToken(env, ctx); };
  p.directory = optimizeProjects(env);
}

Result<std::unique_ptr<RunningConsole>> RunningConsole::Start(
    const ServerParams& p, const std::function<Error(const Error&)>& bindError) {
  auto impl = std::make_unique<Impl>();
  auto grpc = console::StartConsoleGrpcServer(p.traceStorageBytes);
  if (!grpc.ok()) return Errorf("failed to start gRPC server: %v", grpc.error());
  impl->grpc = *grpc;

  // The registrars: the optimisation relay and the companion, which share one view of where
  // the optimisation services are. Without a companion the console still serves the relay and
  // everything else.
  auto [ctx, cancel] = WithCancel(Context::Background());
  impl->cancelCompanion = cancel;
  console::optimize::OptimizeOptions relayOpts;
  relayOpts.enabled = p.optimizeEnabled;
  relayOpts.origins = p.allowedOrigins;
  relayOpts.token = p.token;
  relayOpts.directory = p.directory;
  auto relay = console::optimize::NewOptimizeAPI(std::move(relayOpts));
  relay->WithModels(p.models);
  relay->UseResolver(std::make_shared<optimizeenv::Resolver>());
  console::CompanionOptions opts;
  opts.AllowedOrigins = p.allowedOrigins;
  opts.OptimizeEnabled = p.optimizeEnabled;
  opts.CLIContext = p.cliContext;
  opts.ConfigFile = p.configFile;
  opts.CacheFile = p.cacheFile;
  opts.Host = p.host;
  opts.Insecure = p.insecure;
  opts.Unauthenticated = p.unauthenticated;
  opts.UseGrpcWeb = p.useGrpcWeb;
  opts.Session = p.session;
  opts.Resolver = relay->resolver();
  opts.Token = p.token;
  auto companion = console::NewCompanionAPI(ctx, std::move(opts),
                                            [] { return console::GrpcTargets().List(); });
  console::ConsoleHTTPConfig cfg;
  cfg.registrars.push_back(relay);
  if (companion.ok()) {
    impl->companion = *companion;
    cfg.registrars.push_back(*companion);
  } else {
    LogLine(Sprintf("companion API unavailable: %v", companion.error()));
  }

  cfg.address = p.address;
  cfg.asset_dir = p.assetDir;
  cfg.serve_assets = p.serveAssets;
  cfg.allowed_origins = p.allowedOrigins;
  cfg.store_apis.push_back(std::make_shared<console::TraceAPI>(console::LoadTraceStorage()));
  cfg.store_apis.push_back(std::make_shared<console::MetricAPI>(console::LoadMetricStorage()));
  cfg.registrars.push_back(console::ClusterAPI::ForLocalEnvironment());
  cfg.registrars.push_back(console::ReliabilityAPI::ForLocalEnvironment());
  std::shared_ptr<console::ConsoleGrpcServer> g = impl->grpc;
  cfg.grpc = [g](int fd, const console::PeerAddress& peer) { g->ServeConnection(fd, peer.String()); };
  cfg.grpc_address = g->Address();
  cfg.grpc_web = console::NewGrpcWebHandler(console::NewRelayClient(), g->Address());

  auto http = console::CreateConsoleHTTPServer(cfg);
  if (!http.ok()) {
    console::CloseTraceStorage();
    cancel();
    if (impl->companion) impl->companion->Wait();
    return bindError(http.error());
  }
  impl->http = std::move(*http);
  Impl* raw = impl.get();
  impl->serving = std::thread([raw] {
    auto r = raw->http->Serve();
    if (!r.ok()) {
      LogLine(Sprintf("failed to start console server: %v", r.error()));
      raw->failed = true;
    }
  });
  return std::make_unique<RunningConsole>(std::move(impl));
}

std::string RunningConsole::Address() const { return impl_->http->Address(); }
int RunningConsole::Port() const { return impl_->http->Port(); }
std::string RunningConsole::GrpcAddress() const { return impl_->grpc->Address(); }
bool RunningConsole::Failed() const { return impl_->failed; }

void RunningConsole::Stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  if (impl_->http) impl_->http->Stop();
  if (impl_->serving.joinable()) impl_->serving.join();
  console::CloseTraceStorage();
  if (impl_->cancelCompanion) impl_->cancelCompanion();
  if (impl_->companion) impl_->companion->Wait();
  if (impl_->grpc) impl_->grpc->Shutdown();
}

// ---- service files ----

struct ServiceFileScanner::State {
  std::string address;
  std::function<void(const std::string&)> log;
  console::RuntimeRegistrationServiceClient client;
};

ServiceFileScanner::ServiceFileScanner(std::string address, std::function<void(const std::string&)> log)
    : st_(std::make_unique<State>()) {
  st_->address = std::move(address);
  st_->log = std::move(log);
  st_->client.Connect(st_->address);
}

ServiceFileScanner::~ServiceFileScanner() = default;

std::vector<std::shared_ptr<localfs::RunningService>> ServiceFileScanner::Scan() {
  auto folder = localfs::LocalConfigDirectory();
  if (!folder.ok()) {
    st_->log(Sprintf("Error reading service files: %v", folder.error()));
    return {};
  }
  auto services = localfs::ReadRunningServiceFiles(*folder, stderr);
  if (!services.ok()) {
    st_->log(Sprintf("Error reading service files: %v", services.error()));
    return {};
  }
  for (const auto& s : *services) Register(s->ServiceName, s->Port);
  return *services;
}

void ServiceFileScanner::Register(const std::string& name, int port) {
  // A console that does not answer must not hold the rescans up for long.
  auto r = st_->client.Register(name, port, std::nullopt, std::chrono::seconds(5));
  if (!r.ok()) st_->log(Sprintf("Error registering service %s: %v", name, r.error()));
}

}  // namespace local_console

void addTraceStorageFlag(cli::Command& local) {
  local.PersistentFlags().Var(
      std::make_unique<local_console::Uint64Value>(256), "trace-storage-mb",
      "Disk space for the traces that local services send to the console, in megabytes. The "
      "oldest traces are removed beyond it.");
}

}  // namespace vexa::cmd
