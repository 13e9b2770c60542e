// Declaring review gates (or their next version), also from inside a Plan run, and a person's
// approval of a gate's current version. Each adds one entry file under the idea's lock.
#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/record/console_run.h"
#include "internal/record/gates.h"
#include "internal/record/ideas.h"
#include "internal/record/mocks.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {

namespace gatewrites_impl {

constexpr size_t kNoteMax = 2000;

Error unreadableGate(std::string_view idea, const Gate& g) {
  return store::Refuse(409, "", Sprintf("the review gate %s cannot be read: %s", g.id, g.reason.value_or("")),
                       Sprintf("repair the file in .vexa/record/%s/gates/ and commit it", idea));
}

bool sameGate(const Gate& g, const GateEntry& e) {
  return g.phase == e.phase && g.kind == e.reviews && g.what == e.what && g.approver == e.approver &&
         g.artifact.value_or("") == e.artifact && g.screen.value_or("") == e.screen;
}

Time seconds(Time t) { return std::chrono::floor<std::chrono::seconds>(t); }

}  // namespace gatewrites_impl

Result<GateEntry> declaration(const std::string& root, const GateDeclaration& d) {
  if (!ValidGateID(d.gate)) {
    return store::Refuse(400, "",
                         Sprintf("%q cannot name a gate: name it G-<n>, as the plan's Review Gates table does", d.gate));
  }
  GateEntry e;
  e.kind = "declared";
  e.gate = d.gate;
  e.phase = d.phase;
  e.reviews = d.kind;
  e.what = oneLine(d.what);
  e.approver = oneLine(d.approver);
  e.screen = d.screen;
  if (d.kind != "mock") {
    if (d.artifact.empty()) return store::Refuse(400, "", Sprintf("a gate that reviews a %s names its file", d.kind));
    VEXA_TRY(e.artifact, inProject(root, d.artifact));
  } else if (!d.artifact.empty()) {
    return store::Refuse(400, "", "a mock gate names a screen and no file", "name the mock's screen");
  }
  if (auto bad = checkDeclared(e)) return store::Refuse(400, "", *bad);
  return e;
}

Result<Gate> DeclareGate(const std::string& root, std::string_view idea, Time t, const GateDeclaration& d,
                         const Person& by) {
  using namespace gatewrites_impl;
  VEXA_TRY(GateEntry e, declaration(root, d));
  e.at = seconds(t);
  e.by = by;
  Gate out;
  VEXA_CHECK(store::withIdeaLock(root, idea, [&]() -> Result<void> {
    VEXA_TRY(ForWrite checked, readForWrite(root, idea));
    (void)checked;
    VEXA_TRY(std::vector<Gate> gates, ReadGates(root, idea));
    auto it = std::find_if(gates.begin(), gates.end(), [&](const Gate& g) { return g.id == e.gate; });
    if (it == gates.end()) {
      if (gates.size() >= kGatesMax) return store::Refuse(409, "", Sprintf("an idea has at most %d review gates", kGatesMax));
      e.version = 1;
    } else {
      if (it->state == "damaged") return unreadableGate(idea, *it);
      if (sameGate(*it, e)) {
        out = *it;
        return Ok();
      }
      e.version = it->version + 1;
    }
    VEXA_CHECK(writeGateEntry(root, idea, e));
    VEXA_TRY(out, readGate(root, idea, e.gate));
    return Ok();
  }));
  return out;
}

Result<Gate> DeclareRunGate(const std::string& root, const RunGateDeclaration& d) {
  VEXA_CHECK(ConsoleRunOnly(d.consoleRun, d.run));
  VEXA_TRY(std::string idea, findRun(root, d.run));
  if (!d.idea.empty() && d.idea != idea) {
    return store::Refuse(409, "", Sprintf("run %s is idea %s's, not idea %s's", d.run, idea, d.idea));
  }
  VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, idea));
  const Visit* visit = nullptr;
  const Run* run = nullptr;
  for (const auto& v : visits) {
    for (const auto& r : v.Runs) {
      if (run == nullptr && r.id == d.run) {
        visit = &v;
        run = &r;
      }
    }
  }
  if (run == nullptr || run->ended()) return store::Refuse(409, "", Sprintf("run %s is not open", d.run), "open a Plan run");
  if (visit->Station != "plan") {
    return store::Refuse(409, "", Sprintf("only a Plan run declares a review gate; run %s is at %s", d.run, visit->Station));
  }
  if (run->where == "console" && d.consoleRun.empty()) {
    return store::Refuse(409, "console-run", "run " + d.run + " is the console's", "declare the gate from that run");
  }
  return DeclareGate(root, idea, d.at, d.gate, Person{run->by.login, run->by.source, ""});
}

Result<Gate> ApproveGate(const std::string& root, std::string_view idea, std::string_view gateID, int64_t version,
                         const std::optional<std::string>& digest, const GateApprovalInput& a) {
  using namespace gatewrites_impl;
  if (a.by.source == "daemon") {
    return store::Refuse(403, "", Sprintf("the daemon approves no review gate; a person approves %s", gateID));
  }
  if (!ValidGateID(gateID)) {
    return store::Refuse(404, "", Sprintf("idea %s has no review gate %s", idea, gateID));
  }
  if (version < 1) return store::Refuse(400, "", "a version is 1 or more");
  if (digest && !digest->empty() && !sha256Text(*digest)) {
    return store::Refuse(400, "", "a digest is 64 lower-case hexadecimal digits, as the gate's read shows it");
  }
  std::string note(text::TrimSpace(a.note));
  if (note.size() > kNoteMax) return store::Refuse(400, "", Sprintf("an approval's note is at most %d bytes", kNoteMax));
  Gate out;
  VEXA_CHECK(store::withIdeaLock(root, idea, [&]() -> Result<void> {
    VEXA_TRY(ForWrite checked, readForWrite(root, idea));
    (void)checked;
    VEXA_TRY(Gate g, readGate(root, idea, gateID));
    if (g.state == "damaged") return unreadableGate(idea, g);
    if (g.version != version) {
      return store::Refuse(409, "", Sprintf("the review gate %s is at version %d, not %d", gateID, g.version, version),
                           "read the gate again");
    }
    bool mock = g.screen.has_value();
    if (digest) {
      if (mock && !digest->empty()) return store::Refuse(400, "", "a mock gate's approval names no digest");
      if (!mock && digest->empty()) {
        return store::Refuse(400, "", "name the digest of the artifact approved, as the gate's read shows it");
      }
    }
    if (mock && !g.approvable && g.state != "approved") {
      return store::Refuse(409, "",
                           Sprintf("the review gate %s opens when the idea's mock of %s is accepted", gateID, *g.screen),
                           "accept the mock of " + *g.screen);
    }
    if (g.state == "approved") {
      return store::Refuse(409, "", Sprintf("version %d of the review gate %s was approved by %s at %s", g.version, gateID,
                                            g.approved->by.login, FormatRFC3339(g.approved->at)));
    }
    GateEntry e;
    e.kind = "approved";
    e.gate = g.id;
    e.version = g.version;
    e.at = seconds(a.at);
    e.by = a.by;
    e.note = note;
    if (!mock) {
      auto current = artifactDigest(root, *g.artifact);
      if (!current.ok()) {
        return store::Refuse(409, "", Sprintf("the artifact of %s cannot be read: %s", gateID, errText(current.error())),
                             "write the artifact, then approve the gate");
      }
      if (digest && *digest != *current) {
        return store::Refuse(409, "", Sprintf("%s changed since the gate was read", *g.artifact), "read the gate again");
      }
      e.digest = *current;
    }
    VEXA_CHECK(writeGateEntry(root, idea, e));
    VEXA_TRY(out, readGate(root, idea, gateID));
    return Ok();
  }));
  return out;
}

}  // namespace vexa::record
