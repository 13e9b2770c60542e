// The discovery-flow auditors: each reads the discovery workspace and the project's specs afresh
// and turns what it finds into one status and line through report.
#include "internal/exitconditions/discovery_auditors.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/discovery/runlog/record.h"
#include "internal/records/inputs.h"
#include "internal/records/lines.h"
#include "internal/records/specs.h"
#include "internal/specreq/specreq.h"

namespace vexa::exitconditions {

namespace flow_impl {

AuditAnswer notApplicable(std::string_view reason) {
  return {std::string(kStatusGreen), "not applicable: " + Quote(reason)};
}

AuditAnswer red(std::string detail) { return {std::string(kStatusRed), std::move(detail)}; }

std::string annotProvenance(std::string_view annotation) {
  for (const std::string& part : text::Split(annotation, ",")) {
    std::string_view key = part;
    if (auto colon = key.find(':'); colon != std::string_view::npos) key = key.substr(0, colon);
    std::string word = text::ToLowerUnicode(text::TrimSpace(key));
    if (word == "decided" || word == "constrained" || word == "observed") return word;
  }
  return "";
}

std::string relPath(const std::string& project, const std::string& path) {
  specDoc doc;
  doc.Path = path;
  return doc.rel(project);
}

std::string planBeside(const std::string& specPath) {
  auto slash = specPath.rfind('/');
  return (slash == std::string::npos ? std::string() : specPath.substr(0, slash + 1)) + "plan.md";
}

}  // namespace flow_impl

std::vector<rulesCitations> SpecScope::specCitations(const std::string& project) const {
  std::vector<rulesCitations> out;
  for (const auto& path : specs(project)) {
    auto lines = records::readLines(path);
    if (!lines) continue;
    std::string rel = flow_impl::relPath(project, path);
    for (const auto& rule : specreq::Rules(*lines)) {
      if (!rule.ID.starts_with("FR-")) continue;
      out.push_back(rulesCitations{rel, rule.ID, flow_impl::annotProvenance(rule.Annotation),
                                   records::FindingRefs(rule.Item)});
    }
  }
  return out;
}

AuditAnswer SpecScope::auditFindingsConfirmed(const std::string& project) const {
  using namespace flow_impl;
  if (auto why = unreadable(project); !why.empty()) return red(why);
  if (!hasDiscovery(project)) return notApplicable("no discovery/ folder");
  LoadedFindings found = loadFindings(project);
  std::vector<std::string> cited;
  for (const auto& c : specCitations(project)) {
    for (const auto& id : c.IDs) {
      if (std::find(cited.begin(), cited.end(), id) == cited.end()) cited.push_back(id);
    }
  }
  if (cited.empty()) return {std::string(kStatusGreen), "no specification cites a finding"};
  std::sort(cited.begin(), cited.end(),
            [](const std::string& a, const std::string& b) { return records::idLess(a, b); });
  std::vector<std::string> problems;
  int counted = 0;
  for (const auto& id : cited) {
    auto it = found.byID.find(id);
    if (it == found.byID.end()) continue;
    ++counted;
    const records::Finding& f = it->second;
    if (f.Malformed) {
      problems.push_back(id +
                         " is malformed: it needs a claim, an evidence source and a status of "
                         "observed, inferred or confirmed");
    } else if (std::find(found.duplicates.begin(), found.duplicates.end(), id) !=
               found.duplicates.end()) {
      problems.push_back(id + " is defined more than once");
    } else if (f.Status != "confirmed") {
      problems.push_back(Sprintf("%s is %s, not confirmed", id, f.Status));
    }
  }
  return report(problems, Sprintf("%d cited finding(s) confirmed", counted));
}

AuditAnswer SpecScope::auditSpecCitesFindings(const std::string& project) const {
  using namespace flow_impl;
  if (auto why = unreadable(project); !why.empty()) return red(why);
  if (!hasDiscovery(project)) return notApplicable("no discovery/ folder");
  auto citations = specCitations(project);
  if (citations.empty()) return notApplicable("no functional requirements");
  LoadedFindings found = loadFindings(project);
  std::vector<std::string> problems;
  int citing = 0;
  for (const auto& c : citations) {
    if (!c.IDs.empty()) {
      ++citing;
      for (const auto& id : c.IDs) {
        if (found.byID.count(id) == 0) {
          problems.push_back(Sprintf("%s: %s cites %s, which no finding defines", c.Spec, c.Rule, id));
        }
      }
    } else if (c.Provenance == "constrained" || c.Provenance == "observed") {
      problems.push_back(
          Sprintf("%s: %s is %s but cites no finding", c.Spec, c.Rule, c.Provenance));
    }
  }
  return report(problems, Sprintf("%d functional requirement(s) cite known findings", citing));
}

AuditAnswer auditUnderstandingSettled(const std::string& project) {
  auto docs = topicFiles(project, {"understanding.md"});
  if (docs.empty()) return flow_impl::notApplicable("no understanding.md under discovery/");
  std::vector<std::string> problems;
  int items = 0;
  for (const auto& path : docs) {
    auto lines = records::readLines(path);
    if (!lines) continue;
    for (const auto& item : records::parseUnderstanding(*lines)) {
      ++items;
      records::Unsettlement u = item.Unsettled();
      if (u.message.empty()) continue;
      auto impact = item.Fields.find("impact");
      bool high = impact != item.Fields.end() && text::EqualFold(impact->second, "high");
      if (u.malformed || high) problems.push_back(item.ID + " " + u.message);
    }
  }
  return report(problems,
                Sprintf("%d item(s) in the understanding, none high-impact and unresolved", items));
}

AuditAnswer auditMocksApprovedFrom(
    const std::string& project, const std::function<TopicMocksResult(const std::string&)>& source) {
  using namespace flow_impl;
  static constexpr std::string_view kNoUI = "no specification is marked as having a user interface";
  if (markedSpecs(project, "user interface").empty()) return notApplicable(kNoUI);
  TopicMocksResult held = source ? source(project) : TopicMocksResult{};
  if (held.err) return red("the idea record cannot be read: " + held.err->message());
  std::vector<std::string> problems = held.unread;
  int mocks = 0;
  for (const auto& [topic, list] : held.byTopic) {
    for (const RecordMock& m : list) {
      if (m.Screen.empty()) {
        problems.push_back(m.Held);
        continue;
      }
      ++mocks;
      if (!m.Held.empty()) {
        problems.push_back(Sprintf("the mock of %s in idea %s %s", m.Screen, m.Idea, m.Held));
      }
    }
  }
  auto indexes = topicFiles(project, {"mocks", "index.md"});
  if (indexes.empty() && mocks == 0 && problems.empty()) {
    return red(
        "a specification has a user interface but no discovery/mocks/index.md or "
        "discovery/<topic>/mocks/index.md exists");
  }
  const std::string top = project + "/discovery/mocks/index.md";
  for (const auto& path : indexes) {
    if (path != top) {
      // discovery/<topic>/mocks/index.md: the idea record speaks for a topic it knows.
      std::string topicDir = path.substr(0, path.size() - std::string_view("/mocks/index.md").size());
      std::string topic = topicDir.substr(topicDir.rfind('/') + 1);
      if (held.byTopic.count(topic) != 0) continue;
    }
    auto lines = records::readLines(path);
    if (!lines) continue;
    for (const auto& line : *lines) {
      auto mock = records::ParseMockLine(line);
      if (!mock) continue;
      ++mocks;
      auto approval = mock->Fields.find("approval");
      bool approved = approval != mock->Fields.end() &&
                      text::ToLowerUnicode(approval->second).starts_with("approved");
      if (!approved) problems.push_back(mock->ID + " is not approved");
    }
  }
  if (mocks == 0 && problems.empty()) return red("no mocks/index.md under discovery/ lists a mock");
  return report(problems, Sprintf("%d mock(s) approved", mocks));
}

AuditAnswer auditMocksApproved(const std::string& project) {
  return auditMocksApprovedFrom(project, TopicMocks);
}

AuditAnswer SpecScope::auditMocksApproved(const std::string& project) const {
  using namespace flow_impl;
  if (auto why = unreadable(project); !why.empty()) return red(why);
  if (!marked(project, "user interface").empty()) return auditMocksApprovedFrom(project, TopicMocks);
  return notApplicable("no specification is marked as having a user interface");
}

AuditAnswer SpecScope::auditBaselineRecorded(const std::string& project) const {
  using namespace flow_impl;
  if (auto why = unreadable(project); !why.empty()) return red(why);
  auto specs = marked(project, "modernization");
  if (specs.empty()) return notApplicable("no specification is marked as a modernization");
  std::vector<std::string> problems;
  int measured = 0;
  for (const auto& path : specs) {
    std::string rel = relPath(project, path);
    auto plan = records::readLines(planBeside(path));
    if (!plan) {
      problems.push_back(rel + ": the modernization has no plan.md");
      continue;
    }
    auto section = records::sectionLines(*plan, "baseline");
    if (!section) {
      problems.push_back(rel + ": plan.md has no baseline section");
      continue;
    }
    int here = 0;
    for (const auto& line : *section) {
      auto bullet = bulletText(line);
      if (bullet && records::measuredValue(*bullet)) ++here;
    }
    if (here == 0) problems.push_back(rel + ": the baseline section has no measured value");
    measured += here;
  }
  return report(problems, Sprintf("%d measured baseline value(s) recorded", measured));
}

AuditAnswer SpecScope::auditModelPlanPresent(const std::string& project) const {
  using namespace flow_impl;
  if (auto why = unreadable(project); !why.empty()) return red(why);
  if (!hasDiscovery(project)) return notApplicable("no discovery/ folder");
  std::vector<std::string> problems;
  int plans = 0, ready = 0;
  for (const auto& path : specs(project)) {
    std::string planPath = planBeside(path);
    auto plan = records::readLines(planPath);
    if (!plan) continue;
    ++plans;
    records::ModelPlanCheck check = records::checkModelPlan(*plan);
    for (const auto& p : check.problems) problems.push_back(relPath(project, planPath) + ": " + p);
    ready += check.ready;
  }
  if (plans == 0) return notApplicable("no plan.md");
  return report(problems, Sprintf("%d phase(s) have a model and an effort", ready));
}

AuditAnswer auditFindingsProbeRan(const std::string& project) {
  using namespace flow_impl;
  if (!hasDiscovery(project)) return notApplicable("no discovery/ folder");
  LoadedFindings found = loadFindings(project);
  std::vector<std::string> ids;
  for (const auto& [id, f] : found.byID) {
    if (!f.Malformed && rungProbe(f.Rung).claimed) ids.push_back(id);
  }
  if (ids.empty()) return notApplicable("no finding claims an exercised rung");
  std::sort(ids.begin(), ids.end(),
            [](const std::string& a, const std::string& b) { return records::idLess(a, b); });
  auto record = discovery::runlog::ReadRecord(project);
  std::optional<std::string> incomplete;
  if (record) {
    auto complete = record->Complete();
    if (!complete.ok()) incomplete = complete.error().message();
  }
  std::vector<std::string> problems;
  for (const auto& id : ids) {
    const records::Finding& f = found.byID.at(id);
    std::string claim = Sprintf("%s claims %s", id, std::string(text::TrimSpace(f.Rung)));
    std::string probe = rungProbe(f.Rung).probe;
    if (probe.empty()) {
      problems.push_back(claim + ", which names no probe");
    } else if (!record) {
      problems.push_back(claim + ", but there is no run record at .vexa/discovery/run.json");
    } else if (incomplete) {
      problems.push_back(claim + ", but " + *incomplete);
    } else if (auto failed = record->failed.find(probe);
               failed != record->failed.end() && !failed->second.empty()) {
      problems.push_back(Sprintf("%s, which failed in the recorded run: %s", claim, failed->second));
    } else if (auto verified = record->VerifyResult(project, probe); !verified.ok()) {
      problems.push_back(claim + ", but " + verified.error().message());
    }
  }
  return report(problems,
                Sprintf("%d finding(s) claiming an exercised rung cite a result that matches the "
                        "digest its run recorded; the record is not signed",
                        static_cast<int>(ids.size())));
}

AuditAnswer auditProvenanceDeclared(const std::string& project) {
  return overSpecs(
      project,
      [&](const specDoc& doc, std::vector<std::string>& problems) {
        std::string rel = doc.rel(project);
        for (const auto& r : doc.Rules) {
          if (r.Provenance.empty()) problems.push_back(rel + ": " + r.ID + " declares no provenance");
        }
      },
      [](int, int rules) { return Sprintf("%d requirement(s) declare where they came from", rules); });
}

const std::vector<std::pair<std::string_view, ScopedEvaluation>>& ideaScopedAuditors() {
  static const std::vector<std::pair<std::string_view, ScopedEvaluation>> table = {
      {"model-plan-present", &SpecScope::auditModelPlanPresent},
      {"baseline-recorded", &SpecScope::auditBaselineRecorded},
      {"spec-cites-findings", &SpecScope::auditSpecCitesFindings},
      {"findings-confirmed", &SpecScope::auditFindingsConfirmed},
      {"mocks-approved", &SpecScope::auditMocksApproved},
  };
  return table;
}

}  // namespace vexa::exitconditions
