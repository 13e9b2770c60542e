// The shared state of one connection, for the connection's own .cc files: the transport and
// dispatch (conn.cc) and the protocol's calls and served requests (client.cc).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "internal/acp/acp.h"
#include "internal/jsonrpc/jsonrpc.h"

namespace vexa::acp {

// What a waiting call receives: the raw result, or an error.
struct Response {
  bool has = false;
  std::string result;
  std::optional<Error> err;
};

// One incoming message: each member's raw JSON, empty when absent.
struct Envelope {
  std::string id;
  std::string method;
  bool hasMethod = false;
  std::string params;
  std::string result;
  std::optional<RPCError> error;
};

struct PermEntry {
  std::string sessionID;
  std::function<void()> cancel;
};

struct Conn::State {
  State(int in_fd, int out_fd, int stop_fd, Handler& handler, size_t max,
        std::function<void(const std::string&)> logf);
  ~State();

  Handler& h;
  int in;    // the agent's output; closed by the read loop when it leaves
  int stop;  // eventfd: readable once the connection is closed
  jsonrpc::LineWriter w;
  size_t maxLine;
  std::function<void(const std::string&)> log;

  Context ctx;
  std::function<void()> cancel;
  Context reqCtx;
  std::function<void()> reqEnd;

  // State lock: ids, pending calls, the end state and the permission requests.
  std::mutex mu;
  int64_t nextID = 0;
  std::map<int64_t, std::shared_ptr<Response>> pending;
  bool ended = false;
  std::optional<Error> endErr;
  bool closed = false;
  int64_t permNext = 0;
  std::map<int64_t, PermEntry> perms;
  std::optional<Error> waitErr;

  // The ordered update queue, under its own lock.
  std::mutex qmu;
  std::condition_variable qcv;
  std::deque<std::function<void()>> items;
  bool qdone = false;

  // Signals: responses, markers, the two end signals and the count of requests in service.
  // A leaf lock: nothing else is taken while it is held.
  std::mutex sigmu;
  std::condition_variable sigcv;
  bool readDone = false;
  bool updatesDone = false;
  int handlers = 0;

  std::thread reader;
  std::thread runner;

  // Sends one message; "writing to agent: ..." when the write fails.
  Result<void> send(std::string_view line);
  // Ends the connection with `err` unless it has ended; the calls waiting are given back so
  // the caller answers them once `mu` is released. Called with `mu` held.
  std::map<int64_t, std::shared_ptr<Response>> endLocked(const Error& err);
  // Gives each waiting call `err`.
  void release(const std::map<int64_t, std::shared_ptr<Response>>& calls, const Error& err);
  void push(std::function<void()> fn);
  void respond(std::string_view id, std::string_view result, const RPCError* error);
  // Waits until `ready()` (checked under `sigmu`), or `ctx` ends when given; true when ready.
  bool waitFor(const Context* ctx, const std::function<bool()>& ready);
  void flushUpdates(const Context& ctx);
};

// Served on a request's own thread: the agent's request in `m`.
void handleRequest(const std::shared_ptr<Conn::State>& s, const Envelope& m);
// Decodes a session/update's params and queues its delivery; drops what does not read.
void queueUpdate(const std::shared_ptr<Conn::State>& s, const std::string& params);

}  // namespace vexa::acp
