// The safe git runner: finding the repository of a folder without running git in it, vetting
// its own configuration and index, and running git with every program-running feature off.
#include "internal/process/git.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/process/capture.h"

extern char** environ;  // NOLINT: the process environment, filtered before git sees it.

namespace vexa::process {
namespace git_impl {

// Plain repository-local keys that make git run no program and reach no network. Anything
// else a repository sets (include directives, core.fsmonitor, core.hooksPath, core.sshCommand,
// core.pager, core.editor, core.worktree, filters, diff and merge drivers, text conversion,
// credential helpers, protocol rules, url rewrites, aliases...) refuses the repository.
const std::vector<std::string>& InertKeys() {
  static const std::vector<std::string> keys = {
      "core.repositoryformatversion",
      "core.filemode",
      "core.bare",
      "core.logallrefupdates",
      "core.ignorecase",
      "core.precomposeunicode",
      "core.symlinks",
      "core.autocrlf",
      "core.eol",
      "core.safecrlf",
      "extensions.objectformat",
      "extensions.worktreeconfig",
      "remote.*.url",
      "remote.*.pushurl",
      "remote.*.fetch",
      "branch.*.remote",
      "branch.*.merge",
      "user.name",
      "user.email",
  };
  return keys;
}

// Whether a key as `git config --list` prints it (section and name lower-cased, a subsection
// as written) is one of the inert ones.
bool Inert(const std::string& key) {
  size_t first = key.find('.');
  size_t last = key.rfind('.');
  if (first == std::string::npos) return false;
  std::string section = key.substr(0, first);
  std::string name = key.substr(last + 1);
  bool sub = last != first;
  for (const std::string& k : InertKeys()) {
    size_t kf = k.find('.');
    size_t kl = k.rfind('.');
    bool ksub = kl != kf;
    if (ksub != sub) continue;
    if (k.compare(0, kf, section) == 0 && kf == section.size() && k.substr(kl + 1) == name) {
      return true;
    }
  }
  return false;
}

std::string Parent(const std::string& dir) {
  size_t slash = dir.rfind('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return dir.substr(0, slash);
}

std::string Join(const std::string& dir, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// The first line of a small file, without its line end; nullopt when it cannot be read.
std::optional<std::string> FirstLine(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return std::nullopt;
  std::string line;
  int c;
  while ((c = std::fgetc(f)) != EOF && c != '\n' && line.size() < 4096) line += static_cast<char>(c);
  std::fclose(f);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

struct Repository {
  std::string top;     // the work tree: the folder holding ".git"
  std::string gitdir;  // the repository folder of this work tree
  std::string common;  // the folder shared by all work trees (== gitdir unless linked)
};

// Walks up from `folder` to the first ".git" (a folder, or a file naming one), as git's own
// discovery would, but without running git there.
Result<Repository> Locate(const std::string& folder) {
  for (std::string dir = folder;; dir = Parent(dir)) {
    std::string dotgit = Join(dir, ".git");
    struct stat st {};
    if (::stat(dotgit.c_str(), &st) == 0) {
      Repository repo;
      repo.top = dir;
      if (S_ISDIR(st.st_mode)) {
        repo.gitdir = dotgit;
      } else if (S_ISREG(st.st_mode)) {
        auto line = FirstLine(dotgit);
        if (!line || !line->starts_with("gitdir: ")) {
          return Errorf("git is not run in %s: %s is not what the repository records there",
                        folder, dotgit)
              .WithId(kErrGitRefused);
        }
        auto real = RealPath(Join(dir, line->substr(8)));
        if (!real) {
          return Errorf("git is not run in %s: %s is not what the repository records there",
                        folder, dotgit)
              .WithId(kErrGitRefused);
        }
        repo.gitdir = *real;
      }
      if (!repo.gitdir.empty()) {
        repo.common = repo.gitdir;
        if (auto common = FirstLine(repo.gitdir + "/commondir")) {
          if (auto real = RealPath(Join(repo.gitdir, *common))) repo.common = *real;
        }
        return repo;
      }
    }
    if (dir == "/") break;
  }
  return Errorf("%s is in no git repository", folder).WithId(kErrNoRepository);
}

// The environment git runs with: this program's, less every GIT_ variable (which could point
// git at another repository or add configuration), plus the safe settings.
std::vector<std::string> Environment(const Repository* repo) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("GIT_") || entry.starts_with("PAGER=")) continue;
    env.emplace_back(entry);
  }
  env.push_back("GIT_TERMINAL_PROMPT=0");
  env.push_back("GIT_OPTIONAL_LOCKS=0");
  env.push_back("GIT_PAGER=cat");
  env.push_back("PAGER=cat");
  if (repo != nullptr) {
    // Named explicitly, so that git uses exactly the repository that was vetted and never
    // discovers another one (a bare repository planted in a subfolder, say).
    env.push_back("GIT_DIR=" + repo->gitdir);
    env.push_back("GIT_WORK_TREE=" + repo->top);
  }
  return env;
}

// Options placed before every git command.
std::vector<std::string> ForcedOptions() {
  return {"--no-pager",
          "-c", "core.fsmonitor=false",
          // No folder is named /dev/null/<hook>: no hook is ever found.
          "-c", "core.hooksPath=/dev/null",
          "-c", "core.pager=cat",
          "-c", "credential.helper=",
          "-c", "protocol.allow=never",
          "-c", "safe.bareRepository=explicit"};
}

// The subcommands that compare contents and could run external diff or text-conversion
// programs named by attributes.
bool Diffing(const std::string& sub) {
  static const std::set<std::string> diffing = {"diff",      "log",        "show",       "diff-tree",
                                                "diff-index", "diff-files", "whatchanged"};
  return diffing.count(sub) != 0;
}

Result<Captured> RunGit(const Context& ctx, const std::string& dir, const Repository* repo,
                        const std::vector<std::string>& args, bool network = false,
                        const std::vector<std::string>& extra_env = {},
                        const CaptureOptions& opts = {}) {
  Command cmd;
  cmd.program = "git";
  cmd.args = ForcedOptions();
  if (network) {
    // Later settings win: everything stays refused but the transports named here ("ext",
    // which runs a program of the address's choosing, stays off).
    for (const char* allowed : {"protocol.https.allow=always", "protocol.ssh.allow=always",
                                "protocol.file.allow=always"}) {
      cmd.args.push_back("-c");
      cmd.args.push_back(allowed);
    }
  }
  bool placed = false;
  for (const std::string& a : args) {
    cmd.args.push_back(a);
    if (!placed && !a.starts_with("-")) {
      placed = true;
      if (Diffing(a)) {
        cmd.args.push_back("--no-ext-diff");
        cmd.args.push_back("--no-textconv");
      } else if (a == "blame") {
        cmd.args.push_back("--no-textconv");
      }
    }
  }
  cmd.dir = dir;
  cmd.env = Environment(repo);
  cmd.env->insert(cmd.env->end(), extra_env.begin(), extra_env.end());
  return Capture(ctx, std::move(cmd), opts);
}

std::string FirstErrLine(const std::string& err) {
  std::string_view t = text::TrimSpace(err);
  size_t nl = t.find('\n');
  return std::string(nl == std::string_view::npos ? t : t.substr(0, nl));
}

// Refuses a repository whose own configuration files set a key outside the inert list.
Result<void> VetConfig(const Context& ctx, const std::string& folder, const Repository& repo) {
  std::vector<std::string> files = {repo.common + "/config"};
  if (repo.gitdir != repo.common) files.push_back(repo.gitdir + "/config");
  files.push_back(repo.gitdir + "/config.worktree");
  for (const std::string& file : files) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) continue;
    // Read with --file alone, outside the repository: git neither follows include
    // directives here nor looks at the repository itself.
    auto got = RunGit(ctx, "/", nullptr, {"config", "--file", file, "--list", "--null"});
    if (!got.ok()) return got.error();
    if (!got->status.Success()) {
      return Errorf("git is not run in %s: the repository's own config %s cannot be read: %s",
                    folder, file, FirstErrLine(got->err))
          .WithId(kErrGitRefused);
    }
    for (const std::string& entry : text::Split(got->out, std::string_view("\0", 1))) {
      if (entry.empty()) continue;
      std::string key = entry.substr(0, entry.find('\n'));
      if (!Inert(key)) {
        return Errorf("git is not run in %s: the repository's own config sets %s, which is "
                      "not one of the settings known to run no program and reach no network",
                      folder, key)
            .WithId(kErrGitRefused);
      }
    }
  }
  return Ok();
}

enum class Kind { kMissing, kFile, kLink, kDir, kOther };

Kind KindAt(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Kind::kMissing;
  if (S_ISREG(st.st_mode)) return Kind::kFile;
  if (S_ISLNK(st.st_mode)) return Kind::kLink;
  if (S_ISDIR(st.st_mode)) return Kind::kDir;
  return Kind::kOther;
}

// Refuses a repository that holds a submodule, or whose tracked paths under `folder` are not
// of the kind the index records (a folder or file replaced by a symbolic link, say).
Result<void> VetIndex(const Context& ctx, const std::string& folder, const Repository& repo) {
  auto got = RunGit(ctx, repo.top, &repo, {"ls-files", "--stage", "-z", "--full-name"});
  if (!got.ok()) return got.error();
  if (!got->status.Success()) {
    return Errorf("git is not run in %s: the repository's index cannot be read: %s", folder,
                  FirstErrLine(got->err))
        .WithId(kErrGitRefused);
  }
  std::string under;  // the folder relative to the work tree, with a final "/"; "" for all
  if (folder != repo.top) under = folder.substr(repo.top.size() + 1) + "/";
  std::set<std::string> dirs_seen;
  for (const std::string& entry : text::Split(got->out, std::string_view("\0", 1))) {
    size_t tab = entry.find('\t');
    if (tab == std::string::npos) continue;
    std::string mode = entry.substr(0, entry.find(' '));
    std::string path = entry.substr(tab + 1);
    if (mode == "160000") {
      return Errorf("git is not run in %s: the repository holds the submodule %s", folder, path)
          .WithId(kErrGitRefused);
    }
    if (!under.empty() && !path.starts_with(under)) continue;
    // Every folder on the way must be a real folder, not a link leading elsewhere.
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      std::string dir = path.substr(0, slash);
      if (!dirs_seen.insert(dir).second) continue;
      Kind k = KindAt(repo.top + "/" + dir);
      if (k != Kind::kDir && k != Kind::kMissing) {
        return Errorf("git is not run in %s: %s is not what the repository records there",
                      folder, dir)
            .WithId(kErrGitRefused);
      }
    }
    Kind want = mode == "120000" ? Kind::kLink : Kind::kFile;
    Kind have = KindAt(repo.top + "/" + path);
    if (have != Kind::kMissing && have != want) {
      return Errorf("git is not run in %s: %s is not what the repository records there", folder,
                    path)
          .WithId(kErrGitRefused);
    }
  }
  return Ok();
}

}  // namespace git_impl

const std::vector<std::string>& GitInertKeys() { return git_impl::InertKeys(); }

Result<Captured> GitOutsideProject(const Context& ctx, const std::vector<std::string>& args,
                                   const std::vector<std::string>& extra_env) {
  // Run from the root folder, so that no repository around the current folder is discovered.
  return git_impl::RunGit(ctx, "/", nullptr, args, true, extra_env);
}

Result<Captured> GitOutsideProject(const Context& ctx, const std::vector<std::string>& args,
                                   const std::vector<std::string>& extra_env, const CaptureOptions& opts) {
  return git_impl::RunGit(ctx, "/", nullptr, args, true, extra_env, opts);
}

Result<Captured> GitCapture(const Context& ctx, const std::string& folder,
                            const std::vector<std::string>& args) {
  auto real = git_impl::RealPath(folder);
  if (!real) return Errorf("%s is in no git repository", folder).WithId(kErrNoRepository);
  VEXA_TRY(git_impl::Repository repo, git_impl::Locate(*real));
  VEXA_CHECK(git_impl::VetConfig(ctx, folder, repo));
  VEXA_CHECK(git_impl::VetIndex(ctx, *real, repo));
  return git_impl::RunGit(ctx, *real, &repo, args);
}

Result<std::string> Git(const Context& ctx, const std::string& folder,
                        const std::vector<std::string>& args) {
  VEXA_TRY(Captured got, GitCapture(ctx, folder, args));
  if (!got.status.Success()) {
    std::string why = got.status.signal != 0 ? Sprintf("signal %d", got.status.signal)
                                             : Sprintf("exit status %d", got.status.code);
    std::string detail = git_impl::FirstErrLine(got.err);
    if (detail.empty()) {
      return Errorf("git %s in %s failed: %s", args.empty() ? "" : args[0], folder, why);
    }
    return Errorf("git %s in %s failed: %s: %s", args.empty() ? "" : args[0], folder, why,
                  detail);
  }
  return std::move(got.out);
}

Result<Captured> GitCapture(const Context& ctx, const std::string& folder,
                            const std::vector<std::string>& args, const CaptureOptions& opts) {
  auto real = git_impl::RealPath(folder);
  if (!real) return Errorf("%s is in no git repository", folder).WithId(kErrNoRepository);
  VEXA_TRY(git_impl::Repository repo, git_impl::Locate(*real));
  VEXA_CHECK(git_impl::VetConfig(ctx, folder, repo));
  VEXA_CHECK(git_impl::VetIndex(ctx, *real, repo));
  return git_impl::RunGit(ctx, *real, &repo, args, false, {}, opts);
}

}  // namespace vexa::process
