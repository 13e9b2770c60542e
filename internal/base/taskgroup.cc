// Bounded task groups: one detached thread per task, joined through a counter, so that a
// group can run any number of tasks without keeping finished threads around.
#include "internal/base/taskgroup.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vexa {

struct TaskGroup::Impl {
  Context ctx = Context::Background();
  std::function<void()> cancel;  // null without a context of the group's own

  std::mutex mu;
  std::condition_variable changed;  // a task finished
  int limit = 0;
  int running = 0;
  std::optional<Error> first_err;

  bool HasSlot() const { return limit <= 0 || running < limit; }

  void Finish(Result<void> r) {
    std::function<void()> cancel_now;
    {
      std::lock_guard lk(mu);
      if (!r.ok() && !first_err) {
        first_err = r.error();
        cancel_now = cancel;
      }
    }
    // Cancelling runs callbacks of the context's waiters; do it outside the group's lock.
    if (cancel_now) cancel_now();
    std::lock_guard lk(mu);
    --running;
    changed.notify_all();
  }
};

TaskGroup::TaskGroup() : impl_(std::make_shared<Impl>()) {}

TaskGroup::TaskGroup(const Context& parent) : impl_(std::make_shared<Impl>()) {
  auto [ctx, cancel] = WithCancel(parent);
  impl_->ctx = std::move(ctx);
  impl_->cancel = std::move(cancel);
}

TaskGroup::~TaskGroup() { (void)Wait(); }

void TaskGroup::SetLimit(int n) {
  std::lock_guard lk(impl_->mu);
  impl_->limit = n;
}

const Context& TaskGroup::context() const { return impl_->ctx; }

void TaskGroup::Go(Task task) {
  {
    std::unique_lock lk(impl_->mu);
    impl_->changed.wait(lk, [&] { return impl_->HasSlot(); });
    ++impl_->running;
  }
  Start(std::move(task));
}

bool TaskGroup::TryGo(Task task) {
  {
    std::lock_guard lk(impl_->mu);
    if (!impl_->HasSlot()) return false;
    ++impl_->running;
  }
  Start(std::move(task));
  return true;
}

void TaskGroup::Start(Task task) {
  std::thread([impl = impl_, task = std::move(task)]() mutable {
    std::optional<Result<void>> r;
    try {
      r.emplace(task());
    } catch (const std::exception& e) {
      r.emplace(Error(std::string("task failed: ") + e.what()));
    } catch (...) {
      r.emplace(Error("task failed"));
    }
    task = nullptr;  // drop captures before the group can be seen as finished
    impl->Finish(std::move(*r));
  }).detach();
}

Result<void> TaskGroup::Wait() {
  std::optional<Error> err;
  {
    std::unique_lock lk(impl_->mu);
    impl_->changed.wait(lk, [&] { return impl_->running == 0; });
    err = impl_->first_err;
  }
  if (impl_->cancel) impl_->cancel();
  if (err) return *err;
  return Ok();
}

}  // namespace vexa
