// The release check against a loopback documentation site.
#include "internal/client/release_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace vexa::client {
namespace {

class ReleaseSite {
 public:
  explicit ReleaseSite(std::string doc) : doc_(std::move(doc)) {
    server_.Get("/versions.json", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content(doc_, "application/json");
    });
    int port = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    saved_ = ReleaseSiteURL;
    ReleaseSiteURL = "http://127.0.0.1:" + std::to_string(port);
  }
  ~ReleaseSite() {
    ReleaseSiteURL = saved_;
    server_.stop();
    thread_.join();
  }
  std::atomic<int> hits{0};

 private:
  std::string doc_;
  std::string saved_;
  httplib::Server server_;
  std::thread thread_;
};

std::string Doc(int schema, std::vector<std::string> versions) {
  std::string rel;
  for (const auto& v : versions) {
    if (!rel.empty()) rel += ",";
    rel += R"({"version":")" + v + R"(","releasedAt":"2025-03-05T14:07:00Z","releaseNotesUrl":"https://n/)" + v + "\"}";
  }
  return "{\"schemaVersion\":" + std::to_string(schema) + ",\"cli\":{\"releases\":[" + rel + "]}}";
}

std::string RunCheck(ReleaseSite&, config::Config& conf, VersionCheckInput in) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* err = open_memstream(&buf, &len);
  checkVersionUpdate(conf, in, err);
  std::fclose(err);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

class ReleaseCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VEXA_CLI_DISABLE_VERSION_CHECK");
    dir_ = std::filesystem::temp_directory_path() / ("release_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    auto c = config::Config::New((dir_ / "c.yaml").string(), (dir_ / "k.yaml").string(), "");
    ASSERT_TRUE(c.ok());
    conf_ = *c;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  std::shared_ptr<config::Config> conf_;
};

TEST_F(ReleaseCheckTest, Notices) {
  struct Case {
    const char* name;
    std::string doc;
    std::string version;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"numbers compare as numbers, suffixes skipped", Doc(1, {"3.0.90", "3.1.0-rc1", "3.0.100"}), "3.0.87", {},
       "There is a new version of the Vexa CLI (3.0.100)! Upgrade instructions at $SITE/reference/cli/installation.html\n"
       "Released on 2025-03-05.\nRelease notes: https://n/3.0.100\n"},
      {"new major", Doc(1, {"4.0.0"}), "3.0.87", {"vexa", "projects", "list"},
       "The Vexa CLI needs to be updated.\nThere is a new version of the Vexa CLI (4.0.0)! Upgrade instructions at "
       "$SITE/reference/cli/installation.html\nReleased on 2025-03-05.\nRelease notes: https://n/4.0.0\n"},
      {"new major, quiet", Doc(1, {"4.0.0"}), "3.0.87", {"vexa", "-q"}, "The Vexa CLI needs to be updated.\n"},
      {"same version", Doc(1, {"3.0.87"}), "3.0.87", {}, ""},
      {"schema 2", Doc(2, {"9.9.9"}), "3.0.87", {}, "unsupported release metadata schema version 2 (expected 1)\n"},
  };
  for (const auto& tc : cases) {
    ReleaseSite site(tc.doc);
    std::string want = tc.want;
    if (auto p = want.find("$SITE"); p != std::string::npos) want.replace(p, 5, ReleaseSiteURL);
    VersionCheckInput in{tc.version, "list", "list", tc.args, std::chrono::seconds(5)};
    EXPECT_EQ(RunCheck(site, *conf_, in), want) << tc.name;
    EXPECT_EQ(site.hits, 1) << tc.name;
    // The next check is a day later, whatever the outcome; `version` checks anyway.
    EXPECT_EQ(RunCheck(site, *conf_, in), "") << tc.name;
    EXPECT_EQ(site.hits, 1) << tc.name;
    in.useLine = "version";
    (void)RunCheck(site, *conf_, in);
    EXPECT_EQ(site.hits, 2) << tc.name;
    ASSERT_TRUE(conf_->Reload().ok());
    std::filesystem::remove(dir_ / "k.yaml");
    ASSERT_TRUE(conf_->Reload().ok());
  }
}

TEST_F(ReleaseCheckTest, SkippedForDevBuildsCompletionAndWhenDisabled) {
  ReleaseSite site(Doc(1, {"9.0.0"}));
  EXPECT_EQ(RunCheck(site, *conf_, {"3.0.87-dev", "list", "version", {}, std::chrono::seconds(5)}), "");
  EXPECT_EQ(RunCheck(site, *conf_, {"3.0.87", "completion", "completion", {}, std::chrono::seconds(5)}), "");
  setenv("VEXA_CLI_DISABLE_VERSION_CHECK", "true", 1);
  EXPECT_EQ(RunCheck(site, *conf_, {"3.0.87", "version", "version", {}, std::chrono::seconds(5)}), "");
  unsetenv("VEXA_CLI_DISABLE_VERSION_CHECK");
  EXPECT_EQ(site.hits, 0);
}

TEST(ReleaseVersions, IsNewerVersion) {
  struct Case {
    const char *a, *b;
    bool want;
  } cases[] = {{"3.0.100", "3.0.90", true}, {"3.0.90", "3.0.100", false}, {"1.2.3.1", "1.2.3", true},
               {"1.2.3", "1.2.3", false},   {"1.2.b", "1.2.a", true},     {"1.10", "1.9", true}};
  for (const auto& tc : cases) EXPECT_EQ(IsNewerVersion(tc.a, tc.b), tc.want) << tc.a << " vs " << tc.b;
}

}  // namespace
}  // namespace vexa::client
