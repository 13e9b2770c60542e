// The client of the artifact registry: named models, datasets and bundles in namespaces, with
// versions, aliases, dataset uploads (whole, or resumable in shards), bundle archives and
// images. One client per invocation; every call goes through one attempt loop that sends a POST
// again at once after a failed transport (never a refusal, never a stopped upload) and waits
// once when the service asks for time to check access.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/format.h"
#include "internal/base/result.h"
#include "optimize-cli/internal/auth/auth.h"
#include "optimize-cli/internal/client/http.h"
#include "optimize-cli/internal/paging/paging.h"
#include "optimize-cli/internal/registry/records.h"
#include "optimize-cli/internal/registry/reference.h"
#include "optimize-cli/internal/upload/upload.h"

namespace vexa::optimize::registry {

inline constexpr std::string_view kService = "optimize-registry";

// A refusal of the registry. The error's text is the message line, each problem on its own
// line after two spaces, then the hint; its status is Status.
struct APIError : ErrorDetail {
  int Status = 0;
  std::string Message;
  std::vector<std::string> Problems;
  std::string URL;  // query included, any password hidden
  std::string Hint;
};
Error MakeAPIError(APIError e);

// A request body: read from its start for every attempt. The caller owns it; the client never
// closes it.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  virtual Result<void> Rewind() = 0;
  // The length to declare, when known; without one the body goes out chunked.
  virtual std::optional<int64_t> Size() const { return std::nullopt; }
};

// A body held in memory.
class BytesStream : public Stream {
 public:
  explicit BytesStream(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override;
  Result<void> Rewind() override {
    pos_ = 0;
    return {};
  }
  std::optional<int64_t> Size() const override { return static_cast<int64_t>(data_.size()); }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// The artifact kinds, as they appear in paths.
inline constexpr std::string_view kModels = "models";
inline constexpr std::string_view kDatasets = "datasets";
inline constexpr std::string_view kBundles = "bundles";

// Escapes each slash-separated piece of an object path as a path segment; the slashes stay.
std::string EscapePath(std::string_view path);
std::string ArtifactPath(std::string_view kind, const Reference& ref);
std::string VersionPath(std::string_view kind, const Reference& ref);
std::string AliasPath(std::string_view kind, const Reference& ref);

// A listing of every model version: only its list.
using ModelVersions = std::vector<ModelVersionSummary>;

class Client {
 public:
  std::string BaseURL;
  client::HTTP Http;
  // The registry's address could not be resolved: every call returns this instead.
  std::optional<Error> URLErr;
  std::shared_ptr<auth::Source> Auth;
  std::shared_ptr<client::Recorder> Recorder;
  // Absent when --timeout was given.
  std::optional<upload::Limits> Uploads;
  std::shared_ptr<upload::Progress> Progress;

  // A copy whose exchanges run under `ctx`.
  Client WithContext(Context ctx) const;

  // Operations.
  Result<Info> GetInfo();
  Result<NamespaceListing> Namespaces(const client::Query& q);
  Result<registry::NamespaceCounts> NamespaceCounts(const client::Query& q);
  Result<NamespaceResponse> Namespace(std::string_view ns);
  Result<NamespaceResponse> AnnotateNamespace(std::string_view ns,
                                              const std::map<std::string, std::string>& fields);
  Result<NamespaceResponse> ArchiveNamespace(std::string_view ns);
  Result<NamespaceResponse> UnarchiveNamespace(std::string_view ns);
  Result<NamedModelListing> NamedModels(const client::Query& q);
  Result<NamedDatasetListing> NamedDatasets(const client::Query& q);
  Result<NamedBundleListing> NamedBundles(const client::Query& q);
  Result<registry::NamedArtifactCounts> NamedArtifactCounts(std::string_view kind,
                                                            const client::Query& q);
  Result<NamedArtifactResponse> NamedArtifact(std::string_view kind, const Reference& ref);
  // `document` is the model document as the user wrote it (JSON text).
  Result<ModelVersionResponse> RegisterModelVersion(const Reference& ref, const json::Any& document,
                                                    std::string_view alias);
  Result<ModelVersionListing> ModelVersionsOf(const Reference& ref, const client::Query& q);
  Result<ModelVersions> AllModelVersions(std::string_view ns);
  Result<std::string> AllModelVersionsBody(const client::Query& q);
  Result<ModelVersionResponse> ModelVersion(const Reference& ref);
  // The record and the answer as received.
  Result<std::pair<ModelVersionResponse, std::string>> ModelVersionBody(const Reference& ref);
  Result<std::pair<ModelVersionResponse, std::string>> DeprecateModelVersion(
      const Reference& ref, std::string_view reason);
  Result<std::pair<ModelVersionResponse, std::string>> RetireModelVersion(
      const Reference& ref, std::string_view reason);
  Result<ModelVersionResponse> AnnotateModelVersion(
      const Reference& ref, const std::map<std::string, std::string>& fields);
  // The content reference of the validated upload.
  Result<std::string> UploadDataset(Stream& body, std::string_view content_type,
                                    std::string_view format);
  Result<DatasetVersionResponse> RegisterDatasetContent(const Reference& ref,
                                                        std::string_view content,
                                                        std::string_view alias,
                                                        const std::optional<Lineage>& lineage);
  Result<registry::UploadSession> OpenUploadSession(std::string_view format);
  Result<registry::UploadSession> UploadSession(std::string_view id);
  // Runs under `ctx`, so an interrupt ends the exchange; sent once.
  Result<UploadedObject> PutShard(const Context& ctx, std::string_view id, std::string_view shard,
                                  Stream& body);
  // The content reference; with an empty one the error comes together with it.
  Result<std::string> FinishUploadSession(std::string_view id);
  Result<DatasetVersionListing> EveryDatasetVersion(const client::Query& q);
  Result<DatasetVersionListing> DatasetVersions(const Reference& ref, const client::Query& q);
  Result<DatasetVersionResponse> DatasetVersion(const Reference& ref);
  Result<std::string> Object(const Reference& ref, std::string_view object_path);
  Result<DatasetVersionResponse> AnnotateDatasetVersion(
      const Reference& ref, const std::map<std::string, std::string>& fields);
  // The digests the registry lacks, asked 25 at a time.
  Result<std::vector<std::string>> MissingBundleArchives(const std::vector<std::string>& digests);
  Result<BundleArchiveResponse> PushBundleArchive(std::string_view digest, Stream& body);
  Result<BundleVersionResponse> RegisterBundleVersion(const Reference& ref, std::string_view digest,
                                                      const std::optional<Lineage>& lineage,
                                                      std::string_view alias);
  Result<BundleVersionListing> BundleVersions(const Reference& ref, const client::Query& q);
  Result<BundleVersionResponse> BundleVersion(const Reference& ref);
  Result<BundleVersionResponse> AnnotateBundleVersion(
      const Reference& ref, const std::map<std::string, std::string>& fields);
  // Streams the archive into `w` as it arrives; one try, under no context but its own.
  Result<void> DownloadBundleArchive(const Reference& ref, std::ostream& w);
  Result<AliasResponse> Alias(std::string_view kind, const Reference& ref);
  Result<AliasResponse> SetAlias(std::string_view kind, const Reference& ref,
                                 std::string_view version);
  Result<void> RemoveAlias(std::string_view kind, const Reference& ref);
  Result<std::vector<std::string>> MissingImages(const std::vector<std::string>& digests);
  Result<PushedImage> PushImage(std::string_view digest, std::string_view media_type,
                                std::string bytes);
  // The subject of the token the client would send; nothing is sent.
  Result<std::string> Subject();

  // The layers under the operations.
  Result<std::string> Url(std::string_view path, const client::Query& query) const;
  template <typename Body, typename Out>
  Result<void> RequestWithAttempts(std::string_view method, std::string_view path,
                                   const client::Query& query, const Body* body, int attempts,
                                   Out* out) {
    std::optional<BytesStream> stream;
    std::string type;
    if (body != nullptr) {
      VEXA_TRY(std::string encoded, client::EncodeBody(*body));
      stream.emplace(std::move(encoded));
      type = "application/json";
    }
    return SendWithAttempts(method, path, query, type, attempts, stream ? &*stream : nullptr, out,
                            false);
  }
  template <typename Out>
  Result<void> SendWithAttempts(std::string_view method, std::string_view path,
                                const client::Query& query, std::string_view content_type,
                                int attempts, Stream* body, Out* out, bool counted) {
    VEXA_TRY(std::string answer, Do(method, path, query, content_type, attempts, body, counted));
    if (out != nullptr && !client::Blank(answer)) return Decode(answer, path, query, *out);
    return {};
  }
  template <typename Body>
  Result<std::string> Received(std::string_view method, std::string_view path,
                               const client::Query& query, const Body* body) {
    std::optional<BytesStream> stream;
    std::string type;
    if (body != nullptr) {
      VEXA_TRY(std::string encoded, client::EncodeBody(*body));
      stream.emplace(std::move(encoded));
      type = "application/json";
    }
    return Do(method, path, query, type, 3, stream ? &*stream : nullptr, false);
  }
  template <typename Body, typename Out>
  Result<std::string> Answered(std::string_view method, std::string_view path,
                               const client::Query& query, const Body* body, Out& out) {
    VEXA_TRY(std::string answer, Received(method, path, query, body));
    VEXA_CHECK(Decode(answer, path, query, out));
    return answer;
  }
  template <typename Page>
  Result<void> List(std::string_view path, const client::Query& query, Page& page) {
    VEXA_TRY(std::string answer, Answered<json::Any>("GET", path, query, nullptr, page));
    (void)paging::MarkAnswered(page, answer);
    page.Raw = client::Trimmed(answer);
    return {};
  }
  Result<std::string> Do(std::string_view method, std::string_view path,
                         const client::Query& query, std::string_view content_type, int attempts,
                         Stream* body, bool counted);

 private:
  struct Attempted {
    std::string body;
    // The failure was the transport's own (worth another send of a POST).
    bool transport = false;
  };
  Result<std::string> Attempt(std::string_view method, std::string_view path,
                              const client::Query& query, std::string_view content_type,
                              bool counted, Stream* body, bool* transport);
  Result<curlx::Response> Exchange(const curlx::Request& req, bool counted);
  Error Refusal(int status, std::string_view answer, std::string_view url, std::string hint) const;
  template <typename Out>
  Result<void> Decode(std::string_view answer, std::string_view path, const client::Query& query,
                      Out& out) {
    if (auto r = client::DecodeBody(answer, out); !r.ok()) {
      return Errorf("decoding response from %s: %w", Shown(path, query), r.error());
    }
    return {};
  }
  std::string Shown(std::string_view path, const client::Query& query) const;
  Result<std::vector<std::string>> Missing(std::string_view path,
                                           const std::vector<std::string>& digests);
  Result<std::pair<ModelVersionResponse, std::string>> MoveModelVersion(const Reference& ref,
                                                                        std::string_view move,
                                                                        std::string_view reason);
  Context context() const { return ctx_ ? *ctx_ : Context::Background(); }

  std::optional<Context> ctx_;
};

}  // namespace vexa::optimize::registry
