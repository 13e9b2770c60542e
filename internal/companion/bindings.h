// How the host binds the one governance workbench into the compliance programs, and the
// program a system is in into the console's compliance status.
#pragma once

#include <memory>
#include <string>

#include "internal/companion/compliance/compliance.h"
#include "internal/companion/policies/policies.h"
#include "internal/companion/programs/programs.h"

namespace vexa::config {
class Config;
}  // namespace vexa::config

namespace vexa::companion {

// The programs' options: the console's home, the session's user as the acting login, the
// workbench's systems as the systems the console knows, and the workbench's signed chain,
// code changes and corpus comparison, each asked with the member system's id (the id under
// which the workbench knows the project).
programs::Options ProgramsOptions(const std::string& console_home, std::shared_ptr<config::Config> session,
                                  std::shared_ptr<policies::API> workbench);

// The compliance status's record of the program that holds a system.
compliance::Program ComplianceProgram(const programs::SystemProgram& held);

}  // namespace vexa::companion
