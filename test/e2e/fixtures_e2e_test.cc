// `vexa specify fixtures freeze` and `replay` as a user runs them: a set imported from a HAR
// file of a copy, a rebuild served by the test on loopback, and a second server that stands for
// another machine and counts what reaches it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <csignal>
#include <map>
#include <string>
#include <thread>

#include "internal/base/format.h"
#include "internal/discovery/fixtures/store.h"
#include "internal/discovery/fixtures/traffic.h"
#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace {

// A rebuild answering the recorded routes; `Broken` makes /health fail.
class FakeRebuild {
 public:
  explicit FakeRebuild(const std::string& host) {
    std::signal(SIGPIPE, SIG_IGN);
    srv_.Get("/orders/7", [this](const httplib::Request& req, httplib::Response& res) {
      Saw(req);
      res.set_content(R"({"email":"bob@example.org","id":7})", "application/json");
    });
    srv_.Get("/health", [this](const httplib::Request& req, httplib::Response& res) {
      Saw(req);
      if (broken_) {
        res.status = 503;
        return;
      }
      res.set_content("ok", "text/plain");
    });
    port_ = srv_.bind_to_any_port(host);
    url_ = "http://" + host + ":" + std::to_string(port_);
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeRebuild() {
    srv_.stop();
    thread_.join();
  }
  const std::string& Url() const { return url_; }
  int Requests() const { return requests_; }
  bool SawCredential() const { return credential_; }
  void Break() { broken_ = true; }

 private:
  void Saw(const httplib::Request& req) {
    ++requests_;
    if (req.has_header("Authorization")) credential_ = true;
  }

  httplib::Server srv_;
  int port_ = 0;
  std::string url_;
  std::thread thread_;
  std::atomic<int> requests_{0};
  std::atomic<bool> credential_{false};
  std::atomic<bool> broken_{false};
};

constexpr char kHar[] = R"({"log":{"entries":[
  {"request":{"method":"GET","url":"http://copy.example/orders/7",
     "headers":[{"name":"Authorization","value":"Bearer s3cr3tv4lu3"}]},
   "response":{"status":200,"headers":[{"name":"Content-Type","value":"application/json"}],
     "content":{"text":"{\"id\":7,\"email\":\"ann@example.org\"}"}}},
  {"request":{"method":"GET","url":"http://copy.example/health"},
   "response":{"status":200,"headers":[{"name":"Content-Type","value":"text/plain"}],
     "content":{"text":"ok"}}}]}})";

// A project whose set "orders" holds the two exchanges of kHar, imported as from a copy.
class FixtureSet : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.Write("proj/t.har", kHar);
    discovery::fixtures::TrafficOptions opts;
    opts.set = "orders";
    opts.from_copy = true;
    auto imported = discovery::fixtures::ImportTraffic(proj_, proj_ + "/t.har", opts);
    ASSERT_TRUE(imported.ok()) << imported.error().message();
    auto store = discovery::fixtures::OpenFixtures(proj_, "orders");
    ASSERT_TRUE(store.ok());
    store_ = std::move(*store);
    ASSERT_EQ(store_->Keys().size(), 2u);
  }
  ProcessRun Vexa(std::vector<std::string> args) {
    args.insert(args.begin(), {"specify", "fixtures"});
    args.insert(args.end(), {"--dir", proj_});
    return RunVexa(home_, args);
  }
  // One line per fixture in key order: its path's line with "<key>" replaced by the first 12
  // characters of the key.
  std::string InKeyOrder(const std::map<std::string, std::string>& line_of) {
    std::string out;
    for (const auto& key : store_->Keys()) {
      std::string line = line_of.at(store_->Get(key)->request.path);
      out += line.replace(line.find("<key>"), 5, key.substr(0, 12)) + "\n";
    }
    return out;
  }

  Home home_;
  std::string proj_ = home_.path() + "/proj";
  std::unique_ptr<discovery::fixtures::FixtureStore> store_;
};

TEST_F(FixtureSet, Freeze_RefusesALeftSecret_ThenFreezesOnce_AndTheRebuildIsReplayed) {
  // A phone number put into a stored file by hand blocks the freeze, naming the file.
  const std::string key = store_->Keys().front();
  const std::string file = "proj/.vexa/discovery/fixtures/orders/" + key + ".json";
  const std::string stored = home_.Read(file);
  home_.Write(file, "{\"note\": \"call +1 (555) 010-9999\", " + stored.substr(1));
  ProcessRun leak = Vexa({"freeze", "orders"});
  EXPECT_EQ(leak.status, 1);
  EXPECT_EQ(leak.out, "");
  EXPECT_EQ(leak.err, "Error: not frozen, a secret pattern is left in the stored files:\n  " + key +
                          ".json: phone number at /note\n");
  EXPECT_FALSE(store_->ReadIndex()->frozen);
  // A credential hidden by hand under another marker is refused with the marker that is taken.
  home_.Write(file, "{\"password\": \"[REDACTED]\", " + stored.substr(1));
  ProcessRun marker = Vexa({"freeze", "orders"});
  EXPECT_EQ(marker.status, 1);
  EXPECT_EQ(marker.err, "Error: not frozen, a secret pattern is left in the stored files:\n  " + key +
                            ".json: unredacted value at /password\na secret value counts as redacted only when "
                            "it reads exactly \"[redacted]\"\n");
  EXPECT_FALSE(store_->ReadIndex()->frozen);

  home_.Write(file, stored);
  ProcessRun frozen = Vexa({"freeze", "orders"});
  ASSERT_EQ(frozen.status, 0) << frozen.err;
  auto idx = store_->ReadIndex();
  ASSERT_TRUE(idx.ok());
  ASSERT_TRUE(idx->frozen);
  ASSERT_EQ(idx->frozen_at.size(), 20u) << idx->frozen_at;  // 2026-12-17T08:15:21Z
  EXPECT_EQ(frozen.out, Sprintf("froze orders: 2 fixtures, hash %.12s, %s\n"
                                "next: vexa specify conditions graduate --file graduated.yaml\n"
                                "      with each parity auditor's run set to: vexa specify fixtures replay "
                                "orders --against <rebuild url>\n",
                                idx->content_hash, idx->frozen_at));

  ProcessRun again = Vexa({"freeze", "orders"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "Error: set \"orders\" is already frozen\n");

  // The rebuild answers as the copy did, up to the redacted e-mail address; the credential
  // stored as "[redacted]" is never sent.
  FakeRebuild rebuild("127.0.0.1");
  ProcessRun agree = Vexa({"replay", "orders", "--against", rebuild.Url()});
  EXPECT_EQ(agree.status, 0) << agree.err;
  EXPECT_EQ(agree.out, InKeyOrder({{"/orders/7", "agree   GET    /orders/7  <key>"},
                                   {"/health", "agree   GET    /health  <key>"}}) +
                           "2 agree, 0 differ, 0 skipped\n");
  EXPECT_EQ(agree.err, "");
  EXPECT_EQ(rebuild.Requests(), 2);
  EXPECT_FALSE(rebuild.SawCredential());

  rebuild.Break();
  ProcessRun differ = Vexa({"replay", "orders", "--against", rebuild.Url()});
  EXPECT_EQ(differ.status, 1);
  EXPECT_EQ(differ.out, InKeyOrder({{"/orders/7", "agree   GET    /orders/7  <key>"},
                                    {"/health", "differ  GET    /health  <key>  status 503, recorded 200"}}) +
                            "1 agree, 1 differ, 0 skipped\n");
  EXPECT_EQ(differ.err, "Error: 1 of 2 fixtures differ\n");
}

TEST_F(FixtureSet, Replay_GoesOnlyToThisMachineOrADeclaredCopy) {
  // 127.0.0.2 reaches this machine, but by its name it is another one.
  FakeRebuild elsewhere("127.0.0.2");
  ProcessRun undeclared = Vexa({"replay", "orders", "--against", elsewhere.Url()});
  EXPECT_EQ(undeclared.status, 1);
  EXPECT_EQ(undeclared.out, "");
  EXPECT_EQ(undeclared.err, "Error: " + elsewhere.Url() +
                                " is not local and is not declared a copy; declare it with `probes target --kind "
                                "copy`\n");

  home_.Write("proj/.vexa/exit-conditions.yaml",
              "discovery_targets:\n  - url: " + elsewhere.Url() + "\n    kind: production\n");
  ProcessRun production = Vexa({"replay", "orders", "--against", elsewhere.Url()});
  EXPECT_EQ(production.status, 1);
  EXPECT_EQ(production.out, "");
  EXPECT_EQ(production.err, "Error: " + elsewhere.Url() + " is not declared a copy; a replay is never sent there\n");
  EXPECT_EQ(elsewhere.Requests(), 0);

  home_.Write("proj/.vexa/exit-conditions.yaml",
              "discovery_targets:\n  - url: " + elsewhere.Url() + "\n    kind: copy\n");
  ProcessRun copy = Vexa({"replay", "orders", "--against", elsewhere.Url()});
  EXPECT_EQ(copy.status, 0) << copy.err;
  EXPECT_EQ(elsewhere.Requests(), 2);
}

}  // namespace
}  // namespace vexa::e2e
