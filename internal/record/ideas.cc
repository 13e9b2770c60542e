// Reading, listing, creating and changing ideas.
#include "internal/record/ideas.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/fsutil/fsutil.h"
#include "internal/record/derive.h"
#include "internal/record/store/files.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {
namespace ideas_impl {

using store::Refuse;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Time Seconds(Time t) { return std::chrono::floor<std::chrono::seconds>(t); }

bool IsDaemon(const Person& p) { return p.source == "daemon" || p.login == store::kDaemonLogin; }

// An id made from a title: lower-case letters and digits, runs of anything else as one "-".
std::string Slug(std::string_view text) {
  std::string out;
  for (char ch : text) {
    char c = ch;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  if (out.size() > 72) out.resize(72);
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

Result<void> CheckSpecName(std::string_view spec) {
  if (store::reID(spec)) return Ok();
  return Refuse(400, "", Sprintf("a spec is named as under specs/, such as 002-notices, not %q", spec));
}

Result<void> CheckTopicName(std::string_view topic) {
  if (store::reID(topic)) return Ok();
  return Refuse(400, "",
                Sprintf("a topic is named as under discovery/, such as refund-approval, not %q", topic));
}

Result<void> CheckLimit(std::optional<double> usd) {
  if (!usd) return Ok();
  if (!std::isfinite(*usd)) return Refuse(400, "", "a spending limit is a finite amount");
  if (*usd < 0) return Refuse(400, "", "a spending limit is not negative");
  return Ok();
}

Result<void> CheckLane(std::string_view lane) {
  if (lane == "vexa" || lane == "internal") return Ok();
  return Refuse(400, "", Sprintf("lane must be vexa or internal, not %q", lane));
}

bool Shipped(const std::vector<Visit>& visits) {
  for (const auto& v : visits) {
    if (v.Superseded()) continue;
    for (const auto& e : v.Events) {
      if (e.kind == "shipped") return true;
    }
  }
  return false;
}

Event NewEvent(std::string kind, std::string what, std::string note = {}) {
  Event e;
  e.kind = std::move(kind);
  e.what = std::move(what);
  e.note = std::move(note);
  return e;
}

// A change that records one fixed event (after the idea passed `check`).
ChangeStep Records(Event e, std::function<Result<void>(const Idea&, const std::vector<Visit>&)> check = {}) {
  return [e = std::move(e), check = std::move(check)](const Idea& idea, const std::vector<Visit>& visits)
             -> Result<std::optional<Event>> {
    if (check) VEXA_CHECK(check(idea, visits));
    return std::optional<Event>(e);
  };
}

}  // namespace ideas_impl

Result<void> applyIdeaEvent(Idea& idea, const Event& e) {
  const std::string& k = e.kind;
  if (k == "decisions") {
    if (e.what != "person" && e.what != "agent") return Errorf("decisions %q", e.what);
    idea.decisions = e.what;
  } else if (k == "run-limit") {
    VEXA_TRY(idea.runLimitMinutes, parseRunLimit(e.what));
  } else if (k == "retitled") {
    idea.title = e.what;
  } else if (k == "linked") {
    idea.spec = e.what;
  } else if (k == "lane") {
    idea.lane = e.what;
  } else if (k == "limit") {
    if (e.what.empty()) {
      idea.limitUsd.reset();
    } else {
      double v = 0;
      auto [end, ec] = std::from_chars(e.what.data(), e.what.data() + e.what.size(), v);
      if (ec != std::errc() || end != e.what.data() + e.what.size() || !std::isfinite(v) || v < 0) {
        return Errorf("limit %q", e.what);
      }
      idea.limitUsd = v;
    }
  } else if (k == "advance") {
    idea.advance = e.what;
  } else if (k == "paused") {
    idea.paused = store::Paused{e.at, e.by, e.what, e.note};
  } else if (k == "resumed") {
    idea.paused.reset();
  } else if (k == "dropped") {
    idea.dropped = store::Dropped{e.at, e.by, e.note};
  } else if (k == "topic") {
    idea.topic = e.what;
  }
  idea.events.push_back(e);
  return Ok();
}

Result<Idea> ReadIdea(const std::string& root, std::string_view id) {
  if (!store::reID(id)) return store::NoIdea(id);
  auto bytes = store::readProjectFile(root, ".vexa/record/" + std::string(id) + "/idea.json");
  if (!bytes.ok()) {
    if (IsNotExist(bytes.error())) return store::NoIdea(id);
    if (store::AsRecordError(bytes.error()) != nullptr) return store::damaged(id, bytes.error());
    return bytes.error();
  }
  auto idea = store::decodeIdea(*bytes);
  if (!idea.ok()) {
    // The schema refusal names the file already.
    if (idea.error().message().rfind("idea.json", 0) == 0) return store::damaged(id, idea.error());
    return store::damaged(id, Errorf("idea.json: %w", idea.error()));
  }
  auto events = store::readEvents(root, id, "idea.events.");
  if (!events.ok()) return store::damaged(id, events.error());
  for (const auto& e : *events) {
    auto applied = applyIdeaEvent(*idea, e);
    if (!applied.ok()) return store::damaged(id, applied.error());
  }
  return std::move(*idea);
}

Result<std::vector<Idea>> ListIdeas(const std::string& root) {
  std::string dir = store::recordDir(root);
  std::vector<std::string> ids;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return std::vector<Idea>();
    return SysError(errno, "open", dir);
  }
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!store::reID(name)) continue;
    struct stat st {};
    if (::lstat((dir + "/" + name + "/idea.json").c_str(), &st) == 0) ids.push_back(name);
  }
  ::closedir(d);
  std::sort(ids.begin(), ids.end());
  std::vector<Idea> out;
  for (const auto& id : ids) {
    auto idea = ReadIdea(root, id);
    if (idea.ok()) {
      out.push_back(std::move(*idea));
      continue;
    }
    const store::RecordError* r = store::AsRecordError(idea.error());
    if (r == nullptr || r->Kind != "damaged") return idea.error();
    Idea stand_in;
    stand_in.id = id;
    stand_in.Damaged = r->Msg;
    out.push_back(std::move(stand_in));
  }
  return out;
}

Result<void> writeIdea(const std::string& root, Idea& idea) {
  idea.writtenBy = std::string(config::CommandVersion);
  VEXA_CHECK(store::checkIdeaName(idea.id));
  VEXA_TRY(std::string json, store::encodeIdea(idea));
  return store::writeJSON(store::ideaDir(root, idea.id) + "/idea.json", json);
}

Result<Idea> Create(const std::string& root, const Person& owner, const NewIdea& n, Time t) {
  using namespace ideas_impl;
  if (IsDaemon(owner)) {
    return Refuse(400, "", Sprintf("%s is the daemon's login, not a person's, and cannot own an idea",
                                   owner.login));
  }
  std::string words(text::TrimSpace(n.words));
  if (words.empty()) return Refuse(400, "", "an idea needs its words");
  if (text::RuneCount(words) > static_cast<size_t>(store::kWordsMax)) return store::WordsTooLong();
  if (!n.lane.empty()) VEXA_CHECK(CheckLane(n.lane));
  VEXA_CHECK(CheckLimit(n.limitUsd));
  VEXA_CHECK(checkRunLimit(n.runLimitMinutes));
  std::string decisions = n.decisions.empty() ? "person" : n.decisions;
  VEXA_CHECK(checkDecisions(root, decisions));
  if (n.source) VEXA_CHECK(n.source->check());
  if (!n.spec.empty()) VEXA_CHECK(CheckSpecName(n.spec));
  if (!n.topic.empty()) VEXA_CHECK(CheckTopicName(n.topic));
  if (n.project.kind == "new" && text::TrimSpace(n.project.name).empty()) {
    return Refuse(400, "", "a new project needs a name");
  }
  if (!n.id.empty()) VEXA_CHECK(store::checkIdeaName(n.id));

  Idea idea;
  idea.title = n.title;
  idea.words = words;
  idea.createdAt = Seconds(t);
  idea.owner = Person{owner.login, owner.source, ""};
  idea.project = n.project.kind == "new" ? n.project : store::Project{"extends", "", ""};
  idea.topic = n.topic;
  idea.spec = n.spec;
  idea.lane = n.lane;
  idea.limitUsd = n.limitUsd;
  idea.advance = "step";
  idea.followUpOf = n.followUpOf;
  idea.splitFrom = n.splitFrom;
  idea.decisions = decisions;
  idea.runLimitMinutes = n.runLimitMinutes;
  idea.experienceJSON = n.experienceJSON;
  idea.source = n.source;
  VEXA_CHECK(store::withIdeasLock(root, [&]() -> Result<void> {
    VEXA_CHECK(store::ensureRoot(root));
    if (!n.id.empty()) {
      if (ideas_impl::Exists(store::ideaDir(root, n.id))) {
        return Refuse(409, "", Sprintf("an idea %s already exists", n.id));
      }
      idea.id = n.id;
    } else {
      std::string base = Slug(text::TrimSpace(n.title).empty() ? words : n.title);
      if (!store::reID(base)) return store::checkIdeaName(base);
      idea.id = base;
      for (int i = 2; ideas_impl::Exists(store::ideaDir(root, idea.id)); ++i) {
        idea.id = Sprintf("%s-%d", base, i);
      }
    }
    return writeIdea(root, idea);
  }));
  return idea;
}

Result<void> Discard(const std::string& root, std::string_view id) {
  if (!store::reID(id)) return store::Refuse(400, "", Sprintf("%q is not an idea id", id));
  return store::removeTree(store::ideaDir(root, id));
}

Result<void> writable(const Idea& idea, const std::vector<Visit>& visits) {
  if (idea.dropped) return store::Refuse(409, "dropped", Sprintf("idea %s was dropped", idea.id));
  if (ideas_impl::Shipped(visits)) {
    return store::Refuse(409, "shipped", Sprintf("idea %s has shipped and is read-only", idea.id),
                         "record an observation or start a follow-up idea");
  }
  return Ok();
}

Result<void> appendEvent(const std::string& root, std::string_view id, int64_t seq,
                         std::string_view station, Event e) {
  VEXA_CHECK(store::checkIdeaName(id));
  e.at = ideas_impl::Seconds(e.at);
  VEXA_TRY(std::string json, store::encodeEvent(e));
  return store::appendEntryIn(store::ideaDir(root, id), Sprintf("%02d-%s.events.", seq, station), e.at, json);
}

Result<void> appendRunEvent(const std::string& root, std::string_view id, std::string_view run, int64_t seq,
                            std::string_view station, Event e) {
  VEXA_CHECK(store::checkIdeaName(id));
  e.at = ideas_impl::Seconds(e.at);
  VEXA_TRY(std::string json, store::encodeEvent(e));
  return store::appendEntryIn(store::storeOrRecord(root, id, run), Sprintf("%02d-%s.events.", seq, station), e.at,
                              json);
}

Result<ForWrite> readForWrite(const std::string& root, std::string_view id) {
  ForWrite out;
  VEXA_TRY(out.idea, ReadIdea(root, id));
  VEXA_TRY(out.visits, ReadVisits(root, id));
  VEXA_CHECK(writable(out.idea, out.visits));
  return out;
}

int atIndex(const std::vector<Visit>& visits) {
  if (ideas_impl::Shipped(visits)) return StationIndex("ship");
  int best = 0;
  for (const auto& v : visits) {
    if (!v.Superseded()) best = std::max(best, StationIndex(v.Station));
  }
  return best;
}

Result<VisitRef> visitFor(const std::string& root, const Idea& idea, const std::vector<Visit>& visits,
                          std::string_view station) {
  const Visit* v = station.empty() ? nullptr : latestAt(visits, station);
  if (v == nullptr) v = latestAt(visits, Stations()[static_cast<size_t>(atIndex(visits))]);
  if (v != nullptr) return VisitRef{v->Seq, v->Station};
  int64_t seq = 0;
  for (const auto& w : visits) seq = std::max(seq, w.Seq);
  Receipt r;
  r.Idea = idea.id;
  r.Station = "discover";
  r.Seq = seq + 1;
  VEXA_CHECK(writeReceipt(root, r));
  return VisitRef{r.Seq, r.Station};
}

Result<void> changeIdea(const std::string& root, Idea& idea, Event e) {
  e.at = ideas_impl::Seconds(e.at);
  Idea next = idea;
  auto applied = applyIdeaEvent(next, e);
  if (!applied.ok()) return store::Refuse(400, "", applied.error().message());
  VEXA_TRY(std::string json, store::encodeEvent(e));
  VEXA_CHECK(store::appendEntryIn(store::ideaDir(root, idea.id), "idea.events.", e.at, json));
  idea = std::move(next);
  return Ok();
}

Result<Idea> change(const std::string& root, std::string_view id, Time t, const ChangeStep& step,
                    const Person& person) {
  Idea out;
  VEXA_CHECK(store::withIdeaLock(root, id, [&]() -> Result<void> {
    VEXA_TRY(ForWrite w, readForWrite(root, id));
    VEXA_TRY(std::optional<Event> e, step(w.idea, w.visits));
    if (e) {
      e->at = t;
      e->by = Person{person.login, person.source, ""};
      VEXA_CHECK(changeIdea(root, w.idea, *e));
    }
    out = std::move(w.idea);
    return Ok();
  }));
  return out;
}

Result<Idea> SetLane(const std::string& root, std::string_view id, std::string_view lane, Time t,
                     const Person& p) {
  VEXA_CHECK(ideas_impl::CheckLane(lane));
  return change(root, id, t,
                ideas_impl::Records(ideas_impl::NewEvent("lane", std::string(lane)),
                                    [](const Idea&, const std::vector<Visit>& visits) -> Result<void> {
                                      const Visit* conform = latestAt(visits, "conform");
                                      if (conform != nullptr && conform->Exit) {
                                        return store::Refuse(
                                            409, "", "the shipping lane is fixed once Conform has a verdict",
                                            "send the idea back to an earlier station to change its lane");
                                      }
                                      return Ok();
                                    }),
                p);
}

Result<Idea> SetLimit(const std::string& root, std::string_view id, std::optional<double> usd, Time t,
                      const Person& p) {
  VEXA_CHECK(ideas_impl::CheckLimit(usd));
  std::string what;
  if (usd) {
    VEXA_TRY(what, json::FormatDouble(*usd));
  }
  return change(root, id, t, ideas_impl::Records(ideas_impl::NewEvent("limit", what)), p);
}

Result<Idea> SetAdvance(const std::string& root, std::string_view id, std::string_view advance, Time t,
                        const Person& p) {
  if (advance != "step" && advance != "continue") {
    return store::Refuse(400, "", Sprintf("advance must be step or continue, not %q", advance));
  }
  return change(root, id, t, ideas_impl::Records(ideas_impl::NewEvent("advance", std::string(advance))), p);
}

Result<Idea> PauseNote(const std::string& root, std::string_view id, std::string_view reason,
                       std::string_view note, Time t, const Person& p) {
  if (reason != "owner" && reason != "limit") {
    return store::Refuse(400, "", Sprintf("a pause is by the owner or at the limit, not %q", reason));
  }
  std::string ideaID(id);
  return change(root, id, t,
                ideas_impl::Records(ideas_impl::NewEvent("paused", std::string(reason), std::string(note)),
                                    [ideaID](const Idea& idea, const std::vector<Visit>&) -> Result<void> {
                                      if (!idea.paused) return Ok();
                                      return store::Refuse(409, "", Sprintf("idea %s is already paused", ideaID),
                                                           Sprintf("vexa specify idea resume %s", ideaID));
                                    }),
                p);
}

Result<Idea> Pause(const std::string& root, std::string_view id, Time t, const Person& p) {
  return PauseNote(root, id, "owner", "", t, p);
}

Result<Resumed> Resume(const std::string& root, std::string_view id, Time t, const Person& p) {
  std::string ideaID(id);
  VEXA_TRY(Idea idea, change(root, id, t,
                             ideas_impl::Records(ideas_impl::NewEvent("resumed", ""),
                                                 [ideaID](const Idea& idea, const std::vector<Visit>&) -> Result<void> {
                                                   if (idea.paused) return Ok();
                                                   return store::Refuse(409, "", Sprintf("idea %s is not paused", ideaID));
                                                 }),
                             p));
  // Worked out once the event is stored, from the idea as it now stands. The idea is resumed
  // either way, so a step that cannot be worked out is reported as none, not as a failure.
  auto next = storedIdeaNext(root, idea, &p, t);
  return Resumed{std::move(idea), next.ok() ? *next : std::nullopt};
}

Result<Idea> DropNote(const std::string& root, std::string_view id, std::string_view note, Time t,
                      const Person& p) {
  return change(root, id, t, ideas_impl::Records(ideas_impl::NewEvent("dropped", "", std::string(note))), p);
}

Result<Idea> Drop(const std::string& root, std::string_view id, Time t, const Person& p) {
  return DropNote(root, id, "", t, p);
}

Result<Idea> ChangeOwner(const std::string& root, std::string_view id, std::string_view note,
                         const Person& newOwner, Time t, const Person& actor) {
  if (text::TrimSpace(note).empty()) return store::Refuse(400, "", "a change of owner says why");
  if (text::TrimSpace(newOwner.login).empty()) {
    return store::Refuse(400, "", "a change of owner names the new owner's login");
  }
  if (ideas_impl::IsDaemon(newOwner)) {
    return store::Refuse(400, "", "the daemon is not a person and cannot own an idea");
  }
  std::string ideaID(id), noteText(note);
  Person to = newOwner;
  return change(root, id, t,
                [=](const Idea& idea, const std::vector<Visit>&) -> Result<std::optional<Event>> {
                  Person now = idea.ownerAt(t);
                  if (now.login == to.login) {
                    return store::Refuse(409, "", Sprintf("%s already owns idea %s", to.login, ideaID));
                  }
                  Event e = ideas_impl::NewEvent("owner-changed", to.source, noteText);
                  e.from = now.login;
                  e.to = to.login;
                  return std::optional<Event>(e);
                },
                actor);
}

Result<Idea> SetTopic(const std::string& root, std::string_view id, std::string_view topic, Time t,
                      const Person& p) {
  VEXA_CHECK(ideas_impl::CheckTopicName(topic));
  return change(root, id, t, ideas_impl::Records(ideas_impl::NewEvent("topic", std::string(topic))), p);
}

Result<Idea> ClearTopic(const std::string& root, std::string_view id, std::string_view topic, Time t,
                        const Person& p) {
  std::string name(topic);
  return change(root, id, t,
                [name](const Idea& idea, const std::vector<Visit>&) -> Result<std::optional<Event>> {
                  if (idea.topic != name) return std::optional<Event>();
                  return std::optional<Event>(ideas_impl::NewEvent("topic", ""));
                },
                p);
}

Result<Idea> SetRunLimit(const std::string& root, std::string_view id, std::optional<int64_t> minutes,
                         Time t, const Person& p) {
  VEXA_CHECK(checkRunLimit(minutes));
  std::string what = minutes ? std::to_string(*minutes) : "";
  return change(root, id, t, ideas_impl::Records(ideas_impl::NewEvent("run-limit", what)), p);
}

Result<Idea> SetDecisions(const std::string& root, std::string_view id, std::string_view value, Time t,
                          const Person& p, const PolicyLoader& loader) {
  VEXA_CHECK(checkDecisions(root, value, loader));
  std::string v(value), ideaID(id);
  return change(root, id, t,
                [=](const Idea& idea, const std::vector<Visit>&) -> Result<std::optional<Event>> {
                  if (v == "agent") {
                    std::string owner = idea.ownerAt(t).login;
                    if (owner.empty() || !p.Is(owner)) {
                      return store::Refuse(
                          403, "not-owner",
                          Sprintf("only the owner of idea %s, %s, hands its decisions to the agent", ideaID, owner),
                          Sprintf("ask %s, or record a new owner: vexa specify idea owner %s <login> --note <why>",
                                  owner, ideaID));
                    }
                  }
                  return std::optional<Event>(ideas_impl::NewEvent("decisions", v));
                },
                p);
}

namespace ideas_impl {
Result<void> LinkSpec(const std::string& root, std::string_view id, std::string_view spec, Time t,
                      const Person& p, bool relink) {
  VEXA_CHECK(CheckSpecName(spec));
  std::string name(spec), ideaID(id);
  return store::withIdeasLock(root, [&]() -> Result<void> {
    VEXA_TRY(HeldSpecs held, heldSpecs(root));
    auto step = [&](const Idea& idea, const std::vector<Visit>&) -> Result<std::optional<Event>> {
      if (idea.spec == name) return std::optional<Event>();
      if (!idea.spec.empty() && !relink) {
        return Refuse(409, "", Sprintf("idea %s continues the spec %s", ideaID, idea.spec));
      }
      if (auto h = held.find(name); h != held.end() && h->second != ideaID) {
        return Refuse(409, "", Sprintf("the spec %s belongs to idea %s", name, h->second));
      }
      Event e = NewEvent("linked", name);
      e.from = idea.spec;
      return std::optional<Event>(e);
    };
    auto changed = change(root, id, t, step, p);
    if (!changed.ok()) return changed.error();
    return Ok();
  });
}
}  // namespace ideas_impl

Result<void> Link(const std::string& root, std::string_view id, std::string_view spec, Time t,
                  const Person& p) {
  return ideas_impl::LinkSpec(root, id, spec, t, p, false);
}

Result<void> Relink(const std::string& root, std::string_view id, std::string_view spec, Time t,
                    const Person& p) {
  return ideas_impl::LinkSpec(root, id, spec, t, p, true);
}

Result<std::string> Resolve(const std::string& root, std::string_view id) {
  if (!id.empty()) {
    VEXA_CHECK(ReadIdea(root, id));
    return std::string(id);
  }
  auto branch = git(root, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch.ok() || branch->empty() || *branch == "HEAD") {
    return store::Refuse(400, "no-idea", "no idea named and no branch to find one by", "pass --idea");
  }
  std::string whole = *branch;
  std::string tail = whole.substr(whole.rfind('/') == std::string::npos ? 0 : whole.rfind('/') + 1);
  VEXA_TRY(std::vector<Idea> ideas, ListIdeas(root));
  std::vector<std::string> matches;
  for (const auto& idea : ideas) {
    for (const std::string* name : {&idea.id, &idea.spec, &idea.topic}) {
      if (!name->empty() && (*name == whole || *name == tail)) {
        matches.push_back(idea.id);
        break;
      }
    }
  }
  if (matches.size() == 1) return matches[0];
  if (matches.size() > 1) {
    return store::Refuse(409, "", Sprintf("the branch %s matches the ideas %s", whole, text::Join(matches, ", ")),
                         "pass --idea");
  }
  return store::Refuse(404, "no-idea", Sprintf("no idea matches the branch %s", whole),
                       "pass --idea, or run vexa specify ideas adopt to adopt the branch's spec");
}

SplitResult Split(const std::string& root, std::string_view id, const std::vector<std::string>& titles,
                  const Person& p, Time t) {
  SplitResult out;
  std::vector<std::string> kept;
  for (const auto& title : titles) {
    std::string_view trimmed = text::TrimSpace(title);
    if (!trimmed.empty()) kept.emplace_back(trimmed);
  }
  if (kept.size() < 2) {
    out.error = store::Refuse(400, "", "a split names two or more ideas; the first stays with this one");
    return out;
  }
  std::string ideaID(id), first = kept[0];
  auto split = change(root, id, t,
                      [&](const Idea& idea, const std::vector<Visit>&) -> Result<std::optional<Event>> {
                        if (idea.paused) {
                          return store::Refuse(409, "", Sprintf("idea %s is paused", ideaID),
                                               "resume the idea first");
                        }
                        if (idea.title == first) return std::optional<Event>();
                        return std::optional<Event>(ideas_impl::NewEvent("retitled", first));
                      },
                      p);
  if (!split.ok()) {
    out.error = split.error();
    return out;
  }
  out.ids.push_back(split->id);
  for (size_t i = 1; i < kept.size(); ++i) {
    NewIdea n;
    n.words = kept[i];
    n.title = kept[i];
    n.project = split->project;
    n.lane = split->lane;
    n.limitUsd = split->limitUsd;
    n.runLimitMinutes = split->runLimitMinutes;
    n.splitFrom = split->id;
    auto made = Create(root, p, n, t);
    if (!made.ok()) {
      out.error = made.error();
      return out;
    }
    out.ids.push_back(made->id);
  }
  return out;
}

Result<Idea> FollowUp(const std::string& root, std::string_view id, std::string_view words,
                      std::string_view title, const Person& p, Time t) {
  VEXA_TRY(Idea idea, ReadIdea(root, id));
  VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, id));
  if (idea.dropped || !ideas_impl::Shipped(visits)) {
    return store::Refuse(409, "", "a follow-up starts only from a shipped idea");
  }
  NewIdea n;
  n.words = std::string(words);
  n.title = std::string(title);
  n.project = store::Project{"extends", "", ""};
  n.lane = idea.lane;
  n.followUpOf = idea.id;
  return Create(root, p, n, t);
}

Result<std::string> findRun(const std::string& root, std::string_view run) {
  VEXA_TRY(std::vector<Idea> ideas, ListIdeas(root));
  for (const auto& idea : ideas) {
    if (!idea.Damaged.empty()) continue;
    auto visits = ReadVisits(root, idea.id);
    if (!visits.ok()) {
      const store::RecordError* r = store::AsRecordError(visits.error());
      if (r != nullptr && r->Kind == "damaged") continue;
      return visits.error();
    }
    for (const auto& v : *visits) {
      for (const auto& r : v.Runs) {
        if (r.id == run) return idea.id;
      }
    }
  }
  return store::Refuse(404, "", Sprintf("no run %s in this project", run));
}

Result<HeldSpecs> heldSpecs(const std::string& root) {
  VEXA_TRY(std::vector<Idea> ideas, ListIdeas(root));
  HeldSpecs held;
  for (const auto& idea : ideas) {
    if (!idea.spec.empty()) held[idea.spec] = idea.id;
  }
  return held;
}

namespace ideas_impl {
bool Usable(const std::string& root, std::string_view id, const std::string& name, const HeldSpecs& held) {
  if (!store::reID(name)) return false;
  auto h = held.find(name);
  if (h != held.end() && h->second != id) return false;
  return fsutil::IsDir(root + "/specs/" + name);
}

// The folder name of "specs/<name>/..." (with `file` set: only "specs/<name>/spec.md").
std::optional<std::string> SpecPart(std::string_view path, bool file) {
  if (path.substr(0, 6) != "specs/") return std::nullopt;
  std::string_view rest = path.substr(6);
  size_t slash = rest.find('/');
  if (slash == 0 || slash == std::string_view::npos) return std::nullopt;
  if (file && rest.substr(slash) != "/spec.md") return std::nullopt;
  return std::string(rest.substr(0, slash));
}
}  // namespace ideas_impl

std::string writtenSpec(const std::string& root, std::string_view id, const Run& run,
                        const HeldSpecs& held, const SpecTest* accept) {
  for (const auto& o : run.outputs) {
    auto name = ideas_impl::SpecPart(o.path, false);
    if (name && ideas_impl::Usable(root, id, *name, held)) return *name;
  }
  std::string kept;
  if (run.filesChanged && accept != nullptr) {
    for (const auto& path : run.filesChanged->paths) {
      auto name = ideas_impl::SpecPart(path, true);
      if (name && *name > kept && ideas_impl::Usable(root, id, *name, held) && (*accept)(*name)) kept = *name;
    }
  }
  return kept;
}

std::string specIn(const std::string& root, const Idea& idea, const std::vector<Visit>& visits,
                   const HeldSpecs& held) {
  if (!idea.spec.empty()) return idea.spec;
  const Visit* v = latestAt(visits, "specify");
  if (v == nullptr) return "";
  for (auto it = v->Runs.rbegin(); it != v->Runs.rend(); ++it) {
    if (!it->endedAt || it->outcomeText() != "ok") continue;
    std::string name = writtenSpec(root, idea.id, *it, held, nullptr);
    if (!name.empty()) return name;
  }
  return "";
}

std::string specOf(const std::string& root, const Idea& idea, const std::vector<Visit>& visits) {
  if (!idea.spec.empty()) return idea.spec;
  auto held = heldSpecs(root);
  if (!held.ok()) return "";
  return specIn(root, idea, visits, *held);
}

}  // namespace vexa::record
