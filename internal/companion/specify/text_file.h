// Editing Markdown files that people and agents also edit by hand: a file is read into a list
// of lines, only the lines concerned are changed or inserted, and the file is put back whole
// through a temporary file and a rename, so every other byte (line ends included) stays as it
// was and a reader never sees half a file. Also the path rules every discovery writer uses.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::specify {

// What a file was when it was read, to tell whether someone else changed it since.
struct FileStamp {
  bool exists = false;
  uint64_t dev = 0, ino = 0;
  int64_t size = 0, mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of `path` itself (a link is not followed); a missing file has exists false.
FileStamp stampOf(const std::string& path);

// replaceFile's refusal when the file changed on disk after it was read.
inline constexpr ErrorId kErrChangedMeanwhile{"file changed while it was being written"};

// A file held in memory for one request's edit.
struct textFile {
  std::string path;                // written back to this path, as the caller gave it
  std::vector<std::string> lines;  // content split at every LF; a line keeps its CR
  bool crlf = false;               // the content held a CR LF: new lines get a CR too
  // The project folder the write is confined to: when set, the file is written through
  // folders opened one by one from the project folder without following links, so a link
  // swapped in after the path checks cannot lead the write elsewhere.
  std::string root;
  FileStamp stamp;  // the file as it was read; a file changed since is not replaced

  // Inserts `add` before element `index` (== lines.size() appends after a final text that
  // has no line end, keeping the file without one).
  void insert(size_t index, std::vector<std::string> add);
  // The named "## " section: [start, end) and whether it was found (start -1 when not).
  struct Range {
    long start = -1;
    long end = 0;
    bool found = false;
  };
  Range section(std::string_view name) const;
  // Adds `line` to the named section, replacing a "None: ..." placeholder, or creates the
  // section at the end of the file.
  void addToSection(std::string_view name, const std::string& line);
  // Writes the lines back over `path` keeping its permission bits (0644 for a new file).
  // Refused with 409 kErrChangedMeanwhile when the file on disk is no longer the one read.
  Result<void> replaceFile() const;
};

// Runs `edit` (read the files, change them, replace them) again while a replacement is refused
// because its file changed on disk since the read: at most three runs, then that 409.
template <typename T>
Result<T> redoWhenChanged(const std::function<Result<T>()>& edit) {
  for (int run = 1;; ++run) {
    Result<T> out = edit();
    if (out.ok() || !Is(out.error(), kErrChangedMeanwhile) || run == 3) return out;
  }
}

// The text of a line: the element without one trailing CR.
std::string_view lineText(std::string_view element);

Result<textFile> readTextFile(const std::string& path);
// Whether `line` is the heading "## <name>" (case folded, any "*(...)" remark ignored).
bool sectionHeading(std::string_view line, std::string_view name);

// A record line with fields set (last segment of that key, else placed after the nearest
// earlier field of `order`), removed (first segment of that key) and trailing blanks cut.
// Labels are lower case.
std::string setFields(std::string_view line,
                      const std::vector<std::pair<std::string, std::string>>& set,
                      const std::vector<std::string>& remove,
                      const std::vector<std::string>& order);

// `path` relative to `base`, "/"-separated, lexically; empty when there is none.
std::string rel(const std::string& base, const std::string& path);
// Refuses (400) a path that, through links and by its nearest existing ancestor, leaves the
// project's discovery folder, or a discovery folder that is itself a link leading elsewhere.
Result<void> insideDiscovery(const std::string& project, const std::string& path);
// The folder `folder` (below the project folder `root`) opened from the resolved project folder
// one name at a time without following links; a link or non-folder on the way answers 400 as
// leading outside.
Result<fsutil::DirFd> openFolder(const std::string& root, const std::string& folder);
// The folder of a topic that exists (404 "no topic '%s'" otherwise).
Result<std::string> topicFolder(const std::string& project, const std::string& topic);
// A record file of a topic, read; 404 "topic '%s' has no %s" when it is missing.
Result<textFile> topicRecordFile(const std::string& project, const std::string& topic,
                                 const std::vector<std::string>& parts);

}  // namespace vexa::companion::specify
