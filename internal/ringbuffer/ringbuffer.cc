// The output ring buffer.
#include "internal/ringbuffer/ringbuffer.h"

namespace vexa::ringbuffer {

RingBuffer::RingBuffer(size_t entries) : ring_(entries == 0 ? 1 : entries) {}

size_t RingBuffer::Write(std::string_view data) {
  if (ring_.empty()) return 0;
  ring_[pos_] = std::string(data);
  pos_ = (pos_ + 1) % ring_.size();
  return data.size();
}

std::vector<std::string> RingBuffer::Lines() const {
  std::vector<std::string> out;
  for (size_t k = 0; k < ring_.size(); ++k) {
    const auto& e = ring_[(pos_ + k) % ring_.size()];
    if (e) out.push_back(*e);
  }
  return out;
}

void RingBuffer::Close() {
  ring_.clear();
  ring_.shrink_to_fit();
  pos_ = 0;
}

bool RingBuffer::NonEmpty() const { return !ring_.empty(); }

}  // namespace vexa::ringbuffer
