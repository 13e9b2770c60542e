// The console's way to the optimisation services: the page calls "/api/optimize/..." on the
// console, and the console forwards exactly the reads and writes it admits to the right
// service with the user's credential, so the page never sees the access token. Everything
// else is refused with a JSON error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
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
inline constexpr ErrorId kErrProjectNotVisible{"not a project this login can see"};
inline constexpr ErrorId kErrProjectAmbiguous{"more than one project goes by that name"};
inline constexpr ErrorId kErrNoAPIRoute{"no route named api in the project's primary region"};

class ModelPlatform;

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

// A platform project as the page lists and chooses it.
struct OptimizeProject {
  std::string id;
  std::string name;  // its friendly name
};

// What a project's route named "api" in its primary region says.
struct ProjectRoute {
  std::string host;
  std::string apps_domain;       // of the project's primary region
  std::string training_service;  // where "/v1/training" goes; empty when nowhere
  bool training_service_in_project = false;
};

// The projects the login can see. Project fails with kErrProjectNotVisible when no project's
// id or friendly name is `ref`, with kErrProjectAmbiguous when several are; APIRoute fails
// with kErrNoAPIRoute when the project has no such route.
class ProjectDirectory {
 public:
  virtual ~ProjectDirectory() = default;
  virtual Result<std::vector<OptimizeProject>> Projects() = 0;
  virtual Result<OptimizeProject> Project(const std::string& ref) = 0;
  virtual Result<ProjectRoute> APIRoute(const OptimizeProject& project) = 0;
};

// Whether a service offers an optimisation feature: served is "yes", "no" or "unknown".
struct FeatureState {
  std::string id;
  std::string served;
  std::string reason;
};

// What "/api/optimize/status" answers.
struct OptimizeStatus {
  bool enabled = false;
  std::optional<OptimizeProject> project;
  std::string host;    // left out when empty
  std::string source;  // an address variable's name, "entered" or "route"; may be empty
  std::vector<Admitted> admits;  // left out when empty
};

struct OptimizeOptions {
  bool enabled = false;
  // The signed-in user's access token.
  std::function<Result<std::string>(const Context&)> token;
  // Origins besides loopback ones that may write, normalised to scheme://host.
  std::vector<std::string> origins;
  // The projects the login can see; without it no project can be listed or chosen.
  std::shared_ptr<ProjectDirectory> directory;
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

  // The platform behind "/api/models/"; without one the models API answers 503.
  OptimizeAPI& WithModels(std::shared_ptr<ModelPlatform> models);

  std::optional<ProjectChoice> Chosen() const;
  void Remember(std::optional<ProjectChoice> choice);

  // "/api/optimize/status", "/api/optimize/features", "/api/optimize/projects" and
  // "/api/optimize/project".
  void Status(httpx::ResponseWriter& w, httpx::Request& r) const;
  void Features(httpx::ResponseWriter& w, httpx::Request& r) const;
  void ListProjects(httpx::ResponseWriter& w, httpx::Request& r) const;
  void ChooseProject(httpx::ResponseWriter& w, httpx::Request& r);
  // "/api/models/".
  void ServeModels(httpx::ResponseWriter& w, httpx::Request& r) const;

  void WriteStatus(httpx::ResponseWriter& w) const;
  OptimizeStatus CurrentStatus() const;
  // Probes every feature, or answers the states kept for the same addresses.
  std::vector<FeatureState> FeatureStates(const Context& ctx) const;
  // One direct request to an optimisation service by its route key: the answer's status and at
  // most 16 MiB of its body. Errors carry the status the console would answer with.
  Result<std::pair<int, std::string>> Call(const Context& ctx, std::string_view key,
                                           std::string_view method, std::string_view path,
                                           const std::optional<std::string>& body,
                                           std::chrono::milliseconds bound) const;
  // The choice `ref` and an entered `host` (may be empty) make; errors carry their status.
  Result<ProjectChoice> Choose(const std::string& ref, const std::string& host) const;

  void SetProbeTimeoutForTest(std::chrono::milliseconds bound) { probe_timeout_ = bound; }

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

  bool enabled_;
  std::function<Result<std::string>(const Context&)> token_;
  std::vector<std::string> origins_;
  std::shared_ptr<ProjectDirectory> directory_;
  std::shared_ptr<ModelPlatform> models_;
  std::function<Result<Resolution>(std::string_view surface)> address_;
  std::shared_ptr<optimizeenv::Resolver> resolver_;
  mutable std::shared_mutex mu_;
  std::optional<ProjectChoice> choice_;
  std::chrono::milliseconds relay_timeout_{30000};
  std::chrono::milliseconds stall_timeout_{60000};
  std::chrono::milliseconds probe_timeout_{5000};
  // The feature states last probed, kept only while the probed addresses stay the same.
  mutable std::mutex seen_mu_;
  mutable std::string seen_addresses_;
  mutable std::optional<std::vector<FeatureState>> seen_states_;
  void ForgetFeatures() const;
};

std::shared_ptr<OptimizeAPI> NewOptimizeAPI(OptimizeOptions opts);

// The variable that fixes the training service's address ("TRAINER_URL", else
// "VEXA_OPTIMIZE_URL"), or "" when neither is set.
std::string TrainerVariable();
// The host a project's api route gives, checked to be one DNS name under the region's apps
// domain whose "/v1/training" goes to a service of the project.
Result<std::string> CheckRoute(const std::string& host, const std::string& apps_domain,
                               const std::string& service, bool in_project);
// The host a user typed: https only, a single DNS name without port, path, query or userinfo.
Result<std::string> ParseEnteredHost(const std::string& text);
// Two or more labels of lower-case letters, digits and inner hyphens, 253 characters at most,
// the last label not all digits.
bool IsDNSName(std::string_view s);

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
