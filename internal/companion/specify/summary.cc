// Topic cards, gates and the topic list.
#include "internal/companion/specify/summary.h"

#include "internal/base/format.h"
#include "internal/base/unicode.h"

namespace vexa::companion::specify {

TopicSummary summary(const DiscoveryData& d, const TopicData& t) {
  TopicSummary s;
  s.id = t.id;
  s.name = t.header.Title;
  s.code = t.header.Code;
  s.goal = t.header.Goal;
  s.track = t.header.Track;
  s.scope = t.header.Scope;
  if (!s.scope.empty() && text::ToLowerUnicode(s.scope) != "project") s.areas = {s.scope};
  s.status = text::ToLowerUnicode(t.header.Status);
  s.owner = t.header.Owner;
  s.started = t.header.Started;
  TopicStage stage = d.topicStage(t);
  s.stage = std::string(stage.name);
  s.stageIndex = stage.index;

  Counts& c = s.counts;
  for (const std::string& id : t.findings) {
    auto it = d.findings.find(id);
    if (it == d.findings.end()) continue;
    const FindingView& f = it->second;
    c.findings++;
    if (f.malformed) {
      c.malformed++;
    } else if (f.status == "confirmed") {
      c.confirmed++;
    } else if (f.status == "inferred") {
      c.inferred++;
    } else if (f.status == "observed") {
      c.observed++;
    }
  }
  for (const UnderstandingView& item : t.items) {
    c.understanding++;
    if (!item.needsYou) continue;
    c.openUnderstanding++;
    if (item.conflict.empty()) c.needsYou++;
  }
  for (const auto& mock : t.mocks) {
    c.mocks++;
    if (!mock->needsYou) continue;
    c.mocksPending++;
    if (mock->specs.empty()) c.needsYou++;
  }
  for (const MaterialView& m : t.inputs.materials) {
    c.materials++;
    if (m.state == "not-read") c.materialsUnread++;
  }
  return s;
}

std::vector<Gate> topicGates(const DiscoveryData& d, const TopicData& t) {
  int confirmed = 0;
  int total = 0;
  for (const std::string& id : t.findings) {
    auto it = d.findings.find(id);
    if (it == d.findings.end()) continue;
    total++;
    if (!it->second.malformed && it->second.status == "confirmed") confirmed++;
  }
  int open = 0;
  for (const UnderstandingView& item : t.items) {
    if (item.impact == "high" && (item.needsYou || item.state == "disagree")) open++;
  }
  std::vector<Gate> gates = {
      {"findings-confirmed", "Findings confirmed", total > 0 && confirmed == total,
       Sprintf("%d of %d findings confirmed", confirmed, total), false, ""},
      {"understanding-settled", "Understanding has no open high-impact item", open == 0,
       Sprintf("%d open high-impact item(s)", open), false, ""},
  };
  for (Gate& g : gates) {
    auto it = d.history.find("topic:" + t.id + " " + g.id);
    if (it != d.history.end() && it->second.met && !g.met) {
      g.reopened = true;
      g.was = it->second.at;
    }
  }
  return gates;
}

std::vector<TopicSummary> topicList(const DiscoveryData& d) {
  std::vector<TopicSummary> out;
  for (const TopicData& t : d.topics) out.push_back(summary(d, t));
  return out;
}

}  // namespace vexa::companion::specify
