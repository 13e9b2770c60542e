// A copied sample service taking its own identity: artifact id, pom rewrite, package move.
#include "internal/sdd/customize.h"

#include <filesystem>

#include "internal/sdd/tests/workspace_fixture.h"

namespace vexa::sdd {
namespace {

using Customize = workspace_test::Scratch;

constexpr const char* kSamplePom =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- the sample service -->\n"
    "<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n"
    "  <modelVersion>4.0.0</modelVersion>\n"
    "  <groupId>com.example</groupId>\n"
    "  <artifactId>empty-service</artifactId>\n"
    "  <name>empty-service</name>\n"
    "  <dependencies>\n"
    "    <dependency><groupId>io.vexa</groupId><artifactId>sdk</artifactId></dependency>\n"
    "  </dependencies>\n"
    "</project>\n";

TEST_F(Customize, SanitizeArtifactID_Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"My_Service", "my-service"}, {"Order Service 2", "orderservice2"}, {"--Foo--", "foo"},
      {"___", "my-service"},        {"\u00e9t\u00e9", "t"},               {"\u65e5\u672c", "my-service"},
      {"", "my-service"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SanitizeArtifactID(in), want) << in;
  ProjectCustomization c = PromptProjectCustomization("Orders_API");
  EXPECT_EQ(c.artifact_id, "orders-api");
  EXPECT_EQ(c.group_id, "com.example");
}

TEST_F(Customize, NeedsCustomization_OnlyTheExactPlaceholder) {
  const std::pair<std::string, bool> cases[] = {
      {"<project><artifactId>empty-service</artifactId></project>", true},
      {"<project><artifactId>empty</artifactId></project>", true},
      {"<project><artifactId> empty </artifactId></project>", false},
      {"<project><artifactId>my-app</artifactId></project>", false},
      {"<project><artifactId>empty-service</artifactId>", false},  // malformed
      {"<other><artifactId>empty</artifactId></other>", false},
  };
  for (const auto& [pom, want] : cases) {
    Put("pom.xml", pom);
    EXPECT_EQ(PomNeedsCustomization(Path("pom.xml")), want) << pom;
  }
  EXPECT_FALSE(PomNeedsCustomization(Path("missing/pom.xml")));
}

TEST_F(Customize, SamplePom_GetsFolderNameAsArtifactAndName_ReindentedWithFourSpaces) {
  Put("pom.xml", kSamplePom);
  Put("src/main/java/com/example/App.java", "package com.example;\n");
  ASSERT_TRUE(PomNeedsCustomization(Path("pom.xml")));
  ProjectCustomization c = PromptProjectCustomization("orders");
  ASSERT_TRUE(CustomizeProject(project, c.artifact_id, c.group_id).ok());
  EXPECT_EQ(Get("pom.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!-- the sample service -->\n"
            "<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n"
            "    <modelVersion>4.0.0</modelVersion>\n"
            "    <groupId>com.example</groupId>\n"
            "    <artifactId>orders</artifactId>\n"
            "    <name>orders</name>\n"
            "    <dependencies>\n"
            "        <dependency>\n"
            "            <groupId>io.vexa</groupId>\n"
            "            <artifactId>sdk</artifactId>\n"
            "        </dependency>\n"
            "    </dependencies>\n"
            "</project>\n");
  EXPECT_FALSE(PomNeedsCustomization(Path("pom.xml")));
  EXPECT_EQ(Get("src/main/java/com/example/App.java"), "package com.example;\n");
}

TEST_F(Customize, PomWithoutName_OrWithoutProject) {
  Put("pom.xml", "<project><artifactId>empty</artifactId><groupId>com.example</groupId></project>");
  ASSERT_TRUE(CustomizeProject(project, "svc", "com.example").ok());
  EXPECT_EQ(Get("pom.xml"),
            "<project>\n    <artifactId>svc</artifactId>\n    <groupId>com.example</groupId>\n</project>\n");
  Put("pom.xml", "<build/>");
  auto r = CustomizeProject(project, "svc", "com.example");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to customize pom.xml: invalid pom.xml: missing <project> element");
  std::filesystem::remove(Path("pom.xml"));
  auto missing = CustomizeProject(project, "svc", "com.example");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message().starts_with("failed to customize pom.xml: failed to read pom.xml: "));
}

TEST_F(Customize, OtherGroupID_MovesPackages_RewritesRegularJavaFilesOnly) {
  Put("pom.xml", kSamplePom);
  Put("src/main/java/com/example/App.java", "package com.example;\nimport com.example.util.X;\n");
  Put("src/main/java/com/example/util/X.java", "package com.example.util;\n");
  Put("src/main/java/com/example/notes.txt", "com.example\n");
  Put("src/main/java/com/other/Keep.java", "package com.other;\n");
  std::ofstream(home + "/Outside.java") << "package com.example;\n";
  std::filesystem::create_symlink(home + "/Outside.java", Path("src/main/java/com/example/Linked.java"));
  ASSERT_TRUE(CustomizeProject(project, "orders", "alpha.beta.gamma").ok());
  EXPECT_EQ(Get("src/main/java/alpha/beta/gamma/App.java"),
            "package alpha.beta.gamma;\nimport alpha.beta.gamma.util.X;\n");
  EXPECT_EQ(Get("src/main/java/alpha/beta/gamma/util/X.java"), "package alpha.beta.gamma.util;\n");
  EXPECT_EQ(Get("src/main/java/alpha/beta/gamma/notes.txt"), "com.example\n");
  EXPECT_FALSE(Exists("src/main/java/com/example"));
  EXPECT_TRUE(Exists("src/main/java/com/other/Keep.java"));  // com is not empty, so it stays
  EXPECT_EQ(workspace_test::ReadText(home + "/Outside.java"), "package com.example;\n");
  EXPECT_FALSE(Exists("src/test/java"));
  EXPECT_NE(Get("pom.xml").find("<groupId>alpha.beta.gamma</groupId>"), std::string::npos);
}

TEST_F(Customize, EmptyParentsRemoved) {
  Put("pom.xml", kSamplePom);
  Put("src/test/java/com/example/AppTest.java", "package com.example;\n");
  ASSERT_TRUE(CustomizeProject(project, "orders", "org.acme").ok());
  EXPECT_FALSE(Exists("src/test/java/com"));
  EXPECT_EQ(Get("src/test/java/org/acme/AppTest.java"), "package org.acme;\n");
}

TEST_F(Customize, GroupIDThatIsNotJavaIdentifiers_RefusedBeforeAnyChange) {
  Put("pom.xml", kSamplePom);
  for (const char* bad : {"../../etc", "com..example", "1com.example", "com/example", ""}) {
    auto r = CustomizeProject(project, "orders", bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().message().starts_with("invalid group id ")) << r.error().message();
  }
  EXPECT_EQ(Get("pom.xml"), kSamplePom);
}

}  // namespace
}  // namespace vexa::sdd
