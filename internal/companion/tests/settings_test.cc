// The console settings document and what is read from it: edits that keep member order and
// never lose a concurrent change, the console mode and the feature states.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/companion/consolemode/consolemode.h"
#include "internal/companion/features/features.h"
#include "internal/companion/profilesfile/profilesfile.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-settings-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/canvas/profiles.json";
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& content) {
    fs::create_directories(dir_ + "/canvas");
    std::ofstream(path_) << content;
  }
  std::string Content() const { return fsutil::ReadFile(path_).value_or(""); }
  std::string dir_, path_;
};

Result<std::string> Str(const std::string& s) { return nlohmann::json(s).dump(); }

TEST_F(SettingsTest, Edit_KeepsOrderAndRawValues_AppendsAndNests) {
  Write(R"({"zeta": 1.50, "ask": {"engine": "x"}, "alpha": "a<b"})");
  ASSERT_TRUE(profilesfile::Edit(path_, [](profilesfile::Doc& doc) -> Result<void> {
    VEXA_CHECK(doc.Set({"ask", "model"}, Str("m")));
    VEXA_CHECK(doc.Set({"zeta"}, Result<std::string>("2")));
    return doc.Set({"projects", "roots"}, Result<std::string>("[\"/p\"]"));
  }).ok());
  EXPECT_EQ(Content(),
            "{\n"
            "  \"zeta\": 2,\n"
            "  \"ask\": {\n"
            "    \"engine\": \"x\",\n"
            "    \"model\": \"m\"\n"
            "  },\n"
            "  \"alpha\": \"a<b\",\n"
            "  \"projects\": {\n"
            "    \"roots\": [\n"
            "      \"/p\"\n"
            "    ]\n"
            "  }\n"
            "}\n");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsTest, Edit_SavesOnlyAChange_AndNothingAfterAnError) {
  const std::string original = R"({"a": 1.0,   "b": [1, 2]})";
  Write(original);
  // Setting a value to what it is changes no compact form: the file is left as it was.
  ASSERT_TRUE(profilesfile::Edit(path_, [](profilesfile::Doc& doc) {
    return doc.Set({"a"}, Result<std::string>("1.0"));
  }).ok());
  EXPECT_EQ(Content(), original);
  auto failed = profilesfile::Edit(path_, [](profilesfile::Doc& doc) -> Result<void> {
    VEXA_CHECK(doc.Set({"c"}, Result<std::string>("3")));
    return Error("changed my mind");
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "changed my mind");
  EXPECT_EQ(Content(), original);
}

TEST_F(SettingsTest, Set_Errors) {
  profilesfile::Doc doc;
  doc.members = {{"a", "5"}};
  struct Case {
    std::vector<std::string> keys;
    Result<std::string> value;
    std::string error;
  } cases[] = {
      {{}, Result<std::string>("1"), "no member is named"},
      {{"a", "b"}, Result<std::string>("1"), "a: the member is not an object"},
      {{"x"}, Result<std::string>(Error("json: unsupported value: NaN")),
       "x: json: unsupported value: NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = doc.Set(c.keys, c.value);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST_F(SettingsTest, Remove_DescendsIntoObjects) {
  auto members = profilesfile::Members(R"({"a":{"b":1,"c":2},"d":3})");
  ASSERT_TRUE(members.ok());
  auto [nested, removed] = profilesfile::remove(*members, {"a", "b"});
  EXPECT_TRUE(removed);
  EXPECT_EQ(*profilesfile::Compact(nested), R"({"a":{"c":2},"d":3})");
  auto [same, none] = profilesfile::remove(nested, {"a", "zz"});
  EXPECT_FALSE(none);
  EXPECT_EQ(*profilesfile::Compact(same), R"({"a":{"c":2},"d":3})");
  auto [top, gone] = profilesfile::remove(same, {"d"});
  EXPECT_TRUE(gone);
  EXPECT_EQ(*profilesfile::Compact(top), R"({"a":{"c":2}})");
}

TEST_F(SettingsTest, ReadAndEdit_OfMissingOrBrokenDocuments) {
  auto missing = profilesfile::Read(path_);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error()));
  Write("[1, 2]");
  auto not_object = profilesfile::Edit(path_, [](profilesfile::Doc&) { return Ok(); });
  ASSERT_FALSE(not_object.ok());
  EXPECT_TRUE(not_object.error().message().starts_with("cannot read " + path_ + ": "));
}

TEST_F(SettingsTest, TwoProcessesEditingAtOnce_LoseNeitherChange) {
  constexpr int kEdits = 40;
  Write("{}\n");
  pid_t children[2];
  for (int child = 0; child < 2; ++child) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kEdits; ++i) {
        auto r = profilesfile::Edit(path_, [&](profilesfile::Doc& doc) {
          std::string key = "p" + std::to_string(child) + "-" + std::to_string(i);
          return doc.Set({"edits", key}, Result<std::string>(std::to_string(i)));
        });
        if (!r.ok()) ::_exit(1);
      }
      ::_exit(0);
    }
    children[child] = pid;
  }
  for (pid_t pid : children) {
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  auto doc = nlohmann::json::parse(Content());
  EXPECT_EQ(doc["edits"].size(), 2u * kEdits);
  EXPECT_FALSE(fs::exists(path_ + ".lock"));
}

TEST_F(SettingsTest, Ask_DefaultsAndInvalidDocuments) {
  EXPECT_EQ(profilesfile::Ask(path_).Claude, "claude");
  Write(R"({"ask": {"engine": "acp", "model": "m1", "agent": ["agent", "--stdio"]}})");
  auto ask = profilesfile::Ask(path_);
  EXPECT_EQ(ask.Engine, "acp");
  EXPECT_EQ(ask.Claude, "claude");
  EXPECT_EQ(ask.Model, "m1");
  EXPECT_EQ(profilesfile::AskAgent(path_), (std::vector<std::string>{"agent", "--stdio"}));
  Write(R"({"ask": {"engine": 5, "claude": "/bin/claude"}})");
  EXPECT_EQ(profilesfile::Ask(path_).Engine, "");
  EXPECT_EQ(profilesfile::Ask(path_).Claude, "claude");
  EXPECT_TRUE(profilesfile::AskAgent(path_).empty());
}

TEST_F(SettingsTest, ConsoleMode) {
  struct Case {
    std::string doc;  // "" for a missing document
    std::string build, mode, source, error;
  } cases[] = {
      {"", "", "production-rd", "build", ""},
      {"", "1.4.0", "production", "build", ""},
      {"", "1.5.0-dev.3", "production-rd", "build", ""},
      {"", "unset", "production-rd", "build", ""},
      {R"({"console":{"mode":"demo"}})", "1.4.0", "production", "build", ""},
      {R"({"console":{"mode":"production-rd"}})", "1.4.0", "production-rd", "setting", ""},
      {R"({"console":{"mode":"production"}})", "dev", "production", "setting", ""},
      {R"({"console":{"mode":"staging"}})", "1.4.0", "", "",
       "console.mode in PATH is 'staging'; it is production or production-rd"},
      {"{oops", "1.4.0", "", "", "cannot read PATH: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc + " / " + c.build);
    fs::remove(path_);
    if (!c.doc.empty()) Write(c.doc);
    auto got = consolemode::Read(path_, c.build);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      std::string want = c.error;
      if (size_t at = want.find("PATH"); at != std::string::npos) want.replace(at, 4, path_);
      EXPECT_TRUE(got.error().message().starts_with(want)) << got.error().message();
      EXPECT_FALSE(got.error().status().has_value());
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->mode.text, c.mode);
    EXPECT_EQ(got->source, c.source);
    EXPECT_EQ(got->mode.Explains(), c.mode == "production-rd");
  }
}

TEST_F(SettingsTest, TraceReadsAddress) {
  struct Case {
    std::string doc, feature, address, error;
  } cases[] = {
      {"", "traces", "", ""},
      {R"({"console":{"features":{"traces":false}}})", "traces", "", ""},
      {R"({"console":{"features":{"traces":true}}})", "traces", "", ""},
      {R"({"console":{"features":{"traces":{"enabled":true,"url":" http://127.0.0.1:9000// "}}}})",
       "traces", "http://127.0.0.1:9000", ""},
      {R"({"console":{"features":{"traces":{"enabled":false,"url":"http://x"}}}})", "traces", "",
       ""},
      {R"({"console":{"features":{"traces":{"url":"http://t"},"human-history":true}}})",
       "human-history", "http://t", ""},
      {R"({"console":{"features":{"human-history":{"enabled":true,"url":"https://h/"}}}})",
       "human-history", "https://h", ""},
      {R"({"console":{"features":{"traces":{"enabled":true,"url":"ftp://x"}}}})", "traces", "",
       "the trace reads address 'ftp://x' in PATH is not an http URL"},
      {R"({"console":{"features":{"traces":{"enabled":true,"url":7}}}})", "traces", "",
       "console.features.traces.url is 7; it is a string"},
      {R"({"console":{"features":{"traces":"yes"}}})", "traces", "",
       "console.features.traces is \"yes\"; it is true, false or an object with \"enabled\": true "
       "or false in PATH"},
      {R"({"console":{"features":[1]}})", "traces", "",
       "console.features in PATH is not an object of feature ids: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc + " / " + c.feature);
    fs::remove(path_);
    if (!c.doc.empty()) Write(c.doc);
    auto got = features::TraceReads(path_, c.feature);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      std::string want = c.error;
      if (size_t at = want.find("PATH"); at != std::string::npos) want.replace(at, 4, path_);
      EXPECT_TRUE(got.error().message().starts_with(want)) << got.error().message();
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.address);
  }
}

}  // namespace
}  // namespace vexa::companion
