// The in-process reads against fake portfolio and gateway services on loopback.
#include "internal/companion/optimize/read.h"

#include <mutex>

#include <gtest/gtest.h>

#include "internal/jsonhttp/jsonhttp.h"
#include "test/support/loopback_server.h"

namespace vexa::companion::optimize {
namespace {

class Reads : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_.srv.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        targets_.push_back(req.target);
      }
      if (req.path.starts_with("/v1/huge")) {
        res.set_content(std::string(static_cast<size_t>(kMaxAnswer) + 1, ' '), "application/json");
      } else if (req.path == "/v1/routing/manifests") {
        res.status = 404;
      } else if (req.path == "/v1/pricing/catalog/versions") {
        res.status = 409;
        res.set_content("  version conflict \n", "text/plain");
      } else {
        res.set_content(R"({"systemId":"svc-1","n":1.50})", "application/json");
      }
    });
    srv_.Start();
    reader_.Address = [this](std::string_view) -> Result<std::string> { return srv_.Url(""); };
    reader_.Configured = [](std::string_view, std::string_view) { return false; };
    reader_.Token = [](const Context&) -> Result<std::string> { return Error("no session"); };
  }
  std::vector<std::string> Targets() {
    std::lock_guard<std::mutex> lock(mu_);
    return targets_;
  }

  testsupport::LoopbackServer srv_;
  optimizeenv::Reader reader_;
  std::mutex mu_;
  std::vector<std::string> targets_;
};

TEST_F(Reads, WordsReachTheirPathAndSortedQuery) {
  struct Case {
    std::vector<std::string> words;
    std::string target;
  } cases[] = {
      {{"spend", "get", "--from", "2026-10-01T00:00:00Z", "--to", "2026-10-02T00:00:00Z", "--by",
        "model", "--classes"},
       "/v1/spend?by=model&from=2026-10-01T00%3A00%3A00Z&to=2026-10-02T00%3A00%3A00Z"},
      {{"rulesets", "get", "a/b"}, "/v1/routing/rulesets/a%2Fb"},
      {{"rulesets", "history", "r1"}, "/v1/routing/rulesets/r1/history"},
      {{"callers", "--whatever"}, "/v1/spend/system-ids"},
      {{"spend", "series", "--by=caller,model", "--granularity", "day"},
       "/v1/spend/series?by=system%2Cmodel&granularity=day"},
      {{"pricing-catalog", "get"}, "/v1/pricing/catalog"},
  };
  for (const auto& c : cases) {
    auto out = get(Context::Background(), reader_, c.words);
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(Targets().back(), c.target);
  }
}

TEST_F(Reads, AnswersGainCallersWithNumbersKept) {
  auto out = get(Context::Background(), reader_, {"spend", "system-ids"});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out,
            R"({"caller":{"kind":"held","value":"svc-1","basis":"declared","callers":1},"n":1.50,"systemId":"svc-1"})");
}

TEST_F(Reads, RefusedBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"rulesets", "get", ".."}, "vexa optimize rulesets get ..: \"..\" is not a name the console reads"},
      {{"rulesets", "get", "."}, "vexa optimize rulesets get .: \".\" is not a name the console reads"},
      {{"rulesets", "get", ""}, "vexa optimize rulesets get : \"\" is not a name the console reads"},
      {{"rulesets", "get"}, "vexa optimize rulesets get: takes 1 operands, not 0"},
      {{"spend", "get", "--limit2", "3"}, "vexa optimize spend get --limit2 3: --limit2 is not a flag the console reads with"},
      {{"spend", "get", "--from"}, "vexa optimize spend get --from: --from takes a value"},
      {{"rulesets", "list", "--x=1"}, "vexa optimize rulesets list --x=1: --x is not a flag the console reads with"},
      {{"deploy"}, "vexa optimize deploy: not a read the console makes in process"},
  };
  for (const auto& c : cases) {
    auto out = get(Context::Background(), reader_, c.words);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), c.error);
  }
  EXPECT_TRUE(Targets().empty());
}

TEST(Parse, FlagsAndOperands) {
  std::map<std::string, std::string> flags = {{"from", "from"}, {"classes", ""}};
  auto p = parse({"--from", "--classes", "-", "x", "--classes=yes", "--from=b"}, flags);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->operands, (std::vector<std::string>{"-", "x"}));
  EXPECT_EQ(p->flags["from"], "b");
  EXPECT_EQ(p->flags["classes"], "yes");
}

TEST_F(Reads, ServiceRefusalsKeepTheirStatus) {
  auto out = get(Context::Background(), reader_, {"use-cases", "manifests", "list"});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(jsonhttp::StatusOf(out.error()), 404);
  EXPECT_EQ(out.error().message(),
            "vexa optimize use-cases manifests list: the gateway service answered 404 Not Found");
  out = get(Context::Background(), reader_, {"pricing-catalog", "versions", "list"});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(jsonhttp::StatusOf(out.error()), 409);
  EXPECT_EQ(out.error().message(), "vexa optimize pricing-catalog versions list: version conflict");
}

TEST_F(Reads, AnswersPastTheCapFail) {
  // The reader is bounded in itself, whoever calls it.
  auto base = reader_.Base("portfolio");
  ASSERT_TRUE(base.ok());
  auto resp = reader_.Get(Context::Background(), "portfolio", *base, "/v1/huge", "", kMaxAnswer + 1);
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(static_cast<int64_t>(resp->body.size()), kMaxAnswer + 1);

  std::vector<std::string> logged;
  auto huge = reader_;
  huge.Address = [this](std::string_view) -> Result<std::string> { return srv_.Url("/v1/huge"); };
  // The read's path is appended to the base, so the base leads to the oversized answer.
  auto read = NewRead(true, huge, [&](const std::string& line) { logged.push_back(line); });
  auto out = read(Context::Background(), {"spend", "system-ids"});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "vexa optimize spend system-ids answered more than 32 MiB");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("vexa optimize spend system-ids failed after ")) << logged[0];
}

TEST(NewRead, RefusesWhileNotEnabledWithoutLogging) {
  int logged = 0;
  optimizeenv::Reader reader;
  auto read = NewRead(false, reader, [&](const std::string&) { ++logged; });
  auto out = read(Context::Background(), {"spend", "get"});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(),
            "Vexa Optimize is not enabled; start the local console with --enable-optimize");
  EXPECT_EQ(logged, 0);
}

}  // namespace
}  // namespace vexa::companion::optimize
