// The host's pieces in-process: the guard's rules, the module and feature tables, the route
// table's order and its answers for empty and failed areas, the journal hooks and the stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/base/error.h"
#include "internal/companion/companion.h"
#include "internal/companion/gates.h"
#include "internal/companion/journal.h"
#include "internal/companion/routes.h"
#include "internal/httpx/http.h"

namespace vexa::companion {
namespace {

namespace fs = std::filesystem;

httpx::Request Req(std::string method, std::string path) {
  httpx::Request r;
  r.method = std::move(method);
  r.path = path;
  r.raw_path = path;
  r.host = "127.0.0.1:9889";
  r.remote_addr = "127.0.0.1:50000";
  return r;
}

TEST(Guard, Rules) {
  const std::vector<std::string> allowed = {"https://console.example.com"};
  struct Case {
    std::string name, method, path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string remote, host;
    bool pass;
  } cases[] = {
      {"local read", "GET", "/x", {}, "", "", true},
      {"peer on another machine", "GET", "/x", {}, "192.168.1.9:4000", "", false},
      {"IPv6 loopback peer", "GET", "/x", {}, "[::1]:4000", "[::1]:9889", true},
      {"opened at localhost", "GET", "/x", {}, "", "localhost:9889", true},
      {"opened at a foreign name", "GET", "/x", {}, "", "evil.example:9889", false},
      {"opened at a LAN address", "GET", "/x", {}, "", "192.168.1.2:9889", false},
      {"cross-site fetch", "GET", "/x", {{"Sec-Fetch-Site", "cross-site"}}, "", "", false},
      {"same-origin fetch", "GET", "/x", {{"Sec-Fetch-Site", "same-origin"}}, "", "", true},
      {"own origin", "GET", "/x", {{"Origin", "http://127.0.0.1:9889"}}, "", "", true},
      {"allowed origin", "GET", "/x", {{"Origin", "https://console.example.com"}}, "", "", true},
      {"loopback origin of another port", "GET", "/x", {{"Origin", "http://127.0.0.1:1"}}, "", "",
       false},
      {"POST without content type", "POST", "/x", {}, "", "", false},
      {"PUT with JSON", "PUT", "/x", {{"Content-Type", "Application/JSON; charset=utf-8"}}, "", "",
       true},
      {"PATCH with text", "PATCH", "/x", {{"Content-Type", "text/plain"}}, "", "", false},
      {"DELETE without a body", "DELETE", "/x", {}, "", "", true},
      {"DELETE with a length", "DELETE", "/x", {{"Content-Length", "3"}}, "", "", false},
      {"GET with a chunked body", "GET", "/x", {{"Transfer-Encoding", "chunked"}}, "", "", false},
      {"upload of a new idea", "POST", "/specify/p/ideas",
       {{"Content-Type", "multipart/form-data; boundary=b"},
        {"Origin", "http://127.0.0.1:9889"},
        {"X-Vexa-Console-Upload", "1"}},
       "", "", true},
      {"upload of materials", "POST", "/specify/p/discovery/topics/t/materials/upload",
       {{"Content-Type", "multipart/form-data; boundary=b"},
        {"Origin", "http://127.0.0.1:9889"},
        {"X-Vexa-Console-Upload", "1"}},
       "", "", true},
      {"upload of a wanted item", "POST", "/specify/p/discovery/topics/t/wanted/w/provide",
       {{"Content-Type", "multipart/form-data; boundary=b"},
        {"Origin", "http://127.0.0.1:9889"},
        {"X-Vexa-Console-Upload", "1"}},
       "", "", true},
      {"upload without an origin", "POST", "/specify/p/ideas",
       {{"Content-Type", "multipart/form-data; boundary=b"}, {"X-Vexa-Console-Upload", "1"}}, "",
       "", false},
      {"upload elsewhere", "POST", "/specify/p/ideas/x",
       {{"Content-Type", "multipart/form-data; boundary=b"},
        {"Origin", "http://127.0.0.1:9889"},
        {"X-Vexa-Console-Upload", "1"}},
       "", "", false},
      {"multipart PUT on an upload route", "PUT", "/specify/p/ideas",
       {{"Content-Type", "multipart/form-data; boundary=b"},
        {"Origin", "http://127.0.0.1:9889"},
        {"X-Vexa-Console-Upload", "1"}},
       "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httpx::Request r = Req(c.method, "/api/companion" + c.path);
    if (!c.remote.empty()) r.remote_addr = c.remote;
    if (!c.host.empty()) r.host = c.host;
    for (const auto& [k, v] : c.headers) r.header.Set(k, v);
    EXPECT_EQ(Guard(r, allowed, c.path), c.pass);
  }
}

TEST(Gates, ModulesAndFeaturesOfPaths) {
  struct Case {
    std::string method, path, module, feature;
  } cases[] = {
      {"GET", "/specify/p/ideas", "specify", ""},
      {"GET", "/specify/p/runs", "specify", ""},
      {"GET", "/specify/p/runs/r1", "", ""},
      {"GET", "/specify/p/redteam/a/b", "", ""},
      {"GET", "/specify/p/runsx", "specify", ""},
      {"GET", "/systems/s/tasks", "specify", ""},
      {"GET", "/systems/s/x/tasks", "", ""},
      {"GET", "/testing/run", "specify", ""},
      {"GET", "/verdicts/p", "verify", ""},
      {"GET", "/compliance/p", "verify", ""},
      {"GET", "/gateway/live", "verify", ""},
      {"GET", "/gateway/live/x", "verify", ""},
      {"GET", "/gateway/lively", "", ""},
      {"GET", "/gateway/latency", "verify", ""},
      {"GET", "/gateway/coverage", "verify", ""},
      {"POST", "/human/events", "verify", ""},
      {"GET", "/human/events", "verify", "human-history"},
      {"GET", "/human/standing", "verify", "human-history"},
      {"GET", "/ledger/x", "verify", ""},
      {"GET", "/traces/preferences", "", "traces"},
      {"POST", "/traces/models/m", "", "traces"},
      {"GET", "/traces/list", "", ""},
      {"GET", "/remote", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    EXPECT_EQ(ModuleOf(c.path), c.module);
    EXPECT_EQ(FeatureOf(c.method, c.path), c.feature);
  }
}

TEST(Routes, EmptySlotsAnswerNotFoundAndFailedOnes503) {
  std::vector<Slot> table = RouteTable();
  int specify = 0, runs = 0, previews = 0;
  FindSlot(table, "specify")->serve = [&](httpx::ResponseWriter& w, httpx::Request&) {
    ++specify;
    w.WriteHeader(204);
  };
  FindSlot(table, "runs")->serve = [&](httpx::ResponseWriter& w, httpx::Request&) {
    ++runs;
    w.WriteHeader(204);
  };
  Slot* preview = FindSlot(table, "preview");
  preview->claims = [](std::string_view p) { return p.starts_with("/optimize/preview"); };
  preview->serve = [&](httpx::ResponseWriter& w, httpx::Request&) {
    ++previews;
    w.WriteHeader(204);
  };
  FindSlot(table, "human")->failed = Error("the human area cannot start: no folder");
  struct Case {
    std::string path;
    bool optimize;
    int status;
    std::string body;
  } cases[] = {
      {"/specify/p/ideas", false, 204, ""},
      {"/specify/p/runs/r1", false, 204, ""},
      {"/systems/s/tasks", false, 204, ""},
      {"/verdicts/p", false, 404, "{\"error\":\"not found\"}\n"},
      {"/human/events", false, 503, "{\"error\":\"the human area cannot start: no folder\"}\n"},
      {"/optimize/preview/x", false, 404,
       "{\"error\":\"Vexa Optimize is not enabled; start the local console with "
       "--enable-optimize\"}\n"},
      {"/optimize/preview/x", true, 204, ""},
      {"/nothing", false, 404, "{\"error\":\"not found\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    httpx::Request r = Req("GET", c.path);
    httpx::Recorder w;
    Dispatch(table, c.optimize, w, r);
    EXPECT_EQ(w.status(), c.status);
    if (c.status != 204) {
      EXPECT_EQ(w.body(), c.body);
    }
  }
  EXPECT_EQ(specify, 2);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(previews, 1);
}

class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-host-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Settings(const std::string& json) {
    fs::create_directories(dir_ + "/canvas");
    std::ofstream(dir_ + "/canvas/profiles.json") << json;
  }
  std::string dir_;
};

TEST_F(HostFiles, Capabilities_ExplainReasonsOnlyWhenAsked) {
  Settings(R"({"console":{"features":{"human-history":{"enabled":true}}}})");
  auto explained = Capabilities(ProfilesPath(dir_), true);
  ASSERT_TRUE(explained.ok());
  EXPECT_NE(explained->find(R"({"group":"/ledger/","module":"verify","moduleOn":true,"available":false,"reason":"It needs the governance ledger of deployed services, which has no release."})"),
            std::string::npos)
      << *explained;
  EXPECT_NE(explained->find(R"({"group":"/human/events","module":"verify","moduleOn":true,"feature":"human-history","featureOn":true,"available":false,"reason":"It needs the vexa/human library, which has no release."})"),
            std::string::npos)
      << *explained;
  EXPECT_NE(explained->find(R"({"group":"/traces/models/","feature":"traces","featureOn":false,"available":false,"reason":"Turn on traces when a release of the Vexa runtime's trace reads is available."})"),
            std::string::npos)
      << *explained;
  auto plain = Capabilities(ProfilesPath(dir_), false);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->find("reason"), std::string::npos);

  Settings("{not json");
  EXPECT_FALSE(Capabilities(ProfilesPath(dir_), true).ok());
}

TEST_F(HostFiles, InProcessRouter_GatesWithoutGuardAndReadsOnly) {
  Settings(R"({"console":{"modules":{"verify":false}}})");
  Options o;
  o.ConfigDir = dir_;
  auto c = New(Context::Background(), o);
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  } cases[] = {
      // No peer, no host: the guard would refuse these; the in-process router does not ask.
      {"GET", "/nothing", 404, "{\"error\":\"not found\"}\n"},
      {"GET", "/verdicts/p", 404, "{\"error\":\"module-disabled\",\"module\":\"verify\"}\n"},
      {"POST", "/nothing", 405, ""},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.method + " " + cs.path);
    httpx::Request r;
    r.method = cs.method;
    r.path = cs.path;
    httpx::Recorder w;
    c->ServeInProcess(w, r);
    EXPECT_EQ(w.status(), cs.status);
    if (!cs.body.empty()) {
      EXPECT_EQ(w.body(), cs.body);
    }
  }
  Settings("{broken");
  httpx::Request r = Req("GET", "/api/companion/ledger/x");
  httpx::Recorder w;
  c->ServeCompanion(w, r);
  EXPECT_EQ(w.status(), 500);
  EXPECT_NE(w.body().find("cannot read "), std::string::npos) << w.body();
}

TEST_F(HostFiles, Stop_StartsWhenTheContextEnds) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  Options o;
  o.ConfigDir = dir_;
  auto c = New(ctx, o);
  cancel();
  c->Wait();  // returns: the orderly stop ran
  SUCCEED();
}

TEST_F(HostFiles, JournalHooks_WriteLinesAndLogFailures) {
  PlainJournal journal(ConsoleHome(dir_) + "/writes.jsonl");
  std::vector<std::string> logged;
  auto log = [&](const std::string& line) { logged.push_back(line); };
  auto wrote = JournalHook(&journal, log);
  wrote("sys", "Risk survey answers", {"governance/survey.yaml", "governance/"});
  auto audit = AuditHook(&journal, log, [] { return "ctx"; }, [] { return "me@example.com"; });
  ASSERT_TRUE(audit({.ID = "0123456789abcdef0123456789abcdef", .Address = "https://o.example",
                     .Action = "vexa optimize runs cancel r1", .Outcome = "started"})
                  .ok());
  std::ifstream in(journal.file());
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_TRUE(first.starts_with("{\"at\":\"")) << first;
  EXPECT_NE(first.find("\",\"system\":\"sys\",\"action\":\"Risk survey answers\",\"paths\":["
                       "\"governance/survey.yaml\",\"governance/\"]}"),
            std::string::npos)
      << first;
  EXPECT_NE(second.find("\",\"action\":\"vexa optimize runs cancel r1\",\"id\":\"0123456789abcdef"
                        "0123456789abcdef\",\"address\":\"https://o.example\",\"login\":\"ctx\","
                        "\"user\":\"me@example.com\",\"outcome\":\"started\"}"),
            std::string::npos)
      << second;
  EXPECT_TRUE(logged.empty());

  // A journal that cannot be written: the write hook only logs, the audit hook also fails.
  PlainJournal broken(dir_ + "/canvas-file/writes.jsonl");
  std::ofstream(dir_ + "/canvas-file") << "a file where a folder should be";
  JournalHook(&broken, log)("sys", "Signed bundle", {});
  EXPECT_FALSE(AuditHook(&broken, log, nullptr, nullptr)({.Address = "https://o", .Action = "a"}).ok());
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_TRUE(logged[0].starts_with("writes journal: Signed bundle in sys is not recorded: ")) << logged[0];
  EXPECT_TRUE(logged[1].starts_with("writes journal: a at https://o is not recorded: ")) << logged[1];
}

}  // namespace
}  // namespace vexa::companion
