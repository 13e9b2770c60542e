#include "optimize-cli/internal/trainer/trainer.h"

#include <gtest/gtest.h>

#include <atomic>

#include "optimize-cli/internal/accesscheck/accesscheck.h"
#include "test/support/net.h"
#include "test/support/scripted_server.h"

namespace vexa::optimize::trainer {
namespace {

using testsupport::ScriptedServer;

struct CountingRecorder : client::Recorder {
  std::vector<std::string> calls;
  void Record(std::string_view method, std::string_view path) override {
    calls.push_back(std::string(method) + " " + std::string(path));
  }
};

// Sends the first `refused` attempts to a port where nothing listens, the rest where asked.
struct Refusing {
  int refused = 0;
  std::atomic<int> sent{0};
  int closed_port = testsupport::FreePort();

  client::SendFunc Func() {
    return [this](const Context& ctx, const curlx::Request& req) {
      curlx::Request r = req;
      if (sent++ < refused) {
        auto at = r.url.find("127.0.0.1:");
        auto slash = r.url.find('/', at);
        r.url = r.url.substr(0, at) + "127.0.0.1:" + std::to_string(closed_port) + r.url.substr(slash);
      }
      return curlx::Do(ctx, r);
    };
  }
};

struct RunID {
  std::string id;
};
void Describe(json::Fields& f, RunID& r) { f.Text("id", r.id); }
struct RunsPage {
  std::vector<RunID> runs;
  paging::Page page;
  std::string Raw;
  paging::Page& Paging() { return page; }
};
void Describe(json::Fields& f, RunsPage& p) {
  f.Entries("runs", p.runs);
  f.Embed(p.page);
}

Client NewClient(const std::string& base, client::SendFunc send = nullptr) {
  Client c;
  c.BaseURL = base;
  c.Http.send = std::move(send);
  return c;
}

TEST(TrainerTransport, DryRunSurvivesTwoRefusedConnectionsAndGetFailsAtOnce) {
  ScriptedServer fake;
  fake.Then({200, R"({"id":"plan-1"})"});
  Refusing refusing{.refused = 2};
  Client c = NewClient(fake.Url(), refusing.Func());
  auto rec = std::make_shared<CountingRecorder>();
  c.Recorder = rec;
  json::Any out;
  json::Any plan = json::Any::Object();
  auto r = c.Request("POST", "/runs", {{"dryRun", {"true"}}}, &plan, &out);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(refusing.sent.load(), 3);
  ASSERT_EQ(fake.seen().size(), 1u);
  EXPECT_EQ(fake.seen()[0].target, "/v1/training/runs?dryRun=true");
  EXPECT_EQ(out.Find("id")->text, "plan-1");
  EXPECT_EQ(rec->calls.size(), 1u);

  // A GET is tried once; its failure names the method and the address with the password
  // hidden.
  Refusing once{.refused = 1};
  std::string base = fake.Url();
  base.insert(base.find("127.0.0.1"), "ann:s3cret@");
  Client g = NewClient(base, once.Func());
  auto got = g.Do("GET", "/runs/r1", {}, "", std::nullopt);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(once.sent.load(), 1);
  EXPECT_TRUE(Is(got.error(), kErrTransport));
  EXPECT_TRUE(Is(got.error(), curlx::kErrConnect));
  const std::string& text = got.error().message();
  EXPECT_EQ(text.rfind("GET http://ann:xxxxx@127.0.0.1:", 0), 0u) << text;
  EXPECT_NE(text.find("/v1/training/runs/r1: "), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

TEST(TrainerTransport, AttemptsFollowMethodAndPathOnly) {
  struct Case {
    const char* method;
    const char* path;
    int attempts;
  };
  for (const Case& c : {Case{"POST", "/runs", 3}, Case{"POST", "/pipelines", 3},
                        Case{"POST", "/evaluations", 3}, Case{"POST", "/distillations", 3},
                        Case{"POST", "/comparisons", 3}, Case{"POST", "/datasets/analyses", 3},
                        Case{"POST", "/runs/r%2F1/branches", 3}, Case{"POST", "/endpoints", 1},
                        Case{"POST", "/runs/r1/cancel", 1}, Case{"GET", "/runs", 1},
                        Case{"PUT", "/runs", 1}}) {
    EXPECT_EQ(Client::Attempts(c.method, c.path), c.attempts) << c.method << " " << c.path;
  }
}

TEST(TrainerTransport, ChildRunWithoutAnyAnswerIsUncertainWithFiveLines) {
  Refusing refusing{.refused = 3};
  ScriptedServer fake;
  Client c = NewClient(fake.Url(), refusing.Func());
  json::Any body = json::Any::Object();
  auto r = c.Request<json::Any, json::Any>("POST", "/runs/parent-7/branches", {}, &body, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(refusing.sent.load(), 3);
  EXPECT_TRUE(fake.seen().empty());
  ASSERT_TRUE(Uncertain(r.error()));
  Error e = BranchSubmissionUncertainError("parent-7", "sub-42", r.error());
  EXPECT_TRUE(Is(e, curlx::kErrConnect));
  const std::string& text = e.message();
  const std::string first = text.substr(0, text.find('\n'));
  EXPECT_EQ(first, "branch submission outcome is unknown because no usable response was received: " +
                       r.error().message());
  EXPECT_EQ(text.substr(first.size()),
            "\nSubmission token: sub-42\n"
            "Read it back with: vexa-optimize training runs branches parent-7 --submission sub-42\n"
            "Or retry the branch command with --submission-id sub-42 and the same inputs.\n"
            "A fresh branch invocation creates another submission.");
  Error cmp = ComparisonSubmissionUncertainError("snap-1", "sub-9", Error("boom"));
  EXPECT_EQ(cmp.message(),
            "comparison submission outcome is unknown because no usable response was received: boom\n"
            "Submission token: sub-9\n"
            "Retry the comparison create command with --submission-id sub-9 and the same inputs.");
  EXPECT_FALSE(Uncertain(MakeAPIError({})));
}

TEST(TrainerTransport, AccessCheckAnswerIsWaitedForOnceAndOtherRefusalsAreFinal) {
  std::vector<std::chrono::nanoseconds> waits;
  auto saved = accesscheck::Wait;
  accesscheck::Wait = [&](std::chrono::nanoseconds d) { waits.push_back(d); };
  const std::string unchecked = "could not check access to the project. Retry after 2 seconds";
  ScriptedServer fake;
  fake.Then({503, unchecked, "text/plain"});
  fake.Then({503, unchecked, "text/plain"});
  Client c = NewClient(fake.Url());
  auto rec = std::make_shared<CountingRecorder>();
  c.Recorder = rec;
  auto r = c.Do("POST", "/runs", {}, "", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(StatusCodeOf(r.error(), 0), 503);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0], std::chrono::seconds(2));
  EXPECT_EQ(fake.seen().size(), 2u);
  EXPECT_EQ(rec->calls.size(), 1u);

  fake.Then({500, unchecked, "text/plain"});
  auto five = c.Do("POST", "/runs", {}, "", std::nullopt);
  ASSERT_FALSE(five.ok());
  EXPECT_EQ(As<APIError>(five.error())->Status, 500);
  EXPECT_EQ(fake.seen().size(), 3u);
  EXPECT_EQ(waits.size(), 1u);
  accesscheck::Wait = saved;
}

TEST(TrainerTransport, ErrorBodyIsReadAsJSONOnlyWhenTheAnswerSaysSo) {
  const std::string refusal =
      R"({"reason":"bad plan","refusals":[{"path":"spec.steps","reason":"must be positive"}]})";
  struct Case {
    std::string content_type;
    std::string body;
    std::string message;
    size_t refusals;
  };
  for (const Case& k : {
           Case{"application/json; charset=utf-8", refusal, "bad plan", 1},
           Case{"text/plain", refusal, refusal, 0},
           Case{"Application/JSON", refusal, refusal, 0},
           Case{"application/json", R"({"refusals":[{"path":"a","reason":"b"}]})",
                R"({"refusals":[{"path":"a","reason":"b"}]})", 0},
           Case{"application/json", R"( {"reason":null,"refusals":[]} )",
                R"({"reason":null,"refusals":[]})", 0},
       }) {
    ScriptedServer fake;
    fake.Then({409, k.body, k.content_type});
    Client c = NewClient(fake.Url());
    auto r = c.Do("POST", "/runs", {}, "", std::nullopt);
    ASSERT_FALSE(r.ok());
    const APIError* e = As<APIError>(r.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Message, k.message) << k.content_type;
    EXPECT_EQ(e->Refusals.size(), k.refusals) << k.content_type;
    EXPECT_EQ(e->URL, fake.Url("/v1/training/runs"));
    EXPECT_EQ(fake.seen().size(), 1u);
  }
}

TEST(TrainerTransport, BodiesAnswersAndPages) {
  ScriptedServer fake;
  Client c = NewClient(fake.Url());
  // Request bodies escape the characters HTML gives meaning to.
  json::Any body = json::Any::Object();
  body.members["note"] = json::Any::String("<a&b>");
  json::Any out = json::Any::String("untouched");
  fake.Then({200, "  \n"});
  ASSERT_TRUE(c.Request("POST", "/endpoints", {}, &body, &out).ok());
  EXPECT_EQ(fake.seen()[0].body, R"({"note":"\u003ca\u0026b\u003e"})");
  EXPECT_EQ(fake.seen()[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(out.text, "untouched");

  fake.Then({200, "not json"});
  auto bad = c.Request<json::Any, json::Any>("GET", "/runs", {{"state", {"done"}}}, nullptr, &out);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind(
                "decoding response from " + fake.Url("/v1/training/runs?state=done") + ": ", 0),
            0u)
      << bad.error().message();
  EXPECT_TRUE(Is(bad.error(), kErrResponseDecode));

  fake.Then({200, ""});
  fake.Then({200, R"( {"runs":[{"id":"a"}],"hasMore":true} )"});
  fake.Then({200, R"({"runs":[],"total":4})"});
  RunsPage p;
  auto empty = c.List("/runs", {}, p);
  ASSERT_FALSE(empty.ok());
  EXPECT_NE(empty.error().message().find("decoding response from " + fake.Url("/v1/training/runs")),
            std::string::npos);
  ASSERT_TRUE(c.List("/runs", {}, p).ok());
  ASSERT_EQ(p.runs.size(), 1u);
  EXPECT_EQ(p.runs[0].id, "a");
  EXPECT_TRUE(p.page.HasMore);
  EXPECT_FALSE(p.page.Answered);
  EXPECT_EQ(p.Raw, R"({"runs":[{"id":"a"}],"hasMore":true})");
  RunsPage q;
  ASSERT_TRUE(c.List("/runs", paging::Query(0, 0), q).ok());
  EXPECT_TRUE(q.page.Answered);
  EXPECT_EQ(q.page.Total, 4);
  EXPECT_EQ(fake.seen().back().target, "/v1/training/runs");
}

TEST(TrainerTransport, LinesAreTrimmedSkippedWhenBlankAndStopAtTheFirstError) {
  ScriptedServer fake;
  fake.Then({200, "{\"a\":1}\r\n\n  {\"b\":2}  \n{\"c\":3}", "application/x-ndjson", {}, 5});
  Client c = NewClient(fake.Url());
  std::vector<std::string> got;
  auto r = c.Lines("GET", "/sessions/s/lines", {}, [&](std::string_view line) -> Result<void> {
    got.emplace_back(line);
    return {};
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(got, (std::vector<std::string>{R"({"a":1})", R"({"b":2})", R"({"c":3})"}));

  fake.Then({200, "one\ntwo\nthree\n"});
  int calls = 0;
  auto stop = c.Lines("GET", "/x", {}, [&](std::string_view line) -> Result<void> {
    ++calls;
    if (line == "two") return Error("stop here");
    return {};
  });
  ASSERT_FALSE(stop.ok());
  EXPECT_EQ(stop.error().message(), "stop here");
  EXPECT_EQ(calls, 2);

  // A refused stream keeps the body whole, without refusals, even when it is a JSON refusal.
  fake.Then({404, R"({"reason":"no such session","refusals":[{"path":"id","reason":"x"}]})"});
  auto refused = c.Lines("GET", "/x", {}, [](std::string_view) -> Result<void> { return {}; });
  ASSERT_FALSE(refused.ok());
  const APIError* e = As<APIError>(refused.error());
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->Refusals.empty());
  EXPECT_EQ(e->Message, R"({"reason":"no such session","refusals":[{"path":"id","reason":"x"}]})");
}

TEST(TrainerTransport, RedirectIsNeverFollowed) {
  ScriptedServer fake;
  for (int i = 0; i < 3; ++i) {
    fake.Then({302, "", "text/plain", {{"Location", "http://127.0.0.1:1/elsewhere"}}});
  }
  Client c = NewClient(fake.Url());
  auto r = c.Do("POST", "/runs", {}, "", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kErrTransport));
  EXPECT_NE(r.error().message().find("answered with a redirect (302 Found)"), std::string::npos)
      << r.error().message();
  // A transport failure of a submission is tried again: the fake saw all three.
  EXPECT_EQ(fake.seen().size(), 3u);
}

}  // namespace
}  // namespace vexa::optimize::trainer
