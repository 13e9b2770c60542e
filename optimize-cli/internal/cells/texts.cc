// Texts shared by several optimisation views (see texts.h).
#include "optimize-cli/internal/cells/texts.h"

#include <cmath>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "optimize-cli/internal/cells/cells.h"

namespace vexa::optimize::cells {
namespace {

std::string_view deviceWord(int64_t n) { return n == 1 ? "GPU" : "GPUs"; }

// The first line of a trimmed text and how many lines follow it.
std::pair<std::string, int64_t> headLine(std::string_view text) {
  std::vector<std::string> lines = text::Split(text::TrimSpace(text), "\n");
  return {lines.front(), static_cast<int64_t>(lines.size()) - 1};
}

std::string sourceWords(std::string_view source) {
  if (source == "SPEC") return "from the grader spec";
  if (source == "DATASET") return "from the scored dataset";
  if (source == "DEFAULT") return "the built-in judge instructions";
  if (source == "TRAINING") return "the judge's training instructions";
  return text::ToLower(source);
}

}  // namespace

std::string ByteSize(int64_t n) {
  if (n < 1024) return Sprintf("%d B", n);
  static constexpr std::string_view kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double x = static_cast<double>(n) / 1024;
  size_t unit = 0;
  // Rounded as it will print, so that "1024.0 KiB" moves up to "1.0 MiB"; TiB grows freely.
  while (unit + 1 < std::size(kUnits) && std::round(x * 10) / 10 >= 1024) {
    x /= 1024;
    ++unit;
  }
  return Sprintf("%.1f %s", x, kUnits[unit]);
}

std::string SweptCell(const std::vector<trainer::SnapshotRemoval>& removed) {
  std::vector<std::string> parts;
  parts.reserve(removed.size());
  for (const auto& r : removed) parts.push_back(r.Kind + " " + Since(r.At.instant));
  return text::Join(parts, ", ");
}

std::string Commas(int64_t n) {
  // Through the unsigned magnitude, so the smallest 64-bit number keeps its digits.
  const bool negative = n < 0;
  uint64_t m = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string digits = std::to_string(m);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

std::string WindowPhrase(const trainer::CapacityWindow& window) {
  const std::string devices = Sprintf("%d %s", window.Devices, deviceWord(window.Devices));
  if (window.State == "OPEN") {
    return Sprintf("the window of %s open until %s", devices, Utc(window.Until.instant));
  }
  if (window.State == "UPCOMING") {
    return Sprintf("the window of %s from %s", devices, Utc(window.From.instant));
  }
  return Sprintf("the window of %s that ended at %s", devices, Utc(window.Until.instant));
}

std::string InstructionsLine(std::string_view text) {
  auto [first, more] = headLine(text);
  if (more == 0) return first;
  return Sprintf("%s (%d more lines; -o json shows all of it)", first, more);
}

std::string JudgeInstructionsLine(std::string_view source, std::string_view digest,
                                  std::string_view text) {
  return Sprintf("%s, sha256 %s: %s", sourceWords(source), ShortID(digest),
                 InstructionsLine(text));
}

std::vector<LabelledText> MeasuredUnderLines(std::string_view baseModel,
                                             std::string_view revision,
                                             std::string_view templateDigest, bool corrected,
                                             std::string_view runtimeVersion) {
  std::string tokenizer(baseModel);
  if (!revision.empty()) tokenizer += " at " + ShortID(revision);
  if (baseModel.empty() && revision.empty()) tokenizer = std::string(kDash);
  return {
      {"Tokenizer", tokenizer},
      {"Chat template", ShortID(templateDigest) + ", " +
                            (corrected ? "a corrected copy" : "as the repository ships it")},
      {"Measured by",
       runtimeVersion.empty() ? std::string(kDash) : "Optimize " + std::string(runtimeVersion)},
  };
}

std::string SuggestionLine(std::optional<int64_t> everyRow,
                           const std::optional<trainer::P99Limit>& p99, std::string_view unit) {
  std::string out = everyRow ? Sprintf("%d for every %s", *everyRow, unit)
                             : "no common limit covers every " + std::string(unit);
  out += "; ";
  out += p99 ? Sprintf("%d at p99, with %d %s(s) over", p99->MaxSeqLength, p99->RowsOver, unit)
             : "no common limit covers p99";
  return out;
}

std::string AnalysisStatusLabel(std::string_view status, const printer::Styles& styles) {
  std::string phase = status == "done"     ? "COMPLETED"
                      : status == "failed" ? "FAILED"
                                           : text::ToUpper(status);
  return styles.Phase(phase, Sentence(status));
}

std::string OneLine(std::string_view text, int limit) {
  std::string out;
  bool gap = false;
  for (size_t i = 0; i < text.size();) {
    text::DecodedRune r = text::DecodeRune(text.substr(i));
    if (text::IsSpaceRune(r.rune)) {
      gap = true;
    } else {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(text.substr(i, r.size));
    }
    i += r.size;
  }
  if (limit < 0 || text::RuneCount(out) <= static_cast<size_t>(limit)) return out;
  std::string cut(text::PrefixRunes(out, static_cast<size_t>(limit)));
  while (!cut.empty() && cut.back() == ' ') cut.pop_back();
  return cut + "\u2026";
}

std::string SourceSnapshotLine(const printer::Styles& styles,
                               const trainer::SourceSnapshot& snapshot) {
  std::string out = styles.Reference(ShortID(snapshot.SnapshotID));
  if (snapshot.EngineStep) out += Sprintf(", engine step %d", *snapshot.EngineStep);
  out += Sprintf(", run step %d", snapshot.RunStep);
  if (snapshot.Epoch) out += Sprintf(", the end of epoch %d", *snapshot.Epoch);
  if (!snapshot.EngineStep) return out + "; the trainer could not read the snapshot";
  if (std::string swept = SweptCell(snapshot.Removed); !swept.empty()) out += "; swept " + swept;
  return out;
}

std::vector<LabelledText> BaseRows(std::string_view revision, std::string_view repository) {
  if (!revision.empty() && !repository.empty() && !text::EqualFoldASCII(revision, repository)) {
    return {{"Base model", std::string(repository)}, {"Base version", std::string(revision)}};
  }
  if (!repository.empty()) return {{"Base model", std::string(repository)}};
  return {{"Base model", revision.empty() ? std::string(kDash) : std::string(revision)}};
}

}  // namespace vexa::optimize::cells
