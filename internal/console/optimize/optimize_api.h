// The console's way to the optimisation services: the page calls "/api/optimize/..." on the
// console, and the console forwards exactly the reads and writes it admits to the right
// service with the user's credential, so the page never sees the access token. Everything
// else is refused with a JSON error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/console/router.h"
#include "internal/httpx/http.h"
#include "internal/optimizeenv/optimizeenv.h"

namespace vexa::console::optimize {

using optimizeenv::AddressSource;
using optimizeenv::Surface;

inline constexpr ErrorId kErrStalled{"nothing moved for the stall bound"};
inline constexpr ErrorId kErrNotSignedIn{"not signed in; run vexa auth login"};

// How a read's answer is asked for and passed back.
enum class ReadKind { kJSON, kEvents, kJSONOrEvents, kFile };

// One upstream call, shaped by the admission step and sent by Forward.
struct Exchange {
  std::string path;  // the upstream path, escapes kept
  std::shared_ptr<httpx::Body> body;  // an upload's body, read while it goes out
  std::optional<std::string> bytes;   // any other body, already shaped
  std::string content_type;
  int64_t content_length = -1;
  bool upload = false;
  std::string query;
  ReadKind kind = ReadKind::kJSON;
  bool create_only = false;
  std::vector<std::string> if_match;
};

// One admitted method and path pattern, as the status route reports them.
struct Admitted {
  std::string method;
  std::string path;
};

struct Resolution {
  std::string address;
  AddressSource source = AddressSource::kDefault;
};

// The project the user chose on the page: only its host matters to the relay.
struct ProjectChoice {
  std::string id;
  std::string name;
  std::string host;  // a lower-case DNS name
  std::string source;  // "entered" or "route"
};

struct OptimizeOptions {
  bool enabled = false;
  // The signed-in user's access token.
  std::function<Result<std::string>(const Context&)> token;
  // Origins besides loopback ones that may write, normalised to scheme://host.
  std::vector<std::string> origins;
};

class OptimizeAPI : public HandlerRegistrar,
                    public std::enable_shared_from_this<OptimizeAPI> {
 public:
  explicit OptimizeAPI(OptimizeOptions opts);

  using Lookup = std::function<Result<std::string>(std::string_view surface)>;
  using ConfiguredFunc = std::function<bool(std::string_view surface, std::string_view address)>;
  // Addresses come from `lookup`; a configured one counts as the project's.
  void ResolveWith(Lookup lookup, ConfiguredFunc configured);
  // Reads addresses through the shared resolver (also kept for the own surfaces).
  void UseResolver(std::shared_ptr<optimizeenv::Resolver> resolver);
  std::shared_ptr<optimizeenv::Resolver> resolver() const { return resolver_; }

  Result<void> RegisterHandlers(Router& router) override;

  std::optional<ProjectChoice> Chosen() const;
  void Remember(std::optional<ProjectChoice> choice);

  Result<Resolution> Resolve(std::string_view surface) const;
  Result<std::string> Bearer(const Context& ctx, std::string_view address,
                             AddressSource source) const;
  // Sends one admitted exchange upstream and answers the page.
  void Forward(httpx::ResponseWriter& w, httpx::Request& r, std::string_view surface,
               Exchange ex) const;
  // The relay under "/api/optimize/".
  void Relay(httpx::ResponseWriter& w, httpx::Request& r) const;

  // Shorter bounds for tests.
  void SetTimeoutsForTest(std::chrono::milliseconds relay, std::chrono::milliseconds stall) {
    relay_timeout_ = relay;
    stall_timeout_ = stall;
  }

 private:
  Result<Resolution> ResolveOwn(std::string_view surface) const;
  void Guarded(Handler h, httpx::ResponseWriter& w, httpx::Request& r) const;
  void NotYet(httpx::ResponseWriter& w, std::string_view what) const;

  bool enabled_;
  std::function<Result<std::string>(const Context&)> token_;
  std::vector<std::string> origins_;
  std::function<Result<Resolution>(std::string_view surface)> address_;
  std::shared_ptr<optimizeenv::Resolver> resolver_;
  mutable std::shared_mutex mu_;
  std::optional<ProjectChoice> choice_;
  std::chrono::milliseconds relay_timeout_{30000};
  std::chrono::milliseconds stall_timeout_{60000};
};

std::shared_ptr<OptimizeAPI> NewOptimizeAPI(OptimizeOptions opts);

// A path segment the relay sends on: letters, digits and "-._~", not only dots.
bool IsSegment(std::string_view s);

struct WriteAdmission {
  int status = 0;
  std::string message;
  bool admitted = false;
};
// Whether a write comes from an allowed origin with an accepted media type ("application/json"
// when `types` is empty).
WriteAdmission AdmitsWrite(const httpx::Request& r, const std::vector<std::string>& origins,
                           const std::vector<std::string>& types);

// The admitted reads, then the admitted writes.
const std::vector<Admitted>& AdmittedList();

// Keeps only the named query parameters, re-encoded, in their order.
Result<std::string> NarrowQuery(std::string_view raw, const std::vector<std::string>& names);

}  // namespace vexa::console::optimize
