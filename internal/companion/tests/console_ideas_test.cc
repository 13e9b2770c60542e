// The ideas of a registered project through the real console: `local console` runs with a
// throwaway HOME, the project's ideas are made beforehand by the record's own operations, and
// requests made with curl read, steer and are refused as the console's page would see them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/base/timefmt.h"
#include "internal/record/ideas.h"
#include "internal/record/mocks.h"
#include "test/support/child.h"
#include "test/support/net.h"
#include "test/support/paths.h"

namespace vexa::companion {
namespace {

namespace fs = std::filesystem;
namespace testsupport = vexa::testsupport;

struct CurlReply {
  int status = 0;
  std::string head;
  std::string body;
};

class ConsoleIdeasTest : public ::testing::Test {
 protected:
  static void Sh(const std::string& dir, const std::string& script) {
    std::string cmd = "cd '" + dir + "' && (" + script + ") >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << script;
  }

  static std::string Make(const std::string& root, const std::string& words,
                          const std::string& spec = "") {
    record::NewIdea n;
    n.words = words;
    n.spec = spec;
    auto made = record::Create(root, kOwner, n, *ParseRFC3339("2026-03-01T08:00:00Z"));
    EXPECT_TRUE(made.ok()) << made.error().message();
    return made.ok() ? made->id : "";
  }

  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vexa-console-ideas-XXXXXX";
    home_ = new std::string(::mkdtemp(tmpl));
    std::string canvas = *home_ + "/.vexa/local/canvas";
    fs::create_directories(canvas);
    std::ofstream(canvas + "/profiles.json")
        << "{\n  \"console\": {\n    \"modules\": {\"specify\": true}\n  }\n}\n";
    // "shop" is a git repository whose own configuration names the person; "bare" names nobody.
    const std::string shop = *home_ + "/shop", bare = *home_ + "/bare";
    fs::create_directories(shop + "/.vexa");
    fs::create_directories(bare + "/.vexa");
    // The Vexa context makes both folders systems the console's registry lists.
    fs::create_directories(shop + "/vexa-context");
    fs::create_directories(bare + "/vexa-context");
    Sh(shop, "git init -q . && git config user.email ann@example.com");
    fs::create_directories(shop + "/specs/001-refunds");
    std::ofstream(shop + "/specs/001-refunds/spec.md") << "# Refunds\n**User Interface**: yes\n";
    std::ofstream(shop + "/specs/001-refunds/plan.md")
        << "## Review gates\n| Gate | Before | What | Artifact | Approver | Kind |\n"
           "|---|---|---|---|---|---|\n| G-1 | 1 | a | `list` | po | mock |\n"
           "| G-2 | 1 | b | detail | po | mock |\n";
    fs::create_directories(shop + "/design");
    std::ofstream(shop + "/design/list.html") << "<html></html>";
    ideas_ = new std::vector<std::string>{Make(shop, "report sales by region"),
                                          Make(shop, "a<b&c in the cart"),
                                          Make(shop, "refund orders", "001-refunds")};
    const std::string refunds = (*ideas_)[2];
    const auto at = *ParseRFC3339("2026-03-01T08:30:00Z");
    EXPECT_TRUE(record::ProposeMock(shop, refunds,
                                    {"list", "new", "The list", "shoppers", "", "design/list.html"},
                                    kOwner, at)
                    .ok());
    EXPECT_TRUE(record::AcceptMock(shop, refunds, "list", 0, kOwner, at).ok());
    bareIdea_ = new std::string(Make(bare, "a bare idea"));

    fs::create_directories(*home_ + "/.vexa/local/console");
    std::ofstream(*home_ + "/.vexa/local/console/projects.json")
        << "{\n  \"projects\": [\n    {\"id\": \"shop\", \"path\": \"" << shop
        << "\", \"source\": \"added\"},\n    {\"id\": \"bare\", \"path\": \"" << bare
        << "\", \"source\": \"added\"}\n  ]\n}\n";
    port_ = testsupport::FreePort();
    std::string out = *home_ + "/console.out";
    pid_ = testsupport::SpawnWithHome(
        {VEXA_BINARY, "local", "console", "--debug", "--port", std::to_string(port_)}, *home_, out,
        *home_ + "/console.err",
        {{"TZ", "UTC"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}});
    started_ = testsupport::WaitForOutput(
        pid_, out, "Local console: http://127.0.0.1:" + std::to_string(port_));
  }
  static void TearDownTestSuite() {
    testsupport::StopChild(pid_);
    std::error_code ec;
    fs::remove_all(*home_, ec);
    delete home_;
    delete ideas_;
    delete bareIdea_;
  }
  void SetUp() override {
    ASSERT_TRUE(started_) << testsupport::ReadFile(*home_ + "/console.out")
                          << testsupport::ReadFile(*home_ + "/console.err");
  }

  // curl against the console; `args` come after the method.
  static CurlReply Curl(const std::string& method, const std::string& path,
                        const std::string& body = "") {
    const std::string head = *home_ + "/head.txt";
    std::string cmd = "curl -s -D '" + head + "' -w '\\n%{http_code}' -X " + method + " ";
    if (!body.empty()) cmd += "-H 'Content-Type: application/json' --data-binary '" + body + "' ";
    cmd += "'http://127.0.0.1:" + std::to_string(port_) + "/api/companion" + path + "'";
    CurlReply out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.body.append(buf, n);
    ::pclose(p);
    size_t nl = out.body.rfind('\n');
    if (nl != std::string::npos) {
      out.status = std::atoi(out.body.c_str() + nl + 1);
      out.body.resize(nl);
    }
    out.head = testsupport::ReadFile(head);
    return out;
  }

  static inline const record::store::Person kOwner{"ann@example.com", "git", ""};
  static std::string* home_;
  static std::vector<std::string>* ideas_;
  static std::string* bareIdea_;
  static int port_;
  static pid_t pid_;
  static bool started_;
};

std::string* ConsoleIdeasTest::home_ = nullptr;
std::vector<std::string>* ConsoleIdeasTest::ideas_ = nullptr;
std::string* ConsoleIdeasTest::bareIdea_ = nullptr;
int ConsoleIdeasTest::port_ = 0;
pid_t ConsoleIdeasTest::pid_ = 0;
bool ConsoleIdeasTest::started_ = false;

TEST_F(ConsoleIdeasTest, ListsIdeasByView) {
  CurlReply all = Curl("GET", "/specify/shop/ideas");
  ASSERT_EQ(all.status, 200) << all.body;
  auto doc = nlohmann::json::parse(all.body);
  ASSERT_EQ(doc["ideas"].size(), 3u);
  std::set<std::string> ids;
  for (const auto& s : doc["ideas"]) ids.insert(s["id"].get<std::string>());
  EXPECT_EQ(ids, std::set<std::string>(ideas_->begin(), ideas_->end()));
  // Markup characters of a recorded text are escaped in every answer.
  CurlReply detail = Curl("GET", "/specify/shop/ideas/" + (*ideas_)[1]);
  ASSERT_EQ(detail.status, 200) << detail.body;
  EXPECT_NE(detail.body.find(R"("words":"a\u003cb\u0026c in the cart")"), std::string::npos)
      << detail.body;

  CurlReply shipped = Curl("GET", "/specify/shop/ideas?view=shipped");
  ASSERT_EQ(shipped.status, 200);
  EXPECT_NE(shipped.body.find("\"ideas\":[]"), std::string::npos) << shipped.body;
  CurlReply soon = Curl("GET", "/specify/shop/ideas?view=soon");
  EXPECT_EQ(soon.status, 400);
  EXPECT_EQ(soon.body, "{\"error\":\"view is in-motion, needs, running, with or shipped\"}\n");
}

TEST_F(ConsoleIdeasTest, ClearingALimitIsJournaled) {
  const std::string id = (*ideas_)[0];
  CurlReply set = Curl("PUT", "/specify/shop/ideas/" + id + "/limit", R"({"limitUsd": 20})");
  ASSERT_EQ(set.status, 200) << set.body;
  CurlReply cleared = Curl("PUT", "/specify/shop/ideas/" + id + "/limit", R"({"limitUsd": null})");
  ASSERT_EQ(cleared.status, 200) << cleared.body;
  auto summary = nlohmann::json::parse(cleared.body)["idea"];
  EXPECT_TRUE(!summary.contains("limitUsd") || summary["limitUsd"].is_null()) << cleared.body;
  const std::string journal = testsupport::ReadFile(*home_ + "/.vexa/local/console/writes.jsonl");
  size_t last = journal.rfind("Idea limit set");
  ASSERT_NE(last, std::string::npos) << journal;
  size_t lineEnd = journal.find('\n', last);
  size_t lineStart = journal.rfind('\n', last);
  std::string line = journal.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                                    lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart);
  EXPECT_NE(line.find(".vexa/record/" + id + "/"), std::string::npos) << line;
}

TEST_F(ConsoleIdeasTest, WithNoOneToRecordAsNothingIsWritten) {
  const std::string dir = *home_ + "/bare/.vexa/record/" + *bareIdea_;
  auto listing = [&] {
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      out += e.path().string() + ":" + (e.is_regular_file() ? testsupport::ReadFile(e.path()) : "") + "\n";
    }
    return out;
  };
  const std::string before = listing();
  for (const auto& [method, action] :
       std::vector<std::pair<std::string, std::string>>{{"PUT", "lane"}, {"POST", "pause"}, {"PUT", "limit"}}) {
    CurlReply r = Curl(method, "/specify/bare/ideas/" + *bareIdea_ + "/" + action, R"({"lane":"vexa"})");
    EXPECT_EQ(r.status, 409) << action;
    EXPECT_EQ(r.body,
              "{\"error\":\"the console knows no one to record the write as\","
              "\"remedy\":\"log in with vexa auth login, or set git's user.email\"}\n");
  }
  EXPECT_EQ(listing(), before);
}

TEST_F(ConsoleIdeasTest, TaskProgressTakesOnlyGET) {
  CurlReply r = Curl("POST", "/systems/s/tasks", "{}");
  EXPECT_EQ(r.status, 405) << r.body;
  EXPECT_EQ(r.body, "{\"error\":\"method not allowed\"}\n");
  EXPECT_NE(r.head.find("Allow: GET"), std::string::npos) << r.head;
}

TEST_F(ConsoleIdeasTest, ASpecGateShowsTheIdeasAcceptedMock) {
  CurlReply r = Curl("GET", "/specify/shop/specs/001-refunds");
  ASSERT_EQ(r.status, 200) << r.body;
  std::string detail;
  const auto doc = nlohmann::json::parse(r.body);
  for (const auto& g : doc["spec"]["gates"]) {
    if (g["id"] == "mocks-approved") detail = g["detail"];
  }
  EXPECT_EQ(detail, "1 of 2 approved; 1 not proposed");
}

TEST_F(ConsoleIdeasTest, AFormStartsAnIdeaWithItsTopicAndFile) {
  const std::string shop = *home_ + "/shop";
  std::ofstream(*home_ + "/brief.txt") << "what the shop sells\n";
  const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
  const std::string cmd =
      "curl -s -w '\\n%{http_code}' -H 'Origin: " + origin + "' -H 'X-Vexa-Console-Upload: 1' " +
      "-F 'idea={\"words\":\"sell socks\",\"title\":\"Sock drawer\",\"lane\":\"vexa\"," +
      "\"materials\":[{\"kind\":\"file\",\"upload\":true}]}' " +
      "-F 'material-0=@" + *home_ + "/brief.txt;filename=Brief.txt' " + origin +
      "/api/companion/specify/shop/ideas";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  ASSERT_TRUE(out.ends_with("\n201")) << out;
  EXPECT_NE(out.find("\"added\":false"), std::string::npos) << out;
  EXPECT_EQ(testsupport::ReadFile(shop + "/discovery/sock-drawer/materials/brief.txt"),
            "what the shop sells\n");
  EXPECT_TRUE(fs::exists(shop + "/.vexa/record/sock-drawer"));
  for (const auto& e : fs::directory_iterator(shop + "/.vexa")) {
    EXPECT_FALSE(e.path().filename().string().starts_with("upload-")) << e.path();
  }
}

}  // namespace
}  // namespace vexa::companion
