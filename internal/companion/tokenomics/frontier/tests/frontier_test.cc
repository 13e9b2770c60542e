// The savings frontier and the handler set's routing.
#include "internal/companion/tokenomics/frontier/frontier.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/companion/tokenomics/tokenomics.h"

namespace vexa::companion::tokenomics {
namespace {

struct Answer {
  int status;
  std::string body;
  std::string allow;
};

Answer Serve(const std::string& method, const std::string& path, const std::string& body,
             kit::ModeFunc mode) {
  auto api = New(std::move(mode), nullptr, "mine");
  httpx::Request r;
  r.method = method;
  r.path = path;
  r.body = std::make_shared<httpx::StringBody>(body);
  httpx::Recorder w;
  api.ServeHTTP(w, r);
  return {w.status(), w.body(), w.sent_header().Get("Allow")};
}

kit::ModeFunc Mode(std::string m) {
  return [m]() -> Result<std::string> { return m; };
}

constexpr const char* kPeriod = R"({"from":"2026-10-01T00:00:00Z","to":"2026-10-08T00:00:00Z"})";

TEST(Frontier, AnswersTheUnavailableRowByMode) {
  auto a = Serve("POST", "/optimize/frontier/savings", kPeriod, Mode("production"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"unavailable\":{\"mode\":\"production\",\"part\":\"frontier-quality\"}}\n");
  // Without a mode, or when it cannot be read, the reasons stay out.
  a = Serve("POST", "/optimize/frontier/savings", kPeriod,
            []() -> Result<std::string> { return Error("unreadable"); });
  EXPECT_EQ(a.body, "{\"unavailable\":{\"mode\":\"production\",\"part\":\"frontier-quality\"}}\n");
  a = Serve("POST", "/optimize/frontier/savings", kPeriod, Mode("production-rd"));
  auto j = nlohmann::json::parse(a.body);
  EXPECT_EQ(j["unavailable"]["asks"].size(), 4u);
  EXPECT_TRUE(a.body.starts_with(R"({"unavailable":{"mode":"production","part":"frontier-quality","asks":)"))
      << a.body;
}

TEST(Frontier, RefusesBadRequests) {
  struct Case {
    std::string method, body;
    int status;
    std::string error;
  } cases[] = {
      {"GET", "", 405, "/optimize/frontier/savings takes POST"},
      {"POST", R"({"from":"2026-10-01T00:00:00Z","to":"2026-10-01T00:00:00Z"})", 400,
       "from must be before to"},
      {"POST", R"({"profile":"other","from":"x"})", 400,
       "the console reads the Vexa Optimize environment of its login, vexa CLI context mine, and "
       "no other: \"other\" is not it"},
  };
  for (const auto& c : cases) {
    auto a = Serve(c.method, "/optimize/frontier/savings", c.body, Mode("production"));
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(nlohmann::json::parse(a.body)["error"], c.error);
  }
  EXPECT_EQ(Serve("GET", "/optimize/frontier/savings", "", Mode("production")).allow, "POST");
  EXPECT_EQ(Serve("POST", "/optimize/frontier/savings", "", Mode("production")).status, 400);
}

TEST(HandlerSet, ClaimsOnlyItsAreasPaths) {
  EXPECT_TRUE(Handles("/optimize/frontier/savings"));
  EXPECT_TRUE(Handles("/optimize/budgets/assess"));
  EXPECT_FALSE(Handles("/optimize/budgets/assess/"));
  EXPECT_FALSE(Handles("/optimize/prices/preview"));
  auto a = Serve("POST", "/optimize/elsewhere", "{}", Mode("production"));
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(nlohmann::json::parse(a.body)["error"], "no such route: /optimize/elsewhere");
}

}  // namespace
}  // namespace vexa::companion::tokenomics
