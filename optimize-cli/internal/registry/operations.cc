// The registry's operations: one call of the client's layers each, with the few that have
// logic of their own (missing-content questions in batches, the streamed archive download,
// the token's subject, empty content references).
#include "internal/base/urlx.h"
#include "internal/curlx/curlx.h"
#include "internal/optimizeenv/optimizeenv.h"
#include "optimize-cli/internal/cause/cause.h"
#include "optimize-cli/internal/registry/registry.h"

namespace vexa::optimize::registry {

namespace {

constexpr size_t kMissingBatch = 25;

client::Query AliasQuery(std::string_view alias) {
  if (alias.empty()) return {};
  return {{"alias", {std::string(alias)}}};
}

client::Query FormatQuery(std::string_view format) {
  if (format.empty()) return {};
  return {{"format", {std::string(format)}}};
}

// The text members the annotation commands chose, in byte order of their names.
struct Annotations {
  std::map<std::string, std::string> fields;
};
void Describe(json::Fields& f, Annotations& v) {
  for (auto& [k, text] : v.fields) f.Text(k, text);
}

}  // namespace

Result<Info> Client::GetInfo() {
  Info out;
  VEXA_CHECK((RequestWithAttempts<json::Any, Info>("GET", "/v1/registry/info", {}, nullptr, 1, &out)));
  return out;
}

Result<NamespaceListing> Client::Namespaces(const client::Query& q) {
  NamespaceListing out;
  VEXA_CHECK(List("/v1/registry/namespaces", q, out));
  return out;
}

Result<registry::NamespaceCounts> Client::NamespaceCounts(const client::Query& q) {
  registry::NamespaceCounts out;
  VEXA_CHECK((RequestWithAttempts<json::Any>("GET", "/v1/registry/namespace-counts", q, nullptr, 1,
                                             &out)));
  return out;
}

Result<NamespaceResponse> Client::Namespace(std::string_view ns) {
  NamespaceResponse out;
  VEXA_CHECK((RequestWithAttempts<json::Any>(
      "GET", "/v1/registry/namespaces/" + url::PathEscape(ns), {}, nullptr, 1, &out)));
  return out;
}

Result<NamespaceResponse> Client::AnnotateNamespace(
    std::string_view ns, const std::map<std::string, std::string>& fields) {
  NamespaceResponse out;
  Annotations body{fields};
  VEXA_CHECK(RequestWithAttempts(
      "PUT", "/v1/registry/namespaces/" + url::PathEscape(ns) + "/annotations", {}, &body, 1, &out));
  return out;
}

Result<NamespaceResponse> Client::ArchiveNamespace(std::string_view ns) {
  NamespaceResponse out;
  VEXA_CHECK((RequestWithAttempts<json::Any>(
      "POST", "/v1/registry/namespaces/" + url::PathEscape(ns) + "/archive", {}, nullptr, 3, &out)));
  return out;
}

Result<NamespaceResponse> Client::UnarchiveNamespace(std::string_view ns) {
  NamespaceResponse out;
  VEXA_CHECK((RequestWithAttempts<json::Any>(
      "POST", "/v1/registry/namespaces/" + url::PathEscape(ns) + "/unarchive", {}, nullptr, 3,
      &out)));
  return out;
}

Result<NamedModelListing> Client::NamedModels(const client::Query& q) {
  NamedModelListing out;
  VEXA_CHECK(List("/v1/registry/models", q, out));
  return out;
}

Result<NamedDatasetListing> Client::NamedDatasets(const client::Query& q) {
  NamedDatasetListing out;
  VEXA_CHECK(List("/v1/registry/datasets", q, out));
  return out;
}

Result<NamedBundleListing> Client::NamedBundles(const client::Query& q) {
  NamedBundleListing out;
  VEXA_CHECK(List("/v1/registry/bundles", q, out));
  return out;
}

Result<registry::NamedArtifactCounts> Client::NamedArtifactCounts(std::string_view kind,
                                                                  const client::Query& q) {
  registry::NamedArtifactCounts out;
  VEXA_CHECK((RequestWithAttempts<json::Any>(
      "GET", "/v1/registry/" + std::string(kind) + "/counts", q, nullptr, 1, &out)));
  return out;
}

Result<NamedArtifactResponse> Client::NamedArtifact(std::string_view kind, const Reference& ref) {
  NamedArtifactResponse out;
  VEXA_CHECK((RequestWithAttempts<json::Any>("GET", ArtifactPath(kind, ref), {}, nullptr, 1, &out)));
  return out;
}

Result<ModelVersionResponse> Client::RegisterModelVersion(const Reference& ref,
                                                          const json::Any& document,
                                                          std::string_view alias) {
  ModelVersionResponse out;
  VEXA_CHECK(RequestWithAttempts("POST", ArtifactPath(kModels, ref) + "/versions",
                                 AliasQuery(alias), &document, 1, &out));
  return out;
}

Result<ModelVersionListing> Client::ModelVersionsOf(const Reference& ref, const client::Query& q) {
  ModelVersionListing out;
  VEXA_CHECK(List(ArtifactPath(kModels, ref) + "/versions", q, out));
  return out;
}

Result<ModelVersions> Client::AllModelVersions(std::string_view ns) {
  EveryModelVersionListing out;
  client::Query q;
  if (!ns.empty()) q["namespace"] = {std::string(ns)};
  VEXA_CHECK((RequestWithAttempts<json::Any>("GET", "/v1/registry/model-versions", q, nullptr, 1,
                                             &out)));
  return std::move(out.Versions);
}

Result<std::string> Client::AllModelVersionsBody(const client::Query& q) {
  return Received<json::Any>("GET", "/v1/registry/model-versions", q, nullptr);
}

Result<ModelVersionResponse> Client::ModelVersion(const Reference& ref) {
  ModelVersionResponse out;
  VEXA_CHECK((RequestWithAttempts<json::Any>("GET", VersionPath(kModels, ref), {}, nullptr, 1, &out)));
  return out;
}

Result<std::pair<ModelVersionResponse, std::string>> Client::ModelVersionBody(const Reference& ref) {
  ModelVersionResponse out;
  VEXA_TRY(std::string raw, Answered<json::Any>("GET", VersionPath(kModels, ref), {}, nullptr, out));
  return std::make_pair(std::move(out), std::move(raw));
}

Result<std::pair<ModelVersionResponse, std::string>> Client::MoveModelVersion(
    const Reference& ref, std::string_view move, std::string_view reason) {
  LifecycleBody body{std::string(reason)};
  ModelVersionResponse out;
  VEXA_TRY(std::string raw,
           Answered("POST", VersionPath(kModels, ref) + "/" + std::string(move), {}, &body, out));
  return std::make_pair(std::move(out), std::move(raw));
}

Result<std::pair<ModelVersionResponse, std::string>> Client::DeprecateModelVersion(
    const Reference& ref, std::string_view reason) {
  return MoveModelVersion(ref, "deprecate", reason);
}

Result<std::pair<ModelVersionResponse, std::string>> Client::RetireModelVersion(
    const Reference& ref, std::string_view reason) {
  return MoveModelVersion(ref, "retire", reason);
}

Result<ModelVersionResponse> Client::AnnotateModelVersion(
    const Reference& ref, const std::map<std::string, std::string>& fields) {
  ModelVersionResponse out;
  Annotations body{fields};
  VEXA_CHECK(RequestWithAttempts("PUT", VersionPath(kModels, ref) + "/annotations", {}, &body, 1,
                                 &out));
  return out;
}

Result<std::string> Client::UploadDataset(Stream& body, std::string_view content_type,
                                          std::string_view format) {
  ContentAnswer out;
  VEXA_CHECK(SendWithAttempts("POST", "/v1/registry/datasets/uploads", FormatQuery(format),
                              content_type, 3, &body, &out, true));
  if (out.Content.empty()) return Error("dataset upload returned no validated content reference");
  return out.Content;
}

Result<DatasetVersionResponse> Client::RegisterDatasetContent(
    const Reference& ref, std::string_view content, std::string_view alias,
    const std::optional<Lineage>& lineage) {
  DatasetRegistration body{std::string(content), lineage};
  DatasetVersionResponse out;
  VEXA_CHECK(RequestWithAttempts("POST", ArtifactPath(kDatasets, ref) + "/versions",
                                 AliasQuery(alias), &body, 3, &out));
  return out;
}

Result<registry::UploadSession> Client::OpenUploadSession(std::string_view format) {
  registry::UploadSession out;
  VEXA_CHECK((RequestWithAttempts<json::Any>("POST", "/v1/registry/dataset-uploads",
                                             FormatQuery(format), nullptr, 1, &out)));
  return out;
}

Result<registry::UploadSession> Client::UploadSession(std::string_view id) {
  registry::UploadSession out;
  VEXA_CHECK((RequestWithAttempts<json::Any>(
      "GET", "/v1/registry/dataset-uploads/" + url::PathEscape(id), {}, nullptr, 1, &out)));
  return out;
}

Result<UploadedObject> Client::PutShard(const Context& ctx, std::string_view id,
                                        std::string_view shard, Stream& body) {
  UploadedObject out;
  Client c = WithContext(ctx);
  VEXA_CHECK(c.SendWithAttempts(
      "PUT", "/v1/registry/dataset-uploads/" + url::PathEscape(id) + "/objects/" +
                 url::PathEscape(shard),
      {}, "text/plain", 1, &body, &out, true));
  return out;
}

Result<std::string> Client::FinishUploadSession(std::string_view id) {
  ContentAnswer out;
  VEXA_CHECK(SendWithAttempts("POST",
                              "/v1/registry/dataset-uploads/" + url::PathEscape(id) + "/finish", {},
                              "", 3, nullptr, &out, true));
  if (out.Content.empty()) {
    return Error("finishing the upload session returned no content reference");
  }
  return out.Content;
}

Result<DatasetVersionListing> Client::EveryDatasetVersion(const client::Query& q) {
  DatasetVersionListing out;
  VEXA_CHECK(List("/v1/registry/dataset-versions", q, out));
  return out;
}

Result<DatasetVersionListing> Client::DatasetVersions(const Reference& ref,
                                                      const client::Query& q) {
  DatasetVersionListing out;
  VEXA_CHECK(List(ArtifactPath(kDatasets, ref) + "/versions", q, out));
  return out;
}

Result<DatasetVersionResponse> Client::DatasetVersion(const Reference& ref) {
  DatasetVersionResponse out;
  VEXA_CHECK((RequestWithAttempts<json::Any>("GET", VersionPath(kDatasets, ref), {}, nullptr, 1,
                                             &out)));
  return out;
}

Result<std::string> Client::Object(const Reference& ref, std::string_view object_path) {
  return Do("GET", VersionPath(kDatasets, ref) + "/objects/" + EscapePath(object_path), {}, "", 1,
            nullptr, false);
}

Result<DatasetVersionResponse> Client::AnnotateDatasetVersion(
    const Reference& ref, const std::map<std::string, std::string>& fields) {
  DatasetVersionResponse out;
  Annotations body{fields};
  VEXA_CHECK(RequestWithAttempts("PUT", VersionPath(kDatasets, ref) + "/annotations", {}, &body, 1,
                                 &out));
  return out;
}

Result<std::vector<std::string>> Client::Missing(std::string_view path,
                                                 const std::vector<std::string>& digests) {
  std::vector<std::string> missing;
  for (size_t start = 0; start < digests.size(); start += kMissingBatch) {
    std::string joined;
    for (size_t i = start; i < digests.size() && i < start + kMissingBatch; ++i) {
      if (i > start) joined += ",";
      joined += digests[i];
    }
    MissingAnswer out;
    VEXA_CHECK((RequestWithAttempts<json::Any>(
        "GET", path, {{"present", {"false"}}, {"sha256", {joined}}}, nullptr, 1, &out)));
    missing.insert(missing.end(), out.Missing.begin(), out.Missing.end());
  }
  return missing;
}

Result<std::vector<std::string>> Client::MissingBundleArchives(
    const std::vector<std::string>& digests) {
  return Missing("/v1/registry/bundle-archives", digests);
}

Result<std::vector<std::string>> Client::MissingImages(const std::vector<std::string>& digests) {
  return Missing("/v1/registry/images", digests);
}

Result<BundleArchiveResponse> Client::PushBundleArchive(std::string_view digest, Stream& body) {
  VEXA_TRY(std::string answer, Do("POST", "/v1/registry/bundle-archives",
                                  {{"sha256", {std::string(digest)}}}, "application/zip", 3, &body,
                                  true));
  // The decoder's own error: an archive push answers with its record, never with nothing.
  BundleArchiveResponse out;
  VEXA_CHECK(json::DecodeRecord(answer, out));
  return out;
}

Result<BundleVersionResponse> Client::RegisterBundleVersion(const Reference& ref,
                                                            std::string_view digest,
                                                            const std::optional<Lineage>& lineage,
                                                            std::string_view alias) {
  BundleRegistration body{std::string(digest), lineage};
  BundleVersionResponse out;
  VEXA_CHECK(RequestWithAttempts("POST", ArtifactPath(kBundles, ref) + "/versions",
                                 AliasQuery(alias), &body, 1, &out));
  return out;
}

Result<BundleVersionListing> Client::BundleVersions(const Reference& ref, const client::Query& q) {
  BundleVersionListing out;
  VEXA_CHECK(List(ArtifactPath(kBundles, ref) + "/versions", q, out));
  return out;
}

Result<BundleVersionResponse> Client::BundleVersion(const Reference& ref) {
  BundleVersionResponse out;
  VEXA_CHECK((RequestWithAttempts<json::Any>("GET", VersionPath(kBundles, ref), {}, nullptr, 1,
                                             &out)));
  return out;
}

Result<BundleVersionResponse> Client::AnnotateBundleVersion(
    const Reference& ref, const std::map<std::string, std::string>& fields) {
  BundleVersionResponse out;
  Annotations body{fields};
  VEXA_CHECK(RequestWithAttempts("PUT", VersionPath(kBundles, ref) + "/annotations", {}, &body, 1,
                                 &out));
  return out;
}

Result<void> Client::DownloadBundleArchive(const Reference& ref, std::ostream& w) {
  const std::string path = VersionPath(kBundles, ref) + "/archive";
  if (Recorder) Recorder->Record("GET", path);
  VEXA_TRY(std::string address, Url(path, {}));
  curlx::Request req = Http.NewRequest("GET", address);
  VEXA_TRY(auth::Token token, client::Authorize(Auth, req));
  bool streamed = false;
  VEXA_TRY(curlx::Response resp,
           Http.Stream(
               Context::Background(), req,
               [&w](std::string_view chunk) -> Result<void> {
                 w.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                 if (!w) return Error("writing the archive failed");
                 return {};
               },
               &streamed));
  if (resp.status < 400) {
    if (resp.body_error) return *resp.body_error;
    return {};
  }
  std::string hint = cause::Hint(token.Dev, resp.status, req.header, kService, resp.body);
  return Refusal(resp.status, resp.body, address, std::move(hint));
}

Result<AliasResponse> Client::Alias(std::string_view kind, const Reference& ref) {
  AliasResponse out;
  VEXA_CHECK((RequestWithAttempts<json::Any>("GET", AliasPath(kind, ref), {}, nullptr, 1, &out)));
  return out;
}

Result<AliasResponse> Client::SetAlias(std::string_view kind, const Reference& ref,
                                       std::string_view version) {
  AliasMove body{std::string(version)};
  AliasResponse out;
  VEXA_CHECK(RequestWithAttempts("PUT", AliasPath(kind, ref), {}, &body, 1, &out));
  return out;
}

Result<void> Client::RemoveAlias(std::string_view kind, const Reference& ref) {
  return RequestWithAttempts<json::Any, json::Any>("DELETE", AliasPath(kind, ref), {}, nullptr, 1,
                                                   nullptr);
}

Result<PushedImage> Client::PushImage(std::string_view digest, std::string_view media_type,
                                      std::string bytes) {
  BytesStream body(std::move(bytes));
  PushedImage out;
  VEXA_CHECK(SendWithAttempts("POST", "/v1/registry/images", {{"sha256", {std::string(digest)}}},
                              media_type, 3, &body, &out, true));
  return out;
}

Result<std::string> Client::Subject() {
  if (URLErr) return *URLErr;
  if (!Auth) return std::string();
  VEXA_TRY(auth::Token token, Auth->For(BaseURL));
  return token.Subject();
}

}  // namespace vexa::optimize::registry
