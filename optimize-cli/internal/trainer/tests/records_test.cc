#include "optimize-cli/internal/trainer/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "optimize-cli/internal/printer/printer.h"
#include "optimize-cli/internal/trainer/tests/fixtures.h"

namespace vexa::optimize::trainer {
namespace {

// Compares with a golden file; VEXA_UPDATE_GOLDEN=1 writes it instead.
void ExpectGolden(const std::string& name, const std::string& got) {
  const std::string path = fixtures::Path(name);
  if (const char* u = std::getenv("VEXA_UPDATE_GOLDEN"); u != nullptr && std::string(u) == "1") {
    std::ofstream(path, std::ios::binary) << got;
  }
  EXPECT_EQ(got, fixtures::Read(name)) << "golden " << name;
}

template <typename T>
std::string Written(const T& v, json::WriteOptions opts = json::Pretty()) {
  json::Writer w(opts);
  json::WriteRecord(w, v);
  auto text = w.Finish();
  EXPECT_TRUE(text.ok()) << text.error().message();
  return text.ok() ? *text + (opts.indent > 0 ? "\n" : "") : "";
}

template <typename T>
T Read(const std::string& text) {
  T v;
  auto r = json::DecodeRecord(text, v);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return v;
}

std::string PrintedJSON(const printer::Data& data) {
  std::ostringstream out, err;
  printer::Printer p{.Format = printer::Format::kJSON, .Out = &out, .Err = &err};
  auto r = p.Print(data);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return out.str();
}

TEST(TrainerRecords, RunWrittenBackIsTheGoldenText) {
  trainer::Run run = Read<trainer::Run>(fixtures::Read("run.json"));
  EXPECT_FALSE(run.BudgetSteps.has_value());
  EXPECT_TRUE(run.Warnings.empty());
  ASSERT_TRUE(run.Config.has_value());
  EXPECT_EQ(run.Config->Dataset, "ns/data@v2");
  const std::string got = Written(run);
  ExpectGolden("run.golden.json", got);
  // The rules the golden text shows, said once more where a reader looks for them.
  EXPECT_NE(got.find("\"budgetSteps\": null,"), std::string::npos);
  EXPECT_EQ(got.find("\"warnings\""), std::string::npos);
  EXPECT_NE(got.find("\"startedAt\": \"2026-12-17T10:15:30.25+02:00\""), std::string::npos);
  EXPECT_NE(got.find("\"phaseEnteredAt\": \"2026-12-17T10:20:00.000001-05:30\""), std::string::npos);
  EXPECT_NE(got.find("\"trainer.seed\": 12345678901234567890"), std::string::npos);
  EXPECT_EQ(got.find("aMemberNoOneKnows"), std::string::npos);
  // Read again, the written text gives the same text.
  EXPECT_EQ(Written(Read<trainer::Run>(got)), got);
}

TEST(TrainerRecords, RunLengthsWriteBackTheTextTheyWereReadFrom) {
  const std::string text =
      R"({"maxSeqLength":2048,"datasets":[{"dataset":"d","validation":false,"source":"analysis"}],"future":{"x":[1,2.50]}})";
  ResolvedRun resolved = Read<ResolvedRun>(R"({"engine":"e","lengths": )" + text + "}");
  ASSERT_TRUE(resolved.Lengths.has_value());
  EXPECT_EQ(resolved.Lengths->MaxSeqLength, 2048);
  ASSERT_EQ(resolved.Lengths->Datasets.size(), 1u);
  EXPECT_EQ(resolved.Lengths->Datasets[0].Source, "analysis");
  const std::string got = Written(resolved, json::Compact());
  EXPECT_NE(got.find("\"lengths\":" + text), std::string::npos) << got;
  // One made in code writes its members.
  ResolvedRun made;
  made.Lengths = RunLengths{};
  made.Lengths->MaxSeqLength = 9;
  EXPECT_NE(Written(made, json::Compact()).find(R"("lengths":{"maxSeqLength":9,"datasets":[]})"),
            std::string::npos);
}

TEST(TrainerRecords, StartChecksWithInfinitiesPrintAsJSON) {
  StartChecks checks = Read<StartChecks>(fixtures::Read("start_checks.json"));
  ASSERT_EQ(checks.Attempts.size(), 1u);
  const StartCheck& c = checks.Attempts[0].Checks[0];
  EXPECT_TRUE(std::isinf(c.Measured.at("free").Value));
  EXPECT_TRUE(std::isnan(c.Measured.at("used").Value));
  EXPECT_EQ(c.Bounds.at("min").Value, -INFINITY);
  EXPECT_FALSE(checks.Attempts[0].Attempt.has_value());
  const std::string out = PrintedJSON(printer::Data::Of(checks));
  EXPECT_NE(out.find(R"("delta": -1.5,)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("free": "Infinity",)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("used": "NaN")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("min": "-Infinity")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("attempt": null,)"), std::string::npos) << out;
  // And what was printed reads back.
  StartChecks again = Read<StartChecks>(out);
  EXPECT_TRUE(std::isnan(again.Attempts[0].Checks[0].Measured.at("used").Value));
}

TEST(TrainerRecords, MeasureReadsNumbersAndThreeTextsOnly) {
  struct Case {
    const char* json;
    double want;  // NaN for not-a-number
    const char* error;
  };
  for (const Case& c : {Case{"2.5", 2.5, ""}, Case{"-3", -3, ""}, Case{R"("Infinity")", INFINITY, ""},
                        Case{R"("-Infinity")", -INFINITY, ""}, Case{R"("NaN")", NAN, ""},
                        Case{R"("1.5")", 0, R"(a start check measure is a number, not "1.5")"},
                        Case{R"("infinity")", 0, R"(a start check measure is a number, not "infinity")"},
                        Case{"null", 0, R"(a start check measure is a number, not "")"},
                        Case{"true", 0, "want a number, found a truth value"}}) {
    auto m = ReadMeasure(c.json);
    if (*c.error != '\0') {
      ASSERT_FALSE(m.ok()) << c.json;
      EXPECT_NE(m.error().message().find(c.error), std::string::npos) << m.error().message();
      continue;
    }
    ASSERT_TRUE(m.ok()) << c.json << ": " << m.error().message();
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(m->Value)) << c.json;
    } else {
      EXPECT_EQ(m->Value, c.want) << c.json;
    }
  }
  // Inside a record the same refusal ends the reading.
  StartCheck check;
  auto r = json::DecodeRecord(R"({"name":"x","bounds":{"max":"1e9"}})", check);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), R"(a start check measure is a number, not "1e9")");
}

TEST(TrainerRecords, FreeObjectsPrintTheirNumbersUnchanged) {
  RawJSON hparams{R"({"seed": 12345678901234567890, "lr": 2.0e-4, "b": 1, "a": {"z": 1, "y": 2}})"};
  // Printed output lists members by name, as every printed object does.
  const std::string out = PrintedJSON(printer::Data::Of(hparams));
  EXPECT_EQ(out,
            "{\n  \"a\": {\n    \"y\": 2,\n    \"z\": 1\n  },\n  \"b\": 1,\n  \"lr\": 2.0e-4,\n"
            "  \"seed\": 12345678901234567890\n}\n");
  // A raw member of a record keeps its text too.
  ComparedModel m = Read<ComparedModel>(R"({"role":"candidate","recipe":{"steps": 10, "big": 99999999999999999999}})");
  EXPECT_EQ(m.Recipe.Text, R"({"steps": 10, "big": 99999999999999999999})");
  EXPECT_NE(Written(m, json::Compact()).find(R"("recipe":{"steps":10,"big":99999999999999999999})"),
            std::string::npos);
}

TEST(TrainerRecords, ReferencesReadFromATextOrAnObject) {
  TrainingConfig a = Read<TrainingConfig>(R"({"dataset": {"reference": "ns/d@v1", "other": 1}})");
  TrainingConfig b = Read<TrainingConfig>(R"({"dataset": "ns/d@v1"})");
  EXPECT_EQ(a.Dataset, "ns/d@v1");
  EXPECT_EQ(a.Dataset, b.Dataset);
  EXPECT_NE(Written(a, json::Compact()).find(R"({"dataset":"ns/d@v1",)"), std::string::npos);
  RewardTerm t;
  auto r = json::DecodeRecord(R"({"bundle": 7})", t);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("bundle"), std::string::npos) << r.error().message();
}

TEST(TrainerRecords, ListsStayListsAndAbsentListsAreEmpty) {
  ServingInfo info = Read<ServingInfo>(fixtures::Read("serving_info.json"));
  const std::string got = Written(info, json::Compact());
  EXPECT_EQ(got,
            R"({"engine":"vllm","servesAdapters":true,"engineRanks":[8,16],"gpusPerEndpoint":1,)"
            R"("parsers":[],"toolCallRefusals":[]})");
  ServingInfo nulls = Read<ServingInfo>(R"({"parsers": null, "toolCallRefusals": null})");
  EXPECT_NE(Written(nulls, json::Compact()).find(R"("parsers":[],"toolCallRefusals":[])"),
            std::string::npos);
  // A list that may be null writes null when absent and [] when empty.
  trainer::Run absent = Read<trainer::Run>(R"({"runId":"r"})");
  EXPECT_NE(Written(absent, json::Compact()).find(R"("stated":null,)"), std::string::npos);
  trainer::Run empty = Read<trainer::Run>(R"({"runId":"r","stated":[]})");
  EXPECT_NE(Written(empty, json::Compact()).find(R"("stated":[],)"), std::string::npos);
}

TEST(TrainerRecords, RequestBodiesLeaveOutWhatIsEmpty) {
  BranchRequest branch;
  branch.Source.Snapshot = "s1";
  EXPECT_EQ(Written(branch, json::Compact()), R"({"source":{"snapshot":"s1"},"submissionId":""})");
  branch.Description = "why";
  branch.SubmissionID = "sub-1";
  EXPECT_EQ(Written(branch, json::Compact()),
            R"({"source":{"snapshot":"s1"},"submissionId":"sub-1","description":"why"})");

  EvaluateRequest eval{.ModelID = "m", .Dataset = "d", .SubmissionID = "s"};
  EXPECT_EQ(Written(eval, json::Compact()), R"({"modelId":"m","dataset":"d","submissionId":"s"})");

  DistillationRequest d;
  d.Project = "p";
  d.SubmissionID = "s";
  const std::string bare = Written(d, json::Compact());
  for (const char* key : {"maxTokens", "maxModelLength", "temperature", "topP", "seed", "thinking",
                          "replicas", "smoke", "instructions", "description"}) {
    EXPECT_EQ(bare.find(std::string("\"") + key + "\""), std::string::npos) << key;
  }
  d.Temperature = 0;
  d.Thinking = false;
  EXPECT_NE(Written(d, json::Compact()).find(R"("temperature":0,"thinking":false,)"),
            std::string::npos);
}

TEST(TrainerRecords, PagesKeepTheirEnvelopeAndTheirOwnTotalExact) {
  RunEntries runs = Read<RunEntries>(fixtures::Read("runs_page.json"));
  ASSERT_EQ(runs.Runs.size(), 2u);
  EXPECT_EQ(runs.Runs[0].BudgetSteps, 500);
  EXPECT_EQ(runs.Page.Total, 2);
  EXPECT_EQ(runs.Page.Limit, 20);
  const std::string got = Written(runs, json::Compact());
  EXPECT_NE(got.find(R"("finishedAt":"2026-12-17T11:00:00+01:00")"), std::string::npos) << got;
  EXPECT_NE(got.find(R"("startedAt":"2026-12-17T09:30:00.5Z")"), std::string::npos) << got;
  EXPECT_NE(got.find(R"(],"total":2,"offset":0,"limit":20,"hasMore":false})"), std::string::npos)
      << got;

  Snapshots snaps = Read<Snapshots>(
      R"({"runId":"r","snapshots":[{"snapshotId":"s1"}],"total":5,"hasMore":true,"nextOffset":1})");
  ASSERT_EQ(snaps.Items.size(), 1u);
  EXPECT_EQ(snaps.Paging().Total, 5);
  EXPECT_EQ(snaps.Paging().Next(), std::make_pair(int64_t{1}, true));

  DistillationEntries d = Read<DistillationEntries>(
      R"({"total":3,"offset":0,"limit":2,"hasMore":true,"distillations":[],"totalExact":false})");
  ASSERT_TRUE(d.TotalExact.has_value());
  EXPECT_FALSE(*d.TotalExact);
  EXPECT_FALSE(d.Page.TotalExact.has_value());
  EXPECT_EQ(Written(d, json::Compact()),
            R"({"total":3,"offset":0,"limit":2,"hasMore":true,"distillations":[],"totalExact":false})");

  // The --json field names of a page are its entries' names.
  auto names = printer::FieldNames<EvaluationEntries>();
  EXPECT_NE(std::find(names.begin(), names.end(), "evaluationId"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "total"), names.end());
}

TEST(TrainerRecords, TimingProgressAndReports) {
  auto at = [](const char* s) { return *ParseRFC3339Zoned(s); };
  Timing running;
  running.StartedAt = at("2026-12-17T10:00:00+02:00");
  running.PhaseEnteredAt = at("2026-12-17T08:30:00Z");
  running.PhaseMillis["training"] = 1500;
  const Time now = at("2026-12-17T08:31:00Z");
  auto [elapsed, done] = Elapsed(&running, now);
  EXPECT_EQ(elapsed, std::chrono::minutes(31));
  EXPECT_FALSE(done);
  EXPECT_EQ(InPhase(&running, "training", "training", now), std::chrono::milliseconds(61500));
  EXPECT_EQ(InPhase(&running, "training", "queued", now), std::chrono::milliseconds(1500));
  Timing finished = running;
  finished.FinishedAt = at("2026-12-17T08:10:00Z");
  EXPECT_EQ(Elapsed(&finished, now), std::make_pair(std::chrono::nanoseconds(std::chrono::minutes(10)), true));
  EXPECT_EQ(InPhase(&finished, "training", "training", now), std::chrono::milliseconds(1500));
  EXPECT_EQ(Elapsed(nullptr, now).first.count(), 0);
  const Timing unstarted = Read<Timing>("{}");
  EXPECT_EQ(Elapsed(&unstarted, now), std::make_pair(std::chrono::nanoseconds(0), false));

  Progress p{.Done = 150, .Total = 100};
  EXPECT_EQ(Fraction(&p), std::make_pair(1.0, true));
  p.Total = 0;
  EXPECT_FALSE(Fraction(&p).second);
  p = Progress{.Done = -5, .Total = 10};
  EXPECT_EQ(Fraction(&p), std::make_pair(-0.5, true));
  EXPECT_FALSE(Fraction(nullptr).second);
  EXPECT_EQ(Scored(EvalReport{.Total = 10, .Unscored = 3}), 7);
}

}  // namespace
}  // namespace vexa::optimize::trainer
