// Loopback, origin and URL rules.
#include "internal/localhttp/localhttp.h"

#include <gtest/gtest.h>

#include "internal/localhttp/url.h"

namespace vexa::localhttp {
namespace {

TEST(Loopback, HostsAndDialling) {
  struct Case {
    std::string host;
    bool loopback_host;
    bool dials;
    bool opened_locally;
  };
  const Case cases[] = {
      {"localhost", true, true, true},
      {"LOCALHOST", true, true, true},
      {"LocalHost", true, true, true},
      {"localhost.", true, false, true},
      {"app.localhost", true, false, true},
      {"app.localhost.", true, false, true},
      {"127.0.0.1", true, true, true},
      {"127.8.9.10", true, true, true},
      {"::1", true, true, true},
      {"::ffff:127.0.0.1", true, true, true},
      {"0:0:0:0:0:0:0:1", true, true, true},
      {"127.0.0.1.", false, false, false},
      {"localhost.example.com", false, false, false},
      {"localhostx", false, false, false},
      {"0.0.0.0", false, false, true},
      {"::", false, false, true},
      {"::ffff:0.0.0.0", false, false, true},
      {"192.168.1.2", false, false, false},
      {"::1%lo", false, false, false},
      {"127.000.0.1", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(IsLoopbackHost(c.host), c.loopback_host);
    EXPECT_EQ(DialsLoopback(c.host), c.dials);
    EXPECT_EQ(OpenedLocally(c.host), c.opened_locally);
  }
}

TEST(Loopback, URLs) {
  const std::pair<std::string, bool> cases[] = {
      {"http://localhost:9000", true},  {"http://127.0.0.1/x", true},
      {"https://[::1]:8443/", true},    {"http://app.localhost", false},
      {"http://example.com", false},    {"localhost:9000", false},
      {"//localhost", true},            {"http://user:pw@127.0.0.1", true},
      {"http://[::1", false},           {"not a url", false},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(IsLoopbackURL(url), want) << url;
}

TEST(FromThisMachine, RemoteAddresses) {
  const std::pair<std::string, bool> cases[] = {
      {"[::1]:53000", true},   {"127.0.0.1:80", true},  {"10.0.0.5:1234", false},
      {"127.0.0.1", false},    {"::1", false},          {"localhost:1", true},
      {"[::ffff:127.0.0.1]:5", true}, {"", false},
  };
  for (const auto& [addr, want] : cases) {
    httpx::Request r;
    r.remote_addr = addr;
    EXPECT_EQ(FromThisMachine(r), want) << addr;
  }
}

TEST(CrossSite, OnlyExactCrossSiteFromForeignOrigin) {
  struct Case {
    std::string site, origin;
    bool want;
  };
  const Case cases[] = {
      {"cross-site", "http://localhost:3000", false},
      {"cross-site", "http://127.0.0.1:5173", false},
      {"cross-site", "https://evil.example", true},
      {"cross-site", "", true},
      {"Cross-Site", "https://evil.example", false},
      {"same-origin", "https://evil.example", false},
      {"same-site", "https://evil.example", false},
      {"none", "", false},
      {"", "https://evil.example", false},
  };
  for (const auto& c : cases) {
    httpx::Request r;
    if (!c.site.empty()) r.header.Set("Sec-Fetch-Site", c.site);
    if (!c.origin.empty()) r.header.Set("Origin", c.origin);
    EXPECT_EQ(CrossSite(r), c.want) << c.site << " " << c.origin;
  }
}

TEST(Origins, AllowedAndConsole) {
  const std::vector<std::string> allowed = {"https://console.example.com"};
  struct Case {
    std::string origin, host;
    bool allowed, console;
  };
  const Case cases[] = {
      {"http://localhost:3000", "localhost:9889", true, false},
      {"http://127.0.0.1:5173", "127.0.0.1:9889", true, false},
      {"http://localhost:9889", "localhost:9889", true, true},
      {"http://192.168.1.4:9889", "192.168.1.4:9889", true, true},
      {"https://console.example.com", "localhost:9889", true, true},
      {"https://console.example.com:443", "localhost:9889", false, false},
      {"https://evil.example", "localhost:9889", false, false},
      {"null", "localhost:9889", false, false},
      {"", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin + " at " + c.host);
    EXPECT_EQ(AllowedOrigin(c.origin, c.host, allowed), c.allowed);
    EXPECT_EQ(ConsoleOrigin(c.origin, c.host, allowed), c.console);
  }
}

TEST(ParseOrigin, NormalisesOrRefuses) {
  const std::pair<std::string, std::string> ok[] = {
      {"https://Console.Example.COM:443/", "https://console.example.com"},
      {"http://example.com:80", "http://example.com"},
      {"http://example.com:8080", "http://example.com:8080"},
      {"https://example.com:80", "https://example.com:80"},
      {"http://example.com:443", "http://example.com:443"},
      {"HTTP://[::1]:80", "http://[::1]"},
  };
  for (const auto& [in, want] : ok) {
    auto got = ParseOrigin(in);
    ASSERT_TRUE(got.ok()) << in << ": " << got.error().message();
    EXPECT_EQ(*got, want);
  }
  const std::string bad[] = {"https://example.com//", "https://example.com/?q=1",
                             "https://example.com#top", "https://user@example.com",
                             "ftp://example.com", "example.com", "https:example.com",
                             "https://", "https://example.com/app",
                             "http://example.com:80:80", "http://example.com:", "http://:80",
                             "http://[::1]x", "http://example.com:8o"};
  for (const auto& in : bad) {
    auto got = ParseOrigin(in);
    ASSERT_FALSE(got.ok()) << in;
    EXPECT_EQ(got.error().message(),
              "\"" + in + "\" is not an origin; name only the scheme and host, such as "
                          "https://console.example.com");
  }
}

TEST(URL, ParsesAndWritesBack) {
  struct Case {
    std::string raw;
    std::string scheme, host, hostname, port, path, query, written;
  };
  const Case cases[] = {
      {"HTTP://Example.com:8080/a%20b?x=1#f", "http", "Example.com:8080", "Example.com", "8080",
       "/a b", "x=1", "http://Example.com:8080/a%20b?x=1#f"},
      {"https://u:p@[::1]:443/", "https", "[::1]:443", "::1", "443", "/", "",
       "https://u:p@[::1]:443/"},
      {"/just/a/path", "", "", "", "", "/just/a/path", "", "/just/a/path"},
      {"mailto:x@y", "mailto", "", "", "", "", "", "mailto:x@y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto u = ParseURL(c.raw);
    ASSERT_TRUE(u.ok()) << u.error().message();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->Hostname(), c.hostname);
    EXPECT_EQ(u->Port(), c.port);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->raw_query, c.query);
    EXPECT_EQ(u->String(), c.written);
  }
  for (const std::string bad : {"http://[::1", "http://host:port", "http://a b", ":x", "http://x/%zz",
                                "http://x\n"}) {
    EXPECT_FALSE(ParseURL(bad).ok()) << bad;
  }
  EXPECT_EQ(ParseURL("https://ann:secret@example.com/x")->Redacted(),
            "https://ann:xxxxx@example.com/x");
  EXPECT_EQ(ParseURL("https://ann@example.com/x")->Redacted(), "https://ann@example.com/x");
}

}  // namespace
}  // namespace vexa::localhttp
