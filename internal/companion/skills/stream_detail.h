// The JSON side of Claude Code's stream: parsing one line and the output lines of an
// assistant frame. Pulls in the JSON library: included by .cc files and tests only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json_nlohmann.h"

namespace vexa::companion::skills {

using Frame = nlohmann::ordered_json;

// The line trimmed and parsed as a JSON object; none for anything else.
std::optional<Frame> parseStreamLine(std::string_view line);
// The text blocks of an "assistant" frame, trimmed, then its tool steps.
std::vector<std::string> assistantLines(const Frame& frame);
// One line per tool use of the frame's message.
std::vector<std::string> toolSteps(const Frame& frame);
// The line shown for one tool use (`input` may be null), possibly empty (no line).
std::string describeTool(std::string_view name, const Frame* input);
// The command names of an init frame ("slash_commands", then "skills"), or none when neither
// holds a list.
std::optional<std::vector<std::string>> initCommands(const Frame& frame);

}  // namespace vexa::companion::skills
