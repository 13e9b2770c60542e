// Which program holds a system, answered from every program the console remembers.
#include "internal/companion/programs/internal.h"

namespace vexa::companion::programs {

std::optional<BundleUnderWay> beingImplemented(const std::vector<signing>& records) {
  std::optional<BundleUnderWay> out;
  for (const signing& s : records) {
    if (s.withdrawn || s.implementation) continue;
    if (out && out->Number > s.number) continue;
    BundleUnderWay b;
    b.Member = s.member;
    b.System = s.system;
    b.Number = s.number;
    b.Cycle = s.cycle;
    b.Fingerprint = s.fingerprint;
    b.Controls = s.controls;
    if (s.bundle) b.Signed = s.bundle->at;
    out = b;
  }
  return out;
}

Result<std::optional<SystemProgram>> API::ProgramOfSystem(const Context& ctx, const std::string& systemID) const {
  VEXA_TRY(std::vector<located> systems, locate(impl_->opts, ctx));
  const located* sys = nullptr;
  for (const located& l : systems) {
    if (l.system.ID == systemID) {
      sys = &l;
      break;
    }
  }
  if (sys == nullptr) return std::optional<SystemProgram>();
  if (sys->problem) return *sys->problem;
  if (sys->systemID.empty()) return std::optional<SystemProgram>();
  std::vector<located> same;
  for (const located& l : systems) {
    if (l.systemID == sys->systemID) same.push_back(l);
  }
  if (same.size() > 1) return Error(duplicated(sys->systemID, same));
  VEXA_TRY(auto all, readable(impl_->opts));
  if (auto found = memberOf(all.first, sys->systemID)) {
    const loaded& l = *found->first;
    const memberFile& m = found->second;
    SystemProgram out{l.p.id, l.inForce().name, m.id, std::nullopt, std::nullopt};
    for (auto e = m.history.rbegin(); e != m.history.rend(); ++e) {
      if (e->event != "moved-in") continue;
      MovedIn in;
      in.At = e->stamp.at;
      if (e->program) {
        in.FromID = e->program->id;
        in.FromName = e->program->name;
        in.FromCreated = e->program->created;
      }
      out.Moved = in;
      break;
    }
    VEXA_TRY(std::vector<signing> issued, signings(l.f, m.id));
    out.BeingImplemented = beingImplemented(issued);
    return std::optional<SystemProgram>(out);
  }
  if (!all.second.empty()) {
    std::string folders;
    for (const Unreadable& u : all.second) folders += (folders.empty() ? "" : ", ") + u.path;
    return Error(Sprintf("the system is in no program read here, and these program folders cannot be read: %s", folders));
  }
  return std::optional<SystemProgram>();
}

}  // namespace vexa::companion::programs
