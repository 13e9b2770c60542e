// The records the artifact registry takes and gives, each described once by its field table
// (members in the order the registry writes them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/json_any.h"
#include "internal/base/json_fields.h"
#include "optimize-cli/internal/paging/paging.h"

namespace vexa::optimize::registry {

struct DatasetLimits {
  int64_t MaxUploadBytes = 0;
  int64_t MaxShardBytes = 0;
  int64_t MaxShards = 0;
};
void Describe(json::Fields& f, DatasetLimits& v);

struct NamespaceResponse {
  std::string Namespace;
  std::string Description;
  std::vector<std::string> Models;
  std::vector<std::string> Datasets;
  std::vector<std::string> Bundles;
  std::string CreatedAt;
  std::optional<std::string> ArchivedAt;
};
void Describe(json::Fields& f, NamespaceResponse& v);

struct NamespaceCounts {
  int64_t Active = 0;
  int64_t Archived = 0;
};
void Describe(json::Fields& f, NamespaceCounts& v);

struct NamedArtifactCounts {
  int64_t Active = 0;
  int64_t Archived = 0;
};
void Describe(json::Fields& f, NamedArtifactCounts& v);

struct NamespaceListing {
  std::vector<registry::NamespaceResponse> Namespaces;
  paging::Page Page;
  // The page as received, trimmed; never a member.
  std::string Raw;
  paging::Page& Paging() { return Page; }
};
void Describe(json::Fields& f, NamespaceListing& v);

struct AliasSummary {
  std::string Alias;
  std::string Version;
  std::string Reference;
};
void Describe(json::Fields& f, AliasSummary& v);

struct AliasTarget {
  std::string Version;
  std::string At;
};
void Describe(json::Fields& f, AliasTarget& v);

struct ServingModel {
  std::string Variant;
  std::string Ref;
  std::string BaseModel;
  std::string Revision;
  std::optional<int64_t> AdapterRank;
  std::vector<std::string> TargetModules;
  std::string Provider;
  std::vector<std::string> TargetParameters;
};
void Describe(json::Fields& f, ServingModel& v);

struct ArtifactDigest {
  std::string Value;
  std::string Kind;
};
void Describe(json::Fields& f, ArtifactDigest& v);

struct LifecycleMove {
  std::string By;
  std::string At;
  std::string Reason;
};
void Describe(json::Fields& f, LifecycleMove& v);

struct Parent {
  std::string ArtifactKind;
  std::string Ref;
  std::string Role;
};
void Describe(json::Fields& f, Parent& v);

struct ProducedBy {
  std::string Kind;
  std::string Id;
};
void Describe(json::Fields& f, ProducedBy& v);

struct DatasetObject {
  std::string Path;
  std::string Digest;
  std::string Location;
  std::string ContentType;
};
void Describe(json::Fields& f, DatasetObject& v);

struct DatasetRecord {
  int64_t ItemCount = 0;
  int64_t ImageCount = 0;
  std::optional<int64_t> ItemsWithTools;
};
void Describe(json::Fields& f, DatasetRecord& v);

struct UploadedObject {
  std::string Path;
  std::string Sha256;
  int64_t Size = 0;
  int64_t Examples = 0;
};
void Describe(json::Fields& f, UploadedObject& v);

struct BundleArchiveResponse {
  std::string Digest;
  int64_t Bytes = 0;
  std::string Format;
  std::string MediaType;
  std::string Location;
  int64_t Entries = 0;
  int64_t ExpandedBytes = 0;
  bool AlreadyHeld = false;
};
void Describe(json::Fields& f, BundleArchiveResponse& v);

struct BundleVersionSummary {
  std::string Reference;
  std::string Version;
  std::string Digest;
  int64_t Bytes = 0;
  std::string Format;
  std::string Description;
  std::string RegisteredAt;
};
void Describe(json::Fields& f, BundleVersionSummary& v);

struct PushedImage {
  std::string Sha256;
  std::string MediaType;
  bool AlreadyHeld = false;
};
void Describe(json::Fields& f, PushedImage& v);

struct ContentAnswer {
  std::string Content;
};
void Describe(json::Fields& f, ContentAnswer& v);

struct MissingAnswer {
  std::vector<std::string> Missing;
};
void Describe(json::Fields& f, MissingAnswer& v);

struct LifecycleBody {
  std::string Reason;
};
void Describe(json::Fields& f, LifecycleBody& v);

struct AliasMove {
  std::string Version;
};
void Describe(json::Fields& f, AliasMove& v);

struct Info {
  std::string Service;
  std::string Version;
  std::optional<registry::DatasetLimits> Datasets;
};
void Describe(json::Fields& f, Info& v);

struct BundleVersionListing {
  std::vector<registry::BundleVersionSummary> Versions;
  paging::Page Page;
  // The page as received, trimmed; never a member.
  std::string Raw;
  paging::Page& Paging() { return Page; }
};
void Describe(json::Fields& f, BundleVersionListing& v);

struct NewestVersion {
  std::string Version;
  std::string Reference;
  std::string RegisteredAt;
  std::vector<std::string> Aliases;
  std::optional<registry::ProducedBy> ProducedBy;
  std::string Lifecycle;
  std::string Provider;
  std::string BaseArtifact;
  std::optional<std::string> BaseRepository;
  std::string Format;
  std::optional<int64_t> ItemCount;
  std::optional<int64_t> Bytes;
};
void Describe(json::Fields& f, NewestVersion& v);

struct NamedArtifactVersion {
  std::string Version;
  std::string Reference;
  std::string Digest;
  std::optional<registry::ProducedBy> ProducedBy;
  std::string RegisteredAt;
  std::string Lifecycle;
};
void Describe(json::Fields& f, NamedArtifactVersion& v);

struct AliasResponse {
  std::string Alias;
  std::string Version;
  std::string Reference;
  std::vector<registry::AliasTarget> History;
};
void Describe(json::Fields& f, AliasResponse& v);

struct Lineage {
  std::vector<registry::Parent> DerivedFrom;
  std::optional<registry::ProducedBy> ProducedBy;
};
void Describe(json::Fields& f, Lineage& v);

struct DatasetVersionSummary {
  std::string Reference;
  std::string Version;
  std::string Digest;
  std::string Format;
  int64_t ItemCount = 0;
  int64_t ImageCount = 0;
  std::string Description;
  std::string RegisteredAt;
  std::optional<registry::Lineage> Lineage;
};
void Describe(json::Fields& f, DatasetVersionSummary& v);

struct DatasetVersionResponse {
  std::string Reference;
  std::string Version;
  std::string Digest;
  std::string Format;
  std::vector<registry::DatasetObject> Objects;
  json::Any Descriptor;
  registry::DatasetRecord Record;
  registry::Lineage Lineage;
  std::string Description;
  std::string RegisteredAt;
  std::vector<std::string> Aliases;
};
void Describe(json::Fields& f, DatasetVersionResponse& v);

struct UploadSession {
  std::string Id;
  std::string Format;
  std::vector<registry::UploadedObject> Objects;
  std::string Content;
  std::string ExpiresAt;
};
void Describe(json::Fields& f, UploadSession& v);

struct BundleVersionResponse {
  std::string Reference;
  std::string Version;
  std::string Digest;
  int64_t Bytes = 0;
  std::string Format;
  std::string MediaType;
  std::string Location;
  int64_t Entries = 0;
  int64_t ExpandedBytes = 0;
  registry::Lineage Lineage;
  std::string Description;
  std::string RegisteredAt;
  std::vector<std::string> Aliases;
};
void Describe(json::Fields& f, BundleVersionResponse& v);

struct DatasetRegistration {
  std::string Content;
  std::optional<registry::Lineage> Lineage;
};
void Describe(json::Fields& f, DatasetRegistration& v);

struct BundleRegistration {
  std::string Digest;
  std::optional<registry::Lineage> Lineage;
};
void Describe(json::Fields& f, BundleRegistration& v);

struct DatasetVersionListing {
  std::vector<registry::DatasetVersionSummary> Versions;
  paging::Page Page;
  // The page as received, trimmed; never a member.
  std::string Raw;
  paging::Page& Paging() { return Page; }
};
void Describe(json::Fields& f, DatasetVersionListing& v);

struct NamedArtifactSummary {
  std::string Artifact;
  std::string CreatedAt;
  bool Archived = false;
  int64_t VersionCount = 0;
  registry::NewestVersion Latest;
};
void Describe(json::Fields& f, NamedArtifactSummary& v);

struct NamedArtifactResponse {
  std::string Artifact;
  std::vector<registry::NamedArtifactVersion> Versions;
  std::vector<registry::AliasSummary> Aliases;
  std::string CreatedAt;
};
void Describe(json::Fields& f, NamedArtifactResponse& v);

struct ModelVersionSummary {
  std::string Reference;
  std::string Version;
  std::string Digest;
  std::string Variant;
  std::string BaseModel;
  std::optional<std::string> BaseRepository;
  std::string Ref;
  std::optional<registry::Lineage> Lineage;
  std::string Description;
  std::string RegisteredAt;
  std::string Provider;
  std::string Lifecycle;
};
void Describe(json::Fields& f, ModelVersionSummary& v);

struct ModelVersionResponse {
  std::string Reference;
  std::string Version;
  std::string Digest;
  std::optional<registry::ServingModel> ServingModel;
  std::optional<std::string> BaseRepository;
  std::optional<registry::ArtifactDigest> Artifact;
  std::optional<registry::Lineage> Lineage;
  std::string Description;
  std::string RegisteredAt;
  std::vector<std::string> Aliases;
  std::string Lifecycle;
  std::optional<registry::LifecycleMove> Deprecated;
  std::optional<registry::LifecycleMove> Retired;
};
void Describe(json::Fields& f, ModelVersionResponse& v);

struct NamedModelListing {
  std::vector<registry::NamedArtifactSummary> Models;
  paging::Page Page;
  // The page as received, trimmed; never a member.
  std::string Raw;
  paging::Page& Paging() { return Page; }
};
void Describe(json::Fields& f, NamedModelListing& v);

struct NamedDatasetListing {
  std::vector<registry::NamedArtifactSummary> Datasets;
  paging::Page Page;
  // The page as received, trimmed; never a member.
  std::string Raw;
  paging::Page& Paging() { return Page; }
};
void Describe(json::Fields& f, NamedDatasetListing& v);

struct NamedBundleListing {
  std::vector<registry::NamedArtifactSummary> Bundles;
  paging::Page Page;
  // The page as received, trimmed; never a member.
  std::string Raw;
  paging::Page& Paging() { return Page; }
};
void Describe(json::Fields& f, NamedBundleListing& v);

struct ModelVersionListing {
  std::vector<registry::ModelVersionSummary> Versions;
  paging::Page Page;
  // The page as received, trimmed; never a member.
  std::string Raw;
  paging::Page& Paging() { return Page; }
};
void Describe(json::Fields& f, ModelVersionListing& v);

struct EveryModelVersionListing {
  std::vector<registry::ModelVersionSummary> Versions;
};
void Describe(json::Fields& f, EveryModelVersionListing& v);

}  // namespace vexa::optimize::registry
