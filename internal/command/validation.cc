// Name and host validators. The patterns are small enough to match by hand, which keeps a
// regular-expression engine out of every command's start.
#include "internal/command/validation.h"

#include <cctype>

#include "internal/base/format.h"

namespace vexa::command {
namespace validation_impl {

bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// ^[a-z0-9]([-a-z0-9]*[a-z0-9])?$
bool IsLabel(std::string_view s) {
  if (s.empty() || !IsLowerAlnum(s.front()) || !IsLowerAlnum(s.back())) return false;
  for (char c : s) {
    if (!IsLowerAlnum(c) && c != '-') return false;
  }
  return true;
}

// Labels joined by dots; `min_dots` of them at least.
bool IsSubdomain(std::string_view s, int min_dots) {
  int dots = 0;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view label = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (!IsLabel(label)) return false;
    if (dot == std::string_view::npos) break;
    ++dots;
    start = dot + 1;
  }
  return dots >= min_dots;
}

}  // namespace validation_impl

std::vector<std::string> ValidateEnvironmentVariableName(std::string_view name) {
  std::vector<std::string> problems;
  // ^[a-zA-Z_]\w*$
  bool valid = !name.empty() &&
               (validation_impl::IsAsciiLetter(name[0]) || name[0] == '_');
  for (char c : name) {
    if (!validation_impl::IsAsciiLetter(c) && !validation_impl::IsAsciiDigit(c) && c != '_') {
      valid = false;
    }
  }
  if (!valid) {
    problems.push_back(Sprintf(
        "Invalid variable name: %v (NOTE: It cannot start with a digit, and should contain only "
        "alphanumeric and underscore characters)",
        name));
  }
  if (name.size() >= 3 && std::tolower(static_cast<unsigned char>(name[0])) == 'a' &&
      std::tolower(static_cast<unsigned char>(name[1])) == 's' && name[2] == '_') {
    problems.push_back(
        Sprintf("Invalid variable name: %v (NOTE: It cannot start with the system reserved "
                "prefix \"AS_\" (case insensitive)",
                name));
  }
  return problems;
}

std::vector<std::string> ValidateSecretKeyName(std::string_view name) {
  // ^[a-zA-Z0-9_.-]+$
  bool valid = !name.empty();
  for (char c : name) {
    if (!validation_impl::IsAsciiLetter(c) && !validation_impl::IsAsciiDigit(c) && c != '_' &&
        c != '.' && c != '-') {
      valid = false;
    }
  }
  if (valid) return {};
  return {Sprintf("Invalid secret key name: %v (Secret keys must only contain alphanumeric "
                  "characters, _, - and .)",
                  name)};
}

Result<void> ValidateDNS1123Label(std::string_view name) {
  constexpr int kMaxLabel = 63;
  if (name.size() > static_cast<size_t>(kMaxLabel)) {
    return Errorf("max length of label is %d characters", kMaxLabel);
  }
  if (!validation_impl::IsLabel(name)) {
    return Error(
        "label must consist of lower case alphanumeric characters or '-', and must start and "
        "end with an alphanumeric character");
  }
  return Ok();
}

Result<void> ValidateDNS1123Subdomain(std::string_view name) {
  constexpr int kMaxName = 253;
  if (name.size() > static_cast<size_t>(kMaxName)) {
    return Errorf("max size of name is %d characters", kMaxName);
  }
  if (!validation_impl::IsSubdomain(name, 0)) {
    return Error(
        "name must consist of lower case alphanumeric characters, '.' or '-', and must start "
        "and end with an alphanumeric character");
  }
  return Ok();
}

bool IsValidDNS1123SubdomainName(std::string_view name) {
  return name.size() < 254 && validation_impl::IsSubdomain(name, 1);
}

Result<void> ValidateHostFlag(std::string_view host) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t colon = host.find(':', start);
    parts.push_back(host.substr(start, colon == std::string_view::npos ? host.npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() >= 3) {
    return Errorf("host %s has too many components (leading 'http://'?)", host);
  }
  if (auto r = ValidateDNS1123Subdomain(parts[0]); !r.ok()) {
    return Errorf("hostname %s: %v", parts[0], r.error());
  }
  if (parts.size() == 2) {
    bool digits = !parts[1].empty();
    for (char c : parts[1]) digits = digits && validation_impl::IsAsciiDigit(c);
    if (!digits) return Errorf("port %s invalid: must consist only of digits", parts[1]);
  }
  return Ok();
}

}  // namespace vexa::command
