// Legal holds and retention: a hold keeps the evidence of a member system, or of one of its
// controls, for a legal matter until it is lifted; a retention says for how many months a
// control's evidence is kept. Only the head of compliance changes either, and both are
// advisory: nothing else in the API looks at them. Evidence packs copy them as they stood.
#include <algorithm>
#include <tuple>

#include "internal/base/hash.h"
#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/companion/programs/evidence.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/yaml/decode.h"

namespace vexa::companion::programs {

// Named rather than anonymous: the library is built as one unit with its neighbours.
namespace hold_area {

constexpr std::string_view kCompliance = "head-of-compliance";
constexpr size_t kMaxRetentionChanges = 24;
constexpr int64_t kFewestMonths = 6, kMostMonths = 1200;

struct HoldEvent {
  std::string event;
  Actor actor;
  std::string note;
};

struct holdFile {
  std::string id;
  ControlRef scope;
  std::string reason, reference;
  std::vector<HoldEvent> history;
  bool lifted() const { return history.size() == 2; }
};

struct RetentionChange {
  int64_t months = 0;
  Actor actor;
};

struct retentionFile {
  std::string system, control;
  std::vector<RetentionChange> history;
};

// ---- the record files ----

Result<void> DecodeHold(const yaml::Node& root, holdFile* h) {
  yaml::RecordReader r(root, "holdFile", true);
  r.String("id", &h->id);
  readNested(r, "scope", [&](const yaml::Node& n) -> Result<void> {
    VEXA_TRY(h->scope, decodeControl(n));
    return Ok();
  });
  r.String("reason", &h->reason);
  r.String("reference", &h->reference);
  r.List("history", "[]HoldEvent", &h->history, [](const yaml::Node& n, HoldEvent* e) -> Result<void> {
    yaml::RecordReader er(n, "HoldEvent", true);
    er.String("event", &e->event);
    VEXA_CHECK(decodeActor(er, &e->actor));
    er.String("note", &e->note);
    return er.Finish();
  });
  return r.Finish();
}

yaml::Node EncodeHold(const holdFile& h) {
  yaml::Node m = yaml::Map();
  m.Set("id", h.id);
  m.Set("scope", encodeControl(h.scope));
  m.Set("reason", h.reason);
  m.Set("reference", h.reference);
  yaml::Node history = m.Set("history", yaml::Node::Sequence());
  for (const HoldEvent& e : h.history) {
    yaml::Node x = yaml::Map();
    x.Set("event", e.event);
    encodeActor(x, e.actor);
    if (!e.note.empty()) x.Set("note", e.note);
    history.Append(x);
  }
  return m;
}

Result<void> CheckHold(const holdFile& h, const std::string& id) {
  if (h.id != id) return Error(Sprintf("it says id %q", h.id));
  if (!check(h.scope, "scope", false).ok() || h.reason.empty() || h.reference.empty()) {
    return Error("its scope, reason or reference is not one the companion writes");
  }
  if (h.history.empty() || h.history.size() > 2 || h.history[0].event != "placed" ||
      (h.history.size() == 2 && h.history[1].event != "lifted")) {
    return Error("its history is not placed, then at most lifted");
  }
  for (const HoldEvent& e : h.history) {
    if (e.actor.stamp.by.empty() || e.actor.role != kCompliance) {
      return Error("its history has a step by no one, or not by the head of compliance");
    }
  }
  return Ok();
}

Result<void> DecodeRetention(const yaml::Node& root, retentionFile* rt) {
  yaml::RecordReader r(root, "retentionFile", true);
  r.String("system", &rt->system);
  r.String("control", &rt->control);
  r.List("history", "[]RetentionChange", &rt->history, [](const yaml::Node& n, RetentionChange* c) -> Result<void> {
    yaml::RecordReader cr(n, "RetentionChange", true);
    cr.Int("months", &c->months);
    VEXA_CHECK(decodeActor(cr, &c->actor));
    return cr.Finish();
  });
  return r.Finish();
}

yaml::Node EncodeRetention(const retentionFile& rt) {
  yaml::Node m = yaml::Map();
  m.Set("system", rt.system);
  m.Set("control", rt.control);
  yaml::Node history = m.Set("history", yaml::Node::Sequence());
  for (const RetentionChange& c : rt.history) {
    yaml::Node x = yaml::Map();
    x.Set("months", c.months);
    encodeActor(x, c.actor);
    history.Append(x);
  }
  return m;
}

Result<void> CheckRetention(const retentionFile& rt, const std::string& id) {
  if (retentionID(rt.system, rt.control) != id || !IsSystemID(rt.system) || !reControl(rt.control)) {
    return Error("it is not the retention of the system and control its name is made from");
  }
  if (rt.history.empty() || rt.history.size() > kMaxRetentionChanges) {
    return Error(Sprintf("it holds no change, or more than %d", static_cast<int64_t>(kMaxRetentionChanges)));
  }
  for (const RetentionChange& c : rt.history) {
    if (c.months < kFewestMonths || c.months > kMostMonths || c.actor.stamp.by.empty() || c.actor.role != kCompliance) {
      return Error("it holds a change the companion does not write");
    }
  }
  return Ok();
}

const RecordDecoder<holdFile> kDecodeHold = DecodeHold;
const RecordCheck<holdFile> kCheckHold = CheckHold;
const RecordDecoder<retentionFile> kDecodeRetention = DecodeRetention;
const RecordCheck<retentionFile> kCheckRetention = CheckRetention;

// ---- the views ----

void WriteHoldEvent(json::Writer& w, const HoldEvent& e) {
  w.BeginObject().Key("event").String(e.event);
  writeActorMembers(w, e.actor);
  if (!e.note.empty()) w.Key("note").String(e.note);
  w.EndObject();
}

void WriteHold(json::Writer& w, const holdFile& h) {
  w.BeginObject().Key("id").String(h.id).Key("scope");
  writeControl(w, h.scope);
  w.Key("reason").String(h.reason).Key("reference").String(h.reference);
  w.Key("state").String(h.lifted() ? "lifted" : "held").Key("placed");
  writeActor(w, h.history.front().actor);
  w.Key("lifted");
  if (h.lifted()) {
    writeActor(w, h.history[1].actor);
  } else {
    w.Null();
  }
  w.Key("history").BeginArray();
  for (const HoldEvent& e : h.history) WriteHoldEvent(w, e);
  w.EndArray().EndObject();
}

void WriteRetention(json::Writer& w, const retentionFile& rt) {
  const RetentionChange& last = rt.history.back();
  w.BeginObject().Key("system").String(rt.system).Key("control").String(rt.control);
  w.Key("months").Int(last.months).Key("set");
  writeActor(w, last.actor);
  w.Key("history").BeginArray();
  for (const RetentionChange& c : rt.history) {
    w.BeginObject().Key("months").Int(c.months);
    writeActorMembers(w, c.actor);
    w.EndObject();
  }
  w.EndArray().EndObject();
}

// ---- who acts ----

Result<Actor> actingInCompliance(const Stamp& st, std::string_view action, const loaded& l) {
  const std::vector<Role>& roles = l.setups.back().roles;
  const bool held = std::any_of(roles.begin(), roles.end(), [](const Role& r) { return r.id == kCompliance; });
  if (!held) {
    // A retired program's setup no longer changes, so there is nothing to suggest.
    std::string remedy;
    if (l.p.state != "retired") remedy = "the program's owner adds a head-of-compliance role on the Roles screen";
    return Refuse(409, "no-role", Sprintf("program '%s' has no %s role, so no one can %s", l.p.id, kCompliance, action),
                  remedy);
  }
  return actingAs(std::string(kCompliance), st, action, l);
}

// ---- routes ----

Result<Answer> List(const API::Impl& api, const std::string& program) {
  VEXA_TRY(loaded l, loadProgram(api, program));
  VEXA_TRY(auto holds, readRecords<holdFile>(l.f, kHolds, boundOf(api, kHolds), kDecodeHold, kCheckHold));
  VEXA_TRY(auto retention, readRecords<retentionFile>(l.f, kRetention, boundOf(api, kRetention), kDecodeRetention,
                                                       kCheckRetention));
  std::vector<Damaged> damagedRecords = holds.second;
  damagedRecords.insert(damagedRecords.end(), retention.second.begin(), retention.second.end());
  std::stable_sort(holds.first.begin(), holds.first.end(), [](const holdFile& a, const holdFile& b) {
    return a.history.front().actor.stamp.at < b.history.front().actor.stamp.at;
  });
  std::sort(retention.first.begin(), retention.first.end(), [](const retentionFile& a, const retentionFile& b) {
    return std::tie(a.system, a.control) < std::tie(b.system, b.control);
  });
  json::Writer w = newWriter();
  w.BeginObject().Key("program").String(l.p.id).Key("advisory").Bool(true).Key("holds").BeginArray();
  for (const holdFile& h : holds.first) WriteHold(w, h);
  w.EndArray().Key("retention").BeginArray();
  for (const retentionFile& rt : retention.first) WriteRetention(w, rt);
  w.EndArray().Key("damaged");
  writeDamaged(w, damagedRecords);
  w.Key("viewer");
  writePerson(w, api.viewer());
  w.EndObject();
  return answer(w, 200);
}

Result<Answer> placeHold(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r, const std::string& program) {
  holdFile h;
  jsonhttp::Members scope, m;
  controlMembers(scope, &h.scope);
  m.Object("scope", &scope).String("reason", &h.reason).String("reference", &h.reference);
  VEXA_CHECK(decode(w, r, m));
  VEXA_CHECK(check(h.scope, "scope", false));
  const bool blank = std::all_of(h.reference.begin(), h.reference.end(),
                                 [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  if (h.reason.empty() || blank) return Refuse(400, "invalid", "a hold needs a reason and a reference");
  VEXA_CHECK(validText("reason", h.reason, 2000, true));
  VEXA_CHECK(validText("reference", h.reference, 120, false));
  std::optional<Answer> out;
  VEXA_CHECK(onProgram(api, program, true, [&](const Stamp& st, const loaded& l) -> Result<void> {
    VEXA_TRY(Actor actor, actingInCompliance(st, "place a legal hold", l));
    VEXA_CHECK(memberSystem(h.scope.system, l));
    VEXA_TRY(h.id, addRecordID(api, l, kHolds, "legal holds"));
    h.history = {HoldEvent{.event = "placed", .actor = actor}};
    VEXA_CHECK(writeRecord(l.f, EncodeHold(h), kHolds, h.id));
    json::Writer jw = newWriter();
    WriteHold(jw, h);
    VEXA_TRY(out, answer(jw, 201));
    return Ok();
  }));
  return std::move(*out);
}

Result<Answer> liftHold(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r, const std::string& program,
                        const std::string& id) {
  std::string note;
  jsonhttp::Members m;
  m.String("note", &note);
  VEXA_CHECK(decode(w, r, m));
  VEXA_CHECK(validText("note", note, 200, true));
  std::optional<Answer> out;
  VEXA_CHECK(onProgram(api, program, true, [&](const Stamp& st, const loaded& l) -> Result<void> {
    if (!IsRecordID(kHolds, id)) return Refuse(404, "no-hold", Sprintf("no hold '%s'", id));
    VEXA_TRY(holdFile h, readRecord<holdFile>(l.f, kHolds, id, "no-hold", kDecodeHold, kCheckHold));
    // Told before who acts: whoever asks learns the hold is already lifted.
    if (h.lifted()) {
      return Refuse(409, "lifted", Sprintf("hold '%s' was lifted on %s", id, dayOf(h.history[1].actor.stamp.at)),
                    "place a new hold");
    }
    VEXA_TRY(Actor actor, actingInCompliance(st, "lift a legal hold", l));
    h.history.push_back(HoldEvent{.event = "lifted", .actor = actor, .note = note});
    VEXA_CHECK(writeRecord(l.f, EncodeHold(h), kHolds, id));
    json::Writer jw = newWriter();
    WriteHold(jw, h);
    VEXA_TRY(out, answer(jw, 200));
    return Ok();
  }));
  return std::move(*out);
}

Result<Answer> setRetention(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r,
                            const std::string& program) {
  ControlRef c;
  int64_t months = 0;
  jsonhttp::Members m;
  m.String("system", &c.system).String("control", &c.control).Int("months", &months);
  VEXA_CHECK(decode(w, r, m));
  VEXA_CHECK(check(c, "retention", true));
  if (months < kFewestMonths || months > kMostMonths) {
    return Refuse(400, "invalid", Sprintf("months is from %d to %d", kFewestMonths, kMostMonths));
  }
  std::optional<Answer> out;
  VEXA_CHECK(onProgram(api, program, true, [&](const Stamp& st, const loaded& l) -> Result<void> {
    VEXA_TRY(Actor actor, actingInCompliance(st, "set a control's retention", l));
    VEXA_CHECK(memberSystem(c.system, l));
    const std::string id = retentionID(c.system, c.control);
    Result<retentionFile> read =
        readRecord<retentionFile>(l.f, kRetention, id, "not-found", kDecodeRetention, kCheckRetention);
    retentionFile rt;
    if (read.ok()) {
      rt = std::move(*read);
    } else {
      const Refusal* refused = RefusalOf(read.error());
      if (refused == nullptr || refused->Status != 404) return read.error();
      const int bound = boundOf(api, kRetention);
      VEXA_TRY(std::vector<std::string> ids, recordIDs(l.f, kRetention, bound));
      if (ids.size() >= static_cast<size_t>(bound)) {
        return Refuse(409, "too-many-records",
                      Sprintf("program '%s' keeps the retention of %d controls, the most a folder is read for", l.p.id,
                              static_cast<int64_t>(bound)));
      }
      rt = retentionFile{.system = c.system, .control = c.control};
    }
    if (rt.history.size() >= kMaxRetentionChanges) {
      return Refuse(409, "too-many-steps",
                    Sprintf("the retention of %s has been changed %d times, the most kept", c.control,
                            static_cast<int64_t>(kMaxRetentionChanges)));
    }
    rt.history.push_back(RetentionChange{.months = months, .actor = actor});
    VEXA_CHECK(writeRecord(l.f, EncodeRetention(rt), kRetention, id));
    json::Writer jw = newWriter();
    WriteRetention(jw, rt);
    VEXA_TRY(out, answer(jw, 200));
    return Ok();
  }));
  return std::move(*out);
}

}  // namespace hold_area

std::string retentionID(const std::string& system, const std::string& control) {
  return "rt-" + Sha256Hex(system + "\n" + control).substr(0, 16);
}

Result<std::vector<packEntry>> packHolds(const folder& f, int bound, const packCut& c) {
  using hold_area::HoldEvent;
  VEXA_TRY(auto read, readRecords<hold_area::holdFile>(f, kHolds, bound, hold_area::kDecodeHold, hold_area::kCheckHold));
  VEXA_CHECK(noneDamaged("holds", read.second));
  std::vector<packEntry> out;
  for (hold_area::holdFile& h : read.first) {
    if (!c.system.empty() && h.scope.system != c.system) continue;
    if (h.history.front().actor.stamp.at > c.cutoff) continue;
    h.history = cut(h.history, [](const HoldEvent& e) { return e.actor.stamp.at; }, c.cutoff);
    if (h.lifted() && dayOf(h.history[1].actor.stamp.at) < c.from) continue;
    out.push_back({h.id, h.lifted() ? "lifted" : "held", hold_area::EncodeHold(h), std::nullopt});
  }
  return out;
}

Result<std::vector<packEntry>> packRetention(const folder& f, int bound, const packCut& c) {
  using hold_area::RetentionChange;
  VEXA_TRY(auto read, readRecords<hold_area::retentionFile>(f, kRetention, bound, hold_area::kDecodeRetention,
                                                           hold_area::kCheckRetention));
  VEXA_CHECK(noneDamaged("retention records", read.second));
  std::vector<packEntry> out;
  for (hold_area::retentionFile& rt : read.first) {
    if (!c.system.empty() && rt.system != c.system) continue;
    std::vector<RetentionChange> kept;
    for (size_t i = 0; i < rt.history.size(); ++i) {
      if (rt.history[i].actor.stamp.at > c.cutoff) continue;
      // A change already replaced when the period began says nothing about the period.
      const bool replaced = std::any_of(rt.history.begin() + i + 1, rt.history.end(), [&](const RetentionChange& later) {
        return !(later.actor.stamp.at > c.start);
      });
      if (!replaced) kept.push_back(rt.history[i]);
    }
    if (kept.empty()) continue;
    rt.history = std::move(kept);
    out.push_back({retentionID(rt.system, rt.control), Sprintf("%d months", rt.history.back().months),
                   hold_area::EncodeRetention(rt), std::nullopt});
  }
  return out;
}

Result<Answer> serveHolds(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                          const std::vector<std::string>& rest) {
  const std::string& program = rest[0];
  const std::string& m = r.method;
  if (rest.size() == 1 && m == "GET") return hold_area::List(api, program);
  if (rest.size() == 1 && m == "POST") return hold_area::placeHold(api, w, r, program);
  if (rest.size() == 2 && rest[1] == "retention" && m == "PUT") return hold_area::setRetention(api, w, r, program);
  if (rest.size() == 3 && rest[2] == "lift" && m == "POST") return hold_area::liftHold(api, w, r, program, rest[1]);
  return notFound();
}

}  // namespace vexa::companion::programs
