// The SDK context and the assistant files: safe unpacking of hostile archives, downloads that
// never leave a torn or linked file behind, the context folder's backup names, and the prompts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "internal/codetool/codetool.h"
#include "internal/codetool/tests/codetool_fixture.h"
#include "internal/sdd/resources.h"
#include "test/support/loopback_server.h"
#include "test/support/zip_writer.h"

namespace vexa::codetool {
namespace {

using testing::Present;
using testing::ReadText;
using testing::WriteText;
using testsupport::MakeZip;

class ContextTest : public testing::Scratch {};

TEST(CodeTool, IsValidDirName) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {{"", false},    {".", false},     {"..", false},     {"a/b", false},   {"a\\b", false},
               {"/abs", false}, {"shop", true},   {"my-shop.v2", true}, {"..cache", true}};
  for (const auto& c : cases) EXPECT_EQ(isValidDirName(c.name), c.valid) << c.name;
}

TEST_F(ContextTest, Extract_FoldersAndFilesInAnyOrder) {
  std::string target = root + "/ctx";
  auto ok = downloadAndExtractVexaJavaContextCommand(
      target, MakeZip({{"docs/a/b.md", "B"}, {"docs/", ""}, {"top.md", "T"}, {"empty/", ""}, {"docs/c.md", "C"}}));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ReadText(target + "/docs/a/b.md"), "B");
  EXPECT_EQ(ReadText(target + "/docs/c.md"), "C");
  EXPECT_EQ(ReadText(target + "/top.md"), "T");
  // A folder entry only makes its parent: an empty one leaves no folder.
  EXPECT_FALSE(Present(target + "/empty"));
}

TEST_F(ContextTest, Extract_RefusesNamesOutsideTheTarget_KeepsWhatCameBefore) {
  struct Case {
    std::string name;
  } cases[] = {{"../x"}, {"a/../../x"}, {"/etc/x"}, {"."}, {"./"}};
  for (const auto& c : cases) {
    std::string target = root + "/t" + std::to_string(&c - cases);
    auto got = downloadAndExtractVexaJavaContextCommand(target, MakeZip({{"first.md", "1"}, {c.name, "evil"}}));
    ASSERT_FALSE(got.ok()) << c.name;
    std::string dest = target + "/" + c.name;
    EXPECT_EQ(got.error().message(),
              "error extracting file " + c.name + ": illegal file path: " + dest)
        << c.name;
    EXPECT_EQ(ReadText(target + "/first.md"), "1") << c.name;
  }
  EXPECT_FALSE(Present(root + "/x"));
}

TEST_F(ContextTest, Extract_NeverWritesThroughALink) {
  std::string outside = root + "/outside";
  std::filesystem::create_directories(outside);
  WriteText(outside + "/f.md", "mine");
  // A folder on the way that is a link is refused by name.
  std::string target = root + "/ctx";
  std::filesystem::create_directories(target);
  std::filesystem::create_directory_symlink(outside, target + "/sub");
  auto got = downloadAndExtractVexaJavaContextCommand(target, MakeZip({{"sub/f.md", "evil"}}));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "error extracting file sub/f.md: " + target + "/sub is a symbolic link");
  EXPECT_EQ(ReadText(outside + "/f.md"), "mine");

  // A file at the destination that is a link is replaced by a plain file.
  std::filesystem::create_symlink(outside + "/f.md", target + "/f.md");
  ASSERT_TRUE(downloadAndExtractVexaJavaContextCommand(target, MakeZip({{"f.md", "new"}})).ok());
  EXPECT_FALSE(std::filesystem::is_symlink(target + "/f.md"));
  EXPECT_EQ(ReadText(target + "/f.md"), "new");
  EXPECT_EQ(ReadText(outside + "/f.md"), "mine");

  // The target itself may not be a link either.
  std::filesystem::create_directory_symlink(outside, root + "/linked");
  got = downloadAndExtractVexaJavaContextCommand(root + "/linked", MakeZip({{"g.md", "evil"}}));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "error extracting file g.md: " + root + "/linked is a symbolic link");
  EXPECT_FALSE(Present(outside + "/g.md"));
}

TEST_F(ContextTest, Extract_NotAnArchive) {
  auto got = downloadAndExtractVexaJavaContextCommand(root + "/ctx", "this is no zip");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().message().starts_with("failed to create zip reader: ")) << got.error().message();
}

// A documentation host on loopback.
class DocsServer {
 public:
  DocsServer() {
    server.srv.Get("/ctx.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_header("Last-Modified", "Wed, 16 Dec 2026 10:00:00 GMT");
      res.set_header("ETag", "\"v1\"");
      res.set_content(archive, "application/zip");
    });
    server.srv.Get("/CLAUDE.md", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("claude guidance", "text/markdown");
    });
    server.srv.Get("/AGENTS.md", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("agents guidance", "text/markdown");
    });
    server.srv.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // Promises more than it sends, then hangs up.
    server.srv.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;
        sink.write("partial", 7);
        return true;
      });
    });
    server.Start();
  }
  std::string archive;
  testsupport::LoopbackServer server;
};

TEST_F(ContextTest, DownloadContext_UnpacksAndRecordsTheSource) {
  DocsServer docs;
  docs.archive = MakeZip({{"guide/intro.md", "hello"}});
  config::SystemConfig settings = config::DefaultSystemConfig();
  std::string url = docs.server.Url("/ctx.zip");
  settings.ContextURL = "http://user:secret@" + url.substr(std::string("http://").size()) + "?token=abc";
  std::string project = root + "/proj";
  ASSERT_TRUE(downloadVexaAIContext(project + "/vexa-context", settings).ok());
  EXPECT_EQ(ReadText(project + "/vexa-context/guide/intro.md"), "hello");
  auto md = sdd::ReadDownloadMetadata(project);
  ASSERT_EQ(md.count("context"), 1u);
  EXPECT_EQ(md["context"].last_modified, "Wed, 16 Dec 2026 10:00:00 GMT");
  EXPECT_EQ(md["context"].etag, "\"v1\"");
  EXPECT_EQ(md["context"].source_url, url);
}

TEST_F(ContextTest, DownloadContext_SwitchedOffOrFailing) {
  DocsServer docs;
  config::SystemConfig settings = config::DefaultSystemConfig();
  settings.ContextURL = "none";
  ASSERT_TRUE(downloadVexaAIContext(root + "/p/ctx", settings).ok());
  EXPECT_FALSE(Present(root + "/p"));

  settings.ContextURL = docs.server.Url("/missing");
  auto got = downloadVexaAIContext(root + "/p/ctx", settings);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "error downloading Vexa AI Context: received status code 404");

  // A transport failure names the address in its shown form only.
  settings.ContextURL = "http://u:p@127.0.0.1:1/ctx.zip";
  got = downloadVexaAIContext(root + "/p/ctx", settings);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().message().starts_with("error downloading Vexa AI Context: ")) << got.error().message();
  EXPECT_EQ(got.error().message().find("u:p"), std::string::npos) << got.error().message();
}

TEST_F(ContextTest, DownloadFile_BadStatusLeavesNoFile_CutBodyKeepsThePreviousOne) {
  DocsServer docs;
  std::string dest = root + "/CLAUDE.md";
  auto got = downloadFile(docs.server.Url("/missing"), dest);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "bad status: 404 Not Found");
  EXPECT_FALSE(Present(dest));

  WriteText(dest, "previous");
  got = downloadFile(docs.server.Url("/cut"), dest);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().message().starts_with("failed to write file " + dest + ": ")) << got.error().message();
  EXPECT_EQ(ReadText(dest), "previous");
  // No temporary file stays behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root)) ++entries;
  EXPECT_EQ(entries, 1u);  // CLAUDE.md alone

  got = downloadFile("http://u:p@127.0.0.1:1/x", dest);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().message().starts_with("failed to download from http://127.0.0.1:1/x: "))
      << got.error().message();
  EXPECT_EQ(got.error().message().find("u:p"), std::string::npos);
}

TEST_F(ContextTest, DownloadFile_ReplacesAPlantedLink) {
  DocsServer docs;
  std::string outside = root + "/outside.md";
  WriteText(outside, "mine");
  std::string dest = root + "/CLAUDE.md";
  std::filesystem::create_symlink(outside, dest);
  auto got = downloadFile(docs.server.Url("/CLAUDE.md"), dest);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_FALSE(std::filesystem::is_symlink(dest));
  EXPECT_EQ(ReadText(dest), "claude guidance");
  EXPECT_EQ(ReadText(outside), "mine");
}

class AssistantFilesTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    saved_claude_ = ClaudeMDURL();
    saved_agents_ = AgentsMDURL();
    ClaudeMDURL() = docs.server.Url("/CLAUDE.md");
    AgentsMDURL() = docs.server.Url("/AGENTS.md");
  }
  void TearDown() override {
    ClaudeMDURL() = saved_claude_;
    AgentsMDURL() = saved_agents_;
    ContextTest::TearDown();
  }
  DocsServer docs;

 private:
  std::string saved_claude_, saved_agents_;
};

TEST_F(AssistantFilesTest, Download_ByTool_RecordsEachFile) {
  ASSERT_TRUE(downloadAssistantFiles(root, assistantTool::Generic).ok());
  EXPECT_FALSE(Present(root + "/CLAUDE.md"));
  EXPECT_EQ(ReadText(root + "/AGENTS.md"), "agents guidance");
  ASSERT_TRUE(downloadAssistantFiles(root, assistantTool::ClaudeCode).ok());
  EXPECT_EQ(ReadText(root + "/CLAUDE.md"), "claude guidance");
  auto md = sdd::ReadDownloadMetadata(root);
  EXPECT_EQ(md.count("claude_md"), 1u);
  EXPECT_EQ(md.count("agents_md"), 1u);
  ASSERT_TRUE(downloadAssistantFiles(root + "/none", assistantTool::Copilot).ok());
  EXPECT_FALSE(Present(root + "/none"));

  AgentsMDURL() = docs.server.Url("/missing");
  auto got = downloadAssistantFiles(root, assistantTool::Generic);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "failed to download AGENTS.md: bad status: 404 Not Found");
}

TEST_F(AssistantFilesTest, Update_AsksForEachExistingFile_UnlessForced) {
  WriteText(root + "/CLAUDE-VEXA.md", "old claude");
  WriteText(root + "/AGENTS.md", "old agents");
  struct Case {
    bool force;
    std::string answers;
    std::string claude, agents, out;
  } cases[] = {
      {false, "yes\ny\n", "old claude", "agents guidance",
       "File '" + root + "/CLAUDE-VEXA.md' already exists. Overwrite? [y/N]: Skipping CLAUDE-VEXA.md (user declined "
       "overwrite)\nFile '" + root + "/AGENTS.md' already exists. Overwrite? [y/N]: Downloaded AGENTS.md\n"},
      {true, "", "claude guidance", "agents guidance", "Downloaded CLAUDE-VEXA.md\nDownloaded AGENTS.md\n"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.answers);
    std::ostringstream out;
    auto got = updateAssistantFiles(root, assistantTool::ClaudeCode, "CLAUDE-VEXA.md", "AGENTS.md", c.force, in, out);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(ReadText(root + "/CLAUDE-VEXA.md"), c.claude);
    EXPECT_EQ(ReadText(root + "/AGENTS.md"), c.agents);
  }
}

TEST(CodeTool, ReadYes) {
  struct Case {
    const char* input;
    bool yes;
  } cases[] = {{"y\n", true}, {"  Y  \n", true}, {"y", true}, {"yes\n", false}, {"\n", false}, {"", false}, {"n\n", false}};
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    EXPECT_EQ(readYes(in), c.yes) << c.input;
  }
}

TEST_F(ContextTest, BackupNames_TakeTheFirstFreeOne) {
  std::string ctx = root + "/vexa-context";
  EXPECT_EQ(*cleanContextDirectory(ctx), "");
  std::filesystem::create_directories(ctx);
  EXPECT_EQ(*cleanContextDirectory(ctx), ctx + ".bak");
  EXPECT_FALSE(Present(ctx));
  std::filesystem::create_directories(ctx);
  EXPECT_EQ(*cleanContextDirectory(ctx), ctx + ".bak_1");
  WriteText(ctx + ".bak_2", "");
  EXPECT_EQ(*backupName(ctx), ctx + ".bak_3");
}

TEST(CodeTool, FormatAndCleanDirectory) {
  config::SystemConfig settings = config::DefaultSystemConfig();
  settings.ContextSubDir = "docs-ctx";
  EXPECT_EQ(formatAndCleanDirectory("proj//x/../", settings), "proj/docs-ctx");
  EXPECT_EQ(formatAndCleanDirectory(".", settings), "docs-ctx");
}

}  // namespace
}  // namespace vexa::codetool
