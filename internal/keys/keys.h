// Keys and certificates in PEM text: the checks a secret's certificate and key files must pass,
// the conversions that make older encodings loadable by the platform's proxy (PKCS #1 public keys
// to PKIX, SEC 1 private keys to PKCS #8), and the public half of a private key. Messages never
// quote key bytes, and the decoded buffers are wiped once read.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace vexa::keys {

// One PEM block: its type ("CERTIFICATE", "PRIVATE KEY") and its decoded bytes. The bytes are
// wiped when the block goes.
struct PEMBlock {
  PEMBlock() = default;
  PEMBlock(PEMBlock&&) noexcept;
  PEMBlock& operator=(PEMBlock&&) noexcept;
  PEMBlock(const PEMBlock&) = delete;
  PEMBlock& operator=(const PEMBlock&) = delete;
  ~PEMBlock();

  std::string type;
  std::string bytes;
};

// The first well-formed PEM block in `data`: a "-----BEGIN <TYPE>-----" line, optional
// "Name: value" headers, the base64 body and the matching END line. Malformed blocks before it
// are skipped. `rest`, when given, receives what follows the block's END line.
std::optional<PEMBlock> DecodePEM(std::string_view data, std::string_view* rest = nullptr);

// Overwrites the bytes of `text` with zeros before it is released.
void Cleanse(std::string& text);

// `der` in a PEM block of `type`, 64 base64 characters a line, ending in a line break.
std::string EncodePEM(std::string_view type, std::string_view der);

// A parsed public or private key. Copies share the key, which is immutable.
class Key {
 public:
  enum class Kind { kRSA, kECDSA, kEd25519, kOther };

  Key();
  ~Key();
  Key(const Key&);
  Key& operator=(const Key&);

  bool valid() const { return impl_ != nullptr; }
  Kind kind() const;
  // The key type's name as the cryptography library calls it ("RSA", "EC", "ED25519", "X25519").
  std::string TypeName() const;
  // RSA, ECDSA and Ed25519 keys can sign tokens; X25519 and the like cannot.
  bool CanSign() const { return kind() != Kind::kOther; }

  struct Impl;
  explicit Key(std::shared_ptr<const Impl> impl);
  const Impl* impl() const { return impl_.get(); }

 private:
  std::shared_ptr<const Impl> impl_;
};

// One or more "CERTIFICATE" blocks, each an X.509 certificate, and nothing but white space after
// the last; returns how many there are.
Result<std::size_t> ValidateCertPEM(std::string_view data);

// One "EC PRIVATE KEY" (SEC 1), "RSA PRIVATE KEY" (PKCS #1) or "PRIVATE KEY" (PKCS #8) block,
// then only white space.
Result<Key> ValidatePrivateKeyPEM(std::string_view data);

// One "PUBLIC KEY" (PKIX), "RSA PUBLIC KEY" (PKCS #1) or "CERTIFICATE" block (its key is taken),
// then only white space.
Result<Key> ValidatePublicKeyPEM(std::string_view data);

// Whether `publicKey` is the public half of `privateKey`.
Result<void> ValidateKeyPairMatch(const Key& publicKey, const Key& privateKey);

// Keys from the DER bytes of one encoding, for callers that decide the encoding themselves.
Result<Key> ParsePKCS8PrivateKey(std::string_view der);
Result<Key> ParsePKCS1PrivateKey(std::string_view der);
Result<Key> ParsePKIXPublicKey(std::string_view der);

// The public half of `key` (public or private) as a PKIX "PUBLIC KEY" block.
Result<std::string> MarshalPKIXPublicKeyPEM(const Key& key);

// A private key as an unencrypted PKCS #8 "PRIVATE KEY" block.
Result<std::string> MarshalPKCS8PrivateKeyPEM(const Key& key);

}  // namespace vexa::keys
