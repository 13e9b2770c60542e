// Conversions between descriptor documents and the resources of a project's region: the
// descriptor's short forms (secret references as "secret-name/key", docker-registry secrets as
// four fields, brokers and buckets) to the resource specs that `projects apply` writes, and the
// stored resources back to the documents that `projects export` writes.
#pragma once

#include <optional>
#include <string>

#include "internal/base/result.h"
#include "internal/descriptor/document.h"
#include "internal/dockerconfig/dockerconfig.h"

namespace vexa::descriptor {

// Written by export in place of every secret value; never stored as a secret's content.
inline constexpr std::string_view kNotExported = "NOT EXPORTED";
// The secret type of Docker configuration JSON and its one entry.
inline constexpr std::string_view kDockerConfigJSONType = dockerconfig::kDockerConfigJSONType;
inline constexpr std::string_view kDockerConfigJSONKey = dockerconfig::kDockerConfigJSONKey;

// "secret-name/key", split at the first "/" (the key may hold more).
Result<v1alpha1::SecretKeySelector> SecretRefToSelector(const std::string& ref);
// As above; a reference without "/" names the secret and takes `defaultKey`.
Result<v1alpha1::SecretKeySelector> SecretRefToSelectorWithDefault(const std::string& ref,
                                                                   const std::string& defaultKey);
// "name/key" of a selector.
std::string SelectorToRef(const v1alpha1::SecretKeySelector& sel);

Result<v1alpha1::PelmoBrokerSpec> BrokerToCRDSpec(const BrokerSpec& spec);
Result<v1alpha1::BucketCredentials> BucketCredentialsToCRD(const BucketCredentialsSpec& spec);
Result<v1alpha1::BucketConfig> BucketToCRD(const BucketSpec& spec);
Result<v1alpha1::PelmoObjectStorageSpec> ObjectStorageToCRDSpec(const ObjectStorageSpec& spec);

// The type and data of the secret `name` as a region stores it. Values written by export as
// the placeholder are never stored: for a secret that already exists (`stored`) the stored
// value of such a key is kept, and a docker-registry document holding the placeholder keeps
// the stored configuration whole; a placeholder with nothing stored to keep is refused,
// naming the secret and the key.
Result<v1alpha1::PelmoSecretSpec> SecretToCRD(const std::string& name, const PelmoSecretSpec& spec,
                                              const v1alpha1::PelmoSecretSpec* stored);

// Puts a Service document's fields into a service spec: the mapped fields replaced (absent
// ones cleared) and the first container's image, environment and volume mounts; every other
// stored field stays. The spec must have a container.
void ApplyServiceSpec(const ServiceSpec& doc, v1alpha1::PelmoServiceSpec& spec);

// The documents export writes; `region` goes into metadata.region when not empty. Specs never
// carry the resource-sync record: the region says it.
Result<Document> ServiceToDocument(const v1alpha1::PelmoService& s, const std::string& region);
std::optional<Document> BrokerToDocument(const v1alpha1::PelmoBroker& b, const std::string& region);
Document RouteToDocument(const v1alpha1::PelmoRoute& r, const std::string& region);
Document ExternalSecretToDocument(const v1alpha1::ExternalSecret& s, const std::string& region);
Document ServiceConfigToDocument(const v1alpha1::PelmoServiceConfig& c, const std::string& region);
Document SecretToDocument(const v1alpha1::PelmoSecret& s, const std::string& region);
// The secret's type and data as export writes them: every value the placeholder, a docker
// config shown by its first server, user name and e-mail.
PelmoSecretSpec SecretFromCRD(const v1alpha1::PelmoSecretSpec& spec);
std::optional<Document> ObservabilityToDocument(const v1beta1::PelmoObservability& o, const std::string& region);
std::optional<Document> NetworkPolicyToDocument(const v1alpha1::PelmoNetworkPolicy& p, const std::string& region);
std::optional<Document> ContainerRegistryConfigToDocument(const v1alpha1::ContainerRegistryConfig& c,
                                                          const std::string& region);
std::optional<Document> ObjectStorageToDocument(const v1alpha1::PelmoObjectStorage& o, const std::string& region);

// Whether a resource is marked as kept in one region.
bool IsRegional(const std::optional<kinds::multiregionv1::ResourceSync>& sync);

}  // namespace vexa::descriptor
