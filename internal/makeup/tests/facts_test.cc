// Makeup facts of hand-made component lists, fingerprints between two makeups, and how a
// fingerprint is held against deployed services.
#include <gtest/gtest.h>

#include "internal/base/json_writer.h"
#include "internal/makeup/makeup.h"

namespace vexa::makeup {
namespace {

ComponentInfo Comp(std::string type, std::string name, std::string typeId) {
  ComponentInfo c;
  c.type = std::move(type);
  c.name = std::move(name);
  c.typeId = std::move(typeId);
  return c;
}

TEST(MakeupFacts, EveryKindOfFactWithItsKeysAndText) {
  ComponentInfo c = Comp("view", "com.example.OrdersView", "orders-view");
  c.endpoints.emplace_back(HttpRoute{"get", "/orders"});
  c.endpoints.emplace_back(GrpcRoute{"Orders.List", "ListReq", "ListResp", HttpRoute{"post", "/v1/list"}});
  c.endpoints.emplace_back(std::monostate{});
  c.view = ViewDefinition{{"orders"}, {{"by customer", "SELECT *\n  FROM orders"}}};
  c.mcp = McpEndpoint{"/mcp", {"lookup", ""}};
  c.sources = {Topic{"in"}, Stream{"other svc", "s-1"}, std::monostate{}};
  c.destinations = {Topic{"out"}, Stream{"sink", "s-2"}};
  std::map<std::string, ViewInfo> views{{"orders-view", ViewInfo{{{"orders", {{"id", "TEXT"}}}}, 10}}};

  Facts want = {
      "class orders-view com.example.OrdersView",
      "component view orders-view",
      "link orders-view reads stream other%20svc s-1",
      "link orders-view reads topic in",
      "link orders-view writes stream sink s-2",
      "link orders-view writes topic out",
      "mcp /mcp",
      "mcp-tool /mcp ",
      "mcp-tool /mcp lookup",
      "route grpc Orders.List ListReq ListResp",
      "route http GET /orders",
      "route http POST /v1/list",
      "view-column orders-view orders id TEXT",
      "view-query orders-view by%20customer SELECT * FROM orders",
      "view-table orders-view orders",
  };
  EXPECT_EQ(Of({c}, views), want);
  // Without descriptions there are no column facts.
  Facts noColumns = Of({c});
  EXPECT_EQ(noColumns.size(), want.size() - 1);
}

TEST(MakeupFacts, EmptyProvidedAndNamelessComponents) {
  EXPECT_TRUE(Of({}).empty());
  ComponentInfo provided = Comp("entity", "com.example.Lib", "lib");
  provided.provided = true;
  provided.view = ViewDefinition{{"t"}, {}};
  EXPECT_TRUE(Of({provided}).empty());
  EXPECT_TRUE(ViewIDs({provided}).empty());

  ComponentInfo noId = Comp("consumer", "com.example.Consumer", "");
  noId.sources = {Topic{"orders"}};
  EXPECT_EQ(Of({noId}), (Facts{"class com.example.Consumer com.example.Consumer",
                               "component consumer com.example.Consumer",
                               "link com.example.Consumer reads topic orders"}));
}

TEST(MakeupFacts, KeysAreEscapedAndReadBackTextsNormalised) {
  for (std::string key : {std::string("a b"), std::string("tab\there"), std::string("line\nbreak\r"),
                          std::string("100%"), std::string("%20 literal"), std::string("plain")}) {
    std::string f = field(key);
    EXPECT_EQ(f.find(' '), std::string::npos) << key;
    EXPECT_EQ(unfield(f), key);
  }
  EXPECT_EQ(field("a b\t%\n\r"), "a%20b%09%25%0A%0D");
  // Only the upper-case codes are read back.
  EXPECT_EQ(unfield("%0a%0A%2"), "%0a\n%2");

  ComponentInfo c = Comp("view", "V", "v");
  c.view = ViewDefinition{{}, {{"q", "  SELECT\u00a0 a\t\n FROM   t  "}}};
  EXPECT_EQ(Of({c})[2], "view-query v q SELECT a FROM t");
}

TEST(MakeupFacts, EmptyMcpPathSharedRoutesAndTranscoding) {
  ComponentInfo a = Comp("agent", "A", "a");
  a.mcp = McpEndpoint{"", {}};
  a.endpoints.emplace_back(HttpRoute{"GET", "/x"});
  ComponentInfo b = Comp("endpoint", "B", "b");
  b.endpoints.emplace_back(HttpRoute{"get", "/x"});
  b.endpoints.emplace_back(GrpcRoute{"S.M", "Req", "Resp", std::nullopt});
  Facts f = Of({a, b});
  EXPECT_TRUE(has(f, "mcp "));
  int routes = 0;
  for (const auto& x : f) routes += x.rfind("route ", 0) == 0;
  EXPECT_EQ(routes, 2) << "one http route for both, one grpc route";
  EXPECT_TRUE(has(f, "route grpc S.M Req Resp"));
}

TEST(MakeupFacts, ViewIdsAreSortedWithRepeats) {
  ComponentInfo a = Comp("view", "A", "b-view");
  a.view = ViewDefinition{};
  ComponentInfo b = Comp("view", "B", "a-view");
  b.view = ViewDefinition{};
  ComponentInfo c = Comp("view", "C", "b-view");
  c.view = ViewDefinition{};
  ComponentInfo d = Comp("entity", "D", "d");
  EXPECT_EQ(ViewIDs({a, b, c, d}), (std::vector<std::string>{"a-view", "b-view", "b-view"}));
}

std::string Json(const Fingerprint& f) {
  json::Writer w;
  WriteFingerprint(w, f);
  return *w.Finish();
}

TEST(MakeupFacts, CompareAndWithoutBefore) {
  Facts m = {"class a A", "component entity a", "route http GET /a"};
  Fingerprint same = Compare(m, m);
  EXPECT_TRUE(same.Unchanged());
  EXPECT_EQ(same.kept, m);
  EXPECT_EQ(Json(same), R"({"added":[],"removed":[],"kept":["class a A","component entity a","route http GET /a"]})");

  Fingerprint gone = Compare({}, m);
  EXPECT_EQ(gone.removed, m);
  EXPECT_EQ(Json(gone), R"({"added":[],"removed":["class a A","component entity a","route http GET /a"],"kept":[]})");

  Fingerprint fresh = WithoutBefore(m);
  EXPECT_TRUE(fresh.beforeUnknown);
  EXPECT_EQ(fresh.added, m);
  EXPECT_EQ(Json(WithoutBefore({})), R"({"added":[],"removed":[],"kept":[],"beforeUnknown":true})");
}

TEST(MakeupFacts, ColumnViewsKeptIdsAndWithoutColumns) {
  Fingerprint f;
  f.added = {"component view b%20v", "view-column b%20v t c TEXT"};
  f.removed = {"view-column a t c INT", "view-column b%20v t d INT"};
  f.kept = {"component entity e x", "route http GET /", "view-column z t c TEXT"};
  EXPECT_EQ(f.ColumnViews(), (std::vector<std::string>{"a", "b v"}));
  EXPECT_EQ(f.keptIDs(), (std::vector<std::string>{"e x"}));
  Fingerprint w = f.withoutColumns();
  EXPECT_EQ(w.added, (Facts{"component view b%20v"}));
  EXPECT_TRUE(w.removed.empty());
  EXPECT_EQ(w.kept, (Facts{"component entity e x", "route http GET /"}));
}

Facts Components(std::initializer_list<const char*> ids) {
  Facts out;
  for (const char* id : ids) out.push_back(std::string("component entity ") + id);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(MakeupFacts, SameServiceNeedsHalfOfTheKeptComponents) {
  struct Case {
    std::initializer_list<const char*> kept;
    std::initializer_list<const char*> present;
    bool same;
  };
  for (const Case& c : {Case{{"a", "b", "c"}, {"a"}, false}, Case{{"a", "b", "c", "d"}, {"a", "b"}, true},
                        Case{{}, {}, true}, Case{{"a"}, {}, false}}) {
    Fingerprint fp;
    fp.kept = Components(c.kept);
    Assessment a = Assess("svc", "eu", fp, Components(c.present));
    EXPECT_EQ(a.sameService, c.same) << a.json;
    EXPECT_EQ(a.kept, static_cast<int64_t>(c.kept.size()));
  }
}

TEST(MakeupFacts, AssessCountsAndItsJson) {
  Fingerprint fp;
  fp.added = {"component entity new", "route http GET /new"};
  fp.removed = {"route http GET /old"};
  fp.kept = {"component entity a", "route http GET /a"};
  Facts service = {"component entity a", "component entity new", "route http GET /a", "route http GET /new"};
  Assessment a = Assess("orders", "eu", fp, service);
  EXPECT_TRUE(a.seen);
  EXPECT_EQ(a.json,
            R"({"service":"orders","region":"eu","sameService":true,"keptComponents":1,"keptComponentsPresent":1,)"
            R"("added":2,"addedPresent":2,"removed":1,"removedPresent":0,"components":2,"componentsPresent":2,)"
            R"("routes":2,"routesPresent":2,"seen":true})");

  // With nothing kept every service is the same service: seeing rests on the added facts and
  // on no removed fact remaining.
  Fingerprint noKept{{"route http GET /new"}, {"route http GET /old"}, {}, false};
  EXPECT_TRUE(Assess("x", "eu", noKept, {"route http GET /new"}).seen);
  EXPECT_FALSE(Assess("x", "eu", noKept, {"route http GET /new", "route http GET /old"}).seen);
  // An unchanged fingerprint is never seen.
  EXPECT_FALSE(Assess("x", "eu", Fingerprint{{}, {}, {"component entity a"}, false}, {"component entity a"}).seen);
}

Assessment Made(std::string service, std::string region, bool same, bool seen, int64_t addedPresent = 0,
                int64_t removedPresent = 0, int64_t removed = 0) {
  Assessment a;
  a.service = std::move(service);
  a.region = std::move(region);
  a.sameService = same;
  a.seen = seen;
  a.addedPresent = addedPresent;
  a.removedPresent = removedPresent;
  a.removed = removed;
  a.json = AssessmentJSON(a);
  return a;
}

TEST(MakeupFacts, DecideNamesTheOutcome) {
  Fingerprint changed{{"route http GET /new"}, {}, {}, false};
  Fingerprint unknown = changed;
  unknown.beforeUnknown = true;
  Fingerprint unchanged{{}, {}, {"component entity a"}, false};

  auto two = Decide({Made("b", "us", true, true), Made("a", "us", true, true), Made("z", "eu", true, false)}, changed);
  EXPECT_EQ(two.found, "choose");
  ASSERT_EQ(two.matches.size(), 2u);
  EXPECT_EQ(two.matches[0].service, "a");
  EXPECT_EQ(two.matches[1].service, "b");

  EXPECT_EQ(Decide({Made("a", "eu", true, true)}, changed).found, "seen");
  EXPECT_EQ(Decide({Made("a", "eu", true, true)}, unknown).found, "confirm");

  auto none = Decide({}, changed);
  EXPECT_EQ(none.found, "none");
  EXPECT_TRUE(none.matches.empty());
  EXPECT_FALSE(none.closest);
  EXPECT_EQ(Decide({}, unchanged).found, "unchanged");

  auto same = Decide({Made("b", "eu", true, false), Made("a", "eu", false, false)}, unchanged);
  EXPECT_EQ(same.found, "unchanged");
  ASSERT_EQ(same.matches.size(), 1u);
  EXPECT_EQ(same.matches[0].service, "b");
  EXPECT_FALSE(same.closest);

  // The closest same service: more added facts present wins, then fewer removed ones.
  auto partly = Decide({Made("a", "eu", true, false, 1, 1, 1), Made("b", "eu", true, false, 1, 0, 1),
                        Made("c", "eu", false, false, 5, 0, 1)},
                       changed);
  EXPECT_EQ(partly.found, "partly");
  ASSERT_TRUE(partly.closest);
  EXPECT_EQ(partly.closest->service, "b");

  // Nothing of the change has arrived: still none, but the closest is named.
  auto closeNone = Decide({Made("a", "eu", true, false, 0, 1, 1)}, changed);
  EXPECT_EQ(closeNone.found, "none");
  ASSERT_TRUE(closeNone.closest);
  EXPECT_EQ(closeNone.closest->service, "a");
}

TEST(MakeupFacts, ReleaseJsonLeavesOutEmptyDigestAndUnsettled) {
  auto text = [](const Release& r) {
    json::Writer w;
    WriteRelease(w, r);
    return *w.Finish();
  };
  EXPECT_EQ(text(Release{3, "img", "", std::nullopt, false}),
            R"({"generation":3,"image":"img","started":"0001-01-01T00:00:00Z"})");
  Release r{4, "img", "sha256:ab", std::chrono::system_clock::time_point(std::chrono::milliseconds(1500)), true};
  EXPECT_EQ(text(r), R"({"generation":4,"image":"img","digest":"sha256:ab","started":"1970-01-01T00:00:01.5Z","settled":true})");
  EXPECT_EQ(ReleaseKey("eu", "orders"), "eu/orders");
}

}  // namespace
}  // namespace vexa::makeup
