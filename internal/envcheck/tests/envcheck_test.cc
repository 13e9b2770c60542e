// The environment checks with fake `docker`, `podman`, `java` and `mvn` programs on PATH, a
// project folder as the current folder and a fake Maven search service on loopback; and the
// container runtime client's program choice and error texts.
#include "internal/envcheck/envcheck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "internal/console/server.h"
#include "internal/container/cli.h"
#include "internal/httpx/http.h"

namespace vexa::envcheck {
namespace {

namespace fs = std::filesystem;

class EnvcheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(::testing::TempDir() + "/envcheck-" + std::to_string(::getpid()))
               .lexically_normal()
               .string();
    fs::remove_all(root);
    bin = root + "/bin";
    project = root + "/project";
    fs::create_directories(bin);
    fs::create_directories(project);
    if (const char* p = std::getenv("PATH")) oldPath = p;
    ::setenv("PATH", bin.c_str(), 1);
    oldCwd = fs::current_path().string();
    fs::current_path(project);
    oldBase = mavenSearchBase;
  }
  void TearDown() override {
    fs::current_path(oldCwd);
    ::setenv("PATH", oldPath.c_str(), 1);
    mavenSearchBase = oldBase;
    fs::remove_all(root);
  }

  // A program on PATH that runs `script` with /bin/sh.
  void Program(const std::string& name, const std::string& script) {
    std::string path = bin + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    ::chmod(path.c_str(), 0755);
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(project + "/" + name) << text;
  }
  Result RunCheck(const std::string& name) {
    for (const auto& c : Checks([] { return std::pair<State, std::string>{kPassed, ""}; })) {
      if (c.Name == name) return RunAll({c})[0];
    }
    ADD_FAILURE() << "no check " << name;
    return {};
  }

  std::string root, bin, project, oldPath, oldCwd, oldBase;
};

TEST_F(EnvcheckTest, ContainerRuntime_InstalledButNotRunningFails) {
  Result none = RunCheck("Container runtime");
  EXPECT_EQ(none.state, "failed");
  EXPECT_EQ(none.detail, "");

  Program("docker", "[ \"$1\" = ps ] && { echo 'Cannot connect to the Docker daemon' >&2; exit 1; }\nexit 0");
  Result down = RunCheck("Container runtime");
  EXPECT_EQ(down.state, "failed");
  EXPECT_EQ(down.detail, "not running");
  EXPECT_EQ(down.problem, "Container runtime is not available or not running.");
  EXPECT_TRUE(down.fix.starts_with("Install and start Docker or Podman:\n    Docker:  ")) << down.fix;

  Program("docker", "echo 'CONTAINER ID   IMAGE'");
  Result up = RunCheck("Container runtime");
  EXPECT_EQ(up.state, "passed");
  EXPECT_EQ(up.detail, "docker");
  EXPECT_EQ(up.ToJSON(), "{\"name\":\"Container runtime\",\"state\":\"passed\",\"detail\":\"docker\"}");
}

TEST_F(EnvcheckTest, RuntimeClient_PrefersDockerAndWrapsFailures) {
  auto none = container::NewRuntimeClient();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "no container runtime found (searched: docker, podman, nerdctl)");

  Program("podman", "echo podman \"$@\"");
  auto podman = container::NewRuntimeClient();
  ASSERT_TRUE(podman.ok());
  EXPECT_EQ((*podman)->Command(), "podman");

  Program("docker",
          "case \"$1\" in\n"
          "  version) echo \" 27.1.0 \";;\n"
          "  pwd) pwd;;\n"
          "  both) echo out; echo err >&2; exit 3;;\n"
          "  *) exit 1;;\n"
          "esac");
  auto client = container::NewRuntimeClient();
  ASSERT_TRUE(client.ok());
  EXPECT_EQ((*client)->Command(), "docker");
  EXPECT_EQ(*(*client)->GetClientVersion(), "27.1.0");
  EXPECT_EQ(*(*client)->ExecInDir(root, {"pwd"}), root + "\n");

  auto ps = (*client)->Exec({"ps", "-a"});
  ASSERT_FALSE(ps.ok());
  EXPECT_EQ(ps.error().message(), "unable to execute command 'docker' '[ps -a]', exit status 1");
  auto both = (*client)->ExecCombined({"both"});
  EXPECT_EQ(both.text, "out\nerr\n");
  ASSERT_TRUE(both.error.has_value());
  EXPECT_EQ(both.error->message(), "unable to execute command 'docker both': exit status 3");
  auto inDir = (*client)->ExecCombinedInDir(root, {"x"});
  ASSERT_TRUE(inDir.error.has_value());
  EXPECT_EQ(inDir.error->message(), "unable to execute command 'docker x' in dir '" + root + "': exit status 1");
}

TEST_F(EnvcheckTest, JavaVersion_FromTheVersionOutput) {
  struct Case {
    std::string output;
    int major;
  } cases[] = {
      {"java version \"1.8.0_292\"\nJava(TM) SE Runtime", 8},
      {"openjdk version \"17.0.2\" 2022-01-18", 17},
      {"openjdk version \"21.0.1\" 2023-10-17 LTS", 21},
      {"openjdk 21.0.1", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(JavaMajorVersion(c.output), c.major) << c.output;

  EXPECT_EQ(RunCheck("Java version").state, "failed");  // no java at all
  Program("java", "echo 'openjdk version \"17.0.2\" 2022-01-18' >&2");
  Result old = RunCheck("Java version");
  EXPECT_EQ(old.state, "failed");
  EXPECT_EQ(old.detail, "found 17");
  Program("java", "echo 'openjdk version \"21.0.1\" 2023-10-17' >&2");
  Result ok = RunCheck("Java version");
  EXPECT_EQ(ok.state, "passed");
  EXPECT_EQ(ok.detail, "21");
  Program("java", "echo 'openjdk version \"25\"' >&2; exit 1");
  EXPECT_EQ(RunCheck("Java version").detail, "");
}

TEST_F(EnvcheckTest, ProjectMavenAndAgent_LookAtFolderAndPath) {
  // A folder without pom.xml: no project, and the SDK check passes without asking anyone.
  EXPECT_EQ(RunCheck("Project valid").state, "failed");
  Result sdk = RunCheck("SDK version");
  EXPECT_EQ(sdk.state, "passed");
  EXPECT_EQ(sdk.detail, "");
  EXPECT_EQ(RunCheck("Maven available").state, "failed");

  Write("pom.xml", "<project><dependency>vexa-sdk</dependency></project>");
  EXPECT_EQ(RunCheck("Project valid").state, "passed");
  Program("mvn", "exit 0");
  EXPECT_EQ(RunCheck("Maven available").detail, "mvn");
  Write("mvnw", "");
  EXPECT_EQ(RunCheck("Maven available").detail, "./mvnw");

  Result agent = RunCheck("Claude Code");
  EXPECT_EQ(agent.state, "info");
  EXPECT_EQ(agent.detail, "not found");
  EXPECT_EQ(agent.problem, "");
  std::string json = agent.ToJSON();
  EXPECT_TRUE(json.starts_with("{\"name\":\"Claude Code\",\"state\":\"info\",\"detail\":\"not found\",\"fix\":"))
      << json;
  EXPECT_EQ(json.find("problem"), std::string::npos);
  EXPECT_FALSE(AnyFailed({agent, RunCheck("Project valid")}));
  EXPECT_TRUE(AnyFailed({agent, Check{.Name = "x", .Problem = "p"}.Outcome(kFailed, "")}));
  Program("claude", "exit 0");
  EXPECT_EQ(RunCheck("Claude Code").detail, "claude");
}

TEST_F(EnvcheckTest, Checks_InTheirOrder) {
  std::vector<std::string> names;
  for (const auto& c : Checks(nullptr)) names.push_back(c.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Project valid", "Java version", "Maven available",
                                              "Vexa download token", "Container runtime",
                                              "Port 5432 available", "SDK version", "Claude Code"}));
}

// The parent's coordinates go to the search service escaped, so that a pom.xml can only ever
// name what is searched for.
TEST_F(EnvcheckTest, SdkVersion_AsksTheSearchServiceWithEscapedCoordinates) {
  std::mutex mu;
  std::string query;
  std::string answer = R"({"response":{"docs":[{"latestVersion":"1.2.0"}]}})";
  auto server = console::Server::Listen("127.0.0.1:0", [&](httpx::ResponseWriter& w, httpx::Request& r) {
    {
      std::lock_guard<std::mutex> lock(mu);
      query = r.path + "?" + r.raw_query;
    }
    (void)w.Write(answer);
  });
  ASSERT_TRUE(server.ok());
  (*server)->Start();
  mavenSearchBase = "http://127.0.0.1:" + std::to_string((*server)->Port());

  Write("pom.xml",
        "<project><parent>\n  <groupId> io.vexa </groupId>\n  <artifactId>vexa-sdk&amp;rows=99</artifactId>\n"
        "  <version>1.0.0</version>\n</parent><version>9.9.9</version></project>");
  Result newer = RunCheck("SDK version");
  EXPECT_EQ(newer.state, "warning");
  EXPECT_EQ(newer.detail, "1.0.0 \u2192 1.2.0");
  EXPECT_EQ(newer.problem, "A newer version of the Vexa SDK is available.");
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(query, "/solrsearch/select?q=g:%22io.vexa%22+AND+a:%22vexa-sdk%26amp%3Brows%3D99%22&rows=1&wt=json");
  }

  answer = R"({"response":{"docs":[{"latestVersion":"1.0.0"}]}})";
  EXPECT_EQ(RunCheck("SDK version").detail, "1.0.0");
  answer = R"({"response":{"docs":[]}})";
  EXPECT_EQ(RunCheck("SDK version").state, "passed");
  (*server)->Stop();
  // Unreachable: the check passes with the version in use.
  Result offline = RunCheck("SDK version");
  EXPECT_EQ(offline.state, "passed");
  EXPECT_EQ(offline.detail, "1.0.0");

  Write("pom.xml", "<project><parent><groupId>org.other</groupId><artifactId>a</artifactId>"
                   "<version>1</version></parent></project>");
  EXPECT_EQ(RunCheck("SDK version").detail, "");
}

}  // namespace
}  // namespace vexa::envcheck
