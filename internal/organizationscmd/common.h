// What the account commands share when they run: the handles a leaf command needs, the check of
// identifiers that become one segment of a resource name, and listings printed page by page.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/format.h"
#include "internal/base/result.h"
#include "internal/client/client.h"
#include "internal/organizationscmd/organizations_commands.h"
#include "internal/printer/printer.h"

namespace vexa::organizationscmd {

using Shared = std::shared_ptr<const Deps>;

inline constexpr std::string_view kOrganizationFlagHelp = "name or ID for organization";

// The printer and client, and the organisation resolved from --organization or the
// configuration.
struct Handles {
  printer::Printer* print;
  std::shared_ptr<client::Client> client;
  std::string organization;
};
Result<Handles> Prepare(const Deps& d, cli::Command& cmd);
// The same without an organisation.
Result<Handles> PrepareHandles(const Deps& d);

// An identifier the user typed that becomes one segment of a resource name: a "/" in it would
// make the name address another resource, so it is refused before anything is sent.
Result<void> checkSegment(std::string_view what, std::string_view value);

// The sub-groups of `organizations`, each in a file of its own.
cli::Command organizationRoleCommands(const Shared& d);
cli::Command organizationAuthCommands(const Shared& d);
cli::Command organizationIdentityProviderCommands(const Shared& d);
cli::Command organizationConfigCommands(const Shared& d);

// A listing printed through the pager, one call of `fetch(pageToken, pageSize)` a page.
template <class T, class F>
Result<void> PrintPaged(printer::Printer& p, F fetch) {
  return p.Paged<T>([&fetch](const std::string& token, int32_t size) -> Result<printer::Page<T>> {
    VEXA_TRY(client::Page<T> page, fetch(token, size));
    return printer::Page<T>{std::move(page.first), std::move(page.second)};
  });
}

}  // namespace vexa::organizationscmd
