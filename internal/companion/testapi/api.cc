// The testing routes: the scan, starting, stopping and following one Maven run per project,
// and the choice of the tests a request selects.
#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/companion/processes/command.h"
#include "internal/companion/testapi/testapi.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/maven/maven.h"

namespace vexa::companion::testapi {
namespace api_impl {

using namespace std::chrono_literals;

constexpr int64_t kBodyLimit = 4096;
constexpr auto kTick = 250ms;

inline constexpr ErrorId kErrRunLimit{"the test run reached its time limit"};

std::string Now() { return FormatRFC3339(std::chrono::system_clock::now()); }

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t at = s.find(sep, pos);
    out.emplace_back(s.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
    if (at == std::string_view::npos) return out;
    pos = at + 1;
  }
}

const Class* FindClass(const Project& scan, std::string_view qualified) {
  for (const auto& c : scan.classes) {
    if (c.qualified == qualified) return &c;
  }
  return nullptr;
}

int64_t MethodCount(const Project& scan, std::string_view qualified) {
  const Class* c = FindClass(scan, qualified);
  return c == nullptr ? 0 : static_cast<int64_t>(c->methods.size());
}

// Unit entries go to -Dtest, integration entries to -Dit.test, each in entry order.
Result<std::vector<std::string>> ArgsFor(const std::vector<Selected>& entries) {
  std::vector<std::string> unit, integration;
  for (const auto& e : entries) {
    std::string text = e.cls;
    if (!e.methods.empty()) text += "#" + Join(e.methods, "+");
    (e.kind == "integration" ? integration : unit).push_back(std::move(text));
  }
  return maven::MavenSelectionArgs(Join(unit, ","), Join(integration, ","));
}

// Drops what could not stand as a Maven selector: a class that is not a test class name, the
// methods that are not method names, and an entry whose every method was dropped.
std::vector<Selected> SafeSelection(const std::vector<Selected>& entries) {
  std::vector<Selected> out;
  for (const auto& e : entries) {
    if (!maven::TestClassName(e.cls)) continue;
    Selected keep{e.cls, e.kind, {}};
    for (const auto& m : e.methods) {
      if (maven::TestMethodName(m)) keep.methods.push_back(m);
    }
    if (!e.methods.empty() && keep.methods.empty()) continue;
    out.push_back(std::move(keep));
  }
  return out;
}

void WriteProgress(json::Writer& w, const Progress& p) {
  w.BeginObject().Key("passed").Int(p.passed).Key("failed").Int(p.failed);
  w.Key("skipped").Int(p.skipped).Key("classes").BeginArray();
  for (const auto& c : p.classes) {
    w.BeginObject().Key("class").String(c.cls).Key("passed").Int(c.passed);
    w.Key("failed").Int(c.failed).Key("skipped").Int(c.skipped).EndObject();
  }
  w.EndArray().EndObject();
}

}  // namespace api_impl

using namespace api_impl;

Result<void> RunMaven(const Context& ctx, const std::string& dir,
                      const std::vector<std::string>& args, std::shared_ptr<Output> out) {
  return processes::Maven(ctx, dir, std::move(out), args);
}

Result<MavenSelection> MavenArgs(const RunRequest& req, const Project& scan) {
  if (!req.cls.empty() && !maven::TestClassName(req.cls)) {
    return jsonhttp::Errorf(400, "%q is not a test class name", req.cls);
  }
  if (!req.method.empty() && (req.cls.empty() || !maven::TestMethodName(req.method))) {
    return jsonhttp::Errorf(400, "%q is not a test method of a class", req.method);
  }
  MavenSelection sel;
  sel.scope = req.scope;
  if (sel.scope.empty()) sel.scope = !req.method.empty() ? "method" : !req.cls.empty() ? "class" : "";
  const std::string& scope = sel.scope;
  if (scope == "all" || scope == "unit") {
    bool unit = scope == "unit";
    for (const auto& c : scan.classes) {
      if (!unit || c.kind == "unit") sel.total += static_cast<int64_t>(c.methods.size());
    }
    VEXA_TRY(sel.args, unit ? maven::MavenTestArgs("", "") : maven::MavenVerifyArgs(""));
    return sel;
  }
  if (scope == "class" || scope == "method") {
    if (req.cls.empty() || req.method.empty() != (scope == "class")) {
      return jsonhttp::Errorf(400, "a %s run names a class, and a method only for a method run",
                              scope);
    }
    const Class* known = FindClass(scan, req.cls);
    std::string kind = known != nullptr ? known->kind
                                        : KindByName(req.cls.substr(req.cls.rfind('.') + 1));
    Selected entry{req.cls, kind, {}};
    if (scope == "method") entry.methods.push_back(req.method);
    sel.total = scope == "method" ? 1 : MethodCount(scan, req.cls);
    VEXA_TRY(sel.args, ArgsFor({entry}));
    return sel;
  }
  std::vector<Selected> entries;
  if (scope == "failed") {
    for (const auto& c : scan.classes) {
      Selected e{c.qualified, c.kind, {}};
      for (const auto& m : c.methods) {
        if (m.result == "failed") e.methods.push_back(m.name);
      }
      if (!e.methods.empty()) entries.push_back(std::move(e));
    }
  } else if (scope == "stale") {
    for (const auto& c : scan.classes) {
      if (!c.stale.empty()) entries.push_back(Selected{c.qualified, c.kind, {}});
    }
  } else if (scope == "component") {
    for (const auto& c : scan.classes) {
      if (std::find(c.components.begin(), c.components.end(), req.component) != c.components.end()) {
        entries.push_back(Selected{c.qualified, c.kind, {}});
      }
    }
  } else {
    return jsonhttp::Errorf(400, "scope is %q, %q, %q, %q, %q, %q or %q", "all", "unit", "failed",
                            "stale", "component", "class", "method");
  }
  entries = SafeSelection(entries);
  if (entries.empty()) return jsonhttp::Errorf(400, "no test matches the %q run", scope);
  for (const auto& e : entries) {
    sel.total += e.methods.empty() ? MethodCount(scan, e.cls) : static_cast<int64_t>(e.methods.size());
  }
  VEXA_TRY(sel.args, ArgsFor(entries));
  return sel;
}

struct API::Run {
  std::string scope, command, startedAt, endedAt;
  bool running = true;
  bool cancelled = false;
  std::optional<int> exitCode;
  int64_t total = 0;
  // Never changed after the start.
  std::shared_ptr<Output> out;
  Context ctx = Context::Background();
  std::function<void()> cancel;
  std::string dir;
  std::set<std::string> listed;
  ReportTimes before;
  std::vector<std::string> args;
};

API::API(Options opts) : opts_(std::move(opts)) {}

API::~API() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [dir, run] : runs_) {
      if (run->running && run->cancel) run->cancel();
    }
  }
  Wait();
}

void API::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [this] { return tasks_ == 0; });
}

std::string API::Encode(const Run& run, const Progress& p) const {
  json::Writer w({.escape_html = false});
  w.BeginObject().Key("scope").String(run.scope).Key("command").String(run.command);
  w.Key("startedAt").String(run.startedAt);
  if (!run.endedAt.empty()) w.Key("endedAt").String(run.endedAt);
  w.Key("running").Bool(run.running);
  if (run.cancelled) w.Key("cancelled").Bool(true);
  if (run.exitCode) w.Key("exitCode").Int(*run.exitCode);
  w.Key("total").Int(run.total).Key("progress");
  WriteProgress(w, p);
  w.EndObject();
  auto text = w.Finish();
  return text.ok() ? *text : std::string("null");
}

// The live counts, each class replaced by its report once the run has written one; classes
// seen only in reports follow, earliest report first.
Progress API::ProgressOf(const Run& run) const {
  auto reports = ReadReportsExcept(run.dir, run.before);
  std::vector<std::pair<std::string, const ReportClass*>> kept;
  for (const auto& [name, rc] : reports) {
    if (run.listed.contains(name)) kept.emplace_back(name, &rc);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    if (a.second->ranAt != b.second->ranAt) return a.second->ranAt < b.second->ranAt;
    return a.first < b.first;
  });
  Progress p = run.out->progress();
  for (const auto& [name, rc] : kept) {
    ClassProgress cp{.cls = name};
    for (const auto& [_, c] : rc->cases) {
      if (c.result == "passed") ++cp.passed;
      if (c.result == "failed") ++cp.failed;
      if (c.result == "skipped") ++cp.skipped;
    }
    auto at = std::find_if(p.classes.begin(), p.classes.end(),
                           [&](const ClassProgress& x) { return x.cls == name; });
    if (at != p.classes.end()) {
      *at = cp;
    } else {
      p.classes.push_back(cp);
    }
  }
  p.passed = p.failed = p.skipped = 0;
  for (const auto& c : p.classes) {
    p.passed += c.passed;
    p.failed += c.failed;
    p.skipped += c.skipped;
  }
  return p;
}

Result<std::string> API::Start(const std::string& dir, const RunRequest& req) {
  VEXA_TRY(Project scan, Scan(dir));
  VEXA_TRY(MavenSelection sel, MavenArgs(req, scan));
  std::lock_guard<std::mutex> lock(mu_);
  auto last = runs_.find(dir);
  if (last != runs_.end() && last->second->running) {
    return jsonhttp::Errorf(409, "a test run of this project started at %s is still going",
                            last->second->startedAt);
  }
  auto run = std::make_shared<Run>();
  for (const auto& c : scan.classes) run->listed.insert(c.qualified);
  auto [ctx, cancel] = WithTimeoutCause(opts_.Context, opts_.RunLimit, Error(kErrRunLimit));
  run->ctx = ctx;
  run->cancel = cancel;
  run->before = ReportFiles(dir);
  run->scope = sel.scope;
  run->args = sel.args;
  run->command = "mvn " + Join(sel.args, " ");
  run->startedAt = Now();
  run->total = sel.total;
  run->dir = dir;
  run->out = std::make_shared<Output>(run->listed);
  runs_[dir] = run;
  ++tasks_;
  std::thread([this, run] { Task(run); }).detach();
  return Encode(*run, Progress{});
}

void API::Task(std::shared_ptr<Run> run) {
  auto res = opts_.Maven ? opts_.Maven(run->ctx, run->dir, run->args, run->out)
                         : Result<void>(Error("no Maven runner is set"));
  int code = 0;
  if (!res.ok()) {
    code = -1;
    if (const process::ExitStatus* st = processes::ExitStatusOf(res.error())) {
      code = st->code;
    } else if (!run->ctx.Done()) {
      run->out->Write("\n" + res.error().message() + "\n");
    }
    auto cause = Cause(run->ctx);
    if (cause && Is(*cause, kErrRunLimit)) {
      run->out->Write(Sprintf("\nThe run was stopped after %s.\n", FormatDuration(opts_.RunLimit)));
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    run->running = false;
    run->endedAt = Now();
    run->exitCode = code;
  }
  run->out->Close();
  run->cancel();
  std::lock_guard<std::mutex> lock(mu_);
  --tasks_;
  idle_.notify_all();
}

std::optional<std::string> API::Last(const std::string& dir) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = runs_.find(dir);
  if (it == runs_.end()) return std::nullopt;
  return Encode(*it->second, ProgressOf(*it->second));
}

std::optional<std::string> API::Stop(const std::string& dir) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = runs_.find(dir);
    if (it != runs_.end() && it->second->running) {
      it->second->cancelled = true;
      it->second->cancel();
    }
  }
  return Last(dir);
}

void API::Stream(httpx::ResponseWriter& w, httpx::Request& r, const std::string& id) {
  auto dir = opts_.Project ? opts_.Project(id) : std::nullopt;
  if (!dir) {
    jsonhttp::Fail(w, jsonhttp::Errorf(404, "no project %q", id));
    return;
  }
  std::shared_ptr<Output> out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = runs_.find(*dir);
    if (it != runs_.end()) out = it->second->out;
  }
  if (!out) {
    jsonhttp::Fail(w, jsonhttp::Errorf(404, "no test run of this project"));
    return;
  }
  w.header().Set("Content-Type", "text/plain; charset=utf-8");
  w.header().Set("Cache-Control", "no-store");
  // Watching the request notices a client that hung up at the next tick at the latest, even
  // while the run prints nothing: the stream must not outlive its reader by hours.
  Context request = r.context();
  int64_t offset = 0;
  for (;;) {
    Output::Chunk c = out->From(offset);
    if (!c.bytes.empty()) {
      if (!w.Write(c.bytes).ok()) return;
      offset = c.end;
      (void)w.Flush();
    }
    if (c.done) return;
    if (request.Sleep(kTick)) return;
  }
}

void API::Dispatch(httpx::ResponseWriter& w, httpx::Request& r, const std::vector<std::string>& seg) {
  if (seg.size() != 2) {
    jsonhttp::Error(w, 404, "no such route");
    return;
  }
  auto dir = opts_.Project ? opts_.Project(seg[0]) : std::nullopt;
  if (!dir) {
    jsonhttp::Fail(w, jsonhttp::Errorf(404, "no project %q", seg[0]));
    return;
  }
  const std::string& what = seg[1];
  if (what == "integration" && r.method == "GET") {
    auto scan = Scan(*dir);
    if (!scan.ok()) {
      jsonhttp::Fail(w, scan.error());
      return;
    }
    jsonhttp::SendEncoded(w, 200, EncodeProject(*scan));
    return;
  }
  if (what == "run" && (r.method == "GET" || r.method == "DELETE")) {
    auto run = r.method == "GET" ? Last(*dir) : Stop(*dir);
    jsonhttp::SendEncoded(w, 200, run ? *run : std::string("null"));
    return;
  }
  if (what == "run" && r.method == "POST") {
    RunRequest req;
    jsonhttp::Members m;
    m.String("scope", &req.scope)
        .String("class", &req.cls)
        .String("method", &req.method)
        .String("component", &req.component);
    if (auto err = jsonhttp::Decode(w, r, kBodyLimit, m)) {
      jsonhttp::Fail(w, *err);
      return;
    }
    auto started = Start(*dir, req);
    if (!started.ok()) {
      jsonhttp::Fail(w, started.error());
      return;
    }
    jsonhttp::SendEncoded(w, 202, *started);
    return;
  }
  jsonhttp::Error(w, 404, "no such route");
}

void API::ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) {
  constexpr std::string_view kPrefix = "/testing/";
  if (!std::string_view(r.path).starts_with(kPrefix)) {
    jsonhttp::Error(w, 404, "no such route");
    return;
  }
  auto seg = Split(std::string_view(r.path).substr(kPrefix.size()), '/');
  if (seg.size() == 3 && seg[1] == "run" && seg[2] == "output" && r.method == "GET") {
    Stream(w, r, seg[0]);
    return;
  }
  Dispatch(w, r, seg);
}

}  // namespace vexa::companion::testapi
