// What the `specify` commands share beyond the project folder: changing the exit-condition state
// under its lock, resolving conditions under the company floor, the record's refusals as text,
// the console run's limits on folders and policies, the terminal test and the small parsers and
// formatters of the idea commands.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/cli/command.h"

namespace vexa::exitconditions {
struct ProjectState;
struct ProjectResolution;
}  // namespace vexa::exitconditions

namespace vexa::specifycmd {

// Loads the project's exit-condition state, applies `change` and saves it, all while holding
// the project's exit-condition lock. Errors come back unchanged.
Result<void> ecMutate(const std::string& dir,
                      const std::function<Result<void>(exitconditions::ProjectState&)>& change);

// The policy path to evaluate (empty for none): the company's when its floor is in force, with a
// note on `err` that a given --policy is ignored; else `policy`.
Result<std::string> policyPathNoted(const std::string& dir, const std::string& policy, std::ostream& err);

// The conditions resolved without running an auditor, under the company policy when one is in
// force (`--policy` is then ignored, with a note on `err`).
Result<exitconditions::ProjectResolution> ecResolveStatic(const std::string& dir, const std::string& policy,
                                                          std::ostream& err);

// Fetches the company policy into the project when the machine names one; warns on `out` and
// goes on when the fetch fails.
void downloadGovernancePolicyIfConfigured(std::ostream& out, const std::string& dir);

// Where the SDK constitution is downloaded from.
std::string resolveConstitutionURL();

// The project root of `dir` ("." when empty), or the store's reason with advice.
Result<std::string> projectRoot(const std::string& dir);

// A record refusal with a remedy reads "message; remedy"; anything else is returned unchanged.
Error ideaErr(const Error& err);

// In a console run: refuses a given --policy, and folders (`folder`, a given --dir) that are not
// the console run's project.
Result<void> refuseConsoleOverrides(cli::Command& cmd, const std::string& folder);

// "" and "none" give no limit; else US dollars, one leading "$" allowed.
Result<std::optional<double>> parseLimit(std::string_view text);
// "" and "none" give no limit; else whole minutes, as an integer or a duration ("90m", "2h").
Result<std::optional<int64_t>> parseRunLimit(std::string_view text);

// Formatters of the idea commands' text output.
std::string stateLabel(std::string_view state, std::string_view with);
std::string usd(const std::optional<double>& amount);
std::string orDash(std::string_view text);
std::string runLimitText(const std::optional<int64_t>& minutes);

// The clock of the idea commands; tests replace it.
std::function<std::chrono::system_clock::time_point()>& ideaNow();

// Whether standard input is an interactive terminal (a person typing): isatty and tcgetattr
// both answer. Tests replace them.
bool stdinTerminal();
std::function<bool()>& stdinIsTerminal();
std::function<bool()>& approverAtTerminal();
inline constexpr ErrorId kErrPersonAtTerminal{
    "an approval is a person's answer, given at an interactive terminal, and standard input is not one; run the "
    "command in a terminal (in Git Bash's mintty, prefix it with winpty, or use the Windows console)"};
inline constexpr ErrorId kErrApproveAtTerminal{
    "a review gate is approved by a person, at an interactive terminal, and standard input is not one; run the "
    "command in a terminal (in Git Bash's mintty, prefix it with winpty, or use the Windows console), or approve "
    "it in the console"};
inline constexpr ErrorId kErrDecideAtTerminal{
    "a mock is accepted or sent back by a person, at an interactive terminal, and standard input is not one; run "
    "the command in a terminal (in Git Bash's mintty, prefix it with winpty, or use the Windows console), or "
    "decide it in the console"};

}  // namespace vexa::specifycmd
