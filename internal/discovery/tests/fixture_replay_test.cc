// Freezing fixture sets behind a leak scan, and replaying them against a loopback rebuild,
// through the library and through the `fixtures` commands run in the test's process.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/discovery/fixtures/replay.h"
#include "internal/discovery/tests/scratch.h"
#include "internal/fsutil/fsutil.h"
#include "internal/specifycmd/fixtures.h"

namespace vexa::discovery::fixtures {
namespace {

using testing_support::Scratch;

// A rebuild on 127.0.0.1 at a port the system picks.
class Rebuild {
 public:
  Rebuild() {
    std::signal(SIGPIPE, SIG_IGN);
    port_ = srv.bind_to_any_port("127.0.0.1");
  }
  ~Rebuild() {
    srv.stop();
    if (thread_.joinable()) thread_.join();
  }
  void Start() {
    thread_ = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  httplib::Server srv;

 private:
  int port_ = 0;
  std::thread thread_;
};

Fixture Recorded(std::string method, std::string path, int status, std::string body,
                 HeaderMap headers = {}) {
  Redactor r;
  Fixture f;
  f.key = KeyOf(method, path, "", "", nullptr, "");
  f.canonical = r.Canonical(method, path, "", "", "", true);
  f.request = {std::move(method), CleanPath(path), "", std::move(headers), "", ""};
  f.response.status = status;
  f.response.content_type = "application/json";
  f.response.body = r.Body(body, "application/json", true);
  f.source = std::string(kSourceProxy);
  f.recorded_at = "2026-01-02T03:04:05Z";
  return f;
}

class FixtureReplayTest : public Scratch {
 protected:
  std::unique_ptr<FixtureStore> Set(const std::vector<Fixture>& fixtures,
                                    std::vector<std::string> masks = {}) {
    auto s = std::move(*OpenFixtures(dir_, "default"));
    for (const auto& f : fixtures) EXPECT_TRUE(s->Put(f).ok());
    FixtureIndex idx;
    idx.set = "default";
    idx.date = "2026-01-02T03:04:05Z";
    idx.masks = masks;
    idx.redactions = masks;
    EXPECT_TRUE(s->WriteIndex(idx).ok());
    return s;
  }
};

TEST(LeakScan, FindsWhatRedactionShouldHaveReplaced) {
  Redactor none;
  EXPECT_EQ(LeakScan(R"({"key":"k","request":{"headers":{"authorization":"[masked]"}}})", none),
            std::vector<std::string>{"unredacted value at /request/headers/authorization"});
  EXPECT_TRUE(LeakScan(R"({"key":"k","request":{"headers":{"authorization":"[redacted]"}}})", none)
                  .empty());
  EXPECT_EQ(LeakScan(R"({"response":{"body":"{\"user\":{\"email\":\"a@b.io c@d.io\"}}"}})", none),
            (std::vector<std::string>{"email address at /response/body",
                                      "email address at /response/body/user/email"}));
  EXPECT_EQ(LeakScan(R"({"list":["call 555.010.9999", "4111 1111 1111 1111"]})", none),
            (std::vector<std::string>{"card number at /list/1", "phone number at /list/0"}));
  EXPECT_EQ(LeakScan("not json", none), std::vector<std::string>{"the file is not valid JSON"});
  auto masked = Redactor::New({"\\d{4}-\\d{2}-\\d{2}"});
  ASSERT_TRUE(masked.ok());
  EXPECT_EQ(LeakScan(R"({"at":"2026-01-02"})", *masked),
            std::vector<std::string>{"text matching mask \\d{4}-\\d{2}-\\d{2} at /at"});
}

TEST_F(FixtureReplayTest, FreezeRecordsTheHashOrNamesTheLeak) {
  auto s = Set({Recorded("GET", "/a", 200, R"({"ok":true})")});
  const auto key = s->Keys().front();
  auto frozen = FreezeSet(*s, std::chrono::system_clock::from_time_t(1767236645));
  ASSERT_TRUE(frozen.ok()) << frozen.error().message();
  EXPECT_TRUE(frozen->frozen);
  EXPECT_EQ(frozen->content_hash, *s->ContentHash());
  EXPECT_EQ(frozen->frozen_at, "2026-01-01T03:04:05Z");
  EXPECT_TRUE(s->ReadIndex()->frozen);
  EXPECT_EQ(FreezeSet(*s, {}).error().message(), "set \"default\" is already frozen");

  std::filesystem::remove_all(dir_ + "/.vexa");
  auto open = Set({Recorded("GET", "/a", 200, R"({"ok":true})")});
  std::string text = *fsutil::ReadFile(open->Dir() + "/" + key + ".json");
  text.replace(text.find("recorded_at"), 11, "recorded_at\": \"+1 (555) 010-9999\", \"x");
  std::ofstream(open->Dir() + "/" + key + ".json", std::ios::trunc) << text;
  auto refused = FreezeSet(*open, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "not frozen, a secret pattern is left in the stored files:\n  " + key +
                ".json: phone number at /recorded_at");
  EXPECT_FALSE(open->ReadIndex()->frozen);

  // A secret marked another way is named with the one marker taken instead.
  for (const char* marker : {"[REDACTED]", "***", "redacted"}) {
    std::ofstream(open->Dir() + "/" + key + ".json", std::ios::trunc)
        << "{\"token\": \"" << marker << "\", " << text.substr(1);
    auto other = FreezeSet(*open, {});
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error().message(),
              "not frozen, a secret pattern is left in the stored files:\n  " + key +
                  ".json: phone number at /recorded_at\n  " + key +
                  ".json: unredacted value at /token\na secret value counts as redacted only when it reads "
                  "exactly \"[redacted]\"")
        << marker;
  }
  EXPECT_FALSE(open->ReadIndex()->frozen);

  std::filesystem::remove(open->Dir() + "/index.json");
  EXPECT_TRUE(FreezeSet(*open, {}).error().message().starts_with("the set has no index.json: "));
}

TEST(ReplayTarget, OnlyThisMachineOrADeclaredCopy) {
  const std::vector<model::DeclaredTarget> declared = {{"http://copy.example:8080", "copy"},
                                                       {"http://prod.example", "production"}};
  for (std::string_view ok : {"http://LOCALHOST:9", "http://127.0.0.1:1/x", "http://[::1]:8080",
                              "http://copy.example:8080/"}) {
    EXPECT_TRUE(CheckReplayTarget(declared, ok).ok()) << ok;
  }
  EXPECT_EQ(CheckReplayTarget(declared, "http://127.0.0.2:80").error().message(),
            "http://127.0.0.2:80 is not local and is not declared a copy; declare it with "
            "`probes target --kind copy`");
  EXPECT_EQ(CheckReplayTarget(declared, "http://prod.example").error().message(),
            "http://prod.example is not declared a copy; a replay is never sent there");
  EXPECT_FALSE(CheckReplayTarget(declared, "ftp://localhost").ok());
}

TEST_F(FixtureReplayTest, ReplayComparesEachAnswerWithTheRecordedOne) {
  Rebuild rebuild;
  std::atomic<bool> sent_secret{false};
  rebuild.srv.Get("/same", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"n": 1, "mail": "x@y.io"})", "application/json");
  });
  rebuild.srv.Get("/changed", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"n":2})", "application/json");
  });
  rebuild.srv.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  rebuild.srv.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/elsewhere", 301);
  });
  rebuild.srv.Get("/private", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Authorization")) sent_secret = true;
    res.status = 403;
  });
  rebuild.srv.Get("/denied", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
  rebuild.Start();

  Fixture shape = Recorded("GET", "/shape", 200, "");
  shape.shape_only = true;
  shape.request.body_shape = "empty";
  shape.response.body = "";
  shape.response.body_shape = R"({"n":"number"})";
  rebuild.srv.Get("/shape", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"n":5})", "application/json");
  });
  Fixture shaped_query = Recorded("GET", "/q", 200, "");
  shaped_query.shape_only = true;
  shaped_query.request.query = "a&b";
  shaped_query.key = "ffff";

  auto s = Set({Recorded("GET", "/same", 200, R"({"mail":"a@b.io","n":1})"),
                Recorded("GET", "/changed", 200, R"({"n":1})"),
                Recorded("GET", "/gone", 200, ""),
                Recorded("GET", "/moved", 301, ""),
                Recorded("GET", "/private", 200, "", {{"authorization", "[redacted]"}}),
                Recorded("GET", "/denied", 401, ""), shape, shaped_query});
  ReplaySummary sum;
  auto r = ReplaySet(Context::Background(), *s, rebuild.Url(), {}, &sum);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(sent_secret);
  std::map<std::string, std::string> by_path;
  for (const auto& res : sum.results) by_path[res.path] = res.status + ": " + res.reason;
  EXPECT_EQ(by_path["/same"], "agree: ");
  EXPECT_TRUE(by_path["/changed"].starts_with("differ: body differs (hash ")) << by_path["/changed"];
  EXPECT_EQ(by_path["/gone"], "differ: status 404, recorded 200");
  EXPECT_EQ(by_path["/moved"], "agree: ");  // the redirect itself is the answer compared
  EXPECT_EQ(by_path["/private"],
            "skipped: needs credentials: answered 403, and the request's credential was redacted "
            "when it was recorded");
  EXPECT_EQ(by_path["/denied"], "agree: ");
  EXPECT_EQ(by_path["/shape"], "agree: ");
  EXPECT_EQ(by_path["/q"], "skipped: the query was kept as names only and cannot be rebuilt");
  EXPECT_EQ(sum.set, "default");
  EXPECT_EQ(sum.agree + sum.differ + sum.skipped, 8);
  EXPECT_EQ(sum.skipped, 2);

  ReplaySummary refused;
  EXPECT_FALSE(ReplaySet(Context::Background(), *s, "http://192.0.2.1:80", {}, &refused).ok());
  EXPECT_TRUE(refused.results.empty());
}

struct CommandRun {
  int status = 0;
  std::string out;
  std::string err;
};

CommandRun RunFixtures(std::vector<std::string> args) {
  cli::Command group = specifycmd::sddFixturesCommand();
  std::ostringstream out, err;
  group.SetOut(out);
  group.SetErr(err);
  group.SetArgs(std::move(args));
  int status = group.Execute();
  return {status, out.str(), err.str()};
}

TEST_F(FixtureReplayTest, ReplayCommandPrintsEveryResultThenTheCountsAndFailsOnADifference) {
  Rebuild rebuild;
  rebuild.srv.Get("/same", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"n":1})", "application/json");
  });
  rebuild.srv.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  rebuild.Start();
  Fixture shaped_query = Recorded("GET", "/q", 200, "");
  shaped_query.shape_only = true;
  shaped_query.request.query = "a&b";
  shaped_query.key = "ffff";  // shorter than the twelve characters shown: printed whole
  auto s = Set({Recorded("GET", "/same", 200, R"({"n":1})"), Recorded("GET", "/gone", 200, ""),
                shaped_query});
  const std::map<std::string, std::string> line_of = {
      {"/same", "agree   GET    /same  %.12s\n"},
      {"/gone", "differ  GET    /gone  %.12s  status 404, recorded 200\n"},
      {"/q", "skipped GET    /q  %.12s  the query was kept as names only and cannot be rebuilt\n"}};
  std::string want;
  for (const auto& key : s->Keys()) want += Sprintf(line_of.at(s->Get(key)->request.path), key);
  want += "1 agree, 1 differ, 1 skipped\n";

  CommandRun r = RunFixtures({"replay", "default", "--against", rebuild.Url(), "--dir", dir_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "Error: 1 of 3 fixtures differ\n");
}

TEST_F(FixtureReplayTest, CommandRefusalsComeBeforeAnythingIsRead) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"replay", "nosuch", "--dir", dir_}, "Error: --against is required\n"},
      {{"replay", "a", "b", "--against", "http://127.0.0.1:1"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"freeze", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"replay", "nosuch", "--dir", dir_, "--against", "http://192.0.2.1:9"},
       "Error: the set has no index.json: "},
  };
  for (const auto& c : cases) {
    CommandRun r = RunFixtures(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
}

TEST_F(FixtureReplayTest, FreezeCommandCountsTheFilesItHashedAndRefusesASecondFreeze) {
  auto s = Set({Recorded("GET", "/a", 200, R"({"ok":true})")});
  // Recorded after the index was written: the freeze covers it all the same.
  ASSERT_TRUE(s->Put(Recorded("GET", "/b", 200, R"({"ok":false})")).ok());
  CommandRun r = RunFixtures({"freeze", "default", "--dir", dir_});
  ASSERT_EQ(r.status, 0) << r.err;
  auto idx = s->ReadIndex();
  ASSERT_TRUE(idx.ok());
  EXPECT_EQ(idx->fixtures, s->Keys());
  EXPECT_EQ(r.out, Sprintf("froze default: 2 fixtures, hash %.12s, %s\n"
                           "next: vexa specify conditions graduate --file graduated.yaml\n"
                           "      with each parity auditor's run set to: vexa specify fixtures replay "
                           "default --against <rebuild url>\n",
                           *s->ContentHash(), idx->frozen_at));
  EXPECT_EQ(r.err, "");

  CommandRun again = RunFixtures({"freeze", "default", "--dir", dir_});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "Error: set \"default\" is already frozen\n");
}

}  // namespace
}  // namespace vexa::discovery::fixtures
