// Claude Code's command line for a console run (which built-in tools it has, what it may and
// may never do, its MCP server and model) and the readers of its stream-JSON output.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/companion/processes/command.h"

namespace vexa::companion::skills {

// The argument list of one run, in order. `model` is the ask model (none when empty);
// `station` tells a station run from a skill run; `subagents` whether the launch allows
// sub-agents (they apply only for the commands that fan out).
std::vector<std::string> skillArgs(const std::string& model, const std::string& plugin,
                                   bool station, const std::string& mcpConfig,
                                   const std::string& command, bool subagents);

// The shell allow rules of a run; empty when the run may not use the shell.
std::vector<std::string> shellFor(std::string_view command, bool station);

// The tool rules and the shell rules no console run gets, as Claude Code's deny rules.
std::span<const std::string_view> skillDenied();
std::span<const std::string_view> shellDenied();

// A station or skill command without its leading slash: "/specify" and "specify" are one command.
std::string_view bareCommand(std::string_view command);

// One allow rule reaching the whole folder: Read(//home/dev/plugin/**).
std::string pathRule(std::string_view tool, std::string_view folder);

// Writes `json` (a JSON text) into a new owner-only temporary file named after `pattern` and
// gives its path.
Result<std::string> writeTempJSON(std::string_view pattern, std::string_view json);

// The longest output line kept; a longer one is read through and given as an empty line.
inline constexpr size_t kMaxStreamLine = 4194304;

// Assembles an output stream into lines (each with its line feed) for `line`. A line longer
// than kMaxStreamLine bytes with its line feed is dropped and given as an empty line. Finish
// gives the last partial line, possibly empty; it must come after the last Write.
class LineWriter : public processes::Writer {
 public:
  explicit LineWriter(std::function<void(std::string_view line)> line) : line_(std::move(line)) {}
  void Write(std::string_view data) override;
  void Finish();

 private:
  std::function<void(std::string_view)> line_;
  std::string partial_;
  bool dropping_ = false;
};

}  // namespace vexa::companion::skills
