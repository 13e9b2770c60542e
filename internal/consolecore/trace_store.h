// The console's trace store: spans that local services export, kept on disk in segment files
// within a byte bound, with per-trace summaries and an attribute index in memory that the same
// bound holds in check.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace opentelemetry::proto::trace::v1 {
class TracesData;
}
namespace opentelemetry::proto::collector::trace::v1 {
class ExportTraceServiceRequest;
}

namespace vexa::console {

using OtlpTracesData = opentelemetry::proto::trace::v1::TracesData;

// A position in the listing order (newest first, then trace id) after which a page continues.
struct TraceCursor {
  int64_t timestampNanos = 0;
  std::string traceID;

  // base64url (no padding) of "<nanos>:<trace id>".
  std::string String() const;
};

// Reads the text form of a cursor; the errors are those of the base64 and number readers, or
// "not a trace cursor".
Result<TraceCursor> ParseTraceCursor(std::string_view text);

// One page request. A zero time means no bound on that side; From is inclusive, To exclusive.
struct TracePage {
  std::chrono::system_clock::time_point From{};
  std::chrono::system_clock::time_point To{};
  int Limit = 0;  // 0 or less means 100
  std::optional<TraceCursor> after;
};

// The summary of one trace, as the trace listings show it.
struct TraceInfo {
  std::string traceId;
  std::string rootSpanName;
  int64_t spanCount = 0;
  std::map<std::string, std::string> indexedAttributes;  // the root span's, {} without one
  uint64_t latestEndNanos = 0;

  // latestEnd as RFC 3339 with nanoseconds in the local zone ("Z" when it is UTC).
  std::string Timestamp() const;
};

struct TraceStats {
  int64_t total_traces = 0;
  int64_t indexed_attributes = 0;  // distinct indexed keys
  int64_t max_bytes = 0;
  int64_t stored_bytes = 0;
  // The memory the in-memory index is estimated to hold; it is held under the bound plus a
  // small allowance.
  int64_t index_bytes = 0;
};

template <typename T>
struct TracePageResult {
  std::vector<T> items;
  std::string next;  // empty when there is no further page
};

class TraceStorage {
 public:
  // Opens a store in `dir` (created with owner-only permissions). `maxBytes` bounds the
  // segment files, and the memory of the index to as much again plus a small allowance; past
  // either bound the oldest segments go with their traces. `indexableKeys` absent means every
  // attribute key is indexed; present and empty means none is.
  static Result<std::shared_ptr<TraceStorage>> Open(
      const std::string& dir, int64_t maxBytes,
      std::optional<std::vector<std::string>> indexableKeys = std::nullopt);
  ~TraceStorage();
  TraceStorage(const TraceStorage&) = delete;
  TraceStorage& operator=(const TraceStorage&) = delete;

  // Splits the spans by trace and appends one fragment per trace. Null stores nothing.
  Result<void> StoreTrace(const OtlpTracesData* data);
  // As StoreTrace, for an export request: its resource spans are read in place, not copied.
  Result<void> StoreExport(
      const opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest& request);

  // The merged spans of a trace; nullptr when the trace is not stored.
  Result<std::unique_ptr<OtlpTracesData>> GetTrace(std::string_view traceID);
  // The same, written in the canonical JSON mapping of protocol buffers; nullopt when the trace
  // is not stored. A failure to write the JSON carries the id kErrTraceJSON; any other error is
  // a failure to read or decode the stored fragments.
  Result<std::optional<std::string>> GetTraceJSON(std::string_view traceID);

  TracePageResult<TraceInfo> ListTraces(const TracePage& page);
  TracePageResult<std::string> SearchTracesByAttribute(std::string_view key,
                                                       std::string_view value,
                                                       const TracePage& page);
  // Traces the index holds under every given pair; with rootSpansOnly the root span's own
  // attributes must carry every pair too. An empty table matches nothing.
  TracePageResult<TraceInfo> QueryTraces(const std::map<std::string, std::string>& attributes,
                                         bool rootSpansOnly, const TracePage& page);
  TraceStats GetStats();

  // Final; deletes the store's folder. Closing again does nothing.
  Result<void> Close();

  struct Impl;

 private:
  explicit TraceStorage(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

inline constexpr ErrorId kErrTraceJSON{"failed to serialize trace data"};

// The keys the console indexes, in order.
const std::vector<std::string>& ConsoleTraceKeys();

}  // namespace vexa::console
