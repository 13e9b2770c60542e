// The records of the training service's dataset jobs: analyses, which measure a dataset under
// a base model's tokenizer and estimate a run over it, and rows indexes, which let a dataset
// version's rows be paged through and searched; with the tests the waiting commands poll on.
// Member lists follow the rules of records.h; their field tables are made in records.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "optimize-cli/internal/client/http.h"
#include "optimize-cli/internal/trainer/records.h"

namespace vexa::optimize::trainer {

#include "optimize-cli/internal/trainer/record_macros.h"  // IWYU pragma: keep

#define VEXA_TRAINER_AnalyzeDataset(M) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(BaseModel, std::string, "baseModel", kKeep) \
  M(Config, FreeValues, "config", kOmit) \
  M(Execution, FreeValues, "execution", kOmit)
VEXA_TRAINER_RECORD(AnalyzeDataset)

#define VEXA_TRAINER_AnalysisOverLimit(M) \
  M(Limit, int64_t, "limit", kKeep) \
  M(Rows, int64_t, "rows", kKeep)
VEXA_TRAINER_RECORD(AnalysisOverLimit)

#define VEXA_TRAINER_AnalysisLongRow(M) \
  M(Row, int64_t, "row", kKeep) \
  M(Tokens, int64_t, "tokens", kKeep)
VEXA_TRAINER_RECORD(AnalysisLongRow)

#define VEXA_TRAINER_AnalysisTrimmed(M) \
  M(Max, int64_t, "max", kKeep) \
  M(OverLimits, std::vector<t::AnalysisOverLimit>, "overLimits", kKeep) \
  M(Longest, std::vector<t::AnalysisLongRow>, "longest", kKeep)
VEXA_TRAINER_RECORD(AnalysisTrimmed)

#define VEXA_TRAINER_RefusedRow(M) \
  M(Row, int64_t, "row", kKeep) \
  M(Reason, std::string, "reason", kKeep)
VEXA_TRAINER_RECORD(RefusedRow)

#define VEXA_TRAINER_RefusedRows(M) \
  M(Rows, int64_t, "rows", kKeep) \
  M(Named, std::vector<t::RefusedRow>, "named", kKeep)
VEXA_TRAINER_RECORD(RefusedRows)

#define VEXA_TRAINER_MergedRow(M) \
  M(Row, int64_t, "row", kKeep) \
  M(Messages, Ints, "messages", kKeep)
VEXA_TRAINER_RECORD(MergedRow)

#define VEXA_TRAINER_MergedRows(M) \
  M(Rows, int64_t, "rows", kKeep) \
  M(Named, std::vector<t::MergedRow>, "named", kKeep)
VEXA_TRAINER_RECORD(MergedRows)

#define VEXA_TRAINER_PolicyTokens(M) \
  M(Tokens, std::optional<int64_t>, "tokens", kOmit) \
  M(Reason, std::string, "reason", kOmit) \
  M(Refused, std::optional<t::RefusedRows>, "refused", kOmit) \
  M(Merged, std::optional<t::MergedRows>, "merged", kOmit)
VEXA_TRAINER_RECORD(PolicyTokens)

#define VEXA_TRAINER_TrainedTokens(M) \
  M(DefaultPolicy, t::PolicyTokens, "defaultPolicy", kKeep) \
  M(AllAssistantTurns, t::PolicyTokens, "allAssistantTurns", kKeep)
VEXA_TRAINER_RECORD(TrainedTokens)

#define VEXA_TRAINER_EstimatedValue(M) \
  M(Value, int64_t, "value", kKeep) \
  M(From, std::string, "from", kKeep)
VEXA_TRAINER_RECORD(EstimatedValue)

#define VEXA_TRAINER_EstimatedSteps(M) \
  M(Rows, int64_t, "rows", kKeep) \
  M(Epochs, t::EstimatedValue, "epochs", kKeep) \
  M(MaxSteps, t::EstimatedValue, "maxSteps", kKeep) \
  M(MaxSeqLength, t::EstimatedValue, "maxSeqLength", kKeep) \
  M(MicroBatchPerGpu, t::EstimatedValue, "microBatchPerGpu", kKeep) \
  M(GradientAccumulation, t::EstimatedValue, "gradientAccumulation", kKeep) \
  M(Devices, t::EstimatedValue, "devices", kKeep) \
  M(Batch, int64_t, "batch", kKeep) \
  M(StepsPerEpoch, int64_t, "stepsPerEpoch", kKeep) \
  M(Steps, int64_t, "steps", kKeep) \
  M(Defaults, Texts, "defaults", kKeep)
VEXA_TRAINER_RECORD(EstimatedSteps)

#define VEXA_TRAINER_EstimatedTime(M) \
  M(GPUSeconds, double, "gpuSeconds", kKeep) \
  M(Seconds, double, "seconds", kKeep) \
  M(GPUSecondsPerRow, double, "gpuSecondsPerRow", kKeep) \
  M(Runs, int64_t, "runs", kKeep) \
  M(BaseModel, std::string, "baseModel", kKeep) \
  M(DeviceProfile, std::string, "deviceProfile", kKeep) \
  M(Engine, std::string, "engine", kKeep) \
  M(Precision, std::string, "precision", kKeep) \
  M(Basis, std::string, "basis", kKeep)
VEXA_TRAINER_RECORD(EstimatedTime)

#define VEXA_TRAINER_AnalysisEstimates(M) \
  M(Source, std::string, "source", kKeep) \
  M(Steps, std::optional<t::EstimatedSteps>, "steps", kOmit) \
  M(StepsAbsent, std::string, "stepsAbsent", kOmit) \
  M(Time, std::optional<t::EstimatedTime>, "time", kOmit) \
  M(TimeAbsent, std::string, "timeAbsent", kOmit)
VEXA_TRAINER_RECORD(AnalysisEstimates)

// One analysis, as its last attempt stands. Raw is the answer's body, trimmed.
#define VEXA_TRAINER_DatasetAnalysis(M) \
  M(AnalysisID, std::string, "analysisId", kKeep) \
  M(Attempt, int64_t, "attempt", kKeep) \
  M(Status, std::string, "status", kKeep) \
  M(FailureReason, std::string, "failureReason", kOmit) \
  M(Refused, bool, "refused", kKeep) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(Pairs, bool, "pairs", kOmit) \
  M(BaseModel, std::string, "baseModel", kKeep) \
  M(Revision, std::string, "revision", kKeep) \
  M(Runtime, std::string, "runtime", kKeep) \
  M(Provenance, std::optional<t::AnalysisProvenance>, "provenance", kOmit) \
  M(Rows, std::optional<int64_t>, "rows", kOmit) \
  M(Tokens, std::optional<t::AnalysisTokens>, "tokens", kOmit) \
  M(OverLimits, std::vector<t::AnalysisOverLimit>, "overLimits", kOmit) \
  M(Longest, std::vector<t::AnalysisLongRow>, "longest", kOmit) \
  M(Trimmed, std::optional<t::AnalysisTrimmed>, "trimmed", kOmit) \
  M(SuggestedMaxSeqLength, std::optional<t::SuggestedLength>, "suggestedMaxSeqLength", kOmit) \
  M(TrainedTokens, std::optional<t::TrainedTokens>, "trainedTokens", kOmit) \
  M(Estimates, std::optional<t::AnalysisEstimates>, "estimates", kOmit) \
  M(CreatedAt, Time, "createdAt", kKeep) \
  M(Timing, std::optional<t::Timing>, "timing", kOmit) \
  M(Raw, std::string, "", kHidden)
VEXA_TRAINER_RECORD(DatasetAnalysis)

#define VEXA_TRAINER_DatasetAnalyses(M) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(BaseModel, std::string, "baseModel", kOmit) \
  M(Analyses, std::vector<t::DatasetAnalysis>, "analyses", kEntries) \
  M(Page, paging::Page, "", kPage) \
  M(Raw, std::string, "", kHidden)
VEXA_TRAINER_PAGE(DatasetAnalyses)

#define VEXA_TRAINER_RowsTokenizer(M) \
  M(Repository, std::string, "repository", kKeep) \
  M(Revision, std::string, "revision", kKeep)
VEXA_TRAINER_RECORD(RowsTokenizer)

#define VEXA_TRAINER_RowsLengths(M) \
  M(AnalysisID, std::string, "analysisId", kOmit) \
  M(BaseModel, std::string, "baseModel", kOmit) \
  M(Revision, std::string, "revision", kOmit) \
  M(Absent, std::string, "absent", kOmit)
VEXA_TRAINER_RECORD(RowsLengths)

#define VEXA_TRAINER_RowRepeats(M) \
  M(Count, int64_t, "count", kKeep) \
  M(Positions, Ints, "positions", kKeep)
VEXA_TRAINER_RECORD(RowRepeats)

#define VEXA_TRAINER_RowFunction(M) \
  M(Name, std::string, "name", kKeep) \
  M(Arguments, RawJSON, "arguments", kOmit)
VEXA_TRAINER_RECORD(RowFunction)

#define VEXA_TRAINER_RowToolCall(M) \
  M(ID, std::string, "id", kOmit) \
  M(Function, t::RowFunction, "function", kKeep)
VEXA_TRAINER_RECORD(RowToolCall)

#define VEXA_TRAINER_RowMessage(M) \
  M(Role, std::string, "role", kKeep) \
  M(Content, RawJSON, "content", kOmit) \
  M(ToolCalls, std::vector<t::RowToolCall>, "tool_calls", kOmit) \
  M(ToolCallID, std::string, "tool_call_id", kOmit) \
  M(Name, std::string, "name", kOmit)
VEXA_TRAINER_RECORD(RowMessage)

#define VEXA_TRAINER_RowSegment(M) \
  M(Trained, bool, "trained", kKeep) \
  M(Text, std::string, "text", kKeep)
VEXA_TRAINER_RECORD(RowSegment)

#define VEXA_TRAINER_DatasetRow(M) \
  M(Position, int64_t, "position", kKeep) \
  M(Tokens, std::optional<int64_t>, "tokens", kOmit) \
  M(TrainedTokens, std::optional<int64_t>, "trainedTokens", kOmit) \
  M(Repeats, std::optional<t::RowRepeats>, "repeats", kOmit) \
  M(Shard, std::string, "shard", kOmit) \
  M(Line, std::optional<int64_t>, "line", kOmit) \
  M(File, std::string, "file", kOmit) \
  M(FileRow, std::optional<int64_t>, "fileRow", kOmit) \
  M(Messages, std::vector<t::RowMessage>, "messages", kOmit) \
  M(Tools, RawJSON, "tools", kOmit) \
  M(Prompt, std::vector<t::RowMessage>, "prompt", kOmit) \
  M(Chosen, std::optional<t::RowMessage>, "chosen", kOmit) \
  M(Rejected, std::optional<t::RowMessage>, "rejected", kOmit) \
  M(Segments, std::vector<t::RowSegment>, "segments", kOmit) \
  M(ClippedCharacters, int64_t, "clippedCharacters", kOmit)
VEXA_TRAINER_RECORD(DatasetRow)

// One page of a dataset version's rows. Raw is the answer's body as received.
#define VEXA_TRAINER_DatasetRows(M) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(Kind, std::string, "kind", kKeep) \
  M(IndexID, std::string, "indexId", kKeep) \
  M(Attempt, int64_t, "attempt", kKeep) \
  M(AttemptsLeft, std::optional<int64_t>, "attemptsLeft", kOmit) \
  M(Status, std::string, "status", kKeep) \
  M(FailureReason, std::string, "failureReason", kOmit) \
  M(Refused, bool, "refused", kOmit) \
  M(Absent, std::string, "absent", kOmit) \
  M(Rows, std::optional<int64_t>, "rows", kOmit) \
  M(RepeatGroups, std::optional<int64_t>, "repeatGroups", kOmit) \
  M(RepeatedRows, std::optional<int64_t>, "repeatedRows", kOmit) \
  M(Tokenizer, std::optional<t::RowsTokenizer>, "tokenizer", kOmit) \
  M(Lengths, std::optional<t::RowsLengths>, "lengths", kOmit) \
  M(Offset, int64_t, "offset", kKeep) \
  M(Limit, int64_t, "limit", kKeep) \
  M(NextOffset, std::optional<int64_t>, "nextOffset", kOmit) \
  M(HasMore, bool, "hasMore", kKeep) \
  M(Total, std::optional<int64_t>, "total", kOmit) \
  M(Items, std::vector<t::DatasetRow>, "items", kKeep) \
  M(Raw, std::string, "", kHidden)
VEXA_TRAINER_RECORD(DatasetRows)

#define VEXA_TRAINER_DatasetRowResponse(M) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(Kind, std::string, "kind", kKeep) \
  M(IndexID, std::string, "indexId", kKeep) \
  M(Status, std::string, "status", kKeep) \
  M(FailureReason, std::string, "failureReason", kOmit) \
  M(Absent, std::string, "absent", kOmit) \
  M(Format, std::optional<int64_t>, "format", kOmit) \
  M(Row, std::optional<t::DatasetRow>, "row", kOmit) \
  M(Raw, std::string, "", kHidden)
VEXA_TRAINER_RECORD(DatasetRowResponse)

#define VEXA_TRAINER_DatasetRowsIndex(M) \
  M(IndexID, std::string, "indexId", kKeep) \
  M(Attempt, int64_t, "attempt", kKeep) \
  M(AttemptsLeft, std::optional<int64_t>, "attemptsLeft", kOmit) \
  M(Status, std::string, "status", kKeep) \
  M(FailureReason, std::string, "failureReason", kOmit) \
  M(Refused, bool, "refused", kOmit) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(Kind, std::string, "kind", kKeep) \
  M(Format, int64_t, "format", kKeep) \
  M(Runtime, std::string, "runtime", kKeep) \
  M(Rows, std::optional<int64_t>, "rows", kOmit) \
  M(IndexedRows, std::optional<int64_t>, "indexedRows", kOmit) \
  M(TotalRows, int64_t, "totalRows", kKeep) \
  M(StartedAt, Time, "startedAt", kKeep) \
  M(SubmittedAt, std::optional<Time>, "submittedAt", kOmit) \
  M(EndedAt, std::optional<Time>, "endedAt", kOmit) \
  M(Timing, std::optional<t::Timing>, "timing", kOmit) \
  M(Raw, std::string, "", kHidden)
VEXA_TRAINER_RECORD(DatasetRowsIndex)

#define VEXA_TRAINER_DatasetRowsIndexes(M) \
  M(Indexes, std::vector<t::DatasetRowsIndex>, "indexes", kEntries) \
  M(Page, paging::Page, "", kPage) \
  M(Raw, std::string, "", kHidden)
VEXA_TRAINER_PAGE(DatasetRowsIndexes)

#define VEXA_TRAINER_RowsTool(M) \
  M(Name, std::string, "name", kKeep) \
  M(Rows, int64_t, "rows", kKeep)
VEXA_TRAINER_RECORD(RowsTool)

#define VEXA_TRAINER_RowsTurnCount(M) \
  M(Turns, int64_t, "turns", kKeep) \
  M(Rows, int64_t, "rows", kKeep)
VEXA_TRAINER_RECORD(RowsTurnCount)

#define VEXA_TRAINER_RowsTurns(M) \
  M(Median, int64_t, "median", kKeep) \
  M(Longest, int64_t, "longest", kKeep) \
  M(Histogram, std::vector<t::RowsTurnCount>, "histogram", kKeep) \
  M(RowsOverHistogram, int64_t, "rowsOverHistogram", kKeep)
VEXA_TRAINER_RECORD(RowsTurns)

#define VEXA_TRAINER_RowsPairs(M) \
  M(DifferInToolCalls, int64_t, "differInToolCalls", kKeep) \
  M(DifferOnlyInText, int64_t, "differOnlyInText", kKeep)
VEXA_TRAINER_RECORD(RowsPairs)

#define VEXA_TRAINER_RowsComposition(M) \
  M(Of, std::string, "of", kKeep) \
  M(WithToolCalls, int64_t, "withToolCalls", kKeep) \
  M(ToolCalls, int64_t, "toolCalls", kKeep) \
  M(Tools, std::vector<t::RowsTool>, "tools", kKeep) \
  M(ToolNames, int64_t, "toolNames", kKeep) \
  M(UntrackedToolRows, int64_t, "untrackedToolRows", kKeep) \
  M(WithImages, int64_t, "withImages", kKeep) \
  M(Images, int64_t, "images", kKeep) \
  M(TextOnly, int64_t, "textOnly", kKeep) \
  M(Turns, t::RowsTurns, "turns", kKeep) \
  M(Pairs, std::optional<t::RowsPairs>, "pairs", kOmit)
VEXA_TRAINER_RECORD(RowsComposition)

#define VEXA_TRAINER_VersionRowsIndex(M) \
  M(Dataset, std::string, "dataset", kKeep) \
  M(Kind, std::string, "kind", kKeep) \
  M(IndexID, std::string, "indexId", kKeep) \
  M(Status, std::string, "status", kKeep) \
  M(Absent, std::string, "absent", kOmit) \
  M(Index, std::optional<t::DatasetRowsIndex>, "index", kOmit) \
  M(Composition, std::optional<t::RowsComposition>, "composition", kOmit) \
  M(Raw, std::string, "", kHidden)
VEXA_TRAINER_RECORD(VersionRowsIndex)

#undef VEXA_TRAINER_RECORD
#undef VEXA_TRAINER_PAGE

// What a page of rows asks for; never written as JSON.
struct RowsQuery {
  int64_t Offset = 0;
  int64_t Limit = 0;
  std::string Search;
  bool TrainedOnly = false;
  bool Repeated = false;
  std::string BaseModel;
  bool ToolCalls = false;
  bool Images = false;
  bool TextOnly = false;

  // The query members of the page, each only when it says something: unlike the listings'
  // paging, an offset of 0 is never sent.
  client::Query Values() const;
};

// Whether the job has ended: its status is exactly "done" or "failed".
bool Ended(const DatasetAnalysis& a);
bool Ended(const DatasetRows& r);
bool Ended(const DatasetRowsIndex& i);
// Whether the index has used the attempts one start gets: the count of attempts left is given
// and 0 or less. A start with retry asked gets new ones.
bool AttemptsSpent(const DatasetRows& r);
bool AttemptsSpent(const DatasetRowsIndex& i);

}  // namespace vexa::optimize::trainer
