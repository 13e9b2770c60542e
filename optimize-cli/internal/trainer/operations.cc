// The operations of the training service: one thin call per route of the service, and the few
// with handling of their own (metrics as JSON lines, the pause's status code, the lines of a
// session and the predictions of an evaluation with their header counts, the rejection stream
// and a snapshot's file streamed to its destination).
#include "internal/base/text.h"
#include "internal/base/urlx.h"
#include "optimize-cli/internal/trainer/trainer.h"

namespace vexa::optimize::trainer {

namespace operations_detail {

std::string Seg(std::string_view id) { return url::PathEscape(id); }

void Put(client::Query& q, const char* key, std::string_view value) {
  if (!value.empty()) q[key] = {std::string(value)};
}

client::Query Paged(int64_t offset, int64_t limit) { return paging::Query(offset, limit); }

struct ScanStarted {
  std::string ScanID;
};
void Describe(json::Fields& f, ScanStarted& v) { f.Text("scanId", v.ScanID); }

struct FileList {
  Texts Files;
};
void Describe(json::Fields& f, FileList& v) { f.TextList("files", v.Files); }

struct Checkpoint {
  std::string Text;
};
void Describe(json::Fields& f, Checkpoint& v) { f.Text("checkpoint", v.Text); }

struct StepBody {
  int64_t Step = 0;
};
void Describe(json::Fields& f, StepBody& v) { f.Int64("step", v.Step); }

struct NewProject {
  std::string Name;
  std::optional<EvaluationPair> Evaluation;
};
void Describe(json::Fields& f, NewProject& v) {
  f.Text("name", v.Name);
  f.Record("evaluation", v.Evaluation);
}

struct CatalogChange {
  std::string Document;
  std::string Replaces;
};
void Describe(json::Fields& f, CatalogChange& v) {
  f.Text("document", v.Document);
  f.Text("replaces", v.Replaces);
}

struct NewEndpoint {
  std::string Model;
  std::string Project;
};
void Describe(json::Fields& f, NewEndpoint& v) {
  f.Text("model", v.Model);
  f.Text("project", v.Project, json::Omit::kEmpty);
}

json::Any AnnotationBody(const Annotation& a) {
  json::Any body = json::Any::Object();
  for (const auto& [k, v] : a) body.members[k] = json::Any::String(v);
  return body;
}

bool Missing(const Error& err, std::initializer_list<int> statuses) {
  const auto* refused = As<APIError>(err);
  if (refused == nullptr) return false;
  for (int s : statuses) {
    if (refused->Status == s) return true;
  }
  return false;
}

}  // namespace operations_detail

namespace od = operations_detail;

std::string ModelPath(std::string_view model) {
  const auto slash = model.find('/');
  if (slash != std::string_view::npos && model.find('/', slash + 1) == std::string_view::npos) {
    return od::Seg(model.substr(0, slash)) + "/" + od::Seg(model.substr(slash + 1));
  }
  return od::Seg(model);
}

std::string SwitchPath(std::string_view endpoint, std::string_view model, std::string_view verb) {
  const auto slash = model.find('/');
  const bool registered =
      slash != std::string_view::npos && model.find('/', slash + 1) == std::string_view::npos;
  return "/endpoints/" + od::Seg(endpoint) + (registered ? "/models/" : "/catalog-models/") +
         ModelPath(model) + "/" + std::string(verb);
}

template <typename Out>
Result<Out> Client::Get(std::string_view path, const client::Query& query) {
  Out out{};
  VEXA_CHECK(Send("GET", path, query, "", std::nullopt, &out));
  return out;
}

// A free JSON object as the service wrote it, checked to be JSON.
Result<RawJSON> Client::Free(std::string_view path) {
  VEXA_TRY(std::string body, Do("GET", path, {}, "", std::nullopt));
  std::string trimmed = client::Trimmed(body);
  if (auto r = json::ParseAny(trimmed); !r.ok()) return DecodeFailure(path, {}, r.error());
  return RawJSON{std::move(trimmed)};
}

Result<void> Client::Act(std::string_view method, std::string_view path,
                         const client::Query& query) {
  return Send<json::Any>(method, path, query, "", std::nullopt, nullptr);
}

// ---- The service, capacity and node scans.

Result<trainer::Info> Client::Info() { return Get<trainer::Info>("/info"); }

Result<trainer::Capacity> Client::Capacity(std::string_view project) {
  client::Query q;
  od::Put(q, "project", project);
  return Get<trainer::Capacity>("/capacity", q);
}

Result<trainer::DeviceHours> Client::DeviceHours(std::string_view from, std::string_view to,
                                                 std::string_view by) {
  client::Query q;
  od::Put(q, "from", from);
  od::Put(q, "to", to);
  od::Put(q, "by", by);
  return Get<trainer::DeviceHours>("/capacity/device-hours", q);
}

Result<std::string> Client::StartNodeScan() {
  od::ScanStarted started;
  VEXA_CHECK(Send("POST", "/capacity/node-scans", {}, "", std::nullopt, &started));
  return started.ScanID;
}

Result<trainer::NodeScan> Client::NodeScan(std::string_view id) {
  return Get<trainer::NodeScan>("/capacity/node-scans/" + od::Seg(id));
}

// ---- Training runs.

Result<CheckedRun> Client::CheckRun(std::string_view plan) {
  CheckedRun out;
  VEXA_CHECK(Send("POST", "/runs", {{"dryRun", {"true"}}}, "application/json", std::string(plan), &out));
  return out;
}

Result<CheckedRun> Client::StartRun(std::string_view plan) {
  CheckedRun out;
  VEXA_CHECK(Send("POST", "/runs", {}, "application/json", std::string(plan), &out));
  return out;
}

Result<trainer::Run> Client::Run(std::string_view id) {
  return Get<trainer::Run>("/runs/" + od::Seg(id));
}

Result<RunEntries> Client::Runs(const RunFilter& filter) {
  client::Query q = od::Paged(filter.Offset, filter.Limit);
  od::Put(q, "project", filter.Project);
  od::Put(q, "phase", filter.Phase);
  od::Put(q, "method", text::Join(filter.Methods, ","));
  od::Put(q, "dataset", filter.Dataset);
  od::Put(q, "baseModel", filter.BaseModel);
  if (filter.Archived) q["archived"] = {"true"};
  od::Put(q, "state", filter.State);
  od::Put(q, "q", filter.Search);
  od::Put(q, "finishedAfter", filter.FinishedAfter);
  od::Put(q, "finishedBefore", filter.FinishedBefore);
  od::Put(q, "runId", text::Join(filter.RunIDs, ","));
  od::Put(q, "order", filter.Order);
  RunEntries page;
  VEXA_CHECK(List("/runs", q, page));
  return page;
}

Result<std::vector<MetricPoint>> Client::RunMetrics(std::string_view id, int64_t limit) {
  client::Query q;
  if (limit > 0) q["limit"] = {std::to_string(limit)};
  VEXA_TRY(std::string body, Do("GET", "/runs/" + od::Seg(id) + "/metrics", q, "", std::nullopt));
  std::vector<MetricPoint> points;
  for (std::string_view line : text::Split(client::Trimmed(body), "\n")) {
    if (client::Blank(line)) continue;
    MetricPoint p;
    if (auto r = json::DecodeRecord(line, p); !r.ok()) {
      return Errorf("decoding a step of %s: %w", id, r.error());
    }
    points.push_back(std::move(p));
  }
  return points;
}

Result<RawJSON> Client::RunHparams(std::string_view id) {
  return Free("/runs/" + od::Seg(id) + "/hparams");
}
Result<RawJSON> Client::RunEngineConfig(std::string_view id) {
  return Free("/runs/" + od::Seg(id) + "/engine-config");
}
Result<RawJSON> Client::RunEngineRuntime(std::string_view id) {
  return Free("/runs/" + od::Seg(id) + "/engine-runtime");
}

Result<std::optional<RawJSON>> Client::RunStartChecks(std::string_view id) {
  auto r = Free("/runs/" + od::Seg(id) + "/start-checks");
  if (!r.ok()) {
    if (od::Missing(r.error(), {404})) return std::optional<RawJSON>();
    return r.error();
  }
  return std::optional<RawJSON>(std::move(r.value()));
}

Result<std::optional<Workspace>> Client::RunWorkspace(std::string_view id) {
  auto r = Get<Workspace>("/runs/" + od::Seg(id) + "/workspace");
  if (!r.ok()) {
    if (od::Missing(r.error(), {404, 403})) return std::optional<Workspace>();
    return r.error();
  }
  return std::optional<Workspace>(std::move(r.value()));
}

Result<trainer::RunFailure> Client::RunFailure(std::string_view id) {
  return Get<trainer::RunFailure>("/runs/" + od::Seg(id) + "/failure");
}

Result<std::string> Client::RunLogs(std::string_view id, int64_t tail) {
  client::Query q;
  if (tail > 0) q["tail"] = {std::to_string(tail)};
  return Do("GET", "/runs/" + od::Seg(id) + "/logs", q, "", std::nullopt);
}

Result<trainer::Rollouts> Client::RunRollouts(std::string_view id, int64_t step,
                                              std::string_view order, int64_t limit) {
  client::Query q;
  if (step > 0) q["step"] = {std::to_string(step)};
  od::Put(q, "order", order);
  if (limit > 0) q["limit"] = {std::to_string(limit)};
  return Get<trainer::Rollouts>("/runs/" + od::Seg(id) + "/rollouts", q);
}

Result<Texts> Client::TensorboardFiles(std::string_view id) {
  VEXA_TRY(od::FileList list, Get<od::FileList>("/runs/" + od::Seg(id) + "/tensorboard"));
  return std::move(list.Files);
}

Result<std::string> Client::TensorboardFile(std::string_view id, std::string_view name) {
  return Do("GET", "/runs/" + od::Seg(id) + "/tensorboard/" + od::Seg(name), {}, "", std::nullopt);
}

Result<void> Client::CancelRun(std::string_view id) {
  return Act("POST", "/runs/" + od::Seg(id) + "/cancel");
}

Result<std::pair<PauseStatus, bool>> Client::PauseRun(std::string_view id,
                                                      std::string_view checkpoint) {
  const std::string path = "/runs/" + od::Seg(id) + "/pause";
  VEXA_TRY(std::string body, client::EncodeBody(od::Checkpoint{std::string(checkpoint)}));
  VEXA_TRY(Answer a, ExchangeHeaders("POST", path, {}, "application/json", body));
  PauseStatus status;
  // The status is the answer: an empty body is as undecodable as a broken one.
  if (auto r = client::DecodeBody(a.body, status); !r.ok()) return DecodeFailure(path, {}, r.error());
  return std::make_pair(std::move(status), a.status == 200);
}

Result<int64_t> Client::PauseRunAtStep(std::string_view id, int64_t step) {
  od::StepBody body{step};
  PauseStep out;
  VEXA_CHECK(Request("PUT", "/runs/" + od::Seg(id) + "/pause-step", {}, &body, &out));
  return out.Step;
}

Result<void> Client::ClearPauseStep(std::string_view id) {
  return Act("DELETE", "/runs/" + od::Seg(id) + "/pause-step");
}

Result<void> Client::ResumeRun(std::string_view id) {
  return Act("POST", "/runs/" + od::Seg(id) + "/resume");
}

Result<void> Client::ResumeRunFrom(std::string_view id, int64_t step) {
  return Act("POST", "/runs/" + od::Seg(id) + "/resume", {{"step", {std::to_string(step)}}});
}

Result<trainer::Run> Client::AnnotateRun(std::string_view id, const Annotation& annotation) {
  json::Any body = od::AnnotationBody(annotation);
  trainer::Run out;
  VEXA_CHECK(Request("PUT", "/runs/" + od::Seg(id) + "/annotations", {}, &body, &out));
  return out;
}

// ---- Snapshots, candidates and produced models.

Result<trainer::Snapshots> Client::RunSnapshots(std::string_view run, int64_t offset,
                                                int64_t limit) {
  trainer::Snapshots page;
  VEXA_CHECK(List("/runs/" + od::Seg(run) + "/snapshots", od::Paged(offset, limit), page));
  return page;
}

Result<trainer::Snapshot> Client::Snapshot(std::string_view id) {
  return Get<trainer::Snapshot>("/snapshots/" + od::Seg(id));
}

Result<void> Client::SnapshotFile(std::string_view id, std::string_view kind, std::string_view path,
                                  const std::function<Result<void>(std::string_view)>& destination) {
  const std::string route = "/snapshots/" + od::Seg(id) + "/file";
  const client::Query q = {{"kind", {std::string(kind)}}, {"path", {std::string(path)}}};
  const std::string shown = Shown(route, q);
  std::optional<Error> copying;
  auto r = Open("GET", route, q, [&](std::string_view chunk) -> Result<void> {
    if (auto w = destination(chunk); !w.ok()) {
      copying = Errorf("copying response from %s: %w", shown, w.error());
      return *copying;
    }
    return {};
  });
  if (copying) return *copying;
  if (r.ok()) return {};
  // The body broke off part-way: bytes already copied stay where they are.
  if (Is(r.error(), kErrResponseDecode) && r.error().cause()) {
    return Errorf("copying response from %s: %w", shown, *r.error().cause());
  }
  return r.error();
}

Result<trainer::Candidate> Client::RegisterCandidate(std::string_view snapshot) {
  trainer::Candidate out;
  VEXA_CHECK(Send("POST", "/snapshots/" + od::Seg(snapshot) + "/candidate", {}, "", std::nullopt,
                  &out));
  return out;
}

Result<trainer::Candidate> Client::Candidate(std::string_view snapshot) {
  return Get<trainer::Candidate>("/snapshots/" + od::Seg(snapshot) + "/candidate");
}

Result<trainer::Snapshot> Client::Pin(std::string_view id, std::string_view kind) {
  trainer::Snapshot out;
  client::Query q;
  od::Put(q, "kind", kind);
  VEXA_CHECK(Send("PUT", "/snapshots/" + od::Seg(id) + "/pin", q, "", std::nullopt, &out));
  return out;
}

Result<trainer::Snapshot> Client::Unpin(std::string_view id, std::string_view kind) {
  trainer::Snapshot out;
  client::Query q;
  od::Put(q, "kind", kind);
  VEXA_CHECK(Send("DELETE", "/snapshots/" + od::Seg(id) + "/pin", q, "", std::nullopt, &out));
  return out;
}

Result<trainer::Snapshot> Client::ReleaseReference(std::string_view id, std::string_view owner,
                                                   std::string_view kind) {
  trainer::Snapshot out;
  client::Query q;
  od::Put(q, "kind", kind);
  VEXA_CHECK(Send("DELETE", "/snapshots/" + od::Seg(id) + "/references/" + od::Seg(owner), q, "",
                  std::nullopt, &out));
  return out;
}

Result<std::optional<trainer::ProducedModel>> Client::ProducedModel(std::string_view ns,
                                                                    std::string_view name,
                                                                    std::string_view version) {
  auto r = Get<trainer::ProducedModel>("/models/" + od::Seg(ns) + "/" + od::Seg(name) +
                                       "/versions/" + od::Seg(version));
  if (!r.ok()) {
    if (od::Missing(r.error(), {404})) return std::optional<trainer::ProducedModel>();
    return r.error();
  }
  return std::optional<trainer::ProducedModel>(std::move(r.value()));
}

// ---- Comparisons and child runs.

Result<trainer::Comparison> Client::StartComparison(const ComparisonRequest& request) {
  trainer::Comparison out;
  auto r = Request("POST", "/comparisons", {}, &request, &out);
  if (!r.ok()) {
    if (Uncertain(r.error())) {
      return ComparisonSubmissionUncertainError(request.SourceSnapshotID, request.SubmissionID,
                                                r.error());
    }
    return r.error();
  }
  return out;
}

Result<trainer::Comparison> Client::Comparison(std::string_view id) {
  return Get<trainer::Comparison>("/comparisons/" + od::Seg(id));
}

Result<ComparisonEntries> Client::Comparisons(std::string_view source_snapshot, int64_t offset,
                                              int64_t limit) {
  client::Query q = od::Paged(offset, limit);
  od::Put(q, "sourceSnapshot", source_snapshot);
  ComparisonEntries page;
  VEXA_CHECK(List("/comparisons", q, page));
  return page;
}

Result<BranchResult> Client::StartBranch(std::string_view parent, const BranchRequest& request) {
  BranchResult out;
  auto r = Request("POST", "/runs/" + od::Seg(parent) + "/branches", {}, &request, &out);
  if (!r.ok()) {
    if (Uncertain(r.error())) {
      return BranchSubmissionUncertainError(parent, request.SubmissionID, r.error());
    }
    return r.error();
  }
  return out;
}

Result<BranchResult> Client::CheckBranch(std::string_view parent, const BranchRequest& request) {
  BranchResult out;
  VEXA_CHECK(Request("POST", "/runs/" + od::Seg(parent) + "/branches", {{"dryRun", {"true"}}},
                     &request, &out));
  return out;
}

Result<trainer::Branches> Client::Branches(std::string_view parent, int64_t offset, int64_t limit) {
  trainer::Branches page;
  VEXA_CHECK(List("/runs/" + od::Seg(parent) + "/branches", od::Paged(offset, limit), page));
  return page;
}

Result<BranchResult> Client::BranchSubmission(std::string_view parent, std::string_view submission) {
  return Get<BranchResult>("/runs/" + od::Seg(parent) + "/branches/" + od::Seg(submission));
}

// ---- Pipelines, curation runs and sessions.

Result<CheckedPipeline> Client::CheckPipeline(std::string_view plan) {
  CheckedPipeline out;
  VEXA_CHECK(Send("POST", "/pipelines", {{"dryRun", {"true"}}}, "application/json",
                  std::string(plan), &out));
  return out;
}

Result<CheckedPipeline> Client::StartPipeline(std::string_view plan) {
  CheckedPipeline out;
  VEXA_CHECK(Send("POST", "/pipelines", {}, "application/json", std::string(plan), &out));
  return out;
}

Result<PipelineEntries> Client::Pipelines(const PipelineQuery& query) {
  client::Query q = od::Paged(query.Offset, query.Limit);
  od::Put(q, "phase", query.Phase);
  od::Put(q, "q", query.Search);
  od::Put(q, "project", query.Project);
  od::Put(q, "state", query.State);
  PipelineEntries page;
  VEXA_CHECK(List("/pipelines", q, page));
  return page;
}

Result<trainer::Pipeline> Client::Pipeline(std::string_view id) {
  return Get<trainer::Pipeline>("/pipelines/" + od::Seg(id));
}

Result<void> Client::ResumePipeline(std::string_view id) {
  return Act("POST", "/pipelines/" + od::Seg(id) + "/resume");
}

Result<void> Client::CancelPipeline(std::string_view id) {
  return Act("POST", "/pipelines/" + od::Seg(id) + "/cancel");
}

Result<trainer::Pipeline> Client::AnnotatePipeline(std::string_view id,
                                                   const Annotation& annotation) {
  json::Any body = od::AnnotationBody(annotation);
  trainer::Pipeline out;
  VEXA_CHECK(Request("PUT", "/pipelines/" + od::Seg(id) + "/annotations", {}, &body, &out));
  return out;
}

Result<CurationEntries> Client::Curations(const CurationQuery& query) {
  client::Query q = od::Paged(query.List.Offset, query.List.Limit);
  od::Put(q, "q", query.List.Search);
  od::Put(q, "session", query.Session);
  od::Put(q, "phase", query.Phase);
  CurationEntries page;
  VEXA_CHECK(List("/curations", q, page));
  return page;
}

Result<SessionEntries> Client::Sessions(const ListQuery& query) {
  client::Query q = od::Paged(query.Offset, query.Limit);
  od::Put(q, "q", query.Search);
  SessionEntries page;
  VEXA_CHECK(List("/sessions", q, page));
  return page;
}

Result<SessionLines> Client::SessionLinesOf(std::string_view hash, int64_t offset, int64_t limit) {
  client::Query q = {{"offset", {std::to_string(offset)}}};
  if (limit > 0) q["limit"] = {std::to_string(limit)};
  VEXA_TRY(Answer a, ExchangeHeaders("GET", "/sessions/" + od::Seg(hash) + "/lines", q, "",
                                     std::nullopt));
  SessionLines out;
  const std::string total = a.header.Get("X-Total-Lines");
  auto count = text::ParseWhole(total);
  if (!count) {
    return Errorf("reading the lines of session %s: %s is %q, not a count", hash, "X-Total-Lines",
                  total);
  }
  out.Total = *count;
  if (a.header.Has("X-Next-Offset")) {
    const std::string next = a.header.Get("X-Next-Offset");
    auto n = text::ParseWhole(next);
    if (!n) {
      return Errorf("reading the lines of session %s: %s is %q, not a line", hash, "X-Next-Offset",
                    next);
    }
    out.NextOffset = *n;
  }
  // Each line goes on exactly as it came, white space and a carriage return included.
  for (std::string_view line : text::Split(a.body, "\n")) {
    if (client::Blank(line)) continue;
    out.Lines.push_back(RawJSON{std::string(line)});
  }
  return out;
}

// ---- Evaluations.

Result<StartedEvaluation> Client::StartEvaluation(const EvaluateRequest& request) {
  StartedEvaluation out;
  VEXA_CHECK(Request("POST", "/evaluations", {}, &request, &out));
  return out;
}

Result<trainer::Evaluation> Client::Evaluation(std::string_view id) {
  return Get<trainer::Evaluation>("/evaluations/" + od::Seg(id));
}

Result<EvaluationEntries> Client::Evaluations(const EvaluationFilter& filter) {
  client::Query q = od::Paged(filter.Offset, filter.Limit);
  od::Put(q, "project", filter.Project);
  od::Put(q, "run", filter.Run);
  od::Put(q, "model", filter.Model);
  od::Put(q, "dataset", filter.Dataset);
  od::Put(q, "phase", filter.Phase);
  od::Put(q, "archived", filter.Archived);
  od::Put(q, "state", filter.State);
  od::Put(q, "q", filter.Search);
  od::Put(q, "order", filter.Order);
  EvaluationEntries page;
  VEXA_CHECK(List("/evaluations", q, page));
  return page;
}

Result<std::pair<std::vector<Prediction>, std::optional<int64_t>>> Client::Predictions(
    std::string_view id, std::optional<int64_t> offset, int64_t limit, const Texts& results,
    std::optional<double> below) {
  client::Query q;
  if (offset) q["offset"] = {std::to_string(*offset)};
  if (limit > 0) q["limit"] = {std::to_string(limit)};
  od::Put(q, "result", text::Join(results, ","));
  if (below) {
    VEXA_TRY(std::string bound, json::FormatDouble(*below));
    q["below"] = {bound};
  }
  VEXA_TRY(Answer a, ExchangeHeaders("GET", "/evaluations/" + od::Seg(id) + "/predictions", q, "",
                                     std::nullopt));
  std::optional<int64_t> total;
  if (a.header.Has("X-Total-Count")) {
    const std::string value = a.header.Get("X-Total-Count");
    total = text::ParseWhole(value);
    if (!total) {
      return Errorf("reading predictions of %s: %s is %q, not a count", id, "X-Total-Count", value);
    }
  }
  std::vector<Prediction> predictions;
  for (std::string_view line : text::Split(client::Trimmed(a.body), "\n")) {
    if (client::Blank(line)) continue;
    Prediction p;
    if (auto r = json::DecodeRecord(line, p); !r.ok()) {
      return Errorf("decoding a prediction of %s: %w", id, r.error());
    }
    predictions.push_back(std::move(p));
  }
  return std::make_pair(std::move(predictions), total);
}

Result<void> Client::CancelEvaluation(std::string_view id) {
  return Act("POST", "/evaluations/" + od::Seg(id) + "/cancel");
}

Result<trainer::Evaluation> Client::AnnotateEvaluation(std::string_view id,
                                                       const Annotation& annotation) {
  json::Any body = od::AnnotationBody(annotation);
  trainer::Evaluation out;
  VEXA_CHECK(Request("PUT", "/evaluations/" + od::Seg(id) + "/annotations", {}, &body, &out));
  return out;
}

// ---- Distillations.

Result<CreatedDistillation> Client::CreateDistillation(const DistillationRequest& request) {
  CreatedDistillation out;
  VEXA_CHECK(Request("POST", "/distillations", {}, &request, &out));
  return out;
}

Result<DistillationEntries> Client::Distillations(const DistillationFilter& filter) {
  client::Query q = od::Paged(filter.Offset, filter.Limit);
  od::Put(q, "project", filter.Project);
  od::Put(q, "phase", filter.Phase);
  od::Put(q, "archived", filter.Archived);
  od::Put(q, "state", filter.State);
  od::Put(q, "q", filter.Search);
  od::Put(q, "order", filter.Order);
  DistillationEntries page;
  VEXA_CHECK(List("/distillations", q, page));
  return page;
}

Result<trainer::Distillation> Client::Distillation(std::string_view id) {
  return Get<trainer::Distillation>("/distillations/" + od::Seg(id));
}

Result<void> Client::CancelDistillation(std::string_view id) {
  return Act("POST", "/distillations/" + od::Seg(id) + "/cancel");
}

Result<void> Client::PauseDistillation(std::string_view id) {
  return Act("POST", "/distillations/" + od::Seg(id) + "/pause");
}

Result<void> Client::ResumeDistillation(std::string_view id) {
  return Act("POST", "/distillations/" + od::Seg(id) + "/resume");
}

Result<trainer::Distillation> Client::AnnotateDistillation(std::string_view id,
                                                           const Annotation& annotation) {
  json::Any body = od::AnnotationBody(annotation);
  trainer::Distillation out;
  VEXA_CHECK(Request("PUT", "/distillations/" + od::Seg(id) + "/annotations", {}, &body, &out));
  return out;
}

Result<void> Client::DistillationRejections(
    std::string_view id, int64_t limit, const std::function<Result<void>(std::string_view)>& fn) {
  client::Query q;
  if (limit > 0) q["limit"] = {std::to_string(limit)};
  return Lines("GET", "/distillations/" + od::Seg(id) + "/rejections", q,
               [&](std::string_view line) -> Result<void> {
                 if (!json::ParseAny(line).ok()) {
                   return Errorf("decoding a rejection of %s: %q is not JSON", id, line);
                 }
                 return fn(line);
               });
}

// ---- Training projects.

Result<trainer::Project> Client::CreateProject(std::string_view name, std::string_view dataset,
                                               std::string_view grader,
                                               std::string_view instructions) {
  od::NewProject body{std::string(name), std::nullopt};
  if (!dataset.empty() || !grader.empty() || !instructions.empty()) {
    body.Evaluation = EvaluationPair{std::string(dataset), std::string(grader),
                                     std::string(instructions)};
  }
  trainer::Project out;
  VEXA_CHECK(Request("POST", "/projects", {}, &body, &out));
  return out;
}

Result<trainer::Project> Client::Project(std::string_view id) {
  return Get<trainer::Project>("/projects/" + od::Seg(id));
}

Result<trainer::Project> Client::SetProjectEvaluation(std::string_view id, std::string_view dataset,
                                                      std::string_view grader,
                                                      std::string_view instructions) {
  EvaluationPair body{std::string(dataset), std::string(grader), std::string(instructions)};
  trainer::Project out;
  VEXA_CHECK(Request("PUT", "/projects/" + od::Seg(id) + "/evaluation", {}, &body, &out));
  return out;
}

Result<trainer::ProjectHistory> Client::ProjectHistory(std::string_view id) {
  return Get<trainer::ProjectHistory>("/projects/" + od::Seg(id) + "/history");
}

Result<Scores> Client::ProjectScores(std::string_view id, std::string_view dataset,
                                     std::string_view grader) {
  client::Query q;
  od::Put(q, "dataset", dataset);
  od::Put(q, "grader", grader);
  return Get<Scores>("/projects/" + od::Seg(id) + "/scores", q);
}

Result<ProjectEntries> Client::Projects(const ProjectQuery& query) {
  client::Query q = od::Paged(query.Offset, query.Limit);
  od::Put(q, "archived", query.Archived);
  od::Put(q, "state", query.State);
  od::Put(q, "q", query.Search);
  od::Put(q, "order", query.Order);
  ProjectEntries page;
  VEXA_CHECK(List("/projects", q, page));
  return page;
}

Result<trainer::Project> Client::ArchiveProject(std::string_view id) {
  trainer::Project out;
  VEXA_CHECK(Send("POST", "/projects/" + od::Seg(id) + "/archive", {}, "", std::nullopt, &out));
  return out;
}

Result<trainer::Project> Client::UnarchiveProject(std::string_view id) {
  trainer::Project out;
  VEXA_CHECK(Send("POST", "/projects/" + od::Seg(id) + "/unarchive", {}, "", std::nullopt, &out));
  return out;
}

Result<trainer::Project> Client::AnnotateProject(std::string_view id, const Annotation& annotation) {
  json::Any body = od::AnnotationBody(annotation);
  trainer::Project out;
  VEXA_CHECK(Request("PUT", "/projects/" + od::Seg(id) + "/annotations", {}, &body, &out));
  return out;
}

// ---- Base models and the catalogue.

Result<std::vector<BaseModelCandidate>> Client::Candidates(std::string_view author,
                                                           std::string_view match) {
  client::Query q = {{"author", {std::string(author)}}};
  od::Put(q, "match", match);
  VEXA_TRY(BaseModelCandidates found, Get<BaseModelCandidates>("/base-models/candidates", q));
  return std::move(found.Candidates);
}

Result<BaseModels> Client::BaseModelsMatching(std::string_view search, std::string_view status,
                                              int64_t offset, int64_t limit) {
  client::Query q = od::Paged(offset, limit);
  od::Put(q, "q", search);
  od::Put(q, "status", status);
  BaseModels page;
  VEXA_CHECK(List("/base-models", q, page));
  return page;
}

Result<BaseModelEntry> Client::BaseModel(std::string_view id) {
  return Get<BaseModelEntry>("/base-models/" + od::Seg(id));
}

Result<void> Client::SelectBaseModel(std::string_view id) {
  return Act("POST", "/base-models/" + od::Seg(id) + "/select");
}

Result<void> Client::DeselectBaseModel(std::string_view id) {
  return Act("DELETE", "/base-models/" + od::Seg(id) + "/select");
}

Result<trainer::Catalog> Client::Catalog() { return Get<trainer::Catalog>("/catalog"); }

Result<trainer::Catalog> Client::ApplyCatalog(std::string_view document, std::string_view replaces) {
  od::CatalogChange body{std::string(document), std::string(replaces)};
  trainer::Catalog out;
  VEXA_CHECK(Request("PUT", "/catalog", {}, &body, &out));
  return out;
}

// ---- Serving endpoints.

Result<trainer::Endpoint> Client::CreateEndpoint(std::string_view model, std::string_view project) {
  od::NewEndpoint body{std::string(model), std::string(project)};
  trainer::Endpoint out;
  VEXA_CHECK(Request("POST", "/endpoints", {}, &body, &out));
  return out;
}

Result<trainer::Endpoints> Client::Endpoints(const EndpointFilter& filter) {
  client::Query q = od::Paged(filter.Offset, filter.Limit);
  od::Put(q, "project", filter.Project);
  od::Put(q, "phase", filter.Phase);
  od::Put(q, "baseModel", filter.BaseModel);
  od::Put(q, "model", filter.Model);
  if (filter.Archived != "false") od::Put(q, "archived", filter.Archived);
  od::Put(q, "state", filter.State);
  od::Put(q, "q", filter.Search);
  od::Put(q, "order", filter.Order);
  trainer::Endpoints page;
  VEXA_CHECK(List("/endpoints", q, page));
  return page;
}

Result<trainer::ServingInfo> Client::ServingInfo() {
  return Get<trainer::ServingInfo>("/endpoints/info");
}

Result<trainer::Endpoint> Client::Endpoint(std::string_view id) {
  return Get<trainer::Endpoint>("/endpoints/" + od::Seg(id));
}

Result<void> Client::DeleteEndpoint(std::string_view id) {
  return Act("DELETE", "/endpoints/" + od::Seg(id));
}

Result<void> Client::DetachModel(std::string_view id, std::string_view model) {
  return Act("DELETE", "/endpoints/" + od::Seg(id) + "/models/" + ModelPath(model));
}

Result<void> Client::DisableModel(std::string_view id, std::string_view model) {
  return Act("POST", SwitchPath(id, model, "disable"));
}

Result<void> Client::EnableModel(std::string_view id, std::string_view model) {
  return Act("POST", SwitchPath(id, model, "enable"));
}

}  // namespace vexa::optimize::trainer
