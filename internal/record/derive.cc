// The derived state of every idea, worked out afresh on each read from the idea files, their
// visits and what the caller gathered from the discovery and spec records; the idea list with
// its order and counts, and the ideas derived from topics and specs that no idea claims.
#include "internal/record/derive.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/experience/experience.h"
#include "internal/record/ideas.h"
#include "internal/record/plans.h"
#include "internal/record/runs.h"
#include "internal/record/start.h"
#include "internal/record/store/refusal.h"
#include "internal/record/waits.h"

namespace vexa::record {
namespace derive_impl {

bool Following(const std::string& followState) {
  return followState == "live" || followState == "gone" || followState == "stopped";
}

bool AwaitsOwner(const std::string& followState) {
  return followState == "not-seen" || followState == "choose" || followState == "confirm";
}

bool IsPersonViewer(const Person* viewer) {
  return viewer != nullptr && viewer->source != "daemon" && viewer->source != "agent";
}

bool AnyOnDiscover(const std::vector<Wait>& waits) {
  return std::any_of(waits.begin(), waits.end(), [](const Wait& w) { return w.who == "Discover"; });
}

// The facts of the sources under `keys` in turn (an empty or absent key passed over): their
// waits joined, the progress and method of the first that has one, the sources' environment.
Facts Merged(const Sources& sources, const std::vector<std::string>& keys) {
  Facts out;
  for (const auto& key : keys) {
    if (key.empty()) continue;
    auto it = sources.facts.find(key);
    if (it == sources.facts.end()) continue;
    const Facts& f = it->second;
    out.Waits.insert(out.Waits.end(), f.Waits.begin(), f.Waits.end());
    if (!out.progress && f.progress) out.progress = f.progress;
    if (!out.method && f.method) out.method = f.method;
  }
  out.Environment = sources.Environment;
  out.Unreachable = sources.Unreachable;
  return out;
}

std::vector<std::string> NotRecorded(const Idea& idea) {
  if (idea.experienceJSON.empty()) return {"experience"};
  return {};
}

bool HasScreens(const Idea& idea) {
  if (idea.experienceJSON.empty()) return false;
  auto [choice, problem] = experience::Recorded(idea.experienceJSON);
  return choice && choice->screens == "has";
}

// What every idea's line copies from the idea file, the damaged one's too.
Summary SummaryOf(const Idea& idea) {
  Summary s;
  s.id = idea.id;
  s.title = idea.title;
  s.project = idea.project;
  s.owner = idea.owner;
  s.topic = idea.topic;
  s.spec = idea.spec;
  s.lane = idea.lane;
  s.limitUsd = idea.limitUsd;
  s.advance = idea.advance;
  s.createdAt = idea.createdAt;
  s.followUpOf = idea.followUpOf;
  s.splitFrom = idea.splitFrom;
  s.decisions = idea.decisions;
  s.runLimitMinutes = idea.runLimitMinutes;
  s.source = idea.source;
  s.notRecorded = NotRecorded(idea);
  return s;
}

// The view an idea's listed state falls in; empty for none.
std::string View(std::string_view listed) {
  if (listed == "needs" || listed == "running" || listed == "with" || listed == "shipped") {
    return std::string(listed);
  }
  if (listed == "dropped") return "";
  return "in-motion";
}

void Count(Counts& c, std::string_view view) {
  if (view == "needs") {
    ++c.needs;
  } else if (view == "running") {
    ++c.running;
  } else if (view == "with") {
    ++c.with;
  } else if (view == "shipped") {
    ++c.shipped;
    return;
  } else if (view.empty()) {
    return;
  }
  ++c.inMotion;
}

// The waits an idea's own record raises besides its visits: its task decisions' and, while it
// can still change, its mocks' and review gates'.
void AddRecordWaits(const std::string& root, const Idea& idea, const std::vector<Visit>& visits,
                    std::vector<Wait>& waits) {
  for (auto& w : taskDecisionWaits(visits)) waits.push_back(std::move(w));
  if (idea.dropped || shipVisit(visits) != nullptr) return;
  for (auto& w : mockWaits(root, idea.id)) waits.push_back(std::move(w));
  for (auto& w : gateWaits(root, idea.id)) waits.push_back(std::move(w));
}

// The waits of a recorded idea in their order, resolved against its visits; at Conform the
// verdict's waits join them unless Conform already waits on something.
std::vector<Wait> AssembleWaits(const Idea& idea, const std::vector<Visit>& visits, const Person* viewer,
                                Time now, const std::vector<Wait>& handedIn, std::string_view tasks,
                                const std::string& at, bool shipped, const std::optional<Running>& running) {
  std::vector<Wait> raw = approvalWaits(visits, tasks != "unlinked");
  for (auto& w : questionWaits(visits)) raw.push_back(std::move(w));
  if (auto limit = runLimitWait(idea, visits, running, now)) raw.push_back(std::move(*limit));
  if ((tasks == "unlinked" || tasks == "missing") && StationIndex(at) >= StationIndex("implement") && !shipped) {
    raw.push_back(specWait(idea, visits, tasks));
  }
  raw.insert(raw.end(), handedIn.begin(), handedIn.end());
  const std::string& owner = idea.owner.login;
  auto resolved = resolveWaits(raw, visits, at, viewer, owner);
  if (at == "conform" && !shipped &&
      std::none_of(resolved.begin(), resolved.end(), [](const Wait& w) { return w.station == "conform"; })) {
    for (auto& w : verdictWaits(visits)) raw.push_back(std::move(w));
    resolved = resolveWaits(raw, visits, at, viewer, owner);
  }
  return resolved;
}

std::vector<StationState> Fresh(int now) {
  std::vector<StationState> out;
  for (size_t j = 0; j < Stations().size(); ++j) {
    int i = static_cast<int>(j);
    out.push_back(StationState{std::string(Stations()[j]), i < now ? "done" : i == now ? "now" : "later", std::nullopt});
  }
  return out;
}

}  // namespace derive_impl

std::string describe(const std::vector<Wait>& waits) {
  static const std::map<std::string, std::pair<std::string, std::string>> kNouns = {
      {"question", {"question", "questions"}},
      {"signoff", {"sign-off", "sign-offs"}},
      {"handover", {"task", "tasks"}},
      {"conflict", {"decision conflict", "decision conflicts"}},
      {"deviation", {"deviation", "deviations"}},
      {"approval", {"approval", "approvals"}},
      {"confirm", {"statement to confirm", "statements to confirm"}},
  };
  std::vector<std::string> kinds;
  std::map<std::string, std::vector<const Wait*>> groups;
  for (const auto& w : waits) {
    auto& g = groups[w.kind];
    if (g.empty()) kinds.push_back(w.kind);
    g.push_back(&w);
  }
  std::vector<std::string> parts;
  for (const auto& kind : kinds) {
    const auto& g = groups[kind];
    if (g.size() == 1 && kind == "confirm") {
      parts.push_back(g.front()->ref + " to confirm");
    } else if (g.size() == 1 && kind == "approval") {
      parts.push_back(g.front()->ref + " to approve");
    } else if (g.size() == 1 && kind == "run-limit") {
      parts.push_back(g.front()->title);
    } else {
      auto noun = kNouns.find(kind);
      std::string word = noun == kNouns.end() ? kind : g.size() == 1 ? noun->second.first : noun->second.second;
      parts.push_back(Sprintf("%d %s", g.size(), word));
    }
  }
  return text::Join(parts, ", ");
}

std::string runningText(const Derived& d) {
  if (!d.running) return "";
  const Run& r = d.running->run;
  if (d.running->Station == "implement" && d.progress) {
    std::string tasks = Sprintf("%d of %d tasks", d.progress->done, d.progress->total);
    return r.args.empty() ? tasks : r.args + ", " + tasks;
  }
  if (d.running->Station == "discover" && d.method && d.method->current) return *d.method->current;
  return std::string(text::TrimSpace(r.command + " " + r.args));
}

std::optional<Time> staleEnd(const std::vector<Visit>& visits, std::string_view station) {
  const Visit* last = nullptr;
  for (const auto& v : visits) {
    if (v.Station == station) last = &v;
  }
  if (last == nullptr) return std::nullopt;
  if (std::any_of(last->Events.begin(), last->Events.end(), [](const Event& e) { return e.kind == "sent-back"; })) {
    return std::nullopt;
  }
  // Being superseded is not the visit's end.
  Visit kept = *last;
  std::erase_if(kept.Events, [](const Event& e) { return e.kind == "superseded"; });
  return kept.endedAt();
}

std::optional<Method> forIdea(const std::optional<Method>& m, bool screens, bool waitsOnDiscover) {
  if (!m || (!screens && !waitsOnDiscover)) return m;
  if (m->current && *m->current != "Confirm") return m;
  auto isDone = [&](std::string_view step) { return std::find(m->done.begin(), m->done.end(), step) != m->done.end(); };
  std::string current;
  if (screens && !isDone("Experience")) {
    current = "Experience";
  } else if (!waitsOnDiscover && isDone("Mock")) {
    return m;
  } else {
    current = "Mock";
  }
  Method out;
  out.current = current;
  for (const auto& s : m->done) {
    if (s != current) out.done.push_back(s);
  }
  return out;
}

void state(Summary& s, const Derived& d, Time now) {
  std::vector<Wait> you, others;
  for (const auto& w : d.Waits) {
    if (w.who == "you") {
      you.push_back(w);
    } else if (w.who != "Discover") {
      others.push_back(w);
    }
  }
  if (s.dropped) {
    s.state = "dropped";
    s.now = "Dropped";
  } else if (s.paused) {
    s.state = "paused";
    s.now = s.paused->reason == "limit" ? "Paused at the spending limit on priced usage" : "Paused";
  } else if (d.follow) {
    s.state = "shipped";
    s.now = followNow(*d.follow, now);
    const std::string& fs = d.follow->state;
    if (derive_impl::Following(fs)) {
      s.followState = "shipped";
    } else if (d.followMine) {
      s.followState = "needs";
      s.followWaitsOnYou = 1;
    } else if (derive_impl::AwaitsOwner(fs)) {
      s.followState = "with";
      s.followWith = s.owner.login;
    } else {
      s.followState = "handed-over";
    }
    return;
  } else if (!s.shippedAs.empty()) {
    s.state = "shipped";
    s.now = s.shippedAs == "handed-over" ? "Handed over" : "Live";
  } else if (!you.empty()) {
    s.state = "needs";
    s.now = describe(you);
  } else if (d.running) {
    s.state = "running";
    s.now = runningText(d);
  } else if (!others.empty()) {
    s.state = "with";
    s.withWho = others.front().who;
    std::vector<Wait> same;
    for (const auto& w : others) {
      if (w.who == s.withWho) same.push_back(w);
    }
    s.now = describe(same) + " with " + s.withWho;
  } else {
    s.state = "idle";
    if (!d.declined.empty() && d.next) {
      std::string artifact = d.declined;
      artifact[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(artifact[0])));
      s.now = Sprintf("%s declined: run %s again", artifact, d.next->command);
    } else if (d.next) {
      s.now = "Ready for " + d.next->command;
    } else {
      s.now.clear();
    }
  }
  s.waitsOnYou = (s.state == "shipped" || s.state == "dropped") ? 0 : static_cast<int64_t>(you.size());
}

Derived deriveIdea(const Idea& idea, std::vector<Visit> visits, const Person* viewer, Time now,
                   const Facts& facts, std::string_view tasks) {
  bool screens = derive_impl::HasScreens(idea);
  bool onDiscover = derive_impl::AnyOnDiscover(facts.Waits);

  Derived d;
  d.idea = idea;
  d.Words = idea.words;
  d.progress = facts.progress;
  d.method = forIdea(facts.method, screens, onDiscover);
  d.IdeaEvents = idea.events;
  d.tasks = std::string(tasks);
  d.spec = idea.spec;

  d.summary = derive_impl::SummaryOf(idea);
  Summary& s = d.summary;
  s.paused = idea.paused;
  s.dropped = idea.dropped;

  // The first "shipped" event of the first unsuperseded visit that holds one.
  const Event* shipping = nullptr;
  if (const Visit* ship = shipVisit(visits)) {
    auto e = std::find_if(ship->Events.begin(), ship->Events.end(), [](const Event& e) { return e.kind == "shipped"; });
    shipping = &*e;
  }
  bool shipped = shipping != nullptr;

  int index = 0;
  for (const auto& v : visits) {
    if (!v.Superseded()) index = std::max(index, StationIndex(v.Station));
  }
  if (shipped) index = StationIndex("ship");
  s.at = std::string(Stations()[static_cast<size_t>(index)]);

  for (size_t j = 0; j < Stations().size(); ++j) {
    int i = static_cast<int>(j);
    std::string station(Stations()[j]);
    const Visit* latest = latestAt(visits, station);
    StationState st{station, "", std::nullopt};
    if (i < index || shipped) {
      if (latest != nullptr) {
        st.status = "done";
        st.endedAt = latest->endedAt();
      } else {
        st.status = "skipped";
      }
    } else if (i == index) {
      st.status = "now";
    } else if (std::any_of(visits.begin(), visits.end(), [&](const Visit& v) { return v.Station == station; })) {
      st.status = "stale";
      st.endedAt = staleEnd(visits, station);
    } else {
      st.status = "later";
    }
    s.stations.push_back(std::move(st));
  }

  for (auto v = visits.rbegin(); v != visits.rend(); ++v) {
    const Run* open = nullptr;
    for (const auto& r : v->Runs) {
      if (!r.ended()) open = &r;
    }
    if (open == nullptr || v->Superseded()) continue;
    d.running = Running{v->Station, v->Seq, *open};
    s.runStartedAt = open->startedAt;
    break;
  }

  if (!shipped) {
    if (const Visit* here = latestAt(visits, s.at)) d.declined = declined(*here);
  }

  d.Waits = derive_impl::AssembleWaits(idea, visits, viewer, now, facts.Waits, tasks, s.at, shipped, d.running);

  d.follow = deriveFollow(shipVisit(visits), facts.Environment, now);
  if (d.follow && !derive_impl::Following(d.follow->state)) d.follow->unreachable = facts.Unreachable;
  const std::string& ownerLogin = idea.owner.login;
  d.followMine = d.follow && derive_impl::AwaitsOwner(d.follow->state) && derive_impl::IsPersonViewer(viewer) &&
                 !ownerLogin.empty() && (viewer->login == ownerLogin || viewer->email == ownerLogin);

  NextFlags flags;
  flags.shipped = shipped;
  flags.tasksOpen = !tasks.empty();
  flags.tasksLinked = tasks != "unlinked";
  flags.methodStep = d.method && d.method->current;
  d.next = nextFrom(visits, s.at, d.Waits, d.running.has_value(), idea.lane, flags);

  if (!shipped && derive_impl::AnyOnDiscover(d.Waits)) {
    s.stations.front().status = "now";
    s.stations.front().endedAt.reset();
  }

  s.costCents = cost(visits);
  s.unpricedModels = unpriced(visits);

  Time end = now;
  if (shipped) {
    end = shipping->at;
    s.shippedAs = shipping->what;
  }
  s.days = days(s.createdAt, end);
  if (s.at == "discover" && d.method) s.method = d.method->current.value_or("");

  d.Visits = std::move(visits);
  state(s, d, now);
  return d;
}

Derived deriveDamaged(const Idea& idea, Time now) {
  Derived d;
  d.idea = idea;
  d.Words = idea.words;
  d.summary = derive_impl::SummaryOf(idea);
  Summary& s = d.summary;
  s.state = "damaged";
  s.now = "The record cannot be read";
  s.damaged = idea.Damaged;
  s.at = "discover";
  s.stations = derive_impl::Fresh(0);
  s.days = idea.createdAt == Time{} ? 0 : days(idea.createdAt, now);
  return d;
}

int groupOrder(std::string_view state) {
  if (state == "needs") return 0;
  if (state == "running") return 1;
  if (state == "with") return 2;
  if (state == "shipped") return 4;
  if (state == "dropped") return 5;
  return 3;
}

void sortIdeas(std::vector<Derived>& ideas) {
  std::stable_sort(ideas.begin(), ideas.end(), [](const Derived& a, const Derived& b) {
    const Summary& x = a.summary;
    const Summary& y = b.summary;
    int gx = groupOrder(x.state), gy = groupOrder(y.state);
    if (gx != gy) return gx < gy;
    int ax = StationIndex(x.at), ay = StationIndex(y.at);
    if (ax != ay) return ax > ay;
    if (x.createdAt != y.createdAt) return x.createdAt > y.createdAt;
    return x.id < y.id;
  });
}

Derived deriveFromSteps(std::string_view id, std::string_view title, std::string_view owner,
                        std::string_view topic, const Person* viewer, const StepData& data, Time now) {
  std::map<int, const Step*> kept;
  for (const auto& step : data.steps) {
    int i = StationIndex(step.Station);
    if (i >= 0) kept[i] = &step;
  }
  int index = !kept.empty() ? kept.rbegin()->first : data.spec.empty() ? 0 : StationIndex("specify");
  Time created = data.createdAt;
  if (created == Time{} && !data.steps.empty()) {
    created = data.steps.front().At;
    for (const auto& step : data.steps) created = std::min(created, step.At);
  }

  Derived d;
  Summary& s = d.summary;
  s.id = std::string(id);
  s.title = std::string(title);
  s.derived = true;
  s.project.kind = "extends";
  s.advance = "step";
  s.decisions = "person";
  s.owner = Person{std::string(owner), "git", ""};
  s.topic = std::string(topic);
  s.spec = data.spec;
  s.createdAt = created;
  s.at = std::string(Stations()[static_cast<size_t>(index)]);
  s.notRecorded = {"experience"};

  int shipIndex = StationIndex("ship");
  bool shipped = kept.count(shipIndex) != 0;
  for (size_t j = 0; j < Stations().size(); ++j) {
    int i = static_cast<int>(j);
    StationState st{std::string(Stations()[j]), "", std::nullopt};
    if (i < index || shipped) {
      auto k = kept.find(i);
      st.status = k != kept.end() ? "done" : "skipped";
      if (k != kept.end()) st.endedAt = k->second->At;
    } else {
      st.status = i == index ? "now" : "later";
    }
    s.stations.push_back(std::move(st));
  }

  d.Words = std::string(title);
  d.progress = data.facts.progress;
  d.method = data.facts.method;
  d.spec = data.spec;
  d.Waits = resolveWaits(data.facts.Waits, {}, s.at, viewer, owner);

  Time end = now;
  if (shipped) {
    s.shippedAs = "live";
    end = kept[shipIndex]->At;
  } else {
    int to = index;
    bool methodStep = d.method && d.method->current;
    if (kept.count(index) != 0 && s.at != "ship" && d.Waits.empty() && !(s.at == "discover" && methodStep)) {
      to = index + 1;
    }
    std::string station(Stations()[static_cast<size_t>(to)]);
    d.next = Next{station, commandAt({}, station, s.at, "")};
  }
  s.days = days(s.createdAt, end);
  if (s.at == "discover" && d.method) s.method = d.method->current.value_or("");
  state(s, d, now);
  return d;
}

std::vector<Derived> derivedIdeas(const std::set<std::string>& claimed, const Person* viewer, Time now,
                                  const Sources& sources) {
  std::vector<Derived> out;
  std::set<std::string> covered;
  for (const auto& spec : sources.Specs) {
    covered.insert(spec.Topics.begin(), spec.Topics.end());
    if (claimed.count(spec.ID) != 0) continue;
    std::string topic = spec.Topics.empty() ? "" : spec.Topics.front();
    StepData data{spec.ID, spec.CreatedAt, spec.Steps, derive_impl::Merged(sources, {spec.ID, topic})};
    out.push_back(deriveFromSteps(spec.ID, spec.Title, spec.Owner, topic, viewer, data, now));
  }
  for (const auto& topic : sources.Topics) {
    if (claimed.count(topic.ID) != 0 || covered.count(topic.ID) != 0) continue;
    StepData data{"", topic.CreatedAt, {Step{"discover", topic.CreatedAt, "", "", ""}},
                  derive_impl::Merged(sources, {topic.ID})};
    out.push_back(deriveFromSteps(topic.ID, topic.Title, topic.Owner, topic.ID, viewer, data, now));
  }
  return out;
}

Result<List> derive(const std::string& root, const Person* viewer, Time now, const OrgPolicySource& policy,
                    const Sources& sources) {
  VEXA_TRY(std::vector<Idea> ideas, ListIdeas(root));

  auto loaded = policy(root, "");
  bool owners = true;
  std::optional<Error> failure;
  const exitconditions::OrgPolicy* org = nullptr;
  if (loaded.ok()) {
    if (*loaded) org = &**loaded;
    auto enforced = enforcedUnder(root, org);
    owners = !enforced.ok() || *enforced;
  } else {
    failure = loaded.error();
  }
  DecisionsPolicy rule = decisionsPolicy(root, org, failure);

  HeldSpecs specOwners;
  std::set<std::string> claimed;
  for (const auto& idea : ideas) {
    if (!idea.spec.empty()) specOwners[idea.spec] = idea.id;
    claimed.insert(idea.spec);
    claimed.insert(idea.topic);
    for (const auto& e : idea.events) {
      if (e.kind == "linked" && !e.from.empty()) claimed.insert(e.from);
    }
  }

  std::vector<Derived> all;
  for (auto& idea : ideas) {
    if (!idea.Damaged.empty()) {
      all.push_back(deriveDamaged(idea, now));
      continue;
    }
    auto read = ReadVisits(root, idea.id);
    if (!read.ok()) {
      const store::RecordError* r = store::AsRecordError(read.error());
      if (r == nullptr || r->Kind != "damaged") return read.error();
      idea.Damaged = r->Msg;
      all.push_back(deriveDamaged(idea, now));
      continue;
    }
    std::vector<Visit> visits = std::move(*read);
    std::string spec = specIn(root, idea, visits, specOwners);
    bool agent = rule.agent && idea.decisions == "agent";
    auto owner = owners ? std::make_shared<const Idea>(idea) : nullptr;
    for (auto& v : visits) {
      v.agent = agent;
      v.spec = agent ? spec : "";
      v.owner = owner;
    }
    Facts facts = derive_impl::Merged(sources, {idea.spec, idea.topic});
    derive_impl::AddRecordWaits(root, idea, visits, facts.Waits);
    Derived d = deriveIdea(idea, std::move(visits), viewer, now, facts, specTasksOf(root, spec));
    d.spec = spec;
    all.push_back(std::move(d));
  }

  for (auto& d : derivedIdeas(claimed, viewer, now, sources)) all.push_back(std::move(d));
  sortIdeas(all);

  List list;
  if (viewer != nullptr) list.viewer = *viewer;
  list.decisionsPolicy = rule;
  for (auto& d : all) {
    if (!rule.agent) d.summary.decisions = "person";
    d.summary.view = derive_impl::View(d.summary.Listed());
    list.ideas.push_back(d.summary);
    derive_impl::Count(list.counts, derive_impl::View(d.summary.state));
    derive_impl::Count(list.viewCounts, d.summary.view);
  }
  list.All = std::move(all);
  return list;
}

Result<Derived> Find(const std::string& root, const Person* viewer, Time now, std::string_view id,
                     const Sources& sources) {
  VEXA_TRY(List list, derive(root, viewer, now, orgPolicy, sources));
  for (auto& d : list.All) {
    if (d.summary.id == id) return std::move(d);
  }
  return store::NoIdea(id);
}

Result<std::optional<Next>> storedIdeaNext(const std::string& root, const Idea& idea, const Person* viewer,
                                           Time now) {
  VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, idea.id));
  DecisionsPolicy rule = readDecisionsPolicy(root);
  auto enforced = Enforced(root, "");
  countAnswers(root, visits, idea, !enforced.ok() || *enforced, rule.agent && idea.decisions == "agent");
  Facts facts;
  derive_impl::AddRecordWaits(root, idea, visits, facts.Waits);
  std::string tasks = specTasks(root, idea, visits);
  return deriveIdea(idea, std::move(visits), viewer, now, facts, tasks).next;
}

}  // namespace vexa::record
