// A small command tree shaped like the program's own (global flags, groups with aliases, a
// help topic, hidden and deprecated commands) and a runner that captures what it prints.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/cli/command.h"

namespace vexa::cli::testing {

struct Trace {
  std::vector<std::string> steps;
  std::string output;  // --output as the run step saw it
  std::chrono::nanoseconds timeout{0};
  std::vector<std::string> tags, regions;
  std::map<std::string, std::string> labels;
  int limit = 0;
  bool all = false;
  std::string called_as;
};

// `trace` outlives the tree: every step appends "<step>:<command path>[ args]".
Command BuildTree(std::shared_ptr<Trace> trace);

struct RunResult {
  int code = 0;
  std::string out;
  std::string err;
  std::shared_ptr<Trace> trace;
  std::string command;  // path of the command that ran or failed
  std::string error;    // message of the returned error
};

RunResult RunLine(const std::vector<std::string>& args);

// Marks every line end with '|' so that trailing blanks show in expected texts.
std::string Visible(const std::string& text);

}  // namespace vexa::cli::testing
