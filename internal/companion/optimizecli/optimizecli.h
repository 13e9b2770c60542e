// The companion's one builder of `vexa optimize ...` children. The console changes, and for a
// few reads asks, the optimisation services by running this same program under its own login:
// the child gets the console's context, files, host and transport switches as global flags and
// the service addresses found for that login in its environment. Words that would make it run
// as another login or against another address are refused, a batch script is never run, and
// what the child prints is capped.
//
//   optimizecli::Runner runner = ...;                 // built once by the companion host
//   VEXA_TRY(std::string out, runner.ReadArgs(ctx, {"registry", "datasets", "list"}, 8 << 20));
//   json::Any value = optimizecli::Answer(out);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/json_any.h"
#include "internal/base/result.h"
#include "internal/companion/processes/command.h"

namespace vexa::companion::optimizecli {

inline constexpr ErrorId kErrBatchScript{
    "vexa resolves to a batch script, which cannot be passed values safely"};
inline constexpr ErrorId kErrTooLarge{"printed more than its limit"};
// The identity of ReadArgs' errors, whose text names the command the caller asked for.
inline constexpr ErrorId kErrRun{"vexa optimize failed"};

// The flags a command may not set, because the console's own login and addresses decide them.
const std::vector<std::string>& LoginFlags();

// Where each optimisation service lives for the console's login.
using AddressFunc = std::function<Result<std::string>(std::string_view surface)>;

// A plain value, copied into every area that runs optimisation commands; it holds no state.
struct Runner {
  std::string CLIContext;  // empty: none named
  std::string ConfigFile;  // empty: the default
  std::string CacheFile;   // empty: the default
  std::string Host;        // empty: the default
  bool Insecure = false;
  bool Unauthenticated = false;
  bool UseGrpcWeb = false;
  // The optimisation features are switched on for this console.
  bool Enabled = false;
  // Unset: the optimisation commands' own default address of each service.
  AddressFunc Address;

  // The console's login as global flags, in their fixed order.
  std::vector<std::string> GlobalFlags() const;

  // An unstarted child for `optimize <words>` bound to `ctx`: the caller's old spend words
  // rewritten, login flags refused, the environment carrying this login's service addresses.
  Result<processes::Cmd> Command(const Context& ctx, const std::vector<std::string>& words) const;
  // The error Command would give for its environment, or none.
  std::optional<Error> Ready() const;
  // A child whose every service is the one candidate address; the words pass as they are.
  Result<processes::Cmd> ProbeCommand(const Context& ctx, std::string_view address,
                                      const std::vector<std::string>& words) const;
  // `routes list --project=<project> -o json`.
  Result<processes::Cmd> RoutesCommand(const Context& ctx, std::string_view project) const;
  // The address (password masked) of the service the words reach; empty when none or unknown.
  std::string Reaches(const std::vector<std::string>& words) const;
  // Runs `optimize <words>` and gives what it printed; errors name "vexa optimize <words>".
  Result<std::string> ReadArgs(const Context& ctx, const std::vector<std::string>& words,
                               int64_t limit) const;

 private:
  Result<std::string> address(std::string_view surface) const;
};

// An output sink that keeps at most `Limit` bytes and never fails a write: the child runs on
// to its own end and the excess is dropped. Has one writer; read it once the run has ended.
class Capped : public processes::Writer {
 public:
  explicit Capped(int64_t limit) : Limit(limit) {}
  int64_t Limit;
  bool Over = false;  // set once anything was cut

  void Write(std::string_view piece) override { (void)Put(piece); }
  // Keeps what fits and reports the whole piece as written.
  size_t Put(std::string_view piece);
  const std::string& String() const { return kept_; }
  const std::string& Bytes() const { return kept_; }

 private:
  std::string kept_;
};

// Refuses a child whose program is a ".bat" or ".cmd" file, before it is started.
std::optional<Error> RefuseBatchScript(const processes::Cmd& child);

struct Captured {
  std::shared_ptr<Capped> Stdout;
  std::shared_ptr<Capped> Stderr;  // 64 KiB
  std::optional<Error> err;        // the run's error
};
// Runs the child to its end with its output in capped sinks.
Captured Capture(processes::Cmd child, int64_t limit);

// Capture with its outcome sorted into one error: a batch script, output over the limit, the
// caller's passed deadline, or the child's trimmed standard error (else its exit status).
Result<std::string> Read(const Context& ctx, processes::Cmd child, int64_t limit);

// The error with a status: unchanged when anything in its chain carries one, else given
// `status`.
Error Failure(const Error& err, int status);

// What a child printed as a JSON value (numbers as doubles): the one JSON value it holds, else
// the text without white space around it as a string.
json::Any Answer(std::string_view printed);

// The model gateway the console settings name for a CLI context; empty when none (or the
// settings cannot be read).
std::string CLIGateway(const std::string& settings_path, std::string_view context);
// True for an http or https URL with a host and without quotes or backslashes.
bool UsableGateway(std::string_view address);

// The program the children run: this program when its name begins with "vexa", else "vexa"
// from the search path.
std::string RealVexaExecutable();
// Replaces the program the children run (tests); null restores RealVexaExecutable.
void SetVexaExecutable(std::function<std::string()> program);

}  // namespace vexa::companion::optimizecli
