// The verdicts area's routes through the recorder, over fixture ledgers and in-memory chains of
// signed bundles with a fixed clock: paging and cursors, filters, controls against the bundle
// in force, the analysis of a period and the load routes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/base/format.h"
#include "internal/base/timefmt.h"
#include "internal/companion/verdicts/tests/fixture.h"
#include "internal/companion/verdicts/verdicts.h"
#include "internal/httpx/http.h"

namespace vexa::companion::verdicts::testing {
namespace {

using Json = nlohmann::json;

std::chrono::system_clock::time_point At(const std::string& text) { return ParseRFC3339(text).value(); }

policies::ContractRow ContractRow(const std::string& id, const std::string& name, const std::string& definition = "null",
                                  const std::string& provenance = "custom") {
  return policies::ContractRow{id, name, "eval", provenance, "", definition};
}

policies::SignedBundle Bundle(int64_t version, const std::string& createdAt, std::vector<policies::ContractRow> rows) {
  policies::SignedBundle b;
  b.Version = version;
  b.Digest = "sha256:v" + std::to_string(version);
  b.CreatedAt = At(createdAt);
  b.SystemID = "shop";
  b.Origin = "signed";
  b.Rows = std::move(rows);
  return b;
}

class VerdictRoutes : public LedgerProject {
 protected:
  void SetUp() override {
    LedgerProject::SetUp();
    Options o;
    o.Project = [this](const std::string& id) -> std::optional<std::string> {
      if (id != "shop") return std::nullopt;
      return project_;
    };
    o.Chain = [this](const std::string&) -> Result<std::pair<std::vector<policies::SignedBundle>, bool>> {
      return std::make_pair(chain_, true);
    };
    o.Regulations = [](const std::string&) -> Result<std::pair<std::map<std::string, policies::Regulation>, bool>> {
      std::map<std::string, policies::Regulation> regs = {{"eu", {"EU AI Act", {"eu.art9", "eu.art10", "eu.art15"}}}};
      return std::make_pair(regs, true);
    };
    o.Wrote = [this](const std::string& id, const std::string& label, const std::vector<std::string>& paths) {
      wrote_.push_back(id + " " + label + " " + paths.at(0));
    };
    api_ = std::make_unique<API>(std::move(o));
    api_->now = [this] { return now_; };
  }

  // Sealed verdicts as one ledger file.
  void Ledger(const std::vector<Verdict>& verdicts, const std::string& file = "pre-production/a.ndjson") {
    std::string content;
    for (const Verdict& v : verdicts) content += SealedLine(v) + "\n";
    Write(".vexa/verdicts/" + file, content);
  }

  static Verdict Of(const std::string& id, const std::string& row, const std::string& at,
                    const std::string& conclusion = "upheld", const std::string& environment = "pre-production") {
    Verdict v = Sample(id, at);
    v.control.rowId = row;
    v.control.name = "Name of " + row;
    v.conclusion = conclusion;
    v.environment = environment;
    v.detail = "{\"big\":true}";
    return v;
  }

  struct Reply {
    int status;
    Json body;
    std::string allow;
  };
  Reply Call(const std::string& method, const std::string& target, const std::string& body = "") {
    httpx::Request r;
    r.method = method;
    size_t q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.raw_query = target.substr(q + 1);
    r.body = std::make_shared<httpx::StringBody>(body);
    httpx::Recorder w;
    api_->ServeHTTP(w, r);
    return {w.status(), Json::parse(w.body()), w.sent_header().Get("Allow")};
  }
  Reply Get(const std::string& target) { return Call("GET", target); }

  std::unique_ptr<API> api_;
  std::vector<policies::SignedBundle> chain_;
  std::vector<std::string> wrote_;
  std::chrono::system_clock::time_point now_ = At("2025-04-10T12:00:00Z");
};

TEST_F(VerdictRoutes, PathsMethodsAndProjects) {
  struct Case {
    std::string method, path;
    int status;
    std::string error, allow;
  } cases[] = {
      {"GET", "/verdicts/shop", 404, "not found", ""},
      {"GET", "/verdicts/shop/verdict/", 404, "not found", ""},
      {"DELETE", "/verdicts/shop/nothing", 404, "not found", ""},
      {"POST", "/verdicts/shop/list", 405, "/verdicts/shop/list takes GET", "GET"},
      {"GET", "/verdicts/shop/load", 405, "/verdicts/shop/load takes POST", "POST"},
      {"POST", "/verdicts/other/list", 405, "/verdicts/other/list takes GET", "GET"},
      {"GET", "/verdicts/other/list", 404, "no project 'other'", ""},
      {"GET", "/verdicts/shop/verdict/none", 404, "no verdict none", ""},
      {"GET", "/verdicts/shop/controls", 409, "the project has no signed bundle, so no verdict belongs to one", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Reply r = Call(c.method, c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, Json({{"error", c.error}}));
    EXPECT_EQ(r.allow, c.allow);
  }
}

TEST_F(VerdictRoutes, ListWithoutLedger) {
  Reply r = Get("/verdicts/shop/list");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body["total"], 0);
  EXPECT_EQ(r.body["verdicts"], Json::array());
  EXPECT_EQ(r.body["bundles"], Json::object());
  EXPECT_FALSE(r.body.contains("next"));
}

TEST_F(VerdictRoutes, ListPagesWithCursorsThroughEqualInstants) {
  std::vector<Verdict> all;
  for (int i = 0; i < 118; ++i) {
    all.push_back(Of(Sprintf("v%03d", i), "row-a", FormatRFC3339(UnixTime{1740000000 + i * 60, 0})));
  }
  // Two at one instant, the oldest: listed by id, and the second page boundary falls between them
  // when the limit is odd.
  all.push_back(Of("same-b", "row-a", "2025-01-01T00:00:00Z"));
  all.push_back(Of("same-a", "row-a", "2025-01-01T00:00:00Z"));
  Ledger(all);

  std::vector<size_t> sizes;
  std::vector<std::string> ids;
  std::string next;
  do {
    Reply r = Get("/verdicts/shop/list" + (next.empty() ? "" : "?cursor=" + next));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body["matched"], 120);
    EXPECT_EQ(r.body["total"], 120);
    sizes.push_back(r.body["verdicts"].size());
    for (const auto& v : r.body["verdicts"]) {
      ids.push_back(v["verdictId"]);
      EXPECT_FALSE(v.contains("detail"));
    }
    next = r.body.value("next", "");
  } while (!next.empty() && sizes.size() < 5);
  EXPECT_EQ(sizes, (std::vector<size_t>{50, 50, 20}));
  ASSERT_EQ(ids.size(), 120u);
  EXPECT_EQ(ids.front(), "v117");
  EXPECT_EQ(ids[118], "same-a");
  EXPECT_EQ(ids[119], "same-b");

  Reply odd = Get("/verdicts/shop/list?limit=119");
  ASSERT_EQ(odd.body["verdicts"].size(), 119u);
  Reply rest = Get("/verdicts/shop/list?limit=119&cursor=" + odd.body["next"].get<std::string>());
  ASSERT_EQ(rest.body["verdicts"].size(), 1u);
  EXPECT_EQ(rest.body["verdicts"][0]["verdictId"], "same-b");
  EXPECT_FALSE(rest.body.contains("next"));

  // A cursor of a verdict that no longer exists still places the list.
  const std::string gone = EncodeBase64URL("2025-01-01T00:00:00Z|same-a");
  EXPECT_EQ(Get("/verdicts/shop/list?cursor=" + gone).body["verdicts"].size(), 1u);
}

TEST_F(VerdictRoutes, ListRefusesBadLimitsCursorsAndBounds) {
  Ledger({Of("v1", "row-a", "2025-03-01T00:00:00Z")});
  struct Case {
    std::string query, error;
  } cases[] = {
      {"limit=0", "limit must be a whole number from 1 to 500, not \"0\""},
      {"limit=501", "limit must be a whole number from 1 to 500, not \"501\""},
      {"limit=ten", "limit must be a whole number from 1 to 500, not \"ten\""},
      {"cursor=%25%25%25", "cursor \"%%%\" is not one this list gave"},
      {"cursor=" + EncodeBase64URL("2025-03-01T00:00:00Z"), "cursor \"" + EncodeBase64URL("2025-03-01T00:00:00Z") +
                                                               "\" is not one this list gave"},
      {"cursor=" + EncodeBase64URL("2025-03-01T00:00:00Z|"), "cursor \"" + EncodeBase64URL("2025-03-01T00:00:00Z|") +
                                                                "\" is not one this list gave"},
      {"cursor=" + EncodeBase64URL("yesterday|v1"), "cursor \"" + EncodeBase64URL("yesterday|v1") +
                                                       "\" is not one this list gave"},
      {"cursor=" + EncodeBase64("2025-03-01T00:00:00Z|v1"), "cursor \"" + EncodeBase64("2025-03-01T00:00:00Z|v1") +
                                                               "\" is not one this list gave"},
      {"from=March", "from must be an RFC 3339 time or a date, not \"March\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Reply r = Get("/verdicts/shop/list?" + c.query);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, Json({{"error", c.error}}));
  }
  EXPECT_EQ(Get("/verdicts/shop/list?limit=500").status, 200);
}

TEST_F(VerdictRoutes, ListFiltersTwoControlsInMarchWithBothDatesInclusive) {
  chain_ = {Bundle(1, "2025-01-01T00:00:00Z", {ContractRow("row-a", "A"), ContractRow("row-b", "B")})};
  chain_[0].PreviousSystemID = "shop-old";
  chain_[0].InForce = true;
  Verdict renamed = Of("b-start", "row-b", "2025-03-01T00:00:00Z", "varied");
  renamed.control.bundle.systemId = "shop-old";
  Ledger({Of("a-before", "row-a", "2025-02-28T23:59:59.999Z"), renamed,
          Of("a-end", "row-a", "2025-03-31T23:59:59.9Z"), Of("c-mid", "row-c", "2025-03-15T00:00:00Z"),
          Of("a-after", "row-a", "2025-04-01T00:00:00Z")});
  Reply r = Get("/verdicts/shop/list?control=row-a&control=row-b&from=2025-03-01&to=2025-03-31");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.body["verdicts"].size(), 2u) << r.body;
  EXPECT_EQ(r.body["verdicts"][0]["verdictId"], "a-end");
  EXPECT_EQ(r.body["verdicts"][1]["verdictId"], "b-start");
  EXPECT_EQ(r.body["matched"], 2);
  EXPECT_EQ(r.body["total"], 5);
  EXPECT_EQ(r.body["bundles"]["a-end"], Json({{"version", 1}, {"digest", "sha256:v1"}, {"revisionKnown", false}}));
  // The former system id and the project's id select the same verdicts; the facets cover the
  // whole ledger.
  EXPECT_EQ(Get("/verdicts/shop/list?bundle=shop-old").body["matched"], 5);
  EXPECT_EQ(r.body["facets"]["bundles"], Json::array({"shop"}));
  EXPECT_EQ(r.body["facets"]["controls"].size(), 3u);
  // The recorded conclusion, not its class.
  EXPECT_EQ(Get("/verdicts/shop/list?conclusion=varied").body["matched"], 1);
  EXPECT_EQ(Get("/verdicts/shop/list?conclusion=breached").body["matched"], 0);

  Reply one = Get("/verdicts/shop/verdict/a-end");
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(one.body["verdict"]["detail"], Json({{"big", true}}));
  EXPECT_EQ(one.body["file"], ".vexa/verdicts/pre-production/a.ndjson");
}

TEST_F(VerdictRoutes, ControlsAgainstTheBundleInForce) {
  chain_ = {Bundle(1, "2025-01-01T00:00:00Z",
                   {ContractRow("row-a", "Alpha", R"({"id":"eu.art9","framework":"eu"})"),
                    ContractRow("row-idle", "Idle"), ContractRow("row-old", "Old", "null", "retired"),
                    ContractRow("row-gone", "Gone", "null", "retired")})};
  chain_[0].Rows[0].Decision = "accepted";
  chain_[0].DraftRevision = 4;
  std::vector<Verdict> all;
  for (int i = 0; i < 25; ++i) all.push_back(Of(Sprintf("a%02d", i), "row-a", Sprintf("2025-02-%02dT00:00:00Z", i + 1)));
  all.push_back(Of("old", "row-old", "2025-03-01T00:00:00Z", "breached", "documents"));
  all.push_back(Of("before", "row-a", "2024-12-31T00:00:00Z"));
  Ledger(all);
  Reply r = Get("/verdicts/shop/controls");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body["bundle"], Json({{"version", 1}, {"digest", "sha256:v1"}, {"systemId", "shop"}, {"revision", 4}}));
  EXPECT_EQ(r.body["setAside"], 1);
  const Json& controls = r.body["controls"];
  ASSERT_EQ(controls.size(), 3u) << r.body;
  // The retired row with a verdict first (its verdict is the latest), then row-a, then the idle
  // row without verdicts; the retired row without verdicts is left out.
  EXPECT_EQ(controls[0]["rowId"], "row-old");
  EXPECT_EQ(controls[0]["inBundle"], false);
  EXPECT_EQ(controls[1]["rowId"], "row-a");
  EXPECT_EQ(controls[1]["corpusRef"], "eu.art9");
  EXPECT_EQ(controls[1]["signOff"], Json({{"decision", "accepted"}}));
  EXPECT_EQ(controls[1]["total"], 25);
  ASSERT_EQ(controls[1]["trend"].size(), 20u);
  EXPECT_EQ(controls[1]["trend"][0]["verdictId"], "a05");
  EXPECT_EQ(controls[1]["trend"][19]["verdictId"], "a24");
  EXPECT_EQ(controls[1]["latest"]["pre-production"]["verdictId"], "a24");
  EXPECT_EQ(controls[2]["rowId"], "row-idle");
  EXPECT_EQ(controls[2]["total"], 0);

  chain_.push_back(Bundle(2, "2025-03-05T00:00:00Z", {ContractRow("row-a", "Alpha")}));
  chain_.back().Simulated = true;
  Reply simulated = Get("/verdicts/shop/controls");
  EXPECT_EQ(simulated.body["controls"], Json::array());
  EXPECT_EQ(simulated.body["bundle"]["refused"], "v2 was signed at a chosen time, so it is not evidence");
}

TEST_F(VerdictRoutes, AnalysisOfMarchWithTwoSignedBundles) {
  chain_ = {Bundle(1, "2025-01-01T00:00:00Z", {ContractRow("row-a", "A", R"({"id":"eu.art9","framework":"eu","article":9})")}),
            Bundle(2, "2025-03-10T00:00:00Z",
                   {ContractRow("row-a", "A", R"({"id":"eu.art9","framework":"eu","article":"9a"})"),
                    ContractRow("row-b", "B")})};
  chain_[1].InForce = true;
  chain_[1].Changed = {"row-a"};
  Ledger({Of("early", "row-a", "2024-12-01T00:00:00Z"),  // before any bundle: set aside
          Of("b-unheld", "row-b", "2025-02-01T00:00:00Z", "breached"),  // v1 does not hold row-b
          Of("a1", "row-a", "2025-03-02T10:00:00Z"),
          Of("a2", "row-a", "2025-03-03T10:00:00Z", "error"),
          Of("a3", "row-a", "2025-03-05T10:00:00Z"),
          Of("a4", "row-a", "2025-03-10T00:00:00Z", "varied"),  // at v2's signing: v2
          Of("a5", "row-a", "2025-03-20T10:00:00Z"),
          Of("p1", "row-a", "2025-03-20T09:00:00Z", "upheld", "production")});
  Reply r = Get("/verdicts/shop/analysis?from=2025-03-01&to=2025-03-31");
  ASSERT_EQ(r.status, 200) << r.body;
  const Json& a = r.body;
  EXPECT_EQ(a["bundle"], 2);
  EXPECT_EQ(a["inForce"], 2);
  EXPECT_EQ(a["period"], Json({{"from", "2025-03-01T00:00:00Z"}, {"to", "2025-03-31T23:59:59Z"},
                               {"priorFrom", "2025-01-29T00:00:00Z"}, {"days", 31}}));
  EXPECT_EQ(a["setAside"], 2);
  ASSERT_EQ(a["controls"].size(), 2u);
  const Json& rowA = a["controls"][0];
  EXPECT_EQ(rowA["article"], "9a");
  EXPECT_EQ(rowA["frameworkTitle"], "EU AI Act");
  EXPECT_EQ(rowA["changes"], 2);
  EXPECT_EQ(rowA["unfavorable"], 1);
  EXPECT_EQ(rowA["drifted"], true);
  EXPECT_EQ(rowA["disagree"], false);
  EXPECT_EQ(rowA["lastObservedAt"], "2025-03-20T10:00:00Z");
  const Json& pre = rowA["environments"]["pre-production"];
  EXPECT_EQ(pre["conclusion"], "upheld");
  EXPECT_EQ(pre["since"], "2025-03-20T10:00:00Z");
  EXPECT_EQ(pre["lastChange"]["from"], "breached");
  EXPECT_EQ(pre["lastChange"]["bundle"], 2);
  EXPECT_EQ(pre["counts"], Json({{"upheld", 3}, {"breached", 1}, {"inconclusive", 1}}));
  EXPECT_EQ(rowA["membership"][1], Json({{"version", 2}, {"held", true}, {"definitionChanged", true}, {"verdicts", 3}}));
  // The strip is production's, one cell per day of March.
  ASSERT_EQ(rowA["strip"]["days"].size(), 31u);
  EXPECT_EQ(rowA["strip"]["environment"], "production");
  EXPECT_EQ(rowA["strip"]["days"][0]["date"], "2025-03-01");
  EXPECT_EQ(rowA["strip"]["days"][19], Json({{"date", "2025-03-20"}, {"conclusion", "upheld"}}));
  EXPECT_EQ(a["controls"][1]["total"], 0);
  EXPECT_EQ(a["headline"]["withoutEvidence"], 1);
  EXPECT_EQ(a["headline"]["changes"], 2);
  // Newest bundle first, each with its days in force.
  ASSERT_EQ(a["bundles"].size(), 2u);
  EXPECT_EQ(a["bundles"][0]["version"], 2);
  EXPECT_EQ(a["bundles"][0]["days"], 31.5);  // to now, 10 April 12:00
  EXPECT_EQ(a["bundles"][0]["changesInForce"], 2);
  EXPECT_EQ(a["bundles"][1]["days"], 68.0);
  EXPECT_EQ(a["bundles"][1]["until"], "2025-03-10T00:00:00Z");
  EXPECT_EQ(a["bundles"][1]["coverage"]["regulations"][0],
            Json({{"framework", "eu"}, {"title", "EU AI Act"}, {"requirements", 3}, {"held", 1}}));
  EXPECT_EQ(a["bundles"][1]["coverage"]["notInBundle"], 2);

  // The default period is the 30 days up to now, its strip ending today.
  Reply d = Get("/verdicts/shop/analysis");
  EXPECT_EQ(d.body["period"]["days"], 30);
  EXPECT_EQ(d.body["controls"][0]["strip"]["days"].back()["date"], "2025-04-10");

  Reply history = Get("/verdicts/shop/analysis/controls/row-a");
  ASSERT_EQ(history.status, 200);
  EXPECT_EQ(history.body["verdicts"].size(), 6u);
  ASSERT_EQ(history.body["changes"].size(), 2u);
  EXPECT_EQ(history.body["changes"][0]["verdictId"], "a4");
  EXPECT_EQ(Get("/verdicts/shop/analysis/controls/none").body,
            Json({{"rowId", "none"}, {"verdicts", Json::array()}, {"changes", Json::array()}}));
}

TEST_F(VerdictRoutes, AnalysisPeriodsAndBundleChoice) {
  chain_ = {Bundle(1, "2025-01-01T00:00:00Z", {ContractRow("row-a", "A")}),
            Bundle(2, "2025-02-01T00:00:00Z", {ContractRow("row-a", "A")})};
  chain_[1].Simulated = true;
  chain_[1].InForce = true;
  struct Case {
    std::string query;
    int status;
    std::string error;
  } cases[] = {
      {"from=2025-03-01T00:00:00Z&to=2025-03-01T00:00:00Z", 400, "from must be before to and at most 3650 days earlier"},
      {"from=2015-03-04T00:00:00Z&to=2025-03-01T00:00:00Z", 200, ""},  // exactly 3650 days
      {"from=2015-03-03T23:59:59Z&to=2025-03-01T00:00:00Z", 400, "from must be before to and at most 3650 days earlier"},
      {"to=soon", 400, "to must be an RFC 3339 time or a date, not \"soon\""},
      {"bundle=abc", 404, "no signed bundle vabc"},
      {"bundle=3", 404, "no signed bundle v3"},
      {"bundle=1", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Reply r = Get("/verdicts/shop/analysis?" + c.query);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(r.body, Json({{"error", c.error}}));
    }
  }
  // The simulated bundle in force is analysed with no controls; listed bundles leave it out.
  Reply r = Get("/verdicts/shop/analysis");
  EXPECT_EQ(r.body["controls"], Json::array());
  EXPECT_EQ(r.body["refused"], "v2 was signed at a chosen time, so it is not evidence");
  EXPECT_EQ(r.body["bundles"].size(), 1u);
  chain_[0].Simulated = true;
  EXPECT_EQ(Get("/verdicts/shop/analysis?bundle=1").status, 404);
  EXPECT_TRUE(Get("/verdicts/shop/analysis").body["bundles"].is_null());
}

TEST_F(VerdictRoutes, LoadsOneAtATimeAndReportTheirWrites) {
  WriteControls();
  Verdict v = Sample("v-in", "2025-04-01T00:00:00Z");
  v.control.bundle = {};
  Write("incoming/v.ndjson", *encodeLine(v) + "\n");
  Reply bad = Call("POST", "/verdicts/shop/load", R"({"environment":"pre-production","source":{"path":"x"}})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body["error"].get<std::string>().rfind("body must be {environment, source: {run} or {file}}: ", 0), 0u)
      << bad.body;
  const std::string body = R"({"environment":"pre-production","source":{"file":"incoming/v.ndjson"}})";
  Reply preview = Call("POST", "/verdicts/shop/load/preview", body);
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(preview.body["loaded"], false);
  EXPECT_TRUE(wrote_.empty());
  Reply loaded = Call("POST", "/verdicts/shop/load", body);
  ASSERT_EQ(loaded.status, 200) << loaded.body;
  EXPECT_EQ(loaded.body["loaded"], true);
  ASSERT_EQ(wrote_.size(), 1u);
  EXPECT_EQ(wrote_[0], "shop Loaded verdicts " + loaded.body["target"].get<std::string>());
  EXPECT_EQ(Get("/verdicts/shop/list").body["total"], 1);
}

TEST_F(VerdictRoutes, SourcesReportABrokenMapping) {
  Write(".vexa/verdicts/controls.yaml", "schema_version: [\n");
  Reply r = Get("/verdicts/shop/sources");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body["mapping"]["path"], ".vexa/verdicts/controls.yaml");
  EXPECT_EQ(r.body["mapping"]["exists"], true);
  EXPECT_TRUE(r.body["mapping"].contains("error"));
  EXPECT_EQ(r.body["runs"], Json::array());
}

}  // namespace
}  // namespace vexa::companion::verdicts::testing
