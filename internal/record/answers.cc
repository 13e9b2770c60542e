// A person's approvals and declines of what a station made: the spec, the tasks, a Review
// deviation, or (declined) an exit condition's sign-off at Conform.
#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/record/ideas.h"
#include "internal/record/sendback.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {
namespace answers_impl {

using store::Refuse;

bool Deviation(std::string_view what) {
  if (what.size() < 5 || what.substr(0, 4) != "DEV-" || what[4] < '1' || what[4] > '9') return false;
  return std::all_of(what.begin() + 4, what.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The station where `what` is answered; "" when it is nothing a person approves.
std::string StationOf(std::string_view what, bool decline) {
  if (what == "spec") return "specify";
  if (what == "tasks") return "tasks";
  if (Deviation(what)) return "review";
  return decline && !what.empty() ? "conform" : "";
}

Result<Event> Record(const std::string& root, std::string_view id, std::string_view what, std::string_view note,
                     const Person& p, Time t, bool decline) {
  std::string station = StationOf(what, decline);
  if (station.empty()) {
    return Refuse(400, "", Sprintf("approve the spec, the tasks or a deviation (DEV-1), not %q", what));
  }
  if (p.source == "daemon" || p.login == store::kDaemonLogin) {
    return Refuse(403, "", Sprintf("the daemon answers nothing; a person approves or declines %s", what));
  }
  t = std::chrono::floor<std::chrono::seconds>(t);
  VEXA_TRY(bool enforced, Enforced(root, ""));
  Event e;
  e.at = t;
  e.by = Person{p.login, p.source, ""};
  e.kind = decline ? "declined" : "approved";
  e.note = std::string(text::TrimSpace(note));
  if (station == "review") {
    e.what = "deviation";
    e.ref = std::string(what);
  } else {
    e.what = std::string(what);
  }
  VEXA_CHECK(store::withIdeaLock(root, id, [&]() -> Result<void> {
    VEXA_TRY(ForWrite w, readForWrite(root, id));
    if (w.idea.paused) {
      return Refuse(409, "paused", Sprintf("idea %s is paused", id), Sprintf("vexa specify idea resume %s", id));
    }
    if (enforced) {
      Person owner = w.idea.ownerAt(t);
      if (!p.Is(owner.login)) {
        return Refuse(403, "not-owner",
                      Sprintf("in Enforced mode only the owner of idea %s, %s, answers its %s", id, owner.login, what),
                      "ask the idea's owner");
      }
    }
    if (StationIndex(station) > atIndex(w.visits)) {
      return Refuse(409, "", Sprintf("idea %s has not reached %s", id, station));
    }
    const Visit* v = latestAt(w.visits, station);
    if (v == nullptr || v->Runs.empty()) {
      return Refuse(409, "", Sprintf("the %s of idea %s cannot be answered: no run has been made at %s", what, id,
                                     station));
    }
    for (const auto& r : v->Runs) {
      if (!r.ended()) {
        return Refuse(409, "too-early",
                      Sprintf("the %s of idea %s cannot be answered yet: run %s is still open at %s", what, id, r.id,
                              station),
                      Sprintf("wait for it to end, or stop it: vexa specify run close --run %s --outcome stopped", r.id));
      }
    }
    Time ok = v->okEnd();
    if (ok == Time{}) {
      return Refuse(409, "", Sprintf("the %s of idea %s cannot be answered: no run at %s has ended ok", what, id,
                                     station));
    }
    if (t < ok) {
      return Refuse(409, "",
                    Sprintf("an answer to the %s of idea %s at %s would come before the end of the run that made it, "
                            "which ended at %s",
                            what, id, FormatRFC3339(t), FormatRFC3339(ok)));
    }
    return appendEvent(root, id, v->Seq, v->Station, e);
  }));
  return e;
}

}  // namespace answers_impl

Result<Event> Approve(const std::string& root, std::string_view id, std::string_view what, std::string_view note,
                      const Person& p, Time t) {
  return answers_impl::Record(root, id, what, note, p, t, false);
}

Result<Event> Decline(const std::string& root, std::string_view id, std::string_view what, std::string_view note,
                      const Person& p, Time t) {
  if (text::TrimSpace(note).empty()) return store::Refuse(400, "", "a decline says why");
  return answers_impl::Record(root, id, what, note, p, t, true);
}

}  // namespace vexa::record
