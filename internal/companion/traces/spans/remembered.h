// A cache of what was derived from a trace, kept while the trace's listing state (its newest
// span end and its span count) stays the same: scanning and re-scanning the store's newest
// traces then reads and derives each trace once. Bounded by estimated bytes and by count, the
// least recently used entry leaving first.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "internal/companion/traces/spans/spans.h"

namespace vexa::companion::traces::spans {

inline constexpr size_t kMaxRememberedEntries = 10000;

template <typename T>
class Remembered {
 public:
  // `budget` is read at every Put; `size` estimates a value's bytes.
  Remembered(std::function<int64_t()> budget, std::function<int64_t(const T&)> size)
      : budget_(std::move(budget)), size_(std::move(size)) {}

  // The value derived for this listing state of the trace.
  std::optional<T> Get(const StoredTrace& trace) {
    std::lock_guard lock(mu_);
    auto it = by_id_.find(trace.ID);
    if (it == by_id_.end()) return std::nullopt;
    const Entry& e = *it->second;
    if (e.trace.At != trace.At || e.trace.Spans != trace.Spans) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return e.value;
  }

  void Put(const StoredTrace& trace, T value) {
    std::lock_guard lock(mu_);
    if (auto it = by_id_.find(trace.ID); it != by_id_.end()) {
      bytes_ -= it->second->size;
      order_.erase(it->second);
      by_id_.erase(it);
    }
    int64_t size = size_(value);
    int64_t budget = budget_();
    if (size > budget) return;
    while (!order_.empty() && (order_.size() >= kMaxRememberedEntries || bytes_ + size > budget)) {
      bytes_ -= order_.back().size;
      by_id_.erase(order_.back().trace.ID);
      order_.pop_back();
    }
    order_.push_front(Entry{trace, std::move(value), size});
    by_id_[trace.ID] = order_.begin();
    bytes_ += size;
  }

  // For tests and measurements.
  size_t entries() {
    std::lock_guard lock(mu_);
    return order_.size();
  }
  int64_t bytes() {
    std::lock_guard lock(mu_);
    return bytes_;
  }

 private:
  struct Entry {
    StoredTrace trace;
    T value;
    int64_t size = 0;
  };
  std::function<int64_t()> budget_;
  std::function<int64_t(const T&)> size_;
  std::mutex mu_;
  int64_t bytes_ = 0;
  std::list<Entry> order_;
  std::unordered_map<std::string, typename std::list<Entry>::iterator> by_id_;
};

}  // namespace vexa::companion::traces::spans
