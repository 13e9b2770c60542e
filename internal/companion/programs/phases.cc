// Phase states of a cycle: finding the open cycle and a phase of it for a change, opening the
// next phase with fresh drafts of its work records, edits of an open phase's work, the owner's
// reopening, the reads of a phase and of one member's record, and who counts as whom.
#include <algorithm>

#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/companion/programs/cycles.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::programs {

bool containsFold(const std::vector<std::string>& list, std::string_view login) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& x) { return text::EqualFold(x, login); });
}

bool overlapFold(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::any_of(a.begin(), a.end(), [&](const std::string& x) { return containsFold(b, x); });
}

std::vector<std::string> people(const std::vector<Setup>& setups, const std::string& login, Time t) {
  std::vector<std::string> out = {login};
  if (setups.empty()) return out;
  for (const Role& role : setups.back().roles) {
    std::optional<Acting> a = ActsAs(setups, role.id, login, t);
    if (a && a->as == "delegate" && !containsFold(out, a->forWhom.login)) out.push_back(a->forWhom.login);
  }
  return out;
}

Result<void> requireNamed(const std::vector<Setup>& setups, const std::string& login, Time t,
                          std::string_view what) {
  if (!setups.empty()) {
    for (const Role& role : setups.back().roles) {
      if (ActsAs(setups, role.id, login, t)) return Ok();
    }
  }
  return Refuse(403, "not-role-holder", Sprintf("%s holds none of the program's roles, so cannot %s", login, what),
                "a holder or delegate of one of the program's roles does this; the Roles screen names them");
}

namespace {

Error noPhase(const std::string& phase) {
  return Refuse(404, "no-phase",
                Sprintf("a cycle has no phase '%s'; the phases are %s", phase, text::Join(kPhaseOrder, ", ")));
}

std::optional<size_t> indexOf(const cycleFile& c, const std::string& phase) {
  for (size_t i = 0; i < c.phases.size(); ++i) {
    if (c.phases[i].phase == phase) return i;
  }
  return std::nullopt;
}

const Output* outputOf(const Phase& p, const std::string& record, const std::string& key) {
  for (const Output& o : p.outputs) {
    if (o.record == record && o.key == key) return &o;
  }
  return nullptr;
}

void event(Phase& p, const char* what, const Stamp& st) { p.history.push_back({what, st.by, st.at}); }

}  // namespace

Result<openedCycle> openCycle(const std::string& program, const std::string& number, const std::string& phase,
                              const loaded& l) {
  if (l.p.state != "active") {
    return Refuse(409, "not-active", Sprintf("program '%s' is %s", program, l.p.state));
  }
  VEXA_TRY(std::vector<cycleFile> all, cycles(l.f));
  VEXA_TRY(cycleFile c, cycleNamed(all, program, number));
  if (c.closed) {
    return Refuse(409, "cycle-closed", Sprintf("cycle %s of program '%s' is closed", number, program),
                  "start a new cycle");
  }
  std::optional<size_t> i = indexOf(c, phase);
  if (!i) return noPhase(phase);
  return openedCycle{std::move(c), *i};
}

Result<void> openPhase(const folder& f, cycleFile& c, Phase& p, const Stamp& st) {
  p.state = "open";
  p.signatures.clear();
  p.rule.reset();
  p.locked.reset();
  p.from = 0;
  // A phase set back to waiting while open still holds its unfrozen work, and who wrote it.
  bool unfrozen = std::any_of(p.outputs.begin(), p.outputs.end(), [](const Output& o) { return !o.frozen; });
  if (!unfrozen) p.authors.clear();
  event(p, "opened", st);
  std::optional<memberKind> kind = memberRecords(p.phase);
  if (!kind || !kind->draft) return Ok();
  std::vector<std::string> keys;
  if (p.phase == "assess") keys.push_back("program");
  keys.insert(keys.end(), c.members.begin(), c.members.end());
  std::vector<Output> outputs;
  for (const std::string& key : keys) {
    const Output* q = outputOf(p, kind->record, key);
    int64_t from = q ? q->version : 0;
    int64_t to = 0;
    if (q && !q->frozen) {
      to = q->version;
    } else {
      VEXA_TRY(to, nextVersion(f, kind->record, key));
    }
    // Each version is on disk before the cycle record that names it.
    VEXA_CHECK(kind->draft(f, c, key, from, to));
    outputs.push_back({kind->record, key, to, false});
  }
  p.outputs = std::move(outputs);
  return Ok();
}

Result<void> openNext(const loaded& l, cycleFile& c, const Stamp& st) {
  for (Phase& p : c.phases) {
    if (p.state == "locked" || p.state == "carried") continue;
    if (p.state == "waiting") VEXA_CHECK(openPhase(l.f, c, p, st));
    break;
  }
  return writeCycle(l.f, c);
}

Result<Answer> phaseChange(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r,
                           const std::string& program, const std::string& number, const std::string& phase,
                           const PhaseChangeFn& work) {
  jsonhttp::Members none;
  VEXA_CHECK(decode(w, r, none));
  cycleFile written;
  VEXA_TRY(loaded after, change(api, program, [&](const loaded& l, const Stamp& st) -> Result<void> {
    VEXA_TRY(openedCycle o, openCycle(program, number, phase, l));
    VEXA_CHECK(work(l, st, o));
    written = std::move(o.cycle);
    return Ok();
  }));
  VEXA_TRY(std::string view, cycleOf(api, after, written));
  return Answer{.status = 200, .json = std::move(view)};
}

Result<Answer> reopenPhase(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r,
                           const std::string& program, const std::string& number, const std::string& phase) {
  auto work = [&](const loaded& l, const Stamp& st, openedCycle& o) -> Result<void> {
    VEXA_CHECK(requireOwner(l.setups, st.by, st.at, "reopen a phase"));
    Phase& p = o.phase();
    if (p.state != "locked" && p.state != "carried") {
      return Refuse(409, "phase-not-locked",
                    Sprintf("%s is %s; only a locked or carried phase is reopened", phase, p.state));
    }
    int64_t reopened = std::count_if(p.history.begin(), p.history.end(),
                                     [](const PhaseEvent& e) { return e.event == "reopened"; });
    if (reopened >= kMaxReopenings) {
      return Refuse(409, "too-large",
                    Sprintf("the owner has reopened %s %d times in this cycle, the most it records", phase,
                            static_cast<int64_t>(kMaxReopenings)),
                    "abandon the cycle and start another");
    }
    for (size_t i = o.index + 1; i < o.cycle.phases.size(); ++i) {
      Phase& later = o.cycle.phases[i];
      if (later.state == "waiting") continue;
      later.state = "waiting";
      later.signatures.clear();
      later.rule.reset();
      later.locked.reset();
      later.from = 0;
      event(later, "waiting", st);
    }
    event(p, "reopened", st);
    VEXA_CHECK(openPhase(l.f, o.cycle, p, st));
    return writeCycle(l.f, o.cycle);
  };
  return phaseChange(api, w, r, program, number, phase, work);
}

Result<edited> editPhase(const API::Impl& api, const std::string& program, const std::string& number,
                         const std::string& phase, const EditFn& work) {
  cycleFile written;
  VEXA_TRY(loaded after, change(api, program, [&](const loaded& l, const Stamp& st) -> Result<void> {
    VEXA_TRY(openedCycle o, openCycle(program, number, phase, l));
    VEXA_CHECK(requireNamed(l.setups, st.by, st.at, "change the cycle's work"));
    Phase& p = o.phase();
    if (p.state != "open") {
      return Refuse(409, "phase-not-open", Sprintf("%s is %s; it takes changes while it is open", phase, p.state),
                    p.state == "waiting" ? "lock the phases before it first" : "reopen it to change it");
    }
    staged work_files;
    VEXA_CHECK(work(l, o.cycle, p, st, work_files));
    // Any edit drops the signatures gathered toward the lock: they were given over other work.
    p.signatures.clear();
    p.rule.reset();
    for (const std::string& who : people(l.setups, st.by, st.at)) {
      if (!containsFold(p.authors, who)) p.authors.push_back(who);
    }
    staged all;
    all.first = std::move(work_files.first);
    VEXA_CHECK(all.addCycle(o.cycle));
    for (stagedFile& f : work_files.files) all.files.push_back(std::move(f));
    VEXA_CHECK(flushThen(l.f, all));
    written = std::move(o.cycle);
    return Ok();
  }));
  return edited{std::move(after), std::move(written)};
}

Result<edited> edit(const API::Impl& api, const std::string& program, const std::string& number,
                    const std::string& phase, const std::string& member, const MemberEditFn& work) {
  return editPhase(api, program, number, phase,
                   [&](const loaded& l, cycleFile& c, Phase& p, const Stamp&, staged& s) -> Result<void> {
                     std::optional<memberKind> kind = memberRecords(phase);
                     const Output* o = kind ? outputOf(p, kind->record, member) : nullptr;
                     if (o == nullptr) {
                       return Refuse(404, "no-member",
                                     Sprintf("cycle %s issues no bundle for member '%s'", number, member));
                     }
                     Output copy = *o;
                     return work(l, c, copy, s);
                   });
}

Result<phaseRead> readPhase(const API::Impl& api, const std::string& program, const std::string& number,
                            const std::string& phase) {
  VEXA_TRY(loaded l, loadedProgram(api, program));
  VEXA_TRY(std::vector<cycleFile> all, cycles(l.f));
  VEXA_TRY(cycleFile c, cycleNamed(all, program, number));
  std::optional<size_t> i = indexOf(c, phase);
  if (!i) return noPhase(phase);
  Phase p = c.phases[*i];
  if (p.state == "waiting") {
    return Refuse(409, "phase-not-open", Sprintf("%s of cycle %s is waiting for the phases before it", phase, number),
                  "lock the phases before it first");
  }
  return phaseRead{std::move(l), std::move(c), std::move(p)};
}

Result<Output> readMember(const API::Impl& api, const std::string& program, const std::string& number,
                          const std::string& phase, const std::string& member,
                          const std::function<Result<void>(const yaml::Node&)>& decode, phaseRead* read) {
  VEXA_TRY(phaseRead got, readPhase(api, program, number, phase));
  std::optional<memberKind> kind = memberRecords(phase);
  const Output* o = kind ? outputOf(got.phase, kind->record, member) : nullptr;
  if (o == nullptr) {
    return Refuse(404, "no-member", Sprintf("cycle %s of program '%s' holds no %s for member '%s'", number, program,
                                            kind ? kind->record : std::string(), member));
  }
  Output out = *o;
  VEXA_CHECK(readRecord(got.program.f, decode, out.record, out.key, out.version));
  if (read != nullptr) *read = std::move(got);
  return out;
}

}  // namespace vexa::companion::programs
