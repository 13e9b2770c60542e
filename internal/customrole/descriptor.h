// The custom-role descriptor: an organisation's custom role as a file users edit, the role
// message with the role's bare id in place of its resource name. Read from YAML or JSON
// (the same keys in both), written as YAML.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace pelmo::organizations::v1 {
class CustomRole;
}  // namespace pelmo::organizations::v1

namespace vexa::customrole {

// One rule: permissions on resources of the organisation, or other roles included. Each list
// is left out of the file when empty.
struct Rule {
  std::vector<std::string> resources;    // "resources"
  std::vector<std::string> permissions;  // "permissions"
  std::vector<std::string> roles;        // "roles"

  bool operator==(const Rule&) const = default;
};

struct Descriptor {
  std::string id;           // "id": the role's id alone, not its resource name
  std::string description;  // "description", left out when empty
  std::vector<Rule> rules;  // "rules", written even when empty

  bool operator==(const Descriptor&) const = default;

  // The role message to create or replace a role with: the description and one rule message
  // per rule, in order. The name stays empty; the id travels beside the message.
  pelmo::organizations::v1::CustomRole ToProto() const;

  // The descriptor as YAML, keys in alphabetical order at every level and an empty rule list
  // written as []. Its failure is the YAML writer's.
  Result<std::string> Marshal() const;
};

// Reads a descriptor from YAML or JSON text. Keys it does not know and keys given twice are
// refused, as is a descriptor without an id:
//   "invalid custom role descriptor: <cause>"
//   "invalid custom role descriptor: id is required"
// The text comes from users' files, so its size and alias expansion are bounded.
Result<Descriptor> Parse(std::string_view data);

// The descriptor of a role the platform returned: its id is the role segment of the role's
// resource name (a placeholder text when the name does not fit the organisation role form).
Descriptor FromProto(const pelmo::organizations::v1::CustomRole& role);

}  // namespace vexa::customrole
