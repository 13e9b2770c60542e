// Reading makeups from the platform and from this machine: regions through the control plane,
// services and releases through each region's resource API, components and view descriptions
// through the back office, converted into the makeup library's own values.
#include "internal/makeup/platform/platform.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/timefmt.h"
#include "internal/client/backoffice/backoffice.h"
#include "internal/client/client.h"
#include "internal/client/region_clients.h"
#include "internal/localhttp/url.h"
#include "internal/names/names.h"
#include "pelmo/backoffice/component/component_backoffice.pb.h"
#include "pelmo/backoffice/component/component_backoffice_client.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::makeup::platform {
namespace {

namespace cb = pelmo::backoffice::component;

constexpr int kComponentPage = 100;
constexpr int kRegionRequestSeconds = 30;

HttpRoute routeOf(const cb::HttpEndpoint& h) { return HttpRoute{h.method(), h.path()}; }

// A message source or destination: a topic, a stream, or neither (another component as the
// source).
template <typename M>
Link linkOf(const M& m) {
  if (m.has_topic()) return Topic{m.topic().name()};
  if (m.has_stream()) return Stream{m.stream().service_name(), m.stream().stream_id()};
  return std::monostate{};
}

ComponentInfo componentOf(const cb::Component& c) {
  ComponentInfo out;
  out.type = c.type();
  out.name = c.name();
  out.typeId = c.type_id();
  out.provided = c.provided();
  out.wireSize = static_cast<int64_t>(c.ByteSizeLong());
  for (const auto& e : c.endpoint_definitions()) {
    if (e.has_http()) {
      out.endpoints.emplace_back(routeOf(e.http()));
    } else if (e.has_grpc()) {
      const auto& g = e.grpc();
      GrpcRoute r{g.method(), g.request_type(), g.response_type(), std::nullopt};
      if (g.has_transcoding()) r.transcoding = routeOf(g.transcoding());
      out.endpoints.emplace_back(std::move(r));
    } else {
      out.endpoints.emplace_back(std::monostate{});
    }
  }
  if (c.has_view_definition()) {
    ViewDefinition v;
    for (const auto& t : c.view_definition().table_names()) v.tableNames.push_back(t);
    for (const auto& q : c.view_definition().queries()) v.queries.push_back({q.name(), q.query()});
    out.view = std::move(v);
  }
  if (c.has_mcp_endpoint_definition()) {
    McpEndpoint m;
    m.path = c.mcp_endpoint_definition().path();
    for (const auto& t : c.mcp_endpoint_definition().tools()) m.tools.push_back(t.has_tool() ? t.tool().name() : "");
    out.mcp = std::move(m);
  }
  for (const auto& s : c.message_sources()) out.sources.push_back(linkOf(s));
  for (const auto& d : c.message_destinations()) out.destinations.push_back(linkOf(d));
  return out;
}

ViewInfo viewOf(const cb::ViewDescription& d) {
  ViewInfo out;
  out.wireSize = static_cast<int64_t>(d.ByteSizeLong());
  for (const auto& t : d.tables()) {
    ViewTable table{t.table_name(), {}};
    for (const auto& c : t.columns()) table.columns.push_back({c.column_name(), c.column_type()});
    out.tables.push_back(std::move(table));
  }
  return out;
}

// One page of components, provided components left out.
Result<ComponentPage> readPage(const client::backoffice::Client& bo, const Context& ctx, const std::string& token) {
  cb::GetComponentsRequest req;
  req.set_page_size(kComponentPage);
  req.set_page_token(token);
  req.set_include_provided(false);
  VEXA_TRY(auto resp, bo.Components().GetComponents(ctx, req));
  ComponentPage page;
  for (const auto& c : resp.components()) page.components.push_back(componentOf(c));
  page.next = resp.next_page_token();
  return page;
}

// A refusal for lack of permission reads as kErrDenied; other failures pass unchanged.
Result<ViewInfo> describe(const client::backoffice::Client& bo, const Context& ctx, const std::string& viewID) {
  cb::DescribeViewRequest req;
  req.set_view_id(viewID);
  auto resp = bo.Components().DescribeView(ctx, req);
  if (!resp.ok()) {
    if (api::CodeOf(resp.error()) == api::Code::kPermissionDenied) {
      return Errorf("%w: %v", Error(kErrDenied), resp.error());
    }
    return resp.error();
  }
  return viewOf(*resp);
}

// A member the pod record does not model, parsed; null when absent or unreadable.
nlohmann::json unknownMember(const kinds::multiregionv1::UnknownMembers& members, std::string_view name) {
  for (const auto& m : members) {
    if (m.name == name) return nlohmann::json::parse(m.json, nullptr, false);
  }
  return nullptr;
}

std::string hashOf(const client::region::Pod& p) {
  auto it = p.metadata.labels.find("pod-template-hash");
  return it == p.metadata.labels.end() ? std::string() : it->second;
}

// What the service runs now, from its resource and the pods of its newest template.
makeup::Release releaseOf(const kinds::v1alpha1::PelmoService& svc, const std::vector<client::region::Pod>& pods) {
  makeup::Release r;
  r.generation = svc.metadata.generation;
  r.image = svc.status.mapped_image;
  if (r.image.empty() && !svc.spec.containers.empty()) r.image = svc.spec.containers.front().image;

  // A pod without a creation time counts as created at the zero time.
  std::map<std::string, UnixTime> earliest;
  for (const auto& p : pods) {
    UnixTime created = p.metadata.creation_timestamp.value_or(UnixTime{ZonedTime::kZeroSeconds, 0});
    auto [it, fresh] = earliest.emplace(hashOf(p), created);
    if (!fresh && created < it->second) it->second = created;
  }
  std::optional<std::pair<std::string, UnixTime>> newest;
  for (const auto& [hash, created] : earliest) {
    // Equal times go to the larger hash, so the choice never depends on the pods' order.
    if (!newest || created > newest->second || (created == newest->second && hash > newest->first)) {
      newest = std::make_pair(hash, created);
    }
  }
  std::set<std::string> digests;
  for (const auto& p : pods) {
    if (!newest || hashOf(p) != newest->first) continue;
    nlohmann::json start = unknownMember(p.status.unknown, "startTime");
    if (start.is_string()) {
      if (auto t = ParseRFC3339(start.get<std::string>()); t.ok() && (!r.started || *t < *r.started)) r.started = *t;
    }
    nlohmann::json inits = unknownMember(p.status.unknown, "initContainerStatuses");
    if (!inits.is_array()) continue;
    for (const auto& st : inits) {
      if (!st.is_object() || st.value("name", nlohmann::json()) != "load-user-function") continue;
      auto id = st.value("imageID", nlohmann::json());
      if (!id.is_string()) continue;
      std::string text = id.get<std::string>();
      auto at = text.find('@');
      if (at != std::string::npos) digests.insert(text.substr(at + 1));
    }
  }
  if (digests.size() == 1) r.digest = *digests.begin();
  r.settled = !pods.empty() && !r.digest.empty() &&
              std::all_of(pods.begin(), pods.end(), [&](const client::region::Pod& p) {
                return hashOf(p) == hashOf(pods.front()) && p.status.phase == "Running" &&
                       !p.metadata.deletion_timestamp;
              });
  return r;
}

}  // namespace

Platform::Platform(std::shared_ptr<client::Client> cp, std::string project)
    : cp_(std::move(cp)), project_(std::move(project)) {}
Platform::~Platform() = default;

std::shared_ptr<Platform> NewPlatform(std::shared_ptr<client::Client> cp, const std::string& projectID) {
  std::string project = projectID.empty() ? std::string() : names::ProjectFromID(projectID).String();
  return std::make_shared<Platform>(std::move(cp), std::move(project));
}

Result<std::vector<std::string>> Platform::Regions(const Context&) {
  std::vector<pelmo::projects::v1::Region> all;
  std::string token;
  for (;;) {
    VEXA_TRY(auto page, cp_->GetRegions(project_, token, 0));
    for (auto& r : page.first) all.push_back(std::move(r));
    if (page.second.empty()) break;
    if (page.second == token) return Error("the project's regions answered the same page token twice");
    token = page.second;
  }
  std::vector<std::string> out;
  std::lock_guard lk(mu_);
  for (auto& r : all) {
    std::string name = names::ProjectRealm(r.name()).Realm();
    // The map only grows: a region listed once stays known to this platform.
    regions_[name] = std::make_shared<pelmo::projects::v1::Region>(std::move(r));
    out.push_back(std::move(name));
  }
  return out;
}

Result<std::shared_ptr<client::region::ConfiguredK8sClient>> Platform::region(const std::string& name) {
  std::shared_ptr<pelmo::projects::v1::Region> rec;
  {
    std::lock_guard lk(mu_);
    auto it = regions_.find(name);
    if (it == regions_.end()) return Errorf("no region %s in the project", name);
    if (auto k = k8s_.find(name); k != k8s_.end()) return k->second;
    rec = it->second;
  }
  VEXA_TRY(auto made, client::getK8sClientCommon(*cp_, project_, rec.get(), kRegionRequestSeconds));
  std::lock_guard lk(mu_);
  // Two first uses at once keep the client stored first.
  return k8s_.emplace(name, std::move(made)).first->second;
}

Result<std::vector<Service>> Platform::Services(const Context& ctx, const std::string& regionName) {
  VEXA_TRY(auto k8s, region(regionName));
  VEXA_TRY(auto list, k8s->GetPelmoServicesContext(ctx));
  std::vector<Service> out;
  for (const auto& s : list.items) {
    out.push_back(Service{s.metadata.name, regionName, s.spec.paused, s.spec.soft_deleted.has_value(),
                          s.metadata.generation});
  }
  return out;
}

Result<std::shared_ptr<client::backoffice::Client>> Platform::backoffice(const std::string& regionName,
                                                                         const std::string& service) {
  std::string key = ReleaseKey(regionName, service);
  std::shared_ptr<pelmo::projects::v1::Region> rec;
  {
    std::lock_guard lk(mu_);
    if (auto it = office_.find(key); it != office_.end()) return it->second;
    auto it = regions_.find(regionName);
    if (it == regions_.end()) return Errorf("no region %s in the project", regionName);
    rec = it->second;
  }
  VEXA_TRY(auto made, client::backoffice::NewClient(cp_, rec->backoffice_proxy_hostname(), project_, service));
  std::lock_guard lk(mu_);
  return office_.emplace(key, std::make_shared<client::backoffice::Client>(std::move(made))).first->second;
}

Result<ComponentPage> Platform::Components(const Context& ctx, const std::string& regionName,
                                           const std::string& service, const std::string& pageToken) {
  VEXA_TRY(auto bo, backoffice(regionName, service));
  return readPage(*bo, ctx, pageToken);
}

Result<ViewInfo> Platform::DescribeView(const Context& ctx, const std::string& regionName,
                                        const std::string& service, const std::string& viewID) {
  VEXA_TRY(auto bo, backoffice(regionName, service));
  return describe(*bo, ctx, viewID);
}

Result<makeup::Release> Platform::Release(const Context& ctx, const std::string& regionName,
                                          const std::string& service) {
  VEXA_TRY(auto k8s, region(regionName));
  VEXA_TRY(auto svc, k8s->GetPelmoServiceContext(ctx, service));
  VEXA_TRY(auto pods, k8s->GetServicePodsContext(ctx, service));
  return releaseOf(svc, pods.items);
}

void Platform::Close() {
  std::lock_guard lk(mu_);
  office_.clear();
}

Local::Local(std::shared_ptr<client::backoffice::Client> c) : client_(std::move(c)) {}

std::shared_ptr<Local> NewLocal(std::shared_ptr<client::backoffice::Client> c) {
  return std::make_shared<Local>(std::move(c));
}

std::shared_ptr<client::backoffice::Client> Local::client() {
  std::lock_guard lk(mu_);
  return client_;
}

Result<ComponentPage> Local::Components(const Context& ctx, const std::string&, const std::string&,
                                        const std::string& pageToken) {
  auto bo = client();
  if (!bo) return Error("the local service's connection is closed");
  return readPage(*bo, ctx, pageToken);
}

Result<ViewInfo> Local::DescribeView(const Context& ctx, const std::string&, const std::string&,
                                     const std::string& viewID) {
  auto bo = client();
  if (!bo) return Error("the local service's connection is closed");
  return describe(*bo, ctx, viewID);
}

Result<std::vector<std::string>> Local::Regions(const Context&) { return std::vector<std::string>{""}; }

Result<makeup::Release> Local::Release(const Context&, const std::string&, const std::string&) {
  return Error("a local service has no release");
}

Result<std::vector<Service>> Local::Services(const Context&, const std::string&) {
  return std::vector<Service>{Service{}};
}

Result<void> Local::Close() {
  std::lock_guard lk(mu_);
  client_.reset();
  return Ok();
}

Bounds boundsWithin(std::chrono::nanoseconds limit) {
  Bounds b = DefaultBounds();
  b.time = std::min<std::chrono::nanoseconds>(limit, kMostTime);
  return b;
}

Result<Facts> ReadProject(const Locator& locate, const std::string& dir, std::chrono::nanoseconds limit) {
  if (!locate) return Error("no service locator is set");
  auto [base, why] = locate(dir);
  if (base.empty()) return Error(why);
  VEXA_TRY(auto url, localhttp::ParseURL(base));
  VEXA_TRY(auto bo, client::backoffice::NewLocalClient("", url.host));
  auto local = NewLocal(std::make_shared<client::backoffice::Client>(std::move(bo)));
  auto facts = ReadOne(Context::Background(), local, boundsWithin(limit), Service{});
  (void)local->Close();
  return facts;
}

std::function<Result<Facts>(const std::string& dir)> ProjectReader(Locator locate, std::chrono::nanoseconds limit) {
  return [locate = std::move(locate), limit](const std::string& dir) { return ReadProject(locate, dir, limit); };
}

}  // namespace vexa::makeup::platform
