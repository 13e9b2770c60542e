// A registered project's files and design reads through the real console: `local console` runs
// with a throwaway HOME, and plain HTTP requests read a spec's timeline, the system's task progress, files,
// the component list and the flow designs as the console's page would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "test/support/child.h"
#include "test/support/net.h"
#include "test/support/paths.h"

namespace vexa::companion {
namespace {

namespace fs = std::filesystem;

struct Reply {
  int status = 0;
  std::string body;
};

class ConsoleDesignTest : public ::testing::Test {
 protected:
  static void Sh(const std::string& dir, const std::string& script) {
    std::string cmd = "cd '" + dir + "' && (" + script + ") >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << script;
  }
  static void Put(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vexa-console-design-XXXXXX";
    home_ = new std::string(::mkdtemp(tmpl));
    Put(*home_ + "/.vexa/local/canvas/profiles.json",
        "{\n  \"console\": {\n    \"modules\": {\"specify\": true}\n  }\n}\n");
    const std::string shop = *home_ + "/shop";
    fs::create_directories(shop + "/.vexa");
    fs::create_directories(shop + "/vexa-context");
    Put(shop + "/specs/001-refunds/spec.md", "# Refunds\n");
    Put(shop + "/specs/001-refunds/tasks.md", "- [x] list refunds\n- [ ] approve refunds\n");
    Put(shop + "/src/main/java/shop/Refunds.java",
        "/** Refunds of paid orders. */\n@Component(id = \"refunds\")\n"
        "public class Refunds extends KeyValueEntity<Refund> {}\n");
    Put(shop + "/src/main/java/shop/Refund.java", "public record Refund(String id, int cents) {}\n");
    Sh(shop,
       "git init -q . && git add specs && "
       "GIT_AUTHOR_DATE=2026-03-01T08:00:00Z GIT_COMMITTER_DATE=2026-03-01T08:00:00Z "
       "git -c user.email=ann@example.com -c user.name=Ann commit -q -m specs");
    ASSERT_EQ(::mkfifo((shop + "/specs/001-refunds/pipe.md").c_str(), 0600), 0);
    // Flow designs: two readable files, and a pipe, a link, a folder and a file of nested
    // aliases named like them.
    Put(shop + "/.vexa/flows/refund.yaml", "nodes:\n  - id: ask\nedges: [[ask, done]]\n");
    Put(shop + "/.vexa/flows/approve.yaml", "component: Refunds\n");
    ASSERT_EQ(::mkfifo((shop + "/.vexa/flows/pipe.yaml").c_str(), 0600), 0);
    fs::create_symlink(shop + "/.vexa/flows/refund.yaml", shop + "/.vexa/flows/link.yaml");
    fs::create_directories(shop + "/.vexa/flows/folder.yaml");
    std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char c = 'b'; c <= 'j'; c++) {
      bomb += std::string(1, c) + ": &" + c + " [*" + static_cast<char>(c - 1);
      for (int i = 1; i < 10; i++) bomb += std::string(", *") + static_cast<char>(c - 1);
      bomb += "]\n";
    }
    Put(shop + "/.vexa/flows/bomb.yaml", bomb + "nodes: *j\n");
    Put(*home_ + "/.vexa/local/console/projects.json",
        "{\n  \"projects\": [\n    {\"id\": \"shop\", \"path\": \"" + shop + "\", \"source\": \"added\"}\n  ]\n}\n");
    port_ = testsupport::FreePort();
    std::string out = *home_ + "/console.out";
    pid_ = testsupport::SpawnWithHome({VEXA_BINARY, "local", "console", "--debug", "--port", std::to_string(port_)},
                                      *home_, out, *home_ + "/console.err",
                                      {{"TZ", "UTC"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}});
    started_ = testsupport::WaitForOutput(pid_, out, "Local console: http://127.0.0.1:" + std::to_string(port_));
  }
  static void TearDownTestSuite() {
    testsupport::StopChild(pid_);
    std::error_code ec;
    fs::remove_all(*home_, ec);
    delete home_;
  }
  void SetUp() override {
    ASSERT_TRUE(started_) << testsupport::ReadFile(*home_ + "/console.out")
                          << testsupport::ReadFile(*home_ + "/console.err");
  }

  static Reply Get(const std::string& path) {
    testsupport::HttpReply r = testsupport::Http(port_, "GET", "/api/companion" + path);
    // Every answer ends in one line feed.
    if (r.body.ends_with('\n')) r.body.pop_back();
    return {r.status, r.body};
  }

  static std::string* home_;
  static int port_;
  static pid_t pid_;
  static bool started_;
};

std::string* ConsoleDesignTest::home_ = nullptr;
int ConsoleDesignTest::port_ = 0;
pid_t ConsoleDesignTest::pid_ = 0;
bool ConsoleDesignTest::started_ = false;

TEST_F(ConsoleDesignTest, TimelineAnswersTheSpecsDatedSteps) {
  Reply r = Get("/specify/shop/specs/001-refunds/timeline");
  ASSERT_EQ(r.status, 200) << r.body;
  auto steps = nlohmann::json::parse(r.body)["steps"];
  ASSERT_GE(steps.size(), 2u) << r.body;
  EXPECT_EQ(steps[0]["step"], "specify");
  EXPECT_EQ(steps[0]["at"], "2026-03-01T08:00:00Z") << r.body;
  EXPECT_EQ(steps[0]["by"], "Ann");
  EXPECT_EQ(steps[0]["artifact"], "specs/001-refunds/spec.md");
  EXPECT_EQ(steps[1]["step"], "tasks");
  EXPECT_EQ(Get("/specify/shop/specs/002-none/timeline").body, R"({"error":"no spec '002-none'"})");
}

TEST_F(ConsoleDesignTest, TasksAnswerTheSystemsProgress) {
  Reply r = Get("/systems/shop/tasks");
  ASSERT_EQ(r.status, 200) << r.body;
  auto doc = nlohmann::json::parse(r.body);
  EXPECT_EQ(doc["system"], "shop");
  EXPECT_EQ(doc["done"], 1);
  EXPECT_EQ(doc["total"], 2);
  ASSERT_EQ(doc["specs"].size(), 1u);
  EXPECT_EQ(doc["specs"][0]["specPath"], "specs/001-refunds/spec.md");
  EXPECT_EQ(doc["specs"][0]["tasksPath"], "specs/001-refunds/tasks.md");
}

TEST_F(ConsoleDesignTest, FilesAndComponents) {
  Reply spec = Get("/specify/shop/specs/file?path=001-refunds/spec.md");
  ASSERT_EQ(spec.status, 200) << spec.body;
  EXPECT_EQ(spec.body, R"({"path":"001-refunds/spec.md","text":"# Refunds\n"})");
  // The FIFO answers at once: a read that waited on it would leave this request unanswered.
  Reply pipe = Get("/specify/shop/specs/file?path=001-refunds/pipe.md");
  EXPECT_EQ(pipe.status, 404);
  EXPECT_EQ(pipe.body, R"({"error":"no file 001-refunds/pipe.md"})");
  EXPECT_EQ(Get("/specify/shop/file?path=../x").status, 400);

  Reply list = Get("/specify/shop/design/components");
  ASSERT_EQ(list.status, 200) << list.body;
  auto components = nlohmann::json::parse(list.body)["components"];
  ASSERT_EQ(components.size(), 1u);
  EXPECT_EQ(components[0]["kind"], "Key value entity");
  EXPECT_EQ(components[0]["id"], "refunds");
  EXPECT_EQ(components[0]["purpose"], "Refunds of paid orders.");
}

TEST_F(ConsoleDesignTest, ComponentAnatomy) {
  Reply r = Get("/specify/shop/design/components/Refunds/anatomy");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            R"({"callers":{},"state":"Refund","types":{"Refund":{"fields":[)"
            R"({"name":"id","type":"String"},{"name":"cents","type":"int"}]}}})");
  Reply missing = Get("/specify/shop/design/components/Nobody/anatomy");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"no component 'Nobody'"})");
}

TEST_F(ConsoleDesignTest, FlowDesigns) {
  Reply r = Get("/specify/shop/flows");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            R"({"designs":[)"
            R"({"component":"Refunds","file":".vexa/flows/approve.yaml","nodes":[],"edges":[]},)"
            R"({"component":"refund","file":".vexa/flows/refund.yaml","nodes":[{"id":"ask","label":"ask",)"
            R"("match":{"firstTurn":null,"lastTurn":null,"tools":[],"workflowSteps":[],"classifications":[]},)"
            R"("expect":null,"closes":false}],"edges":[{"from":"ask","to":"done"}]}],)"
            R"("unreadable":[)"
            R"({"file":".vexa/flows/bomb.yaml","error":"not a flow design: yaml: document contains excessive aliasing"},)"
            R"({"file":".vexa/flows/folder.yaml","error":"not a file"},)"
            R"({"file":".vexa/flows/link.yaml","error":"not a file"},)"
            R"({"file":".vexa/flows/pipe.yaml","error":"not a file"}]})");
  EXPECT_EQ(Get("/specify/nobody/flows").status, 404);
}

}  // namespace
}  // namespace vexa::companion
