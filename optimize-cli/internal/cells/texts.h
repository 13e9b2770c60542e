// Small texts that several optimisation views share beyond the run views: byte counts and
// thousands, capacity windows, grader instructions, length-analysis pairs, one-line cuts of
// free text, source snapshots and base-model rows. Each reads the time through Now().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "optimize-cli/internal/printer/styles.h"
#include "optimize-cli/internal/trainer/records.h"

namespace vexa::optimize::cells {

using LabelledText = std::pair<std::string, std::string>;

// "%d B" below 1024, else one decimal with KiB, MiB, GiB or TiB ("1.5 KiB", "3072.0 TiB").
std::string ByteSize(int64_t n);
// "weights 3h ago, trainingState 1d ago": each removal in list order; "" for none.
std::string SweptCell(const std::vector<trainer::SnapshotRemoval>& removed);
// A whole number with commas between groups of three digits: "-1,234,567".
std::string Commas(int64_t n);

// "the window of 4 GPUs open until 2026-03-04 05:06Z" and its upcoming and ended forms.
std::string WindowPhrase(const trainer::CapacityWindow& window);

// The first line of grader instructions, with " (N more lines; -o json shows all of it)".
std::string InstructionsLine(std::string_view text);
// "from the grader spec, sha256 1a2b3c4d5e6f: Rate the answer (2 more lines; ...)".
std::string JudgeInstructionsLine(std::string_view source, std::string_view digest,
                                  std::string_view text);

// "Tokenizer", "Chat template" and "Measured by" of a length analysis.
std::vector<LabelledText> MeasuredUnderLines(std::string_view baseModel,
                                             std::string_view revision,
                                             std::string_view templateDigest, bool corrected,
                                             std::string_view runtimeVersion);
// "512 for every row; 384 at p99, with 3 row(s) over".
std::string SuggestionLine(std::optional<int64_t> everyRow,
                           const std::optional<trainer::P99Limit>& p99, std::string_view unit);
// "Done", "Failed", "Running" in the style of the phase it stands for.
std::string AnalysisStatusLabel(std::string_view status, const printer::Styles& styles);

// White space collapsed to single blanks and trimmed; past `limit` characters cut, trailing
// blanks dropped and "…" appended.
std::string OneLine(std::string_view text, int limit);

// "1a2b3c4d, engine step 40, run step 40, the end of epoch 2; swept weights 3h ago".
std::string SourceSnapshotLine(const printer::Styles& styles,
                               const trainer::SourceSnapshot& snapshot);
// ("Base model", repository) and ("Base version", revision) when they differ beyond letter
// case; else one "Base model" pair.
std::vector<LabelledText> BaseRows(std::string_view revision, std::string_view repository);

}  // namespace vexa::optimize::cells
