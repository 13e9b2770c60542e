// Paths of the record and of local state, the project key, and finding a project's root.
#include "internal/record/store/places.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/base/hash.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/fsutil/fsutil.h"
#include "internal/process/git.h"
#include "internal/record/store/files.h"
#include "internal/record/store/refusal.h"

namespace vexa::record::store {
namespace places_impl {

constexpr auto kGitWait = std::chrono::seconds(20);

std::string Join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

Result<std::string> Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return fsutil::CleanPath(path);
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return SysError(errno, "getwd");
  return fsutil::CleanPath(std::string(buf) + "/" + path);
}

Result<std::string> Home() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home);
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return Error("the home folder cannot be found: $HOME is not set");
}

// The absolute form with links resolved, or merely the absolute form when that fails.
std::string Resolved(const std::string& path) {
  auto r = fsutil::ResolveLinks(path);
  if (r.ok()) return *r;
  auto a = Absolute(path);
  return a.ok() ? *a : path;
}

std::string Parent(const std::string& dir) {
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return dir.substr(0, slash);
}

}  // namespace places_impl

std::string recordDir(const std::string& root) { return places_impl::Join(root, ".vexa/record"); }

std::string ideaDir(const std::string& root, std::string_view id) {
  return places_impl::Join(recordDir(root), id);
}

std::string locksDir(const std::string& root) { return places_impl::Join(recordDir(root), ".locks"); }

Result<void> ensureRoot(const std::string& root) {
  std::string dir = recordDir(root);
  std::string vexa = places_impl::Join(root, ".vexa");
  for (const std::string& d : {vexa, dir}) {
    if (::mkdir(d.c_str(), 0755) != 0 && errno != EEXIST) return SysError(errno, "mkdir", d);
  }
  std::string ignore = places_impl::Join(dir, ".gitignore");
  struct stat st {};
  if (::lstat(ignore.c_str(), &st) == 0) return Ok();
  if (errno != ENOENT) return SysError(errno, "lstat", ignore);
  return writeFile(ignore, ".tmp-*\n");
}

Result<std::string> localRoot() {
  if (const char* v = std::getenv("VEXA_LOCAL_DIR"); v != nullptr && *v != '\0') {
    return places_impl::Absolute(v);
  }
  VEXA_TRY(std::string home, places_impl::Home());
  return places_impl::Join(home, ".vexa/local");
}

std::string projectKey(const std::string& project) {
  std::string path = text::ToLowerUnicode(places_impl::Resolved(project));
  std::string last = path;
  if (size_t slash = path.rfind('/'); slash != std::string::npos) last = path.substr(slash + 1);
  return last + "-" + Sha256Hex(path).substr(0, 8);
}

Result<std::string> LocalFile(const std::string& project, std::string_view name) {
  VEXA_TRY(std::string root, localRoot());
  return places_impl::Join(places_impl::Join(root, projectKey(project)), name);
}

Result<std::string> RunStoreDir(const std::string& root, std::string_view run) {
  if (!reID(run)) return Refuse(400, "", Sprintf("%q is not a run id", run));
  VEXA_TRY(std::string runs, LocalFile(root, "runs"));
  return places_impl::Join(runs, run);
}

std::string openStore(const std::string& root, std::string_view run) {
  auto dir = RunStoreDir(root, run);
  if (!dir.ok()) return "";
  struct stat st {};
  if (::lstat(places_impl::Join(*dir, "meta.json").c_str(), &st) != 0) return "";
  return *dir;
}

std::string storeOrRecord(const std::string& root, std::string_view id, std::string_view run) {
  std::string store = openStore(root, run);
  return store.empty() ? ideaDir(root, id) : store;
}

Result<std::string> ProjectRoot(const std::string& folder) {
  VEXA_TRY(std::string abs, places_impl::Absolute(folder));
  std::string start = places_impl::Resolved(abs);
  std::string top;
  {
    auto [ctx, cancel] = WithTimeout(Context::Background(), places_impl::kGitWait);
    auto out = process::Git(ctx, start, {"rev-parse", "--show-toplevel"});
    cancel();
    if (out.ok()) {
      std::string_view t = text::TrimSpace(*out);
      if (!t.empty()) top = places_impl::Resolved(std::string(t));
    }
  }
  std::string home;
  if (auto h = places_impl::Home(); h.ok()) home = places_impl::Resolved(*h);
  for (std::string dir = start;; dir = places_impl::Parent(dir)) {
    if (dir != home && fsutil::IsDir(places_impl::Join(dir, ".vexa"))) {
      if (!top.empty() || dir == start || fsutil::IsFile(places_impl::Join(dir, "pom.xml"))) {
        return dir;
      }
    }
    if (dir == top || dir == "/") break;
  }
  if (!top.empty() && top != home) return top;
  return Errorf("%s is in no Vexa project: no folder from it up holds .vexa/, and it is in no git "
                "repository but the home folder",
                abs);
}

bool SameFolder(const std::string& a, const std::string& b) {
  auto ra = fsutil::ResolveLinks(a);
  auto rb = fsutil::ResolveLinks(b);
  if (!ra.ok() || !rb.ok()) return false;
  return fsutil::Within(*ra, *rb) && fsutil::Within(*rb, *ra);
}

}  // namespace vexa::record::store
