// `vexa code context-update` as a user runs it: the SDK context fetched from a documentation
// host on loopback into the folder the machine-wide settings name, and the old context kept
// whole when the new one cannot be unpacked.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "test/e2e/vexa_process.h"
#include "test/support/loopback_server.h"
#include "test/support/net.h"
#include "test/support/zip_writer.h"

namespace vexa::e2e {
namespace {

// Every file below `dir` with its content, by path relative to it.
std::map<std::string, std::string> Tree(const Home& home, const std::string& dir) {
  std::map<std::string, std::string> out;
  std::string base = home.path() + "/" + dir;
  if (!std::filesystem::exists(base)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(base)) {
    std::string rel = std::filesystem::relative(e.path(), base).string();
    out[rel] = e.is_directory() ? "/" : home.Read(dir + "/" + rel);
  }
  return out;
}

class CodeContextUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    server.srv.Get("/ctx.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_header("Last-Modified", "Wed, 16 Dec 2026 10:00:00 GMT");
      res.set_content(archive, "application/zip");
    });
    server.Start();
  }
  // Machine-wide settings naming the loopback archive, plus `extra` lines.
  std::map<std::string, std::string> Settings(const std::string& extra = "") {
    home.Write("programdata/vexa/config.yml", "context-url: " + server.Url("/ctx.zip") + "\n" + extra);
    return {{"ProgramData", home.path() + "/programdata"}};
  }

  Home home;
  testsupport::LoopbackServer server;
  std::string archive;
};

TEST_F(CodeContextUpdate, UnpacksIntoTheConfiguredFolder_RecordsTheDownload) {
  archive = testsupport::MakeZip({{"guide/", ""}, {"guide/intro.md", "hello"}});
  const std::string dir = home.path() + "/proj";
  home.Write("proj/docs-ctx/stale.md", "old");
  ProcessRun r = RunVexa(home, {"code", "context-update", dir, "--assistant", "none-such"},
                         Settings("context-subdir: docs-ctx\n"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "AI Assistance context updated in directory '" + dir +
                       "/docs-ctx'.\nWarning: unknown assistant tool 'none-such', skipping assistant file updates\n");
  EXPECT_EQ(Tree(home, "proj/docs-ctx"), (std::map<std::string, std::string>{{"guide", "/"}, {"guide/intro.md", "hello"}}));
  // The backup went once the new context was in place.
  EXPECT_FALSE(std::filesystem::exists(dir + "/docs-ctx.bak"));
  std::string md = home.Read("proj/.vexa/download-metadata.json");
  EXPECT_NE(md.find("\"context\": {"), std::string::npos) << md;
  EXPECT_NE(md.find("\"last_modified\": \"Wed, 16 Dec 2026 10:00:00 GMT\""), std::string::npos) << md;
  EXPECT_NE(md.find("\"source_url\": \"" + server.Url("/ctx.zip") + "\""), std::string::npos) << md;
}

TEST_F(CodeContextUpdate, ArchiveLeavingTheFolder_OldContextRestoredWhole) {
  archive = testsupport::MakeZip({{"ok.md", "new"}, {"a/../../x", "evil"}});
  const std::string dir = home.path() + "/proj";
  home.Write("proj/vexa-context/old.md", "old");
  home.Write("proj/vexa-context/sub/deep.md", "deep");
  auto before = Tree(home, "proj/vexa-context");
  ProcessRun r = RunVexa(home, {"code", "ai-assistance-update", dir}, Settings());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Restored context directory from backup '" + dir + "/vexa-context.bak'\n");
  EXPECT_EQ(r.err, "Error: failed to download Vexa AI Context: error downloading Vexa AI Context: error extracting "
                   "file a/../../x: illegal file path: " + dir + "/vexa-context/a/../../x\n");
  EXPECT_EQ(Tree(home, "proj/vexa-context"), before);
  EXPECT_FALSE(std::filesystem::exists(dir + "/vexa-context.bak"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/x"));
}

TEST_F(CodeContextUpdate, AsksAboutAssistantFiles_BacksUpUnderTheNextFreeName) {
  archive = testsupport::MakeZip({{"a.md", "a"}});
  const std::string dir = home.path() + "/proj";
  home.Write("proj/vexa-context/a.md", "old");
  home.Write("proj/vexa-context.bak/kept.md", "an earlier backup");
  ProcessRun r = RunVexa(home, {"code", "context-update", dir}, Settings(), "n\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "AI Assistance context updated in directory '" + dir +
                       "/vexa-context'.\nWould you like to download AI assistant files (CLAUDE.md, AGENTS.md)? [y/N]: ");
  EXPECT_EQ(home.Read("proj/vexa-context/a.md"), "a");
  EXPECT_EQ(home.Read("proj/vexa-context.bak/kept.md"), "an earlier backup");
  EXPECT_FALSE(std::filesystem::exists(dir + "/vexa-context.bak_1"));
}

// The tool's name is taken in any case; the assistant files are fetched from the documentation
// host (unreachable here through a proxy that refuses), and the backup goes either way.
TEST_F(CodeContextUpdate, AssistantNames_AnyCase_BackupGoesEvenWhenTheFilesFail) {
  archive = testsupport::MakeZip({{"a.md", "a"}});
  const std::string dir = home.path() + "/proj";
  home.Write("proj/vexa-context/a.md", "old");
  auto env = Settings();
  env["HTTPS_PROXY"] = "http://127.0.0.1:" + std::to_string(testsupport::FreePort());
  ProcessRun r = RunVexa(home, {"code", "context-update", dir, "--assistant", "Claude-Code", "--force"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "AI Assistance context updated in directory '" + dir + "/vexa-context'.\n");
  EXPECT_TRUE(r.err.starts_with("Error: failed to update assistant files: failed to download CLAUDE.md: failed to "
                                "download from https://docs.vexa.dev/CLAUDE.md: "))
      << r.err;
  EXPECT_EQ(home.Read("proj/vexa-context/a.md"), "a");
  EXPECT_FALSE(std::filesystem::exists(dir + "/vexa-context.bak"));

  r = RunVexa(home, {"code", "context-update", dir, "--assistant", "copilot"}, Settings());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("Warning: unknown assistant tool 'copilot', skipping assistant file updates\n")) << r.out;
}

TEST_F(CodeContextUpdate, Refusals) {
  home.Write("proj/vexa-context", "a file");
  struct Case {
    std::vector<std::string> args;
    std::string settings;
    std::string err;
  } cases[] = {
      {{"code", "context-update"}, "", "Error: please provide the target directory as an argument\n"},
      {{"code", "context-update", "a", "b"}, "", "Error: please provide the target directory as an argument\n"},
      {{"code", "context-update", home.path() + "/proj"}, "context-subdir: none\n",
       "Error: context download is disabled in system configuration\n"},
      {{"code", "context-update", home.path() + "/proj"}, "",
       "Error: the specified directory does not exist or is not a directory: " + home.path() + "/proj/vexa-context\n"},
  };
  for (const auto& c : cases) {
    ProcessRun r = RunVexa(home, c.args, Settings(c.settings));
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
}

}  // namespace
}  // namespace vexa::e2e
