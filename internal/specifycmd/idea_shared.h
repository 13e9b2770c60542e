// What the idea, run, gate, mock and probe commands of `specify` share about ideas: who acts,
// which idea claims a name, the JSON they print, the builder of the commands that take an idea
// id first, the views of the idea list and the head a run started from.
#pragma once

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/record/store/person.h"

namespace vexa::command {
class Env;
}  // namespace vexa::command
namespace vexa::record {
struct Run;
}  // namespace vexa::record

namespace vexa::specifycmd {

// The person acting in the project at `root`: the signed-in user of the current context, else
// git's user.email; an error when there is neither.
Result<record::store::Person> ideaWho(const command::Env& env, const std::string& root);

// The id of the idea that claims `name`: the idea of that id, else the first idea (in listing
// order) whose spec, then whose topic, is the name; "" when none does.
Result<std::string> claimedBy(const std::string& root, std::string_view name);

// Writes an encoded JSON value two-space indented, with <, > and & escaped and members in the
// order they were encoded, followed by one newline.
Result<void> printIdeaJSON(std::ostream& out, std::string_view json);

// The run step of a command built by ideaCommand: the project root, the idea id (the first
// positional argument) and the remaining arguments.
using IdeaRunFunc = std::function<Result<void>(cli::Command& cmd, const std::string& root, const std::string& id,
                                               const std::vector<std::string>& rest)>;
// A command that takes an idea id and `nargs - 1` more arguments, with --dir. A record refusal
// of its run step reads "message; remedy".
cli::Command ideaCommand(std::string use, std::string short_help, int nargs, IdeaRunFunc run);

// The views of the idea list: a name and which derived states belong to it.
struct IdeaView {
  std::string_view name;
  bool (*has)(std::string_view state);
};
const std::array<IdeaView, 5>& views();
// The view of that name, or null.
const IdeaView* findView(std::string_view name);

// What a run started from: why git could not be read, else its start commit, else "-".
std::string runHead(const record::Run& run);

}  // namespace vexa::specifycmd
