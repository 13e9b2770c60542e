// The Story checks: concepts and their visual blocks against the figures of the Story pages,
// and the findings the pages cite.
#include "internal/exitconditions/story.h"

#include <dirent.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/exitconditions/discovery_auditors.h"
#include "internal/fsutil/fsutil.h"
#include "internal/records/findings.h"

namespace vexa::exitconditions {

namespace story_impl {

RE2::Options Latin1() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

struct Patterns {
  RE2 fenceOpen{R"(^\s*```)", Latin1()};
  RE2 fenceClose{R"(^\s*```\s*$)", Latin1()};
  RE2 fenceVisual{R"(^\s*```\s*visual\s*$)", Latin1()};
  RE2 conceptHeading{R"(^\s*###\s+(C-(?:[A-Z]{2,4}-)?\d+)\s*:\s*(.*?)\s*$)", Latin1()};
  RE2 anyHeading{R"(^\s*#{1,6}\s)", Latin1()};
  RE2 figure{R"re(data-concept="(C-(?:[A-Z]{2,4}-)?\d+)"\s+data-kind="([a-z]+)")re", Latin1()};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

re2::StringPiece Piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

// The sub-folders of `dir` in name order; links to folders are not topics.
std::vector<std::string> subFolders(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      names.push_back(std::move(name));
    }
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<storyTopic> readTopic(const std::string& folder, const std::string& name) {
  auto lines = records::readLines(folder + "/concepts.md");
  if (!lines) return std::nullopt;
  auto headerLines = records::readLines(folder + "/topic.md");
  TopicHeaderFields h = readTopicHeader(headerLines ? *headerLines : *lines);
  storyTopic t;
  t.Name = name;
  t.Scope = name.empty() || h.scope.empty() ? "project" : h.scope;
  t.Status = h.status.empty() ? "settled" : h.status;
  t.Concepts = parseConcepts(*lines);
  if (name.empty()) {
    t.Refs = records::parseConceptRefs(*lines);
  } else {
    t.Code = h.code;
  }
  return t;
}

// The figures drawn on a topic's pages: concept → drawn kinds in page and marker order.
struct Figures {
  std::map<std::string, std::vector<std::string>> kinds;
  bool hasPage = false;
};

Figures figuresOf(const storyTopic& topic, const std::map<std::string, std::string>& pages) {
  Figures f;
  for (const auto& [path, page] : pages) {
    if (!topic.onPage(path)) continue;
    f.hasPage = true;
    re2::StringPiece in = Piece(page);
    std::string id, kind;
    while (RE2::FindAndConsume(&in, patterns().figure, &id, &kind)) f.kinds[id].push_back(kind);
  }
  return f;
}

}  // namespace story_impl

TopicHeaderFields readTopicHeader(const records::Lines& lines) {
  TopicHeaderFields h;
  for (const std::string& line : lines) {
    if (text::TrimSpace(line).starts_with("## ")) break;
    auto fields = headerFields(line);
    if (!fields) continue;
    for (const auto& [key, value] : *fields) {
      if (key == "scope" && h.scope.empty()) h.scope = value;
      if (key == "status" && h.status.empty()) h.status = text::ToLowerUnicode(firstWord(value));
      if (key == "code" && h.code.empty()) h.code = firstWord(value);
    }
  }
  return h;
}

bool storyTopic::projectScoped() const { return text::ToLowerUnicode(Scope) == "project"; }

std::string storyTopic::pagePrefix() const {
  return projectScoped() ? "docs/story/" : "docs/story/" + Name + "/";
}

std::string storyTopic::label() const {
  return Name.empty() ? "discovery/concepts.md" : "discovery/" + Name;
}

bool storyTopic::onPage(const std::string& page) const {
  const std::string prefix = pagePrefix();
  if (!page.starts_with(prefix)) return false;
  return !projectScoped() || page.find('/', prefix.size()) == std::string::npos;
}

std::vector<storyTopic> loadStoryTopics(const std::string& root) {
  std::vector<storyTopic> topics;
  const std::string discovery = root + "/discovery";
  if (auto t = story_impl::readTopic(discovery, "")) topics.push_back(std::move(*t));
  for (const std::string& name : story_impl::subFolders(discovery)) {
    if (auto t = story_impl::readTopic(discovery + "/" + name, name)) topics.push_back(std::move(*t));
  }
  return topics;
}

std::vector<records::Concept> parseConcepts(const records::Lines& lines) {
  const story_impl::Patterns& p = story_impl::patterns();
  enum class State { kOutside, kFence, kVisual };
  State state = State::kOutside;
  std::vector<records::Concept> concepts;
  std::optional<records::Concept> current;
  bool firstBlock = false;  // the open visual block is the concept's first
  records::Lines body;
  auto close = [&] {
    if (!current) return;
    const auto& fs = current->Findings;
    current->Confirmed = !fs.empty() && std::all_of(fs.begin(), fs.end(), [](const auto& f) {
      return !f.Malformed && f.Status == "confirmed";
    });
    concepts.push_back(std::move(*current));
    current.reset();
  };
  for (const std::string& line : lines) {
    re2::StringPiece sp = story_impl::Piece(line);
    if (state == State::kFence) {
      if (RE2::PartialMatch(sp, p.fenceClose)) state = State::kOutside;
      continue;
    }
    if (state == State::kVisual) {
      if (!RE2::PartialMatch(sp, p.fenceClose)) {
        body.push_back(line);
        continue;
      }
      state = State::kOutside;
      if (firstBlock) {
        records::ParsedVisual parsed = records::parseVisual(body);
        current->Visual = std::move(parsed.visual);
        for (std::string& problem : parsed.problems) current->Problems.push_back(std::move(problem));
      }
      continue;
    }
    const bool visual = RE2::PartialMatch(sp, p.fenceVisual);
    if (RE2::PartialMatch(sp, p.fenceOpen) && !(current && visual)) {
      state = State::kFence;
      continue;
    }
    std::string id, name;
    if (RE2::PartialMatch(sp, p.conceptHeading, &id, &name)) {
      close();
      current = records::Concept{};
      current->ID = id;
      current->Name = name;
      continue;
    }
    if (RE2::PartialMatch(sp, p.anyHeading)) {
      close();
      continue;
    }
    if (!current) continue;
    if (visual) {
      state = State::kVisual;
      body.clear();
      firstBlock = !current->Visual.has_value();
      if (firstBlock) {
        current->Visual = records::Visual{};
      } else {
        current->Problems.push_back("more than one visual block");
      }
      continue;
    }
    if (auto finding = records::parseFindingLine(line)) current->Findings.push_back(std::move(*finding));
  }
  if (state == State::kVisual && current) current->Problems.push_back("the visual block is not closed");
  close();
  return concepts;
}

std::string storyApplies(const std::string& root) {
  if (!fsutil::IsDir(root + "/docs/story")) return "no docs/story/ folder";
  if (!hasDiscovery(root)) return "no discovery/ folder";
  return "";
}

AuditAnswer auditStoryConceptsVisual(const std::string& root) {
  if (std::string why = storyApplies(root); !why.empty()) {
    return {std::string(kStatusGreen), "not applicable: " + why};
  }
  auto pages = records::storyPages(root).value_or(std::map<std::string, std::string>{});
  std::vector<storyTopic> topics = loadStoryTopics(root);
  if (topics.empty()) {
    return {std::string(kStatusGreen), "not applicable: no concepts.md under discovery/"};
  }

  std::vector<std::string> problems;
  std::set<std::string> shared;
  for (const storyTopic& t : topics) {
    for (const records::ConceptRef& ref : t.Refs) {
      const std::string text = ref.Code + "/" + ref.ID;
      bool resolved = ref.ID.find("-" + ref.Code + "-") != std::string::npos &&
                      std::any_of(topics.begin(), topics.end(), [&](const storyTopic& o) {
                        return o.Code == ref.Code &&
                               std::any_of(o.Concepts.begin(), o.Concepts.end(),
                                           [&](const records::Concept& c) { return c.ID == ref.ID; });
                      });
      if (resolved) {
        shared.insert(text);
      } else {
        problems.push_back(Sprintf("discovery/concepts.md refers to %s, which no topic defines", text));
      }
    }
  }

  storyTopic projectLevel;
  projectLevel.Scope = "project";
  const story_impl::Figures projectFigures = story_impl::figuresOf(projectLevel, pages);
  int examined = 0;
  for (const storyTopic& t : topics) {
    if (t.Status != "settled") continue;
    const story_impl::Figures own = story_impl::figuresOf(t, pages);
    bool noPageSaid = false;
    for (const records::Concept& c : t.Concepts) {
      if (!c.Confirmed) continue;
      ++examined;
      const std::string name = t.label() + " " + c.ID;
      const bool isShared = !t.Code.empty() && shared.count(t.Code + "/" + c.ID) != 0;
      const story_impl::Figures& figures = isShared ? projectFigures : own;
      const std::string where = isShared ? "docs/story/" : t.pagePrefix();
      if (!c.Visual) {
        problems.push_back(name + " has no visual block");
      } else if (!c.Problems.empty()) {
        problems.push_back(Sprintf("%s's visual block: %s", name, text::Join(c.Problems, ", ")));
      } else if (!figures.hasPage) {
        if (isShared) {
          problems.push_back(Sprintf("%s is shared but %s has no page", name, "docs/story/"));
        } else if (!noPageSaid) {
          problems.push_back(Sprintf("%s is settled but %s has no page", t.label(), t.pagePrefix()));
          noPageSaid = true;
        }
      } else if (auto drawn = figures.kinds.find(c.ID); drawn == figures.kinds.end()) {
        problems.push_back(isShared ? Sprintf("%s is shared but does not appear in %s", name, where)
                                    : Sprintf("%s does not appear in %s", name, where));
      } else if (std::find(drawn->second.begin(), drawn->second.end(), c.Visual->Kind) ==
                 drawn->second.end()) {
        problems.push_back(Sprintf("%s is drawn as %s in %s, but its visual block is %s", name,
                                   text::Join(drawn->second, ", "), where, c.Visual->Kind));
      }
    }
  }
  if (examined == 0) return {std::string(kStatusGreen), "no confirmed concept in a settled topic"};
  return report(problems, Sprintf("%d confirmed concept(s) drawn in the Story", examined));
}

AuditAnswer auditStoryCitesConfirmed(const std::string& root) {
  if (std::string why = storyApplies(root); !why.empty()) {
    return {std::string(kStatusGreen), "not applicable: " + why};
  }
  auto pages = records::storyPages(root).value_or(std::map<std::string, std::string>{});
  LoadedFindings loaded = loadFindings(root);
  std::set<std::string> duplicated(loaded.duplicates.begin(), loaded.duplicates.end());
  std::vector<std::string> problems;
  int total = 0;
  for (const auto& [path, page] : pages) {
    std::vector<std::string> cited = records::FindingRefs(page);
    std::sort(cited.begin(), cited.end(),
              [](const std::string& a, const std::string& b) { return records::idLess(a, b); });
    total += static_cast<int>(cited.size());
    for (const std::string& id : cited) {
      auto it = loaded.byID.find(id);
      if (it == loaded.byID.end()) {
        problems.push_back(Sprintf("%s cites %s, which no finding defines", path, id));
      } else if (it->second.Malformed) {
        problems.push_back(Sprintf(
            "%s cites %s, which is malformed: it needs a claim, an evidence source and a status "
            "of observed, inferred or confirmed",
            path, id));
      } else if (duplicated.count(id) != 0) {
        problems.push_back(Sprintf("%s cites %s, which is defined more than once", path, id));
      } else if (it->second.Status != "confirmed") {
        problems.push_back(
            Sprintf("%s cites %s, which is %s, not confirmed", path, id, it->second.Status));
      }
    }
  }
  if (total == 0) return {std::string(kStatusGreen), "the Story cites no finding"};
  return report(problems, Sprintf("%d citation(s) of confirmed findings across %d page(s)", total,
                                  pages.size()));
}

}  // namespace vexa::exitconditions
