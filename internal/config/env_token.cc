// The environment token, its hash, and binding the current context to it.
#include "internal/config/env_token.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>

#include "internal/config/config.h"

namespace vexa::config {
namespace env_token_impl {

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace env_token_impl

std::string EnvironmentToken() {
  for (const char* name : {"VEXA_TOKEN", "VEXA_OAUTH_TOKEN", "PELMO_TOKEN"}) {
    std::string v = env_token_impl::Getenv(name);
    if (!v.empty()) return v;
  }
  return {};
}

std::string ExpandHome(std::string_view path, std::string_view home) {
  if (path.empty() || path[0] != '~') return std::string(path);
  std::string_view rest = path.substr(1);
  std::string out(home);
  if (rest.empty()) return out;
  if (rest[0] == '/') rest.remove_prefix(1);
  if (!out.empty() && out.back() != '/') out += '/';
  out += rest;
  return out;
}

std::string RefreshTokenHash(std::string_view token) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
  unsigned char out[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(out, digest, SHA256_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

Result<void> BindEnvironmentToken(Config& config, std::string_view token) {
  std::string hash = RefreshTokenHash(token);
  if (hash == config.GetRefreshTokenHash()) return Ok();
  VEXA_CHECK(config.DeleteCurrentContext());
  return config.SetRefreshTokenHash(hash);
}

}  // namespace vexa::config
