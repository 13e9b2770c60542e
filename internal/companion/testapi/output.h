// The console output of one Maven test run: a bounded buffer that readers follow by offset
// while Maven still writes, and a live tally of passed, failed and skipped tests per class,
// counted from the line Surefire and Failsafe print when a test class has finished.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/companion/processes/command.h"

namespace vexa::companion::testapi {

struct ClassProgress {
  std::string cls;  // the qualified class name
  int64_t passed = 0, failed = 0, skipped = 0;
};

struct Progress {
  int64_t passed = 0, failed = 0, skipped = 0;
  std::vector<ClassProgress> classes;  // in the order the classes first reported
};

class Output : public processes::Writer {
 public:
  // Past kKeep bytes the oldest part is dropped down to the last kTrimTo bytes, so a trim
  // happens about once per MiB written rather than on every write.
  static constexpr size_t kKeep = 2 << 20;
  static constexpr size_t kTrimTo = 1 << 20;
  // A line still without its line feed past this size is counted as it stands.
  static constexpr size_t kMaxLine = 64 << 10;

  // `listed`: the qualified names whose class lines count.
  explicit Output(std::set<std::string> listed);

  // Maven's standard output and standard error; every byte is taken.
  void Write(std::string_view data) override;

  struct Chunk {
    std::string bytes;
    int64_t end = 0;  // counted from the first byte the run ever wrote
    bool done = false;
  };
  // The bytes from `offset` (clamped to what is kept) to the end. `done` is read together
  // with the bytes: a reader told `done` has everything once it has these bytes.
  Chunk From(int64_t offset) const;
  // A copy of the live counts.
  Progress progress() const;
  // Marks the run ended.
  void Close();

 private:
  void Add(std::string_view line);

  mutable std::mutex mu_;
  std::string tail_;
  int64_t start_ = 0;
  std::string partial_;
  std::set<std::string> listed_;
  std::map<std::string, size_t> at_;
  Progress progress_;
  bool done_ = false;
};

}  // namespace vexa::companion::testapi
