// The company policy refresh and the policy-only fetch.
#include "internal/governance/refresh.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <mutex>
#include <set>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/base/timefmt.h"
#include "internal/exitconditions/policy.h"
#include "internal/fsutil/fsutil.h"
#include "internal/governance/fetcher.h"
#include "internal/governance/probes.h"
#include "internal/record/store/refresh_lock.h"
#include "internal/sdd/resources.h"

namespace vexa::governance {

namespace refresh_impl {

struct Hooks {
  std::mutex mu;
  RecordWriter writer;
  OpenRunsFunc open_runs;
  std::function<void(const std::string&)> warn;
  std::function<void()> after_write;
};
Hooks& H() {
  static Hooks h;
  return h;
}

Result<void> WriteRecordNow(const std::string& project, const fetchRecord& r) {
  RecordWriter w;
  {
    std::lock_guard<std::mutex> lock(H().mu);
    w = H().writer;
  }
  return w ? w(project, r) : writeRecord(project, r);
}

// Refuses while an idea's run is open; `what` ends the message.
Result<void> RefuseOpenRun(const std::string& project, const char* what) {
  OpenRunsFunc fn;
  {
    std::lock_guard<std::mutex> lock(H().mu);
    fn = H().open_runs;
  }
  if (!fn) return Error("no check of the project's open runs is linked into this program");
  VEXA_TRY(std::vector<record::store::ActiveRun> runs, fn(project));
  if (!runs.empty()) return Errorf("an idea's run is open in this project (%s); %s", runs.front().Idea, what);
  return Ok();
}

void Warn(const std::string& text) {
  std::function<void(const std::string&)> fn;
  {
    std::lock_guard<std::mutex> lock(H().mu);
    fn = H().warn;
  }
  if (fn) {
    fn(text);
  } else {
    std::cerr << "warning: " << text << "\n";
  }
}

void AfterWrite() {
  std::function<void()> fn;
  {
    std::lock_guard<std::mutex> lock(H().mu);
    fn = H().after_write;
  }
  if (fn) fn();
}

// What steps 1 to 4 of both operations give: the policy fetched and parsed.
struct Fetching {
  std::string project;
  localhttp::URL address;
  std::string shown;
  fetcher f;
  Context ctx = Context::Background();
  std::function<void()> cancel;
  Fetched policy;
  exitconditions::OrgPolicy parsed;

  Fetching() = default;
  Fetching(const Fetching&) = delete;
  Fetching& operator=(const Fetching&) = delete;
  ~Fetching() {
    if (cancel) cancel();  // the time budget's timer ends with the operation, however it ends
  }
};

Result<void> FetchThePolicy(const std::string& project_dir, const std::string& text, Fetching& out) {
  out.project = absolutePath(project_dir);
  VEXA_TRY(out.address, policyAddress(text));
  VEXA_CHECK(refuseLinks(out.project));
  out.shown = shownAddress(out.address);
  auto [ctx, cancel] = WithTimeout(Context::Background(), kRefreshTime);
  out.ctx = ctx;
  out.cancel = cancel;
  out.f = newFetcher(out.address);
  VEXA_TRY(out.policy, get(out.f, out.ctx, out.address, kPolicyFileLimit));
  auto parsed = exitconditions::ParsePolicy(out.policy.body);
  if (!parsed.ok()) return Errorf("the company policy from %s: %w", out.shown, parsed.error());
  out.parsed = std::move(*parsed);
  return Ok();
}

}  // namespace refresh_impl

void SetRecordWriter(RecordWriter fn) {
  std::lock_guard<std::mutex> lock(refresh_impl::H().mu);
  refresh_impl::H().writer = std::move(fn);
}
void SetOpenRuns(OpenRunsFunc fn) {
  std::lock_guard<std::mutex> lock(refresh_impl::H().mu);
  refresh_impl::H().open_runs = std::move(fn);
}
bool OpenRunsInstalled() {
  std::lock_guard<std::mutex> lock(refresh_impl::H().mu);
  return static_cast<bool>(refresh_impl::H().open_runs);
}
void SetFallbackWarn(std::function<void(const std::string&)> fn) {
  std::lock_guard<std::mutex> lock(refresh_impl::H().mu);
  refresh_impl::H().warn = std::move(fn);
}
void SetFallbackAfterWrite(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(refresh_impl::H().mu);
  refresh_impl::H().after_write = std::move(fn);
}

void Install(OpenRunsFunc open_runs) {
  SetOpenRuns(std::move(open_runs));
  sdd::SetFetchPolicyOnly(fetchPolicyOnly);
  sdd::SetPolicyClient(policyClient);
}

ProgramChanges programChanges(const std::optional<fetchRecord>& previous,
                              const std::map<std::string, std::string>& fetched) {
  ProgramChanges out;
  for (const auto& [name, sum] : fetched) {
    if (!previous) {
      out.added.push_back(name);
      continue;
    }
    auto it = previous->Programs.find(name);
    if (it == previous->Programs.end()) {
      out.added.push_back(name);
    } else if (it->second != sum) {
      out.changed.push_back(name);
    }
  }
  if (previous) {
    for (const auto& [name, sum] : previous->Programs) {
      if (fetched.count(name) == 0) out.removed.push_back(name);
    }
  }
  // std::map iterates in byte order already.
  return out;
}

Result<RefreshResult> Refresh(const std::string& project_dir, const std::string& text) {
  refresh_impl::Fetching op;
  VEXA_CHECK(refresh_impl::FetchThePolicy(project_dir, text, op));
  VEXA_TRY(std::vector<Probe> probes, policyProbes(op.parsed));
  std::vector<std::string> programs;
  for (const Probe& p : probes) {
    if (std::find(programs.begin(), programs.end(), p.run[0]) == programs.end()) programs.push_back(p.run[0]);
  }
  if (programs.size() > kMaxPrograms) {
    return Errorf("the company policy names %d programs; the limit is %d", programs.size(), kMaxPrograms);
  }
  if (!probes.empty()) VEXA_CHECK(refuseRecordInProject(op.project));
  std::map<std::string, std::string> bodies;
  for (const std::string& program : programs) {
    VEXA_TRY(Fetched got, get(op.f, op.ctx, programAddress(op.address, program), kProgramLimit));
    bodies[program] = std::move(got.body);
  }
  op.cancel();

  VEXA_TRY(record::store::RefreshLock lock, record::store::AcquireRefreshLock(op.project));
  RefreshResult result;
  result.StaleLock = lock.note;
  auto body = [&]() -> Result<void> {
    VEXA_CHECK(refresh_impl::RefuseOpenRun(op.project, "refresh the company policy after it closes"));
    VEXA_TRY(std::optional<fetchRecord> previous, readRecord(op.project));
    fetchRecord next;
    next.Source = op.shown;
    next.FetchedAt = FormatRFC3339(std::chrono::system_clock::now());
    next.Policy = digest(op.policy.body);
    for (const auto& [name, bytes] : bodies) next.Programs[name] = digest(bytes);
    for (const Probe& p : probes) next.Probes.push_back(p.name);
    result.Source = op.shown;
    result.State = !previous ? "new" : previous->Policy == next.Policy ? "unchanged" : "changed";
    result.ProbeCount = static_cast<int>(probes.size());
    ProgramChanges delta = programChanges(previous, next.Programs);
    std::vector<change> changes;
    for (const auto* list : {&delta.added, &delta.changed}) {
      for (const std::string& name : *list) changes.push_back(change{name, bodies[name], 0755});
    }
    for (const std::string& name : delta.removed) changes.push_back(change{name, std::nullopt, 0755});
    changes.push_back(change{"policy.yaml", op.policy.body, 0644});
    const std::string dir = Dir(op.project);
    VEXA_CHECK(fsutil::MkdirAll(dir, 0755));
    VEXA_TRY(swap s, governance::apply(dir, changes));
    if (auto wrote = refresh_impl::WriteRecordNow(op.project, next); !wrote.ok()) {
      undo(s);
      return wrote.error();
    }
    finish(s);
    sdd::SaveResourceMeta(op.project, sdd::kResourceGovernancePolicy, op.policy.header, op.shown);
    result.Added = std::move(delta.added);
    result.Changed = std::move(delta.changed);
    result.Removed = std::move(delta.removed);
    return Ok();
  };
  auto done = body();
  auto released = lock.release();
  if (!done.ok()) return done.error();
  if (!released.ok()) result.Warnings.push_back(released.error().message());
  return result;
}

Result<void> FetchPolicy(const std::string& project, const std::string& address) {
  VEXA_CHECK(Refresh(project, address));
  return Ok();
}

Result<void> fetchPolicyOnly(const std::string& project_dir, const std::string& text) {
  refresh_impl::Fetching op;
  VEXA_CHECK(refresh_impl::FetchThePolicy(project_dir, text, op));
  op.cancel();
  VEXA_TRY(record::store::RefreshLock lock, record::store::AcquireRefreshLock(op.project));
  auto body = [&]() -> Result<void> {
    VEXA_CHECK(refresh_impl::RefuseOpenRun(op.project, "the company policy is fetched after it closes"));
    const std::string dir = Dir(op.project);
    VEXA_CHECK(fsutil::MkdirAll(dir, 0755));
    VEXA_TRY(swap s, governance::apply(dir, {change{"policy.yaml", op.policy.body, 0644}}));
    finish(s);
    refresh_impl::AfterWrite();
    sdd::SaveResourceMeta(op.project, sdd::kResourceGovernancePolicy, op.policy.header, op.shown);
    return Ok();
  };
  auto done = body();
  if (auto released = lock.release(); !released.ok()) refresh_impl::Warn(Sprintf("%v", released.error()));
  return done;
}

Result<curlx::Request> policyClient(const std::string& text) {
  VEXA_TRY(localhttp::URL address, policyAddress(text));
  fetcher f = newFetcher(address);
  f.client.url = address.String();
  return f.client;
}

}  // namespace vexa::governance
