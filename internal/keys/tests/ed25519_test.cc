// Ed25519 against the RFC 8032 and RFC 8037 vectors, and the JWK readers' refusals.
#include "internal/keys/ed25519.h"

#include <gtest/gtest.h>

namespace vexa::keys {
namespace {

std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

const std::string kSeed = unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const std::string kPublic = unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");

TEST(Ed25519, KnownVectors) {
  auto key = Ed25519FromSeed(kSeed);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(*key, kSeed + kPublic);
  auto sig = Ed25519Sign(*key, "");
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(*sig, unhex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
                        "6bd25bf5f0595bbe24655141438e7a100b"));
  EXPECT_TRUE(Ed25519Verify(kPublic, "", *sig));
  EXPECT_FALSE(Ed25519Verify(kPublic, "x", *sig));
  EXPECT_FALSE(Ed25519Verify(kPublic + "x", "", *sig));
  EXPECT_EQ(PrivateJWK(*key), R"({"crv":"Ed25519","d":"nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A","kty":"OKP",)"
                              R"("x":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"})");
  EXPECT_EQ(Thumbprint(kPublic), "kPrK_qmxVWaYVA9wwBF6Iuo3vVzz7TxHCTwXBygrS4k");
}

TEST(Ed25519, NewKeysDiffer) {
  auto a = NewEd25519(), b = NewEd25519();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 64u);
  EXPECT_NE(*a, *b);
  auto sig = Ed25519Sign(*a, "payload");
  EXPECT_TRUE(Ed25519Verify(Ed25519Public(*a), "payload", *sig));
  EXPECT_FALSE(Ed25519Verify(Ed25519Public(*b), "payload", *sig));
}

TEST(Ed25519, JWKReaders) {
  const std::string priv = PrivateJWK(kSeed + kPublic);
  EXPECT_EQ(KeyFromJWK("  " + priv + "\n"), kSeed + kPublic);
  EXPECT_EQ(PublicKeyFromJWK(PublicJWK(kPublic)), kPublic);
  // A private JWK is no public key, and a public one no private key.
  EXPECT_FALSE(PublicKeyFromJWK(priv));
  EXPECT_FALSE(KeyFromJWK(PublicJWK(kPublic)));
  const std::string other = R"({"crv":"Ed25519","d":"nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A","kty":"OKP",)"
                            R"("x":"AAAAAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"})";
  for (const std::string& bad : {other, std::string(R"({"crv":"X25519","kty":"OKP","x":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"})"),
                                 std::string(R"({"crv":"Ed25519","kty":"OKP","x":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo="})"),
                                 std::string("[]"), std::string("not json")}) {
    EXPECT_FALSE(KeyFromJWK(bad)) << bad;
    EXPECT_FALSE(PublicKeyFromJWK(bad)) << bad;
  }
}

}  // namespace
}  // namespace vexa::keys
