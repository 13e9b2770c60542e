// Following a shipped idea into production: the follow events of the idea's Ship visit with
// their makeup payload, the follow state derived from them on every read (a state machine with
// a clock that pauses), and reading, appending and answering follow events.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/makeup/makeup.h"
#include "internal/record/visits.h"

namespace vexa::record {

// The payload of "makeup" and "follow" events; every member is left out when empty. A
// service's key is its region, "/" and its name.
struct Makeup {
  std::optional<makeup::Facts> facts;
  std::optional<makeup::Fingerprint> fingerprint;
  std::string environment;
  std::string service;
  std::string region;
  std::optional<Time> firstSeen;
  std::optional<makeup::Assessment> assessment;
  std::vector<makeup::Assessment> candidates;
  std::optional<makeup::Release> release;
  std::map<std::string, makeup::Release> releases;
  std::vector<std::string> unread;
  std::vector<std::string> landed;
  std::vector<std::string> forgotten;
  bool columnsUnread = false;
};
Result<std::string> encodeMakeup(const Makeup& m);
Result<Makeup> decodeMakeup(std::string_view json);

// How a shipped idea is followed.
struct Follow {
  std::string state;  // looking, choose, confirm, not-seen, not-followed, live, gone, stopped
  Time authorizedAt{};
  std::optional<makeup::Fingerprint> fingerprint;
  std::string fingerprintUnread;
  std::string environment;
  std::optional<Time> since;
  std::optional<Time> due;
  std::optional<makeup::Assessment> closest;
  std::vector<makeup::Assessment> candidates;
  std::string service;
  std::string region;
  std::optional<Time> firstSeen;
  std::optional<makeup::Assessment> matched;
  std::optional<Person> chosenBy;
  std::optional<Time> goneAt;
  bool paused = false;
  std::string unreachable;
  std::optional<makeup::Release> release;
  std::optional<Time> needsOwnerSince;

  // Not serialised.
  std::set<std::string> rejected;
  std::vector<makeup::Assessment> passedOver;
  std::chrono::nanoseconds pausedSpan{0};
  std::optional<Time> pauseStart;
  int version = 0;
  std::optional<makeup::Facts> before;
  struct Baseline {
    std::map<std::string, makeup::Release> releases;
    std::set<std::string> unread;
    std::set<std::string> landed;
    std::set<std::string> forgotten;
  };
  std::optional<Baseline> baseline;

  bool HasBaseline() const { return baseline.has_value(); }
  std::optional<makeup::Release> ReleaseBefore(std::string_view region, std::string_view service) const;
  bool Landed(std::string_view region, std::string_view service) const;
  bool BaselineUnread(const std::string& key) const;
  bool Forgotten(const std::string& key) const;
  bool AnyBaselineUnread() const;
  bool AnyForgotten() const;
  std::vector<std::string> UnreadServices() const;
  int Version() const { return version; }
  bool PassedOver(const std::vector<makeup::Assessment>& list) const;
  // The fingerprint to search with, and whether it was recorded at ship.
  std::pair<makeup::Fingerprint, bool> Searched() const;
  bool Ended() const;
  bool NeedsOwner() const;
  bool Rejected(std::string_view region, std::string_view service, int64_t generation) const;
  std::string JSON() const;
};

// The facts whose first word is "component" or "route".
makeup::Facts keptOf(const makeup::Facts& facts);
// The first unsuperseded visit, oldest first, that holds a "shipped" event; null when none.
const Visit* shipVisit(const std::vector<Visit>& visits);
// The latest start of the visit's runs not started after `t`, else `t`.
Time authorizedAt(const Visit& ship, Time t);
// `env` absent: the caller does not say; present and empty: no environment is connected.
std::optional<Follow> deriveFollow(const Visit* ship, const std::optional<std::string>& env, Time now);
// The one line that says where the follow is.
std::string followNow(const Follow& f, Time now);

struct FollowRead {
  std::optional<Follow> follow;
  int64_t seq = 0;
};
Result<FollowRead> ReadFollow(const std::string& root, std::string_view id,
                              const std::optional<std::string>& env, Time now);
using FollowStep = std::function<std::optional<Event>(const Follow&)>;
Result<bool> AppendFollow(const std::string& root, std::string_view id, Time now, const FollowStep& step);
struct FollowAnswer {
  std::string answer;  // choose, confirm, keep-looking, stop
  std::string service;
  std::string region;
  std::optional<makeup::Assessment> assessment;
  std::optional<makeup::Release> release;
  Person by;
};
Result<Event> AnswerFollow(const std::string& root, std::string_view id, Time at, const FollowAnswer& a);

}  // namespace vexa::record
