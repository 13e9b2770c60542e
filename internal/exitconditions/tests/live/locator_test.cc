// The live service locator against `sleep` children recorded in a registry file of a temporary
// home, loopback listeners made by the test, and local service files.
#include "internal/exitconditions/locator.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "internal/exitconditions/tests/temp_project.h"
#include "internal/localreg/localreg.h"
#include "internal/process/pid.h"
#include "test/support/child.h"
#include "test/support/env.h"
#include "test/support/net.h"

namespace vexa::exitconditions {
namespace {

// A TCP listener on a free loopback port, closed when dropped.
class Listener {
 public:
  Listener() : fd_(testsupport::ListenLoopback(16, &port_)) {}
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int port_ = 0;
  int fd_ = -1;
};

int closedPort() { return testsupport::FreePort(); }

class Locator : public TempProject {
 protected:
  void SetUp() override {
    TempProject::SetUp();
    home_ = root_ + "/home";
    project_ = root_ + "/project";
    other_ = root_ + "/other";
    std::filesystem::create_directories(home_ + "/.vexa/local");
    std::filesystem::create_directories(project_);
    std::filesystem::create_directories(other_);
  }
  void TearDown() override {
    for (pid_t pid : children_) testsupport::StopChild(pid);
    TempProject::TearDown();
  }
  // A running `sleep` child and its identity.
  std::pair<int64_t, std::string> Sleeper() {
    pid_t pid = testsupport::SpawnToFiles({"sleep", "30"}, root_ + "/out", root_ + "/err");
    children_.push_back(pid);
    auto [id, ok] = process::Identity(pid);
    EXPECT_TRUE(ok);
    return {pid, id};
  }
  void Registry(const std::vector<localreg::ServiceEntry>& entries) {
    ASSERT_TRUE(localreg::WriteServiceRegistry(home_ + "/.vexa/local", entries).ok());
  }
  localreg::ServiceEntry Entry(const std::string& dir, int64_t port, bool withIdentity = true) {
    auto [pid, id] = Sleeper();
    localreg::ServiceEntry e;
    e.pid = pid;
    e.directory = dir;
    e.identity = withIdentity ? id : "";
    e.port = port;
    return e;
  }
  std::pair<std::string, std::string> Find(bool flag = false) {
    testsupport::ScopedEnv home("HOME", home_);
    ServiceLocator loc;
    loc.serviceURLFlag = flag;
    return loc.Find(project_);
  }
  std::string NotFound(bool flag) {
    return "no service running from " + project_ +
           " was found under the local runtime — start it with `vexa local services run " +
           project_ + "`" + (flag ? ", or name it with --service-url" : "");
  }
  std::string Base(int port) { return "http://127.0.0.1:" + std::to_string(port); }

  std::string home_, project_, other_;
  std::vector<pid_t> children_;
};

TEST_F(Locator, NothingFoundNamesTheFolderTwice) {
  EXPECT_EQ(Find(), std::make_pair(std::string(), NotFound(false)));
  EXPECT_EQ(Find(true), std::make_pair(std::string(), NotFound(true)));
}

TEST_F(Locator, LiveEntriesOfTheProjectTriedInFileOrder) {
  Listener second, third;
  Registry({Entry(project_, closedPort()), Entry(project_, second.port()),
            Entry(project_, third.port())});
  EXPECT_EQ(Find(), std::make_pair(Base(second.port()), std::string()));
}

TEST_F(Locator, StaleEntriesAreNotTried) {
  Listener killed, reused, noIdentity;
  localreg::ServiceEntry dead = Entry(project_, killed.port());
  ::kill(static_cast<pid_t>(dead.pid), SIGKILL);
  ::waitpid(static_cast<pid_t>(dead.pid), nullptr, 0);
  localreg::ServiceEntry other = Entry(project_, reused.port());
  other.identity = "1-2";
  Registry({dead, other});
  EXPECT_EQ(Find().first, "");
  Registry({dead, other, Entry(project_, noIdentity.port(), /*withIdentity=*/false)});
  EXPECT_EQ(Find().first, Base(noIdentity.port()));
}

TEST_F(Locator, AnEntryWithoutPortUsesTheDevModePort) {
  Listener dev;
  Write("project/src/main/resources/application.conf",
        "vexa.dev-mode.http-port = " + std::to_string(dev.port()) + "\n");
  Registry({Entry(project_, 0)});
  EXPECT_EQ(Find().first, Base(dev.port()));
}

TEST_F(Locator, TheLocalServiceFilePortUnlessAnotherProjectHoldsIt) {
  Listener conf;
  Write("project/pom.xml", "<project><artifactId>orders</artifactId></project>");
  Write("home/.vexa/local/orders.conf", "{\n  \"http-port\" : \"" + std::to_string(conf.port()) +
                                            "\",\n  \"runtime-host\" : \"localhost\"\n}");
  EXPECT_EQ(Find().first, Base(conf.port()));

  // Another project's entry (live or not) holds the port.
  localreg::ServiceEntry held = Entry(other_, conf.port());
  Registry({held});
  EXPECT_EQ(Find().first, "");

  // The project's own entry with that port is still tried.
  Registry({held, Entry(project_, conf.port())});
  EXPECT_EQ(Find().first, Base(conf.port()));
}

TEST_F(Locator, AnArtifactIdThatIsNotOnePlainNameNamesNoFile) {
  Listener conf;
  Write("home/.vexa/orders.conf", "\"http-port\" : \"" + std::to_string(conf.port()) + "\"\n");
  Write("project/pom.xml", "<project><artifactId>../orders</artifactId></project>");
  EXPECT_EQ(Find().first, "");
  ServiceLocator loc;
  loc.confDir = home_ + "/.vexa/local";
  EXPECT_EQ(loc.confPort(".."), 0);
  Write("home/.vexa/local/a.conf", "x\n\"http-port\": none\n\"http-port\" : \"9\", 1\n");
  EXPECT_EQ(loc.confPort("a"), 91);
}

TEST_F(Locator, TheSameFolderThroughALinkMatches) {
  Listener l;
  std::filesystem::create_directory_symlink(project_, root_ + "/via");
  Registry({Entry(root_ + "/via/", l.port())});
  EXPECT_EQ(Find().first, Base(l.port()));
  EXPECT_TRUE(sameDirectory(root_ + "/missing/../x", root_ + "/x"));
  EXPECT_FALSE(sameDirectory(root_ + "/X", root_ + "/x"));
}

TEST_F(Locator, ABadRegistryElementIsSkippedAlone) {
  Listener l;
  auto [pid, id] = Sleeper();
  Write("home/.vexa/local/mcp-service-registry.json",
        "[{\"pid\": \"x\", \"directory\": \"" + project_ + "\"}, {\"pid\": 1}, 7, " +
            "{\"pid\": " + std::to_string(pid) + ", \"directory\": \"" + project_ +
            "\", \"identity\": \"" + id + "\", \"port\": " + std::to_string(l.port()) +
            ", \"log_file\": \"x\"}]");
  ServiceLocator loc;
  loc.confDir = home_ + "/.vexa/local";
  ASSERT_EQ(loc.registryEntries().size(), 1u);
  EXPECT_EQ(Find().first, Base(l.port()));
}

TEST_F(Locator, ANamedAddress) {
  Listener l;
  struct Case {
    std::string url, base, reason;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(l.port()), "",
       "--service-url \"127.0.0.1:" + std::to_string(l.port()) + "\" is not an http or https URL"},
      {"localhost:8080", "", "--service-url \"localhost:8080\" is not an http or https URL"},
      {"ftp://127.0.0.1/", "", "--service-url \"ftp://127.0.0.1/\" is not an http or https URL"},
      {"HTTP://127.0.0.1:" + std::to_string(l.port()) + "/api?x=1#f", Base(l.port()), ""},
      {Base(closedPort()), "", ""},
  };
  for (auto& c : cases) {
    ServiceLocator loc;
    loc.url = c.url;
    loc.confDir = home_;
    auto [base, reason] = loc.Find(project_);
    if (c.base.empty() && c.reason.empty()) {
      EXPECT_EQ(reason, "the service at " + c.url + " did not answer");
      continue;
    }
    EXPECT_EQ(base, c.base) << c.url;
    EXPECT_EQ(reason, c.reason) << c.url;
  }
}

}  // namespace
}  // namespace vexa::exitconditions
