// The pieces of the trace reads that the API, the store reader and their tests share: the
// refusals with their status, the three JSON answer forms, the path rewriting and the store
// reader with its queries, scans and pages.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json_any.h"
#include "internal/base/result.h"
#include "internal/base/urlx.h"
#include "internal/companion/traces/spans/remembered.h"
#include "internal/companion/traces/spans/turns.h"
#include "internal/companion/traces/traces.h"
#include "internal/httpx/http.h"

namespace vexa::companion::traces::detail {

using Clock = std::chrono::system_clock;

// The base address that stands for the console's trace store: a host under ".invalid", which
// no resolver answers, so a request for it can only be served in process.
inline constexpr std::string_view kStoreBase = "http://trace-store.invalid";

inline constexpr const char* kStoreNotOpen =
    "The console server's trace store is not open, so there are no traces to read.";
inline constexpr const char* kNoLedger = "Set the trace reads address for the traces feature.";
inline constexpr const char* kNoPropsQuery =
    "The console's trace store answers no query over the agents' properties.";

// Request bodies passed on and refusals read back; answers decoded into memory.
inline constexpr size_t kMaxRelayedBody = 64 << 10;
inline constexpr int64_t kMaxDecodedAnswer = int64_t{64} << 20;
inline constexpr int kFlowLimitMax = 200;

// The facts cache's budget, and the bound of the facts one scan keeps; tests lower it.
inline std::atomic<int64_t> max_remembered_bytes{int64_t{128} << 20};
inline constexpr int64_t kTurnsBudget = int64_t{64} << 20;
inline constexpr int kScanPage = 1000;
inline constexpr size_t kScanFacts = 2000;

// A refusal that reaches the browser with its status.
Error HTTPError(int status, std::string msg);

// The three JSON forms of the answers: compact with <, > and & escaped and no line end; the
// error object with the same escapes and a line end.
Result<void> WriteJSON(httpx::ResponseWriter& w, std::string_view json_text);
void WriteError(httpx::ResponseWriter& w, int status, const std::string& message);
// Answers an error: its status when it carries one, else 500.
void Fail(httpx::ResponseWriter& w, const Error& err);

// Whether an id may name a trace or a flow: 1 to 128 letters, digits, "_" or "-".
bool IsTraceID(std::string_view id);

// The first value of a query key, "" when absent.
std::string First(const url::Values& q, const std::string& key);
// Only the listed keys pass: "service" with every non-empty value, the others with their
// first value when it is not empty.
url::Values Forwarded(const url::Values& q, const std::vector<std::string>& keys);
// The source path of a companion path (below "/traces"), or the refusal.
Result<std::string> LedgerPath(std::string_view method, std::string_view p, const url::Values& q);
Result<std::string> FlowsPath(const url::Values& q);

// A place in the store's listing: the `skip`-th trace of the page the store cursor opens.
struct Window {
  std::string cursor;
  int64_t skip = 0;
  bool zero() const { return cursor.empty() && skip == 0; }
  friend bool operator==(const Window&, const Window&) = default;
};
std::string Token(const Window& w);
std::optional<Window> WindowOf(std::string_view token);

struct ListCursor {
  int64_t offset = 0;
  Window window;
  std::string String() const;
};

struct Period {
  Clock::time_point from{}, to{};
};

using FactsRef = std::shared_ptr<const spans::Facts>;

struct ScanResult {
  std::vector<FactsRef> facts;
  std::optional<Window> next;  // the first trace not taken, when the scan stopped early
};

struct Scanned {
  std::vector<FactsRef> facts;
  std::optional<Window> next;
  int64_t offset = 0;
  Window window;
};

// The header of a list page; the rows are the caller's.
struct PageHeader {
  int64_t Total = 0;
  bool TotalIsLowerBound = false;
  std::optional<std::string> Next;
  std::optional<int64_t> SortedWithin;
};
struct PageCut {
  size_t start = 0, end = 0;
  PageHeader header;
};

// The console's trace store read in process, answering GET requests with JSON as an outside
// service would.
class StoreReads {
 public:
  explicit StoreReads(std::shared_ptr<Store> store);

  void ServeHTTP(httpx::ResponseWriter& w, const httpx::Request& r);
  Result<void> Serve(httpx::ResponseWriter& w, const httpx::Request& r);

  static Result<Period> PeriodOf(const url::Values& q);
  static Result<int64_t> LimitOf(const url::Values& q);
  static Result<ListCursor> CursorOf(const url::Values& q);
  static std::map<std::string, std::string> StoreAttributes(const url::Values& q);

  Result<ScanResult> Scan(const std::map<std::string, std::string>& filters, const Period& period,
                          const Window& from);
  Result<Scanned> ScanFor(const url::Values& q, const std::map<std::string, std::string>& filters,
                          const Period& period);
  static PageCut PageOf(const Scanned& s, int64_t total, int64_t offset, int64_t limit);

  // Null when the trace is gone or holds no spans.
  Result<FactsRef> FactsOf(const StoredTrace& t);
  Result<std::vector<spans::StoredSpan>> SpansOfTrace(const std::string& id);
  Result<bool> HasText(const spans::Facts& f, const std::string& lowered);
  Result<std::optional<spans::Turn>> TurnOf(const spans::Facts& f);
  Result<std::vector<spans::StoredSpan>> ReadTrace(const std::string& id, const std::string& word);

  Result<void> Trace(httpx::ResponseWriter& w, const std::string& id);
  Result<void> TraceList(httpx::ResponseWriter& w, const url::Values& q);

  spans::Remembered<FactsRef> facts;
  spans::Remembered<spans::Turn> turns;

 private:
  std::shared_ptr<Store> store_;
};

Error StoreFailure(const Error& err, const std::string& words);

// Reads `path` of a source (the store reader when `base` is the store's, else the trace
// ledger) as one JSON value; answers past 64 MiB are refused rather than held.
Result<json::Any> ReadJSON(const Context& ctx, StoreReads* reads, const std::string& base,
                           const std::string& path);

}  // namespace vexa::companion::traces::detail
