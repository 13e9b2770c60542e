// The station texts and document templates built into the program, and what lays them into a
// project: one station's instructions written on demand, single templates served, and the
// templates and station commands installed in the form each coding agent's harness reads.
//
// Every file written into a project replaces what stood at its name (a planted link included)
// instead of writing through it, and "the project has it already" is decided without
// following a link, so a cloned project cannot steer a write into another folder.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/sdd/agents.h"

namespace vexa::sdd {

// Station commands and templates from one source: the built-in set, or a marketplace
// repository (which also names where it came from).
struct MarketplaceBundle {
  std::string CommitSHA;
  std::string SourceURL;
  std::string Ref;
  std::string Version;
  std::map<std::string, std::string> Commands;   // station name to text
  std::map<std::string, std::string> Templates;  // template name to content
};

// One station's instructions as written.
struct InstructionResult {
  std::string path;        // absolute path of the written file
  std::string cliVersion;  // this program's version
  std::string source;      // "override", "instructions-dir" or "embedded"
  std::string name;        // the station

  // {"path", "cliVersion", "source", "name"}, two-space indented, without a final line feed.
  std::string Json() const;
};

// Where a company's own station texts and the written instructions live in a project.
inline constexpr std::string_view kCommandsOverrideDir = ".vexa/commands";
inline constexpr std::string_view kInstructionsDir = ".vexa/instructions";
inline constexpr std::string_view kTemplatesDir = ".vexa/templates";
// A plug-in author's working copy of the station texts (`<dir>/commands/<station>.md`).
inline constexpr std::string_view kInstructionsDirEnv = "VEXA_INSTRUCTIONS_DIR";

// The station names, sorted by bytes.
std::span<const std::string> AllCommandNames();
// The template names, sorted by bytes.
std::span<const std::string> AllTemplateNames();

// "spec-template.md" -> "spec"; HTML files keep their names.
std::string templateKey(std::string_view file_name);
// "spec" -> "spec.md"; a name holding "." is a file name already.
std::string templateFileName(std::string_view template_name);

// A fresh bundle of the built-in commands and templates.
MarketplaceBundle EmbeddedBundle();

// Writes `.vexa/instructions/<station>.md` with the templates and the diagram checker its
// text refers to.
Result<InstructionResult> WriteInstruction(const std::string& project, const std::string& station);
// The project's own copy of a template when it has one, else the built-in content.
Result<std::string> LoadTemplate(const std::string& project, const std::string& name);
// Writes `.vexa/instructions/assets/diagram_check.py` (and the folder's .gitignore).
Result<void> writeDiagramChecker(const std::string& project);

// --- Installs per agent ---

// The description of a station's skill.
std::string getCommandDescription(std::string_view station);

// Installs the built-in bundle.
Result<void> InstallResources(const std::string& project, const Agent& agent,
                              std::optional<bool> skip_commands = std::nullopt);
// Adds the templates the project lacks, writes the profile's command files or skills (unless
// skipped) and records the install.
Result<void> InstallBundle(const std::string& project, const MarketplaceBundle& bundle, const Agent& agent,
                           std::optional<bool> skip_commands = std::nullopt);
// The stations whose command file or skill the project has for the profile, in station order.
std::vector<std::string> InstalledCommandNames(const std::string& project, const Agent& agent);

}  // namespace vexa::sdd
