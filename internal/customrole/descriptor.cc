// Reading, writing and converting the custom-role descriptor.
#include "internal/customrole/descriptor.h"

#include "internal/base/format.h"
#include "internal/names/names.h"
#include "internal/yaml/decode.h"
#include "internal/yaml/emit.h"
#include "internal/yaml/parse.h"
#include "pelmo/organizations/v1/organizations.pb.h"

namespace vexa::customrole {
namespace descriptor_impl {

// Unknown keys are refused rather than ignored: a misspelt key ("permission", or "name" in
// place of "id") would otherwise silently drop part of a role that replaces the stored one
// whole. JSON is read by the same YAML reader, so its repeated keys are refused too.
Result<Descriptor> Read(std::string_view data) {
  VEXA_TRY(yaml::Node root, yaml::Parse(data, yaml::kUntrustedInput));
  Descriptor d;
  yaml::RecordReader r(root, "customrole.Descriptor", /*known_fields=*/true);
  r.String("id", &d.id);
  r.String("description", &d.description);
  r.List("rules", "[]customrole.Rule", &d.rules,
         [](const yaml::Node& n, Rule* rule) -> Result<void> {
           // A null entry ("- ") reads as an empty rule.
           yaml::RecordReader rr(n, "customrole.Rule", /*known_fields=*/true);
           rr.StringList("resources", &rule->resources);
           rr.StringList("permissions", &rule->permissions);
           rr.StringList("roles", &rule->roles);
           return rr.Finish();
         });
  VEXA_CHECK(r.Finish());
  return d;
}

yaml::Node TextList(const std::vector<std::string>& items) {
  yaml::Node seq = yaml::Seq();
  for (const std::string& s : items) seq.Append(yaml::Str(s));
  return seq;
}

}  // namespace descriptor_impl

Result<Descriptor> Parse(std::string_view data) {
  auto d = descriptor_impl::Read(data);
  if (!d.ok()) return Errorf("invalid custom role descriptor: %w", d.error());
  if (d->id.empty()) return Error("invalid custom role descriptor: id is required");
  return d;
}

Descriptor FromProto(const pelmo::organizations::v1::CustomRole& role) {
  Descriptor d;
  d.id = names::OrganizationRole(role.name()).Role();
  d.description = role.description();
  for (const auto& m : role.rules()) {
    Rule& rule = d.rules.emplace_back();
    rule.resources.assign(m.resources().begin(), m.resources().end());
    rule.permissions.assign(m.permissions().begin(), m.permissions().end());
    rule.roles.assign(m.roles().begin(), m.roles().end());
  }
  return d;
}

pelmo::organizations::v1::CustomRole Descriptor::ToProto() const {
  pelmo::organizations::v1::CustomRole role;
  role.set_description(description);
  for (const Rule& rule : rules) {
    auto* m = role.add_rules();
    for (const std::string& s : rule.resources) m->add_resources(s);
    for (const std::string& s : rule.permissions) m->add_permissions(s);
    for (const std::string& s : rule.roles) m->add_roles(s);
  }
  return role;
}

Result<std::string> Descriptor::Marshal() const {
  namespace impl = descriptor_impl;
  yaml::Node root = yaml::Map();
  root.Set("id", yaml::Str(id));
  if (!description.empty()) root.Set("description", yaml::Str(description));
  yaml::Node list = root.Set("rules", yaml::Seq());
  for (const Rule& rule : rules) {
    yaml::Node m = yaml::Map();
    if (!rule.resources.empty()) m.Set("resources", impl::TextList(rule.resources));
    if (!rule.permissions.empty()) m.Set("permissions", impl::TextList(rule.permissions));
    if (!rule.roles.empty()) m.Set("roles", impl::TextList(rule.roles));
    list.Append(m);
  }
  // Two spaces and dashes in the key's column: the layout people hand-write descriptors in.
  yaml::EmitOptions options;
  options.indent = 2;
  options.indent_sequences = false;
  options.sort_keys = true;
  return yaml::Emit(root, options);
}

}  // namespace vexa::customrole
