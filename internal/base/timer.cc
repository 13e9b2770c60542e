// One-shot timers on one shared timer thread.
#include "internal/base/timer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace vexa {

namespace timer_detail {
using Queue = std::multimap<OneShotTimer::Clock::time_point, std::weak_ptr<OneShotTimer::State>>;
}  // namespace timer_detail

struct OneShotTimer::State {
  std::function<void()> fn;
  // Guarded by the scheduler's lock. An armed timer has exactly one queue entry, so a timer
  // reset on every piece of a large upload keeps the queue at one entry per timer.
  bool armed = false;
  timer_detail::Queue::iterator entry;
  bool fired = false;
  bool running = false;
};

namespace timer_detail {

class Scheduler {
 public:
  void Arm(const std::shared_ptr<OneShotTimer::State>& s, OneShotTimer::Clock::time_point when) {
    std::lock_guard lk(mu_);
    Unqueue(*s);
    s->armed = true;
    s->fired = false;
    s->entry = queue_.emplace(when, s);
    if (!started_) {
      started_ = true;
      std::thread([this] { Run(); }).detach();
    }
    cv_.notify_all();
  }

  bool Disarm(const std::shared_ptr<OneShotTimer::State>& s) {
    std::lock_guard lk(mu_);
    const bool was = s->armed;
    Unqueue(*s);
    return was;
  }

  bool Fired(const std::shared_ptr<OneShotTimer::State>& s) {
    std::lock_guard lk(mu_);
    return s->fired;
  }

  // Disarms and waits until the function is not running on the timer thread.
  void Close(const std::shared_ptr<OneShotTimer::State>& s) {
    std::unique_lock lk(mu_);
    Unqueue(*s);
    if (run_thread_ == std::this_thread::get_id()) return;  // closed from its own function
    done_.wait(lk, [&] { return !s->running; });
  }

 private:
  void Unqueue(OneShotTimer::State& s) {
    if (s.armed) queue_.erase(s.entry);
    s.armed = false;
  }

  void Run() {
    std::unique_lock lk(mu_);
    run_thread_ = std::this_thread::get_id();
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto first = queue_.begin();
      if (OneShotTimer::Clock::now() < first->first) {
        const auto when = first->first;
        cv_.wait_until(lk, when);
        continue;
      }
      std::shared_ptr<OneShotTimer::State> s = first->second.lock();
      queue_.erase(first);
      if (!s) continue;
      s->armed = false;
      s->fired = true;
      s->running = true;
      lk.unlock();
      s->fn();
      lk.lock();
      s->running = false;
      done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable done_;
  Queue queue_;
  bool started_ = false;
  std::thread::id run_thread_;
};

// Never destroyed: the detached thread may still be waiting when the process exits.
Scheduler& Shared() {
  static auto* s = new Scheduler;
  return *s;
}

}  // namespace timer_detail

OneShotTimer::OneShotTimer(std::function<void()> fn) : s_(std::make_shared<State>()) {
  s_->fn = std::move(fn);
}

OneShotTimer::~OneShotTimer() { timer_detail::Shared().Close(s_); }

void OneShotTimer::Reset(Clock::duration after) {
  timer_detail::Shared().Arm(s_, Clock::now() + after);
}

bool OneShotTimer::Stop() { return timer_detail::Shared().Disarm(s_); }

bool OneShotTimer::Fired() const { return timer_detail::Shared().Fired(s_); }

}  // namespace vexa
