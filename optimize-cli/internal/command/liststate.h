// The --state filter that several listings share (entries chosen by a coarse lifecycle state,
// with a help paragraph of its own in the command's long description), and the reading of a
// time-window flag value: an RFC 3339 time or a duration back from now.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/base/timefmt.h"
#include "internal/cli/command.h"

namespace vexa::optimize::command {

struct ListState {
  std::string* target = nullptr;
  std::string noun;
  std::vector<std::string> states;
  std::string meaning;
  // Flags, without dashes, that --state replaces and may not be given beside.
  std::vector<std::string> replaces;
  // A flag naming an owner that can be archived ("--project"), and its noun.
  std::string owner;
  std::string ownerNoun;
  // The listing also has --phase, which narrows within the chosen states.
  bool phase = false;

  // Adds --state and appends the help paragraph to the long description; call it after the
  // long description is set.
  void Register(cli::Command& cmd) const;
  std::string Usage() const;
  // The help paragraph, wrapped at 80 bytes.
  std::string Help() const;
  // Validates the flag as typed; the value itself is never rewritten.
  Result<void> Check(cli::Command& cmd) const;
};

// For runs, distillations, endpoints and evaluations.
ListState TrainingListState(std::string* target, std::string_view noun);
ListState PipelineListState(std::string* target);
ListState ProjectListState(std::string* target);
ListState NamespaceListState(std::string* target);
// For the registry's named models, datasets and bundles ("named models").
ListState NamedListState(std::string* target, std::string_view noun);

// "a", "a or b", "a, b or c".
std::string OrList(const std::vector<std::string>& words);
// "--a", "--a and --b", "--a, --b and --c".
std::string FlagList(const std::vector<std::string>& names, std::string_view conjunction);
// Greedy re-flow into lines of at most `width` bytes; a longer word stands alone.
std::string Wrapped(std::string_view text, size_t width);

// One time-window value as an RFC 3339 UTC instant, measured back from `now` when it is a
// duration.
Result<std::string> TimeBack(std::string_view flag, std::string_view value, UnixTime now);
// "7d" (days as a decimal number) or the usual duration notation.
Result<std::chrono::nanoseconds> DurationBack(std::string_view value);

}  // namespace vexa::optimize::command
