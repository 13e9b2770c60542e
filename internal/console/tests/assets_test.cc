// Page archives: version rules, update-check state, safe paths and unpacking of hostile
// archives, and downloads that must match their checksum (served by a loopback fake).
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <fstream>
#include <sstream>

#include "internal/console/assets.h"
#include "internal/console/server.h"
#include "test/support/zip_writer.h"

namespace vexa::console {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

using testsupport::MakeZip;

LocalConsoleVersion Rec(std::string version, std::string min, std::string published) {
  LocalConsoleVersion v;
  v.Version = std::move(version);
  v.MinCLIVersion = std::move(min);
  v.Published = *ParseRFC3339Unix(published);
  return v;
}

class AssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmp = ::testing::TempDir();
    if (tmp.ends_with("/")) tmp.pop_back();
    home = tmp + "/home-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(home);
    fs::create_directories(home + "/.vexa/local");
    old_home = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", home.c_str(), 1);
    local = home + "/.vexa/local";
  }
  void TearDown() override {
    setenv("HOME", old_home.c_str(), 1);
    fs::remove_all(home);
  }
  std::string home, old_home, local;
};

TEST(Versions, ServedByAndChoices) {
  auto v = Rec("2026.12.0", "3.0.85", "2026-12-09T00:03:37Z");
  for (const char* ok : {"3.0.85", "3.0.87", "v3.0.87", "3.1", "dev", "1.0.0-dev", "unset", ""}) {
    EXPECT_TRUE(v.ServedBy(ok)) << ok;
  }
  for (const char* no : {"3.0.84", "3.0", "v2.9.99"}) EXPECT_FALSE(v.ServedBy(no)) << no;
  EXPECT_TRUE(Rec("x", "", "2026-01-01T00:00:00Z").ServedBy("0.0.1"));

  auto cur = Rec("1.0", "3.0.0", "2026-01-01T00:00:00Z");
  struct Case {
    LocalConsoleVersion latest;
    std::string cli;
    int want;
  } cases[] = {
      {Rec("1.0", "", "2027-01-01T00:00:00Z"), "3.0.87", 0},        // same version text
      {Rec("1.1", "", "2025-01-01T00:00:00Z"), "3.0.87", 0},        // older
      {Rec("1.1", "", "2026-01-01T00:00:00Z"), "3.0.87", 0},        // not strictly after
      {Rec("1.1", "3.0.80", "2026-02-01T00:00:00Z"), "3.0.87", 1},  // newer, servable
      {Rec("1.1", "4.0.0", "2026-02-01T00:00:00Z"), "3.0.87", 2},   // newer, needs newer program
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseUpdate(cur, c.latest, c.cli), c.want) << c.latest.Version;

  auto bundled = Rec("2026.12.0", "3.0.85", "2026-12-09T00:03:37Z");
  EXPECT_TRUE(ReplaceWithBundled(Rec("old", "", "2026-01-01T00:00:00Z"), bundled, "3.0.87"));
  EXPECT_TRUE(ReplaceWithBundled(Rec("new", "9.0", "2027-01-01T00:00:00Z"), bundled, "3.0.87"));
  EXPECT_FALSE(ReplaceWithBundled(Rec("new", "3.0", "2027-01-01T00:00:00Z"), bundled, "3.0.87"));

  EXPECT_EQ(v.NeedsNewerCLI("3.0.1", "The current local console stays in use."),
            "Local console 2026.12.0 needs Vexa CLI 3.0.85 or later, and this CLI is 3.0.1. The "
            "current local console stays in use.\nTo use the newer console, update the Vexa CLI: "
            "https://docs.vexa.dev/reference/cli/installation.html");
  EXPECT_EQ(*v.GetDownloadURL("https://h.example/local-console/"),
            "https://h.example/local-console/2026.12.0.zip");
  EXPECT_EQ(*v.GetDownloadURL("https://h.example//a//"), "https://h.example/a/2026.12.0.zip");
  EXPECT_EQ(v.GetDownloadURL("http://[::1").error().message().rfind("invalid base URL: ", 0), 0u);
}

TEST(Versions, IsNewerVersionTable) {
  struct Case {
    const char *a, *b;
    bool newer;
  } cases[] = {{"1.2.1", "1.2", true},   {"1.2", "1.2.1", false}, {"1.10", "1.9", true},
               {"1.2.3", "1.2.3", false}, {"1.2.b", "1.2.a", true}, {"2", "10", false}};
  for (const auto& c : cases) EXPECT_EQ(IsNewerVersion(c.a, c.b), c.newer) << c.a << " " << c.b;
}

TEST_F(AssetsTest, UpdateCheckInterval) {
  std::string state = local + "/console/latest-console-asset-check.json";
  EXPECT_FALSE(ShouldCheckForUpdates(state, false));  // no file: no check
  EXPECT_TRUE(ShouldCheckForUpdates(state, true));
  ASSERT_TRUE(WriteUpdateCheckStateNow(state).ok());
  std::string text = Slurp(state);
  EXPECT_EQ(text.rfind("{\n  \"lastChecked\": \"", 0), 0u) << text;
  EXPECT_NE(text.back(), '\n');
  EXPECT_FALSE(ShouldCheckForUpdates(state, false));
  auto write = [&](const std::string& s) { std::ofstream(state, std::ios::trunc) << s; };
  auto ago = [](int days) {
    return FormatRFC3339Nano(std::chrono::system_clock::now() - std::chrono::hours(24 * days));
  };
  struct Case {
    std::string content;
    bool check;
  } cases[] = {{"{\"lastChecked\":\"" + ago(8) + "\"}", true},
               {"{\"lastChecked\":\"" + ago(1) + "\"}", false},
               {"not json", true},
               {"{\"lastChecked\":\"yesterday\"}", true},
               {"{\"lastChecked\":5}", true},
               {"{}", true},
               {"[1]", true}};
  for (const auto& c : cases) {
    write(c.content);
    EXPECT_EQ(ShouldCheckForUpdates(state, false), c.check) << c.content;
  }
}

TEST_F(AssetsTest, IsSafePath_WholeElementsInsideTheLocalFolder) {
  EXPECT_TRUE(IsSafePath(local + "/console/latest"));
  EXPECT_FALSE(IsSafePath("relative/console"));
  EXPECT_FALSE(IsSafePath(home + "/elsewhere"));
  EXPECT_FALSE(IsSafePath(local + "/console/../../x"));
  // A sibling whose name merely begins with the local folder's name is outside.
  EXPECT_FALSE(IsSafePath(local + "-x/console"));
}

TEST_F(AssetsTest, BundledArchive_UnpacksWithItsRecord) {
  std::string dir = local + "/console/latest";
  ASSERT_TRUE(ExtractLocalBundledAssets(dir).ok());
  EXPECT_NE(Slurp(dir + "/index.html").find("<html"), std::string::npos);
  auto cur = GetCurrentConsoleVersion(dir);
  ASSERT_TRUE(cur.ok()) << cur.error().message();
  auto bundled = GetBundledLocalConsoleVersion();
  ASSERT_TRUE(bundled.ok());
  EXPECT_EQ(cur->Version, "2026.12.0");
  EXPECT_EQ(cur->MinCLIVersion, "3.0.85");
  EXPECT_EQ(FormatRFC3339Nano(cur->Published), "2026-12-09T00:03:37Z");
  EXPECT_EQ(cur->Checksum, bundled->Checksum);
  EXPECT_EQ(cur->Checksum.size(), 64u);
  EXPECT_EQ(Slurp(dir + "/version.json"),
            "{\n  \"version\": \"2026.12.0\",\n  \"minCliVersion\": \"3.0.85\",\n  \"published\": "
            "\"2026-12-09T00:03:37Z\",\n  \"checksum\": \"" + cur->Checksum + "\"\n}");
  EXPECT_EQ(GetCurrentConsoleVersion(local + "/none").error().message().rfind(
                "failed to read current console version: ", 0), 0u);
}

TEST_F(AssetsTest, HostileEntries_StopTheUnpackingAndKeepEarlierFiles) {
  std::string dir = local + "/console/latest";
  auto rec = Rec("1", "", "2026-01-01T00:00:00Z");
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string error;  // "" for success
  } cases[] = {
      {"climbs out", {{"index.html", "ok"}, {"../../evil.txt", "x"}},
       "error extracting file ../../evil.txt: illegal file path: " + local + "/evil.txt"},
      {"deep climb", {{"index.html", "ok"}, {"assets/../../../../etc/x", "x"}},
       "error extracting file assets/../../../../etc/x: illegal file path: " + home + "/.vexa/etc/x"},
      {"names the folder itself", {{"index.html", "ok"}, {"./", ""}},
       "error extracting file ./: illegal file path: " + dir},
      {"sibling with the same prefix", {{"index.html", "ok"}, {"../latest-x/a", "x"}},
       "error extracting file ../latest-x/a: illegal file path: " + local + "/console/latest-x/a"},
      {"folders and nested files", {{"assets/", ""}, {"assets/a/b.js", "b"}, {"index.html", "ok"}}, ""},
      {"absolute names stay inside", {{"index.html", "ok"}, {"/abs/file.txt", "in"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    auto r = ExtractAssets(dir, MakeZip(c.entries), rec);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_TRUE(fs::exists(dir + "/version.json"));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.error);
      EXPECT_EQ(Slurp(dir + "/index.html"), "ok");  // written before the bad entry
      EXPECT_FALSE(fs::exists(dir + "/version.json"));
    }
  }
  EXPECT_FALSE(fs::exists(local + "/evil.txt"));
  EXPECT_EQ(Slurp(dir + "/abs/file.txt"), "in");
  EXPECT_EQ(ExtractAssets(local + "/../outside", MakeZip({}), rec).error().message(),
            "target directory path is not clean: " + local + "/../outside");
  EXPECT_EQ(ExtractAssets(dir, "not a zip", rec).error().message().rfind("failed to create zip reader: ", 0), 0u);
}

TEST_F(AssetsTest, Download_RequiresTheExactChecksum) {
  std::string archive = MakeZip({{"index.html", "downloaded"}});
  auto server = Server::Listen("127.0.0.1:0", [&archive](httpx::ResponseWriter& w, httpx::Request& r) {
    if (r.path == "/missing.zip") {
      w.WriteHeader(404);
      return;
    }
    (void)w.Write(archive);
  });
  ASSERT_TRUE(server.ok());
  (*server)->Start();
  std::string base = "http://" + (*server)->Address();
  std::string dir = local + "/console/latest";
  // The right checksum, from a first attempt that reports it.
  auto rec = Rec("2", "", "2026-01-01T00:00:00Z");
  rec.Checksum = std::string(64, '0');
  auto r = ExtractAssetsFromURL(dir, base + "/2.zip", rec);
  ASSERT_FALSE(r.ok());
  std::string msg = r.error().message();
  ASSERT_EQ(msg.rfind("checksum mismatch: expected " + rec.Checksum + ", got ", 0), 0u) << msg;
  std::string actual = msg.substr(msg.size() - 64);
  EXPECT_FALSE(fs::exists(dir));

  std::string upper = actual;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string url, checksum, error;
  } cases[] = {
      {base + "/2.zip", "", "checksum is required but not provided"},
      {base + "/2.zip", upper, "checksum mismatch: expected " + upper + ", got " + actual},
      {base + "/missing.zip", actual, "failed to download zip file: HTTP 404"},
      {base + "/2.zip", actual, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.checksum);
    rec.Checksum = c.checksum;
    auto res = ExtractAssetsFromURL(dir, c.url, rec);
    if (c.error.empty()) {
      ASSERT_TRUE(res.ok()) << res.error().message();
    } else {
      ASSERT_FALSE(res.ok());
      EXPECT_EQ(res.error().message(), c.error);
    }
  }
  EXPECT_EQ(Slurp(dir + "/index.html"), "downloaded");
  EXPECT_EQ(GetCurrentConsoleVersion(dir)->Checksum, actual);
  (*server)->Stop();
}


// The weekly update against a fake download host: a newer page replaces the working one in
// one step; a corrupt archive (with a matching checksum), a failed download or a declined offer
// leave the working page exactly as it was.
TEST_F(AssetsTest, PageUpdate_ReplacesThePageOrLeavesItWorking) {
  std::mutex mu;
  std::map<std::string, std::string> files;
  auto server = Server::Listen("127.0.0.1:0", [&](httpx::ResponseWriter& w, httpx::Request& r) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = files.find(r.path);
    if (it == files.end()) {
      w.WriteHeader(404);
      return;
    }
    (void)w.Write(it->second);
  });
  ASSERT_TRUE(server.ok());
  (*server)->Start();
  std::string base = "http://" + (*server)->Address() + "/local-console/";
  std::string dir = local + "/console/latest";
  ASSERT_TRUE(ExtractLocalBundledAssets(dir).ok());
  std::string bundledIndex = Slurp(dir + "/index.html");
  fs::create_directories(dir + "/assets");
  std::ofstream(dir + "/assets/old.js") << "old";

  auto publish = [&](const std::string& version, const std::string& archive, const std::string& checksum) {
    std::lock_guard<std::mutex> lock(mu);
    files["/local-console/" + version + ".zip"] = archive;
    files["/local-console/latest.json"] = "{\"version\":\"" + version +
                                          "\",\"minCliVersion\":\"\",\"published\":\"2030-01-01T00:00:00Z\","
                                          "\"checksum\":\"" + checksum + "\"}";
  };
  // The checksum of an archive: what a mismatching download reports.
  auto checksumOf = [&](const std::string& archive) {
    publish("probe", archive, std::string(64, '0'));
    auto rec = Rec("probe", "", "2030-01-01T00:00:00Z");
    rec.Checksum = std::string(64, '0');
    std::string msg = ExtractAssetsFromURL(local + "/console/probe", base + "probe.zip", rec).error().message();
    return msg.substr(msg.size() - 64);
  };
  auto yes = [](const LocalConsoleVersion&, const LocalConsoleVersion&) { return true; };
  auto no = [](const LocalConsoleVersion&, const LocalConsoleVersion&) { return false; };
  auto pageIntact = [&] {
    EXPECT_EQ(Slurp(dir + "/index.html"), bundledIndex);
    EXPECT_EQ(GetCurrentConsoleVersion(dir)->Version, "2026.12.0");
    EXPECT_EQ(Slurp(dir + "/assets/old.js"), "old");
    for (const auto& e : fs::directory_iterator(local + "/console")) {
      EXPECT_EQ(e.path().filename().string().find(".new-"), std::string::npos) << e.path();
    }
  };

  std::string good = MakeZip({{"index.html", "new page"}, {"assets/app.js", "new"}});
  std::string corrupt = good.substr(0, good.size() / 2);
  publish("2030.1.0", corrupt, checksumOf(corrupt));
  auto broken = CheckForPageUpdate(dir, base, "latest.json", "3.0.90", yes);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message().rfind("failed to create zip reader: ", 0), 0u) << broken.error().message();
  pageIntact();

  publish("2030.1.0", good, std::string(64, 'a'));
  auto mismatch = CheckForPageUpdate(dir, base, "latest.json", "3.0.90", yes);
  ASSERT_FALSE(mismatch.ok());
  pageIntact();

  publish("2030.1.0", good, checksumOf(good));
  auto declined = CheckForPageUpdate(dir, base, "latest.json", "3.0.90", no);
  ASSERT_TRUE(declined.ok());
  EXPECT_EQ(declined->choice, 1);
  EXPECT_FALSE(declined->updated);
  pageIntact();

  auto updated = CheckForPageUpdate(dir, base, "latest.json", "3.0.90", yes);
  ASSERT_TRUE(updated.ok()) << updated.error().message();
  EXPECT_TRUE(updated->updated);
  EXPECT_EQ(Slurp(dir + "/index.html"), "new page");
  EXPECT_EQ(Slurp(dir + "/assets/app.js"), "new");
  EXPECT_FALSE(fs::exists(dir + "/assets/old.js"));  // a whole new page, nothing left over
  EXPECT_EQ(GetCurrentConsoleVersion(dir)->Version, "2030.1.0");

  // Once current, nothing more to do.
  auto again = CheckForPageUpdate(dir, base, "latest.json", "3.0.90", yes);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->choice, 0);
  (*server)->Stop();
}

}  // namespace
}  // namespace vexa::console
