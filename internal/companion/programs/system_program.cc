// Which program holds a system, answered from every program the console remembers.
#include "internal/companion/programs/internal.h"

namespace vexa::companion::programs {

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
    SystemProgram out{l.p.id, l.inForce().name, m.id, std::nullopt};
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
