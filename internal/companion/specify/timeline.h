// When each step of a spec's flow happened, from constitution to shipping, dated from evidence
// already in the project: the git history of what each step produces (one git call for all the
// paths), file times where there is no history, the clarification sessions written into the
// spec, the build run records of coding-agent runs and its status.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/result.h"
#include "internal/companion/specify/api.h"
#include "internal/companion/specify/discovery.h"

namespace vexa::json {
class Writer;
}

namespace vexa::companion::specify {

struct TimelineStep {
  // constitution, specify, clarify, plan, tasks, implement, review, docs or ship
  std::string Step;
  std::string At;        // RFC 3339 in UTC, a day at midnight, or a build record's own text
  std::string By;        // the author of the dating commit
  std::string Artifact;  // the project-relative path that dates the step
  std::string commit;    // the short hash of the dating commit; not sent
};
void WriteJSON(json::Writer& w, const TimelineStep& v);

// The paths a spec's steps are dated from.
struct TimelineFiles {
  std::string constitution;  // empty when there is none
  std::string spec;
  std::string folder;  // specs/<id>/
  bool review = false;
  bool docs = false;
  std::vector<std::string> all;
};
TimelineFiles timelineFilesOf(const DiscoveryData& d, const SpecData& spec);

// What a build run record says of its run.
struct BuildRecord {
  std::string command, startedAt, endedAt;
};
std::vector<BuildRecord> buildRecords(const DiscoveryData& d, const std::string& spec);
// The latest end (or start, without an end) of the records whose command holds `word`.
std::string latestEnd(const std::vector<BuildRecord>& records, std::string_view word);
// The later of two RFC 3339 times, one of the two texts unchanged: a valid time wins over an
// invalid one, and of two equal times the second.
std::string laterOf(const std::string& a, const std::string& b);

// The oldest and newest commit of each path, from one `git log` through the safe git runner
// with a 10 second deadline; empty on any failure.
History commitHistory(const std::string& root, const std::vector<std::string>& paths);
using HistoryReader =
    std::function<History(const std::string& root, const std::vector<std::string>& paths)>;
// Fills d.commits with the history of every listed spec's paths, in one call of `reader`.
void readAllCommits(DiscoveryData& d, const HistoryReader& reader);

// The dated steps of one spec; 404 "no spec '%s'" when it is not listed.
Result<std::vector<TimelineStep>> timelineSteps(const DiscoveryData& d, const std::string& spec);
// {"steps": [...]}.
Result<Value> timeline(const DiscoveryData& d, const std::string& spec);

}  // namespace vexa::companion::specify
