// Throwaway project folders for the testing API's tests: files written with their folders,
// modification times set by hand, and a shell fake of Maven.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vexa::companion::testapi::testing_fixture {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vexa-testapi-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void Write(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sets the modification time of `path` to `seconds` since the epoch.
inline void SetMtime(const std::string& path, long seconds) {
  timeval tv[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(path.c_str(), tv), 0) << path;
}

inline void WriteExecutable(const std::string& path, const std::string& content) {
  Write(path, content);
  ::chmod(path.c_str(), 0755);
}

// A fake `mvn`: it records its arguments in "mvn-args.txt" of the folder it runs in, then runs
// that folder's "fake-mvn.sh" (when there is one), which prints what a test wants, writes
// report files, sleeps or exits with a chosen code.
inline void InstallFakeMaven(const std::string& bin) {
  WriteExecutable(bin + "/mvn",
                  "#!/bin/sh\n"
                  "printf '%s\\n' \"$*\" > mvn-args.txt\n"
                  "if [ -f fake-mvn.sh ]; then . ./fake-mvn.sh; fi\n"
                  "exit 0\n");
}

// A Surefire-style report of `cls` with the given <testcase> elements.
inline std::string Report(const std::string& cls, const std::string& cases) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"" + cls + "\">\n" + cases +
         "</testsuite>\n";
}

// A small service project "shop": three components (Cart, Orders, Unused), the unit test
// OrdersTest with a parameterised method, the integration test OrdersIT, an abstract base, a
// test without any capability and an evaluation campaign; sources dated 1000 and reports,
// when `reports` is set, dated 2000 (seconds since the epoch).
inline void MakeShop(const std::string& dir, bool reports = true) {
  Write(dir + "/pom.xml",
        "<project><modelVersion>4.0.0</modelVersion><groupId>g</groupId>"
        "<artifactId> shop </artifactId><version>1</version></project>\n");
  Write(dir + "/src/main/java/shop/Orders.java",
        "package shop;\n\n@Component(id = \"orders\")\npublic class Orders extends "
        "EventSourcedEntity<Orders.State, Orders.Event> {\n}\n");
  Write(dir + "/src/main/java/shop/Cart.java",
        "package shop;\n\n@ComponentId(\"cart\")\npublic class Cart extends KeyValueEntity<String> {\n}\n");
  Write(dir + "/src/main/java/shop/Unused.java",
        "package shop;\n\n@Component(id = \"unused\")\npublic class Unused extends View {\n}\n");
  Write(dir + "/src/test/java/shop/OrdersTest.java",
        "package shop;\n"
        "\n"
        "import vexa.testkit.EventSourcedTestKit;\n"
        "\n"
        "public class OrdersTest {\n"
        "  // @Test void commentedOut() {}\n"
        "\n"
        "  /** Creates an order. */\n"
        "  @Test\n"
        "  public void creates() {\n"
        "    var kit = EventSourcedTestKit.of(Orders::new);\n"
        "  }\n"
        "\n"
        "  @ParameterizedTest\n"
        "  @ValueSource(ints = {1, 2})\n"
        "  void check(int n) throws Exception {\r\n"
        "    var s = \"}{\";\r\n"
        "  }\r\n"
        "}\n");
  Write(dir + "/src/test/java/shop/OrdersIT.java",
        "package shop;\n"
        "\n"
        "public class OrdersIT extends TestKitSupport {\n"
        "  @Test\n"
        "  public void creates() {\n"
        "    componentClient.forKeyValueEntity(\"c\").method(Cart::get).invoke();\n"
        "  }\n"
        "\n"
        "  @Test\n"
        "  public void lists() {\n"
        "    httpClient.GET(\"/orders\");\n"
        "  }\n"
        "}\n");
  Write(dir + "/src/test/java/shop/BaseTest.java",
        "package shop;\npublic abstract class BaseTest {\n  @Test\n  void shared() { EventSourcedTestKit.of(null); }\n}\n");
  Write(dir + "/src/test/java/shop/PlainTest.java",
        "package shop;\npublic class PlainTest {\n  @Test\n  void plain() { assertTrue(true); }\n}\n");
  Write(dir + "/src/test/java/shop/EvalsTest.java",
        "package shop;\nimport vexa.pendlet.Campaign;\npublic class EvalsTest {\n  @Test\n  void scores() { Unused.class.getName(); }\n}\n");
  for (const auto& e : fs::recursive_directory_iterator(dir + "/src")) {
    if (e.is_regular_file()) SetMtime(e.path().string(), 1000);
  }
  if (!reports) return;
  std::string unit = dir + "/target/surefire-reports/";
  std::string it = dir + "/target/failsafe-reports/";
  Write(unit + "TEST-shop.OrdersTest.xml",
        Report("shop.OrdersTest",
               "<testcase name=\"creates\" classname=\"shop.OrdersTest\" time=\"0.1\"/>\n"
               "<testcase name=\"check(int)[1]\" classname=\"shop.OrdersTest\" time=\"0.25\"/>\n"
               "<testcase name=\"check(int)[2]\" classname=\"shop.OrdersTest\" time=\"0.5\"/>\n"));
  Write(it + "TEST-shop.OrdersIT.xml",
        Report("shop.OrdersIT",
               "<testcase name=\"creates\" classname=\"shop.OrdersIT\" time=\"1.5\"/>\n"
               "<testcase name=\"setUp\" classname=\"shop.OrdersIT\" time=\"0\">"
               "<error message=\"no database\">at Setup</error></testcase>\n"));
  Write(unit + "TEST-shop.GoneTest.xml",
        Report("shop.GoneTest", "<testcase name=\"old\" classname=\"shop.GoneTest\" time=\"2\"/>\n"));
  Write(unit + "TEST-shop.BaseTest.xml",
        Report("shop.BaseTest", "<testcase name=\"shared\" classname=\"shop.BaseTest\" time=\"2\"/>\n"));
  for (const char* f : {"TEST-shop.OrdersTest.xml", "TEST-shop.GoneTest.xml", "TEST-shop.BaseTest.xml"}) {
    SetMtime(unit + f, 2000);
  }
  SetMtime(it + "TEST-shop.OrdersIT.xml", 2000);
}

}  // namespace vexa::companion::testapi::testing_fixture
