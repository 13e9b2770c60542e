// The run folder, its locks, the appends with their numbers and caps, and the readers.
#include "internal/discovery/runlog/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::discovery::runlog {
namespace log_impl {

constexpr size_t kTail = 32768;
constexpr size_t kLineBuffer = 32768;
constexpr size_t kPageBytes = 256 * 1024;
constexpr auto kReadBound = std::chrono::seconds(5);

// Open-file-description locks on the first byte: they belong to the open file, not to the
// process, so a process that holds a run still sees its own lock as held, and they go when
// the file is closed or its holder dies.
// Returns 1 when taken, 0 when another holds it, or an error.
Result<int> LockByte(int fd, bool wait) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 1;
    if (errno == EINTR) continue;
    if (!wait && (errno == EAGAIN || errno == EACCES)) return 0;
    return SysError(errno, "lock");
  }
}

void UnlockByte(int fd) {
  struct flock fl = {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  (void)::fcntl(fd, F_OFD_SETLK, &fl);
}

Result<int> OpenFile(const std::string& path, int flags, mode_t mode = 0644) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return SysError(errno, "open", path);
  return fd;
}

Result<void> WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError(errno, "write", path);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The number of the last event and whether the file ends in a newline.
Result<std::pair<int64_t, bool>> LastSeq(int fd, int64_t size) {
  if (size == 0) return std::make_pair(int64_t{0}, true);
  size_t n = static_cast<size_t>(std::min<int64_t>(size, kTail));
  std::string tail(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, tail.data() + got, n - got, size - static_cast<int64_t>(n) + got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return SysError(errno, "read", "events.jsonl");
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  tail.resize(got);
  bool newline = !tail.empty() && tail.back() == '\n';
  std::string_view rest(tail);
  if (newline) rest.remove_suffix(1);
  while (true) {
    size_t cut = rest.rfind('\n');
    std::string_view piece = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    auto doc = json::Parse(piece);
    if (doc.ok() && doc->is_object()) {
      auto s = doc->find("seq");
      if (s != doc->end() && s->is_number_integer() && s->get<int64_t>() > 0) {
        return std::make_pair(s->get<int64_t>(), newline);
      }
    }
    if (cut == std::string_view::npos) break;
    rest = rest.substr(0, cut);
  }
  if (static_cast<int64_t>(n) >= size) return std::make_pair(int64_t{0}, newline);
  return Errorf("no event in the last %d bytes of the event file parses", kTail);
}

// Whether the writer of the run folder is gone: its lock file exists and is free.
bool WriterGone(const std::string& folder) {
  int fd = ::open((folder + "/writer.lock").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  auto taken = LockByte(fd, false);
  bool gone = taken.ok() && *taken == 1;
  if (gone) UnlockByte(fd);
  ::close(fd);
  return gone;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace log_impl

Result<std::string> RunFolder(const std::string& root, std::string_view id) {
  if (!RunID(id)) return Errorf("run %q is not a run id", id);
  return root + "/.vexa/discovery/runs/" + std::string(id);
}

Result<std::unique_ptr<RunLog>> OpenRunLog(const std::string& root, std::string_view id) {
  VEXA_TRY(std::string folder, RunFolder(root, id));
  for (const std::string& dir :
       {root + "/.vexa", root + "/.vexa/discovery", root + "/.vexa/discovery/runs", folder}) {
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return SysError(errno, "mkdir", dir);
  }
  std::string ignore = folder + "/.gitignore";
  VEXA_TRY(int fd, log_impl::OpenFile(ignore, O_WRONLY | O_CREAT | O_TRUNC));
  log_impl::Fd closer{fd};
  VEXA_CHECK(log_impl::WriteAll(fd, "*\n", ignore));
  return std::unique_ptr<RunLog>(new RunLog(std::string(id), folder));
}

RunLog::~RunLog() {
  if (writer_fd_ >= 0) ::close(writer_fd_);
}

Result<void> RunLog::Hold() {
  std::string path = folder_ + "/writer.lock";
  VEXA_TRY(int fd, log_impl::OpenFile(path, O_RDWR | O_CREAT));
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto taken = log_impl::LockByte(fd, false);
    if (!taken.ok()) {
      ::close(fd);
      return taken.error();
    }
    if (*taken == 1) {
      writer_fd_ = fd;
      return {};
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(2)) {
      ::close(fd);
      return Errorf("run %s already has a writer", id_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Result<void> RunLog::Append(Event& event) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string lock_path = folder_ + "/events.lock";
  VEXA_TRY(int lfd, log_impl::OpenFile(lock_path, O_RDWR | O_CREAT));
  log_impl::Fd lock_closer{lfd};
  VEXA_TRY(int taken, log_impl::LockByte(lfd, true));
  (void)taken;
  struct Unlock {
    int fd;
    ~Unlock() { log_impl::UnlockByte(fd); }
  } unlock{lfd};

  std::string path = folder_ + "/events.jsonl";
  VEXA_TRY(int fd, log_impl::OpenFile(path, O_RDWR | O_APPEND | O_CREAT));
  log_impl::Fd closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return SysError(errno, "stat", path);
  const int64_t size = st.st_size;
  const std::string kind = event.head.kind;
  const bool lasting = kind == kKindEnd || kind == kKindStopped;
  if (size >= kFullSize && !lasting) return kErrLogFull;
  if (size >= kQuietSize && (kind == kKindProgress || kind == kKindHeartbeat)) return {};
  VEXA_TRY(auto last, log_impl::LastSeq(fd, size));
  event.stamp(last.first + 1, FormatRFC3339Nano(std::chrono::system_clock::now()), id_);
  VEXA_CHECK(event.Validate());
  VEXA_TRY(std::string line, event.Encode());
  if (line.size() > kMaxEventLine) {
    return Errorf("event line is %d bytes, over the %d-byte limit", line.size(), kMaxEventLine);
  }
  std::string out;
  if (!last.second) out.push_back('\n');
  out += line;
  out.push_back('\n');
  return log_impl::WriteAll(fd, out, path);
}

Result<void> RunLog::Finish() {
  std::string ended = folder_ + "/ended";
  std::optional<Error> err;
  auto fd = log_impl::OpenFile(ended, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd.ok()) {
    ::close(*fd);
  } else {
    err = fd.error();
  }
  if (writer_fd_ >= 0) {
    log_impl::UnlockByte(writer_fd_);
    ::close(writer_fd_);
    writer_fd_ = -1;
  }
  if (err) return *err;
  return {};
}

Result<void> RequestStop(const std::string& root, std::string_view id, std::string_view probe,
                         std::chrono::system_clock::time_point at) {
  if (!probe.empty() && !EventProbeName(probe)) return Errorf("%q is not a probe name", probe);
  VEXA_TRY(std::string folder, RunFolder(root, id));
  json::Writer w;
  w.BeginObject().Key("probe").String(probe).Key("at").String(FormatRFC3339Nano(at)).EndObject();
  VEXA_TRY(std::string line, w.Finish());
  line.push_back('\n');
  std::string path = folder + "/stops.jsonl";
  VEXA_TRY(int fd, log_impl::OpenFile(path, O_WRONLY | O_APPEND | O_CREAT));
  log_impl::Fd closer{fd};
  return log_impl::WriteAll(fd, line, path);
}

void WriteRunPage(json::Writer& w, const RunPage& page) {
  w.BeginObject().Key("run").String(page.run).Key("events").BeginArray();
  for (const std::string& e : page.events) w.Raw(e);
  w.EndArray().Key("nextAfter").Int(page.nextAfter).Key("cut");
  if (page.cut.empty()) {
    w.Null();
  } else {
    w.String(page.cut);
  }
  w.Key("skipped").Int(page.skipped).Key("ended").Bool(page.ended);
  if (!page.endReason.empty()) w.Key("endReason").String(page.endReason);
  w.EndObject();
}

Result<RunScan> scanRun(const std::string& root, std::string_view id, int64_t after,
                        int64_t limit) {
  VEXA_TRY(std::string folder, RunFolder(root, id));
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return SysError(errno, "stat", folder);
  RunScan scan;
  scan.page.run = std::string(id);
  scan.page.nextAfter = after;
  std::string path = folder + "/events.jsonl";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) return SysError(errno, "open", path);
  if (fd >= 0) {
    log_impl::Fd closer{fd};
    const auto start = std::chrono::steady_clock::now();
    size_t page_bytes = 0;
    std::string line;
    bool overlong = false;
    std::string buf(log_impl::kLineBuffer, '\0');
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return SysError(errno, "read", path);
      }
      if (n == 0) break;
      std::string_view chunk(buf.data(), static_cast<size_t>(n));
      while (!chunk.empty()) {
        size_t nl = chunk.find('\n');
        std::string_view piece = nl == std::string_view::npos ? chunk : chunk.substr(0, nl);
        if (!overlong) {
          line.append(piece);
          // A line that, with its newline, does not fit the reader's buffer is never used.
          if (line.size() >= log_impl::kLineBuffer) {
            overlong = true;
            line.clear();
          }
        }
        if (nl == std::string_view::npos) break;
        chunk.remove_prefix(nl + 1);
        // One whole line.
        if (std::chrono::steady_clock::now() - start > log_impl::kReadBound) return kErrRunReadSlow;
        if (overlong) {
          ++scan.page.skipped;
          overlong = false;
          continue;
        }
        auto decoded = DecodeEvent(line);
        if (!decoded.ok()) {
          ++scan.page.skipped;
          line.clear();
          continue;
        }
        const EventHeader h = (*decoded)->Head();
        if (h.kind == kKindEnd && !h.probe.empty()) scan.ended.insert(h.probe);
        if (h.kind == kKindStart) scan.started.insert(h.probe);
        if (h.seq > after && scan.page.cut.empty()) {
          if (limit > 0 && static_cast<int64_t>(scan.page.events.size()) >= limit) {
            scan.page.cut = "rows";
          } else if (page_bytes + line.size() > log_impl::kPageBytes) {
            scan.page.cut = "bytes";
          } else {
            page_bytes += line.size();
            scan.page.events.push_back(line);
            scan.page.nextAfter = h.seq;
          }
        }
        line.clear();
      }
    }
  }
  if (log_impl::Exists(folder + "/ended")) {
    scan.page.ended = true;
    scan.page.endReason = "finished";
  } else if (log_impl::WriterGone(folder)) {
    scan.page.ended = true;
    scan.page.endReason = log_impl::Exists(folder + "/ended") ? "finished" : "process gone";
  }
  return scan;
}

Result<ProbeState> RunProbeState(const std::string& root, std::string_view id) {
  VEXA_TRY(RunScan scan, scanRun(root, id, 0, 0));
  return ProbeState{std::move(scan.started), std::move(scan.ended), scan.page.ended};
}

}  // namespace vexa::discovery::runlog
