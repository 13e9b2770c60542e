// The source walk, the build-marker table and route normalisation.
#include "internal/discovery/model/source.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json_writer.h"

#include "internal/fsutil/fsutil.h"

namespace vexa::discovery::model {
namespace source_impl {

std::string TrimSlashes(const std::string& root) {
  std::string r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

Result<void> WalkFolder(const std::string& dir, const TreeWalk& walk) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (walk.stop_on_error) return SysError(errno, "open", dir);
    return {};
  }
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
    errno = 0;
  }
  int read_errno = errno;
  ::closedir(d);
  if (read_errno != 0 && walk.stop_on_error) return SysError(read_errno, "readdir", dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = dir == "/" ? "/" + name : dir + "/" + name;
    struct stat st {};
    // An entry that vanished since the listing is passed over, as one never listed.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (walk.enter && !walk.enter(path, name)) continue;
      VEXA_CHECK(WalkFolder(path, walk));
      continue;
    }
    if (walk.other) VEXA_CHECK(walk.other(path, name));
  }
  return {};
}

}  // namespace source_impl

Result<void> WalkTree(const std::string& root, const TreeWalk& walk) {
  std::string start = source_impl::TrimSlashes(root);
  struct stat st {};
  if (::lstat(start.c_str(), &st) != 0) {
    if (walk.stop_on_error) return SysError(errno, "lstat", root);
    return {};
  }
  if (!S_ISDIR(st.st_mode)) {
    if (!walk.other) return {};
    size_t slash = start.find_last_of('/');
    return walk.other(start, slash == std::string::npos ? start : start.substr(slash + 1));
  }
  return source_impl::WalkFolder(start, walk);
}

std::optional<FileInfo> sourceFile(const std::string& resolved_root, const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) {
    auto target = fsutil::ResolveLinks(path);
    if (!target.ok() || !fsutil::Within(resolved_root, *target)) return std::nullopt;
    if (::stat(target->c_str(), &st) != 0) return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  FileInfo info;
  size_t slash = path.find_last_of('/');
  info.name = slash == std::string::npos ? path : path.substr(slash + 1);
  info.size = static_cast<int64_t>(st.st_size);
  info.mode = st.st_mode;
  return info;
}

bool inJavaSourceRoot(const std::string& root, const std::string& path) {
  std::string r = fsutil::CleanPath(root);
  std::string p = fsutil::CleanPath(path);
  if (!fsutil::Within(r, p)) return false;
  std::string rel = "/" + RelativeSlash(r, p) + "/";
  return rel.find("/src/main/java/") != std::string::npos ||
         rel.find("/src/test/java/") != std::string::npos;
}

std::string RelativeSlash(const std::string& root, const std::string& path) {
  std::string r = source_impl::TrimSlashes(root);
  std::string rel;
  std::string prefix = r == "/" ? r : r + "/";
  if (path == r) {
    rel = ".";
  } else if (path.compare(0, prefix.size(), prefix) == 0) {
    rel = path.substr(prefix.size());
  } else {
    rel = std::filesystem::path(path).lexically_relative(r).generic_string();
    if (rel.empty()) rel = path;
  }
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

bool SkippedFolder(std::string_view name) {
  static constexpr std::string_view kSkip[] = {".git", "node_modules", "vendor", "target",
                                               "dist", "build", "__pycache__", ".venv",
                                               "venv", ".next", "site-packages", "testdata"};
  return std::find(std::begin(kSkip), std::end(kSkip), name) != std::end(kSkip);
}

Result<void> walkSource(const std::string& root, bool keep_java_roots, const SourceVisit& visit) {
  auto resolved = fsutil::ResolveLinks(root);
  std::string resolved_root = resolved.ok() ? *resolved : root;
  std::string start = source_impl::TrimSlashes(root);
  TreeWalk walk;
  walk.enter = [&](const std::string& path, const std::string& name) {
    return !SkippedFolder(name) || (keep_java_roots && inJavaSourceRoot(start, path));
  };
  walk.other = [&](const std::string& path, const std::string&) -> Result<void> {
    std::optional<FileInfo> info = sourceFile(resolved_root, path);
    if (!info) return {};
    return visit(path, *info);
  };
  return WalkTree(root, walk);
}

Result<void> WalkSource(const std::string& root, const SourceVisit& visit) {
  return walkSource(root, false, visit);
}

std::string_view markers(std::string_view base_name) {
  static const std::map<std::string_view, std::string_view> table = {
      {"pom.xml", "maven"},          {"build.gradle", "gradle"},
      {"build.gradle.kts", "gradle"}, {"package.json", "node"},
      {"go.mod", "go"},               {"Cargo.toml", "rust"},
      {"pyproject.toml", "python"},   {"requirements.txt", "python"},
      {"setup.py", "python"},         {"global.json", "dotnet"},
      {"packages.config", "dotnet"},  {"Directory.Build.props", "dotnet"}};
  auto it = table.find(base_name);
  return it == table.end() ? std::string_view() : it->second;
}

std::string PrimaryEcosystem(const std::string& root) {
  std::string best;
  long best_depth = -1;
  std::string start = root;
  while (start.size() > 1 && start.back() == '/') start.pop_back();
  (void)walkSource(root, false, [&](const std::string& path, const FileInfo& info) -> Result<void> {
    std::string_view eco = markers(info.name);
    if (eco.empty()) return {};
    std::string_view rel = std::string_view(path).substr(std::min(path.size(), start.size() + 1));
    long depth = static_cast<long>(std::count(rel.begin(), rel.end(), '/'));
    if (best_depth < 0 || depth < best_depth) {
      best_depth = depth;
      best = std::string(eco);
    }
    return {};
  });
  return best;
}

std::string NormalizeRoute(std::string_view route) {
  auto is_name_start = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  auto is_name = [&](char c) { return is_name_start(c) || (c >= '0' && c <= '9'); };
  std::string out;
  size_t i = 0;
  while (i < route.size()) {
    char c = route[i];
    // A parameter in brackets runs to the first closing bracket; without one it is no
    // parameter and the character stays as written.
    char close = c == '<' ? '>' : c == '{' ? '}' : c == '[' ? ']' : '\0';
    if (close != '\0') {
      size_t end = route.find(close, i + 1);
      if (end != std::string_view::npos) {
        out += "{}";
        i = end + 1;
        continue;
      }
    } else if (c == ':' && i + 1 < route.size() && is_name_start(route[i + 1])) {
      size_t end = i + 2;
      while (end < route.size() && is_name(route[end])) ++end;
      out += "{}";
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  if (!out.empty() && out.back() == '/') out.pop_back();
  if (out.empty()) out = "/";
  return out;
}

void WriteElementJSON(json::Writer& w, const Element& e) {
  w.BeginObject().Key("kind").String(e.kind).Key("name").String(e.name).Key("from").String(e.from);
  if (e.line != 0) w.Key("line").Int(e.line);
  if (!e.via.empty()) w.Key("via").String(e.via);
  w.EndObject();
}

std::vector<std::string> SurfaceResult::Routes() const {
  std::vector<std::string> out;
  for (const Element& e : elements) {
    if (e.kind == "route") out.push_back(NormalizeRoute(e.name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

Counters SurfaceResult::ProbeCounters() const {
  return Counters{{"elements", static_cast<int64_t>(elements.size())},
                  {"gaps", static_cast<int64_t>(gaps.size())}};
}

void SurfaceResult::WriteJSON(json::Writer& w) const {
  w.BeginObject().Key("ecosystems");
  if (ecosystems.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const std::string& e : ecosystems) w.String(e);
    w.EndArray();
  }
  w.Key("elements");
  if (elements.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const Element& e : elements) WriteElementJSON(w, e);
    w.EndArray();
  }
  w.Key("counts").BeginObject();
  for (const auto& [kind, n] : counts) w.Key(kind).Int(n);
  w.EndObject();
  if (!gaps.empty()) {
    w.Key("gaps").BeginArray();
    for (const std::string& g : gaps) w.String(g);
    w.EndArray();
  }
  w.EndObject();
}

void SortElements(std::vector<Element>& elements) {
  std::stable_sort(elements.begin(), elements.end(), [](const Element& a, const Element& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.name < b.name;
  });
}

SurfaceResult MergeElements(std::string_view via, const std::vector<Element>& extra,
                            const SurfaceResult& base) {
  SurfaceResult out;
  out.ecosystems = base.ecosystems;
  out.gaps = base.gaps;
  out.elements = base.elements;
  out.counts = base.counts;
  std::set<std::pair<std::string, std::string>> seen;
  for (const Element& e : base.elements) seen.emplace(e.kind, e.name);
  for (const Element& e : extra) {
    if (e.name.empty() || !seen.emplace(e.kind, e.name).second) continue;
    Element added = e;
    added.via = std::string(via);
    out.elements.push_back(std::move(added));
    ++out.counts[e.kind];
  }
  SortElements(out.elements);
  return out;
}

}  // namespace vexa::discovery::model
