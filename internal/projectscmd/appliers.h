// The writers of a descriptor's documents: one per kind, each turning the document into the
// matching resource of a region (or, for role bindings, into the project's bindings at the
// control plane) and creating or updating it.
#pragma once

#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/command/env.h"
#include "internal/command/resource_opts.h"
#include "internal/descriptor/document.h"

namespace vexa::client::region {
class ConfiguredK8sClient;
Result<std::string> determineDefaultStoreName(const ConfiguredK8sClient& k8s);
}  // namespace vexa::client::region

namespace vexa::projectscmd {

using K8s = client::region::ConfiguredK8sClient;

// "Changed" is true when the resource was created (for the kinds that create) or written (for
// the singletons that compare first). `regional` marks what is written as kept in that region.
Result<bool> applyServiceDocument(const descriptor::Document& doc, const K8s& k8s, bool regional);
// A new route without a host gets a generated one, and `detail` then "hostname: <name>". The
// stored route's host is then made one of the project's host names; a failure there is only a
// warning, since the route itself was stored.
Result<bool> applyRouteDocument(command::Env& env, const descriptor::Document& doc, const K8s& k8s, bool regional,
                                const std::vector<command::Region>& regions, std::string& detail);
Result<bool> applyPelmoSecretDocument(const descriptor::Document& doc, const K8s& k8s, bool regional);
Result<bool> applyServiceConfigDocument(const descriptor::Document& doc, const K8s& k8s, bool regional);
Result<bool> applyExternalSecretDocument(const descriptor::Document& doc, const K8s& k8s, bool regional);
Result<bool> applyBrokerDocument(const descriptor::Document& doc, const K8s& k8s, bool regional);
Result<bool> applyObjectStorageDocument(const descriptor::Document& doc, const K8s& k8s, bool regional);
Result<bool> applyNetworkPolicyDocument(const descriptor::Document& doc, const K8s& k8s, bool regional);
Result<bool> applyContainerRegistryConfigDocument(const descriptor::Document& doc, const K8s& k8s, bool regional);
// A region that stored the document but dropped delta metrics temporality answers "changed"
// through an error carrying client::region::MetricsTemporalityDroppedError.
Result<bool> applyObservabilityDocument(const descriptor::Document& doc, const K8s& k8s, bool regional);
// The number of group bindings added.
Result<int> applyRoleBindingsDocument(command::Env& env, const descriptor::Document& doc,
                                      const std::string& projectName);

using client::region::determineDefaultStoreName;

}  // namespace vexa::projectscmd
