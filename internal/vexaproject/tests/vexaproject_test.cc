// The service project reader on small fixture projects.
#include "internal/vexaproject/vexaproject.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace vexa::vexaproject {
namespace {

namespace fs = std::filesystem;

class Project {
 public:
  Project() {
    char tmpl[] = "/tmp/vexaproject-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~Project() { fs::remove_all(dir_); }
  void Write(const std::string& rel, const std::string& text) const {
    fs::path p = fs::path(dir_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

TEST(Blank, KeepsLengthAndNewlines) {
  struct Case {
    std::string in, code, skel;
  };
  const Case cases[] = {
      {"a // b", "a     ", "a     "},
      {"s = \"x/*y\";", "s = \"x/*y\";", "s = \"    \";"},
      {"a /* x\ny */ b", "a     \n     b", "a     \n     b"},
      {"a /* open\nend", "a        \n   ", "a        \n   "},
      {"c = '\\'';", "c = '\\'';", "c = '  ';"},
      {"t = \"\"\"\n  hi // no\n\"\"\";", "t = \"\"\"\n  hi // no\n\"\"\";",
       "t = \"\"\"\n          \n\"\"\";"},
      {"// \"quote in comment\nx", "                    \nx", "                    \nx"},
      {"s = \"unterminated\nnext", "s = \"unterminated\nnext", "s = \"            \nnext"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto [code, skel] = Blank(c.in);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(skel, c.skel);
    EXPECT_EQ(code.size(), c.in.size());
    EXPECT_EQ(skel.size(), c.in.size());
  }
}

TEST(Parse, TopLevelDeclarations) {
  const std::string java =
      "package shop;\n"
      "import x.Y;\n"
      "@Component(id = \"cart\")\n"
      "@HttpEndpoint(\"/cart\")\n"
      "public final class Cart extends EventSourcedEntity<State, Event> {\n"
      "  class Inner { }\n"
      "  String s = \"}\";\n"
      "}\n"
      "@ComponentId(\"planner\")\n"
      "public class Planner extends AutonomousAgent {\n"
      "}\n"
      "record Point(int x) { }\n"
      "  class Indented { }\n"
      "@Component(\"w\") interface Flow {\n";
  Source src = Parse(java);
  ASSERT_EQ(src.Classes.size(), 3u);
  const Class& cart = src.Classes[0];
  EXPECT_EQ(cart.Name, "Cart");
  EXPECT_EQ(cart.Keyword, "class");
  EXPECT_EQ(cart.Extends, "EventSourcedEntity");
  EXPECT_EQ(cart.ID, "cart");
  EXPECT_EQ(cart.Endpoint, "HttpEndpoint");
  EXPECT_EQ(java.substr(cart.BodyEnd, 2), "}\n");
  EXPECT_EQ(cart.Start, java.find("import x.Y;") + 11);
  EXPECT_EQ(java[cart.BodyStart - 1], '{');
  EXPECT_EQ(cart.Header, "public final class Cart extends EventSourcedEntity<State, Event> ");
  const Class& planner = src.Classes[1];
  EXPECT_EQ(planner.Extends, "AutonomousAgent");
  EXPECT_EQ(planner.ID, "planner");
  EXPECT_EQ(planner.Endpoint, "");
  EXPECT_EQ(src.Classes[2].Keyword, "record");
  EXPECT_EQ(src.Classes[2].ID, "");
  // "interface Flow" is not at a line start; the unbalanced body of nothing is skipped.
}

TEST(Parse, AnnotationBeforeEarlierSemicolonDoesNotCount) {
  Source src = Parse("@Component(id = \"early\")\nimport a.B;\nclass X extends View {}\n");
  ASSERT_EQ(src.Classes.size(), 1u);
  EXPECT_EQ(src.Classes[0].ID, "");
  EXPECT_EQ(src.Classes[0].Extends, "View");
}

TEST(Parse, TruncatedAndUnbalanced) {
  std::string text = "class A extends Agent {\n  void f() {\n";
  Source src = Parse(text + "class B\n");
  ASSERT_EQ(src.Classes.size(), 1u);
  EXPECT_EQ(src.Classes[0].BodyEnd, text.size() + 8);
  EXPECT_EQ(src.Classes[0].Extends, "Agent");
}

TEST(Pom, DecodesAndFallsBackToParent) {
  auto [pom, ok] = DecodePom(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
      "<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n"
      "  <parent><groupId> io.parent </groupId><version>1.2.3</version></parent>\n"
      "  <artifactId> shop </artifactId>\n"
      "  <version>   </version>\n"
      "  <modules><module>a</module><module>b</module></modules>\n"
      "  <properties><docker.image> img:1 </docker.image><java.version>21</java.version></properties>\n"
      "  <dependencies><dependency><groupId>g</groupId><artifactId>x</artifactId>"
      "<version>1</version><scope>test</scope></dependency></dependencies>\n"
      "</project>\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(pom.GroupID, "io.parent");
  EXPECT_EQ(pom.ArtifactID, "shop");
  EXPECT_EQ(pom.Version, "1.2.3");
  EXPECT_EQ(pom.Modules, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(pom.Parent.GroupID, " io.parent ");  // the parent's own fields stay as decoded
  EXPECT_EQ(pom.Properties.DockerImage, "img:1");
  ASSERT_EQ(pom.Properties.Other.size(), 1u);
  EXPECT_EQ(pom.Properties.Other[0].Name, "java.version");
  EXPECT_EQ(pom.Properties.Other[0].Value, "21");
  ASSERT_EQ(pom.Dependencies.size(), 1u);
  EXPECT_EQ(pom.Dependencies[0].Scope, "test");

  EXPECT_FALSE(DecodePom("<project><groupId>x</project>").second);
  EXPECT_FALSE(DecodePom("").second);
  Project p;
  EXPECT_FALSE(ReadPom(p.dir()).second);
  p.Write("pom.xml", "<project><groupId>g</groupId></project>");
  EXPECT_EQ(ReadPom(p.dir()).first.GroupID, "g");
}

TEST(HTTPPort, ConfForms) {
  const std::pair<std::string, int> cases[] = {
      {"vexa { dev-mode { http-port = 9001 } }", 9001},
      {"dev-mode.http-port = 9002", 9002},
      {"vexa.dev-mode.http-port = 9003", 9003},
      {"dev-mode { http-port = \"9004\" }", 9004},
      {"a { b { dev-mode { http-port: 9005 } } }", 9005},
      {"# dev-mode.http-port = 1\n// dev-mode.http-port = 2\n", 9000},
      {"other.port = 1", 9000},
      {"xdev-mode.http-port = 7", 9000},
      {"dev-mode { http-port = ${PORT} }\n", 9000},
      // The substitution's "}" closes "dev-mode"; the next setting is then seen under "vexa".
      {"vexa { dev-mode { x = ${X}\n dev-mode.http-port = 9006 } }", 9006},
      {"dev-mode { http-port = nope\n http-port = 9007 }", 9007},
  };
  for (const auto& [conf, want] : cases) {
    Project p;
    p.Write("src/main/resources/application.conf", conf);
    EXPECT_EQ(HTTPPort(p.dir()), want) << conf;
  }
  Project empty;
  EXPECT_EQ(HTTPPort(empty.dir()), 9000);
}

TEST(WithoutComments, KeepsStringsAndLineEnds) {
  EXPECT_EQ(WithoutComments("a = 1 # c\nb = \"x#y\" // d\nc"), "a = 1 \nb = \"x#y\" \nc");
  EXPECT_EQ(WithoutComments("k = \"open\n# gone"), "k = \"open\n");
}

TEST(Slug, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"My Shop!", "my-shop"},
      {"--Already--slugged--", "already-slugged"},
      {"ÄÖÜ svc", "svc"},
      {std::string(47, 'a') + " b" + std::string(11, 'c'), std::string(47, 'a')},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Slug(in), want) << in;
  std::string long_name(60, 'x');
  EXPECT_EQ(Slug(long_name).size(), 48u);
}

}  // namespace
}  // namespace vexa::vexaproject
