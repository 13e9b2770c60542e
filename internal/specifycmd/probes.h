// `vexa specify probes` and `vexa specify auditor-test`: which probes can reach a system,
// running and trying them, the project's own probes and a person's answers about them, and
// one auditor's exchange shown whole. The engines behind them do the work; these commands
// turn flags into their inputs and print what they give back.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/discovery/model/environment.h"
#include "internal/discovery/model/probe.h"
#include "internal/extension/contract.h"

namespace vexa::command {
class Env;
}

namespace vexa::specifycmd {

// The `probes` group with its nine commands, and `auditor-test`. The answers to probes find the
// acting person through `env`, which outlives the command.
cli::Command sddProbesCommand(command::Env& env);
cli::Command auditorTestCommand();

// The names sorted by byte and joined by ", "; `none` for an empty list.
std::string capList(std::vector<std::string> names, std::string_view none);

// The missing capabilities as capList shows them ("?" for none), followed by why the target
// keeps them from being offered when that is the reason.
std::string effectReason(const std::vector<std::string>& missing, const discovery::model::Environment& env);

// An empty text or the name of an environment variable; a value or a connection string is
// refused without being repeated.
Result<void> checkDatabaseVar(std::string_view name);

// What a probe does, as the person who approves it reads it.
void printWhatItDoes(std::ostream& out, const discovery::model::Probe& probe);

// The probe of exactly this name among the built-in, the company's and the project's.
Result<discovery::model::Probe> findProbe(const std::string& root, std::string_view name);

// How `probes test` runs a probe's program; the extension contract's plain run.
using ExchangeRun = std::function<extension::RunReport(const Context& ctx, const std::string& dir,
                                                       const std::vector<std::string>& words,
                                                       const extension::Request& req,
                                                       std::chrono::nanoseconds limit)>;
ExchangeRun& runExchange();

}  // namespace vexa::specifycmd
