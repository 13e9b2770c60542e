// Counting a probe's requests, the signals they raise, and the run's host gate.
#include "internal/discovery/run/watch.h"

#include <memory>

#include "internal/base/format.h"
#include "internal/discovery/model/rule.h"

namespace vexa::discovery::run {

std::string clipText(std::string_view text, size_t limit);

namespace watch_impl {
int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}
}  // namespace watch_impl

ProbeCounts::ProbeCounts(std::set<int64_t> expect) : expect_(std::move(expect)) { touch(); }

void ProbeCounts::touch() { lastSeen.store(watch_impl::NowNanos()); }

std::chrono::nanoseconds ProbeCounts::QuietFor() const {
  return std::chrono::nanoseconds(watch_impl::NowNanos() - lastSeen.load());
}

runlog::StatusCounts ProbeCounts::Status() const {
  return runlog::StatusCounts{status[0].load(), status[1].load(), status[2].load(),
                              status[3].load(), status[4].load()};
}

std::vector<LiveSignal> ProbeCounts::observe(const model::Observation& o) {
  touch();
  requests.fetch_add(1);
  if (o.control) return {};
  const bool errored = !o.error.empty();
  if (errored || o.status < 200 || o.status > 599) {
    status[4].fetch_add(1);
  } else {
    status[o.status / 100 - 2].fetch_add(1);
  }
  bool failing = errored || o.status < 200 || o.status >= 500 ||
                 (o.status >= 400 && expect_.count(o.status) == 0);
  std::string key;
  if (errored) {
    key = "error:" + (o.kind.empty() ? model::transportKindOf(Error(o.error)) : o.kind);
  } else {
    key = std::to_string(o.status);
  }
  std::vector<LiveSignal> out;
  std::lock_guard<std::mutex> lock(mu_);
  int64_t n = ++observed_;
  if (failing) {
    ++streak_;
    if (key_.empty()) {
      key_ = key;
    } else if (key != key_) {
      uniform_ = false;
    }
  } else {
    streak_ = 0;
    uniform_ = false;
  }
  if (uniform_ && !key_.empty() && n >= 20 && fired_.insert("all-same-error").second) {
    std::string what = key_.rfind("error:", 0) == 0
                           ? "a request error (" + key_.substr(6) + ")"
                           : "status " + key_;
    out.push_back({"all-same-error", "block",
                   clipText(Sprintf("all %d requests failed the same way: %s", n, what), 300)});
  }
  if (streak_ >= 10 && fired_.insert("consecutive-failures").second) {
    out.push_back({"consecutive-failures", "monitor", Sprintf("%d requests in a row failed", streak_)});
  }
  return out;
}

std::optional<LiveSignal> finishSignal(const model::ProbeResult* value, const model::Probe& probe) {
  std::optional<model::Rule> rule = model::ruleOf(probe);
  if (!rule) return std::nullopt;
  model::Counters c = model::countersOf(value);
  if (!probe.run.empty() && rule->counter == "examined" &&
      model::CounterValue(c, "examined") == 1 && rule->answered_at > 1) {
    return LiveSignal{"one-source", "monitor",
                      Sprintf("one source was read, and the answer needs %d", rule->answered_at)};
  }
  if (model::CounterValue(c, rule->counter) == 0) {
    if (rule->counter == "checked") return LiveSignal{"nothing-checked", "monitor", "no item was checked"};
    return LiveSignal{"nothing-read", "monitor", "nothing was read for the answer"};
  }
  return std::nullopt;
}

HostLimit::HostLimit(int slots, int rate)
    : free_(slots), tokens_(rate), rate_(rate), last_(std::chrono::steady_clock::now()) {}

Result<std::function<void()>> HostLimit::gate(const Context& ctx) {
  auto give_back = [this](bool token) {
    std::lock_guard<std::mutex> l(mu_);
    ++free_;
    if (token) tokens_ += 1;
    cv_.notify_all();
  };
  std::chrono::duration<double> wait(0);
  {
    // The context's end wakes the wait for a slot.
    auto reg = ctx.OnDone([this] {
      std::lock_guard<std::mutex> l(mu_);
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return free_ > 0 || ctx.Done(); });
    if (ctx.Done()) return *ctx.Err();
    --free_;
    // Take one token, refilling the bucket for the time that passed; a token not there yet
    // is waited for below.
    auto now = std::chrono::steady_clock::now();
    tokens_ = std::min(rate_, tokens_ + rate_ * std::chrono::duration<double>(now - last_).count());
    last_ = now;
    tokens_ -= 1;
    if (tokens_ < 0) wait = std::chrono::duration<double>(-tokens_ / rate_);
  }
  if (wait.count() > 0) {
    auto d = std::chrono::duration_cast<Context::Clock::duration>(wait);
    auto deadline = ctx.Deadline();
    if (deadline && Context::Clock::now() + d > *deadline) {
      give_back(true);
      return Error("rate: waiting for the next request would pass the context's deadline");
    }
    if (ctx.Sleep(d)) {
      give_back(true);
      return *ctx.Err();
    }
  }
  return std::function<void()>([give_back] { give_back(false); });
}

}  // namespace vexa::discovery::run
