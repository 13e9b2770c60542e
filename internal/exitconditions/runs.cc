// The process routines the auditors share, and the requirement test that says whether an
// auditor can run on this machine at all.
#include <sys/stat.h>

#include <cstdlib>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/exitconditions/builtin_auditors.h"
#include "internal/fsutil/fsutil.h"
#include "internal/localfs/localfs.h"
#include "internal/process/capture.h"
#include "internal/process/git.h"
#include "internal/process/group.h"
#include "internal/process/pid.h"

namespace vexa::exitconditions {
namespace runs_impl {

process::CaptureOptions Merged() {
  process::CaptureOptions opts;
  opts.merge_stderr = true;
  opts.max_out = kOutputCap;
  return opts;
}

RunOutput FromCaptured(process::Captured got) {
  RunOutput out;
  out.output = std::move(got.out);
  out.lineFeeds = got.out_line_feeds;
  out.cut = got.out_cut;
  out.code = got.status.code;
  return out;
}

std::string JoinPath(const std::string& a, const std::string& b) {
  if (b.empty()) return a;
  if (a.empty()) return b;
  return a.back() == '/' ? a + b : a + "/" + b;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace runs_impl

RunOutput runCommand(const Context& ctx, const std::string& folder, const std::string& subfolder,
                     const std::vector<std::string>& args) {
  RunOutput out;
  if (args.empty()) {
    out.code = 1;
    out.output = "no command";
    return out;
  }
  process::Command cmd;
  cmd.program = args[0];
  cmd.args.assign(args.begin() + 1, args.end());
  cmd.dir = runs_impl::JoinPath(folder, subfolder);
  auto got = process::Capture(ctx, std::move(cmd), runs_impl::Merged());
  if (!got.ok()) {
    out.code = 1;
    out.output = got.error().message();
    out.err = got.error();
    return out;
  }
  return runs_impl::FromCaptured(std::move(*got));
}

RunOutput runMaven(const Context& ctx, const std::string& folder,
                   const std::vector<std::string>& args) {
  std::vector<std::string> argv{"mvn"};
  argv.insert(argv.end(), args.begin(), args.end());
  // A bare name is looked up on PATH alone, so a wrapper script in the project never runs.
  return runCommand(ctx, folder, "", argv);
}

std::string firstErrorLine(std::string_view output, std::string_view fallback) {
  for (const std::string& line : text::Split(output, "\n")) {
    if (text::ToLower(line).find("error") != std::string::npos) {
      return std::string(text::TrimSpace(line));
    }
  }
  return std::string(fallback);
}

std::string mavenErr(std::string_view output) {
  for (const std::string& line : text::Split(output, "\n")) {
    if (line.find("[ERROR]") != std::string::npos) return std::string(text::TrimSpace(line));
  }
  return "maven build failed";
}

bool onPath(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos) return false;
  return process::LookPath(program).ok();
}

bool hasGitRemote(const Context& ctx, const std::string& folder) {
  // Only what a successful `git remote` prints names remotes; an error text does not.
  auto got = process::GitCapture(ctx, folder, {"remote"});
  if (!got.ok() || !got->status.Success()) return false;
  return !text::TrimSpace(got->out).empty();
}

bool localServiceRunning() {
  auto path = localfs::GetLocalPath({"daemon.pid"});
  if (!path.ok()) return false;
  auto data = fsutil::ReadFile(*path);
  if (!data.ok()) return false;
  std::string_view t = text::TrimSpace(*data);
  if (t.empty() || t.size() > 9) return false;
  int pid = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    pid = pid * 10 + (c - '0');
  }
  return pid > 0 && process::Exists(pid);
}

bool requirementMet(const Context& ctx, const std::string& folder,
                    const Requirement& requirement) {
  if (requirement.empty()) return true;
  if (requirement == "git") return fsutil::IsDir(runs_impl::JoinPath(folder, ".git"));
  if (requirement == "vale") return onPath("vale");
  if (requirement == "maven") {
    return runs_impl::Exists(runs_impl::JoinPath(folder, "pom.xml")) && onPath("mvn");
  }
  if (requirement == "github") return onPath("gh") && hasGitRemote(ctx, folder);
  if (requirement == "live-service") return localServiceRunning();
  return false;
}

std::string unmetText(const Requirement& requirement) {
  return "needs " + requirement + " — install it, or run this check where it is available";
}

}  // namespace vexa::exitconditions
