// Cancellation tree and deadlines behind Context.
//
// Every context is a State guarded by its own mutex. A child registers a callback with its
// parent, so ending the parent ends the child; the child unregisters when it goes away, so
// long-lived parents do not collect dead children. Deadlines cost no thread: Done(), Err(),
// Sleep() and Wait() compare against the clock themselves. Only an OnDone callback on a
// context with a deadline needs someone to notice the deadline passing; one shared timer
// thread, started on first need, does that for all contexts.
#include "internal/base/context.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace vexa {

// One value of the chain; the chain is shared by a context and every context made below it.
struct ValueNode {
  const ContextKey* key;
  std::shared_ptr<const void> value;
  std::shared_ptr<const ValueNode> next;
};

struct Context::State : std::enable_shared_from_this<Context::State> {
  // The root never ends; it keeps no callbacks. Nor do contexts made by WithoutCancel.
  bool never_done = false;
  // The values of this context, the nearest first; fixed at creation.
  std::shared_ptr<const ValueNode> values;
  // The earliest deadline along the chain; fixed at creation.
  std::optional<Clock::time_point> deadline;
  // The cause recorded when this context's own deadline passes (kErrDeadlineExceeded when
  // none was given).
  std::optional<Error> deadline_cause;
  // Set when the deadline is an ancestor's: then the ancestor ends first and this context
  // takes its error and cause, as it would have if the ancestor had been watched.
  std::shared_ptr<State> deadline_owner;

  std::mutex mu;
  std::condition_variable cv;  // signalled when the state ends and after each callback
  bool done = false;
  std::optional<Error> err;
  std::optional<Error> cause;  // set together with err
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t next_id = 1;
  uint64_t running_id = 0;  // the callback being run by End(), 0 when none
  std::thread::id running_thread;
  bool timer_armed = false;

  // Unregisters from the parent, so a parent that lives long does not collect dead children.
  std::function<void()> unregister_from_parent;
  ~State() {
    if (unregister_from_parent) unregister_from_parent();
  }

  // Ends the state with `e` and `why` (`e` itself when none) unless it has ended already, then
  // runs the callbacks one at a time outside the lock.
  void End(const Error& e, const std::optional<Error>& why = std::nullopt) {
    std::unique_lock lk(mu);
    if (done) return;
    done = true;
    err = e;
    cause = why ? *why : e;
    cv.notify_all();
    if (timer_armed) {
      // The timer need not keep this state's memory until a deadline that no longer matters.
      lk.unlock();
      ForgetTimer();
      lk.lock();
    }
    while (!callbacks.empty()) {
      auto it = callbacks.begin();
      running_id = it->first;
      running_thread = std::this_thread::get_id();
      {
        std::function<void()> fn = std::move(it->second);
        callbacks.erase(it);
        lk.unlock();
        try {
          fn();
        } catch (...) {
          // A throwing callback must not stop the others nor take the process down.
        }
      }
      lk.lock();
      running_id = 0;
      cv.notify_all();
    }
  }

  void ForgetTimer();

  // Ends the state when its deadline has passed.
  void MaybeExpire() {
    if (!deadline) return;
    {
      std::lock_guard lk(mu);
      if (done || Clock::now() < *deadline) return;
    }
    if (deadline_owner) {
      // The owner's end reaches this state through its callback; should that callback still
      // be running on another thread, take the owner's error and cause here.
      deadline_owner->MaybeExpire();
      std::optional<Error> owner_err, owner_cause;
      {
        std::lock_guard lk(deadline_owner->mu);
        owner_err = deadline_owner->err;
        owner_cause = deadline_owner->cause;
      }
      if (owner_err) {
        End(*owner_err, owner_cause);
        return;
      }
    }
    End(Error(kErrDeadlineExceeded), deadline_cause);
  }

  // Adds a callback; 0 when it was not stored (the state had ended and `fn` ran here, or it
  // can never end). `arm` asks the timer thread to watch the deadline for it.
  uint64_t AddCallback(std::function<void()> fn, bool arm);

  void Unregister(uint64_t id) {
    std::function<void()> dropped;
    std::unique_lock lk(mu);
    if (auto it = callbacks.find(id); it != callbacks.end()) {
      dropped = std::move(it->second);
      callbacks.erase(it);
    }
    if (running_id == id && running_thread != std::this_thread::get_id()) {
      cv.wait(lk, [&] { return running_id != id; });
    }
    lk.unlock();
    // `dropped` dies here, outside the lock: what it captured may be a child context whose
    // destruction unregisters from this very state.
  }
};

namespace context_detail {

// The one thread that ends contexts whose deadline passes while callbacks wait on them.
class DeadlineTimer {
 public:
  void Add(Context::Clock::time_point when, std::weak_ptr<Context::State> s) {
    std::lock_guard lk(mu_);
    queue_.emplace(when, std::move(s));
    if (!started_) {
      started_ = true;
      std::thread([this] { Run(); }).detach();
    }
    cv_.notify_one();
  }

  // Drops the entry of `s` (compared by owner, without taking a reference that could end up
  // being the last one and destroy a state under this lock).
  void Remove(Context::Clock::time_point when, const std::weak_ptr<Context::State>& s) {
    std::lock_guard lk(mu_);
    auto [first, last] = queue_.equal_range(when);
    for (auto it = first; it != last; ++it) {
      if (!it->second.owner_before(s) && !s.owner_before(it->second)) {
        queue_.erase(it);
        return;
      }
    }
  }

 private:
  void Run() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto first = queue_.begin();
      if (Context::Clock::now() < first->first) {
        // Wait on a copy: the wait releases the lock, and another thread's Remove may erase
        // this very entry meanwhile. The loop looks at the queue afresh after every wake-up.
        const Context::Clock::time_point when = first->first;
        cv_.wait_until(lk, when);
        continue;
      }
      std::weak_ptr<Context::State> w = std::move(first->second);
      queue_.erase(first);
      lk.unlock();
      if (auto s = w.lock()) s->MaybeExpire();
      lk.lock();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Context::Clock::time_point, std::weak_ptr<Context::State>> queue_;
  bool started_ = false;
};

// Never destroyed: the detached thread may still be waiting when the process exits.
DeadlineTimer& Timer() {
  static auto* timer = new DeadlineTimer;
  return *timer;
}

// A child of `parent`, linked so that the parent's end reaches it. It has the earlier of its
// own deadline (with its cause) and the parent's.
std::shared_ptr<Context::State> NewChild(const std::shared_ptr<Context::State>& parent,
                                         std::optional<Context::Clock::time_point> deadline,
                                         std::optional<Error> deadline_cause) {
  auto child = std::make_shared<Context::State>();
  child->values = parent->values;
  child->deadline = parent->deadline;
  if (deadline && (!child->deadline || *deadline <= *child->deadline)) {
    child->deadline = deadline;
    child->deadline_cause = std::move(deadline_cause);
  } else if (child->deadline) {
    child->deadline_owner = parent;
  }
  // Parent and child are linked before the child is handed out, so no cancel can be missed.
  Context::State* p = parent.get();
  std::weak_ptr<Context::State> weak_child = child;
  uint64_t id = p->AddCallback(
      [weak_child, p] {
        auto c = weak_child.lock();
        if (!c) return;
        std::optional<Error> why, cause;
        {
          std::lock_guard lk(p->mu);
          why = p->err;
          cause = p->cause;
        }
        c->End(why ? *why : Error(kErrCanceled), cause);
      },
      /*arm=*/false);
  if (id != 0) {
    child->unregister_from_parent = [wp = std::weak_ptr<Context::State>(parent), id] {
      if (auto s = wp.lock()) s->Unregister(id);
    };
  }
  child->MaybeExpire();
  return child;
}

std::optional<Context::Clock::time_point> OwnDeadline(Context::Clock::time_point deadline) {
  if (deadline == Context::Clock::time_point::max()) return std::nullopt;
  return deadline;
}

}  // namespace context_detail

void Context::State::ForgetTimer() { context_detail::Timer().Remove(*deadline, weak_from_this()); }

uint64_t Context::State::AddCallback(std::function<void()> fn, bool arm) {
  if (never_done) return 0;
  MaybeExpire();
  std::unique_lock lk(mu);
  if (done) {
    lk.unlock();
    fn();
    return 0;
  }
  uint64_t id = next_id++;
  callbacks.emplace(id, std::move(fn));
  bool start_timer = arm && deadline && !timer_armed;
  if (start_timer) timer_armed = true;
  lk.unlock();
  if (start_timer) context_detail::Timer().Add(*deadline, weak_from_this());
  return id;
}

Context Context::Background() {
  static auto* root = [] {
    auto s = new std::shared_ptr<State>(std::make_shared<State>());
    (*s)->never_done = true;
    return s;
  }();
  return Context(*root);
}

bool Context::Done() const {
  if (s_->never_done) return false;
  s_->MaybeExpire();
  std::lock_guard lk(s_->mu);
  return s_->done;
}

std::optional<Error> Context::Err() const {
  if (s_->never_done) return std::nullopt;
  s_->MaybeExpire();
  std::lock_guard lk(s_->mu);
  return s_->err;
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return s_->deadline; }

bool Context::Sleep(Clock::duration d) const {
  auto now = Clock::now();
  // Saturate instead of overflowing for "sleep forever" durations.
  auto end = d >= Clock::time_point::max() - now ? Clock::time_point::max() : now + d;
  std::unique_lock lk(s_->mu);
  for (;;) {
    if (s_->done) return true;
    now = Clock::now();
    if (s_->deadline && now >= *s_->deadline) {
      lk.unlock();
      s_->MaybeExpire();
      return true;
    }
    if (now >= end) return false;
    auto wake = s_->deadline && *s_->deadline < end ? *s_->deadline : end;
    if (wake == Clock::time_point::max()) {
      s_->cv.wait(lk);
    } else {
      s_->cv.wait_until(lk, wake);
    }
  }
}

void Context::Wait() const { Sleep(Clock::duration::max()); }

Context::Registration Context::OnDone(std::function<void()> fn) const {
  uint64_t id = s_->AddCallback(std::move(fn), /*arm=*/true);
  Registration r;
  if (id != 0) {
    r.unregister_ = [w = std::weak_ptr<State>(s_), id] {
      if (auto s = w.lock()) s->Unregister(id);
    };
  }
  return r;
}

Context::Registration::Registration(Registration&& other) noexcept
    : unregister_(std::exchange(other.unregister_, nullptr)) {}

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    if (unregister_) unregister_();
    unregister_ = std::exchange(other.unregister_, nullptr);
  }
  return *this;
}

Context::Registration::~Registration() {
  if (unregister_) unregister_();
}

std::pair<Context, std::function<void()>> WithCancel(const Context& parent) {
  return WithDeadline(parent, Context::Clock::time_point::max());
}

std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                       Context::Clock::time_point deadline) {
  auto child =
      context_detail::NewChild(parent.s_, context_detail::OwnDeadline(deadline), std::nullopt);
  std::function<void()> cancel = [child] { child->End(Error(kErrCanceled)); };
  return {Context(std::move(child)), std::move(cancel)};
}

std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent) {
  auto child = context_detail::NewChild(parent.s_, std::nullopt, std::nullopt);
  CancelCauseFunc cancel = [child](std::optional<Error> cause) {
    child->End(Error(kErrCanceled), cause);
  };
  return {Context(std::move(child)), std::move(cancel)};
}

std::pair<Context, std::function<void()>> WithDeadlineCause(const Context& parent,
                                                            Context::Clock::time_point deadline,
                                                            Error cause) {
  auto child =
      context_detail::NewChild(parent.s_, context_detail::OwnDeadline(deadline), std::move(cause));
  std::function<void()> cancel = [child] { child->End(Error(kErrCanceled)); };
  return {Context(std::move(child)), std::move(cancel)};
}

std::pair<Context, std::function<void()>> WithTimeout(const Context& parent,
                                                      Context::Clock::duration timeout) {
  auto now = Context::Clock::now();
  if (timeout >= Context::Clock::time_point::max() - now) return WithCancel(parent);
  return WithDeadline(parent, now + timeout);
}

std::pair<Context, std::function<void()>> WithTimeoutCause(const Context& parent,
                                                           Context::Clock::duration timeout,
                                                           Error cause) {
  auto now = Context::Clock::now();
  if (timeout >= Context::Clock::time_point::max() - now) return WithCancel(parent);
  return WithDeadlineCause(parent, now + timeout, std::move(cause));
}

std::shared_ptr<const void> Context::Value(const ContextKey& key) const {
  for (const ValueNode* n = s_->values.get(); n != nullptr; n = n->next.get()) {
    if (n->key == &key) return n->value;
  }
  return nullptr;
}

Context WithValue(const Context& parent, const ContextKey& key, std::shared_ptr<const void> value) {
  auto child = context_detail::NewChild(parent.s_, std::nullopt, std::nullopt);
  child->values = std::make_shared<const ValueNode>(ValueNode{&key, std::move(value), parent.s_->values});
  return Context(std::move(child));
}

Context WithoutCancel(const Context& parent) {
  auto s = std::make_shared<Context::State>();
  s->never_done = true;
  s->values = parent.s_->values;
  return Context(std::move(s));
}

std::optional<Error> Cause(const Context& ctx) {
  if (ctx.s_->never_done) return std::nullopt;
  ctx.s_->MaybeExpire();
  std::lock_guard lk(ctx.s_->mu);
  return ctx.s_->cause;
}

}  // namespace vexa
