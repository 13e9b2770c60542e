// The compliance status over in-memory chains of signed bundles and verdicts with a fixed
// clock: freshness windows and their arithmetic, the status rules of a control, program
// readings, and the three routes through the recorder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/base/timefmt.h"
#include "internal/companion/compliance/compliance.h"
#include "internal/companion/compliance/rules.h"
#include "internal/companion/compliance/windows.h"
#include "internal/httpx/http.h"

namespace vexa::companion::compliance {
namespace {

using nlohmann::json;

std::chrono::system_clock::time_point At(const std::string& text) { return ParseRFC3339(text).value(); }

TEST(FreshnessWindows, WrittenForms) {
  struct Case {
    std::string text;
    bool ok;
    std::string iso;
    int64_t years, months, days, clock;
  } cases[] = {
      {"P7D", true, "P7D", 0, 0, 7, 0},
      {"  p30d ", true, "P30D", 0, 0, 30, 0},
      {"<= 30 days", true, "P30D", 0, 0, 30, 0},
      {"<=30 DAY", true, "P30D", 0, 0, 30, 0},
      {"<= 2 weeks", true, "P2W", 0, 0, 14, 0},
      {"<= 12 months of age", true, "P12M", 0, 12, 0, 0},
      {"PT12H", true, "PT12H", 0, 0, 0, 12 * 3600},
      {"P1DT12H", true, "P1DT12H", 0, 0, 1, 12 * 3600},
      {"P1M2W", true, "P1M2W", 0, 1, 14, 0},
      {"P0D", true, "P0D", 0, 0, 0, 0},
      {"30 days", false, "", 0, 0, 0, 0},
      {"P", false, "", 0, 0, 0, 0},
      {"PT", false, "", 0, 0, 0, 0},
      {"<= 3 dayz", false, "", 0, 0, 0, 0},
      {"soon", false, "", 0, 0, 0, 0},
      {"P99999999999D", false, "", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto w = parseWindow(c.text);
    ASSERT_EQ(w.has_value(), c.ok);
    if (!w) continue;
    EXPECT_EQ(w->text, c.iso);
    EXPECT_EQ(w->years, c.years);
    EXPECT_EQ(w->months, c.months);
    EXPECT_EQ(w->days, c.days);
    EXPECT_EQ(w->clock, c.clock);
  }
}

TEST(FreshnessWindows, AMonthFromTheLastOfJanuaryInTheVerdictsOwnOffset) {
  const window month = *parseWindow("P1M");
  auto after = [&](const std::string& text) { return FormatRFC3339(month.after(ParseRFC3339Zoned(text).value())); };
  EXPECT_EQ(after("2024-01-31T10:00:00+02:00"), "2024-03-02T08:00:00Z");
  EXPECT_EQ(after("2025-01-31T10:00:00+02:00"), "2025-03-03T08:00:00Z");
  // 31 January 23:30 at -02:00 is already 1 February in UTC; the calendar is the verdict's own.
  EXPECT_EQ(after("2025-01-31T23:30:00-02:00"), "2025-03-04T01:30:00Z");
}

TEST(FreshnessWindows, DeclaredByTheRowsDefinition) {
  auto declared = [](const std::string& runtime) {
    auto w = declaredWindow(R"({"id":"x","vexa_runtime":)" + runtime + "}");
    return w ? w->text : std::string("none");
  };
  EXPECT_EQ(declared(R"({"gate_config":{"freshness_window":"P3D"},"evidence_required":[{"freshness":"P1D"}]})"), "P3D");
  EXPECT_EQ(declared(R"({"gate_config":{"freshness_window":"soon"},"evidence_required":[{"freshness":"P1M"},{"freshness":"P30D"}]})"),
            "P30D");
  EXPECT_EQ(declared(R"({"evidence_required":[{"freshness":"P1M"},{"freshness":"P4W"},{"freshness":"P30D"}]})"), "P4W");
  EXPECT_EQ(declared(R"({"evidence_required":[{"freshness":"P1Y"},{"freshness":"P12M"}]})"), "P1Y");
  EXPECT_EQ(declared(R"({"gate_config":{"freshness_window":30}})"), "none");
  EXPECT_EQ(declaredWindow("not json"), std::nullopt);
}

policies::ContractRow Row(const std::string& id, const std::string& name, const std::string& decision = "") {
  return policies::ContractRow{id, name, "eval", "custom", decision, "null"};
}

policies::SignedBundle Bundle(int64_t version, const std::string& createdAt, std::vector<policies::ContractRow> rows) {
  policies::SignedBundle b;
  b.Version = version;
  b.Digest = "sha256:v" + std::to_string(version);
  b.CreatedAt = At(createdAt);
  b.Origin = "signed";
  b.Fingerprint = "fp" + std::to_string(version);
  b.Rows = std::move(rows);
  return b;
}

verdicts::Verdict Verdict(const std::string& id, const std::string& row, const std::string& at,
                          const std::string& conclusion = "upheld", const std::string& environment = "production") {
  verdicts::Verdict v;
  v.verdictId = id;
  v.observedAt = at;
  v.control.rowId = row;
  v.environment = environment;
  v.conclusion = conclusion;
  v.source.kind = "import";
  v.reason.text = "because";
  return v;
}

class ComplianceRoutes : public ::testing::Test {
 protected:
  void SetUp() override { Build(); }
  void Build() {
    Options o;
    o.Chain = [this](const std::string& id) -> Result<std::pair<std::vector<policies::SignedBundle>, bool>> {
      return std::make_pair(chain_, id == "shop");
    };
    o.Verdicts = [this](const std::string&) -> Result<std::pair<std::vector<verdicts::Verdict>, bool>> {
      return std::make_pair(verdicts_, true);
    };
    if (program_) {
      o.Program = [this](const Context&, const std::string&) { return *program_; };
    }
    api_ = std::make_unique<API>(std::move(o));
    api_->now = [this] { return now_; };
  }

  std::pair<int, json> Get(const std::string& target, const std::string& method = "GET") {
    httpx::Request r;
    r.method = method;
    size_t q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.raw_query = target.substr(q + 1);
    httpx::Recorder w;
    api_->ServeHTTP(w, r);
    return {w.status(), json::parse(w.body())};
  }
  json Control(const json& answer, const std::string& rowId) {
    for (const auto& c : answer["controls"]) {
      if (c["rowId"] == rowId) return c;
    }
    return json();
  }

  std::unique_ptr<API> api_;
  std::vector<policies::SignedBundle> chain_;
  std::vector<verdicts::Verdict> verdicts_;
  std::optional<Result<std::optional<Program>>> program_;
  std::chrono::system_clock::time_point now_ = At("2025-04-10T12:00:00.75Z");
};

TEST_F(ComplianceRoutes, WithoutABundleInForce) {
  httpx::Request r;
  r.method = "GET";
  r.path = "/compliance/shop/";
  httpx::Recorder w;
  api_->ServeHTTP(w, r);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(),
            "{\"asOf\":\"2025-04-10T12:00:00Z\",\"bundle\":null,\"compliant\":false,\"sentence\":\"Not compliant: no "
            "signed bundle was in force.\",\"counts\":{\"satisfied\":0,\"failing\":0,\"unresolved\":0,\"stale\":0,"
            "\"noEvidence\":0,\"waived\":0,\"total\":0},\"decidedBy\":{\"documents\":0,\"pre-production\":0,"
            "\"production\":0},\"controls\":[]}\n");
  chain_ = {Bundle(1, "2025-01-01T00:00:00Z", {Row("a", "A")})};
  auto [status, before] = Get("/compliance/shop?at=2024-12-31");
  EXPECT_EQ(before["bundle"], nullptr);
}

TEST_F(ComplianceRoutes, PathsMethodsAndParameters) {
  struct Case {
    std::string method, target;
    int status;
    std::string error;
  } cases[] = {
      {"GET", "/compliance/", 404, "not found"},
      {"GET", "/compliance//timeline", 404, "not found"},
      {"GET", "/compliance/shop/controls//history", 404, "not found"},
      {"GET", "/compliance/shop/controls/a/segments", 404, "not found"},
      {"POST", "/compliance/shop", 405, "/compliance/shop takes GET"},
      {"GET", "/compliance/other", 404, "no project 'other'"},
      {"GET", "/compliance/shop?at=later", 400, "at must be an RFC 3339 time or a date, not \"later\""},
      {"GET", "/compliance/shop/timeline?step=Day", 400, "step must be day or week, not \"Day\""},
      {"GET", "/compliance/shop/timeline?from=2025-02-02&to=2025-02-01", 400, "from must not be later than to"},
      {"GET", "/compliance/shop/timeline?from=2022-01-01T00:00:00Z&to=2025-01-05T00:00:00Z&step=day", 400,
       "from 2022-01-01T00:00:00Z to 2025-01-05T00:00:00Z is 1101 days, more than the 1100 a range may have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto [status, body] = Get(c.target, c.method);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(body, json({{"error", c.error}}));
  }
  // 1099 days by day is the longest range: 1100 points.
  auto [status, longest] = Get("/compliance/shop/timeline?from=2022-01-01T00:00:00Z&to=2025-01-04T00:00:00Z&step=day");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(longest["points"].size(), 1100u);
}

TEST_F(ComplianceRoutes, StatusOfEachControlAtAMoment) {
  chain_ = {Bundle(1, "2025-01-01T00:00:00Z",
                   {Row("same", "beta"), Row("ranked", "Alpha"), Row("waived", "Waived", "waived"),
                    Row("quiet", "beta"), Row("err", "Err"), Row("alpha", "Alpha")})};
  verdicts_ = {
      // One instant, one environment: the breach sorts last and decides.
      Verdict("s1", "same", "2025-04-10T00:00:00Z", "breached"), Verdict("s2", "same", "2025-04-10T00:00:00Z", "upheld"),
      // Production three days before the documents verdict still decides.
      Verdict("r-prod", "ranked", "2025-04-05T00:00:00+02:00"),
      Verdict("r-doc", "ranked", "2025-04-08T00:00:00Z", "breached", "documents"),
      Verdict("w", "waived", "2025-04-01T00:00:00Z", "breached"),
      Verdict("e", "err", "2025-04-09T00:00:00Z", "error", "pre-production"),
      Verdict("unreadable", "err", "yesterday", "breached"),
  };
  auto [status, a] = Get("/compliance/shop?at=2025-04-11T22:00:00Z");
  ASSERT_EQ(status, 200) << a;
  EXPECT_EQ(a["asOf"], "2025-04-11T22:00:00Z");
  EXPECT_EQ(a["bundle"]["version"], 1);
  EXPECT_EQ(a["compliant"], false);
  EXPECT_EQ(a["sentence"], "Not compliant: 1 failing, 1 unresolved, 2 with no evidence.");
  EXPECT_EQ(a["decidedBy"], json({{"documents", 0}, {"pre-production", 1}, {"production", 2}}));
  // By status, then by name without regard to case.
  std::vector<std::string> order;
  for (const auto& c : a["controls"]) order.push_back(c["rowId"]);
  EXPECT_EQ(order, (std::vector<std::string>{"same", "err", "alpha", "quiet", "ranked", "waived"}));
  const json ranked = Control(a, "ranked");
  EXPECT_EQ(ranked["status"], "satisfied");
  EXPECT_EQ(ranked["evidence"]["verdictId"], "r-prod");
  EXPECT_EQ(ranked["freshness"], json({{"window", "P7D"}, {"source", "default"}, {"environment", "production"}}));
  EXPECT_EQ(ranked["freshUntil"], "2025-04-11T22:00:00Z");
  EXPECT_EQ(ranked["latestByEnvironment"]["documents"]["verdictId"], "r-doc");
  EXPECT_EQ(ranked["latestByEnvironment"]["pre-production"], nullptr);
  EXPECT_EQ(Control(a, "waived")["evidence"], nullptr);

  // A second past the window the production verdict is stale, though the documents one is fresh.
  auto [_, later] = Get("/compliance/shop?at=2025-04-11T22:00:01Z");
  const json stale = Control(later, "ranked");
  EXPECT_EQ(stale["status"], "stale");
  EXPECT_EQ(stale["freshUntil"], nullptr);
  EXPECT_EQ(stale["staleSince"], "2025-04-11T22:00:00Z");
  // A moment in the last year of the calendar answers without overflow.
  auto [farStatus, far] = Get("/compliance/shop?at=9999-12-31");
  EXPECT_EQ(farStatus, 200);
  EXPECT_EQ(far["asOf"], "9999-12-31T23:59:59.999999999Z");
  EXPECT_EQ(Control(far, "ranked")["status"], "stale");
}

TEST(ControlStatus, SinceMovesWithAChangedRowAndRefusedBundlesAreNoEvidence) {
  std::vector<policies::SignedBundle> bundles = {Bundle(1, "2025-01-01T00:00:00Z", {Row("a", "A"), Row("b", "B")}),
                                                 Bundle(2, "2025-02-01T00:00:00Z", {Row("a", "A"), Row("b", "B")}),
                                                 Bundle(3, "2025-03-01T00:00:00Z", {Row("a", "A"), Row("b", "B")})};
  bundles[1].Changed = {"a"};
  bundles[1].Simulated = true;
  std::vector<verdicts::Verdict> all = {Verdict("early", "a", "2025-01-15T00:00:00Z"),
                                        Verdict("b-early", "b", "2025-01-15T00:00:00Z"),
                                        Verdict("during", "b", "2025-02-15T00:00:00Z")};
  chain ch = newChain(bundles, At("2025-04-01T00:00:00Z"));
  ch.refusing();
  const ledger l = newLedger(all);
  const version* v3 = ch.inForce(ToUnixTime(At("2025-03-15T00:00:00Z")));
  ASSERT_NE(v3, nullptr);
  EXPECT_EQ(FormatRFC3339(v3->find("a")->since), "2025-02-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(v3->find("b")->since), "2025-01-01T00:00:00Z");
  const UnixTime t = ToUnixTime(At("2025-03-15T00:00:00Z"));
  EXPECT_EQ(statusAt(*v3->find("a"), l, t).status, "no-evidence");
  // The verdict observed under the simulated bundle is never evidence, even after it.
  const status b = statusAt(*v3->find("b"), l, t);
  ASSERT_TRUE(b.decider);
  EXPECT_EQ(b.decider->v->verdictId, "b-early");
  EXPECT_EQ(ch.versions[1].refused, "v2 was signed at a chosen time, so it is not evidence");
}

TEST_F(ComplianceRoutes, ProgramExceptionsAndEvidenceSources) {
  policies::SignedBundle b = Bundle(1, "2025-01-01T00:00:00Z", {Row("x", "X"), Row("y", "Y"), Row("z", "Z")});
  policies::ProgramRecord record;
  record.ID = "prog";
  record.Name = "Program";
  record.Number = 2;
  record.Cycle = 1;
  record.NoEvidenceSource = {"y", "z"};
  record.Exceptions = {{"e-old", "x", "2025-03-01", "sig", "ann", At("2025-01-02T00:00:00Z")},
                       {"e-x", "x", "2025-05-01", "sig", "ann", At("2025-01-02T00:00:00Z")},
                       {"e-y", "y", "2025-05-01", "sig", "ann", At("2025-01-02T00:00:00Z")}};
  b.Program = record;
  chain_ = {b};
  auto [s1, before] = Get("/compliance/shop?at=2025-04-30T23:59:59.999999999Z");
  ASSERT_EQ(s1, 200) << before;
  EXPECT_EQ(Control(before, "x")["status"], "waived");
  EXPECT_EQ(Control(before, "x")["programStatus"], "exception");
  EXPECT_EQ(Control(before, "x")["exception"]["id"], "e-x");
  EXPECT_EQ(Control(before, "y")["programStatus"], "exception");
  EXPECT_EQ(Control(before, "z")["programStatus"], "no-evidence-source");
  EXPECT_EQ(before["counts"]["total"], 2);
  EXPECT_EQ(before["compliant"], true);
  EXPECT_EQ(before["sentence"], "Compliant: every control is satisfied or waived. 1 control has no evidence source.");
  EXPECT_EQ(before["programCounts"], json({{"noEvidenceSource", 1}, {"exception", 2}, {"expired", 0}}));
  EXPECT_EQ(before["bundle"]["program"],
            json({{"id", "prog"}, {"name", "Program"}, {"number", 2}, {"cycle", 1}, {"fingerprint", "fp1"}}));

  auto [s2, after] = Get("/compliance/shop?at=2025-05-01");
  const json x = Control(after, "x");
  EXPECT_EQ(x["status"], "no-evidence");
  EXPECT_EQ(x["programStatus"], "expired");
  EXPECT_EQ(x["exception"]["id"], "e-x");
  EXPECT_EQ(x["exception"]["acceptedAt"], "2025-01-02T00:00:00Z");
  // An expired exception leaves a listed evidence source as it is.
  EXPECT_EQ(Control(after, "y")["programStatus"], "no-evidence-source");
  EXPECT_EQ(after["sentence"], "Not compliant: 1 with no evidence. 2 controls have no evidence source.");
}

TEST_F(ComplianceRoutes, ProgramOfTheLiveAnswer) {
  policies::SignedBundle b = Bundle(1, "2025-03-01T00:00:00Z", {Row("x", "X")});
  b.Program = policies::ProgramRecord{"prog", "Program", 1, 1, {}, {}};
  chain_ = {b};
  Program p{"prog", "Program", "shop", Moved{{"old", "Old"}, ToUnixTime(At("2025-02-01T00:00:00Z"))},
            BeingImplemented{2, 1, "fp1", 3, ToUnixTime(At("2025-03-01T00:00:00Z"))}};
  program_ = Result<std::optional<Program>>(std::optional<Program>(p));
  Build();
  auto [status, live] = Get("/compliance/shop");
  ASSERT_EQ(status, 200);
  // The chain holds the bundle being implemented and a program bundle signed after the move.
  EXPECT_EQ(live["program"], json({{"id", "prog"}, {"name", "Program"}, {"member", "shop"}}));
  chain_[0].CreatedAt = At("2025-01-15T00:00:00Z");
  chain_[0].Fingerprint = "other";
  auto [s2, kept] = Get("/compliance/shop");
  EXPECT_EQ(kept["program"]["moved"], json({{"from", {{"id", "old"}, {"name", "Old"}}}, {"at", "2025-02-01T00:00:00Z"}}));
  EXPECT_EQ(kept["program"]["beingImplemented"]["bundleSigned"], "2025-03-01T00:00:00Z");
  EXPECT_FALSE(Get("/compliance/shop?at=2025-04-01").second.contains("program"));

  program_ = Result<std::optional<Program>>(Error("the registry cannot be read"));
  Build();
  auto [s3, failed] = Get("/compliance/shop");
  EXPECT_EQ(s3, 200);
  EXPECT_EQ(failed["programProblem"], "the registry cannot be read");
}

TEST_F(ComplianceRoutes, TimelineStepsAndSignings) {
  chain_ = {Bundle(1, "2025-01-01T00:00:00Z", {Row("a", "A")}), Bundle(2, "2025-01-03T12:00:00Z", {Row("a", "A")}),
            Bundle(3, "2025-01-05T00:00:00Z", {Row("a", "A")})};
  chain_[1].Simulated = true;
  chain_[1].Added = {"a"};
  verdicts_ = {Verdict("v", "a", "2025-01-02T00:00:00Z")};
  auto [status, t] = Get("/compliance/shop/timeline?from=2025-01-01&to=2025-01-06T00:00:00Z");
  ASSERT_EQ(status, 200) << t;
  ASSERT_EQ(t["points"].size(), 6u);
  EXPECT_EQ(t["points"][0]["at"], "2025-01-01T23:59:59.999999999Z");
  EXPECT_EQ(t["points"][1]["counts"]["satisfied"], 1);
  EXPECT_EQ(t["points"][3]["version"], 2);
  EXPECT_EQ(t["points"][3]["refused"], true);
  EXPECT_EQ(t["points"][3]["counts"]["total"], 0);
  EXPECT_EQ(t["points"][5]["at"], "2025-01-06T00:00:00Z");
  ASSERT_EQ(t["signings"].size(), 2u);
  EXPECT_EQ(t["signings"][0]["version"], 1);
  EXPECT_EQ(t["signings"][1]["version"], 3);

  // Without a step: exactly 120 days is told by day, a second more by week.
  EXPECT_EQ(Get("/compliance/shop/timeline?from=2025-01-01T00:00:00Z&to=2025-05-01T00:00:00Z").second["points"].size(), 121u);
  EXPECT_EQ(Get("/compliance/shop/timeline?from=2025-01-01T00:00:00Z&to=2025-05-01T00:00:01Z").second["points"].size(), 18u);
  // A week step over a Sunday and the Monday after it gives two points.
  auto [s2, weeks] = Get("/compliance/shop/timeline?from=2025-01-05T10:00:00Z&to=2025-01-06T10:00:00Z&step=week");
  ASSERT_EQ(weeks["points"].size(), 2u);
  EXPECT_EQ(weeks["points"][0]["at"], "2025-01-05T23:59:59.999999999Z");
  // from equal to to: one point at that instant. Without from the range starts at the first
  // tenure.
  auto [s3, single] = Get("/compliance/shop/timeline?from=2025-01-02T05:00:00Z&to=2025-01-02T05:00:00Z");
  ASSERT_EQ(single["points"].size(), 1u);
  EXPECT_EQ(single["points"][0]["at"], "2025-01-02T05:00:00Z");
  EXPECT_EQ(Get("/compliance/shop/timeline?to=2025-01-03T00:00:00Z").second["points"].size(), 3u);
}

TEST_F(ComplianceRoutes, HistoryOfOneControl) {
  chain_ = {Bundle(1, "2025-01-02T00:00:00Z", {Row("a", "A")}), Bundle(2, "2025-01-04T00:00:00Z", {Row("b", "B")})};
  verdicts_ = {Verdict("v1", "a", "2025-01-02T06:00:00Z"), Verdict("v0", "a", "2024-12-31T06:00:00Z")};
  auto [status, h] = Get("/compliance/shop/controls/a/history?from=2025-01-01&to=2025-01-05T12:00:00Z");
  ASSERT_EQ(status, 200) << h;
  EXPECT_EQ(h["segments"],
            json::parse(R"([{"from":"2025-01-01T00:00:00Z","to":"2025-01-02T00:00:00Z","status":"absent","version":null,"verdictId":null},
                            {"from":"2025-01-02T00:00:00Z","to":"2025-01-04T00:00:00Z","status":"satisfied","version":1,"verdictId":"v1"},
                            {"from":"2025-01-04T00:00:00Z","to":"2025-01-05T12:00:00Z","status":"absent","version":2,"verdictId":null}])"));
  ASSERT_EQ(h["verdicts"].size(), 1u);
  EXPECT_EQ(h["verdicts"][0], json({{"verdictId", "v1"}, {"environment", "production"},
                                    {"observedAt", "2025-01-02T06:00:00Z"}, {"conclusion", "upheld"}, {"setAside", false}}));
}

}  // namespace
}  // namespace vexa::companion::compliance
