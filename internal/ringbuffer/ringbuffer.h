// The tail of a started service's output: the last N writes, so that the console can show
// why a service failed to start after its process has ended.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::ringbuffer {

// Keeps the last `entries` writes; each write is one entry, whatever lines it holds. One
// writer at a time, and Lines is read only after the writer has finished.
class RingBuffer {
 public:
  explicit RingBuffer(size_t entries);

  // Takes the bytes as one entry; a closed buffer takes nothing. Never fails.
  size_t Write(std::string_view data);
  // The kept writes, oldest first; empty entries skipped.
  std::vector<std::string> Lines() const;
  // Drops everything; the buffer keeps nothing from then on.
  void Close();
  // True while the buffer has entries (made with some and not closed), written or not.
  bool NonEmpty() const;

 private:
  std::vector<std::optional<std::string>> ring_;
  size_t pos_ = 0;
};

}  // namespace vexa::ringbuffer
