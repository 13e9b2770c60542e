#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "optimize-cli/internal/trainer/tests/fake_service.h"
#include "optimize-cli/internal/trainer/trainer.h"

namespace vexa::optimize::trainer::jobs_tests {
namespace {

using fixtures::Fake;

// One call of the client, and the request it must send.
struct Call {
  std::function<Result<void>(Client&)> call;
  std::string target;  // method, path and query
  std::string body;
};

template <typename T>
Result<void> Drop(const Result<T>& r) {
  if (!r.ok()) return r.error();
  return Ok();
}

void ExpectRequests(Fake& f, const std::vector<Call>& calls) {
  for (const Call& tc : calls) {
    SCOPED_TRACE(tc.target);
    auto r = tc.call(f.c);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(f.Last(), tc.target);
    EXPECT_EQ(f.srv.seen().back().body, tc.body);
    if (!tc.body.empty()) EXPECT_EQ(f.srv.seen().back().Header("Content-Type"), "application/json");
  }
}

TEST(TrainerDatasets, RowsQueryNeverSendsOffsetZero) {
  struct Case {
    RowsQuery q;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{.Offset = 0, .Limit = 25}, "limit=25"},
      {{.Offset = 50, .Limit = 25}, "limit=25&offset=50"},
      {{.Search = "two words"}, "search=two+words"},
      {{.TrainedOnly = true,
        .Repeated = true,
        .BaseModel = "org/m",
        .ToolCalls = true,
        .Images = true,
        .TextOnly = true},
       "baseModel=org%2Fm&images=true&repeated=true&textOnly=true&toolCalls=true&trainedOnly=true"},
      {{}, ""},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(client::JoinURL("", "", tc.q.Values()), tc.want.empty() ? "" : "?" + tc.want);
  }
}

TEST(TrainerDatasets, RequestsAndTheirBodies) {
  Fake f;
  f.srv.fallback = {200, R"({"indexId":"ix-1"})"};
  ExpectRequests(
      f,
      {
          {[&](Client& c) { return Drop(c.StartRowsIndex("ns/data@v1", true)); },
           "POST /v1/training/datasets/rows-indexes", R"({"dataset":"ns/data@v1","retry":true})"},
          {[&](Client& c) { return Drop(c.StartRowsIndex("ns/data@v1", false)); },
           "POST /v1/training/datasets/rows-indexes", R"({"dataset":"ns/data@v1"})"},
          {[&](Client& c) { return Drop(c.AnalyzeDataset("ns/data@v1", "org/base", {}, {})); },
           "POST /v1/training/datasets/analyses",
           R"({"dataset":"ns/data@v1","baseModel":"org/base"})"},
          {[&](Client& c) {
             return Drop(c.AnalyzeDataset("d", "b", {{"epochs", json::Any::Number("2")}}, {}));
           },
           "POST /v1/training/datasets/analyses",
           R"({"dataset":"d","baseModel":"b","config":{"epochs":2}})"},
          {[&](Client& c) { return Drop(c.DatasetRows("ns", "a/b", "v1", {.Limit = 25})); },
           "GET /v1/training/datasets/ns/a%2Fb/versions/v1/rows?limit=25", ""},
          {[&](Client& c) { return Drop(c.DatasetRow("ns", "n", "v1", 42, false)); },
           "GET /v1/training/datasets/ns/n/versions/v1/rows/42", ""},
          {[&](Client& c) { return Drop(c.DatasetRow("ns", "n", "v1", 0, true)); },
           "GET /v1/training/datasets/ns/n/versions/v1/rows/0?trainedOnly=true", ""},
          {[&](Client& c) { return Drop(c.RowsIndexes("", "", 0, 25)); },
           "GET /v1/training/datasets/rows-indexes?limit=25&offset=0", ""},
          {[&](Client& c) { return Drop(c.RowsIndexes("ns", "n", 0, 0)); },
           "GET /v1/training/datasets/rows-indexes?name=n&namespace=ns", ""},
          {[&](Client& c) { return Drop(c.DatasetAnalyses("", "", 0, 0)); },
           "GET /v1/training/datasets/analyses?dataset=", ""},
          {[&](Client& c) { return Drop(c.VersionRowsIndex("ns", "n", "v 2")); },
           "GET /v1/training/datasets/ns/n/versions/v%202/rows-index", ""},
          {[&](Client& c) { return Drop(c.RowsIndex("ix-1")); },
           "GET /v1/training/datasets/rows-indexes/ix-1", ""},
          {[&](Client& c) { return Drop(c.DatasetAnalysis("an-1")); },
           "GET /v1/training/datasets/analyses/an-1", ""},
      });
}

TEST(TrainerDatasets, AnswersKeepTheirBodiesAndMustDecode) {
  Fake f;
  f.srv.Then({200, "  {\"analysisId\":\"an-1\",\"status\":\"running\"}\n"});
  f.srv.Then({200, "{\"status\":\"failed\",\"attemptsLeft\":0,\"items\":[]}\n"});
  f.srv.Then({200, ""});
  auto a = f.c.DatasetAnalysis("an-1");
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->Raw, R"({"analysisId":"an-1","status":"running"})");
  EXPECT_FALSE(Ended(*a));
  auto rows = f.c.DatasetRows("ns", "n", "v1", {});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(rows->Raw, "{\"status\":\"failed\",\"attemptsLeft\":0,\"items\":[]}\n");
  EXPECT_TRUE(Ended(*rows));
  EXPECT_TRUE(AttemptsSpent(*rows));
  // An empty answer is not an index.
  auto empty = f.c.RowsIndex("ix-9");
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(Is(empty.error(), kErrResponseDecode));
  EXPECT_EQ(
      empty.error().message().rfind(
          "decoding response from " + f.srv.Url() + "/v1/training/datasets/rows-indexes/ix-9: ", 0),
      0u)
      << empty.error().message();
}

TEST(TrainerDatasets, EndedAndSpentTests) {
  struct Case {
    std::string status;
    std::optional<int64_t> left;
    bool ended, spent;
  };
  for (const Case& tc : {Case{"done", std::nullopt, true, false}, Case{"failed", 0, true, true},
                         Case{"pending", -1, false, true}, Case{"running", 2, false, false},
                         Case{"Done", std::nullopt, false, false}}) {
    DatasetRowsIndex i;
    i.Status = tc.status;
    i.AttemptsLeft = tc.left;
    EXPECT_EQ(Ended(i), tc.ended) << tc.status;
    EXPECT_EQ(AttemptsSpent(i), tc.spent) << tc.status;
  }
}

// Records what an upload reports, as the progress display would.
struct Meter : upload::Progress {
  std::mutex mu;
  int64_t total = 0;
  void Sent(int64_t n) override {
    std::lock_guard l(mu);
    total += n;
  }
};

struct CountingRecorder : client::Recorder {
  std::vector<std::string> calls;
  void Record(std::string_view method, std::string_view path) override {
    calls.push_back(std::string(method) + " " + std::string(path));
  }
};

class TrainerImports : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vexa-imports-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    file_ = (dir_ / "adapter_model.safetensors").string();
    std::ofstream(file_, std::ios::binary) << std::string(300000, 'w');
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string file_;
};

TEST_F(TrainerImports, UploadOutcomesWithAndWithoutTheWatchdog) {
  for (const bool watched : {false, true}) {
    SCOPED_TRACE(watched ? "watched" : "plain");
    Fake f;
    auto meter = std::make_shared<Meter>();
    f.c.Progress = meter;
    if (watched) f.c.Uploads = upload::Limits{};
    const std::string address = f.srv.Url() + "/v1/training/adapters/imports/im-1/files/a%2Fb.bin";

    // Refused: the bytes are taken back and the service's text is the message.
    f.srv.Then({413, "file too large for this import\n", "text/plain"});
    auto refused = f.c.UploadAdapterFile("im-1", "a/b.bin", file_);
    ASSERT_FALSE(refused.ok());
    const auto* e = As<APIError>(refused.error());
    ASSERT_NE(e, nullptr) << refused.error().message();
    EXPECT_EQ(e->Status, 413);
    EXPECT_EQ(e->Message, "file too large for this import");
    EXPECT_EQ(e->URL, address);
    EXPECT_EQ(meter->total, 0);
    auto seen = f.srv.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].body.size(), 300000u);
    EXPECT_EQ(seen[0].Header("Content-Length"), "300000");
    EXPECT_EQ(seen[0].Header("Content-Type"), "application/octet-stream");

    // Taken, but the answer is empty: not a record, and the bytes stay counted.
    f.srv.Then({200, ""});
    auto empty = f.c.UploadAdapterFile("im-1", "a/b.bin", file_);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message().rfind("decoding response from " + address + ": ", 0), 0u)
        << empty.error().message();
    EXPECT_EQ(meter->total, 300000);

    // Taken, with the import as it now stands.
    f.srv.Then({200, R"({"importId":"im-1","phase":"RECEIVING","missing":["adapter_config.json"],)"
                     R"("received":["a/b.bin"],"createdAt":"2026-12-01T10:00:00+01:00"})"});
    auto ok = f.c.UploadAdapterFile("im-1", "a/b.bin", file_);
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    EXPECT_EQ(ok->Missing, std::vector<std::string>{"adapter_config.json"});
    EXPECT_FALSE(Finished(*ok));
    EXPECT_EQ(meter->total, 600000);
    EXPECT_EQ(f.srv.seen().size(), 3u);  // never sent twice
  }
}

TEST_F(TrainerImports, MissingLocalFileFailsBeforeAnyRequest) {
  Fake f;
  auto meter = std::make_shared<Meter>();
  auto rec = std::make_shared<CountingRecorder>();
  f.c.Progress = meter;
  f.c.Recorder = rec;
  const std::string missing = (dir_ / "config.json").string();
  auto r = f.c.UploadModelFile("mi-1", "config.json", missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "reading " + missing + ": open " + missing + ": no such file or directory");
  EXPECT_TRUE(IsNotExist(r.error()));
  EXPECT_TRUE(f.srv.seen().empty());
  EXPECT_EQ(meter->total, 0);
  EXPECT_EQ(rec->calls, std::vector<std::string>{"PUT /model-imports/mi-1/files/config.json"});
}

TEST_F(TrainerImports, OperationsAndTheirRequests) {
  Fake f;
  f.srv.fallback = {200, R"({"importId":"im-1","phase":"REGISTERED"})"};
  ExpectRequests(
      f, {
             {[&](Client& c) {
                return Drop(c.CreateAdapterImport({.Model = "ns/m", .Base = "org/b"}));
              },
              "POST /v1/training/adapters/imports", R"({"model":"ns/m","base":"org/b"})"},
             {[&](Client& c) { return Drop(c.AdapterImports({.Offset = 0, .Limit = 50})); },
              "GET /v1/training/adapters/imports?limit=50&offset=0", ""},
             {[&](Client& c) { return Drop(c.AdapterImports({.Project = "p", .Search = "IM"})); },
              "GET /v1/training/adapters/imports?project=p&q=IM", ""},
             {[&](Client& c) { return Drop(c.CompleteAdapterImport("im-1")); },
              "POST /v1/training/adapters/imports/im-1/complete", ""},
             {[&](Client& c) { return Drop(c.AdapterImport("im-1")); },
              "GET /v1/training/adapters/imports/im-1", ""},
             {[&](Client& c) {
                return Drop(
                    c.CreateModelImport({.Model = "ns/m", .Base = "b", .ServingProject = "sp"}));
              },
              "POST /v1/training/model-imports",
              R"({"model":"ns/m","base":"b","servingProject":"sp"})"},
             {[&](Client& c) { return Drop(c.CompleteModelImport("mi-1")); },
              "POST /v1/training/model-imports/mi-1/complete", ""},
             {[&](Client& c) { return Drop(c.ModelImport("mi-1")); },
              "GET /v1/training/model-imports/mi-1", ""},
             {[&](Client& c) { return Drop(c.DeleteModelVersion("ns", "m", "v/3")); },
              "DELETE /v1/training/models/ns/m/versions/v%2F3", ""},
         });
  auto got = f.c.ModelImport("mi-1");
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(Finished(*got));
  for (const char* phase : {"FAILED", "REGISTERED"})
    EXPECT_TRUE(Finished(ModelImport{.Phase = phase}));
  for (const char* phase : {"", "UPLOADING", "registered"}) {
    EXPECT_FALSE(Finished(AdapterImport{.Phase = phase})) << phase;
  }
}

}  // namespace
}  // namespace vexa::optimize::trainer::jobs_tests
