// Building a region client, the generic object client over the static mapping, and the
// typed calls on pods, events, replica sets, deployments and log streams.
#include "internal/client/region/k8s_client.h"

#include <cstdio>

#include "internal/base/format.h"
#include "internal/base/timefmt.h"

namespace vexa::client::region {

namespace {

// A token this close to its expiry is treated as expired: an operation started now may
// outlast it.
constexpr std::chrono::minutes kExpiryMargin{5};
// How often the pod informer offers every pod again to its handlers.
constexpr std::chrono::seconds kInformerResync{30};

std::string ProjectIdOf(std::string_view projectName) {
  constexpr std::string_view kPrefix = "projects/";
  if (projectName.starts_with(kPrefix)) projectName.remove_prefix(kPrefix.size());
  return std::string(projectName.substr(0, projectName.find('/')));
}

bool LabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

bool AlphaNum(char c) { return LabelChar(c) && c != '-' && c != '_' && c != '.'; }

}  // namespace

Result<void> ValidateLabelValueName(std::string_view name) {
  bool ok = !name.empty() && name.size() <= 63 && AlphaNum(name.front()) && AlphaNum(name.back());
  for (char c : name) ok = ok && LabelChar(c);
  if (ok) return Ok();
  return Error::Make(Sprintf("invalid name %q: a name is at most 63 letters, digits, '-', '_' or '.', "
                             "starting and ending with a letter or digit",
                             name),
                     nullptr, &kErrInvalidName);
}

Result<v1alpha1::Scheme> newScheme() {
  v1alpha1::Scheme scheme;
  if (auto r = region::AddToScheme(scheme); !r.ok()) return Errorf("failed to add corev1 to scheme: %w", r.error());
  if (auto r = v1alpha1::AddToScheme(scheme); !r.ok()) {
    return Errorf("failed to add pelmo v1alpha1 to scheme: %w", r.error());
  }
  if (auto r = v1beta1::AddToScheme(scheme); !r.ok()) {
    return Errorf("failed to add pelmo v1beta1 to scheme: %w", r.error());
  }
  return scheme;
}

ConfiguredK8sClient::ConfiguredK8sClient(Options o, v1alpha1::Scheme scheme)
    : ProjectName(o.project_name),
      RegionName(o.region_name),
      namespace_(ProjectIdOf(o.project_name)),
      timeout_(o.timeout),
      expiry_(o.expiry),
      rest_(std::move(o.settings)),
      scheme_(std::move(scheme)),
      mapper_(newStaticRESTMapper()) {}

Result<std::shared_ptr<ConfiguredK8sClient>> ConfiguredK8sClient::New(Options o) {
  VEXA_TRY(auto scheme, newScheme());
  return std::shared_ptr<ConfiguredK8sClient>(new ConfiguredK8sClient(std::move(o), std::move(scheme)));
}

bool ConfiguredK8sClient::IsExpired() const {
  if (expiry_ == Time{}) return false;
  return std::chrono::system_clock::now() + kExpiryMargin > expiry_;
}

Result<v1alpha1::TypeMeta> ConfiguredK8sClient::typeMetaOf(std::type_index type) const {
  const v1alpha1::GroupVersionKind* gvk = scheme_.KindFor(type);
  if (gvk == nullptr) return Errorf("no kind is registered for the type %s", type.name());
  v1alpha1::TypeMeta tm;
  tm.api_version = gvk->group.empty() ? gvk->version : gvk->group + "/" + gvk->version;
  tm.kind = gvk->kind;
  return tm;
}

Result<std::string> ConfiguredK8sClient::objectPath(std::type_index type, std::string_view name) const {
  const v1alpha1::GroupVersionKind* gvk = scheme_.KindFor(type);
  if (gvk == nullptr) return Errorf("no kind is registered for the type %s", type.name());
  const RESTMapping* m = mapper_.For(gvk->group, gvk->version, gvk->kind);
  if (m == nullptr) return Errorf("no matches for kind %q in version %q", gvk->kind, gvk->group + "/" + gvk->version);
  return ResourcePath(m->group, m->version, namespace_, m->resource, name);
}

Result<std::string> ConfiguredK8sClient::getObject(const Context& ctx, std::type_index type,
                                                   std::string_view name) const {
  if (name.empty()) return Error("resource name may not be empty");
  VEXA_TRY(auto path, objectPath(type, name));
  return rest_.Call(ctx, RestRequest{"GET", path, {}, {}, true});
}

Result<std::string> ConfiguredK8sClient::listObjects(const Context& ctx, std::type_index type,
                                                     std::string_view selector) const {
  VEXA_TRY(auto path, objectPath(type, {}));
  RestRequest req{"GET", path, {}, {}, true};
  if (!selector.empty()) req.query.emplace("labelSelector", std::string(selector));
  return rest_.Call(ctx, req);
}

Result<std::string> ConfiguredK8sClient::writeObject(const Context& ctx, std::string_view method,
                                                     std::type_index type, std::string_view name,
                                                     const std::string& body, bool dryRun) const {
  bool create = method == "POST";
  if (!create && name.empty()) return Error("resource name may not be empty");
  VEXA_TRY(auto path, objectPath(type, create ? std::string_view() : name));
  RestRequest req{std::string(method), path, {}, body, true};
  if (dryRun) req.query.emplace("dryRun", "All");
  return rest_.Call(ctx, req);
}

Result<std::string> ConfiguredK8sClient::patchObject(const Context& ctx, std::type_index type,
                                                     std::string_view name, const std::string& patch) const {
  if (name.empty()) return Error("resource name may not be empty");
  VEXA_TRY(auto path, objectPath(type, name));
  return rest_.Call(ctx, RestRequest{"PATCH", path, {}, patch, true, "application/merge-patch+json"});
}

Result<void> ConfiguredK8sClient::deleteObject(const Context& ctx, std::type_index type,
                                               std::string_view name) const {
  if (name.empty()) return Error("resource name may not be empty");
  VEXA_TRY(auto path, objectPath(type, name));
  VEXA_CHECK(rest_.Call(ctx, RestRequest{"DELETE", path, {}, {}, true}));
  return Ok();
}

WatchOpener ConfiguredK8sClient::watchOpener(std::string path, url::Values query) const {
  return [this, path = std::move(path), query = std::move(query)](const Context& ctx, const std::string& version) {
    RestRequest req{"GET", path, query, {}, true};
    req.query.emplace("watch", "true");
    if (!version.empty()) {
      req.query.emplace("resourceVersion", version);
      req.query.emplace("allowWatchBookmarks", "true");
    }
    return rest_.Open(ctx, req);
  };
}

Result<std::unique_ptr<RetryWatcher>> ConfiguredK8sClient::watchObjects(std::type_index type,
                                                                        std::string_view selector,
                                                                        std::string version) const {
  VEXA_TRY(auto path, objectPath(type, {}));
  url::Values query;
  if (!selector.empty()) query.emplace("labelSelector", std::string(selector));
  return std::make_unique<RetryWatcher>(std::move(version), watchOpener(std::move(path), std::move(query)));
}

// Standard kinds.

Result<PodList> ConfiguredK8sClient::GetPodsForService(const std::string& serviceName) const {
  auto [ctx, cancel] = WithTimeout(Context::Background(), timeout_);
  auto service = GetPelmoService(serviceName);
  if (!service.ok()) {
    cancel();
    if (IsNotFound(service.error())) return Errorf("a service named '%s' was not found", serviceName);
    return service.error();
  }
  auto pods = GetServicePodsContext(ctx, serviceName);
  cancel();
  return pods;
}

Result<std::vector<std::string>> ConfiguredK8sClient::GetPodNamesForService(const std::string& serviceName) const {
  VEXA_TRY(auto pods, GetPodsForService(serviceName));
  std::vector<std::string> names;
  for (const Pod& p : pods.items) names.push_back(p.metadata.name);
  return names;
}

Result<PodList> ConfiguredK8sClient::GetServicePodsContext(const Context& parent,
                                                           const std::string& serviceName) const {
  VEXA_CHECK(ValidateLabelValueName(serviceName));
  auto [ctx, cancel] = WithTimeout(parent, timeout_);
  RestRequest req{"GET", ResourcePath("", "v1", namespace_, "pods"), {}, {}, true};
  req.query.emplace("labelSelector", v1alpha1::ServiceLabel() + "=" + serviceName);
  auto body = rest_.Call(ctx, req);
  cancel();
  if (!body.ok()) {
    if (IsNotFound(body.error())) return PodList{};
    return body.error();
  }
  return kinds::multiregionv1::FromJSON<PodList>(*body);
}

Result<std::string> ConfiguredK8sClient::GetDeploymentPodAnnotation(const std::string& deploymentName,
                                                                    const std::string& key) const {
  auto [ctx, cancel] = WithTimeout(Context::Background(), timeout_);
  auto body = rest_.Call(ctx, RestRequest{"GET", ResourcePath("apps", "v1", namespace_, "deployments", deploymentName),
                                          {}, {}, true});
  cancel();
  if (!body.ok()) {
    if (IsNotFound(body.error())) return std::string();
    return body.error();
  }
  VEXA_TRY(auto d, kinds::multiregionv1::FromJSON<Deployment>(*body));
  auto it = d.spec.template_.metadata.annotations.find(key);
  return it == d.spec.template_.metadata.annotations.end() ? std::string() : it->second;
}

Result<void> ConfiguredK8sClient::DeleteReplicaSets(const std::string& serviceName) const {
  if (serviceName.empty()) return Error("a service name is required to redeploy a service");
  VEXA_CHECK(ValidateLabelValueName(serviceName));
  Context ctx = Context::Background();
  RestRequest list{"GET", ResourcePath("apps", "v1", namespace_, "replicasets"), {}, {}, true};
  list.query.emplace("labelSelector", v1alpha1::ServiceLabel() + "=" + serviceName);
  VEXA_TRY(auto body, rest_.Call(ctx, list));
  VEXA_TRY(auto sets, kinds::multiregionv1::FromJSON<ReplicaSetList>(body));
  if (sets.items.empty()) {
    Printf("There is nothing to redeploy for service: %s\nAre you sure this name is correct?\n", serviceName);
    std::fflush(stdout);
    return Ok();
  }
  for (const ReplicaSet& rs : sets.items) {
    Printf("redeploy for service: %s\n", serviceName);
    std::fflush(stdout);
    VEXA_CHECK(rest_.Call(ctx, RestRequest{"DELETE",
                                           ResourcePath("apps", "v1", namespace_, "replicasets", rs.metadata.name),
                                           {}, {}, true}));
  }
  return Ok();
}

Result<EventList> ConfiguredK8sClient::ListNamespaceEvents() const {
  RestRequest req{"GET", ResourcePath("", "v1", namespace_, "events"), {}, {}, true};
  req.query.emplace("timeoutSeconds", "30");
  VEXA_TRY(auto body, rest_.Call(Context::Background(), req));
  return kinds::multiregionv1::FromJSON<EventList>(body);
}

Result<PodList> ConfiguredK8sClient::ListNamespacePods() const {
  RestRequest req{"GET", ResourcePath("", "v1", namespace_, "pods"), {}, {}, true};
  req.query.emplace("timeoutSeconds", "30");
  VEXA_TRY(auto body, rest_.Call(Context::Background(), req));
  return kinds::multiregionv1::FromJSON<PodList>(body);
}

// Log streams.

Result<std::unique_ptr<Stream>> ConfiguredK8sClient::openLog(const Context& ctx, const std::string& pod,
                                                             const std::string& container, bool follow,
                                                             std::optional<int64_t> tailLines,
                                                             std::optional<Time> since) const {
  if (pod.empty()) return Error("a pod name is required to read its log");
  RestRequest req{"GET", ResourcePath("", "v1", namespace_, "pods", pod) + "/log", {}, {}, !follow};
  if (!container.empty()) req.query.emplace("container", container);
  req.query.emplace("timestamps", "true");
  if (follow) {
    req.query.emplace("follow", "true");
    req.query.emplace("timeout", "30s");
  }
  if (tailLines) req.query.emplace("tailLines", Sprintf("%d", *tailLines));
  if (since) req.query.emplace("sinceTime", FormatRFC3339(*since));
  return rest_.Open(ctx, req);
}

Result<std::string> ConfiguredK8sClient::GetLogTail(const std::string& pod, const std::string& container,
                                                    int64_t lines, std::chrono::milliseconds timeout) const {
  if (pod.empty()) return Error("a pod name is required to read its log");
  auto [ctx, cancel] = WithTimeout(Context::Background(), timeout);
  RestRequest req{"GET", ResourcePath("", "v1", namespace_, "pods", pod) + "/log", {}, {}, true};
  if (!container.empty()) req.query.emplace("container", container);
  req.query.emplace("tailLines", Sprintf("%d", lines));
  req.query.emplace("timestamps", "true");
  auto body = rest_.Call(ctx, req);
  cancel();
  return body;
}

Result<std::unique_ptr<K8sLogReader>> ConfiguredK8sClient::GetLogs(const std::string& pod,
                                                                   const std::string& container,
                                                                   std::optional<int64_t> tailLines) const {
  VEXA_TRY(auto stream, openLog(Context::Background(), pod, container, false, tailLines, std::nullopt));
  return std::unique_ptr<K8sLogReader>(std::make_unique<k8sLogScanner>(NewLineReader(std::move(stream))));
}

Result<std::unique_ptr<K8sLogFollowRetryReader>> ConfiguredK8sClient::GetLogsFollowRetry(
    const std::string& pod, const std::string& container, std::optional<int64_t> tailLines,
    std::chrono::milliseconds backoff, uint16_t maxFailures) const {
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto stream = openLog(ctx, pod, container, true, tailLines, std::nullopt);
  if (!stream.ok()) {
    cancel();
    return stream.error();
  }
  // The reader may outlive this call but not the client, which every holder keeps.
  recreateFunc recreate = [this, ctx = ctx, pod, container](Time since) {
    return openLog(ctx, pod, container, true, std::nullopt, since);
  };
  return std::unique_ptr<K8sLogFollowRetryReader>(std::make_unique<k8sFollowingLogScanner>(
      NewLineReader(std::move(*stream)), std::move(recreate), maxFailures, backoff, ctx, cancel));
}

Result<std::unique_ptr<K8sLogReader>> ConfiguredK8sClient::GetEvents(bool watch, EventFilter filter) const {
  const std::string path = ResourcePath("", "v1", namespace_, "events");
  auto base = [path] {
    RestRequest req{"GET", path, {}, {}, true};
    req.query.emplace("fieldSelector", "involvedObject.kind=PelmoService");
    req.query.emplace("timeoutSeconds", "60");
    return req;
  };
  if (!watch) {
    VEXA_TRY(auto body, rest_.Call(Context::Background(), base()));
    VEXA_TRY(auto events, kinds::multiregionv1::FromJSON<EventList>(body));
    return std::unique_ptr<K8sLogReader>(std::make_unique<k8sEventListLogReader>(std::move(events), std::move(filter)));
  }
  WatchOpener watchFrom = watchOpener(path, base().query);
  // The first watch carries no version, so that the region first sends every existing event.
  WatchOpener open = [watchFrom](const Context& ctx, const std::string& version) {
    return watchFrom(ctx, version == "1" ? std::string() : version);
  };
  auto watcher = std::make_unique<RetryWatcher>("1", std::move(open));
  return std::unique_ptr<K8sLogReader>(std::make_unique<k8sEventWatchLogReader>(std::move(watcher), std::move(filter)));
}

}  // namespace vexa::client::region

namespace vexa::client::region {

Result<std::unique_ptr<PodInformer>> ConfiguredK8sClient::CreatePodInformerFactory(
    const std::string& ns, const std::string& serviceName) const {
  VEXA_CHECK(ValidateLabelValueName(serviceName));
  std::string path = ResourcePath("", "v1", ns, "pods");
  url::Values query;
  query.emplace("labelSelector", v1alpha1::ServiceLabel() + "=" + serviceName);
  auto list = [this, path, query](const Context& ctx) -> Result<PodList> {
    VEXA_TRY(auto body, rest_.Call(ctx, RestRequest{"GET", path, query, {}, true}));
    return kinds::multiregionv1::FromJSON<PodList>(body);
  };
  return std::make_unique<PodInformer>(std::move(list), watchOpener(path, query), kInformerResync);
}

}  // namespace vexa::client::region
