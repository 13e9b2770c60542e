// Gathering a project's idea sources: topics and specs as the discovery reader gives them,
// the waits each holds for a person, task progress, the discovery method of each topic and
// the components each spec mentions. Only reads, and reads the commit history and the
// experience standard at most once per call.
#include "internal/companion/specify/idea_sources.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/base/timefmt.h"
#include "internal/companion/runs/build.h"
#include "internal/companion/runs/runs.h"
#include "internal/companion/specify/api.h"
#include "internal/companion/specify/conditions_resolved.h"
#include "internal/companion/specify/design/components.h"
#include "internal/companion/specify/discovery.h"
#include "internal/companion/specify/follow_related.h"
#include "internal/companion/specify/patterns.h"
#include "internal/companion/specify/plan.h"
#include "internal/companion/specify/read_views.h"
#include "internal/companion/specify/summary.h"
#include "internal/companion/specify/text_file.h"
#include "internal/companion/specify/timeline.h"
#include "internal/exitconditions/results.h"
#include "internal/experience/experience.h"
#include "internal/fsutil/fsutil.h"
#include "internal/record/derived.h"
#include "internal/record/waits.h"
#include "internal/records/lines.h"

namespace vexa::companion::specify {
namespace idea_sources_impl {

using Time = std::chrono::system_clock::time_point;
namespace xp = experience;

// Which files in a topic's folder show that a discovery step was done.
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>& discoverFiles() {
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> table = {
      {"Research", {"research.md"}},
      {"Landscape", {"landscape.md"}},
      {"Concepts", {"concepts.md"}},
      {"System", {"system-map.md", "behaviour.md"}},
      {"Confirm", {"understanding.md"}},
      {"Mock", {"mocks/index.md"}},
  };
  return table;
}

// The path exists (links followed) and is not a folder.
bool fileThere(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool wordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '-';
}

// Whether `name` occurs in `text` with no word byte on either side; every occurrence is tried.
bool mentions(std::string_view text, std::string_view name) {
  if (name.empty()) return false;
  for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const bool before = at > 0 && wordByte(static_cast<unsigned char>(text[at - 1]));
    const size_t end = at + name.size();
    const bool after = end < text.size() && wordByte(static_cast<unsigned char>(text[end]));
    if (!before && !after) return true;
  }
  return false;
}

record::Wait makeWait(std::string kind, std::string station, std::string who, std::string title,
                      std::string detail, std::string ref, Time since,
                      std::vector<std::string> answers) {
  record::Wait w = record::Raised(std::move(kind), std::move(station), std::move(title),
                                  std::move(detail), std::move(ref), since, std::move(answers));
  w.who = std::move(who);
  return w;
}

// The answer line of a clarification, "- Q: <question> →", stands under a level-two
// "Clarifications" heading; a level-one or another level-two heading ends that section.
bool answeredIn(const records::Lines& lines, std::string_view question) {
  const std::string answerLine = "- Q: " + std::string(question) + " \u2192";
  bool inside = false;
  for (const std::string& raw : lines) {
    std::string_view line = text::TrimSpace(raw);
    if (line.starts_with("#") && !line.starts_with("###")) {
      inside = line.starts_with("## ") && sectionHeading(line, "Clarifications");
    } else if (inside && line.starts_with(answerLine)) {
      return true;
    }
  }
  return false;
}

// The condition's invariant with a final full stop, then " Before <gate>.".
std::string signoffDetail(const exitconditions::EC& ec) {
  std::string invariant(text::TrimSpace(ec.invariant));
  if (!invariant.empty() && !invariant.ends_with(".")) invariant += ".";
  return std::string(
      text::TrimSpace(invariant + " Before " + std::string(ec.EffectiveShipTier()) + "."));
}

// The applicable conditions a person signs off that nobody has signed off yet, resolved order.
Result<std::vector<exitconditions::EC>> awaitingSignoff(const std::string& dir) {
  VEXA_TRY(conditions_impl::Resolved r, projectConditions(dir));
  std::vector<exitconditions::EC> out;
  const auto& signed_ = r.state.signoffs;
  for (const auto& c : r.conds) {
    if (!c.applicable || c.autonomy != exitconditions::kAutonomySignoff) continue;
    if (std::find(signed_.begin(), signed_.end(), c.id) != signed_.end()) continue;
    out.push_back(c);
  }
  return out;
}

// The project's experience standard, loaded at the first call only and kept, error included.
class ExperienceLoader {
 public:
  explicit ExperienceLoader(std::string dir) : dir_(std::move(dir)) {}
  const Result<xp::Standard>& get() {
    if (!loaded_) {
      loaded_.emplace([&]() -> Result<xp::Standard> {
        VEXA_TRY(xp::Policy p, xp::PolicyOnDisk(dir_));
        return xp::Load(dir_, p);
      }());
    }
    return *loaded_;
  }

 private:
  std::string dir_;
  std::optional<Result<xp::Standard>> loaded_;
};

// The topic's experience record exists and every rule and question of it is settled.
bool experienceDone(const std::string& dir, const std::string& topic, ExperienceLoader& loader) {
  if (!fileThere(dir + "/" + xp::IdeaFile(topic))) return false;
  const Result<xp::Standard>& standard = loader.get();
  if (!standard.ok()) return false;
  auto view = xp::Idea(dir, topic, *standard);
  if (!view.ok() || !view->exists || !view->not_placed.empty()) return false;
  return std::all_of(view->questions.begin(), view->questions.end(),
                     [](const xp::QuestionView& q) { return q.settled.has_value(); });
}

record::Method topicMethod(const DiscoveryData& d, const TopicData& t, const std::string& dir,
                           ExperienceLoader& loader) {
  auto done = [&](std::string_view station) {
    if (station == "Experience") return experienceDone(dir, t.id, loader);
    for (const auto& [name, files] : discoverFiles()) {
      if (name != station) continue;
      return std::any_of(files.begin(), files.end(), [&](std::string_view f) {
        return fileThere(t.dir + "/" + std::string(f));
      });
    }
    return false;
  };
  const bool modernization = text::EqualFold(t.header.Track, "modernization");
  const std::vector<std::string_view> steps =
      modernization ? std::vector<std::string_view>{"Research", "System", "Concepts"}
                    : std::vector<std::string_view>{"Research", "Landscape", "Concepts"};
  record::Method m;
  for (std::string_view s : steps) {
    if (!done(s)) {
      m.current = std::string(s);
      break;
    }
  }
  if (!m.current) {
    for (const Gate& g : topicGates(d, t)) {
      if (!g.met) {
        m.current = "Confirm";
        break;
      }
    }
  }
  for (const std::string& s : record::Methods()) {
    if (m.current && *m.current == s) continue;
    if (done(s)) m.done.push_back(s);
  }
  return m;
}

record::Facts specFacts(const DiscoveryData& d, const SpecData& s) {
  record::Facts f;
  const std::string folder = d.dir + "/specs/" + s.spec.ID;
  // Open clarifications, numbered over the whole file; answered ones keep their numbers.
  const records::Lines lines = records::readLines(s.specPath).value_or(records::Lines{});
  const Time specSince = modTime(s.specPath);
  int n = 0;
  for (const std::string& line : lines) {
    re2::StringPiece input = Piece(line);
    std::string question;
    while (RE2::FindAndConsume(&input, patterns().needsClarification, &question)) {
      ++n;
      std::string q(text::TrimSpace(question));
      if (answeredIn(lines, q)) continue;
      f.Waits.push_back(makeWait("question", "clarify", "", q, "", Sprintf("Q-%d", n), specSince,
                                 {"answer", "decision"}));
    }
  }
  // Open plan decisions.
  if (s.plan) {
    const PlanView plan = readPlan(*s.plan, s.tasks ? &*s.tasks : nullptr,
                                   "specs/" + s.spec.ID + "/plan.md");
    const Time since = modTime(folder + "/plan.md");
    for (const DecisionView& dv : plan.decisions) {
      if (dv.status != "open") continue;
      std::vector<std::string> answers = dv.owner.empty()
                                             ? std::vector<std::string>{"answer", "decision"}
                                             : std::vector<std::string>{"decision", "remind"};
      f.Waits.push_back(makeWait("question", "plan", dv.owner, dv.question,
                                 dv.recommendation.empty() ? ""
                                                           : "Recommended: " + dv.recommendation,
                                 dv.id, since, std::move(answers)));
    }
  }
  // Task progress and the tasks handed over to someone.
  if (s.tasks) {
    f.progress = record::Progress{s.tasks->done, s.tasks->total};
    const Time since = modTime(folder + "/tasks.md");
    for (const TaskGroup& g : s.tasks->groups) {
      for (const TaskView& t : g.tasks) {
        if (t.done || t.owner.empty()) continue;
        f.Waits.push_back(makeWait("handover", "", t.owner, t.id + " " + t.text, "", t.id, since,
                                   {"remind"}));
      }
    }
  }
  return f;
}

// Every *.md directly in the feature's specs/<name> folder in name order, each followed by a
// line feed; its own spec.md alone when there is none. Unreadable files are left out.
std::string specText(const DiscoveryData& d, const SpecData& s) {
  std::vector<std::string> names;
  std::error_code ec;
  const std::filesystem::path folder = d.dir + "/specs/" + s.spec.ID;
  if (std::filesystem::is_directory(folder, ec)) {
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.ends_with(".md")) names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back((folder / name).string());
  if (paths.empty()) paths.push_back(s.specPath);
  std::string out;
  for (const std::string& p : paths) {
    auto content = fsutil::ReadFile(p);
    if (!content.ok()) continue;
    out += *content;
    out += "\n";
  }
  return out;
}

}  // namespace idea_sources_impl

std::chrono::system_clock::time_point parseDay(std::string_view text) {
  std::string_view t = text::TrimSpace(text);
  if (auto at = ParseRFC3339(t); at.ok()) return *at;
  if (t.size() >= 10) {
    if (auto day = ParseDate(t.substr(0, 10))) return std::chrono::system_clock::time_point(*day);
  }
  return {};
}

std::chrono::system_clock::time_point modTime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
}

Result<record::Sources> IdeaSources(const std::string& dir) {
  namespace impl = idea_sources_impl;
  record::Sources src;
  VEXA_TRY(DiscoveryData d, loadDiscovery(dir));
  VEXA_TRY(std::vector<exitconditions::EC> awaiting, impl::awaitingSignoff(dir));
  VEXA_TRY(design::ComponentList listed, design::components(dir));
  std::vector<std::string> names;
  for (const design::ComponentView& c : listed.components) names.push_back(c.name);
  impl::ExperienceLoader loader(dir);

  for (const TopicData& t : d.topics) {
    src.Topics.push_back({t.id, t.header.Title, t.header.Owner, parseDay(t.header.Started)});
    record::Facts f;
    f.method = impl::topicMethod(d, t, dir, loader);
    int open = 0;
    for (const UnderstandingView& item : t.items) {
      if (item.needsYou && item.conflict.empty()) ++open;
    }
    if (open > 0) {
      f.Waits.push_back(impl::makeWait(
          "confirm", "discover", "", "Confirm the understanding",
          Sprintf("%s of what the idea is and is not. Confirm, or say what is wrong.",
                  countedOf(open, "statement", "statements")),
          "understanding.md", modTime(t.dir + "/understanding.md"), {"confirm", "correct"}));
    }
    src.facts[t.id] = std::move(f);
  }

  readAllCommits(d, commitHistory);
  const std::string results = exitconditions::ResultsPath(dir);
  SpecViews views(d);
  for (const SpecData& s : d.specs) {
    const SpecSummary summary = views.specSummary(s);
    record::Spec spec;
    spec.ID = s.spec.ID;
    spec.Title = specName(s.spec);
    spec.Owner = summary.owner;
    spec.Topics = summary.topics;
    auto created = s.header.find("created");
    spec.CreatedAt = parseDay(created == s.header.end() ? "" : created->second);
    VEXA_TRY(std::vector<TimelineStep> steps, timelineSteps(d, s.spec.ID));
    for (const TimelineStep& step : steps) {
      if (record::StationIndex(step.Step) < 0) continue;
      auto at = ParseRFC3339(step.At);
      if (!at.ok()) continue;
      spec.Steps.push_back({step.Step, *at, step.By, step.Artifact, step.commit});
    }
    if (runs::IsCampaign(s.spec.ID)) {
      VEXA_TRY(std::vector<runs::BuildRun> builds, runs::BuildRuns(dir, s.spec.ID));
      for (const runs::BuildRun& b : builds) {
        record::Build build;
        build.Command = b.command;
        build.Commit = b.commit;
        build.Tasks = b.tasks;
        if (auto t = ParseRFC3339(b.startedAt); t.ok()) build.StartedAt = *t;
        if (auto t = ParseRFC3339(b.endedAt); t.ok()) build.EndedAt = *t;
        spec.Builds.push_back(std::move(build));
      }
    }
    src.Specs.push_back(std::move(spec));

    record::Facts f = impl::specFacts(d, s);
    const std::string text = impl::specText(d, s);
    for (const exitconditions::EC& ec : awaiting) {
      if (!impl::mentions(text, ec.id)) continue;
      f.Waits.push_back(impl::makeWait("signoff", "conform", "", "Sign off " + ec.id,
                                       impl::signoffDetail(ec), ec.id, modTime(results),
                                       {"signoff", "decline"}));
    }
    src.facts[s.spec.ID] = std::move(f);
    for (const std::string& name : names) {
      if (impl::mentions(text, name)) src.Components[s.spec.ID].push_back(name);
    }
  }
  return src;
}

Result<std::string> TopicID(const std::string& dir, std::string_view text) {
  const std::string t(text::TrimSpace(text));
  if (t.empty()) return std::string();
  VEXA_TRY(DiscoveryData d, loadDiscovery(dir));
  for (const TopicData& topic : d.topics) {
    if (topic.id == t) return t;
  }
  const bool numbered = RE2::FullMatch(Piece(t), patterns().numberedTopic);
  for (const TopicData& topic : d.topics) {
    if (text::EqualFold(topic.header.Code, t)) return topic.id;
    if (numbered && topic.id.starts_with(t + "-")) return topic.id;
  }
  return t;
}

void BindIdeaSources(API& a) {
  API* api = &a;
  a.sources = [api](const std::string& dir) -> Result<record::Sources> {
    Result<record::Sources> src = IdeaSources(dir);
    if (src.ok() && api->opts.Follow) {
      src->Environment = connected(*api);
      src->Unreachable = api->opts.Follow->Unreachable();
    }
    return src;
  };
}

}  // namespace vexa::companion::specify
