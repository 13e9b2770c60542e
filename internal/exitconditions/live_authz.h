// The live authorisation probe: asks a running copy of the project's service which HTTP and MCP
// endpoints it exposes, reads the project's Java source for the endpoints that demand a bearer
// token, and calls, without any credentials, the endpoints that can be called safely (every
// GET, and whatever the source protects with a bearer token). Success without credentials is a
// finding (RED); refusals with 401 or 403 are what the condition wants (GREEN); anything else
// leaves it OPEN with what was called, skipped and left unchecked.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/base/result.h"
#include "internal/exitconditions/auditors.h"
#include "internal/exitconditions/locator.h"

namespace vexa::curlx {
class Connections;
}  // namespace vexa::curlx

namespace vexa::exitconditions {

// One endpoint as the service's back office lists it.
struct probeEndpoint {
  std::string Component;  // the fully qualified name of the component's Java class
  std::string Method;     // as listed; "POST" for an MCP endpoint
  std::string Path;       // as listed, path parameters in braces
  bool Public = false;    // the access-control list lets the internet call it
};

// Lists the endpoints of the service at a base URL.
using endpointSource =
    std::function<Result<std::vector<probeEndpoint>>(const std::string& serviceURL)>;

// Installs the real listing (over the back office's gRPC interface); the program's start calls
// it once. Without it the listing fails with "the back-office client is not part of this build".
void SetEndpointSource(endpointSource source);
// The installed listing.
Result<std::vector<probeEndpoint>> backofficeEndpoints(const std::string& serviceURL);

// One entry of an access-control list: a principal ("internet", "all", ...) or a service.
struct principalMatcher {
  bool isPrincipal = false;
  std::string value;
};
// Whether a principal matcher names the internet or all; service matchers never count.
bool aclAllowsInternet(const std::vector<principalMatcher>& allowed);

// The error of a source the routes cannot be read from: an @JWT whose parenthesis never closes.
class sourceReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Route key ("GET /orders/{id}") → whether the route requires a bearer token.
using routeTable = std::map<std::string, bool>;

// The route tables of one evaluation's components, each source file read at most once.
class jwtSources {
 public:
  explicit jwtSources(std::string project) : project_(std::move(project)) {}
  // (requires bearer, found). Throws sourceReadError for an unclosed @JWT.
  std::pair<bool, bool> required(const std::string& component, std::string_view method,
                                 std::string_view path);
  // The component's route table, or nothing when its source cannot be read or matched.
  std::optional<routeTable> read(const std::string& component) const;

 private:
  std::string project_;
  std::map<std::string, std::optional<routeTable>> cache_;
};

// Runs of "/" made one, "/" trimmed at both ends and one put in front.
std::string normalizeRoute(std::string_view path);
// Whether the first "@JWT" of `text` asks for a bearer token; nothing when its parenthesis is
// never closed.
std::optional<bool> jwtRequiresBearer(std::string_view text);
// The arguments of the first @McpEndpoint: (start of "(", just after its ")", found).
std::tuple<size_t, size_t, bool> mcpArgsAt(std::string_view text);
// Whether the first non-blank character at or after `pos` is "(".
bool argsFollow(std::string_view text, size_t pos);

struct authzProbe {
  ServiceLocator loc;
  endpointSource endpoints;
  std::shared_ptr<curlx::Connections> client;

  // Empty when a running service was found, else why not.
  std::string unmet(const std::string& project) const;
  AuditAnswer eval(const std::string& project) const;
};

authzProbe newAuthzProbe(const ServiceLocator& loc);

}  // namespace vexa::exitconditions
