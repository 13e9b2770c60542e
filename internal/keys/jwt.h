// Keys for JSON Web Tokens: the algorithm names a service accepts, the key material made for
// each, and JSON Web Key Set documents (written with private members, read to check a set a
// service will load).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/keys/keys.h"

namespace vexa::keys {

// The algorithm names in the order they are listed. A name starting with "H" is symmetric.
inline constexpr std::array<std::string_view, 12> allJwtAlgorithms = {
    "HMD5", "HS224", "HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "ES256", "ES384", "ES512", "EdDSA",
};

// Exact, case-sensitive membership of the table.
bool IsJwtAlgorithm(std::string_view name);
inline bool IsSymmetricJwtAlgorithm(std::string_view name) { return name.starts_with('H'); }

// `n` bytes from the system's secure random source.
Result<std::string> RandomBytes(std::size_t n);

// New key pairs.
Result<Key> GenerateRSAKey(int bits);
// On P-256, P-384 or P-521 (`bits` 256, 384 or 521).
Result<Key> GenerateECDSAKey(int bits);
Result<Key> GenerateEd25519Key();

// One JSON Web Key: "kid", "alg", "use" and the key's own members, private ones included when
// the key is private. A symmetric key has `secret` set and no `key`.
struct JWK {
  std::string kid;
  std::string alg;
  std::string use = "sig";
  Key key;
  std::string secret;
  bool symmetric = false;

  JWK() = default;
  JWK(JWK&&) noexcept;
  JWK& operator=(JWK&&) noexcept;
  JWK(const JWK&) = delete;
  JWK& operator=(const JWK&) = delete;
  ~JWK();
};

// {"keys": [...]} with two-space indentation and every object's members in name order; byte
// strings in unpadded base64url, elliptic-curve coordinates padded to the curve's size. Keys of
// a type a JSON Web Key cannot express (X25519, RSA of more than two primes) are refused.
Result<std::string> WriteJWKS(const std::vector<JWK>& keys);

// Checks a JSON Web Key Set document and returns how many keys it holds. Accepted keys: "RSA"
// (n, e), "EC" on P-256, P-384 or P-521 (x and y of the curve's size, a point on the curve),
// "OKP" Ed25519 (x of 32 bytes) and "oct" (k not empty). Messages name members, never values.
Result<std::size_t> ReadJWKS(std::string_view document);

}  // namespace vexa::keys
