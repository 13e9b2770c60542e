// The bounded search for the deployed service that carries a change: a project's regions,
// services and component lists are read once into a snapshot, within limits on services,
// components, bytes and time, and fingerprints are then held against what was read. What the
// limits left unread is named in the answer instead of failing it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/makeup/environment.h"
#include "internal/makeup/makeup.h"

namespace vexa::json {
class Writer;
}  // namespace vexa::json

namespace vexa::makeup {

struct Bounds {
  int64_t services = 0;    // the most services whose components are read
  int64_t components = 0;  // the most components read of one service
  int64_t bytes = 0;       // the most bytes read in one search
  std::chrono::nanoseconds time{0};
};
inline Bounds DefaultBounds() { return Bounds{200, 2000, 16777216, std::chrono::seconds(45)}; }

// The search ran out of its byte budget.
inline constexpr ErrorId kErrOutOfBytes{"the search read its most bytes"};

// A service or region left unread, and why.
struct Skipped {
  std::string region;
  std::string service;  // "" for a region, or for the project's regions
  std::string reason;
};

// The answer of one search: the finding at the top, then what it rests on.
struct Search {
  std::string found = "none";
  std::vector<Assessment> matches;
  std::optional<Assessment> closest;
  std::map<std::string, Release> releases;  // by ReleaseKey of each match
  std::vector<Assessment> read;
  std::vector<Skipped> skipped;
  std::vector<std::string> cut;  // "services", "bytes", "time"
  int64_t unreached = 0;
  bool columnsUnread = false;
};
void WriteSearch(json::Writer& w, const Search& s);
Result<std::string> SearchJSON(const Search& s);

// A prefix and an error's text with control and format characters blanked, cut at 300 bytes
// without splitting a character: a back office's message goes into records and pages as it is.
std::string reason(std::string_view prefix, const Error& err);

// One search. Used by one thread at a time; the environment may be shared.
class Snapshot {
 public:
  struct RunningAnswer {
    bool known = false;    // the region's service list was read
    bool running = false;  // listed there and not soft-deleted
  };

  // The search for one fingerprint. It may be called more than once; the view descriptions
  // and releases read for one call serve the next.
  Search Find(const Context& ctx, const Fingerprint& fp);
  RunningAnswer Running(const std::string& region, const std::string& service) const;

  struct readService {
    Service service;
    std::vector<ComponentInfo> components;
  };
  const std::vector<readService>& read() const { return read_; }
  const std::vector<Skipped>& skipped() const { return skipped_; }
  const std::vector<std::string>& cut() const { return cut_; }
  int64_t unreached() const { return unreached_; }

 private:
  friend Snapshot ListServices(const Context& ctx, std::shared_ptr<Environment> env);
  friend Snapshot ReadCached(const Context& ctx, std::shared_ptr<Environment> env, const Bounds& bounds,
                             Cache* cache, const Service& first, const std::string& project);
  friend Result<Facts> ReadOne(const Context& ctx, std::shared_ptr<Environment> env, const Bounds& bounds,
                               const Service& service);

  Snapshot(std::shared_ptr<Environment> env, Bounds bounds, Cache* cache, std::string project);
  Result<std::vector<Service>> list(const Context& ctx, const Service& first);
  Result<std::vector<ComponentInfo>> components(const Context& ctx, const Service& s);
  Result<std::vector<ComponentInfo>> readComponents(const Context& ctx, const Service& s);
  Result<Release> release(const Context& ctx, const std::string& region, const std::string& service);
  Result<std::map<std::string, ViewInfo>> describe(const Context& ctx, const std::vector<std::string>& wanted,
                                                   const readService& s);
  // Takes `size` bytes off the budget; kErrOutOfBytes once it goes below zero.
  Result<void> spend(int64_t size);

  std::shared_ptr<Environment> env_;
  Bounds bounds_;
  Cache* cache_ = nullptr;
  std::string project_;
  std::vector<readService> read_;
  std::map<std::string, Service> listed_;
  std::set<std::string> regions_;
  std::vector<Skipped> skipped_;
  std::vector<std::string> cut_;
  int64_t unreached_ = 0;
  int64_t budget_ = 0;
  std::map<std::string, ViewInfo> views_;
  std::map<std::string, Error> viewErrs_;
  bool denied_ = false;
  std::map<std::string, Release> releases_;
  std::map<std::string, Error> relErrs_;
};

// The project's regions and services, with nothing read of them (default bounds, no cache).
Snapshot ListServices(const Context& ctx, std::shared_ptr<Environment> env);
// The project's regions and services, and the component lists of up to `bounds.services` of
// them: `first` (when listed and neither paused nor deleted) ahead of the others, which go by
// region, then name. The caller's context carries the time bound. `cache` may be null.
Snapshot ReadCached(const Context& ctx, std::shared_ptr<Environment> env, const Bounds& bounds, Cache* cache,
                    const Service& first, const std::string& project);
// The facts of one service with every view described, within the bounds (time included).
Result<Facts> ReadOne(const Context& ctx, std::shared_ptr<Environment> env, const Bounds& bounds,
                      const Service& service);

}  // namespace vexa::makeup
