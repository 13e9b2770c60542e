// The auditor table: the built-in auditors registered at start, the table of one resolution,
// and the questions about the project folder and git that auditors and the engine share.
#include "internal/exitconditions/auditors.h"

#include <sys/stat.h>

#include <mutex>
#include <utility>

#include "internal/fsutil/fsutil.h"
#include "internal/process/git.h"

namespace vexa::exitconditions {
namespace {

struct Registry {
  std::mutex mu;
  AuditorTable table;
};

Registry& Registered() {
  static Registry* registry = new Registry();
  return *registry;
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string Auditor::Unmet(const std::string& folder) const {
  if (unmet) return unmet(folder);
  if (RequirementMet(folder, requirement)) return "";
  return "needs " + requirement + " — install it, or run this check where it is available";
}

void RegisterAuditor(const std::string& check, Auditor auditor) {
  Registry& r = Registered();
  std::lock_guard<std::mutex> hold(r.mu);
  r.table[check] = std::move(auditor);
}

AuditorTable BuiltinAuditors() {
  Registry& r = Registered();
  std::lock_guard<std::mutex> hold(r.mu);
  return r.table;
}

void InstallBuiltinAuditors() {
  // The built-in auditors register here.
}

AuditorTable ResolveAuditorsWith(const std::vector<ResolvedCondition>& /*conditions*/,
                                 const ProjectState* /*state*/, const OrgPolicy* /*policy*/,
                                 const std::string& /*idea*/, const std::string& /*spec*/,
                                 const ServiceLocator& /*locator*/) {
  return BuiltinAuditors();
}

bool RequirementMet(const std::string& /*folder*/, const Requirement& requirement) {
  // No tool is looked for yet: only an auditor that needs nothing can run.
  return requirement.empty();
}

bool ProjectHasUI(const std::string& folder) {
  for (const char* name : {"package.json", "src/main/frontend", "frontend", "ui", "web"}) {
    if (Exists(folder + "/" + name)) return true;
  }
  return false;
}

bool HasDiscovery(const std::string& root) {
  return fsutil::IsDir(root + "/discovery");
}

Result<GitOutput> RunGit(const std::string& root, const std::vector<std::string>& args,
                         const Context& ctx) {
  VEXA_TRY(process::Captured got, process::GitCapture(ctx, root, args));
  GitOutput out;
  out.output = std::move(got.out);
  out.output += got.err;
  out.code = got.status.code;
  return out;
}

}  // namespace vexa::exitconditions
