// The checks over HTTPS made before a keyset is stored: an issuer's OpenID Connect discovery
// document and the key set it names, or a key set at an address the user gave. Addresses read
// from a discovery document are only followed over http and https, and answers are bounded.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/curlx/curlx.h"
#include "internal/jwtcmd/parts.h"
#include "internal/keys/jwt.h"

namespace vexa::jwtcmd {

namespace {

constexpr int64_t kMaxAnswer = 1048576;

struct Fetched {
  int status = 0;
  std::string body;
  bool truncated = false;
};

Result<Fetched> get(const std::string& url) {
  curlx::Request req;
  req.url = url;
  req.timeout = std::chrono::seconds(15);
  req.max_redirects = 10;
  // Public documents may move to another host; the request carries no credentials.
  req.on_redirect = curlx::AnyHost;
  req.max_body = kMaxAnswer;
  // The same trust as the program's other TLS connections: the system's store, or the file
  // SSL_CERT_FILE names.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') req.ca_file = ca;
  auto resp = curlx::Do(Context::Background(), req);
  if (!resp.ok()) return Error(curlx::Cause(resp.error()));
  return Fetched{resp->status, std::move(resp->body), resp->truncated};
}

std::string withoutTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A text member of the document; a missing member reads as empty.
Result<std::string> textMember(const nlohmann::json& doc, const char* name) {
  auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Errorf("%q is not a text", name);
  return it->get<std::string>();
}

}  // namespace

Result<std::size_t> fetchAndParseJWKS(const std::string& url) {
  auto fetched = get(url);
  if (!fetched.ok()) return Errorf("failed to fetch JWKS from %s: %w", url, fetched.error());
  if (fetched->status != 200) return Errorf("JWKS endpoint %s returned HTTP %d", url, fetched->status);
  if (fetched->truncated) return Errorf("failed to read JWKS response: response is over %d bytes", kMaxAnswer);
  auto keys = keys::ReadJWKS(fetched->body);
  if (!keys.ok()) return Errorf("invalid JWKS document from %s: %w", url, keys.error());
  if (*keys == 0) return Errorf("JWKS from %s contains no keys", url);
  return *keys;
}

Result<void> validateOIDCDiscovery(const std::string& issuer) {
  std::string trimmed = withoutTrailingSlashes(issuer);
  if (!trimmed.starts_with("https://")) return Errorf("issuer %s must be an HTTPS URL", issuer);
  std::string url = trimmed + "/.well-known/openid-configuration";
  auto fetched = get(url);
  if (!fetched.ok()) return Errorf("failed to fetch OIDC discovery document from %s: %w", url, fetched.error());
  if (fetched->status != 200) return Errorf("OIDC discovery endpoint %s returned HTTP %d", url, fetched->status);
  if (fetched->truncated) {
    return Errorf("failed to read OIDC discovery response: response is over %d bytes", kMaxAnswer);
  }
  nlohmann::json doc = nlohmann::json::parse(fetched->body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Errorf("failed to parse OIDC discovery document: %w", Error("the document is not a JSON object"));
  }
  auto docIssuer = textMember(doc, "issuer");
  if (!docIssuer.ok()) return Errorf("failed to parse OIDC discovery document: %w", docIssuer.error());
  auto jwksURI = textMember(doc, "jwks_uri");
  if (!jwksURI.ok()) return Errorf("failed to parse OIDC discovery document: %w", jwksURI.error());
  if (docIssuer->empty()) return Errorf("OIDC discovery document from %s does not contain an issuer field", url);
  if (withoutTrailingSlashes(*docIssuer) != trimmed) {
    return Errorf("OIDC discovery document for issuer %s returned issuer %s", issuer, *docIssuer);
  }
  if (jwksURI->empty()) return Errorf("OIDC discovery document from %s does not contain a jwks_uri field", url);
  auto keys = fetchAndParseJWKS(*jwksURI);
  if (!keys.ok()) {
    return Errorf("failed to fetch JWKS from %s (obtained via OIDC discovery): %w", *jwksURI, keys.error());
  }
  return Ok();
}

}  // namespace vexa::jwtcmd
