// The transport of the training service's client: addresses under /v1/training, JSON bodies
// out and in, listing pages, raw bodies, streams and streams of JSON lines, three immediate
// attempts for the submissions a repeated id makes safe, one wait when the service asks for
// time to check access, and error answers that keep the service's reason and refused fields.
// Its operations are declared here too: the routes of the service, the event streams that waits
// follow, chat answers of serving endpoints, dataset jobs and imports.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/format.h"
#include "internal/base/result.h"
#include "internal/httpx/http.h"
#include "optimize-cli/internal/auth/auth.h"
#include "optimize-cli/internal/client/http.h"
#include "optimize-cli/internal/paging/paging.h"
#include "optimize-cli/internal/retry/retry.h"
#include "optimize-cli/internal/trainer/datasets.h"
#include "optimize-cli/internal/trainer/imports.h"
#include "optimize-cli/internal/trainer/inference.h"
#include "optimize-cli/internal/trainer/records.h"
#include "optimize-cli/internal/upload/upload.h"

namespace vexa::optimize::trainer {

inline constexpr std::string_view kService = "optimize-training";
inline constexpr std::string_view kPrefix = "/v1/training";
// The longest line of a stream of JSON lines.
inline constexpr size_t kMaxLine = 64 << 20;

// No answer arrived: the request may or may not have reached the service.
inline constexpr ErrorId kErrTransport{"no usable answer"};
// An answer arrived but its body could not be read or decoded: the service may have acted.
inline constexpr ErrorId kErrResponseDecode{"answer not read"};

struct FieldRefusal {
  std::string Path;
  std::string Reason;
};
void Describe(json::Fields& f, FieldRefusal& v);

// An answer of 400 or above. The error's text is the answer's message, then the hint's line;
// its status is Status.
struct APIError : ErrorDetail {
  int Status = 0;
  std::string Message;  // the service's reason, or the body trimmed
  std::string URL;      // query included, any password hidden
  std::string Hint;
  std::vector<FieldRefusal> Refusals;
};
Error MakeAPIError(APIError e);

// A child run or comparison submitted without a usable answer; the failure is the cause.
struct BranchSubmissionUncertain : ErrorDetail {
  std::string ParentRunID;
  std::string SubmissionID;
};
struct ComparisonSubmissionUncertain : ErrorDetail {
  std::string SourceSnapshotID;
  std::string SubmissionID;
};
Error BranchSubmissionUncertainError(std::string_view parent_run, std::string_view submission,
                                     const Error& failure);
Error ComparisonSubmissionUncertainError(std::string_view source_snapshot,
                                         std::string_view submission, const Error& failure);
// An error answer of a stream or an upload, whose body is the message as it stands (no refused
// fields are read): the status, the body trimmed, the address with any password hidden, and the
// hint for the token that was sent.
Error PlainAPIError(int status, std::string_view body, std::string_view address, bool dev_token,
                    const httpx::Header& sent);
// "reading %s: %w": a stream failed after its answer began; the address with any password
// hidden, the failure without the transport's own copy of it.
Error ReadingFailure(std::string_view address, const Error& err);

// What a streamed exchange brought beside its lines: whether its head came, its status, and the
// body of an error answer, kept whole. A redirect is not read (the HTTP client refuses it once
// the exchange returns); the body of any other answer goes to `lines`, once `streaming` (when
// given) has agreed to read it. Must outlive the exchange it is attached to.
struct StreamedAnswer {
  bool head = false;
  int status = 0;
  std::string error_body;
  void Attach(curlx::Request& req, curlx::LineReader& lines,
              std::function<Result<void>()> streaming = nullptr);
  // The exchange failed before its answer began, or its answer was a refused redirect.
  bool Unanswered(const Result<curlx::Response>& resp) const {
    return !head || (!resp.ok() && Is(resp.error(), curlx::kErrRedirectRefused));
  }
};

// Whether a submission's failure leaves its outcome unknown (no answer, or none that read).
bool Uncertain(const Error& err);

// What a listing of runs selects; every text is sent only when not empty.
struct RunFilter {
  std::string Project;
  std::string Phase;
  Texts Methods;
  std::string Dataset;
  std::string BaseModel;
  bool Archived = false;  // sent as "true" only when set
  std::string State;
  std::string Search;
  std::string FinishedAfter;
  std::string FinishedBefore;
  Texts RunIDs;
  std::string Order;
  int64_t Offset = 0;
  int64_t Limit = 0;
};
struct EvaluationFilter {
  std::string Project;
  std::string Run;
  std::string Model;
  std::string Dataset;
  std::string Phase;
  std::string Archived;  // sent whenever given, "false" included
  std::string State;
  std::string Search;
  std::string Order;
  int64_t Offset = 0;
  int64_t Limit = 0;
};
struct DistillationFilter {
  std::string Project;
  std::string Phase;
  std::string Archived;  // sent whenever given, "false" included
  std::string State;
  std::string Search;
  std::string Order;
  int64_t Offset = 0;
  int64_t Limit = 0;
};
struct EndpointFilter {
  std::string Project;
  std::string Phase;
  std::string BaseModel;
  std::string Model;
  std::string Archived;  // left out when it is "false"
  std::string State;
  std::string Search;
  std::string Order;
  int64_t Offset = 0;
  int64_t Limit = 0;
};
struct ProjectQuery {
  std::string Archived;  // sent whenever given, "false" included
  std::string State;
  std::string Search;
  std::string Order;
  int64_t Offset = 0;
  int64_t Limit = 0;
};
struct PipelineQuery {
  std::string Phase;
  std::string Search;
  std::string Project;
  std::string State;
  int64_t Offset = 0;
  int64_t Limit = 0;
};
struct ListQuery {
  std::string Search;
  int64_t Offset = 0;
  int64_t Limit = 0;
};
struct CurationQuery {
  ListQuery List;
  std::string Session;
  std::string Phase;
};

// The keys of an annotation edit the user gave ("description", "configName").
using Annotation = std::map<std::string, std::string>;

// A model named "namespace/name" (one slash) is a registered model; any other name is a
// catalogue model. The path below /models/ that names it, each part escaped.
std::string ModelPath(std::string_view model);
// The address of turning a model of an endpoint on or off (`verb` "enable" or "disable").
std::string SwitchPath(std::string_view endpoint, std::string_view model, std::string_view verb);

// How the streams of waits and chat answers behave; tests shorten the times.
struct StreamSettings {
  // The longest wait, per connection of an event stream, from sending the request until the
  // answer's status and headers are in.
  std::chrono::milliseconds OpenTimeout{std::chrono::seconds(30)};
  // The pause before reconnecting once a stream that brought events has ended.
  std::chrono::milliseconds ReconnectDelay{std::chrono::seconds(1)};
  // The longest line of an event stream and of a streamed chat answer.
  size_t MaxEventLine = 4 << 20;
  size_t MaxAnswerLine = 1 << 20;
};

// What one exchange brought back.
struct Answer {
  std::string body;
  int status = 0;
  httpx::Header header;
};

class Client {
 public:
  std::string BaseURL;
  client::HTTP Http;
  std::shared_ptr<auth::Source> Auth;
  std::shared_ptr<client::Recorder> Recorder;
  std::optional<upload::Limits> Uploads;
  std::shared_ptr<upload::Progress> Progress;
  // Zero stands for the default policy.
  retry::Policy Retry{};
  StreamSettings Streams;
  // Receives the notes of a follow's waits (failures waited out, the service reached again);
  // none: they are dropped.
  std::function<void(std::string_view)> Note;

  // BaseURL, /v1/training and the path.
  std::string URL(std::string_view path) const;
  // A copy whose exchanges (not its streams) run under `ctx`.
  Client WithContext(Context ctx) const;

  // A JSON body out (none when null), a JSON answer in (when `out` is given and the answer is
  // not blank).
  template <typename Body, typename Out>
  Result<void> Request(std::string_view method, std::string_view path, const client::Query& query,
                       const Body* body, Out* out) {
    std::optional<std::string> bytes;
    std::string type;
    if (body != nullptr) {
      VEXA_TRY(bytes, client::EncodeBody(*body));
      type = "application/json";
    }
    return Send(method, path, query, type, bytes, out);
  }
  template <typename Out>
  Result<void> Send(std::string_view method, std::string_view path, const client::Query& query,
                    std::string_view content_type, const std::optional<std::string>& body,
                    Out* out) {
    VEXA_TRY(Answer a, ExchangeHeaders(method, path, query, content_type, body));
    if (out != nullptr && !client::Blank(a.body)) {
      if (auto r = client::DecodeBody(a.body, *out); !r.ok()) {
        return DecodeFailure(path, query, r.error());
      }
    }
    return {};
  }
  // One page of a listing: the page's record, marked answered when it held a total, with the
  // body kept trimmed in its Raw.
  template <typename Page>
  Result<void> List(std::string_view path, const client::Query& query, Page& page) {
    VEXA_TRY(std::string body, Do("GET", path, query, "", std::nullopt));
    if (auto r = client::DecodeBody(body, page); !r.ok()) return DecodeFailure(path, query, r.error());
    (void)paging::MarkAnswered(page, body);
    page.Raw = client::Trimmed(body);
    return {};
  }
  Result<std::string> Do(std::string_view method, std::string_view path, const client::Query& query,
                         std::string_view content_type, const std::optional<std::string>& body);
  Result<Answer> Exchange(std::string_view method, std::string_view path,
                          const client::Query& query, std::string_view content_type,
                          const std::optional<std::string>& body);
  Result<Answer> ExchangeHeaders(std::string_view method, std::string_view path,
                                 const client::Query& query, std::string_view content_type,
                                 const std::optional<std::string>& body);
  // One try, without the time limit and outside the client's context: `sink` gets the body of
  // an answer below 400 as it arrives; the answer's head comes back.
  Result<curlx::Response> Open(std::string_view method, std::string_view path,
                               const client::Query& query,
                               std::function<Result<void>(std::string_view)> sink);
  // An answer of one JSON document a line: each line that is not blank, trimmed, goes to `fn`;
  // its first error ends the reading.
  Result<void> Lines(std::string_view method, std::string_view path, const client::Query& query,
                     const std::function<Result<void>(std::string_view)>& fn);

  // ---- Operations of the training service. Identifiers go into paths as single escaped
  // segments; record types are written trainer::Name because several operations bear the
  // name of the record they return.

  // The service, capacity and node scans.
  Result<trainer::Info> Info();
  Result<trainer::Capacity> Capacity(std::string_view project);
  Result<trainer::DeviceHours> DeviceHours(std::string_view from, std::string_view to,
                                           std::string_view by);
  // The new scan's id.
  Result<std::string> StartNodeScan();
  Result<trainer::NodeScan> NodeScan(std::string_view id);

  // Training runs. A plan is a JSON object, sent as it is.
  Result<CheckedRun> CheckRun(std::string_view plan);
  Result<CheckedRun> StartRun(std::string_view plan);
  Result<trainer::Run> Run(std::string_view id);
  Result<RunEntries> Runs(const RunFilter& filter);
  Result<std::vector<MetricPoint>> RunMetrics(std::string_view id, int64_t limit);
  Result<RawJSON> RunHparams(std::string_view id);
  Result<RawJSON> RunEngineConfig(std::string_view id);
  Result<RawJSON> RunEngineRuntime(std::string_view id);
  // The checks as received (read as StartChecks); nothing when the service has none (404).
  Result<std::optional<RawJSON>> RunStartChecks(std::string_view id);
  // Nothing when the service has none or shows none (404, 403).
  Result<std::optional<Workspace>> RunWorkspace(std::string_view id);
  Result<trainer::RunFailure> RunFailure(std::string_view id);
  Result<std::string> RunLogs(std::string_view id, int64_t tail);
  Result<trainer::Rollouts> RunRollouts(std::string_view id, int64_t step, std::string_view order,
                                        int64_t limit);
  Result<Texts> TensorboardFiles(std::string_view id);
  Result<std::string> TensorboardFile(std::string_view id, std::string_view name);
  Result<void> CancelRun(std::string_view id);
  // The pause's status, and whether the answer was exactly 200 (another success, such as
  // 202, gives false).
  Result<std::pair<PauseStatus, bool>> PauseRun(std::string_view id, std::string_view checkpoint);
  Result<int64_t> PauseRunAtStep(std::string_view id, int64_t step);
  Result<void> ClearPauseStep(std::string_view id);
  Result<void> ResumeRun(std::string_view id);
  Result<void> ResumeRunFrom(std::string_view id, int64_t step);
  Result<trainer::Run> AnnotateRun(std::string_view id, const Annotation& annotation);

  // Snapshots, candidates and produced models.
  Result<trainer::Snapshots> RunSnapshots(std::string_view run, int64_t offset, int64_t limit);
  Result<trainer::Snapshot> Snapshot(std::string_view id);
  // Streams the file into `destination` as it arrives; bytes already written stay written.
  Result<void> SnapshotFile(std::string_view id, std::string_view kind, std::string_view path,
                            const std::function<Result<void>(std::string_view)>& destination);
  Result<trainer::Candidate> RegisterCandidate(std::string_view snapshot);
  Result<trainer::Candidate> Candidate(std::string_view snapshot);
  Result<trainer::Snapshot> Pin(std::string_view id, std::string_view kind);
  Result<trainer::Snapshot> Unpin(std::string_view id, std::string_view kind);
  Result<trainer::Snapshot> ReleaseReference(std::string_view id, std::string_view owner,
                                             std::string_view kind);
  // Nothing when the service knows no such model (404).
  Result<std::optional<trainer::ProducedModel>> ProducedModel(std::string_view ns,
                                                              std::string_view name,
                                                              std::string_view version);

  // Comparisons and child runs. An outcome left unknown becomes the submission's uncertain
  // error, which names its id.
  Result<trainer::Comparison> StartComparison(const ComparisonRequest& request);
  Result<trainer::Comparison> Comparison(std::string_view id);
  Result<ComparisonEntries> Comparisons(std::string_view source_snapshot, int64_t offset,
                                        int64_t limit);
  Result<BranchResult> StartBranch(std::string_view parent, const BranchRequest& request);
  Result<BranchResult> CheckBranch(std::string_view parent, const BranchRequest& request);
  Result<trainer::Branches> Branches(std::string_view parent, int64_t offset, int64_t limit);
  Result<BranchResult> BranchSubmission(std::string_view parent, std::string_view submission);

  // Pipelines, curation runs and sessions.
  Result<CheckedPipeline> CheckPipeline(std::string_view plan);
  Result<CheckedPipeline> StartPipeline(std::string_view plan);
  Result<PipelineEntries> Pipelines(const PipelineQuery& query);
  Result<trainer::Pipeline> Pipeline(std::string_view id);
  Result<void> ResumePipeline(std::string_view id);
  Result<void> CancelPipeline(std::string_view id);
  Result<trainer::Pipeline> AnnotatePipeline(std::string_view id, const Annotation& annotation);
  Result<CurationEntries> Curations(const CurationQuery& query);
  Result<SessionEntries> Sessions(const ListQuery& query);
  Result<SessionLines> SessionLinesOf(std::string_view hash, int64_t offset, int64_t limit);

  // Evaluations.
  Result<StartedEvaluation> StartEvaluation(const EvaluateRequest& request);
  Result<trainer::Evaluation> Evaluation(std::string_view id);
  Result<EvaluationEntries> Evaluations(const EvaluationFilter& filter);
  // The predictions, and the total when the service gave one.
  Result<std::pair<std::vector<Prediction>, std::optional<int64_t>>> Predictions(
      std::string_view id, std::optional<int64_t> offset, int64_t limit, const Texts& results,
      std::optional<double> below);
  Result<void> CancelEvaluation(std::string_view id);
  Result<trainer::Evaluation> AnnotateEvaluation(std::string_view id, const Annotation& annotation);

  // Distillations.
  Result<CreatedDistillation> CreateDistillation(const DistillationRequest& request);
  Result<DistillationEntries> Distillations(const DistillationFilter& filter);
  Result<trainer::Distillation> Distillation(std::string_view id);
  Result<void> CancelDistillation(std::string_view id);
  Result<void> PauseDistillation(std::string_view id);
  Result<void> ResumeDistillation(std::string_view id);
  Result<trainer::Distillation> AnnotateDistillation(std::string_view id,
                                                     const Annotation& annotation);
  // Each rejection, as its JSON text, goes to `fn`, whose error stops the stream.
  Result<void> DistillationRejections(std::string_view id, int64_t limit,
                                      const std::function<Result<void>(std::string_view)>& fn);

  // Training projects.
  Result<trainer::Project> CreateProject(std::string_view name, std::string_view dataset,
                                         std::string_view grader, std::string_view instructions);
  Result<trainer::Project> Project(std::string_view id);
  Result<trainer::Project> SetProjectEvaluation(std::string_view id, std::string_view dataset,
                                                std::string_view grader,
                                                std::string_view instructions);
  Result<trainer::ProjectHistory> ProjectHistory(std::string_view id);
  Result<Scores> ProjectScores(std::string_view id, std::string_view dataset,
                               std::string_view grader);
  Result<ProjectEntries> Projects(const ProjectQuery& query);
  Result<trainer::Project> ArchiveProject(std::string_view id);
  Result<trainer::Project> UnarchiveProject(std::string_view id);
  Result<trainer::Project> AnnotateProject(std::string_view id, const Annotation& annotation);

  // Base models and the catalogue.
  Result<std::vector<BaseModelCandidate>> Candidates(std::string_view author,
                                                     std::string_view match);
  Result<BaseModels> BaseModelsMatching(std::string_view search, std::string_view status,
                                        int64_t offset, int64_t limit);
  Result<BaseModelEntry> BaseModel(std::string_view id);
  Result<void> SelectBaseModel(std::string_view id);
  Result<void> DeselectBaseModel(std::string_view id);
  Result<trainer::Catalog> Catalog();
  Result<trainer::Catalog> ApplyCatalog(std::string_view document, std::string_view replaces);

  // Serving endpoints.
  Result<trainer::Endpoint> CreateEndpoint(std::string_view model, std::string_view project);
  Result<trainer::Endpoints> Endpoints(const EndpointFilter& filter);
  Result<trainer::ServingInfo> ServingInfo();
  Result<trainer::Endpoint> Endpoint(std::string_view id);
  Result<void> DeleteEndpoint(std::string_view id);
  Result<void> DetachModel(std::string_view id, std::string_view model);
  Result<void> DisableModel(std::string_view id, std::string_view model);
  Result<void> EnableModel(std::string_view id, std::string_view model);

  // Event streams. A follow reads the resource's record from each event of its stream into
  // `target` (reset first) and calls `fn`, which answers whether to go on. It reconnects when
  // the stream ends, waits out failures before a connection's first event, and ends when `fn`
  // says stop (without an error), when `ctx` ends, or on a failure waiting cannot cure.
  template <typename T>
  Result<void> Follow(const Context& ctx, std::string_view path, T* target,
                      const std::function<bool()>& fn) {
    return FollowEvents(
        ctx, path,
        [target](std::string_view data) -> Result<void> {
          *target = T{};
          return client::DecodeBody(data, *target);
        },
        fn);
  }
  // The same with the decoding given as a function of the event's data.
  Result<void> FollowEvents(const Context& ctx, std::string_view path,
                            const std::function<Result<void>(std::string_view)>& decode,
                            const std::function<bool()>& fn);
  // `fn` gets a copy of each event's record.
  Result<void> FollowRun(const Context& ctx, std::string_view id,
                         const std::function<bool(trainer::Run)>& fn);
  Result<void> FollowEvaluation(const Context& ctx, std::string_view id,
                                const std::function<bool(trainer::Evaluation)>& fn);
  Result<void> FollowDistillation(const Context& ctx, std::string_view id,
                                  const std::function<bool(trainer::Distillation)>& fn);
  Result<void> FollowCuration(const Context& ctx, std::string_view id,
                              const std::function<bool(trainer::Curation)>& fn);
  Result<void> FollowPipeline(const Context& ctx, std::string_view id,
                              const std::function<bool(trainer::Pipeline)>& fn);

  // Chat completions of a serving endpoint. Send takes one whole answer (under the client's
  // context and time limit). SendStreaming hands each piece to `piece` as it arrives, under
  // `ctx` and without a time limit; `out` holds what was gathered even when it fails.
  Result<InferenceResponse> Send(std::string_view endpoint, const InferenceRequest& request);
  Result<void> SendStreaming(const Context& ctx, std::string_view endpoint, const PieceFunc& piece,
                             const InferenceRequest& request, InferenceResponse& out);

  // Dataset analyses and rows indexes. Each record keeps the answer's body in its Raw.
  Result<trainer::DatasetAnalysis> AnalyzeDataset(std::string_view dataset,
                                                  std::string_view base_model,
                                                  const FreeValues& config,
                                                  const FreeValues& execution);
  Result<trainer::DatasetAnalysis> DatasetAnalysis(std::string_view id);
  Result<trainer::DatasetAnalyses> DatasetAnalyses(std::string_view dataset,
                                                   std::string_view base_model, int64_t offset,
                                                   int64_t limit);
  Result<trainer::DatasetRows> DatasetRows(std::string_view ns, std::string_view name,
                                           std::string_view version, const RowsQuery& query);
  Result<DatasetRowResponse> DatasetRow(std::string_view ns, std::string_view name,
                                        std::string_view version, int64_t position,
                                        bool trained_only);
  Result<DatasetRowsIndexes> RowsIndexes(std::string_view ns, std::string_view name,
                                         int64_t offset, int64_t limit);
  Result<trainer::VersionRowsIndex> VersionRowsIndex(std::string_view ns, std::string_view name,
                                                     std::string_view version);
  Result<DatasetRowsIndex> StartRowsIndex(std::string_view dataset, bool retry);
  Result<DatasetRowsIndex> RowsIndex(std::string_view id);

  // Imports of adapters and merged models. A file is streamed from disk with its length,
  // counted on Progress when set, watched under Uploads when set, and never sent twice.
  Result<trainer::AdapterImport> CreateAdapterImport(const trainer::CreateAdapterImport& body);
  Result<AdapterImportEntries> AdapterImports(const AdapterImportQuery& query);
  Result<trainer::AdapterImport> UploadAdapterFile(std::string_view id, std::string_view name,
                                                   const std::string& local_path);
  Result<trainer::AdapterImport> CompleteAdapterImport(std::string_view id);
  Result<trainer::AdapterImport> AdapterImport(std::string_view id);
  Result<trainer::ModelImport> CreateModelImport(const trainer::CreateModelImport& body);
  Result<trainer::ModelImport> UploadModelFile(std::string_view id, std::string_view name,
                                               const std::string& local_path);
  Result<trainer::ModelImport> CompleteModelImport(std::string_view id);
  Result<trainer::ModelImport> ModelImport(std::string_view id);
  Result<DeletedModel> DeleteModelVersion(std::string_view ns, std::string_view name,
                                          std::string_view version);

  // How many times an exchange is sent when no answer comes back.
  static int Attempts(std::string_view method, std::string_view path);
  // "decoding response from %s: %w", marked as an answer that was not read.
  Error DecodeFailure(std::string_view path, const client::Query& query, const Error& err) const;
  // The address of a path and query as messages show it, any password hidden.
  std::string Shown(std::string_view path, const client::Query& query) const;

 private:
  Result<Answer> Attempt(std::string_view method, std::string_view path, const client::Query& query,
                         std::string_view content_type, const std::optional<std::string>& body);
  template <typename Out>
  Result<Out> Get(std::string_view path, const client::Query& query = {});
  Result<RawJSON> Free(std::string_view path);
  Result<void> Act(std::string_view method, std::string_view path, const client::Query& query = {});
  // A PUT of a local file's bytes; the answer's body, or the failure with the file's bytes
  // taken back from the progress.
  Result<std::string> UploadFile(std::string_view path, const std::string& local_path);
  Context context() const { return ctx_ ? *ctx_ : Context::Background(); }

  std::optional<Context> ctx_;
};

}  // namespace vexa::optimize::trainer
