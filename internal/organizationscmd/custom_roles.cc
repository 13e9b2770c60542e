// `vexa organizations roles ...`: an organisation's custom roles, read and written as YAML
// descriptors.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>

#include "internal/base/format.h"
#include "internal/client/client.h"
#include "internal/customrole/descriptor.h"
#include "internal/fsutil/fsutil.h"
#include "internal/organizationscmd/common.h"
#include "internal/printer/printer.h"
#include "pelmo/organizations/v1/organizations.pb.h"

namespace vexa::organizationscmd {

namespace custom_roles_detail {

struct customRoleFileOpts {
  std::string file;

  void addFlags(cli::FlagSet& flags, std::string_view purpose) {
    flags.String(&file, "file", "", Sprintf("The YAML descriptor file. If not supplied, will %s.", purpose))
        .Short('f');
  }

  Result<customrole::Descriptor> read() const {
    std::string data;
    if (file.empty()) {
      data.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
      if (std::cin.bad()) return Errorf("error reading custom role descriptor: %v", "standard input");
    } else {
      auto r = fsutil::ReadFile(file);
      if (!r.ok()) return Errorf("error reading custom role descriptor: %w", r.error());
      data = std::move(*r);
    }
    return customrole::Parse(data);
  }
};

// Roles are shared with other users of the organisation, so the file is readable by others.
Result<void> writeDescriptor(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  auto fail = [&]() {
    return Errorf("error writing YAML custom role descriptor to file %s: %w", path, Error(std::strerror(errno)));
  };
  if (fd < 0) return fail();
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto err = fail();
      ::close(fd);
      return err;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail();
  return Ok();
}

cli::Command listOrganizationCustomRolesCommand(const Shared& d) {
  cli::Command c({
      .use = "list",
      .short_help = "List the custom roles of the organization.",
      .long_help = "List the custom roles of the organization. Built in roles are not included.",
      .args = cli::NoArgs(),
      .run = [d](cli::Command& cmd, const cli::Args&) -> Result<void> {
        VEXA_TRY(Handles h, Prepare(*d, cmd));
        return PrintPaged<pelmo::organizations::v1::CustomRole>(
            *h.print, [&h](const std::string& token, int32_t size) {
              return h.client->ListOrganizationCustomRoles(h.organization, token, size);
            });
      },
  });
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

cli::Command getOrganizationCustomRoleCommand(const Shared& d) {
  cli::Command c({
      .use = "get ROLE_ID",
      .short_help = "Show a custom role of the organization.",
      .long_help = "Show the rules of a custom role of the organization.\n"
                   "Use `vexa organizations roles export` to get the role as a YAML descriptor, or "
                   "`-o json` to get it as JSON.",
      .args = cli::ExactArgs(1),
      .run = [d](cli::Command& cmd, const cli::Args& args) -> Result<void> {
        VEXA_CHECK(checkSegment("ROLE_ID", args[0]));
        VEXA_TRY(Handles h, Prepare(*d, cmd));
        VEXA_TRY(auto role, h.client->GetOrganizationCustomRole(h.organization, args[0]));
        return h.print->Object(printer::Output::Message(role));
      },
  });
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

cli::Command exportOrganizationCustomRoleCommand(const Shared& d) {
  auto opts = std::make_shared<customRoleFileOpts>();
  cli::Command c({
      .use = "export ROLE_ID",
      .short_help = "Export a custom role of the organization as a YAML descriptor.",
      .long_help = "Export a custom role of the organization as a YAML descriptor.\n"
                   "The descriptor can be edited and used with `vexa organizations roles update`, "
                   "or, after changing its id, with `vexa organizations roles create` to create a copy.",
      .example = "vexa organizations roles export my-role -f my-role.yaml",
      .args = cli::ExactArgs(1),
      .run = [d, opts](cli::Command& cmd, const cli::Args& args) -> Result<void> {
        VEXA_CHECK(checkSegment("ROLE_ID", args[0]));
        VEXA_TRY(Handles h, Prepare(*d, cmd));
        VEXA_TRY(auto role, h.client->GetOrganizationCustomRole(h.organization, args[0]));
        auto text = customrole::FromProto(role).Marshal();
        if (!text.ok()) return Errorf("error marshalling YAML custom role descriptor: %w", text.error());
        if (!opts->file.empty()) return writeDescriptor(opts->file, *text);
        std::cout << *text << std::flush;
        return Ok();
      },
  });
  opts->addFlags(c.Flags(), "write to stdout");
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

// create and update differ only in the call and the note.
cli::Command writeOrganizationCustomRoleCommand(const Shared& d, bool update) {
  auto opts = std::make_shared<customRoleFileOpts>();
  cli::Command c({
      .use = update ? "update" : "create",
      .short_help = update ? "Update a custom role of the organization from a YAML descriptor."
                           : "Create a custom role in the organization from a YAML descriptor.",
      .long_help = update ? "Update a custom role of the organization from a YAML descriptor.\n"
                            "The role identified by the descriptor's `id` is replaced whole by the "
                            "descriptor; partial updates are not supported."
                          : "Create a custom role in the organization from a YAML descriptor.\n"
                            "The role's id is the descriptor's `id` field. It can be up to 63 characters "
                            "long, may contain letters, digits, dots, underscores and hyphens, and must be "
                            "unique among the organization's custom roles.",
      .example = update ? "vexa organizations roles update -f my-role.yaml"
                        : "vexa organizations roles create -f my-role.yaml",
      .args = cli::NoArgs(),
      .run = [d, opts, update](cli::Command& cmd, const cli::Args&) -> Result<void> {
        VEXA_TRY(Handles h, Prepare(*d, cmd));
        VEXA_TRY(customrole::Descriptor desc, opts->read());
        VEXA_CHECK(checkSegment("the custom role's id", desc.id));
        if (update) {
          VEXA_CHECK(h.client->UpdateOrganizationCustomRole(h.organization, desc.id, desc.ToProto()));
          h.print->Infof("Updated custom role %s", desc.id);
        } else {
          VEXA_CHECK(h.client->CreateOrganizationCustomRole(h.organization, desc.id, desc.ToProto()));
          h.print->Infof("Created custom role %s", desc.id);
        }
        return Ok();
      },
  });
  opts->addFlags(c.Flags(), "read from stdin");
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

cli::Command deleteOrganizationCustomRoleCommand(const Shared& d) {
  auto cascade = std::make_shared<bool>(false);
  cli::Command c({
      .use = "delete ROLE_ID",
      .short_help = "Delete a custom role of the organization.",
      .long_help = "Delete a custom role of the organization.\n"
                   "Deleting a role that is still bound to principals, or that outstanding invitations "
                   "are for, is an error unless --cascade-role-bindings is given: then those role "
                   "bindings are deleted and the invitations cancelled too.",
      .args = cli::ExactArgs(1),
      .run = [d, cascade](cli::Command& cmd, const cli::Args& args) -> Result<void> {
        VEXA_CHECK(checkSegment("ROLE_ID", args[0]));
        VEXA_TRY(Handles h, Prepare(*d, cmd));
        VEXA_CHECK(h.client->DeleteOrganizationCustomRole(h.organization, args[0], *cascade));
        h.print->Infof("Deleted custom role %s", args[0]);
        return Ok();
      },
  });
  c.Flags().Bool(cascade.get(), "cascade-role-bindings", false,
                 "Also delete the role bindings to the role, and cancel invitations for it.");
  d->addOrganizationFlag(c, std::string(kOrganizationFlagHelp));
  return c;
}

}  // namespace custom_roles_detail

cli::Command organizationRoleCommands(const Shared& d) {
  namespace detail = custom_roles_detail;
  cli::Command group({
      .use = "roles",
      .aliases = {"role"},
      .short_help = "Manage organization custom roles.",
      .long_help =
          "Manage the custom roles of the organization.\n"
          "A custom role is a policy made of rules; each rule grants permissions on resources of the "
          "organization, or includes other roles. Once created, a custom role is granted to principals "
          "with `vexa organizations role-bindings add --custom-role`.\n\n"
          "Roles are written and read as YAML descriptors, for example:\n\n"
          "  id: project-deployer\n"
          "  description: Can view and deploy to all projects\n"
          "  rules:\n"
          "    - resources: [\"projects/*\"]\n"
          "      permissions: [\"project.get\", \"project.services.*\"]\n"
          "    - roles: [\"roles/organization/viewer\"]\n\n"
          "To start from an existing role, use `vexa organizations roles export`.\n"
          "Changes to custom roles are eventually consistent and may take some time to be applied.\n\n"
          "For more information on custom roles, see " +
          d->docsSite + "/operations/organizations/custom-roles.html",
  });
  group.keep_children_order = true;
  group.AddCommand(detail::listOrganizationCustomRolesCommand(d));
  group.AddCommand(detail::getOrganizationCustomRoleCommand(d));
  group.AddCommand(detail::exportOrganizationCustomRoleCommand(d));
  group.AddCommand(detail::writeOrganizationCustomRoleCommand(d, false));
  group.AddCommand(detail::writeOrganizationCustomRoleCommand(d, true));
  group.AddCommand(detail::deleteOrganizationCustomRoleCommand(d));
  return group;
}

}  // namespace vexa::organizationscmd
