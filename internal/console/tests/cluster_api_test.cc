// The cluster API over a fixture registry folder: status lines, node route refusals, stopping
// live test children, and starting a node through a fake `mvn` on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/console/cluster_api.h"
#include "internal/console/tests/route_test_support.h"
#include "internal/localreg/localreg.h"
#include "internal/fsutil/fsutil.h"
#include "internal/process/group.h"
#include "internal/process/pid.h"

namespace vexa::console {
namespace {

namespace fs = std::filesystem;

// Far above any pid_max, so it never names a process.
constexpr int kDeadPid = 99999999;

using ClusterReply = RouteReply;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Restores an environment variable when the test ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ClusterApiTest : public LocalFolderTest {
 protected:
  void SetUp() override {
    MakeFolders("cluster-api");
    // Dropped right after registering, as the console drops its route sets: the routes must
    // not depend on it.
    ASSERT_TRUE(std::make_shared<ClusterAPI>(dir)->RegisterHandlers(router).ok());
  }
  void TearDown() override {
    children.clear();  // ends whatever a test left running
    LocalFolderTest::TearDown();
  }

  ClusterReply Do(const std::string& method, const std::string& path,
                  const std::string& peer = "127.0.0.1:50000") {
    return CallRoute(router, method, path, "", peer);
  }

  // A live child in its own process group, ended when the test ends.
  int StartChild() {
    process::Command cmd{.program = "sleep", .args = {"60"}};
    cmd.stdin_ = process::Stdio::Null();
    auto g = process::StartGroup(cmd);
    EXPECT_TRUE(g.ok());
    if (!g.ok()) return kDeadPid;
    children.push_back(std::make_unique<process::Group>(std::move(*g)));
    return children.back()->pid();
  }

  void WriteRegistry(const nlohmann::json& entries) {
    WriteText(dir + "/mcp-service-registry.json", entries.dump(2));
  }
  nlohmann::json Registry() {
    return nlohmann::json::parse(ReadAll(dir + "/mcp-service-registry.json"), nullptr, false);
  }

  Router router;
  std::vector<std::unique_ptr<process::Group>> children;
};

// Entries of other services: every member must survive a rewrite of the registry.
nlohmann::json OtherService() {
  return {{"pid", kDeadPid},
          {"directory", "/srv/orders"},
          {"log_file", "/tmp/orders.log"},
          {"started_at", "2026-03-01T14:05:09+01:00"},
          {"total_nodes", 3},
          {"identity", "12-34"},
          {"name", "orders<&>"},
          {"port", 9001}};
}

TEST(ClusterApiPort, ExtractPortDigits_TakesLastDigitRun) {
  struct Case {
    std::string line, want;
  } cases[] = {
      {"http-port = 9001", "9001"},
      {"  http-port: 9103  # default", "9103"},
      {"http-port = ${?HTTP_PORT}", ""},
      {"http2-port = 80, 8080", "8080"},
      {"", ""},
      {"http-port=12x34y", "34"},
  };
  for (const auto& c : cases) EXPECT_EQ(localreg::ExtractDigits(c.line), c.want) << c.line;
}

TEST_F(ClusterApiTest, Status_ListsNodesWithPortsAndLiveness) {
  int live = StartChild();
  WriteText(dir + "/local-node1.conf", "server {\n  port = 80\n  http-port = 9103\n}\n");
  // The first line naming the port takes the value from a variable: no port, even though a
  // later line holds digits.
  WriteText(dir + "/local-node2.conf", "http-port = ${?PORT}\nhttp-port = 9200\n");
  WriteRegistry(nlohmann::json::array({
      OtherService(),
      {{"pid", live}, {"directory", project}, {"log_file", ""}, {"started_at", ""},
       {"node_id", 1}, {"config_file", "local-node1.conf"}},
      {{"pid", kDeadPid}, {"directory", project}, {"log_file", ""}, {"started_at", ""},
       {"node_id", 2}, {"config_file", "local-node2.conf"}},
      {{"pid", kDeadPid}, {"directory", project}, {"log_file", ""}, {"started_at", ""},
       {"node_id", 3}, {"config_file", "local-node3.conf"}},
  }));
  auto rep = Do("GET", "/api/cluster/status");
  EXPECT_EQ(rep.status, 200);
  EXPECT_EQ(rep.content_type, "application/json");
  EXPECT_EQ(rep.body,
            "{\"count\":3,\"nodes\":["
            "{\"config_file\":\"local-node1.conf\",\"config_name\":\"local-node1\",\"node_id\":1,"
            "\"pid\":" + std::to_string(live) + ",\"port\":\"9103\",\"running\":true},"
            "{\"config_file\":\"local-node2.conf\",\"config_name\":\"local-node2\",\"node_id\":2,"
            "\"pid\":99999999,\"port\":\"\",\"running\":false},"
            "{\"config_file\":\"local-node3.conf\",\"config_name\":\"local-node3\",\"node_id\":3,"
            "\"pid\":99999999,\"port\":\"\",\"running\":false}]}\n");
}

TEST_F(ClusterApiTest, Status_NoNodesGivesNullList) {
  struct Case {
    const char* name;
    std::optional<std::string> registry;
  } cases[] = {
      {"missing file", std::nullopt},
      {"single services only", OtherService().dump()},
      {"not JSON", "{oops"},
      {"wrong member type", R"([{"pid":"12","directory":"/x","node_id":1}])"},
      {"an object, not a list", R"({"pid":1})"},
  };
  for (const auto& c : cases) {
    fs::remove(dir + "/mcp-service-registry.json");
    if (c.registry) {
      std::string text = *c.registry;
      if (std::string(c.name) == "single services only") text = "[" + text + "]";
      WriteText(dir + "/mcp-service-registry.json", text);
    }
    auto rep = Do("GET", "/api/cluster/status");
    EXPECT_EQ(rep.status, 200) << c.name;
    EXPECT_EQ(rep.body, "{\"count\":0,\"nodes\":null}\n") << c.name;
  }
}

TEST_F(ClusterApiTest, Routes_RefuseBadPathsAndMethods) {
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  } cases[] = {
      {"POST", "/api/cluster/node/4/start", 400, "Node ID must be 1, 2, or 3\n"},
      {"POST", "/api/cluster/node/0/stop", 400, "Node ID must be 1, 2, or 3\n"},
      {"POST", "/api/cluster/node/x/stop", 400, "Node ID must be 1, 2, or 3\n"},
      {"POST", "/api/cluster/node/2", 400, "Expected /api/cluster/node/{id}/{start|stop}\n"},
      {"POST", "/api/cluster/node/", 400, "Expected /api/cluster/node/{id}/{start|stop}\n"},
      {"POST", "/api/cluster/node/2/restart", 400, "Expected action: start or stop\n"},
      {"POST", "/api/cluster/node/2/start/", 400, "Expected action: start or stop\n"},
      // The integer parser allows a sign.
      {"POST", "/api/cluster/node/+2/stop", 404, "Node 2 not found in registry\n"},
      {"GET", "/api/cluster/node/2/start", 405, "Method not allowed\n"},
      {"GET", "/api/cluster/node/2/stop", 405, "Method not allowed\n"},
      // The path is judged before the method.
      {"GET", "/api/cluster/node/9/start", 400, "Node ID must be 1, 2, or 3\n"},
      {"POST", "/api/cluster/status", 405, "Method not allowed\n"},
      {"DELETE", "/api/cluster/status", 405, "Method not allowed\n"},
  };
  for (const auto& c : cases) {
    auto rep = Do(c.method, c.path);
    EXPECT_EQ(rep.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(rep.body, c.body) << c.method << " " << c.path;
    EXPECT_EQ(rep.content_type, "text/plain; charset=utf-8") << c.path;
    EXPECT_FALSE(rep.has_allow) << c.path;
  }
}

TEST_F(ClusterApiTest, Stop_EndsEveryEntryOfTheNodeAndKeepsOthers) {
  int first = StartChild();
  int second = StartChild();
  int other = StartChild();
  auto other_node = nlohmann::json{{"pid", other}, {"directory", project}, {"log_file", "/tmp/n1"},
                                   {"started_at", "2026-03-01T14:05:09Z"}, {"node_id", 1},
                                   {"config_file", "local-node1.conf"}, {"total_nodes", 2}};
  WriteRegistry(nlohmann::json::array({
      {{"pid", first}, {"directory", project}, {"log_file", ""}, {"started_at", ""},
       {"node_id", 2}, {"config_file", "local-node2.conf"}},
      OtherService(),
      other_node,
      {{"pid", second}, {"directory", project}, {"log_file", ""}, {"started_at", ""},
       {"node_id", 2}, {"config_file", "local-node2.conf"}},
  }));
  auto rep = Do("POST", "/api/cluster/node/2/stop");
  EXPECT_EQ(rep.status, 200);
  EXPECT_EQ(rep.body, "{\"node_id\":2,\"pid\":" + std::to_string(second) + ",\"status\":\"stopped\"}\n");
  EXPECT_TRUE(process::WaitForExit(first, std::chrono::seconds(10)));
  EXPECT_TRUE(process::WaitForExit(second, std::chrono::seconds(10)));
  EXPECT_TRUE(process::IsAlive(other));
  EXPECT_EQ(Registry(), nlohmann::json::array({OtherService(), other_node}));

  // Nothing left to stop.
  rep = Do("POST", "/api/cluster/node/2/stop");
  EXPECT_EQ(rep.status, 404);
  EXPECT_EQ(rep.body, "Node 2 not found in registry\n");
}

TEST_F(ClusterApiTest, Stop_ChecksIdentityBeforeKilling) {
  struct Case {
    const char* name;
    bool matching_identity;
    bool killed;
  } cases[] = {
      {"identity of the running process", true, true},
      {"identity of an earlier process with the same id", false, false},
  };
  for (const auto& c : cases) {
    int pid = StartChild();
    auto [identity, ok] = process::Identity(pid);
    ASSERT_TRUE(ok);
    WriteRegistry(nlohmann::json::array({
        {{"pid", pid}, {"directory", project}, {"log_file", ""}, {"started_at", ""},
         {"node_id", 3}, {"config_file", "local-node3.conf"},
         {"identity", c.matching_identity ? identity : "1-2"}},
    }));
    auto rep = Do("POST", "/api/cluster/node/3/stop");
    EXPECT_EQ(rep.status, 200) << c.name;
    if (c.killed) {
      EXPECT_TRUE(process::WaitForExit(pid, std::chrono::seconds(10))) << c.name;
    } else {
      EXPECT_TRUE(process::IsAlive(pid)) << c.name;
    }
    // A stale entry goes either way.
    EXPECT_EQ(Registry(), nlohmann::json::array()) << c.name;
  }
}

TEST_F(ClusterApiTest, NodeRoutes_RefusePeersOfOtherMachines) {
  int pid = StartChild();
  WriteRegistry(nlohmann::json::array({
      {{"pid", pid}, {"directory", project}, {"log_file", ""}, {"started_at", ""},
       {"node_id", 1}, {"config_file", "local-node1.conf"}},
  }));
  std::string before = ReadAll(dir + "/mcp-service-registry.json");
  for (const char* peer : {"192.0.2.7:5000", "[2001:db8::1]:443", ""}) {
    for (const char* action : {"stop", "start"}) {
      auto rep = Do("POST", std::string("/api/cluster/node/1/") + action, peer);
      EXPECT_EQ(rep.status, 403) << peer << " " << action;
    }
  }
  EXPECT_TRUE(process::IsAlive(pid));
  EXPECT_EQ(ReadAll(dir + "/mcp-service-registry.json"), before);
  // The status stays readable: it changes nothing.
  EXPECT_EQ(Do("GET", "/api/cluster/status", "192.0.2.7:5000").status, 200);
}

class ClusterStartTest : public ClusterApiTest {
 protected:
  void SetUp() override {
    ClusterApiTest::SetUp();
    bin = root + "/bin";
    tmp = root + "/tmp";
    fs::create_directories(bin);
    fs::create_directories(tmp);
    // The fake records its working folder, arguments and MAVEN_OPTS, then exits.
    WriteText(bin + "/mvn",
              "#!/bin/sh\n"
              "{ pwd; echo \"$*\"; echo \"opts=$MAVEN_OPTS\"; } > mvn-run.tmp\n"
              "echo started on stdout\n"
              "echo started on stderr >&2\n"
              "mv mvn-run.tmp mvn-run.txt\n");
    fs::permissions(bin + "/mvn", fs::perms::owner_all);
    path_env.emplace("PATH", bin + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""));
    tmp_env.emplace("TMPDIR", tmp);
  }
  void TearDown() override {
    path_env.reset();
    tmp_env.reset();
    ClusterApiTest::TearDown();
  }

  // The fake's record, once it has written it (it runs on its own after the reply).
  std::string WaitForRun() {
    std::string path = project + "/mvn-run.txt";
    for (int i = 0; i < 400 && !fs::exists(path); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return ReadAll(path);
  }

  std::string bin, tmp;
  std::optional<ScopedEnv> path_env, tmp_env;
};

TEST_F(ClusterStartTest, Start_RunsMavenAndReplacesTheNodeEntry) {
  struct Case {
    std::optional<std::string> maven_opts;
    std::string want_opts;
  } cases[] = {
      {std::nullopt, "-Djava.net.preferIPv4Stack=true"},
      {"", "-Djava.net.preferIPv4Stack=true"},
      {"-Xmx1g", "-Xmx1g -Djava.net.preferIPv4Stack=true"},
  };
  for (const auto& c : cases) {
    ScopedEnv opts("MAVEN_OPTS", c.maven_opts);
    fs::remove(project + "/mvn-run.txt");
    auto dead_node = nlohmann::json{{"pid", kDeadPid}, {"directory", project}, {"log_file", ""},
                                    {"started_at", ""}, {"node_id", 2},
                                    {"config_file", "local-node2.conf"}};
    WriteRegistry(nlohmann::json::array({dead_node, OtherService()}));
    auto rep = Do("POST", "/api/cluster/node/2/start");
    ASSERT_EQ(rep.status, 200) << rep.body;
    auto body = nlohmann::json::parse(rep.body);
    std::string log = tmp + "/vexa-cluster-node-2.log";
    EXPECT_EQ(rep.body.rfind("{\"log_file\":", 0), 0u) << rep.body;
    EXPECT_EQ(body["status"], "started");
    EXPECT_EQ(body["node_id"], 2);
    EXPECT_EQ(body["log_file"], log);

    EXPECT_EQ(WaitForRun(), project + "\nexec:java -Dconfig.resource=local-node2.conf\nopts=" +
                                c.want_opts + "\n");
    std::string out = ReadAll(log);
    EXPECT_NE(out.find("started on stdout"), std::string::npos);
    EXPECT_NE(out.find("started on stderr"), std::string::npos);

    auto reg = Registry();
    ASSERT_EQ(reg.size(), 2u);
    EXPECT_EQ(reg[0], OtherService());
    EXPECT_EQ(reg[1]["pid"], body["pid"]);
    EXPECT_EQ(reg[1]["directory"], project);
    EXPECT_EQ(reg[1]["log_file"], log);
    EXPECT_EQ(reg[1]["node_id"], 2);
    EXPECT_EQ(reg[1]["config_file"], "local-node2.conf");
    // Local time to the second with its offset.
    EXPECT_TRUE(std::regex_match(reg[1]["started_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
        << reg[1]["started_at"];
  }
  // The file keeps its two-space layout.
  EXPECT_NE(ReadAll(dir + "/mcp-service-registry.json").find("\n  {\n    \"pid\": "), std::string::npos);
}

TEST_F(ClusterStartTest, Start_LeavesARunningNodeAlone) {
  int live = StartChild();
  WriteRegistry(nlohmann::json::array({
      {{"pid", kDeadPid}, {"directory", project}, {"log_file", ""}, {"started_at", ""},
       {"node_id", 1}, {"config_file", "local-node1.conf"}},
      {{"pid", live}, {"directory", project}, {"log_file", ""}, {"started_at", ""},
       {"node_id", 2}, {"config_file", "local-node2.conf"}},
  }));
  std::string before = ReadAll(dir + "/mcp-service-registry.json");
  auto rep = Do("POST", "/api/cluster/node/2/start");
  EXPECT_EQ(rep.status, 200);
  EXPECT_EQ(rep.body, "{\"node_id\":2,\"pid\":" + std::to_string(live) + ",\"status\":\"already_running\"}\n");
  EXPECT_EQ(ReadAll(dir + "/mcp-service-registry.json"), before);
  EXPECT_FALSE(fs::exists(project + "/mvn-run.txt"));
}

TEST_F(ClusterStartTest, Start_Refusals) {
  std::string node = R"([{"pid":99999999,"directory":")" + project +
                     R"(","log_file":"","started_at":"","node_id":3,"config_file":"local-node3.conf"}])";
  struct Case {
    const char* name;
    std::string registry;
    bool plant_link;
    bool no_mvn;
    int status;
    std::string body_prefix;
  } cases[] = {
      {"no cluster node", "[" + OtherService().dump() + "]", false, false, 400,
       "No cluster directory found \u2014 no cluster nodes in registry\n"},
      {"node without a folder", R"([{"pid":1,"directory":"","log_file":"","started_at":"","node_id":1}])",
       false, false, 400, "No cluster directory found \u2014 no cluster nodes in registry\n"},
      {"link planted at the log path", node, true, false, 500, "Failed to create log file: "},
      {"mvn missing", node, false, true, 500, "Failed to start node: "},
  };
  for (const auto& c : cases) {
    WriteText(dir + "/mcp-service-registry.json", c.registry);
    std::string log = tmp + "/vexa-cluster-node-3.log";
    std::string victim = root + "/victim.txt";
    fs::remove(log);
    WriteText(victim, "precious\n");
    if (c.plant_link) fs::create_symlink(victim, log);
    std::optional<ScopedEnv> path;
    if (c.no_mvn) path.emplace("PATH", root + "/nowhere");
    auto rep = Do("POST", "/api/cluster/node/3/start");
    EXPECT_EQ(rep.status, c.status) << c.name;
    EXPECT_EQ(rep.body.rfind(c.body_prefix, 0), 0u) << c.name << ": " << rep.body;
    EXPECT_EQ(ReadAll(victim), "precious\n") << c.name;
    EXPECT_EQ(ReadAll(dir + "/mcp-service-registry.json"), c.registry) << c.name;
  }
}

TEST_F(ClusterStartTest, NodeRoutes_ReportARegistryThatCannotBeWritten) {
  WriteRegistry(nlohmann::json::array({
      {{"pid", kDeadPid}, {"directory", project}, {"log_file", ""}, {"started_at", ""},
       {"node_id", 1}, {"config_file", "local-node1.conf"}},
  }));
  std::string before = ReadAll(dir + "/mcp-service-registry.json");
  auto saved = fsutil::rename;
  fsutil::rename = [](const std::string&, const std::string&) -> Result<void> {
    return SysError(EROFS, "rename", "registry");
  };
  auto stop = Do("POST", "/api/cluster/node/1/stop");
  auto start = Do("POST", "/api/cluster/node/1/start");
  fsutil::rename = saved;
  for (const auto& rep : {stop, start}) {
    EXPECT_EQ(rep.status, 500);
    EXPECT_EQ(rep.body.rfind("Failed to update registry: ", 0), 0u) << rep.body;
  }
  EXPECT_EQ(ReadAll(dir + "/mcp-service-registry.json"), before);
}

}  // namespace
}  // namespace vexa::console
