// Program folders: paths checked step by step without following links, bounded and strict
// record files, setup versions, removal of a program's files and the program's lock.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "internal/base/timefmt.h"
#include "internal/companion/programs/internal.h"
#include "internal/fsutil/fsutil.h"
#include "internal/yaml/decode.h"
#include "internal/yaml/emit.h"
#include "internal/yaml/parse.h"

namespace vexa::companion::programs {

std::function<Result<void>(const std::string& path)> before_record_write;

LockTiming& lockTiming() {
  static LockTiming t;
  return t;
}

namespace {

std::string Join(std::string a, const std::string& b) {
  if (a.empty() || a.back() != '/') a += '/';
  return fsutil::CleanPath(a + b);
}

Error Linked(const std::string& p) {
  return Refuse(409, "linked-file", Sprintf("%s is a link or not a plain file", p),
                "replace it with a plain file or folder");
}

// The folder holding the last part, opened through the checked parts; ENOENT when one is
// missing and `create` is false.
Result<fsutil::DirFd> Parent(const std::string& root, const std::vector<std::string>& parts,
                             bool create) {
  std::vector<std::string> dirs(parts.begin(), parts.end() - 1);
  auto fd = fsutil::OpenBeneath(root, dirs, create);
  if (!fd.ok() && ErrnoOf(fd.error()) == ELOOP) return Linked(root);
  return fd;
}

}  // namespace

Result<std::string> folder::path(const std::vector<std::string>& parts) const {
  std::string p = path_;
  fsutil::DirFd dir(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  bool gone = dir.get() < 0;
  for (const std::string& part : parts) {
    p = Join(p, part);
    if (gone) continue;
    struct stat st {};
    if (::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
        gone = true;
        continue;
      }
      return SysError(errno, "lstat", p);
    }
    if (S_ISDIR(st.st_mode)) {
      int fd = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return Linked(p);
        return SysError(errno, "open", p);
      }
      dir = fsutil::DirFd(fd);
    } else if (S_ISREG(st.st_mode)) {
      gone = true;  // nothing lies below a file; opening beyond it fails on its own
    } else {
      return Linked(p);
    }
  }
  return p;
}

Result<std::optional<yaml::Node>> folder::readNode(const std::vector<std::string>& parts) const {
  VEXA_TRY(std::string full, path(parts));
  auto dir = Parent(path_, parts, false);
  if (!dir.ok()) {
    if (IsNotExist(dir.error())) return std::optional<yaml::Node>();
    return dir.error();
  }
  auto text = fsutil::ReadFileAt(dir->get(), parts.back(), kRecordLimit, full);
  if (!text.ok()) {
    if (IsNotExist(text.error())) return std::optional<yaml::Node>();
    if (ErrnoOf(text.error()) == ELOOP || ErrnoOf(text.error()) == EINVAL) return Linked(full);
    return text.error();
  }
  if (text->size() > kRecordLimit) {
    return damaged(full, Sprintf("it is larger than %d bytes", static_cast<int64_t>(kRecordLimit)));
  }
  auto root = yaml::Parse(*text, yaml::ParseOptions{.refuse_excessive_aliasing = true});
  if (!root.ok()) return damaged(full, root.error().message());
  yaml::Node node = root->Resolve();
  if (!node || node.IsNull()) return damaged(full, "it is empty");
  return std::optional<yaml::Node>(node);
}

Result<bool> folder::read(const std::function<Result<void>(const yaml::Node&)>& decode,
                          const std::vector<std::string>& parts) const {
  VEXA_TRY(std::optional<yaml::Node> node, readNode(parts));
  if (!node) return false;
  Result<void> r = decode(*node);
  if (!r.ok()) {
    if (RefusalOf(r.error())) return r.error();
    VEXA_TRY(std::string full, path(parts));
    return damaged(full, r.error().message());
  }
  return true;
}

Result<void> folder::write(const yaml::Node& record, const std::vector<std::string>& parts) const {
  VEXA_TRY(std::string text, yaml::Emit(record, yaml::EmitOptions{.indent = 2}));
  return writeText(text, parts);
}

Result<void> folder::writeText(std::string_view text, const std::vector<std::string>& parts) const {
  VEXA_TRY(std::string full, path(parts));
  if (before_record_write) VEXA_CHECK(before_record_write(full));
  VEXA_TRY(fsutil::DirFd dir, Parent(path_, parts, true));
  return fsutil::WriteAtomicAt(dir.get(), parts.back(), text, 0644, full);
}

bool folder::isProgram() const {
  struct stat st {};
  return ::lstat(Join(path_, "program.yaml").c_str(), &st) == 0;
}

// ---- records ----

namespace {

Result<Time> ReadTime(const yaml::Node& n) {
  VEXA_TRY(std::string s, yaml::ReadString(n));
  return ParseRFC3339(s);
}

Result<void> ReadStampInto(yaml::RecordReader& r, Stamp* out) {
  r.String("by", &out->by);
  yaml::Node at = r.Field("at");
  if (at) {
    auto t = ReadTime(at);
    if (!t.ok()) return t.error();
    out->at = *t;
  }
  return Ok();
}

Result<Stamp> ReadStamp(const yaml::Node& n) {
  yaml::RecordReader r(n, "Stamp", true);
  Stamp s;
  VEXA_CHECK(ReadStampInto(r, &s));
  VEXA_CHECK(r.Finish());
  return s;
}

}  // namespace

yaml::Node encodeStamp(yaml::Node m, const Stamp& s) {
  m.Set("by", s.by);
  m.Set("at", FormatRFC3339(s.at));
  return m;
}

Result<void> decodeProgram(const yaml::Node& root, programFile* out) {
  yaml::RecordReader r(root, "programFile", true);
  r.Int("format", &out->format);
  r.String("id", &out->id);
  r.String("state", &out->state);
  for (auto [key, dest] : {std::pair<const char*, std::optional<Stamp>*>{"activated", &out->activated},
                           {"retired", &out->retired}}) {
    yaml::Node n = r.Field(key);
    if (n && !n.IsNull()) {
      auto s = ReadStamp(n);
      if (!s.ok()) return s.error();
      *dest = *s;
    }
  }
  yaml::Node c = r.Field("created");
  if (c && !c.IsNull()) {
    VEXA_TRY(out->created, ReadStamp(c));
  }
  return r.Finish();
}

yaml::Node encodeProgram(const programFile& p) {
  yaml::Node m = yaml::Map();
  m.Set("format", p.format);
  m.Set("id", p.id);
  m.Set("state", p.state);
  encodeStamp(m.Set("created", yaml::Map()), p.created);
  if (p.activated) encodeStamp(m.Set("activated", yaml::Map()), *p.activated);
  if (p.retired) encodeStamp(m.Set("retired", yaml::Map()), *p.retired);
  return m;
}

Result<programFile> folder::program() const {
  programFile p;
  VEXA_TRY(bool found, read([&](const yaml::Node& n) { return decodeProgram(n, &p); }, {"program.yaml"}));
  if (!found) {
    return Refuse(409, "not-a-program", Sprintf("%s no longer holds program.yaml", path_),
                  "open or start the program again");
  }
  if (p.format > 1) {
    return Refuse(409, "format-unsupported",
                  Sprintf("%s is in program format %d; this CLI reads format %d", path_, p.format, 1),
                  "update the vexa CLI");
  }
  if (p.format < 1 || !IsLowerID(p.id) ||
      (p.state != "setting-up" && p.state != "active" && p.state != "retired")) {
    return damaged(Join(path_, "program.yaml"),
                   "it has no format, id or lifecycle state this CLI knows");
  }
  return p;
}

Result<programFile> folder::programAs(const std::string& expected) const {
  VEXA_TRY(programFile p, program());
  if (!expected.empty() && p.id != expected) {
    return Refuse(409, "not-a-program",
                  Sprintf("program '%s' is not where it was registered: %s holds program '%s'",
                          expected, path_, p.id),
                  "forget program '" + expected + "', then open the folder where it is now");
  }
  return p;
}

namespace {

// The names in the folder `parts` below the program folder; none when it does not exist.
Result<std::optional<std::vector<std::string>>> List(const std::string& root,
                                                      const std::vector<std::string>& parts,
                                                      const std::string& shown) {
  std::vector<std::string> withChild = parts;
  withChild.push_back("x");
  auto fd = Parent(root, withChild, false);
  if (!fd.ok()) {
    if (IsNotExist(fd.error())) return std::optional<std::vector<std::string>>();
    return fd.error();
  }
  int dup = ::dup(fd->get());
  DIR* d = dup < 0 ? nullptr : ::fdopendir(dup);
  if (d == nullptr) return SysError(errno, "open", shown);
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  return std::optional<std::vector<std::string>>(std::move(names));
}

}  // namespace

Result<std::vector<Setup>> folder::setups(const programFile& p) const {
  VEXA_TRY(std::string dir, path({"setup"}));
  std::vector<int64_t> numbers;
  auto listed = List(path_, {"setup"}, dir);
  if (!listed.ok()) return damaged(dir, listed.error().message());
  if (!*listed) return damaged(dir, SysError(ENOENT, "open", dir).message());
  for (const std::string& name : **listed) {
    std::string_view v = name;
    if (v.size() <= 5 || v.substr(v.size() - 5) != ".yaml") continue;
    if (auto n = parseVersion(v.substr(0, v.size() - 5))) numbers.push_back(*n);
  }
  std::sort(numbers.begin(), numbers.end());
  if (numbers.size() > static_cast<size_t>(kMaxSetups)) return damaged(dir, tooManySetups());
  for (size_t k = 0; k < numbers.size(); ++k) {
    if (numbers[k] != static_cast<int64_t>(k + 1)) {
      return damaged(dir, Sprintf("setup version %d is missing", static_cast<int64_t>(k + 1)));
    }
  }
  std::vector<Setup> out;
  for (int64_t n : numbers) {
    Setup s;
    std::string file = std::to_string(n) + ".yaml";
    VEXA_TRY(bool found, read([&](const yaml::Node& node) { return decodeSetup(node, &s); }, {"setup", file}));
    if (!found) return damaged(dir, Sprintf("setup version %d is missing", n));
    if (s.version != n) return damaged(Join(dir, file), Sprintf("it says version %d", s.version));
    if (n == 1) s.locked = p.activated;
    out.push_back(std::move(s));
  }
  if (out.empty()) return damaged(dir, "it holds no setup version");
  return out;
}

Result<void> folder::writeSetup(Setup s) const {
  std::string file = std::to_string(s.version) + ".yaml";
  if (s.version == 1) {
    s.locked.reset();
    return write(encodeSetup(s), {"setup", file});
  }
  VEXA_TRY(std::string full, path({"setup", file}));
  struct stat st {};
  if (::lstat(full.c_str(), &st) == 0) {
    return Refuse(409, "busy", Sprintf("setup version %d was written by another change", s.version),
                  "read the program again");
  }
  return write(encodeSetup(s), {"setup", file});
}

Result<bool> folder::setupGone() const {
  VEXA_TRY(std::string full, path({"setup", "1.yaml"}));
  struct stat st {};
  if (::lstat(full.c_str(), &st) == 0) return false;
  if (errno == ENOENT || errno == ENOTDIR) return true;
  return SysError(errno, "lstat", full);
}

Result<void> folder::remove(const std::vector<std::string>& parts) const {
  VEXA_TRY(std::string full, path(parts));
  auto dir = Parent(path_, parts, false);
  if (!dir.ok()) return IsNotExist(dir.error()) ? Ok() : Result<void>(dir.error());
  if (::unlinkat(dir->get(), parts.back().c_str(), 0) != 0 && errno != ENOENT) {
    return SysError(errno, "remove", full);
  }
  return Ok();
}


Result<std::optional<std::vector<std::string>>> folder::list(const std::vector<std::string>& parts) const {
  VEXA_TRY(std::string full, path(parts));
  return List(path_, parts, full);
}

Result<void> folder::removeIfEmpty(const std::string& name) const {
  VEXA_TRY(std::string full, path({name}));
  VEXA_TRY(auto names, List(path_, {name}, full));
  if (!names || !names->empty()) return Ok();
  if (::rmdir(full.c_str()) != 0 && errno != ENOENT) return SysError(errno, "remove", full);
  return Ok();
}

Result<void> folder::removeRecords(const RecordKind& kind) const {
  const std::string name(kind.folder);
  VEXA_TRY(std::string full, path({name}));
  VEXA_TRY(auto names, List(path_, {name}, full));
  if (!names) return Ok();
  for (const std::string& n : *names) {
    size_t dot = n.find('.');
    if (dot == std::string::npos || !IsRecordID(kind, std::string_view(n).substr(0, dot))) continue;
    std::string_view ext = std::string_view(n).substr(dot + 1);
    bool stored = ext == "yaml";
    for (const auto& [_, type] : documentTypes()) stored = stored || ext == type.ext;
    if (!stored) continue;
    VEXA_CHECK(remove({name, n}));
  }
  return Ok();
}

Result<void> folder::removeLocks() const {
  VEXA_CHECK(remove({".locks", ".gitignore"}));
  return removeIfEmpty(".locks");
}

Result<std::string> ensureLocks(const std::string& programFolder) {
  std::string locks = Join(programFolder, ".locks");
  struct stat st {};
  if (::lstat(locks.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      return Refuse(409, "linked-file", Sprintf("%s is not a plain folder", locks),
                    "remove it; the companion keeps its locks there");
    }
  } else if (errno != ENOENT) {
    return SysError(errno, "lstat", locks);
  }
  VEXA_TRY(fsutil::DirFd dir, fsutil::OpenBeneath(programFolder, {".locks"}, true));
  struct stat gi {};
  if (::fstatat(dir.get(), ".gitignore", &gi, AT_SYMLINK_NOFOLLOW) != 0) {
    VEXA_CHECK(fsutil::WriteAtomicAt(dir.get(), ".gitignore", "*\n", 0644, Join(locks, ".gitignore")));
  }
  return locks;
}

Result<void> holdLock(const std::string& lockPath, const std::string& description,
                      const std::function<Result<void>()>& change) {
  const LockTiming& t = lockTiming();
  fsutil::LockPolicy policy{.wait = t.wait, .poll = t.poll, .stale_age = t.stale,
                            .guard_stale_age = t.stale};
  auto lock = fsutil::AcquireLock(lockPath, policy, Context::Background());
  if (!lock.ok()) {
    if (Is(lock.error(), fsutil::kErrLockTimeout)) {
      return Refuse(409, "busy", Sprintf("%s is held by another writer (lock %s)", description, lockPath),
                    "try again");
    }
    return lock.error();
  }
  Result<void> r = Ok();
  {
    // A change that runs longer than the stale age keeps its lock.
    fsutil::Heartbeat beat(*lock, t.refresh);
    r = change();
  }
  Result<void> released = lock->Release();
  if (released.ok()) return r;
  if (r.ok()) return released.error();
  return Error::Make(r.error().message() + "\n" + released.error().message(), &r.error());
}

Result<void> folder::lock(const std::function<Result<void>()>& change) const {
  VEXA_TRY(std::string locks, ensureLocks(path_));
  return holdLock(Join(locks, "program.lock"), "program " + path_, change);
}

}  // namespace vexa::companion::programs
