// The engine route against a real profiles.json and a fake search path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "internal/companion/skills/engine_route.h"

namespace vexa::companion::skills {
namespace {

class EngineRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-engine-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/profiles.json";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  httpx::Recorder Call(const std::string& method, const std::string& body = "") {
    httpx::Request r;
    r.method = method;
    r.path = "/engine";
    r.body = std::make_shared<httpx::StringBody>(body);
    httpx::Recorder w;
    serveEngine(path_, look_, w, r);
    return w;
  }
  std::string Profiles() {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_, path_;
  std::set<std::string> found_ = {"claude", "gemini"};
  LookPathFn look_ = [this](const std::string& p) -> Result<std::string> {
    if (found_.count(p) != 0) return "/bin/" + p;
    return Error("not found");
  };
};

TEST_F(EngineRouteTest, GetWithoutProfiles) {
  auto w = Call("GET");
  ASSERT_EQ(w.status(), 200);
  auto j = nlohmann::json::parse(w.body());
  EXPECT_EQ(j["choice"], "auto");
  EXPECT_EQ(j["active"], (nlohmann::json{{"agent", "claude-code"}, {"name", "claude-code"}}));
  EXPECT_TRUE(j["reason"].is_null());
  ASSERT_EQ(j["agents"].size(), 4u);
  EXPECT_EQ(j["agents"][0]["name"], "claude");
  EXPECT_EQ(j["agents"][0]["found"], false);
  EXPECT_TRUE(j["agents"][0]["via"].is_null());
  EXPECT_EQ(j["agents"][2]["command"], (nlohmann::json{"gemini", "--acp"}));
  EXPECT_EQ(j["agents"][2]["via"], "path");
  EXPECT_EQ(j["fallback"], (nlohmann::json{{"found", true}, {"label", "Claude Code (-p)"}, {"name", "claude-code"}}));
  // Keys in alphabetical order.
  EXPECT_EQ(w.body().rfind("{\"active\":", 0), 0u);
}

TEST_F(EngineRouteTest, PutWritesTheChoiceAndKeepsOtherMembers) {
  std::ofstream(path_) << R"({"console":{"mode":"dev"},"ask":{"model":"opus","agent":["x"]},"last":1})";
  auto w = Call("PUT", R"({"choice":"claude-code"})");
  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_EQ(nlohmann::json::parse(w.body())["choice"], "claude-code");
  auto doc = nlohmann::ordered_json::parse(Profiles());
  EXPECT_EQ(doc.dump(), R"({"console":{"mode":"dev"},"ask":{"model":"opus","agent":["x"],"engine":"claude-code"},"last":1})");
  w = Call("PUT", R"({"choice":"auto"})");
  ASSERT_EQ(w.status(), 200);
  doc = nlohmann::ordered_json::parse(Profiles());
  EXPECT_EQ(doc.dump(), R"({"console":{"mode":"dev"},"ask":{"model":"opus","agent":["x"]},"last":1})");
}

TEST_F(EngineRouteTest, Refusals) {
  for (const char* body : {R"({"choice":"acp"})", R"({})"}) {
    auto w = Call("PUT", body);
    EXPECT_EQ(w.status(), 400) << body;
    EXPECT_EQ(nlohmann::json::parse(w.body())["error"],
              "the body is {\"choice\": \"auto\" | \"claude\" | \"copilot\" | \"gemini\" | \"codex\" | \"claude-code\"}");
  }
  EXPECT_EQ(Call("PUT", R"({"choice":"gemini","x":1})").status(), 400);
  EXPECT_EQ(Call("POST").status(), 405);
  EXPECT_NE(::access(path_.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace vexa::companion::skills
