// Normalised and stored forms of addresses, and finding declared targets.
#include <gtest/gtest.h>

#include "internal/discovery/model/target.h"

namespace vexa::discovery::model {
namespace {

TEST(NormalizeTarget, KeepsSchemeHostPortAndPath) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  HTTP://Example.COM:8080/Api/v1//?q=1#top ", "http://example.com:8080/Api/v1"},
      {"https://user:secret@host", "https://host"},
      {"http://host/", "http://host"},
      {"http://host/a%20b/", "http://host/a b"},
      {"http://[::1]:9/x", "http://[::1]:9/x"},
  };
  for (const Case& c : cases) {
    auto r = NormalizeTarget(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().message();
    EXPECT_EQ(*r, c.out) << c.in;
  }
}

TEST(NormalizeTarget, RefusesWhatIsNotAnHTTPAddress) {
  struct Case {
    const char* in;
    const char* error;
  };
  const Case cases[] = {
      {"ftp://host/x", "target \"ftp://host/x\" must be an http or https address"},
      {"example.com", "target \"example.com\" must be an http or https address"},
      {"http:///path", "target \"http:///path\" must be an http or https address"},
      {"http://user:pw@host:port/", "target \"http://xxxxx@host:port/\" is not a URL: parse "
                                    "\"http://xxxxx@host:port/\": invalid port \":port\" after "
                                    "host"},
  };
  for (const Case& c : cases) {
    auto r = NormalizeTarget(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(StoredURL, KeepsOnlySchemeHostAndEscapedPath) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/orders/7?token=abc", "/orders/7"},
      {"/files/a%3Fb/c", "/files/a"},
      {"/files/a%23b", "/files/a"},
      {"HTTPS://u:p@Host.Example/a%20b/?x#y", "https://host.example/a%20b/"},
      {"http://host", "http://host"},
      {"%zz", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(storedURL(c.in), c.out) << c.in;
}

TEST(FindTarget, MatchesTheNormalisedForm) {
  std::vector<DeclaredTarget> declared = {{"http://other", "copy"},
                                          {"http://copy.local:8080/app", "copy"}};
  auto found = FindTarget(declared, "http://COPY.local:8080/app/");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->url, "http://copy.local:8080/app");
  EXPECT_FALSE(FindTarget(declared, "http://copy.local:8081/app").has_value());
  EXPECT_FALSE(FindTarget(declared, "not a url").has_value());
}

}  // namespace
}  // namespace vexa::discovery::model
