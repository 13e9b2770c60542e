// The specs of a project, kept under specs/ either as a folder per spec (spec.md, plan.md,
// tasks.md and other text files) or as one Markdown file per spec: the listing of them, and
// each listed spec read into its record (header fields, requirements, plan lines, tasks view,
// and the mocks and screens its review gates name).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/companion/specify/plan.h"
#include "internal/records/lines.h"
#include "internal/records/specs.h"

namespace vexa::companion::specify {

// One spec of the listing.
struct Spec {
  std::string ID;
  std::string Title;
  std::vector<std::string> Files;  // relative to specs/, with "/" separators
};

// The specs under the project's specs/ in name order. A missing specs/ lists none; any other
// failure to list it or to walk a spec folder is the error.
Result<std::vector<Spec>> specEntries(const std::string& projectDir);

// The text after "# " of the first of the file's first 40 lines that begins so (once trimmed),
// trimmed; `fallback` when there is none or the file cannot be read.
std::string titleOf(const std::string& path, const std::string& fallback);

// One listed spec as read.
struct SpecData {
  Spec spec;
  std::string specPath;                    // the file holding this spec's text
  std::map<std::string, std::string> header;  // lower-case labels of the fields before the first "## "
  std::vector<records::SpecRequirement> reqs;
  std::optional<records::Lines> plan;  // none for a single-file spec or an unreadable plan.md
  std::optional<TasksView> tasks;
  std::vector<std::string> mockIDs;  // named by the plan's review gates, each once
  std::vector<std::string> screens;
};

// The records of the listed specs, in the listing's order. Never fails: unreadable files read as
// absent.
std::vector<SpecData> readSpecs(const std::string& projectDir, const std::vector<Spec>& listed);

}  // namespace vexa::companion::specify
