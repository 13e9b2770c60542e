// The git tools: plain `git` from PATH, argument lists only, no input, no prompts, no pager;
// every child ends with its call.
#include "internal/mcp/tools/git.h"

#include <stdlib.h>

#include <filesystem>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/mcp/bridge.h"
#include "internal/mcp/tools/declarations.h"
#include "internal/mcp/tools/local_common.h"
#include "internal/process/capture.h"
#include "internal/process/group.h"
#include "internal/record/console_run.h"
#include "internal/record/store/places.h"

namespace vexa::mcp::tools {
namespace git_impl {
namespace {

namespace fs = std::filesystem;
using local_impl::Str;

std::string runId() {
  const char* v = std::getenv("VEXA_RUN_ID");
  return v ? v : "";
}

std::string runNote() {
  std::string id = runId();
  return id.empty() ? "" : Sprintf(" (this call is in a console run: VEXA_RUN_ID is set to %s)", id);
}

// The environment of git commands that take paths: inside a console run every path is read
// literally, so no wildcard or pathspec magic applies.
std::vector<std::string> pathspecEnv() {
  std::vector<std::string> env = ChildEnv(ProcessEnv());
  if (!runId().empty()) env.push_back("GIT_LITERAL_PATHSPECS=1");
  return env;
}

struct GitRun {
  std::string out;
  bool ok = false;
};

// Runs `git args` in `dir`. `merge` keeps both streams in `out`, else only the standard output.
GitRun git(const CallContext& call, const std::string& dir, std::vector<std::string> args, bool merge = true,
           std::optional<std::vector<std::string>> env = std::nullopt) {
  auto path = process::LookPath("git");
  if (!path.ok()) return {path.error().message(), false};
  process::Command cmd;
  cmd.program = *path;
  args.insert(args.begin(), "--no-pager");
  cmd.args = std::move(args);
  cmd.dir = dir;
  cmd.env = env ? *env : ProcessEnv();
  cmd.env->push_back("GIT_TERMINAL_PROMPT=0");
  process::CaptureOptions opts;
  opts.merge_stderr = merge;
  opts.discard_stderr = !merge;
  opts.max_out = kMaxChildOutput;
  auto got = process::Capture(call.ctx, std::move(cmd), opts);
  if (!got.ok()) return {got.error().message(), false};
  return {got->out, got->status.Success()};
}

// `s` split at runs of white space, without empty pieces.
std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string trimmed(const std::string& s) { return std::string(text::TrimSpace(s)); }

std::string currentBranch(const CallContext& call, const std::string& dir) {
  GitRun r = git(call, dir, {"branch", "--show-current"}, false);
  return r.ok ? trimmed(r.out) : "";
}

bool refExists(const CallContext& call, const std::string& dir, const std::string& ref) {
  return git(call, dir, {"rev-parse", "--verify", "--quiet", "--end-of-options", ref}, false).ok;
}

Result<std::vector<std::string>> remotesWithBranch(const CallContext& call, const std::string& dir,
                                                   const std::string& branch) {
  GitRun r = git(call, dir, {"remote"}, false);
  if (!r.ok) return Error(r.out.empty() ? "git remote failed" : trimmed(r.out));
  std::vector<std::string> out;
  for (const std::string& remote : fields(r.out)) {
    if (refExists(call, dir, "refs/remotes/" + remote + "/" + branch)) out.push_back(remote);
  }
  return out;
}

// A console run named by VEXA_RUN_ID must be open in the project of `dir`.
Result<void> checkRun(const std::string& dir) {
  std::string id = runId();
  if (id.empty()) return Ok();
  auto root = record::store::ProjectRoot(dir);
  if (root.ok() && record::openConsoleRun(*root, id)) return Ok();
  return Error(Sprintf("VEXA_RUN_ID is %s, which names no open run in this project; unset it outside a console run", id));
}

Result<std::string> resolveGitDir(const CallToolRequest& req) {
  auto folder = local_impl::AbsDir(GetString(req, "directory", "."));
  if (!folder.ok()) return Error(Sprintf("invalid directory: %v", folder.error()));
  return *folder;
}

bool climbsOut(const fs::path& rel) {
  std::string s = rel.lexically_normal().string();
  return s == ".." || s.starts_with("../");
}

std::string jsonAnswer(const json::Any& obj) { return local_impl::Dump(obj); }

#define GIT_DIR(var)                                        \
  auto var##_got = resolveGitDir(req);                      \
  if (!var##_got.ok()) return ErrorResult(var##_got.error().message()); \
  const std::string& var = *var##_got

Result<ToolResult> gitInit(const CallContext& call, const CallToolRequest& req) {
  GIT_DIR(dir);
  json::Any obj = json::Any::Object();
  obj.members["directory"] = Str(dir);
  if (git(call, dir, {"rev-parse", "--git-dir"}).ok) {
    obj.members["status"] = Str("already_initialized");
    return TextResult(jsonAnswer(obj));
  }
  GitRun r = git(call, dir, {"init"});
  if (!r.ok) return ErrorResult(Sprintf("git init failed: %s", trimmed(r.out)));
  obj.members["status"] = Str("initialized");
  return TextResult(jsonAnswer(obj));
}

Result<ToolResult> gitCreateBranch(const CallContext& call, const CallToolRequest& req) {
  GIT_DIR(dir);
  if (auto ok = checkRun(dir); !ok.ok()) return ErrorResult(ok.error().message());
  auto branch = RequireString(req, "branch");
  if (!branch.ok()) return ErrorResult(branch.error().message());
  std::string base = GetString(req, "base", "");
  if (branch->starts_with("-") || base.starts_with("-")) return ErrorResult("a branch or base may not start with -");
  if (!runId().empty()) {
    return ErrorResult("a command the console started works on the branch the person is on and creates none" +
                       runNote());
  }
  std::string previous = currentBranch(call, dir);
  std::vector<std::string> args = {"checkout", "-b", *branch};
  if (!base.empty()) args.push_back(base);
  GitRun r = git(call, dir, args);
  if (!r.ok) return ErrorResult(Sprintf("git checkout -b failed: %s", trimmed(r.out)));
  json::Any obj = json::Any::Object();
  obj.members["status"] = Str("created");
  obj.members["branch"] = Str(*branch);
  obj.members["previous_branch"] = Str(previous);
  return TextResult(jsonAnswer(obj));
}

Result<ToolResult> gitCheckout(const CallContext& call, const CallToolRequest& req) {
  GIT_DIR(dir);
  auto branch = RequireString(req, "branch");
  if (!branch.ok()) return ErrorResult(branch.error().message());
  if (branch->starts_with("-")) return ErrorResult("a branch may not start with -");
  std::vector<std::string> args = {"switch", "--end-of-options", *branch};
  if (!refExists(call, dir, "refs/heads/" + *branch)) {
    auto remotes = remotesWithBranch(call, dir, *branch);
    if (!remotes.ok()) return ErrorResult(Sprintf("vexa_git_checkout could not list the remotes: %s", remotes.error()));
    if (remotes->empty()) {
      return ErrorResult(
          Sprintf("vexa_git_checkout switches to a branch, and there is no local or remote branch named %s", *branch));
    }
    if (remotes->size() > 1) {
      return ErrorResult(Sprintf("vexa_git_checkout found a branch named %s on more than one remote (%s), so it cannot "
                                 "choose one",
                                 *branch, text::Join(*remotes, ", ")));
    }
    args = {"switch", "--track", "-c", *branch, "--end-of-options", "refs/remotes/" + remotes->front() + "/" + *branch};
  }
  std::string previous = currentBranch(call, dir);
  GitRun r = git(call, dir, args);
  if (!r.ok) return ErrorResult(Sprintf("git switch failed: %s", trimmed(r.out)));
  json::Any obj = json::Any::Object();
  obj.members["status"] = Str("switched");
  obj.members["branch"] = Str(*branch);
  obj.members["previous_branch"] = Str(previous);
  return TextResult(jsonAnswer(obj));
}

// The `paths` parameter as a string, or nothing when it is missing or not a string.
std::optional<std::string> pathsArg(const CallToolRequest& req) {
  auto raw = GetRawArg(req, "paths");
  if (!raw || !raw->is_string()) return std::nullopt;
  return raw->text;
}

Result<ToolResult> gitAdd(const CallContext& call, const CallToolRequest& req) {
  GIT_DIR(dir);
  if (auto ok = checkRun(dir); !ok.ok()) return ErrorResult(ok.error().message());
  std::string paths = pathsArg(req).value_or(".");
  auto inside = InsidePaths("vexa_git_add", dir, fields(paths));
  if (!inside.ok()) return ErrorResult(inside.error().message());
  std::vector<std::string> args = {"add", "--"};
  args.insert(args.end(), inside->begin(), inside->end());
  GitRun r = git(call, dir, args, true, pathspecEnv());
  if (!r.ok) return ErrorResult(Sprintf("git add failed: %s%s", trimmed(r.out), runNote()));
  json::Any obj = json::Any::Object();
  obj.members["status"] = Str("staged");
  obj.members["paths"] = Str(paths);
  return TextResult(jsonAnswer(obj));
}

Result<ToolResult> gitCommit(const CallContext& call, const CallToolRequest& req) {
  GIT_DIR(dir);
  auto message = RequireString(req, "message");
  if (!message.ok()) return ErrorResult(message.error().message());
  GitRun r = git(call, dir, {"commit", "-m", *message});
  if (!r.ok) return ErrorResult(Sprintf("git commit failed: %s", trimmed(r.out)));
  GitRun sha = git(call, dir, {"rev-parse", "--short", "HEAD"}, false);
  json::Any obj = json::Any::Object();
  obj.members["status"] = Str("committed");
  obj.members["message"] = Str(*message);
  obj.members["sha"] = Str(sha.ok ? trimmed(sha.out) : "");
  return TextResult(jsonAnswer(obj));
}

Result<ToolResult> gitMerge(const CallContext& call, const CallToolRequest& req) {
  GIT_DIR(dir);
  auto branch = RequireString(req, "branch");
  if (!branch.ok()) return ErrorResult(branch.error().message());
  if (branch->starts_with("-")) return ErrorResult("a branch may not start with -");
  std::string current = currentBranch(call, dir);
  GitRun r = git(call, dir, {"merge", "--end-of-options", *branch});
  if (!r.ok) return ErrorResult(Sprintf("git merge failed: %s", trimmed(r.out)));
  json::Any obj = json::Any::Object();
  obj.members["status"] = Str("merged");
  obj.members["merged_branch"] = Str(*branch);
  obj.members["current_branch"] = Str(current);
  obj.members["output"] = Str(trimmed(r.out));
  return TextResult(jsonAnswer(obj));
}

Result<ToolResult> gitStatus(const CallContext& call, const CallToolRequest& req) {
  GIT_DIR(dir);
  GitRun branch = git(call, dir, {"branch", "--show-current"}, false);
  if (!branch.ok) return ErrorResult("git branch failed: not a git repository or git not installed");
  GitRun st = git(call, dir, {"status", "--porcelain"}, false);
  if (!st.ok) return ErrorResult(Sprintf("git status failed: %s", trimmed(st.out)));
  std::string out = st.out;
  while (out.ends_with("\n")) out.pop_back();
  json::Any obj = json::Any::Object();
  obj.members["branch"] = Str(trimmed(branch.out));
  obj.members["clean"] = json::Any::Bool(st.out.empty());
  json::Any files;  // null when the tree is clean
  if (!st.out.empty()) {
    files = json::Any::Array();
    for (const std::string& line : text::Split(out, "\n")) files.items.push_back(Str(line));
  }
  obj.members["files"] = files;
  return TextResult(jsonAnswer(obj));
}

Result<ToolResult> gitDiff(const CallContext& call, const CallToolRequest& req) {
  GIT_DIR(dir);
  if (auto ok = checkRun(dir); !ok.ok()) return ErrorResult(ok.error().message());
  auto inside = InsidePaths("vexa_git_diff", dir, fields(pathsArg(req).value_or("")));
  if (!inside.ok()) return ErrorResult(inside.error().message());
  std::vector<std::string> args = {"diff"};
  if (GetBool(req, "staged", false)) args.push_back("--cached");
  args.push_back("--");
  args.insert(args.end(), inside->begin(), inside->end());
  GitRun r = git(call, dir, args, true, pathspecEnv());
  if (!r.ok) return ErrorResult(Sprintf("git diff failed: %s%s", trimmed(r.out), runNote()));
  return TextResult(r.out.empty() ? "no changes" : r.out);
}

#undef GIT_DIR

}  // namespace

std::string ResolveExisting(const std::string& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (!ec) return resolved.string();
  fs::path p(path);
  if (p.parent_path() == p) return path;
  return (fs::path(ResolveExisting(p.parent_path().string())) / p.filename()).string();
}

Result<std::string> RelativeTo(const std::string& base, const std::string& target) {
  fs::path plain = fs::path(target).lexically_relative(base);
  if (!plain.empty() && !climbsOut(plain)) return plain.string();
  std::error_code ec;
  fs::path realBase = fs::canonical(base, ec);
  if (ec) return Error(ec.message());
  fs::path rel = fs::path(ResolveExisting(target)).lexically_relative(realBase);
  if (rel.empty()) return Error(Sprintf("cannot make %s relative to %s", target, base));
  return rel.string();
}

Result<std::vector<std::string>> InsidePaths(const std::string& tool, const std::string& dir,
                                             const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    auto refuse = [&] {
      return Error(Sprintf("%s takes paths inside the repository folder, not %s%s", tool, path, runNote()));
    };
    if (path.starts_with(":") || path.starts_with("-")) return refuse();
    std::string form = path;
    if (path.starts_with("/")) {
      if (!runId().empty()) return refuse();
      auto rel = RelativeTo(dir, path);
      if (!rel.ok()) return refuse();
      form = *rel;
    }
    if (climbsOut(fs::path(form))) return refuse();
    out.push_back(form);
  }
  return out;
}

}  // namespace git_impl

std::vector<Tool> GitTools() {
  const Declarations& d = Declared();
  using namespace git_impl;
  return {
      {d.gitInitTool, gitInit},     {d.gitCreateBranchTool, gitCreateBranch}, {d.gitCheckoutTool, gitCheckout},
      {d.gitAddTool, gitAdd},       {d.gitCommitTool, gitCommit},             {d.gitMergeTool, gitMerge},
      {d.gitStatusTool, gitStatus}, {d.gitDiffTool, gitDiff},
  };
}

}  // namespace vexa::mcp::tools
