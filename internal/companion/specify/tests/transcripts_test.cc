// Run transcripts read page by page from files the test writes into the idea's record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "internal/companion/specify/tests/record_api_fixture.h"
#include "internal/record/derived.h"
#include "internal/record/runs.h"

namespace vexa::companion::specify {
namespace {

namespace fs = std::filesystem;
using record::store::testing_support::At;

// Lays a transcript record (or a reason for none) over one run, as the run-usage joiner does
// for facts it has not written yet.
class TranscriptFacts : public RunUsageJoiner {
 public:
  void Flush(const std::string&, const std::string&) override {}
  void Overlay(const std::string&, record::Derived& idea) override {
    for (record::Visit& v : idea.Visits) {
      for (record::Run& r : v.Runs) {
        if (r.id != run) continue;
        r.transcript = transcript;
        r.transcriptReason = reason;
      }
    }
  }
  void OverlayVisits(const std::string&, const std::string&, std::vector<record::Visit>&) override {}
  std::string run;
  std::optional<record::RunTranscript> transcript;
  std::optional<record::store::TranscriptReason> reason;
};

class Transcripts : public RecordAPI {
 protected:
  void SetUp() override {
    RecordAPI::SetUp();
    id_ = Make("Checkout flow for returning buyers");
    record::RunStart r;
    r.Idea = id_;
    r.Station = "discover";
    r.Command = "/vexa:discover";
    r.By = owner_;
    r.Now = At("2026-03-01T08:30:00Z");
    auto s = record::StartRun(root_, r);
    ASSERT_TRUE(s.ok()) << s.error().message();
    run_ = s->run.id;
    facts_ = std::make_shared<TranscriptFacts>();
    facts_->run = run_;
    facts_->transcript = record::RunTranscript{"transcripts/" + run_ + ".jsonl", "full", {}, ""};
    Rehook([this](Options& o) { o.RunUsage = facts_; });
    folder_ = root_ + "/.vexa/record/" + id_ + "/transcripts";
    fs::create_directories(folder_);
  }
  void Write(const std::string& text) { std::ofstream(folder_ + "/" + run_ + ".jsonl") << text; }
  IdeaReply Get(const std::string& query = "") {
    return Idea("GET", id_ + "/runs/" + run_ + "/transcript" + query);
  }
  std::string id_, run_, folder_;
  std::shared_ptr<TranscriptFacts> facts_;
};

TEST_F(Transcripts, PagesOf200WithDecimalCursors) {
  std::string text;
  for (int i = 0; i < 450; ++i) {
    text += i % 3 == 0 ? R"({"text":"turn )" + std::to_string(i) + "\"}\n"
                       : R"({"agent":"worker","text":"turn )" + std::to_string(i) + "\"}\n";
  }
  Write(text);
  IdeaReply p = Get();
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_EQ(p.doc["total"], 450);
  EXPECT_EQ(p.doc["cursor"], "0");
  EXPECT_EQ(p.doc["nextCursor"], "200");
  EXPECT_EQ(p.doc["turns"].size(), 200u);
  EXPECT_EQ(p.doc["turns"][5]["n"], 5);
  EXPECT_EQ(p.doc["source"], "gateway");
  EXPECT_TRUE(p.doc["q"].is_null());
  p = Get("?cursor=200");
  EXPECT_EQ(p.doc["turns"].size(), 200u);
  EXPECT_EQ(p.doc["nextCursor"], "400");
  p = Get("?cursor=400");
  EXPECT_EQ(p.doc["turns"].size(), 50u);
  EXPECT_TRUE(p.doc["nextCursor"].is_null());
  p = Get("?cursor=9999");
  EXPECT_EQ(p.doc["turns"].size(), 0u);
  EXPECT_TRUE(p.doc["nextCursor"].is_null());

  // "lead" also takes the turns without an agent; matches follow the filter.
  p = Get("?agent=lead&q=TURN%2012");
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_EQ(p.doc["total"], 150);
  EXPECT_EQ(p.doc["turns"][1]["n"], 3);
  EXPECT_EQ(p.doc["q"], "TURN 12");
  EXPECT_EQ(p.doc["matches"], nlohmann::json::parse("[12,120,123,126,129]"));

  for (const char* bad : {"?cursor=-1", "?cursor=ab", "?limit=0", "?limit=201"}) {
    EXPECT_EQ(Get(bad).status, 400) << bad;
  }
  EXPECT_EQ(Get("?limit=201").error(), "limit is 1 to 200");
}

TEST_F(Transcripts, TurnsKeepTheirBytesAndBadLinesNameTheirLine) {
  Write("{\"tokens\":123456789012345678901234567890,\"n\":\"own\"}\n{\"x\":1.10}\n");
  IdeaReply p = Get();
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_NE(p.body.find("123456789012345678901234567890"), std::string::npos) << p.body;
  EXPECT_NE(p.body.find("{\"n\":1,\"x\":1.10}"), std::string::npos) << p.body;
  EXPECT_EQ(p.doc["turns"][0]["n"], "own");

  Write("{\"a\":1}\n\n   \nnot json\n");
  p = Get();
  EXPECT_EQ(p.status, 500);
  EXPECT_TRUE(p.error().starts_with(run_ + ".jsonl line 4: ")) << p.error();
  Write(std::string(600, '[') + std::string(600, ']') + "\n");
  EXPECT_EQ(Get().status, 500);
}

TEST_F(Transcripts, ALinkedTranscriptIsRefusedAndNeverRead) {
  // A FIFO behind the link would block any read.
  const std::string fifo = scratch_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, folder_ + "/" + run_ + ".jsonl");
  IdeaReply p = Get();
  EXPECT_EQ(p.status, 409) << p.body;
  EXPECT_EQ(p.doc["kind"], "linked-file");
  EXPECT_EQ(p.error(), ".vexa/record/" + id_ + "/transcripts/" + run_ +
                           ".jsonl is a link or not a plain file, which the console does not follow");
}

TEST_F(Transcripts, SummaryAndMissingTranscripts) {
  std::ofstream(folder_ + "/" + run_ + ".summary.json") << R"({"turns":12,"big":12345678901234567890123})";
  IdeaReply p = Get();
  EXPECT_EQ(p.status, 410) << p.body;
  EXPECT_EQ(p.doc["error"], "only a summary of this transcript is kept");
  EXPECT_NE(p.body.find("12345678901234567890123"), std::string::npos);
  fs::remove(folder_ + "/" + run_ + ".summary.json");
  p = Get();
  EXPECT_EQ(p.status, 404);
  EXPECT_EQ(p.error(), "no transcript is kept for run " + run_);

  facts_->transcript->kept = "none";
  EXPECT_EQ(Get().error(), "no transcript is kept for run " + run_);
  facts_->transcript.reset();
  facts_->reason = record::store::TranscriptReason{"no-gateway", "the run bypassed the gateway"};
  p = Get();
  EXPECT_EQ(p.status, 404);
  EXPECT_EQ(p.doc["kind"], "no-gateway");
  EXPECT_EQ(p.error(), "no transcript is kept for run " + run_ + ": the run bypassed the gateway");
  EXPECT_EQ(Idea("GET", id_ + "/runs/r-none/transcript").error(), "no run r-none in idea " + id_);
}

}  // namespace
}  // namespace vexa::companion::specify
