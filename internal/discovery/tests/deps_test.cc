// The dependencies probe over trees written by the tests: the manifest and lock readers of the
// five ecosystems with their gaps, the line scan for calls and configuration, secrets kept out
// of the result, and the result's JSON.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/discovery/deps/deps.h"
#include "internal/discovery/tests/scratch.h"

namespace vexa::discovery::deps {
namespace {

using testing_support::ResultJSON;

class DepsTree : public testing_support::Scratch {
 protected:
  DependenciesResult Run() {
    auto r = Dependencies(dir_);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : DependenciesResult{};
  }
};

// Each package as "ecosystem name version [scope] kind file".
std::vector<std::string> Packages(const DependenciesResult& r) {
  std::vector<std::string> out;
  for (const DepPackage& p : r.packages) {
    out.push_back(p.ecosystem + " " + p.name + " " + p.version + " [" + p.scope + "] " + p.kind + " " + p.file);
  }
  return out;
}

TEST(DepsPatterns, AllCompile) { EXPECT_EQ(BrokenPatterns(), std::vector<std::string>{}); }

TEST_F(DepsTree, EmptyTree) {
  EXPECT_EQ(ResultJSON(Run()), "{\n  \"packages\": [],\n  \"calls\": [],\n  \"config\": [],\n  \"counts\": {}\n}\n");
}

TEST_F(DepsTree, NoFolderFails) {
  auto r = Dependencies(dir_ + "/missing");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "no source to read dependencies from: " + dir_ + "/missing");
}

TEST_F(DepsTree, ManifestsAndLockFiles) {
  Write("package.json",
        R"({"name": "x", "dependencies": {"zod": "^3.0.0", "left-pad": "1.0.0", "private": "git+https://bot:t0ken@git.example.com/x.git"},
            "devDependencies": {"left-pad": "1.0.0"}, "peerDependencies": {"react": {"bad": 1}}})");
  Write("web/package.json", "{ not json");
  Write("package-lock.json",
        R"({"packages": {"": {"version": "1.0.0"}, "node_modules/a": {"version": "1.2.0"},
            "node_modules/b/node_modules/a": {"Version": "1.2.0"}, "packages/ws": {"version": "9.9.9"},
            "node_modules/@s/c": {"version": "2.0.0"}}})");
  Write("yarn.lock", "# yarn\n\n\"@babel/core@^7.0.0\", \"@babel/core@^7.1.0\":\r\n  version \"7.2.0\"\r\n  resolved x\n"
                     "lodash@^4:\n  version: 4.17.21\n");
  Write("pnpm-lock.yaml", "lockfileVersion: '6.0'\nimporters:\n  .:\n    dependencies: {}\npackages:\n"
                          "  /ms@2.1.3:\n    resolution: {}\n  /@types/node/20.1.0:\n    dev: true\n"
                          "snapshots:\n  /nope@1.0.0:\n");
  Write("requirements-dev.txt", "requests==2.31.0\nrequests>=2.0,<3\nflask\n-r base.txt\n# c\n"
                                "git+https://x/y.git#egg=y\nuvicorn[standard]>=0.20 ; python_version>'3'\n");
  Write("pyproject.toml", "[tool.poetry.dependencies]\npython = \"^3.11\"\nfastapi = \"^0.100\"\n"
                          "pydantic = {version = \"2.1\", extras = [\"email\"]}\n[[tool.poetry.source]]\nname = \"x\"\n"
                          "[tool.poetry.group.test.dependencies]\npytest = \"*\"\n[tool.black]\nline = \"1\"\n");
  Write("poetry.lock", "[[package]]\nname = \"anyio\"\nversion = \"4.0.0\"\n[package.dependencies]\nname = \"x\"\n"
                       "[[package]]\nname = \"idna\"\nversion = \"3.4\"\n");
  Write("go.mod", "module x\n\ngo 1.21\n\nrequire github.com/a/b v1.0.0\nrequire (\n\tgithub.com/c/d v0.1.0 // indirect\n"
                  "\tgithub.com/e/f v2.0.0\n)\nreplace github.com/a/b => ../b\n");
  Write("build.gradle", "dependencies {\n  implementation 'org.slf4j:slf4j-api:2.0.9'\n"
                        "  testImplementation(\"junit:junit:4.13\")\n  api \"com.x:y\"\n  implementation platform('a:b:1')\n}\n");
  Write("src/App/App.csproj", "<Project>\n  <ItemGroup>\n    <PackageReference Include=\"Newtonsoft.Json\" Version=\"13.0.1\" />\n"
                              "    <PackageReference Include=\"Serilog\">\n      <Version>3.0.0</Version>\n"
                              "    </PackageReference>\n  </ItemGroup>\n</Project>\n");
  Write("packages.config", "<?xml version=\"1.0\"?>\n<packages>\n  <package id=\"NUnit\" version=\"3.13.0\" />\n</packages>\n");
  Write("svc/pom.xml",
        "<project><groupId>g</groupId><artifactId>svc</artifactId><version>1.4.0</version>\n"
        "<properties><lib.version> 2.0 </lib.version></properties>\n<dependencies>\n"
        "<dependency><groupId> g </groupId><artifactId>core</artifactId><version>${project.version}</version></dependency>\n"
        "<dependency><groupId>g</groupId><artifactId>lib</artifactId><version>${lib.version}-${nope}</version>"
        "<scope>test</scope></dependency>\n</dependencies></project>\n");
  Write("child/pom.xml", "<project><parent><groupId>g</groupId><version>9.0</version></parent><artifactId>c</artifactId>\n"
                         "<dependencies><dependency><groupId>g</groupId><artifactId>core</artifactId>"
                         "<version>${project.version}</version></dependency></dependencies></project>\n");
  Write("empty/pom.xml", "<project><artifactId>e</artifactId></project>\n");
  Write("node_modules/x/package.json", "{}");
  DependenciesResult r = Run();
  EXPECT_EQ(Packages(r), (std::vector<std::string>{
                             "maven com.x:y  [api] manifest build.gradle",
                             "maven junit:junit 4.13 [testImplementation] manifest build.gradle",
                             "maven org.slf4j:slf4j-api 2.0.9 [implementation] manifest build.gradle",
                             "maven g:core 9.0 [] manifest child/pom.xml",
                             "go github.com/a/b v1.0.0 [] manifest go.mod",
                             "go github.com/c/d v0.1.0 [indirect] manifest go.mod",
                             "go github.com/e/f v2.0.0 [] manifest go.mod",
                             "npm @s/c 2.0.0 [] lock package-lock.json",
                             "npm a 1.2.0 [] lock package-lock.json",
                             "npm left-pad 1.0.0 [dependencies] manifest package.json",
                             "npm left-pad 1.0.0 [devDependencies] manifest package.json",
                             "npm private git+https://git.example.com/x.git [dependencies] manifest package.json",
                             "npm zod ^3.0.0 [dependencies] manifest package.json",
                             "nuget NUnit 3.13.0 [] manifest packages.config",
                             "npm @types/node 20.1.0 [] lock pnpm-lock.yaml",
                             "npm ms 2.1.3 [] lock pnpm-lock.yaml",
                             "pypi anyio 4.0.0 [] lock poetry.lock",
                             "pypi idna 3.4 [] lock poetry.lock",
                             "pypi fastapi ^0.100 [tool.poetry.dependencies] manifest pyproject.toml",
                             "pypi pydantic 2.1 [tool.poetry.dependencies] manifest pyproject.toml",
                             "pypi pytest * [tool.poetry.group.test.dependencies] manifest pyproject.toml",
                             "pypi flask  [] manifest requirements-dev.txt",
                             "pypi requests 2.31.0 [] manifest requirements-dev.txt",
                             "pypi requests >=2.0 [] manifest requirements-dev.txt",
                             "pypi uvicorn >=0.20 [] manifest requirements-dev.txt",
                             "nuget Newtonsoft.Json 13.0.1 [] manifest src/App/App.csproj",
                             "nuget Serilog  [] manifest src/App/App.csproj",
                             "maven g:core 1.4.0 [] manifest svc/pom.xml",
                             "maven g:lib 2.0-${nope} [test] manifest svc/pom.xml",
                             "npm @babel/core 7.2.0 [] lock yarn.lock",
                             "npm lodash 4.17.21 [] lock yarn.lock",
                         }));
  EXPECT_EQ(r.gaps, (std::vector<std::string>{"empty/pom.xml: a manifest from which no package was read",
                                              "src/App/App.csproj: Serilog has no version in the manifest",
                                              "web/package.json: a manifest from which no package was read"}));
  EXPECT_EQ(r.counts, (std::map<std::string, int64_t>{{"locked", 8}, {"packages", 23}}));
  EXPECT_EQ(ResultJSON(r).find("t0ken"), std::string::npos);
}

TEST_F(DepsTree, LargeFilesAreSkippedWithoutAGap) {
  std::string big = "{\"packages\": {\"node_modules/a\": {\"version\": \"1.0.0\"}}, \"pad\": \"";
  big += std::string(4194304 - big.size() - 2, 'x') + "\"}";
  ASSERT_EQ(big.size(), 4194304u);
  Write("a/package-lock.json", big);
  Write("b/package-lock.json", big + " ");
  DependenciesResult r = Run();
  EXPECT_EQ(Packages(r), std::vector<std::string>{"npm a 1.0.0 [] lock a/package-lock.json"});
  EXPECT_TRUE(r.gaps.empty());
}

TEST(DepsScan, CallsAndConfigurationPerLine) {
  struct Case {
    const char* name;
    const char* line;
    std::vector<std::string> want;  // "kind direction target" or "config kind name"
  } cases[] = {
      {"a comment line gives nothing", "// axios.get(\"https://a:1\"); os.Getenv(\"X\")", {}},
      {"an address without a client hint gives nothing", "const u = \"https://orders:8443/x\";", {}},
      {"an HTTP call loses user information, path and query",
       "axios.get(\"https://svc:pw@orders:8443/v1/items?x=@y\")", {"http  orders:8443"}},
      {"gRPC addresses", "ManagedChannelBuilder.forAddress(\"pay\", 9090); grpc.Dial(ctx, \"dns:///u:p@inv:50051/x\")",
       {"grpc  pay", "grpc  inv:50051"}},
      {"queues in both directions",
       "@KafkaListener(id = \"a\", topics = {\"orders\"}) kafkaTemplate.send(\"events\", x)",
       {"queue publish events", "queue consume orders"}},
      {"JDBC and connection URLs", "String u = \"jdbc:postgresql://db:5432/app\"; amqp://guest:guest@broker:5672/vh",
       {"database  postgresql://db:5432", "queue  amqp://broker:5672"}},
      {"a connection string with a database key",
       "\"Server=db01,1433;Database=app;User Id=sa;Password=x\"", {"database  sql://db01:1433"}},
      {"a server without a database key gives nothing", "\"Server=db01,1433;User Id=sa\"", {}},
      {"files, not URLs", "new File(\"data/input.csv\"); open(\"http://x/y\")", {"file  data/input.csv"}},
      {"environment and configuration keys",
       "os.Getenv(\"DB_URL\") + process.env.API_KEY + Configuration[\"Jwt:Key\"] + viper.GetString(\"port\")",
       {"config env DB_URL", "config env API_KEY", "config config Jwt:Key", "config config port"}},
  };
  for (const auto& c : cases) {
    auto [calls, config] = depScanSource(c.line, "a.js");
    std::vector<std::string> got;
    for (const DepCall& k : calls) {
      got.push_back(k.kind + " " + k.direction + " " + k.target);
      EXPECT_EQ(k.line, 1) << c.name;
    }
    for (const DepConfig& k : config) got.push_back("config " + k.kind + " " + k.name);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(DepsScan, AuthorityAndVersionsKeepNoUserInformation) {
  EXPECT_EQ(depAuthority("u:p@db:5432/app?x=1"), "db:5432");
  EXPECT_EQ(depAuthority("db/app?next=a@b"), "db");
  EXPECT_EQ(depAuthority("/nohost"), "");
  EXPECT_EQ(depCleanVersion("git+https://user:pass@host/p.git"), "git+https://host/p.git");
  EXPECT_EQ(depCleanVersion("^1.2.3"), "^1.2.3");
}

TEST_F(DepsTree, GoldenResultWithSourceAndEnvFiles) {
  Write(".env.local", "# DB_PASSWORD=hunter2\nexport API_TOKEN=abc123\nPORT=8080\n");
  Write("src/main.go", "package main\n\n// http.Get(\"http://skip\")\nfunc main() {\n"
                       "\tresp, _ := http.Get(\"http://user:pw@catalog:8080/items\")\n\tkey := os.Getenv(\"KEY\")\n}\n");
  Write("go.mod", "module x\nrequire github.com/a/b v1.0.0 // indirect\n");
  Write("notes.md", "axios.get(\"https://docs:1\")\n");
  DependenciesResult r = Run();
  EXPECT_EQ(ResultJSON(r), R"({
  "packages": [
    {
      "ecosystem": "go",
      "name": "github.com/a/b",
      "version": "v1.0.0",
      "scope": "indirect",
      "kind": "manifest",
      "file": "go.mod"
    }
  ],
  "calls": [
    {
      "kind": "http",
      "target": "catalog:8080",
      "file": "src/main.go",
      "line": 5
    }
  ],
  "config": [
    {
      "kind": "env",
      "name": "API_TOKEN",
      "via": "env-file",
      "file": ".env.local",
      "line": 2
    },
    {
      "kind": "env",
      "name": "PORT",
      "via": "env-file",
      "file": ".env.local",
      "line": 3
    },
    {
      "kind": "env",
      "name": "KEY",
      "via": "code",
      "file": "src/main.go",
      "line": 6
    }
  ],
  "counts": {
    "env": 3,
    "http": 1,
    "packages": 1
  }
}
)");
  model::Counters want{{"items", 5}, {"gaps", 0}};
  EXPECT_EQ(r.ProbeCounters(), want);
}

}  // namespace
}  // namespace vexa::discovery::deps
