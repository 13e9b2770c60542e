// Notes and materials of a topic, and the numbering of new ones.
#include "internal/companion/specify/inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "internal/base/format.h"
#include "internal/base/unicode.h"
#include "internal/companion/specify/listing.h"
#include "internal/companion/specify/patterns.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::specify {
namespace {

// The decimal number at the start of `rest`, when there is one that fits.
std::optional<int64_t> numberAtStart(std::string_view rest) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
  if (ec != std::errc() || end == rest.data()) return std::nullopt;
  return v;
}

// Whether `path` names a regular file, without following a final link.
bool regularFileNoFollow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool absolutePath(std::string_view location) {
  if (!location.empty() && location[0] == '/') return true;
  return RE2::PartialMatch(Piece(location), patterns().windowsAbs);
}

MaterialView materialView(const std::string& root, std::string_view topicID,
                          const records::MaterialRecord& record) {
  MaterialView v;
  v.id = record.ID;
  v.topic = std::string(topicID);
  v.name = record.Name;
  v.kind = text::ToLowerUnicode(fieldValue(record.Fields, "kind"));
  v.location = fieldValue(record.Fields, "location");
  v.feeds = record.Feeds();
  v.status = text::ToLowerUnicode(fieldValue(record.Fields, "status"));
  if (v.status.empty()) v.status = "not-read";
  v.by = fieldValue(record.Fields, "by");
  v.date = fieldValue(record.Fields, "date");
  v.note = fieldValue(record.Fields, "note");
  v.problem = record.Problem;
  v.state = v.status;

  if (v.kind == "file") {
    v.present = false;
    if (RE2::FullMatch(Piece(v.location), patterns().attached)) {
      v.file = "discovery/" + v.topic + "/" + v.location;
      v.present = regularFileNoFollow(root + "/" + v.file);
    } else if (v.problem.empty()) {
      v.problem = "an attached file's location is materials/<file>";
    }
  } else if (v.kind == "codebase") {
    // This system has no drive letters: a location that starts with exactly one slash is
    // looked up; drive-letter and network-share forms (written on another system) are absent.
    const std::string& loc = v.location;
    const bool oneSlash = !loc.empty() && loc[0] == '/' && (loc.size() == 1 || loc[1] != '/');
    v.present = oneSlash && fsutil::IsDir(loc);
  }
  if (v.present.has_value() && !*v.present) v.state = "unreachable";
  return v;
}

Inputs readInputs(const std::string& root, std::string_view topicID, const std::string& topicDir) {
  Inputs in;
  if (auto lines = records::readLines(topicDir + "/notes.md")) {
    for (const std::string& line : *lines) {
      auto note = records::ParseNoteLine(line);
      if (!note) continue;
      in.notes.push_back(NoteView{note->ID, std::string(topicID), note->Text,
                                  fieldValue(note->Fields, "by"), fieldValue(note->Fields, "date")});
    }
  }
  if (auto lines = records::readLines(topicDir + "/materials.md")) {
    for (const std::string& line : *lines) {
      auto material = records::ParseMaterialLine(line);
      if (material) in.materials.push_back(materialView(root, topicID, *material));
    }
  }
  return in;
}

std::optional<std::string> noteID(std::string_view line) {
  auto rec = records::ParseNoteLine(line);
  if (!rec) return std::nullopt;
  return rec->ID;
}

std::optional<std::string> materialID(std::string_view line) {
  auto rec = records::ParseMaterialLine(line);
  if (!rec) return std::nullopt;
  return rec->ID;
}

Result<int64_t> nextNumber(const records::Lines& lines, std::string_view prefix, IDOf idOf) {
  int64_t highest = 0;
  for (std::string_view line : lines) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto id = idOf(line);
    if (!id || id->compare(0, prefix.size(), prefix) != 0) continue;
    auto n = numberAtStart(std::string_view(*id).substr(prefix.size()));
    if (n && *n > highest) highest = *n;
  }
  // A hand-written number at the very top of the range leaves no next one; wrapping around
  // would hand out a negative ID.
  if (highest == std::numeric_limits<int64_t>::max()) {
    return Errorf("no free number after %s%d", prefix, highest).WithStatus(409, "conflict");
  }
  return highest + 1;
}

int64_t highestNamed(const std::string& folder, std::string_view prefix) {
  // Only the folder itself is searched; a folder that cannot be listed names nothing.
  std::vector<std::string> names;
  if (auto listed = listFolder(folder); listed.ok()) {
    for (const FolderEntry& e : listed.value()) {
      if (!e.folder && markdownName(e.name)) names.push_back(e.name);
    }
  }
  int64_t highest = 0;
  for (const std::string& name : names) {
    auto lines = records::readLines(folder + "/" + name);
    if (!lines) continue;
    for (const std::string& line : *lines) {
      for (const std::string& id : records::MaterialRefs(line)) {
        if (id.compare(0, prefix.size(), prefix) != 0) continue;
        auto n = numberAtStart(std::string_view(id).substr(prefix.size()));
        if (n && *n > highest) highest = *n;
      }
    }
  }
  return highest;
}

Result<int64_t> nextNoteNumber(const records::Lines& notes, std::string_view code) {
  return nextNumber(notes, "N-" + std::string(code) + "-", noteID);
}

Result<int64_t> nextMaterialNumber(const records::Lines& materials, const std::string& topicDir,
                                   std::string_view code) {
  const std::string prefix = "S-" + std::string(code) + "-";
  VEXA_TRY(int64_t next, nextNumber(materials, prefix, materialID));
  const int64_t named = highestNamed(topicDir, prefix);
  if (named == std::numeric_limits<int64_t>::max()) {
    return Errorf("no free number after %s%d", prefix, named).WithStatus(409, "conflict");
  }
  return std::max(next, named + 1);
}

}  // namespace vexa::companion::specify
