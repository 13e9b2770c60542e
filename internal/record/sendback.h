// What people add to an idea's visits: answers, more words, observations after the ship, and
// send-backs that reopen an earlier station (superseding the visits in between and opening a new
// visit there), with the refusals a send-back meets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/record/derived.h"
#include "internal/record/visits.h"

namespace vexa::record {

struct SentBack {
  int64_t reopenedSeq = 0;
  std::string reopenedStation;
  std::vector<int64_t> superseded;
  std::vector<std::string> stale;
  std::vector<std::string> clearedApprovals;
  Event event;
  std::string JSON() const;
};

// An agent's send-back as a closed run reports it.
struct ClosedSendBack {
  std::string decision;
  std::string to;
  bool applied = false;
  std::string reason;
  void Write(json::Writer& w) const;
};

struct SendBackReason {
  std::string from;
  std::string reason;
  Person by;
  Time at{};
};

// The stations joined by ", ", as refusals list them.
std::string stationList();

Result<Event> Answer(const std::string& root, std::string_view id, std::string_view station, Event e);
Result<Event> AddWords(const std::string& root, std::string_view id, std::string_view words, Time t,
                       const Person& p);
Result<Event> Observe(const std::string& root, std::string_view id, std::string_view text,
                      std::string_view ref, const Person& p, Time t);
// A person's approval of the spec ("spec"), the tasks ("tasks") or a Review deviation ("DEV-n"),
// recorded at the station that made it once a run there has ended ok. Decline takes the same,
// or an exit condition's id (a sign-off declined at Conform), and needs a note.
Result<Event> Approve(const std::string& root, std::string_view id, std::string_view what, std::string_view note,
                      const Person& p, Time t);
Result<Event> Decline(const std::string& root, std::string_view id, std::string_view what, std::string_view note,
                      const Person& p, Time t);
// A person's send-back.
Result<SentBack> SendBack(const std::string& root, std::string_view id, std::string_view target,
                          std::string_view reason, const Person& p, Time t);
// The send-back itself; the caller holds the idea's lock and cut the time to whole seconds.
// `decision` names the agent decision behind it, empty for a person's.
Result<SentBack> sendBackHeld(const std::string& root, std::string_view id, std::string_view target,
                              std::string_view reason, bool enforced, const Person& sender, Time t,
                              std::string_view decision);
// The refusal a send-back would meet now, or none; reads only.
std::optional<Error> sendBackRefusal(const std::string& root, const Idea& idea, const std::vector<Visit>& visits,
                                     std::string_view target, std::string_view decision, Time t);
// Why the visit holding `run` was reopened, when a send-back opened it.
std::optional<SendBackReason> SentBackTo(const Derived& d, std::string_view run);

}  // namespace vexa::record
