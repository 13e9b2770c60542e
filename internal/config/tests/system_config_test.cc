// Tests of the machine-wide settings: defaults, "none" switches, the settings path.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/config/system_config.h"

namespace vexa::config {
namespace {

namespace fs = std::filesystem;

class SystemConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/system_config_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  SystemConfig LoadText(const std::string& text, std::string* warnings = nullptr) {
    std::ofstream(dir_ / "config.yml") << text;
    std::ostringstream w;
    SystemConfig c = LoadSystemConfig((dir_ / "config.yml").string(), w);
    if (warnings != nullptr) *warnings = w.str();
    return c;
  }
  fs::path dir_;
};

TEST_F(SystemConfigTest, MissingFile_Defaults) {
  std::ostringstream w;
  SystemConfig c = LoadSystemConfig((dir_ / "absent.yml").string(), w);
  EXPECT_EQ(w.str(), "");
  SystemConfig d = DefaultSystemConfig();
  EXPECT_FALSE(c.CodeTemplatesURL.empty());
  EXPECT_EQ(c.CodeTemplatesURL, d.CodeTemplatesURL);
  EXPECT_EQ(c.ContextURL, d.ContextURL);
  EXPECT_EQ(c.ContextSubDir, "vexa-context");
  EXPECT_TRUE(c.ContextEnabled());
  EXPECT_FALSE(c.AdditionalConstitutionEnabled());
  EXPECT_FALSE(c.GovernancePolicyEnabled());
  EXPECT_FALSE(c.GovernanceBaselineEnabled());
  EXPECT_EQ(c.GovernanceCorpus(), "");
}

TEST_F(SystemConfigTest, Switches) {
  struct Case {
    const char* name;
    const char* text;
    bool context, constitution, policy, baseline;
    const char* corpus;
  };
  const Case cases[] = {
      {"context url none", "context-url: none\n", false, false, false, false, ""},
      {"context subdir none", "context-subdir: none\n", false, false, false, false, ""},
      {"context url None is an address", "context-url: None\n", true, false, false, false, ""},
      {"all set",
       "additional-constitution-url: https://c.example.test/c.md\n"
       "governance-policy-url: https://p.example.test/p.yaml\n"
       "governance-baseline-url: https://b.example.test/repo\n"
       "governance-corpus-dir: /srv/corpus\n"
       "unknown-key: ignored\n",
       true, true, true, true, "/srv/corpus"},
      {"all none",
       "additional-constitution-url: none\ngovernance-policy-url: none\n"
       "governance-baseline-url: none\ngovernance-corpus-dir: none\n",
       true, false, false, false, ""},
      {"None with capital N", "governance-policy-url: None\n", true, false, true, false, ""},
      {"padded none", "governance-policy-url: ' none'\n", true, false, true, false, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string warnings;
    SystemConfig c = LoadText(tc.text, &warnings);
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(c.ContextEnabled(), tc.context);
    EXPECT_EQ(c.AdditionalConstitutionEnabled(), tc.constitution);
    EXPECT_EQ(c.GovernancePolicyEnabled(), tc.policy);
    EXPECT_EQ(c.GovernanceBaselineEnabled(), tc.baseline);
    EXPECT_EQ(c.GovernanceCorpus(), tc.corpus);
  }
}

TEST_F(SystemConfigTest, EmptyValuesMeanDefaultsForTheFirstThree) {
  SystemConfig c = LoadText(
      "code-templates-url: ''\ncontext-url: \ncontext-subdir: ''\n"
      "governance-policy-url: ''\n");
  SystemConfig d = DefaultSystemConfig();
  EXPECT_EQ(c.CodeTemplatesURL, d.CodeTemplatesURL);
  EXPECT_EQ(c.ContextURL, d.ContextURL);
  EXPECT_EQ(c.ContextSubDir, "vexa-context");
  EXPECT_FALSE(c.GovernancePolicyEnabled());

  SystemConfig set = LoadText("code-templates-url: https://t.example.test/x.json\n");
  EXPECT_EQ(set.CodeTemplatesURL, "https://t.example.test/x.json");
}

TEST_F(SystemConfigTest, BadYaml_WarnsAndKeepsDefaults) {
  std::string warnings;
  SystemConfig c = LoadText("context-url: [unclosed\n", &warnings);
  std::string prefix = "Warning: failed to parse " + (dir_ / "config.yml").string() + ": ";
  EXPECT_EQ(warnings.rfind(prefix, 0), 0u) << warnings;
  EXPECT_EQ(warnings.back(), '\n');
  EXPECT_EQ(c.ContextURL, DefaultSystemConfig().ContextURL);

  // A type error keeps what did decode.
  c = LoadText("governance-corpus-dir: /srv/c\ncontext-url: {a: b}\n", &warnings);
  EXPECT_EQ(warnings.rfind(prefix, 0), 0u) << warnings;
  EXPECT_EQ(c.GovernanceCorpus(), "/srv/c");
}

TEST_F(SystemConfigTest, Path_FromProgramDataElseEtc) {
  const char* saved = std::getenv("ProgramData");
  std::string keep = saved ? saved : "";
  setenv("ProgramData", "/data/pd/", 1);
  EXPECT_EQ(SystemConfigPath(), "/data/pd/vexa/config.yml");
  setenv("ProgramData", "", 1);
  EXPECT_EQ(SystemConfigPath(), "/etc/vexa/config.yml");
  unsetenv("ProgramData");
  EXPECT_EQ(SystemConfigPath(), "/etc/vexa/config.yml");
  if (saved) setenv("ProgramData", keep.c_str(), 1);
}

TEST_F(SystemConfigTest, GetSystemConfig_LoadsOnce) {
  fs::create_directories(dir_ / "vexa");
  std::ofstream(dir_ / "vexa" / "config.yml") << "governance-corpus-dir: /first\n";
  setenv("ProgramData", dir_.c_str(), 1);
  const SystemConfig& first = GetSystemConfig();
  std::ofstream(dir_ / "vexa" / "config.yml") << "governance-corpus-dir: /second\n";
  const SystemConfig& second = GetSystemConfig();
  unsetenv("ProgramData");
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(second.GovernanceCorpus(), "/first");
}

}  // namespace
}  // namespace vexa::config
