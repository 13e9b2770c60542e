// JSON replies: bodies, statuses, the method check, strict decoding and the limit value.
#include "internal/jsonhttp/jsonhttp.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vexa::jsonhttp {
namespace {

httpx::Request Post(std::string body) {
  httpx::Request r;
  r.method = "POST";
  r.path = "/api/things";
  r.body = std::make_shared<httpx::StringBody>(std::move(body));
  return r;
}

TEST(Send, WritesCompactJsonWithoutHtmlEscapes) {
  httpx::Recorder w;
  nlohmann::json v = {{"b", "<a & b>"}, {"a", 1}, {"f", 1.5}};
  Send(w, 201, v);
  EXPECT_EQ(w.status(), 201);
  EXPECT_EQ(w.sent_header().Get("Content-Type"), "application/json");
  EXPECT_EQ(w.body(), "{\"a\":1,\"b\":\"<a & b>\",\"f\":1.5}\n");
}

TEST(Send, UnencodableValueAnswers500WithFixedBody) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    httpx::Recorder w;
    nlohmann::json v = {{"x", bad}};
    Send(w, 200, v);
    EXPECT_EQ(w.status(), 500);
    EXPECT_EQ(w.body(), "{\"error\":\"the answer cannot be written as JSON\"}\n");
  }
}

TEST(Fail, StatusComesFromInnerErrorTextFromOuter) {
  httpx::Recorder w;
  vexa::Error inner = Errorf(404, "idea %q not found", "x");
  Fail(w, Wrap(inner, "reading idea"));
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body(), "{\"error\":\"reading idea: idea \\\"x\\\" not found\"}\n");
}

TEST(StatusOf, FindsCarrierOrDefaults) {
  vexa::Error plain("boom");
  vexa::Error cause("disk full");
  vexa::Error wrapped = Wrapf(502, cause, "upstream failed");
  EXPECT_EQ(StatusOf(nullptr), 500);
  EXPECT_EQ(StatusOf(plain), 500);
  EXPECT_EQ(StatusOf(Wrap(Errorf(404, "gone"), "outer")), 404);
  EXPECT_EQ(StatusOf(wrapped), 502);
  // The kept cause is reachable but its text is not part of the message.
  EXPECT_EQ(wrapped.message(), "upstream failed");
  ASSERT_TRUE(wrapped.cause().has_value());
  EXPECT_EQ(wrapped.cause()->message(), "disk full");
}

TEST(Allow, RefusesOtherMethodsWithAllowHeader) {
  httpx::Recorder w;
  httpx::Request r;
  r.method = "DELETE";
  r.path = "/api/things";
  EXPECT_FALSE(Allow(w, r, {"GET", "POST"}));
  EXPECT_EQ(w.status(), 405);
  EXPECT_EQ(w.sent_header().Get("Allow"), "GET, POST");
  EXPECT_EQ(w.body(), "{\"error\":\"/api/things takes GET or POST\"}\n");

  httpx::Recorder ok;
  r.method = "GET";
  EXPECT_TRUE(Allow(ok, r, {"GET", "POST"}));
  EXPECT_EQ(ok.body(), "");
  // Methods are compared exactly.
  r.method = "get";
  httpx::Recorder lower;
  EXPECT_FALSE(Allow(lower, r, {"GET"}));
}

TEST(Decode, Cases) {
  struct Case {
    std::string body;
    int64_t limit;
    std::string want_error;  // "" for success; a prefix otherwise
  };
  const Case cases[] = {
      {R"({"name":"a","count":2})", 1024, ""},
      {"{\"name\":\"a\"}  \n", 1024, ""},
      {R"({"name":"a"}{"name":"b"})", 1024, "invalid JSON body: it holds more than one value"},
      {R"({"name":"a"} x)", 1024, "invalid JSON body: it holds more than one value"},
      {"", 1024, "invalid JSON body: EOF"},
      {"   ", 1024, "invalid JSON body: EOF"},
      {R"({"name":"a","extra":1})", 1024, "invalid JSON body: json: unknown field \"extra\""},
      {R"({"count":"two"})", 1024, "invalid JSON body: json: cannot unmarshal string"},
      {R"({"name":)", 1024, "invalid JSON body: "},
      {R"([1,2])", 1024, "invalid JSON body: json: cannot unmarshal array"},
      // One byte over the limit, inside the value: the body is too large (400, not 413).
      {R"({"name":"abc"})", 13, "invalid JSON body: http: request body too large"},
      // Over the limit after a complete value: the next read fails.
      {"{\"name\":\"abc\"}  ", 15, "invalid JSON body: it holds more than one value"},
      {R"({"name":"abc"})", -5, "invalid JSON body: http: request body too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::string name;
    int64_t count = 0;
    Members m;
    m.String("name", &name).Int("count", &count);
    httpx::Request r = Post(c.body);
    httpx::Recorder w;
    auto err = Decode(w, r, c.limit, m);
    EXPECT_EQ(w.body(), "");  // Decode never answers itself
    if (c.want_error.empty()) {
      EXPECT_FALSE(err.has_value()) << err->message();
      EXPECT_EQ(name, "a");
    } else {
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->message().rfind(c.want_error, 0), 0u) << err->message();
      EXPECT_EQ(StatusOf(*err), 400);
    }
  }
}

TEST(Decode, NestedObjectsListsAndRaw) {
  std::string kind, raw;
  std::vector<std::string> tags;
  bool has_meta = false;
  Members meta;
  meta.String("kind", &kind);
  Members m;
  m.Object("meta", &meta, &has_meta).Strings("tags", &tags).Raw("extra", &raw);
  httpx::Request r = Post(R"({"meta":{"kind":"k"},"tags":["x","y"],"extra":{"z":[1,"<"]}})");
  httpx::Recorder w;
  auto err = Decode(w, r, 1 << 20, m);
  ASSERT_FALSE(err.has_value()) << err->message();
  EXPECT_TRUE(has_meta);
  EXPECT_EQ(kind, "k");
  EXPECT_EQ(tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(raw, R"({"z":[1,"<"]})");

  httpx::Request bad = Post(R"({"meta":{"kind":"k","other":1}})");
  auto err2 = Decode(w, bad, 1 << 20, m);
  ASSERT_TRUE(err2.has_value());
  EXPECT_EQ(err2->message(), "invalid JSON body: json: unknown field \"other\"");
}

TEST(Limit, Cases) {
  struct Case {
    std::string text;
    int want;  // 0: refused
  };
  const Case cases[] = {{"", 50}, {"200", 200}, {"+5", 5}, {"1", 1}, {"201", 0}, {"0", 0},
                        {"-3", 0}, {" 5", 0},   {"ten", 0}, {"--5", 0}, {"5x", 0},
                        {"99999999999999999999", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = Limit(c.text, 50, 200);
    if (c.want != 0) {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(StatusOf(got.error()), 400);
    }
  }
  EXPECT_EQ(Limit("201", 50, 200).error().message(),
            "limit must be a whole number from 1 to 200, not \"201\"");
}

TEST(PathSegment, AcceptsPlainNamesOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"a", true},           {"a.b_c-1", true},         {std::string(128, 'x'), true},
      {"", false},           {std::string(129, 'x'), false}, {"-a", false},
      {".a", false},         {"..", false},             {"a/b", false},
      {"../x", false},       {"a b", false},            {"é", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(PathSegment(name), want) << name;
}

TEST(Shapes, ListAndOrNull) {
  std::optional<std::vector<int>> none;
  nlohmann::json v = {{"items", List(none)}, {"note", OrNull("")}, {"name", OrNull("x")}};
  EXPECT_EQ(*Encode(v), R"({"items":[],"name":"x","note":null})");
}

TEST(EventStream, SetsHeadersAndFlushes) {
  httpx::Recorder w;
  auto flush = EventStream(w);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.sent_header().Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(w.sent_header().Get("Cache-Control"), "no-cache");
  (void)w.Write("data: {}\n\n");
  EXPECT_TRUE(flush().ok());
  EXPECT_EQ(w.flushes(), 2);
}

}  // namespace
}  // namespace vexa::jsonhttp
