// Appending to the record's write journal and reading it back from a mark. Lines are appended
// whole with one write to a file opened for appending, as the console's own journal does, so
// that writers in several processes never interleave within a line.
#include "internal/record/store/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "internal/base/format.h"
#include "internal/base/hash.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"
#include "internal/debuglog/debuglog.h"
#include "internal/fsutil/fsutil.h"
#include "internal/record/store/places.h"

namespace vexa::record::store {
namespace journal_impl {

constexpr std::string_view kJournalName = "record-writes.jsonl";
constexpr std::string_view kAsideName = "record-writes.1.jsonl";

// The project and the project-relative path of a path under one of the journalled folders.
bool Split(const std::string& path, std::string& project, std::string& rel) {
  std::string abs = path;
  if (abs.empty() || abs[0] != '/') {
    char buf[4096];
    if (::getcwd(buf, sizeof buf) == nullptr) return false;
    abs = std::string(buf) + "/" + abs;
  }
  abs = fsutil::CleanPath(abs);
  size_t best = std::string::npos;
  for (std::string_view folder : {"/.vexa/record/", "/.vexa/governance/", "/.vexa/approvals/"}) {
    size_t at = abs.rfind(folder);
    if (at != std::string::npos && abs.size() > at + folder.size() &&
        (best == std::string::npos || at > best)) {
      best = at;
    }
  }
  if (best == std::string::npos) return false;
  project = best == 0 ? "/" : abs.substr(0, best);
  rel = abs.substr(best + 1);
  return true;
}

Result<void> Append(const std::string& project, const std::string& line) {
  VEXA_TRY(std::string file, LocalFile(project, kJournalName));
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && st.st_size > kJournalRotateBytes) {
    VEXA_TRY(std::string aside, LocalFile(project, kAsideName));
    if (::rename(file.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
      return SysError(errno, "rename", file + " " + aside);
    }
  }
  return fsutil::AppendFile(file, line, 0600);
}

}  // namespace journal_impl

void note(const std::string& path, std::string_view state) {
  std::string project, rel;
  if (!journal_impl::Split(path, project, rel)) return;
  json::Writer w;
  w.BeginObject().Key("path").String(rel).Key("state").String(state).EndObject();
  auto line = w.Finish();
  Result<void> r = line.ok() ? journal_impl::Append(project, *line + "\n") : Result<void>(line.error());
  if (!r.ok()) debuglog::DebugLog("record journal: the write of %s is not noted: %v", rel, r.error());
}

void noteWrite(const std::string& path, std::string_view bytes) {
  note(path, Sprintf("%d %s", bytes.size(), Sha256Hex(bytes)));
}

void noteRemoved(const std::string& path) { note(path, ""); }

int64_t MarkWrites(const std::string& root) {
  auto file = LocalFile(root, journal_impl::kJournalName);
  if (!file.ok()) return -1;
  struct stat st {};
  if (::stat(file->c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
  return static_cast<int64_t>(st.st_size);
}

Writes WritesSince(const std::string& root, int64_t mark) {
  Writes out;
  if (mark < 0) return out;
  auto file = LocalFile(root, journal_impl::kJournalName);
  if (!file.ok()) return out;
  int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No journal: nothing was written since a mark taken before it existed.
    out.complete = errno == ENOENT && mark == 0;
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < mark || st.st_size - mark > kJournalReadBytes) {
    ::close(fd);
    return out;
  }
  std::string data(static_cast<size_t>(st.st_size - mark), '\0');
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::pread(fd, data.data() + got, data.size() - got, mark + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got < data.size()) return out;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    auto doc = json::Parse(std::string_view(data).substr(start, end - start));
    start = end + 1;
    if (!doc.ok() || !doc->is_object()) continue;
    auto p = doc->find("path");
    auto s = doc->find("state");
    if (p == doc->end() || !p->is_string() || s == doc->end() || !s->is_string()) continue;
    out.states[p->get<std::string>()] = s->get<std::string>();
  }
  out.complete = true;
  return out;
}

}  // namespace vexa::record::store
