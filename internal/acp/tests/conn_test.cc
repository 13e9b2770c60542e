// A connection against a scripted agent on a pair of pipes: framing, ids, the order of
// updates and requests, the calls' texts, and the ends of a connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/acp/acp.h"
#include "internal/base/json_nlohmann.h"
#include "internal/jsonrpc/jsonrpc.h"

namespace vexa::acp {
namespace {

using namespace std::chrono_literals;

// The handler: records updates and requests, answers as each test says.
class Recorder : public Handler {
 public:
  std::function<Result<std::string>(const ReadTextFileRequest&)> read;
  std::function<Result<PermissionOutcome>(const Context&, const PermissionRequest&)> permission;
  std::function<void(const SessionUpdate&)> onUpdate;

  Result<std::string> ReadTextFile(const Context&, const ReadTextFileRequest& req) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      events.push_back("read " + req.Path);
      reads.push_back(req);
    }
    return read ? read(req) : Result<std::string>("text");
  }
  Result<PermissionOutcome> RequestPermission(const Context& ctx, const PermissionRequest& req) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      events.push_back("permission " + req.ToolCall.ID);
    }
    return permission ? permission(ctx, req) : Result<PermissionOutcome>(PermissionOutcome{false, "allow"});
  }
  void Update(const Context&, const SessionUpdate& u) override {
    if (onUpdate) onUpdate(u);
    std::lock_guard<std::mutex> lock(mu);
    events.push_back("update " + u.Kind + " " + u.Text);
    updates.push_back(u);
  }
  Result<void> WriteTextFile(const Context&, const WriteTextFileRequest& req) override {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back("write " + req.Path + " " + req.Content);
    return Ok();
  }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }

  std::mutex mu;
  std::vector<std::string> events;
  std::vector<SessionUpdate> updates;
  std::vector<ReadTextFileRequest> reads;
};

// The agent's end of the two pipes.
class AcpConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int to_agent[2], from_agent[2];
    ASSERT_EQ(::pipe(to_agent), 0);
    ASSERT_EQ(::pipe(from_agent), 0);
    agent_in_ = to_agent[0];
    agent_out_ = from_agent[1];
    conn_in_ = from_agent[0];
    conn_out_ = to_agent[1];
    lines_ = std::make_unique<jsonrpc::LineReader>(agent_in_);
  }
  void TearDown() override {
    conn_.reset();
    if (peer_.joinable()) peer_.join();
    if (agent_in_ >= 0) ::close(agent_in_);
    if (agent_out_ >= 0) ::close(agent_out_);
  }
  void Open(size_t max_line = kMaxLine) {
    conn_ = newConn(conn_in_, conn_out_, h_, max_line, [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mu_);
      log_.push_back(line);
    });
  }
  // What the agent sends, written as it stands (line ends included).
  void Send(const std::string& text) {
    ASSERT_EQ(::write(agent_out_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The next line the client wrote.
  std::string Next() {
    std::string line;
    if (lines_->Next(&line) != jsonrpc::LineReader::Kind::kLine) return "<end>";
    return line;
  }
  void Peer(std::function<void()> fn) { peer_ = std::thread(std::move(fn)); }
  void CloseAgentOutput() {
    ::close(agent_out_);
    agent_out_ = -1;
  }

  Recorder h_;
  std::unique_ptr<Conn> conn_;
  int agent_in_ = -1, agent_out_ = -1, conn_in_ = -1, conn_out_ = -1;
  std::unique_ptr<jsonrpc::LineReader> lines_;
  std::thread peer_;
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

TEST_F(AcpConnTest, Initialize_OtherProtocolVersion_FailsAndGivesTheResult) {
  Open();
  std::string sent;
  Peer([&] {
    sent = Next();
    Send(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":2,"agentCapabilities":{"loadSession":true}}})" "\n");
  });
  InitializeResult got;
  auto r = conn_->Initialize(Context::Background(), &got);
  peer_.join();
  EXPECT_EQ(sent,
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1,)"
            R"("clientCapabilities":{"fs":{"readTextFile":true,"writeTextFile":true},"terminal":false}}})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "ACP agent speaks protocol version 2, this client speaks 1");
  EXPECT_EQ(got.protocolVersion, 2);
  EXPECT_EQ(got.agentCapabilities, R"({"loadSession":true})");
  EXPECT_EQ(got.authMethods, "");
}

TEST_F(AcpConnTest, NewSession_EmptyListsAndNoMeta_IdsCountFromOne) {
  Open();
  std::vector<std::string> sent;
  Peer([&] {
    sent.push_back(Next());
    Send(R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n");
    sent.push_back(Next());
    Send(R"({"jsonrpc":"2.0","id":2,"result":{"sessionId":"s1","modes":{}}})" "\n");
  });
  std::string raw;
  auto first = conn_->NewSession(Context::Background(), "/p", {}, std::nullopt, &raw);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message(), "ACP agent returned no session ID");
  EXPECT_EQ(raw, "{}");
  auto second = conn_->NewSession(Context::Background(), "/p", {MCPServer{"vexa", "/bin/vexa", {}, {}}},
                                   std::string(R"({"k": 1})"), &raw);
  peer_.join();
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(*second, "s1");
  EXPECT_EQ(raw, R"({"sessionId":"s1","modes":{}})");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":"/p","mcpServers":[]}})");
  EXPECT_EQ(sent[1],
            R"({"jsonrpc":"2.0","id":2,"method":"session/new","params":{"cwd":"/p","mcpServers":)"
            R"([{"name":"vexa","command":"/bin/vexa","args":[],"env":[]}],"_meta":{"k":1}}})");
}

TEST_F(AcpConnTest, AgentExitsWhilePromptWaits_ClosedNowAndLater_NothingMoreWritten) {
  Open();
  Peer([&] {
    Next();
    CloseAgentOutput();
  });
  auto r = conn_->Prompt(Context::Background(), "s1", "hi", nullptr);
  peer_.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kErrClosed));
  EXPECT_EQ(r.error().message(), "prompting ACP session: acp: connection closed");
  auto later = conn_->SetMode(Context::Background(), "s1", "plan");
  ASSERT_FALSE(later.ok());
  EXPECT_TRUE(Is(later.error(), kErrClosed));
  EXPECT_TRUE(Is(conn_->Cancel("s1").error(), kErrClosed));
  EXPECT_TRUE(conn_->Close().ok());
  EXPECT_TRUE(conn_->Close().ok());
  EXPECT_FALSE(conn_->Wait().has_value());
  EXPECT_EQ(Next(), "<end>");  // the agent's input holds nothing after the prompt
}

TEST_F(AcpConnTest, AgentClosedItsInput_WritingFailsAndTheProgramLivesOn) {
  ::close(agent_in_);
  agent_in_ = -1;
  Open();
  InitializeResult got;
  auto r = conn_->Initialize(Context::Background(), &got);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("initializing ACP agent: writing to agent: ", 0), 0u)
      << r.error().message();
  EXPECT_EQ(ErrnoOf(r.error()), EPIPE);
}

TEST_F(AcpConnTest, Prompt_ReturnsAfterTheUpdatesBeforeItsAnswer) {
  h_.onUpdate = [](const SessionUpdate&) { std::this_thread::sleep_for(20ms); };
  Open();
  Peer([&] {
    Next();
    Send(R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"a"}}}})" "\n"
         R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"image","data":"x"}}}})" "\n"
         R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"tool_call","toolCallId":"t1","content":[{"type":"diff","path":"/p/a"},{"type":"content","content":{}},{"type":"diff","path":""}],"locations":[{"path":"/p/b","line":3}]}}})" "\n"
         R"({"jsonrpc":"2.0","id":1,"result":{"stopReason":"end_turn"}})" "\n");
  });
  auto r = conn_->Prompt(Context::Background(), "s1", "hi", nullptr);
  peer_.join();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "end_turn");
  std::lock_guard<std::mutex> lock(h_.mu);
  ASSERT_EQ(h_.updates.size(), 3u);
  EXPECT_EQ(h_.updates[0].Text, "a");
  EXPECT_EQ(h_.updates[1].Text, "");
  EXPECT_EQ(h_.updates[1].Raw, R"({"sessionUpdate":"agent_message_chunk","content":{"type":"image","data":"x"}})");
  ASSERT_TRUE(h_.updates[2].ToolCall.has_value());
  EXPECT_EQ(h_.updates[2].ToolCall->DiffPaths, std::vector<std::string>{"/p/a"});
  ASSERT_EQ(h_.updates[2].ToolCall->Locations.size(), 1u);
  EXPECT_EQ(h_.updates[2].ToolCall->Locations[0].Line, 3);
}

TEST_F(AcpConnTest, Lines_LimitLineEndsAndIds) {
  // A bound of 64 bytes with the line feed.
  std::string update = R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s","update":{"sessionUpdate":"x"}}})";
  ASSERT_GT(update.size(), 64u);
  Open(update.size() + 1);
  Send(update + "\n");                             // exactly the bound: kept
  Send(update + " \n");   // one byte over: dropped whole
  Send(update + "\r\n");  // a carriage return counts: one byte over
  Send(R"({"method":"session/update","params":{"sessionId":"cr","update":{"sessionUpdate":"x"}}})" "\r\r\n");
  Send("\n\n");
  Send(R"({"id":null,"method":"session/update","params":{"sessionId":"n","update":{"sessionUpdate":"y"}}})" "\n");
  Send(R"({"jsonrpc":"2.0","id":"1","result":{}})" "\n");  // a string id answers nothing
  Send(R"({"method":"session/update","params":{"sessionId":"last","update":{"sessionUpdate":"z"}}})");
  CloseAgentOutput();
  EXPECT_FALSE(conn_->Wait().has_value());
  std::lock_guard<std::mutex> lock(h_.mu);
  std::vector<std::string> kinds;
  for (const auto& u : h_.updates) kinds.push_back(u.SessionID + ":" + u.Kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"s:x", "cr:x", "n:y", "last:z"}));
}

TEST_F(AcpConnTest, Answers_ErrorWinsOverResult_CancelledCallerDropsItsAnswer) {
  Open();
  auto [ctx, cancel] = WithCancel(Context::Background());
  Peer([&, cancel = cancel] {
    Next();
    cancel();
    std::this_thread::sleep_for(20ms);
    Send(R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n");
    Next();
    Send(R"({"jsonrpc":"2.0","id":2,"result":{},"error":{"code":-32000,"message":"no such mode"}})" "\n");
  });
  auto gave_up = conn_->SetMode(ctx, "s", "a");
  ASSERT_FALSE(gave_up.ok());
  EXPECT_TRUE(Is(gave_up.error(), kErrCanceled));
  auto r = conn_->SetModel(Context::Background(), "s", "m");
  peer_.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "setting the ACP session's model: acp: agent error -32000: no such mode");
  ASSERT_NE(As<RPCError>(r.error()), nullptr);
  EXPECT_EQ(As<RPCError>(r.error())->code, -32000);
}

TEST_F(AcpConnTest, Requests_ServedAfterEarlierUpdates_WithTheirAnswers) {
  h_.onUpdate = [](const SessionUpdate&) { std::this_thread::sleep_for(30ms); };
  h_.read = [](const ReadTextFileRequest& r) -> Result<std::string> {
    if (r.Path == "/denied") return AgentError(-32001, "refused by policy");
    if (r.Path == "/plain") return Error("not readable");
    return std::string("line\n");
  };
  Open();
  Send(R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s","update":{"sessionUpdate":"tool_call","toolCallId":"t0"}}})" "\n");
  Send(R"({"jsonrpc":"2.0","id":"r1","method":"fs/read_text_file","params":{"sessionId":"s","path":"/a","line":10}})" "\n");
  std::string a = Next();
  EXPECT_EQ(a, R"({"jsonrpc":"2.0","id":"r1","result":{"content":"line\n"}})");
  Send(R"({"jsonrpc":"2.0","id":7,"method":"fs/read_text_file","params":{"sessionId":"s","path":"/denied"}})" "\n");
  EXPECT_EQ(Next(), R"({"jsonrpc":"2.0","id":7,"error":{"code":-32001,"message":"refused by policy"}})");
  Send(R"({"jsonrpc":"2.0","id":8,"method":"fs/read_text_file","params":{"sessionId":"s","path":"/plain"}})" "\n");
  EXPECT_EQ(Next(), R"({"jsonrpc":"2.0","id":8,"error":{"code":-32603,"message":"not readable"}})");
  Send(R"({"jsonrpc":"2.0","id":9,"method":"fs/read_text_file","params":{"sessionId":"s","line":"ten"}})" "\n");
  EXPECT_EQ(Next(), R"({"jsonrpc":"2.0","id":9,"error":{"code":-32602,"message":"invalid fs/read_text_file params"}})");
  Send(R"({"jsonrpc":"2.0","id":10,"method":"fs/write_text_file","params":{"sessionId":"s","path":"/w","content":"c"}})" "\n");
  EXPECT_EQ(Next(), R"({"jsonrpc":"2.0","id":10,"result":{}})");
  Send(R"({"jsonrpc":"2.0","id":11,"method":"terminal/create","params":{}})" "\n");
  EXPECT_EQ(Next(), R"({"jsonrpc":"2.0","id":11,"error":{"code":-32601,"message":"method not found: terminal/create"}})");
  auto events = h_.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], "update tool_call ");
  EXPECT_EQ(events[1], "read /a");
  std::lock_guard<std::mutex> lock(h_.mu);
  EXPECT_EQ(h_.reads[0].Line, 10);
  EXPECT_FALSE(h_.reads[0].Limit.has_value());
}

TEST_F(AcpConnTest, Permission_SelectedCancelledOrNone) {
  std::mutex mu;
  std::condition_variable cv;
  bool asked = false;
  h_.permission = [&](const Context& ctx, const PermissionRequest& req) -> Result<PermissionOutcome> {
    if (req.ToolCall.ID == "wait") {
      {
        std::lock_guard<std::mutex> lock(mu);
        asked = true;
      }
      cv.notify_all();
      ctx.Wait();
      return PermissionOutcome{false, "allow"};  // too late: the session was cancelled
    }
    if (req.ToolCall.ID == "none") return PermissionOutcome{};
    EXPECT_EQ(req.Options.size(), 2u);
    return PermissionOutcome{false, req.Options[1].ID};
  };
  Open();
  const std::string opts = R"("options":[{"optionId":"a","name":"Allow","kind":"allow_once"},{"optionId":"r","name":"Reject","kind":"reject_once"}])";
  Send(R"({"jsonrpc":"2.0","id":1,"method":"session/request_permission","params":{"sessionId":"s","toolCall":{"toolCallId":"t"},)" + opts + "}}\n");
  EXPECT_EQ(Next(), R"({"jsonrpc":"2.0","id":1,"result":{"outcome":{"outcome":"selected","optionId":"r"}}})");
  Send(R"({"jsonrpc":"2.0","id":2,"method":"session/request_permission","params":{"sessionId":"s","toolCall":{"toolCallId":"none"}}})" "\n");
  EXPECT_EQ(Next(), R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"handler selected no permission option"}})");
  Send(R"({"jsonrpc":"2.0","id":3,"method":"session/request_permission","params":{"sessionId":"s","toolCall":{"toolCallId":"wait"}}})" "\n");
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return asked; });
  }
  ASSERT_TRUE(conn_->Cancel("other").ok());
  EXPECT_EQ(Next(), R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"other"}})");
  ASSERT_TRUE(conn_->Cancel("s").ok());
  std::string a = Next(), b = Next();
  if (a.find("session/cancel") == std::string::npos) std::swap(a, b);
  EXPECT_EQ(a, R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"s"}})");
  EXPECT_EQ(b, R"({"jsonrpc":"2.0","id":3,"result":{"outcome":{"outcome":"cancelled"}}})");
  Send(R"({"jsonrpc":"2.0","id":4,"method":"session/request_permission","params":{"sessionId":"s","toolCall":{"title":5}}})" "\n");
  EXPECT_EQ(Next(), R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"invalid session/request_permission params"}})");
}

TEST_F(AcpConnTest, ThrowingHandlers_AreLoggedAndTheConnectionGoesOn) {
  int n = 0;
  h_.onUpdate = [&](const SessionUpdate&) {
    if (++n == 1) throw std::runtime_error("boom");
  };
  h_.read = [](const ReadTextFileRequest&) -> Result<std::string> { throw std::runtime_error("bad read"); };
  Open();
  Send(R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s","update":{"sessionUpdate":"a"}}})" "\n"
       R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s","update":{"sessionUpdate":"b"}}})" "\n"
       R"({"jsonrpc":"2.0","id":1,"method":"fs/read_text_file","params":{"sessionId":"s","path":"/x"}})" "\n");
  EXPECT_EQ(Next(), R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"internal error"}})");
  CloseAgentOutput();
  conn_->Wait();
  std::lock_guard<std::mutex> lock(log_mu_);
  EXPECT_EQ(log_, (std::vector<std::string>{"acp: an update handler panicked: boom",
                                            "acp: the handler of fs/read_text_file panicked: bad read"}));
  std::lock_guard<std::mutex> lock2(h_.mu);
  ASSERT_EQ(h_.updates.size(), 1u);
  EXPECT_EQ(h_.updates[0].Kind, "b");
}

TEST_F(AcpConnTest, TooManyRequestsInFlight_TheOneBeyondIsRefused) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  h_.read = [&](const ReadTextFileRequest&) -> Result<std::string> {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return release; });
    return std::string("x");
  };
  Open();
  std::string all;
  for (int i = 1; i <= kMaxRequestsInFlight + 1; ++i) {
    all += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
           R"(,"method":"fs/read_text_file","params":{"sessionId":"s","path":"/x"}})" "\n";
  }
  Peer([&] { Send(all); });
  EXPECT_EQ(Next(), R"({"jsonrpc":"2.0","id":257,"error":{"code":-32603,"message":"too many requests in flight"}})");
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  for (int i = 0; i < kMaxRequestsInFlight; ++i) Next();
}

TEST_F(AcpConnTest, SessionSettings_ParamsAndWrappedFailures) {
  Open();
  std::vector<std::string> sent;
  Peer([&] {
    sent.push_back(Next());
    Send(R"({"jsonrpc":"2.0","id":1,"result":{"configOptions":[]}})" "\n");
    sent.push_back(Next());
    Send(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found"}})" "\n");
    sent.push_back(Next());
    Send(R"({"jsonrpc":"2.0","id":3,"result":"done"})" "\n");
  });
  auto option = conn_->SetConfigOption(Context::Background(), "s", "model", "fast");
  ASSERT_TRUE(option.ok());
  EXPECT_EQ(*option, R"({"configOptions":[]})");
  auto mode = conn_->SetMode(Context::Background(), "s", "plan");
  ASSERT_FALSE(mode.ok());
  EXPECT_EQ(mode.error().message(), "setting the ACP session's mode: acp: agent error -32601: Method not found");
  std::string raw;
  auto prompt = conn_->Prompt(Context::Background(), "s", "go", &raw);
  peer_.join();
  ASSERT_FALSE(prompt.ok());
  EXPECT_EQ(prompt.error().message().rfind("prompting ACP session: the response does not parse: ", 0), 0u);
  EXPECT_EQ(raw, R"("done")");
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"({"jsonrpc":"2.0","id":1,"method":"session/set_config_option","params":{"sessionId":"s","configId":"model","value":"fast"}})",
                      R"({"jsonrpc":"2.0","id":2,"method":"session/set_mode","params":{"sessionId":"s","modeId":"plan"}})",
                      R"({"jsonrpc":"2.0","id":3,"method":"session/prompt","params":{"sessionId":"s","prompt":[{"type":"text","text":"go"}]}})"}));
}

TEST_F(AcpConnTest, CloseEndsAReadThatBlocks_AndAWaitingCall) {
  Open();
  std::thread t([&] {
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(conn_->Close().ok());
  });
  auto r = conn_->SetMode(Context::Background(), "s", "m");
  t.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kErrClosed));
  EXPECT_FALSE(conn_->Wait().has_value());
  EXPECT_TRUE(conn_->Close().ok());
}

}  // namespace
}  // namespace vexa::acp
