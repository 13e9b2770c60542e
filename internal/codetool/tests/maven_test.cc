// The user's Maven settings: the program's profile added to new and existing files (comments
// kept, backups beside), the status of both repositories and the resolver's test against
// loopback servers, a self-signed TLS one included.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "internal/client/tests/test_ca.h"
#include "internal/codetool/codetool.h"
#include "internal/codetool/maven_xml.h"
#include "internal/codetool/tests/codetool_fixture.h"
#include "internal/curlx/curlx.h"
#include "test/support/loopback_server.h"

namespace vexa::codetool {
namespace {

using testing::Present;
using testing::ReadText;
using testing::WriteText;

class MavenTest : public testing::Scratch {
 protected:
  std::string SettingsFile() const { return home + "/.m2/settings.xml"; }

  // The status of a settings document.
  static VexaRepoStatus StatusOf(const std::string& xml) {
    pugi::xml_document doc;
    EXPECT_TRUE(readXMLDocument(xml, doc).ok());
    return findExistingVexaRepo(doc);
  }
  static std::string Printed(const VexaRepoStatus& status) {
    std::ostringstream out;
    status.Print(out);
    return out.str();
  }
};

constexpr const char* kNewFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<settings xmlns="http://maven.apache.org/SETTINGS/1.2.0">
    <profiles>
        <profile>
            <id>vexa-profile</id>
            <activation>
                <activeByDefault>true</activeByDefault>
            </activation>
            <repositories>
                <repository>
                    <id>vexa-repository</id>
                    <name>Vexa Repository</name>
                    <url>https://repo.example.com/maven?token=a&amp;b</url>
                </repository>
            </repositories>
            <pluginRepositories>
                <pluginRepository>
                    <id>vexa-plugin-repository</id>
                    <name>Vexa Plugin Repository</name>
                    <url>https://repo.example.com/maven?token=a&amp;b</url>
                </pluginRepository>
            </pluginRepositories>
        </profile>
    </profiles>
    <activeProfiles>
        <activeProfile>vexa-profile</activeProfile>
    </activeProfiles>
</settings>
)";

TEST_F(MavenTest, NoFile_TestFails_AddingCreatesAnOwnerOnlyFile) {
  auto status = testMavenSetup();
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().message().starts_with("failed to read Maven settings: failed to read existing settings.xml file: "))
      << status.error().message();

  std::ostringstream out;
  ASSERT_TRUE(addResolverToMavenSettings("", "https://repo.example.com/maven?token=a&b", out).ok());
  EXPECT_EQ(ReadText(SettingsFile()), kNewFile);
  EXPECT_EQ(out.str(), "Created new Maven settings.xml file with Vexa resolver at " + SettingsFile() + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(SettingsFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MavenTest, ExistingFile_CommentKept_BackupMade_Reindented) {
  const std::string original =
      "<?xml version=\"1.0\"?>\n<settings>\n  <!-- my mirror -->\n  <mirrors><mirror><id>m</id></mirror></mirrors>\n"
      "  <profiles>\n\t<profile><id>other</id></profile>\n  </profiles>\n</settings>\n";
  WriteText(SettingsFile(), original);
  ::chmod(SettingsFile().c_str(), 0640);
  std::ostringstream out;
  ASSERT_TRUE(addResolverToMavenSettings("", "https://repo.example.com/r", out).ok());
  EXPECT_EQ(ReadText(SettingsFile() + ".bak"), original);
  EXPECT_EQ(out.str(), "Backed up existing Maven settings.xml file to " + SettingsFile() + ".bak\nUpdated Maven settings.xml file with Vexa resolver at " + SettingsFile() + "\n");
  std::string now = ReadText(SettingsFile());
  EXPECT_TRUE(now.starts_with("<?xml version=\"1.0\"?>\n<settings>\n    <!-- my mirror -->\n    <mirrors>\n"
                              "        <mirror>\n            <id>m</id>\n        </mirror>\n    </mirrors>\n"
                              "    <profiles>\n        <profile>\n            <id>other</id>\n        </profile>\n"
                              "        <profile>\n            <id>vexa-profile</id>\n"))
      << now;
  EXPECT_TRUE(now.ends_with("    <activeProfiles>\n        <activeProfile>vexa-profile</activeProfile>\n"
                            "    </activeProfiles>\n</settings>\n"))
      << now;
  struct stat st {};
  ASSERT_EQ(::stat(SettingsFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // The next change backs up under the next free name.
  WriteText(SettingsFile() + ".bak_1", "");
  ASSERT_TRUE(addResolverToMavenSettings("", "https://repo.example.com/other", out).ok());
  EXPECT_TRUE(Present(SettingsFile() + ".bak_2"));
  // Only the repository's address changed: the plugin repository keeps its own.
  pugi::xml_document doc;
  ASSERT_TRUE(readXMLDocumentFromPath(SettingsFile(), doc).ok());
  EXPECT_EQ(*getRepositoryURLFromSettings(doc), "https://repo.example.com/other");
  EXPECT_NE(ReadText(SettingsFile()).find("<url>https://repo.example.com/r</url>"), std::string::npos);
}

// A settings file kept elsewhere and linked in stays linked: the file it leads to is edited.
TEST_F(MavenTest, LinkedSettings_TheTargetIsEdited) {
  std::string dotfiles = root + "/dotfiles/settings.xml";
  WriteText(dotfiles, "<settings/>");
  std::filesystem::create_directories(home + "/.m2");
  std::filesystem::create_symlink(dotfiles, SettingsFile());
  std::ostringstream out;
  ASSERT_TRUE(addResolverToMavenSettings("", "https://repo.example.com/r", out).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(SettingsFile()));
  EXPECT_TRUE(StatusOf(ReadText(dotfiles)).HasAllReposActive);
  EXPECT_EQ(ReadText(SettingsFile() + ".bak"), "<settings/>");
}

TEST_F(MavenTest, InactiveProfile_PrintsTheActivationHint) {
  auto status = StatusOf(
      "<settings><profiles><profile><id>vexa-profile</id>"
      "<repositories><repository><id>vexa-repository</id><url>u</url></repository></repositories>"
      "<pluginRepositories><pluginRepository><id>vexa-plugin-repository</id></pluginRepository></pluginRepositories>"
      "</profile></profiles></settings>");
  EXPECT_FALSE(status.HasAllReposActive);
  EXPECT_EQ(Printed(status),
            "\nProfile 'vexa-profile': repository, plugin-repository [inactive]\n\n"
            "Both Vexa repositories exist but not all profiles are active.\n"
            "Activate profiles in <activeProfiles> or set <activeByDefault>true</activeByDefault>\n\n");
}

TEST_F(MavenTest, Status_Table) {
  const std::string repo = "<repositories><repository><id>vexa-repository</id></repository></repositories>";
  const std::string plugin =
      "<pluginRepositories><pluginRepository><id>vexa-plugin-repository</id></pluginRepository></pluginRepositories>";
  struct Case {
    std::string name, xml;
    bool all_active;
    std::string printed;
  } cases[] = {
      {"none", "<settings/>", false, "No Vexa repositories found in Maven settings.\n"},
      {"listed, repository only",
       "<settings><profiles><profile><id>p</id>" + repo +
           "</profile></profiles><activeProfiles><activeProfile>p</activeProfile></activeProfiles></settings>",
       false,
       "\nProfile 'p': repository [active via activeProfiles]\n\n"
       "Missing Vexa plugin repository (needed for Marovin and other plugins).\n\n"},
      {"two active profiles",
       "<settings><profiles><profile><id>a</id>" + repo +
           "<activation><activeByDefault>true</activeByDefault></activation></profile>"
           "<profile><id>b</id>" + plugin +
           "</profile></profiles><activeProfiles><activeProfile>b</activeProfile></activeProfiles></settings>",
       true,
       "\nProfile 'a': repository [active via activeByDefault]\n"
       "Profile 'b': plugin-repository [active via activeProfiles]\n\n"
       "Both Vexa repositories are active and ready to use.\n\n"},
      {"not exactly true, id with blanks",
       "<settings><profiles><profile><id> p </id>" + repo + plugin +
           "<activation><activeByDefault>True</activeByDefault></activation></profile></profiles>"
           "<activeProfiles><activeProfile>p</activeProfile></activeProfiles></settings>",
       false,
       "\nProfile ' p ': repository, plugin-repository [inactive]\n\n"
       "Both Vexa repositories exist but not all profiles are active.\n"
       "Activate profiles in <activeProfiles> or set <activeByDefault>true</activeByDefault>\n\n"},
      {"plugin only", "<settings><profiles><profile>" + plugin + "</profile></profiles></settings>", false,
       "\nProfile '': plugin-repository [inactive]\n\nMissing regular Vexa repository.\n\n"},
  };
  for (const auto& c : cases) {
    auto status = StatusOf(c.xml);
    EXPECT_EQ(status.HasAllReposActive, c.all_active) << c.name;
    EXPECT_EQ(Printed(status), c.printed) << c.name;
  }
}

TEST_F(MavenTest, PluginRepositoryAddedWithTheSameAddress) {
  WriteText(SettingsFile(),
            "<settings><profiles><profile><id>mine</id><repositories><repository><id>vexa-repository</id>"
            "<url>https://repo.example.com/r</url></repository></repositories></profile></profiles>"
            "<activeProfiles><activeProfile>mine</activeProfile></activeProfiles></settings>");
  std::ostringstream out;
  ASSERT_TRUE(updateMavenSettingsWithPluginRepo(out).ok());
  EXPECT_TRUE(Present(SettingsFile() + ".bak"));
  EXPECT_EQ(out.str(), "Backed up existing Maven settings.xml file to " + SettingsFile() +
                           ".bak\nUpdated Maven settings.xml file with Vexa plugin repository at " + SettingsFile() + "\n");
  auto status = StatusOf(ReadText(SettingsFile()));
  EXPECT_TRUE(status.HasAllReposActive);
  EXPECT_NE(ReadText(SettingsFile()).find("<pluginRepository>\n                    <id>vexa-plugin-repository</id>\n"
                                      "                    <name>Vexa Plugin Repository</name>\n"
                                      "                    <url>https://repo.example.com/r</url>"),
            std::string::npos)
      << ReadText(SettingsFile());
}

TEST_F(MavenTest, Resolver_StatusesAndReachability) {
  testsupport::LoopbackServer server;
  server.srv.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.srv.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/nowhere");
  });
  server.srv.Get("/denied", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
  server.Start();
  EXPECT_TRUE(testResolverURL(server.Url("/ok")).first);
  EXPECT_TRUE(testResolverURL(server.Url("/moved")).first);
  auto [reachable, err] = testResolverURL(server.Url("/denied"));
  EXPECT_FALSE(reachable);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "received status code 401");
  ASSERT_NE(As<ResolverStatusError>(*err), nullptr);
  EXPECT_EQ(As<ResolverStatusError>(*err)->StatusCode, 401);

  // The whole test through the settings: the address is shown by scheme and host only.
  std::string address = "http://tok:secret@127.0.0.1:" + std::to_string(server.port()) + "/denied?key=k";
  std::ostringstream out;
  ASSERT_TRUE(addResolverToMavenSettings("", address, out).ok());
  auto status = testMavenSetup();
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(status->ResolverURL, address);
  EXPECT_EQ(status->ResolverURLReachable, std::optional<bool>(false));
  EXPECT_EQ(Printed(*status),
            "\nProfile 'vexa-profile': repository, plugin-repository [active via activeProfiles]\n\n"
            "Both Vexa repositories are active and ready to use.\n\n"
            "Cannot reach resolver URL: http://127.0.0.1:" + std::to_string(server.port()) + "\n"
            "Check your network connection or verify the token is still valid.\n\n");
}

TEST_F(MavenTest, Resolver_SelfSignedTLS_ExplainedWithSchemeAndHostOnly) {
  auto ca = client::testing::TestCA::Write(root);
  ASSERT_FALSE(ca.certFile.empty());
  httplib::SSLServer server(ca.certFile.c_str(), ca.keyFile.c_str());
  server.Get("/r", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string address = "https://tok:secret@127.0.0.1:" + std::to_string(port) + "/r?token=t";
  auto [reachable, err] = testResolverURL(address);
  server.stop();
  t.join();
  EXPECT_FALSE(reachable);
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(Is(*err, curlx::kErrUnknownAuthority));
  VexaRepoStatus status;
  status.Profiles.push_back({"vexa-profile", true, true, true, "activeProfiles"});
  status.HasAllReposActive = status.HasRepository = status.HasPluginRepository = true;
  status.ResolverURL = address;
  status.ResolverURLReachable = false;
  status.ResolverURLError = err;
  std::string printed = Printed(status);
  std::string shown = "https://127.0.0.1:" + std::to_string(port);
  EXPECT_NE(printed.find("Cannot reach resolver URL: " + shown + "\nGet \"" + shown + "\": "), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("This usually means a corporate proxy is intercepting TLS.\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("secret"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("/r"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Check your network connection"), std::string::npos) << printed;
}

TEST_F(MavenTest, DocumentErrors) {
  struct Case {
    std::string xml;
    std::string repo_url_error;
    std::string plugin_error;
  } cases[] = {
      {"<other/>", "invalid settings document: missing settings root element",
       "invalid settings document: missing settings root element"},
      {"<settings/>", "invalid settings document: missing profiles element",
       "invalid settings document: missing profiles element"},
      {"<settings><profiles><profile><repositories><repository><id>vexa-repository</id></repository>"
       "</repositories></profile></profiles></settings>",
       "invalid settings document: Vexa repository missing url element", ""},
      {"<settings><profiles><profile/></profiles></settings>", "vexa repository not found in settings document",
       "no Vexa repository profiles found to update"},
  };
  for (const auto& c : cases) {
    pugi::xml_document doc;
    ASSERT_TRUE(readXMLDocument(c.xml, doc).ok());
    auto url = getRepositoryURLFromSettings(doc);
    ASSERT_FALSE(url.ok()) << c.xml;
    EXPECT_EQ(url.error().message(), c.repo_url_error);
    auto added = addPluginRepositoryToExistingProfile(doc, "", "u");
    EXPECT_EQ(added.ok() ? std::string() : added.error().message(), c.plugin_error) << c.xml;
  }
  pugi::xml_document doc;
  ASSERT_TRUE(readXMLDocument("<other/>", doc).ok());
  EXPECT_EQ(addRepositoryElement(doc, "", "u").error().message(),
            "invalid settings document: missing settings root element");
}

}  // namespace
}  // namespace vexa::codetool
