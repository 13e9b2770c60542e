// The trace reads: the companion's read-only area under "/traces". The trace list and single
// traces come from the console's own trace store, read in process without a socket; the
// playground preferences, evaluation summaries and model health come from the running
// system's trace ledger, whose address the user sets, and are relayed as they come.
//
//   traces::Options o;
//   o.Store = store;                     // the console's trace store, may be absent
//   o.Ledger = [] { return address; };   // "" while none is set
//   auto api = traces::New(std::move(o));
//   api->ServeHTTP(w, r);                // paths still begin with "/traces"
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/companion/traces/spans/spans.h"
#include "internal/httpx/http.h"

namespace vexa::companion::traces {

using spans::OtlpTraces;
using spans::StoredTrace;

// What the store answers while it is closed (or an error that wraps it).
inline constexpr ErrorId kErrNotOpen{"the console server's trace store is not open"};

struct Page {
  // A zero time leaves that side open; From is inclusive, To exclusive.
  std::chrono::system_clock::time_point From{};
  std::chrono::system_clock::time_point To{};
  int Limit = 0;  // 0 or less: 100
  std::string Cursor;
};

// The console's trace store as the trace reads see it. Both calls are safe from any number of
// threads at once.
class Store {
 public:
  virtual ~Store() = default;
  struct Listing {
    std::vector<StoredTrace> traces;
    std::string next;  // "" when nothing more matches
  };
  // The stored traces whose newest span end lies in the page's period and, with filters,
  // whose indexed attributes hold every pair; newest first, ties by id; at most Limit of them,
  // after the trace Cursor names. A cursor the store did not give is an error.
  virtual Result<Listing> Traces(const std::map<std::string, std::string>& filters,
                                 const Page& page) = 0;
  // The trace's stored spans merged into one message; null when the store does not hold it.
  virtual Result<std::shared_ptr<const OtlpTraces>> Trace(const std::string& id) = 0;
};

struct Options {
  std::shared_ptr<traces::Store> Store;  // may be absent
  // The trace ledger's base address, "" while none is set.
  std::function<Result<std::string>()> Ledger;
  // The price catalogue document, for pricing rows.
  std::function<Result<std::string>(const Context&)> Catalog;
};

class API {
 public:
  struct Impl;
  explicit API(std::shared_ptr<Impl> impl);
  // Paths arrive with "/traces" at their head.
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r);

 private:
  std::shared_ptr<Impl> impl_;
};

// Builds the area; it starts nothing and cannot fail.
std::shared_ptr<API> New(Options opts);

}  // namespace vexa::companion::traces
