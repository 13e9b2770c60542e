// Checks of names users type before they reach the platform: environment variable and secret
// key names, DNS-1123 labels and subdomains, and the host the client will dial.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace vexa::command {

// Problem messages for an environment variable name; empty when it is valid.
std::vector<std::string> ValidateEnvironmentVariableName(std::string_view name);
// Problem messages for a secret key name; empty when it is valid.
std::vector<std::string> ValidateSecretKeyName(std::string_view name);

Result<void> ValidateDNS1123Label(std::string_view name);
Result<void> ValidateDNS1123Subdomain(std::string_view name);
// A subdomain with at least one dot: tells a registry host from a repository name.
bool IsValidDNS1123SubdomainName(std::string_view name);

// "hostname[:port]" as the --host flag takes it.
Result<void> ValidateHostFlag(std::string_view host);

}  // namespace vexa::command
