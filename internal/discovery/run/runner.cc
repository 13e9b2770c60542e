// The runner of one probe run: the order of the probes, the pool of four, the life of each
// probe with its budgets and end cases, the watch over its requests, and the stops.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "internal/base/format.h"
#include "internal/base/hash.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"
#include "internal/base/taskgroup.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/base/uuid.h"
#include "internal/discovery/model/declared.h"
#include "internal/discovery/model/source.h"
#include "internal/discovery/model/target.h"
#include "internal/discovery/run/evidence.h"
#include "internal/discovery/run/run.h"
#include "internal/discovery/run/watch.h"
#include "internal/discovery/runlog/log.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::discovery::run {
namespace runner_impl {

struct FixedMark : ErrorDetail {};

Error Fixed(const ErrorId& id) { return Error(id).WithDetail(std::make_shared<FixedMark>()); }

constexpr auto kDefaultBudget = std::chrono::seconds(600);
constexpr int kPoolSlots = 4;
constexpr size_t kStopReadMax = 1024 * 1024;

// At most `max` bytes of the file from `offset`; nothing when it cannot be opened or read.
std::optional<std::string> fsutil_read_from(const std::string& path, int64_t offset, size_t max) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out(max, '\0');
  size_t got = 0;
  while (got < max) {
    ssize_t n = ::pread(fd, out.data() + got, max - got, offset + static_cast<int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

// The probe a stop request line names ("" for the whole run), or nothing when the line is
// not a stop request.
std::optional<std::string> DecodeStopRequest(std::string_view line) {
  auto doc = json::Parse(line);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  std::string probe;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    if (it.key() == "probe") {
      if (it.value().is_string()) {
        probe = it.value().get<std::string>();
      } else if (!it.value().is_null()) {
        return std::nullopt;
      }
    } else if (it.key() == "at") {
      if (!it.value().is_string() && !it.value().is_null()) return std::nullopt;
    }
  }
  return probe;
}

// A one-shot signal that any number of threads may wait for.
class Once {
 public:
  void Set() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      set_ = true;
    }
    cv_.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, d, [&] { return set_; });
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

struct LiveProbe {
  CancelCauseFunc cancel;
  Once returned;
  Once done;
  std::shared_ptr<Once> stopped = std::make_shared<Once>();
  bool stopping = false;  // under the runner's mu
};

class Runner {
 public:
  std::string dir;
  model::Selection sel;
  model::Environment env;
  Approve approved;
  std::map<std::string, model::Probe> byName;
  RunOptions opts;
  runlog::RunLog* log = nullptr;
  std::string folder;
  std::shared_ptr<HostLimit> host;
  TaskGroup wg;

  std::mutex mu;
  runlog::Record rec;
  std::map<std::string, std::shared_ptr<LiveProbe>> live;
  bool stopping = false;
  bool runStopRequested = false;
  std::optional<Error> stopCause;
  std::optional<Error> runErr;

  void execute(const Context& ctx);
  void pool(const Context& ctx, const std::vector<std::string>& names,
            const std::vector<model::Element>& elements);
  void one(const Context& ctx, const std::vector<model::Element>& elements,
           const model::Probe& probe);
  Result<BuiltinResult> runProbe(const Context& ctx, const std::vector<model::Element>& elements,
                                 const model::Probe& probe);
  std::vector<model::Element> extendSurface(const Context& ctx, BuiltinResult surface,
                                            std::vector<model::Element> elements);
  void record(const std::string& name, const Error& err);
  void fail(const std::string& name, const std::string& reason);
  void forget(const std::string& name);
  void emit(runlog::Event& e);
  void cancelAll(const Error& cause);
  void finish(const std::string& name, Evidence& ev, const std::string& answer,
              const std::string& reason, int64_t findings);
  void monitor(const std::string& name, const std::string& unit, ProbeCounts& counts,
               std::chrono::milliseconds stuck, Once& end);

  void pollStops(const Context& ctx);
  int64_t readStops(int64_t offset);
  std::shared_ptr<Once> stopProbe(const std::string& name);
  void stopAll();

  void signal(const std::string& probe, const std::string& rule, const std::string& mode,
              const std::string& message) {
    runlog::SignalEvent e;
    e.head.probe = probe;
    e.rule = rule;
    e.mode = mode;
    e.message = message;
    emit(e);
  }
  void stoppedEvent(const std::string& probe, const std::string& by, bool confirmed) {
    runlog::StoppedEvent e;
    e.head.probe = probe;
    e.by = by;
    e.confirmed = confirmed;
    emit(e);
  }
};

void Runner::record(const std::string& name, const Error& err) {
  std::lock_guard<std::mutex> lock(mu);
  if (Is(err, kErrStopped)) {
    rec.stopped[name] = std::string(kErrStopped.text);
  } else {
    rec.failed[name] = failureReason(err);
  }
}

void Runner::fail(const std::string& name, const std::string& reason) {
  std::lock_guard<std::mutex> lock(mu);
  rec.failed[name] = reason;
}

void Runner::forget(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu);
  live.erase(name);
}

void Runner::emit(runlog::Event& e) {
  auto appended = log->Append(e);
  if (appended.ok()) return;
  if (Is(appended.error(), runlog::kErrLogFull)) {
    cancelAll(Fixed(runlog::kErrLogFull));
    return;
  }
  std::lock_guard<std::mutex> lock(mu);
  if (!runErr) runErr = appended.error();
}

void Runner::cancelAll(const Error& cause) {
  std::lock_guard<std::mutex> lock(mu);
  if (!stopping) {
    stopping = true;
    stopCause = cause;
  }
  for (auto& [name, lp] : live) lp->cancel(cause);
}

void Runner::finish(const std::string& name, Evidence& ev, const std::string& answer,
                    const std::string& reason, int64_t findings) {
  std::string path;
  auto wrote = ev.write(folder, name);
  if (wrote.ok()) {
    path = *wrote;
  } else {
    fail(name, failureReason(wrote.error()));
  }
  runlog::EndEvent e;
  e.head.probe = name;
  e.answer = answer;
  e.findings = findings;
  e.reason = clipText(withNotStored(reason, ev.notStored()), 500);
  e.evidence = path;
  emit(e);
}

void Runner::monitor(const std::string& name, const std::string& unit, ProbeCounts& counts,
                     std::chrono::milliseconds stuck, Once& end) {
  using SteadyClock = std::chrono::steady_clock;
  auto next_tick = SteadyClock::now() + opts.timing.tick;
  auto next_beat = SteadyClock::now() + opts.timing.heartbeat;
  int64_t reported = -1;
  bool stuck_told = false;
  for (;;) {
    auto until = std::min(next_tick, next_beat);
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
    if (end.WaitFor(std::max(wait, std::chrono::milliseconds(0)))) return;
    auto now = SteadyClock::now();
    if (now >= next_beat) {
      next_beat += opts.timing.heartbeat;
      runlog::HeartbeatEvent e;
      e.head.probe = name;
      emit(e);
    }
    if (now >= next_tick) {
      next_tick += opts.timing.tick;
      if (unit != "requests") continue;
      int64_t n = counts.requests.load();
      if (n != reported) {
        reported = n;
        runlog::ProgressEvent e;
        e.head.probe = name;
        e.done = n;
        e.status = counts.Status();
        emit(e);
      }
      if (!stuck_told && counts.QuietFor() > stuck) {
        stuck_told = true;
        signal(name, "stuck", "monitor",
               clipText(Sprintf("no request or progress for %s",
                                std::chrono::nanoseconds(stuck)),
                        300));
      }
    }
  }
}

Result<BuiltinResult> Runner::runProbe(const Context& ctx,
                                       const std::vector<model::Element>& elements,
                                       const model::Probe& probe) {
  const std::string name = probe.name;
  auto [pctx, pcancel] = WithCancelCause(ctx);
  auto lp = std::make_shared<LiveProbe>();
  lp->cancel = pcancel;
  {
    std::unique_lock<std::mutex> lock(mu);
    if (stopping) {
      Error cause = *stopCause;
      lock.unlock();
      runlog::EndEvent e;
      e.head.probe = name;
      e.answer = std::string(model::kNotAnswered);
      e.reason = "not run";
      emit(e);
      pcancel(std::nullopt);
      return cause;
    }
    live[name] = lp;
  }
  struct Leave {
    Runner* r;
    std::string name;
    std::shared_ptr<LiveProbe> lp;
    CancelCauseFunc cancel;
    ~Leave() {
      r->forget(name);
      lp->done.Set();
      cancel(std::nullopt);
    }
  } leave{this, name, lp, pcancel};

  std::chrono::nanoseconds budget =
      probe.timeout > std::chrono::nanoseconds(0) ? probe.timeout
                                                  : std::chrono::nanoseconds(kDefaultBudget);
  auto [bctx, bcancel] = WithTimeoutCause(pctx, budget, Fixed(kErrBudgetTime));
  struct CancelAtEnd {
    std::function<void()> f;
    ~CancelAtEnd() { f(); }
  } bend{bcancel};

  std::string unit;
  if (!probe.run.empty()) {
    unit = "sources";
  } else if (probe.effects == model::kEffectPassive) {
    unit = "files";
  } else {
    unit = env.base_url.empty() ? "files" : "requests";
  }
  std::set<int64_t> expect;
  if (auto rule = model::ruleOf(probe)) expect.insert(rule->expect.begin(), rule->expect.end());
  auto counts = std::make_shared<ProbeCounts>(expect);

  runlog::StartEvent start;
  start.head.probe = name;
  start.unit = unit;
  if (!env.base_url.empty() && model::NormalizeTarget(env.base_url).ok()) {
    start.inputs.target = clipText(model::storedURL(env.base_url), 256);
  }
  emit(start);

  auto ev = std::make_shared<Evidence>(expect);
  model::ProbeContext hooked;
  hooked.ctx = bctx;
  const int64_t budget_requests = opts.budgetRequests;
  hooked.hooks.observe = [this, counts, name, pcancel, budget_requests](const model::Observation& o) {
    std::vector<LiveSignal> signals = counts->observe(o);
    for (const LiveSignal& s : signals) {
      signal(name, s.rule, s.mode, s.message);
      if (s.mode == "block") pcancel(Fixed(kErrBlocked));
    }
    if (counts->requests.load() > budget_requests) pcancel(Fixed(kErrBudgetRequests));
  };
  if (host) {
    auto h = host;
    hooked.hooks.gate = [h](const Context& c) { return h->gate(c); };
  }
  hooked.hooks.capture = [ev](const model::Observation& o, std::string_view req,
                              std::string_view resp) { ev->add(o, req, resp); };

  auto stuck = std::min(opts.timing.stuckAfter,
                        std::chrono::duration_cast<std::chrono::milliseconds>(budget));
  Once monitor_end;
  std::thread mon([&] { monitor(name, unit, *counts, stuck, monitor_end); });

  Result<BuiltinResult> work = opts.dispatch
                                   ? opts.dispatch(hooked, probe, elements)
                                   : runOne(hooked, dir, elements, approved, probe, sel, env);
  lp->returned.Set();
  monitor_end.Set();
  mon.join();
  if (opts.returned) opts.returned(name);

  std::optional<Error> cause = bctx.Done() ? Cause(bctx) : std::nullopt;
  const std::string not_answered(model::kNotAnswered);
  if (cause && (Is(*cause, kErrBudgetRequests) || Is(*cause, kErrBudgetTime))) {
    signal(name, "budget", "block", budgetMessage(*cause, opts.budgetRequests, budget));
    finish(name, *ev, not_answered, "budget", 0);
    stoppedEvent(name, "budget", true);
    return *cause;
  }
  if (cause && Is(*cause, kErrBlocked)) {
    finish(name, *ev, not_answered, "most responses failed the same way", 0);
    stoppedEvent(name, "signal", true);
    return *cause;
  }
  if (cause && Is(*cause, kErrStopped)) {
    finish(name, *ev, not_answered, "stopped", 0);
    return *cause;
  }
  if (cause && Is(*cause, runlog::kErrLogFull)) {
    finish(name, *ev, not_answered, "log-full", 0);
    return *cause;
  }
  if (!work.ok()) {
    finish(name, *ev, not_answered, "failed", 0);
    return work.error();
  }
  const model::ProbeResult* value = work->get();
  if (auto s = finishSignal(value, probe)) signal(name, s->rule, s->mode, s->message);
  model::AnswerOutcome out = model::answerOf(value, probe);
  finish(name, *ev, out.answer, out.reason, model::CounterValue(out.counters, "findings"));
  return work;
}

void Runner::one(const Context& ctx, const std::vector<model::Element>& elements,
                 const model::Probe& probe) {
  auto value = runProbe(ctx, elements, probe);
  if (!value.ok()) {
    record(probe.name, value.error());
    return;
  }
  if (*value) {
    auto wrote = writeResult(dir, probe.name, **value);
    if (!wrote.ok()) fail(probe.name, failureReason(wrote.error()));
  }
}

void Runner::pool(const Context& ctx, const std::vector<std::string>& names,
                  const std::vector<model::Element>& elements) {
  std::vector<const model::Probe*> aside;
  {
    TaskGroup group;
    group.SetLimit(kPoolSlots);
    for (const std::string& n : names) {
      const model::Probe& p = byName.at(n);
      if (p.alone || !p.run.empty()) {
        aside.push_back(&p);
        continue;
      }
      group.Go([this, &ctx, &elements, &p]() -> Result<void> {
        one(ctx, elements, p);
        return {};
      });
    }
    (void)group.Wait();
  }
  for (const model::Probe* p : aside) one(ctx, elements, *p);
}

void Runner::execute(const Context& ctx) {
  BuiltinResult surface;
  std::vector<model::Element> elements;
  const auto& selected = sel.selected;
  if (std::find(selected.begin(), selected.end(), "surface") != selected.end()) {
    auto it = byName.find("surface");
    if (it == byName.end()) {
      fail("surface", std::string(kErrNoProbe.text));
    } else {
      auto value = runProbe(ctx, {}, it->second);
      if (!value.ok()) {
        record("surface", value.error());
      } else if (*value) {
        surface = *value;
        elements = elementsOf(surface.get());
        auto wrote = writeResult(dir, "surface", *surface);
        if (!wrote.ok()) fail("surface", failureReason(wrote.error()));
      }
    }
  }
  elements = extendSurface(ctx, surface, std::move(elements));
  std::vector<std::string> rest;
  for (const std::string& n : selected) {
    if (n == "surface") continue;
    auto it = byName.find(n);
    if (it == byName.end()) {
      fail(n, std::string(kErrNoProbe.text));
      continue;
    }
    if (it->second.extends == "surface") continue;
    rest.push_back(n);
  }
  pool(ctx, rest, elements);
}

std::vector<model::Element> Runner::extendSurface(const Context& ctx, BuiltinResult surface,
                                                  std::vector<model::Element> elements) {
  auto* base = dynamic_cast<const model::SurfaceResult*>(surface.get());
  std::optional<model::SurfaceResult> merged;
  if (base != nullptr) merged = *base;
  bool changed = false;
  for (const std::string& n : sel.selected) {
    auto it = byName.find(n);
    if (it == byName.end() || it->second.extends != "surface") continue;
    const model::Probe& p = it->second;
    auto value = runProbe(ctx, elements, p);
    if (!value.ok()) {
      record(n, value.error());
      continue;
    }
    if (*value) {
      auto wrote = writeResult(dir, n, **value);
      if (!wrote.ok()) fail(n, failureReason(wrote.error()));
    }
    auto* declared = dynamic_cast<const DeclaredResult*>(value->get());
    if (declared == nullptr) continue;
    std::vector<model::Element> added = elementsOf(declared);
    if (merged) {
      merged = model::MergeElements(n, added, *merged);
      changed = true;
    } else {
      model::SurfaceResult empty;
      empty.elements = elements;
      model::SurfaceResult m = model::MergeElements(n, added, empty);
      elements = m.elements;
      continue;
    }
    elements = merged->elements;
  }
  if (base != nullptr && changed) {
    auto wrote = writeResult(dir, "surface", *merged);
    if (!wrote.ok()) fail("surface", failureReason(wrote.error()));
  }
  return elements;
}

// Stops.

void Runner::pollStops(const Context& ctx) {
  int64_t offset = 0;
  while (!ctx.Sleep(opts.timing.poll)) offset = readStops(offset);
}

int64_t Runner::readStops(int64_t offset) {
  auto content = fsutil_read_from(folder + "/stops.jsonl", offset, kStopReadMax);
  if (!content) return offset;
  std::string_view rest(*content);
  while (true) {
    size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) {
      // A line longer than a whole read would never complete within one: pass over it.
      if (rest.size() == content->size() && content->size() == kStopReadMax) {
        offset += static_cast<int64_t>(rest.size());
      }
      break;
    }
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    offset += static_cast<int64_t>(nl + 1);
    auto req = DecodeStopRequest(line);
    if (!req) continue;
    if (req->empty()) {
      stopAll();
    } else if (runlog::EventProbeName(*req)) {
      stopProbe(*req);
    }
  }
  return offset;
}

std::shared_ptr<Once> Runner::stopProbe(const std::string& name) {
  std::shared_ptr<LiveProbe> lp;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = live.find(name);
    if (it == live.end()) return nullptr;
    lp = it->second;
    if (lp->stopping) return lp->stopped;
    lp->stopping = true;
  }
  lp->cancel(Fixed(kErrStopped));
  wg.Go([this, lp, name]() -> Result<void> {
    bool confirmed = lp->returned.WaitFor(opts.timing.grace);
    if (confirmed) lp->done.Wait();
    stoppedEvent(name, "person", confirmed);
    lp->stopped->Set();
    return {};
  });
  return lp->stopped;
}

void Runner::stopAll() {
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (runStopRequested) return;
    runStopRequested = true;
    if (!stopping) {
      stopping = true;
      stopCause = Fixed(kErrStopped);
    }
    for (const auto& [n, lp] : live) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::shared_ptr<Once>> waits;
  for (const std::string& n : names) {
    if (auto w = stopProbe(n)) waits.push_back(w);
  }
  wg.Go([this, waits]() -> Result<void> {
    for (const auto& w : waits) w->Wait();
    bool none_live;
    {
      std::lock_guard<std::mutex> lock(mu);
      none_live = live.empty();
    }
    stoppedEvent("", "person", none_live);
    return {};
  });
}

}  // namespace runner_impl

namespace runner_impl {

constexpr std::string_view kBuiltinRefusals[] = {
    "no source to read the interface from", "no concrete path to measure",
    "no rebuild to compare against",        "no concrete path to compare",
    "no concrete path to drive through the proxy", "no concrete path to render",
    "no parameterised route to vary",       "no built-in implementation"};

Result<BuiltinResult> runBuiltin(const model::ProbeContext& pc,
                                 const std::vector<model::Element>& elements,
                                 const model::Probe& probe, const model::Environment& env) {
  BuiltinCall call{pc.ctx, env, elements, pc.hooks};
  auto value = RunBuiltinBody(probe.name, call);
  if (!value.ok()) {
    // A refusal names what the environment lacks; the record keeps its very words.
    for (std::string_view r : kBuiltinRefusals) {
      if (value.error().message() == r) return FixedError(std::string(r));
    }
  }
  return value;
}

Result<BuiltinResult> runDeclared(const model::ProbeContext& pc, const std::string& root,
                                  std::string_view study,
                                  const std::vector<model::Element>& elements,
                                  const model::Probe& probe, const model::Environment& env) {
  extension::Request req;
  req.kind = std::string(extension::kKindProbe);
  req.project.root = root;
  req.probe = extension::ProbeAsk{probe.name, std::string(study)};
  if (!env.base_url.empty() && probe.effects != model::kEffectPassive) {
    req.capabilities["http"]["base_url"] = env.base_url;
  }
  if (!env.source_root.empty()) req.capabilities["source"]["root"] = env.source_root;
  for (const model::Element& e : elements) req.elements.push_back({e.kind, e.name, "", 0});
  VEXA_TRY(ProgramLine line, ProgramArgv(root, probe));
  struct Cleanup {
    std::function<void()> f;
    ~Cleanup() {
      if (f) f();
    }
  } cleanup{line.cleanup};
  extension::RunReport rep = extension::RunInGroup(pc.ctx, root, line.argv, req, probe.timeout);
  if (rep.failed) {
    Error err = rep.err ? *rep.err : Error("the program failed");
    if (!probe.program.empty()) err = StagedFailure(line.argv[0], err);
    return Errorf("%s: %s", err.message(), extension::FirstLine(rep.stderr_text, "no detail"));
  }
  VEXA_TRY(extension::Result answer, extension::ReadResult(rep.stdout_text));
  if (rep.err && Is(*rep.err, extension::kErrOutputCut)) {
    nlohmann::json detail = nlohmann::json::object();
    if (!answer.detail.empty()) {
      auto parsed = json::Parse(answer.detail);
      if (parsed.ok() && parsed->is_object()) detail = nlohmann::json(*parsed);
    }
    detail["output_cut_after_exit"] = true;
    auto text = json::Dump(detail);
    if (text.ok()) answer.detail = *text;
  }
  auto result = std::make_shared<DeclaredResult>();
  result->answer = std::move(answer);
  return BuiltinResult(result);
}

Result<std::map<std::string, std::string>> resultDigests(const std::string& root,
                                                         const runlog::Record& rec) {
  std::map<std::string, std::string> out;
  if (auto prev = runlog::ReadRecord(root)) {
    for (const auto& [name, digest] : prev->results) {
      if (std::find(rec.selected.begin(), rec.selected.end(), name) == rec.selected.end()) {
        out[name] = digest;
      }
    }
  }
  for (const std::string& name : rec.selected) {
    if (rec.failed.count(name) != 0 || !model::ProbeName(name)) continue;
    auto content = fsutil::ReadFile(runlog::DiscoveryDir(root) + "/" + name + ".json");
    if (content.ok()) out[name] = runlog::ResultDigest(*content);
  }
  return out;
}

}  // namespace runner_impl

Error FixedError(std::string text) {
  return Error(std::move(text)).WithDetail(std::make_shared<runner_impl::FixedMark>());
}

std::string failureReason(const Error& err) {
  std::optional<std::string> fixed;
  err.Any([&](const Error::Node& n) {
    if (n.detail && dynamic_cast<const runner_impl::FixedMark*>(n.detail.get()) != nullptr) {
      fixed = n.text;
      return true;
    }
    return false;
  });
  if (fixed) return *fixed;
  return model::transportKindOf(err);
}

std::string clipText(std::string_view text, size_t limit) {
  std::string clean = text::ToValidUTF8(text);
  for (char& c : clean) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  }
  if (clean.size() <= limit) return clean;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
  clean.resize(cut);
  return clean;
}

std::string withNotStored(std::string_view reason, int64_t n) {
  if (n == 0) return std::string(reason);
  std::string tail = Sprintf("%d failing requests not stored", n);
  if (reason.empty()) return tail;
  return std::string(reason) + "; " + tail;
}

std::string budgetMessage(const Error& cause, int64_t budget_requests,
                          std::chrono::nanoseconds budget_time) {
  if (Is(cause, kErrBudgetRequests)) {
    return Sprintf("reached the request budget of %d", budget_requests);
  }
  return Sprintf("reached the time budget of %s", budget_time);
}

Result<std::string> newRunID(std::chrono::system_clock::time_point t) {
  std::string stamp;
  for (char c : FormatRFC3339(std::chrono::time_point_cast<std::chrono::seconds>(t))) {
    if (c != '-' && c != ':') stamp.push_back(c);
  }
  // The first bytes of a version 4 UUID are all drawn from the kernel's random source.
  std::string uuid = NewUUIDv4();
  if (uuid.size() < 6) return Error("no random bytes for a run id");
  return stamp + "-" + uuid.substr(0, 6);
}

model::Counters DeclaredResult::ProbeCounters() const {
  return model::ExtensionCounters(answer.examined, static_cast<int64_t>(answer.findings.size()));
}

void DeclaredResult::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("version").Int(answer.version).Key("probe").String(answer.probe);
  w.Key("examined").Int(answer.examined);
  if (!answer.findings.empty()) {
    w.Key("findings").BeginArray();
    for (const auto& f : answer.findings) {
      w.BeginObject();
      if (!f.element.empty()) w.Key("element").String(f.element);
      w.Key("says").String(f.says);
      if (!f.evidence.empty()) w.Key("evidence").String(f.evidence);
      w.EndObject();
    }
    w.EndArray();
  }
  if (!answer.elements.empty()) {
    w.Key("elements").BeginArray();
    for (const auto& e : answer.elements) {
      w.BeginObject().Key("kind").String(e.kind).Key("name").String(e.name);
      if (!e.from.empty()) w.Key("from").String(e.from);
      if (e.line != 0) w.Key("line").Int(e.line);
      w.EndObject();
    }
    w.EndArray();
  }
  if (!answer.detail.empty()) w.Key("detail").Raw(answer.detail);
  w.EndObject();
}

std::vector<model::Element> elementsOf(const model::ProbeResult* value) {
  if (auto* s = dynamic_cast<const model::SurfaceResult*>(value)) return s->elements;
  std::vector<model::Element> out;
  if (auto* d = dynamic_cast<const DeclaredResult*>(value)) {
    for (const auto& e : d->answer.elements) {
      if (e.name.empty()) continue;
      out.push_back(model::Element{e.kind.empty() ? "route" : e.kind, e.name, e.from, e.line, ""});
    }
    for (const auto& f : d->answer.findings) {
      if (!f.element.empty()) out.push_back(model::Element{"route", f.element, "", 0, ""});
    }
  }
  return out;
}

Result<void> writeResult(const std::string& root, std::string_view probe,
                         const model::ProbeResult& value) {
  // The name becomes a file name: only a probe name may.
  if (!runlog::EventProbeName(probe)) return Errorf("%q is not a probe name", probe);
  json::Writer w(json::Pretty());
  value.WriteJSON(w);
  VEXA_TRY(std::string text, w.Finish());
  std::string dir = runlog::DiscoveryDir(root);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return SysError(ec.value(), "mkdir", dir);
  return fsutil::WriteAtomic(dir + "/" + std::string(probe) + ".json", text + "\n", 0644);
}

Result<BuiltinResult> runOne(const model::ProbeContext& probe_ctx, const std::string& root,
                             const std::vector<model::Element>& elements, const Approve& approved,
                             const model::Probe& probe, const model::Selection& sel,
                             const model::Environment& env) {
  if (probe.name.empty()) return runner_impl::Fixed(kErrNoProbe);
  if (probe.run.empty()) return runner_impl::runBuiltin(probe_ctx, elements, probe, env);
  if (approved && approved(probe)) {
    return runner_impl::runDeclared(probe_ctx, root, sel.level, elements, probe, env);
  }
  return runner_impl::Fixed(kErrNotApproved);
}

RunOutcome RunWith(const Context& ctx, const std::string& root,
                   const std::vector<model::Probe>& declared, const Approve& approved,
                   const Clock& clock_in, const model::Selection& sel_in,
                   const model::Environment& env, const RunOptions& opts) {
  RunOutcome out;
  Clock clock = clock_in ? clock_in : [] { return std::chrono::system_clock::now(); };
  model::Capabilities granted;
  if (env.target && env.target->kind == model::kTargetCopy) {
    granted.insert(std::string(model::kCapDeclared));
    granted.insert(std::string(model::kCapCopy));
  }
  model::Selection sel = sel_in.GateEffects(granted, declared);
  auto now = clock();
  std::string started = FormatRFC3339(std::chrono::time_point_cast<std::chrono::seconds>(now));
  out.record = runlog::NewRecord(model::storedURL(env.base_url), sel.level, sel.selected,
                                 sel.unavailable, started);
  if (env.target) {
    model::DeclaredTarget t = *env.target;
    t.url = model::storedURL(t.url);
    out.record.target = t;
  }
  out.record.database_var = env.database_var;
  if (!env.source_root.empty()) out.record.system = env.source_root;

  auto id = newRunID(now);
  // Two runs started within one second may draw the same id; a run never reuses another's
  // folder, so a taken id is drawn again.
  for (int tries = 0; id.ok() && tries < 3; ++tries) {
    auto folder = runlog::RunFolder(root, *id);
    if (!folder.ok() || !std::filesystem::exists(*folder)) break;
    id = newRunID(now);
  }
  if (!id.ok()) {
    out.err = id.error();
    return out;
  }
  auto log = runlog::OpenRunLog(root, *id);
  if (!log.ok()) {
    out.err = log.error();
    return out;
  }
  auto held = (*log)->Hold();
  if (!held.ok()) {
    out.err = held.error();
    return out;
  }
  out.record.runId = *id;

  runner_impl::Runner r;
  r.dir = root;
  r.sel = sel;
  r.env = env;
  r.approved = approved;
  for (const model::Probe& p : model::Catalogue(declared)) r.byName[p.name] = p;
  r.opts = opts;
  r.log = log->get();
  r.folder = (*log)->folder();
  if (!env.base_url.empty()) r.host = std::make_shared<HostLimit>(4, 5);
  r.rec = out.record;

  auto [poll_ctx, cancel_poll] = WithCancel(ctx);
  r.wg.Go([&r, poll_ctx = poll_ctx]() -> Result<void> {
    r.pollStops(poll_ctx);
    return {};
  });
  r.execute(poll_ctx);
  cancel_poll();
  (void)r.wg.Wait();

  out.record = r.rec;
  out.record.finished_at =
      FormatRFC3339(std::chrono::time_point_cast<std::chrono::seconds>(clock()));
  out.record.command = std::string(runlog::kRunCommand);
  auto digests = runner_impl::resultDigests(root, out.record);
  if (digests.ok()) out.record.results = *digests;
  auto wrote = runlog::WriteRecord(root, out.record);
  auto finished = (*log)->Finish();
  if (!wrote.ok()) {
    out.err = wrote.error();
  } else if (r.runErr) {
    out.err = r.runErr;
  } else if (!finished.ok()) {
    out.err = finished.error();
  }
  return out;
}

RunOutcome Run(const Context& ctx, const std::string& root,
               const std::vector<model::Probe>& declared, const Approve& approved,
               const Clock& clock, const model::Selection& sel, const model::Environment& env) {
  return RunWith(ctx, root, declared, approved, clock, sel, env, RunOptions{});
}

}  // namespace vexa::discovery::run
