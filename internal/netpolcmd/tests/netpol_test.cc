// The values the network-policy commands take from their flags and arguments: ports, peers and
// rule indexes, each table written as the stored JSON (or the refusal).
#include "internal/netpolcmd/netpol.h"

#include <gtest/gtest.h>

#include "operators/deployment/api/pelmo/multiregionv1/members.h"

namespace vexa::netpolcmd {
namespace {

template <typename T>
std::string Outcome(const Result<T>& r) {
  if (!r.ok()) return "error: " + r.error().message();
  auto j = kinds::multiregionv1::ToJSON(*r);
  return j.ok() ? *j : "unencodable";
}

TEST(NetworkPolicyValues, Ports) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"8080", R"({"port":8080})"},
      {"8080/udp", R"({"protocol":"UDP","port":8080})"},
      {"8080-8090/SCTP", R"({"protocol":"SCTP","port":8080,"endPort":8090})"},
      {"8090-8080", R"({"port":8090,"endPort":8080})"},
      {"vexa-service", R"({"port":"vexa-service"})"},
      {"vexa-service/tcp", R"({"protocol":"TCP","port":"vexa-service"})"},
      {"8080-", R"({"port":"8080-"})"},
      {"-5", R"({"port":-5})"},
      {"+80", R"({"port":80})"},
      {"80/tcp/udp", R"({"protocol":"UDP","port":"80/tcp"})"},
      {"8080/ICMP", "error: invalid protocol \"ICMP\" in port \"8080/ICMP\", must be one of TCP, UDP, SCTP"},
      {"8080/", "error: invalid protocol \"\" in port \"8080/\", must be one of TCP, UDP, SCTP"},
      // Never wrapped into another port.
      {"2147483647", R"({"port":2147483647})"},
      {"4294967296", "error: invalid port \"4294967296\": the number does not fit in 32 bits"},
      {"2147483648", "error: invalid port \"2147483648\": the number does not fit in 32 bits"},
      {"80-99999999999999999999/UDP",
       "error: invalid port \"80-99999999999999999999/UDP\": the number does not fit in 32 bits"},
  };
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(Outcome(parseNetworkPolicyPort(value)), want);
  }
}

TEST(NetworkPolicyValues, Peers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"service:orders", R"({"service":"orders"})"},
      {"service:orders@p-2", R"({"service":"orders","projectId":"p-2"})"},
      {"service:orders@", R"({"service":"orders"})"},
      {"service:@p-2", "error: invalid peer \"service:@p-2\": service name must not be empty"},
      {"project:p-2", R"({"projectId":"p-2"})"},
      {"project:", "error: invalid peer \"project:\": project id must not be empty"},
      {"cidr:10.0.0.0/8,10.1.0.0/16,10.2.0.0/16",
       R"({"ipBlock":{"cidr":"10.0.0.0/8","except":["10.1.0.0/16","10.2.0.0/16"]}})"},
      {"cidr:10.0.0.0/8,", R"({"ipBlock":{"cidr":"10.0.0.0/8","except":[""]}})"},
      {"cidr:", "error: invalid peer \"cidr:\": cidr must not be empty"},
      {"Service:orders",
       "error: invalid peer \"Service:orders\", expected one of: service:NAME[@PROJECT_ID], project:PROJECT_ID, "
       "cidr:CIDR[,EXCEPT...]"},
  };
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(Outcome(parseNetworkPolicyPeer(value)), want);
  }
}

TEST(NetworkPolicyValues, RuleIndexes) {
  EXPECT_EQ(*parseNetworkPolicyRuleIndex("1"), 0);
  EXPECT_EQ(*parseNetworkPolicyRuleIndex("+3"), 2);
  EXPECT_EQ(*parseNetworkPolicyRuleIndex("9223372036854775807"), 9223372036854775806);
  for (const char* bad : {"0", "-1", "one", "", "1.0", "9223372036854775808", "99999999999999999999999"}) {
    SCOPED_TRACE(bad);
    auto r = parseNetworkPolicyRuleIndex(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), std::string("invalid rule index \"") + bad +
                                       "\", expected a positive number as shown by `vexa project network-policy get`");
  }
}

}  // namespace
}  // namespace vexa::netpolcmd
