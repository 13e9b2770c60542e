// The PEM reader, the certificate and key checks with their messages, pair matching and the
// conversions, against files made by the openssl tool.
#include "internal/keys/keys.h"

#include <gtest/gtest.h>

#include <memory>

#include "internal/keys/tests/openssl_fixtures.h"

namespace vexa::keys {
namespace {

using testing::OpenSSLFixtures;

class Keys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fx = new OpenSSLFixtures(); }
  static void TearDownTestSuite() {
    delete fx;
    fx = nullptr;
  }
  static OpenSSLFixtures* fx;
};
OpenSSLFixtures* Keys::fx = nullptr;

TEST(PEM, Decode_SkipsMalformedBlocksAndReportsTheRest) {
  std::string text =
      "junk\n-----BEGIN BROKEN\nAAAA\n-----BEGIN THING-----\nProc-Type: 4,ENCRYPTED\n\naGVs\nbG8=\n-----END "
      "THING-----\ntail";
  std::string_view rest;
  auto block = DecodePEM(text, &rest);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->type, "THING");
  EXPECT_EQ(block->bytes, "hello");
  EXPECT_EQ(rest, "tail");

  EXPECT_FALSE(DecodePEM("-----BEGIN A-----\naGVsbG8=\n-----END B-----\n").has_value());
  EXPECT_FALSE(DecodePEM("-----BEGIN A-----\nnot base64!\n-----END A-----\n").has_value());
  EXPECT_FALSE(DecodePEM("no pem here").has_value());
}

TEST(PEM, Encode_WrapsAt64ColumnsAndReadsBack) {
  std::string der(100, '\x5a');
  std::string pem = EncodePEM("PUBLIC KEY", der);
  EXPECT_TRUE(pem.starts_with("-----BEGIN PUBLIC KEY-----\n"));
  EXPECT_TRUE(pem.ends_with("\n-----END PUBLIC KEY-----\n"));
  std::size_t first = pem.find('\n') + 1;
  EXPECT_EQ(pem.find('\n', first) - first, 64u);
  auto back = DecodePEM(pem);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->bytes, der);
}

TEST_F(Keys, CertPEM_AcceptsChainsAndRefusesWithItsMessages) {
  auto chain = ValidateCertPEM(fx->Read("chain.pem") + "\n  \n");
  ASSERT_TRUE(chain.ok()) << chain.error().message();
  EXPECT_EQ(*chain, 2u);

  struct Case {
    std::string data;
    std::string message;
  };
  std::string badCert = EncodePEM("CERTIFICATE", "\x30\x03\x02\x01\x01");
  const Case cases[] = {
      {"", "does not contain a PEM-encoded X.509 certificate"},
      {fx->Read("rsa-pub.pem"), "expected PEM block type CERTIFICATE, got PUBLIC KEY"},
      {fx->Read("ca.pem") + "garbage", "unparseable data after PEM certificate block(s)"},
      {badCert, "invalid X.509 certificate: "},
  };
  for (const Case& c : cases) {
    auto r = ValidateCertPEM(c.data);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
  }
}

TEST_F(Keys, PrivateKeyPEM_ReadsEveryEncodingAndNamesTheKind) {
  struct Case {
    const char* file;
    Key::Kind kind;
  };
  const Case cases[] = {
      {"rsa-pkcs1.pem", Key::Kind::kRSA},   {"rsa-pkcs8.pem", Key::Kind::kRSA},
      {"ec-sec1.pem", Key::Kind::kECDSA},   {"ec-pkcs8.pem", Key::Kind::kECDSA},
      {"ed25519.pem", Key::Kind::kEd25519}, {"x25519.pem", Key::Kind::kOther},
  };
  for (const Case& c : cases) {
    auto key = ValidatePrivateKeyPEM(fx->Read(c.file));
    ASSERT_TRUE(key.ok()) << c.file << ": " << key.error().message();
    EXPECT_EQ(key->kind(), c.kind) << c.file;
  }
  auto x = ValidatePrivateKeyPEM(fx->Read("x25519.pem"));
  EXPECT_EQ(x->TypeName(), "X25519");
  EXPECT_FALSE(x->CanSign());
}

TEST_F(Keys, PrivateKeyPEM_RefusesWithItsMessagesAndNeverQuotesTheKey) {
  std::string pkcs8 = fx->Read("rsa-pkcs8.pem");
  // A PKCS #8 body under the PKCS #1 label is not a PKCS #1 key.
  std::string mislabelled = pkcs8;
  mislabelled.replace(mislabelled.find("BEGIN PRIVATE KEY"), 17, "BEGIN RSA PRIVATE KEY");
  mislabelled.replace(mislabelled.find("END PRIVATE KEY"), 15, "END RSA PRIVATE KEY");
  struct Case {
    std::string data;
    std::string message;
  };
  const Case cases[] = {
      {"nothing", "does not contain a PEM-encoded private key"},
      {pkcs8 + "x", "unexpected data after PEM private key block"},
      {fx->Read("rsa-pub.pem"),
       "expected a private key PEM block (PRIVATE KEY, RSA PRIVATE KEY, or EC PRIVATE KEY), got PUBLIC KEY"},
      {mislabelled, "could not parse RSA private key: "},
      {EncodePEM("EC PRIVATE KEY", "\x30\x00"), "could not parse EC private key: "},
      {EncodePEM("PRIVATE KEY", "\x30\x00"), "could not parse PKCS8 private key: "},
  };
  for (const Case& c : cases) {
    auto r = ValidatePrivateKeyPEM(c.data);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
    EXPECT_EQ(r.error().message().find("MII"), std::string::npos) << r.error().message();
  }
}

TEST_F(Keys, PublicKeyPEM_ReadsPKIXPKCS1AndCertificates) {
  for (const char* f : {"rsa-pub.pem", "rsa-pub-pkcs1.pem", "ec-pub.pem", "ed25519-pub.pem", "ca.pem"}) {
    auto key = ValidatePublicKeyPEM(fx->Read(f));
    EXPECT_TRUE(key.ok()) << f << ": " << key.error().message();
  }
  struct Case {
    std::string data;
    std::string message;
  };
  const Case cases[] = {
      {"", "does not contain a PEM-encoded public key"},
      {fx->Read("rsa-pub.pem") + "\nx", "unexpected data after PEM public key block"},
      {fx->Read("rsa-pkcs8.pem"),
       "expected a public key PEM block (PUBLIC KEY, RSA PUBLIC KEY, or CERTIFICATE), got PRIVATE KEY"},
      {EncodePEM("PUBLIC KEY", "\x30\x00"), "could not parse PKIX public key: "},
      {EncodePEM("RSA PUBLIC KEY", "\x30\x00"), "could not parse RSA public key: "},
      {EncodePEM("CERTIFICATE", "\x30\x00"), "could not parse certificate for public key extraction: "},
  };
  for (const Case& c : cases) {
    auto r = ValidatePublicKeyPEM(c.data);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
  }
}

TEST_F(Keys, KeyPairMatch_TellsMismatchFromWrongKind) {
  auto priv = [&](const char* f) { return *ValidatePrivateKeyPEM(fx->Read(f)); };
  auto pub = [&](const char* f) { return *ValidatePublicKeyPEM(fx->Read(f)); };
  EXPECT_TRUE(ValidateKeyPairMatch(pub("rsa-pub.pem"), priv("rsa-pkcs1.pem")).ok());
  EXPECT_TRUE(ValidateKeyPairMatch(pub("rsa-pub-pkcs1.pem"), priv("rsa-pkcs8.pem")).ok());
  EXPECT_TRUE(ValidateKeyPairMatch(pub("ec-pub.pem"), priv("ec-sec1.pem")).ok());
  EXPECT_TRUE(ValidateKeyPairMatch(pub("ed25519-pub.pem"), priv("ed25519.pem")).ok());
  struct Case {
    const char* pub;
    const char* priv;
    const char* message;
  };
  const Case cases[] = {
      {"rsa2-pub.pem", "rsa-pkcs8.pem", "RSA public key does not match the private key"},
      {"ec-pub.pem", "rsa-pkcs8.pem", "RSA private key given, but public key is not RSA"},
      {"rsa-pub.pem", "ec-pkcs8.pem", "ECDSA private key given, but public key is not ECDSA"},
      {"rsa-pub.pem", "ed25519.pem", "Ed25519 private key given, but public key is not Ed25519"},
      {"rsa-pub.pem", "x25519.pem", "unsupported private key type X25519"},
  };
  for (const Case& c : cases) {
    auto r = ValidateKeyPairMatch(pub(c.pub), priv(c.priv));
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST_F(Keys, Conversions_GiveWhatOpenSSLWrites) {
  // PKCS #1 public key → PKIX, byte for byte what openssl writes for the same key.
  auto rsaPub = ValidatePublicKeyPEM(fx->Read("rsa-pub-pkcs1.pem"));
  ASSERT_TRUE(rsaPub.ok());
  EXPECT_EQ(*MarshalPKIXPublicKeyPEM(*rsaPub), fx->Read("rsa-pub.pem"));
  // The public half of a private key.
  auto ec = ValidatePrivateKeyPEM(fx->Read("ec-sec1.pem"));
  ASSERT_TRUE(ec.ok());
  EXPECT_EQ(*MarshalPKIXPublicKeyPEM(*ec), fx->Read("ec-pub.pem"));
  // SEC 1 → PKCS #8 reads back as the same key.
  auto pkcs8 = MarshalPKCS8PrivateKeyPEM(*ec);
  ASSERT_TRUE(pkcs8.ok());
  EXPECT_TRUE(pkcs8->starts_with("-----BEGIN PRIVATE KEY-----\n"));
  auto back = ValidatePrivateKeyPEM(*pkcs8);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_TRUE(ValidateKeyPairMatch(*ValidatePublicKeyPEM(fx->Read("ec-pub.pem")), *back).ok());
}

}  // namespace
}  // namespace vexa::keys
