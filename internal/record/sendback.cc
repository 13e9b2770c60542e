// Answers, words, observations and send-backs on an idea's visits.
#include "internal/record/sendback.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/record/follow.h"
#include "internal/record/ideas.h"
#include "internal/record/standing.h"
#include "internal/record/store/codec_detail.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {
namespace sendback_impl {

using store::Refuse;

Time Seconds(Time t) { return std::chrono::floor<std::chrono::seconds>(t); }

bool HandedOver(const std::vector<Visit>& visits, Time t) {
  auto f = deriveFollow(shipVisit(visits), std::nullopt, t);
  return f.has_value() && !f->Ended();
}

bool AgentDecides(const std::string& root, const Idea& idea) {
  return idea.decisions == "agent" && readDecisionsPolicy(root).agent;
}

}  // namespace sendback_impl

std::string stationList() {
  std::vector<std::string> names;
  for (auto s : Stations()) names.emplace_back(s);
  return text::Join(names, ", ");
}

std::string SentBack::JSON() const {
  json::Writer w;
  w.BeginObject().Key("reopened").BeginObject().Key("seq").Int(reopenedSeq).Key("station").String(reopenedStation);
  w.EndObject().Key("superseded").BeginArray();
  for (int64_t s : superseded) w.Int(s);
  w.EndArray();
  store::codec::WriteStrings(w, "stale", stale);
  store::codec::WriteStrings(w, "clearedApprovals", clearedApprovals);
  auto ev = store::encodeEvent(event);
  w.Key("event").Raw(ev.ok() ? *ev : "null").EndObject();
  return w.Finish().value_or("{}");
}

void ClosedSendBack::Write(json::Writer& w) const {
  w.BeginObject().Key("decision").String(decision).Key("to").String(to).Key("applied").Bool(applied);
  store::codec::WriteText(w, "reason", reason);
  w.EndObject();
}

Result<Event> Answer(const std::string& root, std::string_view id, std::string_view station, Event e) {
  if (!store::isEventKind(e.kind)) return store::Refuse(400, "", Sprintf("%q is not an event kind", e.kind));
  e.at = sendback_impl::Seconds(e.at);
  VEXA_CHECK(store::withIdeaLock(root, id, [&]() -> Result<void> {
    VEXA_TRY(ForWrite w, readForWrite(root, id));
    if (w.idea.paused) {
      return store::Refuse(409, "", Sprintf("idea %s is paused", id), "resume the idea first");
    }
    VEXA_TRY(VisitRef v, visitFor(root, w.idea, w.visits, station));
    return appendEvent(root, id, v.seq, v.station, e);
  }));
  return e;
}

Result<Event> AddWords(const std::string& root, std::string_view id, std::string_view words, Time t,
                       const Person& p) {
  std::string_view trimmed = text::TrimSpace(words);
  if (trimmed.empty()) return store::Refuse(400, "", "an idea needs its words");
  Event e;
  e.at = sendback_impl::Seconds(t);
  e.by = Person{p.login, p.source, ""};
  e.kind = "words-added";
  e.what = "idea";
  e.note = std::string(trimmed);
  VEXA_CHECK(store::withIdeaLock(root, id, [&]() -> Result<void> {
    VEXA_TRY(ForWrite w, readForWrite(root, id));
    VEXA_TRY(VisitRef v, visitFor(root, w.idea, w.visits, ""));
    return appendEvent(root, id, v.seq, v.station, e);
  }));
  return e;
}

Result<Event> Observe(const std::string& root, std::string_view id, std::string_view text,
                      std::string_view ref, const Person& p, Time t) {
  std::string_view trimmed = text::TrimSpace(text);
  if (trimmed.empty()) return store::Refuse(400, "", "an observation needs its text");
  Event e;
  e.at = sendback_impl::Seconds(t);
  e.by = Person{p.login, p.source, ""};
  e.kind = "observation";
  e.what = "ship";
  e.note = std::string(trimmed);
  e.ref = std::string(ref);
  VEXA_CHECK(store::withIdeaLock(root, id, [&]() -> Result<void> {
    VEXA_TRY(Idea idea, ReadIdea(root, id));
    if (idea.dropped) return store::Refuse(409, "", Sprintf("idea %s was dropped", id));
    VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, id));
    for (const auto& v : visits) {
      for (const auto& ev : v.Events) {
        if (ev.kind == "shipped") return appendEvent(root, id, v.Seq, v.Station, e);
      }
    }
    return store::Refuse(409, "", Sprintf("an observation is recorded once idea %s has shipped", id));
  }));
  return e;
}

Result<SentBack> SendBack(const std::string& root, std::string_view id, std::string_view target,
                          std::string_view reason, const Person& p, Time t) {
  std::string_view why = text::TrimSpace(reason);
  if (StationIndex(target) < 0) {
    return store::Refuse(400, "", Sprintf("%q is not a station; stations are %s", target,
                                          stationList()));
  }
  if (why.empty()) return store::Refuse(400, "", "a send-back says why");
  t = sendback_impl::Seconds(t);
  VEXA_TRY(bool enforced, Enforced(root, ""));
  SentBack out;
  VEXA_CHECK(store::withIdeaLock(root, id, [&]() -> Result<void> {
    VEXA_TRY(out, sendBackHeld(root, id, target, why, enforced, p, t, ""));
    return Ok();
  }));
  return out;
}

std::optional<Error> sendBackRefusal(const std::string& root, const Idea& idea, const std::vector<Visit>& visits,
                                     std::string_view target, std::string_view decision, Time t) {
  using store::Refuse;
  const std::string& id = idea.id;
  if (idea.dropped) return Refuse(409, "", Sprintf("idea %s was dropped", id));
  bool handed = sendback_impl::HandedOver(visits, t);
  if (handed && target != "implement") {
    return Refuse(400, "", Sprintf("idea %s is handed over; it is sent back to implement", id));
  }
  bool shipped = false;
  for (const auto& v : visits) {
    if (v.Superseded()) continue;
    for (const auto& e : v.Events) shipped = shipped || e.kind == "shipped";
  }
  if (shipped && !handed) return Refuse(409, "", Sprintf("idea %s has shipped; start a follow-up idea instead", id));
  if (idea.paused) return Refuse(409, "", Sprintf("idea %s is paused", id), "resume the idea first");
  int at = atIndex(visits);
  if (at >= StationIndex("ship") && !handed) {
    return Refuse(409, "", Sprintf("idea %s is at Ship; it can no longer be sent back", id));
  }
  std::string current(Stations()[static_cast<size_t>(at)]);
  if (!(StationIndex(target) < at)) {
    return Refuse(400, "", Sprintf("%s is not before %s, where idea %s is", target, current, id));
  }
  for (const auto& v : visits) {
    if (v.Superseded()) continue;
    for (const auto& r : v.Runs) {
      if (!r.ended()) {
        return Refuse(409, "", Sprintf("idea %s has a run open at %s", id, v.Station),
                      "wait for the run to end, or stop it");
      }
    }
  }
  if (!decision.empty()) {
    for (const auto& v : visits) {
      for (const auto& e : v.Events) {
        if (e.kind == "agent-decision-reversed" && e.ref == decision) {
          return Refuse(409, "", Sprintf("a person reversed the agent's send-back %s", decision));
        }
      }
    }
    if (!sendback_impl::AgentDecides(root, idea)) {
      return Refuse(403, "decisions-person", Sprintf("the decisions of idea %s are a person's", id));
    }
  }
  return std::nullopt;
}

Result<SentBack> sendBackHeld(const std::string& root, std::string_view id, std::string_view target,
                              std::string_view reason, bool enforced, const Person& sender, Time t,
                              std::string_view decision) {
  VEXA_TRY(Idea idea, ReadIdea(root, id));
  VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, id));
  if (auto refused = sendBackRefusal(root, idea, visits, target, decision, t)) return *refused;
  bool agent = sendback_impl::AgentDecides(root, idea);
  int at = atIndex(visits);
  countAnswers(root, visits, idea, enforced, agent);
  const Visit* left = latestAt(visits, Stations()[static_cast<size_t>(at)]);
  int64_t leftSeq = left ? left->Seq : 0;
  std::string leftStation = left ? left->Station : "";
  int64_t seq = 1;
  for (const auto& v : visits) seq = std::max(seq, v.Seq + 1);
  int ti = StationIndex(target);
  SentBack out;
  out.reopenedSeq = seq;
  out.reopenedStation = std::string(target);
  for (const auto& row : approvals()) {
    const Visit* v = latestAt(visits, row.station);
    if (v == nullptr || StationIndex(row.station) < ti) continue;
    auto s = standing(*v, row.artifact);
    if (s && s->kind == "approved") out.clearedApprovals.emplace_back(row.station);
  }
  for (int i = ti + 1; i <= at; ++i) {
    if (latestAt(visits, Stations()[static_cast<size_t>(i)]) != nullptr) {
      out.stale.emplace_back(Stations()[static_cast<size_t>(i)]);
    }
  }
  Person by{sender.login, sender.source, ""};
  for (const auto& v : visits) {
    if (v.Superseded() || StationIndex(v.Station) < ti) continue;
    Event mark;
    mark.at = t;
    mark.by = by;
    mark.kind = "superseded";
    mark.what = "receipt";
    mark.ref = std::to_string(seq);
    VEXA_CHECK(appendEvent(root, id, v.Seq, v.Station, mark));
    out.superseded.push_back(v.Seq);
  }
  Event sent;
  sent.at = t;
  sent.by = by;
  sent.kind = "sent-back";
  sent.what = std::string(target);
  sent.note = std::string(reason);
  sent.ref = std::string(decision);
  out.event = sent;
  if (left != nullptr) VEXA_CHECK(appendEvent(root, id, leftSeq, leftStation, sent));
  Receipt r;
  r.Idea = std::string(id);
  r.Station = std::string(target);
  r.Seq = seq;
  VEXA_CHECK(writeReceipt(root, r));
  return out;
}

std::optional<SendBackReason> SentBackTo(const Derived& d, std::string_view run) {
  const Visit* holding = nullptr;
  for (const auto& v : d.Visits) {
    for (const auto& r : v.Runs) {
      if (r.id == run) holding = &v;
    }
  }
  if (holding == nullptr) return std::nullopt;
  std::string seq = std::to_string(holding->Seq);
  for (const auto& v : d.Visits) {
    for (const auto& e : v.Events) {
      if (e.kind != "superseded" || e.ref != seq) continue;
      for (const auto& s : v.Events) {
        if (s.kind == "sent-back" && s.what == holding->Station && s.at == e.at) {
          return SendBackReason{v.Station, s.note, s.by, s.at};
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace vexa::record
