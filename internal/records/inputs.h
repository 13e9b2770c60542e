// The input lines of a discovery topic: notes from people, materials (files, links, code bases,
// databases, competitors, inspirations, people), screen mocks and wishes for missing sources,
// each one bullet line "- [N-PAY-4] text | label: value | ..."; and the start line of a topic
// header, "**Choices**: scan: ... | probes: ...", which records how discovery was started.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/records/lines.h"

namespace vexa::records {

// A note, mock or wish line: its ID, its text (the head of the field list) and its fields.
struct RecordLine {
  std::string ID;
  std::string Text;
  records::Fields Fields;
};

// Note IDs carry the topic code (N-PAY-4); mock IDs may leave it out (M-4).
std::optional<RecordLine> ParseNoteLine(std::string_view line);
std::optional<RecordLine> ParseMockLine(std::string_view line);

struct WantedRecord {
  std::string ID;
  std::string What;
  records::Fields Fields;

  // The IDs the wish would settle, as its `settles` field lists them.
  std::vector<std::string> Settles() const;
};
std::optional<WantedRecord> ParseWantedLine(std::string_view line);

// The words of a material record, in the order messages list them.
const std::vector<std::string>& MaterialKinds();
const std::vector<std::string>& MaterialFeeds();
const std::vector<std::string>& MaterialStatuses();

struct MaterialRecord {
  std::string ID;
  std::string Name;
  records::Fields Fields;
  // The first thing wrong with the record, empty when it is valid. A material with a problem
  // still parses; the views show the problem.
  std::string Problem;

  // What the material feeds: its `feeds` field, or the default of its kind.
  std::vector<std::string> Feeds() const;
};
std::optional<MaterialRecord> ParseMaterialLine(std::string_view line);

// Whether `text` is a plain environment variable name (and does not look like an address): a
// database material names the variable that holds its address, never the address itself.
bool EnvironmentName(std::string_view text);
// Whether `text` looks like an address or a connection string.
bool LooksLikeAddress(std::string_view text);
// The distinct material IDs in `text`, in order of first appearance.
std::vector<std::string> MaterialRefs(std::string_view text);
// Whether `path` is a materials folder two levels below `root` (root/<topic>/materials), where
// attached material files live.
bool IsMaterialsFolder(std::string_view root, std::string_view path);

// How discovery of a topic was started.
struct StartRecord {
  std::string Scan;  // lower case
  std::string SkippedBy;
  std::string SkippedOn;
  // Absent: no probe choice was made; empty: no probes were chosen.
  std::optional<std::vector<std::string>> Probes;
  std::string Web;  // lower case
  std::string WebOn;
};
// The start line of `start`, or the empty text when there is nothing to record.
std::string StartLine(const StartRecord& start);
// The start record of a topic file's header (its lines before the first level 2 heading).
StartRecord ReadStart(const Lines& lines);
bool IsChoicesLine(std::string_view line);

}  // namespace vexa::records
