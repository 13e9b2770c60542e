// Parsing certificates and keys out of PEM text, matching a key pair, and writing keys in the
// encodings the platform's proxy loads (PKIX public keys, PKCS #8 private keys).
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "internal/base/format.h"
#include "internal/keys/key_impl.h"

namespace vexa::keys {

Key WrapKey(EVP_PKEY* pkey) { return Key(std::make_shared<const Key::Impl>(pkey)); }

Error LastCryptoError() {
  unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return Error(reason != nullptr ? reason : "malformed data");
}

std::string TakeDER(unsigned char* der, int len) {
  std::string out;
  if (der != nullptr && len > 0) {
    out.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
    OPENSSL_cleanse(der, static_cast<std::size_t>(len));
  }
  OPENSSL_free(der);
  return out;
}

Key::Key() = default;
Key::~Key() = default;
Key::Key(const Key&) = default;
Key& Key::operator=(const Key&) = default;
Key::Key(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

Key::Kind Key::kind() const {
  if (impl_ == nullptr) return Kind::kOther;
  switch (EVP_PKEY_get_base_id(impl_->pkey)) {
    case EVP_PKEY_RSA:
      return Kind::kRSA;
    case EVP_PKEY_EC:
      return Kind::kECDSA;
    case EVP_PKEY_ED25519:
      return Kind::kEd25519;
    default:
      return Kind::kOther;
  }
}

std::string Key::TypeName() const {
  if (impl_ == nullptr) return "<nil>";
  const char* name = EVP_PKEY_get0_type_name(impl_->pkey);
  return name != nullptr ? name : "unknown";
}

namespace {

using keys::pem_detail::OnlyWhiteSpace;

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The type-specific encodings (PKCS #1 for RSA, SEC 1 for EC) are read with the library's
// structure-specific readers: its generic decoder also takes a PKCS #8 body under these labels,
// which a strict reader must refuse. Those readers are marked deprecated in favour of that decoder.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
enum class TypeSpecific { kRSAPrivate, kECPrivate, kRSAPublic };

Result<Key> DecodeTypeSpecific(std::string_view der, TypeSpecific form) {
  const unsigned char* start = Bytes(der);
  const unsigned char* p = start;
  long len = static_cast<long>(der.size());
  EVP_PKEY* pkey = EVP_PKEY_new();
  if (pkey == nullptr) return LastCryptoError();
  bool assigned = false;
  switch (form) {
    case TypeSpecific::kRSAPrivate:
    case TypeSpecific::kRSAPublic: {
      RSA* rsa = form == TypeSpecific::kRSAPrivate ? d2i_RSAPrivateKey(nullptr, &p, len)
                                                   : d2i_RSAPublicKey(nullptr, &p, len);
      if (rsa != nullptr) {
        assigned = EVP_PKEY_assign_RSA(pkey, rsa) == 1;
        if (!assigned) RSA_free(rsa);
      }
      break;
    }
    case TypeSpecific::kECPrivate: {
      EC_KEY* ec = d2i_ECPrivateKey(nullptr, &p, len);
      if (ec != nullptr) {
        assigned = EVP_PKEY_assign_EC_KEY(pkey, ec) == 1;
        if (!assigned) EC_KEY_free(ec);
      }
      break;
    }
  }
  if (!assigned) {
    EVP_PKEY_free(pkey);
    return LastCryptoError();
  }
  if (p != start + der.size()) {
    EVP_PKEY_free(pkey);
    return Error("trailing data after the key");
  }
  return WrapKey(pkey);
}
#pragma GCC diagnostic pop

Result<Key> DecodePKCS8(std::string_view der) {
  const unsigned char* p = Bytes(der);
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (info == nullptr) return LastCryptoError();
  if (p != Bytes(der) + der.size()) {
    PKCS8_PRIV_KEY_INFO_free(info);
    return Error("trailing data after the key");
  }
  EVP_PKEY* pkey = EVP_PKCS82PKEY(info);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (pkey == nullptr) return LastCryptoError();
  return WrapKey(pkey);
}

Result<Key> DecodePKIX(std::string_view der) {
  const unsigned char* p = Bytes(der);
  EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  if (pkey == nullptr) return LastCryptoError();
  if (p != Bytes(der) + der.size()) {
    EVP_PKEY_free(pkey);
    return Error("trailing data after the key");
  }
  return WrapKey(pkey);
}

// One certificate, no bytes left over.
Result<X509*> DecodeCertificate(std::string_view der) {
  const unsigned char* p = Bytes(der);
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert == nullptr) return LastCryptoError();
  if (p != Bytes(der) + der.size()) {
    X509_free(cert);
    return Error("trailing data after the certificate");
  }
  return cert;
}

}  // namespace

Result<std::size_t> ValidateCertPEM(std::string_view data) {
  std::size_t count = 0;
  std::string_view rest = data;
  for (;;) {
    std::string_view after;
    std::optional<PEMBlock> block = DecodePEM(rest, &after);
    if (!block) break;
    if (block->type != "CERTIFICATE") return Errorf("expected PEM block type CERTIFICATE, got %s", block->type);
    auto cert = DecodeCertificate(block->bytes);
    if (!cert.ok()) return Errorf("invalid X.509 certificate: %w", cert.error());
    X509_free(*cert);
    ++count;
    rest = after;
  }
  if (count == 0) return Error("does not contain a PEM-encoded X.509 certificate");
  if (!OnlyWhiteSpace(rest)) return Error("unparseable data after PEM certificate block(s)");
  return count;
}

Result<Key> ValidatePrivateKeyPEM(std::string_view data) {
  std::string_view rest;
  std::optional<PEMBlock> block = DecodePEM(data, &rest);
  if (!block) return Error("does not contain a PEM-encoded private key");
  if (!OnlyWhiteSpace(rest)) return Error("unexpected data after PEM private key block");
  if (block->type == "EC PRIVATE KEY") {
    auto key = DecodeTypeSpecific(block->bytes, TypeSpecific::kECPrivate);
    if (!key.ok()) return Errorf("could not parse EC private key: %w", key.error());
    return key;
  }
  if (block->type == "RSA PRIVATE KEY") {
    auto key = DecodeTypeSpecific(block->bytes, TypeSpecific::kRSAPrivate);
    if (!key.ok()) return Errorf("could not parse RSA private key: %w", key.error());
    return key;
  }
  if (block->type == "PRIVATE KEY") {
    auto key = DecodePKCS8(block->bytes);
    if (!key.ok()) return Errorf("could not parse PKCS8 private key: %w", key.error());
    return key;
  }
  return Errorf("expected a private key PEM block (PRIVATE KEY, RSA PRIVATE KEY, or EC PRIVATE KEY), got %s",
                block->type);
}

Result<Key> ValidatePublicKeyPEM(std::string_view data) {
  std::string_view rest;
  std::optional<PEMBlock> block = DecodePEM(data, &rest);
  if (!block) return Error("does not contain a PEM-encoded public key");
  if (!OnlyWhiteSpace(rest)) return Error("unexpected data after PEM public key block");
  if (block->type == "PUBLIC KEY") {
    auto key = DecodePKIX(block->bytes);
    if (!key.ok()) return Errorf("could not parse PKIX public key: %w", key.error());
    return key;
  }
  if (block->type == "RSA PUBLIC KEY") {
    auto key = DecodeTypeSpecific(block->bytes, TypeSpecific::kRSAPublic);
    if (!key.ok()) return Errorf("could not parse RSA public key: %w", key.error());
    return key;
  }
  if (block->type == "CERTIFICATE") {
    auto cert = DecodeCertificate(block->bytes);
    if (!cert.ok()) return Errorf("could not parse certificate for public key extraction: %w", cert.error());
    EVP_PKEY* pkey = X509_get_pubkey(*cert);
    X509_free(*cert);
    if (pkey == nullptr) {
      return Errorf("could not parse certificate for public key extraction: %w", LastCryptoError());
    }
    return WrapKey(pkey);
  }
  return Errorf("expected a public key PEM block (PUBLIC KEY, RSA PUBLIC KEY, or CERTIFICATE), got %s", block->type);
}

Result<Key> ParsePKCS8PrivateKey(std::string_view der) { return DecodePKCS8(der); }

Result<Key> ParsePKCS1PrivateKey(std::string_view der) {
  return DecodeTypeSpecific(der, TypeSpecific::kRSAPrivate);
}

Result<Key> ParsePKIXPublicKey(std::string_view der) { return DecodePKIX(der); }

Result<void> ValidateKeyPairMatch(const Key& publicKey, const Key& privateKey) {
  const char* name;
  switch (privateKey.kind()) {
    case Key::Kind::kECDSA:
      name = "ECDSA";
      break;
    case Key::Kind::kRSA:
      name = "RSA";
      break;
    case Key::Kind::kEd25519:
      name = "Ed25519";
      break;
    default:
      return Errorf("unsupported private key type %s", privateKey.TypeName());
  }
  if (publicKey.kind() != privateKey.kind()) {
    return Errorf("%s private key given, but public key is not %s", name, name);
  }
  if (EVP_PKEY_eq(PKey(publicKey), PKey(privateKey)) != 1) {
    ERR_clear_error();
    return Errorf("%s public key does not match the private key", name);
  }
  return Ok();
}

Result<std::string> MarshalPKIXPublicKeyPEM(const Key& key) {
  if (!key.valid()) return Error("no key");
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(PKey(key), &der);
  if (len <= 0) return LastCryptoError();
  std::string bytes = TakeDER(der, len);
  return EncodePEM("PUBLIC KEY", bytes);
}

Result<std::string> MarshalPKCS8PrivateKeyPEM(const Key& key) {
  if (!key.valid()) return Error("no key");
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(PKey(key));
  if (info == nullptr) return LastCryptoError();
  unsigned char* der = nullptr;
  int len = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (len <= 0) return LastCryptoError();
  std::string bytes = TakeDER(der, len);
  std::string pem = EncodePEM("PRIVATE KEY", bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return pem;
}

}  // namespace vexa::keys
