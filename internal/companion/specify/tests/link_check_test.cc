// The link check against loopback servers, reached through the test setter of the address
// judgement, and a resolver stand-in for names.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "internal/companion/specify/link_check.h"
#include "internal/companion/specify/write_rules.h"
#include "test/support/loopback_server.h"
#include "test/support/net.h"

namespace vexa::companion::specify {
namespace {

using LinkServer = testsupport::LoopbackServer;

// Lets loopback through for the duration of a test and answers names from a table.
class LinkCheck : public ::testing::Test {
 protected:
  LinkCheck() {
    linkAddressBlocked = [](const std::string& ip) {
      return ip != "127.0.0.1" && defaultLinkBlocked(ip);
    };
    linkResolve = [this](const std::string& host, std::chrono::milliseconds)
        -> Result<std::vector<std::string>> {
      ++resolved_;
      if (host == "mixed.test") return std::vector<std::string>{"93.184.216.34", "10.1.2.3"};
      if (host == "nowhere.test") return Error("no such host");
      if (host == "pinned.test") return std::vector<std::string>{"127.0.0.1"};
      return std::vector<std::string>{host};
    };
  }
  ~LinkCheck() override {
    linkAddressBlocked = defaultLinkBlocked;
    linkResolve = saved_;
  }
  static std::string Check(const std::string& url) {
    nlohmann::json body = {{"url", url}};
    auto r = checkLink(body.dump());
    return r.ok() ? r->json : "error " + r.error().message();
  }

  int resolved_ = 0;
  decltype(linkResolve) saved_ = linkResolve;
};

constexpr const char* kNotAllowed = R"({"reachable":false,"reason":"The address is not allowed."})";
constexpr const char* kNoAnswer = R"({"reachable":false,"reason":"The address did not answer."})";
constexpr const char* kReachable = R"({"reachable":true})";

TEST(LinkJudgement, RefusedAndAllowedAddresses) {
  for (const char* ip : {"127.0.0.1", "10.1.2.3", "172.16.0.1", "192.168.1.1", "169.254.169.254",
                         "224.0.0.1", "0.0.0.0", "100.64.0.1", "240.0.0.1", "255.255.255.255",
                         "198.18.0.1", "::1", "::", "fc00::1", "fe80::1", "ff02::1",
                         "64:ff9b::1", "fec0::1", "::ffff:127.0.0.1", "::ffff:10.0.0.1",
                         "::8.8.8.8", "not an address"}) {
    EXPECT_TRUE(defaultLinkBlocked(ip)) << ip;
  }
  for (const char* ip : {"8.8.8.8", "93.184.216.34", "172.32.0.1", "2001:4860:4860::8888",
                         "::ffff:8.8.8.8"}) {
    EXPECT_FALSE(defaultLinkBlocked(ip)) << ip;
  }
}

TEST_F(LinkCheck, AddressesThatAreNotAllowedAreRefusedBeforeAnyConnection) {
  linkAddressBlocked = defaultLinkBlocked;
  for (const char* url : {"http://10.0.0.1/", "ftp://example.com/", "https:///path",
                          "https://user:pw@example.com/", "http://127.0.0.1:8080/",
                          "http://[::1]/", "http://169.254.169.254/", "http://100.64.0.1/",
                          "http://0.0.0.0/", "http://[::ffff:127.0.0.1]/", "http://mixed.test/"}) {
    EXPECT_EQ(Check(url), kNotAllowed) << url;
  }
  linkResolve = saved_;  // the system resolver: localhost is the machine itself
  EXPECT_EQ(Check("http://localhost/"), kNotAllowed);
  EXPECT_EQ(Check("  "), "error url is required");
  auto bad = checkLink(R"({"url": 5})");
  EXPECT_EQ(bad.error().message(), "body must be {url}");
}

TEST_F(LinkCheck, AnyAnswerCountsAndAtMostThreeRedirectsAreFollowed) {
  LinkServer s;
  std::atomic<int> hops{0};
  s.srv.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  s.srv.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  // /hop/N redirects to /hop/N-1; /hop/0 answers.
  s.srv.Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    ++hops;
    int n = std::stoi(req.matches[1]);
    if (n == 0) return;
    res.status = 302;
    res.set_header("Location", "/hop/" + std::to_string(n - 1));
  });
  s.srv.Get("/inside", [](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "http://10.0.0.1/");
  });
  s.Start();
  EXPECT_EQ(Check("  " + s.Url("/ok") + " "), kReachable);
  EXPECT_EQ(Check(s.Url("/missing")), kReachable);
  EXPECT_EQ(Check(s.Url("/hop/3")), kReachable);
  EXPECT_EQ(hops.exchange(0), 4);
  EXPECT_EQ(Check(s.Url("/hop/9")), kReachable);  // the fourth redirect answer counts
  EXPECT_EQ(hops.exchange(0), 4);
  EXPECT_EQ(Check(s.Url("/inside")), kNotAllowed);
  EXPECT_EQ(Check("http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/"), kNoAnswer);
  EXPECT_EQ(Check("http://nowhere.test/"), kNoAnswer);
}

TEST_F(LinkCheck, TheConnectionGoesToTheJudgedAddressAndIsJudgedAgainAtItsSocket) {
  LinkServer s;
  s.srv.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  s.Start();
  const std::string url = "http://pinned.test:" + s.Url("/ok").substr(s.Url("").rfind(':') + 1);
  // The name exists only in the resolver stand-in: an answer proves the judged address is used.
  EXPECT_EQ(Check(url), kReachable);
  // An address let through when resolved but refused when the socket opens is not connected.
  int asked = 0;
  linkAddressBlocked = [&](const std::string&) { return ++asked > 1; };
  EXPECT_EQ(Check(url), kNotAllowed);
  EXPECT_EQ(asked, 2);
}

TEST_F(LinkCheck, TheRouteTakesNoLockAndIsNotJournaled) {
  LinkServer s;
  s.srv.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  s.Start();
  int wrote = 0;
  Options o;
  o.Project = [](const std::string&) -> std::optional<std::string> { return "/nonexistent"; };
  o.Wrote = [&](const std::string&, const std::string&, const std::vector<std::string>&) { ++wrote; };
  API api(std::move(o));
  std::lock_guard<WriteLock> held(api.mu);  // a write in progress does not delay the check
  httpx::Request r;
  r.method = "POST";
  r.path = "/specify/p/discovery/check-link";
  r.body = std::make_shared<httpx::StringBody>(nlohmann::json({{"url", s.Url("/ok")}}).dump());
  httpx::Recorder rec;
  api.ServeHTTP(rec, r);
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.body(), std::string(kReachable) + "\n");
  EXPECT_EQ(wrote, 0);
}

}  // namespace
}  // namespace vexa::companion::specify
