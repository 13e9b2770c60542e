// The traffic redactor and the canonical request key: built-in patterns, masks, sensitive
// names, canonical bodies, paths and queries, shapes and stored headers.
#include <gtest/gtest.h>

#include "internal/discovery/fixtures/redact.h"

namespace vexa::discovery::fixtures {
namespace {

TEST(Redactor, BuiltInPatternsReplaceAndCount) {
  struct Case {
    std::string in;
    std::string want;
    int64_t counted;
  };
  const Case cases[] = {
      {"4111 1111 1111 1111", "[card]", 1},
      {"1234567890123", "1234567890123", 0},  // 13 digits, fails Luhn
      {"4222222222222", "[card]", 1},         // 13 digits, passes Luhn
      {"123-45-6789", "[ssn]", 1},
      {"+1 (555) 010-9999", "[phone]", 1},
      {"555.010.9999", "[phone]", 1},
      {"mail ann@example.org now", "mail [email] now", 1},
      {"Bearer abcdefghij", "[redacted]", 1},
      {"t=eyJhbGciOi.eyJzdWIiOi.sig", "t=[redacted]", 1},
      {"a@b.io and c@d.io", "[email] and [email]", 2},
  };
  for (const auto& c : cases) {
    Redactor r;
    EXPECT_EQ(r.Text(c.in, true), c.want) << c.in;
    EXPECT_EQ(r.count(), c.counted) << c.in;
    Redactor weak;
    EXPECT_EQ(weak.Text(c.in, false), c.in) << c.in;
    EXPECT_EQ(weak.count(), 0);
  }
}

TEST(Redactor, MasksReplaceAlwaysAndCountOnlyWhenFull) {
  auto r = Redactor::New({"\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z"});
  ASSERT_TRUE(r.ok());
  const std::string in = "at 2024-01-02T03:04:05Z and 2025-06-07T08:09:10Z";
  EXPECT_EQ(r->Text(in, false), "at [masked] and [masked]");
  EXPECT_EQ(r->count(), 0);
  EXPECT_EQ(r->Text(in, true), "at [masked] and [masked]");
  EXPECT_EQ(r->count(), 2);

  auto bad = Redactor::New({"ok", "(unclosed"});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message().starts_with("mask \"(unclosed\": ")) << bad.error().message();

  auto empty = Redactor::New({"x*"});  // a mask that can match nothing still ends
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->Text("ab", false), "[masked]a[masked]b[masked]");
}

TEST(Redactor, SensitiveNames) {
  for (std::string_view n : {"Authorization", "X-Api-Key", "monkey", "session_id", "user_pwd",
                             "sig", "a.pin", "otp-code"}) {
    EXPECT_TRUE(SensitiveName(n)) << n;
  }
  for (std::string_view n : {"user", "signal", "spin", "design", "pinned"}) {
    EXPECT_FALSE(SensitiveName(n)) << n;
  }
}

TEST(Redactor, JsonBodyIsRedactedAndCanonical) {
  Redactor r;
  std::string body =
      R"({"user":{"token":null,"name":"ann@example.org"},"password":"hunter2","n":1.50})";
  EXPECT_EQ(r.Body(body, "application/json", true),
            R"({"n":1.50,"password":"[redacted]","user":{"name":"[email]","token":null}})");
  EXPECT_EQ(r.count(), 2);

  Redactor plain;
  EXPECT_EQ(plain.Body("{\"b\":1,\"a\":2,\"b\":3} ]", "", false), R"({"a":2,"b":3})");
  EXPECT_EQ(plain.Body("{\"a\":1} word", "", false), "{\"a\":1} word");
  EXPECT_EQ(plain.Body(" \r\n ", "", false), "");
  EXPECT_EQ(plain.Body("one  \r\ntwo\t\rthree\n\n", "text/plain", false), "one\ntwo\nthree");
  // Short escapes for \b and \f, HTML characters unchanged, invalid UTF-8 read as U+FFFD.
  EXPECT_EQ(plain.Body("[\"\\b\\f\\u0001<&>\xff\\u2028\"]", "", false),
            "[\"\\b\\f\\u0001<&>\xEF\xBF\xBD\\u2028\"]");
}

TEST(Redactor, FormBodiesAndQueriesAreSortedAndEscaped) {
  Redactor r;
  EXPECT_EQ(r.Body("b=2&a=3&a=1", "Application/x-www-form-urlencoded; charset=utf-8", false),
            "a=1&a=3&b=2");
  EXPECT_EQ(r.Query("session=abc&q=a+b%21&flag", true), "flag=&q=a+b%21&session=%5Bredacted%5D");
  EXPECT_EQ(r.count(), 1);
  EXPECT_EQ(r.Query("a=%zz&b=1&c;d=2&&", false), "b=1");
  EXPECT_EQ(r.Query("", false), "");
  EXPECT_EQ(QueryNames("b=2&a=1&a=3"), "a&b");
}

TEST(Redactor, CleanPath) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "/"},           {"/a//b/../c/", "/a/c"}, {"/a b", "/a%20b"}, {"/x%zz", "/x%25zz"},
      {"/../..", "/"},     {"a/./b", "/a/b"},       {"/a%2Fb", "/a/b"},  {"/p+q;r=s@t", "/p+q;r=s@t"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(Redactor, KeysIgnoreCaseOrderAndTrailingSlash) {
  EXPECT_EQ(KeyOf("GET", "/", "", "", nullptr, ""), "244ed10bf38abad9e2273f7f4a4beb16");
  EXPECT_EQ(KeyOf("get", "/a/", "a=1&b=2", "", nullptr, ""),
            KeyOf("GET", "/a", "b=2&a=1", "", nullptr, ""));
  // A value only a built-in pattern hides still tells keys apart.
  EXPECT_NE(KeyOf("GET", "/u", "mail=a@b.io", "", nullptr, ""),
            KeyOf("GET", "/u", "mail=c@d.io", "", nullptr, ""));
  EXPECT_EQ(KeyOf("GET", "/u", "token=1", "", nullptr, ""),
            KeyOf("GET", "/u", "token=2", "", nullptr, ""));
}

TEST(Redactor, Shapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  ", "empty"},
      {"hello", "text"},
      {"[]", "[]"},
      {"[1,\"x\"]", "[\"number\"]"},
      {"{\"a\":1} {}", "text"},
      {R"({"id":7,"tags":["a","b"],"ok":true,"x":null})",
       R"({"id":"number","ok":"boolean","tags":["string"],"x":"null"})"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ShapeOf(in), want) << in;
}

TEST(Redactor, StoredHeaders) {
  Redactor r;
  auto h = r.StoredHeaders({{"Authorization", "Bearer abcdefghijk"},
                            {"X-Trace", "Bearer 0123456789"},
                            {"Accept", "text/html"},
                            {"Host", "x"},
                            {"Content-Length", "3"}},
                           false);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(*h, (HeaderMap{{"accept", "text/html"},
                           {"authorization", "[redacted]"},
                           {"x-trace", "[redacted]"}}));
  EXPECT_EQ(r.count(), 2);

  EXPECT_FALSE(r.StoredHeaders({{"Host", "x"}, {"Date", "d"}, {"Accept-Encoding", "gzip"}}, false));
  EXPECT_FALSE(r.StoredHeaders({}, false));

  Redactor shapes;
  auto s = shapes.StoredHeaders({{"Accept", "text/html"}, {"Cookie", "a=b"}}, true);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, (HeaderMap{{"accept", "[redacted]"}, {"cookie", "[redacted]"}}));
  EXPECT_EQ(shapes.count(), 0);
}

}  // namespace
}  // namespace vexa::discovery::fixtures
