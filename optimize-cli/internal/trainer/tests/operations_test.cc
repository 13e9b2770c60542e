#include <gtest/gtest.h>

#include "optimize-cli/internal/trainer/trainer.h"
#include "optimize-cli/internal/trainer/tests/fake_service.h"
#include "optimize-cli/internal/trainer/tests/fixtures.h"
#include "test/support/scripted_server.h"

namespace vexa::optimize::trainer {
namespace {

using testsupport::ScriptedServer;

using fixtures::Fake;

TEST(TrainerOperations, ListingQueries) {
  Fake f;
  f.srv.fallback = {200, fixtures::Read("runs_page.json")};
  RunFilter runs{.Methods = {"a", "b"}};
  auto page = f.c.Runs(runs);
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_EQ(f.Last(), "GET /v1/training/runs?method=a%2Cb");
  // The page keeps the member this program does not know in its raw copy.
  EXPECT_NE(page->Raw.find(R"("cursor": "opaque-7")"), std::string::npos);
  EXPECT_TRUE(page->Page.Answered);
  ASSERT_EQ(page->Runs.size(), 2u);

  struct Case {
    std::function<Result<void>(Client&)> call;
    std::string target;
  };
  auto ok = [](auto r) { return r.ok() ? Result<void>() : Result<void>(r.error()); };
  std::vector<Case> cases = {
      {[&](Client& c) { return ok(c.Runs({.Archived = true})); }, "/runs?archived=true"},
      {[&](Client& c) { return ok(c.Runs({})); }, "/runs"},
      {[&](Client& c) { return ok(c.Runs({.RunIDs = {"r1", "r 2"}, .Offset = 0, .Limit = 20})); },
       "/runs?limit=20&offset=0&runId=r1%2Cr+2"},
      {[&](Client& c) { return ok(c.Evaluations({.Archived = "false"})); },
       "/evaluations?archived=false"},
      {[&](Client& c) { return ok(c.Distillations({.Archived = "false", .Search = "x"})); },
       "/distillations?archived=false&q=x"},
      {[&](Client& c) { return ok(c.Projects({.Archived = "false"})); }, "/projects?archived=false"},
      {[&](Client& c) { return ok(c.Endpoints({.Archived = "false"})); }, "/endpoints"},
      {[&](Client& c) { return ok(c.Endpoints({.Archived = "true", .Offset = 40})); },
       "/endpoints?archived=true&offset=40"},
      {[&](Client& c) { return ok(c.Sessions({.Offset = 0, .Limit = 0})); }, "/sessions"},
      {[&](Client& c) { return ok(c.Curations({.List = {.Search = "s"}, .Session = "h", .Phase = "done"})); },
       "/curations?phase=done&q=s&session=h"},
      {[&](Client& c) { return ok(c.Pipelines({.Project = "p", .Limit = 5})); },
       "/pipelines?limit=5&offset=0&project=p"},
      {[&](Client& c) { return ok(c.Comparisons("snap", 0, 20)); },
       "/comparisons?limit=20&offset=0&sourceSnapshot=snap"},
      {[&](Client& c) { return ok(c.RunSnapshots("r/1", 0, 0)); }, "/runs/r%2F1/snapshots"},
      {[&](Client& c) { return ok(c.ResumeRunFrom("r1", 0)); }, "/runs/r1/resume?step=0"},
      {[&](Client& c) { return ok(c.RunRollouts("r1", 0, "", 0)); }, "/runs/r1/rollouts"},
      {[&](Client& c) { return ok(c.RunRollouts("r1", 3, "desc", 2)); },
       "/runs/r1/rollouts?limit=2&order=desc&step=3"},
      {[&](Client& c) { return ok(c.Candidates("", "")); }, "/base-models/candidates?author="},
      {[&](Client& c) { return ok(c.Pin("s1", "weights")); }, "/snapshots/s1/pin?kind=weights"},
  };
  for (const Case& k : cases) {
    auto r = k.call(f.c);
    ASSERT_TRUE(r.ok()) << k.target << ": " << r.error().message();
    const std::string last = f.Last();
    EXPECT_EQ(last.substr(last.find(' ') + 1), "/v1/training" + k.target);
  }
}

TEST(TrainerOperations, ModelPathsOfAnEndpoint) {
  Fake f;
  ASSERT_TRUE(f.c.DetachModel("e 1", "ns/name/x").ok());
  EXPECT_EQ(f.Last(), "DELETE /v1/training/endpoints/e%201/models/ns%2Fname%2Fx");
  ASSERT_TRUE(f.c.DetachModel("e1", "ns/name").ok());
  EXPECT_EQ(f.Last(), "DELETE /v1/training/endpoints/e1/models/ns/name");
  ASSERT_TRUE(f.c.DisableModel("e1", "plain").ok());
  EXPECT_EQ(f.Last(), "POST /v1/training/endpoints/e1/catalog-models/plain/disable");
  ASSERT_TRUE(f.c.EnableModel("e1", "ns/my model").ok());
  EXPECT_EQ(f.Last(), "POST /v1/training/endpoints/e1/models/ns/my%20model/enable");
  EXPECT_EQ(SwitchPath("e", "a/b/c", "enable"), "/endpoints/e/catalog-models/a%2Fb%2Fc/enable");
}

TEST(TrainerOperations, SessionLinesComeWithTheirCounts) {
  Fake f;
  f.srv.Then({200, "{\"a\":1}\r\n\n  {\"b\":2}\n", "application/x-ndjson",
              {{"X-Total-Lines", "7"}, {"X-Next-Offset", "2"}}});
  auto lines = f.c.SessionLinesOf("h1", 0, 0);
  ASSERT_TRUE(lines.ok()) << lines.error().message();
  EXPECT_EQ(f.Last(), "GET /v1/training/sessions/h1/lines?offset=0");
  ASSERT_EQ(lines->Lines.size(), 2u);
  EXPECT_EQ(lines->Lines[0].Text, "{\"a\":1}\r");
  EXPECT_EQ(lines->Lines[1].Text, "  {\"b\":2}");
  EXPECT_EQ(lines->Total, 7);
  EXPECT_EQ(lines->NextOffset, 2);

  f.srv.Then({200, "{}\n", "application/x-ndjson", {{"X-Total-Lines", "1"}}});
  auto last = f.c.SessionLinesOf("h1", 5, 10);
  ASSERT_TRUE(last.ok()) << last.error().message();
  EXPECT_FALSE(last->NextOffset.has_value());
  EXPECT_EQ(f.Last(), "GET /v1/training/sessions/h1/lines?limit=10&offset=5");

  struct Case {
    std::map<std::string, std::string> headers;
    std::string error;
  };
  for (const Case& c : {Case{{}, R"(reading the lines of session H: X-Total-Lines is "", not a count)"},
                        Case{{{"X-Total-Lines", "many"}},
                             R"(reading the lines of session H: X-Total-Lines is "many", not a count)"},
                        Case{{{"X-Total-Lines", "3"}, {"X-Next-Offset", "2.5"}},
                             R"(reading the lines of session H: X-Next-Offset is "2.5", not a line)"}}) {
    f.srv.Then({200, "{}\n", "application/x-ndjson", c.headers});
    auto r = f.c.SessionLinesOf("H", 0, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(TrainerOperations, PredictionsAndMetricsAreJSONLines) {
  Fake f;
  f.srv.Then({200, fixtures::Read("predictions.jsonl"), "application/x-ndjson", {{"X-Total-Count", "12"}}});
  auto got = f.c.Predictions("ev1", 0, 2, {"pass", "fail"}, 0.1);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(f.Last(), "GET /v1/training/evaluations/ev1/predictions?below=0.1&limit=2&offset=0&result=pass%2Cfail");
  ASSERT_EQ(got->first.size(), 2u);
  EXPECT_EQ(got->first[0].Result, "pass");
  EXPECT_FALSE(got->first[1].Index.has_value());
  EXPECT_EQ(got->second, 12);

  f.srv.Then({200, fixtures::Read("predictions.jsonl"), "application/x-ndjson"});
  got = f.c.Predictions("ev1", std::nullopt, 0, {}, std::nullopt);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(f.Last(), "GET /v1/training/evaluations/ev1/predictions");
  EXPECT_FALSE(got->second.has_value());

  f.srv.Then({200, "{}", "application/x-ndjson", {{"X-Total-Count", "-"}}});
  got = f.c.Predictions("ev1", std::nullopt, 0, {}, std::nullopt);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), R"(reading predictions of ev1: X-Total-Count is "-", not a count)");

  f.srv.Then({200, "{\"index\":1}\n{\"index\":\"x\"}\n", "application/x-ndjson"});
  got = f.c.Predictions("ev1", std::nullopt, 0, {}, std::nullopt);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message().rfind("decoding a prediction of ev1: ", 0), 0u);

  f.srv.Then({200, fixtures::Read("metrics.jsonl"), "application/x-ndjson"});
  auto points = f.c.RunMetrics("r/1", 50);
  ASSERT_TRUE(points.ok()) << points.error().message();
  EXPECT_EQ(f.Last(), "GET /v1/training/runs/r%2F1/metrics?limit=50");
  ASSERT_EQ(points->size(), 2u);
  EXPECT_EQ((*points)[0].Measured.at("tokens"), 100);
  EXPECT_FALSE((*points)[1].Loss.has_value());
  ASSERT_EQ((*points)[1].MaxMemoryReservedGbByRank.size(), 2u);
  EXPECT_FALSE((*points)[1].MaxMemoryReservedGbByRank[1].has_value());

  f.srv.Then({200, "{\"step\":1}\nnot json\n", "application/x-ndjson"});
  points = f.c.RunMetrics("r/1", 0);
  ASSERT_FALSE(points.ok());
  EXPECT_EQ(points.error().message().rfind("decoding a step of r/1: ", 0), 0u);
  EXPECT_FALSE(Is(points.error(), kErrResponseDecode));
}

TEST(TrainerOperations, PauseReportsWhetherTheAnswerWasExactly200) {
  Fake f;
  f.srv.Then({202, R"({"requestId":"q1","lifecycle":"requested"})"});
  auto p = f.c.PauseRun("r1", "");
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->first.RequestID, "q1");
  EXPECT_FALSE(p->second);
  EXPECT_EQ(f.srv.seen().back().body, R"({"checkpoint":""})");

  f.srv.Then({200, R"({"requestId":"q2"})"});
  p = f.c.PauseRun("r1", "weights");
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p->second);

  f.srv.Then({200, ""});
  p = f.c.PauseRun("r1", "weights");
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(Is(p.error(), kErrResponseDecode));
  EXPECT_EQ(p.error().message().rfind("decoding response from http://127.0.0.1:", 0), 0u)
      << p.error().message();
}

TEST(TrainerOperations, FourReadsTurnAMissingAnswerIntoNothing) {
  Fake f;
  f.srv.Then({403, R"({"reason":"hidden"})"});
  auto ws = f.c.RunWorkspace("r1");
  ASSERT_TRUE(ws.ok()) << ws.error().message();
  EXPECT_FALSE(ws->has_value());
  f.srv.Then({403, R"({"reason":"hidden"})"});
  auto run = f.c.Run("r1");
  ASSERT_FALSE(run.ok());
  ASSERT_NE(As<APIError>(run.error()), nullptr);
  EXPECT_EQ(As<APIError>(run.error())->Status, 403);

  f.srv.Then({404, "no checks"});
  auto checks = f.c.RunStartChecks("r1");
  ASSERT_TRUE(checks.ok());
  EXPECT_FALSE(checks->has_value());
  f.srv.Then({403, "no"});
  EXPECT_FALSE(f.c.RunStartChecks("r1").ok());
  f.srv.Then({200, fixtures::Read("start_checks.json")});
  checks = f.c.RunStartChecks("r1");
  ASSERT_TRUE(checks.ok() && checks->has_value());
  EXPECT_EQ((*checks)->Text, client::Trimmed(fixtures::Read("start_checks.json")));

  f.srv.Then({404, "gone"});
  auto model = f.c.ProducedModel("ns", "m", "v 1");
  ASSERT_TRUE(model.ok());
  EXPECT_FALSE(model->has_value());
  EXPECT_EQ(f.Last(), "GET /v1/training/models/ns/m/versions/v%201");
  f.srv.Then({500, "broken"});
  EXPECT_FALSE(f.c.ProducedModel("ns", "m", "1").ok());
}

TEST(TrainerOperations, RejectionsStreamLineByLine) {
  Fake f;
  ScriptedServer::Answer a{200, fixtures::Read("rejections.jsonl"), "application/x-ndjson"};
  a.chunk = 7;
  f.srv.Then(a);
  std::vector<DistillationRejection> got;
  auto r = f.c.DistillationRejections("d/1", 5, [&](std::string_view line) -> Result<void> {
    DistillationRejection rej;
    VEXA_CHECK(json::DecodeRecord(line, rej));
    got.push_back(rej);
    return {};
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(f.Last(), "GET /v1/training/distillations/d%2F1/rejections?limit=5");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].Decision.Message, 3);
  EXPECT_EQ(got[1].Reason, "refused");

  f.srv.Then({200, "{\"accepted\":false}\n{broken\n{\"accepted\":true}\n", "application/x-ndjson"});
  int calls = 0;
  r = f.c.DistillationRejections("d/1", 0, [&](std::string_view) -> Result<void> {
    ++calls;
    return {};
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), R"(decoding a rejection of d/1: "{broken" is not JSON)");
  EXPECT_EQ(calls, 1);

  // The caller's error stops the stream and comes back as it is.
  f.srv.Then({200, fixtures::Read("rejections.jsonl"), "application/x-ndjson"});
  r = f.c.DistillationRejections("d1", 0, [](std::string_view) -> Result<void> {
    return Error("enough");
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "enough");
}

TEST(TrainerOperations, SnapshotFileIsCopiedAsItArrives) {
  Fake f;
  const std::string content(200000, 'w');
  ScriptedServer::Answer a{200, content, "application/octet-stream"};
  a.chunk = 4096;
  f.srv.Then(a);
  std::string copied;
  int pieces = 0;
  auto r = f.c.SnapshotFile("s1", "", "", [&](std::string_view chunk) -> Result<void> {
    copied += chunk;
    ++pieces;
    return {};
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(copied, content);
  EXPECT_GT(pieces, 1);
  EXPECT_EQ(f.Last(), "GET /v1/training/snapshots/s1/file?kind=&path=");

  f.srv.Then(a);
  r = f.c.SnapshotFile("s1", "weights", "a/b.bin", [](std::string_view) -> Result<void> {
    return Error("disk full");
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("copying response from http://127.0.0.1:", 0), 0u);
  EXPECT_NE(r.error().message().find("/v1/training/snapshots/s1/file?kind=weights&path=a%2Fb.bin: disk full"),
            std::string::npos)
      << r.error().message();
}

TEST(TrainerOperations, BodiesCarryWhatTheRecordsSay) {
  Fake f;
  f.srv.Then({200, R"({"projectId":"p1","createdAt":"2026-12-17T10:00:00.5+01:00"})"});
  auto p = f.c.CreateProject("demo", "", "", "");
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(f.srv.seen().back().body, R"({"name":"demo"})");
  EXPECT_EQ(FormatRFC3339Nano(p->CreatedAt), "2026-12-17T10:00:00.5+01:00");
  ASSERT_TRUE(f.c.CreateProject("demo", "d", "", "").ok());
  EXPECT_EQ(f.srv.seen().back().body, R"({"name":"demo","evaluation":{"dataset":"d","grader":""}})");
  ASSERT_TRUE(f.c.SetProjectEvaluation("p1", "", "", "").ok());
  EXPECT_EQ(f.srv.seen().back().body, R"({"dataset":"","grader":""})");
  ASSERT_TRUE(f.c.CreateEndpoint("ns/m", "").ok());
  EXPECT_EQ(f.srv.seen().back().body, R"({"model":"ns/m"})");
  ASSERT_TRUE(f.c.ApplyCatalog("models: []", "").ok());
  EXPECT_EQ(f.srv.seen().back().body, R"({"document":"models: []","replaces":""})");
  ASSERT_TRUE(f.c.AnnotateRun("r1", {{"description", "<b>"}}).ok());
  EXPECT_EQ(f.Last(), "PUT /v1/training/runs/r1/annotations");
  EXPECT_EQ(f.srv.seen().back().body, R"({"description":"\u003cb\u003e"})");
  ASSERT_TRUE(f.c.PauseRunAtStep("r1", 0).ok());
  EXPECT_EQ(f.srv.seen().back().body, R"({"step":0})");

  // A plan goes out as it is, with its submission id; the dry run says so in the query.
  const std::string plan = R"({"submissionId":"s-1","big":12345678901234567890})";
  ASSERT_TRUE(f.c.CheckRun(plan).ok());
  EXPECT_EQ(f.Last(), "POST /v1/training/runs?dryRun=true");
  EXPECT_EQ(f.srv.seen().back().body, plan);
  EXPECT_EQ(f.srv.seen().back().Header("Content-Type"), "application/json");

  // Posts that carry nothing send no body.
  ASSERT_TRUE(f.c.CancelRun("r1").ok());
  EXPECT_EQ(f.srv.seen().back().body, "");
  f.srv.Then({200, R"({"scanId":"scan-9"})"});
  auto scan = f.c.StartNodeScan();
  ASSERT_TRUE(scan.ok());
  EXPECT_EQ(*scan, "scan-9");
}

TEST(TrainerOperations, ChildRunWhoseAnswerDoesNotReadIsUncertain) {
  Fake f;
  // The service may have made the child run: only the answer is broken.
  f.srv.Then({200, "{\"childRunId\": "});
  BranchRequest req;
  req.Source.Snapshot = "s1";
  req.SubmissionID = "sub-7";
  auto r = f.c.StartBranch("parent-1", req);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(As<BranchSubmissionUncertain>(r.error()), nullptr);
  EXPECT_NE(r.error().message().find("Submission token: sub-7"), std::string::npos);
  EXPECT_EQ(f.srv.seen().back().Header("Accept"), "application/json");
  EXPECT_EQ(f.srv.seen().back().body, R"({"source":{"snapshot":"s1"},"submissionId":"sub-7"})");

  f.srv.Then({409, R"({"reason":"taken"})"});
  auto c = f.c.StartComparison({.SourceSnapshotID = "s1", .SubmissionID = "c-1"});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(As<ComparisonSubmissionUncertain>(c.error()), nullptr);
  ASSERT_NE(As<APIError>(c.error()), nullptr);
}

}  // namespace
}  // namespace vexa::optimize::trainer
