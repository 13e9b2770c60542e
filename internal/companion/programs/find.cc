// Candidate lists of the Find phase: for each member the applying requirements, each covered by
// a control or left out for a reason, drafted when the phase opens, tallied, read and replaced
// whole while the phase is open, and the check that holds the phase's lock until every
// requirement is covered or explained.
#include <algorithm>
#include <set>

#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/companion/programs/cycles.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::programs {

const std::vector<std::string> kReasonKinds = {"does-not-apply", "covered-elsewhere", "later-date", "accepted-risk",
                                               "other"};

const Table<Reason>& reasonTable() {
  static const Table<Reason> t = {textField("id", &Reason::id), textField("kind", &Reason::kind),
                                  textField("text", &Reason::text),
                                  textField("from", &Reason::from, InYAML::omitEmpty, InJSON::omitEmpty)};
  return t;
}

const Table<Coverage>& coverageTable() {
  static const Table<Coverage> t = {textField("requirement", &Coverage::requirement),
                                    textField("control", &Coverage::control, InYAML::omitEmpty, InJSON::omitEmpty),
                                    textField("reason", &Coverage::reason, InYAML::omitEmpty, InJSON::omitEmpty)};
  return t;
}

const Table<candidateListFile>& candidateListTable() {
  using C = candidateListFile;
  static const Table<C> t = {textField("member", &C::member),
                             intField("version", &C::version),
                             intField("cycle", &C::cycle),
                             textField("corpus", &C::corpus),
                             intField("answerSet", &C::answerSet),
                             intField("programAnswerSet", &C::programAnswerSet),
                             textsField("filtersOff", &C::filtersOff),
                             textsField("kept", &C::kept),
                             listField("reasons", &C::reasons, &reasonTable, "Reason"),
                             listField("requirements", &C::requirements, &coverageTable, "Coverage")};
  return t;
}

Tally tallyOf(const candidateListFile& c) {
  Tally t;
  for (const Coverage& r : c.requirements) {
    ++t.applying;
    if (!r.control.empty()) {
      ++t.covered;
    } else if (!r.reason.empty()) {
      ++t.leftOut;
    } else {
      ++t.noReason;
    }
  }
  return t;
}

namespace {

constexpr size_t kMostRequirements = 1500;
constexpr size_t kMostReasons = 200;

void writeTally(json::Writer& w, const Tally& t) {
  w.BeginObject()
      .Key("applying").Int(t.applying)
      .Key("covered").Int(t.covered)
      .Key("leftOut").Int(t.leftOut)
      .Key("noReason").Int(t.noReason)
      .EndObject();
}

Result<void> decodeCandidates(const yaml::Node& n, candidateListFile* out) {
  return decodeWith(candidateListTable(), "candidateListFile", n, out);
}

std::vector<std::string> candidatePath(const std::string& member, int64_t version) {
  return {"candidates", member, std::to_string(version) + ".yaml"};
}

Result<Answer> candidateListOf(bool frozen, const candidateListFile& c) {
  json::Writer w = newWriter();
  w.BeginObject();
  writeMembers(candidateListTable(), w, c);
  w.Key("frozen").Bool(frozen).Key("tally");
  writeTally(w, tallyOf(c));
  w.EndObject();
  return answer(w, 200);
}

const Output* answersOutput(const cycleFile& c, const std::string& key) {
  const Phase* assess = c.phaseNamed("assess");
  if (assess == nullptr) return nullptr;
  for (const Output& o : assess->outputs) {
    if (o.record == "answers" && o.key == key) return &o;
  }
  return nullptr;
}

}  // namespace

Result<void> validFind(const findBody& b) {
  if (!b.filtersOff || !b.kept || !b.reasons || !b.requirements) {
    return invalid("filtersOff, kept, reasons and requirements are required: the candidate list is replaced whole");
  }
  VEXA_CHECK(validTokens("filtersOff", *b.filtersOff));
  if (b.requirements->size() > kMostRequirements || b.kept->size() > kMostRequirements) {
    return invalid(Sprintf("requirements and kept hold at most %d requirements", static_cast<int64_t>(kMostRequirements)));
  }
  if (b.reasons->size() > kMostReasons) {
    return invalid(Sprintf("reasons holds more than %d reasons", static_cast<int64_t>(kMostReasons)));
  }
  std::set<std::string> reasonIDs;
  for (size_t i = 0; i < b.reasons->size(); ++i) {
    const Reason& r = (*b.reasons)[i];
    const std::string label = Sprintf("reasons[%d]", static_cast<int64_t>(i));
    if (!IsLowerID(r.id) || !reasonIDs.insert(r.id).second) {
      return invalid(Sprintf("%s id %q is not a new id of lower-case letters, digits and hyphens", label, r.id));
    }
    if (std::find(kReasonKinds.begin(), kReasonKinds.end(), r.kind) == kReasonKinds.end()) {
      return invalid(Sprintf("%s kind is one of %s", label, text::Join(kReasonKinds, ", ")));
    }
    if (r.kind == "other" && text::TrimSpace(r.text).empty()) {
      return invalid(Sprintf("%s is another reason, so it says what the reason is", label));
    }
    if (r.from.empty() == (r.kind == "later-date")) {
      return invalid(Sprintf("%s names the date it applies from when, and only when, its kind is later-date", label));
    }
    if (!r.from.empty() && !ParseDate(r.from)) return invalid(Sprintf("%s.from is a date, YYYY-MM-DD", label));
    VEXA_CHECK(validText(label + ".text", r.text, 2000, true));
  }
  std::set<std::string> requirementIDs;
  for (size_t i = 0; i < b.requirements->size(); ++i) {
    const Coverage& c = (*b.requirements)[i];
    const std::string label = Sprintf("requirements[%d]", static_cast<int64_t>(i));
    if (!IsLongToken(c.requirement) || !requirementIDs.insert(c.requirement).second) {
      return invalid(Sprintf("%s names %q, which is not a requirement id or is named twice", label, c.requirement));
    }
    if (!c.control.empty() && !c.reason.empty()) {
      return invalid(Sprintf("%s is covered by a control and left out with a reason; it is one or the other", label));
    }
    if (!c.control.empty() && !IsLongToken(c.control)) {
      return invalid(Sprintf("%s control %q is not a control id", label, c.control));
    }
    if (!c.reason.empty() && reasonIDs.count(c.reason) == 0) {
      return invalid(Sprintf("%s names reason %q, which reasons does not hold", label, c.reason));
    }
  }
  std::set<std::string> kept;
  for (size_t i = 0; i < b.kept->size(); ++i) {
    const std::string& k = (*b.kept)[i];
    if (requirementIDs.count(k) == 0 || !kept.insert(k).second) {
      return invalid(Sprintf("kept[%d] names %q, which is not an applying requirement or is kept twice",
                             static_cast<int64_t>(i), k));
    }
  }
  return Ok();
}

Result<void> draftCandidates(const folder& f, const cycleFile& c, const std::string& member, int64_t from,
                             int64_t to) {
  candidateListFile l;
  if (from > 0) {
    VEXA_CHECK(readRecord(f, [&](const yaml::Node& n) { return decodeCandidates(n, &l); }, "candidates", member, from));
  }
  l.member = member;
  l.version = to;
  l.cycle = c.number;
  l.corpus = c.corpus;
  if (const Output* o = answersOutput(c, member)) l.answerSet = o->version;
  if (const Output* o = answersOutput(c, "program")) l.programAnswerSet = o->version;
  return writeBounded(f, encodeWith(candidateListTable(), l), candidatePath(member, to));
}

Result<candidateListFile> readCandidates(const folder& f, const Output& o) {
  candidateListFile l;
  VEXA_CHECK(readRecord(f, [&](const yaml::Node& n) { return decodeCandidates(n, &l); }, o.record, o.key, o.version));
  return l;
}

Result<void> readyFind(const folder& f, const Phase& p) {
  for (const Output& o : p.outputs) {
    if (o.record != "candidates") continue;
    VEXA_TRY(candidateListFile l, readCandidates(f, o));
    const int64_t none = tallyOf(l).noReason;
    if (none > 0) {
      return Refuse(409, "not-ready",
                    Sprintf("member '%s' has %d applying requirements with no covering control and no reason", o.key,
                            none),
                    "cover each requirement or give it a reason");
    }
  }
  return Ok();
}

Result<Answer> listFind(const API::Impl& api, const std::string& program, const std::string& number) {
  VEXA_TRY(phaseRead got, readPhase(api, program, number, "find"));
  struct row {
    Output o;
    Tally t;
  };
  std::vector<row> rows;
  for (const Output& o : got.phase.outputs) {
    if (o.record != "candidates") continue;
    VEXA_TRY(candidateListFile l, readCandidates(got.program.f, o));
    rows.push_back({o, tallyOf(l)});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const row& a, const row& b) { return a.o.key < b.o.key; });
  json::Writer w = newWriter();
  w.BeginObject().Key("program").String(program).Key("cycle").Int(got.cycle.number).Key("members").BeginArray();
  for (const row& r : rows) {
    w.BeginObject().Key("member").String(r.o.key).Key("version").Int(r.o.version).Key("frozen").Bool(r.o.frozen);
    w.Key("tally");
    writeTally(w, r.t);
    w.EndObject();
  }
  w.EndArray().EndObject();
  return answer(w, 200);
}

Result<Answer> getFind(const API::Impl& api, const std::string& program, const std::string& number,
                       const std::string& member) {
  candidateListFile l;
  VEXA_TRY(Output o, readMember(api, program, number, "find", member,
                                [&](const yaml::Node& n) { return decodeCandidates(n, &l); }));
  return candidateListOf(o.frozen, l);
}

Result<Answer> putFind(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r, const std::string& program,
                       const std::string& number, const std::string& member) {
  std::vector<std::string> filtersOff, kept;
  std::vector<Reason> reasons;
  std::vector<Coverage> requirements;
  bool hasFilters = false, hasKept = false, hasReasons = false, hasRequirements = false;
  jsonhttp::Members body;
  body.Strings("filtersOff", &filtersOff, &hasFilters)
      .Strings("kept", &kept, &hasKept)
      .Objects("reasons", &reasons,
               [](jsonhttp::Members& m, Reason& x) {
                 m.String("id", &x.id).String("kind", &x.kind).String("text", &x.text).String("from", &x.from);
               },
               &hasReasons)
      .Objects("requirements", &requirements,
               [](jsonhttp::Members& m, Coverage& x) {
                 m.String("requirement", &x.requirement).String("control", &x.control).String("reason", &x.reason);
               },
               &hasRequirements);
  VEXA_CHECK(decode(w, r, body));
  findBody b;
  if (hasFilters) b.filtersOff = std::move(filtersOff);
  if (hasKept) b.kept = std::move(kept);
  if (hasReasons) b.reasons = std::move(reasons);
  if (hasRequirements) b.requirements = std::move(requirements);
  VEXA_CHECK(validFind(b));
  candidateListFile stored;
  VEXA_CHECK(edit(api, program, number, "find", member,
                  [&](const loaded& l, cycleFile&, const Output& o, staged& s) -> Result<void> {
                    VEXA_TRY(stored, readCandidates(l.f, o));
                    stored.filtersOff = *b.filtersOff;
                    stored.kept = *b.kept;
                    stored.reasons = *b.reasons;
                    stored.requirements = *b.requirements;
                    return s.add(encodeWith(candidateListTable(), stored), candidatePath(o.key, o.version));
                  }));
  return candidateListOf(false, stored);
}

}  // namespace vexa::companion::programs
