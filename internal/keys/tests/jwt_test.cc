// JWT key material and JSON Web Key Sets: generated keys parsed back by OpenSSL, the writer's
// members and padding, and the reader's refusals.
#include "internal/keys/jwt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <nlohmann/json.hpp>

#include "internal/base/base64.h"

namespace vexa::keys {
namespace {

using nlohmann::json;

// The key in `pem` as OpenSSL reads it on its own.
struct Parsed {
  EVP_PKEY* pkey = nullptr;
  ~Parsed() { EVP_PKEY_free(pkey); }
};

void ReadBack(const std::string& pem, bool priv, Parsed* out) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  out->pkey = priv ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)
                   : PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
}

TEST(JwtAlgorithms, TwelveNamesInOrderAndCaseSensitive) {
  ASSERT_EQ(allJwtAlgorithms.size(), 12u);
  EXPECT_EQ(allJwtAlgorithms.front(), "HMD5");
  EXPECT_EQ(allJwtAlgorithms.back(), "EdDSA");
  EXPECT_TRUE(IsJwtAlgorithm("HS256"));
  EXPECT_FALSE(IsJwtAlgorithm("hs256"));
  EXPECT_TRUE(IsSymmetricJwtAlgorithm("HMD5"));
  EXPECT_FALSE(IsSymmetricJwtAlgorithm("EdDSA"));
}

TEST(JwtKeys, GeneratedKeysReadBackWithTheirSizeAndCurve) {
  struct Case {
    const char* name;
    std::function<Result<Key>()> make;
    int bits;
    const char* group;
  };
  const Case cases[] = {
      {"rsa", [] { return GenerateRSAKey(2048); }, 2048, ""},
      {"p256", [] { return GenerateECDSAKey(256); }, 256, "prime256v1"},
      {"p384", [] { return GenerateECDSAKey(384); }, 384, "secp384r1"},
      {"p521", [] { return GenerateECDSAKey(521); }, 521, "secp521r1"},
      {"ed25519", [] { return GenerateEd25519Key(); }, 256, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = c.make();
    ASSERT_TRUE(key.ok()) << key.error().message();
    auto priv = MarshalPKCS8PrivateKeyPEM(*key);
    auto pub = MarshalPKIXPublicKeyPEM(*key);
    ASSERT_TRUE(priv.ok() && pub.ok());
    Parsed p, q;
    ReadBack(*priv, true, &p);
    ReadBack(*pub, false, &q);
    ASSERT_NE(p.pkey, nullptr);
    ASSERT_NE(q.pkey, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(p.pkey), c.bits);
    EXPECT_EQ(EVP_PKEY_eq(p.pkey, q.pkey), 1);
    if (*c.group != '\0') {
      char group[64] = {0};
      size_t len = 0;
      ASSERT_EQ(EVP_PKEY_get_utf8_string_param(p.pkey, "group", group, sizeof group, &len), 1);
      EXPECT_STREQ(group, c.group);
    }
  }
  auto bytes = RandomBytes(48);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->size(), 48u);
  EXPECT_NE(*bytes, std::string(48, '\0'));
}

TEST(JwtKeys, WriterSortsMembersPadsCoordinatesAndReadsBack) {
  std::vector<JWK> keys(3);
  keys[0].kid = "ec";
  keys[0].alg = "ES512";
  keys[0].key = *GenerateECDSAKey(521);
  keys[1].kid = "hmac";
  keys[1].alg = "HS384";
  keys[1].symmetric = true;
  keys[1].secret = *RandomBytes(48);
  keys[2].kid = "ed";
  keys[2].alg = "EdDSA";
  keys[2].key = *GenerateEd25519Key();
  auto doc = WriteJWKS(keys);
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_TRUE(doc->starts_with("{\n  \"keys\": [\n    {\n      \"alg\": \"ES512\",\n      \"crv\": \"P-521\",\n"))
      << *doc;
  json parsed = json::parse(*doc);
  ASSERT_EQ(parsed["keys"].size(), 3u);
  json ec = parsed["keys"][0];
  std::string x, d;
  ASSERT_TRUE(DecodeBase64URL(ec["x"].get<std::string>(), &x));
  ASSERT_TRUE(DecodeBase64URL(ec["d"].get<std::string>(), &d));
  EXPECT_EQ(x.size(), 66u);
  EXPECT_EQ(d.size(), 66u);
  EXPECT_EQ(ec["use"], "sig");
  EXPECT_EQ(ec["kty"], "EC");
  std::string k;
  ASSERT_TRUE(DecodeBase64URL(parsed["keys"][1]["k"].get<std::string>(), &k));
  EXPECT_EQ(k, keys[1].secret);
  EXPECT_EQ(parsed["keys"][2]["kty"], "OKP");
  EXPECT_TRUE(parsed["keys"][2].contains("d"));
  EXPECT_EQ(doc->find('='), std::string::npos) << "padding in " << *doc;

  auto read = ReadJWKS(*doc);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(*read, 3u);

  // A public RSA key has no private members.
  std::vector<JWK> pub(1);
  pub[0].kid = "r";
  pub[0].alg = "RS256";
  auto rsa = GenerateRSAKey(2048);
  pub[0].key = *ValidatePublicKeyPEM(*MarshalPKIXPublicKeyPEM(*rsa));
  json rsaDoc = json::parse(*WriteJWKS(pub))["keys"][0];
  EXPECT_EQ(rsaDoc["e"], "AQAB");
  EXPECT_FALSE(rsaDoc.contains("d"));

  std::vector<JWK> x25519(1);
  x25519[0].key = *ValidatePrivateKeyPEM(
      "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VuBCIEIHCFXdMAJyYvOJ6LhJgE3QiGn1p9yWiVY5vAPYcOvFtQ\n-----END PRIVATE KEY-----\n");
  EXPECT_EQ(WriteJWKS(x25519).error().message(), "unsupported key type X25519");
}

TEST(JwtKeys, ReaderRefusesWhatAServiceCannotLoad) {
  struct Case {
    const char* doc;
    const char* message;
  };
  const Case cases[] = {
      {"not json", "the document is not JSON"},
      {R"({"keys": {}})", "\"keys\" is not a list"},
      {R"({"keys": [{"kty": "DSA"}]})", "key 1: unsupported key type \"DSA\""},
      {R"({"keys": [{"kty": "RSA", "e": "AQAB"}]})", "key 1: missing \"n\""},
      {R"({"keys": [{"kty": "oct", "k": ""}]})", "key 1: the oct key is empty"},
      {R"({"keys": [{"kty": "OKP", "crv": "X25519", "x": "AA"}]})", "key 1: unsupported curve \"X25519\""},
      {R"({"keys": [{"kty": "EC", "crv": "P-256", "x": "AAAA", "y": "AAAA"}]})",
       "key 1: the coordinates of a P-256 key are 32 bytes long"},
      {R"({"keys": [{"kty": "EC", "crv": "P-256", "x": "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
          "y": "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}]})",
       "key 1: the point is not on the curve P-256"},
  };
  for (const Case& c : cases) {
    auto r = ReadJWKS(c.doc);
    ASSERT_FALSE(r.ok()) << c.doc;
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_EQ(*ReadJWKS(R"({"keys": []})"), 0u);
  EXPECT_EQ(*ReadJWKS(R"({})"), 0u);
}

TEST(Base64URL, UnpaddedAndStrict) {
  EXPECT_EQ(EncodeBase64URL("\xfb\xff"), "-_8");
  std::string out;
  EXPECT_TRUE(DecodeBase64URL("-_8", &out));
  EXPECT_EQ(out, "\xfb\xff");
  EXPECT_FALSE(DecodeBase64URL("-_8=", &out));
  EXPECT_FALSE(DecodeBase64URL("+/8", &out));
  EXPECT_FALSE(DecodeBase64URL("A", &out));
}

}  // namespace
}  // namespace vexa::keys
