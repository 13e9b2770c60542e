// The relay's value: its mount behind the this-machine guard, where each surface lives, which
// credential goes there, and which writes are admitted.
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "internal/base/format.h"
#include "internal/console/optimize/optimize_api.h"
#include "internal/debuglog/debuglog.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/localhttp/localhttp.h"

namespace vexa::console::optimize {
namespace {

struct OwnSurface {
  std::string_view surface;
  const char* variable;
  std::string_view fallback;
};
// Surfaces only the console reads; the optimisation commands know nothing of them.
constexpr OwnSurface kOwnSurfaces[] = {
    {"rollout", "ROLLOUT_URL", "http://localhost:9011"},
    {"assessment", "ASSESSMENT_URL", "http://localhost:9006"},
};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string TrimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The host name of a Host header, port and IPv6 brackets removed.
std::string HostName(std::string_view host) {
  auto split = httpx::SplitHostPort(host);
  if (split.ok()) return split->first;
  std::string h(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return h;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

OptimizeAPI::OptimizeAPI(OptimizeOptions opts)
    : enabled_(opts.enabled),
      token_(std::move(opts.token)),
      origins_(std::move(opts.origins)),
      directory_(std::move(opts.directory)) {
  ResolveWith([](std::string_view surface) { return optimizeenv::DefaultAddress(surface); },
              [](std::string_view surface, std::string_view) {
                return optimizeenv::Configured(surface);
              });
}

std::shared_ptr<OptimizeAPI> NewOptimizeAPI(OptimizeOptions opts) {
  return std::make_shared<OptimizeAPI>(std::move(opts));
}

void OptimizeAPI::ResolveWith(Lookup lookup, ConfiguredFunc configured) {
  address_ = [lookup = std::move(lookup),
              configured = std::move(configured)](std::string_view surface) -> Result<Resolution> {
    auto addr = lookup(surface);
    if (!addr.ok()) return addr.error();
    if (configured(surface, *addr)) return Resolution{*addr, AddressSource::kProject};
    return Resolution{*addr, AddressSource::kDefault};
  };
}

OptimizeAPI& OptimizeAPI::WithModels(std::shared_ptr<ModelPlatform> models) {
  models_ = std::move(models);
  return *this;
}

void OptimizeAPI::UseResolver(std::shared_ptr<optimizeenv::Resolver> resolver) {
  resolver_ = resolver;
  ForgetFeatures();
  if (!resolver) return;
  ResolveWith([resolver](std::string_view s) { return resolver->Address(s); },
              [resolver](std::string_view s, std::string_view a) {
                return resolver->Configured(s, a);
              });
}

std::optional<ProjectChoice> OptimizeAPI::Chosen() const {
  std::shared_lock lock(mu_);
  return choice_;
}

void OptimizeAPI::Remember(std::optional<ProjectChoice> choice) {
  {
    std::unique_lock lock(mu_);
    choice_ = std::move(choice);
  }
  // The addresses of the probed surfaces may have moved with the choice.
  ForgetFeatures();
}

void OptimizeAPI::Guarded(Handler h, httpx::ResponseWriter& w, httpx::Request& r) const {
  if (!localhttp::FromThisMachine(r)) {
    return jsonhttp::Error(w, 403, "Vexa Optimize is read only from a console on this machine");
  }
  if (!localhttp::OpenedLocally(HostName(r.host))) {
    return jsonhttp::Error(w, 403,
                           "Vexa Optimize is read only from a console opened at localhost");
  }
  if (localhttp::CrossSite(r)) {
    return jsonhttp::Error(w, 403, "Vexa Optimize is not read for a page on another site");
  }
  h(w, r);
}

Result<void> OptimizeAPI::RegisterHandlers(Router& router) {
  auto self = shared_from_this();
  auto mount = [&](std::string_view pattern, Handler h) {
    return router.Handle(pattern, [self, h = std::move(h)](httpx::ResponseWriter& w,
                                                            httpx::Request& r) {
      self->Guarded(h, w, r);
    });
  };
  VEXA_CHECK(mount("/api/optimize/status",
                   [self](httpx::ResponseWriter& w, httpx::Request& r) { self->Status(w, r); }));
  VEXA_CHECK(mount("/api/optimize/features",
                   [self](httpx::ResponseWriter& w, httpx::Request& r) { self->Features(w, r); }));
  VEXA_CHECK(mount("/api/optimize/projects", [self](httpx::ResponseWriter& w, httpx::Request& r) {
    self->ListProjects(w, r);
  }));
  VEXA_CHECK(mount("/api/optimize/project", [self](httpx::ResponseWriter& w, httpx::Request& r) {
    self->ChooseProject(w, r);
  }));
  VEXA_CHECK(mount("/api/models/",
                   [self](httpx::ResponseWriter& w, httpx::Request& r) { self->ServeModels(w, r); }));
  return mount("/api/optimize/",
               [self](httpx::ResponseWriter& w, httpx::Request& r) { self->Relay(w, r); });
}

Result<Resolution> OptimizeAPI::ResolveOwn(std::string_view surface) const {
  const OwnSurface* own = nullptr;
  for (const auto& o : kOwnSurfaces) {
    if (o.surface == surface) own = &o;
  }
  if (std::string v = Env(own->variable); !v.empty()) {
    return Resolution{v, AddressSource::kVariable};
  }
  if (std::string v = Env("VEXA_OPTIMIZE_URL"); !v.empty()) {
    return Resolution{TrimSlashes(v), AddressSource::kProject};
  }
  if (resolver_) {
    if (std::string d = resolver_->Discovered(); !d.empty()) {
      return Resolution{d, AddressSource::kProject};
    }
  }
  if (auto choice = Chosen()) return Resolution{"https://" + choice->host, AddressSource::kProject};
  if (resolver_) {
    if (auto withheld = resolver_->Withheld()) return *withheld;
  }
  return Resolution{std::string(own->fallback), AddressSource::kDefault};
}

Result<Resolution> OptimizeAPI::Resolve(std::string_view surface) const {
  for (const auto& o : kOwnSurfaces) {
    if (o.surface == surface) return ResolveOwn(surface);
  }
  auto got = address_(surface);
  bool named = got.ok() && (got->source == AddressSource::kVariable ||
                            got->source == AddressSource::kProject);
  if (!named) {
    // A chosen project stands in for the local defaults and a withheld environment, never
    // for an address the user or the login's discovery named.
    if (auto choice = Chosen()) {
      return Resolution{"https://" + choice->host, AddressSource::kProject};
    }
  }
  return got;
}

Result<std::string> OptimizeAPI::Bearer(const Context& ctx, std::string_view address,
                                        AddressSource source) const {
  auto now = std::chrono::system_clock::now();
  bool loopback = localhttp::IsLoopbackURL(address);
  if (loopback && (source == AddressSource::kLocalDev || source == AddressSource::kDefault)) {
    return optimizeenv::DevToken(now);
  }
  Error err = kErrNotSignedIn;
  if (token_) {
    auto tok = token_(ctx);
    if (tok.ok() && !tok->empty()) return *tok;
    err = tok.ok() ? Error(Errorf("no session; run vexa auth login")) : tok.error();
  } else {
    err = Errorf("no session; run vexa auth login");
  }
  if (!loopback || ctx.Done()) return err;
  debuglog::DebugLog("Optimize relay: no real token for %s, sending the development token: %v",
                     optimizeenv::Redacted(address), err);
  return optimizeenv::DevToken(now);
}

bool IsSegment(std::string_view s) {
  bool only_dots = true;
  for (char c : s) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
              c == '~';
    if (!ok) return false;
    if (c != '.') only_dots = false;
  }
  return !s.empty() && !only_dots;
}

WriteAdmission AdmitsWrite(const httpx::Request& r, const std::vector<std::string>& origins,
                           const std::vector<std::string>& types) {
  std::string origin = r.header.Get("Origin");
  if (origin.empty()) return {403, "a write must come from a page that names its origin", false};
  std::string host = localhttp::OpenedLocally(HostName(r.host)) ? r.host : "";
  if (!localhttp::AllowedOrigin(origin, host, origins)) {
    return {403, Sprintf("a write is not accepted from a page at %s", origin), false};
  }
  std::vector<std::string> accepted = types;
  if (accepted.empty()) accepted.push_back("application/json");
  std::string ct = r.header.Get("Content-Type");
  std::string media = ct.substr(0, ct.find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.pop_back();
  size_t start = media.find_first_not_of(" \t");
  media = start == std::string::npos ? "" : Lower(media.substr(start));
  bool valid = media.find('/') != std::string::npos && media.front() != '/' &&
               media.back() != '/';
  for (const auto& t : accepted) {
    if (valid && media == t) return {0, "", true};
  }
  std::string joined;
  for (const auto& t : accepted) joined += (joined.empty() ? "" : " or ") + t;
  return {415, "a write must be sent as " + joined, false};
}

}  // namespace vexa::console::optimize
