// TaskGroup: run a set of tasks concurrently, wait for all of them and get the first failure.
//
//   TaskGroup g(ctx);            // g.context() ends when a task fails or Wait returns
//   g.SetLimit(4);               // at most four at a time; Go blocks while four run
//   for (auto& item : items) g.Go([&, item] { return Examine(g.context(), item); });
//   VEXA_CHECK(g.Wait());
#pragma once

#include <functional>
#include <memory>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace vexa {

class TaskGroup {
 public:
  using Task = std::function<Result<void>()>;

  // A group without a context of its own: failures are only collected.
  TaskGroup();
  // A group whose context() is a child of `parent`, cancelled by the first failure and when
  // Wait returns, so that the other tasks can stop early.
  explicit TaskGroup(const Context& parent);
  // Waits for the tasks still running.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // At most `n` tasks run at a time; 0 or less means no limit. Takes effect for later Go calls.
  void SetLimit(int n);

  // Starts `task` on a thread of its own, first waiting for a free slot when at the limit.
  void Go(Task task);
  // Starts `task` only when a slot is free; false (and nothing started) otherwise.
  bool TryGo(Task task);

  // Waits for every task started so far and returns the first failure. A task that throws
  // counts as failed with the exception's message.
  Result<void> Wait();

  // The group's context (Background when the group has none).
  const Context& context() const;

  struct Impl;

 private:
  void Start(Task task);
  std::shared_ptr<Impl> impl_;
};

}  // namespace vexa
