// The source walk, the primary ecosystem and route normalisation.
#include <gtest/gtest.h>
#include <filesystem>

#include "internal/discovery/model/source.h"
#include "internal/discovery/tests/scratch.h"

namespace vexa::discovery::model {
namespace {

namespace fs = std::filesystem;

class SourceTree : public testing_support::Scratch {
 protected:
  std::vector<std::string> Walked(bool keep_java_roots) {
    std::vector<std::string> seen;
    auto r = walkSource(dir_, keep_java_roots, [&](const std::string& path, const FileInfo&) {
      seen.push_back(path.substr(dir_.size() + 1));
      return Result<void>();
    });
    EXPECT_TRUE(r.ok());
    return seen;
  }
};

TEST_F(SourceTree, WalksInNameOrderSkippingFoldersAndOutsideLinks) {
  Write("b.txt");
  Write("a/z.py");
  Write("node_modules/x.js");
  Write("src/main/java/com/build/Main.java");
  fs::create_symlink(dir_ + "/b.txt", dir_ + "/link-in");
  fs::create_symlink("/etc/hostname", dir_ + "/link-out");
  fs::create_directory_symlink(dir_ + "/a", dir_ + "/link-dir");
  EXPECT_EQ(Walked(false), (std::vector<std::string>{"a/z.py", "b.txt", "link-in"}));
  EXPECT_EQ(Walked(true), (std::vector<std::string>{"a/z.py", "b.txt", "link-in",
                                                    "src/main/java/com/build/Main.java"}));
}

TEST_F(SourceTree, PrimaryEcosystemIsTheNearestMarkerFirstInWalkOrder) {
  Write("pom.xml");
  Write("package.json");
  EXPECT_EQ(PrimaryEcosystem(dir_), "node");
  fs::remove(dir_ + "/package.json");
  Write("svc/go.mod");
  EXPECT_EQ(PrimaryEcosystem(dir_), "maven");
  fs::remove(dir_ + "/pom.xml");
  EXPECT_EQ(PrimaryEcosystem(dir_), "go");
  fs::remove(dir_ + "/svc/go.mod");
  EXPECT_EQ(PrimaryEcosystem(dir_), "");
}

TEST(NormalizeRoute, ParametersBecomeBracesAndOneSlashIsDropped) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/users/{id}/orders/<int:n>/", "/users/{}/orders/{}"},
      {"/a/:name_1/b/[slug]", "/a/{}/b/{}"},
      {"/a/:1x", "/a/:1x"},
      {"/", "/"},
      {"", "/"},
      {"/open/{x", "/open/{x"},
      {"//a//?q=:v", "//a//?q={}"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeRoute(c.in), c.out) << c.in;
}

TEST(Markers, BuildFilesNameTheirEcosystem) {
  EXPECT_EQ(markers("build.gradle.kts"), "gradle");
  EXPECT_EQ(markers("Directory.Build.props"), "dotnet");
  EXPECT_EQ(markers("setup.py"), "python");
  EXPECT_EQ(markers("POM.xml"), "");
}

}  // namespace
}  // namespace vexa::discovery::model
