// The canvas tools in this process against a fake local console on loopback that records what
// it is asked and answers as its routes would.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/mcp/mcp.h"
#include "internal/mcp/tools/sdd.h"
#include "internal/mcp/tools/tests/call_tool.h"
#include "test/support/env.h"

namespace vexa::mcp::tools {
namespace {

using nlohmann::json;

class FakeConsole {
 public:
  FakeConsole() {
    std::signal(SIGPIPE, SIG_IGN);
    port_ = srv_.bind_to_any_port("127.0.0.1");
    // One request a connection, so that stopping the server never waits on a kept connection.
    srv_.set_keep_alive_max_count(1);
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(req.method + " " + req.target);
      bodies_.push_back(req.body);
      // Routes by the path as sent, escapes included.
      auto it = answers_.find(req.method + " " + req.target);
      if (it == answers_.end()) {
        res.status = 404;
        res.set_content(R"({"error": "not found"})", "application/json");
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/json");
      if (req.target.ends_with("/notes/take")) MarkSeen(req.method + " " + req.target);
    };
    srv_.Get(".*", handle);
    srv_.Post(".*", handle);
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeConsole() {
    srv_.stop();
    thread_.join();
  }
  void Answer(const std::string& route, int status, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[route] = {status, std::move(body)};
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  std::vector<std::string> Bodies() {
    std::lock_guard<std::mutex> lock(mu_);
    return bodies_;
  }
  int port() const { return port_; }

 private:
  // The console hands notes over once as new; afterwards they are seen.
  void MarkSeen(const std::string& route) {
    auto j = json::parse(answers_[route].second);
    for (auto& n : j) n["new"] = false;
    answers_[route].second = j.dump();
  }
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::vector<std::string> seen_, bodies_;
};

class CanvasToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/canvas-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    home_env_.emplace("HOME", home_);
    url_env_.emplace("VEXA_LOCAL_CONSOLE_URL", "http://127.0.0.1:" + std::to_string(console_.port()) + "//");
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  ToolResult Call(const std::string& name, const json& args) {
    return testing_support::CallTool(CanvasTools(), name, args);
  }
  static std::string Text(const ToolResult& r) { return testing_support::ResultText(r); }
  void DaemonState(const std::string& text) {
    std::filesystem::create_directories(home_ + "/.vexa/local");
    std::ofstream(home_ + "/.vexa/local/daemon.json") << text;
  }

  FakeConsole console_;
  std::string home_;

 private:
  std::optional<testsupport::ScopedEnv> home_env_, url_env_;
};

TEST_F(CanvasToolsTest, Catalog_ReindentsTheAnswerTokenForToken) {
  console_.Answer("GET /api/companion/catalog", 200, R"({"b":[1.50,{}],"a":"<x> \u00e9"})");
  ToolResult r = Call("vexa_canvas_catalog", json::object());
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(Text(r), "{\n  \"b\": [\n    1.50,\n    {}\n  ],\n  \"a\": \"<x> \\u00e9\"\n}");
  EXPECT_EQ(console_.Seen(), std::vector<std::string>{"GET /api/companion/catalog"});

  console_.Answer("GET /api/companion/dashboards", 200, "not json");
  EXPECT_EQ(Text(Call("vexa_canvas_dashboards", json::object())), "not json");
}

TEST_F(CanvasToolsTest, BaseAddressFromTheDaemonState) {
  ::unsetenv("VEXA_LOCAL_CONSOLE_URL");
  console_.Answer("GET /api/companion/sessions", 200, "[]");
  std::string port = std::to_string(console_.port());
  for (const std::string& state : {"{\"http_port\": " + port + ".0}", "{\"http_port\": \"" + port + "\"}"}) {
    DaemonState(state);
    ToolResult r = Call("vexa_canvas_sessions", json::object());
    EXPECT_FALSE(r.is_error) << state << ": " << Text(r);
    EXPECT_EQ(Text(r), "[]");
  }
  EXPECT_EQ(console_.Seen().size(), 2u);
}

TEST_F(CanvasToolsTest, Problems) {
  console_.Answer("GET /api/companion/sessions", 400, R"({"errors": ["first", "second"]})");
  ToolResult r = Call("vexa_canvas_sessions", json::object());
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(Text(r), "first\nsecond");
  console_.Answer("GET /api/companion/sessions", 502, "  <html>bad gateway</html>\n");
  EXPECT_EQ(Text(Call("vexa_canvas_sessions", json::object())),
            "the local console answered 502: <html>bad gateway</html>");
  console_.Answer("GET /api/companion/sessions", 404, R"({"error": "no such session"})");
  EXPECT_EQ(Text(Call("vexa_canvas_sessions", json::object())), "no such session");

  ::setenv("VEXA_LOCAL_CONSOLE_URL", "http://127.0.0.1:1", 1);
  r = Call("vexa_canvas_catalog", json::object());
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(Text(r).rfind("the local console is not reachable (", 0), 0u) << Text(r);
  EXPECT_NE(Text(r).find("); start it with `vexa local console` or vexa_local_start and try again"),
            std::string::npos);
}

TEST_F(CanvasToolsTest, Query_ArgumentsAndTheCut) {
  struct Case {
    json args;
    std::string error;
  };
  const std::vector<Case> refused = {
      {{{"cmd", json::array()}}, "cmd or get is required: a command and its arguments, or a read route"},
      {{{"cmd", {"vexa", "optimize"}}, {"get", "/verdicts/x"}}, "give one of cmd and get, not both"},
      {{{"get", 5}}, "cmd or get is required: a command and its arguments, or a read route"},
  };
  for (const Case& c : refused) {
    ToolResult r = Call("vexa_canvas_query", c.args);
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(Text(r), c.error) << c.args.dump();
  }
  EXPECT_TRUE(console_.Seen().empty());

  console_.Answer("POST /api/companion/query", 200, R"({"data": {"n": 1.0}})");
  EXPECT_EQ(Text(Call("vexa_canvas_query", {{"cmd", {"vexa", 1}}, {"profile", ""}})), "{\n  \"n\": 1.0\n}");
  EXPECT_EQ(json::parse(console_.Bodies().back()), json({{"cmd", {"vexa", 1}}}));
  Call("vexa_canvas_query", {{"get", "/verdicts/x"}, {"profile", "prod"}});
  EXPECT_EQ(json::parse(console_.Bodies().back()), json({{"get", "/verdicts/x"}, {"profile", "prod"}}));

  // A JSON string of n bytes with its quotes; the data is answered as it stands.
  auto sized = [](size_t n) { return "\"" + std::string(n - 2, 'a') + "\""; };
  console_.Answer("POST /api/companion/query", 200, "{\"data\": " + sized(60000) + "}");
  EXPECT_EQ(Text(Call("vexa_canvas_query", {{"get", "/x"}})), sized(60000));
  console_.Answer("POST /api/companion/query", 200, "{\"data\": " + sized(60001) + "}");
  EXPECT_EQ(Text(Call("vexa_canvas_query", {{"get", "/x"}})),
            sized(60001).substr(0, 60000) +
                "\n\u2026 truncated (60001 chars); narrow the command with --jq or filters");
  // A cut never splits a character.
  std::string wide = "\"" + std::string(59998, 'a') + "\u00e9\"";
  console_.Answer("POST /api/companion/query", 200, "{\"data\": " + wide + "}");
  std::string cut = Text(Call("vexa_canvas_query", {{"get", "/x"}}));
  EXPECT_EQ(cut.substr(0, cut.find('\n')), wide.substr(0, 59999));
  EXPECT_NE(cut.find("truncated (60002 chars)"), std::string::npos);

  console_.Answer("POST /api/companion/query", 200, "[1]");
  EXPECT_EQ(Text(Call("vexa_canvas_query", {{"get", "/x"}})).rfind("unreadable query result: ", 0), 0u);
}

TEST_F(CanvasToolsTest, RenderAndPinBodies) {
  ToolResult r = Call("vexa_canvas_render", {{"session", "s"}, {"screen", "a screen"}});
  EXPECT_EQ(Text(r), "screen is required: see vexa_canvas_catalog");
  EXPECT_TRUE(console_.Seen().empty());

  console_.Answer("POST /api/companion/sessions/a%20b%2Fc/screens", 200, R"({"n":1})");
  r = Call("vexa_canvas_render", {{"session", "a b/c"}, {"name", "Loans"}, {"screen", {{"title", "T"}}}});
  EXPECT_FALSE(r.is_error) << Text(r);
  EXPECT_EQ(console_.Seen().back(), "POST /api/companion/sessions/a%20b%2Fc/screens");
  EXPECT_EQ(json::parse(console_.Bodies().back()), json({{"name", "Loans"}, {"screen", {{"title", "T"}}}}));

  console_.Answer("POST /api/companion/dashboards", 200, R"({"id":"d"})");
  Call("vexa_canvas_pin", {{"session", "s"}, {"screen", nullptr}});
  EXPECT_EQ(json::parse(console_.Bodies().back()), json({{"sessionId", "s"}}));
  Call("vexa_canvas_pin", {{"session", "s"}, {"screen", "2"}, {"refreshSeconds", 10}, {"name", "D"}});
  EXPECT_EQ(json::parse(console_.Bodies().back()),
            json({{"sessionId", "s"}, {"screen", "2"}, {"refreshSeconds", 10}, {"name", "D"}}));
  EXPECT_EQ(Text(Call("vexa_canvas_pin", json::object())), "missing required parameter \"session\"");
}

TEST_F(CanvasToolsTest, Session_ShowsScreensAndTakesTheNotes) {
  console_.Answer("GET /api/companion/sessions/loans", 200, R"({
    "id": "loans", "name": "Loans", "createdAt": "x", "url": "http://c/s/loans",
    "screens": [{"n": 1, "at": "2026-01-01T00:00:00Z", "screen": {"title": "Spend", "question": "Why?",
      "template": "t", "summary": "dropped", "blocks": [
        {"id": "b1", "type": "kpi", "title": "", "source": {"get": "/verdicts/x"}, "value": 3},
        {"id": "b2", "type": "text", "title": "Note"}]}}]})");
  console_.Answer("POST /api/companion/sessions/loans/notes/take", 200,
                  R"([{"id":"n1","blockId":"b1","text":"why?","new":true}])");
  ToolResult first = Call("vexa_canvas_session", {{"session", "loans"}});
  ASSERT_FALSE(first.is_error) << Text(first);
  EXPECT_EQ(Text(first), R"({
  "id": "loans",
  "name": "Loans",
  "url": "http://c/s/loans",
  "screens": [
    {
      "n": 1,
      "at": "2026-01-01T00:00:00Z",
      "question": "Why?",
      "title": "Spend",
      "template": "t",
      "blocks": [
        {
          "id": "b1",
          "type": "kpi",
          "source": {
            "get": "/verdicts/x"
          }
        },
        {
          "id": "b2",
          "type": "text",
          "title": "Note"
        }
      ]
    }
  ],
  "notes": [
    {
      "id": "n1",
      "blockId": "b1",
      "text": "why?",
      "new": true
    }
  ]
})");
  EXPECT_EQ(console_.Bodies().back(), "{}");
  json second = json::parse(Text(Call("vexa_canvas_session", {{"session", "loans"}})));
  EXPECT_EQ(second["notes"][0]["new"], false);
  EXPECT_EQ(second["notes"][0]["text"], "why?");

  console_.Answer("GET /api/companion/sessions/bad", 200, R"({"id": 5})");
  ToolResult bad = Call("vexa_canvas_session", {{"session", "bad"}});
  EXPECT_EQ(Text(bad).rfind("unreadable session: ", 0), 0u) << Text(bad);
  for (const std::string& seen : console_.Seen()) EXPECT_NE(seen, "POST /api/companion/sessions/bad/notes/take");
}

TEST_F(CanvasToolsTest, AnswersPastSixteenMebibytesAreRefused) {
  console_.Answer("GET /api/companion/catalog", 200, "\"" + std::string((16 << 20) + 1, 'a') + "\"");
  ToolResult r = Call("vexa_canvas_catalog", json::object());
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(Text(r), "the local console answered more than 16777216 bytes");
}

}  // namespace
}  // namespace vexa::mcp::tools
