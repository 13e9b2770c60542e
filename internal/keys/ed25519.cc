// Ed25519 through OpenSSL's one-shot EVP interface, which signs and verifies the message itself
// (pure Ed25519), and the JWK texts of its keys.
#include "internal/keys/ed25519.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/base/hash.h"
#include "internal/base/text.h"

namespace vexa::keys {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

const auto* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A string member of a JSON object, trimmed; none when absent or not a string.
std::optional<std::string> textMember(const nlohmann::json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return std::string(text::TrimSpace(it->get<std::string>()));
}

std::optional<nlohmann::json> okpObject(std::string_view bytes) {
  nlohmann::json j = nlohmann::json::parse(text::TrimSpace(bytes), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto kty = j.find("kty");
  auto crv = j.find("crv");
  if (kty == j.end() || !kty->is_string() || kty->get<std::string>() != "OKP") return std::nullopt;
  if (crv == j.end() || !crv->is_string() || crv->get<std::string>() != "Ed25519") return std::nullopt;
  return j;
}

std::optional<std::string> decoded32(const std::optional<std::string>& text) {
  std::string out;
  if (!text || !DecodeBase64URL(*text, &out) || out.size() != 32) return std::nullopt;
  return out;
}

}  // namespace

Result<std::string> Ed25519FromSeed(std::string_view seed) {
  if (seed.size() != kEd25519SeedSize) return Error("an Ed25519 seed is 32 bytes");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytesOf(seed), seed.size()));
  if (!key) return Error("cannot make an Ed25519 key");
  std::string pub(kEd25519PublicSize, '\0');
  size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pub.data()), &len) != 1 ||
      len != kEd25519PublicSize) {
    return Error("cannot derive an Ed25519 public key");
  }
  return std::string(seed) + pub;
}

Result<std::string> NewEd25519() {
  std::string seed(kEd25519SeedSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(seed.data()), static_cast<int>(seed.size())) != 1) {
    return Error("the system's random source failed");
  }
  return Ed25519FromSeed(seed);
}

std::string Ed25519Public(std::string_view priv) {
  return priv.size() == kEd25519PrivateSize ? std::string(priv.substr(kEd25519SeedSize)) : std::string();
}

Result<std::string> Ed25519Sign(std::string_view priv, std::string_view message) {
  if (priv.size() != kEd25519PrivateSize) return Error("an Ed25519 private key is 64 bytes");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytesOf(priv), kEd25519SeedSize));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return Error("cannot sign with the Ed25519 key");
  }
  std::string sig(kEd25519SignatureSize, '\0');
  size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, bytesOf(message),
                     message.size()) != 1 ||
      len != kEd25519SignatureSize) {
    return Error("cannot sign with the Ed25519 key");
  }
  return sig;
}

bool Ed25519Verify(std::string_view pub, std::string_view message, std::string_view sig) {
  if (pub.size() != kEd25519PublicSize || sig.size() != kEd25519SignatureSize) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(pub), pub.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), bytesOf(sig), sig.size(), bytesOf(message), message.size()) == 1;
}

std::string PublicJWK(std::string_view pub) {
  return R"({"crv":"Ed25519","kty":"OKP","x":")" + EncodeBase64URL(pub) + R"("})";
}

std::string PrivateJWK(std::string_view priv) {
  return R"({"crv":"Ed25519","d":")" + EncodeBase64URL(priv.substr(0, kEd25519SeedSize)) + R"(","kty":"OKP","x":")" +
         EncodeBase64URL(Ed25519Public(priv)) + R"("})";
}

std::string Thumbprint(std::string_view pub) {
  std::string hex = Sha256Hex(PublicJWK(pub));
  std::string raw;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return EncodeBase64URL(raw);
}

std::optional<std::string> KeyFromJWK(std::string_view bytes) {
  auto j = okpObject(bytes);
  if (!j) return std::nullopt;
  auto seed = decoded32(textMember(*j, "d"));
  if (!seed) return std::nullopt;
  auto key = Ed25519FromSeed(*seed);
  if (!key.ok()) return std::nullopt;
  auto x = j->find("x");
  if (x == j->end() || !x->is_string() || x->get<std::string>() != EncodeBase64URL(Ed25519Public(*key))) {
    return std::nullopt;
  }
  return *key;
}

std::optional<std::string> PublicKeyFromJWK(std::string_view bytes) {
  auto j = okpObject(bytes);
  if (!j || j->contains("d")) return std::nullopt;
  return decoded32(textMember(*j, "x"));
}

}  // namespace vexa::keys
