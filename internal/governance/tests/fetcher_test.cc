// The company policy fetcher: address rules, the dial rule, redirects, credentials and sizes.
#include <gtest/gtest.h>

#include "internal/governance/fetcher.h"
#include "internal/governance/tests/governance_fixture.h"

namespace vexa::governance::governance_test {
namespace {

using FetcherTest = Scratch;

Result<Fetched> GetOnce(fetcher& f, const std::string& url, int64_t limit) {
  auto address = localhttp::ParseURL(url);
  EXPECT_TRUE(address.ok());
  return get(f, Context::Background(), *address, limit);
}

TEST(PolicyAddress, OnlyHttpsOrThisMachineWithoutQuery) {
  struct Case {
    std::string text;
    std::string want;  // "" when accepted
  } cases[] = {
      {"https://policy.example/org/policy.yaml", ""},
      {"http://localhost:8080/policy.yaml", ""},
      {"http://127.0.0.1/policy.yaml", ""},
      {"http://[::1]:9/policy.yaml", ""},
      {"http://policy.example/policy.yaml",
       "the company policy URL must use https unless it names this machine: http://policy.example/policy.yaml"},
      {"https://policy.example/policy.yaml?token=s3cret",
       "the company policy URL carries a query string, which is not read from it: https://policy.example/policy.yaml"},
      {"https://policy.example/policy.yaml#top",
       "the company policy URL carries a query string, which is not read from it: https://policy.example/policy.yaml"},
      {"mailto:someone@example.com", "the company policy URL is not a valid https address"},
      {"/policy.yaml", "the company policy URL is not a valid https address"},
  };
  for (const Case& c : cases) {
    auto got = policyAddress(c.text);
    if (c.want.empty()) {
      EXPECT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

TEST(CheckAddress, RefusesAddressesThatMayNotBeConnected) {
  struct Case {
    std::string ip;
    bool loopback_policy;
    std::string want;
  } cases[] = {
      {"203.0.113.7", false, ""},
      {"127.0.0.1", true, ""},
      {"10.1.2.3", true, ""},
      {"127.0.0.1", false, "refusing to fetch from 127.0.0.1: the policy URL does not name this machine"},
      {"::1", false, "refusing to fetch from ::1: the policy URL does not name this machine"},
      {"::ffff:127.0.0.1", false,
       "refusing to fetch from ::ffff:127.0.0.1: the policy URL does not name this machine"},
      {"169.254.169.254", true, "refusing to fetch from 169.254.169.254"},
      {"fe80::1", true, "refusing to fetch from fe80::1"},
      {"0.0.0.0", true, "refusing to fetch from 0.0.0.0"},
      {"239.1.1.1", true, "refusing to fetch from 239.1.1.1"},
      {"ff02::1", true, "refusing to fetch from ff02::1"},
      {"policy.example", true, "\"policy.example\" is not an address"},
  };
  for (const Case& c : cases) {
    auto got = checkAddress(c.ip, c.loopback_policy);
    if (c.want.empty()) {
      EXPECT_TRUE(got.ok()) << c.ip;
    } else {
      ASSERT_FALSE(got.ok()) << c.ip;
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

TEST_F(FetcherTest, AHostNameResolvingToThisMachineIsRefusedAtConnectTime) {
  PolicyServer server;
  server.Serve("/policy.yaml", "kind: OrgPolicy\n");
  std::string port = std::to_string(server.port());
  SetResolveOverrides({"policy.test:" + port + ":127.0.0.1"});
  auto address = policyAddress("https://policy.test:" + port + "/policy.yaml");
  ASSERT_TRUE(address.ok());
  fetcher f = newFetcher(*address);
  SetResolveOverrides({});
  auto got = get(f, Context::Background(), *address, 1024);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "fetching https://policy.test:" + port +
                                       "/policy.yaml: refusing to fetch from 127.0.0.1: the policy URL does not "
                                       "name this machine");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(FetcherTest, RedirectsStayOnTheFirstHostAndNeverCarryTheCredential) {
  PolicyServer server, other;
  server.Serve("/policy.yaml", "kind: OrgPolicy\n");
  for (int i = 1; i <= 5; ++i) server.Redirect("/r" + std::to_string(i), i == 1 ? "/policy.yaml" : "/r" + std::to_string(i - 1));
  server.Redirect("/other-port", other.Url("/policy.yaml"));
  server.Redirect("/other-name", "http://localhost:" + std::to_string(server.port()) + "/policy.yaml");

  auto address = policyAddress(server.Url("/policy.yaml", "alice:s3cret@"));
  ASSERT_TRUE(address.ok());
  fetcher f = newFetcher(*address);

  // Four redirects are followed; the credential goes to the first request only.
  auto four = GetOnce(f, server.Url("/r4", "alice:s3cret@"), 1024);
  ASSERT_TRUE(four.ok()) << four.error().message();
  EXPECT_EQ(four->body, "kind: OrgPolicy\n");
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].authorization, "Basic YWxpY2U6czNjcmV0");
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].authorization, "") << seen[i].path;

  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {"/r5", "fetching " + server.Url("/r5") + ": stopped after 5 redirects"},
      {"/other-port", "fetching " + server.Url("/other-port") + ": refusing a redirect from " +
                          server.Url("/other-port") + " to " + other.Url("/policy.yaml") + ": another host or scheme"},
      {"/other-name", "fetching " + server.Url("/other-name") + ": refusing a redirect from " +
                          server.Url("/other-name") + " to http://localhost:" + std::to_string(server.port()) +
                          "/policy.yaml: another host or scheme"},
  };
  for (const Case& c : cases) {
    auto got = GetOnce(f, server.Url(c.path, "alice:s3cret@"), 1024);
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error().message(), c.want);
  }
  EXPECT_TRUE(other.Requests().empty());
}

TEST_F(FetcherTest, SizesAreBoundedPerFileAndAcrossTheOperation) {
  PolicyServer server;
  server.Serve("/exact", std::string(1048576, 'p'));
  server.Serve("/over", std::string(1048577, 'p'));
  server.Serve("/small", "kind: OrgPolicy\n");
  server.Serve("/big", std::string(int64_t{8} << 20, 'b'));
  server.Set("/empty", PolicyServer::Answer{204, "", ""});
  auto address = policyAddress(server.Url("/small"));
  ASSERT_TRUE(address.ok());

  fetcher f = newFetcher(*address);
  EXPECT_TRUE(GetOnce(f, server.Url("/exact"), 1048576).ok());
  auto over = GetOnce(f, server.Url("/over"), 1048576);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), server.Url("/over") + " is larger than 1048576 bytes");
  auto empty = GetOnce(f, server.Url("/empty"), 1024);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "fetching " + server.Url("/empty") + ": 204 No Content");

  // A small file first, then 8 MiB files: the eighth passes the 64 MiB budget of the operation.
  fetcher g = newFetcher(*address);
  ASSERT_TRUE(GetOnce(g, server.Url("/small"), 1024).ok());
  for (int i = 1; i <= 7; ++i) ASSERT_TRUE(GetOnce(g, server.Url("/big"), int64_t{8} << 20).ok()) << i;
  auto eighth = GetOnce(g, server.Url("/big"), int64_t{8} << 20);
  ASSERT_FALSE(eighth.ok());
  EXPECT_EQ(eighth.error().message(),
            "fetching " + server.Url("/big") + " would pass the 67108864-byte limit for one refresh");
}

TEST(ProgramAddress, ThePolicysFolderJoinedWithTheProgram) {
  auto policy = localhttp::ParseURL("https://u:p@policy.example/org/policy.yaml");
  ASSERT_TRUE(policy.ok());
  EXPECT_EQ(programAddress(*policy, "checks/scan.sh").String(), "https://u:p@policy.example/org/checks/scan.sh");
}

}  // namespace
}  // namespace vexa::governance::governance_test
