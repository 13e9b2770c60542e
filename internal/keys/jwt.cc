// JWT key material and JSON Web Key Sets: generation from the system's secure random source, the
// writer with private members, and the reader that checks a set before a service is pointed at
// it. Decoded key bytes are wiped once used.
#include "internal/keys/jwt.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/base/format.h"
#include "internal/keys/key_impl.h"

namespace vexa::keys {

bool IsJwtAlgorithm(std::string_view name) {
  return std::find(allJwtAlgorithms.begin(), allJwtAlgorithms.end(), name) != allJwtAlgorithms.end();
}

Result<std::string> RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return LastCryptoError();
  }
  return out;
}

Result<Key> GenerateRSAKey(int bits) {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
  if (pkey == nullptr) return LastCryptoError();
  return WrapKey(pkey);
}

Result<Key> GenerateECDSAKey(int bits) {
  const char* curve = bits == 256 ? "P-256" : bits == 384 ? "P-384" : bits == 521 ? "P-521" : nullptr;
  if (curve == nullptr) return Errorf("no curve of %d bits", bits);
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve);
  if (pkey == nullptr) return LastCryptoError();
  return WrapKey(pkey);
}

Result<Key> GenerateEd25519Key() {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (pkey == nullptr) return LastCryptoError();
  return WrapKey(pkey);
}

JWK::JWK(JWK&& o) noexcept
    : kid(std::move(o.kid)),
      alg(std::move(o.alg)),
      use(std::move(o.use)),
      key(std::move(o.key)),
      secret(std::move(o.secret)),
      symmetric(o.symmetric) {
  o.secret.clear();
}

JWK& JWK::operator=(JWK&& o) noexcept {
  if (this != &o) {
    Cleanse(secret);
    kid = std::move(o.kid);
    alg = std::move(o.alg);
    use = std::move(o.use);
    key = std::move(o.key);
    secret = std::move(o.secret);
    symmetric = o.symmetric;
    o.secret.clear();
  }
  return *this;
}

JWK::~JWK() { Cleanse(secret); }

namespace {

// A big-number parameter of the key as unpadded base64url of its big-endian bytes, padded to
// `width` bytes when `width` is not 0; false when the key has no such parameter.
bool BigParam(EVP_PKEY* pkey, const char* name, std::size_t width, std::string* out) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1 || bn == nullptr) {
    ERR_clear_error();
    return false;
  }
  std::size_t len = width != 0 ? width : static_cast<std::size_t>(BN_num_bytes(bn));
  if (len == 0) len = 1;
  std::string bytes(len, '\0');
  int written = BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(len));
  BN_clear_free(bn);
  if (written < 0) {
    Cleanse(bytes);
    return false;
  }
  *out = EncodeBase64URL(bytes);
  Cleanse(bytes);
  return true;
}

// The curve's JOSE name and its coordinate size in bytes.
struct Curve {
  const char* jose;
  const char* group;
  std::size_t size;
};
constexpr Curve kCurves[] = {
    {"P-256", "prime256v1", 32},
    {"P-384", "secp384r1", 48},
    {"P-521", "secp521r1", 66},
};

const Curve* CurveOfGroup(const std::string& group) {
  for (const Curve& c : kCurves) {
    if (group == c.group) return &c;
  }
  return nullptr;
}

bool RawKey(EVP_PKEY* pkey, bool priv, std::string* out) {
  std::size_t len = 0;
  auto get = priv ? EVP_PKEY_get_raw_private_key : EVP_PKEY_get_raw_public_key;
  if (get(pkey, nullptr, &len) != 1) {
    ERR_clear_error();
    return false;
  }
  std::string bytes(len, '\0');
  if (get(pkey, reinterpret_cast<unsigned char*>(bytes.data()), &len) != 1) {
    ERR_clear_error();
    return false;
  }
  bytes.resize(len);
  *out = EncodeBase64URL(bytes);
  Cleanse(bytes);
  return true;
}

using Members = std::map<std::string, std::string>;

Result<void> KeyMembers(const JWK& jwk, Members& m) {
  if (jwk.symmetric) {
    m["kty"] = "oct";
    m["k"] = EncodeBase64URL(jwk.secret);
    return Ok();
  }
  EVP_PKEY* pkey = PKey(jwk.key);
  if (pkey == nullptr) return Error("no key");
  switch (jwk.key.kind()) {
    case Key::Kind::kRSA: {
      std::string extra;
      if (BigParam(pkey, OSSL_PKEY_PARAM_RSA_FACTOR3, 0, &extra)) {
        return Error("RSA keys of more than two primes have no JSON Web Key form");
      }
      m["kty"] = "RSA";
      if (!BigParam(pkey, OSSL_PKEY_PARAM_RSA_N, 0, &m["n"]) || !BigParam(pkey, OSSL_PKEY_PARAM_RSA_E, 0, &m["e"])) {
        return Error("the RSA key has no modulus or exponent");
      }
      std::string d;
      if (BigParam(pkey, OSSL_PKEY_PARAM_RSA_D, 0, &d)) {
        m["d"] = std::move(d);
        const std::pair<const char*, const char*> priv[] = {
            {"p", OSSL_PKEY_PARAM_RSA_FACTOR1},      {"q", OSSL_PKEY_PARAM_RSA_FACTOR2},
            {"dp", OSSL_PKEY_PARAM_RSA_EXPONENT1},   {"dq", OSSL_PKEY_PARAM_RSA_EXPONENT2},
            {"qi", OSSL_PKEY_PARAM_RSA_COEFFICIENT1},
        };
        for (const auto& [member, param] : priv) {
          if (!BigParam(pkey, param, 0, &m[member])) return Errorf("the RSA key has no %s", member);
        }
      }
      return Ok();
    }
    case Key::Kind::kECDSA: {
      char group[64] = {0};
      std::size_t glen = 0;
      if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &glen) != 1) {
        ERR_clear_error();
        return Error("the EC key names no curve");
      }
      const Curve* curve = CurveOfGroup(group);
      if (curve == nullptr) return Errorf("unsupported curve %s", group);
      m["kty"] = "EC";
      m["crv"] = curve->jose;
      if (!BigParam(pkey, OSSL_PKEY_PARAM_EC_PUB_X, curve->size, &m["x"]) ||
          !BigParam(pkey, OSSL_PKEY_PARAM_EC_PUB_Y, curve->size, &m["y"])) {
        return Error("the EC key has no public point");
      }
      std::string d;
      if (BigParam(pkey, OSSL_PKEY_PARAM_PRIV_KEY, curve->size, &d)) m["d"] = std::move(d);
      return Ok();
    }
    case Key::Kind::kEd25519: {
      m["kty"] = "OKP";
      m["crv"] = "Ed25519";
      if (!RawKey(pkey, false, &m["x"])) return Error("the Ed25519 key has no public half");
      std::string d;
      if (RawKey(pkey, true, &d)) m["d"] = std::move(d);
      return Ok();
    }
    default:
      return Errorf("unsupported key type %s", jwk.key.TypeName());
  }
}

// A JSON string; base64url members never need escaping, names and ids may.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += Sprintf("\\u%04x", static_cast<int>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

void WipeMembers(Members& m) {
  for (auto& [name, value] : m) Cleanse(value);
}

}  // namespace

Result<std::string> WriteJWKS(const std::vector<JWK>& keys) {
  // Written by hand rather than through a JSON library so that no copy of a private member is
  // left unwiped in a library's buffers.
  std::string out = "{\n  \"keys\": [";
  bool first = true;
  for (const JWK& jwk : keys) {
    Members m;
    auto filled = KeyMembers(jwk, m);
    if (!filled.ok()) {
      WipeMembers(m);
      Cleanse(out);
      return filled.error();
    }
    m["kid"] = jwk.kid;
    m["alg"] = jwk.alg;
    m["use"] = jwk.use;
    out += first ? "\n    {" : ",\n    {";
    first = false;
    bool firstMember = true;
    for (const auto& [name, value] : m) {
      out += firstMember ? "\n      " : ",\n      ";
      firstMember = false;
      out += Quoted(name) + ": " + Quoted(value);
    }
    out += "\n    }";
    WipeMembers(m);
  }
  out += keys.empty() ? "]\n}" : "\n  ]\n}";
  return out;
}

namespace {

Result<std::string> Member(const nlohmann::json& key, const char* name) {
  auto it = key.find(name);
  if (it == key.end() || !it->is_string()) return Errorf("missing %q", name);
  std::string bytes;
  if (!DecodeBase64URL(it->get_ref<const std::string&>(), &bytes)) return Errorf("%q is not base64url", name);
  return bytes;
}

// Whether (x, y) is a point of the curve: the library refuses to build a key of any other point.
bool OnCurve(const Curve& curve, const std::string& x, const std::string& y) {
  std::string point = "\x04" + x + y;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  if (bld == nullptr) return false;
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, curve.group, 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  OSSL_PARAM_BLD_free(bld);
  if (params == nullptr) return false;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* pkey = nullptr;
  bool ok = ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
            EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  if (ok) {
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new(pkey, nullptr);
    ok = check != nullptr && EVP_PKEY_public_check(check) == 1;
    EVP_PKEY_CTX_free(check);
  }
  EVP_PKEY_free(pkey);
  ERR_clear_error();
  return ok;
}

Result<void> CheckKey(const nlohmann::json& key) {
  if (!key.is_object()) return Error("a key is not a JSON object");
  auto kty = key.find("kty");
  if (kty == key.end() || !kty->is_string()) return Errorf("missing %q", "kty");
  const std::string& type = kty->get_ref<const std::string&>();
  if (type == "RSA") {
    VEXA_TRY(std::string n, Member(key, "n"));
    VEXA_TRY(std::string e, Member(key, "e"));
    if (n.empty() || e.empty()) return Error("the RSA key has an empty modulus or exponent");
    return Ok();
  }
  if (type == "EC") {
    auto crv = key.find("crv");
    if (crv == key.end() || !crv->is_string()) return Errorf("missing %q", "crv");
    const Curve* curve = nullptr;
    for (const Curve& c : kCurves) {
      if (*crv == c.jose) curve = &c;
    }
    if (curve == nullptr) return Errorf("unsupported curve %q", crv->get<std::string>());
    VEXA_TRY(std::string x, Member(key, "x"));
    VEXA_TRY(std::string y, Member(key, "y"));
    if (x.size() != curve->size || y.size() != curve->size) {
      return Errorf("the coordinates of a %s key are %d bytes long", curve->jose, curve->size);
    }
    if (!OnCurve(*curve, x, y)) return Errorf("the point is not on the curve %s", curve->jose);
    return Ok();
  }
  if (type == "OKP") {
    auto crv = key.find("crv");
    if (crv == key.end() || !crv->is_string()) return Errorf("missing %q", "crv");
    if (*crv != "Ed25519") return Errorf("unsupported curve %q", crv->get<std::string>());
    VEXA_TRY(std::string x, Member(key, "x"));
    if (x.size() != 32) return Error("the x of an Ed25519 key is 32 bytes long");
    return Ok();
  }
  if (type == "oct") {
    VEXA_TRY(std::string k, Member(key, "k"));
    bool empty = k.empty();
    Cleanse(k);
    if (empty) return Error("the oct key is empty");
    return Ok();
  }
  return Errorf("unsupported key type %q", type);
}

}  // namespace

Result<std::size_t> ReadJWKS(std::string_view document) {
  nlohmann::json doc = nlohmann::json::parse(document, nullptr, false);
  // The parser's own message would quote the text around the fault, which may be key material.
  if (doc.is_discarded()) return Error("the document is not JSON");
  if (!doc.is_object()) return Error("the document is not a JSON object");
  auto keys = doc.find("keys");
  if (keys == doc.end() || keys->is_null()) return std::size_t{0};
  if (!keys->is_array()) return Error("\"keys\" is not a list");
  for (std::size_t i = 0; i < keys->size(); ++i) {
    auto checked = CheckKey((*keys)[i]);
    if (!checked.ok()) return Errorf("key %d: %w", i + 1, checked.error());
  }
  return keys->size();
}

}  // namespace vexa::keys
