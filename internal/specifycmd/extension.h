// `vexa specify extension verify`: puts a battery of requests to an outside auditor or probe
// and reports whether it speaks the extension contract.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/extension/verify.h"

namespace vexa::specifycmd {

cli::Command sddExtensionCommand();
cli::Command extensionVerifyCommand();

// The command to verify and the parameters to send: the arguments, or the approved auditor of
// the declared condition `condition`. `params` is the --params text (empty: none).
struct ResolvedExtension {
  std::vector<std::string> words;
  std::string params;  // a JSON object as text, or empty
};
Result<ResolvedExtension> resolveExtension(const std::string& root, const std::vector<std::string>& args,
                                           const std::string& condition, const std::string& policy,
                                           const std::string& params);

// The report: the command and kind, one line per check and the verdict.
void renderReport(std::ostream& out, const extension::VerifyReport& report);

}  // namespace vexa::specifycmd
