// The field tables of the training service's records, made from their member lists, and the
// member kinds the plain field tables do not know: kept-offset times, raw JSON, numbers that may
// be null, measures, references read from a text or an object, and the run's length report
// that writes back the text it was read from.
#include "optimize-cli/internal/trainer/records.h"

#include "optimize-cli/internal/trainer/datasets.h"
#include "optimize-cli/internal/trainer/imports.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vexa::optimize::trainer {

namespace records_detail {

enum class Rule { kKeep, kOmit, kEntries, kPage, kPageHead, kEmbed, kHidden };

json::Omit OmitOf(Rule r) { return r == Rule::kOmit ? json::Omit::kEmpty : json::Omit::kAlways; }

const char* KindName(json::Any::Kind k) {
  switch (k) {
    case json::Any::Kind::kNull: return "null";
    case json::Any::Kind::kBool: return "a truth value";
    case json::Any::Kind::kNumber: return "a number";
    case json::Any::Kind::kString: return "a string";
    case json::Any::Kind::kArray: return "a list";
    case json::Any::Kind::kObject: return "an object";
  }
  return "a value";
}

Error Mismatch(const json::Reading& at, const char* want, const json::Any& v) {
  return Errorf("cannot read member %q: want %s, found %s", at.path, want, KindName(v.kind));
}

// An item of a list or map is read under its own path.
json::Reading Inside(const json::Reading& at, std::string_view step) {
  return json::Reading{at.source, at.path + std::string(step)};
}

// ---- Writing one value.

void Put(json::Writer& w, const std::string& v) { w.String(v); }
void Put(json::Writer& w, const DatasetRef& v) { w.String(v); }
void Put(json::Writer& w, const BundleRef& v) { w.String(v); }
void Put(json::Writer& w, bool v) { w.Bool(v); }
void Put(json::Writer& w, int64_t v) { w.Int(v); }
void Put(json::Writer& w, double v) { w.Double(v); }
void Put(json::Writer& w, const Time& v) { w.String(FormatRFC3339Nano(v)); }
void Put(json::Writer& w, const json::Any& v) { json::WriteAny(w, v); }
void Put(json::Writer& w, const RawJSON& v) { v.WriteJSON(w); }
// Not-a-number and the infinities have no JSON number: they go out as the texts they are read
// from, so that any start check can be printed.
void Put(json::Writer& w, const Measure& v) {
  if (std::isnan(v.Value)) {
    w.String("NaN");
  } else if (std::isinf(v.Value)) {
    w.String(v.Value > 0 ? "Infinity" : "-Infinity");
  } else {
    w.Double(v.Value);
  }
}
void Put(json::Writer& w, const RunLengths& v) {
  if (!v.Raw.empty()) {
    w.Raw(v.Raw);
  } else {
    json::WriteRecord(w, v);
  }
}
template <typename T>
void Put(json::Writer& w, const std::optional<T>& v);
template <typename T>
void Put(json::Writer& w, const std::vector<T>& v);
template <typename V>
void Put(json::Writer& w, const std::map<std::string, V>& v);
template <typename T>
void Put(json::Writer& w, const T& record) {
  json::WriteRecord(w, record);
}
template <typename T>
void Put(json::Writer& w, const std::optional<T>& v) {
  if (v) {
    Put(w, *v);
  } else {
    w.Null();
  }
}
template <typename T>
void Put(json::Writer& w, const std::vector<T>& v) {
  w.BeginArray();
  for (const auto& item : v) Put(w, item);
  w.EndArray();
}
template <typename V>
void Put(json::Writer& w, const std::map<std::string, V>& v) {
  w.BeginObject();
  for (const auto& [k, item] : v) {
    w.Key(k);
    Put(w, item);
  }
  w.EndObject();
}

// ---- Reading one value. Null leaves the value as it is, except where a kind says otherwise.

Result<void> Scalar(const json::Any& v, const json::Reading& at, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return Mismatch(at, "a string", v);
  out = v.text;
  return {};
}
Result<void> Scalar(const json::Any& v, const json::Reading& at, bool& out) {
  if (v.is_null()) return {};
  if (v.kind != json::Any::Kind::kBool) return Mismatch(at, "a truth value", v);
  out = v.boolean;
  return {};
}
// A whole number in the range of 64 bits; "1.0", "1e3" and out-of-range literals are refused.
Result<void> Scalar(const json::Any& v, const json::Reading& at, int64_t& out) {
  if (v.is_null()) return {};
  if (!v.is_number()) return Mismatch(at, "a whole number", v);
  auto n = text::ParseWhole(v.text);
  if (!n) return Errorf("cannot read member %q: %s is not a 64-bit whole number", at.path, v.text);
  out = *n;
  return {};
}
Result<void> Scalar(const json::Any& v, const json::Reading& at, double& out) {
  if (v.is_null()) return {};
  if (!v.is_number()) return Mismatch(at, "a number", v);
  out = v.number();
  return {};
}
Result<void> Scalar(const json::Any& v, const json::Reading& at, Time& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return Mismatch(at, "a time", v);
  VEXA_TRY(out, ParseRFC3339Zoned(v.text));
  return {};
}
Result<void> Scalar(const json::Any& v, const json::Reading& at, json::Any& out) {
  (void)at;
  out = v;
  return {};
}
Result<void> Scalar(const json::Any& v, const json::Reading& at, RawJSON& out) {
  if (v.is_null()) {
    out.Text.clear();
    return {};
  }
  std::string_view text = at.Text(v);
  if (!text.empty()) {
    out.Text = std::string(text);
    return {};
  }
  VEXA_TRY(out.Text, json::EncodeAny(v));
  return {};
}
Result<void> Reference(const json::Any& v, const json::Reading& at, std::string& out) {
  if (v.is_null()) return {};
  if (v.is_string()) {
    out = v.text;
    return {};
  }
  if (!v.is_object()) return Mismatch(at, "a string or an object", v);
  const json::Any* ref = v.Find("reference");
  if (ref == nullptr) {
    out.clear();
    return {};
  }
  return Scalar(*ref, Inside(at, ".reference"), out);
}
Result<void> Scalar(const json::Any& v, const json::Reading& at, DatasetRef& out) {
  return Reference(v, at, out);
}
Result<void> Scalar(const json::Any& v, const json::Reading& at, BundleRef& out) {
  return Reference(v, at, out);
}
Result<Measure> MeasureOf(const json::Any& v, const json::Reading& at) {
  if (v.is_number()) return Measure{v.number()};
  if (!v.is_string() && !v.is_null()) return Mismatch(at, "a number", v);
  // null reads as the empty text, which is no measure either.
  const std::string& t = v.text;
  if (t == "NaN") return Measure{std::numeric_limits<double>::quiet_NaN()};
  if (t == "Infinity") return Measure{std::numeric_limits<double>::infinity()};
  if (t == "-Infinity") return Measure{-std::numeric_limits<double>::infinity()};
  return Errorf("a start check measure is a number, not %q", t);
}
Result<void> Scalar(const json::Any& v, const json::Reading& at, Measure& out) {
  VEXA_TRY(out, MeasureOf(v, at));
  return {};
}
Result<void> Scalar(const json::Any& v, const json::Reading& at, RunLengths& out) {
  if (v.is_null()) return {};
  VEXA_CHECK(at.Object(v, [&out](json::Fields& f) { Describe(f, out); }));
  std::string_view text = at.Text(v);
  if (!text.empty()) {
    out.Raw = std::string(text);
  } else {
    VEXA_TRY(out.Raw, json::EncodeAny(v));
  }
  return {};
}
template <typename T>
Result<void> Scalar(const json::Any& v, const json::Reading& at, std::optional<T>& out);
template <typename T>
Result<void> Scalar(const json::Any& v, const json::Reading& at, std::vector<T>& out);
template <typename V>
Result<void> Scalar(const json::Any& v, const json::Reading& at, std::map<std::string, V>& out);
template <typename T>
Result<void> Scalar(const json::Any& v, const json::Reading& at, T& record) {
  if (v.is_null()) return {};
  return at.Object(v, [&record](json::Fields& f) { Describe(f, record); });
}
template <typename T>
Result<void> Scalar(const json::Any& v, const json::Reading& at, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T x{};
  VEXA_CHECK(Scalar(v, at, x));
  out = std::move(x);
  return {};
}
template <typename T>
Result<void> Scalar(const json::Any& v, const json::Reading& at, std::vector<T>& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return Mismatch(at, "a list", v);
  std::vector<T> items(v.items.size());
  for (size_t i = 0; i < v.items.size(); ++i) {
    VEXA_CHECK(Scalar(v.items[i], Inside(at, "[" + std::to_string(i) + "]"), items[i]));
  }
  out = std::move(items);
  return {};
}
template <typename V>
Result<void> Scalar(const json::Any& v, const json::Reading& at, std::map<std::string, V>& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return Mismatch(at, "an object", v);
  std::map<std::string, V> items;
  for (const auto& [k, item] : v.members) {
    VEXA_CHECK(Scalar(item, Inside(at, "." + k), items[k]));
  }
  out = std::move(items);
  return {};
}

template <typename T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, Time>) {
    return v.IsZero();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else {
    return false;
  }
}

template <typename T>
struct IsVector : std::false_type {};
template <typename U>
struct IsVector<std::vector<U>> : std::true_type {};

// A member the plain field tables do not know, read and written through Put and Scalar.
template <typename T>
class Own final : public json::Member {
 public:
  explicit Own(T& v) : v_(v) {}
  bool Empty() const override { return IsEmpty(v_); }
  void Write(json::Writer& w) const override { Put(w, v_); }
  Result<void> Read(const json::Any& v, const json::Reading& at) override {
    return Scalar(v, at, v_);
  }
  bool IsList() const override { return IsVector<T>::value; }

 private:
  T& v_;
};

template <typename T>
constexpr bool kRecord = requires(json::Fields& f, T& x) { Describe(f, x); } &&
                         !std::is_same_v<T, RunLengths>;

template <typename T>
struct IsRecordList : std::false_type {};
template <typename U>
struct IsRecordList<std::vector<U>> : std::bool_constant<kRecord<U>> {};

void PageHead(json::Fields& f, paging::Page& p) {
  f.Int64("total", p.Total);
  f.Int64("offset", p.Offset);
  f.Int64("limit", p.Limit);
  f.Bool("hasMore", p.HasMore);
  f.Int64("nextOffset", p.NextOffset);
}

template <typename T>
void Field(json::Fields& f, std::string_view key, T& v, Rule r) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (r != Rule::kHidden) f.Text(key, v, OmitOf(r));
  } else if constexpr (std::is_same_v<T, bool>) {
    f.Bool(key, v, OmitOf(r));
  } else if constexpr (std::is_same_v<T, int64_t>) {
    f.Int64(key, v, OmitOf(r));
  } else if constexpr (std::is_same_v<T, double>) {
    f.Double(key, v, OmitOf(r));
  } else if constexpr (std::is_same_v<T, Texts>) {
    f.TextList(key, v, OmitOf(r));
  } else if constexpr (std::is_same_v<T, TextMap>) {
    f.TextMap(key, v, OmitOf(r));
  } else if constexpr (std::is_same_v<T, paging::Page>) {
    if (r == Rule::kPageHead) {
      PageHead(f, v);
    } else {
      paging::Describe(f, v);
    }
  } else if constexpr (IsRecordList<T>::value) {
    if (r == Rule::kEntries) {
      f.Entries(key, v);
    } else {
      f.List(key, v, OmitOf(r));
    }
  } else if constexpr (kRecord<T>) {
    if (r == Rule::kEmbed) {
      Describe(f, v);
    } else {
      f.Record(key, v);
    }
  } else {
    Own<T> m(v);
    f.Custom(key, m, OmitOf(r));
  }
}

}  // namespace records_detail

#define VEXA_TRAINER_FIELD(Member, Type, Key, R) \
  records_detail::Field(f, Key, v.Member, records_detail::Rule::R);
#define VEXA_TRAINER_RECORD(R) \
  void Describe(json::Fields& f, R& v) { VEXA_TRAINER_##R(VEXA_TRAINER_FIELD) }
#define VEXA_TRAINER_PAGE(R) VEXA_TRAINER_RECORD(R)
VEXA_TRAINER_RECORD(JudgeInstructions)
VEXA_TRAINER_RECORD(CheckedDataset)
VEXA_TRAINER_RECORD(LengthCheck)
VEXA_TRAINER_RECORD(PauseStatus)
VEXA_TRAINER_RECORD(AttemptPreparing)
VEXA_TRAINER_RECORD(Preparing)
VEXA_TRAINER_RECORD(Progress)
VEXA_TRAINER_RECORD(RunEvaluation)
VEXA_TRAINER_RECORD(RunExecution)
VEXA_TRAINER_RECORD(DataFit)
VEXA_TRAINER_RECORD(DeviceMemory)
VEXA_TRAINER_RECORD(PreferenceMetrics)
VEXA_TRAINER_RECORD(RunMetrics)
VEXA_TRAINER_RECORD(RunOrigin)
VEXA_TRAINER_RECORD(Precision)
VEXA_TRAINER_RECORD(RunSettings)
VEXA_TRAINER_RECORD(RunSourceDetail)
VEXA_TRAINER_RECORD(CapacityWindow)
VEXA_TRAINER_RECORD(WaitingOn)
VEXA_TRAINER_RECORD(Scheduling)
VEXA_TRAINER_RECORD(SmokeParams)
VEXA_TRAINER_RECORD(SmokeVerdict)
VEXA_TRAINER_RECORD(SnapshotUploads)
VEXA_TRAINER_RECORD(SnapshotRemoval)
VEXA_TRAINER_RECORD(SourceSnapshot)
VEXA_TRAINER_RECORD(SnapshotVersion)
VEXA_TRAINER_RECORD(PhasePart)
VEXA_TRAINER_RECORD(PhaseSpan)
VEXA_TRAINER_RECORD(Timing)
VEXA_TRAINER_RECORD(DataPolicy)
VEXA_TRAINER_RECORD(EngineSettings)
VEXA_TRAINER_RECORD(LoraParams)
VEXA_TRAINER_RECORD(OptimizerParams)
VEXA_TRAINER_RECORD(SchedulerParams)
VEXA_TRAINER_RECORD(TrainingParams)
VEXA_TRAINER_RECORD(Hyperparams)
VEXA_TRAINER_RECORD(LossPolicy)
VEXA_TRAINER_RECORD(ModelParams)
VEXA_TRAINER_RECORD(PreferenceParams)
VEXA_TRAINER_RECORD(RewardTerm)
VEXA_TRAINER_RECORD(RewardRef)
VEXA_TRAINER_RECORD(RlHyperparams)
VEXA_TRAINER_RECORD(TrainingConfig)
VEXA_TRAINER_RECORD(UnrecordedSave)
VEXA_TRAINER_RECORD(UnrecordedSaves)
VEXA_TRAINER_RECORD(WorkspaceAttempt)
VEXA_TRAINER_RECORD(Workspace)
VEXA_TRAINER_RECORD(Run)
VEXA_TRAINER_RECORD(RunEntry)
VEXA_TRAINER_PAGE(RunEntries)
VEXA_TRAINER_RECORD(DatasetCoverage)
VEXA_TRAINER_RECORD(DatasetDiagnostics)
VEXA_TRAINER_RECORD(PriorRun)
VEXA_TRAINER_RECORD(AnalysisProvenance)
VEXA_TRAINER_RECORD(AnalysisTokens)
VEXA_TRAINER_RECORD(P99Limit)
VEXA_TRAINER_RECORD(SuggestedLength)
VEXA_TRAINER_RECORD(MeasuredLengths)
VEXA_TRAINER_RECORD(NoAnalysis)
VEXA_TRAINER_RECORD(PreparedLengths)
VEXA_TRAINER_RECORD(DatasetLengths)
VEXA_TRAINER_RECORD(RunLengths)
VEXA_TRAINER_RECORD(ResolvedRun)
VEXA_TRAINER_RECORD(CheckedRun)
VEXA_TRAINER_RECORD(MetricPoint)
VEXA_TRAINER_RECORD(RunFailure)
VEXA_TRAINER_RECORD(PredictedCall)
VEXA_TRAINER_RECORD(Rollout)
VEXA_TRAINER_RECORD(Rollouts)
VEXA_TRAINER_RECORD(StartCheck)
VEXA_TRAINER_RECORD(StartChecksAttempt)
VEXA_TRAINER_RECORD(StartChecks)
VEXA_TRAINER_RECORD(PauseStep)
VEXA_TRAINER_RECORD(SnapshotFile)
VEXA_TRAINER_RECORD(SnapshotModel)
VEXA_TRAINER_RECORD(SnapshotPlacement)
VEXA_TRAINER_RECORD(SnapshotProducer)
VEXA_TRAINER_RECORD(SnapshotArtifact)
VEXA_TRAINER_RECORD(SnapshotEpoch)
VEXA_TRAINER_RECORD(SnapshotKindCounts)
VEXA_TRAINER_RECORD(SnapshotKinds)
VEXA_TRAINER_RECORD(SnapshotReference)
VEXA_TRAINER_RECORD(SnapshotSource)
VEXA_TRAINER_RECORD(Snapshot)
VEXA_TRAINER_PAGE(Snapshots)
VEXA_TRAINER_RECORD(ProducedModel)
VEXA_TRAINER_RECORD(Candidate)
VEXA_TRAINER_RECORD(DataOverrides)
VEXA_TRAINER_RECORD(EngineSettingsOverrides)
VEXA_TRAINER_RECORD(OffloadOverrides)
VEXA_TRAINER_RECORD(MemoryOverrides)
VEXA_TRAINER_RECORD(RolloutOverrides)
VEXA_TRAINER_RECORD(ExecutionOverrides)
VEXA_TRAINER_RECORD(LossOverrides)
VEXA_TRAINER_RECORD(ModelOverrides)
VEXA_TRAINER_RECORD(PreferenceOverrides)
VEXA_TRAINER_RECORD(LoraOverrides)
VEXA_TRAINER_RECORD(OptimizerOverrides)
VEXA_TRAINER_RECORD(SchedulerOverrides)
VEXA_TRAINER_RECORD(ReinforcementOverrides)
VEXA_TRAINER_RECORD(TrainingOverrides)
VEXA_TRAINER_RECORD(SupervisedOverrides)
VEXA_TRAINER_RECORD(BranchOverrides)
VEXA_TRAINER_RECORD(RunSource)
VEXA_TRAINER_RECORD(TrainingBudget)
VEXA_TRAINER_RECORD(BranchRequest)
VEXA_TRAINER_RECORD(MethodOverrides)
VEXA_TRAINER_RECORD(RestoreOption)
VEXA_TRAINER_RECORD(AllowedOverrides)
VEXA_TRAINER_RECORD(FieldChange)
VEXA_TRAINER_RECORD(BranchResult)
VEXA_TRAINER_RECORD(BranchEntry)
VEXA_TRAINER_PAGE(Branches)
VEXA_TRAINER_RECORD(ComparisonRequest)
VEXA_TRAINER_RECORD(ComparisonCheckpoint)
VEXA_TRAINER_RECORD(ScoreInterval)
VEXA_TRAINER_RECORD(EvalReport)
VEXA_TRAINER_RECORD(RunCost)
VEXA_TRAINER_RECORD(ComparisonEvaluation)
VEXA_TRAINER_RECORD(ConfigDifference)
VEXA_TRAINER_RECORD(ScoreDifference)
VEXA_TRAINER_RECORD(ComparedModel)
VEXA_TRAINER_RECORD(ComparisonGrader)
VEXA_TRAINER_RECORD(ComparisonContract)
VEXA_TRAINER_RECORD(ComparisonFan)
VEXA_TRAINER_RECORD(ComparisonRunSpend)
VEXA_TRAINER_RECORD(ComparisonSpend)
VEXA_TRAINER_RECORD(Comparison)
VEXA_TRAINER_RECORD(ComparisonEntry)
VEXA_TRAINER_PAGE(ComparisonEntries)
VEXA_TRAINER_RECORD(RuntimeRelease)
VEXA_TRAINER_RECORD(Runtime)
VEXA_TRAINER_RECORD(StartupStep)
VEXA_TRAINER_RECORD(StartupInstance)
VEXA_TRAINER_RECORD(Startup)
VEXA_TRAINER_RECORD(Info)
VEXA_TRAINER_RECORD(Claim)
VEXA_TRAINER_RECORD(OutsideClaim)
VEXA_TRAINER_RECORD(ShareHolder)
VEXA_TRAINER_RECORD(PoolShare)
VEXA_TRAINER_RECORD(ObservedDevices)
VEXA_TRAINER_RECORD(Pool)
VEXA_TRAINER_RECORD(ProjectCapacity)
VEXA_TRAINER_RECORD(TrainingMeasurement)
VEXA_TRAINER_RECORD(Capacity)
VEXA_TRAINER_RECORD(Envelopes)
VEXA_TRAINER_RECORD(DeviceHoursRow)
VEXA_TRAINER_RECORD(DeviceHours)
VEXA_TRAINER_RECORD(ScannedDevice)
VEXA_TRAINER_RECORD(ScannedDisk)
VEXA_TRAINER_RECORD(ScannedNode)
VEXA_TRAINER_RECORD(NodeScan)
VEXA_TRAINER_RECORD(CheckedStage)
VEXA_TRAINER_RECORD(CheckedPipeline)
VEXA_TRAINER_RECORD(StageRun)
VEXA_TRAINER_RECORD(Stage)
VEXA_TRAINER_RECORD(Pipeline)
VEXA_TRAINER_RECORD(PipelineEntry)
VEXA_TRAINER_PAGE(PipelineEntries)
VEXA_TRAINER_RECORD(Curation)
VEXA_TRAINER_RECORD(CurationEntry)
VEXA_TRAINER_PAGE(CurationEntries)
VEXA_TRAINER_RECORD(SessionEntry)
VEXA_TRAINER_PAGE(SessionEntries)
VEXA_TRAINER_RECORD(SessionLines)
VEXA_TRAINER_RECORD(EvaluateRequest)
VEXA_TRAINER_RECORD(StartedEvaluation)
VEXA_TRAINER_RECORD(Evaluation)
VEXA_TRAINER_RECORD(EvaluationEntry)
VEXA_TRAINER_PAGE(EvaluationEntries)
VEXA_TRAINER_RECORD(Prediction)
VEXA_TRAINER_RECORD(DistillationDecision)
VEXA_TRAINER_RECORD(DistillationRequest)
VEXA_TRAINER_RECORD(CreatedDistillation)
VEXA_TRAINER_RECORD(DistillationAttemptCost)
VEXA_TRAINER_RECORD(DistillationCost)
VEXA_TRAINER_RECORD(DecisionCounts)
VEXA_TRAINER_RECORD(ChunkCounts)
VEXA_TRAINER_RECORD(ReplicaCounts)
VEXA_TRAINER_RECORD(DistillationProgress)
VEXA_TRAINER_RECORD(DistillationSettings)
VEXA_TRAINER_RECORD(DistillationSmoke)
VEXA_TRAINER_RECORD(Distillation)
VEXA_TRAINER_RECORD(DistillationEntry)
VEXA_TRAINER_PAGE(DistillationEntries)
VEXA_TRAINER_RECORD(DistillationRejection)
VEXA_TRAINER_RECORD(EvaluationPair)
VEXA_TRAINER_RECORD(Project)
VEXA_TRAINER_RECORD(ProjectEntry)
VEXA_TRAINER_PAGE(ProjectEntries)
VEXA_TRAINER_RECORD(ProjectHistoryEntry)
VEXA_TRAINER_RECORD(ProjectHistory)
VEXA_TRAINER_RECORD(ScoredModel)
VEXA_TRAINER_RECORD(ScoredRun)
VEXA_TRAINER_RECORD(ScoreCell)
VEXA_TRAINER_RECORD(ScoreRow)
VEXA_TRAINER_RECORD(Scores)
VEXA_TRAINER_RECORD(BaseModelCapability)
VEXA_TRAINER_RECORD(BaseModelCandidate)
VEXA_TRAINER_RECORD(BaseModelCandidates)
VEXA_TRAINER_RECORD(BaseModelServing)
VEXA_TRAINER_RECORD(BaseModel)
VEXA_TRAINER_RECORD(ObservedRun)
VEXA_TRAINER_RECORD(BaseModelObserved)
VEXA_TRAINER_RECORD(BaseModelEntry)
VEXA_TRAINER_PAGE(BaseModels)
VEXA_TRAINER_RECORD(CatalogAdmission)
VEXA_TRAINER_RECORD(Catalog)
VEXA_TRAINER_RECORD(AttachedModel)
VEXA_TRAINER_RECORD(EndpointTiming)
VEXA_TRAINER_RECORD(ServedSelection)
VEXA_TRAINER_RECORD(Endpoint)
VEXA_TRAINER_PAGE(Endpoints)
VEXA_TRAINER_RECORD(ArchitectureParsers)
VEXA_TRAINER_RECORD(ToolCallRefusal)
VEXA_TRAINER_RECORD(ServingInfo)
VEXA_TRAINER_RECORD(AnalyzeDataset)
VEXA_TRAINER_RECORD(AnalysisOverLimit)
VEXA_TRAINER_RECORD(AnalysisLongRow)
VEXA_TRAINER_RECORD(AnalysisTrimmed)
VEXA_TRAINER_RECORD(RefusedRow)
VEXA_TRAINER_RECORD(RefusedRows)
VEXA_TRAINER_RECORD(MergedRow)
VEXA_TRAINER_RECORD(MergedRows)
VEXA_TRAINER_RECORD(PolicyTokens)
VEXA_TRAINER_RECORD(TrainedTokens)
VEXA_TRAINER_RECORD(EstimatedValue)
VEXA_TRAINER_RECORD(EstimatedSteps)
VEXA_TRAINER_RECORD(EstimatedTime)
VEXA_TRAINER_RECORD(AnalysisEstimates)
VEXA_TRAINER_RECORD(DatasetAnalysis)
VEXA_TRAINER_PAGE(DatasetAnalyses)
VEXA_TRAINER_RECORD(RowsTokenizer)
VEXA_TRAINER_RECORD(RowsLengths)
VEXA_TRAINER_RECORD(RowRepeats)
VEXA_TRAINER_RECORD(RowFunction)
VEXA_TRAINER_RECORD(RowToolCall)
VEXA_TRAINER_RECORD(RowMessage)
VEXA_TRAINER_RECORD(RowSegment)
VEXA_TRAINER_RECORD(DatasetRow)
VEXA_TRAINER_RECORD(DatasetRows)
VEXA_TRAINER_RECORD(DatasetRowResponse)
VEXA_TRAINER_RECORD(DatasetRowsIndex)
VEXA_TRAINER_PAGE(DatasetRowsIndexes)
VEXA_TRAINER_RECORD(RowsTool)
VEXA_TRAINER_RECORD(RowsTurnCount)
VEXA_TRAINER_RECORD(RowsTurns)
VEXA_TRAINER_RECORD(RowsPairs)
VEXA_TRAINER_RECORD(RowsComposition)
VEXA_TRAINER_RECORD(VersionRowsIndex)
VEXA_TRAINER_RECORD(CreateAdapterImport)
VEXA_TRAINER_RECORD(AdapterImport)
VEXA_TRAINER_RECORD(AdapterImportEntry)
VEXA_TRAINER_PAGE(AdapterImportEntries)
VEXA_TRAINER_RECORD(CreateModelImport)
VEXA_TRAINER_RECORD(ModelImport)
VEXA_TRAINER_RECORD(DeletedModel)
#undef VEXA_TRAINER_RECORD
#undef VEXA_TRAINER_PAGE
#undef VEXA_TRAINER_FIELD

Result<Measure> ReadMeasure(std::string_view text) {
  VEXA_TRY(json::Any v, json::ParseAny(text));
  return records_detail::MeasureOf(v, json::Reading{});
}

namespace {

std::chrono::nanoseconds Between(const Time& from, const Time& to) {
  return std::chrono::seconds(to.instant.seconds - from.instant.seconds) +
         std::chrono::nanoseconds(to.instant.nanos - from.instant.nanos);
}

}  // namespace

std::pair<std::chrono::nanoseconds, bool> Elapsed(const Timing* timing, const Time& now) {
  if (timing == nullptr || timing->StartedAt.IsZero()) return {std::chrono::nanoseconds(0), false};
  if (timing->FinishedAt) return {Between(timing->StartedAt, *timing->FinishedAt), true};
  return {Between(timing->StartedAt, now), false};
}

std::chrono::nanoseconds InPhase(const Timing* timing, std::string_view phase,
                                 std::string_view current, const Time& now) {
  if (timing == nullptr) return std::chrono::nanoseconds(0);
  std::chrono::nanoseconds d(0);
  if (auto it = timing->PhaseMillis.find(std::string(phase)); it != timing->PhaseMillis.end()) {
    d = std::chrono::milliseconds(it->second);
  }
  if (phase == current && timing->PhaseEnteredAt && !timing->FinishedAt) {
    d += Between(*timing->PhaseEnteredAt, now);
  }
  return d;
}

std::pair<double, bool> Fraction(const Progress* progress) {
  if (progress == nullptr || progress->Total <= 0) return {0, false};
  double f = static_cast<double>(progress->Done) / static_cast<double>(progress->Total);
  return {f > 1 ? 1 : f, true};
}

}  // namespace vexa::optimize::trainer
