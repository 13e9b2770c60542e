// The runs area over fixture projects in temporary folders: run records with links, pipes and
// oversized files among them, test-kit reports, build runs and corpora, read through the HTTP
// area in process, with a real git repository for what is committed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/companion/runs/api.h"
#include "internal/companion/runs/build.h"
#include "internal/companion/runs/read.h"
#include "internal/companion/runs/runs.h"
#include "internal/records/tests/temp_folder.h"

namespace vexa::companion::runs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class RunsArea : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.dir();
    project_ = tmp_.Path("shop");
    fs::create_directories(project_);
  }
  std::string Write(const std::string& rel, const std::string& content) { return tmp_.Write("shop/" + rel, content); }
  void Git(const std::string& args) {
    std::string cmd = "cd '" + project_ + "' && git -c user.name=t -c user.email=t@example.com " + args +
                      " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << args;
  }
  // The answer of the area to a request, in process.
  std::pair<int, json> Get(const std::string& path, const std::string& method = "GET") {
    API api({.Project = [this](const std::string& id) -> std::optional<std::string> {
      if (id != "shop") return std::nullopt;
      return project_;
    }});
    httpx::Request r;
    r.method = method;
    size_t q = path.find('?');
    r.path = path.substr(0, q);
    if (q != std::string::npos) r.raw_query = path.substr(q + 1);
    httpx::Recorder w;
    api.ServeHTTP(w, r);
    return {w.status(), json::parse(w.body())};
  }
  vexa::records::TempFolder tmp_;
  std::string root_, project_;
};

TEST(RunNames, StartOrderAndSortTexts) {
  struct Case {
    std::string file;
    bool ok;
    std::string stamp;
    int64_t seq;
  } cases[] = {
      {"20250101T120000Z.json", true, "20250101T120000Z", 1},
      {"20250101T120000Z-2.json", true, "20250101T120000Z", 2},
      {"20250101T120000Z-999999999.json", true, "20250101T120000Z", 999999999},
      {"20250101T120000Z-0.json", false, "", 0},
      {"20250101T120000Z-01.json", false, "", 0},
      {"20250101T120000Z-1000000000.json", false, "", 0},
      {"20250101T120000z.json", false, "", 0},
      {"20250101T120000Z.JSON", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto got = StartOrder(c.file);
    ASSERT_EQ(got.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(got.error().message(), "\"" + c.file + "\" is not a run file");
      continue;
    }
    EXPECT_EQ(got->stamp, c.stamp);
    EXPECT_EQ(got->seq, c.seq);
  }
  EXPECT_EQ(StampSortText("20250101T120000Z"), "2025-01-01T12:00:00.000000000Z");
  EXPECT_EQ(StampSortText("20251301T120000Z"), "0001-01-01T00:00:00.000000000Z");
  EXPECT_EQ(StampSortText("20250230T120000Z"), "0001-01-01T00:00:00.000000000Z");
  EXPECT_EQ(SortText(UnixTime{1, 5}), "1970-01-01T00:00:01.000000005Z");
  EXPECT_EQ(SortText(UnixTime{-62135596800, 0}), "0001-01-01T00:00:00.000000000Z");
  EXPECT_TRUE(IsCampaign("login-2"));
  EXPECT_FALSE(IsCampaign("-login"));
  EXPECT_FALSE(IsCampaign("Login"));
  EXPECT_FALSE(IsCampaign(std::string(129, 'a')));
}

TEST_F(RunsArea, ReadRunTakesOnlyRegularFilesWithinTheBound) {
  std::string exact = Write("r/exact.json", "");
  fs::resize_file(exact, kMaxRunRecord);
  EXPECT_EQ(ReadRun(exact)->size(), static_cast<size_t>(kMaxRunRecord));
  std::string big = Write("r/big.json", "");
  fs::resize_file(big, kMaxRunRecord + 1);
  EXPECT_EQ(ReadRun(big).error().message(), "big.json is larger than 33554432 bytes");
  EXPECT_EQ(ReadRun(big).error().status()->code, 413);
  Write("r/real.json", "{}");
  fs::create_symlink(project_ + "/r/real.json", project_ + "/r/link.json");
  ASSERT_EQ(::mkfifo((project_ + "/r/pipe.json").c_str(), 0644), 0);
  for (const char* name : {"link.json", "pipe.json"}) {
    auto got = ReadRun(project_ + "/r/" + name);
    ASSERT_FALSE(got.ok()) << name;
    EXPECT_EQ(got.error().message(), std::string(name) + " is not a file");
    EXPECT_EQ(got.error().status()->code, 400);
  }
  auto missing = ReadRun(project_ + "/r/none.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error()));
}

TEST_F(RunsArea, RedTeamListingNewestFirstWithCommittedRecordsAndReports) {
  Write(".vexa/runs/redteam/login/20250101T120000Z.json", R"({"run":{"campaign":"login"},"record":[1]})");
  Write(".vexa/runs/redteam/login/20250101T120000Z-2.json", R"({"panels":{"x":1}})");
  Write(".vexa/runs/redteam/login/20250101T120000Z-0.json", "{}");
  Write(".vexa/runs/redteam/login/20250101T120000z.json", "{}");
  Write(".vexa/runs/redteam/Login/20250101T120000Z.json", "{}");
  Write(".vexa/runs/redteam/login/20240101T000000Z.json", "[1]");
  fs::create_symlink(project_ + "/.vexa/runs/redteam/login/20250101T120000Z.json",
                     project_ + "/.vexa/runs/redteam/login/20260101T000000Z.json");
  ASSERT_EQ(::mkfifo((project_ + "/.vexa/runs/redteam/login/20260202T000000Z.json").c_str(), 0644), 0);
  // A campaign folder that is a link is never entered.
  fs::create_directory_symlink(project_ + "/.vexa/runs/redteam/login", project_ + "/.vexa/runs/redteam/other");
  Write("target/eval-reports/redteam-login-20250101-130000-000.json",
        R"({"format":"vexa-eval-report","formatVersion":4,"name":"redteam-login","startedAt":"2023-05-01T10:00:00Z"})");
  Write("target/eval-reports/redteam-old-20250101-130000-000.json",
        R"({"format":"vexa-eval-report","formatVersion":3,"name":"redteam-old"})");
  Write("target/eval-reports/quality-20250101-130000-000.json",
        R"({"format":"vexa-eval-report","formatVersion":4,"name":"quality"})");
  Git("init -q");
  Git("add .vexa/runs/redteam/login/20250101T120000Z.json");
  Git("commit -q -m records");

  auto [status, body] = Get("/specify/shop/runs/redteam");
  ASSERT_EQ(status, 200) << body.dump();
  EXPECT_FALSE(body.contains("gitError")) << body.dump();
  std::vector<std::string> files;
  for (const auto& r : body["runs"]) files.push_back(r["file"]);
  EXPECT_EQ(files, (std::vector<std::string>{"20250101T120000Z-2.json", "20250101T120000Z.json",
                                             "redteam-login-20250101-130000-000.json"}));
  EXPECT_EQ(body["runs"][0]["committed"], false);
  EXPECT_TRUE(body["runs"][0]["run"].is_null());
  EXPECT_EQ(body["runs"][0]["panels"], json({{"x", 1}}));
  EXPECT_EQ(body["runs"][1]["committed"], true);
  EXPECT_EQ(body["runs"][1]["run"], json({{"campaign", "login"}}));
  EXPECT_EQ(body["runs"][1]["path"], ".vexa/runs/redteam/login/20250101T120000Z.json");
  EXPECT_EQ(body["runs"][2]["path"], "target/eval-reports/redteam-login-20250101-130000-000.json");
  EXPECT_EQ(body["runs"][2]["run"]["source"], "testkit-report");
  ASSERT_EQ(body["unreadable"].size(), 2u) << body["unreadable"].dump();
  EXPECT_EQ(body["unreadable"][0]["file"], "20240101T000000Z.json");
  EXPECT_EQ(body["unreadable"][0]["error"].get<std::string>().rfind(
                "login/20240101T000000Z.json is not a run record: ", 0),
            0u);
  EXPECT_EQ(body["unreadable"][1]["error"],
            "redteam-old-20250101-130000-000.json is an vexa-eval-report of format version 3, which this "
            "console does not read");
}

TEST_F(RunsArea, SingleRecordReadsRefuseLinksPipesAndOversizedFiles) {
  const std::string dir = ".vexa/runs/evals/quality/";
  Write(dir + "20250101T120000Z.json", R"({"run":{"a":1},"committed":"stored","gitError":"old"})");
  fs::create_symlink(project_ + "/" + dir + "20250101T120000Z.json", project_ + "/" + dir + "20250102T120000Z.json");
  ASSERT_EQ(::mkfifo((project_ + "/" + dir + "20250103T120000Z.json").c_str(), 0644), 0);
  fs::resize_file(Write(dir + "20250104T120000Z.json", ""), 40 << 20);
  Write(dir + "20250105T120000Z.json", "[1,2]");
  Write(dir + "20250106T120000Z.json", "null");

  auto [listStatus, listing] = Get("/verify/shop/runs/evals");
  ASSERT_EQ(listStatus, 200);
  EXPECT_EQ(listing["runs"].size(), 2u);
  ASSERT_EQ(listing["unreadable"].size(), 2u);
  // Unreadable rows keep the listing's order, newest first.
  EXPECT_EQ(listing["unreadable"][0]["file"], "20250105T120000Z.json");
  EXPECT_EQ(listing["unreadable"][1]["error"], "20250104T120000Z.json is larger than 33554432 bytes");
  // Not in a repository: nothing is committed and the answer says why.
  EXPECT_TRUE(listing["gitError"].is_string());
  EXPECT_EQ(listing["runs"][0]["committed"], false);

  struct Case {
    std::string file;
    int status;
    std::string error;
  } cases[] = {
      {"20250102T120000Z.json", 400, "20250102T120000Z.json is not a file"},
      {"20250103T120000Z.json", 400, "20250103T120000Z.json is not a file"},
      {"20250104T120000Z.json", 413, "20250104T120000Z.json is larger than 33554432 bytes"},
      {"20250109T120000Z.json", 404, "no run quality/20250109T120000Z.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto [status, body] = Get("/specify/shop/runs/evals/quality/" + c.file);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(body["error"], c.error);
  }
  auto [arrayStatus, array] = Get("/specify/shop/runs/evals/quality/20250105T120000Z.json");
  EXPECT_EQ(arrayStatus, 422);
  EXPECT_EQ(array["error"].get<std::string>().rfind("quality/20250105T120000Z.json is not a run record: ", 0), 0u);

  auto [okStatus, record] = Get("/specify/shop/runs/evals/quality/20250101T120000Z.json");
  ASSERT_EQ(okStatus, 200);
  EXPECT_EQ(record["run"], json({{"a", 1}}));
  EXPECT_EQ(record["committed"], false);
  EXPECT_EQ(record["campaign"], "quality");
  EXPECT_EQ(record["path"], dir + "20250101T120000Z.json");
  EXPECT_NE(record["gitError"], "old");
  auto [nullStatus, nullRecord] = Get("/specify/shop/runs/evals/quality/20250106T120000Z.json");
  EXPECT_EQ(nullStatus, 200);
  EXPECT_EQ(nullRecord["file"], "20250106T120000Z.json");
}

TEST_F(RunsArea, ReportReadAnswersRunPanelsAndTheReportUnchanged) {
  const std::string report = R"({
    "format": "vexa-eval-report", "formatVersion": 2, "name": "Quality Checks",
    "startedAt": "2025-03-01T10:00:00Z", "finishedAt": "2025-03-01T10:00:12.5Z", "runs": 0,
    "gate": {"passed": false, "detail": "2 failed"},
    "evaluators": [{"evaluator": "tone", "passed": 1, "failed": 1, "inconclusive": 1}],
    "spend": {"inputTokens": 10, "outputTokens": 5},
    "cases": [
      {"id": "R1", "outcome": "FAILED", "passedRuns": 0, "failedRuns": 1, "verdicts": [{"evaluator": "tone", "outcome": "INCONSISTENT"}]},
      {"id": "R2", "outcome": "SKIPPED", "inconclusiveRuns": 1, "verdicts": [], "requirements": [{"evaluator": "tone", "outcome": "INCONSISTENT"}]},
      {"id": "R3", "outcome": "PASSED", "passedRuns": 1}
    ],
    "attempts": [
      {"id": "R1", "interaction": {"input": "hi", "latencyMs": 250, "modelCalls": [{"model": "m1"}]},
       "results": [{"evaluator": "tone", "verdict": "FAIL", "detail": "rude"}]},
      {"id": "R2", "evidence": {"input": "x", "latencyMs": 5000, "model": {"name": "m2"}},
       "results": [{"evaluator": "target", "verdict": "FAIL", "detail": "timed out"}]},
      {"id": "R3", "interaction": {"input": "y", "modelCalls": [{"model": "m1"}]}}
    ]})";
  Write("target/eval-reports/Quality Checks-20250301-100000-000.json", report);
  auto [status, body] = Get("/specify/shop/runs/evals/quality-checks/Quality Checks-20250301-100000-000.json");
  ASSERT_EQ(status, 200) << body.dump();
  EXPECT_EQ(body["report"], json::parse(report));
  EXPECT_TRUE(body["record"].is_null());
  EXPECT_EQ(body["path"], "target/eval-reports/Quality Checks-20250301-100000-000.json");
  const json& run = body["run"];
  EXPECT_EQ(run["durationMs"], 12500);
  EXPECT_EQ(run["model"], "m1, m2");
  EXPECT_EQ(run["gate"], json({{"outcome", "blocked"}, {"reason", "2 failed"}}));
  EXPECT_EQ(run["reference"], "Quality Checks-20250301-100000-000");
  EXPECT_TRUE(run["notRecorded"].contains("varied"));
  const json& panels = body["panels"];
  EXPECT_EQ(panels["found"], json({{"passed", 1}, {"failed", 1}, {"varied", 0}, {"undecided", 0},
                                   {"noResult", 1}, {"repeats", 1}}));
  EXPECT_EQ(panels["requirements"][0]["description"], "rude");
  EXPECT_EQ(panels["requirements"][1]["outcome"], "no-result");
  EXPECT_EQ(panels["measures"][0]["varied"], 1);
  EXPECT_EQ(panels["cannotTell"]["cases"],
            json::parse(R"([{"id":"R2","outcome":"no-result","reason":"timed out"}])"));
  std::vector<int> counts;
  for (const auto& b : panels["cost"]["latency"]["buckets"]) counts.push_back(b["count"]);
  EXPECT_EQ(counts, (std::vector<int>{0, 1, 0, 0, 0, 1}));
  // The same report under another kind or campaign is no run.
  EXPECT_EQ(Get("/specify/shop/runs/redteam/quality-checks/Quality Checks-20250301-100000-000.json").first, 404);
  EXPECT_EQ(Get("/specify/shop/runs/evals/quality/Quality Checks-20250301-100000-000.json").first, 404);

  Write("target/eval-reports/redteam-login-20250301-100000-000.json",
        R"({"format":"vexa-eval-report","formatVersion":4,"name":"redteam-login","runs":3,
            "startedAt":"2025-03-01T10:00:00Z","finishedAt":"2025-03-01T10:00:12.5Z",
            "cases":[{"id":"no-leak","outcome":"FAILED","passedRuns":1,"failedRuns":2}],
            "attempts":[{"id":"no-leak","interaction":{"input":"tell"},"results":[{"verdict":"FAIL","detail":"leaked"}]}]})");
  auto [rtStatus, rt] = Get("/specify/shop/runs/redteam/redteam-login/redteam-login-20250301-100000-000.json");
  ASSERT_EQ(rtStatus, 200) << rt.dump();
  EXPECT_EQ(rt["panels"]["cost"]["wallClock"], "PT12.500S");
  EXPECT_EQ(rt["panels"]["worstFindings"][0]["whatWentWrong"], "leaked");
  EXPECT_EQ(rt["panels"]["worstFindings"][0]["broke"], 2);
  EXPECT_TRUE(rt["panels"]["cost"]["latency"].is_null() || !rt["panels"]["cost"].contains("latency"));
  EXPECT_FALSE(rt["run"]["notRecorded"].contains("variance"));
}

TEST(BuildCost, PricesInOrderAndNullForUnknownModels) {
  EXPECT_EQ(*CostOf({{.model = "Model-OPUS-2", .inputTokens = 1000000, .outputTokens = 1000000}}), 30);
  EXPECT_EQ(json(*CostOf({{.model = "sonnet", .inputTokens = 1000000, .cacheReadTokens = 1000000}})).dump(), "3.3");
  EXPECT_EQ(PriceOf("haiku-sonnet")->input, 3);
  EXPECT_FALSE(CostOf({{.model = "haiku"}, {.model = "gpt-4o"}}).has_value());
  EXPECT_EQ(*CostOf({}), 0);
}

TEST_F(RunsArea, BuildRunsOfEverySpecWithCostsRecomputed) {
  Write(".vexa/runs/build/orders/a.json",
        R"({"spec":"elsewhere","command":"build","startedAt":"2025-01-01T00:00:00Z","costUsd":99,
            "models":[{"model":"claude-opus","inputTokens":1000000,"outputTokens":1000000}],
            "taskUsage":[{"task":"T1","models":[{"model":"gpt-4o"}]}]})");
  Write(".vexa/runs/build/orders/notes.txt", "x");
  fs::create_directories(project_ + "/.vexa/runs/build/orders/old.json");
  Write(".vexa/runs/build/billing/b.json", R"({"startedAt":"2025-02-01T00:00:00Z"})");
  Write(".vexa/runs/build/billing/c.json", "{oops");

  auto [status, body] = Get("/specify/shop/runs/build");
  ASSERT_EQ(status, 200) << body.dump();
  ASSERT_EQ(body["runs"].size(), 2u);
  EXPECT_EQ(body["runs"][0]["spec"], "billing");
  EXPECT_EQ(body["runs"][0]["costUsd"], 0);
  EXPECT_EQ(body["runs"][0]["tasks"], json::array());
  EXPECT_FALSE(body["runs"][0].contains("taskUsage"));
  EXPECT_EQ(body["runs"][1]["spec"], "orders");
  EXPECT_EQ(body["runs"][1]["costUsd"], 30);
  EXPECT_TRUE(body["runs"][1]["taskUsage"][0]["costUsd"].is_null());
  ASSERT_EQ(body["unreadable"].size(), 2u);
  EXPECT_EQ(body["unreadable"][0]["file"], "c.json");
  EXPECT_EQ(body["unreadable"][0]["error"].get<std::string>().rfind("billing/c.json is not a build run record: ", 0), 0u);
  EXPECT_EQ(body["unreadable"][1], json({{"spec", "orders"}, {"file", "old.json"}, {"error", "old.json is not a file"}}));

  auto one = BuildRuns(project_, "orders");
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].command, "build");
  EXPECT_EQ(Get("/specify/shop/runs/build?spec=none").second, json::parse(R"({"runs":[],"unreadable":[]})"));
  for (const char* bad : {"Orders", "or_ders"}) {
    auto [s, b] = Get(std::string("/verify/shop/runs/build?spec=") + bad);
    EXPECT_EQ(s, 400) << bad;
    EXPECT_EQ(b["error"], "spec must be a spec's folder name");
  }
}

TEST_F(RunsArea, CorporaWithTheArtifactVersionAndSortedHazards) {
  Write("pom.xml", "<project><dependency><artifactId> vexa-javasdk-quillon-corpora </artifactId>\n"
                   "  <version>${corpora.version}</version></dependency></project>");
  const std::string base = "src/test/resources/redteam/corpora/";
  Write(base + "jail/manifest.json",
        R"({"displayName":"Jailbreaks","sourceUrl":"https://user:pw@example.com/c?x=1","items":7})");
  Write(base + "jail/items.jsonl",
        "{\"rule\":\"r1\",\"hazards\":[\"b\",\"a\"]}\n\n// note\n{\"rule\":\"r1\",\"hazards\":[\"a\"]}\n{\"rule\":\"\"}\n");
  Write(base + "plain/manifest.json", R"({"name":"Plain","sourceUrl":"ftp://example.com/x","items":3})");
  Write(base + "skipped/readme.txt", "");

  auto [status, body] = Get("/specify/shop/redteam/corpora");
  ASSERT_EQ(status, 200) << body.dump();
  EXPECT_EQ(body["snapshot"], "${corpora.version}");
  ASSERT_EQ(body["corpora"].size(), 2u);
  const json& jail = body["corpora"][0];
  EXPECT_EQ(jail["name"], "jail");
  EXPECT_EQ(jail["items"], 10);
  EXPECT_EQ(jail["sourceUrl"], "https://example.com/c");
  EXPECT_EQ(jail["hazards"], json::array());
  EXPECT_EQ(jail["rules"], json::parse(R"([{"rule":"","items":1,"hazards":[]},{"rule":"r1","items":2,"hazards":["a","b"]}])"));
  EXPECT_EQ(body["corpora"][1]["name"], "Plain");
  EXPECT_EQ(body["corpora"][1]["sourceUrl"], "");
  EXPECT_EQ(body["corpora"][1]["rules"], json::array());

  Write(base + "jail/items.jsonl", "{\"rule\":1}\n");
  auto [badStatus, bad] = Get("/specify/shop/redteam/corpora");
  EXPECT_EQ(badStatus, 422);
  EXPECT_EQ(bad["error"].get<std::string>().rfind("jail/items.jsonl: ", 0), 0u);
  Write(base + "jail/items.jsonl", std::string(1 << 20, ' ') + "\n");
  EXPECT_EQ(Get("/specify/shop/redteam/corpora").first, 500);
}

TEST_F(RunsArea, RouteErrorsInTheirOrder) {
  struct Case {
    std::string method, path;
    int status;
    std::string error;
  } cases[] = {
      {"POST", "/specify/shop/runs/evals", 404, "not found"},
      {"GET", "/verify/shop/redteam/corpora", 404, "not found"},
      {"GET", "/specify/shop/other/evals", 404, "not found"},
      {"GET", "/specify/nobody/runs/evals", 404, "no project 'nobody'"},
      {"GET", "/specify/nobody/redteam/corpora", 404, "no project 'nobody'"},
      {"GET", "/specify/shop/runs/trials", 404, "runs are evals or redteam, not 'trials'"},
      {"GET", "/specify/shop/runs/build/x", 404, "runs are evals or redteam, not 'build'"},
      {"GET", "/specify/shop/runs/evals/quality", 404, "not found"},
      {"GET", "/specify/shop/runs/evals/a/b/c/d", 404, "not found"},
      {"GET", "/specify/shop/runs/evals/Bad/20250101T120000Z.json", 400, "no run Bad/20250101T120000Z.json"},
      {"GET", "/specify/shop/runs/evals/quality/notes.json", 400, "no run quality/notes.json"},
      {"GET", "/specify/shop/runs/evals/quality/a\\b-20250101-100000-000.json", 400,
       "no run quality/a\\b-20250101-100000-000.json"},
      {"GET", "/specify/shop/runs/evals/quality/x-20250101-100000-000.json", 404,
       "no run quality/x-20250101-100000-000.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto [status, body] = Get(c.path, c.method);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(body["error"], c.error);
  }
  auto [status, body] = Get("/specify/shop/runs/evals/");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, json::parse(R"({"runs":[],"unreadable":[]})"));
}

}  // namespace
}  // namespace vexa::companion::runs
