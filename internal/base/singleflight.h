// SingleFlight: concurrent calls for the same key share one execution, so that many callers
// needing, say, a fresh access token cause one refresh, not one each.
//
//   SingleFlight<std::string, Token> refreshing;
//   Result<Token> t = refreshing.Do("access-token", [&] { return Refresh(); });
//
// A call made after the shared execution has finished starts a new one. DoContext lets a
// caller stop waiting when its context ends while the execution goes on for the others;
// WaitIdle joins whatever is still running (before the process exits, for instance).
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/result.h"

namespace vexa {

template <typename K, typename V>
class SingleFlight {
 public:
  using Fn = std::function<Result<V>()>;

  SingleFlight() : impl_(std::make_shared<Impl>()) {}
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;

  // Runs `fn` unless a call for `key` is already running, in which case it waits for that one
  // and returns its result. `joined` (optional) tells whether this call shared another's run.
  Result<V> Do(const K& key, Fn fn, bool* joined = nullptr) {
    std::unique_lock lk(impl_->mu);
    if (auto it = impl_->calls.find(key); it != impl_->calls.end()) {
      std::shared_ptr<Call> call = it->second;
      ++call->joined;
      if (joined) *joined = true;
      call->cv.wait(lk, [&] { return call->result.has_value(); });
      return *call->result;
    }
    if (joined) *joined = false;
    auto call = Start(key);
    lk.unlock();
    Run(impl_, key, call, std::move(fn));
    lk.lock();
    return *call->result;
  }

  // Like Do, but the execution runs on its own thread and the caller stops waiting when `ctx`
  // ends, with the context's error; the execution goes on and the other callers still get
  // its result.
  Result<V> DoContext(const Context& ctx, const K& key, Fn fn, bool* joined = nullptr) {
    std::shared_ptr<Call> call;
    {
      std::lock_guard lk(impl_->mu);
      if (auto it = impl_->calls.find(key); it != impl_->calls.end()) {
        call = it->second;
        ++call->joined;
        if (joined) *joined = true;
      } else {
        if (joined) *joined = false;
        call = Start(key);
        std::thread([impl = impl_, key, call, fn = std::move(fn)]() mutable {
          Run(impl, key, call, std::move(fn));
        }).detach();
      }
    }
    // Registered outside the lock: a context that has already ended runs it at once.
    auto ended = std::make_shared<bool>(false);
    Context::Registration reg = ctx.OnDone([impl = impl_, call, ended] {
      std::lock_guard lk(impl->mu);
      *ended = true;
      call->cv.notify_all();
    });
    std::unique_lock lk(impl_->mu);
    call->cv.wait(lk, [&] { return call->result.has_value() || *ended; });
    if (call->result) return *call->result;
    lk.unlock();
    std::optional<Error> err = ctx.Err();
    return err ? *err : Error(kErrCanceled);
  }

  // Waits until no execution is running, at most `timeout`; true when idle.
  bool WaitIdle(std::chrono::steady_clock::duration timeout) {
    std::unique_lock lk(impl_->mu);
    return impl_->idle.wait_for(lk, timeout, [&] { return impl_->running == 0; });
  }

  // True while an execution for `key` is running.
  bool InFlight(const K& key) const {
    std::lock_guard lk(impl_->mu);
    return impl_->calls.count(key) != 0;
  }

  // How many callers have joined the running execution for `key` (0 when none runs).
  int Joined(const K& key) const {
    std::lock_guard lk(impl_->mu);
    auto it = impl_->calls.find(key);
    return it == impl_->calls.end() ? 0 : it->second->joined;
  }

 private:
  struct Call {
    std::condition_variable cv;
    std::optional<Result<V>> result;
    int joined = 0;
  };
  // Shared with detached executions, which may outlive the SingleFlight itself.
  struct Impl {
    mutable std::mutex mu;
    std::condition_variable idle;
    std::map<K, std::shared_ptr<Call>> calls;
    int running = 0;
  };

  // Under impl_->mu.
  std::shared_ptr<Call> Start(const K& key) {
    auto call = std::make_shared<Call>();
    impl_->calls.emplace(key, call);
    ++impl_->running;
    return call;
  }

  static void Run(const std::shared_ptr<Impl>& impl, const K& key,
                  const std::shared_ptr<Call>& call, Fn fn) {
    std::optional<Result<V>> r;
    try {
      r.emplace(fn());
    } catch (const std::exception& e) {
      // Waiters must not hang on a call that threw; they all get its message instead.
      r.emplace(Error(std::string("single flight call failed: ") + e.what()));
    } catch (...) {
      r.emplace(Error("single flight call failed"));
    }
    fn = nullptr;  // release what the function captured before waking the waiters
    std::lock_guard lk(impl->mu);
    call->result = std::move(r);
    if (auto it = impl->calls.find(key); it != impl->calls.end() && it->second == call) {
      impl->calls.erase(it);
    }
    --impl->running;
    call->cv.notify_all();
    impl->idle.notify_all();
  }

  std::shared_ptr<Impl> impl_;
};

}  // namespace vexa
