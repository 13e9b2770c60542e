// The companion: the console's second HTTP API, under "/api/companion/" and "/api/verify/".
// `New` builds every area with its options and puts it in one ordered route table behind the
// request guard and the module and feature gates; an area that is not built into this
// program is simply not claimed, and one whose construction failed answers 503 with its error
// while the console keeps running.
//
//   auto companion = companion::New(ctx, opts);
//   companion->RegisterHandlers([&](std::string_view pattern, companion::Handler h) {
//     return router.Handle(pattern, std::move(h));
//   });
//   ... cancel ctx ...
//   companion->Wait();
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/httpx/http.h"

namespace vexa::client {
class Client;
}  // namespace vexa::client
namespace vexa::config {
class Config;
}  // namespace vexa::config
namespace vexa::optimizeenv {
class Resolver;
}  // namespace vexa::optimizeenv
namespace vexa::companion::traces {
class Store;
}  // namespace vexa::companion::traces

namespace vexa::companion {

using Handler = std::function<void(httpx::ResponseWriter&, httpx::Request&)>;
// Adds a route to the console's route table ("/api/companion/" is a subtree).
using Mount = std::function<Result<void>(std::string_view pattern, Handler handler)>;

struct Options {
  // The console's configuration folder (~/.vexa/local): the settings document is
  // canvas/profiles.json below it, the console's own files are below console/.
  std::string ConfigDir;
  // Origins besides the console's own that may call it, normalised.
  std::vector<std::string> AllowedOrigins;
  // The local service registry at each call: service name -> "host:port".
  std::function<std::map<std::string, std::string>()> LocalServices;
  std::string Version;
  bool OptimizeEnabled = false;
  std::string CLIContext;
  std::string ConfigFile;
  std::string CacheFile;
  std::string Host;
  bool Insecure = false;
  bool Unauthenticated = false;
  bool UseGrpcWeb = false;
  // The access token of the console's login.
  std::function<Result<std::string>(const Context&)> Token;
  std::shared_ptr<client::Client> Platform;
  std::shared_ptr<config::Config> Session;
  std::shared_ptr<optimizeenv::Resolver> Resolver;
  // The console's trace store as the trace reads see it; absent when the console has none.
  std::shared_ptr<traces::Store> TraceStore;
  // Writes one formatted log line.
  std::function<void(const std::string& line)> Logf;
};

// The paths of the companion's own files below a configuration folder.
std::string ProfilesPath(const std::string& config_dir);  // canvas/profiles.json
std::string ConsoleHome(const std::string& config_dir);   // console

class Companion {
 public:
  struct State;
  explicit Companion(std::shared_ptr<State> s);
  // Starts the orderly stop when it has not started yet, and waits for it.
  ~Companion();
  Companion(const Companion&) = delete;
  Companion& operator=(const Companion&) = delete;

  // Mounts the guarded router at "/api/companion/" and the verification router at
  // "/api/verify/".
  Result<void> RegisterHandlers(const Mount& mount);
  // Blocks until the companion has stopped after its context ended.
  void Wait();

  // The guarded router, for requests whose path begins "/api/companion".
  void ServeCompanion(httpx::ResponseWriter& w, httpx::Request& r);
  // The verification router, for requests whose path begins "/api/verify".
  void ServeVerify(httpx::ResponseWriter& w, httpx::Request& r);
  // The router as the canvas reads it in-process: paths without "/api/companion", the module
  // gate but not the request guard, and therefore GET only.
  void ServeInProcess(httpx::ResponseWriter& w, httpx::Request& r);

 private:
  std::shared_ptr<State> s_;
};

// Builds the companion and its areas; it does not fail (an area that cannot be built answers
// 503 on its paths). Cancelling `ctx` starts the orderly stop.
std::shared_ptr<Companion> New(Context ctx, Options opts);

}  // namespace vexa::companion
