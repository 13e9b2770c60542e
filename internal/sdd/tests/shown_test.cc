// Shown addresses and the scrub of texts that may quote them.
#include "internal/sdd/shown.h"

#include <gtest/gtest.h>

namespace vexa::sdd {
namespace {

TEST(ShownAddress, KeepsSchemeHostAndPathOfPlainAddressesOnly) {
  struct Case {
    std::string in;
    std::string want;  // "" when it must not be shown
  } cases[] = {
      {"https://user:pw@Example.com:8443/a/b?token=x#frag", "https://Example.com:8443/a/b"},
      {"HTTPS://Example.COM/Path", "https://Example.COM/Path"},
      {"https://example.com", "https://example.com"},
      {"http://127.0.0.1:8080/x?token=1", "http://127.0.0.1:8080/x"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"ssh://git@github.com/org/repo.git", "ssh://github.com/org/repo.git"},
      {"git://example.com/repo.git", "git://example.com/repo.git"},
      {"https://h/a%2Fb/c", "https://h/a%2Fb/c"},
      {"", ""},
      // Schemes other than http, https, git and ssh, and scp-like addresses.
      {"ftp://example.com/x", ""},
      {"file:///etc/passwd", ""},
      {"custom+x://example.com/x", ""},
      {"git@github.com:org/repo.git", ""},
      {"example.com/path", ""},
      // Characters a plain address never holds.
      {"http://host/a b", ""},
      {"http://host/a\"b", ""},
      {"http://host/a'b", ""},
      {"http://host/a\\b", ""},
      {"http://host/a^b", ""},
      {"http://host/a{b", ""},
      {"http://host/a|b", ""},
      {"http://host/a`b", ""},
      {"http://host/<b>", ""},
      {"http://h\xc3\xa9st/x", ""},
      {"http://host/\xc3\xa9", ""},
      // An "@" the parser would not read as the end of user information.
      {"http://a@b@host/x", ""},
      {"http://host?u=a@b/x", ""},
      {"http://host#a@b", ""},
      // Hosts that are neither plain names nor IP literals; broken ports and escapes.
      {"http://my_host/x", ""},
      {"http://host:port/x", ""},
      {"http://host/%zz", ""},
      {"http://a..b/x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ShownAddress(c.in), c.want);
    EXPECT_EQ(ShownOrNoAddress(c.in), c.want.empty() ? "(an address)" : c.want);
  }
}

TEST(ScrubAddresses, ReplacesEachAddressAndKeepsTheSentence) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"fatal: unable to access https://example.com/org/repo.git?token=abc.",
       "fatal: unable to access https://example.com/org/repo.git."},
      {"fatal: could not read from http://a@b@host/x, giving up", "fatal: could not read from (an address), giving up"},
      {"see (https://u:p@h/x): done;", "see (https://h/x): done;"},
      {"Get \"https://h/x?t=1\": Could not resolve host: h", "Get \"https://h/x\": Could not resolve host: h"},
      {"two: http://a/1?x http://b/2#y end", "two: http://a/1 http://b/2 end"},
      {"no address here: host/path", "no address here: host/path"},
      {"ftp://h/x <http://h/y>", "(an address) <http://h/y>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ScrubAddresses(c.in), c.want);
  }
}

TEST(ScrubFetchOutput, NothingOfAnAddressThatCannotBeShown) {
  EXPECT_EQ(ScrubFetchOutput("http://a@b@host/x", "error at http://a@b@host/x"), "");
  EXPECT_EQ(ScrubFetchOutput("https://h/x?t=1", "error at https://h/x?t=1."), "error at https://h/x.");
  EXPECT_EQ(FailureReason("http://a@b@host/x", Error("refused")), "the request failed");
  EXPECT_EQ(FailureReason("https://h/x", Error("")), "the request failed");
  EXPECT_EQ(FailureReason("https://h/x?t=1", Error("Get \"https://h/x?t=1\": timed out")),
            "Get \"https://h/x\": timed out");
}

}  // namespace
}  // namespace vexa::sdd
