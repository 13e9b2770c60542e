#include "optimize-cli/internal/cells/texts.h"

#include <gtest/gtest.h>

#include <limits>

#include "optimize-cli/internal/cells/cells.h"

namespace vexa::optimize::cells {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

trainer::Time At(const char* rfc3339) { return trainer::Time{ParseRFC3339Unix(rfc3339).value(), 0}; }

// Styles whose sequences show in the text, so that a test sees what was styled.
printer::Styles Marked() {
  printer::Styles s;
  s.on = true;
  s.ref.params = "4";
  s.good.params = "32";
  s.bad.params = "31";
  s.working.params = "33";
  return s;
}

TEST(OptimizeCellsTexts, ByteSizeStepsUpBeforeItWouldPrint1024) {
  struct Case {
    int64_t n;
    const char* want;
  } cases[] = {
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1'048'524, "1023.9 KiB"},
      {1'048'525, "1.0 MiB"},
      {1099511627776, "1.0 TiB"},
      {1125899906842624, "1024.0 TiB"},
      {3 * 1125899906842624LL, "3072.0 TiB"},
      {-5, "-5 B"},
      {0, "0 B"},
      {1536, "1.5 KiB"},
      {std::numeric_limits<int64_t>::max(), "8388608.0 TiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ByteSize(c.n), c.want) << c.n;
}

TEST(OptimizeCellsTexts, CommasAndDurationForms) {
  EXPECT_EQ(Commas(1234567), "1,234,567");
  EXPECT_EQ(Commas(-1234567), "-1,234,567");
  EXPECT_EQ(Commas(999), "999");
  EXPECT_EQ(Commas(-100), "-100");
  EXPECT_EQ(Commas(std::numeric_limits<int64_t>::min()), "-9,223,372,036,854,775,808");

  // The human duration and the follower's clock are two forms; neither borrows the other's.
  struct Case {
    std::chrono::nanoseconds d;
    const char* human;
    const char* clock;
  } cases[] = {
      {milliseconds(400), "0s", "<1s"},      {milliseconds(59'900), "59s", "59s"},
      {seconds(60), "60s", "1m00s"},         {seconds(119), "119s", "1m59s"},
      {seconds(125), "2m5s", "2m05s"},       {seconds(3600), "60m", "1h00m"},
      {minutes(130), "130m", "2h10m"},       {minutes(180), "3h", "3h00m"},
      {minutes(250), "4h10m", "4h10m"},      {minutes(50 * 60), "2d2h", "50h00m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HumanDuration(c.d), c.human) << c.human;
    EXPECT_EQ(Elapsed(c.d), c.clock) << c.clock;
  }
}

TEST(OptimizeCellsTexts, WindowPhraseByState) {
  trainer::CapacityWindow w{.Devices = 1,
                            .From = At("2026-03-04T05:06:59Z"),
                            .Until = At("2026-03-04T09:00:00+02:00"),
                            .State = "OPEN"};
  EXPECT_EQ(WindowPhrase(w), "the window of 1 GPU open until 2026-03-04 07:00Z");
  w.State = "UPCOMING";
  w.Devices = 8;
  EXPECT_EQ(WindowPhrase(w), "the window of 8 GPUs from 2026-03-04 05:06Z");
  w.State = "ENDED";
  EXPECT_EQ(WindowPhrase(w), "the window of 8 GPUs that ended at 2026-03-04 07:00Z");
}

TEST(OptimizeCellsTexts, InstructionsTellTheirFirstLine) {
  EXPECT_EQ(InstructionsLine("  Rate the answer.\n"), "Rate the answer.");
  EXPECT_EQ(InstructionsLine("\nRate it.\nBe strict.\nBe fair.\n"),
            "Rate it. (2 more lines; -o json shows all of it)");
  const std::string digest(64, 'a');
  struct Case {
    const char* source;
    const char* words;
  } cases[] = {{"SPEC", "from the grader spec"},
               {"DATASET", "from the scored dataset"},
               {"DEFAULT", "the built-in judge instructions"},
               {"TRAINING", "the judge's training instructions"},
               {"Custom_Thing", "custom_thing"}};
  for (const auto& c : cases) {
    EXPECT_EQ(JudgeInstructionsLine(c.source, digest, "Judge.\nMore."),
              std::string(c.words) + ", sha256 aaaaaaaaaaaa: Judge. (1 more lines; -o json "
                                     "shows all of it)");
  }
}

TEST(OptimizeCellsTexts, LengthAnalysisPairs) {
  using Pairs = std::vector<LabelledText>;
  const std::string digest(64, 'b');
  EXPECT_EQ(MeasuredUnderLines("org/model", std::string(40, 'c'), digest, true, "1.4.2"),
            (Pairs{{"Tokenizer", "org/model at cccccccccccc"},
                   {"Chat template", "bbbbbbbbbbbb, a corrected copy"},
                   {"Measured by", "Optimize 1.4.2"}}));
  EXPECT_EQ(MeasuredUnderLines("", "", "", false, ""),
            (Pairs{{"Tokenizer", "\u2014"},
                   {"Chat template", "\u2014, as the repository ships it"},
                   {"Measured by", "\u2014"}}));
  EXPECT_EQ(SuggestionLine(512, trainer::P99Limit{.MaxSeqLength = 384, .RowsOver = 3}, "row"),
            "512 for every row; 384 at p99, with 3 row(s) over");
  EXPECT_EQ(SuggestionLine(std::nullopt, std::nullopt, "pair"),
            "no common limit covers every pair; no common limit covers p99");
  const printer::Styles s = Marked();
  EXPECT_EQ(AnalysisStatusLabel("done", s), s.Phase("COMPLETED", "Done"));
  EXPECT_EQ(AnalysisStatusLabel("failed", s), s.Phase("FAILED", "Failed"));
  EXPECT_EQ(AnalysisStatusLabel("running", s), s.Phase("RUNNING", "Running"));
  EXPECT_EQ(AnalysisStatusLabel("done", printer::Styles{}), "Done");
}

TEST(OptimizeCellsTexts, OneLineCollapsesAndCuts) {
  struct Case {
    const char* in;
    int limit;
    const char* want;
  } cases[] = {
      {"  a\n\tb   c  ", 80, "a b c"},
      {"hello world", 11, "hello world"},
      {"hello world", 6, "hello\u2026"},
      {"h\u00e9llo w", 3, "h\u00e9l\u2026"},
      {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OneLine(c.in, c.limit), c.want) << c.in;
}

TEST(OptimizeCellsTexts, SourceSnapshotAndSweptCells) {
  ClockOverride clock(ParseRFC3339Unix("2026-11-01T12:00:00Z").value());
  trainer::SourceSnapshot snap;
  snap.SnapshotID = "1a2b3c4d-0000-4000-8000-000000000000";
  snap.RunStep = 40;
  EXPECT_EQ(SourceSnapshotLine({}, snap), "1a2b3c4d, run step 40; the trainer could not read the snapshot");
  snap.EngineStep = 38;
  snap.Epoch = 2;
  snap.Removed = {{.Kind = "weights", .At = At("2026-11-01T09:00:00Z")},
                  {.Kind = "trainingState", .At = trainer::Time{}}};
  EXPECT_EQ(SourceSnapshotLine({}, snap),
            "1a2b3c4d, engine step 38, run step 40, the end of epoch 2; swept weights 3h ago, "
            "trainingState ");
  snap.Removed.clear();
  EXPECT_EQ(SourceSnapshotLine(Marked(), snap),
            Marked().Reference("1a2b3c4d") + ", engine step 38, run step 40, the end of epoch 2");
  EXPECT_EQ(SweptCell({}), "");
}

TEST(OptimizeCellsTexts, BaseRows) {
  using Pairs = std::vector<LabelledText>;
  EXPECT_EQ(BaseRows("main", "org/model"),
            (Pairs{{"Base model", "org/model"}, {"Base version", "main"}}));
  EXPECT_EQ(BaseRows("Org/Model", "org/model"), (Pairs{{"Base model", "org/model"}}));
  EXPECT_EQ(BaseRows("rev", ""), (Pairs{{"Base model", "rev"}}));
  EXPECT_EQ(BaseRows("", ""), (Pairs{{"Base model", "\u2014"}}));
}

}  // namespace
}  // namespace vexa::optimize::cells
