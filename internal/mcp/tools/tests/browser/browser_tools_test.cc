// The browser tools against a real headless browser and a page server on loopback. Every case
// is skipped where no browser is installed.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "internal/cdp/cdp.h"
#include "internal/mcp/mcp.h"
#include "internal/mcp/tools/tests/call_tool.h"
#include "internal/mcp/tools/browser.h"
#include "test/e2e/vexa_process.h"

namespace vexa::mcp::tools {
namespace {

// Processes whose command line holds `marker` (this test's own browser profile folders).
int CountBrowsers() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "cmdline");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string cmd = ss.str();
    if (cmd.find("--user-data-dir=/tmp/vexa-browser-") != std::string::npos &&
        cmd.find("--force-color-profile=srgb") != std::string::npos) {
      ++n;
    }
  }
  return n;
}

class BrowserToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (cdp::FindBrowser().empty()) GTEST_SKIP() << "no browser installed";
    ::unsetenv("CHROME_PATH");
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><title>Shop</title></head><body><p id=out>before</p>"
                      "<button id=go onclick=\"document.getElementById('out').textContent='after'\">Go</button>"
                      "<input id=name value=old><a href=/1>1</a><a href=/2>2</a><a href=/3>3</a></body></html>",
                      "text/html");
    });
    server_.Get("/long", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><pre>" + std::string(10001, 'x') + "</pre></body></html>", "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    CloseBrowser();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  ToolResult Call(const std::string& name, const nlohmann::json& args) {
    return testing_support::CallTool(BrowserTools(), name, args);
  }
  static std::string Text(const ToolResult& r) { return testing_support::ResultText(r); }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(BrowserToolsTest, ClickChangesWhatASnapshotShows) {
  auto nav = Call("vexa_browser_navigate", {{"url", Url("/")}});
  ASSERT_FALSE(nav.is_error) << Text(nav);
  EXPECT_EQ(nlohmann::json::parse(Text(nav))["title"], "Shop");
  auto before = nlohmann::json::parse(Text(Call("vexa_browser_snapshot", {{"selector", "#out"}})));
  EXPECT_EQ(before["text"], "before");
  auto clicked = Call("vexa_browser_click", {{"selector", "#go"}});
  ASSERT_FALSE(clicked.is_error) << Text(clicked);
  auto after = nlohmann::json::parse(Text(Call("vexa_browser_snapshot", {{"selector", "#out"}})));
  EXPECT_EQ(after["text"], "after");
  EXPECT_EQ(after["url"], Url("/"));

  auto filled = Call("vexa_browser_fill", {{"selector", "#name"}, {"value", "ana"}});
  ASSERT_FALSE(filled.is_error) << Text(filled);
  EXPECT_EQ(Text(Call("vexa_browser_eval", {{"expression", "document.getElementById('name').value"}})), "\"ana\"");
  EXPECT_EQ(Text(Call("vexa_browser_eval", {{"expression", "document.links.length"}})), "3");
  auto thrown = Call("vexa_browser_eval", {{"expression", "(() => { throw new Error('boom') })()"}});
  EXPECT_TRUE(thrown.is_error);
  EXPECT_NE(Text(thrown).find("eval failed: "), std::string::npos);
  EXPECT_NE(Text(thrown).find("boom"), std::string::npos);

  for (auto [quality, mime] : std::vector<std::pair<int, std::string>>{{50, "image/jpeg"}, {100, "image/png"}}) {
    auto shot = Call("vexa_browser_screenshot", {{"quality", quality}});
    ASSERT_EQ(shot.content.size(), 2u) << Text(shot);
    EXPECT_EQ(shot.content[1].type, "image");
    EXPECT_EQ(shot.content[1].mime_type, mime);
  }
  auto element = Call("vexa_browser_screenshot", {{"quality", 50}, {"selector", "#go"}});
  ASSERT_EQ(element.content.size(), 2u) << Text(element);
  EXPECT_EQ(element.content[1].mime_type, "image/png");
}

TEST_F(BrowserToolsTest, LongSnapshotIsCut) {
  ASSERT_FALSE(Call("vexa_browser_navigate", {{"url", Url("/long")}}).is_error);
  auto snap = nlohmann::json::parse(Text(Call("vexa_browser_snapshot", {})));
  EXPECT_EQ(snap["selector"], "body");
  EXPECT_EQ(snap["text"], std::string(10000, 'x') + "\n... (truncated)");
}

TEST_F(BrowserToolsTest, CloseEndsTheBrowser) {
  ASSERT_FALSE(Call("vexa_browser_navigate", {{"url", Url("/")}}).is_error);
  EXPECT_GE(CountBrowsers(), 1);
  EXPECT_EQ(Text(Call("vexa_browser_close", {})), R"({"status": "closed"})");
  EXPECT_EQ(Text(Call("vexa_browser_close", {})), R"({"status": "closed"})");
  EXPECT_EQ(CountBrowsers(), 0);
  // The next tool starts a fresh browser.
  ASSERT_FALSE(Call("vexa_browser_navigate", {{"url", Url("/")}}).is_error);
  auto timed = Call("vexa_browser_navigate", {{"url", Url("/")}, {"timeout", 0}});
  EXPECT_EQ(Text(timed).rfind("navigation failed: ", 0), 0u) << Text(timed);
}

TEST_F(BrowserToolsTest, MissingChromePathStartsNothing) {
  ::setenv("CHROME_PATH", "/nonexistent/chrome", 1);
  auto r = Call("vexa_browser_snapshot", {});
  ::unsetenv("CHROME_PATH");
  EXPECT_EQ(Text(r), "CHROME_PATH is set to \"/nonexistent/chrome\" but the file does not exist");
  EXPECT_EQ(CountBrowsers(), 0);
}

// Through the program: the browser a call started ends with the server.
TEST_F(BrowserToolsTest, TheServersEndClosesTheBrowser) {
  e2e::Home home;
  nlohmann::json call = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                         {"params", {{"name", "vexa_browser_navigate"}, {"arguments", {{"url", Url("/")}}}}}};
  e2e::ProcessRun run = e2e::RunVexa(home, {"mcp", "serve", "--toolsets", "browser"},
                                     {{"PATH", std::string(std::getenv("PATH"))}}, call.dump() + "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Shop"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("[MCP] browser session closed"), std::string::npos) << run.err;
  EXPECT_EQ(CountBrowsers(), 0);
}

TEST(BrowserSnapshotCut, CutsOnACharacterBoundary) {
  EXPECT_EQ(browser_impl::CutSnapshot("abc", 3), "abc");
  EXPECT_EQ(browser_impl::CutSnapshot("ab\xC3\xA9", 3), "ab\n... (truncated)");
}

}  // namespace
}  // namespace vexa::mcp::tools
