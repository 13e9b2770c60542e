#include "internal/companion/recorded/recorded.h"

#include "internal/base/taskgroup.h"

namespace vexa::companion::recorded {

Result<void> Each(const Context& ctx, int n,
                  const std::function<Result<void>(const Context&, int)>& task) {
  TaskGroup group(ctx);
  group.SetLimit(kConcurrent);
  const Context& derived = group.context();
  bool stopped = false;
  for (int i = 0; i < n; ++i) {
    if (derived.Done()) {
      stopped = true;
      break;
    }
    group.Go([&task, &derived, i]() -> Result<void> { return task(derived, i); });
  }
  // Whether the context ended before the last task could start, read before Wait cancels it.
  std::optional<Error> early = stopped ? derived.Err() : std::nullopt;
  auto waited = group.Wait();
  if (!waited.ok()) return waited.error();
  if (early) return *early;
  return {};
}

}  // namespace vexa::companion::recorded
