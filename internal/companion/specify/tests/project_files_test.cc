// The project's own files through the specify API: spec and document listings, one file's
// text, task progress, the design reads and the making of a new project.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "internal/base/error.h"
#include "internal/companion/specify/project_files.h"
#include "internal/companion/specify/tests/fixture.h"
#include "internal/companion/specify/write_rules.h"

namespace vexa::companion::specify {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class ProjectFiles : public APIFolder {
 protected:
  // A request whose path is given whole, below /api/companion.
  std::pair<int, std::string> Raw(const std::string& method, const std::string& path, std::string body = "") {
    httpx::Request r;
    r.method = method;
    const size_t q = path.find('?');
    r.path = path.substr(0, q);
    if (q != std::string::npos) r.raw_query = path.substr(q + 1);
    r.body = std::make_shared<httpx::StringBody>(std::move(body));
    httpx::Recorder rec;
    api_->ServeHTTP(rec, r);
    return {rec.status(), rec.body()};
  }
  std::pair<int, std::string> Get(const std::string& path) { return Raw("GET", "/specify/shop/" + path); }
  static nlohmann::json Doc(const std::string& body) { return nlohmann::json::parse(body); }
  static void Touch(const std::string& path, time_t at) {
    struct timeval tv[2] = {{at, 0}, {at, 0}};
    ASSERT_EQ(::utimes(path.c_str(), tv), 0) << path;
  }
};

TEST_F(ProjectFiles, SpecsListKnownFilesFirst) {
  Write("specs/001-orders/plan.md", "# Plan\n");
  Write("specs/001-orders/notes.md", "n\n");
  Write("specs/001-orders/spec.md", "# Feature Specification: Orders\n");
  Write("specs/001-orders/contracts/api.yaml", "openapi: 3\n");
  auto [status, body] = Get("specs");
  ASSERT_EQ(status, 200) << body;
  auto specs = Doc(body)["specs"];
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0]["id"], "001-orders");
  EXPECT_EQ(specs[0]["title"], "Feature Specification: Orders");
  EXPECT_EQ(specs[0]["files"], nlohmann::json({"001-orders/spec.md", "001-orders/plan.md",
                                               "001-orders/contracts/api.yaml", "001-orders/notes.md"}));
  fs::remove_all(Path("specs"));
  EXPECT_EQ(Get("specs"), std::make_pair(200, std::string("{\"specs\":[]}\n")));
}

TEST_F(ProjectFiles, DocsSkipDotFoldersButNotDotFiles) {
  EXPECT_EQ(Get("docs").second, "{\"files\":[],\"state\":\"none\",\"at\":\"\"}\n");
  Write("docs/.old/x.md", "x");
  Write("docs/.x.md", "x");
  Write("docs/guide/Index.HTML", "x");
  Write("docs/a.md", "x");
  Write("docs/notes.txt", "x");
  fs::create_symlink(Path("docs/a.md"), Path("docs/link.md"));
  EXPECT_EQ(Get("docs").second,
            "{\"files\":[\".x.md\",\"a.md\",\"guide/Index.HTML\"],\"state\":\"none\",\"at\":\"\"}\n");

  Options o;
  o.Project = [this](const std::string&) { return std::optional<std::string>(dir_); };
  o.DocsRun = [](const std::string& project) {
    return std::make_pair(std::string("running:") + project, std::string("2026-01-02T03:04:05Z"));
  };
  api_ = std::make_unique<API>(std::move(o));
  auto doc = Doc(Get("docs").second);
  EXPECT_EQ(doc["state"], "running:shop");
  EXPECT_EQ(doc["at"], "2026-01-02T03:04:05Z");
}

TEST_F(ProjectFiles, FileReadsAreConfinedAndBounded) {
  const std::string project = fs::path(dir_).filename().string();
  Write("specs/001/spec.md", "# Spec\n");
  Write("a/c.md", "see\n");
  Write("exact.txt", std::string(kMaxTextFile, 'x'));
  Write("over.txt", std::string(kMaxTextFile + 1, 'x'));
  fs::create_directories(Path("../outside-" + project));
  std::ofstream(Path("../outside-" + project + "/secret.txt")) << "no";
  fs::create_symlink(Path("../outside-" + project + "/secret.txt"), Path("out.txt"));
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  struct Case {
    std::string query;
    int status;
    std::string error;  // or, for 200, the answered path
  } cases[] = {
      {"file?path=a/./b/../c.md", 200, "a/c.md"},
      {"file?path=exact.txt", 200, "exact.txt"},
      {"file?path=over.txt", 413, "over.txt is larger than 4194304 bytes"},
      {"file?path=pipe", 404, "no file pipe"},
      {"file?path=specs", 404, "no file specs"},
      {"file?path=missing.md", 404, "no file missing.md"},
      {"file?path=../x", 400, "path must be a file inside " + project},
      {"file?path=", 400, "path must be a file inside " + project},
      {"file?path=%2Fetc%2Fpasswd", 400, "path must be a file inside " + project},
      {"file?path=out.txt", 400, "path must be a file inside " + project},
      {"file?path=.", 400, "path must be a file inside " + project},
      {"specs/file?path=001/spec.md", 200, "001/spec.md"},
      {"specs/file?path=../exact.txt", 400, "path must be a file inside specs"},
      {"docs/file?path=x.md", 404, "no docs folder"},
  };
  for (const Case& c : cases) {
    auto [status, body] = Get(c.query);
    EXPECT_EQ(status, c.status) << c.query << " " << body.substr(0, 200);
    if (status != 200) {
      EXPECT_EQ(ErrorOf(body), c.error) << c.query;
    } else {
      EXPECT_EQ(Doc(body)["path"], c.error) << c.query;
    }
  }
  EXPECT_EQ(Get("file?path=a/c.md").second, "{\"path\":\"a/c.md\",\"text\":\"see\\n\"}\n");
  EXPECT_EQ(Doc(Get("file?path=exact.txt").second)["text"].get<std::string>().size(), kMaxTextFile);
  fs::remove_all(Path("../outside-" + project));
}

TEST_F(ProjectFiles, TaskProgressCountsEachSpecFolder) {
  Write("specs/001-both/spec.md", "# S\n");
  Write("specs/001-both/tasks.md", "- [x] a\n- [ ] b\n- [X] c\n");
  Write("specs/002-tasks-only/tasks.md", "- [ ] a\n");
  Write("specs/003-neither/plan.md", "p\n");
  Write("specs/004-spec-only/spec.md", "# S\n");
  Write("specs/loose.md", "# L\n");
  Write("elsewhere/tasks.md", "- [x] linked\n");
  fs::create_directory_symlink(Path("elsewhere"), Path("specs/005-linked"));
  Touch(Path("specs/001-both/spec.md"), 1700000000);
  Touch(Path("specs/001-both/tasks.md"), 1714557600);
  Touch(Path("specs/002-tasks-only/tasks.md"), 1714557601);
  Touch(Path("specs/004-spec-only/spec.md"), 1714557602);
  Touch(Path("elsewhere/tasks.md"), 1714557603);
  auto [status, body] = Raw("GET", "/systems/shop/tasks");
  ASSERT_EQ(status, 200) << body;
  EXPECT_EQ(body,
            R"({"system":"shop","specs":[)"
            R"({"spec":"001-both","specPath":"specs/001-both/spec.md","tasksPath":"specs/001-both/tasks.md","done":2,"total":3,"updatedAt":"2024-05-01T10:00:00Z"},)"
            R"({"spec":"002-tasks-only","specPath":null,"tasksPath":"specs/002-tasks-only/tasks.md","done":0,"total":1,"updatedAt":"2024-05-01T10:00:01Z"},)"
            R"({"spec":"004-spec-only","specPath":"specs/004-spec-only/spec.md","tasksPath":null,"done":0,"total":0,"updatedAt":"2024-05-01T10:00:02Z"},)"
            R"({"spec":"005-linked","specPath":null,"tasksPath":"specs/005-linked/tasks.md","done":1,"total":1,"updatedAt":"2024-05-01T10:00:03Z"}],)"
            R"("done":3,"total":5})"
            "\n");
  EXPECT_EQ(Raw("GET", "/systems/nobody/tasks").second, "{\"error\":\"no system 'nobody'\"}\n");
  // A FIFO in place of tasks.md is passed over, not waited on.
  ASSERT_EQ(::mkfifo(Path("specs/003-neither/tasks.md").c_str(), 0600), 0);
  EXPECT_EQ(Doc(Raw("GET", "/systems/shop/tasks").second)["specs"].size(), 4u);
}

TEST_F(ProjectFiles, DesignReads) {
  Write("src/main/java/shop/Cart.java",
        "/** The shopping cart. */\npublic class Cart extends EventSourcedEntity<State, Event> {}\n");
  Write("src/main/java/shop/Plain.java", "public class Plain extends Object {}\n");
  auto [status, body] = Get("design/components");
  ASSERT_EQ(status, 200) << body;
  auto list = Doc(body)["components"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["kind"], "Event sourced entity");
  EXPECT_EQ(list[0]["purpose"], "The shopping cart.");
  EXPECT_EQ(Get("design/components/Cart/anatomy"),
            std::make_pair(200, std::string("{\"callers\":{},\"eventList\":[],\"events\":\"Event\",\"state\":\"State\","
                                            "\"types\":{}}\n")));
  EXPECT_EQ(Get("design/components/Plain/anatomy"),
            std::make_pair(404, std::string("{\"error\":\"no component 'Plain'\"}\n")));
  EXPECT_EQ(Get("design/components/Cart/anatomy/x"), std::make_pair(404, std::string("{\"error\":\"not found\"}\n")));
  EXPECT_EQ(Get("flows"), std::make_pair(200, std::string("{\"designs\":[],\"unreadable\":[]}\n")));
  // A flows folder that cannot be listed fails the request with the reason.
  Write(".vexa/flows", "not a folder");
  EXPECT_EQ(Get("flows").first, 500);
  EXPECT_EQ(Get("discovery/probes").first, 200);

  Write("specs/001-cart/spec.md", "# Cart\n");
  auto steps = Get("specs/001-cart/timeline");
  ASSERT_EQ(steps.first, 200) << steps.second;
  EXPECT_TRUE(Doc(steps.second)["steps"].is_array());
  EXPECT_EQ(Get("specs/002-none/timeline").first, 404);
}

// A workspace that makes projects under the test's own folder, and a registry that fails on
// request.
class NewProject : public ProjectFiles {
 protected:
  void SetUp() override {
    fs::create_directories(Path("roots/one"));
    Options o;
    o.Project = [this](const std::string&) { return std::optional<std::string>(dir_); };
    o.Workspace = [this]() -> Result<WorkspaceRoots> { return WorkspaceRoots{{Path("roots/one")}, ""}; };
    o.Register = [this](const std::string& folder) -> Result<std::string> {
      registered_.push_back(folder);
      if (failRegister_) return Error("the registry is unwritable");
      return std::string("p-") + std::to_string(registered_.size());
    };
    o.Wrote = [this](const std::string& project, const std::string& label, const std::vector<std::string>& paths) {
      journal_.push_back({project + " " + label, paths});
    };
    api_ = std::make_unique<API>(std::move(o));
    savedToday_ = today;
    today = [] { return std::string("2026-04-05"); };
  }
  void TearDown() override { today = savedToday_; }
  std::pair<int, std::string> Create(const std::string& body) { return Raw("POST", "/specify/projects", body); }

  std::vector<std::string> registered_;
  bool failRegister_ = false;
  std::function<std::string()> savedToday_;
};

TEST_F(NewProject, MakesTheFolderWritesTheDescriptorAndRegisters) {
  auto [status, body] = Create(R"({"name": "  Shop |  East"})");
  ASSERT_EQ(status, 201) << body;
  const std::string folder = Path("roots/one/shop-east");
  EXPECT_EQ(body, "{\"id\":\"p-1\",\"name\":\"Shop / East\",\"path\":\"" + folder +
                      "\",\"stage\":\"idea\",\"root\":\"" + Path("roots/one") + "\",\"rootFrom\":\"root\"}\n");
  std::ifstream in(folder + "/.vexa/project.yaml", std::ios::binary);
  const std::string yaml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(yaml,
            "# An idea-stage project, made by the Vexa console. /vexa:setup adds the Vexa SDK scaffolding.\n"
            "name: \"Shop / East\"\nstage: idea\ncreated: 2026-04-05\n");
  EXPECT_TRUE(fs::is_directory(folder + "/discovery"));
  EXPECT_TRUE(fs::is_empty(folder + "/discovery"));
  size_t entries = 0;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) entries++;
  EXPECT_EQ(entries, 3u);  // .vexa, .vexa/project.yaml, discovery
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(journal_[0].label, "p-1 Project created");
  EXPECT_THAT(journal_[0].paths, ElementsAre(".vexa/project.yaml"));

  auto again = Create(R"({"name": "shop east", "date": "2024-02-29"})");
  EXPECT_EQ(again.first, 409);
  EXPECT_EQ(ErrorOf(again.second), folder + " already exists");
  EXPECT_EQ(registered_.size(), 1u);
}

TEST_F(NewProject, RefusalsBeforeAnythingIsMade) {
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {R"({"name": "!!!"})", 400, "name needs a letter or a digit"},
      {R"({"name": "a", "date": "2024-02-30"})", 400, "date must be a day, YYYY-MM-DD"},
      {R"({"name": 3})", 400, "body must be {name, date}"},
      {"", 400, "body must be {name, date}"},
      {"{\"name\": \"" + std::string(70000, 'a') + "\"}", 413, "the body is larger than 65536 bytes"},
  };
  for (const Case& c : cases) {
    auto [status, body] = Create(c.body);
    EXPECT_EQ(status, c.status) << c.body.substr(0, 40);
    EXPECT_EQ(ErrorOf(body), c.error);
  }
  EXPECT_TRUE(fs::is_empty(Path("roots/one")));
  EXPECT_TRUE(registered_.empty());
}

TEST_F(NewProject, AFailedRegistrationLeavesNoFolder) {
  failRegister_ = true;
  auto [status, body] = Create(R"({"name": "Shop"})");
  EXPECT_EQ(status, 500);
  EXPECT_EQ(ErrorOf(body), "the registry is unwritable");
  ASSERT_EQ(registered_.size(), 1u);
  EXPECT_FALSE(fs::exists(Path("roots/one/shop")));
  EXPECT_TRUE(journal_.empty());
}

TEST_F(NewProject, WithoutHooksNothingCanBeMade) {
  Options o;
  o.Project = [this](const std::string&) { return std::optional<std::string>(dir_); };
  o.Register = [](const std::string&) -> Result<std::string> { return std::string("x"); };
  api_ = std::make_unique<API>(std::move(o));
  auto [status, body] = Create(R"({"name": "Shop"})");
  EXPECT_EQ(status, 501);
  EXPECT_EQ(ErrorOf(body), "this companion cannot create a project");
}

TEST_F(NewProject, WhereTheProjectIsMade) {
  fs::create_directories(Path("roots/two"));
  fs::create_directories(Path("work/shop"));
  const char* home = std::getenv("HOME");
  const std::string inHome = std::string(home ? home : "/root") + "/shop";
  const std::string one = Path("roots/one"), two = Path("roots/two");
  struct Case {
    std::vector<std::string> roots;
    std::string active;
    std::string folder, from;  // folder empty: refused
  } cases[] = {
      {{one}, Path("work/shop"), one, "root"},
      {{one, two}, Path("work/shop"), Path("work"), "active-system"},
      {{one, two}, inHome, one, "root"},
      {{}, inHome, "", ""},
      {{}, "", "", ""},
      {{"roots/one", Path("roots/missing")}, "", "", ""},
      {{"roots/one", two}, "", two, "root"},
      {{}, "/shop", "", ""},
  };
  for (const Case& c : cases) {
    auto where = workspaceRoot(c.roots, c.active);
    if (c.folder.empty()) {
      ASSERT_FALSE(where.ok()) << c.active;
      EXPECT_EQ(where.error().status()->code, 409);
      EXPECT_EQ(where.error().message(),
                "there is no folder to make the project in: add one to projects.roots, or choose a system "
                "that is not directly in the home folder");
    } else {
      ASSERT_TRUE(where.ok()) << where.error().message();
      EXPECT_EQ(where->first, c.folder) << c.active;
      EXPECT_EQ(where->second, c.from) << c.active;
    }
  }
}

}  // namespace
}  // namespace vexa::companion::specify
