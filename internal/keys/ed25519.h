// Ed25519 keys and signatures (RFC 8032, pure: no pre-hash, no context) and their JSON Web Key
// form (RFC 8037, with the RFC 7638 thumbprint). A private key is held as 64 bytes: the 32-byte
// seed followed by the 32-byte public key. Private key bytes never appear in an error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace vexa::keys {

inline constexpr size_t kEd25519SeedSize = 32;
inline constexpr size_t kEd25519PublicSize = 32;
inline constexpr size_t kEd25519PrivateSize = 64;
inline constexpr size_t kEd25519SignatureSize = 64;

// A new key from the system's cryptographic random source.
Result<std::string> NewEd25519();
// The key of a 32-byte seed.
Result<std::string> Ed25519FromSeed(std::string_view seed);
// The public half of a 64-byte private key.
std::string Ed25519Public(std::string_view priv);
// The 64-byte signature of `message`.
Result<std::string> Ed25519Sign(std::string_view priv, std::string_view message);
// Whether `sig` signs `message` under the 32-byte public key; any other key length is refused.
bool Ed25519Verify(std::string_view pub, std::string_view message, std::string_view sig);

// The public JWK as canonical JSON: {"crv":"Ed25519","kty":"OKP","x":...}, which is also the
// thumbprint's input.
std::string PublicJWK(std::string_view pub);
// The private JWK as canonical JSON: {"crv":"Ed25519","d":...,"kty":"OKP","x":...}.
std::string PrivateJWK(std::string_view priv);
// The RFC 7638 thumbprint of the public key: unpadded base64url of the SHA-256 of its JWK.
std::string Thumbprint(std::string_view pub);
// The private key of a private JWK: kty OKP, crv Ed25519, a 32-byte d whose derived public key
// is the JWK's x. Anything else gives none.
std::optional<std::string> KeyFromJWK(std::string_view bytes);
// The public key of a public JWK: kty OKP, crv Ed25519, no d at all, a 32-byte x.
std::optional<std::string> PublicKeyFromJWK(std::string_view bytes);

}  // namespace vexa::keys
