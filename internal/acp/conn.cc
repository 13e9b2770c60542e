// The transport and dispatch of a connection: lines in and out, ids and pending calls, the
// ordered update thread, a thread per agent request, and the end of the connection.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <system_error>

#include "internal/acp/conn_state.h"
#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"

namespace vexa::acp {

Error AgentError(int code, std::string message, std::string data) {
  std::string text = Sprintf("acp: agent error %d: %s", code, message);
  return Error(std::move(text))
      .WithDetail(std::make_shared<RPCError>(code, std::move(message), std::move(data)));
}

namespace {

void StandardLog(const std::string& line) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::fprintf(stderr, "%s %s\n", stamp, line.c_str());
}

std::string Compact(const nlohmann::ordered_json& v) {
  auto text = json::Dump(v);
  return text.ok() ? *text : std::string();
}

// Reads a line as a message; false for a line that does not parse as one.
bool ParseEnvelope(std::string_view line, Envelope* m) {
  auto doc = json::Parse(line);
  if (!doc.ok() || !doc->is_object()) return false;
  const auto& v = *doc;
  if (auto it = v.find("id"); it != v.end()) m->id = Compact(*it);
  if (auto it = v.find("method"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return false;
    m->method = it->get<std::string>();
    m->hasMethod = !m->method.empty();
  }
  if (auto it = v.find("params"); it != v.end()) m->params = Compact(*it);
  if (auto it = v.find("result"); it != v.end()) m->result = Compact(*it);
  if (auto it = v.find("error"); it != v.end() && !it->is_null()) {
    if (!it->is_object()) return false;
    int code = 0;
    std::string message, data;
    if (auto c = it->find("code"); c != it->end() && !c->is_null()) {
      if (!c->is_number_integer()) return false;
      code = c->get<int>();
    }
    if (auto c = it->find("message"); c != it->end() && !c->is_null()) {
      if (!c->is_string()) return false;
      message = c->get<std::string>();
    }
    if (auto c = it->find("data"); c != it->end()) data = Compact(*c);
    m->error = RPCError(code, std::move(message), std::move(data));
  }
  return true;
}

// A response's id as a 64-bit integer, as the JSON number this side wrote.
std::optional<int64_t> ResponseID(const std::string& raw) {
  auto v = json::Parse(raw);
  if (!v.ok() || !v->is_number_integer()) return std::nullopt;
  return v->get<int64_t>();
}

std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

void ReadLoop(const std::shared_ptr<Conn::State>& s);
void RunUpdates(const std::shared_ptr<Conn::State>& s);

}  // namespace

Conn::State::State(int in_fd, int out_fd, int stop_fd, Handler& handler, size_t max,
                   std::function<void(const std::string&)> logf)
    : h(handler),
      in(in_fd),
      stop(stop_fd),
      w(out_fd, stop_fd),
      maxLine(max),
      log(std::move(logf)),
      ctx(Context::Background()),
      reqCtx(Context::Background()) {
  std::tie(ctx, cancel) = WithCancel(Context::Background());
  std::tie(reqCtx, reqEnd) = WithCancel(ctx);
}

Conn::State::~State() {
  if (stop >= 0) ::close(stop);
}

Result<void> Conn::State::send(std::string_view line) {
  auto written = w.Write(line);
  if (written.ok()) return Ok();
  // Closing the connection stops a write blocked on an agent that does not read.
  if (Is(written.error(), jsonrpc::kErrStopped)) return Errorf("writing to agent: %w", Error(kErrClosed));
  return Errorf("writing to agent: %w", written.error());
}

std::map<int64_t, std::shared_ptr<Response>> Conn::State::endLocked(const Error& err) {
  if (ended) return {};
  ended = true;
  endErr = err;
  return std::exchange(pending, {});
}

void Conn::State::release(const std::map<int64_t, std::shared_ptr<Response>>& calls,
                          const Error& err) {
  if (calls.empty()) return;
  std::lock_guard<std::mutex> lock(sigmu);
  for (const auto& [id, r] : calls) {
    r->has = true;
    r->err = err;
  }
  sigcv.notify_all();
}

void Conn::State::push(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(qmu);
    items.push_back(std::move(fn));
  }
  qcv.notify_one();
}

bool Conn::State::waitFor(const Context* scope, const std::function<bool()>& ready) {
  bool ended_scope = false;
  Context::Registration reg;
  if (scope != nullptr) {
    reg = scope->OnDone([this, &ended_scope] {
      std::lock_guard<std::mutex> lock(sigmu);
      ended_scope = true;
      sigcv.notify_all();
    });
  }
  std::unique_lock<std::mutex> lock(sigmu);
  sigcv.wait(lock, [&] { return ready() || ended_scope; });
  return ready();
}

void Conn::State::flushUpdates(const Context& scope) {
  auto reached = std::make_shared<bool>(false);
  push([this, reached] {
    std::lock_guard<std::mutex> lock(sigmu);
    *reached = true;
    sigcv.notify_all();
  });
  waitFor(&scope, [&] { return *reached || updatesDone; });
}

void Conn::State::respond(std::string_view id, std::string_view result, const RPCError* error) {
  auto line = [&](std::string_view res, const RPCError* e) {
    json::Writer w;
    w.BeginObject().Key("jsonrpc").String("2.0").Key("id").Raw(id);
    if (e != nullptr) {
      w.Key("error").BeginObject().Key("code").Int(e->code).Key("message").String(e->message);
      if (!e->data.empty()) w.Key("data").Raw(e->data);
      w.EndObject();
    } else {
      w.Key("result").Raw(res);
    }
    w.EndObject();
    return w.Finish();
  };
  auto text = line(result, error);
  if (!text.ok() && error == nullptr) {
    RPCError failed(jsonrpc::kInternalError, text.error().message());
    text = line({}, &failed);
  }
  // An answer that cannot be written is lost: the agent has gone or stopped reading.
  if (text.ok()) (void)send(*text);
}

namespace {

// A request's thread: it waits until the updates read before the request have been
// delivered, then serves it.
void ServeRequest(const std::shared_ptr<Conn::State>& s, const Envelope& m,
                  const std::shared_ptr<bool>& reached) {
  s->waitFor(&s->reqCtx, [&] { return *reached || s->updatesDone; });
  try {
    handleRequest(s, m);
  } catch (const std::exception& e) {
    s->log(Sprintf("acp: the handler of %s panicked: %v", m.method, e.what()));
    RPCError failed(jsonrpc::kInternalError, "internal error");
    s->respond(m.id, {}, &failed);
  } catch (...) {
    s->log(Sprintf("acp: the handler of %s panicked: %v", m.method, "unknown exception"));
    RPCError failed(jsonrpc::kInternalError, "internal error");
    s->respond(m.id, {}, &failed);
  }
  std::lock_guard<std::mutex> lock(s->sigmu);
  --s->handlers;
  s->sigcv.notify_all();
}

void Dispatch(const std::shared_ptr<Conn::State>& s, std::string_view line) {
  Envelope m;
  if (!ParseEnvelope(line, &m)) return;
  bool hasID = !m.id.empty() && m.id != "null";
  if (m.hasMethod && hasID) {
    bool full = false;
    {
      std::lock_guard<std::mutex> lock(s->sigmu);
      full = s->handlers >= kMaxRequestsInFlight;
      if (!full) ++s->handlers;
    }
    if (full) {
      // A thread per request: an agent that floods this side is refused, not served.
      RPCError busy(jsonrpc::kInternalError, "too many requests in flight");
      s->respond(m.id, {}, &busy);
      return;
    }
    auto reached = std::make_shared<bool>(false);
    s->push([s = s.get(), reached] {
      std::lock_guard<std::mutex> lock(s->sigmu);
      *reached = true;
      s->sigcv.notify_all();
    });
    try {
      std::thread(ServeRequest, s, m, reached).detach();
    } catch (const std::system_error&) {
      RPCError failed(jsonrpc::kInternalError, "internal error");
      s->respond(m.id, {}, &failed);
      std::lock_guard<std::mutex> lock(s->sigmu);
      --s->handlers;
      s->sigcv.notify_all();
    }
    return;
  }
  if (m.hasMethod) {
    if (m.method == "session/update") queueUpdate(s, m.params);
    return;
  }
  if (!hasID) return;
  auto id = ResponseID(m.id);
  if (!id) return;
  std::shared_ptr<Response> r;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    auto it = s->pending.find(*id);
    if (it == s->pending.end()) return;
    r = it->second;
    s->pending.erase(it);
  }
  std::lock_guard<std::mutex> lock(s->sigmu);
  r->has = true;
  if (m.error) {
    r->err = AgentError(m.error->code, m.error->message, m.error->data);
  } else {
    r->result = m.result;
  }
  s->sigcv.notify_all();
}

void ReadLoop(const std::shared_ptr<Conn::State>& s) {
  // The reader's bound leaves out the line feed, which counts in the connection's.
  jsonrpc::LineReader reader(s->in, s->maxLine > 0 ? s->maxLine - 1 : 0, s->stop);
  std::string line;
  for (;;) {
    auto kind = reader.Next(&line);
    if (kind == jsonrpc::LineReader::Kind::kEnd) break;
    if (kind == jsonrpc::LineReader::Kind::kTooLong) continue;
    std::string_view text = TrimLineEnd(line);
    if (!text.empty()) Dispatch(s, text);
  }
  std::optional<Error> err = reader.error();
  std::map<int64_t, std::shared_ptr<Response>> calls;
  Error endErr = kErrClosed;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->closed) err.reset();
    s->waitErr = err;
    if (err) endErr = Error::Make("acp: connection closed: " + err->message(), &*err, &kErrClosed);
    calls = s->endLocked(endErr);
    if (s->endErr) endErr = *s->endErr;
  }
  s->release(calls, endErr);
  s->reqEnd();
  {
    std::lock_guard<std::mutex> lock(s->qmu);
    s->qdone = true;
  }
  s->qcv.notify_one();
  ::close(s->in);
  std::lock_guard<std::mutex> lock(s->sigmu);
  s->readDone = true;
  s->sigcv.notify_all();
}

void RunUpdates(const std::shared_ptr<Conn::State>& s) {
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      std::unique_lock<std::mutex> lock(s->qmu);
      s->qcv.wait(lock, [&] { return !s->items.empty() || s->qdone; });
      if (s->items.empty()) break;
      batch.swap(s->items);
    }
    for (auto& fn : batch) {
      try {
        fn();
      } catch (const std::exception& e) {
        s->log(Sprintf("acp: an update handler panicked: %v", e.what()));
      } catch (...) {
        s->log(Sprintf("acp: an update handler panicked: %v", "unknown exception"));
      }
    }
  }
  std::lock_guard<std::mutex> lock(s->sigmu);
  s->updatesDone = true;
  s->sigcv.notify_all();
}

}  // namespace

std::unique_ptr<Conn> newConn(int in, int out, Handler& h, size_t maxLine,
                              std::function<void(const std::string&)> log) {
  int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto s = std::make_shared<Conn::State>(in, out, stop, h, maxLine,
                                         log ? std::move(log) : StandardLog);
  s->reader = std::thread(ReadLoop, s);
  s->runner = std::thread(RunUpdates, s);
  return std::unique_ptr<Conn>(new Conn(std::move(s)));
}

Conn::~Conn() {
  (void)Close();
  Wait();
  if (s_->reader.joinable()) s_->reader.join();
  if (s_->runner.joinable()) s_->runner.join();
}

Result<void> Conn::call(const Context& ctx, std::string_view method, std::string_view params,
                        std::string* result) {
  auto r = std::make_shared<Response>();
  int64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (s_->ended) return *s_->endErr;
    id = ++s_->nextID;
    s_->pending[id] = r;
  }
  json::Writer w;
  w.BeginObject().Key("jsonrpc").String("2.0").Key("id").Int(id).Key("method").String(method);
  if (!params.empty()) w.Key("params").Raw(params);
  w.EndObject();
  auto line = w.Finish();
  Result<void> sent = line.ok() ? s_->send(*line) : Result<void>(Errorf("encoding %s: %w", method, line.error()));
  if (!sent.ok()) {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->pending.erase(id);
    return sent.error();
  }
  if (!s_->waitFor(&ctx, [&] { return r->has; })) {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->pending.erase(id);
    return ctx.Err().value_or(Error(kErrCanceled));
  }
  if (r->err) return *r->err;
  if (result != nullptr) *result = std::move(r->result);
  return Ok();
}

Result<void> Conn::notify(std::string_view method, std::string_view params) {
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (s_->ended) return *s_->endErr;
  }
  json::Writer w;
  w.BeginObject().Key("jsonrpc").String("2.0").Key("method").String(method);
  if (!params.empty()) w.Key("params").Raw(params);
  w.EndObject();
  auto line = w.Finish();
  if (!line.ok()) return Errorf("encoding %s: %w", method, line.error());
  return s_->send(*line);
}

void Conn::respond(std::string_view id, std::string_view result, const RPCError* error) {
  s_->respond(id, result, error);
}

void Conn::flushUpdates(const Context& ctx) { s_->flushUpdates(ctx); }

Result<void> Conn::Close() {
  std::map<int64_t, std::shared_ptr<Response>> calls;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (s_->closed) return Ok();
    s_->closed = true;
    calls = s_->endLocked(kErrClosed);
  }
  s_->release(calls, kErrClosed);
  s_->cancel();
  if (s_->stop >= 0) {
    uint64_t one = 1;
    (void)!::write(s_->stop, &one, sizeof one);
  }
  // The read loop closes its own descriptor as it leaves; the agent's input is closed here,
  // after any write in progress has given up.
  return s_->w.Close();
}

std::optional<Error> Conn::Wait() {
  s_->waitFor(nullptr, [&] { return s_->readDone && s_->updatesDone && s_->handlers == 0; });
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->waitErr;
}

}  // namespace vexa::acp
