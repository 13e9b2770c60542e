// The Java row of the surface analysis: Spring and JAX-RS routes, jobs, queues, tables and
// configuration keys from sources, web.xml, properties and YAML; the unread kinds of a Java
// tree and the Gradle coverage detection.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/discovery/surface/adapters.h"
#include "internal/discovery/surface/surface.h"
#include "internal/discovery/tests/scratch.h"

namespace vexa::discovery::surface {
namespace {

// Each element as "kind name @line".
std::vector<std::string> Described(const std::vector<model::Element>& elements) {
  std::vector<std::string> out;
  for (const auto& e : elements) out.push_back(e.kind + " " + e.name + " @" + std::to_string(e.line));
  return out;
}

struct Case {
  const char* name;
  const char* path;
  const char* text;
  std::vector<std::string> want;
};

TEST(ExtractJava, SourceCases) {
  const Case cases[] = {
      {"class prefix joined with the method's value",
       "C.java",
       "@RestController\n@RequestMapping(\"/api/\")\nclass C {\n  @GetMapping(\"users/{id}\")\n  User get() {}\n"
       "  @GetMapping\n  List<User> all() {}\n}\n",
       {"route /api/users/{id} @4", "route /api @6"}},
      {"no class mapping gives the root", "C.java", "class C {\n  @GetMapping()\n  void x() {}\n}\n", {"route / @2"}},
      {"arrays of prefixes and values multiply in order",
       "C.java",
       "@RequestMapping({\"/x\", \"/y\"})\nclass C {\n  @PostMapping(path = {\"/a\", \"/b\"})\n  void p() {}\n}\n",
       {"route /x/a @3", "route /x/b @3", "route /y/a @3", "route /y/b @3"}},
      {"an expression is a gap, not a route",
       "src/C.java",
       "class C {\n  @PostMapping(BASE + \"/x\")\n  void p() {}\n}\n",
       {"gap src/C.java:2: @PostMapping argument is an expression that was not resolved @2"}},
      {"a constant reference is taken as written", "C.java", "class C {\n  @GetMapping(Paths.USERS)\n  void g() {}\n}\n",
       {"route /Paths.USERS @2"}},
      {"a comma in a string never splits values",
       "C.java",
       "class C {\n  @GetMapping(value = \"/x\", produces = \"a,b\")\n  void g() {}\n  @GetMapping(\"/y,z\")\n  void h() {}\n}\n",
       {"route /x @2", "route /y,z @4"}},
      {"client declarations yield no routes",
       "C.java",
       "@FeignClient(\"users\")\ninterface C {\n  @GetMapping(\"/users\")\n  List<User> all();\n}\n",
       {}},
      {"JAX-RS needs its package to be named",
       "R.java",
       "// import javax.ws.rs.GET;\n@Path(\"/items\")\nclass R {\n  @GET\n  public List<Item> all() {}\n}\n",
       {}},
      {"JAX-RS resource with and without a method path",
       "R.java",
       "import jakarta.ws.rs.*;\n@Path(\"/items\")\nclass R {\n  @GET\n  public List<Item> all() {}\n"
       "  @POST\n  @Path(\"{id}\")\n  public Item one() {}\n}\n",
       {"route /items @4", "route /items/{id} @7"}},
      {"only the first annotated type supplies prefixes",
       "C.java",
       "@RequestMapping(\"/first\")\nclass A {}\n@RequestMapping(\"/second\")\nclass B {\n  @DeleteMapping(\"/d\")\n  void d() {}\n}\n",
       {"route /first/d @5"}},
      {"scheduled method is a job of the file's first type",
       "Reports.java",
       "class Reports {\n  @Scheduled(fixedRate = 1000)\n  public void tick() {}\n"
       "  @Scheduled(cron = \"0 * * * * *\")\n  public void run(@Foo int x) {}\n}\n",
       {"job Reports.tick @2"}},
      {"entity tables",
       "E.java",
       "@Entity\n@Table(name = \"USERS\")\nclass User {}\n@Entity(name = \"Person\")\nclass P {}\n@Entity\nclass Order {}\n",
       {"table users @1", "table person @4", "table order @6"}},
      {"value placeholders",
       "V.java",
       "class V {\n  @Value(\"${app.timeout:30}\") int t;\n  @Value(\"#{x.y}\") int u;\n  @Value(value = \"${app.z}\") int z;\n}\n",
       {"config app.timeout @2"}},
      {"method RequestMapping with other named arguments gives the prefix",
       "C.java",
       "@RequestMapping(\"/base\")\nclass C {\n  @RequestMapping(method = RequestMethod.GET)\n  void g() {}\n}\n",
       {"route /base @3"}},
      {"annotation types and annotations in comments or strings are not annotations",
       "C.java",
       "public @interface Marker {}\n/* @GetMapping(\"/c\") */\nclass C {\n  String s = \"@GetMapping(\\\"/s\\\")\";\n}\n",
       {}},
      {"listeners are queues",
       "L.java",
       "class L {\n  @KafkaListener(topics = {\"orders\", \"payments\"})\n  void k() {}\n"
       "  @JmsListener(destination = \"jms.q\")\n  void j() {}\n  @RabbitListener(queues = \"rabbit.q\")\n  void r() {}\n}\n",
       {"queue orders @2", "queue payments @2", "queue jms.q @4", "queue rabbit.q @6"}},
      {"quartz jobs", "J.java", "class Cleanup implements org.quartz.Job {}\nclass Old extends QuartzJobBean {}\n",
       {"job Cleanup @1", "job Old @2"}},
      {"servlet routes as written", "S.java",
       "@WebServlet(urlPatterns = {\"/a/*\", \"/b\"})\nclass S extends HttpServlet {}\n", {"route /a/* @1", "route /b @1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Described(extractJava(c.path, c.text)), c.want) << c.name;
}

TEST(ExtractJava, ConfigurationFiles) {
  const Case cases[] = {
      {"properties separators, comments and continuations",
       "src/main/resources/application.properties",
       "a.b=1\na.c : 2\na.d 3\n! bang\n# hash\nlong=first \\\n  not.a.key=x\nend=two\\\\\nnext.key=3\n=bad\n",
       {"config a.b @1", "config a.c @2", "config a.d @3", "config long @6", "config end @8",
        "config next.key @9"}},
      {"yaml leaves, block scalars, documents and quoted keys",
       "application-dev.yml",
       "spring:\n  datasource:\n    url: jdbc:x\n  text: |\n    key: not\n    other: no\n  after: 1\n---\n"
       "\"server\":\n  port: 8080\nlist:\n  - name: a\n    size: 2\n",
       {"config spring.datasource.url @3", "config spring.text @4", "config spring.after @7",
        "config server.port @10", "config list.size @13"}},
      {"other file names yield nothing", "config.yml", "a:\n  b: 1\n", {}},
      {"settings properties yield nothing", "settings.properties", "a=b\n", {}},
      {"pom yields nothing", "pom.xml", "<project><url-pattern>/x</url-pattern></project>", {}},
      {"web.xml servlet mappings",
       "src/main/webapp/WEB-INF/web.xml",
       "<web-app>\n<servlet-mapping>\n  <servlet-name>a</servlet-name>\n  <url-pattern>/api/*</url-pattern>\n"
       "</servlet-mapping>\n<url-pattern>/outside</url-pattern>\n</web-app>\n",
       {"route /api/* @4"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Described(extractJava(c.path, c.text)), c.want) << c.name;
}

class JavaTree : public testing_support::Scratch {};

TEST_F(JavaTree, UnreadKindsAreCountedOnceEachAndSorted) {
  Write("src/main/kotlin/App.kt");
  Write("src/main/kotlin/More.kt");
  Write("src/main/scala/S.scala");
  Write("src/main/resources/META-INF/orm.xml");
  Write("src/main/resources/User.hbm.xml");
  Write("build/generated/G.java");
  Write("src/generated/Not.java");
  Write("node_modules/x/Skipped.groovy");
  EXPECT_EQ(JavaGaps(dir_), (std::vector<std::string>{
                                "java: 1 Groovy files not read (first: node_modules/x/Skipped.groovy)",
                                "java: 1 Scala files not read (first: src/main/scala/S.scala)",
                                "java: 1 generated source directories in build output not read (first: build/generated)",
                                "java: 2 Kotlin files not read (first: src/main/kotlin/App.kt)",
                                "java: 2 ORM mapping files not read (first: src/main/resources/META-INF/orm.xml)"}));
}

TEST_F(JavaTree, GradleDetection) {
  EXPECT_FALSE(detectGradle(dir_, "").found);
  Write("build.gradle.kts", "plugins { java }\n");
  GradleDetection d = detectGradle(dir_, "");
  EXPECT_TRUE(d.found);
  EXPECT_EQ(d.gap, "the Gradle build does not apply the jacoco plugin, so no coverage report exists");
  Write("build.gradle.kts", "plugins { jacoco }\n");
  EXPECT_EQ(detectGradle(dir_, "").gap,
            "the Gradle build applies jacoco without enabling its XML report (xml.required = true)");
  Write("build.gradle.kts", "plugins { jacoco }\n// xml.required = true\n");
  d = detectGradle(dir_, "");
  EXPECT_EQ(d.gap, "");
  EXPECT_EQ(d.command, (std::vector<std::string>{"gradle", "--no-daemon", "--console=plain", "-q", "test",
                                                 "jacocoTestReport"}));
  Script("gradlew", "exit 0\n");
  Write("build.gradle", "apply plugin: 'jacoco'\njacocoTestReport { reports { xml.enabled true } }\n");
  d = detectGradle(dir_, "");
  EXPECT_EQ(d.command.front(), dir_ + "/gradlew");
  std::filesystem::remove(dir_ + "/build.gradle");
  std::filesystem::create_directory(dir_ + "/build.gradle");
  EXPECT_EQ(detectGradle(dir_, "").gap, "the Gradle build file could not be read");
}

}  // namespace
}  // namespace vexa::discovery::surface
