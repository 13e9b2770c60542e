// Service events: the list reader, the retrying watch and the watch reader.
#include "internal/client/region/events.h"

#include <ctime>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/curlx/curlx.h"

namespace vexa::client::region {

namespace {

// One watch event is one line; an object larger than this is refused.
constexpr size_t kMaxWatchLine = 16 << 20;
// How long a watch that could not be opened waits before the next try.
constexpr std::chrono::seconds kWatchRetryWait{1};

std::string LocalTimeText(Time t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[96];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %Z", &tm);
  return std::string(buf, n);
}

}  // namespace

void WatchChannel::Send(WatchEvent e) {
  std::lock_guard lk(mu_);
  if (closed_) return;
  queue_.push_back(std::move(e));
  cv_.notify_all();
}

WatchEvent WatchChannel::Receive() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [this] { return !queue_.empty() || closed_; });
  if (queue_.empty()) return WatchEvent{"", "", "", true};
  WatchEvent e = std::move(queue_.front());
  queue_.pop_front();
  return e;
}

std::optional<WatchEvent> WatchChannel::ReceiveUntil(std::chrono::steady_clock::time_point until,
                                                     const Context& ctx) {
  Context::Registration wake = ctx.OnDone([this] {
    std::lock_guard lk(mu_);
    cv_.notify_all();
  });
  std::unique_lock lk(mu_);
  cv_.wait_until(lk, until, [&] { return !queue_.empty() || closed_ || ctx.Done(); });
  if (!queue_.empty()) {
    WatchEvent e = std::move(queue_.front());
    queue_.pop_front();
    return e;
  }
  if (closed_) return WatchEvent{"", "", "", true};
  return std::nullopt;
}

void WatchChannel::Close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  cv_.notify_all();
}

RetryWatcher::RetryWatcher(std::string initialVersion, WatchOpener open)
    : version_(std::move(initialVersion)), open_(std::move(open)) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
  thread_ = std::thread([this] { Run(); });
}

RetryWatcher::~RetryWatcher() { Stop(); }

void RetryWatcher::Stop() {
  if (cancel_) cancel_();
  if (thread_.joinable()) thread_.join();
  chan_.Close();
}

void RetryWatcher::Run() {
  const std::string initial = version_;
  while (!ctx_.Done()) {
    auto stream = open_(ctx_, version_);
    if (!stream.ok()) {
      if (ctx_.Sleep(kWatchRetryWait)) break;
      continue;
    }
    bool delivered = false;
    curlx::LineReader lines(kMaxWatchLine, [&](std::string_view line) -> Result<void> {
      if (line.empty()) return Ok();
      VEXA_TRY(auto doc, json::Parse(line));
      if (!doc.is_object()) return Ok();
      WatchEvent e;
      e.type = doc.value("type", "");
      auto obj = doc.find("object");
      if (obj != doc.end() && obj->is_object()) {
        e.kind = obj->value("kind", "");
        auto meta = obj->find("metadata");
        if (meta != obj->end() && meta->is_object()) {
          std::string rv = meta->value("resourceVersion", "");
          if (!rv.empty() && e.type != "ERROR") version_ = rv;
        }
        // The version is too old for the region to resume from: start over.
        if (e.type == "ERROR" && obj->value("code", 0) == 410) version_ = initial;
        VEXA_TRY(e.object, json::Dump(*obj));
      }
      delivered = true;
      // Bookmarks only move the version a reopened watch starts from.
      if (e.type == "BOOKMARK") return Ok();
      chan_.Send(std::move(e));
      return Ok();
    });
    for (;;) {
      auto chunk = (*stream)->Read();
      if (!chunk.ok() || chunk->empty()) break;
      if (!lines.Feed(*chunk).ok()) break;
    }
    (*stream)->Close();
    // A watch that ends at once without a word is not reopened in a tight loop.
    if (!delivered && ctx_.Sleep(kWatchRetryWait)) break;
  }
  chan_.Close();
}

K8sLogEntry k8sEventToLogEntry(const Event& e) {
  K8sLogEntry out;
  if (e.last_timestamp) {
    out.Timestamp = Time(std::chrono::seconds(e.last_timestamp->seconds)) +
                    std::chrono::duration_cast<Time::duration>(std::chrono::nanoseconds(e.last_timestamp->nanos));
  }
  std::string kind = e.involved_object.kind;
  std::string name = e.involved_object.name;
  if (auto it = e.metadata.annotations.find("origEvent/kind"); it != e.metadata.annotations.end()) kind = it->second;
  if (auto it = e.metadata.annotations.find("origEvent/name"); it != e.metadata.annotations.end()) name = it->second;
  out.Message = Sprintf("[%-7s] %s %s %s - %s: %s", e.type, LocalTimeText(out.Timestamp), kind, name, e.reason,
                        e.message);
  return out;
}

bool k8sEventListLogReader::Scan() {
  while (nextIdx_ < events_.items.size()) {
    const Event& e = events_.items[nextIdx_++];
    if (filter_ && !filter_(e)) continue;
    lastEntry_ = k8sEventToLogEntry(e);
    return true;
  }
  return false;
}

std::optional<Event> k8sEventWatchLogReader::nextEvent() {
  WatchEvent w = watch_->ResultChan().Receive();
  if (w.type == "ERROR") {
    Printf("error reading from event watching channel: %v", w.object);
    std::fflush(stdout);
    return std::nullopt;
  }
  if (w.kind == "Event") {
    auto ev = kinds::multiregionv1::FromJSON<Event>(w.object);
    if (ev.ok()) return std::move(*ev);
  }
  if (w.kind == "Status") {
    Event empty;
    empty.involved_object.kind = "Status";
    return empty;
  }
  Printf("unexpected object type: %s\n", w.closed || w.kind.empty() ? std::string("<nil>") : w.kind);
  std::fflush(stdout);
  return std::nullopt;
}

bool k8sEventWatchLogReader::Scan() {
  for (;;) {
    auto e = nextEvent();
    if (!e) return false;
    if (filter_ && !filter_(*e)) continue;
    lastEntry_ = k8sEventToLogEntry(*e);
    return true;
  }
}

}  // namespace vexa::client::region
