// The catalogue of a project's shipped screens in `.vexa/screens/`: per screen a record
// "<id>.json" (title, what uses it, how many designs shipped and their history) and beside it
// "<id>.html", the HTML of its latest design. Only plain files in plain folders are read or
// written there: a link, or anything else where a file or folder is expected, is refused and
// never followed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace vexa::screens {

// Whether `id` names a screen: a lower-case letter or digit, then at most 63 lower-case
// letters, digits or hyphens. Mocks and review gates refer to screens by such IDs.
bool ValidID(std::string_view id);

inline constexpr std::string_view kSchema = "vexa.screen/v1";
inline constexpr size_t kRecordBound = 65536;    // a record file, its final line feed included
inline constexpr size_t kMockBound = 4194304;    // a design file that HasMock reports
inline constexpr size_t kMaxScreens = 1000;      // records Read takes

// One shipped design.
struct Shipped {
  int64_t version = 0;     // the screen's version this design made
  std::string idea;        // the idea that shipped it
  std::string title;       // that idea's title
  std::string change;      // the mock's change ("new", "changes", ...)
  std::string about;       // what the design changed
  std::string shipped_at;  // RFC 3339
  std::string mock;        // project-relative path of the idea's mock file that shipped
};

struct Screen {
  std::string schema;
  std::string screen;   // the id; equals the file's name less ".json"
  std::string title;
  std::string used_by;
  int64_t version = 0;  // designs shipped so far
  std::vector<Shipped> history;  // oldest first

  // The latest design kept, none when the history is empty.
  std::optional<Shipped> Last() const;
};

// A file of the catalogue that could not be taken.
struct Damaged {
  std::string file;    // ".vexa/screens/<name>"
  std::string reason;
};

struct Set {
  std::vector<Screen> screens;  // by usedBy, then title, then id
  std::vector<Damaged> damaged;
  std::string cut;  // a note when only part of the catalogue was read
};

// The catalogue; a project without `.vexa/screens` gives an empty set. One bad record never
// fails the read: it is listed in `damaged`.
Result<Set> Read(const std::string& project);
// One screen; none when the id is not a screen id or there is no such record.
Result<std::optional<Screen>> ReadOne(const std::string& project, std::string_view id);
// Whether the screen's design file is there: a plain file of at most kMockBound bytes.
bool HasMock(const std::string& project, std::string_view id);
// The design file's path relative to the project (".vexa/screens/<id>.html").
std::string MockFile(std::string_view id);
// Writes the design and then the record (schema set here). Old designs but the first are
// dropped from the history until the record fits its bound.
Result<void> Write(const std::string& project, std::string_view html, Screen screen);
// Removes the record and then the design; a screen that is not there is no error.
Result<void> Remove(const std::string& project, std::string_view id);

// The record's file text: JSON with two-space indentation, HTML characters escaped, a final
// line feed.
Result<std::string> Encode(const Screen& s);

}  // namespace vexa::screens
