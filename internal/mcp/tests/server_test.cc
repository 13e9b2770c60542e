// The server over pipes, with a toolset of test tools registered through the table: the
// protocol's methods, the resources, a failing handler, and the bridge to a fake `vexa`.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "internal/jsonrpc/jsonrpc.h"
#include "internal/mcp/bridge.h"
#include "internal/mcp/mcp.h"

namespace vexa::mcp {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Whether a process still runs (a zombie counts as gone).
bool Alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// A server on pipes, serving on its own thread; the test writes requests and reads answers.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("mcp-server-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
    static bool registered = false;
    if (!registered) {
      registered = true;
      RegisterToolset("test", [] {
        std::vector<Tool> tools;
        tools.push_back({ToolDecl{.name = "zz_boom", .description = "throws"},
                         [](const CallContext&, const CallToolRequest&) -> Result<ToolResult> {
                           throw std::runtime_error("bad state");
                         }});
        tools.push_back({ToolDecl{.name = "aa_bridge", .description = "runs vexa"},
                         [](const CallContext& call, const CallToolRequest& req) -> Result<ToolResult> {
                           std::optional<std::string> input;
                           if (auto in = GetRawArg(req, "input"); in && in->is_string()) input = in->text;
                           return ExecVexa(call, {"projects", "get", GetString(req, "project", "p"), "-o", "json"},
                                           input);
                         }});
        return tools;
      });
    }
  }
  void TearDown() override {
    if (serving_.joinable()) {
      CloseInput();
      serving_.join();
    }
    if (out_ >= 0) ::close(out_);
    ::setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }

  void Start(std::chrono::milliseconds grace = std::chrono::seconds(5)) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    in_ = in[1];
    out_ = out[0];
    server_ = std::make_unique<Server>(tc_, ServerOptions{.version = "1.2.3", .in_fd = in[0], .out_fd = out[1],
                                                          .end_grace = grace});
    for (const Group& g : ToolsetGroups("test")) server_->AddTools(WrapTools(tc_, g()));
    int rd = in[0], wr = out[1];
    serving_ = std::thread([this, rd, wr] {
      (void)server_->Serve(Context::Background());
      ::close(rd);
      ::close(wr);
    });
    reader_ = std::make_unique<jsonrpc::LineReader>(out_);
  }
  void Send(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(::write(in_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  void CloseInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  nlohmann::json Next() {
    std::string line;
    EXPECT_EQ(reader_->Next(&line), jsonrpc::LineReader::Kind::kLine);
    return nlohmann::json::parse(line);
  }
  // A fake `vexa` first on PATH: records its arguments, input and environment, then runs `body`.
  void FakeVexa(const std::string& body) {
    std::string path = (dir_ / "vexa").string();
    std::ofstream f(path);
    f << "#!/bin/sh\nd='" << dir_.string() << "'\necho $$ > \"$d/pid\"\nprintf '%s\\n' \"$@\" > \"$d/args\"\n"
      << "cat > \"$d/stdin\"\nenv > \"$d/env\"\n" << body << "\n";
    f.close();
    ::chmod(path.c_str(), 0755);
  }

  std::filesystem::path dir_;
  std::string old_path_;
  ToolContext tc_;
  std::unique_ptr<Server> server_;
  std::thread serving_;
  std::unique_ptr<jsonrpc::LineReader> reader_;
  int in_ = -1, out_ = -1;
};

TEST_F(ServerTest, InitializeListsAndResources) {
  Start();
  Send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"0"}}})");
  auto init = Next();
  EXPECT_EQ(init["id"], 1);
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-03-26");
  EXPECT_EQ(init["result"]["serverInfo"]["name"], "vexa");
  EXPECT_EQ(init["result"]["serverInfo"]["version"], "1.2.3");
  EXPECT_EQ(init["result"]["capabilities"]["tools"]["listChanged"], false);
  EXPECT_EQ(init["result"]["capabilities"]["resources"]["subscribe"], false);
  EXPECT_NE(init["result"]["instructions"].get<std::string>().find("PLATFORM DEPLOYMENT"), std::string::npos);

  Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  Send(R"({"jsonrpc":"2.0","id":"two","method":"tools/list"})");
  auto list = Next();
  EXPECT_EQ(list["id"], "two");
  ASSERT_EQ(list["result"]["tools"].size(), 2u);
  EXPECT_EQ(list["result"]["tools"][0]["name"], "aa_bridge");
  EXPECT_EQ(list["result"]["tools"][1]["name"], "zz_boom");
  EXPECT_EQ(list["result"]["tools"][0]["annotations"]["destructiveHint"], true);

  Send(R"({"jsonrpc":"2.0","id":3,"method":"resources/read","params":{"uri":"vexa://context"}})");
  auto ctx = Next();
  EXPECT_EQ(ctx["result"]["contents"][0]["text"], R"({"organization":"","project":""})");
  EXPECT_EQ(ctx["result"]["contents"][0]["mimeType"], "application/json");
  Send(R"({"jsonrpc":"2.0","id":4,"method":"resources/read","params":{"uri":"vexa://regions"}})");
  EXPECT_EQ(Next()["result"]["contents"][0]["text"], R"({"error":"no project configured"})");
  Send(R"({"jsonrpc":"2.0","id":5,"method":"ping"})");
  EXPECT_EQ(Next()["result"], nlohmann::json::object());
  Send(R"({"jsonrpc":"2.0","id":6,"method":"nope"})");
  EXPECT_EQ(Next()["error"]["code"], -32601);
  Send("{broken");
  auto broken = Next();
  EXPECT_EQ(broken["error"]["code"], -32700);
  EXPECT_TRUE(broken["id"].is_null());
  Send(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"missing"}})");
  EXPECT_EQ(Next()["error"]["code"], -32602);
}

TEST_F(ServerTest, FailingHandlerIsAnsweredAndServingGoesOn) {
  Start();
  Send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zz_boom","arguments":{}}})");
  auto boom = Next();
  EXPECT_EQ(boom["error"]["code"], -32603);
  EXPECT_EQ(boom["error"]["message"], "panic in tool zz_boom: bad state");
  Send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(Next()["id"], 2);
}

TEST_F(ServerTest, BridgeRunsTheChildWithoutConsoleMarks) {
  FakeVexa("echo '  {\"name\":\"p\"}  '; echo warn >&2");
  ::setenv("vexa_run_id", "r-9", 1);
  ::setenv("VEXA_CONSOLE_STARTED_NOT", "kept", 1);
  ::setenv("VEXA_RUN_SERVICE", "shop", 1);
  Start();
  Send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"aa_bridge","arguments":{"project":"demo","input":"in-text"}}})");
  auto got = Next();
  ::unsetenv("vexa_run_id");
  ::unsetenv("VEXA_CONSOLE_STARTED_NOT");
  ::unsetenv("VEXA_RUN_SERVICE");
  EXPECT_EQ(got["result"]["isError"], false);
  EXPECT_EQ(got["result"]["content"][0]["text"], "{\"name\":\"p\"}  \nwarn");
  EXPECT_EQ(ReadAll((dir_ / "args").string()), "projects\nget\ndemo\n-o\njson\n--disable-prompt\n");
  EXPECT_EQ(ReadAll((dir_ / "stdin").string()), "in-text");
  std::string env = ReadAll((dir_ / "env").string());
  EXPECT_EQ(env.find("vexa_run_id="), std::string::npos);
  EXPECT_NE(env.find("VEXA_RUN_SERVICE=shop"), std::string::npos);
  EXPECT_NE(env.find("VEXA_CONSOLE_STARTED_NOT=kept"), std::string::npos);
}

TEST_F(ServerTest, BridgeAnswersFailuresAndEmptyOutput) {
  struct Case {
    std::string body;
    bool error;
    std::string text;
  } cases[] = {
      {"echo '   '", false, "{}"},
      {"echo '  '; exit 3", true, "exit status 3"},
      {"echo 'Error: no such project'; exit 1", true, "Error: no such project"},
  };
  Start();
  int id = 1;
  for (const Case& c : cases) {
    FakeVexa(c.body);
    Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) +
         R"(,"method":"tools/call","params":{"name":"aa_bridge","arguments":{}}})");
    auto got = Next();
    EXPECT_EQ(got["result"]["isError"], c.error) << c.body;
    EXPECT_EQ(got["result"]["content"][0]["text"], c.text) << c.body;
  }
  std::filesystem::remove(dir_ / "vexa");
  ::setenv("PATH", dir_.string().c_str(), 1);
  Send(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"aa_bridge","arguments":{}}})");
  auto missing = Next();
  EXPECT_EQ(missing["result"]["isError"], true);
  EXPECT_NE(missing["result"]["content"][0]["text"].get<std::string>().find("executable file not found"),
            std::string::npos);
}

TEST_F(ServerTest, CancelledCallEndsTheChildGroup) {
  FakeVexa("sleep 60 & echo $! > \"$d/sleeper\"; wait");
  Start();
  Send(R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":"aa_bridge","arguments":{}}})");
  for (int i = 0; i < 200 && !std::filesystem::exists(dir_ / "sleeper"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pid_t head = std::stoi(ReadAll((dir_ / "pid").string()));
  pid_t sleeper = std::stoi(ReadAll((dir_ / "sleeper").string()));
  ASSERT_TRUE(Alive(sleeper));
  Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"c1","reason":"user"}})");
  auto got = Next();
  EXPECT_EQ(got["id"], "c1");
  EXPECT_EQ(got["result"]["content"][0]["text"], "the command was stopped");
  EXPECT_EQ(got["result"]["isError"], true);
  for (int i = 0; i < 100 && (Alive(head) || Alive(sleeper)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(Alive(head));
  EXPECT_FALSE(Alive(sleeper));
}

TEST_F(ServerTest, EndOfInputStopsCallsAfterTheGrace) {
  FakeVexa("sleep 60 & echo $! > \"$d/sleeper\"; wait");
  Start(std::chrono::milliseconds(300));
  Send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"aa_bridge","arguments":{}}})");
  for (int i = 0; i < 200 && !std::filesystem::exists(dir_ / "sleeper"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pid_t sleeper = std::stoi(ReadAll((dir_ / "sleeper").string()));
  CloseInput();
  auto got = Next();
  EXPECT_EQ(got["result"]["content"][0]["text"], "the command was stopped");
  serving_.join();
  for (int i = 0; i < 100 && Alive(sleeper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(Alive(sleeper));
}

}  // namespace
}  // namespace vexa::mcp
