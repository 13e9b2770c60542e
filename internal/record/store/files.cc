// Writing whole files and entries, and reading entries without following links.
#include "internal/record/store/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <map>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"
#include "internal/fsutil/fsutil.h"
#include "internal/record/store/journal.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"

namespace vexa::record::store {
namespace files_impl {

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string Join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

// Opens `name` in the folder `dirfd` as a folder, never through a link. A missing folder gives
// -1 with ok; a link or non-folder there is refused.
Result<Fd> OpenSubdir(int dirfd, const std::string& name, const std::string& root,
                      const std::string& shown) {
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return Fd(fd);
  if (errno == ENOENT) return Fd();
  if (errno == ELOOP || errno == ENOTDIR) return linkedFile(root, shown);
  return SysError(errno, "open", shown);
}

// The idea's folder under the project, each folder below the root opened without following
// links. An empty descriptor when the folder does not exist.
Result<Fd> OpenIdeaDir(const std::string& root, std::string_view id) {
  Fd cur(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cur.fd < 0) {
    if (errno == ENOENT) return Fd();
    return SysError(errno, "open", root);
  }
  std::string shown = root;
  for (const std::string& part : {std::string(".vexa"), std::string("record"), std::string(id)}) {
    shown = Join(shown, part);
    VEXA_TRY(Fd next, OpenSubdir(cur.fd, part, root, shown));
    if (next.fd < 0) return Fd();
    cur = std::move(next);
  }
  return cur;
}

// A run store folder (outside the project): its last element must not be a link.
Result<Fd> OpenStoreDir(const std::string& root, const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return Fd(fd);
  if (errno == ENOENT) return Fd();
  if (errno == ELOOP || errno == ENOTDIR) return linkedFile(root, dir);
  return SysError(errno, "open", dir);
}

// The whole content of the plain file `name` in `dirfd`; a link or special file is refused.
Result<std::string> ReadPlain(int dirfd, const std::string& name, const std::string& root,
                              const std::string& shown) {
  Fd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.fd < 0) {
    if (errno == ELOOP) return linkedFile(root, shown);
    return SysError(errno, "open", shown);
  }
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return SysError(errno, "stat", shown);
  if (!S_ISREG(st.st_mode)) return linkedFile(root, shown);
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysError(errno, "read", shown);
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::atomic<uint32_t> counter{0};

// The meta of a run store folder names this run and this idea.
bool OpenRunOf(const std::string& dir, const std::string& run, std::string_view id) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) return false;
  auto meta = ReadPlain(fd.fd, "meta.json", dir, Join(dir, "meta.json"));
  if (!meta.ok()) return false;
  auto doc = json::Parse(*meta);
  if (!doc.ok() || !doc->is_object()) return false;
  auto r = doc->find("run");
  auto i = doc->find("idea");
  if (r == doc->end() || !r->is_string() || i == doc->end() || !i->is_string()) return false;
  std::string idea = i->get<std::string>();
  return r->get<std::string>() == run && reID(idea) && idea == id;
}

// The schema an entry names, if it names one.
std::optional<std::string> SchemaOf(std::string_view bytes) {
  if (bytes.find("\"schema\"") == std::string_view::npos) return std::nullopt;
  auto doc = json::Parse(bytes);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  auto s = doc->find("schema");
  if (s == doc->end() || !s->is_string()) return std::nullopt;
  return s->get<std::string>();
}

}  // namespace files_impl

Result<void> writeFile(const std::string& path, std::string_view bytes) {
  VEXA_CHECK(fsutil::WriteAtomic(path, bytes, 0644, ".tmp-"));
  noteWrite(path, bytes);
  return Ok();
}

Result<void> writeFileAt(int dirfd, const std::string& name, const std::string& path, std::string_view bytes) {
  VEXA_CHECK(fsutil::WriteAtomicAt(dirfd, name, bytes, 0644, path));
  noteWrite(path, bytes);
  return Ok();
}

Result<void> writeJSON(const std::string& path, std::string_view json) {
  json::Writer w(json::Pretty());
  w.Raw(json);
  VEXA_TRY(std::string text, w.Finish());
  return writeFile(path, text + "\n");
}

Result<std::string> entryName(std::string_view key, std::chrono::system_clock::time_point t) {
  unsigned char rnd[2];
  ssize_t n;
  do {
    n = ::getrandom(rnd, sizeof rnd, 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof rnd)) return SysError(n < 0 ? errno : EIO, "getrandom");
  std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm {};
  ::gmtime_r(&secs, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  uint32_t count = files_impl::counter.fetch_add(1) & 0xff;
  return Sprintf("%s%s-%013x%02x%02x%02x.json", key, stamp, micros, count, static_cast<unsigned>(rnd[0]), static_cast<unsigned>(rnd[1]));
}

Result<void> appendEntryIn(const std::string& folder, std::string_view key,
                           std::chrono::system_clock::time_point t, std::string_view json) {
  VEXA_TRY(std::string name, entryName(key, t));
  json::Writer w;
  w.Raw(json);
  VEXA_TRY(std::string text, w.Finish());
  return writeFile(files_impl::Join(folder, name), text + "\n");
}

std::vector<std::string> layers(const std::string& root, std::string_view id) {
  std::vector<std::string> out = {ideaDir(root, id)};
  auto runs = LocalFile(root, "runs");
  if (!runs.ok()) return out;
  DIR* d = ::opendir(runs->c_str());
  if (d == nullptr) return out;
  std::vector<std::string> found;
  while (struct dirent* e = ::readdir(d)) {
    std::string run = e->d_name;
    if (!reID(run)) continue;
    std::string dir = files_impl::Join(*runs, run);
    if (files_impl::OpenRunOf(dir, run, id)) found.push_back(dir);
  }
  ::closedir(d);
  std::sort(found.begin(), found.end());
  out.insert(out.end(), found.begin(), found.end());
  return out;
}

Result<void> readEntries(const std::string& root, std::string_view id, std::string_view key,
                         const EntryStep& step) {
  VEXA_CHECK(checkIdeaName(id));
  std::vector<std::string> dirs = layers(root, id);
  std::vector<files_impl::Fd> open;
  std::map<std::string, size_t> names;  // entry name → index into `open`/`dirs`
  for (size_t i = 0; i < dirs.size(); ++i) {
    Result<files_impl::Fd> fd = i == 0 ? files_impl::OpenIdeaDir(root, id)
                                       : files_impl::OpenStoreDir(root, dirs[i]);
    if (!fd.ok()) return fd.error();
    open.push_back(std::move(*fd));
    if (open.back().fd < 0) continue;
    int listfd = ::dup(open.back().fd);
    if (listfd < 0) return SysError(errno, "open", dirs[i]);
    DIR* d = ::fdopendir(listfd);
    if (d == nullptr) {
      ::close(listfd);
      return SysError(errno, "open", dirs[i]);
    }
    std::optional<Error> err;
    while (struct dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name.size() < key.size() || name.substr(0, key.size()) != key ||
          name.size() < 5 || name.substr(name.size() - 5) != ".json") {
        continue;
      }
      struct stat st {};
      if (::fstatat(open.back().fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = SysError(errno, "stat", files_impl::Join(dirs[i], name));
        break;
      }
      if (S_ISDIR(st.st_mode)) continue;
      if (!S_ISREG(st.st_mode)) {
        err = linkedFile(root, files_impl::Join(dirs[i], name));
        break;
      }
      names.emplace(std::string(name), i);
    }
    ::closedir(d);
    if (err) return *err;
  }
  for (const auto& [name, i] : names) {
    VEXA_TRY(std::string bytes,
             files_impl::ReadPlain(open[i].fd, name, root, files_impl::Join(dirs[i], name)));
    if (auto schema = files_impl::SchemaOf(bytes);
        schema && *schema != "vexa.idea/v1" && *schema != "vexa.receipt/v1") {
      return Errorf("%s has the schema %q, which this vexa CLI does not read; update the vexa CLI",
                    name, *schema);
    }
    Result<void> r = step(name, bytes);
    if (!r.ok()) return Errorf("%s: %w", name, r.error());
  }
  return Ok();
}

Result<std::string> readProjectFile(const std::string& root, const std::string& path) {
  std::string base = fsutil::CleanPath(root);
  std::string full = fsutil::CleanPath(!path.empty() && path[0] == '/' ? path : base + "/" + path);
  if (full == base || !fsutil::Within(base, full)) {
    return Refuse(400, "", Sprintf("%s is not a file inside the project", path));
  }
  std::string rel = base == "/" ? full.substr(1) : full.substr(base.size() + 1);
  files_impl::Fd cur(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cur.fd < 0) return SysError(errno, "open", root);
  std::string shown = base;
  size_t start = 0;
  for (size_t slash; (slash = rel.find('/', start)) != std::string::npos; start = slash + 1) {
    std::string part = rel.substr(start, slash - start);
    shown = files_impl::Join(shown, part);
    VEXA_TRY(files_impl::Fd next, files_impl::OpenSubdir(cur.fd, part, root, shown));
    if (next.fd < 0) return SysError(ENOENT, "open", shown);
    cur = std::move(next);
  }
  return files_impl::ReadPlain(cur.fd, rel.substr(start), root, full);
}

Result<std::string> readPlainFile(const std::string& root, const std::string& path) {
  return files_impl::ReadPlain(AT_FDCWD, path, root, path);
}

Result<void> removeTree(const std::string& folder) {
  return fsutil::RemoveAllNoFollow(folder);
}

Result<std::vector<Event>> readEvents(const std::string& root, std::string_view id,
                                      std::string_view key) {
  std::vector<Event> out;
  VEXA_CHECK(readEntries(root, id, key, [&](std::string_view, std::string_view bytes) -> Result<void> {
    VEXA_TRY(Event e, decodeEvent(bytes));
    out.push_back(std::move(e));
    return Ok();
  }));
  return out;
}

}  // namespace vexa::record::store
