// The keyset commands' steps without the platform: the selector, the allowed-algorithm and
// refresh-interval checks, and the checks over HTTPS against a loopback server whose certificate
// comes from a throw-away authority trusted through SSL_CERT_FILE.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "internal/jwtcmd/parts.h"

#if __has_include(<httplib.h>)
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "internal/client/tests/test_ca.h"
#endif

namespace vexa::jwtcmd {
namespace {

namespace k = kinds::v1alpha1;

std::string MessageOf(const Result<void>& r) { return r.ok() ? std::string("<ok>") : r.error().message(); }

TEST(KeysetSelector, ChecksAndFindsByIssuerOrPosition) {
  EXPECT_EQ(MessageOf(keysetSelector{}.validate()), "either --issuer or --index must be specified");
  EXPECT_EQ(MessageOf(keysetSelector{"a", 1}.validate()), "only one of --issuer or --index may be specified");
  std::vector<k::PelmoServiceJwtKeySet> sets(3);
  sets[0].issuer = "a";
  sets[1].issuer = "b";
  sets[2].issuer = "b";
  EXPECT_EQ(*(keysetSelector{"", 3}.find(sets)), 2u);
  EXPECT_EQ(*(keysetSelector{"a", 0}.find(sets)), 0u);
  struct Case {
    keysetSelector sel;
    std::size_t count;
    std::string message;
  };
  const Case cases[] = {
      {{"", 3}, 2, "index 3 is out of range, service has 2 keyset(s)"},
      {{"", -1}, 2, "index -1 is out of range, service has 2 keyset(s)"},
      {{"", 1}, 0, "index 1 is out of range, service has 0 keyset(s)"},
      {{"b", 0}, 3, "multiple keysets with issuer 'b' exist, use --index to identify the specific keyset"},
      {{"a/", 0}, 3, "no keyset with issuer 'a/' found"},
  };
  for (const Case& c : cases) {
    std::vector<k::PelmoServiceJwtKeySet> some(sets.begin(), sets.begin() + static_cast<std::ptrdiff_t>(c.count));
    auto r = c.sel.find(some);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(KeysetFlags, AllowedAlgorithmsAreTrimmedAndNotSplit) {
  EXPECT_TRUE(validateAllowedAlgorithms({" RS256 ", "", "EdDSA"}).ok());
  EXPECT_EQ(MessageOf(validateAllowedAlgorithms({"rs256"})),
            "unknown algorithm 'rs256' in --allowed-algorithms; use 'vexa services jwks list-algorithms' to see "
            "supported algorithms");
  EXPECT_EQ(MessageOf(validateAllowedAlgorithms({"RS256,ES256"})).substr(0, 32), "unknown algorithm 'RS256,ES256' ");
  EXPECT_EQ(*parseRefreshInterval("30m"), "30m0s");
  EXPECT_EQ(*parseRefreshInterval(""), "");
  auto bad = parseRefreshInterval("soon");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message().starts_with("invalid --refresh-interval 'soon': ")) << bad.error().message();
}

#if __has_include(<httplib.h>)

constexpr const char* kJwks = R"({"keys":[{"kty":"oct","k":"c2VjcmV0","kid":"a"}]})";

// A loopback HTTPS server answering discovery documents and key sets.
class Fetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                    ("vexa-jwtcmd-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*dir);
    ca = new client::testing::TestCA(client::testing::TestCA::Write(*dir));
    server = new httplib::SSLServer(ca->certFile.c_str(), ca->keyFile.c_str());
    server->Get("/jwks", [](const httplib::Request&, httplib::Response& res) { res.set_content(kJwks, "application/json"); });
    server->Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"keys": []})", "application/json");
    });
    server->Get("/nothing", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server->Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1048577, ' '), "application/json");
    });
    server->Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/jwks");
    });
    server->Get(R"(/(\w+)/\.well-known/openid-configuration)", [](const httplib::Request& req, httplib::Response& res) {
      std::string tenant = req.matches[1];
      std::string base = "https://127.0.0.1:" + std::to_string(port);
      if (tenant == "missing") {
        res.status = 404;
        return;
      }
      std::string jwks = tenant == "local" ? "file:///etc/passwd" : base + "/jwks";
      std::string issuer = base + "/" + tenant + (tenant == "slashed" ? "//" : "");
      if (tenant == "other") issuer = base + "/someone-else";
      res.set_content(R"({"issuer":")" + issuer + R"(","jwks_uri":")" + jwks + R"("})", "application/json");
    });
    port = server->bind_to_any_port("127.0.0.1");
    thread = new std::thread([] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::setenv("SSL_CERT_FILE", ca->caFile.c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("SSL_CERT_FILE");
    server->stop();
    thread->join();
    delete thread;
    delete server;
    delete ca;
    std::filesystem::remove_all(*dir);
    delete dir;
  }
  static std::string URL(const std::string& path) { return "https://127.0.0.1:" + std::to_string(port) + path; }

  static inline std::filesystem::path* dir = nullptr;
  static inline client::testing::TestCA* ca = nullptr;
  static inline httplib::SSLServer* server = nullptr;
  static inline std::thread* thread = nullptr;
  static inline int port = 0;
};

TEST_F(Fetch, KeySets_AcceptedOrRefusedWithTheirMessages) {
  EXPECT_EQ(*fetchAndParseJWKS(URL("/jwks")), 1u);
  EXPECT_EQ(*fetchAndParseJWKS(URL("/moved")), 1u);
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {"/empty", "JWKS from " + URL("/empty") + " contains no keys"},
      {"/nothing", "JWKS endpoint " + URL("/nothing") + " returned HTTP 204"},
      {"/huge", "failed to read JWKS response: response is over 1048576 bytes"},
  };
  for (const Case& c : cases) {
    auto r = fetchAndParseJWKS(URL(c.path));
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().message(), c.message);
  }
  auto local = fetchAndParseJWKS("file:///etc/passwd");
  ASSERT_FALSE(local.ok());
  EXPECT_TRUE(local.error().message().starts_with("failed to fetch JWKS from file:///etc/passwd: "))
      << local.error().message();
}

TEST_F(Fetch, Discovery_FollowsTheDocumentOverHttpsOnly) {
  EXPECT_EQ(MessageOf(validateOIDCDiscovery(URL("/good"))), "<ok>");
  // Trailing slashes on either side are not a difference.
  EXPECT_EQ(MessageOf(validateOIDCDiscovery(URL("/slashed") + "///")), "<ok>");
  std::string base = URL("");
  struct Case {
    std::string issuer;
    std::string message;
  };
  const Case cases[] = {
      {"http://127.0.0.1/x/", "issuer http://127.0.0.1/x/ must be an HTTPS URL"},
      {base + "/missing",
       "OIDC discovery endpoint " + base + "/missing/.well-known/openid-configuration returned HTTP 404"},
      {base + "/other", "OIDC discovery document for issuer " + base + "/other returned issuer " + base +
                            "/someone-else"},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageOf(validateOIDCDiscovery(c.issuer)), c.message);
  std::string local = MessageOf(validateOIDCDiscovery(base + "/local"));
  EXPECT_TRUE(local.starts_with("failed to fetch JWKS from file:///etc/passwd (obtained via OIDC discovery): failed "
                                "to fetch JWKS from file:///etc/passwd: "))
      << local;
  EXPECT_EQ(local.find("root:"), std::string::npos) << local;
}

#endif

}  // namespace
}  // namespace vexa::jwtcmd
