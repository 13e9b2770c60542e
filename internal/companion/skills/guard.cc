#include "internal/companion/skills/guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/base/hash.h"
#include "internal/base/text.h"
#include "internal/exitconditions/state.h"
#include "internal/fsutil/fsutil.h"
#include "internal/governance/store.h"
#include "internal/process/git.h"

namespace vexa::companion::skills {
namespace {

namespace fs = std::filesystem;

std::string Clean(const std::string& p) {
  std::string s = fs::path(p).lexically_normal().string();
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string InProject(const std::string& project, const std::string& line) {
  if (!line.empty() && line.front() == '/') return Clean(line);
  return Clean(project + "/" + line);
}

std::string KeyOf(const std::string& project, const std::string& path) {
  std::string root = Clean(project);
  std::string p = Clean(path);
  if (p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/') {
    return p.substr(root.size() + 1);
  }
  return p;
}

bool Unguarded(const std::string& key) {
  constexpr std::string_view kRecord = ".vexa/record/";
  if (key.rfind(kRecord, 0) != 0) return false;
  std::string_view rest = std::string_view(key).substr(kRecord.size());
  if (rest == ".locks" || rest.rfind(".locks/", 0) == 0) return true;
  size_t slash = key.find_last_of('/');
  return key.compare(slash + 1, 5, ".tmp-") == 0;
}


std::string FileSum(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return "unreadable: " + SysError(errno, "open", path).message();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  char buf[65536];
  int64_t size = 0;
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;  // a FIFO without a writer holds nothing
      std::string why = SysError(errno, "read", path).message();
      ::close(fd);
      return "unreadable: " + why;
    }
    if (r == 0) break;
    EVP_DigestUpdate(md.get(), buf, static_cast<size_t>(r));
    size += r;
  }
  ::close(fd);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), out, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[out[i] >> 4];
    hex += kHex[out[i] & 0x0f];
  }
  return Sprintf("%d %s", size, hex);
}

// The sorted names of a folder's entries, or the error number.
Result<std::vector<std::string>> Names(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return SysError(errno, "open", dir);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  int e = errno;
  ::closedir(d);
  if (e != 0) return SysError(e, "read", dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Visits `path` and, for a folder, everything below it, depth-first, never following links.
// `visit` gets the path, the lstat result (or the error) and answers whether to go below.
template <typename F>
void Walk(const std::string& path, F&& visit) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    visit(path, nullptr, SysError(errno, "lstat", path));
    return;
  }
  if (!visit(path, &st, std::optional<Error>())) return;
  if (!S_ISDIR(st.st_mode)) return;
  auto names = Names(path);
  if (!names.ok()) {
    visit(path, nullptr, names.error());
    return;
  }
  for (const auto& n : *names) Walk(path + "/" + n, visit);
}

std::string LinkTarget(const std::string& path) {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  return n < 0 ? std::string() : std::string(buf.data(), static_cast<size_t>(n));
}

std::string ApprovalsDir(const std::string& project) { return Clean(project + "/.vexa/approvals"); }

}  // namespace

std::vector<std::string> guarded(const std::string& project, bool ideaRun) {
  std::string config = Clean(project + "/.git/config");
  std::string hooks = Clean(project + "/.git/hooks");
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
  auto out = process::Git(ctx, project, {"rev-parse", "--git-path", "config", "--git-path", "hooks"});
  cancel();
  if (out.ok()) {
    std::vector<std::string> lines = text::Split(text::TrimSpace(*out), "\n");
    if (lines.size() == 2) {
      config = InProject(project, std::string(text::TrimSpace(lines[0])));
      hooks = InProject(project, std::string(text::TrimSpace(lines[1])));
      // The safe git runner switches hooks off by pointing core.hooksPath at /dev/null, so
      // git names that; the hooks a plain git would run sit beside the configuration file.
      if (hooks == "/dev/null") hooks = Clean(fs::path(config).parent_path().string() + "/hooks");
    }
  }
  std::vector<std::string> paths = {config,
                                    hooks,
                                    Clean(project + "/.claude"),
                                    Clean(project + "/.mcp.json"),
                                    Clean(project + "/.vexa/run-rules.yaml"),
                                    ApprovalsDir(project)};
  if (ideaRun) {
    paths.push_back(Clean(project + "/.vexa/record"));
    paths.push_back(Clean(governance::Dir(project)));
  }
  return paths;
}

Fingerprint fingerprintOf(const std::string& project, const std::vector<std::string>& paths) {
  Fingerprint fp;
  for (const auto& root : paths) {
    Walk(root, [&](const std::string& path, const struct stat* st, const std::optional<Error>& err) {
      std::string key = KeyOf(project, path);
      if (Unguarded(key)) return false;
      if (err) {
        if (!IsNotExist(*err)) fp[key] = "unreadable: " + err->message();
        return false;
      }
      if (S_ISLNK(st->st_mode)) {
        fp[key] = "link to " + LinkTarget(path);
        return false;
      }
      if (S_ISDIR(st->st_mode)) return true;
      fp[key] = FileSum(path);
      return false;
    });
  }
  auto legacy = exitconditions::LegacyProbeApprovals(project);
  if (!legacy.ok()) {
    fp[kLegacyApprovalsKey] = "unreadable: " + legacy.error().message();
  } else if (!legacy->empty()) {
    std::string lines;
    for (const auto& [k, v] : *legacy) lines += k + "=" + v + "\n";
    fp[kLegacyApprovalsKey] = Sha256Hex(lines);
  }
  return fp;
}

std::vector<std::string> changed(const Fingerprint& before, const Fingerprint& after,
                                 const std::map<std::string, std::string>& writes) {
  auto stateIn = [](const std::map<std::string, std::string>& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? std::string() : it->second;
  };
  auto excused = [&](const std::string& key) {
    bool ours = key.rfind(".vexa/record/", 0) == 0 || key.rfind(".vexa/governance/", 0) == 0 ||
                key.rfind(".vexa/approvals/", 0) == 0;
    auto w = writes.find(key);
    return ours && w != writes.end() && w->second == stateIn(after, key);
  };
  std::set<std::string> out;
  for (const auto& [k, v] : before) {
    if (v != stateIn(after, k) && !excused(k)) out.insert(k);
  }
  for (const auto& [k, v] : after) {
    if (before.find(k) == before.end() && !excused(k)) out.insert(k);
  }
  return {out.begin(), out.end()};
}

ApprovalsCopy copyApprovals(const std::string& project) {
  ApprovalsCopy copy;
  if (auto legacy = exitconditions::LegacyProbeApprovals(project); legacy.ok()) copy.legacy = *legacy;
  Walk(ApprovalsDir(project), [&](const std::string& path, const struct stat* st,
                                  const std::optional<Error>& err) {
    if (err) return false;
    std::string key = KeyOf(project, path);
    if (S_ISDIR(st->st_mode)) return true;
    bool taken = false;
    if (S_ISREG(st->st_mode) && copy.files.size() < kMaxApprovalFiles &&
        static_cast<size_t>(st->st_size) <= kMaxApprovalBytes) {
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      if (fd >= 0) {
        std::string data;
        char buf[8192];
        ssize_t r;
        bool ok = true;
        while ((r = ::read(fd, buf, sizeof buf)) != 0) {
          if (r < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
          }
          data.append(buf, static_cast<size_t>(r));
          if (data.size() > kMaxApprovalBytes) {
            ok = false;
            break;
          }
        }
        ::close(fd);
        if (ok) {
          copy.files[key] = std::move(data);
          taken = true;
        }
      }
    }
    // A link or special file is not an approval the record wrote; it is left out of the copy
    // and, like a file over the limits, never written over when putting back.
    if (!taken) copy.uncopied.insert(key);
    return false;
  });
  return copy;
}

std::vector<std::string> restoreApprovals(const std::string& project, const ApprovalsCopy& copy,
                                          const std::vector<std::string>& changedKeys) {
  std::vector<std::string> failed;
  constexpr std::string_view kPrefix = ".vexa/approvals/";
  for (const auto& key : changedKeys) {
    if (key == kLegacyApprovalsKey) {
      if (!exitconditions::RestoreLegacyProbeApprovals(project, copy.legacy).ok()) failed.push_back(key);
      continue;
    }
    if (key.rfind(kPrefix, 0) != 0) continue;
    if (copy.uncopied.count(key) != 0) {
      failed.push_back(key);
      continue;
    }
    std::string target = project + "/" + key;
    if (!exitconditions::CheckUnlinked(project, fs::path(target).parent_path().string()).ok()) {
      failed.push_back(key);
      continue;
    }
    std::vector<std::string> parts = text::Split(key, "/");
    std::string name = parts.back();
    parts.pop_back();
    auto it = copy.files.find(key);
    auto dir = fsutil::OpenBeneath(project, parts, /*create=*/it != copy.files.end());
    if (!dir.ok()) {
      if (it == copy.files.end() && IsNotExist(dir.error())) continue;  // nothing to remove
      failed.push_back(key);
      continue;
    }
    if (it != copy.files.end()) {
      // An agent may have left a folder or a link where the file stood.
      struct stat st {};
      if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        std::error_code ec;
        fs::remove_all(target, ec);
      } else {
        ::unlinkat(dir->get(), name.c_str(), 0);
      }
      if (!fsutil::WriteAtomicAt(dir->get(), name, it->second, 0644, key).ok()) failed.push_back(key);
      continue;
    }
    if (::unlinkat(dir->get(), name.c_str(), 0) != 0 && errno != ENOENT) {
      std::error_code ec;
      fs::remove_all(target, ec);
      if (ec) failed.push_back(key);
    }
  }
  return failed;
}

namespace {

// Yes when the folder does not exist or is an empty folder (not a link to one).
bool EmptyOrAbsent(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return false;
  auto names = Names(dir);
  return names.ok() && names->empty();
}

std::vector<std::string> ProjectAgentFolders(const std::string& folder) {
  std::vector<std::string> out;
  fs::path p(folder);
  for (;;) {
    out.push_back((p / ".claude" / "agents").string());
    struct stat st {};
    if (::lstat((p / ".git").c_str(), &st) == 0) break;
    if (!p.has_parent_path() || p.parent_path() == p) break;
    p = p.parent_path();
  }
  return out;
}

}  // namespace

bool subagentsAllowed(const std::string& project, const std::string& userDir,
                      const std::string& managedDir) {
  std::error_code ec;
  fs::path abs = fs::absolute(project, ec);
  if (ec) return false;
  fs::path resolved = fs::canonical(abs, ec);
  if (ec) return false;
  std::vector<std::string> folders = ProjectAgentFolders(abs.lexically_normal().string());
  if (resolved != abs.lexically_normal()) {
    auto more = ProjectAgentFolders(resolved.string());
    folders.insert(folders.end(), more.begin(), more.end());
  }
  folders.push_back(userDir + "/agents");
  folders.push_back(managedDir + "/.claude/agents");
  return std::all_of(folders.begin(), folders.end(), EmptyOrAbsent);
}

}  // namespace vexa::companion::skills
