// The bundles a cycle would issue: each current member's content computed afresh from the
// cycle's work records, numbered after the member's earlier bundles and against the signed
// chain of its system, and the Sign phase's view of them.
#include <algorithm>

#include "internal/base/json_writer.h"
#include "internal/companion/programs/cycles.h"

namespace vexa::companion::programs {

namespace {

// Why a member's bundle cannot be numbered; shown with the member, other members go on.
bool numberingProblem(const Error& err) {
  const Refusal* why = RefusalOf(err);
  return why != nullptr &&
         (why->Kind == "being-implemented" || why->Kind == "system-not-here" || why->Kind == "chain-refused");
}

IssueCounts countsOf(const BundleContent& c) {
  IssueCounts n;
  for (const std::string& s : kRowSources) n.controls[s] = 0;
  for (const BundleRow& row : c.controls) ++n.controls[row.source];
  n.noEvidenceSource = static_cast<int64_t>(c.noEvidenceSource.size());
  n.exceptions = static_cast<int64_t>(c.exceptions.size());
  n.notAnswered = static_cast<int64_t>(c.notAnswered.size());
  n.leftOut = static_cast<int64_t>(c.leftOut.size());
  return n;
}

void writeMemberSystem(json::Writer& w, const MemberSystem& s) {
  w.BeginObject().Key("id").String(s.id).Key("name").String(s.name).Key("coordinates").String(s.coordinates);
  w.EndObject();
}

void writeIssueMembers(json::Writer& w, const Issue& i) {
  w.Key("member").String(i.member).Key("system");
  writeMemberSystem(w, i.system);
  w.Key("issued").Bool(i.issued).Key("number").Int(i.number).Key("replaces").Int(i.replaces);
  w.Key("fingerprint").String(i.fingerprint).Key("counts").BeginObject().Key("controls");
  if (i.problem) {
    w.Null();
  } else {
    // The four row sources first, in their order, then any other a row names.
    w.BeginObject();
    for (const std::string& s : kRowSources) w.Key(s).Int(i.counts.controls.at(s));
    for (const auto& [s, n] : i.counts.controls) {
      if (std::find(kRowSources.begin(), kRowSources.end(), s) == kRowSources.end()) w.Key(s).Int(n);
    }
    w.EndObject();
  }
  w.Key("noEvidenceSource").Int(i.counts.noEvidenceSource).Key("exceptions").Int(i.counts.exceptions);
  w.Key("notAnswered").Int(i.counts.notAnswered).Key("leftOut").Int(i.counts.leftOut).EndObject();
  w.Key("problem");
  if (i.problem) {
    w.BeginObject().Key("error").String(i.problem->Msg).Key("kind").String(i.problem->Kind);
    if (!i.problem->Remedy.empty()) w.Key("remedy").String(i.problem->Remedy);
    w.EndObject();
  } else {
    w.Null();
  }
}

const Output* firstOutput(const cycleFile& c, const std::string& phase, const std::string& record,
                          const std::string& key) {
  const Phase* p = c.phaseNamed(phase);
  if (p == nullptr) return nullptr;
  for (const Output& o : p->outputs) {
    if (o.record == record && o.key == key) return &o;
  }
  return nullptr;
}

// The ids of a survey walk's questions left not answered, and the set's version.
Result<void> notAnsweredOf(const folder& f, const cycleFile& c, const std::string& key, int64_t* version,
                           std::vector<std::string>* out) {
  const Output* o = firstOutput(c, "assess", "answers", key);
  if (o == nullptr) return Ok();
  answerSetFile set;
  VEXA_CHECK(readRecord(
      f, [&](const yaml::Node& n) { return decodeWith(answerSetTable(), "answerSetFile", n, &set); }, "answers", key,
      o->version));
  *version = o->version;
  for (const Question& q : set.questions) {
    if (q.state == "not-answered") out->push_back(q.id);
  }
  return Ok();
}

struct signingView {
  std::string program;
  int64_t cycle = 0;
  std::string state;
  SignerRule rule;
  std::vector<Signature> signatures;
  std::vector<std::string> preparedBy;
  prepared issues;
};

Result<signingView> signingOf(const API::Impl& api, const Context& ctx, Time now, const loaded& l,
                              const cycleFile& c) {
  const Phase* sign = c.phaseNamed("sign");
  if (sign == nullptr) return damaged("cycles/" + std::to_string(c.number), "it holds no sign phase");
  signingView v;
  v.program = l.p.id;
  v.cycle = c.number;
  v.state = sign->state;
  v.rule = sign->rule ? *sign->rule : ruleFor("bundle", l.inForce());
  v.signatures = sign->signatures;
  v.preparedBy = preparers(c);
  if (sign->state == "waiting") {
    return Refuse(409, "phase-not-open", Sprintf("sign of cycle %d is waiting for the phases before it", c.number),
                  "lock the phases before it first");
  }
  if (sign->state == "locked") {
    for (const Output& o : sign->outputs) {
      if (o.record != "bundles") continue;
      if (!IsLowerID(o.key)) {
        return damaged(Sprintf("cycles/%d/cycle.yaml", c.number),
                       Sprintf("an output names key %q, which is not a member id", o.key));
      }
      VEXA_TRY(auto got, bundle(l.f, o.key, o.version));
      Issue i;
      i.member = o.key;
      i.system = got.first.system;
      i.issued = true;
      i.number = got.first.number;
      i.replaces = got.first.replaces;
      i.fingerprint = got.second.fingerprint;
      i.counts = countsOf(got.first);
      i.content = std::move(got.first);
      v.issues.bundles.push_back(std::move(i));
    }
    return v;
  }
  VEXA_TRY(v.issues, prepare(api, ctx, now, l, c));
  std::map<std::string, std::string> shown;
  for (const Issue& i : v.issues.bundles) {
    if (!i.problem) shown[i.member] = i.fingerprint;
  }
  // Signatures were given over other content than would be issued now: they show as none.
  if (shown != sign->shown) v.signatures.clear();
  return v;
}

Result<Answer> getSigning(const API::Impl& api, const std::string& program, const std::string& number) {
  VEXA_TRY(auto got, cycleRead(api, program, number));
  VEXA_TRY(signingView v, signingOf(api, Context::Background(), api.now(), got.first, got.second));
  json::Writer w = newWriter();
  w.BeginObject().Key("program").String(v.program).Key("cycle").Int(v.cycle).Key("state").String(v.state);
  w.Key("rule");
  writeWith(ruleTable(), w, v.rule);
  w.Key("signatures").BeginArray();
  for (const Signature& s : v.signatures) writeWith(signatureTable(), w, s);
  w.EndArray().Key("preparedBy").BeginArray();
  for (const std::string& s : v.preparedBy) w.String(s);
  w.EndArray().Key("bundles").BeginArray();
  for (const Issue& i : v.issues.bundles) {
    w.BeginObject();
    writeIssueMembers(w, i);
    w.EndObject();
  }
  w.EndArray().Key("left").BeginArray();
  for (const std::string& s : v.issues.left) w.String(s);
  w.EndArray().Key("viewer");
  writePerson(w, api.viewer());
  w.EndObject();
  return answer(w, 200);
}

Result<Answer> getIssue(const API::Impl& api, const std::string& program, const std::string& number,
                        const std::string& member) {
  VEXA_TRY(auto got, cycleRead(api, program, number));
  VEXA_TRY(signingView v, signingOf(api, Context::Background(), api.now(), got.first, got.second));
  for (const Issue& i : v.issues.bundles) {
    if (i.member != member) continue;
    if (i.problem) return Refuse(i.problem->Status, i.problem->Kind, i.problem->Msg, i.problem->Remedy);
    json::Writer w = newWriter();
    w.BeginObject();
    writeIssueMembers(w, i);
    w.Key("bundle");
    writeWith(bundleContentTable(), w, i.content);
    w.EndObject();
    return answer(w, 200);
  }
  return Refuse(404, "no-member", Sprintf("cycle %s issues no bundle for member '%s'", number, member));
}

}  // namespace

std::vector<std::string> preparers(const cycleFile& c) {
  std::vector<std::string> out;
  for (const Phase& p : c.phases) {
    for (const std::string& a : p.authors) {
      if (!containsFold(out, a)) out.push_back(a);
    }
  }
  return out;
}

bool preparedBy(const std::vector<std::string>& list, const std::vector<Setup>& setups, const Stamp& st) {
  return overlapFold(list, people(setups, st.by, st.at));
}

Result<std::string> here(const std::vector<located>& systems, const memberFile& m) {
  std::vector<located> same;
  for (const located& l : systems) {
    if (l.systemID == m.system.id) same.push_back(l);
  }
  if (same.size() == 1) return same[0].system.ID;
  if (same.size() > 1) {
    return Refuse(409, "system-not-here", duplicated(m.system.id, same), "keep one folder with the system's id");
  }
  return Refuse(409, "system-not-here",
                Sprintf("member '%s''s system %s is not among the console's systems here", m.id, m.system.id),
                "open the system in the console on this machine");
}

Result<std::vector<policies::SignedBundle>> chainOf(const API::Impl& api, const Context& ctx,
                                                   const std::string& system) {
  if (!api.opts.Chain) return Refuse(409, "system-not-here", "this companion reads no system's signed bundles");
  VEXA_TRY(auto got, api.opts.Chain(ctx, system));
  if (!got.second) {
    return Refuse(409, "system-not-here", Sprintf("the console lists no system '%s'", system),
                  "open the system in the console on this machine");
  }
  return std::move(got.first);
}

Result<void> number(const API::Impl& api, const Context& ctx, const std::vector<located>& systems,
                    BundleContent& content, const loaded& l, const memberFile& m) {
  VEXA_TRY(std::vector<signingFile> earlier, issuedSignings(l.f, m.id));
  content.number = 1;
  for (const signingFile& s : earlier) {
    if (!s.implementation.signedBy && !s.withdrawn) {
      return Refuse(409, "being-implemented", Sprintf("member '%s' has bundle %d being implemented", m.id, s.number),
                    Sprintf("give bundle %d its implementation signature, or withdraw it", s.number));
    }
    content.number = s.number + 1;
  }
  VEXA_TRY(std::string system, here(systems, m));
  VEXA_TRY(std::vector<policies::SignedBundle> chain, chainOf(api, ctx, system));
  content.replaces = 0;
  for (const policies::SignedBundle& b : chain) {
    if (!b.Problems.empty()) {
      std::string problems;
      for (const std::string& p : b.Problems) problems += (problems.empty() ? "" : "; ") + p;
      return Refuse(409, "chain-refused",
                    Sprintf("member '%s''s bundle v%d does not verify: %s", m.id, b.Version, problems),
                    "repair the system's signed bundles, or add the other signer's key");
    }
    if (b.InForce) content.replaces = b.Version;
  }
  return Ok();
}

Result<BundleContent> contentOf(const std::vector<exceptionFile>& excepted, Time now, const loaded& l,
                                const cycleFile& c, const std::vector<cycleFile>& all, const memberFile& m) {
  BundleContent b;
  b.program = ProgramRef{l.p.id, l.inForce().name, std::nullopt};
  b.member = m.id;
  b.system = m.system;
  b.cycle = c.number;
  b.setupVersion = c.setupVersion;
  b.corpus = c.corpus;
  b.preparedBy = preparers(c);
  const Output* review = firstOutput(c, "review", "destinations", m.id);
  if (review == nullptr) {
    return damaged("cycles/" + std::to_string(c.number),
                   Sprintf("its review holds no destinations for member '%s'", m.id));
  }
  VEXA_TRY(destinationsFile rec, readDestinations(l.f, m.id, review->version));
  VEXA_TRY(draftFile d, readDraftAt(l.f, m.id, rec.draft));
  b.builtFrom.destinations = rec.version;
  b.builtFrom.draft = d.version;
  b.corporateSet = d.corporateSet;
  Destinations view = destinationsOf(rec, review->frozen, d);
  for (size_t k = 0; k < d.rows.size(); ++k) {
    const Row& row = d.rows[k];
    BundleRow out{row.control, row.source, row.title, 0, std::nullopt, view.controls[k].evidence,
                  view.controls[k].noEvidenceSource};
    if (row.source == "custom") {
      VEXA_TRY(controlFile frozen, frozenControl(l.f, all, row.control));
      out.version = frozen.version;
    } else if (row.source == "corporate") {
      out.set = d.corporateSet;
    }
    b.controls.push_back(std::move(out));
  }
  b.noEvidenceSource = view.noEvidenceSource;
  for (const exceptionFile& e : excepted) {
    if (e.member == m.id && e.inForce(now)) b.exceptions.push_back(e);
  }
  VEXA_CHECK(notAnsweredOf(l.f, c, "program", &b.builtFrom.programAnswers, &b.programNotAnswered));
  VEXA_CHECK(notAnsweredOf(l.f, c, m.id, &b.builtFrom.answers, &b.notAnswered));
  if (const Output* find = firstOutput(c, "find", "candidates", m.id)) {
    VEXA_TRY(candidateListFile list, readCandidates(l.f, *find));
    b.builtFrom.candidates = find->version;
    for (const Coverage& r : list.requirements) {
      if (!r.control.empty() || r.reason.empty()) continue;
      auto why = std::find_if(list.reasons.begin(), list.reasons.end(), [&](const Reason& x) { return x.id == r.reason; });
      if (why != list.reasons.end()) b.leftOut.push_back({r.requirement, *why});
    }
  }
  return b;
}

Result<prepared> prepare(const API::Impl& api, const Context& ctx, Time now, const loaded& l, const cycleFile& c) {
  VEXA_TRY(auto programs, readable(api.opts));
  std::vector<memberFile> settled = settle(l.members, programs.first);
  VEXA_TRY(std::vector<located> systems, locate(api.opts, ctx));
  VEXA_TRY(std::vector<exceptionFile> excepted, exceptions(l.f, c.number));
  VEXA_TRY(std::vector<cycleFile> all, cycles(l.f));
  prepared out;
  for (const std::string& id : c.members) {
    auto m = std::find_if(settled.begin(), settled.end(), [&](const memberFile& x) { return x.id == id; });
    if (m == settled.end() || (m->state != "member" && m->state != "moving")) {
      out.left.push_back(id);
      continue;
    }
    Issue i;
    i.member = m->id;
    i.system = m->system;
    VEXA_TRY(BundleContent content, contentOf(excepted, now, l, c, all, *m));
    Result<void> numbered = number(api, ctx, systems, content, l, *m);
    if (!numbered.ok()) {
      if (!numberingProblem(numbered.error())) return numbered.error();
      i.problem = *RefusalOf(numbered.error());
      out.bundles.push_back(std::move(i));
      continue;
    }
    VEXA_TRY(canonicalForm form, canonical(content));
    i.number = content.number;
    i.replaces = content.replaces;
    i.fingerprint = form.fingerprint;
    i.counts = countsOf(content);
    i.content = std::move(content);
    out.bundles.push_back(std::move(i));
  }
  return out;
}

Result<Answer> serveBundles(httpx::ResponseWriter&, httpx::Request& r, const API::Impl& api,
                            const std::vector<std::string>& rest) {
  if (r.method != "GET" || rest.size() < 3 || rest[1] != "cycles") return notFound();
  if (rest.size() == 3) return getSigning(api, rest[0], rest[2]);
  if (rest.size() == 5 && rest[3] == "members") return getIssue(api, rest[0], rest[2], rest[4]);
  return notFound();
}

}  // namespace vexa::companion::programs
