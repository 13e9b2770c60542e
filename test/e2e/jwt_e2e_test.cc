// `vexa services jwts` and `vexa services jwks` against a fake control plane, a fake region
// resource API and a loopback HTTPS server for discovery documents and key sets: generated keys
// parsed back by OpenSSL, checks that fail before any write, keysets checked over HTTPS, and the
// migration of keys to keysets.
#if __has_include(<httplib.h>)

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/base64.h"
#include "internal/client/tests/test_ca.h"
#include "test/e2e/control_plane_fake.h"
#include "test/e2e/region_fake.h"
#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace jwt_e2e {

using nlohmann::json;

const std::string kOrgId = "4a1d6e8f-0c2b-4d3a-9e5f-1a2b3c4d5e6f";
const std::string kProjectId = "0b6b9c3e-5d1f-4c1e-9a51-7d7e4f2f6a10";

std::string Decoded(const json& value) {
  std::string out;
  EXPECT_TRUE(DecodeBase64(value.get<std::string>(), &out)) << value;
  return out;
}

class Jwt : public ::testing::Test {
 protected:
  void SetUp() override {
    cp.AddShopProject(kProjectId, kOrgId, region.endpoint());
    region.PutReadyService("svc", kProjectId);
    ca = client::testing::TestCA::Write(home.path());
    https = std::make_unique<httplib::SSLServer>(ca.certFile.c_str(), ca.keyFile.c_str());
    https->Get("/jwks", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"keys":[{"kty":"OKP","crv":"Ed25519","x":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"}]})",
                      "application/json");
    });
    https->Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"keys":[]})", "application/json");
    });
    https->Get("/idp/.well-known/openid-configuration", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"issuer":")" + Url("/idp") + R"(","jwks_uri":"file:///etc/passwd"})", "application/json");
    });
    port = https->bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { https->listen_after_bind(); });
    while (!https->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    https->stop();
    thread.join();
  }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }

  ProcessRun Run(std::vector<std::string> args, bool inProject = true) {
    std::vector<std::string> all = {"--host", cp.address(), "--insecure"};
    all.insert(all.end(), args.begin(), args.end());
    if (inProject) {
      all.push_back("--project");
      all.push_back("shop");
    }
    return RunVexa(home, all, {{"VEXA_TOKEN", "refresh-abc"}, {"SSL_CERT_FILE", ca.caFile}});
  }
  json JwtOf() const { return region.Get("pelmoservices", "svc")["spec"].value("jwt", json::object()); }
  std::size_t Writes() const { return region.Requests("POST").size() + region.Requests("PUT").size(); }
  void PutSecret(const std::string& name, const std::string& type, const std::map<std::string, std::string>& data) {
    json d = json::object();
    for (const auto& [k, v] : data) d[k] = EncodeBase64(v);
    region.Put("pelmosecrets",
               {{"metadata", {{"name", name}, {"namespace", kProjectId}}}, {"spec", {{"type", type}, {"data", d}}}});
  }
  void SetJwt(json jwt) {
    json svc = region.Get("pelmoservices", "svc");
    svc["spec"]["jwt"] = std::move(jwt);
    region.Put("pelmoservices", svc);
  }

  ControlPlane cp;
  FakeRegion region;
  Home home;
  client::testing::TestCA ca;
  std::unique_ptr<httplib::SSLServer> https;
  std::thread thread;
  int port = 0;
};

TEST_F(Jwt, ListAlgorithms_PrintsTheTwelveNamesInOrder) {
  ProcessRun run = Run({"services", "jwts", "list-algorithms"}, false);
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines;
  std::string line;
  for (char c : run.out) {
    if (c == '\n') {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"ALGORITHM", "HMD5", "HS224", "HS256", "HS384", "HS512", "RS256", "RS384",
                                             "RS512", "ES256", "ES384", "ES512", "EdDSA"}));
  ProcessRun asJson = Run({"services", "jwks", "list-algorithms", "-o", "json"}, false);
  ASSERT_EQ(asJson.status, 0) << asJson.err;
  EXPECT_EQ(json::parse(asJson.out).size(), 12u);
}

TEST_F(Jwt, Generate_StoresAP521KeyPairAndAddsTheKey) {
  ProcessRun run = Run({"services", "jwts", "generate", "svc", "--key-id", "k", "--algorithm", "ES512"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Generated JWT key.\n");
  json secret = region.Get("pelmosecrets", "k");
  ASSERT_TRUE(secret.is_object());
  EXPECT_EQ(secret["spec"]["type"], "asymmetric");
  EXPECT_EQ(secret["metadata"]["labels"]["pelmo.dev/generated-for"], "k");
  std::string priv = Decoded(secret["spec"]["data"]["private.key"]);
  std::string pub = Decoded(secret["spec"]["data"]["public.key"]);
  EXPECT_TRUE(priv.starts_with("-----BEGIN PRIVATE KEY-----\n"));
  BIO* a = BIO_new_mem_buf(priv.data(), static_cast<int>(priv.size()));
  BIO* b = BIO_new_mem_buf(pub.data(), static_cast<int>(pub.size()));
  EVP_PKEY* p = PEM_read_bio_PrivateKey(a, nullptr, nullptr, nullptr);
  EVP_PKEY* q = PEM_read_bio_PUBKEY(b, nullptr, nullptr, nullptr);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(p), 521);
  EXPECT_EQ(EVP_PKEY_eq(p, q), 1);
  EVP_PKEY_free(p);
  EVP_PKEY_free(q);
  BIO_free(a);
  BIO_free(b);
  json keys = JwtOf()["keys"];
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], json::parse(R"({"keyId":"k","algorithm":"ES512","secret":{"name":"k"}})"));
  EXPECT_EQ(run.out.find("BEGIN"), std::string::npos);

  // The name is taken now: nothing more is written.
  std::size_t writes = Writes();
  ProcessRun again = Run({"services", "jwts", "generate", "svc", "--key-id", "k2", "--algorithm", "HMD5", "--secret",
                          "k"});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(again.err.starts_with("Error: A secret named 'k' already exists.")) << again.err;
  EXPECT_EQ(Writes(), writes + 1);  // the refused create
  EXPECT_EQ(JwtOf()["keys"].size(), 1u);
}

TEST_F(Jwt, KeyChecks_FailBeforeAnyWrite) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"services", "jwts", "add", "svc", "--key-id", "k", "--algorithm", "HS256"}, "Error: --secret is required\n"},
      {{"services", "jwts", "add", "svc", "--key-id", "k"}, "Error: --algorithm is required\n"},
      {{"services", "jwts", "add", "svc", "--key-id", "k", "--algorithm", "hs256"}, "Error: algorithm 'hs256' is unknown\n"},
      {{"services", "jwts", "update", "svc", "--key-id", "k"},
       "Error: at least one of --algorithm, --issuer or --secret must be specified to update\n"},
      {{"services", "jwks", "add", "svc", "--jwks-url", "https://x", "--secret", "s"},
       "Error: only one of --oidc-discovery, --jwks-url, --secret, or --external-secret may be specified\n"},
      {{"services", "jwks", "add", "svc", "--jwks-url", "HTTPS://x"}, "Error: --jwks-url must be an HTTPS URL\n"},
      {{"services", "jwks", "generate", "svc"}, "Error: --algorithm is required\n"},
      {{"services", "jwks", "update", "svc", "--index", "1", "--skip-validation"},
       "Error: at least one update flag must be specified\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    ProcessRun run = Run(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(Writes(), 0u);
  EXPECT_TRUE(region.Requests("GET", "/pelmoservices/svc").empty());

  PutSecret("hmac", "symmetric", {{"secret.key", "0123456789abcdef0123456789abcdef"}});
  ProcessRun wrongType = Run({"services", "jwts", "add", "svc", "--key-id", "k", "--algorithm", "EdDSA", "--secret",
                              "hmac"});
  EXPECT_EQ(wrongType.err, "Error: an asymmetric secret is needed with algorithm EdDSA, but secret hmac has type "
                           "symmetric\n");
  ProcessRun added = Run({"services", "jwts", "add", "svc", "--key-id", "k", "--algorithm", "HS256", "--secret",
                          "hmac"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.err, "Added JWT key.\n");
}

TEST_F(Jwt, Keysets_CheckedOverHttpsBeforeTheyAreStored) {
  ProcessRun empty = Run({"services", "jwks", "add", "svc", "--jwks-url", Url("/empty")});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "Error: validation for JWKS URL failed: JWKS from " + Url("/empty") +
                           " contains no keys\nUse --skip-validation to add the keyset without validating\n");
  ProcessRun local = Run({"services", "jwks", "add", "svc", "--oidc-discovery", "--issuer", Url("/idp")});
  EXPECT_EQ(local.status, 1);
  EXPECT_TRUE(local.err.starts_with("Error: validation for OIDC discovery failed: failed to fetch JWKS from "
                                    "file:///etc/passwd (obtained via OIDC discovery): failed to fetch JWKS from "
                                    "file:///etc/passwd: "))
      << local.err;
  EXPECT_EQ(local.err.find("root:"), std::string::npos);
  EXPECT_EQ(Writes(), 0u);

  ProcessRun added = Run({"services", "jwks", "add", "svc", "--jwks-url", Url("/jwks"), "--issuer", "a",
                          "--allowed-algorithms", " EdDSA ", "--refresh-interval", "30m"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.err, "Added JWT keyset.\n");
  ProcessRun second = Run({"services", "jwks", "add", "svc", "--secret", "my-jwks", "--issuer", "b"});
  ASSERT_EQ(second.status, 0) << second.err;
  json sets = JwtOf()["keySets"];
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0], json::parse(R"({"issuer":"a","jwksUrl":")" + Url("/jwks") +
                                 R"(","allowedAlgorithms":[" EdDSA "],"refreshInterval":"30m0s"})"));
  EXPECT_EQ(sets[1]["secret"], json::parse(R"({"name":"my-jwks","key":"jwks.json"})"));

  std::size_t writes = Writes();
  ProcessRun out = Run({"services", "jwks", "remove", "svc", "--index", "3"});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.err, "Error: index 3 is out of range, service has 2 keyset(s)\n");
  ProcessRun notUrl = Run({"services", "jwks", "update", "svc", "--index", "2", "--jwks-url", Url("/jwks")});
  EXPECT_EQ(notUrl.err, "Error: keyset at index 2 does not use a JWKS URL; use --index or --issuer to select a "
                        "URL-backed keyset\n");
  EXPECT_EQ(Writes(), writes);

  ProcessRun listed = Run({"services", "jwks", "list", "svc"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("secret: my-jwks"), std::string::npos) << listed.out;
  ProcessRun removed = Run({"services", "jwks", "remove", "svc", "--issuer", "a"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(JwtOf()["keySets"].size(), 1u);
}

TEST_F(Jwt, Migrate_GroupsKeysByIssuerIntoKeysetSecrets) {
  ProcessRun none = Run({"services", "jwks", "migrate", "svc"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.err, "No JWT keys to migrate for service 'svc'.\n");

  ASSERT_EQ(Run({"services", "jwts", "generate", "svc", "--key-id", "a1", "--algorithm", "RS256", "--issuer", "A"})
                .status,
            0);
  ASSERT_EQ(Run({"services", "jwts", "generate", "svc", "--key-id", "e", "--algorithm", "HS256"}).status, 0);
  json jwt = JwtOf();
  jwt["keys"].push_back(json{{"keyId", "a2"}, {"algorithm", "HS384"}, {"issuer", "A"},
                             {"hmacSecretLiteral", EncodeBase64(std::string(48, 'z'))}});
  jwt["keys"].push_back(json{{"keyId", "b"}, {"algorithm", "EdDSA"}, {"issuer", "B"}, {"secret", {{"name", "edpub"}}}});
  SetJwt(jwt);
  PutSecret("edpub", "asymmetric",
            {{"public.key", "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n"
                            "-----END PUBLIC KEY-----\n"}});

  ProcessRun run = Run({"services", "jwks", "migrate", "svc"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Migrated 4 JWT key(s) into 3 JWKS keyset(s). Created secrets: svc-jwks-1, svc-jwks-2, "
                     "svc-jwks-3.\n");
  json after = JwtOf();
  EXPECT_FALSE(after.contains("keys")) << after;
  ASSERT_EQ(after["keySets"].size(), 3u);
  EXPECT_EQ(after["keySets"][0], json::parse(R"({"issuer":"A","secret":{"name":"svc-jwks-1","key":"jwks.json"}})"));
  EXPECT_FALSE(after["keySets"][1].contains("issuer"));
  json first = json::parse(Decoded(region.Get("pelmosecrets", "svc-jwks-1")["spec"]["data"]["jwks.json"]));
  ASSERT_EQ(first["keys"].size(), 2u);
  EXPECT_EQ(first["keys"][0]["kid"], "a1");
  EXPECT_EQ(first["keys"][0]["kty"], "RSA");
  EXPECT_TRUE(first["keys"][0].contains("d"));
  EXPECT_EQ(first["keys"][1]["kty"], "oct");
  json third = json::parse(Decoded(region.Get("pelmosecrets", "svc-jwks-3")["spec"]["data"]["jwks.json"]));
  EXPECT_EQ(third["keys"][0]["kty"], "OKP");
  EXPECT_FALSE(third["keys"][0].contains("d"));
  EXPECT_EQ(region.Get("pelmosecrets", "svc-jwks-3")["spec"]["type"], "jwks");
  EXPECT_EQ(run.out.find("kty"), std::string::npos);

  ProcessRun again = Run({"services", "jwks", "migrate", "svc"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "No JWT keys to migrate for service 'svc'.\n");
}

TEST_F(Jwt, Migrate_OneIssuerMakesOneSecretNamedAfterTheService) {
  SetJwt(json{{"keys", json::array({json{{"keyId", "x"}, {"algorithm", "HS256"}, {"issuer", "A"},
                                         {"hmacSecretLiteral", EncodeBase64(std::string(32, 'x'))}},
                                    json{{"keyId", "y"}, {"algorithm", "HS512"}, {"issuer", "A"},
                                         {"hmacSecretLiteral", EncodeBase64(std::string(64, 'y'))}}})}});
  ProcessRun run = Run({"services", "jwks", "migrate", "svc"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Migrated 2 JWT key(s) into 1 JWKS keyset(s). Created secrets: svc-jwks.\n");
  EXPECT_EQ(JwtOf(), json::parse(R"({"keySets":[{"issuer":"A","secret":{"name":"svc-jwks","key":"jwks.json"}}]})"));
  json set = json::parse(Decoded(region.Get("pelmosecrets", "svc-jwks")["spec"]["data"]["jwks.json"]));
  ASSERT_EQ(set["keys"].size(), 2u);
  std::string k;
  ASSERT_TRUE(DecodeBase64URL(set["keys"][1]["k"].get<std::string>(), &k));
  EXPECT_EQ(k, std::string(64, 'y'));
  EXPECT_FALSE(region.Get("pelmosecrets", "svc-jwks")["metadata"].contains("labels"));
  ProcessRun again = Run({"services", "jwks", "migrate", "svc"});
  EXPECT_EQ(again.err, "No JWT keys to migrate for service 'svc'.\n");
}

TEST_F(Jwt, Migrate_NamesTheSecretsCreatedSoFarWhenANameIsTaken) {
  SetJwt(json{{"keys", json::array({json{{"keyId", "x"}, {"algorithm", "HS256"}, {"issuer", "A"},
                                         {"hmacSecretLiteral", EncodeBase64(std::string(32, 'x'))}},
                                    json{{"keyId", "y"}, {"algorithm", "HS256"}, {"issuer", "B"},
                                         {"hmacSecretLiteral", EncodeBase64(std::string(32, 'y'))}}})}});
  PutSecret("p-jwks-2", "generic", {});
  ProcessRun run = Run({"services", "jwks", "migrate", "svc", "--secret-prefix", "p"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: secret 'p-jwks-2' already exists; delete it or use --secret-prefix to choose a different "
                     "name prefix (created so far: p-jwks-1)\n");
  EXPECT_EQ(JwtOf()["keys"].size(), 2u);
  EXPECT_TRUE(region.Requests("PUT", "/pelmoservices/svc").empty());
}

}  // namespace jwt_e2e
}  // namespace vexa::e2e

#endif
