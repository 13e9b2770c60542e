// The auditor table: the built-in auditors registered at start, the table of one resolution,
// and the questions about the project folder and git that auditors and the engine share.
#include "internal/exitconditions/auditors.h"
#include "internal/exitconditions/builtin_auditors.h"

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
  return unmetText(requirement);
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
  for (auto& [check, auditor] : builtinAuditors()) RegisterAuditor(check, std::move(auditor));
}

bool RequirementMet(const std::string& folder, const Requirement& requirement) {
  return requirementMet(Context::Background(), folder, requirement);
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
  process::CaptureOptions opts;
  opts.merge_stderr = true;
  opts.max_out = kOutputCap;
  VEXA_TRY(process::Captured got, process::GitCapture(ctx, root, args, opts));
  GitOutput out;
  out.output = std::move(got.out);
  out.code = got.status.code;
  out.lineFeeds = got.out_line_feeds;
  out.cut = got.out_cut;
  return out;
}

}  // namespace vexa::exitconditions
