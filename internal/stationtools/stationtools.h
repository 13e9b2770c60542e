// What each station of the specification-led flow may use when a coding agent runs it: the
// program's MCP tools it may call, the `vexa` commands it may run in a shell, and whether it
// may hand work to sub-agents. Fixed data compiled into the program; the agent runs, the MCP
// server and the console-run guard build their limits from it.
//
// Stations are named by their slash command; every lookup accepts the name with or without
// one leading "/". A station missing from the table may call only the common tools, has no
// shell and no sub-agents.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vexa::stationtools {

// The MCP tools every station may call.
std::span<const std::string_view> Every();
// The commands every station that has a shell may run.
std::span<const std::string_view> ShellEvery();

// The station's own MCP tools beyond Every() (empty for a station missing from the table).
std::span<const std::string_view> Of(std::string_view station);
// Every() followed by Of(station): all MCP tools the station may call.
std::vector<std::string_view> Allowed(std::string_view station);
// Whether the station's runs may hand work to sub-agents.
bool FansOut(std::string_view station);
// The station's shell commands beyond ShellEvery(), or nothing when it has no shell at all.
std::optional<std::span<const std::string_view>> Shell(std::string_view station);

}  // namespace vexa::stationtools
