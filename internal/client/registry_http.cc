// The container registry's management requests: credentials, the whole-request time limit,
// the 503 retry, status checks and the repository checks.
#include "internal/client/registry_http.h"


#include <chrono>
#include <cstdlib>

#include "internal/base/base64.h"
#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/urlx.h"
#include "internal/client/client.h"
#include "internal/curlx/retry.h"
#include "internal/curlx/curlx.h"
#include "internal/httpx/http.h"
#include "pelmo/auth/v1/auth.pb.h"

namespace vexa::client {

namespace registry_impl {

// Covers every try of one request, reading the answers included.
constexpr std::chrono::seconds kRequestLimit{10};
// A cached registry token is renewed this long before it expires, so that it cannot run out
// while a push or pull is under way.
constexpr std::chrono::minutes kTokenMargin{5};

std::string StatusLine(int status) {
  std::string_view reason = httpx::StatusText(status);
  if (reason.empty()) return Sprintf("%d", static_cast<int64_t>(status));
  return Sprintf("%d %s", static_cast<int64_t>(status), std::string(reason));
}

}  // namespace registry_impl

Result<RepoExistsResp> ParseRepoExistsResp(std::string_view body) {
  VEXA_TRY(auto doc, json::Parse(body));
  RepoExistsResp out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return Error("cannot read the repository check: the answer is not a JSON object");
  auto it = doc.find("exist");
  if (it == doc.end() || it->is_null()) return out;
  if (!it->is_boolean()) return Error("cannot read the repository check: \"exist\" is not a boolean");
  out.Exist = it->get<bool>();
  return out;
}

HTTP::HTTP(std::shared_ptr<config::Config> conf, std::shared_ptr<Client> managementClient)
    : Conf(std::move(conf)), ManagementClient(std::move(managementClient)) {
  if (ManagementClient) {
    SystemRolesToken = [c = ManagementClient] { return c->AdminGetCachedSystemRolesToken(); };
  }
}

Result<std::string> HTTP::GetCachedContainerRegistryToken() {
  config::TokenValue cached = Conf->GetContainerRegistryToken();
  if (!cached.token.empty() && config::Now() + registry_impl::kTokenMargin <= cached.expiry) {
    return cached.token;
  }
  auto created = ManagementClient->CreateContainerRegistryToken();
  if (!created.ok()) return Errorf("could not retrieve container registry access token: %v", created.error());
  const std::string& token = created->first.token();
  VEXA_CHECK(Conf->SaveContainerRegistryToken(token, created->second));
  return token;
}

Result<std::string> HTTP::requestWithCallback(std::string_view method, const std::string& url,
                                              const std::function<Result<void>(curlx::Request&)>& prepare) {
  curlx::Request req;
  req.method = std::string(method);
  req.url = url;
  // The registry is reached directly; a proxy named in the environment is not used.
  req.no_proxy = true;
  if (!CAFile.empty()) {
    req.ca_file = CAFile;
  } else if (const char* env = std::getenv("SSL_CERT_FILE"); env != nullptr && *env != '\0') {
    req.ca_file = env;
  }
  VEXA_CHECK(prepare(req));

  auto [ctx, cancel] = WithTimeout(Context::Background(), registry_impl::kRequestLimit);
  std::function<Result<curlx::Response>(int)> once = [&](int) { return curlx::Do(ctx, req); };
  std::function<int(const curlx::Response&)> statusOf = [](const curlx::Response& r) { return r.status; };
  auto resp = curlx::WithRetryOn503(ctx, curlx::RetryMode::kRetryOn503, once, statusOf);
  cancel();
  if (!resp.ok()) return resp.error();
  if (resp->status != 200) {
    return Errorf("HTTP Error: %s - %s", registry_impl::StatusLine(resp->status), resp->body);
  }
  return std::move(resp->body);
}

Result<std::string> HTTP::PlcrBasicAuthRequest(std::string_view method, const std::string& url) {
  return requestWithCallback(method, url, [this](curlx::Request& req) -> Result<void> {
    auto token = GetCachedContainerRegistryToken();
    if (!token.ok()) return Errorf("could not retrieve container registry token: %v", token.error());
    req.header.Set("Authorization", "Basic " + EncodeBase64("_:" + *token));
    return Ok();
  });
}

Result<std::string> HTTP::PlcrAdminBearerAuthRequest(std::string_view method, const std::string& url) {
  return requestWithCallback(method, url, [this](curlx::Request& req) -> Result<void> {
    if (ManagementClient->IsAuthRequired()) {
      VEXA_TRY(auto access, ManagementClient->GetCachedAccessTokenContext(Context::Background()));
      req.header.Set("Authorization", "Bearer " + access.first);
    }
    if (!SystemRolesToken) return kErrNoSystemRolesToken;
    VEXA_TRY(auto systemRoles, SystemRolesToken());
    req.header.Set("pelmo-system-roles-token", systemRoles);
    return Ok();
  });
}

Result<std::string> HTTP::BearerAuthRequest(const std::string& url, const std::string& token) {
  return requestWithCallback("GET", url, [&token](curlx::Request& req) -> Result<void> {
    req.header.Set("Authorization", "Bearer " + token);
    return Ok();
  });
}

Result<RepoExists> HTTP::repoExists(std::string_view registryHost, std::string_view endpoint,
                                    const std::string& path, bool admin) {
  // The registry reads the query value back unescaped, so a path can never reach past it.
  std::string url = "https://" + std::string(registryHost) + std::string(endpoint) + url::QueryEscape(path);
  VEXA_TRY(auto body, admin ? PlcrAdminBearerAuthRequest("GET", url) : PlcrBasicAuthRequest("GET", url));
  VEXA_TRY(auto resp, ParseRepoExistsResp(body));
  if (!resp.Exist) return RepoExists{};
  return RepoExists{true, std::string(registryHost) + "/" + path};
}

Result<RepoExists> HTTP::PlcrRepoExists(std::string_view registryHost, std::string_view owner,
                                        std::string_view project) {
  if (owner.empty()) return Error("please provide owner");
  if (owner.find('/') != std::string_view::npos) return Errorf("invalid owner: %s", owner);
  if (project.find('/') != std::string_view::npos) return Errorf("invalid project: %s", project);
  std::string path(owner);
  if (!project.empty()) path += "/" + std::string(project);
  return repoExists(registryHost, "/management/repo-exists?path=", path, false);
}

Result<RepoExists> HTTP::AdminPlcrRepoExists(std::string_view registryHost, std::string_view owner) {
  if (owner.empty()) return Error("please provide owner");
  if (owner.find('/') != std::string_view::npos) return Errorf("invalid owner: %s", owner);
  return repoExists(registryHost, "/management/admin-repo-exists?path=", std::string(owner), true);
}

}  // namespace vexa::client
