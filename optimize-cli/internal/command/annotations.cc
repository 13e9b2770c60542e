#include "optimize-cli/internal/command/annotations.h"

namespace vexa::optimize::command {

bool OfferFieldNames(Env& env, const std::vector<std::string>& names) {
  if (env.ListFieldsOnly) {
    for (const std::string& name : names) *env.Print.Out << name << "\n";
    env.Print.Out->flush();
    return true;
  }
  env.Print.Select.Offered = names;
  return false;
}

void AnnotationFlags(cli::Command& cmd, std::string* description, std::string* config_name) {
  cmd.Flags().String(description, "description", "",
                     "Description for the resource. Pass an empty string to clear");
  if (config_name) {
    cmd.Flags().String(config_name, "config-name", "",
                       "Column header for this configuration in comparison tables. Pass an "
                       "empty string to clear");
  }
}

std::string* NamedFlag(cli::Command& cmd, std::string_view flag, std::string* var) {
  if (!var || !cmd.FlagChanged(flag)) return nullptr;
  return var;
}

AnnotationEditMap AnnotationEdit(cli::Command& cmd, std::string* description,
                                 std::string* config_name) {
  AnnotationEditMap edit;
  if (std::string* d = NamedFlag(cmd, "description", description)) {
    edit[std::string(kDescriptionKey)] = *d;
  }
  if (std::string* c = NamedFlag(cmd, "config-name", config_name)) {
    edit[std::string(kConfigNameKey)] = *c;
  }
  return edit;
}

}  // namespace vexa::optimize::command
