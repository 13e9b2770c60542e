// The optimisation environment: address resolution, the token rules and the reader, against
// a fake service on loopback.
#include "internal/optimizeenv/optimizeenv.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "internal/base/timefmt.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::optimizeenv {
namespace {

namespace fs = std::filesystem;

const char* const kVars[] = {"VEXA_OPTIMIZE_URL", "PORTFOLIO_URL", "TRAINER_URL", "GATEWAY_URL",
                             "REGISTRY_URL",      "EVAL_URL",      "REFINERY_URL"};

class OptimizeEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) unsetenv(v);
    char tmpl[] = "/tmp/optimizeenv-test-XXXXXX";
    home_ = mkdtemp(tmpl);
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    for (const char* v : kVars) unsetenv(v);
    setenv("HOME", old_home_.c_str(), 1);
    fs::remove_all(home_);
  }
  void DevFile(const std::string& service, const std::string& text) {
    fs::create_directories(home_ + "/.vexa/local");
    std::ofstream(home_ + "/.vexa/local/" + service + ".conf") << text;
  }
  std::string home_, old_home_;
};

// A fake optimisation service on 127.0.0.1 that records the Authorization it was sent.
class FakeService {
 public:
  FakeService() {
    server_.Get("/v1/runs", [this](const httplib::Request& req, httplib::Response& res) {
      auth_ = req.get_header_value("Authorization");
      res.set_content("{\"runs\":[]}", "application/json");
    });
    server_.Get("/v1/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("{}", "application/json");
    });
    server_.Get("/v1/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "http://127.0.0.1:" + std::to_string(port_) + "/api/v1/moved");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FakeService() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string auth() const { return auth_; }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string auth_;
};

std::string B64UrlDecode(std::string_view s) {
  std::string out;
  int val = 0, bits = -8;
  for (char c : s) {
    int d;
    if (c >= 'A' && c <= 'Z') d = c - 'A';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
    else if (c >= '0' && c <= '9') d = c - '0' + 52;
    else if (c == '-') d = 62;
    else if (c == '_') d = 63;
    else return "<bad>";
    val = (val << 6) | d;
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

TEST_F(OptimizeEnv, DefaultAddressOrder) {
  auto now = std::chrono::system_clock::now();
  EXPECT_EQ(*DefaultAddressAt("trainer", now), "http://localhost:9001");
  EXPECT_EQ(*DefaultAddressAt("eval", now), "http://localhost:9008");
  EXPECT_EQ(DefaultAddressAt("nope", now).error().message(), "no address for \"nope\"");

  std::string fresh = FormatRFC3339(now - std::chrono::seconds(60));
  DevFile("optimize-training", "{\"http-port\": \"7001\", \"runtime-host\": \"127.0.0.1\", "
                               "\"last-modified\": \"" + fresh + "\"}");
  EXPECT_EQ(*DefaultAddressAt("trainer", now), "http://127.0.0.1:7001");
  DevFile("gateway-router", "{\"http-port\": 7000, \"runtime-host\": \"::1\", "
                            "\"last-modified\": \"" + fresh + "\"}");
  EXPECT_EQ(*DefaultAddressAt("gateway", now), "http://[::1]:7000");
  // A file written 899 seconds ago still counts; the limit is fifteen minutes.
  DevFile("optimize-training", "{\"http-port\": 7003, \"runtime-host\": \"localhost\", \"last-modified\": \"" +
                                   FormatRFC3339(now - std::chrono::seconds(899)) + "\"}");
  EXPECT_EQ(*DefaultAddressAt("trainer", now), "http://localhost:7003");

  struct Case {
    std::string text;
  };
  std::string stale = FormatRFC3339(now - std::chrono::seconds(901));
  const Case refused[] = {
      {"{\"http-port\": 7002, \"runtime-host\": \"127.0.0.1\", \"last-modified\": \"" + stale + "\"}"},
      {"{\"http-port\": 7002, \"runtime-host\": \"192.0.2.5\", \"last-modified\": \"" + fresh + "\"}"},
      {"{\"http-port\": 7002, \"runtime-host\": \"app.localhost\", \"last-modified\": \"" + fresh + "\"}"},
      {"{\"http-port\": 0, \"runtime-host\": \"localhost\", \"last-modified\": \"" + fresh + "\"}"},
      {"{\"http-port\": 70000, \"runtime-host\": \"localhost\", \"last-modified\": \"" + fresh + "\"}"},
      {"http-port = 7002"},
      {"{\"http-port\": 7002, \"runtime-host\": \"localhost\", \"last-modified\": \"" + fresh +
       "\", \"pad\": \"" + std::string(70000, 'x') + "\"}"},
  };
  for (const auto& c : refused) {
    DevFile("optimize-registry", c.text);
    EXPECT_EQ(*DefaultAddressAt("registry", now), "http://localhost:9002") << c.text.substr(0, 120);
  }

  setenv("VEXA_OPTIMIZE_URL", "https://opt.example", 1);
  EXPECT_EQ(*DefaultAddressAt("trainer", now), "https://opt.example");
  setenv("TRAINER_URL", "https://trainer.example", 1);
  EXPECT_EQ(*DefaultAddressAt("trainer", now), "https://trainer.example");
  EXPECT_EQ(*DefaultAddressAt("gateway", now), "https://opt.example");
}

TEST_F(OptimizeEnv, AddressSourcesFreshnessAndTheRegionRefusal) {
  auto now = std::chrono::system_clock::now();
  auto at = [&](std::string_view surface) { return ResolveAddressAt(surface, now).value(); };
  EXPECT_EQ(at("trainer").source, AddressSource::kDefault);
  auto dev = [&](int age) {
    DevFile("optimize-training", "{\"http-port\": 7001, \"runtime-host\": \"localhost\", "
                                 "\"last-modified\": \"" +
                                     FormatRFC3339(now - std::chrono::seconds(age)) + "\"}");
  };
  dev(899);
  EXPECT_EQ(at("trainer").address, "http://localhost:7001");
  EXPECT_EQ(at("trainer").source, AddressSource::kLocalDev);
  dev(901);
  EXPECT_EQ(at("trainer").address, "http://localhost:9001");
  setenv("VEXA_OPTIMIZE_URL", "https://opt.example", 1);
  setenv("TRAINER_URL", "https://trainer.example", 1);
  EXPECT_EQ(at("trainer").source, AddressSource::kVariable);
  EXPECT_EQ(at("gateway").source, AddressSource::kProject);
  EXPECT_EQ(ResolveAddressAt("nope", now).error().message(), "no address for \"nope\"");

  EXPECT_EQ(AddressSourceText(AddressSource::kVariable), "variable");
  EXPECT_EQ(AddressSourceText(AddressSource::kProject), "project");
  EXPECT_EQ(AddressSourceText(AddressSource::kLocalDev), "local dev");
  EXPECT_EQ(AddressSourceText(AddressSource::kDefault), "default");
  EXPECT_EQ(AddressSourceText(static_cast<AddressSource>(7)), "AddressSource(7)");

  EXPECT_EQ(*EnvironmentAddress("gateway", ""), "https://opt.example");
  EXPECT_EQ(EnvironmentAddress("gateway", "eu-west").error().message(),
            "--region eu-west: a region names a deployed project's region, and these addresses "
            "come from the environment; drop --region, and set VEXA_OPTIMIZE_URL to the region's "
            "address (a service's own address variable, such as PORTFOLIO_URL, takes precedence)");
}

TEST_F(OptimizeEnv, ResolverStates) {
  Resolver r;
  EXPECT_EQ(*r.Address("portfolio"), "http://localhost:9003");

  r.Finding();
  auto finding = r.Address("portfolio");
  ASSERT_FALSE(finding.ok());
  EXPECT_EQ(finding.error().message(), "still finding Vexa Optimize for this login");
  EXPECT_EQ(jsonhttp::StatusOf(finding.error()), 503);
  auto env = Environ({"PATH=/bin"}, [&](std::string_view s) { return r.Address(s); });
  ASSERT_FALSE(env.ok());
  EXPECT_EQ(env.error().message(), "still finding Vexa Optimize for this login");

  r.Discover("https://opt.example//");
  EXPECT_EQ(r.Discovered(), "https://opt.example");
  EXPECT_FALSE(r.Withheld().has_value());
  EXPECT_EQ(*r.Address("trainer"), "https://opt.example");
  EXPECT_TRUE(r.Configured("trainer", "https://opt.example/"));
  EXPECT_FALSE(r.Configured("trainer", "https://other.example"));

  r.Withhold("this login has no optimisation environment");
  auto withheld = r.Address("gateway");
  ASSERT_FALSE(withheld.ok());
  EXPECT_EQ(jsonhttp::StatusOf(withheld.error()), 503);
  EXPECT_EQ(withheld.error().message(), "this login has no optimisation environment");

  // A variable wins over whatever was found or withheld.
  setenv("VEXA_OPTIMIZE_URL", "https://project.example", 1);
  EXPECT_EQ(*r.Address("gateway"), "https://project.example");
  r.Discover("https://opt.example");
  EXPECT_EQ(*r.Address("gateway"), "https://project.example");
  EXPECT_TRUE(r.Configured("gateway", "https://anything"));
}

TEST_F(OptimizeEnv, EnvironReplacesAddresses) {
  auto env = Environ({"PATH=/bin", "gateway_url=http://old", "TRAINER_URL", "HOME=/h"},
                     [](std::string_view s) -> Result<std::string> {
                       if (s == "trainer") return std::string("https://t.example");
                       if (s == "eval") return Error("no eval here");
                       return std::string("http://localhost:9") ;
                     });
  ASSERT_TRUE(env.ok()) << env.error().message();
  std::vector<std::string> want = {"PATH=/bin", "HOME=/h"};
  EXPECT_EQ(std::vector<std::string>(env->begin(), env->begin() + 2), want);
  EXPECT_EQ(std::count(env->begin(), env->end(), "TRAINER_URL=https://t.example"), 1);
  EXPECT_EQ(std::count_if(env->begin(), env->end(),
                          [](const std::string& e) { return e.rfind("EVAL_URL=", 0) == 0; }), 0);
  EXPECT_EQ(env->size(), 2u + 5u);

  auto clear = Environ({}, [](std::string_view) { return Result<std::string>(std::string("http://user:pw@remote.example")); });
  ASSERT_FALSE(clear.ok());
  EXPECT_EQ(jsonhttp::StatusOf(clear.error()), 503);
  EXPECT_NE(clear.error().message().find(" at http://user:xxxxx@remote.example must use https, since reads carry your access token"), std::string::npos);

  EXPECT_EQ(WithoutAddresses({"GATEWAY_URL", "gateway_url=x", "Vexa_Optimize_Url=y", "KEEP=1", "KEEP"}),
            (std::vector<std::string>{"KEEP=1", "KEEP"}));
}

TEST_F(OptimizeEnv, ClearTextAndRedaction) {
  const std::pair<std::string, bool> cases[] = {
      {"https://remote.example", false}, {"https://10.0.0.1:9", false},
      {"http://127.0.0.1:9001", false},  {"http://localhost:9001", false},
      {"http://[::1]:9", false},         {"http://remote.example", true},
      {"http://app.localhost", true},    {"not a url", true},
      {"localhost:9001", true},
  };
  for (const auto& [addr, want] : cases) EXPECT_EQ(InTheClear(addr), want) << addr;
  EXPECT_EQ(Redacted("https://ann:secret@host/x"), "https://ann:xxxxx@host/x");
  EXPECT_EQ(Redacted("http://[::1"), "an address that is not a URL");
}

TEST_F(OptimizeEnv, OnlyOwnAndNotEnabled) {
  EXPECT_FALSE(OnlyOwn("prod", "").has_value());
  EXPECT_FALSE(OnlyOwn("prod", "prod").has_value());
  auto other = OnlyOwn("prod", "dev");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(jsonhttp::StatusOf(*other), 400);
  EXPECT_EQ(other->message(), "the console reads the Vexa Optimize environment of its login, vexa "
                              "CLI context prod, and no other: \"dev\" is not it");
  EXPECT_EQ(OnlyOwn("", "dev")->message(),
            "the console reads the Vexa Optimize environment of its login and no other: \"dev\" is not it");
  httpx::Recorder w;
  RefuseNotEnabled(w);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body(), "{\"error\":\"Vexa Optimize is not enabled; start the local console with --enable-optimize\"}\n");
}

TEST_F(OptimizeEnv, DevTokenShape) {
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  std::string token = DevToken(now);
  ASSERT_EQ(std::count(token.begin(), token.end(), '.'), 1);
  size_t dot = token.find('.');
  EXPECT_EQ(B64UrlDecode(token.substr(0, dot)), "{\"alg\":\"none\"}");
  EXPECT_EQ(B64UrlDecode(token.substr(dot + 1)),
            "{\"exp\":1700003600,\"iat\":1700000000,\"sub\":\"dev/local\"}");
  EXPECT_EQ(token.find('='), std::string::npos);
}

Reader MakeReader(Resolver& r, std::atomic<int>* token_calls, Result<std::string> token,
                  std::vector<std::string>* logs) {
  Reader reader;
  reader.Address = [&r](std::string_view s) { return r.Address(s); };
  reader.Configured = [&r](std::string_view s, std::string_view a) { return r.Configured(s, a); };
  reader.Token = [token_calls, token](const Context&) {
    ++*token_calls;
    return token;
  };
  reader.Logf = [logs](const std::string& line) { logs->push_back(line); };
  return reader;
}

TEST_F(OptimizeEnv, ReaderTokenRules) {
  FakeService svc;
  Resolver r;
  std::atomic<int> calls{0};
  std::vector<std::string> logs;

  // A loopback service nobody named: the development token, no real one asked for.
  Reader dev = MakeReader(r, &calls, std::string("real-token"), &logs);
  auto resp = dev.Get(Context::Background(), "trainer", svc.base(), "/v1/runs", "page=2");
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(svc.auth().rfind("Bearer eyJhbGciOiJub25lIn0.", 0), 0u) << svc.auth();

  // Named by a variable: the real token.
  setenv("TRAINER_URL", svc.base().c_str(), 1);
  resp = dev.Get(Context::Background(), "trainer", svc.base(), "/v1/runs", "");
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(svc.auth(), "Bearer real-token");
  EXPECT_EQ(calls.load(), 1);

  // Named, but nobody signed in: the development token, with a log line.
  Reader nobody = MakeReader(r, &calls, Error("no cached token"), &logs);
  resp = nobody.Get(Context::Background(), "trainer", svc.base(), "/v1/runs", "");
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(svc.auth().rfind("Bearer eyJhbGciOiJub25lIn0.", 0), 0u);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].rfind("Vexa Optimize: no real token for http://127.0.0.1:", 0), 0u);

  // Remote over https with nobody signed in: 401, never the development token.
  auto remote = nobody.Get(Context::Background(), "trainer", "https://opt.example", "/v1/runs", "");
  ASSERT_FALSE(remote.ok());
  EXPECT_EQ(jsonhttp::StatusOf(remote.error()), 401);
  EXPECT_EQ(remote.error().message(), "not signed in; run vexa auth login");
  Reader empty = MakeReader(r, &calls, std::string(""), &logs);
  EXPECT_EQ(jsonhttp::StatusOf(empty.Get(Context::Background(), "trainer", "https://opt.example", "/x", "").error()), 401);

  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto late = nobody.Get(ctx, "trainer", "https://opt.example", "/v1/runs", "");
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(jsonhttp::StatusOf(late.error()), 504);
  EXPECT_EQ(late.error().message(), "signing in didn't finish in time");

  // In the clear to another host: refused before any token is asked for.
  int before = calls.load();
  auto clear = dev.Get(Context::Background(), "gateway", "http://remote.example", "/v1/runs", "");
  ASSERT_FALSE(clear.ok());
  EXPECT_EQ(jsonhttp::StatusOf(clear.error()), 503);
  EXPECT_EQ(clear.error().message(),
            "the gateway service at http://remote.example must use https, since reads carry your access token");
  EXPECT_EQ(calls.load(), before);
}

TEST_F(OptimizeEnv, ReaderRepliesAndFailures) {
  FakeService svc;
  Resolver r;
  std::atomic<int> calls{0};
  std::vector<std::string> logs;
  Reader reader = MakeReader(r, &calls, std::string("t"), &logs);

  auto missing = reader.Get(Context::Background(), "registry", svc.base(), "/v1/missing", "");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);

  auto moved = reader.Get(Context::Background(), "registry", svc.base(), "/v1/moved", "");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(jsonhttp::StatusOf(moved.error()), 502);
  std::string host = "http://127.0.0.1:" + std::to_string(svc.port());
  EXPECT_EQ(moved.error().message(), "the registry service at " + host + " redirected to " + host +
                                         "/api/v1/moved; possibly set the address to " + host + "/api");

  auto down = reader.Get(Context::Background(), "registry", "http://127.0.0.1:1", "/v1/runs", "");
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(jsonhttp::StatusOf(down.error()), 502);
  EXPECT_EQ(down.error().message().rfind("the registry service at http://127.0.0.1:1 did not answer: ", 0), 0u);
  EXPECT_TRUE(down.error().cause().has_value());

  auto base = reader.Base("registry");
  EXPECT_EQ(*base, "http://localhost:9002");
  r.Finding();
  auto no_base = reader.Base("registry");
  ASSERT_FALSE(no_base.ok());
  EXPECT_EQ(no_base.error().message(),
            "no registry service to read: still finding Vexa Optimize for this login");
  EXPECT_EQ(jsonhttp::StatusOf(no_base.error()), 503);
}

}  // namespace
}  // namespace vexa::optimizeenv
