// The auditors of the discovery and specification documents: findings confirmed and cited,
// understanding settled, mocks approved, a measured baseline, a filled model plan, findings
// backed by a recorded probe result, declared provenance, and the schema and evidence of every
// specs/<name>/spec.md. They read with the record grammar (records) and the requirement items
// (specreq), never fail, and judge what they cannot read as absent. Five of them can be narrowed
// to whichever spec one idea links (SpecScope).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/exitconditions/auditors.h"
#include "internal/exitconditions/record_mocks.h"
#include "internal/records/findings.h"

namespace vexa::exitconditions {

// ---- Discovery readers ---------------------------------------------------------------------

// The text of a bullet line after its "-" or "*" and blanks.
std::optional<std::string> bulletText(std::string_view line);

// Whether <project>/discovery is a folder.
bool hasDiscovery(const std::string& project);

// discovery/<parts> and then discovery/<topic>/<parts> for every topic folder in name order
// (folder links are not topics), each when it is a file. A file link counts only when it stays
// inside the project.
std::vector<std::string> topicFiles(const std::string& project,
                                    const std::vector<std::string>& parts);

// Every finding line of every .md file under discovery/ (files in path order): the first
// definition of each ID, and one duplicate entry per further definition, in the order met.
struct LoadedFindings {
  std::map<std::string, records::Finding> byID;
  std::vector<std::string> duplicates;
};
LoadedFindings loadFindings(const std::string& project);

// Whether a rung claims "exercised", and the probe it names (empty when none).
struct RungClaim {
  std::string probe;
  bool claimed = false;
};
RungClaim rungProbe(std::string_view rung);

// The bold "**Key**: value" fields of a header line (keys lower-cased, values without brackets),
// or nothing when the line has none.
std::optional<std::map<std::string, std::string>> headerFields(std::string_view line);
// The first run of letters, digits (of any script), "-" and "_" in `text`.
std::string firstWord(std::string_view text);
// Whether some line of the file has the header field `key` with a first word yes or true.
bool specMarked(const std::string& path, std::string_view key);
// The project's specifications that specMarked accepts for `key`, in path order.
std::vector<std::string> markedSpecs(const std::string& project, std::string_view key);

// ---- Specification documents ---------------------------------------------------------------

struct specRule {
  std::string ID;
  std::string Provenance;  // decided, constrained, observed or empty
  std::string Evidence;    // inspected, documented, exercised or empty
  std::string Probe;       // lower case
  int Line = 0;
};

struct traceRow {
  std::string Source;
  std::string Test;
  int Line = 0;
};

struct specDoc {
  std::string Path;
  std::vector<specRule> Rules;
  std::map<std::string, traceRow> Trace;
  int Markers = 0;
  std::vector<std::string> Duplicates;
  std::vector<int> Unidentified;
  std::vector<std::string> BadAnnot;

  // The path relative to `project` with "/" separators; the path itself when it has none.
  std::string rel(const std::string& project) const;
};

// Every <project>/specs/<name>/spec.md that is a file, in path order.
std::vector<std::string> findSpecs(const std::string& project);
// Never fails: an unreadable file gives a document with only its path.
specDoc parseSpec(const std::string& path);
std::vector<std::string> schemaViolations(const specDoc& doc, const std::string& project);

// The probes that ran without failing in the latest recorded run, and whether a record was read.
struct RanProbes {
  std::set<std::string> names;
  bool read = false;
};
RanProbes ranProbes(const std::string& project);
std::vector<std::string> evidenceViolations(const specDoc& doc, const std::string& project);

// No problems: GREEN with the summary; else RED with at most three problems and a count of the
// others.
AuditAnswer report(const std::vector<std::string>& problems, const std::string& summary);

// Parses every specification of the project in path order and lets `check` add its problems;
// OPEN when there is none. `summary` gets the number of specifications and of rules.
AuditAnswer overSpecs(const std::string& project,
                      const std::function<void(const specDoc&, std::vector<std::string>&)>& check,
                      const std::function<std::string(int specs, int rules)>& summary);

AuditAnswer auditSpecSchema(const std::string& project);
AuditAnswer auditRuleEvidence(const std::string& project);

// ---- Discovery-flow auditors ---------------------------------------------------------------

// One functional requirement and the findings it cites.
struct rulesCitations {
  std::string Spec;  // relative path of its spec.md
  std::string Rule;
  std::string Provenance;
  std::vector<std::string> IDs;
};

// The specification one idea links; an empty Idea is the whole project.
struct SpecScope {
  std::string Idea;
  std::string Spec;

  // Why the scope's specification cannot be examined; empty when it can (or without an idea).
  std::string unreadable(const std::string& project) const;
  std::vector<std::string> specs(const std::string& project) const;
  std::vector<std::string> marked(const std::string& project, std::string_view key) const;
  std::vector<rulesCitations> specCitations(const std::string& project) const;

  AuditAnswer auditFindingsConfirmed(const std::string& project) const;
  AuditAnswer auditSpecCitesFindings(const std::string& project) const;
  AuditAnswer auditMocksApproved(const std::string& project) const;
  AuditAnswer auditBaselineRecorded(const std::string& project) const;
  AuditAnswer auditModelPlanPresent(const std::string& project) const;
};

AuditAnswer auditUnderstandingSettled(const std::string& project);
AuditAnswer auditMocksApproved(const std::string& project);
AuditAnswer auditMocksApprovedFrom(const std::string& project,
                                   const std::function<TopicMocksResult(const std::string&)>& source);
AuditAnswer auditFindingsProbeRan(const std::string& project);
AuditAnswer auditProvenanceDeclared(const std::string& project);

// The five checks an idea narrows, each bound to its evaluation of SpecScope (their names are
// IdeaScopedAuditorNames).
using ScopedEvaluation = AuditAnswer (SpecScope::*)(const std::string&) const;
const std::vector<std::pair<std::string_view, ScopedEvaluation>>& ideaScopedAuditors();

// Whether every pattern of these readers compiled (checked once at start by the tests).
bool discoveryPatternsCompiled();

}  // namespace vexa::exitconditions
