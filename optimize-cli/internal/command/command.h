// The root of the optimisation command tree: its shared options (read together with the
// host's flags), the one environment every command receives (printer, prompter, service
// clients, made once when the first command runs), the groups of the tree, the `status`
// command, and the rewriting that makes help and errors name the command path under which the
// tree is mounted.
#pragma once

#include <chrono>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/cli/flags.h"
#include "optimize-cli/internal/auth/auth.h"
#include "optimize-cli/internal/client/client.h"
#include "optimize-cli/internal/confirm/confirm.h"
#include "optimize-cli/internal/printer/printer.h"
#include "optimize-cli/internal/printer/styles.h"
#include "optimize-cli/internal/registry/registry.h"
#include "optimize-cli/internal/trainer/trainer.h"
#include "optimize-cli/internal/upload/upload.h"

namespace vexa::optimize::command {

// The program's name when the tree runs on its own; help texts and errors name it.
inline constexpr std::string_view kStandaloneName = "vexa-optimize";

struct Target {
  std::string Surface;
  std::string Region;
};
using Address = std::function<Result<std::string>(const Target&)>;
// An HTTP client for a time-out (0: none).
using HTTPFor = std::function<client::HTTP(std::chrono::milliseconds)>;

enum class OptionKind { kString = 0, kBool = 1, kDuration = 2 };
struct Option {
  std::string Name;
  std::string Shorthand;
  std::string Usage;
  std::string Default;
  OptionKind Kind = OptionKind::kString;
  // The host may define this flag; the tree then reads the host's.
  bool Shared = false;
};
// The shared options, in their order.
std::vector<Option> Options();

// Option values by name, from the host's flags first and the tree's own second. It holds the
// flags themselves, which stay where they are when the commands carrying them move.
class Values {
 public:
  explicit Values(std::map<std::string, cli::Flag*, std::less<>> flags) : flags_(std::move(flags)) {}
  bool Bool(std::string_view name) const;
  bool Changed(std::string_view name) const;
  std::chrono::nanoseconds Duration(std::string_view name) const;
  std::string String(std::string_view name) const;

 private:
  cli::Flag* Find(std::string_view name) const;
  std::map<std::string, cli::Flag*, std::less<>> flags_;
};

// Defines the options on the tree's own persistent flags, reading the host's where they are
// shared; a host flag the tree owns, or a shorthand the host already uses, stops the mounting.
Result<std::shared_ptr<Values>> Register(cli::FlagSet& own, cli::FlagSet* host);

// The service's name for a surface ("" for none).
std::string ServiceName(std::string_view surface);

// Every delimited mention of the stand-alone name replaced by `invoked` (a mention inside a
// longer word is left alone); the text unchanged when `invoked` is the stand-alone name.
std::string Named(std::string_view text, std::string_view invoked);
// The error with its message named; it still unwraps to `err`.
Error NamedError(const Error& err, std::string_view invoked);
// Names the path of `cmd`, the tree's root, in the long help and examples of the tree.
void ResolveCommandNames(cli::Command& cmd);

// The command was given --json with an empty value: it is to list the fields it offers.
bool ListingFields(cli::Command& cmd);
// The names of --json: split at commas, blanks trimmed, empty pieces dropped, order kept.
std::vector<std::string> ParseFields(std::string_view text);
// An argument check that lets everything through when the command only lists its fields.
cli::ArgsCheck ArgsOrFieldList(cli::ArgsCheck check);

// "aborted by user; %s was not changed"
Error Declined(std::string_view subject);

// Optional hooks of a host. Bind is called once, when the environment is built, with the
// output and error streams, whether the format is a text one ("text" or "wide"), and a function
// printing any value through the tree's printer; ModelCommands are added under `models`.
class Extras {
 public:
  using PrintFunc = std::function<Result<void>(const json::Any&)>;
  virtual ~Extras() = default;
  virtual void Bind(std::ostream& out, std::ostream& err, bool text, PrintFunc print) = 0;
  virtual std::vector<cli::Command> ModelCommands() = 0;
};

// What the host lends the tree.
struct Hooks {
  Address address;  // null: the environment's own addresses
  HTTPFor http_for;
  std::function<Result<std::string>()> token;
  auth::Source::ExpiringFunc token_expiry;
  std::shared_ptr<auth::Source> preset_auth;
  std::shared_ptr<client::Recorder> recorder;
  std::shared_ptr<Extras> extras;  // null: none
};

// The environment of one invocation.
class Env {
 public:
  explicit Env(Hooks hooks) : hooks_(std::move(hooks)) {}

  printer::Printer Print;
  confirm::Prompter Confirm;
  trainer::Client Trainer;
  registry::Client Registry;
  printer::Styles Progress;
  bool LiveProgress = false;
  std::istream* In = nullptr;
  std::string PageMode;
  int Rows = 0;
  bool InTerminal = false;
  // The command only lists the fields it offers (--json=).
  bool ListFieldsOnly = false;

  // Builds the environment once, for the command about to run; every later call gets the
  // first outcome.
  Result<void> Ensure(cli::Command& cmd);
  // A generic client of a surface under its path prefix.
  Result<client::Client> ClientFor(std::string_view surface, std::string_view prefix,
                                   std::chrono::milliseconds default_timeout);
  Result<std::string> SurfaceURL(std::string_view surface);
  std::chrono::milliseconds Timeout(std::chrono::milliseconds fallback) const;
  client::HTTP Transport(std::chrono::milliseconds timeout) const;
  std::shared_ptr<auth::Source> Auth();
  // The upload limits: none when --timeout was given.
  std::optional<upload::Limits> UploadLimits() const;
  // The root's command path, or the stand-alone name.
  std::string Invoked() const;
  std::string NamedText(std::string_view text) const { return Named(text, Invoked()); }

  // The four client makers of the services the status command probes.
  Result<client::Client> TrainerClient();
  Result<client::Client> EvalClient();
  Result<client::Client> RegistryClient();
  Result<client::Client> GatewayClient();

  std::shared_ptr<Values> opts;
  cli::Command* top = nullptr;
  const std::shared_ptr<Extras>& GivenExtras() const { return hooks_.extras; }

 private:
  Result<void> Build(cli::Command& cmd);

  Hooks hooks_;
  std::once_flag ready_;
  std::optional<Error> ready_err_;
  std::once_flag auth_once_;
  std::shared_ptr<auth::Source> auth_;
};

// The root of the tree with its options and groups. `env` lives as long as the tree.
Result<cli::Command> New(cli::FlagSet* host, std::shared_ptr<Env> env);

// Runs one change to a service under the default wait policy: it is tried again only while
// the request certainly never reached the service; notes go through the printer.
Result<void> Act(cli::Command& cmd, Env& env, std::string_view service,
                 const std::function<Result<void>()>& mutation);

// The status report's row.
struct ServiceProbe {
  std::string Name, URL, Path, Serves;
  bool Up = false;
  std::string Detail, Latency;
};
void Describe(json::Fields& f, ServiceProbe& v);
cli::Command NewStatusCmd(std::shared_ptr<Env> env);

}  // namespace vexa::optimize::command
