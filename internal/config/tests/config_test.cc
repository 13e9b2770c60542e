// Tests of the configuration and cache files: creation, exact layouts, migration, contexts,
// tokens, caches and the write path.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/fsutil/fsutil.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::config {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::seconds;

// 2024-03-01T10:00:00Z
const Time kT0 = Time{} + seconds(1709287200);

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

int ModeOf(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    char tmpl[] = "/tmp/config_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    configPath_ = home_ / ".vexa" / "config.yaml";
    cachePath_ = home_ / ".vexa" / "cache.yaml";
    now_ = kT0;
    Now = [this] { return now_; };
  }
  void TearDown() override {
    Now = [] { return std::chrono::system_clock::now(); };
    FileLockWait = std::chrono::seconds(15);
    fs::remove_all(home_);
  }

  std::shared_ptr<Config> Load(const std::string& override = "") {
    auto c = Config::New(configPath_, cachePath_, override);
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().message());
    return c.ok() ? *c : nullptr;
  }

  fs::path home_, configPath_, cachePath_;
  Time now_;
};

TEST_F(ConfigTest, New_FirstRun_CreatesFolderAndOwnerOnlyFiles) {
  mode_t old = umask(022);
  auto c = Load();
  umask(old);
  ASSERT_TRUE(c);
  EXPECT_EQ(ModeOf(home_ / ".vexa"), 0755);
  EXPECT_EQ(ModeOf(configPath_), 0600);
  EXPECT_EQ(ModeOf(cachePath_), 0600);
  EXPECT_EQ(ReadFile(configPath_), "");
  EXPECT_EQ(ReadFile(cachePath_), "");
  EXPECT_EQ(c->CurrentContext(), "default");
  EXPECT_EQ(c->ListContexts(), std::vector<std::string>{"default"});
  EXPECT_TRUE(c->ListConfig().empty());
  EXPECT_EQ(c->Version(), "v1");
  // A fresh cache is due for the release check at once.
  EXPECT_EQ(c->VersionCheckExpireDate(), kT0);
}

TEST_F(ConfigTest, Save_WritesExactLayouts) {
  auto c = Load();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->SetProject("p-1").ok());
  ASSERT_TRUE(c->SaveHost("api.example.test:443", true).ok());
  ASSERT_TRUE(c->SetConfig("key10", "x").ok());
  ASSERT_TRUE(c->SetConfig("key9", "true").ok());
  ASSERT_TRUE(c->SaveRefreshToken("ann", "").ok());
  EXPECT_EQ(ReadFile(configPath_),
            "version: v1\n"
            "contexts:\n"
            "    - name: default\n"
            "      values:\n"
            "        api-server-host: api.example.test:443\n"
            "        api-server-insecure: \"true\"\n"
            "        key9: \"true\"\n"
            "        key10: x\n"
            "        project: p-1\n"
            "        refresh-token: \"\"\n"
            "        user-name: ann\n"
            "current-context: default\n");

  now_ = kT0 + std::chrono::milliseconds(250);
  ASSERT_TRUE(c->UpdateVersionCheckExpireDate().ok());
  ASSERT_TRUE(c->SaveAccessToken("tok", kT0 + hours(1)).ok());
  ASSERT_TRUE(c->UpdateProjectCache({CachedProject{"p-1", "o-1", "Shop", "Acme",
                                                   std::string(kCachedProjectOwnerOrganization),
                                                   kT0 + hours(240)}})
                  .ok());
  EXPECT_EQ(ReadFile(cachePath_),
            "command-version: 3.0.87\n"
            "contexts:\n"
            "    - name: default\n"
            "      values:\n"
            "        access-token: tok\n"
            "        access-token-expiry: \"2024-03-01T11:00:00Z\"\n"
            "      project-cache:\n"
            "        - id: p-1\n"
            "          owner-id: o-1\n"
            "          friendly-name: Shop\n"
            "          owner-friendly-name: Acme\n"
            "          owner-type: organization\n"
            "          expire-date: 2024-03-11T10:00:00Z\n"
            "      organization-cache: []\n"
            "check-expiration-date: 2024-03-02T10:00:00.25Z\n");

  // What was written reads back the same.
  auto again = Load();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetProjectCache(), c->GetProjectCache());
  EXPECT_EQ(again->VersionCheckExpireDate(), kT0 + hours(24) + std::chrono::milliseconds(250));
  EXPECT_EQ(again->GetAccessToken().token, "tok");
  EXPECT_EQ(again->GetAccessToken().expiry, kT0 + hours(1));
}

TEST_F(ConfigTest, Save_EmptyContextWritesEmptyCollections) {
  auto c = Load("ci");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->DeleteCurrentContext().ok());
  EXPECT_EQ(ReadFile(configPath_),
            "version: v1\n"
            "contexts:\n"
            "    - name: ci\n"
            "      values: {}\n"
            "current-context: default\n");
  EXPECT_EQ(ReadFile(cachePath_),
            "command-version: 3.0.87\n"
            "contexts:\n"
            "    - name: ci\n"
            "      values: {}\n"
            "      project-cache: []\n"
            "      organization-cache: []\n"
            "check-expiration-date: 2024-03-01T10:00:00Z\n");
}

TEST_F(ConfigTest, New_MigratesV1alpha_DropsTokensAndRegionLists) {
  WriteFile(configPath_,
            "version: v1alpha\n"
            "contexts:\n"
            "- name: default\n"
            "  values:\n"
            "    access-token: a\n"
            "    access-token-expiry: b\n"
            "    container-registry-access-token: c\n"
            "    container-registry-access-token-expiry: d\n"
            "    kubernetes-token: e\n"
            "    kubernetes-token-expiry: f\n"
            "    system-roles-token: g\n"
            "    system-roles-token-expiry: h\n"
            "    p1-Region: '[]'\n"
            "    -Region: short\n"
            "    p1-region: kept\n"
            "    project: p1\n"
            "current-context: default\n");
  auto c = Load();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Version(), "v1");
  std::map<std::string, std::string> want{{"p1-region", "kept"}, {"project", "p1"}};
  EXPECT_EQ(c->ListConfig(), want);
  EXPECT_EQ(ReadFile(configPath_),
            "version: v1\n"
            "contexts:\n"
            "    - name: default\n"
            "      values:\n"
            "        p1-region: kept\n"
            "        project: p1\n"
            "current-context: default\n");
}

TEST_F(ConfigTest, New_RefusesFilesItCannotUse) {
  struct Case {
    const char* name;
    const char* text;
    const char* override;
    std::string want;
  };
  const Case cases[] = {
      {"unsupported version", "version: v2\n", "", "unsupported config version \"v2\""},
      {"empty version", "version: \"\"\n", "", "unsupported config version \"\""},
      {"not yaml", "version: [v1\n", "",
       "unable to parse config: " + configPath_.string() + ": yaml: line 1:"},
      {"contexts not a list", "contexts: 3\n", "",
       "unable to parse config: " + configPath_.string() + ": yaml: unmarshal"},
      {"empty current context", "current-context: \"\"\n", "", "context is unset"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    WriteFile(configPath_, tc.text);
    auto c = Config::New(configPath_, cachePath_, tc.override);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().message().rfind(tc.want, 0), 0u) << c.error().message();
  }
  // The same empty current context loads with an override.
  WriteFile(configPath_, "current-context: \"\"\n");
  auto c = Load("work");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->CurrentContext(), "work");
}

TEST_F(ConfigTest, New_UnreadableConfigFile) {
  fs::create_directories(configPath_);
  auto c = Config::New(configPath_, cachePath_, "");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message().rfind("unable to read config file " + configPath_.string(), 0),
            0u);
}

TEST_F(ConfigTest, New_ParentIsAFile_ReportsCreateFailure) {
  WriteFile(home_ / "plain", "x");
  auto c = Config::New((home_ / "plain" / "config.yaml").string(), cachePath_, "");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message().rfind("error attempting to access", 0), 0u)
      << c.error().message();
  auto d = Config::New((home_ / "missing" / "config.yaml").string(),
                       (home_ / "plain" / "sub" / "cache.yaml").string(), "");
  ASSERT_FALSE(d.ok());
}

TEST_F(ConfigTest, Contexts_LastOfSameNameIsCurrent) {
  WriteFile(configPath_,
            "contexts:\n"
            "- name: a\n"
            "  values: {project: first}\n"
            "- name: a\n"
            "  values: {project: second}\n"
            "- name: b\n"
            "current-context: a\n");
  auto c = Load();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->GetProjectID(), "second");
  EXPECT_EQ(c->ListContexts(), (std::vector<std::string>{"a", "a", "b"}));
  // A context written without values takes one when set.
  ASSERT_TRUE(c->UseContext("b").ok());
  ASSERT_TRUE(c->SetOrganization("o").ok());
  EXPECT_NE(ReadFile(configPath_).find("    - name: b\n      values:\n        organization: o\n"),
            std::string::npos);
}

TEST_F(ConfigTest, UseContext_UnknownName_AddedAtNextSave) {
  auto c = Load();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->SetProject("p").ok());
  ASSERT_TRUE(c->UseContext("staging").ok());
  EXPECT_EQ(c->CurrentContext(), "staging");
  EXPECT_EQ(c->GetProjectID(), "");
  std::string text = ReadFile(configPath_);
  EXPECT_NE(text.find("current-context: staging\n"), std::string::npos);
  EXPECT_EQ(text.find("name: staging"), std::string::npos);
  ASSERT_TRUE(c->SetProject("q").ok());
  EXPECT_NE(ReadFile(configPath_).find("name: staging"), std::string::npos);
  // An override pins the process whatever the file says.
  auto pinned = Load("default");
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->GetProjectID(), "p");
}

TEST_F(ConfigTest, RenameCurrentContext) {
  // "prod" has cached data but no configuration context.
  WriteFile(cachePath_,
            "command-version: 3.0.87\n"
            "contexts:\n"
            "- name: prod\n"
            "  values: {grafana-hostname: stale}\n");
  auto c = Load();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->SetProject("p").ok());
  ASSERT_TRUE(c->SaveGrafanaHostname("g").ok());
  ASSERT_TRUE(c->UseContext("other").ok());
  ASSERT_TRUE(c->UseContext("default").ok());

  for (const char* taken : {"default", "other"}) {
    auto r = c->RenameCurrentContext(taken);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), std::string("context ") + taken + " already exists");
  }
  EXPECT_EQ(c->CurrentContext(), "default");

  ASSERT_TRUE(c->RenameCurrentContext("prod").ok());
  EXPECT_EQ(c->CurrentContext(), "prod");
  EXPECT_EQ(c->GetProjectID(), "p");
  EXPECT_EQ(c->GetGrafanaHostname(), "g");
  auto reloaded = Load();
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->CurrentContext(), "prod");
  EXPECT_EQ(reloaded->GetGrafanaHostname(), "g");
  EXPECT_EQ(ReadFile(cachePath_).find("stale"), std::string::npos);
}

TEST_F(ConfigTest, RenameCurrentContext_UnderOverride_LeavesEmptyOldContext) {
  auto c = Load("ci");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->SetProject("p").ok());
  ASSERT_TRUE(c->RenameCurrentContext("ci2").ok());
  EXPECT_EQ(c->CurrentContext(), "ci");
  EXPECT_EQ(c->GetProjectID(), "");
  auto other = Load("ci2");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->GetProjectID(), "p");
}

TEST_F(ConfigTest, DeleteContexts) {
  auto c = Load();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->SetProject("p").ok());
  ASSERT_TRUE(c->SaveAccessToken("t", kT0 + hours(1)).ok());
  ASSERT_TRUE(c->UpdateOrganizationCache({CachedOrganization{"o", "Org", kT0}}).ok());
  ASSERT_TRUE(c->UseContext("x").ok());
  ASSERT_TRUE(c->SetProject("px").ok());
  ASSERT_TRUE(c->UseContext("default").ok());

  ASSERT_TRUE(c->DeleteContext("nope").ok());
  ASSERT_TRUE(c->DeleteContext("x").ok());
  EXPECT_EQ(c->ListContexts(), std::vector<std::string>{"default"});

  ASSERT_TRUE(c->DeleteCurrentContext().ok());
  EXPECT_EQ(c->CurrentContext(), "default");
  EXPECT_TRUE(c->ListConfig().empty());
  EXPECT_EQ(c->GetAccessToken().token, "");
  EXPECT_TRUE(c->GetOrganizationCache().empty());
  auto reloaded = Load();
  EXPECT_TRUE(reloaded->ListConfig().empty());
  EXPECT_TRUE(reloaded->GetOrganizationCache().empty());
}

TEST_F(ConfigTest, ConfigValues_SwitchesAndDeletes) {
  auto c = Load();
  ASSERT_TRUE(c);
  struct Case {
    const char* insecure;
    const char* web;
    bool wantInsecure, wantWeb;
  };
  const Case cases[] = {
      {"true", "true", true, true},
      {"True", "yes", false, false},
      {"1", "TRUE", false, false},
      {"", "", false, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.insecure) + "/" + tc.web);
    ASSERT_TRUE(c->SetConfig("api-server-insecure", tc.insecure).ok());
    ASSERT_TRUE(c->SetConfig("api-server-use-grpc-web", tc.web).ok());
    auto p = c->GetGrpcConnectionParams();
    EXPECT_EQ(p.insecure, tc.wantInsecure);
    EXPECT_EQ(p.useGrpcWeb, tc.wantWeb);
  }
  // An empty value deletes the key.
  ASSERT_TRUE(c->SetConfig("k", "v").ok());
  ASSERT_TRUE(c->SetConfig("k", "").ok());
  EXPECT_EQ(c->ListConfig().count("k"), 0u);

  // Turning gRPC-Web off when it was never on writes nothing.
  fs::remove(configPath_);
  ASSERT_TRUE(c->SaveUseGrpcWeb(false).ok());
  EXPECT_FALSE(fs::exists(configPath_));
  ASSERT_TRUE(c->SaveUseGrpcWeb(true).ok());
  EXPECT_TRUE(c->GetGrpcConnectionParams().useGrpcWeb);
  ASSERT_TRUE(c->SaveUseGrpcWeb(false).ok());
  EXPECT_EQ(c->GetConfig("api-server-use-grpc-web"), "");

  ASSERT_TRUE(c->SaveHost("", false).ok());
  EXPECT_EQ(c->ListConfig().count("api-server-host"), 1u);
  EXPECT_EQ(c->ListConfig().count("api-server-insecure"), 0u);
  ASSERT_TRUE(c->SaveShowedWSLInstructions().ok());
  EXPECT_EQ(c->GetConfig("wsl-instructions-showed"), "true");
}

TEST_F(ConfigTest, Tokens_ExpiryMustBePresentAndReadable) {
  struct Case {
    const char* name;
    const char* token;
    const char* expiry;
    bool present;
  };
  const Case cases[] = {
      {"both", "t", "2024-03-01T11:00:00Z", true},
      {"offset", "t", "2024-03-01T12:00:00+01:00", true},
      {"no expiry", "t", "", false},
      {"no token", "", "2024-03-01T11:00:00Z", false},
      {"not rfc3339", "t", "tomorrow", false},
      {"date only", "t", "2024-03-01", false},
  };
  auto c = Load();
  ASSERT_TRUE(c);
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    for (std::string key : {"access-token", "container-registry-access-token",
                            "system-roles-token"}) {
      ASSERT_TRUE(c->SetCache(key, tc.token).ok());
      ASSERT_TRUE(c->SetCache(key + "-expiry", tc.expiry).ok());
    }
    for (TokenValue v :
         {c->GetAccessToken(), c->GetContainerRegistryToken(), c->GetSystemRolesToken()}) {
      EXPECT_EQ(v.token, tc.present ? "t" : "");
      EXPECT_EQ(v.expiry, tc.present ? kT0 + hours(1) : Time{});
    }
  }
  ASSERT_TRUE(c->SaveContainerRegistryToken("cr", kT0).ok());
  EXPECT_EQ(c->GetCache("container-registry-access-token-expiry"), "2024-03-01T10:00:00Z");
  ASSERT_TRUE(c->ClearContainerRegistryToken().ok());
  EXPECT_EQ(c->GetContainerRegistryToken().token, "");
  ASSERT_TRUE(c->SaveAccessToken("a", kT0).ok());
  ASSERT_TRUE(c->ClearAccessToken().ok());
  EXPECT_EQ(c->GetAccessToken().token, "");
  EXPECT_EQ(c->GetCache("access-token-expiry"), "");
}

TEST_F(ConfigTest, Cache_OfAnotherVersionIsDiscarded) {
  WriteFile(cachePath_,
            "command-version: 3.0.1\n"
            "contexts:\n"
            "- name: default\n"
            "  values: {access-token: t, access-token-expiry: '2030-01-01T00:00:00Z'}\n"
            "check-expiration-date: 2030-01-01T00:00:00Z\n");
  auto c = Load();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->GetAccessToken().token, "");
  EXPECT_EQ(c->VersionCheckExpireDate(), kT0);
  // Nothing is written until the next cache save.
  EXPECT_NE(ReadFile(cachePath_).find("3.0.1"), std::string::npos);
  ASSERT_TRUE(c->SaveGrafanaHostname("g").ok());
  EXPECT_EQ(ReadFile(cachePath_).find("access-token"), std::string::npos);
}

TEST_F(ConfigTest, Cache_DamagedOrUnversionedFileStillLoads) {
  struct Case {
    const char* name;
    const char* text;
    const char* grafana;
  };
  const Case cases[] = {
      {"not yaml", "contexts: [\n", ""},
      {"no version key", "contexts:\n- name: default\n  values: {grafana-hostname: g}\n", "g"},
      {"damaged list keeps the rest",
       "contexts:\n- name: default\n  values: {grafana-hostname: g}\n  project-cache: 7\n", "g"},
      {"YAML timestamp form",
       "check-expiration-date: 2001-12-14 21:59:43.10 -5\n"
       "contexts:\n- name: default\n  values: {grafana-hostname: g}\n",
       "g"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    WriteFile(cachePath_, tc.text);
    auto c = Load();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetGrafanaHostname(), tc.grafana);
  }
  // 2001-12-15T02:59:43.1Z
  auto c = Load();
  EXPECT_EQ(c->VersionCheckExpireDate(),
            Time{} + seconds(1008385183) + std::chrono::milliseconds(100));
}

TEST_F(ConfigTest, RegionCache_ServedUntilExpiry) {
  auto c = Load();
  ASSERT_TRUE(c);
  pelmo::projects::v1::Region r;
  r.set_name("projects/p1/regions/eu");
  r.set_endpoint("eu.example.test:443");
  r.set_primary(true);
  r.add_region_uses(static_cast<pelmo::projects::v1::RegionType>(1));
  r.mutable_workload_identity()->mutable_gcp()->set_project_number(42);
  ASSERT_TRUE(c->SetRegionCache("projects/p1", {r}).ok());
  EXPECT_EQ(c->GetCache("p1-regions-expiry"), "2024-03-11T10:00:00Z");
  std::string json = c->GetCache("p1-regions");
  EXPECT_EQ(json.find("\"certificate_authority\""), std::string::npos);  // empty left out
  EXPECT_NE(json.find("\"region_uses\":[1]"), std::string::npos) << json;

  auto got = c->GetRegionCache("projects/p1");
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].SerializeAsString(), r.SerializeAsString());
  EXPECT_FALSE(c->GetRegionCache("projects/p2").has_value());

  now_ = kT0 + hours(240) - seconds(1);
  EXPECT_TRUE(c->GetRegionCache("projects/p1").has_value());
  now_ = kT0 + hours(240) + seconds(1);
  EXPECT_FALSE(c->GetRegionCache("projects/p1").has_value());

  now_ = kT0;
  ASSERT_TRUE(c->SetRegionCache("projects/p1", {}).ok());
  auto empty = c->GetRegionCache("projects/p1");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  for (const char* bad : {"not json", "{}", "[1]", "[{\"primary\":\"maybe\"}]", ""}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(c->SetCache("p1-regions", bad).ok());
    EXPECT_FALSE(c->GetRegionCache("projects/p1").has_value());
  }

  ASSERT_TRUE(c->SetRegionCache("projects/p1", {r}).ok());
  ASSERT_TRUE(c->SetCache("grafana-hostname", "g").ok());
  ASSERT_TRUE(c->ClearRegionCache().ok());
  EXPECT_FALSE(c->GetRegionCache("projects/p1").has_value());
  EXPECT_EQ(c->GetCache("p1-regions-expiry"), "");
  EXPECT_EQ(c->GetGrafanaHostname(), "g");
}

TEST_F(ConfigTest, ProjectAndOrganizationCaches) {
  auto c = Load();
  ASSERT_TRUE(c);
  std::vector<CachedProject> projects{
      {"p1", "o1", "Shop", "Acme", "organization", kT0 + hours(240)},
      {"", "o1", "", "", "organization", Time{}},
  };
  ASSERT_TRUE(c->UpdateProjectCache(projects).ok());
  ASSERT_TRUE(c->UpdateOrganizationCache({{"o1", "Acme", kT0}}).ok());
  auto reloaded = Load();
  EXPECT_EQ(reloaded->GetProjectCache(), projects);
  EXPECT_EQ(reloaded->GetProjectCache()[0].GetProjectName(), "projects/p1");
  EXPECT_EQ(reloaded->GetProjectCache()[1].GetProjectName(), "");
  EXPECT_EQ(reloaded->GetOrganizationCache().size(), 1u);
  EXPECT_NE(ReadFile(cachePath_).find("expire-date: 0001-01-01T00:00:00Z"), std::string::npos);

  ASSERT_TRUE(reloaded->UpdateProjectCache({}).ok());
  EXPECT_TRUE(reloaded->GetProjectCache().empty());

  // A new login starts the context's cache afresh.
  ASSERT_TRUE(c->SaveAccessToken("t", kT0 + hours(1)).ok());
  ASSERT_TRUE(c->SaveRefreshToken("ann", "rt").ok());
  EXPECT_TRUE(c->GetOrganizationCache().empty());
  EXPECT_EQ(c->GetAccessToken().token, "");
  EXPECT_EQ(c->GetRefreshToken(), "rt");
  EXPECT_EQ(c->GetUserName(), "ann");
}

TEST_F(ConfigTest, SaveAccessTokenForThisSession_SameLogin_MergesIntoFileOnDisk) {
  auto mine = Load();
  ASSERT_TRUE(mine);
  ASSERT_TRUE(mine->SaveRefreshToken("ann", "rt").ok());
  // Another process of the same login fills the project cache meanwhile.
  auto other = Load();
  ASSERT_TRUE(other->UpdateProjectCache({{"p9", "o", "F", "O", "organization", kT0}}).ok());

  ASSERT_TRUE(mine->SaveAccessTokenForThisSession("fresh", kT0 + hours(1)).ok());
  EXPECT_EQ(mine->GetAccessToken().token, "fresh");
  auto after = Load();
  EXPECT_EQ(after->GetAccessToken().token, "fresh");
  ASSERT_EQ(after->GetProjectCache().size(), 1u);
  EXPECT_EQ(after->GetProjectCache()[0].id, "p9");
}

TEST_F(ConfigTest, SaveAccessTokenForThisSession_OtherLogin_KeepsTokenInMemoryOnly) {
  auto mine = Load();
  ASSERT_TRUE(mine->SaveRefreshToken("ann", "rt-ann").ok());
  auto other = Load();
  ASSERT_TRUE(other->SaveRefreshToken("bob", "rt-bob").ok());
  std::string cacheBefore = ReadFile(cachePath_);

  ASSERT_TRUE(mine->SaveAccessTokenForThisSession("ann-token", kT0 + hours(1)).ok());
  EXPECT_EQ(ReadFile(cachePath_), cacheBefore);
  EXPECT_EQ(mine->GetAccessToken().token, "ann-token");
  EXPECT_EQ(mine->GetAccessToken().expiry, kT0 + hours(1));
  // A later whole save does not carry the token to disk.
  ASSERT_TRUE(mine->SaveGrafanaHostname("g").ok());
  EXPECT_EQ(ReadFile(cachePath_).find("ann-token"), std::string::npos);
  // Choosing the context again forgets it.
  ASSERT_TRUE(mine->ReloadContext().ok());
  EXPECT_EQ(mine->GetAccessToken().token, "");
  EXPECT_EQ(mine->GetRefreshToken(), "rt-bob");
}

TEST_F(ConfigTest, SaveAccessTokenForThisSession_UnreadableCacheFile_SkipsMerge) {
  auto mine = Load();
  ASSERT_TRUE(mine->SaveRefreshToken("ann", "rt").ok());
  WriteFile(cachePath_, "contexts: [\n");
  ASSERT_TRUE(mine->SaveAccessTokenForThisSession("t", kT0 + hours(1)).ok());
  EXPECT_EQ(ReadFile(cachePath_), "contexts: [\n");
  EXPECT_EQ(mine->GetAccessToken().token, "t");
}

TEST_F(ConfigTest, Save_ThroughSymlink_WritesTargetOwnerOnly) {
  fs::path real = home_ / "dotfiles" / "vexa.yaml";
  WriteFile(real, "version: v1\n");
  ::chmod(real.c_str(), 0644);
  fs::create_directories(configPath_.parent_path());
  fs::create_symlink(real, configPath_);
  auto c = Load();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->SetProject("p").ok());
  EXPECT_TRUE(fs::is_symlink(configPath_));
  EXPECT_NE(ReadFile(real).find("project: p"), std::string::npos);
  EXPECT_EQ(ModeOf(real), 0600);
  // Nothing but the target was left beside it.
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(real.parent_path())) ++n;
  EXPECT_EQ(n, 1u);
}

TEST_F(ConfigTest, Save_GoesThroughAtomicRename) {
  auto c = Load();
  ASSERT_TRUE(c);
  auto saved = fsutil::rename;
  std::vector<std::string> targets;
  fsutil::rename = [&](const std::string&, const std::string& to) -> Result<void> {
    targets.push_back(to);
    return Error("rename refused");
  };
  auto r = c->SetProject("p");
  fsutil::rename = saved;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("unable to save config: ", 0), 0u) << r.error().message();
  EXPECT_EQ(targets, std::vector<std::string>{configPath_.string()});
  // The failed save left the old (empty) file whole, and the change in memory.
  EXPECT_EQ(ReadFile(configPath_), "");
  EXPECT_EQ(c->GetProjectID(), "p");
}

TEST_F(ConfigTest, Concurrent_ReadersAndWriters) {
  auto c = Load();
  ASSERT_TRUE(c);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        if (t % 2 == 0) {
          (void)c->SetConfig("k" + std::to_string(t), std::to_string(i));
        } else {
          (void)c->GetConfig("k0");
          (void)c->ListContexts();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  auto reloaded = Load();
  EXPECT_EQ(reloaded->GetConfig("k0"), "19");
  EXPECT_EQ(reloaded->GetConfig("k2"), "19");
}

// Two programs loaded the files before either changed them: each change is made to the files
// as they are when it is made, so neither program drops the other's.
TEST_F(ConfigTest, TwoPrograms_KeepEachOthersChanges) {
  auto first = Load();
  auto second = Load();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->SetConfig("a", "1").ok());
  ASSERT_TRUE(second->SetConfig("b", "2").ok());
  ASSERT_TRUE(first->SaveGrafanaHostname("g").ok());
  ASSERT_TRUE(second->UpdateOrganizationCache({{"o1", "Acme", kT0}}).ok());
  ASSERT_TRUE(first->SaveAccessToken("t", kT0 + hours(1)).ok());
  ASSERT_TRUE(second->SaveHost("api.example.test", false).ok());

  auto after = Load();
  EXPECT_EQ(after->ListConfig(), (std::map<std::string, std::string>{
                                     {"a", "1"}, {"b", "2"}, {"api-server-host", "api.example.test"}}));
  EXPECT_EQ(after->GetGrafanaHostname(), "g");
  EXPECT_EQ(after->GetOrganizationCache().size(), 1u);
  EXPECT_EQ(after->GetAccessToken().token, "t");
  // A change to a file also brings in what the other program had changed in it.
  EXPECT_EQ(first->GetOrganizationCache().size(), 1u);

  // Another program switches the current context; this one keeps changing its own.
  ASSERT_TRUE(second->UseContext("staging").ok());
  ASSERT_TRUE(first->SetConfig("c", "3").ok());
  auto last = Load();
  EXPECT_EQ(last->CurrentContext(), "staging");
  auto pinned = Load("default");
  EXPECT_EQ(pinned->GetConfig("c"), "3");
  EXPECT_EQ(pinned->GetConfig("a"), "1");
}

// Twenty programs setting a key each at the same moment.
TEST_F(ConfigTest, ManyProcesses_SettingAtOnce_KeepEveryKey) {
  ASSERT_TRUE(Load());
  constexpr int kWriters = 20;
  std::vector<pid_t> children;
  for (int i = 0; i < kWriters; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = false;
      try {
        auto c = Config::New(configPath_, cachePath_, "");
        ok = c.ok() && (*c)->SetConfig("k" + std::to_string(i), "v" + std::to_string(i)).ok() &&
             (*c)->SetCache("c" + std::to_string(i), "w").ok();
      } catch (...) {
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  auto after = Load();
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_EQ(after->GetConfig("k" + std::to_string(i)), "v" + std::to_string(i)) << i;
    EXPECT_EQ(after->GetCache("c" + std::to_string(i)), "w") << i;
  }
  // The locks went with their changes.
  EXPECT_FALSE(fs::exists(configPath_.string() + ".lock"));
  EXPECT_FALSE(fs::exists(cachePath_.string() + ".lock"));
}

TEST_F(ConfigTest, LockedFile_WaitsBoundedAndNamesTheLock) {
  auto c = Load();
  ASSERT_TRUE(c);
  FileLockWait = std::chrono::milliseconds(50);
  const std::string lock = configPath_.string() + ".lock";

  // A program that died in the middle of a change: its lock is broken at once.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  WriteFile(lock, std::to_string(dead) + "\n");
  ASSERT_TRUE(c->SetConfig("k", "v").ok());
  EXPECT_FALSE(fs::exists(lock));

  // A program still at it.
  WriteFile(lock, std::to_string(::getpid()) + "\n");
  auto r = c->SetConfig("k", "w");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "unable to lock " + configPath_.string() + ": timed out waiting for lock " +
                                     lock + " (0s old) held by process " + std::to_string(::getpid()));
  EXPECT_EQ(Load()->GetConfig("k"), "v");
  fs::remove(lock);
}

}  // namespace
}  // namespace vexa::config
