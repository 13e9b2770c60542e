// Checks of a parsed descriptor: its own consistency (Validate) and its references to secrets
// and service configurations that must already exist in a region (ValidateSecrets,
// ValidateServiceConfigs). Each gathers every problem and fails once, with a first line naming
// the check and one line per problem: "  [Kind \"name\"] path: message".
#pragma once

#include <set>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/descriptor/document.h"

namespace vexa::descriptor {

Result<void> Validate(const std::vector<Document>& docs);
Result<void> ValidateSecrets(const std::vector<Document>& docs, const std::set<std::string>& existingSecrets);
Result<void> ValidateServiceConfigs(const std::vector<Document>& docs, const std::set<std::string>& existingConfigs);

}  // namespace vexa::descriptor
