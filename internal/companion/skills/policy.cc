// The policy's record, how it is built, the file rules, the checks on paths, and reading and
// writing files for the agent.
#include "internal/companion/skills/policy.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/companion/skills/cmdline.h"
#include "internal/fsutil/fsutil.h"
#include "internal/stationtools/stationtools.h"

namespace vexa::companion::skills {

std::function<Result<void>()> beforeRename;

namespace {

constexpr std::array<std::string_view, 4> kProtected = {"/.vexa", "/.git", "/.claude", "/.mcp.json"};

constexpr std::array<std::string_view, 30> kDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6",
    "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",
    "LPT8", "LPT9", "COM\u00b9", "COM\u00b2", "COM\u00b3", "LPT\u00b9", "LPT\u00b2", "LPT\u00b3",
    "CONIN$", "CONOUT$",
};

constexpr std::string_view kVexaTool = "mcp__vexa__";

bool IsSep(char c) { return c == '/' || c == '\\'; }

// The length of the volume part of a Windows path: "C:", "\\server\share", or a device
// prefix "\\.\" or "\\?\" with the name after it.
size_t VolumeLen(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
    return 2;
  }
  if (p.size() < 2 || !IsSep(p[0]) || !IsSep(p[1])) return 0;
  auto element_end = [&](size_t from) {
    size_t i = from;
    while (i < p.size() && !IsSep(p[i])) ++i;
    return i;
  };
  if (p.size() >= 3 && (p[2] == '.' || p[2] == '?') && (p.size() == 3 || IsSep(p[3]))) {
    return p.size() <= 4 ? p.size() : element_end(4);
  }
  size_t server = element_end(2);
  if (server == 2 || server >= p.size()) return p.size();
  return element_end(server + 1);
}

std::string StripRule(std::string_view rule) {
  if (rule.substr(0, 5) == "Bash(") rule.remove_prefix(5);
  if (rule.size() >= 3 && rule.substr(rule.size() - 3) == ":*)") rule.remove_suffix(3);
  return std::string(rule);
}

// Opens `rel` (a clean relative path, or ".") below the folder `base`, never leaving it through
// ".." or a link; `flags` as for open. Kernels without openat2 get the same through a walk
// that opens each folder without following links.
Result<int> OpenConfined(const std::string& base, const std::string& rel, int flags) {
  int dir = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return SysError(errno, "open", base);
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
  int err = errno;
  ::close(dir);
  if (fd >= 0) return static_cast<int>(fd);
  const std::string shown = base + "/" + rel;
  if (err != ENOSYS) return SysError(err, "open", shown);
  std::vector<std::string> parts = text::Split(rel, "/");
  std::string last = parts.back();
  parts.pop_back();
  VEXA_TRY(fsutil::DirFd parent, fsutil::OpenBeneath(base, parts, false));
  int f = ::openat(parent.get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (f < 0) return SysError(errno, "open", shown);
  return f;
}

// The folder `dirs` below `base`, its missing folders made (0755), never through a link.
Result<fsutil::DirFd> FolderBeneath(const std::string& base, const std::vector<std::string>& dirs) {
  if (!dirs.empty()) {
    auto opened = OpenConfined(base, text::Join(dirs, "/"), O_PATH | O_DIRECTORY);
    if (opened.ok()) return fsutil::DirFd(*opened);
    if (ErrnoOf(opened.error()) != ENOENT) return opened.error();
  }
  return fsutil::OpenBeneath(base, dirs, true);
}

std::string Rel(const std::string& base, const std::string& path) {
  if (path == base) return ".";
  if (base == "/") return path.substr(1);
  return path.substr(base.size() + 1);
}

// The lines `line` (from 1) onwards, at most `limit` of them; every line keeps its line feed.
std::string Lines(const std::string& text, std::optional<int64_t> line, std::optional<int64_t> limit) {
  if (!line && !limit) return text;
  std::vector<size_t> starts = {0};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  const int64_t pieces = static_cast<int64_t>(starts.size());
  int64_t start = line && *line > 1 ? *line - 1 : 0;
  if (start >= pieces) return "";
  int64_t end = pieces;
  if (limit) end = (*limit < pieces - start) ? std::max(start, start + *limit) : pieces;
  size_t from = starts[static_cast<size_t>(start)];
  size_t to = end >= pieces ? text.size() : starts[static_cast<size_t>(end)];
  return text.substr(from, to - from);
}

}  // namespace

Result<int> openConfined(const std::string& base, const std::string& rel, int flags) {
  return OpenConfined(base, rel, flags);
}

Result<FilePattern> compile(std::string_view pattern) {
  std::string_view p = pattern;
  if (p.substr(0, 2) == "./") p.remove_prefix(2);
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  const bool anchored = p.find('/') != std::string_view::npos;
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  std::string expr = "(?i)^";
  if (!anchored) expr += "(?:.*/)?";
  std::string literal;
  auto flush = [&] {
    expr += RE2::QuoteMeta(literal);
    literal.clear();
  };
  for (size_t i = 0; i < p.size();) {
    if (p.substr(i, 3) == "**/") {
      flush();
      expr += "(?:.*/)?";
      i += 3;
    } else if (p.substr(i, 2) == "**") {
      flush();
      expr += ".*";
      i += 2;
    } else if (p[i] == '*') {
      flush();
      expr += "[^/]*";
      ++i;
    } else if (p[i] == '?') {
      flush();
      expr += "[^/]";
      ++i;
    } else {
      literal += p[i++];
    }
  }
  flush();
  expr += "(?:/.*)?$";
  // Byte by byte, so that a name that is not UTF-8 still matches "*" and "**"; and "." takes
  // a line feed too, so that no odd name slips past a rule.
  RE2::Options opts;
  opts.set_encoding(RE2::Options::EncodingLatin1);
  opts.set_dot_nl(true);
  opts.set_log_errors(false);
  auto re = std::make_shared<const RE2>(expr, opts);
  if (!re->ok()) return Errorf("%s", re->error());
  return FilePattern{std::string(pattern), std::move(re)};
}

const FilePattern* matching(const std::vector<FilePattern>& list, std::string_view rel) {
  for (const FilePattern& f : list) {
    if (RE2::PartialMatch(re2::StringPiece(rel.data(), rel.size()), *f.re)) return &f;
  }
  return nullptr;
}

std::string unsafePath(std::string_view path) {
  size_t vol = VolumeLen(path);
  std::string_view rest = path.substr(vol);
  if (rest.find(':') != std::string_view::npos) return "not allowed: it holds a colon after the drive";
  if (vol > 0 && (rest.empty() || !IsSep(rest.front()))) {
    return "not allowed: a drive with a path relative to the drive's own folder";
  }
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSep(rest[i])) ++i;
    size_t j = i;
    while (j < rest.size() && !IsSep(rest[j])) ++j;
    std::string_view part = rest.substr(i, j - i);
    i = j;
    if (part.empty() || part == "." || part == "..") continue;
    if (part.back() == '.' || part.back() == ' ') return "not allowed: a name in it ends in a dot or a space";
    std::string_view stem = part.substr(0, part.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    std::string upper = text::ToUpper(stem);
    if (std::find(kDeviceNames.begin(), kDeviceNames.end(), upper) != kDeviceNames.end()) {
      return "not allowed: a name in it is a device";
    }
  }
  return "";
}

Result<std::string> evalExisting(const std::string& path) {
  std::string cur = path;
  std::string tail;
  for (;;) {
    auto resolved = fsutil::ResolveLinks(cur);
    if (resolved.ok()) return tail.empty() ? *resolved : fsutil::CleanPath(*resolved + "/" + tail);
    if (ErrnoOf(resolved.error()) != ENOENT) return resolved.error();
    struct stat st {};
    if (::lstat(cur.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return Errorf("%s is a link that points nowhere", cur);
    }
    size_t slash = cur.rfind('/');
    if (slash == std::string::npos) return path;
    std::string parent = slash == 0 ? "/" : cur.substr(0, slash);
    if (parent == cur) return path;
    std::string name = cur.substr(slash + 1);
    tail = tail.empty() ? name : name + "/" + tail;
    cur = parent;
  }
}

bool within(const std::string& folder, const std::string& path) {
  if (folder.empty() || path.empty()) return false;
  return fsutil::Within(folder, path);
}

Result<Policy> newPolicy(const std::string& project, const std::string& plugin,
                         std::string_view skill, bool ideaRun, const runrules::Rules& rules,
                         const std::vector<std::string>& guarded) {
  Policy p;
  auto root = fsutil::ResolveLinks(project);
  if (!root.ok()) return Errorf("the project folder: %w", root.error());
  p.root = *root;
  if (!plugin.empty()) {
    auto folder = fsutil::ResolveLinks(plugin);
    if (!folder.ok()) return Errorf("the vexa plugin folder: %w", folder.error());
    p.plugin = *folder;
  }
  for (const std::string& g : guarded) {
    auto resolved = evalExisting(g);
    if (!resolved.ok()) return Errorf("guarded path %s: %w", g, resolved.error());
    p.guarded.push_back(*resolved);
  }
  p.rules = rules;
  for (const std::string& f : rules.Files) {
    VEXA_TRY(FilePattern compiled, compile(f));
    p.files.push_back(std::move(compiled));
  }
  for (std::string_view f : kProtected) {
    VEXA_TRY(FilePattern compiled, compile(f));
    p.protect.push_back(std::move(compiled));
  }
  for (const std::string& rule : shellFor(skill, ideaRun)) p.shell.push_back(StripRule(rule));
  for (std::string_view rule : shellDenied()) p.noShell.push_back(StripRule(rule));
  const std::vector<std::string_view> allowed = stationtools::Allowed(bareCommand(skill));
  for (std::string_view rule : skillDenied()) {
    if (rule.substr(0, kVexaTool.size()) != kVexaTool) continue;
    std::string_view tool = rule.substr(kVexaTool.size());
    if (std::find(allowed.begin(), allowed.end(), tool) != allowed.end()) continue;
    p.never.emplace_back(tool);
  }
  return p;
}

Result<std::string> Policy::resolve(const std::string& path) const {
  std::string why = unsafePath(path);
  if (!why.empty()) return Errorf("%q is %s", path, why);
  std::string abs = !path.empty() && path.front() == '/' ? path : root + "/" + path;
  return evalExisting(fsutil::CleanPath(abs));
}

std::string Policy::relative(const std::string& path) const {
  auto abs = resolve(path);
  if (!abs.ok() || !within(root, *abs)) return path;
  return Rel(root, *abs);
}

std::string Policy::refuse(const std::string& path, bool changing) const {
  if (within(root, path)) {
    const std::string rel = Rel(root, path);
    if (const FilePattern* f = matching(files, rel)) return "rules: files " + f->text;
    if (!changing) return "";
    if (const FilePattern* f = matching(protect, rel)) {
      return "a console run does not change " + f->text.substr(1);
    }
    for (const std::string& g : guarded) {
      if (within(g, path)) return "a console run does not change " + relative(g);
    }
    return "";
  }
  if (changing || !within(plugin, path)) return "outside the project folder";
  return "";
}

Result<std::string> Policy::read(const std::string& path, std::optional<int64_t> line,
                                 std::optional<int64_t> limit) const {
  VEXA_TRY(std::string abs, resolve(path));
  std::string why = refuse(abs, false);
  if (!why.empty()) return Errorf("%s is not readable: %s", path, why);
  const std::string& base = within(root, abs) ? root : plugin;
  // Opened without waiting: a FIFO is answered at once as not a file instead of hanging.
  VEXA_TRY(int fd, OpenConfined(base, Rel(base, abs), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return SysError(errno, "stat", abs);
  if (!S_ISREG(st.st_mode)) return Errorf("%s is not a file", path);
  if (st.st_size > kMaxReadBytes) return Errorf("%s is larger than %d bytes", path, kMaxReadBytes);
  std::string content;
  char buf[65536];
  for (;;) {
    size_t want = std::min(sizeof buf, static_cast<size_t>(kMaxReadBytes + 1) - content.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysError(errno, "read", abs);
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
    if (content.size() > static_cast<size_t>(kMaxReadBytes)) {
      return Errorf("%s is larger than %d bytes", path, kMaxReadBytes);
    }
  }
  return Lines(content, line, limit);
}

Result<void> Policy::write(const std::string& path, std::string_view content) const {
  VEXA_TRY(std::string abs, resolve(path));
  std::string why = refuse(abs, true);
  if (!why.empty()) return Errorf("%s is not writable: %s", path, why);
  if (content.size() > kMaxWriteBytes) return Errorf("the content is larger than the limit for a file");
  std::vector<std::string> dirs = text::Split(Rel(root, abs), "/");
  std::string name = dirs.back();
  dirs.pop_back();
  if (name == ".") return SysError(EISDIR, "open", abs);
  VEXA_TRY(fsutil::DirFd folder, FolderBeneath(root, dirs));
  // The new content goes to a temporary file beside the target and is renamed over it, so a
  // failure half-way leaves the old content whole; an existing file keeps its mode.
  mode_t mode = 0644;
  struct stat st {};
  if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
  }
  return fsutil::WriteAtomicAt(folder.get(), name, content, mode, abs, beforeRename);
}

}  // namespace vexa::companion::skills
