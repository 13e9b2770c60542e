// The project's service makeup before an idea changed anything and at its ship, each kept as
// one event of the idea, so that the follow can later tell which deployed service carries the
// change. A snapshot that cannot be taken is still recorded, as a note that says why.
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/record/follow.h"
#include "internal/record/runstore.h"
#include "internal/record/ship.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {
namespace makeup_before_impl {

int64_t FactBytes(const makeup::Facts& facts) {
  int64_t n = 0;
  for (const auto& f : facts) n += static_cast<int64_t>(f.size());
  return n;
}

Event MakeupEvent(Time at, const Person& by, std::string what) {
  Event e;
  e.at = at;
  e.by = Person{by.login, by.source, ""};
  e.kind = "makeup";
  e.what = std::move(what);
  return e;
}

Result<makeup::Facts> ReadWith(const MakeupReader& read, const std::string& root) {
  if (!read) return Error("no makeup reader is set");
  return read(root);
}

}  // namespace makeup_before_impl

MakeupReader NoMakeupReader() {
  return [](const std::string&) -> Result<makeup::Facts> {
    return Error("no service makeup reader is part of this build");
  };
}

Result<void> MakeupBefore(const std::string& root, const Started* started, Time now, const MakeupReader& read) {
  using namespace makeup_before_impl;
  if (started == nullptr || started->Station != "implement") return Ok();
  VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, started->Idea));
  for (const auto& v : visits) {
    for (const auto& e : v.Events) {
      if (e.kind == "makeup" && e.what == "before") return Ok();
    }
    if (v.Station != "implement") continue;
    // Only the idea's first Implement run sees the project as it was before the idea.
    for (const auto& r : v.Runs) {
      if (r.id != started->run.id) return Ok();
    }
  }

  const Run& run = started->run;
  Event e = MakeupEvent(now, Person{run.by.login, run.by.source, ""}, "before");
  if (run.commitStart.empty()) {
    e.note = "the run's start commit is not known";
  } else if (auto tree = treeState(root, run.commitStart); !tree.ok()) {
    e.note = "the working tree could not be read: " + tree.error().message();
  } else if (!tree->empty()) {
    e.note = Sprintf("the working tree differs from the run's start commit in %d files", tree->size());
  } else if (auto facts = ReadWith(read, root); !facts.ok()) {
    e.note = "no service's makeup was read: " + facts.error().message();
  } else if (FactBytes(*facts) > kMakeupPayloadMax) {
    e.note = Sprintf("the service's makeup is larger than %d bytes, the most the record keeps", kMakeupPayloadMax);
  } else {
    Makeup payload;
    payload.facts = std::move(*facts);
    VEXA_TRY(e.makeupJSON, encodeMakeup(payload));
  }
  return AppendEventAt(root, started->Idea, started->Seq, started->Station, e);
}

Result<void> Fingerprint(const std::string& root, std::string_view run, Time at, const MakeupReader& read,
                         const Person& by) {
  using namespace makeup_before_impl;
  VEXA_TRY(std::string id, findRun(root, run));
  VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, id));
  const Visit* ship = shipVisit(visits);
  if (ship == nullptr) return store::Refuse(409, "", Sprintf("idea %s was not handed over", id));

  // The last snapshot before the change wins; a payload without facts is a makeup of none.
  std::optional<makeup::Facts> before;
  for (const auto& v : visits) {
    for (const auto& ev : v.Events) {
      if (ev.kind != "makeup" || ev.what != "before" || ev.makeupJSON.empty()) continue;
      auto payload = decodeMakeup(ev.makeupJSON);
      if (payload.ok()) before = payload->facts.value_or(makeup::Facts{});
    }
  }

  Event e = MakeupEvent(at, by, "fingerprint");
  auto now = ReadWith(read, root);
  if (!now.ok()) {
    e.note = "the idea's build was not read: " + now.error().message();
  } else {
    makeup::Fingerprint fp = before ? makeup::Compare(*now, *before) : makeup::WithoutBefore(*now);
    fp.kept = keptOf(fp.kept);
    if (FactBytes(fp.added) + FactBytes(fp.removed) + FactBytes(fp.kept) > kMakeupPayloadMax) {
      e.note = Sprintf("the idea's makeup is larger than %d bytes, the most the record keeps", kMakeupPayloadMax);
    } else {
      Makeup payload;
      payload.fingerprint = std::move(fp);
      VEXA_TRY(e.makeupJSON, encodeMakeup(payload));
    }
  }
  return AppendEventAt(root, id, ship->Seq, ship->Station, e);
}

}  // namespace vexa::record
