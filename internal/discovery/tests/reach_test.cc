// The reach probe with the ecosystems' tools stood in for by shell scripts on a test PATH
// that write prepared coverage reports, fail, or outlive a shortened limit.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/context.h"
#include "internal/discovery/probe/reach.h"
#include "internal/discovery/tests/scratch.h"
#include "test/support/env.h"

namespace vexa::discovery::probe {
namespace {

using testing_support::ResultJSON;
using testsupport::ScopedEnv;

class ReachProbe : public testing_support::Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    std::filesystem::create_directories(dir_ + "/bin");
    path_ = std::make_unique<ScopedEnv>("PATH", dir_ + "/bin");
    root_ = dir_ + "/project";
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    path_.reset();
    Scratch::TearDown();
  }
  std::pair<ReachResult, std::optional<Error>> Run(std::chrono::nanoseconds limit = kSuiteLimit) {
    return Reach(Context::Background(), root_, limit);
  }
  std::unique_ptr<ScopedEnv> path_;
  std::string root_;
};

TEST_F(ReachProbe, GoProfile_CountsStatementsAndNamesTheFileWithNothingExecuted) {
  Write("project/go.mod", "module x\n");
  // The fake go writes its profile where -coverprofile= says.
  Script("bin/go",
         "for a in \"$@\"; do case \"$a\" in -coverprofile=*) out=\"${a#-coverprofile=}\";; esac; done\n"
         "printf 'mode: set\\na.go:1.1,2.2 3 1\\nb.go:1.1,2.2 2 0\\n' > \"$out\"\n");
  auto [r, err] = Run();
  ASSERT_FALSE(err) << err->message();
  ASSERT_EQ(r.ecosystems.size(), 1u);
  EXPECT_EQ(ResultJSON(r),
            "{\n  \"ecosystems\": [\n    {\n      \"ecosystem\": \"go\",\n      \"statements\": 5,\n"
            "      \"executed\": 3,\n      \"files_with_no_executed_statements\": [\n        \"b.go\"\n"
            "      ]\n    }\n  ],\n  \"statements\": 5,\n  \"executed\": 3\n}\n");
  EXPECT_EQ(r.Percent(), 60);
  EXPECT_EQ(r.ProbeCounters(), (model::Counters{{"statements", 5}, {"gaps", 0}}));
}

TEST_F(ReachProbe, NoMarker_FailsWithTheNoEcosystemMessage) {
  Write("project/README.md", "hello\n");
  auto [r, err] = Run();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(),
            "no ecosystem this probe can drive (looked for go.mod, pyproject.toml, package.json, pom.xml)");
  EXPECT_TRUE(r.ecosystems.empty());
}

TEST_F(ReachProbe, JavaScript_RunnerGapsAndMissingNpx) {
  struct Case {
    std::string package;
    std::string gap;
  };
  const std::vector<Case> cases = {
      {R"({"devDependencies":{"mocha":"1"}})",
       "package.json declares no test runner that reports coverage (vitest, jest, nyc, or c8)"},
      {"{not json", "package.json could not be read"},
      {R"({"devDependencies":{"jest":"1"}})", "npx is not installed, so nothing could be driven"},
  };
  for (const auto& c : cases) {
    Write("project/package.json", c.package);
    auto [r, err] = Run();
    ASSERT_FALSE(err) << c.package;
    ASSERT_EQ(r.ecosystems.size(), 1u);
    EXPECT_EQ(r.ecosystems[0].ecosystem, "javascript");
    EXPECT_EQ(r.ecosystems[0].gap, c.gap) << c.package;
    EXPECT_EQ(r.gaps, (std::vector<std::string>{"javascript: " + c.gap}));
    EXPECT_EQ(r.statements, 0);
  }
}

TEST_F(ReachProbe, JestAndVitest_RunsVitestAndReadsItsCoberturaReport) {
  Write("project/package.json", R"({"dependencies":{"jest":"1"},"devDependencies":{"vitest":"1"}})");
  Write("report.xml",
        "<coverage><packages><package><classes>"
        "<class filename=\"src/a.js\"><methods><method><lines><line hits=\"1\"/></lines></method></methods>"
        "<lines><line number=\"1\" hits=\"2\"/><line number=\"2\" hits=\"0\"/></lines></class>"
        "<class filename=\"src/b.js\"><lines><line number=\"1\" hits=\"0\"/></lines></class>"
        "</classes></package></packages></coverage>");
  Script("bin/npx",
         "[ \"$2\" = vitest ] || exit 3\n"
         "for a in \"$@\"; do case \"$a\" in --coverage.reportsDirectory=*) d=\"${a#*=}\";; esac; done\n"
         "/bin/cp " + dir_ + "/report.xml \"$d/cobertura-coverage.xml\"\n");
  auto [r, err] = Run();
  ASSERT_FALSE(err);
  ASSERT_EQ(r.ecosystems.size(), 1u);
  EXPECT_EQ(r.ecosystems[0].gap, "");
  EXPECT_EQ(r.ecosystems[0].statements, 3);
  EXPECT_EQ(r.ecosystems[0].executed, 1);
  EXPECT_EQ(r.ecosystems[0].files_with_no_executed_statements, (std::vector<std::string>{"src/b.js"}));
}

TEST_F(ReachProbe, MavenAndGradle_BothRunAndAreReadAsJaCoCo) {
  Write("project/pom.xml", "<project/>");
  Write("project/build.gradle", "plugins { id 'jacoco' }\njacocoTestReport { reports { xml.required = true } }\n");
  const std::string jacoco =
      "<report><package name=\"com/x\"><sourcefile name=\"A.java\">"
      "<counter type=\"INSTRUCTION\" missed=\"9\" covered=\"9\"/><counter type=\"LINE\" missed=\"4\" covered=\"0\"/>"
      "</sourcefile><sourcefile name=\"B.java\"><counter type=\"LINE\" missed=\"1\" covered=\"3\"/></sourcefile>"
      "</package><group><package name=\"nested\"><sourcefile name=\"C.java\">"
      "<counter type=\"LINE\" missed=\"7\" covered=\"0\"/></sourcefile></package></group></report>";
  Write("jacoco.xml", jacoco);
  Script("bin/mvn", "/bin/mkdir -p target/site/jacoco && /bin/cp " + dir_ + "/jacoco.xml target/site/jacoco/jacoco.xml\n");
  // A Gradle suite that fails without leaving a report.
  Script("bin/gradle", "exit 1\n");
  auto [r, err] = Run();
  ASSERT_FALSE(err);
  ASSERT_EQ(r.ecosystems.size(), 2u);
  EXPECT_EQ(r.ecosystems[0].ecosystem, "java");
  EXPECT_EQ(r.ecosystems[0].statements, 8);
  EXPECT_EQ(r.ecosystems[0].executed, 3);
  EXPECT_EQ(r.ecosystems[0].files_with_no_executed_statements, (std::vector<std::string>{"com/x/A.java"}));
  EXPECT_EQ(r.ecosystems[1].ecosystem, "gradle");
  EXPECT_EQ(r.gaps, (std::vector<std::string>{"gradle: no coverage report was produced: other"}));
}

TEST_F(ReachProbe, StaleReportIgnoredAndSuiteThatOutlivesTheLimitIsStopped) {
  Write("project/pom.xml", "<project/>");
  std::string old = Write("project/target/site/jacoco/jacoco.xml", "<report/>");
  std::filesystem::last_write_time(old, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  Script("bin/mvn", "exit 0\n");
  auto [stale, err] = Run();
  ASSERT_FALSE(err);
  EXPECT_EQ(stale.gaps, (std::vector<std::string>{"java: no coverage report was produced"}));

  Script("bin/mvn", "exec /bin/sleep 600\n");
  auto [slow, err2] = Run(std::chrono::seconds(1));
  ASSERT_FALSE(err2);
  EXPECT_EQ(slow.gaps, (std::vector<std::string>{"java: the suite was still running after 1s"}));
}

TEST_F(ReachProbe, DotnetProjects_SolutionFirstAndSeveralProjectsWithoutOneIsAGap) {
  Write("project/src/A/A.csproj", "<Project/>");
  Write("project/src/B/B.csproj", "<Project/>");
  auto [several, err] = Run();
  ASSERT_FALSE(err);
  EXPECT_EQ(several.gaps,
            (std::vector<std::string>{"dotnet: several projects and no solution file to test them together"}));
  Write("project/App.sln", "");
  Script("bin/dotnet",
         "[ \"$2\" = \"" + root_ + "/App.sln\" ] || exit 4\n/bin/mkdir -p \"$5/run1\"\n"
         "printf '<coverage><packages><package><classes><class filename=\"P.cs\"><lines>"
         "<line hits=\"3\"/></lines></class></classes></package></packages></coverage>' > "
         "\"$5/run1/coverage.cobertura.xml\"\n");
  auto [solved, err2] = Run();
  ASSERT_FALSE(err2);
  ASSERT_EQ(solved.ecosystems.size(), 1u);
  EXPECT_EQ(solved.ecosystems[0].gap, "");
  EXPECT_EQ(solved.ecosystems[0].statements, 1);
  EXPECT_EQ(solved.ecosystems[0].executed, 1);
}

TEST_F(ReachProbe, Python_RunsTheSuiteThenWritesTheXmlReport) {
  Write("project/pyproject.toml", "[project]\n");
  Write("report.xml",
        "<coverage><packages><package><classes><class filename=\"app.py\"><lines>"
        "<line hits=\"1\"/><line hits=\"0\"/></lines></class></classes></package></packages></coverage>");
  // Answers the trial run; only "coverage xml -o <path>" writes the report.
  Script("bin/python3", "[ \"$3\" = xml ] && /bin/cp " + dir_ + "/report.xml \"$5\"\nexit 0\n");
  auto [r, err] = Run();
  ASSERT_FALSE(err);
  ASSERT_EQ(r.ecosystems.size(), 1u);
  EXPECT_EQ(r.ecosystems[0].ecosystem, "python");
  EXPECT_EQ(r.ecosystems[0].gap, "");
  EXPECT_EQ(r.ecosystems[0].statements, 2);
  EXPECT_EQ(r.ecosystems[0].executed, 1);
}

TEST(ReachPercent, RoundsTowardZeroAndIsZeroWithoutStatements) {
  EcosystemReach e;
  EXPECT_EQ(e.Percent(), 0);
  e.statements = 3;
  e.executed = 2;
  EXPECT_EQ(e.Percent(), 66);
}

}  // namespace
}  // namespace vexa::discovery::probe
