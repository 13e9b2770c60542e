// Adoption of existing work: each specification and each topic no idea claims becomes an idea
// whose visits are rebuilt from its steps (stations its history shows it reached) and builds
// (station commands run over it), every visit marked reconstructed. Run ids are derived from
// the history rather than drawn at random, so adopting the same history twice gives the same
// runs.
#include "internal/record/adopt.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "internal/base/format.h"
#include "internal/base/hash.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/record/ideas.h"
#include "internal/record/store/files.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {
namespace adopt_impl {

bool IsSet(Time t) { return t != Time{}; }

// The owner of adopted work: a login from git history, or the person adopting when the history
// names nobody or only the console's own process.
Person OwnerOf(const std::string& login, const Person& adopting) {
  if (login.empty() || login == store::kDaemonLogin) return adopting;
  return Person{login, "git", ""};
}

Idea AdoptedIdea(const std::string& id, const std::string& title, Time created, const Person& owner,
             const std::string& topic, const std::string& spec) {
  Idea idea;
  idea.id = id;
  idea.title = title;
  idea.words = title;
  idea.createdAt = created;
  idea.owner = owner;
  idea.project.kind = "extends";
  idea.topic = topic;
  idea.spec = spec;
  return idea;
}

Result<void> WriteVisits(const std::string& root, Idea& idea, const std::vector<Step>& steps,
                         const std::vector<Build>& builds) {
  VEXA_CHECK(writeIdea(root, idea));
  std::map<std::string, std::vector<Run>, std::less<>> runs;
  for (const auto& b : builds) {
    std::string_view station = buildStation(b.Command);
    if (station.empty()) continue;
    auto& at = runs[std::string(station)];
    at.push_back(buildRun(idea, station, static_cast<int64_t>(at.size()), b));
  }
  std::map<std::string, const Step*, std::less<>> stepAt;
  for (const auto& s : steps) {
    if (StationIndex(s.Station) >= 0) stepAt[s.Station] = &s;
  }
  int64_t seq = 0;
  for (std::string_view station : Stations()) {
    std::vector<Run> list;
    if (auto it = runs.find(station); it != runs.end()) list = it->second;
    auto step = stepAt.find(station);
    if (list.empty()) {
      if (step == stepAt.end()) continue;
      list.push_back(stepRun(idea, station, *step->second));
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Run& a, const Run& b) { return a.startedAt < b.startedAt; });
    Receipt receipt;
    receipt.Idea = idea.id;
    receipt.Station = std::string(station);
    receipt.Seq = ++seq;
    receipt.Reconstructed = true;
    receipt.Runs = std::move(list);
    VEXA_CHECK(writeReceipt(root, receipt));
    if (station == "ship" && step != stepAt.end()) {
      Event e;
      e.at = step->second->At;
      e.by = Person{receipt.Runs.front().by.login, "git", ""};
      e.kind = "shipped";
      e.what = "live";
      e.ref = step->second->Commit;
      VEXA_CHECK(appendEvent(root, idea.id, receipt.Seq, receipt.Station, e));
    }
  }
  return Ok();
}

}  // namespace adopt_impl

std::string_view buildStation(std::string_view command) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"converge", "implement"}, {"implement", "implement"}, {"analyze", "review"},
      {"review", "review"},      {"clarify", "clarify"},     {"specify", "specify"},
      {"tasks", "tasks"},        {"plan", "plan"},           {"conform", "conform"},
  };
  std::string lower = text::ToLower(command);
  for (const auto& [word, station] : kTable) {
    if (lower.find(word) != std::string::npos) return station;
  }
  return {};
}

std::string reconstructedID(std::string_view idea, std::string_view station, Time t, int64_t k) {
  auto days = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd{days};
  std::chrono::hh_mm_ss<std::chrono::seconds> hm(std::chrono::floor<std::chrono::seconds>(t - days));
  std::string digest = Sha256Hex(Sprintf("%s/%s/%s/%d", idea, station, FormatRFC3339(t), k));
  return Sprintf("r-%04d%02d%02d-%02d%02d-%s", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                 static_cast<unsigned>(ymd.day()), hm.hours().count(), hm.minutes().count(), digest.substr(0, 4));
}

Run buildRun(const Idea& idea, std::string_view station, int64_t k, const Build& build) {
  Time start = build.StartedAt;
  Time end = adopt_impl::IsSet(build.EndedAt) ? build.EndedAt : start;
  Run r;
  r.id = reconstructedID(idea.id, station, start, k);
  if (!build.Command.empty() && build.Command[0] == '/') {
    r.command = build.Command;
  } else {
    std::string_view c = build.Command;
    if (c.substr(0, 5) == "vexa:") c.remove_prefix(5);
    r.command = "/vexa:" + std::string(c);
  }
  r.startedAt = start;
  r.endedAt = end;
  r.outcome = "ok";
  r.by = RunBy{idea.owner.login, "git", std::nullopt};
  r.where = "laptop";
  r.commitStart = build.Commit;
  if (!build.Commit.empty()) r.commitEnd = build.Commit;
  r.tasks = build.Tasks;
  return r;
}

Run stepRun(const Idea& idea, std::string_view station, const Step& step) {
  Run r;
  r.id = reconstructedID(idea.id, station, step.At, 0);
  if (station == "ship") {
    r.command = "/vexa:deploy";
  } else if (const auto& commands = stationCommands(station); !commands.empty()) {
    r.command = std::string(commands.front());
  }
  r.startedAt = step.At;
  r.endedAt = step.At;
  r.outcome = "ok";
  r.by = RunBy{step.By.empty() ? idea.owner.login : step.By, "git", std::nullopt};
  r.where = "laptop";
  r.commitStart = step.Commit;
  if (!step.Commit.empty()) r.commitEnd = step.Commit;
  if (!step.Artifact.empty()) r.outputs.push_back(Output{step.Artifact, step.Commit});
  return r;
}

Time firstAt(Time t, const std::vector<Step>& steps) {
  Time first = t;
  for (const auto& s : steps) {
    if (!adopt_impl::IsSet(s.At)) continue;
    if (!adopt_impl::IsSet(first) || s.At < first) first = s.At;
  }
  return first;
}

Result<bool> adoptOne(const std::string& root, Idea& idea, const std::vector<Step>& steps,
                      const std::vector<Build>& builds) {
  if (!store::reID(idea.id)) return false;
  std::string dir = store::ideaDir(root, idea.id);
  // Made exclusively: of two adoptions at once, only the one that made the folder writes.
  if (::mkdir(dir.c_str(), 0755) != 0) {
    if (errno == EEXIST) return false;
    return SysError(errno, "mkdir", dir);
  }
  ::chmod(dir.c_str(), 0755);
  auto written = store::withIdeaLock(root, idea.id, [&]() -> Result<void> {
    return adopt_impl::WriteVisits(root, idea, steps, builds);
  });
  if (written.ok()) return true;
  // A half-written idea would be read as damaged from now on; none is left behind.
  if (auto removed = store::removeTree(dir); !removed.ok()) {
    return Errorf("%v\n%v", written.error(), removed.error());
  }
  return written.error();
}

Adopted adoptLocked(const std::string& root, const Person& by, std::string_view only, const Sources& sources) {
  using namespace adopt_impl;
  Adopted out;
  auto accepts = [&](const std::string& id) { return only.empty() || id == only; };
  auto ideas = ListIdeas(root);
  if (!ideas.ok()) {
    out.error = ideas.error();
    return out;
  }
  std::set<std::string, std::less<>> claimed;
  for (const auto& idea : *ideas) {
    for (const std::string* name : {&idea.id, &idea.spec, &idea.topic}) {
      if (!name->empty()) claimed.insert(*name);
    }
    for (const auto& e : idea.events) {
      if (e.kind == "linked" && !e.from.empty()) claimed.insert(e.from);
    }
  }
  std::map<std::string, const Topic*, std::less<>> topics;
  for (const auto& t : sources.Topics) topics.emplace(t.ID, &t);
  if (auto made = store::ensureRoot(root); !made.ok()) {
    out.error = made.error();
    return out;
  }

  auto adoptIdea = [&](Idea idea, const std::vector<Step>& steps, const std::vector<Build>& builds) {
    auto adopted = adoptOne(root, idea, steps, builds);
    if (!adopted.ok()) {
      out.error = adopted.error();
      return false;
    }
    if (*adopted) out.ids.push_back(idea.id);
    return true;
  };

  std::set<std::string, std::less<>> covered;
  for (const auto& spec : sources.Specs) {
    covered.insert(spec.Topics.begin(), spec.Topics.end());
    if (claimed.count(spec.ID) > 0 || !accepts(spec.ID)) continue;
    std::string topic = spec.Topics.empty() ? "" : spec.Topics.front();
    std::vector<Step> steps = spec.Steps;
    if (auto t = topics.find(topic); !topic.empty() && t != topics.end() && IsSet(t->second->CreatedAt)) {
      steps.push_back(Step{"discover", t->second->CreatedAt, t->second->Owner, "discovery/" + topic + "/", ""});
    }
    Idea idea = AdoptedIdea(spec.ID, spec.Title, firstAt(spec.CreatedAt, steps), OwnerOf(spec.Owner, by), topic,
                        spec.ID);
    if (!adoptIdea(std::move(idea), steps, spec.Builds)) return out;
  }
  for (const auto& t : sources.Topics) {
    if (claimed.count(t.ID) > 0 || covered.count(t.ID) > 0 || !accepts(t.ID)) continue;
    std::vector<Step> steps{Step{"discover", t.CreatedAt, t.Owner, "discovery/" + t.ID + "/", ""}};
    Idea idea = AdoptedIdea(t.ID, t.Title, firstAt(t.CreatedAt, steps), OwnerOf(t.Owner, by), t.ID, "");
    if (!adoptIdea(std::move(idea), steps, {})) return out;
  }
  return out;
}

Adopted Adopt(const std::string& root, const Person& by, const Sources& sources) {
  Adopted out;
  auto locked = store::withIdeasLock(root, [&]() -> Result<void> {
    out = adoptLocked(root, by, "", sources);
    return Ok();
  });
  if (!locked.ok()) out.error = locked.error();
  return out;
}

Result<void> AdoptIdea(const std::string& root, std::string_view id, const Sources& sources, const Person& by) {
  // An empty id would let every topic and specification through.
  if (id.empty()) return store::NoIdea(id);
  Adopted out;
  VEXA_CHECK(store::withIdeasLock(root, [&]() -> Result<void> {
    out = adoptLocked(root, by, id, sources);
    return Ok();
  }));
  if (out.error) return *out.error;
  if (out.ids.empty()) return store::NoIdea(id);
  return Ok();
}

}  // namespace vexa::record
