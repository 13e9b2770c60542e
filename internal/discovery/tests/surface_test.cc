// The surface probe over small source trees written by the tests: the walk, the Python, Go and
// Node rows, file-based routes, the size limit, gaps and the result's JSON.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "internal/base/json_writer.h"
#include "internal/discovery/model/source.h"
#include "internal/discovery/surface/adapters.h"
#include "internal/discovery/surface/surface.h"
#include "internal/discovery/tests/scratch.h"

namespace vexa::discovery::surface {
namespace {

namespace fs = std::filesystem;

using testing_support::ResultJSON;

class SurfaceTree : public testing_support::Scratch {
 protected:
  model::SurfaceResult Run() {
    auto r = Surface(dir_);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : model::SurfaceResult{};
  }
  static std::vector<std::string> Names(const model::SurfaceResult& r, std::string_view kind) {
    std::vector<std::string> out;
    for (const auto& e : r.elements) {
      if (e.kind == kind) out.push_back(e.name);
    }
    return out;
  }
};

TEST(SurfacePatterns, EveryFixedPatternCompiles) { EXPECT_EQ(BrokenPatterns(), std::vector<std::string>{}); }

TEST_F(SurfaceTree, GoldenResultOfAMixedProject) {
  Write("requirements.txt", "flask\n");
  Write("app.py",
        "import os\n"
        "@app.route('/users/:id/')\n"
        "def user(): pass\n"
        "KEY = os.environ.get(\"DB_URL\")\n");
  Write("go.mod", "module x\n");
  Write("main.go", "package main\nfunc main() {\n  http.HandleFunc(\"GET /items/{id}\", h)\n"
                   "  http.HandleFunc(\"items\", h)\n  os.Getenv(\"PORT_NUMBER\")\n}\n");
  Write("web/server.mjs", "app.get('/a', h)\nconst u = process.env.DB_URL\n");
  Write("web/other.js", "router.post(\"/b\", h)\nconst u = process.env.DB_URL\nprocess.env.DB\n");
  Write("pages/api/users/[id].ts", "export default h\n");
  Write("Cargo.toml", "[package]\n");
  std::string want = R"({
  "ecosystems": [
    "go",
    "python",
    "rust"
  ],
  "elements": [
    {
      "kind": "config",
      "name": "DB_URL",
      "from": "app.py",
      "line": 4,
      "via": "python"
    },
    {
      "kind": "config",
      "name": "PORT_NUMBER",
      "from": "main.go",
      "line": 5,
      "via": "go"
    },
    {
      "kind": "route",
      "name": "/a",
      "from": "web/server.mjs",
      "line": 1,
      "via": "node"
    },
    {
      "kind": "route",
      "name": "/api/users/{}",
      "from": "pages/api/users/[id].ts",
      "via": "node"
    },
    {
      "kind": "route",
      "name": "/b",
      "from": "web/other.js",
      "line": 1,
      "via": "node"
    },
    {
      "kind": "route",
      "name": "/items/{id}",
      "from": "main.go",
      "line": 3,
      "via": "go"
    },
    {
      "kind": "route",
      "name": "/users/:id/",
      "from": "app.py",
      "line": 2,
      "via": "python"
    }
  ],
  "counts": {
    "config": 2,
    "route": 5
  }
}
)";
  model::SurfaceResult r = Run();
  EXPECT_EQ(ResultJSON(r), want);
  EXPECT_EQ(r.Routes(), (std::vector<std::string>{"/a", "/api/users/{}", "/b", "/items/{}", "/users/{}"}));
  EXPECT_EQ(r.ProbeCounters(), (model::Counters{{"elements", 7}, {"gaps", 0}}));
}

TEST_F(SurfaceTree, EmptyResultWritesNullListsAndAnEmptyCountsObject) {
  EXPECT_EQ(ResultJSON(Run()), "{\n  \"ecosystems\": null,\n  \"elements\": null,\n  \"counts\": {}\n}\n");
  auto missing = Surface(dir_ + "/nowhere");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->elements.empty() && missing->gaps.empty() && missing->ecosystems.empty());
}

TEST(NextRoute, OnlyRouteFilesInAnApiFolderUnderPagesOrApp) {
  struct Case {
    const char* path;
    const char* route;  // empty: none
  };
  const Case cases[] = {
      {"pages/api/users/[id].ts", "/api/users/{}"},
      {"src/app/api/health/route.ts", "/api/health"},
      {"pages/api/index.js", "/api"},
      {"web/pages/api/orders/index.tsx", "/api/orders"},
      {"myapp/api/x.ts", ""},
      {"app/api/x.mjs", ""},
      {"api/x.ts", ""},
  };
  for (const Case& c : cases) {
    auto got = nextRoute(c.path);
    if (std::string(c.route).empty()) {
      EXPECT_TRUE(got.empty()) << c.path;
    } else {
      ASSERT_EQ(got.size(), 1u) << c.path;
      EXPECT_EQ(got[0], (model::Element{"route", c.route, c.path, 0, "node"}));
    }
  }
}

TEST(RowExtracts, RoutesAndKeysByEcosystem) {
  struct Case {
    std::vector<model::Element> (*extract)(const std::string&, std::string_view);
    const char* path;
    const char* text;
    std::vector<std::string> names;  // kind:name@line
  };
  const Case cases[] = {
      {extractPython, "a.py", "api.add_resource(Users, '/users')\n@bp.post(\"/p\")\nos.environ['APP_KEY']\n",
       {"route:/users@1", "route:/p@2", "config:APP_KEY@3"}},
      {extractPython, "b.py", "@app.route(\"users\")\nos.environ.get('ab')\n", {}},
      {extractGo, "m.go", "r.Get(\"/x\", h)\nmux.Handle(\n  \"POST /y\", h)\nr.Post(\"z\", h)\n",
       {"route:/y@2", "route:/x@1"}},
      {extractNode, "s.ts", "api . delete(`/t/${id}`)\nprocess.env.NODE_ENV\n", {"route:/t/${id}@1", "config:NODE_ENV@2"}},
      {extractNode, "s.jsx", "app.get('/j')\nprocess.env.NODE_ENV\n", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& e : c.extract(c.path, c.text)) {
      got.push_back(e.kind + ":" + e.name + "@" + std::to_string(e.line));
    }
    EXPECT_EQ(got, c.names) << c.path;
  }
}

TEST_F(SurfaceTree, FirstElementOfAKindAndNameWinsAndNamesAreTrimmed) {
  Write("a.py", "os.environ['SHARED_KEY']\n@app.route('/same')\n");
  Write("b.js", "process.env.SHARED_KEY\napp.get('/same')\n");
  Write("package.json", "{}");
  model::SurfaceResult r = Run();
  ASSERT_EQ(r.elements.size(), 2u);
  EXPECT_EQ(r.elements[0], (model::Element{"config", "SHARED_KEY", "a.py", 1, "python"}));
  EXPECT_EQ(r.elements[1], (model::Element{"route", "/same", "a.py", 2, "python"}));
  // Node found no route of its own and its marker is there: the bare-name gap.
  EXPECT_EQ(r.gaps, (std::vector<std::string>{"node"}));
}

TEST_F(SurfaceTree, FilesPastTheLimitAreNamedUnreadForEveryRowThatListsThem) {
  auto sized = [](size_t total, std::string tail) { return std::string(total - tail.size(), ' ') + tail; };
  Write("big.xml", sized(2000001, "<databaseChangeLog><createTable tableName=\"t\"/>"));
  Write("exact.py", sized(2000000, "\nos.environ['EXACT_KEY']"));
  Write("over.py", sized(2000001, "\nos.environ['OVER_KEY']"));
  Write("z.py", "os.environ['SMALL_KEY']\n");
  ASSERT_EQ(fs::file_size(dir_ + "/exact.py"), 2000000u);
  model::SurfaceResult r = Run();
  EXPECT_EQ(Names(r, "config"), (std::vector<std::string>{"EXACT_KEY", "SMALL_KEY"}));
  EXPECT_EQ(Names(r, "table"), std::vector<std::string>{});
  EXPECT_EQ(r.gaps, (std::vector<std::string>{"java: 1 files not read (first: big.xml)",
                                              "python: 1 files not read (first: over.py)",
                                              "sql: 1 files not read (first: big.xml)"}));
}

TEST_F(SurfaceTree, LinksOutOfTheRootAreNotReadAndSkippedFoldersOnlyInsideJavaRoots) {
  std::string outside = dir_ + "-outside";
  fs::create_directory(outside);
  std::ofstream(outside + "/secret.py") << "os.environ['OUTSIDE_KEY']\n";
  fs::create_symlink(outside + "/secret.py", dir_ + "/linked.py");
  Write("inside.py", "os.environ['INSIDE_KEY']\n");
  fs::create_symlink(dir_ + "/inside.py", dir_ + "/again.py");
  Write("build/gen.py", "os.environ['BUILD_KEY']\n");
  Write("src/main/java/com/acme/build/Api.java",
        "class Api {\n  @Value(\"${acme.key}\") String k;\n}\n");
  model::SurfaceResult r = Run();
  EXPECT_EQ(Names(r, "config"), (std::vector<std::string>{"INSIDE_KEY", "acme.key"}));
  fs::remove_all(outside);

  // A root that is itself a link to a folder gives an empty walk.
  fs::create_directory_symlink(dir_, dir_ + "-link");
  auto linked = Surface(dir_ + "-link");
  fs::remove(dir_ + "-link");
  ASSERT_TRUE(linked.ok());
  EXPECT_TRUE(linked->elements.empty());
}

TEST_F(SurfaceTree, UnreadableFolderIsPassedOver) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  Write("locked/a.py", "os.environ['LOCKED_KEY']\n");
  Write("open.py", "os.environ['OPEN_KEY']\n");
  ::chmod((dir_ + "/locked").c_str(), 0);
  model::SurfaceResult r = Run();
  ::chmod((dir_ + "/locked").c_str(), 0755);
  EXPECT_EQ(Names(r, "config"), (std::vector<std::string>{"OPEN_KEY"}));
}

TEST_F(SurfaceTree, JavaProjectWithoutRoutesGetsTheBareGapAndItsUnreadKinds) {
  Write("pom.xml", "<project/>");
  Write("src/main/kotlin/App.kt", "fun main() {}\n");
  Write("target/generated-sources/X.java", "class X {}\n");
  Write("target/generated-sources/deeper/Y.kt", "class Y\n");
  model::SurfaceResult r = Run();
  EXPECT_EQ(r.ecosystems, (std::vector<std::string>{"maven"}));
  EXPECT_EQ(r.gaps, (std::vector<std::string>{
                        "java",
                        "java: 1 Kotlin files not read (first: src/main/kotlin/App.kt)",
                        "java: 1 generated source directories in build output not read (first: "
                        "target/generated-sources)"}));
}

TEST_F(SurfaceTree, JavaGapsLinesAndTrimmedNamesThroughTheWholeAnalysis) {
  Write("build/pom.xml", "<project/>");
  Write("build/src/main/java/Api.java",
        "@WebServlet({\" /w \", \"/w\", \"   \"})\nclass Api {\n  @PostMapping(Base.PATH + \"/orders\")\n  void p() {}\n}\n");
  // A root folder named like a skipped folder is still walked.
  auto r = Surface(dir_ + "/build");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->elements, (std::vector<model::Element>{{"route", "/w", "src/main/java/Api.java", 1, "java"}}));
  EXPECT_EQ(r->gaps, (std::vector<std::string>{
                         "java: src/main/java/Api.java:3: @PostMapping argument is an expression that was not resolved"}));
  EXPECT_EQ(r->ecosystems, (std::vector<std::string>{"maven"}));
}

TEST(MergeElements, AddsNewElementsUnderTheProbesNameOnly) {
  model::SurfaceResult base;
  base.ecosystems = {"go"};
  base.gaps = {"go"};
  base.elements = {{"route", "/a", "a.go", 1, "go"}};
  base.counts = {{"route", 1}};
  std::vector<model::Element> extra = {
      {"route", "/a", "x", 0, "other"}, {"route", "", "x", 0, ""}, {"queue", "q", "x", 2, "mine"},
      {"queue", "q", "y", 3, ""},       {"route", " /b", "x", 0, ""}};
  model::SurfaceResult merged = model::MergeElements("declared-probe", extra, base);
  EXPECT_EQ(merged.elements, (std::vector<model::Element>{{"queue", "q", "x", 2, "declared-probe"},
                                                          {"route", " /b", "x", 0, "declared-probe"},
                                                          {"route", "/a", "a.go", 1, "go"}}));
  EXPECT_EQ(merged.counts, (std::map<std::string, int64_t>{{"queue", 1}, {"route", 2}}));
  EXPECT_EQ(merged.gaps, base.gaps);
  EXPECT_EQ(base.elements.size(), 1u);
  EXPECT_EQ(base.counts.at("route"), 1);
}

TEST(SurfaceResultRoutes, NormalisedSortedWithRepeats) {
  model::SurfaceResult r;
  r.elements = {{"route", "/a/:x", "f", 1, ""}, {"route", "/a/{y}", "f", 2, ""}, {"config", "/c", "f", 3, ""}};
  EXPECT_EQ(r.Routes(), (std::vector<std::string>{"/a/{}", "/a/{}"}));
  EXPECT_EQ(model::NormalizeRoute("/a//"), "/a/");
}

TEST_F(SurfaceTree, ProbeBodyRefusesWithoutASourceRoot) {
  model::Environment env;
  auto refused = SurfaceProbe(env);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "no source to read the interface from");
  env.source_root = dir_;
  Write("a.py", "os.environ['SOME_KEY']\n");
  auto r = SurfaceProbe(env);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(model::countersOf(r->get()), (model::Counters{{"elements", 1}, {"gaps", 0}}));
}

}  // namespace
}  // namespace vexa::discovery::surface
