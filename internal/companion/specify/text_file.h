// Editing Markdown files that people and agents also edit by hand: a file is read into a list
// of lines, only the lines concerned are changed or inserted, and the file is put back whole
// through a temporary file and a rename, so every other byte (line ends included) stays as it
// was and a reader never sees half a file. Also the path rules every discovery writer uses.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"

namespace vexa::companion::specify {

// A file held in memory for one request's edit.
struct textFile {
  std::string path;                // written back to this path, as the caller gave it
  std::vector<std::string> lines;  // content split at every LF; a line keeps its CR
  bool crlf = false;               // the content held a CR LF: new lines get a CR too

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
  Result<void> replaceFile() const;
};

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
// The folder of a topic that exists (404 "no topic '%s'" otherwise).
Result<std::string> topicFolder(const std::string& project, const std::string& topic);
// A record file of a topic, read; 404 "topic '%s' has no %s" when it is missing.
Result<textFile> topicRecordFile(const std::string& project, const std::string& topic,
                                 const std::vector<std::string>& parts);

}  // namespace vexa::companion::specify
