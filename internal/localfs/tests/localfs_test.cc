// The local folder, the service files and the `local remote` operations.
#include "internal/localfs/localfs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/localfs/hocon.h"

namespace vexa::localfs {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/localfs-test-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& text) const {
    std::string p = path_ + "/" + name;
    std::ofstream(p) << text;
    return p;
  }

 private:
  std::string path_;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Captures what a reader reports on its output stream.
class Capture {
 public:
  Capture() : f_(std::tmpfile()) {}
  ~Capture() { std::fclose(f_); }
  std::FILE* file() { return f_; }
  std::string text() {
    std::fflush(f_);
    std::rewind(f_);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  std::FILE* f_;
};

TEST(Hocon, ReadsTheForms) {
  struct Case {
    std::string text, path, want;
  };
  const Case cases[] = {
      {R"({"http-port": 8080})", "http-port", "8080"},
      {"http-port = \"9000\"\n", "http-port", "9000"},
      {"a { b { c = deep } }", "a.b.c", "deep"},
      {"a.b.c : dotted", "a.b.c", "dotted"},
      {"a { x = 1 }\na { y = 2 }", "a.x", "1"},
      {"a { x = 1 }\na { y = 2 }", "a.y", "2"},
      {"# comment\nk = v // trailing\n", "k", "v"},
      {"k = \"quoted # not a comment\"", "k", "quoted # not a comment"},
      {"k = ${HOME}", "k", "${HOME}"},
      {"k = some words here,\nj = 1", "k", "some words here"},
      {"\"a.b\" = one", "a.b", ""},
      {"k = [1, 2]\nm = x", "m", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = ParseHocon(c.text);
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_EQ(HoconString(v->Find(c.path)), c.want);
  }
  auto quoted_dot = ParseHocon("\"a.b\" = one");
  EXPECT_EQ(HoconString(quoted_dot->Member("a.b")), "one");
  for (const std::string bad : {"{ a = 1", "a = \"open", "a b c", "= 1", "a = 1 }"}) {
    EXPECT_FALSE(ParseHocon(bad).ok()) << bad;
  }
}

TEST(Hocon, IntegerReading) {
  auto v = ParseHocon("a = 1\nb = \"2\"\nc = \"x\"\nd { }\ne = 1.5\n");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(HoconInt(v->Member("a")), 1);
  EXPECT_EQ(HoconInt(v->Member("b")), 2);
  EXPECT_EQ(HoconInt(v->Member("missing")), 0);
  EXPECT_FALSE(HoconInt(v->Member("c")).has_value());
  EXPECT_FALSE(HoconInt(v->Member("d")).has_value());
  EXPECT_FALSE(HoconInt(v->Member("e")).has_value());
}

TEST(ServiceFile, ExactText) {
  setenv("TZ", "UTC", 1);
  tzset();
  auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)) +
              std::chrono::nanoseconds(120000000);
  EXPECT_EQ(ServiceFileText(8080, "192.0.2.5", when),
            "{\n  \"http-port\" : \"8080\",\n  \"last-modified\" : "
            "\"2023-11-14T22:13:20.12Z\",\n  \"runtime-host\" : \"192.0.2.5\"\n}");
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(FormatRFC3339NanoLocal(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))),
            "2023-11-14T17:13:20-05:00");
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(LocalFolder, UnderHome) {
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  setenv("HOME", "/home/ann", 1);
  EXPECT_EQ(*LocalConfigDirectory(), "/home/ann/.vexa/local");
  EXPECT_EQ(*GetLocalPath({"traces", "12"}), "/home/ann/.vexa/local/traces/12");
  const std::pair<std::string, bool> inside[] = {
      {"/home/ann/.vexa/local", true},
      {"/home/ann/.vexa/local/console/latest", true},
      {"/home/ann/.vexa/local/", true},
      {"/home/ann/.vexa/local-x", false},
      {"/home/ann/.vexa/localx/y", false},
      {"/home/ann/.vexa/local/../local-x", false},
      {"/home/ann/.vexa", false},
      {"relative/path", false},
  };
  for (const auto& [p, want] : inside) EXPECT_EQ(IsWithinLocalRoot(p), want) << p;
  setenv("HOME", "", 1);
  EXPECT_FALSE(IsWithinLocalRoot("/home/ann/.vexa/local"));
  auto missing = LocalConfigDirectory();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("failed to get user home directory: ", 0), 0u);
  setenv("HOME", saved.c_str(), 1);
}

TEST(ServiceFiles, BothReaders) {
  TempDir dir;
  dir.Write("plain.conf", "http-port = 9001\nruntime-host = \"10.0.0.1\"\n");
  dir.Write("quoted.conf", "{\"http-port\": \"9001\", \"runtime-host\": \"h\"}");
  dir.Write("zero.conf", "{\"http-port\": \"0\", \"runtime-host\": \"h\"}");
  dir.Write("nohost.conf", "{\"http-port\": 1}");
  dir.Write("word.conf", "{\"http-port\": \"eighty\", \"runtime-host\": \"h\"}");
  dir.Write("upper.CONF", "{\"http-port\": 1, \"runtime-host\": \"h\"}");
  dir.Write("more.conf.bak", "{\"http-port\": 1, \"runtime-host\": \"h\"}");
  fs::create_directory(dir.path() + "/folder.conf");

  auto lenient = ListRunningServices(dir.path());
  ASSERT_TRUE(lenient.ok());
  std::vector<std::string> got;
  for (const auto& s : *lenient) got.push_back(s.ServiceName + "@" + s.Host + ":" + std::to_string(s.Port));
  EXPECT_EQ(got, (std::vector<std::string>{"plain@10.0.0.1:9001", "quoted@h:9001", "zero@h:0"}));

  Capture out;
  auto strict = ReadRunningServiceFiles(dir.path(), out.file());
  ASSERT_TRUE(strict.ok()) << strict.error().message();
  got.clear();
  for (const auto& s : *strict) {
    got.push_back(s->ServiceName + ":" + std::to_string(s->Port));
    EXPECT_NE(s->Timestamp.time_since_epoch().count(), 0);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"plain:9001", "quoted:9001"}));
  std::string p = dir.path();
  EXPECT_EQ(out.text(), "missing required fields in file " + p + "/nohost.conf, ignoring\n" +
                            "missing required fields in file " + p + "/word.conf, ignoring\n" +
                            "missing required fields in file " + p + "/zero.conf, ignoring\n");

  // An unparsable file fails the strict reader and is skipped by the lenient one.
  dir.Write("broken.conf", "{ \"http-port\" : ");
  auto failed = ReadRunningServiceFiles(dir.path(), out.file());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message().rfind("failed to parse HOCON in file " + p + "/broken.conf: ", 0), 0u);
  EXPECT_EQ(ListRunningServices(dir.path())->size(), 3u);
}

TEST(ServiceFiles, MissingFolder) {
  auto strict = ReadRunningServiceFiles("/nonexistent/vexa/local");
  ASSERT_TRUE(strict.ok());
  EXPECT_TRUE(strict->empty());
  auto lenient = ListRunningServices("/nonexistent/vexa/local");
  ASSERT_FALSE(lenient.ok());
  EXPECT_EQ(lenient.error().message().rfind("failed to read directory: ", 0), 0u);
}

TEST(ServiceFiles, AddRemoveRoundTrip) {
  TempDir dir;
  auto added = AddRunningService(dir.path(), "api", "192.0.2.5", 8080);
  ASSERT_TRUE(added.ok()) << added.error().message();
  EXPECT_EQ(added->Port, 8080);
  std::string before = ReadAll(dir.path() + "/api.conf");
  EXPECT_EQ(before.rfind("{\n  \"http-port\" : \"8080\",\n  \"last-modified\" : \"", 0), 0u);
  const std::string tail = "\",\n  \"runtime-host\" : \"192.0.2.5\"\n}";
  EXPECT_EQ(before.substr(before.size() - tail.size()), tail);
  struct stat st {};
  ASSERT_EQ(stat((dir.path() + "/api.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0022, 0u);

  auto again = AddRunningService(dir.path(), "api", "other", 1);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "service 'api' already exists");
  EXPECT_EQ(ReadAll(dir.path() + "/api.conf"), before);

  // What was written reads back.
  auto listed = ListRunningServices(dir.path());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].Host, "192.0.2.5");

  EXPECT_TRUE(RemoveRunningService(dir.path(), "api").ok());
  auto second = RemoveRunningService(dir.path(), "api");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "service 'api' not found");
}

TEST(RemoteServices, Operations) {
  TempDir home;
  std::string folder = home.path() + "/.vexa/local";  // not there yet
  auto added = AddRemoteService(folder, "api", "192.0.2.5", 8080);
  ASSERT_TRUE(added.ok()) << added.error().message();

  auto local = AddRemoteService(folder, "x", "localhost", 1);
  ASSERT_FALSE(local.ok());
  EXPECT_EQ(local.error().message(),
            "You cannot add a service running on localhost. It will self-register.");

  for (const std::string& bad : std::vector<std::string>{"../x", "a/b", "", ".hidden", std::string(129, 'n')}) {
    auto refused = AddRemoteService(folder, bad, "h", 1);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_NE(refused.error().message().find("is not a valid service name"), std::string::npos);
    EXPECT_FALSE(RemoveRemoteService(folder, bad).ok());
  }
  EXPECT_FALSE(fs::exists(home.path() + "/.vexa/x.conf"));
  for (const std::string& bad_host : std::vector<std::string>{"", "h\"", "a b", "h\n\"http-port\" : \"1"}) {
    auto refused = AddRemoteService(folder, "ok", bad_host, 1);
    ASSERT_FALSE(refused.ok()) << bad_host;
    EXPECT_NE(refused.error().message().find("is not a host name or IP address"), std::string::npos);
  }
  EXPECT_TRUE(AddRemoteService(folder, "v6", "[2001:db8::1]", 1).ok());
  EXPECT_TRUE(RemoveRemoteService(folder, "v6").ok());

  // A service of this machine is listed by neither list nor removed by remove.
  std::ofstream(folder + "/self.conf") << "{\"http-port\": 9000, \"runtime-host\": \"127.0.0.1\"}";
  auto listed = ListRemoteServices(folder);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].ServiceName, "api");
  EXPECT_FALSE(RemoveRemoteService(folder, "self").ok());
  EXPECT_TRUE(fs::exists(folder + "/self.conf"));

  EXPECT_TRUE(RemoveRemoteService(folder, "api").ok());
  auto second = RemoveRemoteService(folder, "api");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "service 'api' not found");
}

TEST(RunningService, IsLocalService) {
  const std::pair<std::string, bool> cases[] = {
      {"", true}, {"localhost", true}, {"127.0.0.1", true},
      {"LOCALHOST", false}, {"::1", false}, {"10.0.0.1", false}};
  for (const auto& [host, want] : cases) {
    EXPECT_EQ(RunningService("s", host, 1).IsLocalService(), want) << host;
  }
  auto c = NewServiceContainerStatus("orders");
  EXPECT_EQ(c.GetServiceName(), "orders");
  EXPECT_EQ(c.GetHost(), "localhost");
  EXPECT_EQ(c.GetPort(), 0);
}

}  // namespace
}  // namespace vexa::localfs
