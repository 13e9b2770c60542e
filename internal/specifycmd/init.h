// `vexa specify init`: prepares a Maven service project for work with a coding agent. A new
// folder gets a clone of the sample project; the current folder ("." ) gets the sample's files
// only where it has none of its own. Then the agent's files, the constitution, the templates,
// the station commands and this program's MCP entry are laid in, and a summary says what to do
// next. Before anything is written, Maven's access to the product's package repository (the
// resolver) is checked.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/command/env.h"
#include "internal/sdd/agents.h"

namespace vexa::codetool {
struct VexaRepoStatus;
}  // namespace vexa::codetool
namespace vexa::json {
class Writer;
}  // namespace vexa::json

namespace vexa::specifycmd {

cli::Command sddInitCommand(command::Env& env);

// --- The resolver in the user's Maven settings ---

// What init found of the resolver; the `maven` member of its JSON report.
struct mavenState {
  bool configured = false;
  bool repository = false;
  bool pluginRepository = false;
  bool active = false;
  std::optional<bool> resolverReachable;  // none: no probe was made
  std::string detail;                     // left out of the JSON when empty

  void WriteJson(json::Writer& w) const;
};

// The state of a settings test: its status, or the error that kept it from reading one.
mavenState newMavenState(const Result<codetool::VexaRepoStatus>& tested);
// A failed resolver probe as a sentence that names no address.
std::string resolverProbeDetail(const Error& probe);

// The three ways out of the interactive set-up.
enum class MavenSetupChoice { kAddedToSettings, kPrintedForHand, kExited };
// The interactive token set-up: `base` is the address to provision against ("" for the
// default). It talks on standard output and reads standard input.
using MavenSetup = std::function<Result<MavenSetupChoice>(const std::string& base)>;
// The set-up init offers in text output; the program's entry installs it. Unset, init has no
// way to set Maven up and refuses where it would otherwise ask.
MavenSetup& mavenSetup();

using MavenTest = std::function<Result<codetool::VexaRepoStatus>()>;
// Checks the resolver before init writes anything. With prompts disabled a missing resolver is
// reported and init goes on; with a set-up (text output) the user is taken through it; without
// one init is refused. `in` is read once after the user asked for settings to add by hand.
Result<mavenState> prepareMaven(std::ostream& progress, bool promptsDisabled, const MavenTest& test,
                                const MavenSetup* setup, std::istream& in);

// --- The steps of init ---

// The release channel of the SDK constitution: sets VEXA_CONSTITUTION_URL for the rest of the
// run when the channel or an explicit address asks for it.
Result<void> applySddChannel(const std::string& channel, const std::string& constitutionURL);

// The help text of --agent: the profiles by group, then the scaffolded names.
std::string agentFlagHelp();

// Copies a fresh clone of `repo` into the current folder without replacing anything there and
// without the clone's .git and .github.
Result<void> cloneRepoIntoCurrentDir(const std::string& repo);
// The copy itself, from the folder `from` into the folder `to`: nothing existing is replaced,
// no link is followed (links are recreated as links), other special files are skipped.
Result<void> copyDirContents(const std::string& from, const std::string& to);

// Downloads the SDK constitution into the project, within a time and size limit.
Result<void> downloadConstitution(const std::string& project);

// What init lays into the project for the agent, step by step, soft steps warning on
// `progress`. True when an AGENTS.md was already there and was kept.
Result<bool> installSddSurfaces(std::ostream& progress, const std::string& project, const sdd::Agent& agent,
                                bool skipCommands);

// The summaries.
struct SummaryFacts {
  sdd::Agent agent;
  bool skipCommands = false;
  bool agentsMDKept = false;
  bool additionalConstitution = false;  // the machine names an additional constitution
};
void printSddSummary(std::ostream& out, const std::string& folder, const SummaryFacts& facts);
void printSddInPlaceSummary(std::ostream& out, bool cloned, const SummaryFacts& facts);

}  // namespace vexa::specifycmd
