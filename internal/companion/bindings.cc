// The workbench bound into the compliance programs' options, and the program of a system
// copied into the compliance status.
#include "internal/companion/bindings.h"

#include "internal/config/config.h"

namespace vexa::companion {

programs::Options ProgramsOptions(const std::string& console_home, std::shared_ptr<config::Config> session,
                                  std::shared_ptr<policies::API> workbench) {
  programs::Options o;
  o.ConsoleHome = console_home;
  o.Login = [session]() -> std::string { return session ? session->GetUserName() : std::string(); };
  if (!workbench) return o;
  o.Systems = [workbench](const Context&) -> Result<std::vector<programs::System>> {
    VEXA_TRY(std::vector<policies::Project> listed, workbench->Systems());
    std::vector<programs::System> out;
    out.reserve(listed.size());
    for (const policies::Project& p : listed) out.push_back({p.ID, p.Name, p.Path});
    return out;
  };
  o.Chain = [workbench](const Context& ctx, const std::string& system) { return workbench->ChainWithin(ctx, system); };
  o.CodeChanges = [workbench](const Context& ctx, const std::string& system) {
    return workbench->CodeChanges(ctx, system);
  };
  o.CompareCorpus = [workbench](const Context& ctx, const std::string& from, const std::vector<std::string>& systems,
                                const std::vector<std::string>& ids) {
    return workbench->CompareCorpus(ctx, from, systems, ids);
  };
  return o;
}

compliance::Program ComplianceProgram(const programs::SystemProgram& held) {
  compliance::Program p{held.ID, held.Name, held.Member, std::nullopt, std::nullopt};
  if (held.Moved) {
    p.moved = compliance::Moved{{held.Moved->FromID, held.Moved->FromName}, ToUnixTime(held.Moved->At)};
  }
  if (held.BeingImplemented) {
    const programs::BundleUnderWay& b = *held.BeingImplemented;
    p.beingImplemented = compliance::BeingImplemented{b.Number, b.Cycle, b.Fingerprint, b.Controls, ToUnixTime(b.Signed)};
  }
  return p;
}

}  // namespace vexa::companion
