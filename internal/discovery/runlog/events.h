// The events of a probe run: one JSON object a line in the run's event file. The run log
// stamps, checks and appends them; every reader decodes each line again before it counts or
// serves it, so only lines that pass these checks ever reach the console.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace vexa::json {
class Writer;
}

namespace vexa::discovery::runlog {

inline constexpr std::string_view kKindStart = "start";
inline constexpr std::string_view kKindProgress = "progress";
inline constexpr std::string_view kKindHeartbeat = "heartbeat";
inline constexpr std::string_view kKindSignal = "signal";
inline constexpr std::string_view kKindCached = "cached";
inline constexpr std::string_view kKindEnd = "end";
inline constexpr std::string_view kKindStopped = "stopped";

// The longest event line, newline not counted.
inline constexpr size_t kMaxEventLine = 16384;

// Whether `id` has the form of a run id: 20250314T091502Z-3fa09c.
bool RunID(std::string_view id);
// Whether `name` may name a probe in an event: 1 to 64 ASCII letters, digits and "-".
bool EventProbeName(std::string_view name);
// Whether `text` holds a character below 32 or DEL (invalid UTF-8 does not count).
bool HasControl(std::string_view text);

struct EventHeader {
  int64_t seq = 0;
  std::string at;
  std::string run;
  std::string probe;
  std::string kind;
};

struct RunInputs {
  std::string sourceHash, probeVersion, parser, pack, model, tools, target;
};

struct StatusCounts {
  int64_t c2xx = 0, c3xx = 0, c4xx = 0, c5xx = 0, failed = 0;
};

// One event. The header comes first on the line, then the keys of the kind.
class Event {
 public:
  virtual ~Event() = default;
  EventHeader Head() const { return head; }
  // The first rule the event breaks.
  virtual Result<void> Validate() const = 0;
  // The event as one line of JSON, without the newline.
  Result<std::string> Encode() const;
  // Sets the number, time and run; only the run log calls it.
  void stamp(int64_t seq, std::string at, std::string run);

  EventHeader head;

 protected:
  explicit Event(std::string_view kind) { head.kind = std::string(kind); }
  Result<void> checkHeader() const;
  virtual void writeBody(json::Writer& w) const = 0;
};

struct StartEvent : Event {
  StartEvent() : Event(kKindStart) {}
  std::optional<int64_t> planned;
  std::string unit;  // files, requests or sources
  RunInputs inputs;
  Result<void> Validate() const override;
  void writeBody(json::Writer& w) const override;
};

struct ProgressEvent : Event {
  ProgressEvent() : Event(kKindProgress) {}
  int64_t done = 0;
  std::optional<StatusCounts> status;
  Result<void> Validate() const override;
  void writeBody(json::Writer& w) const override;
};

struct HeartbeatEvent : Event {
  HeartbeatEvent() : Event(kKindHeartbeat) {}
  Result<void> Validate() const override;
  void writeBody(json::Writer& w) const override;
};

struct SignalEvent : Event {
  SignalEvent() : Event(kKindSignal) {}
  std::string rule;
  std::string mode;  // monitor or block
  std::string message;
  Result<void> Validate() const override;
  void writeBody(json::Writer& w) const override;
};

struct CachedEvent : Event {
  CachedEvent() : Event(kKindCached) {}
  std::string key;
  std::string label;  // "cached" or "read earlier"
  std::string readAt;
  Result<void> Validate() const override;
  void writeBody(json::Writer& w) const override;
};

struct EndEvent : Event {
  EndEvent() : Event(kKindEnd) {}
  std::string answer;
  int64_t findings = 0;
  std::string reason;
  std::string evidence;  // a path inside the run folder
  Result<void> Validate() const override;
  void writeBody(json::Writer& w) const override;
};

struct StoppedEvent : Event {
  StoppedEvent() : Event(kKindStopped) {}
  std::string by;  // person, budget, signal or health
  bool confirmed = false;
  Result<void> Validate() const override;
  void writeBody(json::Writer& w) const override;
};

// Decodes one line (without its newline) strictly: unknown keys and values of the wrong type
// are refused, and the event must pass its checks.
Result<std::unique_ptr<Event>> DecodeEvent(std::string_view line);

}  // namespace vexa::discovery::runlog
