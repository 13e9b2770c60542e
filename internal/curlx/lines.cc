// Line-delimited bodies and server-sent events read as they arrive, so that a long-lived
// stream is acted on event by event instead of when it ends.
#include <charconv>

#include "internal/base/format.h"
#include "internal/curlx/curlx.h"

namespace vexa::curlx {

Result<void> LineReader::Emit(std::string_view line) {
  if (line.size() > max_) return Errorf("a line longer than %d bytes", max_).WithId(kErrLineTooLong);
  return fn_(line);
}

Result<void> LineReader::Feed(std::string_view chunk) {
  if (skip_lf_ && !chunk.empty()) {
    skip_lf_ = false;
    if (chunk.front() == '\n') chunk.remove_prefix(1);
  }
  while (!chunk.empty()) {
    size_t end = cr_ends_line_ ? chunk.find_first_of("\r\n") : chunk.find('\n');
    if (end == std::string_view::npos) {
      // Held until its end arrives; the limit is checked now so that a server that never
      // ends a line cannot make the reader hold more than it allows (one more byte for a
      // "\r" whose "\n" is still to come).
      if (partial_.size() + chunk.size() > max_ + 1) {
        return Errorf("a line longer than %d bytes", max_).WithId(kErrLineTooLong);
      }
      partial_.append(chunk);
      return Ok();
    }
    bool cr = chunk[end] == '\r';
    std::string_view piece = chunk.substr(0, end);
    chunk.remove_prefix(end + 1);
    if (cr) {
      if (chunk.empty()) {
        skip_lf_ = true;
      } else if (chunk.front() == '\n') {
        chunk.remove_prefix(1);
      }
    }
    Result<void> r = Ok();
    if (partial_.empty()) {
      if (!cr && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      r = Emit(piece);
    } else {
      partial_.append(piece);
      if (!cr && !partial_.empty() && partial_.back() == '\r') partial_.pop_back();
      std::string line = std::move(partial_);
      partial_.clear();
      r = Emit(line);
    }
    if (!r.ok()) return r;
  }
  return Ok();
}

Result<void> LineReader::Finish() {
  skip_lf_ = false;
  if (partial_.empty()) return Ok();
  std::string line = std::move(partial_);
  partial_.clear();
  return Emit(line);
}

EventReader::EventReader(size_t max, EventFn fn)
    : max_(max),
      fn_(std::move(fn)),
      lines_(max, [this](std::string_view line) { return Line(line); }, true) {}

Result<void> EventReader::Line(std::string_view line) {
  if (!started_) {
    started_ = true;
    if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);  // a byte order mark
  }
  if (line.empty()) {
    if (data_.empty()) {
      event_.clear();
      return Ok();
    }
    Event ev;
    ev.event = std::move(event_);
    ev.data = std::move(data_);
    ev.data.pop_back();  // the line feed after the last data line
    ev.id = id_;
    ev.retry_ms = retry_ms_;
    event_.clear();
    data_.clear();
    return fn_(ev);
  }
  if (line.front() == ':') return Ok();  // a comment, often a keep-alive
  std::string_view field = line, value;
  if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "event") {
    event_ = std::string(value);
  } else if (field == "data") {
    if (data_.size() + value.size() + 1 > max_ + 1) {
      return Errorf("an event longer than %d bytes", max_).WithId(kErrLineTooLong);
    }
    data_.append(value);
    data_.push_back('\n');
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) id_ = std::string(value);
  } else if (field == "retry") {
    int64_t ms = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    if (ec == std::errc() && end == value.data() + value.size() && !value.empty() &&
        value.front() != '-') {
      retry_ms_ = ms;
    }
  }
  return Ok();
}

}  // namespace vexa::curlx
