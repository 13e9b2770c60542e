// The test filter's character check, the output cuts and pickers, and one Maven run through a
// fake `mvn` on PATH.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/base/context.h"
#include "internal/maven/maven.h"

namespace vexa::maven {
namespace {

TEST(MavenFilter, RefusesWhatAShellWouldRead) {
  for (const char* ok : {"com.example.MyTest#a+b,Other*", "Orders$Nested", "te?t", "Ünïcode"}) {
    EXPECT_TRUE(ValidTestFilter(ok)) << ok;
  }
  for (const char* bad : {"a&b", "a|b", "a<b", "a>b", "a^b", "a%b", "a\"b", "a'b", "a`b", "a;b", "a(b", "a)b",
                          "a\\b", "a b", "a\tb", "a\x7f", "a\xc2\x85", "a\xc2\xa0", "a\xe2\x80\x83", "a\xe3\x80\x80"}) {
    EXPECT_FALSE(ValidTestFilter(bad)) << bad;
  }
  EXPECT_TRUE(ValidTestSelector("com.acme.*Test#a+b,Other"));
  EXPECT_FALSE(ValidTestSelector("Order IT"));
  EXPECT_FALSE(ValidTestSelector("a..b"));
  EXPECT_FALSE(ValidTestSelector("A#"));
  EXPECT_FALSE(ValidTestSelector("A,"));
}

TEST(MavenOutput, CutsAndPicks) {
  std::string exact(1000, 'x');
  EXPECT_EQ(CutTail(exact, 1000), exact);
  std::string over = "y" + exact;
  EXPECT_EQ(CutTail(over, 1000), "..." + exact);
  // A cut never lands inside a character: the split "é" is dropped whole.
  std::string accented = "ab\xc3\xa9" + std::string(999, 'z');
  EXPECT_EQ(CutTail(accented, 1000), "..." + std::string(999, 'z'));

  std::string out;
  for (int i = 1; i <= 45; ++i) out += "  [ERROR] e" + std::to_string(i) + "\n";
  std::string errors = ExtractMavenErrors(out, 30);
  EXPECT_TRUE(errors.starts_with("[ERROR] e16\n")) << errors;
  EXPECT_TRUE(errors.ends_with("[ERROR] e45"));
  std::string plain;
  for (int i = 1; i <= 40; ++i) plain += " line " + std::to_string(i) + "\n";
  std::string tail = ExtractMavenErrors(plain, 30);
  EXPECT_TRUE(tail.starts_with(" line 12\n")) << tail;  // 29 lines and the empty last one
  EXPECT_TRUE(tail.ends_with(" line 40\n"));

  EXPECT_EQ(ExtractTestSummary("x\n  Tests run: 1, Failures: 0\r\nTests run: 2\nno Tests run:"),
            "Tests run: 1, Failures: 0\nTests run: 2");
  EXPECT_EQ(ExtractTestSummary("nothing"), "");
}

TEST(MavenRun, BothStreamsInOrderAndTheExitStatus) {
  auto dir = std::filesystem::temp_directory_path() / ("maven-run-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "bin");
  {
    std::ofstream f(dir / "bin" / "mvn");
    f << "#!/bin/sh\necho \"out $*\"\necho err >&2\necho \"in $(pwd)\"\nexit 3\n";
  }
  ::chmod((dir / "bin" / "mvn").c_str(), 0755);
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  MavenRun run = RunMaven(Context::Background(), dir.string(), {"compile", "-q"});
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(run.output, "out compile -q\nerr\nin " + dir.string() + "\n");
  ASSERT_TRUE(run.error.has_value());
  EXPECT_EQ(run.error->message(), "exit status 3");
  EXPECT_TRUE(CheckMavenProject(dir.string()).ok() == false);
  std::ofstream(dir / "pom.xml") << "<project/>";
  EXPECT_TRUE(CheckMavenProject(dir.string()).ok());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vexa::maven
