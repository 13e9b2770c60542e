// Lexical path handling: cleaning, splitting, and whether one path lies inside a folder.
#include <optional>
#include <vector>

#include "internal/fsutil/detail.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::fsutil {
namespace paths_impl {

// The relative path that leads from `base` to `target`, both cleaned, without touching the
// file system; none when one is absolute and the other is not, or when `base` climbs above
// its start with ".." where the target does not follow.
std::optional<std::string> Rel(const std::string& basepath, const std::string& targpath) {
  std::string base = CleanPath(basepath);
  std::string targ = CleanPath(targpath);
  if (targ == base) return std::string(".");
  if (base == ".") base.clear();
  bool base_slashed = !base.empty() && base[0] == '/';
  bool targ_slashed = !targ.empty() && targ[0] == '/';
  if (base_slashed != targ_slashed) return std::nullopt;
  // Find the first element that differs.
  size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (targ.compare(t0, ti - t0, base, b0, bi - b0) != 0) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  if (base.compare(b0, bi - b0, "..") == 0) return std::nullopt;
  if (b0 != bl) {
    // Elements of the base are left: climb out of each before going down into the target.
    size_t seps = 0;
    for (size_t i = b0; i < bl; ++i) seps += base[i] == '/' ? 1 : 0;
    std::string out = "..";
    for (size_t i = 0; i < seps; ++i) out += "/..";
    if (t0 != tl) out += "/" + targ.substr(t0);
    return out;
  }
  return targ.substr(t0);
}

}  // namespace paths_impl

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> elems;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view e = path.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!elems.empty() && elems.back() != "..") {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(e);
      }
      continue;
    }
    elems.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < elems.size(); ++k) {
    if (k > 0) out += '/';
    out.append(elems[k]);
  }
  return out.empty() ? "." : out;
}

bool Within(const std::string& base, const std::string& path) {
  auto rel = paths_impl::Rel(base, path);
  if (!rel) return false;
  if (!rel->empty() && (*rel)[0] == '/') return false;
  if (*rel == "..") return false;
  if (rel->rfind("../", 0) == 0) return false;
  return true;
}

namespace detail {

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string Join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

}  // namespace detail
}  // namespace vexa::fsutil
