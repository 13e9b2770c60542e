// JSON replies: bodies, statuses, the method check, strict decoding and the limit value.
#include "internal/jsonhttp/jsonhttp.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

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

TEST(SendEscaped, WritesHtmlCharactersAsEscapesInKeysAndValuesKeepingOrder) {
  httpx::Recorder w;
  nlohmann::ordered_json v = {{"z<", "<a & b>"}, {"a", nlohmann::ordered_json::array({"x>y"})}};
  SendEscaped(w, 200, v);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.sent_header().Get("Content-Type"), "application/json");
  EXPECT_EQ(w.body(), "{\"z\\u003c\":\"\\u003ca \\u0026 b\\u003e\",\"a\":[\"x\\u003ey\"]}\n");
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
  EXPECT_EQ(err2->message(), "invalid JSON body: json: unknown field \"meta.other\"");
}

// A body with lists of objects, nested objects inside them and a free-form member: the shape
// the companion's request bodies take.
struct Rule {
  std::string id;
  int64_t weight = 0;
  std::vector<std::string> tags;
  std::string at;
  bool has_when = false;
  Members when;
};
struct Body {
  std::string name;
  std::string kind;
  std::string extra;
  bool has_rules = false;
  std::vector<Rule> rules;
  Members meta;
  Members table;
  Body() {
    meta.String("kind", &kind);
    table.String("name", &name)
        .Object("meta", &meta)
        .Raw("extra", &extra)
        .Objects("rules", &rules, [](Members& m, Rule& r) {
          r.when.String("at", &r.at);
          m.String("id", &r.id).Int("weight", &r.weight).Strings("tags", &r.tags)
              .Object("when", &r.when, &r.has_when);
        }, &has_rules);
  }
};

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Decode, NestedTablesRefuseWhatTheyDoNotDeclareAtEveryDepth) {
  struct Case {
    std::string body;
    std::string want_error;  // "" for success
  };
  const std::vector<Case> cases = {
      {R"({"name":"a","rules":[{"id":"r1","weight":2,"tags":["x"],"when":{"at":"t"}},{}]})", ""},
      {R"({"rules":[{"id":"r1","when":{"at":"t","bogus":1}}]})",
       R"(json: unknown field "rules[0].when.bogus")"},
      {R"({"rules":[{"id":"r1"},{"id":"r2","extra":true}]})",
       R"(json: unknown field "rules[1].extra")"},
      {R"({"rules":[{"id":"r1","weight":"heavy"}]})",
       R"(json: cannot unmarshal string into field "rules[0].weight" of type integer)"},
      {R"({"rules":[{"id":"r1","tags":["x",3]}]})",
       R"(json: cannot unmarshal number 3 into field "rules[0].tags[1]" of type string)"},
      {R"({"rules":[{"id":"r1"},"r2"]})",
       R"(json: cannot unmarshal string into field "rules[1]" of type object)"},
      {R"({"rules":{"id":"r1"}})",
       R"(json: cannot unmarshal object into field "rules" of type list of objects)"},
      {R"({"meta":{"kind":"k","Kind":"j"}})", R"(json: duplicate field "meta.Kind")"},
      {R"({"name":"a","name":"b"})", R"(json: duplicate field "name")"},
      {R"({"rules":[{"id":"a","id":"b"}]})", R"(json: duplicate field "rules[0].id")"},
      // Repeats are refused inside free-form members too, and so is deep nesting.
      {R"({"extra":{"x":[{"y":1,"y":2}]}})", R"(json: duplicate field "extra.x[0].y")"},
      {"{\"extra\":" + Nested(600) + "}", "json: exceeded max depth of 512"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Body b;
    httpx::Request r = Post(c.body);
    httpx::Recorder w;
    auto err = Decode(w, r, 1 << 20, b.table, Strict());
    if (c.want_error.empty()) {
      ASSERT_FALSE(err.has_value()) << err->message();
      continue;
    }
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message(), "invalid JSON body: " + c.want_error);
    EXPECT_EQ(StatusOf(*err), 400);
  }
}

TEST(Decode, NestedValuesLandInTheirEntries) {
  Body b;
  b.rules.push_back(Rule{.id = "stale"});  // replaced, not appended to
  httpx::Request r = Post(
      R"({"NAME":"svc","Rules":[{"ID":"r1","weight":2,"tags":["x","y"],"when":{"AT":"t"}},)"
      R"(null,{"id":"r3","when":null}],"extra":{"b":1,"a":[true]}})");
  httpx::Recorder w;
  auto err = Decode(w, r, 1 << 20, b.table, Strict());
  ASSERT_FALSE(err.has_value()) << err->message();
  EXPECT_EQ(b.name, "svc");
  EXPECT_TRUE(b.has_rules);
  ASSERT_EQ(b.rules.size(), 3u);
  EXPECT_EQ(b.rules[0].id, "r1");
  EXPECT_EQ(b.rules[0].weight, 2);
  EXPECT_EQ(b.rules[0].tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(b.rules[0].has_when);
  EXPECT_EQ(b.rules[0].at, "t");
  EXPECT_EQ(b.rules[1].id, "");  // a null element is an empty entry
  EXPECT_EQ(b.rules[2].id, "r3");
  EXPECT_FALSE(b.rules[2].has_when);
  EXPECT_EQ(b.extra, R"({"b":1,"a":[true]})");  // members in the order given

  // Absent and empty lists are told apart.
  Body absent, empty;
  EXPECT_FALSE(Unmarshal(R"({"name":"x"})", absent.table).has_value());
  EXPECT_FALSE(absent.has_rules);
  EXPECT_FALSE(Unmarshal(R"({"rules":[]})", empty.table).has_value());
  EXPECT_TRUE(empty.has_rules);
  EXPECT_TRUE(empty.rules.empty());
}

TEST(Decode, NamesMatchExactlyBeforeIgnoringCase) {
  std::string upper, lower, other;
  Members m;
  m.String("Name", &upper).String("name", &lower).String("\u212Aey", &other);
  EXPECT_FALSE(Unmarshal(R"({"name":"x","NAME":"y","key":"z"})", m).has_value());
  EXPECT_EQ(lower, "x");
  EXPECT_EQ(upper, "y");  // folds to "Name", the first declared match
  EXPECT_EQ(other, "z");  // the Kelvin sign folds to k
}

TEST(Decode, DefaultsTakeTheLastRepeatAndOptionsRelaxUnknownMembers) {
  Body b;
  // Go's rule: of two members that land in one place, the later one in the text wins.
  EXPECT_FALSE(Unmarshal(R"({"name":"a","meta":{"kind":"k"},"Name":"b","name":"c"})", b.table)
                   .has_value());
  EXPECT_EQ(b.name, "c");
  EXPECT_FALSE(Unmarshal(R"({"name":"a","NAME":"b"})", b.table).has_value());
  EXPECT_EQ(b.name, "b");

  Body lenient;
  DecodeOptions opts{.ignore_unknown = true};
  EXPECT_FALSE(
      Unmarshal(R"({"name":"n","new":{"deep":[1]},"rules":[{"id":"r","later":1}]})",
                lenient.table, opts)
          .has_value());
  EXPECT_EQ(lenient.name, "n");
  ASSERT_EQ(lenient.rules.size(), 1u);
  EXPECT_EQ(lenient.rules[0].id, "r");

  // The depth limit holds in every mode and can be set.
  Body deep;
  auto err = Unmarshal("{\"extra\":" + Nested(5) + "}", deep.table, {.max_depth = 4});
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "json: exceeded max depth of 4");
  EXPECT_FALSE(Unmarshal("{\"extra\":" + Nested(3) + "}", deep.table, {.max_depth = 4}));
}

TEST(Unmarshal, OneValueOnly) {
  std::string name;
  int64_t count = 0;
  Members m;
  m.String("name", &name).Int("count", &count);
  EXPECT_FALSE(Unmarshal(" {\"name\":\"a\"}\n", m).has_value());
  EXPECT_EQ(name, "a");
  EXPECT_TRUE(Unmarshal(R"({"name":"a"} {"name":"b"})", m).has_value());
  EXPECT_TRUE(Unmarshal("  ", m).has_value());
  EXPECT_TRUE(Unmarshal("{\"name\":\"\xff\"}", m).has_value());
  // A number past int64 is refused rather than wrapped.
  auto err = Unmarshal(R"({"count":18446744073709551615})", m);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(count, 0);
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
