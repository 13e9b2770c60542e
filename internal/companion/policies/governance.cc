// Project folder keys and the opened governance area, whose resolver is the one way to a file
// of a project's governance/ folder: a committed link or a climbing path never leads a read or
// a write outside it.
#include <sys/stat.h>
#include <unistd.h>

#include "internal/base/format.h"
#include "internal/companion/policies/internal.h"
#include "internal/fsutil/fsutil.h"
#include "internal/base/text.h"
#include "internal/companion/profilesfile/profilesfile.h"
#include "internal/govdoc/json.h"
#include "internal/govdoc/yaml.h"

#include <re2/re2.h>

namespace vexa::companion::policies {

std::string absPath(const std::string& p) {
  if (!p.empty() && p.front() == '/') return fsutil::CleanPath(p);
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return fsutil::CleanPath(p);
  return fsutil::CleanPath(std::string(buf) + "/" + p);
}

Result<std::string> realPath(const std::string& p) {
  std::string existing = p;
  std::vector<std::string> missing;
  struct stat st {};
  while (::lstat(existing.c_str(), &st) != 0) {
    const size_t slash = existing.find_last_of('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : existing.substr(0, slash);
    if (parent == existing) return Errorf("no part of %s exists", p);
    missing.push_back(existing.substr(slash == std::string::npos ? 0 : slash + 1));
    existing = parent;
  }
  VEXA_TRY(std::string real, fsutil::ResolveLinks(existing));
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    real = real == "/" ? "/" + *it : real + "/" + *it;
  }
  return fsutil::CleanPath(real);
}

std::string KeyOf(const std::string& p) {
  const std::string a = absPath(p);
  auto r = realPath(a);
  return r.ok() ? *r : a;
}

std::optional<std::string> EnclosingProject(const std::string& p,
                                            const std::function<bool(const std::string&)>& test) {
  std::string dir = absPath(p);
  for (;;) {
    if (test(dir)) return dir;
    const size_t slash = dir.find_last_of('/');
    const std::string parent = slash == std::string::npos || slash == 0 ? "/" : dir.substr(0, slash);
    if (parent == dir) return std::nullopt;
    dir = parent;
  }
}

bool IsVexaProject(const std::string& dir) {
  return fsutil::IsFile(dir + "/pom.xml") && fsutil::IsDir(dir + "/vexa-context") && fsutil::IsDir(dir + "/.vexa");
}

bool hasVexaContext(const std::string& dir) {
  return fsutil::IsDir(dir + "/vexa-context") || fsutil::IsDir(dir + "/.vexa/templates") ||
         fsutil::IsDir(dir + "/.vexa/constitution") || IsIdeaStage(dir);
}

bool IsIdeaStage(const std::string& dir) {
  // Read without blocking and never past 64 KiB: the file may be a named pipe or huge.
  auto text = govdoc::readRegularFile(dir + "/.vexa/project.yaml", 65536);
  if (!text.ok()) return false;
  static const RE2* const stage = [] {
    RE2::Options o;
    o.set_log_errors(false);
    return new RE2("(?m)^stage:[ \\t]*[\"']?idea[\"']?[ \\t]*\\r?$", o);
  }();
  return RE2::PartialMatch(*text, *stage);
}

Result<govdoc::Map> loadProfiles(const API& api) {
  const std::string& path = api.options().ProfilesPath;
  auto raw = profilesfile::Read(path);
  if (!raw.ok()) {
    if (IsNotExist(raw.error())) return govdoc::Map();
    return Errorf("cannot read %s: %w", path, raw.error());
  }
  auto v = govdoc::decodeJSON(*raw);
  if (!v.ok()) return Errorf("cannot read %s: %w", path, v.error());
  return v->isMap() ? v->asMap() : govdoc::Map();
}

governance openGovernance(const API& api, const std::string& root) {
  governance g;
  g.root = root;
  g.dir = fsutil::CleanPath(root + "/governance");
  g.keys = fsutil::CleanPath(api.options().ConsoleHome + "/keys");
  return g;
}

Result<std::string> governance::resolve(const std::vector<std::string>& parts) const {
  const Error refused =
      httpError(400, Sprintf("refused: %s is outside the project's governance/ folder", text::Join(parts, "/")));
  std::string joined = dir;
  for (const std::string& part : parts) {
    if (!part.empty() && (part.front() == '/' || part.front() == '\\')) return refused;
    joined += "/" + part;
  }
  const std::string p = fsutil::CleanPath(joined);
  if (!fsutil::Within(dir, p)) return refused;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return refused;
  auto realRoot = realPath(absPath(root));
  auto realDir = realPath(absPath(dir));
  auto realP = realPath(absPath(p));
  if (!realRoot.ok() || !realDir.ok() || !realP.ok()) return refused;
  if (!fsutil::Within(*realRoot, *realDir) || !fsutil::Within(*realDir, *realP)) return refused;
  return p;
}

}  // namespace vexa::companion::policies
