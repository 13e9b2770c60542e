// The compliance status of a project: whether its system complied with its signed control
// contract at a moment, a timeline of the status counts by day or week with the signings in
// the range, and the history of one control as segments of equal status. It only reads; the
// chain, the verdicts and the program holding the system come through the hooks.
//
//   compliance::API api({.Chain = chain, .Verdicts = ledger});
//   api.ServeHTTP(w, r);  // r.path below "/api/companion", such as "/compliance/shop?at=..."
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/base/timefmt.h"
#include "internal/companion/policies/policies.h"
#include "internal/companion/verdicts/verdict.h"

namespace vexa::httpx {
struct Request;
class ResponseWriter;
}  // namespace vexa::httpx

namespace vexa::companion::compliance {

struct ProgramRef {
  std::string id, name;
};

// The system's move into the program.
struct Moved {
  ProgramRef from;
  UnixTime at;
};

// The program bundle being implemented for the system.
struct BeingImplemented {
  int64_t number = 0, cycle = 0;
  std::string fingerprint;
  int64_t controls = 0;
  UnixTime bundleSigned;
};

// The compliance program that holds a project's system.
struct Program {
  std::string id, name, member;
  std::optional<Moved> moved;
  std::optional<BeingImplemented> beingImplemented;
};

struct Options {
  // The project's signed bundles, oldest first, and whether the project is known.
  std::function<Result<std::pair<std::vector<policies::SignedBundle>, bool>>(const std::string& project)> Chain;
  // The project's verdicts; the known flag is not consulted.
  std::function<Result<std::pair<std::vector<verdicts::Verdict>, bool>>(const std::string& project)> Verdicts;
  // The program holding the project's system, none when there is none. May be empty: then
  // no program is looked up.
  std::function<Result<std::optional<compliance::Program>>(const Context& ctx, const std::string& project)> Program;
};

class API {
 public:
  explicit API(Options opts);

  // Answers one GET request whose path, below the companion's prefix, begins "/compliance/".
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const;

  // The answer of a request, encoded, or the error to answer with.
  Result<std::string> dispatch(const Context& ctx, const httpx::Request& r) const;

  // The clock; "now" is its time in UTC cut to whole seconds.
  std::function<std::chrono::system_clock::time_point()> now;

 private:
  Options opts_;
};

}  // namespace vexa::companion::compliance
