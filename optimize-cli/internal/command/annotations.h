// Offering a command's field names to --json, and the --description/--config-name flags with
// which the annotate commands change only what the user named.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/cli/command.h"
#include "optimize-cli/internal/command/command.h"
#include "optimize-cli/internal/printer/selection.h"

namespace vexa::optimize::command {

// Writes the names one to a line and says the command is done when it was only asked for them
// (--json=); otherwise offers them to field selection.
bool OfferFieldNames(Env& env, const std::vector<std::string>& names);
template <typename T>
bool OfferFields(Env& env, const T&) {
  return OfferFieldNames(env, printer::FieldNames<T>());
}

// The annotation keys the edit may hold.
inline constexpr std::string_view kDescriptionKey = "description";
inline constexpr std::string_view kConfigNameKey = "configName";
using AnnotationEditMap = std::map<std::string, std::string>;

// --description, and --config-name when `config_name` is given.
void AnnotationFlags(cli::Command& cmd, std::string* description, std::string* config_name);
// The variable when the user gave `flag`, else null (also for a null variable).
std::string* NamedFlag(cli::Command& cmd, std::string_view flag, std::string* var);
// Only the given flags, empty values included (they clear the annotation).
AnnotationEditMap AnnotationEdit(cli::Command& cmd, std::string* description,
                                 std::string* config_name);

}  // namespace vexa::optimize::command
