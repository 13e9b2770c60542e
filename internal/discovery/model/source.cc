// The source walk, the build-marker table and route normalisation.
#include "internal/discovery/model/source.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "internal/fsutil/fsutil.h"

namespace vexa::discovery::model {
namespace source_impl {

bool InJavaSourceRoot(const std::string& root, const std::string& path) {
  std::string r = fsutil::CleanPath(root);
  std::string p = fsutil::CleanPath(path);
  if (!fsutil::Within(r, p)) return false;
  std::string rel = p.size() > r.size() ? p.substr(r == "/" ? 1 : r.size() + 1) : "";
  std::replace(rel.begin(), rel.end(), '\\', '/');
  rel = "/" + rel + "/";
  return rel.find("/src/main/java/") != std::string::npos ||
         rel.find("/src/test/java/") != std::string::npos;
}

// The source-file test: a regular file, or a link whose resolved target is a regular file
// within the resolved root.
bool SourceFile(const std::string& resolved_root, const std::string& path, FileInfo* info) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    auto target = fsutil::ResolveLinks(path);
    if (!target.ok() || !fsutil::Within(resolved_root, *target)) return false;
    if (::stat(target->c_str(), &st) != 0) return false;
  }
  if (!S_ISREG(st.st_mode)) return false;
  info->size = static_cast<int64_t>(st.st_size);
  info->mode = st.st_mode;
  return true;
}

Result<void> Walk(const std::string& root, const std::string& dir, const std::string& resolved_root,
                  bool keep_java_roots, const SourceVisit& visit) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return {};
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = dir == "/" ? "/" + name : dir + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (SkippedFolder(name) && !(keep_java_roots && InJavaSourceRoot(root, path))) continue;
      VEXA_CHECK(Walk(root, path, resolved_root, keep_java_roots, visit));
      continue;
    }
    FileInfo info;
    info.name = name;
    if (!SourceFile(resolved_root, path, &info)) continue;
    VEXA_CHECK(visit(path, info));
  }
  return {};
}

}  // namespace source_impl

bool SkippedFolder(std::string_view name) {
  static constexpr std::string_view kSkip[] = {".git", "node_modules", "vendor", "target",
                                               "dist", "build", "__pycache__", ".venv",
                                               "venv", ".next", "site-packages", "testdata"};
  return std::find(std::begin(kSkip), std::end(kSkip), name) != std::end(kSkip);
}

Result<void> walkSource(const std::string& root, bool keep_java_roots, const SourceVisit& visit) {
  auto resolved = fsutil::ResolveLinks(root);
  std::string resolved_root = resolved.ok() ? *resolved : root;
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  std::string start = root;
  while (start.size() > 1 && start.back() == '/') start.pop_back();
  return source_impl::Walk(start, start, resolved_root, keep_java_roots, visit);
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

}  // namespace vexa::discovery::model
