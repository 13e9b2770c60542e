// Building the companion host with the console's own options and mounting it.
#include "internal/console/companion.h"

#include "internal/companion/traces/traces.h"
#include "internal/config/config.h"
#include "internal/consolecore/grpc_server.h"
#include "internal/debuglog/debuglog.h"
#include "internal/localfs/localfs.h"
#include "opentelemetry/proto/trace/v1/trace.pb.h"

namespace vexa::console {

namespace {

// The console's trace store as the companion's trace reads see it. It follows the store that is
// current at each call, so it answers "not open" before the console's server has opened one.
class ConsoleTraces : public companion::traces::Store {
 public:
  using Storage = std::function<std::shared_ptr<TraceStorage>()>;
  explicit ConsoleTraces(Storage storage) : storage_(std::move(storage)) {}

  Result<Listing> Traces(const std::map<std::string, std::string>& filters,
                         const companion::traces::Page& page) override {
    auto store = storage_();
    if (!store) return Error(companion::traces::kErrNotOpen);
    TracePage p;
    p.From = page.From;
    p.To = page.To;
    p.Limit = page.Limit;
    if (!page.Cursor.empty()) {
      auto after = ParseTraceCursor(page.Cursor);
      if (!after.ok()) return Error("the cursor is not one the trace store gave");
      p.after = *after;
    }
    // Filters go to the attribute index alone: any span of a trace may carry the pair.
    auto rows = filters.empty() ? store->ListTraces(p) : store->QueryTraces(filters, false, p);
    Listing out;
    out.next = rows.next;
    for (const auto& row : rows.items) {
      companion::traces::StoredTrace t;
      t.ID = row.traceId;
      t.At = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(static_cast<int64_t>(row.latestEndNanos))));
      t.Spans = row.spanCount;
      out.traces.push_back(std::move(t));
    }
    return out;
  }

  Result<std::shared_ptr<const companion::traces::OtlpTraces>> Trace(const std::string& id) override {
    auto store = storage_();
    if (!store) return Error(companion::traces::kErrNotOpen);
    VEXA_TRY(auto data, store->GetTrace(id));
    return std::shared_ptr<const companion::traces::OtlpTraces>(std::move(data));
  }

 private:
  Storage storage_;
};

}  // namespace

std::shared_ptr<companion::traces::Store> NewConsoleTraces(
    std::function<std::shared_ptr<TraceStorage>()> storage) {
  return std::make_shared<ConsoleTraces>(std::move(storage));
}

Companion::Companion(Context ctx, CompanionOptions opts)
    : opts_(opts), host_(companion::New(std::move(ctx), std::move(opts))) {}

Result<void> Companion::RegisterHandlers(Router& router) {
  return host_->RegisterHandlers([&router](std::string_view pattern, companion::Handler h) {
    return router.Handle(pattern, std::move(h));
  });
}

Result<std::shared_ptr<Companion>> NewCompanionAPI(
    Context ctx, CompanionOptions opts,
    std::function<std::map<std::string, std::string>()> local_services) {
  VEXA_TRY(opts.ConfigDir, localfs::LocalConfigDirectory());
  opts.LocalServices = std::move(local_services);
  opts.Version = std::string(config::CommandVersion);
  opts.Logf = [](const std::string& line) { debuglog::DebugLog("%s", line); };
  opts.TraceStore = NewConsoleTraces(LoadTraceStorage);
  return std::make_shared<Companion>(std::move(ctx), std::move(opts));
}

}  // namespace vexa::console
