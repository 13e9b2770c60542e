// The process-wide handles every command shares (configuration, control-plane client, printer
// and the plain HTTP record), filled once by the root's pre-run on the main thread, and the
// values of the global flags they are built from.
//
// The client and the printer are made on first use, not in the pre-run: most commands never
// talk to the control plane, and start-up must stay cheap. Their makers are handed in by the
// program's entry, so this library does not pull the gRPC stack into everything that links it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/result.h"

namespace vexa::config {
class Config;
}
namespace vexa::client {
class Client;
}
namespace vexa::printer {
class Printer;
}
namespace vexa::cli {
class Command;
}

namespace vexa::command {

// Values of the root's global flags that the pre-run and a few commands read directly.
// --config, --cache-file, --output and --context are read by name from the running command.
struct RootFlags {
  std::string host;
  bool insecure = false;
  bool useGrpcWeb = false;
  bool unauthenticated = false;
  std::chrono::nanoseconds timeout{std::chrono::seconds(10)};
  bool verbose = false;
  bool quiet = false;
  bool debug = false;
  std::string pageMode = "auto";
  bool version = false;
};

// How calls to the control plane prove who makes them.
struct TokenSource {
  enum class Kind {
    // No credentials. With `required`, calls that need a sign-in fail with the sign-in hint.
    kUnauthenticated,
    // A long-lived platform token (VEXA_TOKEN, PELMO_TOKEN or the stored login).
    kRefreshToken,
    // An outside identity token, given directly or as a file read at each exchange.
    kOAuth,
  };
  Kind kind = Kind::kUnauthenticated;
  bool required = true;
  std::string token;
  std::string tokenFile;
  std::string audience;
};

// Everything the control-plane client is made from.
struct ClientParams {
  std::string host;
  bool insecure = false;
  bool useGrpcWeb = false;
  std::chrono::nanoseconds timeout{std::chrono::seconds(10)};
  std::shared_ptr<config::Config> config;
  std::string programName;
  bool debug = false;
  std::string version;
  // The running command's path ("vexa projects list") and the command line as typed, with the
  // values of secret flags masked; the latter also in its two parts, so that a maker can hide
  // secret arguments before the line leaves the machine.
  std::string commandArgs;
  std::string actualCommandArgs;
  std::vector<std::string> calledWords;
  std::vector<std::string> positional;
  TokenSource tokenSource;
};

// Everything the printer is made from.
struct PrinterParams {
  std::string output;
  std::string currentProject;
  bool verbose = false;
  bool quiet = false;
  std::string pageMode;
};

// The plain HTTP record: the same configuration and client as the other handles.
struct HTTP {
  std::shared_ptr<config::Config> Conf;
  std::shared_ptr<client::Client> ManagementClient;
};

class Env {
 public:
  // Makers the program's entry installs before running a command. A missing maker makes the
  // handle report that it is not available in this build.
  struct Makers {
    std::function<Result<std::shared_ptr<client::Client>>(const ClientParams&)> client;
    std::function<std::shared_ptr<printer::Printer>(const PrinterParams&)> printer;
    // Reports one use of the program to the platform; its outcome is never shown.
    std::function<void(Env&)> track;
    // The check for a newer release, run by the pre-run; it never fails a command.
    std::function<void(Env&, cli::Command& cmd, const std::string& version)> releaseCheck;
  };
  Makers makers;
  RootFlags flags;

  // The loaded configuration; set by the pre-run, so a non-null value means it was loaded.
  std::shared_ptr<config::Config> conf;

  // The control-plane client, made at the first call from what the pre-run chose. The
  // connection itself is opened by the client at its first request.
  Result<std::shared_ptr<client::Client>> ManagementClient();
  // The printer for the output flags, made at the first call.
  Result<printer::Printer*> Print();
  // The HTTP record, made at the first call (it makes the client).
  Result<HTTP*> HttpClient();

  // Set by the pre-run.
  void SetClientParams(ClientParams params);
  void SetPrinterParams(PrinterParams params);
  const ClientParams* clientParams() const { return clientParams_.get(); }
  const PrinterParams* printerParams() const { return printerParams_.get(); }

  // Reports a use of the program; errors (including an unavailable client) are ignored.
  void Track();

  ~Env();

 private:
  std::unique_ptr<ClientParams> clientParams_;
  std::unique_ptr<PrinterParams> printerParams_;
  std::shared_ptr<client::Client> client_;
  std::shared_ptr<printer::Printer> printer_;
  std::unique_ptr<HTTP> http_;
};

// Identity of the "not available" errors of handles whose maker is missing or not yet set.
inline constexpr ErrorId kErrNotAvailable{"not available"};

}  // namespace vexa::command
