// The project's service events as log entries: listed once, or watched for as long as the
// reader lives, the watch reopened from the last version seen whenever the region ends it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "internal/client/region/corev1.h"
#include "internal/client/region/logs.h"

namespace vexa::client::region {

// One event of a watch: its type ("ADDED", "MODIFIED", "DELETED", "BOOKMARK", "ERROR"), the
// kind of its object and the object as it came. A watch event without a kind (the channel was
// closed) has an empty type.
struct WatchEvent {
  std::string type;
  std::string kind;
  std::string object;
  bool closed = false;
};

// A queue between the watch's thread and its reader. Receive waits; after Close it answers
// with a closed event once the queue is drained.
class WatchChannel {
 public:
  void Send(WatchEvent e);
  WatchEvent Receive();
  // Like Receive, but nothing once `until` has passed or `ctx` has ended.
  std::optional<WatchEvent> ReceiveUntil(std::chrono::steady_clock::time_point until, const Context& ctx);
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<WatchEvent> queue_;
  bool closed_ = false;
};

// Opens one watch request from a resource version ("" for none).
using WatchOpener = std::function<Result<std::unique_ptr<Stream>>(const Context& ctx, const std::string& version)>;

// Watches from `initialVersion` on and reopens the watch from the last version it has seen
// whenever one ends; events (bookmarks aside) go to the channel. Stops when destroyed.
class RetryWatcher {
 public:
  RetryWatcher(std::string initialVersion, WatchOpener open);
  ~RetryWatcher();
  WatchChannel& ResultChan() { return chan_; }
  void Stop();

 private:
  void Run();

  std::string version_;
  WatchOpener open_;
  WatchChannel chan_;
  Context ctx_ = Context::Background();
  std::function<void()> cancel_;
  std::thread thread_;
};

using EventFilter = std::function<bool(const Event&)>;

// "[<type padded to 7>] <last time, local> <kind> <name> - <reason>: <message>".
K8sLogEntry k8sEventToLogEntry(const Event& e);

class k8sEventListLogReader : public K8sLogReader {
 public:
  k8sEventListLogReader(EventList events, EventFilter filter)
      : events_(std::move(events)), filter_(std::move(filter)) {}
  std::optional<Error> Err() const override { return std::nullopt; }
  K8sLogEntry LogEntry() const override { return lastEntry_; }
  bool Scan() override;

 private:
  EventList events_;
  EventFilter filter_;
  K8sLogEntry lastEntry_;
  size_t nextIdx_ = 0;
};

class k8sEventWatchLogReader : public K8sLogReader {
 public:
  k8sEventWatchLogReader(std::unique_ptr<RetryWatcher> watch, EventFilter filter)
      : watch_(std::move(watch)), filter_(std::move(filter)) {}
  std::optional<Error> Err() const override { return std::nullopt; }
  K8sLogEntry LogEntry() const override { return lastEntry_; }
  bool Scan() override;

 private:
  std::optional<Event> nextEvent();

  std::unique_ptr<RetryWatcher> watch_;
  EventFilter filter_;
  K8sLogEntry lastEntry_;
};

}  // namespace vexa::client::region
