// `specify governance`: the company policy a project is governed by.
#include "internal/specifycmd/governance.h"

#include <memory>

#include "internal/base/format.h"
#include "internal/base/result.h"
#include "internal/config/system_config.h"
#include "internal/governance/refresh.h"
#include "internal/specifycmd/project.h"

namespace vexa::specifycmd {
namespace governance_impl {

cli::Command governanceRefreshCommand() {
  auto dir = std::make_shared<std::string>();
  cli::Command cmd({
      .use = "refresh",
      .short_help = "Fetch the company policy again, with the programs its probes run.",
      .long_help =
          "Fetches the company policy from governance-policy-url in the system config, with the programs its "
          "probes name, and replaces this project's copy in .vexa/governance/.\n\n"
          "The policy and its programs are fetched over HTTPS, or over plain HTTP to this machine; redirects stay "
          "on the host the request began with; link-local addresses are never fetched; the address may not carry "
          "a query string. A private policy's credential is given as the user and password part of the address: "
          "it is sent to the policy and its programs, never to a redirect, and is left out of every message and "
          "record.\n\n"
          "A refresh refuses to run while an idea's run is open in the project, and while another refresh holds "
          "the lock in the local state; a lock more than five minutes old is taken to be left by a refresh that "
          "died and is replaced. A refresh whose fetch fails replaces nothing, so the last good copy stays; if a "
          "file cannot be replaced part way, those replaced so far are moved back; the record of the fetch is "
          "written last. If the process stops part way the copy is partly replaced, the next company probe "
          "refuses it, and a new refresh restores it.",
      .args = cli::NoArgs(),
      .run = [dir](cli::Command& c, const cli::Args&) -> Result<void> {
        const config::SystemConfig& settings = config::GetSystemConfig();
        if (!settings.GovernancePolicyEnabled()) return Error("no governance-policy-url is set in the system config");
        auto result = governance::Refresh(projectDir(*dir), settings.GovernancePolicyURL);
        if (!result.ok()) return Errorf("refresh failed: %w", result.error());
        std::ostream& out = c.OutOrStdout();
        if (!result->StaleLock.empty()) out << "a stale refresh lock was replaced: " << result->StaleLock << "\n";
        for (const std::string& w : result->Warnings) out << "warning: " << w << "\n";
        out << Sprintf("company policy from %s: %s, %d probe(s)\n", result->Source, result->State, result->ProbeCount);
        const std::pair<const char*, const std::vector<std::string>*> lists[] = {
            {"added", &result->Added}, {"changed", &result->Changed}, {"removed", &result->Removed}};
        for (const auto& [word, names] : lists) {
          for (const std::string& name : *names) out << "  " << word << " program " << name << "\n";
        }
        return Ok();
      },
      .silence_usage = true,
  });
  cmd.Flags().String(dir.get(), "dir", "", "project directory (default: current)");
  return cmd;
}

}  // namespace governance_impl

cli::Command sddGovernanceCommand() {
  cli::Command group({
      .use = "governance",
      .short_help = "Work with the company policy a project is governed by.",
      .args = cli::NoArgs(),
  });
  group.keep_children_order = true;
  group.AddCommand(governance_impl::governanceRefreshCommand());
  return group;
}

}  // namespace vexa::specifycmd
