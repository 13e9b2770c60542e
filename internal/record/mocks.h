// Screen mocks of an idea: the proposals and decisions kept as entry files in the idea's
// `mocks/` folder (each written once, never rewritten) with each proposed HTML file beside
// them, folded on every read into one mock per screen whose state is waiting, accepted or
// sent back against the project's screen of that name; and shipping the accepted mocks into
// the project's screens when the idea is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/exitconditions/record_mocks.h"
#include "internal/record/derived.h"
#include "internal/record/visits.h"

namespace vexa::json {
class Writer;
}  // namespace vexa::json

namespace vexa::record {

inline constexpr std::string_view kMockSchema = "vexa.mock/v1";
// The most entry files read for one idea, and the most bytes of one.
inline constexpr size_t kMockEntriesMax = 2000;
inline constexpr size_t kMockEntryBytes = 65536;
// The most bytes of a mock's HTML file, when proposed and when shipped.
inline constexpr size_t kMockFileBytes = 4194304;

// One entry file: a proposal ("proposed") or a decision ("accepted", "sent-back").
struct MockEntry {
  std::string schema = std::string(kMockSchema);
  std::string kind;
  std::string screen;
  int64_t version = 0;
  Time at{};
  Person by;
  int64_t base = 0;
  std::string change;  // "new", "changes" or "removes"; proposals only
  std::string title;
  std::string usedBy;
  std::string about;
  std::string comment;  // sent-back only
  std::string run;
  std::string agent;
};
// The entry as compact JSON, empty members left out.
Result<std::string> encodeMockEntry(const MockEntry& e);

struct MockDecision {
  std::string kind;
  int64_t version = 0;
  Person by;
  Time at{};
  int64_t against = 0;
  std::string comment;
};

struct MockVersion {
  int64_t version = 0;
  Time proposedAt{};
  Person proposedBy;
  std::string run;
  std::string agent;
  std::string change;
  std::string about;
  std::optional<std::string> file;  // none for a removal
  int64_t drawnAgainst = 0;
  std::vector<MockDecision> decisions;
};

// One screen's mock as read.
struct Mock {
  std::string screen;
  std::string title;
  std::string usedBy;
  std::string change;
  int64_t version = 0;
  std::string about;
  std::optional<std::string> file;
  std::string state;  // "waiting", "accepted" or "sent-back"
  int64_t drawnAgainst = 0;
  int64_t current = 0;
  bool stale = false;
  std::optional<MockDecision> accepted;
  std::optional<MockDecision> sentBack;
  std::vector<MockVersion> versions;
  // Not written: the project's screen carries this idea's latest version already, and when
  // the mock was first proposed.
  bool applied = false;
  Time proposed{};

  void Write(json::Writer& w, bool withVersions) const;
  std::string JSON() const;
};

struct IdeaMocks {
  std::string idea;
  std::string title;
  std::vector<Mock> mocks;  // written without their versions
};
struct MocksUnread {
  std::string idea;
  std::string error;
};
struct MocksListing {
  std::vector<IdeaMocks> ideas;
  std::vector<MocksUnread> unread;
};

struct SentBackMock {
  std::string screen;
  int64_t version = 0;
  std::string comment;
  std::string file;  // empty for a removal
};

// The record path of a mock version's HTML file, ".vexa/record/<idea>/mocks/<screen>.<v>.html".
std::string mockFile(std::string_view idea, std::string_view screen, int64_t version);
// The idea's mocks folder, and whether it is there (as anything).
std::string mocksDir(const std::string& root, std::string_view idea);
bool hasMocksFolder(const std::string& root, std::string_view idea);
// `folder` of the idea after the record-path check; when it exists it must be a real folder,
// never a link. A missing folder is no error.
Result<std::string> ideaSubfolder(const std::string& root, std::string_view idea, const std::string& folder);
// The bytes of the plain file at `path` (never a link, folder or special file), at most
// `limit` of them; readPlainFileAt for the file `name` of the folder `dirfd`.
Result<std::string> readPlainFileUpTo(const std::string& path, size_t limit);
Result<std::string> readPlainFileAt(int dirfd, const std::string& name, size_t limit, const std::string& shown);
// The key of an entry file's name "<key>.<YYYYMMDD>T<HHMMSS>Z-<hex>.json" when `valid` accepts
// it, else "".
std::string entryKey(std::string_view name, bool (*valid)(std::string_view));
// White space runs folded to one blank, none at the ends.
std::string oneLine(std::string_view text);

// The idea's entries in name order; a bad entry damages the whole read.
Result<std::vector<MockEntry>> readMockEntries(const std::string& root, std::string_view idea);
// The idea's mocks, earliest first proposed first; empty without a mocks folder.
Result<std::vector<Mock>> ReadMocks(const std::string& root, std::string_view idea);
Result<Mock> readMock(const std::string& root, std::string_view idea, std::string_view screen);
// The mocks of every idea with a mocks folder that is neither dropped nor shipped (OpenMocks),
// or not dropped (UndroppedMocks); ideas whose mocks cannot be read are listed apart.
Result<MocksListing> OpenMocks(const std::string& root);
Result<MocksListing> UndroppedMocks(const std::string& root);
// The mocks sent back, for Discover to make again.
Result<std::vector<SentBackMock>> SentBackMocks(const std::string& root, std::string_view idea);

// Whether the idea may ship as far as its mocks go: the refusal when a mock no longer fits the
// project's screens or still waits on a person.
Result<void> MocksReady(const std::string& root, std::string_view idea);
// Writes the idea's accepted mocks into the project's screens under the ideas' and the idea's
// locks; the paths written or removed, also those written before a failure.
struct ShipResult {
  std::vector<std::string> paths;
  std::optional<Error> error;
};
ShipResult ShipMocks(const std::string& root, std::string_view idea, Time t);
// The mocks of the project's ideas by discovery topic; the exit-condition engine's
// record-mocks hook (installed from the program's entry).
exitconditions::TopicMocksResult TopicMocks(const std::string& root);

}  // namespace vexa::record
