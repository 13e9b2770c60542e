// Plain HTTPS requests to a region's container registry: its management endpoints (listing,
// deleting and checking repositories) and the pull-token requests of the registry commands.
// It supplies the credentials each endpoint wants and turns every answer other than 200 into
// an error that carries the status line and the answer's text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/result.h"
#include "internal/config/config.h"

namespace vexa::curlx {
struct Request;
}  // namespace vexa::curlx

namespace vexa::client {

class Client;

// What the administrative repository check sends when no source of the system-roles token was
// given.
inline constexpr ErrorId kErrNoSystemRolesToken{"no source of the system-roles token"};

// The answer of the repository checks: {"exist": bool}.
struct RepoExistsResp {
  bool Exist = false;
};

// Reads a repository check's answer. A missing or null "exist" reads as false; anything that
// is not such an object fails.
Result<RepoExistsResp> ParseRepoExistsResp(std::string_view body);

// Whether a repository exists and, when it does, its full name ("<host>/<path>").
struct RepoExists {
  bool exists = false;
  std::string fullName;
};

class HTTP {
 public:
  // The system-roles token comes from the management client's cache (renewed when it nears its
  // end) unless the caller sets another source.
  HTTP(std::shared_ptr<config::Config> conf, std::shared_ptr<Client> managementClient);

  std::shared_ptr<config::Config> Conf;
  std::shared_ptr<Client> ManagementClient;

  // The administrative check's second credential; unset (no management client, or cleared),
  // that check fails with kErrNoSystemRolesToken.
  std::function<Result<std::string>()> SystemRolesToken;
  // A PEM bundle to trust instead of the system's roots (empty: SSL_CERT_FILE when set, else
  // the system's roots).
  std::string CAFile;

  // The registry token of the cache while it stays valid for 5 more minutes; otherwise a new
  // one from the control plane, stored in the cache first.
  Result<std::string> GetCachedContainerRegistryToken();

  // Each sends one request without a body and answers the body of a 200 answer.
  // Basic authentication, user "_", the registry token as password.
  Result<std::string> PlcrBasicAuthRequest(std::string_view method, const std::string& url);
  // The user's access token (when the control plane wants one) and the system-roles token.
  Result<std::string> PlcrAdminBearerAuthRequest(std::string_view method, const std::string& url);
  // A GET with `token` as bearer token.
  Result<std::string> BearerAuthRequest(const std::string& url, const std::string& token);

  // Whether the repository of `owner` (and `project`, when not empty) exists in the registry
  // at `registryHost`.
  Result<RepoExists> PlcrRepoExists(std::string_view registryHost, std::string_view owner,
                                    std::string_view project);
  // The same check for an owner's repository through the operators' endpoint.
  Result<RepoExists> AdminPlcrRepoExists(std::string_view registryHost, std::string_view owner);

 private:
  Result<std::string> requestWithCallback(std::string_view method, const std::string& url,
                                          const std::function<Result<void>(curlx::Request&)>& prepare);
  Result<RepoExists> repoExists(std::string_view registryHost, std::string_view endpoint,
                                const std::string& path, bool admin);
};

}  // namespace vexa::client
