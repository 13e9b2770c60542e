// Findings: something found wrong with a control of a member system, owned by a role of the
// program, due on a day, and taken from open through in progress to closed with a verdict or
// a document. A finding file changes only by appending a step to its history.
#include <algorithm>

#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/companion/programs/evidence.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/record/store/refusal.h"
#include "internal/yaml/decode.h"

namespace vexa::companion::programs {

// Named rather than anonymous: the library is built as one unit with its neighbours.
namespace finding_area {

const std::vector<std::string> findingSources = {"breach", "review", "hand"};
// The most steps of one finding; the last is kept for closing it.
constexpr size_t kMaxSteps = 16;

struct FindingSource {
  std::string kind, ref;
};

struct Closing {
  std::string kind, verdict, summary;
  std::optional<Document> document;
};

struct FindingEvent {
  std::string event;
  Actor actor;
  std::string owner, due, note, idea;
  std::optional<Closing> evidence;
};

struct findingFile {
  std::string id;
  ControlRef control;
  std::string what;
  FindingSource source;
  std::string owner, due;
  std::vector<FindingEvent> history;

  // The last of "started" and "closed" decides; a finding with neither is open.
  std::string state() const {
    std::string s = "open";
    for (const FindingEvent& e : history) {
      if (e.event == "started") s = "in-progress";
      if (e.event == "closed") s = "closed";
    }
    return s;
  }
  // The owner role and due day in force: those of the last reassignment that named them.
  std::pair<std::string, std::string> assigned() const {
    std::pair<std::string, std::string> a{owner, due};
    for (const FindingEvent& e : history) {
      if (e.event != "reassigned") continue;
      if (!e.owner.empty()) a.first = e.owner;
      if (!e.due.empty()) a.second = e.due;
    }
    return a;
  }
};

// ---- the record file ----

Result<Closing> DecodeClosing(const yaml::Node& n) {
  Closing c;
  yaml::RecordReader r(n, "Closing", true);
  r.String("kind", &c.kind);
  r.String("verdict", &c.verdict);
  r.String("summary", &c.summary);
  readNested(r, "document", [&](const yaml::Node& n) -> Result<void> {
    VEXA_TRY(c.document, decodeDocumentRecord(n));
    return Ok();
  });
  VEXA_CHECK(r.Finish());
  return c;
}

Result<void> DecodeEvent(const yaml::Node& n, FindingEvent* e) {
  yaml::RecordReader r(n, "FindingEvent", true);
  r.String("event", &e->event);
  VEXA_CHECK(decodeActor(r, &e->actor));
  r.String("owner", &e->owner);
  r.String("due", &e->due);
  r.String("note", &e->note);
  r.String("idea", &e->idea);
  readNested(r, "evidence", [&](const yaml::Node& n) -> Result<void> {
    VEXA_TRY(e->evidence, DecodeClosing(n));
    return Ok();
  });
  return r.Finish();
}

Result<void> Decode(const yaml::Node& root, findingFile* f) {
  yaml::RecordReader r(root, "findingFile", true);
  r.String("id", &f->id);
  readNested(r, "control", [&](const yaml::Node& n) -> Result<void> {
    VEXA_TRY(f->control, decodeControl(n));
    return Ok();
  });
  r.String("what", &f->what);
  if (yaml::Node s = r.Field("source"); s && !s.IsNull()) {
    yaml::RecordReader sr(s, "FindingSource", true);
    sr.String("kind", &f->source.kind);
    sr.String("ref", &f->source.ref);
    VEXA_CHECK(sr.Finish());
  }
  r.String("owner", &f->owner);
  r.String("due", &f->due);
  r.List("history", "[]FindingEvent", &f->history, DecodeEvent);
  return r.Finish();
}

yaml::Node EncodeClosing(const Closing& c) {
  yaml::Node m = yaml::Map();
  m.Set("kind", c.kind);
  if (!c.verdict.empty()) m.Set("verdict", c.verdict);
  if (!c.summary.empty()) m.Set("summary", c.summary);
  if (c.document) m.Set("document", encodeDocument(*c.document));
  return m;
}

yaml::Node Encode(const findingFile& f) {
  yaml::Node m = yaml::Map();
  m.Set("id", f.id);
  m.Set("control", encodeControl(f.control));
  m.Set("what", f.what);
  yaml::Node s = m.Set("source", yaml::Map());
  s.Set("kind", f.source.kind);
  if (!f.source.ref.empty()) s.Set("ref", f.source.ref);
  m.Set("owner", f.owner);
  m.Set("due", f.due);
  yaml::Node history = m.Set("history", yaml::Node::Sequence());
  for (const FindingEvent& e : f.history) {
    yaml::Node x = yaml::Map();
    x.Set("event", e.event);
    encodeActor(x, e.actor);
    if (!e.owner.empty()) x.Set("owner", e.owner);
    if (!e.due.empty()) x.Set("due", e.due);
    if (!e.note.empty()) x.Set("note", e.note);
    if (!e.idea.empty()) x.Set("idea", e.idea);
    if (e.evidence) x.Set("evidence", EncodeClosing(*e.evidence));
    history.Append(x);
  }
  return m;
}

bool IsSource(const std::string& kind) {
  return std::find(findingSources.begin(), findingSources.end(), kind) != findingSources.end();
}

Result<void> CheckClosing(const Closing& c, const std::string& id) {
  if (c.kind == "verdict" && reControl(c.verdict) && !c.summary.empty() && !c.document) return Ok();
  if (c.kind == "document" && c.document && c.verdict.empty()) return checkDocument(*c.document, id);
  return Error("its closing evidence is neither a verdict nor a document");
}

Result<void> Check(const findingFile& f, const std::string& id) {
  if (f.id != id) return Error(Sprintf("it says id %q", f.id));
  if (!check(f.control, "control", true).ok() || !IsLowerID(f.owner) || !IsSource(f.source.kind)) {
    return Error("its control, owner or source is not one the companion writes");
  }
  if (f.history.empty() || f.history.size() > kMaxSteps || f.history[0].event != "opened") {
    return Error(Sprintf("its history does not start with its opening, or holds more than %d steps",
                         static_cast<int64_t>(kMaxSteps)));
  }
  VEXA_CHECK(date("due", f.due));
  bool started = false, closed = false;
  for (size_t i = 0; i < f.history.size(); ++i) {
    const FindingEvent& e = f.history[i];
    if (e.actor.stamp.by.empty() || closed) return Error("its history has a step with no one, or a step after its closing");
    bool ok = false;
    if (e.event == "opened") {
      ok = i == 0;
    } else if (e.event == "idea-linked") {
      ok = record::store::reID(e.idea);
    } else if (e.event == "reassigned") {
      ok = e.owner.empty() ? !e.due.empty() : IsLowerID(e.owner);
      if (ok && !e.due.empty()) VEXA_CHECK(date("due", e.due));
    } else if (e.event == "started") {
      ok = !started;
      started = true;
    } else if (e.event == "closed") {
      VEXA_CHECK(CheckClosing(e.evidence.value_or(Closing{}), id));
      ok = closed = true;
    }
    if (!ok) {
      return Error(Sprintf("its history's step %d (%q) is not one a finding takes there", static_cast<int64_t>(i + 1), e.event));
    }
  }
  return Ok();
}

const RecordDecoder<findingFile> kDecode = Decode;
const RecordCheck<findingFile> kCheck = Check;

Result<findingFile> Finding(const folder& f, const std::string& id) {
  if (!IsRecordID(kFindings, id)) return Refuse(404, "no-finding", Sprintf("no finding '%s'", id));
  return readRecord<findingFile>(f, kFindings, id, "no-finding", kDecode, kCheck);
}

const Role* RoleOf(const loaded& l, const std::string& id) {
  for (const Role& r : l.inForce().roles) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

// ---- the view ----

void WriteClosing(json::Writer& w, const Closing& c) {
  w.BeginObject().Key("kind").String(c.kind);
  if (!c.verdict.empty()) w.Key("verdict").String(c.verdict);
  if (!c.summary.empty()) w.Key("summary").String(c.summary);
  if (c.document) {
    w.Key("document");
    writeDocumentJSON(w, *c.document);
  }
  w.EndObject();
}

void WriteEvent(json::Writer& w, const FindingEvent& e) {
  w.BeginObject().Key("event").String(e.event);
  writeActorMembers(w, e.actor);
  if (!e.owner.empty()) w.Key("owner").String(e.owner);
  if (!e.due.empty()) w.Key("due").String(e.due);
  if (!e.note.empty()) w.Key("note").String(e.note);
  if (!e.idea.empty()) w.Key("idea").String(e.idea);
  if (e.evidence) {
    w.Key("evidence");
    WriteClosing(w, *e.evidence);
  }
  w.EndObject();
}

bool Overdue(const findingFile& f, Time moment) {
  return f.state() != "closed" && dayOf(moment) > f.assigned().second;
}

void findingView(json::Writer& w, const loaded& l, const findingFile& f, Time moment) {
  auto [role, due] = f.assigned();
  const std::string state = f.state();
  w.BeginObject().Key("id").String(f.id).Key("control");
  writeControl(w, f.control);
  w.Key("what").String(f.what);
  w.Key("source").BeginObject().Key("kind").String(f.source.kind);
  if (!f.source.ref.empty()) w.Key("ref").String(f.source.ref);
  w.EndObject();
  const Role* r = RoleOf(l, role);
  std::optional<Person> holder;
  if (std::optional<Term> term = inForce(history(l.setups, role), moment)) holder = term->holder;
  w.Key("owner").BeginObject().Key("role").String(role).Key("title").String(r != nullptr ? r->title : "");
  w.Key("holder");
  writePerson(w, holder);
  w.EndObject();
  w.Key("due").String(due).Key("state").String(state).Key("overdue").Bool(Overdue(f, moment));
  const FindingEvent* idea = nullptr;
  const FindingEvent* closed = nullptr;
  for (const FindingEvent& e : f.history) {
    if (e.event == "idea-linked") idea = &e;
    if (e.event == "closed") closed = &e;
  }
  w.Key("idea");
  if (idea != nullptr) {
    w.String(idea->idea);
  } else {
    w.Null();
  }
  w.Key("closing");
  if (closed != nullptr && closed->evidence) {
    WriteClosing(w, *closed->evidence);
  } else {
    w.Null();
  }
  w.Key("opened");
  writeActor(w, f.history.front().actor);
  w.Key("closed");
  if (closed != nullptr) {
    writeActor(w, closed->actor);
  } else {
    w.Null();
  }
  w.Key("history").BeginArray();
  for (const FindingEvent& e : f.history) WriteEvent(w, e);
  w.EndArray().EndObject();
}

Result<Answer> View(const loaded& l, const findingFile& f, Time moment, int status) {
  json::Writer w = newWriter();
  findingView(w, l, f, moment);
  return answer(w, status);
}

// ---- routes ----

Result<Answer> List(const API::Impl& api, httpx::Request& r, const std::string& program) {
  const std::string filter = r.QueryValue("state");
  if (!filter.empty() && filter != "open" && filter != "closed") {
    return Refuse(400, "invalid", Sprintf("state is open or closed, not %q", filter));
  }
  VEXA_TRY(loaded l, loadProgram(api, program));
  VEXA_TRY(auto read, readRecords<findingFile>(l.f, kFindings, boundOf(api, kFindings), kDecode, kCheck));
  const Time moment = api.now();
  std::vector<const findingFile*> kept;
  for (const findingFile& f : read.first) {
    bool closed = f.state() == "closed";
    if (filter.empty() || (filter == "closed") == closed) kept.push_back(&f);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const findingFile* a, const findingFile* b) {
    return a->assigned().second < b->assigned().second;
  });
  json::Writer w = newWriter();
  w.BeginObject().Key("program").String(l.p.id).Key("asOf").String(dayOf(moment)).Key("findings").BeginArray();
  for (const findingFile* f : kept) findingView(w, l, *f, moment);
  w.EndArray().Key("damaged");
  writeDamaged(w, read.second);
  w.Key("viewer");
  writePerson(w, api.viewer());
  w.EndObject();
  return answer(w, 200);
}

Error DueBeforeToday(const std::string& due) { return Refuse(400, "invalid", Sprintf("due %s is before today", due)); }
Error NotARole(const std::string& owner) {
  return Refuse(400, "invalid", Sprintf("owner %q is not a role of the program", owner));
}

Result<Answer> Open(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r, const std::string& program) {
  findingFile f;
  jsonhttp::Members control, source, m;
  controlMembers(control, &f.control);
  source.String("kind", &f.source.kind).String("ref", &f.source.ref);
  m.Object("control", &control)
      .String("what", &f.what)
      .Object("source", &source)
      .String("owner", &f.owner)
      .String("due", &f.due);
  VEXA_CHECK(decode(w, r, m));
  VEXA_CHECK(check(f.control, "control", true));
  if (f.what.empty()) return Refuse(400, "invalid", "what needs a description of what happened");
  VEXA_CHECK(validText("what", f.what, 2000, true));
  if (!IsSource(f.source.kind) || (!f.source.ref.empty() && !reControl(f.source.ref))) {
    return Refuse(400, "invalid", "source is a breach, a review or by hand, with the verdict's or review's id");
  }
  VEXA_CHECK(date("due", f.due));
  std::optional<Answer> out;
  VEXA_CHECK(onProgram(api, program, false, [&](const Stamp& st, const loaded& l) -> Result<void> {
    VEXA_TRY(Actor actor, actingInAnyRole(st, "open a finding", l));
    if (RoleOf(l, f.owner) == nullptr) return NotARole(f.owner);
    if (f.due < dayOf(st.at)) return DueBeforeToday(f.due);
    VEXA_CHECK(memberSystem(f.control.system, l));
    VEXA_TRY(f.id, addRecordID(api, l, kFindings, "findings"));
    f.history = {FindingEvent{.event = "opened", .actor = actor}};
    VEXA_CHECK(writeRecord(l.f, Encode(f), kFindings, f.id));
    VEXA_TRY(out, View(l, f, st.at, 201));
    return Ok();
  }));
  return std::move(*out);
}

// Builds the step's event from the change's stamp, the program and the finding, or refuses.
using FindingStep = std::function<Result<FindingEvent>(const Stamp&, const loaded&, const findingFile&)>;

Result<Answer> stepFinding(const API::Impl& api, const std::string& program, const std::string& id, bool admitRetired,
                           const std::string& note, const FindingStep& step, const std::string* bytes) {
  VEXA_CHECK(validText("note", note, 200, true));
  std::optional<Answer> out;
  VEXA_CHECK(onProgram(api, program, admitRetired, [&](const Stamp& st, const loaded& l) -> Result<void> {
    VEXA_TRY(findingFile f, Finding(l.f, id));
    if (f.state() == "closed") return Refuse(409, "closed", Sprintf("finding '%s' is closed", id), "open a new finding");
    VEXA_TRY(FindingEvent e, step(st, l, f));
    if (e.event != "closed" && f.history.size() >= kMaxSteps - 1) {
      return Refuse(409, "too-many-steps",
                    Sprintf("finding '%s' has taken %d steps; the last of its %d is kept for closing it", id,
                            static_cast<int64_t>(f.history.size()), static_cast<int64_t>(kMaxSteps)),
                    "close it, and open a new finding to go on");
    }
    const Document* document = e.evidence && e.evidence->document ? &*e.evidence->document : nullptr;
    f.history.push_back(e);
    VEXA_CHECK(writeRecordWithDocument(l.f, Encode(f), kFindings, id, bytes != nullptr ? document : nullptr,
                                       bytes != nullptr ? std::string_view(*bytes) : std::string_view()));
    VEXA_TRY(out, View(l, f, st.at, 200));
    return Ok();
  }));
  return std::move(*out);
}

Result<Answer> Start(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r, const std::string& program,
                     const std::string& id) {
  std::string note;
  jsonhttp::Members m;
  m.String("note", &note);
  VEXA_CHECK(decode(w, r, m));
  return stepFinding(api, program, id, false, note,
                     [&](const Stamp& st, const loaded& l, const findingFile& f) -> Result<FindingEvent> {
                       if (f.state() != "open") {
                         return Refuse(409, "already-started", Sprintf("finding '%s' is already in progress", id));
                       }
                       VEXA_TRY(Actor a, actingAs(f.assigned().first, st, "start the finding", l));
                       return FindingEvent{.event = "started", .actor = a, .note = note};
                     },
                     nullptr);
}

Result<Answer> LinkIdea(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r, const std::string& program,
                        const std::string& id) {
  std::string idea;
  jsonhttp::Members m;
  m.String("idea", &idea);
  VEXA_CHECK(decode(w, r, m));
  if (!record::store::reID(idea)) return Refuse(400, "invalid", "idea is not an idea id");
  return stepFinding(api, program, id, false, "",
                     [&](const Stamp& st, const loaded& l, const findingFile&) -> Result<FindingEvent> {
                       VEXA_TRY(Actor a, actingInAnyRole(st, "link an idea to a finding", l));
                       return FindingEvent{.event = "idea-linked", .actor = a, .idea = idea};
                     },
                     nullptr);
}

Result<Answer> reassignFinding(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r,
                               const std::string& program, const std::string& id) {
  std::string owner, due, note;
  jsonhttp::Members m;
  m.String("owner", &owner).String("due", &due).String("note", &note);
  VEXA_CHECK(decode(w, r, m));
  if (owner.empty() && due.empty()) {
    return Refuse(400, "invalid", "a reassignment names an owner role, a due date or both");
  }
  if (!due.empty()) VEXA_CHECK(date("due", due));
  return stepFinding(api, program, id, true, note,
                     [&](const Stamp& st, const loaded& l, const findingFile&) -> Result<FindingEvent> {
                       VEXA_TRY(Actor a, actingAs("owner", st, "reassign a finding", l));
                       if (!owner.empty() && RoleOf(l, owner) == nullptr) return NotARole(owner);
                       if (!due.empty() && due < dayOf(st.at)) return DueBeforeToday(due);
                       return FindingEvent{.event = "reassigned", .actor = a, .owner = owner, .due = due, .note = note};
                     },
                     nullptr);
}

Result<Answer> closeFinding(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r,
                            const std::string& program, const std::string& id) {
  Closing c;
  std::string note;
  DocumentBody body;
  bool hasDocument = false;
  jsonhttp::Members doc, evidence, m;
  doc.String("name", &body.name).String("content", &body.content);
  evidence.String("kind", &c.kind)
      .String("verdict", &c.verdict)
      .String("summary", &c.summary)
      .Object("document", &doc, &hasDocument);
  m.Object("evidence", &evidence).String("note", &note);
  VEXA_CHECK(jsonDecode(w, r, maxDocumentBody, m));
  VEXA_CHECK(validText("evidence.summary", c.summary, 2000, true));
  std::string bytes;
  const bool verdict = c.kind == "verdict" && reControl(c.verdict) && !c.summary.empty() && !hasDocument;
  if (!verdict) {
    if (c.kind != "document" || !hasDocument || !c.verdict.empty()) {
      return Refuse(400, "invalid", "evidence is a verdict, with its id and what it showed, or a document");
    }
    VEXA_TRY(auto decoded, decodeDocument(body, id));
    c.document = std::move(decoded.first);
    bytes = std::move(decoded.second);
  }
  return stepFinding(api, program, id, true, note,
                     [&](const Stamp& st, const loaded& l, const findingFile& f) -> Result<FindingEvent> {
                       // The owner role closes a finding whose role has left the setup.
                       std::string role = f.assigned().first;
                       if (RoleOf(l, role) == nullptr) role = "owner";
                       VEXA_TRY(Actor a, actingAs(role, st, "close the finding", l));
                       return FindingEvent{.event = "closed", .actor = a, .note = note, .evidence = c};
                     },
                     c.document ? &bytes : nullptr);
}

Result<Answer> DocumentOf(const API::Impl& api, const std::string& program, const std::string& id) {
  VEXA_TRY(loaded l, loadProgram(api, program));
  VEXA_TRY(findingFile f, Finding(l.f, id));
  for (const FindingEvent& e : f.history) {
    if (e.event == "closed" && e.evidence && e.evidence->document) {
      VEXA_TRY(std::string bytes, readDocument(l.f, kFindings.folder, *e.evidence->document));
      return download(*e.evidence->document, std::move(bytes));
    }
  }
  return Refuse(404, "not-found", Sprintf("finding '%s' was not closed with a document", id));
}

Result<Answer> One(const API::Impl& api, const std::string& program, const std::string& id) {
  VEXA_TRY(loaded l, loadProgram(api, program));
  VEXA_TRY(findingFile f, Finding(l.f, id));
  return View(l, f, api.now(), 200);
}

}  // namespace finding_area

Result<std::vector<packEntry>> packFindings(const folder& f, int bound, const packCut& c) {
  using finding_area::FindingEvent;
  VEXA_TRY(auto read, readRecords<finding_area::findingFile>(f, kFindings, bound, finding_area::kDecode,
                                                             finding_area::kCheck));
  VEXA_CHECK(noneDamaged("findings", read.second));
  std::vector<packEntry> out;
  for (finding_area::findingFile& fd : read.first) {
    if (!c.system.empty() && fd.control.system != c.system) continue;
    if (fd.history.front().actor.stamp.at > c.cutoff) continue;
    fd.history = cut(fd.history, [](const FindingEvent& e) { return e.actor.stamp.at; }, c.cutoff);
    const FindingEvent* closed = nullptr;
    for (const FindingEvent& e : fd.history) {
      if (e.event == "closed") closed = &e;
    }
    // A finding closed before the period began is no part of it.
    if (closed != nullptr && dayOf(closed->actor.stamp.at) < c.from) continue;
    std::optional<Document> document;
    if (closed != nullptr && closed->evidence) document = closed->evidence->document;
    out.push_back({fd.id, fd.state(), finding_area::Encode(fd), std::move(document)});
  }
  return out;
}

Result<Answer> serveFindings(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                             const std::vector<std::string>& rest) {
  const std::string& program = rest[0];
  const std::string& m = r.method;
  if (rest.size() == 1) {
    if (m == "GET") return finding_area::List(api, r, program);
    if (m == "POST") return finding_area::Open(api, w, r, program);
  } else if (rest.size() == 2 && m == "GET") {
    return finding_area::One(api, program, rest[1]);
  } else if (rest.size() == 3) {
    const std::string& id = rest[1];
    const std::string& what = rest[2];
    if (what == "start" && m == "POST") return finding_area::Start(api, w, r, program, id);
    if (what == "close" && m == "POST") return finding_area::closeFinding(api, w, r, program, id);
    if (what == "idea" && m == "PUT") return finding_area::LinkIdea(api, w, r, program, id);
    if (what == "assign" && m == "PUT") return finding_area::reassignFinding(api, w, r, program, id);
    if (what == "document" && m == "GET") return finding_area::DocumentOf(api, program, id);
  }
  return notFound();
}

}  // namespace vexa::companion::programs
