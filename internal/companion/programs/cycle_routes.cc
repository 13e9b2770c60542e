// The door of review cycles: the routes under /v1/cycles/, the listing of a program's cycles a
// page at a time, the view of one cycle, starting a cycle (carrying Assess and Find forward
// when nothing changed since the last finished cycle) and abandoning one.
#include <algorithm>

#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/companion/programs/cycles.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::programs {

namespace {

constexpr int kDefaultPage = 20;
constexpr int kMostPage = 100;

// Whether the query names `key` at all, even with an empty value.
bool inQuery(const std::string& raw, std::string_view key) {
  for (const std::string& pair : text::Split(raw, "&")) {
    std::string name;
    if (!httpx::QueryUnescape(pair.substr(0, pair.find('=')), &name)) continue;
    if (name == key) return true;
  }
  return false;
}

}  // namespace

Result<loaded> loadedProgram(const API::Impl& api, const std::string& id) {
  VEXA_TRY(std::string dir, lookup(api.opts, id));
  return load(dir, id);
}

Result<cycleFile> cycleNamed(const std::vector<cycleFile>& all, const std::string& program, const std::string& number) {
  std::optional<int64_t> n = parseVersion(number);
  if (!n || *n > static_cast<int64_t>(all.size())) {
    return Refuse(404, "no-cycle", Sprintf("program '%s' has no cycle %s", program, number));
  }
  return all[*n - 1];
}

Result<std::string> cycleOf(const API::Impl& api, const loaded& l, const cycleFile& c) {
  json::Writer w = newWriter();
  w.BeginObject().Key("program").String(l.p.id);
  writeMembers(cycleTable(), w, c);
  w.Key("phases").BeginArray();
  for (const Phase& p : c.phases) {
    w.BeginObject();
    writeMembers(phaseTable(), w, p);
    const std::string lockPoint = phaseLockPoint(p.phase);
    w.Key("lockPoint").String(lockPoint).Key("rule");
    writeWith(ruleTable(), w, p.rule ? *p.rule : ruleFor(lockPoint, l.inForce()));
    w.EndObject();
  }
  w.EndArray().Key("viewer");
  writePerson(w, api.viewer());
  w.EndObject();
  return w.Finish();
}

namespace {

// ---- listing and reading ----

Result<Answer> listCycles(const API::Impl& api, const httpx::Request& r, const std::string& program) {
  auto limit = jsonhttp::Limit(r.QueryValue("limit"), kDefaultPage, kMostPage);
  if (!limit.ok()) return invalid(Sprintf("limit is a whole number from 1 to %d", static_cast<int64_t>(kMostPage)));
  int64_t before = kMaxCycles + 1;
  if (inQuery(r.raw_query, "before")) {
    std::optional<int64_t> b = parseVersion(r.QueryValue("before"));
    if (!b) return invalid("before is a cycle number");
    before = *b;
  }
  VEXA_TRY(loaded l, loadedProgram(api, program));
  VEXA_TRY(std::vector<int64_t> numbers, numbered(l.f, {"cycles"}, ""));
  std::vector<CycleSummary> page;
  int64_t next = 0;
  for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
    if (*it >= before) continue;
    if (page.size() == static_cast<size_t>(*limit)) {
      next = page.back().number;
      break;
    }
    VEXA_TRY(CycleSummary s, summary(l.f, *it));
    page.push_back(std::move(s));
  }
  json::Writer w = newWriter();
  w.BeginObject().Key("program").String(program).Key("cycles").BeginArray();
  for (const CycleSummary& s : page) writeWith(summaryTable(), w, s);
  w.EndArray().Key("next").Int(next).EndObject();
  return answer(w, 200);
}

Result<Answer> getCycle(const API::Impl& api, const std::string& program, const std::string& number) {
  VEXA_TRY(loaded l, loadedProgram(api, program));
  VEXA_TRY(std::vector<cycleFile> all, cycles(l.f));
  VEXA_TRY(cycleFile c, cycleNamed(all, program, number));
  VEXA_TRY(std::string view, cycleOf(api, l, c));
  return Answer{.status = 200, .json = std::move(view)};
}

// ---- starting ----

struct startBody {
  Trigger trigger;
  std::string corpus;
  bool urgent = false;
};

bool isCorpus(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && (i == 0 || (c != '.' && c != '_' && c != '-'))) return false;
  }
  return true;
}

Result<void> validStart(const startBody& b) {
  if (std::find(kTriggerKinds.begin(), kTriggerKinds.end(), b.trigger.kind) == kTriggerKinds.end()) {
    return invalid(Sprintf("trigger.kind is one of %s", text::Join(kTriggerKinds, ", ")));
  }
  if (text::TrimSpace(b.trigger.summary).empty()) return invalid("trigger.summary says what happened");
  VEXA_CHECK(validText("trigger.summary", b.trigger.summary, 2000, true));
  if (!b.trigger.member.empty() && !IsLowerID(b.trigger.member)) return invalid("trigger.member is a member id");
  if (!isCorpus(b.corpus)) {
    return invalid("corpus names the corpus version Find draws on, in letters, digits, '.', '_' and '-'");
  }
  return Ok();
}

Result<std::vector<std::string>> currentMembers(const API::Impl& api, const loaded& l) {
  VEXA_TRY(auto all, readable(api.opts));
  std::vector<std::string> ids;
  for (const memberFile& m : settle(l.members, all.first)) {
    if (m.state == "member" || m.state == "moving") ids.push_back(m.id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool sameContext(const Setup& a, const Setup& b) {
  return a.jurisdictions == b.jurisdictions && a.sectors == b.sectors && a.organizationRoles == b.organizationRoles;
}

std::vector<std::string> changedSince(const cycleFile* earlier, const loaded& l, const cycleFile& now) {
  std::vector<std::string> changed;
  if (earlier == nullptr) return changed;
  if (earlier->members != now.members) changed.push_back("members");
  const int64_t v = earlier->setupVersion;
  if (v < 1 || v > static_cast<int64_t>(l.setups.size()) || !sameContext(l.setups[v - 1], l.inForce())) {
    changed.push_back("context");
  }
  if (earlier->corpus != now.corpus) changed.push_back("corpus");
  return changed;
}

std::vector<Output> frozenOf(const Phase& q) {
  std::vector<Output> out;
  for (const Output& o : q.outputs) {
    if (o.frozen) out.push_back(o);
  }
  return out;
}

void carryOrNot(Phase& p, const cycleFile* earlier, const std::vector<std::string>& changed, const Stamp& st) {
  if (earlier == nullptr) return;
  const Phase* q = earlier->phaseNamed(p.phase);
  if (q == nullptr) return;  // refused before: an earlier record without the phase names
  if (changed.empty() && (q->state == "locked" || q->state == "carried")) {
    p.state = "carried";
    p.from = q->state == "carried" ? q->from : earlier->number;
    p.outputs = q->outputs;
    p.signatures = q->signatures;
    p.rule = q->rule;
    p.locked = q->locked;
    p.history = {{"carried", st.by, st.at}};
    return;
  }
  p.changed = changed;
  p.outputs = frozenOf(*q);
}

using StartCheck = std::function<Result<void>(const loaded&, const std::vector<cycleFile>&)>;

struct begun {
  loaded program;
  cycleFile cycle;
};

Result<begun> beginCycle(const API::Impl& api, const std::string& program, const StartCheck& check, const startBody& b) {
  cycleFile made;
  VEXA_TRY(loaded after, change(api, program, [&](const loaded& l, const Stamp& st) -> Result<void> {
    if (l.p.state != "active") {
      return Refuse(409, "not-active",
                    Sprintf("program '%s' is %s; a cycle runs in an active program", program, l.p.state),
                    "activate the program first");
    }
    VEXA_CHECK(requireOwner(l.setups, st.by, st.at, "start a cycle"));
    VEXA_TRY(std::vector<cycleFile> all, cycles(l.f));
    if (!all.empty() && !all.back().closed) {
      const int64_t n = all.back().number;
      return Refuse(409, "cycle-open", Sprintf("program '%s' has cycle %d open", program, n),
                    "finish or continue cycle " + std::to_string(n));
    }
    if (all.size() >= static_cast<size_t>(kMaxCycles)) {
      return Refuse(409, "too-large", Sprintf("program '%s' holds %d cycles, the most it keeps", program, kMaxCycles),
                    "start a new program for later cycles");
    }
    if (check) VEXA_CHECK(check(l, all));
    VEXA_TRY(std::vector<std::string> members, currentMembers(api, l));
    if (members.empty()) {
      return Refuse(409, "no-members", Sprintf("program '%s' covers no system to issue a bundle for", program),
                    "add a member system first");
    }
    if (!b.trigger.member.empty() && !std::binary_search(members.begin(), members.end(), b.trigger.member)) {
      return Refuse(404, "no-member", Sprintf("program '%s' has no current member '%s'", program, b.trigger.member));
    }
    cycleFile c;
    c.number = static_cast<int64_t>(all.size()) + 1;
    c.trigger = b.trigger;
    c.urgent = b.urgent;
    c.corpus = b.corpus;
    c.started = st;
    c.setupVersion = l.inForce().version;
    c.members = members;
    const cycleFile* earlier = nullptr;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (!it->abandoned) {
        earlier = &*it;
        break;
      }
    }
    if (earlier != nullptr) {
      // Carrying compares phases by name; a record without them is damaged, not "no phase".
      for (const std::string& name : kPhaseOrder) {
        if (earlier->phaseNamed(name) == nullptr) {
          VEXA_TRY(std::string path, l.f.path({"cycles", std::to_string(earlier->number), "cycle.yaml"}));
          return damaged(path, Sprintf("cycle %d has no record of its number and six phases", earlier->number));
        }
      }
    }
    const std::vector<std::string> changed = changedSince(earlier, l, c);
    for (const std::string& name : kPhaseOrder) {
      Phase p;
      p.phase = name;
      p.state = "waiting";
      if (carriable(name)) {
        carryOrNot(p, earlier, changed, st);
      } else if (memberRecords(name) && earlier != nullptr) {
        // The versions its new drafts start from.
        p.outputs = frozenOf(*earlier->phaseNamed(name));
      }
      c.phases.push_back(std::move(p));
    }
    if (b.urgent) {
      for (const Phase& p : c.phases) {
        if (!carriable(p.phase)) continue;
        if (earlier == nullptr) {
          return Refuse(409, "inputs-changed",
                        Sprintf("there is no earlier cycle to carry %s forward from, so the cycle cannot start at Author",
                                p.phase),
                        "start the cycle without urgent, from Assess");
        }
        if (p.state != "carried") {
          return Refuse(409, "inputs-changed",
                        Sprintf("%s cannot be carried forward, so the cycle cannot start at Author: %s", p.phase,
                                text::Join(p.changed, ", ")),
                        "start the cycle without urgent, from Assess");
        }
      }
    }
    VEXA_CHECK(openNext(l, c, st));
    made = std::move(c);
    return Ok();
  }));
  return begun{std::move(after), std::move(made)};
}

Result<Answer> startCycle(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r,
                          const std::string& program) {
  startBody b;
  jsonhttp::Members trigger;
  trigger.String("kind", &b.trigger.kind)
      .String("summary", &b.trigger.summary)
      .String("member", &b.trigger.member)
      .String("id", &b.trigger.id);
  jsonhttp::Members body;
  body.Object("trigger", &trigger).String("corpus", &b.corpus).Bool("urgent", &b.urgent);
  VEXA_CHECK(decode(w, r, body));
  VEXA_CHECK(validStart(b));
  if (!b.trigger.id.empty()) {
    return invalid("trigger.id is set only by starting a cycle from an open trigger, POST /v1/triggers/:program/:id/cycle");
  }
  VEXA_TRY(begun started, beginCycle(api, program, nullptr, b));
  VEXA_TRY(std::string view, cycleOf(api, started.program, started.cycle));
  return Answer{.status = 201, .json = std::move(view)};
}

// ---- abandoning ----

Result<Answer> abandonCycle(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r,
                            const std::string& program, const std::string& number) {
  std::string reason;
  jsonhttp::Members body;
  body.String("reason", &reason);
  VEXA_CHECK(decode(w, r, body));
  if (text::TrimSpace(reason).empty()) return invalid("reason says why the cycle is abandoned");
  VEXA_CHECK(validText("reason", reason, 2000, true));
  cycleFile written;
  VEXA_TRY(loaded after, change(api, program, [&](const loaded& l, const Stamp& st) -> Result<void> {
    VEXA_TRY(openedCycle o, openCycle(program, number, "sign", l));
    VEXA_CHECK(requireOwner(l.setups, st.by, st.at, "abandon a cycle"));
    const Phase& sign = o.phase();
    if (sign.state == "locked" || !sign.signatures.empty()) {
      return Refuse(409, "bundle-signed",
                    Sprintf("cycle %s has a signed bundle, so it is finished rather than abandoned", number));
    }
    o.cycle.closed = st;
    o.cycle.abandoned = Abandonment{st.by, st.at, reason};
    // Under the whole record bound: the room kept below it was kept for this.
    VEXA_CHECK(writeBounded(l.f, encodeWith(cycleTable(), o.cycle),
                            {"cycles", std::to_string(o.cycle.number), "cycle.yaml"}));
    written = std::move(o.cycle);
    return Ok();
  }));
  VEXA_TRY(std::string view, cycleOf(api, after, written));
  return Answer{.status = 200, .json = std::move(view)};
}

}  // namespace

Result<Answer> serveCycles(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                           const std::vector<std::string>& rest) {
  const std::string& m = r.method;
  const size_t n = rest.size();
  const std::string& program = rest[0];
  if (n == 1) {
    if (m == "GET") return listCycles(api, r, program);
    if (m == "POST") return startCycle(api, w, r, program);
  } else if (n == 2) {
    if (m == "GET") return getCycle(api, program, rest[1]);
  } else if (n == 3 && rest[2] == "abandon") {
    if (m == "POST") return abandonCycle(api, w, r, program, rest[1]);
  } else if (n == 4 && rest[2] == "answers") {
    if (m == "GET") return getAnswers(api, program, rest[1], rest[3]);
    if (m == "PUT") return putAnswers(api, w, r, program, rest[1], rest[3]);
  } else if (n == 3 && rest[2] == "find") {
    if (m == "GET") return listFind(api, program, rest[1]);
  } else if (n == 4 && rest[2] == "find") {
    if (m == "GET") return getFind(api, program, rest[1], rest[3]);
    if (m == "PUT") return putFind(api, w, r, program, rest[1], rest[3]);
  } else if (n >= 3 && n <= 5 && rest[2] == "controls") {
    return serveControls(w, r, api, rest);
  } else if (n >= 3 && n <= 5 && rest[2] == "drafts") {
    return serveDrafts(w, r, api, rest);
  } else if ((n == 3 || n == 4) && rest[2] == "destinations") {
    return serveDestinations(w, r, api, rest);
  } else if ((n == 3 || n == 5) && rest[2] == "exceptions") {
    return serveExceptions(w, r, api, rest);
  } else if (n == 5 && rest[2] == "phases" && m == "POST") {
    if (rest[4] == "sign") return signPhase(api, w, r, program, rest[1], rest[3]);
    if (rest[4] == "reopen") return reopenPhase(api, w, r, program, rest[1], rest[3]);
  }
  // No 405 here: a known path with another method is not found either.
  return notFound();
}

}  // namespace vexa::companion::programs
