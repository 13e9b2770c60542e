// A project's rules for the coding agents the console starts: the files, shell commands and
// MCP tools they must never touch, listed in `.vexa/run-rules.yaml`. The agent runs load them
// before a run starts and hand them to the harness as deny rules; a file that cannot be read
// or breaks a limit stops the run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace vexa::runrules {

// The rules file, relative to the project folder.
inline constexpr std::string_view File = ".vexa/run-rules.yaml";

inline constexpr int64_t kMaxFileBytes = 65536;
inline constexpr size_t kMaxEntries = 200;
inline constexpr size_t kMaxEntryBytes = 256;

// The entries exactly as written, in the file's order, duplicates kept.
struct Rules {
  std::vector<std::string> Files;
  std::vector<std::string> Commands;
  std::vector<std::string> Tools;
};

// The project's rules; empty rules when the project has no rules file. Any failure names the
// file, and no partial rules are given.
Result<Rules> Load(const std::string& project);

// Whether `text` is a valid entry of "files" or "commands": 1 to 256 bytes, no control
// character and no parenthesis (a harness reads those as the start of its own rule syntax).
bool plain(std::string_view text);

}  // namespace vexa::runrules
