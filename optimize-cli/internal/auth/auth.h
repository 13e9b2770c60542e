// The bearer token every request of the optimisation commands carries: which token that is,
// how it is obtained (an access token as given, a refresh or identity token exchanged at the
// platform's management API and cached, or the unsigned development token), how long it is
// kept, and where it may not go: a platform token never travels over plain HTTP to a host
// that is not this machine.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/curlx/curlx.h"

namespace vexa::optimize::auth {

using TimePoint = std::chrono::system_clock::time_point;

inline constexpr ErrorId ErrPlaintext{"refusing to send a platform access token over plain http"};
inline constexpr ErrorId ErrNoPlatformCredential{
    "no platform credential: log in with `vexa auth login`, or set VEXA_ACCESS_TOKEN"};

// The platform's API host and the API group of its management paths.
inline constexpr std::string_view kDefaultAPIHost = "api.vexa.io:443";
inline constexpr std::string_view kAPIGroup = "pelmo.dev";

// The clock; tests replace it.
extern std::function<TimePoint()> now;

struct Token {
  std::string Value;
  bool Dev = false;
  std::optional<TimePoint> Expires;

  // "Bearer VALUE", or "" without a value.
  std::string Bearer() const;
  // Sets Authorization; a token that is not the development token goes over plain HTTP only
  // to a loopback host.
  Result<void> Apply(curlx::Request& req) const;
  // Apply, for a platform token only (ErrNoPlatformCredential otherwise).
  Result<void> ApplyPlatform(curlx::Request& req) const;
  // The hint for an answer with this status: the development token on 401 and 403.
  std::string Hint(int status) const;
  // The `sub` claim of the token read as a JWT (unverified: for naming only), or "".
  std::string Subject() const;

  // Within 300 seconds of its expiry; a token without expiry never is.
  bool stale() const;
  // Known to be accepted still.
  bool valid() const;
};

// "localhost" exactly, or a loopback IP literal; a name that resolves to loopback is not.
bool Loopback(std::string_view host);
// The refusal of a platform credential bound for `url`: plain HTTP to a host that is not
// loopback; nothing when the address may carry one.
std::optional<Error> RefusePlaintext(std::string_view url);
// The platform management API: VEXA_API_URL without trailing slashes, else the https address
// of the platform's API host.
std::string APIURL();
// The development token that services in development mode accept.
std::string DevToken();

// The login the host program holds in ~/.vexa/config.yaml (read only).
struct Login {
  std::string refresh_token;
  std::string api_url;
  std::string project;
  // The context asks for plain HTTP to its own host (api-server-insecure "true").
  bool insecure = false;
};
// For the named context, else the current one; nothing found is no error for the current one.
Result<std::optional<Login>> ReadLogin(std::string_view context);

// The platform project of the host program: VEXA_PROJECT, else the project of the login of the
// named context (else VEXA_CONTEXT, else the current one); nothing when none is set.
Result<std::optional<std::string>> Project(std::string_view context);
// The management API address that belongs to the credential a remote target would use.
Result<std::string> PlatformAPIURL(std::string_view context);

// The management API address of a context's values.
std::string APIURLFor(const std::map<std::string, std::string>& values);

// Turns a refresh token (kind 2) or an identity token (kind 3, with its audience) into an
// access token at `api_url`, through the process's memory and the token cache file. Plain
// HTTP to a host that is not loopback is refused unless `insecure` (the context's own choice).
struct Exchanged {
  std::string token;
  std::optional<TimePoint> expires;
};
Result<Exchanged> Exchange(int kind, std::string_view credential, std::string_view audience,
                           std::string_view api_url, bool insecure = false);
// $XDG_CACHE_HOME (else ~/.cache)/vexa-optimize/access-token.json; "" when there is no home.
std::string CachePath();

// The token source of one invocation: one outcome held per target class (loopback or not),
// renewed when stale; a failure is held and returned again.
class Source : public std::enable_shared_from_this<Source> {
 public:
  using Func = std::function<Result<std::string>()>;
  using ExpiringFunc = std::function<Result<std::pair<std::string, std::optional<TimePoint>>>()>;

  // Resolves credentials itself (environment, host login, development token).
  static std::shared_ptr<Source> Default(std::string context = {});
  static std::shared_ptr<Source> FromFunc(Func f);
  static std::shared_ptr<Source> FromExpiringFunc(ExpiringFunc f);
  // A default source bound to another context; this one when it resolves otherwise or the name
  // is empty.
  std::shared_ptr<Source> InContext(std::string_view context);

  Result<Token> For(std::string_view url);
  // For the request's URL, then Apply; the token comes back also when Apply refuses.
  std::pair<Token, std::optional<Error>> Authorize(curlx::Request& req);

 private:
  struct Outcome {
    Token token;
    std::optional<Error> err;
  };
  Result<Token> Resolve(int target_class);

  std::mutex mu_;
  std::map<int, Outcome> held_;
  std::function<Result<Token>(int)> resolve_;
  bool one_for_all_ = false;
  std::string context_;
};

// The text of a refused redirect from `from` (answered with `status`) to `to`.
Error RedirectError(int status, std::string_view from, std::string_view to);

}  // namespace vexa::optimize::auth
