// The governance folder store: confinement, bounded reads, the staged swap and the fetch record.
#include "internal/governance/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "internal/base/format.h"
#include "internal/base/hash.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"
#include "internal/fsutil/fsutil.h"
#include "internal/record/store/journal.h"
#include "internal/record/store/places.h"

namespace vexa::governance {

// An open folder that the moves of a swap rename within.
struct FolderHandle {
  int fd = -1;
  std::string path;
  FolderHandle() = default;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  ~FolderHandle() {
    if (fd >= 0) ::close(fd);
  }
};

namespace store_impl {

constexpr std::string_view kRecordName = "governance-fetch.json";

std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The folders of `rel` (relative to the governance folder, without its file), in order.
std::vector<std::string> Segments(std::string_view rel) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) break;
    if (slash > start) out.emplace_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// Opens the folder of `path` (inside the governance folder `dir`) one element at a time from
// the governance folder's own descriptor, never following a link; missing folders are made
// (0755) when `create` says so, else their absence is the system's not-found error.
Result<std::shared_ptr<FolderHandle>> OpenParent(const std::string& dir, const std::string& path, bool create) {
  auto h = std::make_shared<FolderHandle>();
  h->path = dir;
  h->fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (h->fd < 0) return SysError(errno, "open", dir);
  std::string rel = path.substr(dir.size() + 1);
  for (const std::string& seg : Segments(rel)) {
    std::string next = h->path + "/" + seg;
    int fd = ::openat(h->fd, seg.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(h->fd, seg.c_str(), 0755) != 0 && errno != EEXIST) return SysError(errno, "mkdir", next);
      fd = ::openat(h->fd, seg.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      if (errno == ELOOP || errno == ENOTDIR) return Errorf("%s is a link within the governance folder", next);
      return SysError(errno, "open", next);
    }
    ::close(h->fd);
    h->fd = fd;
    h->path = next;
  }
  return h;
}

// Reads an open file up to `limit` bytes, refusing more.
Result<std::string> ReadOpen(int fd, const std::string& path, int64_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return SysError(errno, "stat", path);
  if (!S_ISREG(st.st_mode)) return Errorf("%s is not a plain file", path);
  std::string out;
  char buf[65536];
  for (;;) {
    int64_t want = std::min<int64_t>(sizeof buf, limit + 1 - static_cast<int64_t>(out.size()));
    if (want <= 0) break;
    ssize_t n = ::read(fd, buf, static_cast<size_t>(want));
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError(errno, "read", path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  if (static_cast<int64_t>(out.size()) > limit) return Errorf("%s is larger than %d bytes", path, limit);
  return out;
}

Result<std::string> OpenAndRead(int dirfd, const std::string& name, const std::string& path, int64_t limit) {
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return Errorf("%s is a link, which is not followed", path);
    return SysError(errno, "open", path);
  }
  auto out = ReadOpen(fd, path, limit);
  ::close(fd);
  return out;
}

std::string RandomPart() {
  static const char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 12; ++i) out.push_back(kHex[rd() % 16]);
  return out;
}

// A new ".fetch-" file in the folder holding `content` with `mode`; its name.
Result<std::string> writeTemp(const FolderHandle& folder, std::string_view content, mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    std::string name = ".fetch-" + RandomPart();
    std::string path = folder.path + "/" + name;
    int fd = ::openat(folder.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 10) continue;
      return SysError(errno, "create", path);
    }
    auto fail = [&](int e, const char* op) -> Error {
      ::close(fd);
      ::unlinkat(folder.fd, name.c_str(), 0);
      return SysError(e, op, path);
    };
    size_t done = 0;
    while (done < content.size()) {
      ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno, "write");
      }
      done += static_cast<size_t>(n);
    }
    if (::fchmod(fd, mode) != 0) return fail(errno, "chmod");
    if (::close(fd) != 0) {
      int e = errno;
      ::unlinkat(folder.fd, name.c_str(), 0);
      return SysError(e, "close", path);
    }
    return name;
  }
}

// One change ready to be swapped in.
struct Staged {
  move m;
  std::shared_ptr<FolderHandle> folder;  // null: a removal whose folder does not exist
  std::string tmp;                        // the temporary file's name in the folder, or ""
};

void RemoveTemps(const std::vector<Staged>& staged) {
  for (const Staged& s : staged) {
    if (!s.tmp.empty() && s.folder) ::unlinkat(s.folder->fd, s.tmp.c_str(), 0);
  }
}

// Moves the previous file aside and the new one in; records the move in `out` as soon as it
// changed anything.
Result<void> Step(Staged& s, swap& out) {
  if (!s.folder) return Ok();
  const std::string base = Base(s.m.dest);
  struct stat st {};
  bool existed = ::fstatat(s.folder->fd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!existed && errno != ENOENT) return SysError(errno, "lstat", s.m.dest);
  if (existed) {
    std::string aside = base + ".prev";
    if (::renameat(s.folder->fd, base.c_str(), s.folder->fd, aside.c_str()) != 0) {
      Error e = SysError(errno, "rename", s.m.dest);
      return Errorf("moving %s aside: %w", s.m.dest, e);
    }
    s.m.backup = s.m.dest + ".prev";
  }
  if (!existed && !s.m.body) return Ok();
  out.moves.push_back(s.m);
  out.folders.push_back(s.folder);
  if (!s.tmp.empty()) {
    if (::renameat(s.folder->fd, s.tmp.c_str(), s.folder->fd, base.c_str()) != 0) {
      Error e = SysError(errno, "rename", s.m.dest);
      return Errorf("placing %s: %w", s.m.dest, e);
    }
    s.tmp.clear();
    out.moves.back().placed = true;
  }
  return Ok();
}

Result<std::string> RecordPath(const std::string& project) {
  return record::store::LocalFile(project, kRecordName);
}

}  // namespace store_impl

std::string absolutePath(const std::string& path) {
  std::error_code ec;
  std::string abs = std::filesystem::absolute(path, ec).string();
  return fsutil::CleanPath(ec ? path : abs);
}

std::string Dir(const std::string& project) { return project + "/.vexa/governance"; }

bool within(const std::string& base, const std::string& target) { return fsutil::Within(base, target); }

Result<void> refuseLinks(const std::string& project) {
  VEXA_TRY(std::string resolved, fsutil::ResolveLinks(project));
  for (const std::string& path : {project + "/.vexa", Dir(project)}) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return SysError(errno, "lstat", path);
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
      return Errorf("%s is a link; the governance folder must be a folder in the project", path);
    }
    VEXA_TRY(std::string real, fsutil::ResolveLinks(path));
    if (!within(resolved, real)) {
      return Errorf("%s resolves outside the project; the governance folder must be a folder in the project", path);
    }
  }
  return Ok();
}

Result<std::string> confine(const std::string& dir, std::string_view name) {
  if (name.find('\\') != std::string_view::npos) {
    return Errorf("%s has a backslash, which is refused on every system", name);
  }
  const std::string folder = fsutil::CleanPath(dir);
  std::string path = fsutil::CleanPath(folder + "/" + std::string(name));
  if (path == folder || !within(folder, path)) return Errorf("%s is outside the governance folder", name);
  for (std::string p = store_impl::Parent(path); p != folder && within(folder, p); p = store_impl::Parent(p)) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return SysError(errno, "lstat", p);
    }
    if (!S_ISDIR(st.st_mode)) return Errorf("%s is a link within the governance folder", p);
  }
  VEXA_TRY(std::string real_folder, fsutil::ResolveLinks(folder));
  for (std::string p = store_impl::Parent(path);; p = store_impl::Parent(p)) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) {
      VEXA_TRY(std::string real, fsutil::ResolveLinks(p));
      if (!within(real_folder, real)) return Errorf("%s resolves outside the governance folder", name);
      break;
    }
    if (p == "/" || p == ".") return Errorf("%s has no folder above it", name);
  }
  return path;
}

Result<std::string> readBounded(const std::string& path, int64_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return Errorf("%s is a link, which is not followed", path);
    return SysError(errno, "open", path);
  }
  auto out = store_impl::ReadOpen(fd, path, limit);
  ::close(fd);
  return out;
}

Result<std::string> readGoverned(const std::string& project, std::string_view name, int64_t limit) {
  const std::string dir = fsutil::CleanPath(Dir(project));
  VEXA_TRY(std::string path, confine(dir, name));
  VEXA_TRY(auto folder, store_impl::OpenParent(dir, path, false));
  return store_impl::OpenAndRead(folder->fd, store_impl::Base(path), path, limit);
}

Result<void> atomicWrite(const std::string& path, std::string_view content, mode_t mode) {
  const std::string parent = store_impl::Parent(path);
  VEXA_CHECK(fsutil::MkdirAll(parent, 0755));
  FolderHandle folder;
  folder.path = parent;
  folder.fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.fd < 0) return SysError(errno, "open", parent);
  VEXA_TRY(std::string tmp, store_impl::writeTemp(folder, content, mode));
  std::string base = store_impl::Base(path);
  if (::renameat(folder.fd, tmp.c_str(), folder.fd, base.c_str()) != 0) {
    Error e = SysError(errno, "rename", path);
    ::unlinkat(folder.fd, tmp.c_str(), 0);
    return e;
  }
  return Ok();
}

std::string digest(std::string_view bytes) { return Sha256Hex(bytes); }

Result<swap> apply(const std::string& dir, const std::vector<change>& changes) {
  const std::string folder = fsutil::CleanPath(dir);
  std::vector<store_impl::Staged> staged;
  for (const change& c : changes) {
    store_impl::Staged s;
    auto fail = [&](const Error& e) -> Error {
      store_impl::RemoveTemps(staged);
      return e;
    };
    auto path = confine(folder, c.rel);
    if (!path.ok()) return fail(path.error());
    s.m.dest = *path;
    s.m.body = c.body;
    auto handle = store_impl::OpenParent(folder, *path, c.body.has_value());
    if (!handle.ok()) {
      if (c.body || !IsNotExist(handle.error())) return fail(handle.error());
    } else {
      s.folder = *handle;
    }
    if (c.body) {
      auto tmp = store_impl::writeTemp(*s.folder, *c.body, c.mode);
      if (!tmp.ok()) return fail(tmp.error());
      s.tmp = *tmp;
    }
    staged.push_back(std::move(s));
  }
  swap out;
  for (store_impl::Staged& s : staged) {
    if (auto ok = store_impl::Step(s, out); !ok.ok()) {
      undo(out);
      store_impl::RemoveTemps(staged);
      return ok.error();
    }
  }
  return out;
}

void undo(const swap& s) {
  for (size_t i = s.moves.size(); i-- > 0;) {
    const move& m = s.moves[i];
    const FolderHandle& f = *s.folders[i];
    std::string base = store_impl::Base(m.dest);
    if (m.placed) ::unlinkat(f.fd, base.c_str(), 0);
    if (!m.backup.empty()) ::renameat(f.fd, (base + ".prev").c_str(), f.fd, base.c_str());
  }
}

void finish(const swap& s) {
  for (size_t i = 0; i < s.moves.size(); ++i) {
    const move& m = s.moves[i];
    if (!m.backup.empty()) ::unlinkat(s.folders[i]->fd, (store_impl::Base(m.dest) + ".prev").c_str(), 0);
    if (m.placed && m.body) {
      record::store::noteWrite(m.dest, *m.body);
    } else if (!m.body) {
      record::store::note(m.dest, "");
    }
  }
}

Result<std::string> encodeRecord(const fetchRecord& r) {
  json::Writer w(json::Pretty());
  w.BeginObject();
  w.Key("source").String(r.Source);
  w.Key("fetched_at").String(r.FetchedAt);
  w.Key("policy").String(r.Policy);
  w.Key("programs").BeginObject();
  for (const auto& [name, sum] : r.Programs) w.Key(name).String(sum);
  w.EndObject();
  w.Key("probes").BeginArray();
  for (const std::string& p : r.Probes) w.String(p);
  w.EndArray();
  w.EndObject();
  return w.Finish();
}

Result<std::optional<fetchRecord>> readRecord(const std::string& project) {
  VEXA_TRY(std::string path, store_impl::RecordPath(project));
  auto text = fsutil::ReadFile(path);
  if (!text.ok()) {
    if (IsNotExist(text.error())) return std::optional<fetchRecord>();
    return text.error();
  }
  auto unreadable = [](std::string_view why) {
    return Errorf("the record of the company policy fetch is unreadable: %w", Error(std::string(why)));
  };
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return unreadable("it is not JSON");
  if (!doc.is_object()) return unreadable("it is not a JSON object");
  fetchRecord r;
  auto text_of = [&](const char* key, std::string* out) -> bool {
    if (!doc.contains(key) || doc[key].is_null()) return true;
    if (!doc[key].is_string()) return false;
    *out = doc[key].get<std::string>();
    return true;
  };
  if (!text_of("source", &r.Source) || !text_of("fetched_at", &r.FetchedAt) || !text_of("policy", &r.Policy)) {
    return unreadable("a member is not a string");
  }
  if (doc.contains("programs") && !doc["programs"].is_null()) {
    if (!doc["programs"].is_object()) return unreadable("\"programs\" is not an object");
    for (const auto& [name, sum] : doc["programs"].items()) {
      if (!sum.is_string()) return unreadable("a program's digest is not a string");
      r.Programs[name] = sum.get<std::string>();
    }
  }
  if (doc.contains("probes") && !doc["probes"].is_null()) {
    if (!doc["probes"].is_array()) return unreadable("\"probes\" is not a list");
    for (const auto& p : doc["probes"]) {
      if (!p.is_string()) return unreadable("a probe name is not a string");
      r.Probes.push_back(p.get<std::string>());
    }
  }
  return std::optional<fetchRecord>(std::move(r));
}

Result<void> writeRecord(const std::string& project, const fetchRecord& r) {
  VEXA_TRY(std::string path, store_impl::RecordPath(project));
  VEXA_TRY(std::string text, encodeRecord(r));
  return atomicWrite(path, text, 0644);
}

Result<std::string> resolveExisting(const std::string& path) {
  const std::string abs = absolutePath(path);
  std::string rest;
  for (std::string p = abs;; p = store_impl::Parent(p)) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) {
      VEXA_TRY(std::string real, fsutil::ResolveLinks(p));
      return rest.empty() ? real : fsutil::CleanPath(real + "/" + rest);
    }
    if (p == "/") return abs;
    std::string base = store_impl::Base(p);
    rest = rest.empty() ? base : base + "/" + rest;
  }
}

Result<bool> resolvedWithin(const std::string& base, const std::string& target) {
  VEXA_TRY(std::string b, resolveExisting(base));
  VEXA_TRY(std::string t, resolveExisting(target));
  return within(b, t);
}

Result<void> refuseRecordInProject(const std::string& project) {
  VEXA_TRY(std::string path, store_impl::RecordPath(project));
  VEXA_TRY(bool inside, resolvedWithin(project, path));
  if (inside) {
    return Error(
        "VEXA_LOCAL_DIR is inside this project, so the record of the company policy fetch can be written by "
        "anything that can write the project; set it outside the project to run company probes");
  }
  return Ok();
}

}  // namespace vexa::governance
