// Log lines of a pod's container and the project's service events, read one entry at a time:
// advance with Scan, take the entry with LogEntry, and when Scan answers false ask Err.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/client/region/rest.h"

namespace vexa::client::region {

using Time = std::chrono::system_clock::time_point;

// The end of a log stream; not a failure.
inline constexpr ErrorId kErrEndOfStream{"EOF"};

struct K8sLogEntry {
  Time Timestamp;
  // The text after the time, with its line end when the line had one.
  std::string Message;
};

// Splits an open log stream into entries. Each line is "<RFC 3339 time> <text>"; a line whose
// first word is not a time is taken whole with the time it was read. A last line without a
// line end is still an entry.
class K8sLogLineReader {
 public:
  K8sLogLineReader(std::unique_ptr<Stream> stream, Time start);
  ~K8sLogLineReader();

  // Closes the stream once; later calls do nothing.
  Result<void> Close();
  bool IsClosed() const;
  // The time of the last entry read, or the time the reader started from.
  Time LastReadTime() const;
  // The next entry; kErrEndOfStream at the end; nothing (and no error) once closed.
  Result<std::optional<K8sLogEntry>> ReadNextEntry();

 private:
  mutable std::mutex mu_;
  std::unique_ptr<Stream> stream_;
  bool closed_ = false;
  bool ended_ = false;
  Time last_;
  std::string buf_;
};

// A reader whose last read time starts at the Unix epoch.
std::unique_ptr<K8sLogLineReader> NewLineReader(std::unique_ptr<Stream> stream);
// A reader of a stream reopened from `since`.
std::unique_ptr<K8sLogLineReader> ContinuationLineReader(std::unique_ptr<Stream> stream, Time since);

class K8sLogReader {
 public:
  virtual ~K8sLogReader() = default;
  // The error of the last failed Scan other than the end of the stream.
  virtual std::optional<Error> Err() const = 0;
  // The current entry; valid after Scan answered true.
  virtual K8sLogEntry LogEntry() const = 0;
  virtual bool Scan() = 0;
};

class K8sLogFollowRetryReader : public K8sLogReader {
 public:
  // Ends the streams and closes the reader.
  virtual void Cancel() = 0;
  // Reopens the stream at once from the last read time.
  virtual Result<void> ReconnectStream() = 0;
  // Reopens the stream from the last read time with growing waits, announcing each attempt.
  virtual Result<void> RecreateStream() = 0;
};

inline constexpr ErrorId kErrExhaustedReconnect{"exhausted reconnect retries"};

// The wait before reconnection attempt `attempt` (from 0): `backoff` for the first, then
// `backoff` times 2^attempt + 1 (1, 3, 5, 9 seconds for a backoff of one second).
std::chrono::milliseconds ReconnectDelay(std::chrono::milliseconds backoff, int attempt);

// Opens a log stream again from a time.
using recreateFunc = std::function<Result<std::unique_ptr<Stream>>(Time since)>;

// One entry per line of one stream.
class k8sLogScanner : public K8sLogReader {
 public:
  explicit k8sLogScanner(std::unique_ptr<K8sLogLineReader> reader) : reader_(std::move(reader)) {}
  std::optional<Error> Err() const override { return lastError_; }
  K8sLogEntry LogEntry() const override { return lastEntry_ ? *lastEntry_ : K8sLogEntry{}; }
  bool Scan() override;
  Result<void> Close() { return reader_->Close(); }

 protected:
  std::unique_ptr<K8sLogLineReader> reader_;
  std::optional<K8sLogEntry> lastEntry_;
  std::optional<Error> lastError_;
};

class k8sFollowingLogScanner : public K8sLogFollowRetryReader {
 public:
  k8sFollowingLogScanner(std::unique_ptr<K8sLogLineReader> reader, recreateFunc recreate, int maxFailures,
                         std::chrono::milliseconds backoff, Context ctx, std::function<void()> cancel)
      : scanner_(std::move(reader)),
        recreateFn_(std::move(recreate)),
        maxFailures_(maxFailures),
        backoffTime_(backoff),
        ctx_(std::move(ctx)),
        cancel_(std::move(cancel)) {}
  ~k8sFollowingLogScanner() override;

  std::optional<Error> Err() const override { return scanner_.Err(); }
  K8sLogEntry LogEntry() const override { return scanner_.LogEntry(); }
  bool Scan() override { return scanner_.Scan(); }
  void Cancel() override;
  Result<void> ReconnectStream() override;
  Result<void> RecreateStream() override;

 private:
  struct Scanner : k8sLogScanner {
    using k8sLogScanner::k8sLogScanner;
    void Replace(std::unique_ptr<K8sLogLineReader> r) {
      reader_ = std::move(r);
      lastError_.reset();
    }
    K8sLogLineReader& reader() { return *reader_; }
  };
  Scanner scanner_;
  recreateFunc recreateFn_;
  int maxFailures_;
  std::chrono::milliseconds backoffTime_;
  Context ctx_;
  std::function<void()> cancel_;
};

}  // namespace vexa::client::region
