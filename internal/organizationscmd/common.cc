// The handles of a running account command and the resource-name segment check.
#include "internal/organizationscmd/common.h"

namespace vexa::organizationscmd {

Result<Handles> PrepareHandles(const Deps& d) {
  printer::Printer* print = d.print ? d.print() : nullptr;
  if (print == nullptr || !d.client) return Error("the configuration is not loaded");
  VEXA_TRY(auto client, d.client());
  return Handles{print, std::move(client), ""};
}

Result<Handles> Prepare(const Deps& d, cli::Command& cmd) {
  if (!d.currentOrganization) return Error("the configuration is not loaded");
  VEXA_TRY(std::string org, d.currentOrganization(cmd));
  VEXA_TRY(Handles h, PrepareHandles(d));
  h.organization = std::move(org);
  return h;
}

Result<void> checkSegment(std::string_view what, std::string_view value) {
  if (value.find('/') != std::string_view::npos) return Errorf("%s must not contain \"/\": %s", what, value);
  return Ok();
}

}  // namespace vexa::organizationscmd
