// The JSON records the training service takes and gives: runs and their checks, metrics,
// rollouts, pauses and snapshots; child runs and comparisons; pipelines, curation runs and
// sessions; evaluations and predictions; distillations; training projects; base models and the
// catalogue; serving endpoints and capacity.
//
// Each record is one compact list of its members, M(Member, Type, "key", rule), in the order
// the service writes them. The list declares the struct and, in records.cc, its field table,
// which serves reading, writing and the field names of --json, so a key is said once.
//
// Rules: kKeep is always written (an absent optional as null, an empty list as []); kOmit is
// left out when empty (an optional exactly when absent); kEntries is a page's listed entries;
// kPage embeds the paging envelope (kPageHead without its "totalExact", for pages that carry
// their own); kEmbed puts a record's members at this level; kHidden is kept but never a member.
//
// Types of record members are written t::Name, so that a member may bear its type's name.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/json_any.h"
#include "internal/base/json_fields.h"
#include "internal/base/result.h"
#include "internal/base/timefmt.h"
#include "optimize-cli/internal/paging/paging.h"

namespace vexa::optimize::trainer {

namespace t = ::vexa::optimize::trainer;

// A time as the service wrote it, offset and fraction kept.
using Time = ZonedTime;

// A JSON value kept as the text it came as (empty for none, written as null).
struct RawJSON {
  std::string Text;
  bool empty() const { return Text.empty(); }
  // As printed data: the text laid out like the rest of the output, numbers as they came.
  void WriteJSON(json::Writer& w) const {
    if (empty()) {
      w.Null();
    } else {
      w.Raw(Text);
    }
  }
  friend bool operator==(const RawJSON&, const RawJSON&) = default;
};

// A number a start check measured or bounds: a JSON number, or one of the texts "NaN",
// "Infinity" and "-Infinity", which are also how those values are written back.
struct Measure {
  double Value = 0;
};
// Reads one measure from its JSON text.
Result<Measure> ReadMeasure(std::string_view json);

// A dataset or bundle named by a text, sent and printed as that text; read from a text or from
// an object whose "reference" member holds it.
struct DatasetRef : std::string {
  using std::string::string;
  DatasetRef(std::string s) : std::string(std::move(s)) {}  // NOLINT: a text is a reference
};
struct BundleRef : std::string {
  using std::string::string;
  BundleRef(std::string s) : std::string(std::move(s)) {}  // NOLINT: a text is a reference
};

using Texts = std::vector<std::string>;
using Ints = std::vector<int64_t>;
using OptionalNumbers = std::vector<std::optional<double>>;
using RawLines = std::vector<RawJSON>;
using Numbers = std::map<std::string, double>;
using Counts = std::map<std::string, int64_t>;
using TextMap = std::map<std::string, std::string>;
using Measures = std::map<std::string, Measure>;
using FreeValues = std::map<std::string, json::Any>;

#include "optimize-cli/internal/trainer/record_macros.h"  // IWYU pragma: keep

#define VEXA_TRAINER_JudgeInstructions(M) \
  M(Source, std::string, "source", kKeep) \
  M(Digest, std::string, "digest", kKeep) \
  M(Text, std::string, "text", kKeep)
VEXA_TRAINER_RECORD(JudgeInstructions)

#define VEXA_TRAINER_CheckedDataset(M) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(Validation, bool, "validation", kKeep) \
  M(AnalysisID, std::string, "analysisId", kKeep)
VEXA_TRAINER_RECORD(CheckedDataset)

#define VEXA_TRAINER_LengthCheck(M) \
  M(Status, std::string, "status", kKeep) \
  M(Analyses, std::vector<t::CheckedDataset>, "analyses", kOmit) \
  M(NotRun, std::string, "notRun", kOmit)
VEXA_TRAINER_RECORD(LengthCheck)

#define VEXA_TRAINER_PauseStatus(M) \
  M(RequestID, std::string, "requestId", kKeep) \
  M(Attempt, int64_t, "attempt", kKeep) \
  M(Checkpoint, std::string, "checkpoint", kKeep) \
  M(Lifecycle, std::string, "lifecycle", kKeep) \
  M(RequestedAfterStep, int64_t, "requestedAfterStep", kKeep) \
  M(RequestedAt, Time, "requestedAt", kKeep) \
  M(Deadline, Time, "deadline", kKeep) \
  M(SnapshotID, std::string, "snapshotId", kKeep) \
  M(SavedStep, std::optional<int64_t>, "savedStep", kKeep) \
  M(Failure, std::string, "failure", kKeep) \
  M(ResourcesReleased, bool, "resourcesReleased", kKeep) \
  M(AtStep, std::optional<int64_t>, "atStep", kOmit)
VEXA_TRAINER_RECORD(PauseStatus)

#define VEXA_TRAINER_AttemptPreparing(M) \
  M(Attempt, int64_t, "attempt", kKeep) \
  M(Seconds, double, "seconds", kKeep)
VEXA_TRAINER_RECORD(AttemptPreparing)

#define VEXA_TRAINER_Preparing(M) \
  M(Attempt, int64_t, "attempt", kKeep) \
  M(Seconds, double, "seconds", kKeep) \
  M(Trained, bool, "trained", kKeep) \
  M(EarlierAttempts, std::vector<t::AttemptPreparing>, "earlierAttempts", kKeep)
VEXA_TRAINER_RECORD(Preparing)

#define VEXA_TRAINER_Progress(M) \
  M(Unit, std::string, "unit", kKeep) \
  M(Done, int64_t, "done", kKeep) \
  M(Total, int64_t, "total", kKeep) \
  M(Loss, std::optional<double>, "loss", kKeep) \
  M(Reward, std::optional<double>, "reward", kKeep) \
  M(ZeroVarianceGroups, std::optional<double>, "zeroVarianceGroups", kKeep) \
  M(RewardZeroFraction, std::optional<double>, "rewardZeroFraction", kKeep) \
  M(PreferenceAccuracy, std::optional<double>, "preferenceAccuracy", kKeep) \
  M(PreferenceMargin, std::optional<double>, "preferenceMargin", kKeep) \
  M(ValidationLoss, std::optional<double>, "validationLoss", kOmit) \
  M(ValidationAccuracy, std::optional<double>, "validationAccuracy", kOmit)
VEXA_TRAINER_RECORD(Progress)

#define VEXA_TRAINER_RunEvaluation(M) \
  M(EvaluationID, std::string, "evaluationId", kKeep) \
  M(ModelID, std::string, "modelId", kKeep) \
  M(Phase, std::string, "phase", kKeep) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(GraderKey, std::string, "graderKey", kKeep) \
  M(MeanScore, std::optional<double>, "meanScore", kKeep) \
  M(Scored, std::optional<int64_t>, "scored", kKeep) \
  M(Unscored, std::optional<int64_t>, "unscored", kKeep) \
  M(FailureReason, std::string, "failureReason", kKeep) \
  M(PipelineID, std::string, "pipelineId", kKeep) \
  M(StageName, std::string, "stageName", kKeep) \
  M(StartedAt, Time, "startedAt", kKeep)
VEXA_TRAINER_RECORD(RunEvaluation)

#define VEXA_TRAINER_RunExecution(M) \
  M(Gpus, int64_t, "gpus", kKeep) \
  M(RolloutGpus, int64_t, "rolloutGpus", kKeep) \
  M(MicroBatchSequences, int64_t, "microBatchSequences", kKeep) \
  M(SaveEvery, int64_t, "saveEvery", kKeep) \
  M(KeepAdapters, int64_t, "keepAdapters", kKeep) \
  M(DeviceProfile, std::string, "deviceProfile", kKeep) \
  M(HostMemoryGiB, int64_t, "hostMemoryGiB", kKeep) \
  M(SaveEachEpoch, bool, "saveEachEpoch", kOmit) \
  M(KeepRecoverable, int64_t, "keepRecoverable", kOmit) \
  M(ResumableSaveEvery, int64_t, "resumableSaveEvery", kOmit) \
  M(ResumableSaveMinutes, int64_t, "resumableSaveMinutes", kOmit)
VEXA_TRAINER_RECORD(RunExecution)

#define VEXA_TRAINER_DataFit(M) \
  M(Examples, std::optional<int64_t>, "examples", kKeep) \
  M(AtMaxSeqLength, std::optional<int64_t>, "atMaxSeqLength", kKeep) \
  M(Dropped, std::optional<int64_t>, "dropped", kKeep) \
  M(TooLong, std::optional<int64_t>, "tooLong", kKeep) \
  M(Trimmed, std::optional<int64_t>, "trimmed", kKeep) \
  M(TurnsRemoved, std::optional<int64_t>, "turnsRemoved", kKeep) \
  M(RowsMerged, std::optional<int64_t>, "rowsMerged", kKeep) \
  M(PaddingFraction, std::optional<double>, "paddingFraction", kKeep)
VEXA_TRAINER_RECORD(DataFit)

#define VEXA_TRAINER_DeviceMemory(M) \
  M(Step, std::optional<int64_t>, "step", kKeep) \
  M(DeviceGb, std::optional<double>, "deviceGb", kKeep) \
  M(AllocatedGb, std::optional<double>, "allocatedGb", kKeep) \
  M(ReservedGb, std::optional<double>, "reservedGb", kKeep) \
  M(WeightsGb, std::optional<double>, "weightsGb", kKeep) \
  M(AdapterGb, std::optional<double>, "adapterGb", kKeep) \
  M(GradientsGb, std::optional<double>, "gradientsGb", kKeep) \
  M(OptimizerGb, std::optional<double>, "optimizerGb", kKeep) \
  M(ActivationsGb, std::optional<double>, "activationsGb", kKeep) \
  M(GenerationGb, std::optional<double>, "generationGb", kKeep) \
  M(OtherGb, std::optional<double>, "otherGb", kKeep) \
  M(AllocatorGb, std::optional<double>, "allocatorGb", kKeep) \
  M(OutsideGb, std::optional<double>, "outsideGb", kKeep) \
  M(FreeGb, std::optional<double>, "freeGb", kKeep) \
  M(PeakPhase, std::string, "peakPhase", kKeep)
VEXA_TRAINER_RECORD(DeviceMemory)

#define VEXA_TRAINER_PreferenceMetrics(M) \
  M(FinalAccuracy, std::optional<double>, "finalAccuracy", kKeep) \
  M(FinalMargin, std::optional<double>, "finalMargin", kKeep) \
  M(FinalChosenReward, std::optional<double>, "finalChosenReward", kKeep) \
  M(FinalRejectedReward, std::optional<double>, "finalRejectedReward", kKeep) \
  M(ValidationAccuracy, std::optional<double>, "validationAccuracy", kKeep) \
  M(ValidationMargin, std::optional<double>, "validationMargin", kKeep) \
  M(ValidationChosenReward, std::optional<double>, "validationChosenReward", kKeep) \
  M(ValidationRejectedReward, std::optional<double>, "validationRejectedReward", kKeep) \
  M(FusedLoss, std::optional<bool>, "fusedLoss", kKeep)
VEXA_TRAINER_RECORD(PreferenceMetrics)

#define VEXA_TRAINER_RunMetrics(M) \
  M(Steps, std::optional<int64_t>, "steps", kKeep) \
  M(InitialLoss, std::optional<double>, "initialLoss", kKeep) \
  M(FinalLoss, std::optional<double>, "finalLoss", kKeep) \
  M(MeanLoss, std::optional<double>, "meanLoss", kKeep) \
  M(ValidationLoss, std::optional<double>, "validationLoss", kKeep) \
  M(ValidationPerplexity, std::optional<double>, "validationPerplexity", kKeep) \
  M(ScoredExamples, std::optional<int64_t>, "scoredExamples", kKeep) \
  M(ReproductionScore, std::optional<double>, "reproductionScore", kKeep) \
  M(GraderScore, std::optional<double>, "graderScore", kKeep) \
  M(InitialReward, std::optional<double>, "initialReward", kKeep) \
  M(FinalReward, std::optional<double>, "finalReward", kKeep) \
  M(ZeroVarianceGroups, std::optional<double>, "zeroVarianceGroups", kKeep) \
  M(RewardZeroFraction, std::optional<double>, "rewardZeroFraction", kKeep) \
  M(MeanThroughput, std::optional<double>, "meanThroughput", kKeep) \
  M(PeakMemoryGb, std::optional<double>, "peakMemoryGb", kKeep) \
  M(PeakDeviceMemoryGb, std::optional<double>, "peakDeviceMemoryGb", kKeep) \
  M(PeakHostMemoryGb, std::optional<double>, "peakHostMemoryGb", kKeep) \
  M(PeakHostMemoryGbByNode, Numbers, "peakHostMemoryGbByNode", kKeep) \
  M(StartHostMemoryGbByNode, Numbers, "startHostMemoryGbByNode", kKeep) \
  M(Memory, std::optional<t::DeviceMemory>, "memory", kKeep) \
  M(DataFit, std::optional<t::DataFit>, "dataFit", kKeep) \
  M(Preference, std::optional<t::PreferenceMetrics>, "preference", kKeep)
VEXA_TRAINER_RECORD(RunMetrics)

#define VEXA_TRAINER_RunOrigin(M) \
  M(ParentRunID, std::string, "parentRunId", kKeep) \
  M(SnapshotID, std::string, "snapshotId", kKeep) \
  M(SourceStep, int64_t, "sourceStep", kKeep) \
  M(RestoreMode, std::string, "restoreMode", kKeep) \
  M(RestorePolicy, std::string, "restorePolicy", kKeep) \
  M(ManifestDigest, std::string, "manifestDigest", kKeep) \
  M(SkipsEpochSavesAndReadings, bool, "skipsEpochSavesAndReadings", kOmit) \
  M(RestoreRequested, std::string, "restoreRequested", kOmit) \
  M(RestoreReason, std::string, "restoreReason", kOmit)
VEXA_TRAINER_RECORD(RunOrigin)

#define VEXA_TRAINER_Precision(M) \
  M(Parameters, std::string, "parameters", kKeep) \
  M(Compute, std::string, "compute", kKeep) \
  M(Reduction, std::string, "reduction", kKeep) \
  M(Buffers, std::string, "buffers", kKeep)
VEXA_TRAINER_RECORD(Precision)

#define VEXA_TRAINER_RunSettings(M) \
  M(RolloutMemoryShare, std::optional<double>, "rolloutMemoryShare", kKeep) \
  M(WeightPrecision, std::string, "weightPrecision", kKeep) \
  M(OffloadWeights, bool, "offloadWeights", kKeep) \
  M(Sharding, std::string, "sharding", kKeep) \
  M(OffloadOptimizer, bool, "offloadOptimizer", kKeep) \
  M(OffloadActivations, bool, "offloadActivations", kKeep) \
  M(Stated, Texts, "stated", kKeep) \
  M(Precision, std::optional<t::Precision>, "precision", kKeep)
VEXA_TRAINER_RECORD(RunSettings)

#define VEXA_TRAINER_RunSourceDetail(M) \
  M(Kind, std::string, "kind", kKeep) \
  M(Reference, std::string, "reference", kKeep) \
  M(Restore, std::string, "restore", kKeep)
VEXA_TRAINER_RECORD(RunSourceDetail)

#define VEXA_TRAINER_CapacityWindow(M) \
  M(Devices, int64_t, "devices", kKeep) \
  M(From, Time, "from", kKeep) \
  M(Until, Time, "until", kKeep) \
  M(State, std::string, "state", kKeep)
VEXA_TRAINER_RECORD(CapacityWindow)

#define VEXA_TRAINER_WaitingOn(M) \
  M(Kind, std::string, "kind", kKeep) \
  M(ID, std::string, "id", kKeep) \
  M(Gpus, int64_t, "gpus", kKeep) \
  M(State, std::string, "state", kKeep) \
  M(Model, std::string, "model", kKeep) \
  M(IdleMillis, std::optional<int64_t>, "idleMillis", kKeep) \
  M(Owner, std::string, "owner", kKeep)
VEXA_TRAINER_RECORD(WaitingOn)

#define VEXA_TRAINER_Scheduling(M) \
  M(GpuDemand, int64_t, "gpuDemand", kKeep) \
  M(Lifecycle, std::string, "lifecycle", kKeep) \
  M(QueuePosition, int64_t, "queuePosition", kKeep) \
  M(WaitDurationMillis, int64_t, "waitDurationMillis", kKeep) \
  M(BlockingReason, std::string, "blockingReason", kKeep) \
  M(QueuedAt, Time, "queuedAt", kKeep) \
  M(GrantedAt, std::optional<Time>, "grantedAt", kKeep) \
  M(WaitingOn, std::vector<t::WaitingOn>, "waitingOn", kKeep) \
  M(NextWindow, std::optional<t::CapacityWindow>, "nextWindow", kKeep) \
  M(GrantedInWindow, std::optional<t::CapacityWindow>, "grantedInWindow", kKeep)
VEXA_TRAINER_RECORD(Scheduling)

#define VEXA_TRAINER_SmokeParams(M) \
  M(SliceSize, int64_t, "sliceSize", kKeep) \
  M(MaxSteps, int64_t, "maxSteps", kKeep) \
  M(Threshold, double, "threshold", kKeep)
VEXA_TRAINER_RECORD(SmokeParams)

#define VEXA_TRAINER_SmokeVerdict(M) \
  M(Passed, bool, "passed", kKeep) \
  M(Finding, std::string, "finding", kKeep) \
  M(Detail, std::string, "detail", kKeep)
VEXA_TRAINER_RECORD(SmokeVerdict)

#define VEXA_TRAINER_SnapshotUploads(M) \
  M(Pending, int64_t, "pending", kKeep) \
  M(Skipped, int64_t, "skipped", kKeep)
VEXA_TRAINER_RECORD(SnapshotUploads)

#define VEXA_TRAINER_SnapshotRemoval(M) \
  M(Kind, std::string, "kind", kKeep) \
  M(At, Time, "at", kKeep)
VEXA_TRAINER_RECORD(SnapshotRemoval)

#define VEXA_TRAINER_SourceSnapshot(M) \
  M(SnapshotID, std::string, "snapshotId", kKeep) \
  M(RunStep, int64_t, "runStep", kKeep) \
  M(EngineStep, std::optional<int64_t>, "engineStep", kOmit) \
  M(Epoch, std::optional<int64_t>, "epoch", kOmit) \
  M(Status, std::string, "status", kOmit) \
  M(Removed, std::vector<t::SnapshotRemoval>, "removed", kKeep)
VEXA_TRAINER_RECORD(SourceSnapshot)

#define VEXA_TRAINER_SnapshotVersion(M) \
  M(Model, std::string, "model", kKeep) \
  M(Snapshot, t::SourceSnapshot, "snapshot", kKeep)
VEXA_TRAINER_RECORD(SnapshotVersion)

#define VEXA_TRAINER_PhasePart(M) \
  M(ID, std::string, "id", kOmit) \
  M(Label, std::string, "label", kKeep) \
  M(Seconds, double, "seconds", kKeep)
VEXA_TRAINER_RECORD(PhasePart)

#define VEXA_TRAINER_PhaseSpan(M) \
  M(Phase, std::string, "phase", kKeep) \
  M(EnteredAt, Time, "enteredAt", kKeep) \
  M(Millis, std::optional<int64_t>, "millis", kKeep) \
  M(Attempt, int64_t, "attempt", kKeep) \
  M(Partial, bool, "partial", kOmit) \
  M(Parts, std::vector<t::PhasePart>, "parts", kOmit)
VEXA_TRAINER_RECORD(PhaseSpan)

#define VEXA_TRAINER_Timing(M) \
  M(StartedAt, Time, "startedAt", kKeep) \
  M(FinishedAt, std::optional<Time>, "finishedAt", kKeep) \
  M(PhaseEnteredAt, std::optional<Time>, "phaseEnteredAt", kKeep) \
  M(PhaseMillis, Counts, "phaseMillis", kKeep) \
  M(Phases, std::vector<t::PhaseSpan>, "phases", kOmit)
VEXA_TRAINER_RECORD(Timing)

#define VEXA_TRAINER_DataPolicy(M) \
  M(ValidationDataset, DatasetRef, "validationDataset", kKeep) \
  M(Truncation, std::string, "truncation", kKeep) \
  M(Packing, bool, "packing", kKeep) \
  M(Shuffle, bool, "shuffle", kKeep) \
  M(Seed, int64_t, "seed", kKeep) \
  M(ConsecutiveAssistantMessages, std::string, "consecutiveAssistantMessages", kOmit)
VEXA_TRAINER_RECORD(DataPolicy)

#define VEXA_TRAINER_EngineSettings(M) \
  M(Engine, std::string, "engine", kKeep) \
  M(Settings, FreeValues, "settings", kKeep)
VEXA_TRAINER_RECORD(EngineSettings)

#define VEXA_TRAINER_LoraParams(M) \
  M(Rank, int64_t, "rank", kKeep) \
  M(Alpha, int64_t, "alpha", kKeep) \
  M(Dropout, double, "dropout", kKeep) \
  M(TargetModules, std::string, "targetModules", kKeep) \
  M(AdaptExperts, bool, "adaptExperts", kOmit)
VEXA_TRAINER_RECORD(LoraParams)

#define VEXA_TRAINER_OptimizerParams(M) \
  M(Kind, std::string, "kind", kKeep) \
  M(LearningRate, double, "learningRate", kKeep) \
  M(WeightDecay, double, "weightDecay", kKeep) \
  M(MaxGradNorm, double, "maxGradNorm", kKeep)
VEXA_TRAINER_RECORD(OptimizerParams)

#define VEXA_TRAINER_SchedulerParams(M) \
  M(Kind, std::string, "kind", kKeep) \
  M(WarmupRatio, double, "warmupRatio", kKeep) \
  M(MinLearningRateRatio, double, "minLearningRateRatio", kKeep)
VEXA_TRAINER_RECORD(SchedulerParams)

#define VEXA_TRAINER_TrainingParams(M) \
  M(Epochs, int64_t, "epochs", kKeep) \
  M(MaxSteps, int64_t, "maxSteps", kKeep) \
  M(MicroBatchPerGpu, int64_t, "microBatchPerGpu", kKeep) \
  M(GradientAccumulation, int64_t, "gradientAccumulation", kKeep) \
  M(ValidationFrequencySteps, int64_t, "validationFrequencySteps", kKeep) \
  M(Seed, int64_t, "seed", kKeep) \
  M(TokensPerGpu, int64_t, "tokensPerGpu", kOmit) \
  M(ValidateEachEpoch, bool, "validateEachEpoch", kOmit) \
  M(ValidationBatchSize, int64_t, "validationBatchSize", kOmit)
VEXA_TRAINER_RECORD(TrainingParams)

#define VEXA_TRAINER_Hyperparams(M) \
  M(Lora, t::LoraParams, "lora", kKeep) \
  M(Optimizer, t::OptimizerParams, "optimizer", kKeep) \
  M(Scheduler, t::SchedulerParams, "scheduler", kKeep) \
  M(Training, t::TrainingParams, "training", kKeep)
VEXA_TRAINER_RECORD(Hyperparams)

#define VEXA_TRAINER_LossPolicy(M) \
  M(AssistantTurns, std::string, "assistantTurns", kKeep) \
  M(TrainOnToolCalls, bool, "trainOnToolCalls", kKeep) \
  M(TrainOnToolResults, bool, "trainOnToolResults", kKeep) \
  M(ExplicitLossMaskColumn, std::string, "explicitLossMaskColumn", kKeep)
VEXA_TRAINER_RECORD(LossPolicy)

#define VEXA_TRAINER_ModelParams(M) \
  M(Precision, std::string, "precision", kKeep) \
  M(GradientCheckpointing, std::optional<bool>, "gradientCheckpointing", kKeep) \
  M(AttentionImplementation, std::string, "attentionImplementation", kKeep)
VEXA_TRAINER_RECORD(ModelParams)

#define VEXA_TRAINER_PreferenceParams(M) \
  M(Beta, double, "beta", kKeep) \
  M(LossType, std::string, "lossType", kKeep) \
  M(FusedLoss, std::optional<bool>, "fusedLoss", kOmit)
VEXA_TRAINER_RECORD(PreferenceParams)

#define VEXA_TRAINER_RewardTerm(M) \
  M(Kind, std::string, "kind", kKeep) \
  M(Weight, double, "weight", kKeep) \
  M(ConfigHash, std::string, "configHash", kKeep) \
  M(URL, std::string, "url", kKeep) \
  M(Model, std::string, "model", kKeep) \
  M(Bundle, BundleRef, "bundle", kKeep) \
  M(Module, std::string, "module", kKeep) \
  M(Function, std::string, "function", kKeep)
VEXA_TRAINER_RECORD(RewardTerm)

#define VEXA_TRAINER_RewardRef(M) \
  M(Terms, std::vector<t::RewardTerm>, "terms", kKeep)
VEXA_TRAINER_RECORD(RewardRef)

#define VEXA_TRAINER_RlHyperparams(M) \
  M(Epochs, int64_t, "epochs", kKeep) \
  M(MaxSteps, int64_t, "maxSteps", kKeep) \
  M(GroupSize, int64_t, "groupSize", kKeep) \
  M(KlBeta, double, "klBeta", kKeep) \
  M(Temperature, double, "temperature", kKeep) \
  M(MaxCompletionLength, int64_t, "maxCompletionLength", kKeep) \
  M(Lora, t::LoraParams, "lora", kKeep) \
  M(Optimizer, t::OptimizerParams, "optimizer", kKeep) \
  M(Scheduler, t::SchedulerParams, "scheduler", kKeep) \
  M(StalenessThreshold, double, "stalenessThreshold", kKeep) \
  M(PromptsPerStep, int64_t, "promptsPerStep", kKeep)
VEXA_TRAINER_RECORD(RlHyperparams)

#define VEXA_TRAINER_TrainingConfig(M) \
  M(Dataset, DatasetRef, "dataset", kKeep) \
  M(Method, std::string, "method", kKeep) \
  M(Hyperparams, std::optional<t::Hyperparams>, "hyperparams", kKeep) \
  M(RlHyperparams, std::optional<t::RlHyperparams>, "rlHyperparams", kKeep) \
  M(Reward, std::optional<t::RewardRef>, "reward", kKeep) \
  M(WarmStartConfigHash, std::string, "warmStartConfigHash", kKeep) \
  M(Model, std::optional<t::ModelParams>, "model", kKeep) \
  M(MaxSeqLength, int64_t, "maxSeqLength", kKeep) \
  M(Data, std::optional<t::DataPolicy>, "data", kKeep) \
  M(Loss, std::optional<t::LossPolicy>, "loss", kKeep) \
  M(EngineSettings, std::optional<t::EngineSettings>, "engineSettings", kKeep) \
  M(VerlOverrides, FreeValues, "verlOverrides", kOmit) \
  M(Preference, std::optional<t::PreferenceParams>, "preference", kOmit)
VEXA_TRAINER_RECORD(TrainingConfig)

#define VEXA_TRAINER_UnrecordedSave(M) \
  M(SnapshotID, std::string, "snapshotId", kKeep) \
  M(Step, int64_t, "step", kKeep)
VEXA_TRAINER_RECORD(UnrecordedSave)

#define VEXA_TRAINER_UnrecordedSaves(M) \
  M(Saves, std::vector<t::UnrecordedSave>, "saves", kKeep) \
  M(Complete, bool, "complete", kKeep)
VEXA_TRAINER_RECORD(UnrecordedSaves)

#define VEXA_TRAINER_WorkspaceAttempt(M) \
  M(Attempt, int64_t, "attempt", kKeep) \
  M(Node, std::string, "node", kKeep) \
  M(Directory, std::string, "directory", kKeep) \
  M(Removed, Texts, "removed", kKeep) \
  M(Left, Texts, "left", kKeep) \
  M(LeftCount, int64_t, "leftCount", kKeep)
VEXA_TRAINER_RECORD(WorkspaceAttempt)

#define VEXA_TRAINER_Workspace(M) \
  M(Attempts, std::vector<t::WorkspaceAttempt>, "attempts", kKeep)
VEXA_TRAINER_RECORD(Workspace)

#define VEXA_TRAINER_Run(M) \
  M(Warnings, Texts, "warnings", kOmit) \
  M(RunID, std::string, "runId", kKeep) \
  M(Method, std::string, "method", kKeep) \
  M(Description, std::string, "description", kKeep) \
  M(ConfigName, std::string, "configName", kKeep) \
  M(ProjectID, std::string, "projectId", kKeep) \
  M(ProjectName, std::string, "projectName", kKeep) \
  M(ModelName, std::string, "modelName", kKeep) \
  M(ModelID, std::string, "modelId", kKeep) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(Evaluations, std::vector<t::RunEvaluation>, "evaluations", kKeep) \
  M(BaseModel, std::string, "baseModel", kKeep) \
  M(BaseModelRevision, std::string, "baseModelRevision", kKeep) \
  M(Source, std::optional<t::RunSourceDetail>, "source", kOmit) \
  M(PipelineID, std::string, "pipelineId", kKeep) \
  M(StageName, std::string, "stageName", kKeep) \
  M(Config, std::optional<t::TrainingConfig>, "config", kKeep) \
  M(ConfigHash, std::string, "configHash", kKeep) \
  M(Origin, std::optional<t::RunOrigin>, "origin", kKeep) \
  M(ParentConfigHash, std::string, "parentConfigHash", kKeep) \
  M(BudgetSteps, std::optional<int64_t>, "budgetSteps", kKeep) \
  M(Execution, std::optional<t::RunExecution>, "execution", kKeep) \
  M(DeviceProfile, std::string, "deviceProfile", kKeep) \
  M(Engine, std::string, "engine", kKeep) \
  M(RunSettings, std::optional<t::RunSettings>, "runSettings", kKeep) \
  M(Stated, std::optional<Texts>, "stated", kKeep) \
  M(Phase, std::string, "phase", kKeep) \
  M(Scheduling, std::optional<t::Scheduling>, "scheduling", kKeep) \
  M(Stage, std::string, "stage", kKeep) \
  M(StageID, std::string, "stageId", kOmit) \
  M(Progress, std::optional<t::Progress>, "progress", kKeep) \
  M(ObservedStep, int64_t, "observedStep", kKeep) \
  M(SavedStep, std::optional<int64_t>, "savedStep", kKeep) \
  M(ResumedFromStep, std::optional<int64_t>, "resumedFromStep", kOmit) \
  M(StartedFresh, bool, "startedFresh", kOmit) \
  M(RestoreAvailable, bool, "restoreAvailable", kKeep) \
  M(Pause, std::optional<t::PauseStatus>, "pause", kKeep) \
  M(PauseAtStep, std::optional<int64_t>, "pauseAtStep", kOmit) \
  M(ExampleCount, int64_t, "exampleCount", kKeep) \
  M(ProviderModelRef, std::string, "providerModelRef", kKeep) \
  M(AdapterTargetModules, Texts, "adapterTargetModules", kKeep) \
  M(AdapterTargetParameters, Texts, "adapterTargetParameters", kOmit) \
  M(ResultKey, std::string, "resultKey", kKeep) \
  M(GpuSeconds, std::optional<double>, "gpuSeconds", kKeep) \
  M(TrainedExamples, std::optional<int64_t>, "trainedExamples", kKeep) \
  M(CostDerived, bool, "costDerived", kKeep) \
  M(Metrics, std::optional<t::RunMetrics>, "metrics", kKeep) \
  M(Smoke, std::optional<t::SmokeParams>, "smoke", kKeep) \
  M(SmokeVerdict, std::optional<t::SmokeVerdict>, "smokeVerdict", kKeep) \
  M(Timing, std::optional<t::Timing>, "timing", kKeep) \
  M(Preparing, std::optional<t::Preparing>, "preparing", kOmit) \
  M(AttemptTiming, std::optional<t::Timing>, "attemptTiming", kOmit) \
  M(FailureReason, std::string, "failureReason", kKeep) \
  M(FailedPhase, std::string, "failedPhase", kKeep) \
  M(UnrecordedSaves, std::optional<t::UnrecordedSaves>, "unrecordedSaves", kKeep) \
  M(Cancelled, bool, "cancelled", kKeep) \
  M(JudgeInstructions, std::optional<t::JudgeInstructions>, "judgeInstructions", kOmit) \
  M(RewardModelInstructions, std::optional<t::JudgeInstructions>, "rewardModelInstructions", kOmit) \
  M(RuntimeRelease, std::string, "runtimeRelease", kKeep) \
  M(ReportedRuntime, std::string, "reportedRuntime", kKeep) \
  M(RuntimeMismatch, bool, "runtimeMismatch", kKeep) \
  M(SnapshotUploads, std::optional<t::SnapshotUploads>, "snapshotUploads", kOmit) \
  M(LengthCheck, std::optional<t::LengthCheck>, "lengthCheck", kOmit) \
  M(StartChecks, RawJSON, "startChecks", kOmit) \
  M(Workspace, std::optional<t::Workspace>, "workspace", kOmit) \
  M(SnapshotModels, std::vector<t::SnapshotVersion>, "snapshotModels", kKeep) \
  M(ModelSnapshot, std::optional<t::SourceSnapshot>, "modelSnapshot", kOmit)
VEXA_TRAINER_RECORD(Run)

#define VEXA_TRAINER_RunEntry(M) \
  M(RunID, std::string, "runId", kKeep) \
  M(Method, std::string, "method", kKeep) \
  M(ProjectID, std::string, "projectId", kKeep) \
  M(ProjectName, std::string, "projectName", kKeep) \
  M(Archived, bool, "archived", kKeep) \
  M(ConfigName, std::string, "configName", kKeep) \
  M(Description, std::string, "description", kKeep) \
  M(ModelID, std::string, "modelId", kKeep) \
  M(Model, std::string, "model", kOmit) \
  M(BaseModel, std::string, "baseModel", kKeep) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(ConfigHash, std::string, "configHash", kKeep) \
  M(BaseModelID, std::string, "baseModelId", kKeep) \
  M(ParentRunID, std::string, "parentRunId", kOmit) \
  M(SourceSnapshotID, std::string, "sourceSnapshotId", kOmit) \
  M(SourceStep, std::optional<int64_t>, "sourceStep", kOmit) \
  M(RestoreMode, std::string, "restoreMode", kOmit) \
  M(SourceManifestDigest, std::string, "sourceManifestDigest", kOmit) \
  M(ParentConfigHash, std::string, "parentConfigHash", kOmit) \
  M(BudgetSteps, std::optional<int64_t>, "budgetSteps", kOmit) \
  M(LengthEpochs, std::optional<int64_t>, "lengthEpochs", kOmit) \
  M(LengthMaxSteps, std::optional<int64_t>, "lengthMaxSteps", kOmit) \
  M(PipelineID, std::string, "pipelineId", kOmit) \
  M(StageName, std::string, "stageName", kOmit) \
  M(Phase, std::string, "phase", kKeep) \
  M(Stage, std::string, "stage", kKeep) \
  M(GpuLifecycle, std::string, "gpuLifecycle", kOmit) \
  M(GpuDemand, int64_t, "gpuDemand", kKeep) \
  M(QueuePosition, int64_t, "queuePosition", kKeep) \
  M(QueueWaitMillis, int64_t, "queueWaitMillis", kKeep) \
  M(BlockingReason, std::string, "blockingReason", kOmit) \
  M(Progress, std::optional<t::Progress>, "progress", kKeep) \
  M(GraderEndpointID, std::string, "graderEndpointId", kOmit) \
  M(GpuSeconds, std::optional<double>, "gpuSeconds", kOmit) \
  M(TrainedExamples, std::optional<int64_t>, "trainedExamples", kOmit) \
  M(CostDerived, bool, "costDerived", kKeep) \
  M(FailureReason, std::string, "failureReason", kKeep) \
  M(StartedAt, Time, "startedAt", kKeep) \
  M(FinishedAt, std::optional<Time>, "finishedAt", kOmit) \
  M(WarmStartModelID, std::string, "warmStartModelId", kOmit) \
  M(ValidationLoss, std::optional<double>, "validationLoss", kOmit) \
  M(ValidationAccuracy, std::optional<double>, "validationAccuracy", kOmit) \
  M(PreferenceAccuracy, std::optional<double>, "preferenceAccuracy", kOmit)
VEXA_TRAINER_RECORD(RunEntry)

#define VEXA_TRAINER_RunEntries(M) \
  M(Runs, std::vector<t::RunEntry>, "runs", kEntries) \
  M(Page, paging::Page, "", kPage) \
  M(Raw, std::string, "", kHidden)
VEXA_TRAINER_PAGE(RunEntries)

#define VEXA_TRAINER_DatasetCoverage(M) \
  M(ExamplesRead, int64_t, "examplesRead", kKeep) \
  M(ExamplesTotal, std::optional<int64_t>, "examplesTotal", kOmit) \
  M(Complete, bool, "complete", kKeep) \
  M(Sample, std::string, "sample", kKeep)
VEXA_TRAINER_RECORD(DatasetCoverage)

#define VEXA_TRAINER_DatasetDiagnostics(M) \
  M(ExactDuplicates, int64_t, "exactDuplicates", kKeep) \
  M(NearDuplicates, int64_t, "nearDuplicates", kKeep) \
  M(NearDuplicateThreshold, double, "nearDuplicateThreshold", kKeep) \
  M(MultiTurnRows, int64_t, "multiTurnRows", kKeep) \
  M(ToolCalls, int64_t, "toolCalls", kKeep) \
  M(RowsWithTools, int64_t, "rowsWithTools", kKeep) \
  M(Findings, Texts, "findings", kKeep) \
  M(Coverage, std::optional<t::DatasetCoverage>, "coverage", kOmit)
VEXA_TRAINER_RECORD(DatasetDiagnostics)

#define VEXA_TRAINER_PriorRun(M) \
  M(RunID, std::string, "runId", kKeep) \
  M(Phase, std::string, "phase", kKeep) \
  M(MeanScore, std::optional<double>, "meanScore", kKeep) \
  M(GraderKey, std::string, "graderKey", kKeep) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(StartedAt, Time, "startedAt", kKeep)
VEXA_TRAINER_RECORD(PriorRun)

#define VEXA_TRAINER_AnalysisProvenance(M) \
  M(BaseModel, std::string, "baseModel", kKeep) \
  M(Revision, std::string, "revision", kKeep) \
  M(ChatTemplateSha256, std::string, "chatTemplateSha256", kKeep) \
  M(TemplateCorrected, bool, "templateCorrected", kKeep) \
  M(RuntimeVersion, std::string, "runtimeVersion", kKeep)
VEXA_TRAINER_RECORD(AnalysisProvenance)

#define VEXA_TRAINER_AnalysisTokens(M) \
  M(Median, int64_t, "median", kKeep) \
  M(P90, int64_t, "p90", kKeep) \
  M(P99, int64_t, "p99", kKeep) \
  M(Max, int64_t, "max", kKeep)
VEXA_TRAINER_RECORD(AnalysisTokens)

#define VEXA_TRAINER_P99Limit(M) \
  M(MaxSeqLength, int64_t, "maxSeqLength", kKeep) \
  M(RowsOver, int64_t, "rowsOver", kKeep)
VEXA_TRAINER_RECORD(P99Limit)

#define VEXA_TRAINER_SuggestedLength(M) \
  M(EveryRow, std::optional<int64_t>, "everyRow", kOmit) \
  M(P99, std::optional<t::P99Limit>, "p99", kOmit)
VEXA_TRAINER_RECORD(SuggestedLength)

#define VEXA_TRAINER_MeasuredLengths(M) \
  M(AnalysisID, std::string, "analysisId", kKeep) \
  M(Runtime, std::string, "runtime", kKeep) \
  M(Provenance, std::optional<t::AnalysisProvenance>, "provenance", kOmit) \
  M(Rows, int64_t, "rows", kKeep) \
  M(Tokens, t::AnalysisTokens, "tokens", kKeep) \
  M(Counted, std::optional<int64_t>, "counted", kOmit) \
  M(RowsOver, std::optional<int64_t>, "rowsOver", kOmit) \
  M(CountedFrom, std::string, "countedFrom", kOmit) \
  M(CountUnknown, std::string, "countUnknown", kOmit) \
  M(SuggestedMaxSeqLength, std::optional<t::SuggestedLength>, "suggestedMaxSeqLength", kOmit) \
  M(RowsTrimmed, std::optional<int64_t>, "rowsTrimmed", kOmit) \
  M(RowsOverTrimmed, std::optional<int64_t>, "rowsOverTrimmed", kOmit) \
  M(TrimmedCountedFrom, std::string, "trimmedCountedFrom", kOmit) \
  M(TrimmedCountUnknown, std::string, "trimmedCountUnknown", kOmit) \
  M(RowsUnservable, std::optional<int64_t>, "rowsUnservable", kOmit) \
  M(RowsUnservableAtLeast, bool, "rowsUnservableAtLeast", kOmit)
VEXA_TRAINER_RECORD(MeasuredLengths)

#define VEXA_TRAINER_NoAnalysis(M) \
  M(Reason, std::string, "reason", kKeep) \
  M(AnalysisID, std::string, "analysisId", kOmit) \
  M(Status, std::string, "status", kOmit) \
  M(Analyze, std::string, "analyze", kOmit)
VEXA_TRAINER_RECORD(NoAnalysis)

#define VEXA_TRAINER_PreparedLengths(M) \
  M(Rows, int64_t, "rows", kKeep) \
  M(LongestRow, int64_t, "longestRow", kKeep) \
  M(TokenizerRepository, std::string, "tokenizerRepository", kKeep) \
  M(TokenizerRevision, std::string, "tokenizerRevision", kKeep) \
  M(ChatTemplateSha256, std::string, "chatTemplateSha256", kKeep)
VEXA_TRAINER_RECORD(PreparedLengths)

#define VEXA_TRAINER_DatasetLengths(M) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(Validation, bool, "validation", kKeep) \
  M(Pairs, bool, "pairs", kOmit) \
  M(Source, std::string, "source", kKeep) \
  M(Analysis, std::optional<t::MeasuredLengths>, "analysis", kOmit) \
  M(Prepared, std::optional<t::PreparedLengths>, "prepared", kOmit) \
  M(None, std::optional<t::NoAnalysis>, "none", kOmit)
VEXA_TRAINER_RECORD(DatasetLengths)

// The sequence-length report of a run; Raw holds the text it was read from (trimmed), which is
// what writes back, so that members this program does not know survive.
#define VEXA_TRAINER_RunLengths(M) \
  M(MaxSeqLength, int64_t, "maxSeqLength", kKeep) \
  M(Truncation, std::string, "truncation", kOmit) \
  M(Datasets, std::vector<t::DatasetLengths>, "datasets", kKeep) \
  M(Raw, std::string, "", kHidden)
VEXA_TRAINER_RECORD(RunLengths)

#define VEXA_TRAINER_ResolvedRun(M) \
  M(Config, std::optional<t::TrainingConfig>, "config", kKeep) \
  M(Execution, std::optional<t::RunExecution>, "execution", kKeep) \
  M(DeviceProfile, std::string, "deviceProfile", kKeep) \
  M(Engine, std::string, "engine", kKeep) \
  M(RunSettings, std::optional<t::RunSettings>, "runSettings", kKeep) \
  M(Lengths, std::optional<t::RunLengths>, "lengths", kOmit)
VEXA_TRAINER_RECORD(ResolvedRun)

#define VEXA_TRAINER_CheckedRun(M) \
  M(RunID, std::string, "runId", kOmit) \
  M(DryRun, bool, "dryRun", kKeep) \
  M(ConfigHash, std::string, "configHash", kKeep) \
  M(PriorRuns, std::vector<t::PriorRun>, "priorRuns", kKeep) \
  M(Resolved, std::optional<t::ResolvedRun>, "resolved", kKeep) \
  M(Diagnostics, std::optional<t::DatasetDiagnostics>, "diagnostics", kKeep) \
  M(Warnings, Texts, "warnings", kOmit)
VEXA_TRAINER_RECORD(CheckedRun)

#define VEXA_TRAINER_MetricPoint(M) \
  M(Step, int64_t, "step", kKeep) \
  M(MaxSteps, int64_t, "maxSteps", kKeep) \
  M(Timestamp, std::string, "timestamp", kKeep) \
  M(Loss, std::optional<double>, "loss", kKeep) \
  M(EvalPerplexity, std::optional<double>, "evalPerplexity", kKeep) \
  M(Reward, std::optional<double>, "reward", kKeep) \
  M(RewardStd, std::optional<double>, "rewardStd", kKeep) \
  M(ZeroVarianceGroups, std::optional<double>, "zeroVarianceGroups", kKeep) \
  M(RewardZeroFraction, std::optional<double>, "rewardZeroFraction", kKeep) \
  M(RewardFullFraction, std::optional<double>, "rewardFullFraction", kKeep) \
  M(RewardRollouts, std::optional<int64_t>, "rewardRollouts", kKeep) \
  M(ScoredRewardMean, std::optional<double>, "scoredRewardMean", kKeep) \
  M(Kl, std::optional<double>, "kl", kKeep) \
  M(MaxMemoryGb, std::optional<double>, "maxMemoryGb", kKeep) \
  M(MaxMemoryReservedGb, std::optional<double>, "maxMemoryReservedGb", kKeep) \
  M(MaxDeviceMemoryGb, std::optional<double>, "maxDeviceMemoryGb", kKeep) \
  M(MaxMemoryReservedGbByRank, OptionalNumbers, "maxMemoryReservedGbByRank", kKeep) \
  M(Memory, std::optional<t::DeviceMemory>, "memory", kKeep) \
  M(TrainerIdle, std::optional<double>, "trainerIdle", kKeep) \
  M(RolloutIdle, std::optional<double>, "rolloutIdle", kKeep) \
  M(Measured, Numbers, "measured", kKeep) \
  M(RewardTerms, Numbers, "rewardTerms", kKeep)
VEXA_TRAINER_RECORD(MetricPoint)

#define VEXA_TRAINER_RunFailure(M) \
  M(RunID, std::string, "runId", kKeep) \
  M(ExitCode, std::optional<int64_t>, "exitCode", kKeep) \
  M(Source, std::string, "source", kKeep) \
  M(ExceptionLine, std::string, "exceptionLine", kKeep) \
  M(ProviderMessage, std::string, "providerMessage", kKeep) \
  M(OutputTail, std::string, "outputTail", kKeep)
VEXA_TRAINER_RECORD(RunFailure)

#define VEXA_TRAINER_PredictedCall(M) \
  M(Name, std::string, "name", kKeep) \
  M(Arguments, RawJSON, "arguments", kOmit) \
  M(ArgumentsText, std::optional<std::string>, "argumentsText", kOmit)
VEXA_TRAINER_RECORD(PredictedCall)

#define VEXA_TRAINER_Rollout(M) \
  M(Group, int64_t, "group", kKeep) \
  M(Score, double, "score", kKeep) \
  M(Terms, Numbers, "terms", kKeep) \
  M(Prompt, RawJSON, "prompt", kOmit) \
  M(Completion, std::optional<std::string>, "completion", kKeep) \
  M(ExpectedCalls, std::vector<t::PredictedCall>, "expectedCalls", kOmit) \
  M(ActualCalls, std::vector<t::PredictedCall>, "actualCalls", kOmit) \
  M(CallsMatch, std::optional<bool>, "callsMatch", kOmit) \
  M(CallsMismatch, std::optional<std::string>, "callsMismatch", kOmit)
VEXA_TRAINER_RECORD(Rollout)

#define VEXA_TRAINER_Rollouts(M) \
  M(RunID, std::string, "runId", kKeep) \
  M(Step, int64_t, "step", kKeep) \
  M(Steps, Ints, "steps", kKeep) \
  M(Unfinished, bool, "unfinished", kKeep) \
  M(Items, std::vector<t::Rollout>, "rollouts", kKeep)
VEXA_TRAINER_RECORD(Rollouts)

#define VEXA_TRAINER_StartCheck(M) \
  M(Name, std::string, "name", kKeep) \
  M(Measured, Measures, "measured", kKeep) \
  M(Bounds, Measures, "bounds", kKeep) \
  M(Skipped, std::optional<std::string>, "skipped", kKeep) \
  M(BoundSettings, TextMap, "boundSettings", kKeep) \
  M(Passed, bool, "passed", kKeep) \
  M(Warned, Texts, "warned", kKeep) \
  M(RefusalBounds, Measures, "refusalBounds", kKeep) \
  M(LeftOut, TextMap, "leftOut", kOmit)
VEXA_TRAINER_RECORD(StartCheck)

#define VEXA_TRAINER_StartChecksAttempt(M) \
  M(Attempt, std::optional<int64_t>, "attempt", kKeep) \
  M(Seconds, double, "seconds", kKeep) \
  M(Checks, std::vector<t::StartCheck>, "checks", kKeep)
VEXA_TRAINER_RECORD(StartChecksAttempt)

#define VEXA_TRAINER_StartChecks(M) \
  M(Attempts, std::vector<t::StartChecksAttempt>, "attempts", kKeep)
VEXA_TRAINER_RECORD(StartChecks)

#define VEXA_TRAINER_PauseStep(M) \
  M(Step, int64_t, "step", kKeep)
VEXA_TRAINER_RECORD(PauseStep)

#define VEXA_TRAINER_SnapshotFile(M) \
  M(Path, std::string, "path", kKeep) \
  M(Size, int64_t, "size", kKeep)
VEXA_TRAINER_RECORD(SnapshotFile)

#define VEXA_TRAINER_SnapshotModel(M) \
  M(BaseModel, std::string, "baseModel", kKeep) \
  M(BaseRevision, std::string, "baseRevision", kKeep) \
  M(TokenizerRepository, std::string, "tokenizerRepository", kKeep) \
  M(TokenizerRevision, std::string, "tokenizerRevision", kKeep) \
  M(ProcessorRepository, std::string, "processorRepository", kKeep) \
  M(ProcessorRevision, std::string, "processorRevision", kKeep) \
  M(Precision, std::string, "precision", kKeep) \
  M(WorldSize, int64_t, "worldSize", kKeep) \
  M(AdapterAvailable, bool, "adapterAvailable", kKeep) \
  M(AdapterType, std::string, "adapterType", kKeep) \
  M(AdapterRank, std::optional<int64_t>, "adapterRank", kKeep) \
  M(AdapterTargetModules, Texts, "adapterTargetModules", kKeep) \
  M(AdapterTargetSelection, std::string, "adapterTargetSelection", kKeep) \
  M(AdapterTargetParameters, Texts, "adapterTargetParameters", kOmit)
VEXA_TRAINER_RECORD(SnapshotModel)

#define VEXA_TRAINER_SnapshotPlacement(M) \
  M(Mode, std::string, "mode", kKeep) \
  M(Restriction, std::string, "restriction", kKeep)
VEXA_TRAINER_RECORD(SnapshotPlacement)

#define VEXA_TRAINER_SnapshotProducer(M) \
  M(Engine, std::string, "engine", kKeep) \
  M(EngineVersion, std::string, "engineVersion", kKeep) \
  M(Layout, std::string, "layout", kKeep) \
  M(CheckpointVersion, std::string, "checkpointVersion", kKeep)
VEXA_TRAINER_RECORD(SnapshotProducer)

#define VEXA_TRAINER_SnapshotArtifact(M) \
  M(Kind, std::string, "kind", kKeep) \
  M(ManifestKey, std::string, "manifestKey", kKeep) \
  M(ManifestDigest, std::string, "manifestDigest", kKeep) \
  M(Placement, t::SnapshotPlacement, "placement", kKeep) \
  M(Producer, t::SnapshotProducer, "producer", kKeep) \
  M(Model, t::SnapshotModel, "model", kKeep) \
  M(Bytes, int64_t, "bytes", kKeep) \
  M(Files, std::vector<t::SnapshotFile>, "files", kKeep) \
  M(Replicated, bool, "replicated", kKeep)
VEXA_TRAINER_RECORD(SnapshotArtifact)

#define VEXA_TRAINER_SnapshotEpoch(M) \
  M(Number, int64_t, "number", kKeep) \
  M(EndsRun, bool, "endsRun", kKeep)
VEXA_TRAINER_RECORD(SnapshotEpoch)

#define VEXA_TRAINER_SnapshotKindCounts(M) \
  M(Weights, int64_t, "weights", kKeep) \
  M(TrainingState, int64_t, "trainingState", kKeep)
VEXA_TRAINER_RECORD(SnapshotKindCounts)

#define VEXA_TRAINER_SnapshotKinds(M) \
  M(Weights, bool, "weights", kKeep) \
  M(TrainingState, bool, "trainingState", kKeep)
VEXA_TRAINER_RECORD(SnapshotKinds)

#define VEXA_TRAINER_SnapshotReference(M) \
  M(OwnerType, std::string, "ownerType", kKeep) \
  M(OwnerID, std::string, "ownerId", kKeep) \
  M(Kind, std::string, "kind", kKeep)
VEXA_TRAINER_RECORD(SnapshotReference)

#define VEXA_TRAINER_SnapshotSource(M) \
  M(RunID, std::string, "runId", kKeep) \
  M(Attempt, int64_t, "attempt", kKeep) \
  M(RunStep, int64_t, "runStep", kKeep) \
  M(EngineStep, int64_t, "engineStep", kKeep)
VEXA_TRAINER_RECORD(SnapshotSource)

#define VEXA_TRAINER_Snapshot(M) \
  M(SnapshotID, std::string, "snapshotId", kKeep) \
  M(Source, t::SnapshotSource, "source", kKeep) \
  M(Status, std::string, "status", kKeep) \
  M(Availability, t::SnapshotKinds, "availability", kKeep) \
  M(Artifacts, std::vector<t::SnapshotArtifact>, "artifacts", kKeep) \
  M(Retention, t::SnapshotKindCounts, "retention", kKeep) \
  M(References, std::vector<t::SnapshotReference>, "references", kKeep) \
  M(Removed, std::vector<t::SnapshotRemoval>, "removed", kKeep) \
  M(Epoch, std::optional<t::SnapshotEpoch>, "epoch", kOmit) \
  M(EndsRun, bool, "endsRun", kKeep)
VEXA_TRAINER_RECORD(Snapshot)

#define VEXA_TRAINER_Snapshots(M) \
  M(RunID, std::string, "runId", kKeep) \
  M(Items, std::vector<t::Snapshot>, "snapshots", kEntries) \
  M(Page, paging::Page, "", kPage) \
  M(Raw, std::string, "", kHidden)
VEXA_TRAINER_PAGE(Snapshots)

#define VEXA_TRAINER_ProducedModel(M) \
  M(Reference, std::string, "reference", kKeep) \
  M(RunID, std::string, "runId", kKeep) \
  M(Snapshot, std::optional<t::SourceSnapshot>, "snapshot", kOmit)
VEXA_TRAINER_RECORD(ProducedModel)

#define VEXA_TRAINER_Candidate(M) \
  M(RegistrationID, std::string, "registrationId", kKeep) \
  M(Model, std::string, "model", kKeep) \
  M(SnapshotID, std::string, "snapshotId", kKeep) \
  M(RunID, std::string, "runId", kKeep) \
  M(RunStep, int64_t, "runStep", kKeep) \
  M(Epoch, std::optional<int64_t>, "epoch", kOmit) \
  M(Registration, std::string, "registration", kKeep) \
  M(Failure, std::string, "failure", kKeep) \
  M(SourceRetained, bool, "sourceRetained", kKeep) \
  M(ServingUri, std::string, "servingUri", kKeep) \
  M(RunModel, bool, "runModel", kKeep)
VEXA_TRAINER_RECORD(Candidate)

#define VEXA_TRAINER_DataOverrides(M) \
  M(ValidationDataset, std::optional<DatasetRef>, "validationDataset", kOmit) \
  M(Truncation, std::optional<std::string>, "truncation", kOmit) \
  M(Packing, std::optional<bool>, "packing", kOmit) \
  M(Shuffle, std::optional<bool>, "shuffle", kOmit) \
  M(ConsecutiveAssistantMessages, std::optional<std::string>, "consecutiveAssistantMessages", kOmit)
VEXA_TRAINER_RECORD(DataOverrides)

#define VEXA_TRAINER_EngineSettingsOverrides(M) \
  M(Engine, std::optional<std::string>, "engine", kOmit) \
  M(Settings, FreeValues, "settings", kOmit)
VEXA_TRAINER_RECORD(EngineSettingsOverrides)

#define VEXA_TRAINER_OffloadOverrides(M) \
  M(Weights, std::optional<bool>, "weights", kOmit) \
  M(Optimizer, std::optional<bool>, "optimizer", kOmit) \
  M(Activations, std::optional<bool>, "activations", kOmit)
VEXA_TRAINER_RECORD(OffloadOverrides)

#define VEXA_TRAINER_MemoryOverrides(M) \
  M(Offload, std::optional<t::OffloadOverrides>, "offload", kOmit) \
  M(Sharding, std::optional<std::string>, "sharding", kOmit)
VEXA_TRAINER_RECORD(MemoryOverrides)

#define VEXA_TRAINER_RolloutOverrides(M) \
  M(MemoryShare, std::optional<double>, "memoryShare", kOmit)
VEXA_TRAINER_RECORD(RolloutOverrides)

#define VEXA_TRAINER_ExecutionOverrides(M) \
  M(Gpus, std::optional<int64_t>, "gpus", kOmit) \
  M(RolloutGpus, std::optional<int64_t>, "rolloutGpus", kOmit) \
  M(MicroBatchSequences, std::optional<int64_t>, "microBatchSequences", kOmit) \
  M(SaveEvery, std::optional<int64_t>, "saveEvery", kOmit) \
  M(KeepAdapters, std::optional<int64_t>, "keepAdapters", kOmit) \
  M(DeviceProfile, std::optional<std::string>, "deviceProfile", kOmit) \
  M(HostMemoryGiB, std::optional<int64_t>, "hostMemoryGiB", kOmit) \
  M(Engine, std::optional<std::string>, "engine", kOmit) \
  M(Rollout, std::optional<t::RolloutOverrides>, "rollout", kOmit) \
  M(Memory, std::optional<t::MemoryOverrides>, "memory", kOmit) \
  M(SaveEachEpoch, std::optional<bool>, "saveEachEpoch", kOmit) \
  M(KeepRecoverable, std::optional<int64_t>, "keepRecoverable", kOmit) \
  M(ResumableSaveEvery, std::optional<int64_t>, "resumableSaveEvery", kOmit) \
  M(ResumableSaveMinutes, std::optional<int64_t>, "resumableSaveMinutes", kOmit)
VEXA_TRAINER_RECORD(ExecutionOverrides)

#define VEXA_TRAINER_LossOverrides(M) \
  M(AssistantTurns, std::optional<std::string>, "assistantTurns", kOmit) \
  M(TrainOnToolCalls, std::optional<bool>, "trainOnToolCalls", kOmit) \
  M(TrainOnToolResults, std::optional<bool>, "trainOnToolResults", kOmit) \
  M(ExplicitLossMaskColumn, std::optional<std::string>, "explicitLossMaskColumn", kOmit)
VEXA_TRAINER_RECORD(LossOverrides)

#define VEXA_TRAINER_ModelOverrides(M) \
  M(Precision, std::optional<std::string>, "precision", kOmit) \
  M(GradientCheckpointing, std::optional<bool>, "gradientCheckpointing", kOmit) \
  M(AttentionImplementation, std::optional<std::string>, "attentionImplementation", kOmit)
VEXA_TRAINER_RECORD(ModelOverrides)

#define VEXA_TRAINER_PreferenceOverrides(M) \
  M(Beta, std::optional<double>, "beta", kOmit) \
  M(LossType, std::optional<std::string>, "lossType", kOmit) \
  M(FusedLoss, std::optional<bool>, "fusedLoss", kOmit)
VEXA_TRAINER_RECORD(PreferenceOverrides)

#define VEXA_TRAINER_LoraOverrides(M) \
  M(Rank, std::optional<int64_t>, "rank", kOmit) \
  M(Alpha, std::optional<int64_t>, "alpha", kOmit) \
  M(Dropout, std::optional<double>, "dropout", kOmit) \
  M(TargetModules, std::optional<std::string>, "targetModules", kOmit) \
  M(AdaptExperts, std::optional<bool>, "adaptExperts", kOmit)
VEXA_TRAINER_RECORD(LoraOverrides)

#define VEXA_TRAINER_OptimizerOverrides(M) \
  M(Kind, std::optional<std::string>, "kind", kOmit) \
  M(LearningRate, std::optional<double>, "learningRate", kOmit) \
  M(WeightDecay, std::optional<double>, "weightDecay", kOmit) \
  M(MaxGradNorm, std::optional<double>, "maxGradNorm", kOmit)
VEXA_TRAINER_RECORD(OptimizerOverrides)

#define VEXA_TRAINER_SchedulerOverrides(M) \
  M(Kind, std::optional<std::string>, "kind", kOmit) \
  M(WarmupRatio, std::optional<double>, "warmupRatio", kOmit) \
  M(MinLearningRateRatio, std::optional<double>, "minLearningRateRatio", kOmit)
VEXA_TRAINER_RECORD(SchedulerOverrides)

#define VEXA_TRAINER_ReinforcementOverrides(M) \
  M(Epochs, std::optional<int64_t>, "epochs", kOmit) \
  M(MaxSteps, std::optional<int64_t>, "maxSteps", kOmit) \
  M(GroupSize, std::optional<int64_t>, "groupSize", kOmit) \
  M(KlBeta, std::optional<double>, "klBeta", kOmit) \
  M(Temperature, std::optional<double>, "temperature", kOmit) \
  M(MaxCompletionLength, std::optional<int64_t>, "maxCompletionLength", kOmit) \
  M(Lora, std::optional<t::LoraOverrides>, "lora", kOmit) \
  M(Optimizer, std::optional<t::OptimizerOverrides>, "optimizer", kOmit) \
  M(Scheduler, std::optional<t::SchedulerOverrides>, "scheduler", kOmit) \
  M(StalenessThreshold, std::optional<double>, "stalenessThreshold", kOmit) \
  M(PromptsPerStep, std::optional<int64_t>, "promptsPerStep", kOmit)
VEXA_TRAINER_RECORD(ReinforcementOverrides)

#define VEXA_TRAINER_TrainingOverrides(M) \
  M(Epochs, std::optional<int64_t>, "epochs", kOmit) \
  M(MaxSteps, std::optional<int64_t>, "maxSteps", kOmit) \
  M(MicroBatchPerGpu, std::optional<int64_t>, "microBatchPerGpu", kOmit) \
  M(GradientAccumulation, std::optional<int64_t>, "gradientAccumulation", kOmit) \
  M(Seed, std::optional<int64_t>, "seed", kOmit)
VEXA_TRAINER_RECORD(TrainingOverrides)

#define VEXA_TRAINER_SupervisedOverrides(M) \
  M(Lora, std::optional<t::LoraOverrides>, "lora", kOmit) \
  M(Optimizer, std::optional<t::OptimizerOverrides>, "optimizer", kOmit) \
  M(Scheduler, std::optional<t::SchedulerOverrides>, "scheduler", kOmit) \
  M(Training, std::optional<t::TrainingOverrides>, "training", kOmit)
VEXA_TRAINER_RECORD(SupervisedOverrides)

#define VEXA_TRAINER_BranchOverrides(M) \
  M(Dataset, std::optional<DatasetRef>, "dataset", kOmit) \
  M(Method, std::optional<std::string>, "method", kOmit) \
  M(Hyperparams, std::optional<t::SupervisedOverrides>, "hyperparams", kOmit) \
  M(RlHyperparams, std::optional<t::ReinforcementOverrides>, "rlHyperparams", kOmit) \
  M(Reward, RawJSON, "reward", kOmit) \
  M(Model, std::optional<t::ModelOverrides>, "model", kOmit) \
  M(MaxSeqLength, std::optional<int64_t>, "maxSeqLength", kOmit) \
  M(Preference, std::optional<t::PreferenceOverrides>, "preference", kOmit) \
  M(Data, std::optional<t::DataOverrides>, "data", kOmit) \
  M(Loss, std::optional<t::LossOverrides>, "loss", kOmit) \
  M(EngineSettings, std::optional<t::EngineSettingsOverrides>, "engineSettings", kOmit) \
  M(Execution, std::optional<t::ExecutionOverrides>, "execution", kOmit)
VEXA_TRAINER_RECORD(BranchOverrides)

#define VEXA_TRAINER_RunSource(M) \
  M(Model, std::string, "model", kOmit) \
  M(Snapshot, std::string, "snapshot", kOmit) \
  M(Restore, std::string, "restore", kOmit)
VEXA_TRAINER_RECORD(RunSource)

#define VEXA_TRAINER_TrainingBudget(M) \
  M(Steps, int64_t, "steps", kKeep)
VEXA_TRAINER_RECORD(TrainingBudget)

#define VEXA_TRAINER_BranchRequest(M) \
  M(Source, t::RunSource, "source", kKeep) \
  M(Overrides, std::optional<t::BranchOverrides>, "overrides", kOmit) \
  M(Budget, std::optional<t::TrainingBudget>, "budget", kOmit) \
  M(SubmissionID, std::string, "submissionId", kKeep) \
  M(Description, std::string, "description", kOmit) \
  M(ConfigName, std::string, "configName", kOmit)
VEXA_TRAINER_RECORD(BranchRequest)

#define VEXA_TRAINER_MethodOverrides(M) \
  M(Method, std::string, "method", kKeep) \
  M(Paths, Texts, "paths", kKeep)
VEXA_TRAINER_RECORD(MethodOverrides)

#define VEXA_TRAINER_RestoreOption(M) \
  M(Available, bool, "available", kKeep) \
  M(Refusal, std::string, "refusal", kOmit) \
  M(Methods, std::vector<t::MethodOverrides>, "methods", kKeep)
VEXA_TRAINER_RECORD(RestoreOption)

#define VEXA_TRAINER_AllowedOverrides(M) \
  M(Weights, t::RestoreOption, "weights", kKeep) \
  M(TrainingState, t::RestoreOption, "trainingState", kKeep)
VEXA_TRAINER_RECORD(AllowedOverrides)

#define VEXA_TRAINER_FieldChange(M) \
  M(Path, std::string, "path", kKeep) \
  M(From, RawJSON, "from", kKeep) \
  M(To, RawJSON, "to", kKeep)
VEXA_TRAINER_RECORD(FieldChange)

#define VEXA_TRAINER_BranchResult(M) \
  M(Warnings, Texts, "warnings", kOmit) \
  M(ChildRunID, std::string, "childRunId", kKeep) \
  M(ParentRunID, std::string, "parentRunId", kKeep) \
  M(ProjectID, std::string, "projectId", kKeep) \
  M(SubmissionID, std::string, "submissionId", kKeep) \
  M(DryRun, bool, "dryRun", kKeep) \
  M(Preparation, std::string, "preparation", kKeep) \
  M(Failure, std::string, "failure", kKeep) \
  M(SourceRetained, bool, "sourceRetained", kKeep) \
  M(SnapshotReference, std::string, "snapshotReference", kOmit) \
  M(Origin, t::RunOrigin, "origin", kKeep) \
  M(Config, std::optional<t::TrainingConfig>, "config", kKeep) \
  M(ConfigHash, std::string, "configHash", kKeep) \
  M(ParentConfigHash, std::string, "parentConfigHash", kKeep) \
  M(Changes, std::optional<t::BranchOverrides>, "changes", kKeep) \
  M(Stated, Texts, "stated", kOmit) \
  M(Budget, std::optional<t::TrainingBudget>, "budget", kOmit) \
  M(SubmissionURL, std::string, "submissionUrl", kKeep) \
  M(Diff, std::vector<t::FieldChange>, "diff", kKeep) \
  M(AllowedOverrides, std::optional<t::AllowedOverrides>, "allowedOverrides", kOmit)
VEXA_TRAINER_RECORD(BranchResult)

#define VEXA_TRAINER_BranchEntry(M) \
  M(ChildRunID, std::string, "childRunId", kKeep) \
  M(ProjectID, std::string, "projectId", kKeep) \
  M(Phase, std::string, "phase", kKeep) \
  M(Stage, std::string, "stage", kKeep) \
  M(Origin, t::RunOrigin, "origin", kKeep) \
  M(ConfigHash, std::string, "configHash", kKeep) \
  M(ParentConfigHash, std::string, "parentConfigHash", kKeep) \
  M(BudgetSteps, std::optional<int64_t>, "budgetSteps", kOmit) \
  M(Epochs, std::optional<int64_t>, "epochs", kOmit) \
  M(MaxSteps, std::optional<int64_t>, "maxSteps", kOmit) \
  M(FailureReason, std::string, "failureReason", kKeep) \
  M(StartedAt, Time, "startedAt", kKeep)
VEXA_TRAINER_RECORD(BranchEntry)

#define VEXA_TRAINER_Branches(M) \
  M(ParentRunID, std::string, "parentRunId", kKeep) \
  M(Items, std::vector<t::BranchEntry>, "branches", kEntries) \
  M(Page, paging::Page, "", kPage) \
  M(Raw, std::string, "", kHidden)
VEXA_TRAINER_PAGE(Branches)

#define VEXA_TRAINER_ComparisonRequest(M) \
  M(SourceSnapshotID, std::string, "sourceSnapshotId", kKeep) \
  M(CandidateModelIDs, Texts, "candidateModelIds", kOmit) \
  M(CandidateRunIDs, Texts, "candidateRunIds", kOmit) \
  M(AllBranchesOf, std::string, "allBranchesOf", kOmit) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(Grader, std::string, "grader", kOmit) \
  M(MaxCompletionTokens, int64_t, "maxCompletionTokens", kOmit) \
  M(SubmissionID, std::string, "submissionId", kKeep) \
  M(GraderInstructions, std::string, "graderInstructions", kOmit)
VEXA_TRAINER_RECORD(ComparisonRequest)

#define VEXA_TRAINER_ComparisonCheckpoint(M) \
  M(SnapshotID, std::string, "snapshotId", kKeep) \
  M(RunStep, int64_t, "runStep", kKeep)
VEXA_TRAINER_RECORD(ComparisonCheckpoint)

#define VEXA_TRAINER_ScoreInterval(M) \
  M(Low, double, "low", kKeep) \
  M(High, double, "high", kKeep)
VEXA_TRAINER_RECORD(ScoreInterval)

#define VEXA_TRAINER_EvalReport(M) \
  M(GraderKey, std::string, "graderKey", kKeep) \
  M(Total, int64_t, "total", kKeep) \
  M(Unscored, int64_t, "unscored", kKeep) \
  M(MeanScore, double, "meanScore", kKeep) \
  M(ExactMatchRate, std::optional<double>, "exactMatchRate", kKeep) \
  M(PerFieldAccuracy, Numbers, "perFieldAccuracy", kKeep) \
  M(MeanScoreInterval, std::optional<t::ScoreInterval>, "meanScoreInterval", kOmit) \
  M(ExactMatchInterval, std::optional<t::ScoreInterval>, "exactMatchInterval", kOmit)
VEXA_TRAINER_RECORD(EvalReport)

#define VEXA_TRAINER_RunCost(M) \
  M(GpuSeconds, double, "gpuSeconds", kKeep) \
  M(TrainedExamples, int64_t, "trainedExamples", kKeep) \
  M(Derived, bool, "derived", kKeep)
VEXA_TRAINER_RECORD(RunCost)

#define VEXA_TRAINER_ComparisonEvaluation(M) \
  M(Phase, std::string, "phase", kKeep) \
  M(EvaluationID, std::string, "evaluationId", kKeep) \
  M(Progress, std::optional<t::Progress>, "progress", kKeep) \
  M(Report, std::optional<t::EvalReport>, "report", kKeep) \
  M(Failure, std::string, "failure", kKeep) \
  M(EvaluationSpend, std::optional<t::RunCost>, "evaluationSpend", kKeep)
VEXA_TRAINER_RECORD(ComparisonEvaluation)

#define VEXA_TRAINER_ConfigDifference(M) \
  M(Path, std::string, "path", kKeep) \
  M(Source, RawJSON, "source", kKeep) \
  M(Candidate, RawJSON, "candidate", kKeep)
VEXA_TRAINER_RECORD(ConfigDifference)

#define VEXA_TRAINER_ScoreDifference(M) \
  M(Difference, double, "difference", kKeep) \
  M(Examples, int64_t, "examples", kKeep) \
  M(Interval, t::ScoreInterval, "interval", kKeep) \
  M(Verdict, std::string, "verdict", kKeep)
VEXA_TRAINER_RECORD(ScoreDifference)

#define VEXA_TRAINER_ComparedModel(M) \
  M(Role, std::string, "role", kKeep) \
  M(ModelID, std::string, "modelId", kKeep) \
  M(RunID, std::string, "runId", kKeep) \
  M(Recipe, RawJSON, "recipe", kKeep) \
  M(Origin, std::optional<t::RunOrigin>, "origin", kKeep) \
  M(Checkpoint, std::optional<t::ComparisonCheckpoint>, "checkpoint", kKeep) \
  M(DifferencesFromSource, std::vector<t::ConfigDifference>, "differencesFromSource", kKeep) \
  M(Evaluation, t::ComparisonEvaluation, "evaluation", kKeep) \
  M(ScoreFromSource, std::optional<t::ScoreDifference>, "scoreFromSource", kOmit)
VEXA_TRAINER_RECORD(ComparedModel)

#define VEXA_TRAINER_ComparisonGrader(M) \
  M(Kind, std::string, "kind", kKeep) \
  M(Key, std::string, "key", kKeep) \
  M(ModelID, std::string, "modelId", kKeep) \
  M(ConfigHash, std::string, "configHash", kKeep) \
  M(BaseModelRevision, std::string, "baseModelRevision", kKeep) \
  M(URL, std::string, "url", kKeep) \
  M(Instructions, std::string, "instructions", kKeep)
VEXA_TRAINER_RECORD(ComparisonGrader)

#define VEXA_TRAINER_ComparisonContract(M) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(Grader, t::ComparisonGrader, "grader", kKeep) \
  M(MaxCompletionTokens, int64_t, "maxCompletionTokens", kKeep) \
  M(Fingerprint, std::string, "fingerprint", kKeep)
VEXA_TRAINER_RECORD(ComparisonContract)

#define VEXA_TRAINER_ComparisonFan(M) \
  M(ParentRunID, std::string, "parentRunId", kKeep) \
  M(ChildrenSeen, int64_t, "childrenSeen", kKeep) \
  M(Scored, int64_t, "scored", kKeep)
VEXA_TRAINER_RECORD(ComparisonFan)

#define VEXA_TRAINER_ComparisonRunSpend(M) \
  M(RunID, std::string, "runId", kKeep) \
  M(Cost, std::optional<t::RunCost>, "cost", kKeep) \
  M(Scope, std::string, "scope", kKeep)
VEXA_TRAINER_RECORD(ComparisonRunSpend)

#define VEXA_TRAINER_ComparisonSpend(M) \
  M(SelectedRuns, std::vector<t::ComparisonRunSpend>, "selectedRuns", kKeep) \
  M(SelectedTotal, std::optional<t::RunCost>, "selectedTotal", kKeep) \
  M(AncestryRuns, std::vector<t::ComparisonRunSpend>, "ancestryRuns", kKeep) \
  M(AncestryTotal, std::optional<t::RunCost>, "ancestryTotal", kKeep)
VEXA_TRAINER_RECORD(ComparisonSpend)

#define VEXA_TRAINER_Comparison(M) \
  M(ComparisonID, std::string, "comparisonId", kKeep) \
  M(SubmissionID, std::string, "submissionId", kKeep) \
  M(SourceSnapshotID, std::string, "sourceSnapshotId", kKeep) \
  M(Phase, std::string, "phase", kKeep) \
  M(Contract, t::ComparisonContract, "contract", kKeep) \
  M(Models, std::vector<t::ComparedModel>, "models", kKeep) \
  M(Fan, std::optional<t::ComparisonFan>, "fan", kKeep) \
  M(TrainingSpend, t::ComparisonSpend, "trainingSpend", kKeep)
VEXA_TRAINER_RECORD(Comparison)

#define VEXA_TRAINER_ComparisonEntry(M) \
  M(ComparisonID, std::string, "comparisonId", kKeep) \
  M(Phase, std::string, "phase", kKeep) \
  M(SourceSnapshotID, std::string, "sourceSnapshotId", kKeep) \
  M(SourceRunID, std::string, "sourceRunId", kKeep) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(Grader, std::string, "grader", kKeep) \
  M(Models, int64_t, "models", kKeep) \
  M(CreatedAt, Time, "createdAt", kKeep)
VEXA_TRAINER_RECORD(ComparisonEntry)

#define VEXA_TRAINER_ComparisonEntries(M) \
  M(Comparisons, std::vector<t::ComparisonEntry>, "comparisons", kEntries) \
  M(Page, paging::Page, "", kPage) \
  M(Raw, std::string, "", kHidden)
VEXA_TRAINER_PAGE(ComparisonEntries)

#define VEXA_TRAINER_RuntimeRelease(M) \
  M(Release, std::string, "release", kKeep) \
  M(Runs, Texts, "runs", kKeep) \
  M(Evaluations, Texts, "evaluations", kKeep) \
  M(Endpoints, Texts, "endpoints", kKeep)
VEXA_TRAINER_RECORD(RuntimeRelease)

#define VEXA_TRAINER_Runtime(M) \
  M(Release, std::string, "release", kKeep) \
  M(ImageVersion, std::string, "imageVersion", kKeep) \
  M(InUse, std::vector<t::RuntimeRelease>, "inUse", kKeep) \
  M(Unread, Texts, "unread", kKeep)
VEXA_TRAINER_RECORD(Runtime)

#define VEXA_TRAINER_StartupStep(M) \
  M(Name, std::string, "name", kKeep) \
  M(State, std::string, "state", kKeep) \
  M(Attempts, int64_t, "attempts", kKeep) \
  M(LastError, std::string, "lastError", kKeep)
VEXA_TRAINER_RECORD(StartupStep)

#define VEXA_TRAINER_StartupInstance(M) \
  M(Instance, std::string, "instance", kKeep) \
  M(Incarnation, std::string, "incarnation", kKeep) \
  M(State, std::string, "state", kKeep) \
  M(Stale, bool, "stale", kKeep) \
  M(StartedAt, Time, "startedAt", kKeep) \
  M(LastSeen, Time, "lastSeen", kKeep) \
  M(LastError, std::string, "lastError", kKeep) \
  M(Steps, std::vector<t::StartupStep>, "steps", kKeep)
VEXA_TRAINER_RECORD(StartupInstance)

#define VEXA_TRAINER_Startup(M) \
  M(State, std::string, "state", kKeep) \
  M(Steps, std::vector<t::StartupStep>, "steps", kKeep) \
  M(Instances, std::vector<t::StartupInstance>, "instances", kKeep) \
  M(LeftOut, int64_t, "leftOut", kKeep) \
  M(Unread, std::string, "unread", kKeep)
VEXA_TRAINER_RECORD(Startup)

#define VEXA_TRAINER_Info(M) \
  M(Backend, std::string, "backend", kKeep) \
  M(SelfURL, std::string, "selfUrl", kKeep) \
  M(Version, std::string, "version", kKeep) \
  M(Startup, t::Startup, "startup", kKeep) \
  M(Runtime, t::Runtime, "runtime", kKeep)
VEXA_TRAINER_RECORD(Info)

#define VEXA_TRAINER_Claim(M) \
  M(ClaimID, std::string, "claimId", kKeep) \
  M(Kind, std::string, "kind", kKeep) \
  M(WorkID, std::string, "workId", kKeep) \
  M(WorkName, std::string, "workName", kOmit) \
  M(HeldByRun, std::string, "heldByRun", kKeep) \
  M(Project, std::string, "project", kKeep) \
  M(ProjectName, std::string, "projectName", kKeep) \
  M(Devices, int64_t, "devices", kKeep) \
  M(Serving, bool, "serving", kKeep) \
  M(Accelerator, std::string, "accelerator", kKeep) \
  M(State, std::string, "state", kKeep) \
  M(Since, Time, "since", kKeep) \
  M(GrantedInWindow, std::optional<t::CapacityWindow>, "grantedInWindow", kKeep) \
  M(SharesWith, Texts, "sharesWith", kKeep)
VEXA_TRAINER_RECORD(Claim)

#define VEXA_TRAINER_OutsideClaim(M) \
  M(RayJobID, std::string, "rayJobId", kKeep) \
  M(SubmissionID, std::string, "submissionId", kKeep) \
  M(ServeApplication, std::string, "serveApplication", kKeep) \
  M(Owner, std::string, "owner", kKeep) \
  M(Status, std::string, "status", kKeep) \
  M(Devices, int64_t, "devices", kKeep) \
  M(Serving, bool, "serving", kKeep) \
  M(Accelerator, std::string, "accelerator", kKeep) \
  M(StartedAt, std::optional<Time>, "startedAt", kKeep) \
  M(ObservedAt, Time, "observedAt", kKeep) \
  M(CountsUntil, Time, "countsUntil", kKeep) \
  M(Counted, bool, "counted", kKeep)
VEXA_TRAINER_RECORD(OutsideClaim)

#define VEXA_TRAINER_ShareHolder(M) \
  M(RayJobID, std::string, "rayJobId", kKeep) \
  M(SubmissionID, std::string, "submissionId", kKeep) \
  M(ServeApplication, std::string, "serveApplication", kKeep) \
  M(Owner, std::string, "owner", kKeep) \
  M(Status, std::string, "status", kKeep) \
  M(Devices, int64_t, "devices", kKeep) \
  M(StartedAt, std::optional<Time>, "startedAt", kKeep)
VEXA_TRAINER_RECORD(ShareHolder)

#define VEXA_TRAINER_PoolShare(M) \
  M(Resource, std::string, "resource", kKeep) \
  M(Devices, int64_t, "devices", kKeep) \
  M(Nodes, int64_t, "nodes", kKeep) \
  M(HeldDevices, int64_t, "heldDevices", kKeep) \
  M(Holders, std::vector<t::ShareHolder>, "holders", kKeep) \
  M(HoldersIncomplete, std::string, "holdersIncomplete", kKeep)
VEXA_TRAINER_RECORD(PoolShare)

#define VEXA_TRAINER_ObservedDevices(M) \
  M(Devices, int64_t, "devices", kKeep) \
  M(Nodes, int64_t, "nodes", kKeep) \
  M(ObservedAt, Time, "observedAt", kKeep) \
  M(Address, std::string, "address", kKeep) \
  M(OutsideDevices, int64_t, "outsideDevices", kKeep) \
  M(OutsideIncomplete, std::string, "outsideIncomplete", kKeep) \
  M(Shares, std::vector<t::PoolShare>, "shares", kKeep)
VEXA_TRAINER_RECORD(ObservedDevices)

#define VEXA_TRAINER_Pool(M) \
  M(Serving, bool, "serving", kKeep) \
  M(Accelerator, std::string, "accelerator", kKeep) \
  M(DeclaredDevices, int64_t, "declaredDevices", kKeep) \
  M(FixedDevices, int64_t, "fixedDevices", kKeep) \
  M(Windows, std::vector<t::CapacityWindow>, "windows", kKeep) \
  M(Warnings, Texts, "warnings", kKeep) \
  M(MaxClaimDevices, std::optional<int64_t>, "maxClaimDevices", kKeep) \
  M(HostMemoryGiB, std::optional<int64_t>, "hostMemoryGiB", kKeep) \
  M(Observed, std::optional<t::ObservedDevices>, "observed", kKeep) \
  M(GrantedDevices, int64_t, "grantedDevices", kKeep) \
  M(QueuedDevices, int64_t, "queuedDevices", kKeep) \
  M(OutsideDevices, int64_t, "outsideDevices", kKeep) \
  M(FreeDevices, std::optional<int64_t>, "freeDevices", kKeep) \
  M(OutsideHeldDevices, std::optional<int64_t>, "outsideHeldDevices", kKeep)
VEXA_TRAINER_RECORD(Pool)

#define VEXA_TRAINER_ProjectCapacity(M) \
  M(Project, std::string, "project", kKeep) \
  M(Name, std::string, "name", kKeep) \
  M(Quota, int64_t, "quota", kKeep) \
  M(HeldDevices, int64_t, "heldDevices", kKeep) \
  M(QueuedDevices, int64_t, "queuedDevices", kKeep)
VEXA_TRAINER_RECORD(ProjectCapacity)

#define VEXA_TRAINER_TrainingMeasurement(M) \
  M(DeviceProfile, std::string, "deviceProfile", kKeep) \
  M(Gpus, int64_t, "gpus", kKeep) \
  M(Methods, Texts, "methods", kKeep) \
  M(Precisions, Texts, "precisions", kKeep) \
  M(MaxParameters, int64_t, "maxParameters", kKeep) \
  M(MaxActiveParameters, int64_t, "maxActiveParameters", kKeep) \
  M(MaxSeqLength, int64_t, "maxSeqLength", kKeep) \
  M(MaxMicroBatchTokens, int64_t, "maxMicroBatchTokens", kKeep) \
  M(Engines, Texts, "engines", kKeep)
VEXA_TRAINER_RECORD(TrainingMeasurement)

#define VEXA_TRAINER_Capacity(M) \
  M(Pools, std::vector<t::Pool>, "pools", kKeep) \
  M(Claims, std::vector<t::Claim>, "claims", kKeep) \
  M(OutsideClaims, std::vector<t::OutsideClaim>, "outsideClaims", kOmit) \
  M(Projects, std::vector<t::ProjectCapacity>, "projects", kKeep) \
  M(Measurements, std::vector<t::TrainingMeasurement>, "measurements", kOmit) \
  M(StrictEnvelopes, std::optional<bool>, "strictEnvelopes", kOmit)
VEXA_TRAINER_RECORD(Capacity)

#define VEXA_TRAINER_Envelopes(M) \
  M(StrictEnvelopes, std::optional<bool>, "strictEnvelopes", kOmit) \
  M(Measurements, std::vector<t::TrainingMeasurement>, "measurements", kKeep)
VEXA_TRAINER_RECORD(Envelopes)

#define VEXA_TRAINER_DeviceHoursRow(M) \
  M(Key, std::string, "key", kKeep) \
  M(Pool, std::optional<std::string>, "pool", kKeep) \
  M(DeviceHours, double, "deviceHours", kKeep) \
  M(Held, bool, "held", kKeep)
VEXA_TRAINER_RECORD(DeviceHoursRow)

#define VEXA_TRAINER_DeviceHours(M) \
  M(From, Time, "from", kKeep) \
  M(To, Time, "to", kKeep) \
  M(By, std::string, "by", kKeep) \
  M(Rows, std::vector<t::DeviceHoursRow>, "rows", kKeep)
VEXA_TRAINER_RECORD(DeviceHours)

#define VEXA_TRAINER_ScannedDevice(M) \
  M(Index, std::optional<int64_t>, "index", kKeep) \
  M(Name, std::string, "name", kKeep) \
  M(MemoryMiB, std::optional<int64_t>, "memoryMiB", kKeep) \
  M(MemoryUsedMiB, std::optional<int64_t>, "memoryUsedMiB", kKeep) \
  M(UtilizationPercent, std::optional<int64_t>, "utilizationPercent", kKeep)
VEXA_TRAINER_RECORD(ScannedDevice)

#define VEXA_TRAINER_ScannedDisk(M) \
  M(Path, std::string, "path", kKeep) \
  M(SizeMiB, std::optional<int64_t>, "sizeMiB", kKeep) \
  M(FreeMiB, std::optional<int64_t>, "freeMiB", kKeep) \
  M(Error, std::string, "error", kOmit)
VEXA_TRAINER_RECORD(ScannedDisk)

#define VEXA_TRAINER_ScannedNode(M) \
  M(NodeID, std::string, "nodeId", kKeep) \
  M(Head, bool, "head", kKeep) \
  M(Node, std::string, "node", kOmit) \
  M(Temporary, std::string, "temporary", kOmit) \
  M(Claimed, Texts, "claimed", kKeep) \
  M(Runs, Texts, "runs", kKeep) \
  M(Disks, std::vector<t::ScannedDisk>, "disks", kKeep) \
  M(Devices, std::vector<t::ScannedDevice>, "devices", kKeep) \
  M(DevicesError, std::string, "devicesError", kOmit) \
  M(Releases, Texts, "releases", kKeep) \
  M(Error, std::string, "error", kOmit)
VEXA_TRAINER_RECORD(ScannedNode)

#define VEXA_TRAINER_NodeScan(M) \
  M(ScanID, std::string, "scanId", kKeep) \
  M(State, std::string, "state", kKeep) \
  M(Failure, std::string, "failure", kOmit) \
  M(ScratchDir, std::string, "scratchDir", kKeep) \
  M(ReleasesDir, std::string, "releasesDir", kOmit) \
  M(Nodes, std::vector<t::ScannedNode>, "nodes", kKeep)
VEXA_TRAINER_RECORD(NodeScan)

#define VEXA_TRAINER_CheckedStage(M) \
  M(Name, std::string, "name", kKeep) \
  M(Type, std::string, "type", kKeep) \
  M(Project, std::string, "project", kKeep) \
  M(BaseModel, std::string, "baseModel", kKeep) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(Model, std::string, "model", kKeep) \
  M(Source, std::optional<t::RunSourceDetail>, "source", kOmit) \
  M(Grader, std::string, "grader", kKeep) \
  M(Resolved, std::optional<t::ResolvedRun>, "resolved", kKeep) \
  M(Warnings, Texts, "warnings", kOmit) \
  M(Target, std::string, "target", kOmit)
VEXA_TRAINER_RECORD(CheckedStage)

#define VEXA_TRAINER_CheckedPipeline(M) \
  M(PipelineID, std::string, "pipelineId", kOmit) \
  M(DryRun, bool, "dryRun", kKeep) \
  M(Stages, std::vector<t::CheckedStage>, "stages", kKeep)
VEXA_TRAINER_RECORD(CheckedPipeline)

#define VEXA_TRAINER_StageRun(M) \
  M(RunID, std::string, "runId", kKeep) \
  M(Phase, std::string, "phase", kKeep) \
  M(Stage, std::string, "stage", kKeep) \
  M(Progress, std::optional<t::Progress>, "progress", kKeep)
VEXA_TRAINER_RECORD(StageRun)

#define VEXA_TRAINER_Stage(M) \
  M(Name, std::string, "name", kKeep) \
  M(Description, std::string, "description", kKeep) \
  M(ConfigName, std::string, "configName", kKeep) \
  M(Type, std::string, "type", kKeep) \
  M(State, std::string, "state", kKeep) \
  M(Run, std::optional<t::StageRun>, "run", kKeep) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(ModelID, std::string, "modelId", kKeep) \
  M(MeanScore, std::optional<double>, "meanScore", kKeep) \
  M(GraderKey, std::string, "graderKey", kKeep) \
  M(Metrics, std::optional<t::RunMetrics>, "metrics", kKeep) \
  M(SmokeVerdict, std::optional<t::SmokeVerdict>, "smokeVerdict", kKeep) \
  M(ElapsedMillis, std::optional<int64_t>, "elapsedMillis", kKeep) \
  M(GpuSeconds, std::optional<double>, "gpuSeconds", kKeep) \
  M(CostDerived, bool, "costDerived", kKeep)
VEXA_TRAINER_RECORD(Stage)

#define VEXA_TRAINER_Pipeline(M) \
  M(PipelineID, std::string, "pipelineId", kKeep) \
  M(Description, std::string, "description", kKeep) \
  M(Phase, std::string, "phase", kKeep) \
  M(CurrentStage, int64_t, "currentStage", kKeep) \
  M(StageCount, int64_t, "stageCount", kKeep) \
  M(CurrentChildID, std::string, "currentChildId", kKeep) \
  M(Stages, std::vector<t::Stage>, "stages", kKeep) \
  M(FailureReason, std::string, "failureReason", kKeep) \
  M(Cancelled, bool, "cancelled", kKeep) \
  M(Phases, std::vector<t::PhaseSpan>, "phases", kOmit)
VEXA_TRAINER_RECORD(Pipeline)

#define VEXA_TRAINER_PipelineEntry(M) \
  M(PipelineID, std::string, "pipelineId", kKeep) \
  M(Phase, std::string, "phase", kKeep) \
  M(CurrentStage, int64_t, "currentStage", kKeep) \
  M(StageCount, int64_t, "stageCount", kKeep) \
  M(StageName, std::string, "stageName", kKeep) \
  M(StageType, std::string, "stageType", kOmit) \
  M(CurrentChildID, std::string, "currentChildId", kKeep) \
  M(FailureReason, std::string, "failureReason", kKeep) \
  M(StartedAt, Time, "startedAt", kKeep) \
  M(GpuHours, std::optional<double>, "gpuHours", kOmit) \
  M(GpuHoursEstimated, bool, "gpuHoursEstimated", kKeep)
VEXA_TRAINER_RECORD(PipelineEntry)

#define VEXA_TRAINER_PipelineEntries(M) \
  M(Pipelines, std::vector<t::PipelineEntry>, "pipelines", kEntries) \
  M(Page, paging::Page, "", kPage) \
  M(Raw, std::string, "", kHidden)
VEXA_TRAINER_PAGE(PipelineEntries)

#define VEXA_TRAINER_Curation(M) \
  M(CurationID, std::string, "curationId", kKeep) \
  M(Phase, std::string, "phase", kKeep) \
  M(ExtractedCount, int64_t, "extractedCount", kKeep) \
  M(JudgedCount, int64_t, "judgedCount", kKeep) \
  M(UnscoredCount, int64_t, "unscoredCount", kKeep) \
  M(MeanScore, double, "meanScore", kKeep) \
  M(Threshold, double, "threshold", kKeep) \
  M(KeptCount, int64_t, "keptCount", kKeep) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(JudgeDataset, std::string, "judgeDataset", kKeep) \
  M(Skips, Counts, "skips", kKeep) \
  M(FailureReason, std::string, "failureReason", kKeep) \
  M(Progress, std::optional<t::Progress>, "progress", kKeep) \
  M(Timing, std::optional<t::Timing>, "timing", kOmit)
VEXA_TRAINER_RECORD(Curation)

#define VEXA_TRAINER_CurationEntry(M) \
  M(CurationID, std::string, "curationId", kKeep) \
  M(Phase, std::string, "phase", kKeep) \
  M(SessionHashes, Texts, "sessionHashes", kKeep) \
  M(Source, std::string, "source", kKeep) \
  M(DatasetName, std::string, "datasetName", kKeep) \
  M(ExtractedCount, int64_t, "extractedCount", kKeep) \
  M(JudgedCount, int64_t, "judgedCount", kKeep) \
  M(KeptCount, int64_t, "keptCount", kKeep) \
  M(MeanScore, double, "meanScore", kKeep) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(FailureReason, std::string, "failureReason", kKeep) \
  M(StartedAt, Time, "startedAt", kKeep)
VEXA_TRAINER_RECORD(CurationEntry)

#define VEXA_TRAINER_CurationEntries(M) \
  M(Curations, std::vector<t::CurationEntry>, "curations", kEntries) \
  M(Page, paging::Page, "", kPage) \
  M(Raw, std::string, "", kHidden)
VEXA_TRAINER_PAGE(CurationEntries)

#define VEXA_TRAINER_SessionEntry(M) \
  M(SessionHash, std::string, "sessionHash", kKeep) \
  M(Source, std::string, "source", kKeep) \
  M(LineCount, int64_t, "lineCount", kKeep) \
  M(SizeBytes, int64_t, "sizeBytes", kKeep) \
  M(UploadedAt, Time, "uploadedAt", kKeep)
VEXA_TRAINER_RECORD(SessionEntry)

#define VEXA_TRAINER_SessionEntries(M) \
  M(Sessions, std::vector<t::SessionEntry>, "sessions", kEntries) \
  M(Page, paging::Page, "", kPage) \
  M(Raw, std::string, "", kHidden)
VEXA_TRAINER_PAGE(SessionEntries)

#define VEXA_TRAINER_SessionLines(M) \
  M(Lines, RawLines, "lines", kKeep) \
  M(Total, int64_t, "total", kKeep) \
  M(NextOffset, std::optional<int64_t>, "nextOffset", kOmit)
VEXA_TRAINER_RECORD(SessionLines)

#define VEXA_TRAINER_EvaluateRequest(M) \
  M(ModelID, std::string, "modelId", kKeep) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(Grader, std::string, "grader", kOmit) \
  M(Project, std::string, "project", kOmit) \
  M(SubmissionID, std::string, "submissionId", kKeep) \
  M(GraderInstructions, std::string, "graderInstructions", kOmit)
VEXA_TRAINER_RECORD(EvaluateRequest)

#define VEXA_TRAINER_StartedEvaluation(M) \
  M(EvaluationID, std::string, "evaluationId", kKeep) \
  M(Warnings, Texts, "warnings", kOmit)
VEXA_TRAINER_RECORD(StartedEvaluation)

#define VEXA_TRAINER_Evaluation(M) \
  M(EvaluationID, std::string, "evaluationId", kKeep) \
  M(Description, std::string, "description", kKeep) \
  M(ModelID, std::string, "modelId", kKeep) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(GraderKey, std::string, "graderKey", kOmit) \
  M(BaseModel, std::string, "baseModel", kKeep) \
  M(BaseModelRevision, std::string, "baseModelRevision", kKeep) \
  M(PipelineID, std::string, "pipelineId", kKeep) \
  M(StageName, std::string, "stageName", kKeep) \
  M(Phase, std::string, "phase", kKeep) \
  M(Scheduling, std::optional<t::Scheduling>, "scheduling", kKeep) \
  M(Progress, std::optional<t::Progress>, "progress", kKeep) \
  M(Stage, std::string, "stage", kKeep) \
  M(Report, std::optional<t::EvalReport>, "report", kKeep) \
  M(ReportKey, std::string, "reportKey", kKeep) \
  M(Timing, std::optional<t::Timing>, "timing", kKeep) \
  M(FailureReason, std::string, "failureReason", kKeep) \
  M(FailedPhase, std::string, "failedPhase", kKeep) \
  M(Cancelled, bool, "cancelled", kKeep) \
  M(JudgeInstructions, std::optional<t::JudgeInstructions>, "judgeInstructions", kOmit) \
  M(RuntimeRelease, std::string, "runtimeRelease", kKeep) \
  M(Warnings, Texts, "warnings", kOmit)
VEXA_TRAINER_RECORD(Evaluation)

#define VEXA_TRAINER_EvaluationEntry(M) \
  M(EvaluationID, std::string, "evaluationId", kKeep) \
  M(ModelID, std::string, "modelId", kKeep) \
  M(OfBaseModel, bool, "ofBaseModel", kKeep) \
  M(ProjectID, std::string, "projectId", kKeep) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(GraderKey, std::string, "graderKey", kKeep) \
  M(PipelineID, std::string, "pipelineId", kOmit) \
  M(StageName, std::string, "stageName", kOmit) \
  M(Phase, std::string, "phase", kKeep) \
  M(MeanScore, std::optional<double>, "meanScore", kKeep) \
  M(Scored, std::optional<int64_t>, "scored", kKeep) \
  M(Unscored, std::optional<int64_t>, "unscored", kKeep) \
  M(Progress, std::optional<t::Progress>, "progress", kKeep) \
  M(GpuLifecycle, std::string, "gpuLifecycle", kOmit) \
  M(GpuDemand, int64_t, "gpuDemand", kKeep) \
  M(QueuePosition, int64_t, "queuePosition", kKeep) \
  M(QueueWaitMillis, int64_t, "queueWaitMillis", kKeep) \
  M(BlockingReason, std::string, "blockingReason", kOmit) \
  M(FailureReason, std::string, "failureReason", kKeep) \
  M(StartedAt, Time, "startedAt", kKeep) \
  M(Warnings, Texts, "warnings", kOmit) \
  M(Archived, bool, "archived", kKeep) \
  M(ProjectName, std::string, "projectName", kOmit)
VEXA_TRAINER_RECORD(EvaluationEntry)

#define VEXA_TRAINER_EvaluationEntries(M) \
  M(Page, paging::Page, "", kPageHead) \
  M(Evaluations, std::vector<t::EvaluationEntry>, "evaluations", kEntries) \
  M(TotalExact, std::optional<bool>, "totalExact", kOmit) \
  M(Raw, std::string, "", kHidden)
VEXA_TRAINER_PAGE(EvaluationEntries)

#define VEXA_TRAINER_Prediction(M) \
  M(Index, std::optional<int64_t>, "index", kKeep) \
  M(Input, std::string, "input", kKeep) \
  M(Expected, std::string, "expected", kKeep) \
  M(Actual, std::string, "actual", kKeep) \
  M(Score, std::optional<double>, "score", kKeep) \
  M(Explanation, std::string, "explanation", kKeep) \
  M(Graded, bool, "graded", kKeep) \
  M(ExpectedCalls, std::vector<t::PredictedCall>, "expectedCalls", kKeep) \
  M(ActualCalls, std::vector<t::PredictedCall>, "actualCalls", kKeep) \
  M(CallsMatch, std::optional<bool>, "callsMatch", kKeep) \
  M(CallsMismatch, std::string, "callsMismatch", kKeep) \
  M(Result, std::string, "result", kOmit) \
  M(ResultScore, std::optional<double>, "resultScore", kOmit)
VEXA_TRAINER_RECORD(Prediction)

#define VEXA_TRAINER_DistillationDecision(M) \
  M(Row, int64_t, "row", kKeep) \
  M(Message, int64_t, "message", kKeep)
VEXA_TRAINER_RECORD(DistillationDecision)

#define VEXA_TRAINER_DistillationRequest(M) \
  M(Project, std::string, "project", kKeep) \
  M(Mode, std::string, "mode", kKeep) \
  M(Teacher, std::string, "teacher", kKeep) \
  M(Source, std::string, "source", kKeep) \
  M(Target, std::string, "target", kKeep) \
  M(MaxTokens, std::optional<int64_t>, "maxTokens", kOmit) \
  M(MaxModelLength, std::optional<int64_t>, "maxModelLength", kOmit) \
  M(Temperature, std::optional<double>, "temperature", kOmit) \
  M(TopP, std::optional<double>, "topP", kOmit) \
  M(Seed, std::optional<int64_t>, "seed", kOmit) \
  M(Thinking, std::optional<bool>, "thinking", kOmit) \
  M(Instructions, std::string, "instructions", kOmit) \
  M(Replicas, std::optional<int64_t>, "replicas", kOmit) \
  M(Smoke, std::vector<t::DistillationDecision>, "smoke", kOmit) \
  M(SubmissionID, std::string, "submissionId", kKeep) \
  M(Description, std::string, "description", kOmit)
VEXA_TRAINER_RECORD(DistillationRequest)

#define VEXA_TRAINER_CreatedDistillation(M) \
  M(DistillationID, std::string, "distillationId", kKeep) \
  M(Warnings, Texts, "warnings", kOmit)
VEXA_TRAINER_RECORD(CreatedDistillation)

#define VEXA_TRAINER_DistillationAttemptCost(M) \
  M(Attempt, int64_t, "attempt", kKeep) \
  M(Gpus, int64_t, "gpus", kKeep) \
  M(Smoke, bool, "smoke", kKeep) \
  M(GpuSeconds, double, "gpuSeconds", kKeep) \
  M(Estimated, bool, "estimated", kKeep)
VEXA_TRAINER_RECORD(DistillationAttemptCost)

#define VEXA_TRAINER_DistillationCost(M) \
  M(GpuSeconds, double, "gpuSeconds", kKeep) \
  M(Estimated, bool, "estimated", kKeep) \
  M(Attempts, std::vector<t::DistillationAttemptCost>, "attempts", kKeep)
VEXA_TRAINER_RECORD(DistillationCost)

#define VEXA_TRAINER_DecisionCounts(M) \
  M(Done, int64_t, "done", kKeep) \
  M(Accepted, int64_t, "accepted", kKeep) \
  M(Rejected, int64_t, "rejected", kKeep) \
  M(Total, int64_t, "total", kKeep)
VEXA_TRAINER_RECORD(DecisionCounts)

#define VEXA_TRAINER_ChunkCounts(M) \
  M(Committed, int64_t, "committed", kKeep) \
  M(Total, int64_t, "total", kKeep)
VEXA_TRAINER_RECORD(ChunkCounts)

#define VEXA_TRAINER_ReplicaCounts(M) \
  M(Running, int64_t, "running", kKeep) \
  M(Total, int64_t, "total", kKeep)
VEXA_TRAINER_RECORD(ReplicaCounts)

#define VEXA_TRAINER_DistillationProgress(M) \
  M(Decisions, t::DecisionCounts, "decisions", kKeep) \
  M(Chunks, t::ChunkCounts, "chunks", kKeep) \
  M(Replicas, t::ReplicaCounts, "replicas", kKeep) \
  M(LastCommitAt, std::optional<Time>, "lastCommitAt", kOmit)
VEXA_TRAINER_RECORD(DistillationProgress)

#define VEXA_TRAINER_DistillationSettings(M) \
  M(MaxTokens, int64_t, "maxTokens", kKeep) \
  M(MaxModelLength, int64_t, "maxModelLength", kKeep) \
  M(Temperature, double, "temperature", kKeep) \
  M(TopP, double, "topP", kKeep) \
  M(Seed, int64_t, "seed", kKeep) \
  M(Thinking, bool, "thinking", kKeep) \
  M(Instructions, std::string, "instructions", kOmit)
VEXA_TRAINER_RECORD(DistillationSettings)

#define VEXA_TRAINER_DistillationSmoke(M) \
  M(Attempt, int64_t, "attempt", kKeep) \
  M(Passed, bool, "passed", kKeep) \
  M(Decisions, int64_t, "decisions", kKeep) \
  M(Accepted, int64_t, "accepted", kKeep) \
  M(MinAccepted, int64_t, "minAccepted", kKeep) \
  M(Rejections, Counts, "rejections", kKeep)
VEXA_TRAINER_RECORD(DistillationSmoke)

#define VEXA_TRAINER_Distillation(M) \
  M(DistillationID, std::string, "distillationId", kKeep) \
  M(Description, std::string, "description", kOmit) \
  M(ProjectID, std::string, "projectId", kKeep) \
  M(Mode, std::string, "mode", kKeep) \
  M(Teacher, std::string, "teacher", kKeep) \
  M(BaseModel, std::string, "baseModel", kKeep) \
  M(Source, std::string, "source", kKeep) \
  M(Target, std::string, "target", kKeep) \
  M(Dataset, std::string, "dataset", kOmit) \
  M(Replicas, int64_t, "replicas", kKeep) \
  M(Settings, t::DistillationSettings, "settings", kKeep) \
  M(SmokeDecisions, std::vector<t::DistillationDecision>, "smokeDecisions", kKeep) \
  M(SmokeFirst, std::optional<int64_t>, "smokeFirst", kOmit) \
  M(Phase, std::string, "phase", kKeep) \
  M(Attempt, int64_t, "attempt", kKeep) \
  M(Retries, int64_t, "retries", kKeep) \
  M(Stage, std::string, "stage", kOmit) \
  M(Progress, std::optional<t::DistillationProgress>, "progress", kOmit) \
  M(Rejections, Counts, "rejections", kKeep) \
  M(Smoke, std::optional<t::DistillationSmoke>, "smoke", kOmit) \
  M(Cost, std::optional<t::DistillationCost>, "cost", kOmit) \
  M(FailureReason, std::string, "failureReason", kOmit) \
  M(FailedPhase, std::string, "failedPhase", kOmit) \
  M(Cancelled, bool, "cancelled", kKeep) \
  M(Scheduling, std::optional<t::Scheduling>, "scheduling", kOmit) \
  M(Timing, std::optional<t::Timing>, "timing", kOmit) \
  M(RuntimeRelease, std::string, "runtimeRelease", kOmit) \
  M(Warnings, Texts, "warnings", kOmit)
VEXA_TRAINER_RECORD(Distillation)

#define VEXA_TRAINER_DistillationEntry(M) \
  M(DistillationID, std::string, "distillationId", kKeep) \
  M(ProjectID, std::string, "projectId", kKeep) \
  M(Teacher, std::string, "teacher", kKeep) \
  M(Source, std::string, "source", kKeep) \
  M(Target, std::string, "target", kKeep) \
  M(Dataset, std::string, "dataset", kOmit) \
  M(Phase, std::string, "phase", kKeep) \
  M(Attempt, int64_t, "attempt", kKeep) \
  M(Replicas, int64_t, "replicas", kKeep) \
  M(Done, int64_t, "done", kKeep) \
  M(Accepted, int64_t, "accepted", kKeep) \
  M(Rejected, int64_t, "rejected", kKeep) \
  M(Decisions, int64_t, "decisions", kKeep) \
  M(GpuLifecycle, std::string, "gpuLifecycle", kOmit) \
  M(FailureReason, std::string, "failureReason", kOmit) \
  M(StartedAt, Time, "startedAt", kKeep) \
  M(Warnings, Texts, "warnings", kOmit) \
  M(Archived, bool, "archived", kKeep) \
  M(ProjectName, std::string, "projectName", kOmit)
VEXA_TRAINER_RECORD(DistillationEntry)

#define VEXA_TRAINER_DistillationEntries(M) \
  M(Page, paging::Page, "", kPageHead) \
  M(Distillations, std::vector<t::DistillationEntry>, "distillations", kEntries) \
  M(TotalExact, std::optional<bool>, "totalExact", kOmit) \
  M(Raw, std::string, "", kHidden)
VEXA_TRAINER_PAGE(DistillationEntries)

#define VEXA_TRAINER_DistillationRejection(M) \
  M(Decision, t::DistillationDecision, "decision", kKeep) \
  M(Accepted, bool, "accepted", kKeep) \
  M(Reason, std::string, "reason", kKeep) \
  M(Detail, std::string, "detail", kKeep) \
  M(FinishReason, std::string, "finishReason", kKeep)
VEXA_TRAINER_RECORD(DistillationRejection)

#define VEXA_TRAINER_EvaluationPair(M) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(Grader, std::string, "grader", kKeep) \
  M(GraderInstructions, std::string, "graderInstructions", kOmit)
VEXA_TRAINER_RECORD(EvaluationPair)

#define VEXA_TRAINER_Project(M) \
  M(ProjectID, std::string, "projectId", kKeep) \
  M(Name, std::string, "name", kKeep) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(Grader, std::string, "grader", kKeep) \
  M(Description, std::string, "description", kKeep) \
  M(CreatedAt, Time, "createdAt", kKeep) \
  M(GraderInstructions, std::string, "graderInstructions", kOmit) \
  M(ArchivedAt, std::optional<Time>, "archivedAt", kOmit)
VEXA_TRAINER_RECORD(Project)

#define VEXA_TRAINER_ProjectEntry(M) \
  M(ProjectID, std::string, "projectId", kKeep) \
  M(Name, std::string, "name", kKeep) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(GraderKey, std::string, "graderKey", kKeep) \
  M(Description, std::string, "description", kKeep) \
  M(CreatedAt, Time, "createdAt", kKeep) \
  M(ArchivedAt, std::optional<Time>, "archivedAt", kOmit)
VEXA_TRAINER_RECORD(ProjectEntry)

#define VEXA_TRAINER_ProjectEntries(M) \
  M(Projects, std::vector<t::ProjectEntry>, "projects", kEntries) \
  M(Page, paging::Page, "", kPage) \
  M(Raw, std::string, "", kHidden)
VEXA_TRAINER_PAGE(ProjectEntries)

#define VEXA_TRAINER_ProjectHistoryEntry(M) \
  M(Change, std::string, "change", kKeep) \
  M(At, Time, "at", kKeep) \
  M(Description, std::string, "description", kKeep) \
  M(Name, std::string, "name", kKeep) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(GraderKey, std::string, "graderKey", kKeep)
VEXA_TRAINER_RECORD(ProjectHistoryEntry)

#define VEXA_TRAINER_ProjectHistory(M) \
  M(ProjectID, std::string, "projectId", kKeep) \
  M(Entries, std::vector<t::ProjectHistoryEntry>, "entries", kKeep)
VEXA_TRAINER_RECORD(ProjectHistory)

#define VEXA_TRAINER_ScoredModel(M) \
  M(ModelID, std::string, "modelId", kKeep) \
  M(CheckpointStep, std::optional<int64_t>, "checkpointStep", kKeep) \
  M(Score, std::optional<double>, "score", kKeep) \
  M(EvaluationID, std::string, "evaluationId", kKeep)
VEXA_TRAINER_RECORD(ScoredModel)

#define VEXA_TRAINER_ScoredRun(M) \
  M(RunID, std::string, "runId", kKeep) \
  M(ProjectID, std::string, "projectId", kKeep) \
  M(ProjectName, std::string, "projectName", kKeep) \
  M(Models, std::vector<t::ScoredModel>, "models", kKeep)
VEXA_TRAINER_RECORD(ScoredRun)

#define VEXA_TRAINER_ScoreCell(M) \
  M(ConfigHash, std::string, "configHash", kKeep) \
  M(ConfigName, std::string, "configName", kKeep) \
  M(Runs, std::vector<t::ScoredRun>, "runs", kKeep)
VEXA_TRAINER_RECORD(ScoreCell)

#define VEXA_TRAINER_ScoreRow(M) \
  M(BaseModel, std::string, "baseModel", kKeep) \
  M(Repository, std::string, "repository", kKeep) \
  M(Baseline, std::optional<t::ScoredModel>, "baseline", kKeep) \
  M(Cells, std::vector<t::ScoreCell>, "cells", kKeep)
VEXA_TRAINER_RECORD(ScoreRow)

#define VEXA_TRAINER_Scores(M) \
  M(ProjectID, std::string, "projectId", kKeep) \
  M(ProjectName, std::string, "projectName", kKeep) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(Grader, std::string, "grader", kKeep) \
  M(Rows, std::vector<t::ScoreRow>, "rows", kKeep)
VEXA_TRAINER_RECORD(Scores)

#define VEXA_TRAINER_BaseModelCapability(M) \
  M(Method, std::string, "method", kKeep) \
  M(Precision, std::string, "precision", kKeep) \
  M(DeviceProfile, std::string, "deviceProfile", kKeep) \
  M(Gpus, int64_t, "gpus", kKeep) \
  M(GpuMemoryGiB, int64_t, "gpuMemoryGiB", kKeep) \
  M(HostMemoryGiB, int64_t, "hostMemoryGiB", kKeep) \
  M(MaxSeqLength, int64_t, "maxSeqLength", kKeep) \
  M(MaxMicroBatchTokens, int64_t, "maxMicroBatchTokens", kKeep)
VEXA_TRAINER_RECORD(BaseModelCapability)

#define VEXA_TRAINER_BaseModelCandidate(M) \
  M(Repository, std::string, "repository", kKeep) \
  M(Revision, std::string, "revision", kKeep) \
  M(Parameters, int64_t, "parameters", kKeep) \
  M(ContextLength, int64_t, "contextLength", kKeep) \
  M(Modality, std::string, "modality", kKeep) \
  M(InstructionTuned, bool, "instructionTuned", kKeep) \
  M(Admissible, bool, "admissible", kKeep) \
  M(Refusal, std::string, "refusal", kKeep) \
  M(Capabilities, std::vector<t::BaseModelCapability>, "capabilities", kKeep) \
  M(ServingOnly, bool, "servingOnly", kKeep) \
  M(TrainingRefusal, std::string, "trainingRefusal", kOmit) \
  M(MixtureOfExperts, bool, "mixtureOfExperts", kKeep) \
  M(ActiveParameters, int64_t, "activeParameters", kKeep)
VEXA_TRAINER_RECORD(BaseModelCandidate)

#define VEXA_TRAINER_BaseModelCandidates(M) \
  M(Candidates, std::vector<t::BaseModelCandidate>, "candidates", kKeep)
VEXA_TRAINER_RECORD(BaseModelCandidates)

#define VEXA_TRAINER_BaseModelServing(M) \
  M(DeviceProfile, std::string, "deviceProfile", kKeep) \
  M(Gpus, int64_t, "gpus", kKeep) \
  M(GpuMemoryGiB, int64_t, "gpuMemoryGiB", kKeep) \
  M(MaxSeqLength, int64_t, "maxSeqLength", kKeep)
VEXA_TRAINER_RECORD(BaseModelServing)

#define VEXA_TRAINER_BaseModel(M) \
  M(EntryID, std::string, "entryId", kOmit) \
  M(Model, std::string, "model", kKeep) \
  M(RegisteredModel, std::string, "registeredModel", kOmit) \
  M(Repository, std::string, "repository", kKeep) \
  M(Revision, std::string, "revision", kKeep) \
  M(Parameters, int64_t, "parameters", kKeep) \
  M(ContextLength, int64_t, "contextLength", kKeep) \
  M(Modality, std::string, "modality", kKeep) \
  M(InstructionTuned, bool, "instructionTuned", kKeep) \
  M(Architectures, Texts, "architectures", kKeep) \
  M(Capabilities, std::vector<t::BaseModelCapability>, "capabilities", kKeep) \
  M(Status, std::string, "status", kKeep) \
  M(Serving, std::vector<t::BaseModelServing>, "serving", kKeep) \
  M(ServingOnly, bool, "servingOnly", kKeep) \
  M(TrainingRefusal, std::string, "trainingRefusal", kOmit) \
  M(MixtureOfExperts, bool, "mixtureOfExperts", kKeep) \
  M(ActiveParameters, int64_t, "activeParameters", kKeep)
VEXA_TRAINER_RECORD(BaseModel)

#define VEXA_TRAINER_ObservedRun(M) \
  M(RunID, std::string, "runId", kKeep) \
  M(FinishedAt, Time, "finishedAt", kKeep) \
  M(Revision, std::string, "revision", kOmit) \
  M(Method, std::string, "method", kKeep) \
  M(Precision, std::string, "precision", kKeep) \
  M(Engine, std::string, "engine", kKeep) \
  M(DeviceProfile, std::string, "deviceProfile", kKeep) \
  M(Gpus, int64_t, "gpus", kKeep) \
  M(RolloutGpus, int64_t, "rolloutGpus", kKeep) \
  M(MaxSeqLength, int64_t, "maxSeqLength", kKeep) \
  M(Smoke, bool, "smoke", kKeep) \
  M(Branch, bool, "branch", kKeep) \
  M(MemoryFailure, std::string, "memoryFailure", kOmit) \
  M(PeakMemoryGb, std::optional<double>, "peakMemoryGb", kOmit) \
  M(PeakDeviceMemoryGb, std::optional<double>, "peakDeviceMemoryGb", kOmit) \
  M(PeakHostMemoryGb, std::optional<double>, "peakHostMemoryGb", kOmit) \
  M(HostMemoryAddedGb, std::optional<double>, "hostMemoryAddedGb", kOmit) \
  M(MeanThroughput, std::optional<double>, "meanThroughput", kOmit) \
  M(TrainingSeconds, std::optional<double>, "trainingSeconds", kOmit)
VEXA_TRAINER_RECORD(ObservedRun)

#define VEXA_TRAINER_BaseModelObserved(M) \
  M(Completed, std::vector<t::ObservedRun>, "completed", kKeep) \
  M(OutOfMemory, std::vector<t::ObservedRun>, "outOfMemory", kKeep)
VEXA_TRAINER_RECORD(BaseModelObserved)

#define VEXA_TRAINER_BaseModelEntry(M) \
  M(EntryID, std::string, "entryId", kKeep) \
  M(Repository, std::string, "repository", kKeep) \
  M(Revision, std::string, "revision", kKeep) \
  M(Status, std::string, "status", kKeep) \
  M(Selection, std::string, "selection", kKeep) \
  M(ModelID, std::string, "modelId", kKeep) \
  M(Progress, std::optional<t::Progress>, "progress", kKeep) \
  M(Detail, std::string, "detail", kKeep) \
  M(Weights, std::string, "weights", kKeep) \
  M(WeightsDetail, std::string, "weightsDetail", kKeep) \
  M(Model, std::optional<t::BaseModel>, "model", kKeep) \
  M(Observed, std::optional<t::BaseModelObserved>, "observed", kOmit) \
  M(SelectionEnteredAt, std::optional<Time>, "selectionEnteredAt", kOmit) \
  M(SelectionPhases, std::vector<t::PhaseSpan>, "selectionPhases", kOmit)
VEXA_TRAINER_RECORD(BaseModelEntry)

#define VEXA_TRAINER_BaseModels(M) \
  M(Models, std::vector<t::BaseModel>, "models", kEntries) \
  M(Page, paging::Page, "", kPage) \
  M(Raw, std::string, "", kHidden)
VEXA_TRAINER_PAGE(BaseModels)

#define VEXA_TRAINER_CatalogAdmission(M) \
  M(ServiceVersion, std::string, "serviceVersion", kKeep) \
  M(CatalogRevision, int64_t, "catalogRevision", kKeep) \
  M(Status, std::string, "status", kKeep) \
  M(Planned, int64_t, "planned", kKeep) \
  M(Remaining, Texts, "remaining", kKeep) \
  M(WaitingOn, std::optional<std::string>, "waitingOn", kKeep) \
  M(RanOn, std::optional<std::string>, "ranOn", kKeep) \
  M(StartedAt, Time, "startedAt", kKeep) \
  M(FinishedAt, std::optional<Time>, "finishedAt", kKeep)
VEXA_TRAINER_RECORD(CatalogAdmission)

#define VEXA_TRAINER_Catalog(M) \
  M(Document, std::string, "document", kKeep) \
  M(Digest, std::string, "digest", kKeep) \
  M(Revision, int64_t, "revision", kKeep) \
  M(ChangedAt, std::optional<Time>, "changedAt", kKeep) \
  M(Admission, std::optional<t::CatalogAdmission>, "admission", kKeep)
VEXA_TRAINER_RECORD(Catalog)

#define VEXA_TRAINER_AttachedModel(M) \
  M(Model, std::string, "model", kKeep) \
  M(ModelName, std::string, "modelName", kKeep) \
  M(Project, std::string, "project", kKeep) \
  M(ProjectName, std::string, "projectName", kOmit) \
  M(Instructions, std::string, "instructions", kOmit) \
  M(Disabled, bool, "disabled", kOmit)
VEXA_TRAINER_RECORD(AttachedModel)

#define VEXA_TRAINER_EndpointTiming(M) \
  M(Timing, t::Timing, "", kEmbed) \
  M(GrantedAt, std::optional<Time>, "grantedAt", kKeep)
VEXA_TRAINER_RECORD(EndpointTiming)

#define VEXA_TRAINER_ServedSelection(M) \
  M(EntryID, std::string, "entryId", kKeep) \
  M(Revision, std::string, "revision", kKeep) \
  M(Selection, std::string, "selection", kKeep) \
  M(Progress, std::optional<t::Progress>, "progress", kOmit) \
  M(Weights, std::string, "weights", kOmit) \
  M(WeightsDetail, std::string, "weightsDetail", kOmit)
VEXA_TRAINER_RECORD(ServedSelection)

#define VEXA_TRAINER_Endpoint(M) \
  M(EndpointID, std::string, "endpointId", kKeep) \
  M(BaseModel, std::string, "baseModel", kKeep) \
  M(Revision, std::string, "revision", kKeep) \
  M(Project, std::string, "project", kKeep) \
  M(ProjectName, std::string, "projectName", kKeep) \
  M(Phase, std::string, "phase", kKeep) \
  M(Gpus, int64_t, "gpus", kKeep) \
  M(Models, std::vector<t::AttachedModel>, "models", kKeep) \
  M(Address, std::string, "address", kKeep) \
  M(Detail, std::string, "detail", kKeep) \
  M(QueuePosition, int64_t, "queuePosition", kKeep) \
  M(BlockingReason, std::string, "blockingReason", kKeep) \
  M(HeldByRun, std::string, "heldByRun", kKeep) \
  M(ScoredByRuns, Texts, "scoredByRuns", kKeep) \
  M(IdleStopAt, std::optional<Time>, "idleStopAt", kKeep) \
  M(WaitingOn, std::vector<t::WaitingOn>, "waitingOn", kKeep) \
  M(NextWindow, std::optional<t::CapacityWindow>, "nextWindow", kKeep) \
  M(GrantedInWindow, std::optional<t::CapacityWindow>, "grantedInWindow", kKeep) \
  M(CreatedAt, Time, "createdAt", kKeep) \
  M(RuntimeRelease, std::string, "runtimeRelease", kKeep) \
  M(Warnings, Texts, "warnings", kOmit) \
  M(Timing, std::optional<t::EndpointTiming>, "timing", kOmit) \
  M(StartingStage, std::string, "startingStage", kOmit) \
  M(BaseModelSelection, std::optional<t::ServedSelection>, "baseModelSelection", kOmit) \
  M(Archived, bool, "archived", kKeep)
VEXA_TRAINER_RECORD(Endpoint)

#define VEXA_TRAINER_Endpoints(M) \
  M(Items, std::vector<t::Endpoint>, "endpoints", kEntries) \
  M(Page, paging::Page, "", kPage) \
  M(Raw, std::string, "", kHidden)
VEXA_TRAINER_PAGE(Endpoints)

#define VEXA_TRAINER_ArchitectureParsers(M) \
  M(Architecture, std::string, "architecture", kKeep) \
  M(ToolCallParser, std::string, "toolCallParser", kOmit) \
  M(ReasoningParser, std::string, "reasoningParser", kOmit)
VEXA_TRAINER_RECORD(ArchitectureParsers)

#define VEXA_TRAINER_ToolCallRefusal(M) \
  M(Repository, std::string, "repository", kKeep) \
  M(Reason, std::string, "reason", kKeep)
VEXA_TRAINER_RECORD(ToolCallRefusal)

#define VEXA_TRAINER_ServingInfo(M) \
  M(Engine, std::string, "engine", kOmit) \
  M(Unavailable, std::string, "unavailable", kOmit) \
  M(ServesAdapters, bool, "servesAdapters", kKeep) \
  M(MaxAdapterRank, std::optional<int64_t>, "maxAdapterRank", kOmit) \
  M(EngineRanks, Ints, "engineRanks", kKeep) \
  M(MaxAdaptersPerEndpoint, std::optional<int64_t>, "maxAdaptersPerEndpoint", kOmit) \
  M(GpusPerEndpoint, int64_t, "gpusPerEndpoint", kKeep) \
  M(DeviceType, std::string, "deviceType", kOmit) \
  M(MaxModelLength, std::optional<int64_t>, "maxModelLength", kOmit) \
  M(IdleTimeoutSeconds, std::optional<int64_t>, "idleTimeoutSeconds", kOmit) \
  M(Parsers, std::vector<t::ArchitectureParsers>, "parsers", kKeep) \
  M(ToolCallRefusals, std::vector<t::ToolCallRefusal>, "toolCallRefusals", kKeep)
VEXA_TRAINER_RECORD(ServingInfo)

#undef VEXA_TRAINER_RECORD
#undef VEXA_TRAINER_PAGE

// How long a resource has run, and whether it has finished: zero and false before it starts;
// the finish time minus the start once finished; else up to `now`. Zero for no timing.
std::pair<std::chrono::nanoseconds, bool> Elapsed(const Timing* timing, const Time& now);
// The time spent in `phase`: its recorded milliseconds, plus the time since entering it when it
// is the current phase `current` and the resource has not finished. Zero for no timing.
std::chrono::nanoseconds InPhase(const Timing* timing, std::string_view phase,
                                 std::string_view current, const Time& now);
// The share done, when known: unknown without a progress or a positive total; capped at 1.
std::pair<double, bool> Fraction(const Progress* progress);
// The examples that got a score.
inline int64_t Scored(const EvalReport& r) { return r.Total - r.Unscored; }

}  // namespace vexa::optimize::trainer
