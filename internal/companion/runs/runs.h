// The run records of a project's evaluation and red-team campaigns under .vexa/runs/: the
// names the tooling writes them by, the listing with what git has committed, and the shown
// paths and git queries the listings share.
//
//   VEXA_TRY(auto names, runs::Names(project, runs::Kinds()));
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/base/timefmt.h"

namespace vexa::companion::runs {

// The kinds of run, in the order they are walked: "evals", "redteam".
const std::vector<std::string>& Kinds();
bool IsKind(std::string_view kind);

// A campaign folder name: 1 to 128 of a-z, 0-9 and "-", not starting with "-".
bool IsCampaign(std::string_view name);
// A run file name: YYYYMMDDTHHMMSSZ, an optional "-<n>" (1 to 999999999, no leading zero)
// and ".json".
bool IsRunFile(std::string_view name);

// The start stamp (YYYYMMDDTHHMMSSZ) and sequence (the suffix, 1 without one) of a run file.
struct StartStamp {
  std::string stamp;
  int64_t seq = 1;
};
// Fails with "<name quoted> is not a run file" for a name that is not one.
Result<StartStamp> StartOrder(std::string_view file);

// An instant written YYYY-MM-DDTHH:MM:SS.fffffffffZ in UTC, always nine fraction digits, so
// that comparing the texts compares the instants.
std::string SortText(UnixTime t);
// The sort text of a start stamp; a stamp that is no real date and time gives the zero
// instant, 0001-01-01T00:00:00.000000000Z, which sorts as the oldest.
std::string StampSortText(std::string_view stamp);

struct Name {
  std::string Kind, Campaign, File;
};

// One row of a listing. `run` and `panels` are raw JSON texts ("null" when absent).
struct Summary {
  std::string campaign, file;
  bool committed = false;
  std::string run = "null", panels = "null";
  std::string path;
  // Not shown: how rows are ordered, and which kind a row is of.
  std::string startedAt;
  int64_t seq = 0;
  std::string kind;
};

// One file a listing cannot read.
struct Unreadable {
  std::string campaign, file, error;
};

// Newest first by sort text, then the greater seq; equal rows keep their order.
void SortRuns(std::vector<Summary>& rows);

// Every run record of `kinds` in listing order; a missing kind folder is skipped, other
// folder read errors fail the call.
Result<std::vector<Name>> Names(const std::string& project, const std::vector<std::string>& kinds);

// The records of one kind with their committed flags, `run` and `panels` read; a record that
// cannot be read or decoded is an Unreadable row. `git_error` is set when git failed.
struct Listing {
  std::vector<Summary> runs;
  std::vector<Unreadable> unreadable;
  std::optional<std::string> git_error;
};
Result<Listing> Recorded(const std::string& project, const std::string& kind);

// The "<campaign>/<file>" entries of a kind that git has committed, or the git error.
struct Tracked {
  std::set<std::string> files;
  std::optional<std::string> git_error;
};
Tracked TrackedRuns(const std::string& project, const std::string& kind);

// Git in `folder` through the safe runner, bounded to 10 seconds.
Result<std::string> GitOutput(const std::string& folder, const std::vector<std::string>& args);

// A path as the console shows it: relative to the project with "/" when it lies within it,
// else unchanged.
std::string WrittenTo(const std::string& project, const std::string& path);

}  // namespace vexa::companion::runs
