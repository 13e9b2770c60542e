// What people bring to a topic: its notes (notes.md) and materials (materials.md), read for the
// views, with each material's state worked out (is the attached file or the code base really
// there), and the numbers the next note or material takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/records/inputs.h"

namespace vexa::companion::specify {

struct NoteView {
  std::string id;
  std::string topic;
  std::string text;
  std::string by;
  std::string date;
};

struct MaterialView {
  std::string id;
  std::string topic;
  std::string name;
  std::string kind;  // lower case
  std::string location;
  std::vector<std::string> feeds;
  std::string status;  // lower case; "not-read" when not given
  std::string state;   // the status, or "unreachable" when the file or code base is not there
  std::optional<bool> present;  // only for files and code bases
  std::string file;             // an attached file's path from the project folder
  std::string by;
  std::string date;
  std::string note;
  std::vector<std::string> citedBy;  // finding IDs, in record ID order
  std::string problem;
};

struct Inputs {
  std::vector<NoteView> notes;
  std::vector<MaterialView> materials;
};

// The notes and materials of the topic in `topicDir`, in file order; every citedBy empty.
Inputs readInputs(const std::string& root, std::string_view topicID, const std::string& topicDir);

// The view of one parsed material line of the topic `topicID` of the project `root`.
MaterialView materialView(const std::string& root, std::string_view topicID,
                          const records::MaterialRecord& record);

// Whether a material's location is an absolute path, of this system or another (C:\..., C:/...).
bool absolutePath(std::string_view location);

// The ID of a note or material line, if the line is one.
std::optional<std::string> noteID(std::string_view line);
std::optional<std::string> materialID(std::string_view line);

using IDOf = std::optional<std::string> (*)(std::string_view line);

// One more than the highest number of an ID of `lines` that `idOf` recognises and that begins
// with `prefix` ("N-PAY-"). Refused when the highest number leaves no next one.
Result<int64_t> nextNumber(const records::Lines& lines, std::string_view prefix, IDOf idOf);

// The highest number of a material ID under `prefix` mentioned in the Markdown files directly
// in `folder`; 0 when none.
int64_t highestNamed(const std::string& folder, std::string_view prefix);

// The numbers of a topic's next note and next material, given the lines of its notes.md or
// materials.md. A material also skips every number still mentioned in the topic's Markdown files,
// so that a number cited as evidence after its line was removed is never given again.
Result<int64_t> nextNoteNumber(const records::Lines& notes, std::string_view code);
Result<int64_t> nextMaterialNumber(const records::Lines& materials, const std::string& topicDir,
                                   std::string_view code);

}  // namespace vexa::companion::specify
