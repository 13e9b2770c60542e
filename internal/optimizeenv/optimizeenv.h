// Where the optimisation services are for the signed-in login, and how they are read: each
// surface's address (its variable, the address found for the login, or the default), the
// refusal to carry the access token in the clear, the environment of the optimisation
// commands the companion runs, and one authenticated request whose every failure is a
// status error with the HTTP status it deserves.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/curlx/curlx.h"
#include "internal/httpx/http.h"

namespace vexa::optimizeenv {

// The name of one optimisation service surface ("trainer", "gateway"...).
using Surface = std::string;
// The identifier of an optimisation feature; the console's relay defines them.
using Feature = std::string;

inline constexpr ErrorId kErrNotEnabled{
    "Vexa Optimize is not enabled; start the local console with --enable-optimize"};
// 503 "still finding Vexa Optimize for this login".
const Error& ErrFinding();

// Surface -> its own address variable, for the six surfaces that have one.
const std::vector<std::pair<std::string, std::string>>& AddressVariables();

// The optimisation commands' address of a surface: its variable, VEXA_OPTIMIZE_URL, a fresh
// loopback dev-mode service file, else its loopback default. Unknown surfaces fail.
Result<std::string> DefaultAddress(std::string_view surface);
// The same with the reference time of the dev-mode file's freshness given.
Result<std::string> DefaultAddressAt(std::string_view surface,
                                     std::chrono::system_clock::time_point now);

// Where an address came from.
enum class AddressSource { kVariable = 1, kProject = 2, kLocalDev = 3, kDefault = 4 };
// "variable", "project", "local dev", "default", else "AddressSource(N)".
std::string AddressSourceText(AddressSource source);
struct Resolved {
  std::string address;
  AddressSource source;
};
// DefaultAddressAt with where the address came from.
Result<Resolved> ResolveAddressAt(std::string_view surface,
                                  std::chrono::system_clock::time_point now);
// The address of a surface for the optimisation commands: a region is refused (these addresses
// come from the environment, not from a project's regions), else DefaultAddress.
Result<std::string> EnvironmentAddress(std::string_view surface, std::string_view region);

// Answers 404 {"error": kErrNotEnabled}.
void RefuseNotEnabled(httpx::ResponseWriter& w);
// Refuses (400) a request for another CLI context than the console's own.
std::optional<Error> OnlyOwn(std::string_view own, std::string_view asked);
// True when the surface's address variable or VEXA_OPTIMIZE_URL is set.
bool Configured(std::string_view surface);
// The value of VEXA_OPTIMIZE_URL.
std::string ProjectAddress();
// The environment ("NAME=value" entries) without any address variable.
std::vector<std::string> WithoutAddresses(const std::vector<std::string>& env);

using AddressFunc = std::function<Result<std::string>(std::string_view surface)>;
// The environment for an optimisation command: addresses replaced by the given function's.
Result<std::vector<std::string>> Environ(const std::vector<std::string>& env,
                                         const AddressFunc& address);

// True when a token sent to `address` would travel in the clear.
bool InTheClear(std::string_view address);
// 503 "<what> at <address> must use https, since reads carry your access token".
Error RefuseInTheClear(std::string_view what, std::string_view address);
// The address fit for messages: any password replaced by "xxxxx".
std::string Redacted(std::string_view address);

// The optimisation environment found for the current login, shared by the console's relay
// and the companion.
class Resolver {
 public:
  void Discover(std::string_view address);
  void Finding();
  void Withhold(std::string_view reason);
  std::string Discovered() const;
  std::optional<Error> Withheld() const;
  Result<std::string> Address(std::string_view surface) const;
  bool Configured(std::string_view surface, std::string_view address) const;

 private:
  mutable std::shared_mutex mu_;
  std::string discovered_;
  std::optional<Error> withheld_;
};

// Settings of the HTTP client a Reader sends with; redirects are never followed.
struct Client {
  std::chrono::milliseconds Timeout{0};
};
Client NewClient();

struct SendRequest {
  std::string Method;
  std::string Base;
  std::string Path;
  std::string Query;
  httpx::Header Header;
  std::string Body;
  // At most this many bytes of the answer's body are read; past it the answer comes back cut
  // there and marked `truncated`, so no service can make the reader hold an unbounded body.
  // 0: no cap.
  int64_t MaxBody = 0;
};

struct Reader {
  AddressFunc Address;                                                         // required
  std::function<bool(std::string_view surface, std::string_view address)> Configured;  // required
  std::function<Result<std::string>(const Context&)> Token;                    // required
  std::optional<optimizeenv::Client> Client;
  std::function<void(const std::string& line)> Logf;

  // The surface's base address without trailing "/", or 503.
  Result<std::string> Base(std::string_view surface) const;
  Result<curlx::Response> Get(const Context& ctx, std::string_view surface, std::string_view base,
                              std::string_view path, std::string_view query,
                              int64_t max_body = 0) const;
  Result<curlx::Response> Send(const Context& ctx, std::string_view surface,
                               const SendRequest& req) const;

 private:
  Result<curlx::Response> DoSend(const Context& ctx, std::string_view surface,
                                 const SendRequest& req) const;
  Result<std::string> Bearer(const Context& ctx, std::string_view base, bool configured) const;
  void Log(const std::string& line) const;
};

// The unsigned development token that local optimisation services accept: {"alg":"none"},
// claims exp (now + 3600 s), iat and sub "dev/local". Only ever sent to loopback addresses.
std::string DevToken(std::chrono::system_clock::time_point now);

}  // namespace vexa::optimizeenv
