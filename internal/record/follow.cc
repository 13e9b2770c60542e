// The follow of a shipped idea, derived from the events of its Ship visit.
#include "internal/record/follow.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/record/ideas.h"
#include "internal/record/store/codec_detail.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {
namespace follow_impl {

using Doc = store::codec::Doc;
namespace c = store::codec;

std::string Key(std::string_view region, std::string_view service) {
  return std::string(region) + "/" + std::string(service);
}

// The makeup values keep the JSON forms their own library writes.
using makeup::WriteAssessment;
using makeup::WriteFacts;
using makeup::WriteFingerprint;
using makeup::WriteRelease;

Result<makeup::Facts> ReadFacts(const Doc& d, const char* key) {
  makeup::Facts out;
  VEXA_TRY(const Doc* list, c::List(d, key));
  if (list == nullptr) return out;
  for (const auto& s : *list) {
    if (!s.is_string()) return Errorf("json: a fact of %q is not a string", key);
    out.push_back(s.get<std::string>());
  }
  return out;
}

Result<makeup::Assessment> ReadAssessment(const Doc& d) {
  if (!d.is_object()) return Error("json: an assessment is not an object");
  makeup::Assessment a;
  VEXA_CHECK(c::Text(d, "service", a.service));
  VEXA_CHECK(c::Text(d, "region", a.region));
  VEXA_TRY(a.json, json::Dump(d));
  return a;
}

Result<makeup::Release> ReadRelease(const Doc& d) {
  if (!d.is_object()) return Error("json: a release is not an object");
  makeup::Release r;
  VEXA_CHECK(c::Int(d, "generation", r.generation));
  VEXA_CHECK(c::Text(d, "image", r.image));
  VEXA_CHECK(c::Text(d, "digest", r.digest));
  std::string started;
  VEXA_CHECK(c::Text(d, "started", started));
  if (!started.empty() && started.rfind("0001-01-01T00:00:00", 0) != 0) {
    Time t{};
    VEXA_CHECK(c::At(d, "started", t));
    r.started = t;
  }
  VEXA_CHECK(c::Bool(d, "settled", r.settled));
  return r;
}

std::optional<Makeup> PayloadOf(const Event& e) {
  if (e.makeupJSON.empty()) return std::nullopt;
  auto m = decodeMakeup(e.makeupJSON);
  if (!m.ok()) return std::nullopt;
  return std::move(*m);
}

// The release of the latest follow event of the visit naming that service and region.
std::optional<makeup::Release> LatestRelease(const Visit& ship, const std::string& region,
                                             const std::string& service) {
  for (auto it = ship.Events.rbegin(); it != ship.Events.rend(); ++it) {
    if (it->kind != "follow") continue;
    auto p = PayloadOf(*it);
    if (p && p->service == service && p->region == region && p->release) return p->release;
  }
  return std::nullopt;
}

std::string Day(const std::optional<Time>& t, Time now) {
  if (!t) return "";
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::chrono::year_month_day d{std::chrono::floor<std::chrono::days>(*t)};
  std::chrono::year_month_day n{std::chrono::floor<std::chrono::days>(now)};
  std::string out = Sprintf("%s %d", kMonths[static_cast<unsigned>(d.month()) - 1], static_cast<unsigned>(d.day()));
  if (d.year() != n.year()) out += Sprintf(", %d", static_cast<int>(d.year()));
  return out;
}

}  // namespace follow_impl

Result<std::string> encodeMakeup(const Makeup& m) {
  using namespace follow_impl;
  json::Writer w;
  w.BeginObject();
  if (m.facts && !m.facts->empty()) {
    w.Key("facts");
    WriteFacts(w, *m.facts);
  }
  if (m.fingerprint) {
    w.Key("fingerprint");
    WriteFingerprint(w, *m.fingerprint);
  }
  c::WriteText(w, "environment", m.environment);
  c::WriteText(w, "service", m.service);
  c::WriteText(w, "region", m.region);
  if (m.firstSeen) w.Key("firstSeen").String(FormatRFC3339Nano(*m.firstSeen));
  if (m.assessment) {
    w.Key("assessment");
    WriteAssessment(w, *m.assessment);
  }
  if (!m.candidates.empty()) {
    w.Key("candidates").BeginArray();
    for (const auto& a : m.candidates) WriteAssessment(w, a);
    w.EndArray();
  }
  if (m.release) {
    w.Key("release");
    WriteRelease(w, *m.release);
  }
  if (!m.releases.empty()) {
    w.Key("releases").BeginObject();
    for (const auto& [k, r] : m.releases) {
      w.Key(k);
      WriteRelease(w, r);
    }
    w.EndObject();
  }
  for (auto [key, list] : {std::pair{"unread", &m.unread}, {"landed", &m.landed}, {"forgotten", &m.forgotten}}) {
    if (list->empty()) continue;
    w.Key(key);
    WriteFacts(w, *list);
  }
  if (m.columnsUnread) w.Key("columnsUnread").Bool(true);
  w.EndObject();
  return w.Finish();
}

Result<Makeup> decodeMakeup(std::string_view text) {
  using namespace follow_impl;
  VEXA_TRY(Doc d, c::Top(text, "a makeup"));
  Makeup m;
  if (d.contains("facts")) {
    VEXA_TRY(makeup::Facts facts, ReadFacts(d, "facts"));
    m.facts = std::move(facts);
  }
  VEXA_TRY(const Doc* fp, c::Object(d, "fingerprint"));
  if (fp != nullptr) {
    makeup::Fingerprint f;
    VEXA_TRY(f.added, ReadFacts(*fp, "added"));
    VEXA_TRY(f.removed, ReadFacts(*fp, "removed"));
    VEXA_TRY(f.kept, ReadFacts(*fp, "kept"));
    VEXA_CHECK(c::Bool(*fp, "beforeUnknown", f.beforeUnknown));
    m.fingerprint = std::move(f);
  }
  VEXA_CHECK(c::Text(d, "environment", m.environment));
  VEXA_CHECK(c::Text(d, "service", m.service));
  VEXA_CHECK(c::Text(d, "region", m.region));
  if (d.contains("firstSeen") && !d["firstSeen"].is_null()) {
    Time t{};
    VEXA_CHECK(c::At(d, "firstSeen", t));
    m.firstSeen = t;
  }
  VEXA_TRY(const Doc* a, c::Object(d, "assessment"));
  if (a != nullptr) {
    VEXA_TRY(m.assessment, ReadAssessment(*a));
  }
  VEXA_TRY(const Doc* cands, c::List(d, "candidates"));
  if (cands != nullptr) {
    for (const auto& x : *cands) {
      VEXA_TRY(makeup::Assessment as, ReadAssessment(x));
      m.candidates.push_back(std::move(as));
    }
  }
  VEXA_TRY(const Doc* rel, c::Object(d, "release"));
  if (rel != nullptr) {
    VEXA_TRY(m.release, ReadRelease(*rel));
  }
  VEXA_TRY(const Doc* rels, c::Object(d, "releases"));
  if (rels != nullptr) {
    for (auto it = rels->begin(); it != rels->end(); ++it) {
      VEXA_TRY(m.releases[it.key()], ReadRelease(it.value()));
    }
  }
  VEXA_TRY(m.unread, ReadFacts(d, "unread"));
  VEXA_TRY(m.landed, ReadFacts(d, "landed"));
  VEXA_TRY(m.forgotten, ReadFacts(d, "forgotten"));
  VEXA_CHECK(c::Bool(d, "columnsUnread", m.columnsUnread));
  return m;
}

std::optional<makeup::Release> Follow::ReleaseBefore(std::string_view region, std::string_view service) const {
  if (!baseline) return std::nullopt;
  auto it = baseline->releases.find(follow_impl::Key(region, service));
  if (it == baseline->releases.end()) return std::nullopt;
  return it->second;
}
bool Follow::Landed(std::string_view region, std::string_view service) const {
  return baseline && baseline->landed.count(follow_impl::Key(region, service)) > 0;
}
bool Follow::BaselineUnread(const std::string& key) const { return baseline && baseline->unread.count(key) > 0; }
bool Follow::Forgotten(const std::string& key) const { return baseline && baseline->forgotten.count(key) > 0; }
bool Follow::AnyBaselineUnread() const { return baseline && !baseline->unread.empty(); }
bool Follow::AnyForgotten() const { return baseline && !baseline->forgotten.empty(); }
std::vector<std::string> Follow::UnreadServices() const {
  if (!baseline) return {};
  return {baseline->unread.begin(), baseline->unread.end()};
}
bool Follow::PassedOver(const std::vector<makeup::Assessment>& list) const {
  if (passedOver.empty() || list.size() != passedOver.size()) return false;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].service != passedOver[i].service || list[i].region != passedOver[i].region) return false;
  }
  return true;
}
std::pair<makeup::Fingerprint, bool> Follow::Searched() const {
  if (fingerprint) return {*fingerprint, true};
  makeup::Fingerprint f;
  if (before) f.kept = keptOf(*before);
  return {f, false};
}
bool Follow::Ended() const { return state == "live" || state == "gone" || state == "stopped"; }
bool Follow::NeedsOwner() const { return state == "not-seen" || state == "choose" || state == "confirm"; }
bool Follow::Rejected(std::string_view region, std::string_view service, int64_t generation) const {
  return rejected.count(Sprintf("%s/%s@%d", region, service, generation)) > 0;
}

std::string Follow::JSON() const {
  using namespace follow_impl;
  json::Writer w;
  auto optTime = [&](const char* key, const std::optional<Time>& t, bool nullWhenAbsent) {
    if (t) {
      w.Key(key).String(FormatRFC3339Nano(*t));
    } else if (nullWhenAbsent) {
      w.Key(key).Null();
    }
  };
  w.BeginObject().Key("state").String(state).Key("authorizedAt").String(FormatRFC3339Nano(authorizedAt));
  w.Key("fingerprint");
  if (fingerprint) {
    WriteFingerprint(w, *fingerprint);
  } else {
    w.Null();
  }
  c::WriteText(w, "fingerprintUnread", fingerprintUnread);
  w.Key("environment").String(environment);
  optTime("since", since, true);
  optTime("due", due, true);
  w.Key("closest");
  if (closest) {
    WriteAssessment(w, *closest);
  } else {
    w.Null();
  }
  w.Key("candidates").BeginArray();
  for (const auto& a : candidates) WriteAssessment(w, a);
  w.EndArray();
  c::WriteText(w, "service", service);
  c::WriteText(w, "region", region);
  optTime("firstSeen", firstSeen, false);
  if (matched) {
    w.Key("matched");
    WriteAssessment(w, *matched);
  }
  if (chosenBy) {
    w.Key("chosenBy");
    c::WritePerson(w, *chosenBy);
  }
  optTime("goneAt", goneAt, false);
  if (paused) w.Key("paused").Bool(true);
  c::WriteText(w, "unreachable", unreachable);
  if (release) {
    w.Key("release");
    WriteRelease(w, *release);
  }
  optTime("needsOwnerSince", needsOwnerSince, false);
  w.EndObject();
  return w.Finish().value_or("{}");
}

makeup::Facts keptOf(const makeup::Facts& facts) {
  makeup::Facts out;
  for (const auto& f : facts) {
    std::string_view first = std::string_view(f).substr(0, f.find(' '));
    if (first == "component" || first == "route") out.push_back(f);
  }
  return out;
}

const Visit* shipVisit(const std::vector<Visit>& visits) {
  for (const auto& v : visits) {
    if (v.Superseded()) continue;
    for (const auto& e : v.Events) {
      if (e.kind == "shipped") return &v;
    }
  }
  return nullptr;
}

Time authorizedAt(const Visit& ship, Time t) {
  std::optional<Time> best;
  for (const auto& r : ship.Runs) {
    if (r.startedAt > t) continue;
    if (!best || r.startedAt > *best) best = r.startedAt;
  }
  return best.value_or(t);
}

std::optional<Follow> deriveFollow(const Visit* ship, const std::optional<std::string>& env, Time now) {
  using namespace follow_impl;
  if (ship == nullptr) return std::nullopt;
  const Event* handed = nullptr;
  for (const auto& e : ship->Events) {
    if (e.kind == "shipped" && e.what == "handed-over") handed = &e;
  }
  if (handed == nullptr) return std::nullopt;
  Follow f;
  f.state = "looking";
  f.authorizedAt = authorizedAt(*ship, handed->at);
  f.fingerprintUnread = "the idea's build was not read at Ship";
  f.version = static_cast<int>(ship->Events.size());
  std::string question;
  std::optional<Time> questionAt;
  for (const auto& e : ship->Events) {
    auto payload = PayloadOf(e);
    if (e.kind == "makeup" && e.what == "fingerprint") {
      if (payload && payload->fingerprint) {
        f.fingerprint = payload->fingerprint;
        f.fingerprintUnread.clear();
      } else {
        f.fingerprint.reset();
        f.fingerprintUnread = e.note;
      }
      continue;
    }
    if (e.kind != "follow") continue;
    if (!payload && e.what != "kept-looking" && e.what != "stopped" && e.what != "paused") continue;
    if (f.Ended() && e.what != "gone") continue;
    const std::string& w = e.what;
    if (w == "following") {
      f.environment = payload->environment;
      if (!f.since) {
        f.since = e.at;
      } else if (f.pauseStart) {
        f.pausedSpan += e.at - *f.pauseStart;
      }
      f.pauseStart.reset();
    } else if (w == "paused") {
      if (f.since && !f.pauseStart) f.pauseStart = e.at;
    } else if (w == "baseline") {
      bool first = !f.baseline;
      if (first) f.baseline.emplace();
      auto& b = *f.baseline;
      for (const auto& [key, rel] : payload->releases) {
        if (first || b.unread.count(key) || b.forgotten.count(key)) {
          b.releases[key] = rel;
          b.unread.erase(key);
          b.forgotten.erase(key);
        }
      }
      for (const auto& key : payload->landed) {
        if (first || b.unread.count(key) || b.forgotten.count(key)) {
          b.landed.insert(key);
          b.unread.erase(key);
          b.forgotten.erase(key);
        }
      }
      if (first) b.unread.insert(payload->unread.begin(), payload->unread.end());
      for (const auto& key : payload->forgotten) {
        b.unread.erase(key);
        b.forgotten.insert(key);
      }
    } else if (w == "partly") {
      f.closest = payload->assessment;
    } else if (w == "choose" || w == "confirm") {
      question = w;
      questionAt = e.at;
      f.candidates = payload->candidates;
    } else if (w == "seen" || w == "chosen" || w == "confirmed") {
      f.state = "live";
      f.service = payload->service;
      f.region = payload->region;
      f.firstSeen = payload->firstSeen;
      f.matched = payload->assessment;
      f.release = payload->release;
      if (w != "seen") f.chosenBy = e.by;
      question.clear();
    } else if (w == "kept-looking") {
      for (const auto& cand : f.candidates) {
        auto rel = LatestRelease(*ship, cand.region, cand.service);
        if (!rel) continue;
        f.rejected.insert(Sprintf("%s/%s@%d", cand.region, cand.service, rel->generation));
        if (f.baseline) {
          std::string key = Key(cand.region, cand.service);
          f.baseline->releases[key] = *rel;
          f.baseline->landed.erase(key);
        }
      }
      if (question == "choose") f.passedOver = f.candidates;
      f.candidates.clear();
      if (f.since) {
        f.since = e.at;
        f.pausedSpan = std::chrono::nanoseconds(0);
        if (f.pauseStart) f.pauseStart = e.at;
      }
      question.clear();
    } else if (w == "stopped") {
      f.state = "stopped";
    } else if (w == "gone") {
      if (f.state == "live") {
        f.state = "gone";
        f.goneAt = payload ? payload->firstSeen : std::nullopt;
      }
    }
  }
  f.paused = f.pauseStart.has_value();
  if (f.since && !f.pauseStart) {
    f.due = *f.since + std::chrono::duration_cast<Time::duration>(f.pausedSpan) + std::chrono::hours(2);
  }
  if (!f.Ended()) {
    if (!question.empty()) {
      f.state = question;
      f.needsOwnerSince = questionAt;
    } else if (env && env->empty()) {
      f.state = "not-followed";
    } else if (f.due && !(now < *f.due)) {
      f.state = "not-seen";
      f.needsOwnerSince = f.due;
    }
  }
  return f;
}

std::string followNow(const Follow& f, Time now) {
  using follow_impl::Day;
  if (f.state == "gone") return "Live " + Day(f.firstSeen, now) + " to " + Day(f.goneAt, now);
  if (f.state == "live") return "Live since " + Day(f.firstSeen, now);
  if (f.state == "choose") return "Services to choose from";
  if (f.state == "confirm") return "Service to confirm";
  if (f.state == "stopped") return "Handed over, not followed";
  if (f.state == "not-seen") return "Not seen in production";
  if (f.state == "not-followed") {
    return f.unreachable.empty() ? "Handed over, no environment connected"
                                 : "Handed over; the environment cannot be reached";
  }
  if (!f.since) return "Handed over";
  Time end = f.pauseStart.value_or(now);
  auto span = end - *f.since - std::chrono::duration_cast<Time::duration>(f.pausedSpan);
  int64_t minutes = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::minutes>(span).count());
  std::string looked = minutes < 60 ? Sprintf("%d min", minutes) : Sprintf("%d h %d min", minutes / 60, minutes % 60);
  std::string out = "Looking in production, " + looked;
  if (!f.unreachable.empty()) out += "; the environment cannot be reached";
  return out;
}

namespace follow_impl {
std::optional<makeup::Facts> BeforeFacts(const std::vector<Visit>& visits) {
  for (const auto& v : visits) {
    for (const auto& e : v.Events) {
      if (e.kind != "makeup" || e.what != "before") continue;
      auto p = PayloadOf(e);
      if (p && p->facts) return p->facts;
    }
  }
  return std::nullopt;
}
}  // namespace follow_impl

Result<FollowRead> ReadFollow(const std::string& root, std::string_view id,
                              const std::optional<std::string>& env, Time now) {
  VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, id));
  const Visit* ship = shipVisit(visits);
  FollowRead out;
  out.follow = deriveFollow(ship, env, now);
  if (!out.follow) return out;
  out.follow->before = follow_impl::BeforeFacts(visits);
  out.seq = ship->Seq;
  return out;
}

Result<bool> AppendFollow(const std::string& root, std::string_view id, Time now, const FollowStep& step) {
  bool appended = false;
  VEXA_CHECK(store::withIdeaLock(root, id, [&]() -> Result<void> {
    VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, id));
    const Visit* ship = shipVisit(visits);
    auto f = deriveFollow(ship, std::nullopt, now);
    if (!f) return Ok();
    f->before = follow_impl::BeforeFacts(visits);
    std::optional<Event> e = step(*f);
    if (!e) return Ok();
    if (e->kind != "follow") return store::Refuse(400, "", Sprintf("%q is not a follow event", e->kind));
    if (f->Ended() && !(e->what == "gone" && f->state == "live")) return Ok();
    appended = true;
    return appendEvent(root, id, ship->Seq, ship->Station, *e);
  }));
  return appended;
}

Result<Event> AnswerFollow(const std::string& root, std::string_view id, Time at, const FollowAnswer& a) {
  using namespace follow_impl;
  at = std::chrono::floor<std::chrono::seconds>(at);
  Event out;
  VEXA_CHECK(store::withIdeaLock(root, id, [&]() -> Result<void> {
    VEXA_TRY(Idea idea, ReadIdea(root, id));
    std::string owner = idea.owner.login;
    if (owner.empty() || !a.by.Is(owner)) {
      return store::Refuse(403, "", Sprintf("only the idea's owner, %s, answers for its service", owner));
    }
    VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, id));
    const Visit* ship = shipVisit(visits);
    auto f = deriveFollow(ship, std::nullopt, at);
    if (!f) return store::Refuse(409, "", Sprintf("idea %s was not handed over, so it is not followed", id));
    if (f->Ended()) return store::Refuse(409, "", Sprintf("idea %s is no longer followed: it is %s", id, f->state));
    Event e;
    e.at = at;
    e.by = Person{a.by.login, a.by.source, ""};
    e.kind = "follow";
    std::optional<Makeup> payload;
    auto firstSeen = [&](const std::optional<makeup::Release>& rel) {
      Time seen = at;
      if (rel && rel->started && *rel->started < at) seen = std::max(*rel->started, f->authorizedAt);
      return seen;
    };
    if (a.answer == "stop") {
      e.what = "stopped";
    } else if (a.answer == "choose") {
      if (text::TrimSpace(a.service).empty() || text::TrimSpace(a.region).empty()) {
        return store::Refuse(400, "", "a choice names its service and region");
      }
      e.what = "chosen";
      payload.emplace();
      payload->service = a.service;
      payload->region = a.region;
      payload->firstSeen = firstSeen(a.release);
      payload->assessment = a.assessment;
      payload->release = a.release;
    } else if (a.answer == "confirm") {
      if (f->state != "confirm" || f->candidates.empty()) {
        return store::Refuse(409, "", Sprintf("idea %s has no service to confirm", id));
      }
      const auto& cand = f->candidates.front();
      e.what = "confirmed";
      payload.emplace();
      payload->service = cand.service;
      payload->region = cand.region;
      payload->assessment = cand;
      payload->release = LatestRelease(*ship, cand.region, cand.service);
      payload->firstSeen = firstSeen(payload->release);
    } else if (a.answer == "keep-looking") {
      if (!f->NeedsOwner()) return store::Refuse(409, "", Sprintf("idea %s does not wait on its owner", id));
      e.what = "kept-looking";
    } else {
      return store::Refuse(400, "", Sprintf("%q is not an answer; answers are %s, %s, %s and %s", a.answer,
                                            "choose", "confirm", "keep-looking", "stop"));
    }
    if (payload) {
    VEXA_TRY(e.makeupJSON, encodeMakeup(*payload));
  }
    out = e;
    return appendEvent(root, id, ship->Seq, ship->Station, e);
  }));
  return out;
}

}  // namespace vexa::record
