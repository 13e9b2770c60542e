// The client side of the Agent Client Protocol: JSON-RPC 2.0 messages, one a line, over a
// coding agent's standard input and output. A Conn numbers and matches this side's calls,
// delivers the agent's session updates to the Handler in order on one thread, serves each of
// the agent's requests on a thread of its own (after the updates read before it), and ends
// cleanly when the agent's output ends or the connection is closed.
//
// Raw JSON crosses this header as compact text; the JSON library stays in the .cc files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace vexa::acp {

// Every error that reports the end of a connection wraps this one.
inline constexpr ErrorId kErrClosed{"acp: connection closed"};

// The longest line the engine accepts from an agent, its line feed included.
inline constexpr size_t kMaxLine = size_t{16} << 20;

// The protocol version this client speaks.
inline constexpr int kProtocolVersion = 1;

// A JSON-RPC error answer, carried as the detail of an Error whose text is
// "acp: agent error <code>: <message>". A handler that returns an error carrying one has it
// sent to the agent as it is.
struct RPCError : ErrorDetail {
  int code = 0;
  std::string message;
  std::string data;  // raw JSON, empty when absent
  RPCError(int c, std::string m, std::string d = {})
      : code(c), message(std::move(m)), data(std::move(d)) {}
};
Error AgentError(int code, std::string message, std::string data = {});

// What the handler receives.
struct ReadTextFileRequest {
  std::string SessionID;
  std::string Path;
  std::optional<int64_t> Line;
  std::optional<int64_t> Limit;
};

struct WriteTextFileRequest {
  std::string SessionID;
  std::string Path;
  std::string Content;
};

struct Location {
  std::string Path;
  std::optional<int64_t> Line;
};

struct ToolCall {
  std::string ID;
  std::string Title;
  std::string Kind;
  std::string Status;
  std::vector<Location> Locations;
  std::string RawInput;  // raw JSON, empty when absent
  std::vector<std::string> DiffPaths;
};

struct PermissionOption {
  std::string ID;
  std::string Name;
  std::string Kind;
};

struct PermissionRequest {
  std::string SessionID;
  acp::ToolCall ToolCall;
  std::vector<PermissionOption> Options;
};

struct PermissionOutcome {
  bool Cancelled = false;
  std::string OptionID;
};

struct SessionUpdate {
  std::string SessionID;
  std::string Kind;  // the update's "sessionUpdate"
  std::string Text;  // the text of a message or thought chunk
  std::optional<acp::ToolCall> ToolCall;
  std::string Raw;  // the whole update object
};

// What the companion serves on one connection. ReadTextFile, WriteTextFile and
// RequestPermission run on the request's own thread, Update on the one update thread. A
// handler that throws is logged; a request is then answered -32603 "internal error".
class Handler {
 public:
  virtual ~Handler() = default;
  virtual Result<std::string> ReadTextFile(const Context& ctx, const ReadTextFileRequest& req) = 0;
  virtual Result<PermissionOutcome> RequestPermission(const Context& ctx,
                                                      const PermissionRequest& req) = 0;
  virtual void Update(const Context& ctx, const SessionUpdate& update) = 0;
  virtual Result<void> WriteTextFile(const Context& ctx, const WriteTextFileRequest& req) = 0;
};

// What the calls send and give back.
struct InitializeResult {
  int protocolVersion = 0;
  std::string agentCapabilities;  // raw JSON, not interpreted
  std::string authMethods;        // raw JSON, not interpreted
};

struct EnvVariable {
  std::string name;
  std::string value;
};

struct MCPServer {
  std::string Name;
  std::string Command;
  std::vector<std::string> Args;
  std::vector<EnvVariable> Env;
};

using StopReason = std::string;

// One connection. Built by newConn, which starts its read thread and its update thread; the
// destructor closes it and waits for every thread it started.
class Conn {
 public:
  struct State;

  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // The protocol calls, in the order an agent session makes them.
  // `result` receives the agent's answer on success, and also when the agent speaks another
  // protocol version (the call then fails with the version message).
  Result<void> Initialize(const Context& ctx, InitializeResult* result);
  // The session ID and the agent's raw answer (given also when it names no session).
  Result<std::string> NewSession(const Context& ctx, const std::string& cwd,
                                 const std::vector<MCPServer>& servers,
                                 const std::optional<std::string>& meta, std::string* raw);
  Result<void> SetMode(const Context& ctx, const std::string& session, const std::string& mode);
  Result<std::string> SetConfigOption(const Context& ctx, const std::string& session,
                                      const std::string& option, const std::string& value);
  Result<void> SetModel(const Context& ctx, const std::string& session, const std::string& model);
  // Returns once every update the agent sent before its answer has reached Update. `raw`
  // receives the answer also when it does not parse.
  Result<StopReason> Prompt(const Context& ctx, const std::string& session,
                            const std::string& text, std::string* raw);
  // Tells the agent to stop the session's prompt and answers every permission request of the
  // session still in flight "cancelled".
  Result<void> Cancel(const std::string& session);

  // The protocol layer under the calls. `params` is JSON text; `result` receives the raw
  // result when given.
  Result<void> call(const Context& ctx, std::string_view method, std::string_view params,
                    std::string* result);
  Result<void> notify(std::string_view method, std::string_view params);
  // Answers an agent request: with `error` an error answer, else `result` (JSON text).
  void respond(std::string_view id, std::string_view result, const RPCError* error);
  // Returns once every update queued before the call has been delivered, the update thread
  // has ended, or `ctx` ends.
  void flushUpdates(const Context& ctx);

  // Ends the connection: later calls fail with kErrClosed, the agent's input is closed and
  // reading stops. May be called more than once; only the first reports an error.
  Result<void> Close();
  // Blocks until reading has ended, the updates read have been delivered and every agent
  // request in service has been answered; gives the read error that ended reading, if any.
  std::optional<Error> Wait();

 private:
  friend std::unique_ptr<Conn> newConn(int, int, Handler&, size_t,
                                       std::function<void(const std::string&)>);
  explicit Conn(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// A connection reading the agent's output from `in` and writing its input to `out` (two
// different descriptors, both owned by the connection from now on). `maxLine` bounds a line
// with its line feed. `log` takes the lines logged for handlers that throw (the standard
// error with a time stamp when unset).
std::unique_ptr<Conn> newConn(int in, int out, Handler& h, size_t maxLine = kMaxLine,
                              std::function<void(const std::string&)> log = nullptr);

// Requests from the agent served at once beyond which one more is refused with -32603.
inline constexpr int kMaxRequestsInFlight = 256;

}  // namespace vexa::acp
