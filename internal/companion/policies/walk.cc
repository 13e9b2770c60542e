// Finding projects under a root folder: a breadth-first walk within a budget of folders and
// time that leaves out build output, hidden folders and the copies of projects that git
// worktrees of a repository inside the root hold, and a cache that reuses a walk for a while.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <deque>

#include "internal/base/text.h"
#include "internal/companion/policies/internal.h"
#include "internal/fsutil/fsutil.h"
#include "internal/govdoc/value.h"
#include "internal/govdoc/yaml.h"

namespace vexa::companion::policies {

namespace {

// Small files of git's that are read only when they are regular files of this size at most.
constexpr size_t kGitFileLimit = 64 * 1024;

const char* const kSkippedFolders[] = {"node_modules", "target", "build", "dist", "out", "vendor", "vexa-context",
                                       "appdata"};

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string trimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n' || s[b] == '\v' || s[b] == '\f')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n' || s[e - 1] == '\v' ||
                   s[e - 1] == '\f')) {
    --e;
  }
  return std::string(s.substr(b, e - b));
}

std::string baseName(const std::string& p) {
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string parentOf(const std::string& p) {
  const size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// The relative path from base to path when path lies at or below base ("." for base itself).
std::optional<std::string> relBelow(const std::string& base, const std::string& path) {
  if (path == base) return std::string(".");
  const std::string prefix = base == "/" ? "/" : base + "/";
  if (!path.starts_with(prefix)) return std::nullopt;
  return path.substr(prefix.size());
}

// The names of the real folders in dir (links are never followed), sorted; none when the
// folder cannot be listed.
std::optional<std::vector<std::string>> listFolders(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (auto& n : names) {
    if (isRealDir(dir == "/" ? "/" + n : dir + "/" + n)) out.push_back(std::move(n));
  }
  return out;
}

std::string homeDir() {
  const char* h = std::getenv("HOME");
  return h == nullptr || *h == '\0' ? std::string() : fsutil::CleanPath(h);
}

struct queued {
  std::string path;
  int depth = 1;
  std::string copyOf;
};

}  // namespace

bool skippedName(const std::string& name) {
  if (!name.empty() && (name.front() == '.' || name.front() == '$')) return true;
  const std::string l = lower(name);
  return std::any_of(std::begin(kSkippedFolders), std::end(kSkippedFolders), [&](const char* s) { return l == s; });
}

bool isBare(const std::string& gitDir) {
  auto text = govdoc::readRegularFile(gitDir + "/config", kGitFileLimit);
  if (!text.ok()) return false;
  bool inCore = false;
  for (std::string_view line : text::Split(*text, "\n")) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string t = trimSpace(line);
    if (!t.empty() && t.front() == '[') {
      const size_t close = t.find(']');
      if (close != std::string::npos) {
        inCore = lower(trimSpace(std::string_view(t).substr(1, close - 1))) == "core";
        continue;
      }
    }
    if (!inCore) continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos || lower(trimSpace(std::string_view(t).substr(0, eq))) != "bare") continue;
    std::string value = std::string(t.substr(eq + 1));
    const size_t comment = value.find_first_of("#;");
    if (comment != std::string::npos) value = value.substr(0, comment);
    const std::string v = lower(trimSpace(value));
    if (v == "true" || v == "yes" || v == "on" || v == "1") return true;
  }
  return false;
}

std::optional<std::string> worktreeOf(const std::string& dir) {
  auto text = govdoc::readRegularFile(dir + "/.git", kGitFileLimit);
  if (!text.ok()) return std::nullopt;
  const std::string t = trimSpace(*text);
  if (!t.starts_with("gitdir:")) return std::nullopt;
  std::string target = trimSpace(std::string_view(t).substr(7));
  if (target.empty()) return std::nullopt;
  if (target.front() != '/') target = dir + "/" + target;
  target = fsutil::CleanPath(target);
  const std::string worktrees = parentOf(target);
  if (baseName(worktrees) != "worktrees") return std::nullopt;
  const std::string gitDir = parentOf(worktrees);
  if (baseName(gitDir) != ".git" || !fsutil::IsDir(gitDir) || isBare(gitDir)) return std::nullopt;
  return parentOf(gitDir);
}

bool isCopy(const std::string& path, const std::map<std::string, std::string>& copies, const projectTest& test) {
  for (const auto& [copy, main] : copies) {
    auto rel = relBelow(copy, path);
    if (!rel) continue;
    if (test(*rel == "." ? main : main + "/" + *rel)) return true;
  }
  return false;
}

std::vector<std::string> dropCopies(const std::vector<std::string>& found,
                                    const std::map<std::string, std::string>& copies, const projectTest& test) {
  std::vector<std::string> out;
  for (const auto& f : found) {
    if (!isCopy(f, copies, test)) out.push_back(f);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::pair<std::vector<std::string>, bool> FindProjects(const std::string& root, bool systems) {
  const projectTest test = systems ? projectTest(hasVexaContext) : projectTest(IsVexaProject);
  const std::string home = homeDir();
  const std::string rootKey = KeyOf(root);
  const std::string libraryKey = home.empty() ? std::string() : KeyOf(home + "/Library");
  const auto deadline = std::chrono::steady_clock::now() + kWithinBudget;
  int visited = 0;
  std::deque<queued> mainQ{{root, 1, ""}}, copiesQ;
  std::vector<std::string> found;
  std::map<std::string, std::string> copies;

  // Whether M, a main working tree inside the root, makes a folder at depth d + 1 a copy.
  auto copyTarget = [&](const std::string& m, int d) {
    const std::string mKey = KeyOf(m);
    auto rel = relBelow(rootKey, mKey);
    if (!rel) return false;
    if (*rel == ".") return true;
    const auto parts = text::Split(*rel, "/");
    if (static_cast<int>(parts.size()) > d) return false;
    std::string at = mKey;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (skippedName(baseName(at))) return false;
      if (!home.empty() && at == libraryKey) return false;
      if (i > 0 && test(at)) return false;
      at = parentOf(at);
    }
    return true;
  };

  for (;;) {
    queued cur;
    if (!mainQ.empty()) {
      cur = std::move(mainQ.front());
      mainQ.pop_front();
    } else if (!copiesQ.empty()) {
      cur = std::move(copiesQ.front());
      copiesQ.pop_front();
    } else {
      break;
    }
    auto names = listFolders(cur.path);
    if (!names) continue;
    const bool inHome = !home.empty() && fsutil::CleanPath(cur.path) == home;
    for (const std::string& name : *names) {
      if (skippedName(name) || (name == "Library" && inHome)) continue;
      ++visited;
      if (visited > kWithinFolders || std::chrono::steady_clock::now() >= deadline) {
        // What is left unread may be only copies of projects the walk accounts for.
        bool complete = !cur.copyOf.empty() && test(cur.copyOf) &&
                        std::all_of(copiesQ.begin(), copiesQ.end(),
                                    [&](const queued& q) { return !q.copyOf.empty() && test(q.copyOf); });
        return {dropCopies(found, copies, test), complete};
      }
      const std::string child = cur.path == "/" ? "/" + name : cur.path + "/" + name;
      std::string copyOf;
      if (auto m = worktreeOf(child); m && copyTarget(*m, cur.depth)) {
        copyOf = *m;
        copies[child] = *m;
      }
      if (test(child)) {
        found.push_back(child);
        continue;
      }
      if (cur.depth < 5) {
        queued next{child, cur.depth + 1, copyOf.empty() ? cur.copyOf : copyOf};
        (next.copyOf.empty() ? mainQ : copiesQ).push_back(std::move(next));
      }
    }
  }
  return {dropCopies(found, copies, test), true};
}

std::pair<std::vector<std::string>, bool> walkCache::within(const std::string& root, bool systems,
                                                            std::chrono::system_clock::time_point now) {
  const auto key = std::make_pair(KeyOf(root), systems);
  std::optional<walk> cached;
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (auto it = last_.find(key); it != last_.end()) cached = it->second;
  }
  if (!cached || now - cached->at >= kWalkFresh) {
    auto [found, complete] = FindProjects(root, systems);
    cached = walk{now, std::move(found), complete};
    std::lock_guard<std::mutex> hold(mu_);
    last_[key] = *cached;
  }
  const projectTest test = systems ? projectTest(hasVexaContext) : projectTest(IsVexaProject);
  std::vector<std::string> still;
  for (const auto& f : cached->found) {
    if (test(f)) still.push_back(f);
  }
  return {still, cached->complete};
}

}  // namespace vexa::companion::policies
