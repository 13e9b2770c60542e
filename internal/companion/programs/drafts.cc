// Bundle drafts of the Assemble phase: for each member the controls its bundle will carry, from
// the corporate set the setup adopts, the survey, the corpus and the frozen custom controls.
// Drafted when the phase opens, paged, read, put and adopted while it is open, and checked
// against the current setup before each lock signature.
#include <algorithm>
#include <set>

#include "internal/base/json_writer.h"
#include "internal/companion/programs/cycles.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::programs {

const std::vector<std::string> kRowSources = {"corporate", "survey", "corpus", "custom"};

namespace {

constexpr int kMostDraftPage = 100;
constexpr size_t kMostRows = 1000;

const Table<CorporateSet>& corporateSetTable() {
  static const Table<CorporateSet> t = {textField("name", &CorporateSet::name),
                                        textField("version", &CorporateSet::version)};
  return t;
}

const Table<Row>& rowTable() {
  static const Table<Row> t = {textField("control", &Row::control), textField("source", &Row::source),
                               textField("title", &Row::title)};
  return t;
}

// A letter or digit, then at most 127 letters, digits, '.', '_' or '-'.
bool isRowControl(std::string_view s) { return jsonhttp::PathSegment(s); }

std::vector<std::string> draftPath(const std::string& member, int64_t version) {
  return {"drafts", member, std::to_string(version) + ".yaml"};
}

Result<draftFile> readDraft(const folder& f, const std::string& member, int64_t version) {
  draftFile d;
  VEXA_CHECK(readRecord(f, [&](const yaml::Node& n) { return decodeWith(draftTable(), "draftFile", n, &d); }, "drafts",
                        member, version));
  return d;
}

void writeDraft(json::Writer& w, const draftFile& d, bool frozen, const Setup& setup) {
  w.BeginObject();
  writeMembers(draftTable(), w, d);
  w.Key("frozen").Bool(frozen).Key("required");
  if (setup.corporateSet) {
    writeWith(corporateSetTable(), w, *setup.corporateSet);
  } else {
    w.Null();
  }
  w.EndObject();
}

Result<Answer> draftAnswer(const draftFile& d, bool frozen, const Setup& setup) {
  json::Writer w = newWriter();
  writeDraft(w, d, frozen, setup);
  return answer(w, 200);
}

// How the text of an adopted set reads in messages: its fields in braces behind an ampersand,
// or "<nil>" for none.
std::string setText(const std::optional<CorporateSet>& s) {
  return s ? "&{" + s->name + " " + s->version + "}" : "<nil>";
}

}  // namespace

const Table<draftFile>& draftTable() {
  static const Table<draftFile> t = {
      textField("member", &draftFile::member), intField("version", &draftFile::version),
      intField("cycle", &draftFile::cycle),
      optionalField("corporateSet", &draftFile::corporateSet, &corporateSetTable, "CorporateSet"),
      listField("rows", &draftFile::rows, &rowTable, "Row")};
  return t;
}

Result<void> draftDraft(const folder& f, const cycleFile& c, const std::string& member, int64_t from, int64_t to) {
  draftFile d;
  if (from > 0) {
    VEXA_TRY(d, readDraft(f, member, from));
  }
  d.member = member;
  d.version = to;
  d.cycle = c.number;
  return writeBounded(f, encodeWith(draftTable(), d), draftPath(member, to));
}

Result<memberPageOf> memberPage(const httpx::Request& r, const API::Impl& api, const std::string& program,
                                const std::string& number, const std::string& phase) {
  auto limit = jsonhttp::Limit(r.QueryValue("limit"), kMostDraftPage, kMostDraftPage);
  if (!limit.ok()) {
    return invalid(Sprintf("limit is a whole number from 1 to %d", static_cast<int64_t>(kMostDraftPage)));
  }
  const std::string after = r.QueryValue("after");
  VEXA_TRY(phaseRead got, readPhase(api, program, number, phase));
  std::optional<memberKind> kind = memberRecords(phase);
  std::vector<Output> outs;
  for (const Output& o : got.phase.outputs) {
    if (kind && o.record == kind->record && o.key > after) outs.push_back(o);
  }
  std::stable_sort(outs.begin(), outs.end(), [](const Output& a, const Output& b) { return a.key < b.key; });
  memberPageOf page{{}, "", std::move(got.program), std::move(got.cycle)};
  if (outs.size() > static_cast<size_t>(*limit)) {
    outs.resize(static_cast<size_t>(*limit));
    page.next = outs.back().key;
  }
  page.outputs = std::move(outs);
  return page;
}

Result<void> validRows(const std::optional<std::vector<Row>>& rows, bool adoption) {
  if (!rows) return invalid("rows is required: they are replaced whole");
  if (rows->size() > kMostRows) {
    return invalid(Sprintf("rows holds more than %d controls", static_cast<int64_t>(kMostRows)));
  }
  for (size_t i = 0; i < rows->size(); ++i) {
    const Row& row = (*rows)[i];
    const std::string name = Sprintf("rows[%d]", static_cast<int64_t>(i));
    if (!isRowControl(row.control)) return invalid(Sprintf("%s control %q is not a control id", name, row.control));
    VEXA_CHECK(oneOf(name + ".source", row.source, kRowSources));
    if ((row.source == "corporate") != adoption) {
      return invalid(Sprintf("%s: corporate controls are mandated, and come only from adopting the corporate set", name));
    }
    VEXA_CHECK(validText(name + ".title", row.title, 200, false));
  }
  return Ok();
}

Result<controlFile> customFor(const folder& f, const std::vector<cycleFile>& all, const std::string& control,
                              const std::string& member) {
  if (!IsCustomID(control)) return Refuse(404, "no-control", Sprintf("no custom control '%s'", control));
  VEXA_TRY(controlFile c, frozenControl(f, all, control));
  if (c.body.system != member) {
    return invalid(Sprintf("custom control %s applies to member '%s', not '%s'", control, c.body.system, member));
  }
  return c;
}

Result<void> unique(const std::vector<Row>& rows) {
  std::set<std::string> seen;
  for (const Row& r : rows) {
    if (!seen.insert(r.control).second) {
      return Refuse(409, "duplicate-control", Sprintf("control %s is in the draft twice", r.control),
                    "keep the control once");
    }
  }
  return Ok();
}

Result<draftFile> memberDraft(const folder& f, const cycleFile& c, const std::string& member) {
  if (const Phase* p = c.phaseNamed("assemble")) {
    for (const Output& o : p->outputs) {
      if (o.record == "drafts" && o.key == member) return readDraft(f, member, o.version);
    }
  }
  return Refuse(404, "no-member", Sprintf("cycle %d holds no bundle draft for member '%s'", c.number, member));
}

Result<void> readyDraft(const folder& f, const Phase& assemble, const Setup& setup) {
  VEXA_TRY(std::vector<cycleFile> all, cycles(f));
  for (const Output& o : assemble.outputs) {
    if (o.record != "drafts") continue;
    VEXA_TRY(draftFile d, readDraft(f, o.key, o.version));
    if (setup.corporateSet && d.corporateSet != setup.corporateSet) {
      return Refuse(409, "not-ready",
                    Sprintf("member '%s''s draft has not adopted corporate set %s %s, which the program requires",
                            o.key, setup.corporateSet->name, setup.corporateSet->version),
                    "adopt the corporate set into the draft");
    }
    for (const Row& row : d.rows) {
      if (row.source != "custom") continue;
      auto c = customFor(f, all, row.control, o.key);
      if (!c.ok()) {
        const Refusal* why = RefusalOf(c.error());
        if (why == nullptr || why->Kind == "damaged") return c.error();
        return Refuse(409, "not-ready",
                      Sprintf("member '%s''s draft holds custom control %s: %s", o.key, row.control, why->Msg),
                      "take the control out of the draft, or put the draft again");
      }
      if (row.title != c->body.title) {
        return Refuse(409, "not-ready",
                      Sprintf("member '%s''s draft names custom control %s %q, and the control is now titled %q", o.key,
                              row.control, row.title, c->body.title),
                      "put the draft again to take the control's title");
      }
    }
  }
  return Ok();
}

namespace {

Result<Answer> listDrafts(const httpx::Request& r, const API::Impl& api, const std::string& program,
                          const std::string& number) {
  VEXA_TRY(memberPageOf page, memberPage(r, api, program, number, "assemble"));
  json::Writer w = newWriter();
  w.BeginObject().Key("drafts").BeginArray();
  for (const Output& o : page.outputs) {
    VEXA_TRY(draftFile d, readDraft(page.program.f, o.key, o.version));
    writeDraft(w, d, o.frozen, page.program.inForce());
  }
  w.EndArray().Key("next").String(page.next).EndObject();
  return answer(w, 200);
}

Result<Answer> getDraft(const API::Impl& api, const std::string& program, const std::string& number,
                        const std::string& member) {
  draftFile d;
  phaseRead read;
  VEXA_TRY(Output o, readMember(
                         api, program, number, "assemble", member,
                         [&](const yaml::Node& n) { return decodeWith(draftTable(), "draftFile", n, &d); }, &read));
  return draftAnswer(d, o.frozen, read.program.inForce());
}

// The `rows` member of the put and adopt bodies.
void bindRows(jsonhttp::Members& body, std::vector<Row>* rows, bool* present) {
  body.Objects(
      "rows", rows,
      [](jsonhttp::Members& m, Row& x) { m.String("control", &x.control).String("source", &x.source).String("title", &x.title); },
      present);
}

using DraftChange = std::function<Result<void>(const loaded&, const std::string& member, draftFile&)>;

// Put and adopt: the member's draft rewritten in place at the version its output names.
Result<Answer> changeDraft(const API::Impl& api, const std::string& program, const std::string& number,
                           const std::string& member, const DraftChange& apply) {
  draftFile d;
  VEXA_TRY(edited done, edit(api, program, number, "assemble", member,
                             [&](const loaded& l, cycleFile&, const Output& o, staged& s) -> Result<void> {
                               VEXA_TRY(d, readDraft(l.f, o.key, o.version));
                               VEXA_CHECK(apply(l, o.key, d));
                               return s.add(encodeWith(draftTable(), d), draftPath(o.key, o.version));
                             }));
  return draftAnswer(d, false, done.program.inForce());
}

Result<Answer> putDraft(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r,
                        const std::string& program, const std::string& number, const std::string& member) {
  std::vector<Row> rows;
  bool present = false;
  jsonhttp::Members body;
  bindRows(body, &rows, &present);
  VEXA_CHECK(decode(w, r, body));
  const std::optional<std::vector<Row>> given = present ? std::optional(std::move(rows)) : std::nullopt;
  VEXA_CHECK(validRows(given, false));
  return changeDraft(api, program, number, member,
                     [&](const loaded& l, const std::string& key, draftFile& d) -> Result<void> {
                       // The program's cycles are read once for every custom row.
                       VEXA_TRY(std::vector<cycleFile> all, cycles(l.f));
                       std::vector<Row> next;
                       for (const Row& row : d.rows) {
                         if (row.source == "corporate") next.push_back(row);
                       }
                       for (Row row : *given) {
                         if (row.source == "custom") {
                           VEXA_TRY(controlFile c, customFor(l.f, all, row.control, key));
                           row.title = c.body.title;
                         }
                         next.push_back(std::move(row));
                       }
                       VEXA_CHECK(unique(next));
                       d.rows = std::move(next);
                       return Ok();
                     });
}

Result<Answer> adoptCorporate(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r,
                              const std::string& program, const std::string& number, const std::string& member) {
  CorporateSet set;
  std::vector<Row> rows;
  bool present = false;
  jsonhttp::Members setM;
  setM.String("name", &set.name).String("version", &set.version);
  jsonhttp::Members body;
  body.Object("set", &setM);
  bindRows(body, &rows, &present);
  VEXA_CHECK(decode(w, r, body));
  const std::optional<std::vector<Row>> given = present ? std::optional(std::move(rows)) : std::nullopt;
  VEXA_CHECK(validRows(given, true));
  return changeDraft(api, program, number, member,
                     [&](const loaded& l, const std::string&, draftFile& d) -> Result<void> {
                       const std::optional<CorporateSet>& required = l.inForce().corporateSet;
                       if (!required || *required != set) {
                         return invalid(Sprintf("the program adopts corporate set %s in its setup; a draft adopts that set",
                                                setText(required)));
                       }
                       // Adopting the same set again may add controls, never drop one it brought.
                       if (d.corporateSet == set) {
                         for (const Row& old : d.rows) {
                           if (old.source != "corporate") continue;
                           bool kept = std::any_of(given->begin(), given->end(),
                                                   [&](const Row& x) { return x.control == old.control; });
                           if (!kept) {
                             return Refuse(409, "set-changed",
                                           Sprintf("corporate set %s %s brought %s, which this adoption leaves out",
                                                   set.name, set.version, old.control),
                                           "adopt the set with every control it brought");
                           }
                         }
                       }
                       d.corporateSet = set;
                       std::vector<Row> next = *given;
                       for (const Row& row : d.rows) {
                         if (row.source != "corporate") next.push_back(row);
                       }
                       VEXA_CHECK(unique(next));
                       d.rows = std::move(next);
                       return Ok();
                     });
}

}  // namespace

Result<Answer> serveDrafts(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                           const std::vector<std::string>& rest) {
  const std::string& m = r.method;
  const std::string& program = rest[0];
  const std::string& number = rest[1];
  if (rest.size() == 3) {
    if (m == "GET") return listDrafts(r, api, program, number);
  } else if (rest.size() == 4) {
    if (m == "GET") return getDraft(api, program, number, rest[3]);
    if (m == "PUT") return putDraft(api, w, r, program, number, rest[3]);
  } else if (rest.size() == 5 && rest[4] == "corporate" && m == "POST") {
    return adoptCorporate(api, w, r, program, number, rest[3]);
  }
  return notFound();
}

}  // namespace vexa::companion::programs

namespace vexa::companion::programs {

Result<draftFile> readDraftAt(const folder& f, const std::string& member, int64_t version) {
  return readDraft(f, member, version);
}

}  // namespace vexa::companion::programs
