// The service registry: element-by-element reading, the pruning read, registration, stops
// that never reach a process reusing a recorded id, and the end of what this process started.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/localreg/localreg.h"
#include "internal/process/pid.h"

namespace vexa::localreg {
namespace {

namespace fs = std::filesystem;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("localreg-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    for (int pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  int Sleeper() {
    int pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sleep", "sleep", "60", nullptr);
      ::_exit(127);
    }
    children_.push_back(pid);
    return pid;
  }
  void Write(const std::string& text) { std::ofstream(RegistryPath(dir_)) << text; }
  std::string Read() {
    std::ifstream in(RegistryPath(dir_));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  ServiceEntry Entry(int pid, const std::string& folder, int node = 0) {
    ServiceEntry e;
    e.pid = pid;
    e.directory = folder;
    e.log_file = "/tmp/x.log";
    e.started_at = "2026-03-01T14:05:09+01:00";
    e.node_id = node;
    return e;
  }

  std::string dir_;
  std::vector<int> children_;
};

TEST_F(RegistryTest, AnElementOfTheWrongShapeLeavesTheOthers) {
  Write(R"([{"pid": 1, "directory": "/a"}, {"pid": "two", "directory": "/b"}, 7, {"pid": 3, "directory": "/c", "x": 1}])");
  auto entries = ReadServiceRegistry(dir_);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].directory, "/a");
  EXPECT_EQ(entries[1].directory, "/c");
  EXPECT_EQ(ReadServiceRegistryEach(RegistryPath(dir_)).entries.size(), 2u);

  EXPECT_FALSE(ParseServiceRegistry("[{").ok());
  auto object = ParseServiceRegistry(R"({"pid": 1})");
  ASSERT_TRUE(object.ok());
  EXPECT_TRUE(object->empty());
}

TEST_F(RegistryTest, PruningDropsDeadServicesButNotNodes) {
  int live = Sleeper();
  int dead = Sleeper();
  ::kill(dead, SIGKILL);
  ::waitpid(dead, nullptr, 0);
  children_.pop_back();
  ASSERT_TRUE(WriteServiceRegistry(dir_, {Entry(dead, "/gone"), Entry(live, "/up"), Entry(dead, "/node", 2)}).ok());
  auto kept = PruneServiceRegistry(dir_);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].directory, "/up");
  EXPECT_EQ(kept[1].directory, "/node");
  EXPECT_EQ(ReadServiceRegistry(dir_).size(), 2u);
  // The console's read never rewrites; a registry holding an object is left as it is.
  Write(R"({"pid": 1})");
  EXPECT_TRUE(PruneServiceRegistry(dir_).empty());
  EXPECT_EQ(Read(), R"({"pid": 1})");
}

TEST_F(RegistryTest, RegisterReplacesTheSameFolderAndNode) {
  int a = Sleeper(), b = Sleeper(), c = Sleeper();
  RegisterService(dir_, Entry(a, "/p"));
  RegisterService(dir_, Entry(b, "/p", 1));
  RegisterService(dir_, Entry(c, "/p"));
  auto entries = ReadServiceRegistry(dir_);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].pid, b);
  EXPECT_EQ(entries[1].pid, c);
  EXPECT_EQ(entries[1].identity, process::Identity(c).first);
  EXPECT_NE(Read().find("\"node_id\": 1,\n"), std::string::npos) << Read();
  StopServicesStartedHere(dir_);
}

TEST_F(RegistryTest, StopsEndOnlyTheRecordedProcess) {
  std::vector<int> stopped;
  auto saved = stopTracked;
  stopTracked = [&stopped](int pid) { stopped.push_back(pid); };
  int reused = Sleeper();
  int mine = Sleeper();
  int theirs = Sleeper();
  ServiceEntry stranger = Entry(reused, "/p");
  stranger.identity = "0-1";  // another process once had this id
  ASSERT_TRUE(WriteServiceRegistry(dir_, {stranger, Entry(theirs, "/q")}).ok());
  auto got = StopServiceByDir(dir_, "/p");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->pid, reused);
  EXPECT_TRUE(stopped.empty());
  EXPECT_EQ(ReadServiceRegistry(dir_).size(), 1u);
  EXPECT_FALSE(StopServiceByDir(dir_, "/none").has_value());

  RegisterService(dir_, Entry(mine, "/m"));
  StopServicesStartedHere(dir_);
  EXPECT_EQ(stopped, std::vector<int>{mine});
  auto left = ReadServiceRegistry(dir_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].pid, theirs);
  stopTracked = saved;
}

TEST_F(RegistryTest, EnvironmentPortAndLogFiles) {
  auto env = ServiceEnv({"A=1", "MAVEN_OPTS=-Xmx1g", "B=2"}, {"A=3"});
  EXPECT_EQ(env, (std::vector<std::string>{"A=3", "B=2", "MAVEN_OPTS=-Xmx1g -Djava.net.preferIPv4Stack=true"}));
  EXPECT_EQ(ServiceEnv({}, {})[0], "MAVEN_OPTS=-Djava.net.preferIPv4Stack=true");

  EXPECT_EQ(DetectServicePort(dir_), "9000");
  std::ofstream(dir_ + "/b.conf") << "vexa.dev-mode.http-port = 9001 # was 9000\n";
  std::ofstream(dir_ + "/a.conf") << "http-port = 0\nname = x\n";
  fs::create_directories(dir_ + "/0.conf");
  EXPECT_EQ(DetectServicePort(dir_), "9000");
  std::ofstream(dir_ + "/c.conf") << "http-port: 9100\n";
  fs::remove(dir_ + "/b.conf");
  EXPECT_EQ(DetectServicePort(dir_), "9100");

  std::ofstream(dir_ + "/victim") << "keep";
  fs::create_symlink(dir_ + "/victim", dir_ + "/link.log");
  EXPECT_FALSE(OpenLogFile(dir_ + "/link.log").ok());
  std::ifstream victim(dir_ + "/victim");
  std::string content;
  victim >> content;
  EXPECT_EQ(content, "keep");
  auto fd = OpenLogFile(dir_ + "/victim");
  ASSERT_TRUE(fd.ok());
  ::close(*fd);
  EXPECT_EQ(fs::file_size(dir_ + "/victim"), 0u);
}

}  // namespace
}  // namespace vexa::localreg
