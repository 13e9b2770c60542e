// The wait-stream relay through its real handler: refusals, the exact event bytes of a followed
// wait (with scripts standing in for the program), and a page that goes away, both through a
// recording reply writer and over a real HTTP server whose client hangs up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "internal/base/text.h"
#include "internal/companion/optimizecli/tests/script_child.h"
#include "internal/companion/optimizestream/optimizestream.h"
#include "internal/httpx/server.h"
#include "test/support/net.h"

namespace vexa::companion::optimizestream {
namespace {

using namespace std::chrono_literals;
using optimizecli::testing::ScriptFolder;

optimizecli::Runner Enabled(std::string context = "") {
  optimizecli::Runner r;
  r.Enabled = true;
  r.CLIContext = std::move(context);
  r.Address = [](std::string_view) -> Result<std::string> { return std::string("http://127.0.0.1:7001"); };
  return r;
}

httpx::Request Get(const std::string& query, std::string method = "GET") {
  httpx::Request r;
  r.method = std::move(method);
  r.path = "/optimize/stream";
  r.raw_query = query;
  return r;
}

struct Reply {
  int status;
  std::string body;
  std::string allow;
};

Reply Serve(const optimizecli::Runner& runner, httpx::Request r) {
  API api(Options{runner}, 30min);
  httpx::Recorder w;
  api.ServeHTTP(w, r);
  return {w.status(), w.body(), w.sent_header().Get("Allow")};
}

std::string ErrorBody(const std::string& msg) {
  return "{\"error\":\"" + text::ReplaceAll(text::ReplaceAll(msg, "\\", "\\\\"), "\"", "\\\"") + "\"}\n";
}

// Whether the process has ended (gone, or a zombie nobody has collected yet).
bool Gone(int pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t paren = all.rfind(')');
  return paren == std::string::npos || (paren + 2 < all.size() && all[paren + 2] == 'Z');
}

bool AllGoneWithin(const std::vector<int>& pids, std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
    bool all = true;
    for (int pid : pids) all = all && Gone(pid);
    if (all) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::vector<int> WaitForPids(const ScriptFolder& f) {
  for (int i = 0; i < 500; ++i) {
    std::string text = f.Read("pids");
    auto lines = text::Split(text::TrimSpace(text), "\n");
    if (lines.size() == 2) return {std::stoi(lines[0]), std::stoi(lines[1])};
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

TEST(Handles, OnlyTheStreamPath) {
  EXPECT_TRUE(Handles("/optimize/stream"));
  EXPECT_FALSE(Handles("/optimize/stream/"));
  EXPECT_FALSE(Handles("/optimize/actions/x"));
}

TEST(Relay, RefusesWhatItDoesNotFollow) {
  const std::string id150(150, 'a');
  const std::string id201(201, 'a');
  struct Case {
    std::string query;
    std::string error;
  } cases[] = {
      {"", "name the command to follow in cmd, such as cmd=training runs wait <run>"},
      {"cmd=+%09+", "name the command to follow in cmd, such as cmd=training runs wait <run>"},
      {"cmd=training+runs+list+r1", "\"training runs list r1\" is not a wait the console follows"},
      {"cmd=training+runs+wait", "training runs wait takes one id"},
      {"cmd=training+runs+wait+a+b", "training runs wait takes one id"},
      {"cmd=training+runs+wait+-r1", "training runs wait: the id may not start with '-'"},
      {"cmd=training+base-models+wait+" + id201, "training base-models wait: the id must be at most 200 characters"},
      {"cmd=training+runs+wait+" + id150,
       "training runs wait: the id must be one segment of a path: a letter or digit, then up to 127 "
       "letters, digits, '.', '_' or '-'"},
      {"cmd=training+endpoints+wait+a%2Fb",
       "training endpoints wait: the id must be one segment of a path: a letter or digit, then up to "
       "127 letters, digits, '.', '_' or '-'"},
      {"cmd=training+runs+wait+a:b",
       "training runs wait: the id must be one segment of a path: a letter or digit, then up to 127 "
       "letters, digits, '.', '_' or '-'"},
      {"cmd=training+runs+wait+a,b", "training runs wait: the id may hold only letters, digits and . _ : / @ + -"},
      {"cmd=training+runs+wait+a%22b", "training runs wait: the id may hold only letters, digits and . _ : / @ + -"},
      {"cmd=training+runs+wait+r1&profile=prod",
       "the console reads the Vexa Optimize environment of its login, vexa CLI context dev, and no other: "
       "\"prod\" is not it"},
  };
  for (const auto& c : cases) {
    Reply got = Serve(Enabled("dev"), Get(c.query));
    EXPECT_EQ(got.status, 400) << c.query;
    EXPECT_EQ(got.body, ErrorBody(c.error)) << c.query;
  }
  // Well-formed waits reach the runner, which here refuses to build a child at all.
  optimizecli::Runner off;
  off.CLIContext = "dev";
  for (const std::string& query : std::vector<std::string>{"cmd=training+base-models+wait+" + id150, "cmd=training+base-models+wait+org/m:v1@x%2By",
                            "cmd=training+runs+wait+r1&profile=dev", "cmd=+training++runs+wait+r1+"}) {
    Reply got = Serve(off, Get(query));
    EXPECT_EQ(got.status, 400) << query;
    EXPECT_EQ(got.body, ErrorBody("Vexa Optimize is not enabled; start the local console with --enable-optimize"))
        << query;
  }
  Reply post = Serve(Enabled(), Get("cmd=training+runs+wait+r1", "POST"));
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.allow, "GET");
  EXPECT_EQ(post.body, ErrorBody("/optimize/stream takes GET"));
}

TEST(Relay, RunnerRefusalKeepsItsStatus) {
  optimizecli::Runner r = Enabled();
  r.Address = [](std::string_view) -> Result<std::string> {
    return Error("still finding Vexa Optimize for this login").WithStatus(503);
  };
  Reply got = Serve(r, Get("cmd=training+runs+wait+r1"));
  EXPECT_EQ(got.status, 503);
  EXPECT_EQ(got.body, ErrorBody("still finding Vexa Optimize for this login"));

  ScriptFolder f;
  f.Script("vexa.bat", "exit 0\n");
  optimizecli::SetVexaExecutable([p = f.Path("vexa.bat")] { return p; });
  got = Serve(Enabled(), Get("cmd=training+runs+wait+r1"));
  EXPECT_EQ(got.status, 400);
  EXPECT_EQ(got.body, ErrorBody("vexa resolves to a batch script, which cannot be passed values safely: " +
                                f.Path("vexa.bat")));

  optimizecli::SetVexaExecutable([p = f.Path("absent")] { return p; });
  got = Serve(Enabled(), Get("cmd=training+runs+wait+r1"));
  EXPECT_EQ(got.status, 500);
  EXPECT_TRUE(got.body.starts_with("{\"error\":\"vexa-optimize: ")) << got.body;
}

TEST(Relay, ForwardsEveryLineAndEndsWithTheOutcome) {
  ScriptFolder f;
  f.Child(
      "echo '{\"state\":\"running\",\"systemId\":\"s-1\"}'\n"
      "echo\necho '   '\n"
      "printf 'one\\rtwo\\r\\n'\n"
      "printf '  <b>&\\n'\n"
      "i=1; while [ $i -le 30 ]; do echo \"err $i\" >&2; i=$((i+1)); done\n"
      "exit 2\n");
  Reply got = Serve(Enabled(), Get("cmd=training%20runs%20wait%20r-1"));
  EXPECT_EQ(got.status, 200);
  std::string last10;
  for (int i = 21; i <= 30; ++i) last10 += (i > 21 ? "\\n" : "") + std::string("err ") + std::to_string(i);
  EXPECT_EQ(got.body,
            "data: {\"caller\":{\"kind\":\"held\",\"value\":\"s-1\",\"basis\":\"declared\",\"callers\":1},"
            "\"state\":\"running\",\"systemId\":\"s-1\"}\n\n"
            "data: one\ndata: two\n\n"
            "data: <b>&\n\n"
            "event: end\ndata: {\"command\":[\"vexa-optimize\",\"training\",\"runs\",\"wait\",\"r-1\",\"-o\","
            "\"json-compact\"],\"exitCode\":2,\"stderr\":\"" + last10 + "\"}\n\n");
  EXPECT_EQ(f.Read("args.log"), "optimize\ntraining\nruns\nwait\nr-1\n-o\njson-compact\n");

  f.Child("echo done\n");
  got = Serve(Enabled(), Get("cmd=training+base-models+wait+org/m:v1"));
  EXPECT_EQ(got.body,
            "data: done\n\nevent: end\ndata: {\"command\":[\"vexa-optimize\",\"training\",\"base-models\","
            "\"wait\",\"org/m:v1\",\"-o\",\"json-compact\"],\"exitCode\":0}\n\n");
}

TEST(Relay, TooLongLineEndsTheChild) {
  ScriptFolder f;
  f.Child("echo first\nhead -c 5242880 /dev/zero | tr '\\0' a\necho\nsleep 30\n");
  auto t0 = std::chrono::steady_clock::now();
  Reply got = Serve(Enabled(), Get("cmd=training+runs+wait+r1"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  EXPECT_EQ(got.body,
            "data: first\n\nevent: end\ndata: {\"command\":[\"vexa-optimize\",\"training\",\"runs\",\"wait\","
            "\"r1\",\"-o\",\"json-compact\"],\"exitCode\":-1,\"stderr\":\"a line over 4 MiB ended the stream, "
            "so how the wait ended is not known\"}\n\n");
}

// The child and a process it started; both print their ids, then wait silently.
constexpr const char* kSilentTree =
    "sleep 60 &\necho $$ > pids.tmp; echo $! >> pids.tmp; mv pids.tmp pids\necho started\nwait\n";

TEST(Relay, PageGoneEndsTheTreeWithoutAnEnd) {
  ScriptFolder f;
  f.Child(std::string("cd '") + f.dir() + "'\n" + kSilentTree);
  auto [page, leave] = WithCancel(Context::Background());
  httpx::Request r = Get("cmd=training+runs+wait+r1");
  r.context_source = [page = page] { return page; };
  API api(Options{Enabled()}, 30min);
  httpx::Recorder w;
  auto served = std::async(std::launch::async, [&] { api.ServeHTTP(w, r); });
  std::vector<int> pids = WaitForPids(f);
  ASSERT_EQ(pids.size(), 2u);
  leave();
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(AllGoneWithin(pids, 2s));
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body().find("event: end"), std::string::npos) << w.body();
}

TEST(Relay, ClosedConnectionEndsTheTreeOverTheServer) {
  ScriptFolder f;
  f.Child(std::string("cd '") + f.dir() + "'\n" + kSilentTree);
  API api(Options{Enabled()}, 30min);
  std::promise<void> returned;
  auto server = httpx::Server::Listen("127.0.0.1:0", [&](httpx::ResponseWriter& w, httpx::Request& r) {
    api.ServeHTTP(w, r);
    returned.set_value();
  });
  ASSERT_TRUE(server.ok()) << server.error().message();
  (*server)->Start();
  int fd = testsupport::ConnectLoopback((*server)->Port());
  ASSERT_GE(fd, 0);
  std::string req = "GET /optimize/stream?cmd=training+runs+wait+r1 HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  // Read until the child's first line has arrived as an event.
  std::string got;
  char buf[4096];
  while (got.find("data: started") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << got;
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(got.find("Content-Type: text/event-stream"), std::string::npos) << got;
  std::vector<int> pids = WaitForPids(f);
  ASSERT_EQ(pids.size(), 2u);
  ::close(fd);
  EXPECT_EQ(returned.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(AllGoneWithin(pids, 2s));
  (*server)->Stop();
}

}  // namespace
}  // namespace vexa::companion::optimizestream
