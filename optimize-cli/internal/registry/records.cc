#include "optimize-cli/internal/registry/records.h"

namespace vexa::optimize::registry {

void Describe(json::Fields& f, DatasetLimits& v) {
  f.Int64("maxUploadBytes", v.MaxUploadBytes);
  f.Int64("maxShardBytes", v.MaxShardBytes);
  f.Int64("maxShards", v.MaxShards);
}

void Describe(json::Fields& f, NamespaceResponse& v) {
  f.Text("namespace", v.Namespace);
  f.Text("description", v.Description);
  f.TextList("models", v.Models);
  f.TextList("datasets", v.Datasets);
  f.TextList("bundles", v.Bundles);
  f.Text("createdAt", v.CreatedAt);
  f.Text("archivedAt", v.ArchivedAt);
}

void Describe(json::Fields& f, NamespaceCounts& v) {
  f.Int64("active", v.Active);
  f.Int64("archived", v.Archived);
}

void Describe(json::Fields& f, NamedArtifactCounts& v) {
  f.Int64("active", v.Active);
  f.Int64("archived", v.Archived);
}

void Describe(json::Fields& f, NamespaceListing& v) {
  f.Entries("namespaces", v.Namespaces);
  f.Embed(v.Page);
}

void Describe(json::Fields& f, AliasSummary& v) {
  f.Text("alias", v.Alias);
  f.Text("version", v.Version);
  f.Text("reference", v.Reference);
}

void Describe(json::Fields& f, AliasTarget& v) {
  f.Text("version", v.Version);
  f.Text("at", v.At);
}

void Describe(json::Fields& f, ServingModel& v) {
  f.Text("variant", v.Variant);
  f.Text("ref", v.Ref);
  f.Text("baseModel", v.BaseModel);
  f.Text("revision", v.Revision);
  f.Int64("adapterRank", v.AdapterRank);
  f.TextList("targetModules", v.TargetModules);
  f.Text("provider", v.Provider, json::Omit::kEmpty);
  f.TextList("targetParameters", v.TargetParameters, json::Omit::kEmpty);
}

void Describe(json::Fields& f, ArtifactDigest& v) {
  f.Text("value", v.Value);
  f.Text("kind", v.Kind);
}

void Describe(json::Fields& f, LifecycleMove& v) {
  f.Text("by", v.By);
  f.Text("at", v.At);
  f.Text("reason", v.Reason);
}

void Describe(json::Fields& f, Parent& v) {
  f.Text("artifactKind", v.ArtifactKind, json::Omit::kEmpty);
  f.Text("ref", v.Ref);
  f.Text("role", v.Role);
}

void Describe(json::Fields& f, ProducedBy& v) {
  f.Text("kind", v.Kind);
  f.Text("id", v.Id);
}

void Describe(json::Fields& f, DatasetObject& v) {
  f.Text("path", v.Path);
  f.Text("digest", v.Digest);
  f.Text("location", v.Location);
  f.Text("contentType", v.ContentType);
}

void Describe(json::Fields& f, DatasetRecord& v) {
  f.Int64("itemCount", v.ItemCount);
  f.Int64("imageCount", v.ImageCount);
  f.Int64("itemsWithTools", v.ItemsWithTools);
}

void Describe(json::Fields& f, UploadedObject& v) {
  f.Text("path", v.Path);
  f.Text("sha256", v.Sha256);
  f.Int64("size", v.Size);
  f.Int64("examples", v.Examples);
}

void Describe(json::Fields& f, BundleArchiveResponse& v) {
  f.Text("digest", v.Digest);
  f.Int64("bytes", v.Bytes);
  f.Text("format", v.Format);
  f.Text("mediaType", v.MediaType);
  f.Text("location", v.Location);
  f.Int64("entries", v.Entries);
  f.Int64("expandedBytes", v.ExpandedBytes);
  f.Bool("alreadyHeld", v.AlreadyHeld);
}

void Describe(json::Fields& f, BundleVersionSummary& v) {
  f.Text("reference", v.Reference);
  f.Text("version", v.Version);
  f.Text("digest", v.Digest);
  f.Int64("bytes", v.Bytes);
  f.Text("format", v.Format);
  f.Text("description", v.Description);
  f.Text("registeredAt", v.RegisteredAt);
}

void Describe(json::Fields& f, PushedImage& v) {
  f.Text("sha256", v.Sha256);
  f.Text("mediaType", v.MediaType);
  f.Bool("alreadyHeld", v.AlreadyHeld);
}

void Describe(json::Fields& f, ContentAnswer& v) {
  f.Text("content", v.Content);
}

void Describe(json::Fields& f, MissingAnswer& v) {
  f.TextList("missing", v.Missing);
}

void Describe(json::Fields& f, LifecycleBody& v) {
  f.Text("reason", v.Reason);
}

void Describe(json::Fields& f, AliasMove& v) {
  f.Text("version", v.Version);
}

void Describe(json::Fields& f, Info& v) {
  f.Text("service", v.Service);
  f.Text("version", v.Version);
  f.Record("datasets", v.Datasets);
}

void Describe(json::Fields& f, BundleVersionListing& v) {
  f.Entries("versions", v.Versions);
  f.Embed(v.Page);
}

void Describe(json::Fields& f, NewestVersion& v) {
  f.Text("version", v.Version);
  f.Text("reference", v.Reference);
  f.Text("registeredAt", v.RegisteredAt);
  f.TextList("aliases", v.Aliases);
  f.Record("producedBy", v.ProducedBy);
  f.Text("lifecycle", v.Lifecycle);
  f.Text("provider", v.Provider);
  f.Text("baseArtifact", v.BaseArtifact);
  f.Text("baseRepository", v.BaseRepository);
  f.Text("format", v.Format);
  f.Int64("itemCount", v.ItemCount);
  f.Int64("bytes", v.Bytes);
}

void Describe(json::Fields& f, NamedArtifactVersion& v) {
  f.Text("version", v.Version);
  f.Text("reference", v.Reference);
  f.Text("digest", v.Digest);
  f.Record("producedBy", v.ProducedBy);
  f.Text("registeredAt", v.RegisteredAt);
  f.Text("lifecycle", v.Lifecycle, json::Omit::kEmpty);
}

void Describe(json::Fields& f, AliasResponse& v) {
  f.Text("alias", v.Alias);
  f.Text("version", v.Version);
  f.Text("reference", v.Reference);
  f.List("history", v.History);
}

void Describe(json::Fields& f, Lineage& v) {
  f.List("derivedFrom", v.DerivedFrom);
  f.Record("producedBy", v.ProducedBy);
}

void Describe(json::Fields& f, DatasetVersionSummary& v) {
  f.Text("reference", v.Reference);
  f.Text("version", v.Version);
  f.Text("digest", v.Digest);
  f.Text("format", v.Format);
  f.Int64("itemCount", v.ItemCount);
  f.Int64("imageCount", v.ImageCount);
  f.Text("description", v.Description);
  f.Text("registeredAt", v.RegisteredAt);
  f.Record("lineage", v.Lineage);
}

void Describe(json::Fields& f, DatasetVersionResponse& v) {
  f.Text("reference", v.Reference);
  f.Text("version", v.Version);
  f.Text("digest", v.Digest);
  f.Text("format", v.Format);
  f.List("objects", v.Objects);
  f.Value("descriptor", v.Descriptor);
  f.Record("record", v.Record);
  f.Record("lineage", v.Lineage);
  f.Text("description", v.Description);
  f.Text("registeredAt", v.RegisteredAt);
  f.TextList("aliases", v.Aliases);
}

void Describe(json::Fields& f, UploadSession& v) {
  f.Text("id", v.Id);
  f.Text("format", v.Format, json::Omit::kEmpty);
  f.List("objects", v.Objects);
  f.Text("content", v.Content, json::Omit::kEmpty);
  f.Text("expiresAt", v.ExpiresAt);
}

void Describe(json::Fields& f, BundleVersionResponse& v) {
  f.Text("reference", v.Reference);
  f.Text("version", v.Version);
  f.Text("digest", v.Digest);
  f.Int64("bytes", v.Bytes);
  f.Text("format", v.Format);
  f.Text("mediaType", v.MediaType);
  f.Text("location", v.Location);
  f.Int64("entries", v.Entries);
  f.Int64("expandedBytes", v.ExpandedBytes);
  f.Record("lineage", v.Lineage);
  f.Text("description", v.Description);
  f.Text("registeredAt", v.RegisteredAt);
  f.TextList("aliases", v.Aliases);
}

void Describe(json::Fields& f, DatasetRegistration& v) {
  f.Text("content", v.Content);
  f.Record("lineage", v.Lineage);
}

void Describe(json::Fields& f, BundleRegistration& v) {
  f.Text("digest", v.Digest);
  f.Record("lineage", v.Lineage);
}

void Describe(json::Fields& f, DatasetVersionListing& v) {
  f.Entries("versions", v.Versions);
  f.Embed(v.Page);
}

void Describe(json::Fields& f, NamedArtifactSummary& v) {
  f.Text("artifact", v.Artifact);
  f.Text("createdAt", v.CreatedAt);
  f.Bool("archived", v.Archived);
  f.Int64("versionCount", v.VersionCount);
  f.Record("latest", v.Latest);
}

void Describe(json::Fields& f, NamedArtifactResponse& v) {
  f.Text("artifact", v.Artifact);
  f.List("versions", v.Versions);
  f.List("aliases", v.Aliases);
  f.Text("createdAt", v.CreatedAt);
}

void Describe(json::Fields& f, ModelVersionSummary& v) {
  f.Text("reference", v.Reference);
  f.Text("version", v.Version);
  f.Text("digest", v.Digest);
  f.Text("variant", v.Variant);
  f.Text("baseModel", v.BaseModel);
  f.Text("baseRepository", v.BaseRepository);
  f.Text("ref", v.Ref);
  f.Record("lineage", v.Lineage);
  f.Text("description", v.Description);
  f.Text("registeredAt", v.RegisteredAt);
  f.Text("provider", v.Provider, json::Omit::kEmpty);
  f.Text("lifecycle", v.Lifecycle);
}

void Describe(json::Fields& f, ModelVersionResponse& v) {
  f.Text("reference", v.Reference);
  f.Text("version", v.Version);
  f.Text("digest", v.Digest);
  f.Record("servingModel", v.ServingModel);
  f.Text("baseRepository", v.BaseRepository);
  f.Record("artifact", v.Artifact);
  f.Record("lineage", v.Lineage);
  f.Text("description", v.Description);
  f.Text("registeredAt", v.RegisteredAt);
  f.TextList("aliases", v.Aliases);
  f.Text("lifecycle", v.Lifecycle);
  f.Record("deprecated", v.Deprecated);
  f.Record("retired", v.Retired);
}

void Describe(json::Fields& f, NamedModelListing& v) {
  f.Entries("models", v.Models);
  f.Embed(v.Page);
}

void Describe(json::Fields& f, NamedDatasetListing& v) {
  f.Entries("datasets", v.Datasets);
  f.Embed(v.Page);
}

void Describe(json::Fields& f, NamedBundleListing& v) {
  f.Entries("bundles", v.Bundles);
  f.Embed(v.Page);
}

void Describe(json::Fields& f, ModelVersionListing& v) {
  f.Entries("versions", v.Versions);
  f.Embed(v.Page);
}

void Describe(json::Fields& f, EveryModelVersionListing& v) {
  f.List("versions", v.Versions);
}

}  // namespace vexa::optimize::registry
