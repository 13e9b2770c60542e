// The appearance probe against pages served on the loopback: rendered by the installed
// Chromium, or read as markup when the browser is missing, fails or cannot finish.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/base/context.h"
#include "internal/cdp/cdp.h"
#include "internal/discovery/probe/appearance.h"
#include "internal/discovery/tests/scratch.h"
#include "test/support/env.h"

namespace vexa::discovery::probe {
namespace {

using testing_support::ResultJSON;
using testsupport::ScopedEnv;

constexpr const char* kPage = R"(<!doctype html>
<html><head><title>Shop front</title></head>
<body>
<h1 id="top">Items</h1>
<nav id="menu"><a href="/a">  First
  link </a></nav>
<button id="gone" style="display:none">Hidden</button>
<DIV id="a"><div ID="b">x</div></DIV>
<script>console.error("bad", 2); console.error("bad", 2);</script>
</body></html>)";

// A page server whose "/hang" never answers until the test ends, so a page that loads it
// never finishes loading.
class PageServer : public testing_support::Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    server_.Get("/page", [](const httplib::Request&, httplib::Response& res) { res.set_content(kPage, "text/html"); });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><p id=\"s\">wait</p><img src=\"/hang\"></body></html>", "text/html");
    });
    server_.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return released_; });
      res.set_content("", "image/png");
    });
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(3 << 20, 'x'), "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
    Scratch::TearDown();
  }
  Target Harness() const { return NewTarget("http://127.0.0.1:" + std::to_string(port_) + "/"); }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST_F(PageServer, RenderedPage_GivesSortedIdsHiddenLandmarksAndEachConsoleErrorOnce) {
  std::string chromium = cdp::FindBrowser();
  if (chromium.empty()) GTEST_SKIP() << "no Chrome or Chromium on PATH (scripts/install-deps.sh installs chromium)";
  model::Environment env;
  env.browser_path = chromium;
  AppearanceResult r = AppearanceOf(Context::Background(), env, Harness(), "/page");
  ASSERT_EQ(r.mode, "browser") << r.gap;
  EXPECT_EQ(r.path, "/page");
  EXPECT_EQ(r.title, "Shop front");
  EXPECT_EQ(r.bytes, 0);
  EXPECT_EQ(r.gap, "");
  ASSERT_TRUE(r.ids.has_value());
  EXPECT_EQ(*r.ids, (std::vector<std::string>{"a", "b", "gone", "menu", "top"}));
  EXPECT_EQ(r.tags.at("div"), 2);
  EXPECT_EQ(r.distinct_tags, static_cast<int64_t>(r.tags.size()));
  ASSERT_EQ(r.landmarks.size(), 4u);
  EXPECT_EQ(r.landmarks[0].kind, "h1");
  EXPECT_EQ(r.landmarks[1].kind, "nav");
  EXPECT_EQ(r.landmarks[2].kind, "a");
  EXPECT_EQ(r.landmarks[2].text, "First link");
  EXPECT_EQ(r.landmarks[3].kind, "button");
  EXPECT_EQ(r.landmarks[3].text, "Hidden");
  EXPECT_EQ(r.landmarks[3].w, 0);
  EXPECT_EQ(r.visible_landmarks, 3);
  EXPECT_EQ(r.console_errors, (std::vector<std::string>{"console.error: bad 2"}));
  std::string json = ResultJSON(r);
  EXPECT_EQ(json.find("\"bytes\""), std::string::npos) << json;
}

TEST_F(PageServer, PageThatNeverFinishesLoading_FallsBackToMarkupWithTheTimeoutGap) {
  std::string chromium = cdp::FindBrowser();
  if (chromium.empty()) GTEST_SKIP() << "no Chrome or Chromium on PATH (scripts/install-deps.sh installs chromium)";
  model::Environment env;
  env.browser_path = chromium;
  // A shortened bound in place of the 45 seconds.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(3));
  AppearanceResult r = AppearanceOf(ctx, env, Harness(), "/slow");
  cancel();
  EXPECT_EQ(r.mode, "markup");
  EXPECT_EQ(r.gap, "the browser could not render the page (timeout), so this is the markup the server sent");
  EXPECT_EQ(r.ids, std::optional<std::vector<std::string>>(std::vector<std::string>{"s"}));
  EXPECT_GT(r.bytes, 0);
}

TEST_F(PageServer, BrowserThatExitsAtOnce_FallsBackToTheMarkup) {
  model::Environment env;
  env.browser_path = Script("bin/fake-browser", "exit 0\n");
  AppearanceResult r = AppearanceOf(Context::Background(), env, Harness(), "/page");
  EXPECT_EQ(r.mode, "markup");
  EXPECT_EQ(r.gap, "the browser could not render the page (other), so this is the markup the server sent");
  // Only lower-case id attributes in double quotes count; tags are counted in lower case.
  EXPECT_EQ(r.tags.at("div"), 2);
  EXPECT_EQ(r.ids, std::optional<std::vector<std::string>>(std::vector<std::string>{"a", "gone", "menu", "top"}));
  EXPECT_EQ(r.title, "");
  EXPECT_TRUE(r.landmarks.empty());
  EXPECT_EQ(r.bytes, static_cast<int64_t>(std::string(kPage).size()));
}

TEST_F(PageServer, Markup_LargeBodyStopsAtAStableCountAndNoAnswerGivesAnEmptySignature) {
  AppearanceResult big = Appearance(Harness(), "/big");
  EXPECT_EQ(big.bytes, (2 << 20) + (32 << 10));
  EXPECT_EQ(ResultJSON(big), "{\n  \"path\": \"/big\",\n  \"mode\": \"markup\",\n  \"bytes\": 2129920,\n"
                             "  \"tags\": {},\n  \"ids\": null,\n  \"distinct_tags\": 0\n}\n");

  ScopedEnv path("PATH", dir_ + "/bin");
  model::Environment env;
  AppearanceResult none = AppearanceOf(Context::Background(), env, NewTarget("http://127.0.0.1:1"), "/");
  EXPECT_EQ(none.mode, "markup");
  EXPECT_EQ(none.bytes, 0);
  EXPECT_FALSE(none.ids.has_value());
  EXPECT_EQ(none.gap, "no browser was found, so this is the markup the server sent rather than the page a person sees");
}

TEST_F(PageServer, FindBrowser_FallsBackToTheWindowsInstallFolders) {
  ScopedEnv path("PATH", dir_ + "/bin");
  ScopedEnv pf("ProgramFiles", std::nullopt);
  ScopedEnv pf86("ProgramFiles(x86)", dir_ + "/pf");
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(cdp::FindBrowser(), "");
  // On this system the Windows path is one file name in the folder.
  std::string edge = Write("pf\\Microsoft\\Edge\\Application\\msedge.exe");
  EXPECT_EQ(cdp::FindBrowser(), edge);
}

}  // namespace
}  // namespace vexa::discovery::probe
