// The baseline client against a repository served on loopback: listing, fetching with survey
// files, the digest rule, redirects, status answers, the body cap and the time limit, and the
// configured address's credentials kept out of every message.
#include "internal/companion/baseline/baseline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "test/support/loopback_server.h"

namespace vexa::companion::baseline {
namespace {

const std::string kDefinition = "fact_types:\r\n  pii: boolean\r\n";
const std::string kCorpusDigest = "sha256:" + std::string(64, 'a');

std::string Doc(const std::string& id, const std::string& version, const std::string& survey) {
  return "schema_version: 1\nid: " + id + "\nversion: " + version + "\ncorpus:\n  version: '2026.1'\n  digest: " +
         kCorpusDigest + "\n" + survey;
}

class Repository : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.srv;
    s.Get("/repo/baselines/index.yaml", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(index_, "text/yaml");
    });
    s.Get(R"(/repo/baselines/([^/]+)/([^/]+)/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string key = req.matches[1].str() + "/" + req.matches[2].str() + "/" + req.matches[3].str();
      auto it = files_.find(key);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "text/yaml");
    });
    s.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1].str());
      if (n == 0) {
        res.set_content("baselines: []\n", "text/yaml");
        return;
      }
      res.set_redirect("/hop/" + std::to_string(n - 1));
    });
    s.Get("/other-port", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(other_.port()) + "/ok");
    });
    s.Get("/other-name", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://repo.test:" + std::to_string(server_.port()) + "/ok");
    });
    s.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok\n", "text/plain"); });
    s.Get("/fail", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    s.Get(R"(/size/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoull(req.matches[1].str()), 'x'), "application/octet-stream");
    });
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 200 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      res.set_content("late\n", "text/plain");
    });
    other_.srv.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok\n", "text/plain"); });
    server_.Start();
    other_.Start();
    base_ = server_.Url("/repo");
  }
  void TearDown() override { stop_ = true; }

  void Publish(const std::string& id, const std::string& version, const std::string& doc) {
    files_[id + "/" + version + "/baseline.yaml"] = doc;
  }

  testsupport::LoopbackServer server_, other_;
  std::string base_;
  std::string index_ = "baselines:\n- id: corp\n  version: '1'\n- id: corp\n  version: 2026-Q3\n";
  std::map<std::string, std::string> files_;
  std::atomic<bool> stop_{false};
};

TEST(BaselineNames, RefsFilesAndJoin) {
  EXPECT_TRUE(ValidRef("vexa-corporate-baseline", "2026-Q3"));
  EXPECT_TRUE(ValidRef("a1", "1.2_rc-3"));
  for (auto [id, version] : std::vector<std::pair<const char*, const char*>>{
           {"Corp", "1"}, {"co.rp", "1"}, {"co_rp", "1"}, {"", "1"}, {"corp", ""}, {"corp", "-1"}, {"corp", ".1"},
           {"corp", "1/2"}}) {
    EXPECT_FALSE(ValidRef(id, version)) << id << " " << version;
  }
  EXPECT_TRUE(validFile("survey/./presets.yaml"));
  EXPECT_FALSE(validFile("survey/../presets.yaml"));
  EXPECT_FALSE(validFile("/etc/passwd"));
  EXPECT_EQ(join("https://h/x///", {"baselines", "a", "1", "s/./p.yaml"}), "https://h/x/baselines/a/1/s/p.yaml");
  EXPECT_EQ(join("https://h/x", {"baselines", "index.yaml"}), join("https://h/x/", {"baselines", "index.yaml"}));
}

TEST(BaselineDigest, LineEnds) {
  EXPECT_EQ(Digest("a\r\nb\r\n"), Digest("a\nb\n"));
  EXPECT_NE(Digest("a\rb"), Digest("ab"));
  EXPECT_EQ(Digest("").substr(0, 7), "sha256:");
  EXPECT_EQ(Digest("").size(), 71u);
}

TEST_F(Repository, ListsInFileOrder) {
  auto refs = List(base_ + "//");
  ASSERT_TRUE(refs.ok()) << refs.error().message();
  ASSERT_EQ(refs->size(), 2u);
  EXPECT_EQ((*refs)[1].ID, "corp");
  EXPECT_EQ((*refs)[1].Version, "2026-Q3");
}

TEST_F(Repository, ListRefusesABadName) {
  index_ = "baselines:\n- id: corp\n  version: '1'\n- id: Corp_x\n  version: '2'\n";
  auto refs = List(base_);
  ASSERT_FALSE(refs.ok());
  EXPECT_EQ(refs.error().message(), "baselines/index.yaml lists \"Corp_x\" version \"2\", which is not a baseline name");
  index_ = "other: 1\n";
  ASSERT_TRUE(List(base_).ok());
  EXPECT_TRUE(List(base_)->empty());
  index_ = "baselines: 3\n";
  ASSERT_FALSE(List(base_).ok());
  EXPECT_EQ(List(base_).error().message().rfind("baselines/index.yaml: ", 0), 0u);
}

TEST_F(Repository, FetchesAndVerifiesSurveyFiles) {
  files_["corp/2/survey/definition.yaml"] = kDefinition;
  // The named digest is of the LF form; the file is served with CR LF.
  Publish("corp", "2",
          Doc("corp", "2",
              "survey:\n  definition:\n    file: survey/./definition.yaml\n    digest: " +
                  Digest("fact_types:\n  pii: boolean\n") + "\n  presets: corpus\n"));
  auto pkg = Fetch(base_, "corp", "2");
  ASSERT_TRUE(pkg.ok()) << pkg.error().message();
  EXPECT_EQ(pkg->Source, server_.Url("/repo/baselines/corp/2/baseline.yaml"));
  EXPECT_EQ(pkg->Digest, Digest(files_["corp/2/baseline.yaml"]));
  ASSERT_EQ(pkg->Files.size(), 2u);
  EXPECT_EQ(pkg->Files["survey/./definition.yaml"], kDefinition);
}

TEST_F(Repository, FetchRefusals) {
  const std::string src = server_.Url("/repo/baselines/corp/1/baseline.yaml");
  struct Case {
    std::string doc, want;
  };
  const std::string good = Digest("x");
  std::vector<Case> cases = {
      {"schema_version: 2\nid: corp\nversion: '1'\n", src + ": schema_version 2 is not 1"},
      {Doc("corp", "2", ""), src + " is \"corp\" version \"2\", not \"corp\" version \"1\""},
      {"schema_version: 1\nid: corp\nversion: '1'\ncorpus: {version: '2026.1', digest: sha256:abc}\n",
       src + " names no corpus version with a sha256 digest"},
      {Doc("corp", "1", "survey:\n  presets: {file: ../p.yaml, digest: " + good + "}\n"),
       src + " names \"../p.yaml\" with digest \"" + good + "\": not a file beside it with a sha256 digest"},
      {Doc("corp", "1", "survey:\n  presets: {file: p.yaml, digest: md5:1}\n"),
       src + " names \"p.yaml\" with digest \"md5:1\": not a file beside it with a sha256 digest"},
      {Doc("corp", "1", "survey:\n  presets: {file: p.yaml, digest: " + good + "}\n"),
       src + ": p.yaml has digest " + Digest("y") + ", baseline.yaml names " + good},
  };
  files_["corp/1/p.yaml"] = "y";
  for (const Case& c : cases) {
    Publish("corp", "1", c.doc);
    auto pkg = Fetch(base_, "corp", "1");
    ASSERT_FALSE(pkg.ok()) << c.doc;
    EXPECT_EQ(pkg.error().message(), c.want);
  }
  Publish("corp", "1", Doc("corp", "1", "survey:\n  presets: other\n"));
  ASSERT_FALSE(Fetch(base_, "corp", "1").ok());
  EXPECT_EQ(Fetch(base_, "corp", "Q/1").error().message(), "\"corp\" version \"Q/1\" is not a baseline name");
}

TEST_F(Repository, NotPublishedIsRecognisable) {
  auto pkg = Fetch(base_, "corp", "9");
  ASSERT_FALSE(pkg.ok());
  EXPECT_TRUE(Is(pkg.error(), ErrNotFound));
  EXPECT_EQ(pkg.error().message(), "fetching " + server_.Url("/repo/baselines/corp/9/baseline.yaml") + ": not published");
  auto failed = get(server_.Url("/fail"), {});
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(Is(failed.error(), ErrNotFound));
  EXPECT_EQ(failed.error().message(), "fetching " + server_.Url("/fail") + ": 500 Internal Server Error");
}

TEST_F(Repository, NineRedirectsAreFollowedAndTheTenthRefused) {
  auto nine = get(server_.Url("/hop/9"), {});
  ASSERT_TRUE(nine.ok()) << nine.error().message();
  auto ten = get(server_.Url("/hop/10"), {});
  ASSERT_FALSE(ten.ok());
  EXPECT_EQ(ten.error().message(), "fetching " + server_.Url("/hop/10") + ": stopped after 10 redirects");
}

TEST_F(Repository, RedirectsLeavingTheHostAreRefused) {
  auto port = get(server_.Url("/other-port"), {});
  ASSERT_FALSE(port.ok());
  EXPECT_EQ(port.error().message(), "fetching " + server_.Url("/other-port") + ": refusing the redirect from " +
                                        server_.Url("/other-port") + " to " + other_.Url("/ok") +
                                        ", another host or scheme");
  Client c;
  c.resolve = {"repo.test:" + std::to_string(server_.port()) + ":127.0.0.1"};
  auto name = get(server_.Url("/other-name"), c);
  ASSERT_FALSE(name.ok());
  EXPECT_NE(name.error().message().find("another host or scheme"), std::string::npos);
}

TEST_F(Repository, BodiesAreCutAtSixteenMiB) {
  auto exact = get(server_.Url("/size/16777216"), {});
  ASSERT_TRUE(exact.ok()) << exact.error().message();
  EXPECT_EQ(exact->size(), 16777216u);
  auto over = get(server_.Url("/size/16777217"), {});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), server_.Url("/size/16777217") + " is larger than 16777216 bytes");
}

TEST_F(Repository, AStallEndsAtTheTimeLimit) {
  Client c;
  c.timeout = std::chrono::milliseconds(200);
  auto r = get(server_.Url("/stall"), c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("fetching " + server_.Url("/stall") + ": ", 0), 0u) << r.error().message();
}

TEST_F(Repository, SchemesAndHostsBeforeAnyRequest) {
  for (const char* bad : {"http://example.com/r", "ftp://127.0.0.1/r", "http://10.0.0.1/r"}) {
    auto r = List(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind("governance-baseline-url must use https unless it names this machine: ", 0),
              0u)
        << bad;
  }
  EXPECT_EQ(List("http://[::1").error().message(), "governance-baseline-url is not a URL");
  // Plain http to this machine is allowed under any spelling of its name.
  for (const std::string& host : {"LocalHost", "127.0.0.1"}) {
    auto r = get("http://" + host + ":" + std::to_string(server_.port()) + "/ok", {});
    EXPECT_TRUE(r.ok()) << host << ": " << r.error().message();
  }
  // Any loopback address passes the check (nothing listens there, so the request fails).
  auto other = get("http://127.1.2.3:" + std::to_string(server_.port()) + "/ok", {});
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message().find("must use https"), std::string::npos) << other.error().message();
}

TEST_F(Repository, CredentialsAndQueriesNeverShow) {
  const std::string secretBase =
      "http://u:p@127.0.0.1:" + std::to_string(server_.port()) + "/x?t=secret#f";
  std::vector<std::string> messages;
  messages.push_back(Fetch(secretBase, "corp", "1").error().message());
  messages.push_back(List("https://u:p@127.0.0.1:" + std::to_string(server_.port()) + "/x?t=secret#f").error().message());
  messages.push_back(List("https://u:p@127.0.0.1:1/x?t=secret#f").error().message());
  messages.push_back(get("http://u:p@127.0.0.1:" + std::to_string(server_.port()) + "/other-port?t=secret", {})
                         .error()
                         .message());
  messages.push_back(List("gopher://u:p@host/x?t=secret").error().message());
  for (const std::string& m : messages) {
    EXPECT_EQ(m.find("u:p"), std::string::npos) << m;
    EXPECT_EQ(m.find("secret"), std::string::npos) << m;
  }
}

}  // namespace
}  // namespace vexa::companion::baseline
