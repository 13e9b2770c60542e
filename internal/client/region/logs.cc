// Reading a log stream line by line, and the follower that reopens a broken stream.
#include "internal/client/region/logs.h"

#include <algorithm>
#include <cstdio>

#include "internal/base/format.h"
#include "internal/base/timefmt.h"

namespace vexa::client::region {

namespace {

// A line longer than this is handed over in pieces rather than held without bound.
constexpr size_t kMaxLine = 1 << 20;

K8sLogEntry ParseLine(std::string line) {
  K8sLogEntry e;
  size_t blank = line.find(' ');
  std::string_view first = blank == std::string::npos ? std::string_view(line) : std::string_view(line).substr(0, blank);
  auto t = ParseRFC3339(first);
  e.Timestamp = t.ok() ? *t : std::chrono::system_clock::now();
  e.Message = blank == std::string::npos ? std::move(line) : line.substr(blank + 1);
  return e;
}

}  // namespace

K8sLogLineReader::K8sLogLineReader(std::unique_ptr<Stream> stream, Time start)
    : stream_(std::move(stream)), last_(start) {}

K8sLogLineReader::~K8sLogLineReader() { (void)Close(); }

Result<void> K8sLogLineReader::Close() {
  std::lock_guard lk(mu_);
  if (closed_) return Ok();
  closed_ = true;
  if (stream_) stream_->Close();
  return Ok();
}

bool K8sLogLineReader::IsClosed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

Time K8sLogLineReader::LastReadTime() const {
  std::lock_guard lk(mu_);
  return last_;
}

Result<std::optional<K8sLogEntry>> K8sLogLineReader::ReadNextEntry() {
  std::lock_guard lk(mu_);
  for (;;) {
    if (closed_) return std::optional<K8sLogEntry>();
    size_t end = buf_.find('\n');
    std::string line;
    if (end != std::string::npos) {
      line = buf_.substr(0, end + 1);
      buf_.erase(0, end + 1);
    } else if (buf_.size() >= kMaxLine || (ended_ && !buf_.empty())) {
      // The last line of a stream need not end in a line end; it is an entry all the same.
      line = std::move(buf_);
      buf_.clear();
    } else if (ended_) {
      return Error(kErrEndOfStream);
    } else {
      auto chunk = stream_->Read();
      if (!chunk.ok()) return chunk.error();
      if (chunk->empty()) {
        ended_ = true;
      } else {
        buf_ += *chunk;
      }
      continue;
    }
    K8sLogEntry e = ParseLine(std::move(line));
    last_ = e.Timestamp;
    return std::optional<K8sLogEntry>(std::move(e));
  }
}

std::unique_ptr<K8sLogLineReader> NewLineReader(std::unique_ptr<Stream> stream) {
  return std::make_unique<K8sLogLineReader>(std::move(stream), Time{});
}

std::unique_ptr<K8sLogLineReader> ContinuationLineReader(std::unique_ptr<Stream> stream, Time since) {
  return std::make_unique<K8sLogLineReader>(std::move(stream), since);
}

std::chrono::milliseconds ReconnectDelay(std::chrono::milliseconds backoff, int attempt) {
  int64_t n = int64_t{1} << std::clamp(attempt, 0, 30);
  return n <= 1 ? backoff : backoff * (n + 1);
}

bool k8sLogScanner::Scan() {
  if (reader_->IsClosed()) return false;
  lastEntry_.reset();
  lastError_.reset();
  auto next = reader_->ReadNextEntry();
  if (!next.ok()) {
    if (!Is(next.error(), kErrEndOfStream)) lastError_ = next.error();
    return false;
  }
  if (!next->has_value()) {
    (void)reader_->Close();
    return false;
  }
  lastEntry_ = std::move(**next);
  return true;
}

k8sFollowingLogScanner::~k8sFollowingLogScanner() {
  if (cancel_) cancel_();
}

void k8sFollowingLogScanner::Cancel() {
  // The context first: it ends a read that holds the line reader's lock, which Close needs.
  if (cancel_) cancel_();
  auto closed = scanner_.Close();
  if (!closed.ok()) {
    Printf("Error closing log reader: %v\n", closed.error());
    std::fflush(stdout);
  }
}

Result<void> k8sFollowingLogScanner::ReconnectStream() {
  (void)scanner_.reader().Close();
  Time since = scanner_.reader().LastReadTime();
  VEXA_TRY(auto stream, recreateFn_(since));
  scanner_.Replace(ContinuationLineReader(std::move(stream), since));
  return Ok();
}

Result<void> k8sFollowingLogScanner::RecreateStream() {
  (void)scanner_.reader().Close();
  Time since = scanner_.reader().LastReadTime();
  for (int attempt = 0;;) {
    if (ctx_.Done()) {
      std::fputs("Context done, stopping reconnect attempts.\n", stderr);
      break;
    }
    if (attempt >= maxFailures_) break;
    auto delay = ReconnectDelay(backoffTime_, attempt);
    Printf("Attempting log stream reconnect in %.0f seconds...\n",
           std::chrono::duration<double>(delay).count());
    std::fflush(stdout);
    if (ctx_.Sleep(delay)) continue;
    auto stream = recreateFn_(since);
    if (!stream.ok()) {
      ++attempt;
      continue;
    }
    scanner_.Replace(ContinuationLineReader(std::move(*stream), since));
    std::fputs("Log stream reconnected.", stdout);
    std::fflush(stdout);
    return Ok();
  }
  return kErrExhaustedReconnect;
}

}  // namespace vexa::client::region
