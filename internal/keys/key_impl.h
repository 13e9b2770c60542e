// The library's side of a Key: the cryptography library's key object. Only the library's own
// files include this header.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "internal/base/result.h"
#include "internal/keys/keys.h"

namespace vexa::keys {

struct Key::Impl {
  explicit Impl(EVP_PKEY* k) : pkey(k) {}
  ~Impl() { EVP_PKEY_free(pkey); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  EVP_PKEY* pkey;
};

// Takes ownership of `pkey`.
Key WrapKey(EVP_PKEY* pkey);
inline EVP_PKEY* PKey(const Key& key) { return key.impl() != nullptr ? key.impl()->pkey : nullptr; }

// The reason the cryptography library gives for its last failure ("malformed data" when it gives
// none); the library's error queue is emptied.
Error LastCryptoError();

// The DER bytes of a buffer the library allocated, wiped and freed after copying.
std::string TakeDER(unsigned char* der, int len);

namespace pem_detail {
bool OnlyWhiteSpace(std::string_view s);
}  // namespace pem_detail

}  // namespace vexa::keys
