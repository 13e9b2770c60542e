// The controls bundle a verdict must name a live row of (read loosely from the project's
// governance/controls.yaml), and the mapping that says which rows a campaign's requirements and
// rules bear on (read strictly from .vexa/verdicts/controls.yaml), with the grouping of a run's
// items per row and the list of what stays unmapped and why.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/result.h"

namespace vexa::companion::verdicts {

inline constexpr std::string_view kControlsFile = "governance/controls.yaml";

struct Row {
  std::string RowID, Name, Mechanism, CorpusRef;
  std::string ProvenanceKind;  // "retired" for a row that is no longer live
  std::optional<std::string> SignOffDecision;  // none without a sign-off

  bool live() const { return ProvenanceKind != "retired"; }
};

struct bundle {
  std::string SystemID;  // the project's id, never read from the file
  int64_t Revision = 0;
  std::string CorpusVersion;
  std::vector<Row> Rows;

  // The row id a row name stands for (a name with a full stop is a corpus reference) and the
  // live row with that id, or none.
  std::pair<std::string, const Row*> resolve(const std::string& name) const;
};

// The row id of a corpus reference under a corpus version.
std::string rowIdOf(const std::string& corpusRef, const std::string& corpusVersion);

struct campaignMap {
  std::vector<std::string> rows;
  std::map<std::string, std::vector<std::string>> requirements, rules;
};

struct mapping {
  int64_t schemaVersion = 0;
  std::map<std::string, campaignMap> campaigns;
  std::map<std::string, std::vector<std::string>> guardrails, evaluators;
};

// One thing a run reports on: kind "requirement" or "rule".
struct item {
  std::string kind, id;
};

// One live row with the indexes of the items that bear on it, in item order.
struct group {
  Row row;
  std::vector<size_t> items;
};

struct Unmapped {
  std::string kind, id, reason;
};

// None when the project has no governance/controls.yaml; 422 when it does not decode.
Result<std::optional<bundle>> readBundle(const std::string& project, const std::string& projectID);
// None when there is no mapping file; 422 when it does not decode or its schema_version is
// not 1.
Result<std::optional<mapping>> readMapping(const std::string& project);

struct mapped {
  std::vector<group> groups;
  std::vector<Unmapped> unmapped;
};
mapped mapItems(const bundle& b, const std::optional<mapping>& m, const std::string& campaign,
                const std::vector<item>& items);

}  // namespace vexa::companion::verdicts
