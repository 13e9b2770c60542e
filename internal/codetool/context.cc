// The SDK context: its download, its safe unpacking into the project, and the context folder's
// backup while it is replaced.
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "internal/base/format.h"
#include "internal/client/tlstrust/tlstrust.h"
#include "internal/codetool/codetool.h"
#include "internal/codetool/http.h"
#include "internal/curlshim/zip_reader.h"
#include "internal/curlx/curlx.h"
#include "internal/fsutil/fsutil.h"
#include "internal/sdd/resources.h"
#include "internal/sdd/shown.h"

namespace vexa::codetool {
namespace context_impl {

// The archive is documentation of a few megabytes, held in memory whole; these bounds keep a
// broken or hostile server from filling memory or the disk.
constexpr int64_t kMaxArchive = int64_t{256} << 20;
constexpr int64_t kMaxEntry = int64_t{256} << 20;
constexpr int64_t kMaxUnpacked = int64_t{1} << 30;
constexpr int64_t kMaxEntries = 100000;
// Backup names tried before giving up.
constexpr int kMaxBackupNames = 10000;
// A folder on the way to an entry is a symbolic link.
inline constexpr ErrorId kErrLinkOnWay{"symbolic link on the way"};

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> Elements(std::string_view rel) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    std::string_view part = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!part.empty()) out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Opens (making what is missing, 0755) the folder `names` below `base` without passing through
// a link; a link on the way is named in the error.
Result<fsutil::DirFd> OpenFolder(const std::string& base, const std::vector<std::string>& names) {
  auto dir = fsutil::OpenBeneath(base, names, true);
  if (dir.ok()) return dir;
  // A link in place of a folder fails to open as one (ELOOP or ENOTDIR): name it.
  if (int e = ErrnoOf(dir.error()); e == ELOOP || e == ENOTDIR) {
    std::string at = base;
    for (const std::string& n : names) {
      at += "/" + n;
      struct stat st {};
      if (::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Error::Make(Sprintf("%s is a symbolic link", at), nullptr, &kErrLinkOnWay);
    }
  }
  return dir.error();
}

bool IsFolderEntry(zip_t* za, zip_uint64_t index, const std::string& name) {
  if (name.ends_with("/")) return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attrs = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attrs) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  return ((attrs >> 16) & S_IFMT) == S_IFDIR;
}

}  // namespace context_impl

Error contextDownloadError(const std::string& address, const Error& err) {
  return Error::Make(
      Sprintf("error downloading Vexa AI Context: %s", sdd::FailureReason(address, client::tlstrust::Explain(err))),
      &err);
}

Result<void> downloadVexaAIContext(const std::string& context_dir) {
  return downloadVexaAIContext(context_dir, config::GetSystemConfig());
}

Result<void> downloadVexaAIContext(const std::string& context_dir, const config::SystemConfig& settings) {
  if (!settings.ContextEnabled()) return Ok();
  const std::string& address = settings.ContextURL;
  curlx::Request req = http_impl::DocumentRequest(address);
  req.max_body = context_impl::kMaxArchive;
  req.keep_partial = true;
  auto resp = curlx::Do(Context::Background(), req);
  if (!resp.ok()) return contextDownloadError(address, resp.error());
  if (resp->status != 200) return Errorf("error downloading Vexa AI Context: received status code %d", resp->status);
  const std::string dir = fsutil::CleanPath(context_dir);
  if (auto made = fsutil::MkdirAll(context_impl::ParentOf(dir), 0755); !made.ok()) {
    return Errorf("error creating context target directory '%s': %v", dir, made.error());
  }
  if (auto made = context_impl::OpenFolder(context_impl::ParentOf(dir), {context_impl::BaseOf(dir)}); !made.ok()) {
    return Errorf("error creating context target directory '%s': %v", dir, made.error());
  }
  if (resp->body_error) {
    return Errorf("error reading Vexa AI Context data: %v", Error(sdd::FailureReason(address, *resp->body_error)));
  }
  if (resp->truncated) {
    return Errorf("error reading Vexa AI Context data: %v",
                  Errorf("the archive is larger than %d bytes", context_impl::kMaxArchive));
  }
  if (auto unpacked = downloadAndExtractVexaJavaContextCommand(dir, resp->body); !unpacked.ok()) {
    return Errorf("error downloading Vexa AI Context: %v", unpacked.error());
  }
  sdd::SaveResourceMeta(context_impl::ParentOf(dir), sdd::kResourceContext, resp->header, address);
  return Ok();
}

Result<void> downloadAndExtractVexaJavaContextCommand(const std::string& target, std::string_view archive) {
  using context_impl::kMaxEntries;
  auto opened = zipshim::MemoryArchive::Open(archive);
  if (!opened.ok()) return Errorf("failed to create zip reader: %w", opened.error());
  const zipshim::MemoryArchive& za = *opened;
  int64_t count = za.size();
  if (count > kMaxEntries) {
    return Errorf("failed to create zip reader: %w", Errorf("archive has more than %d entries", kMaxEntries));
  }

  const std::string clean_target = fsutil::CleanPath(target);
  const std::string base = context_impl::ParentOf(clean_target);
  const std::string top = context_impl::BaseOf(clean_target);
  int64_t unpacked = 0;
  for (int64_t i = 0; i < count; ++i) {
    std::string name = za.Name(i);
    auto fail = [&](const Error& e) { return Errorf("error extracting file %s: %w", name, e); };
    std::string dest = target + "/" + name;
    std::string clean = fsutil::CleanPath(dest);
    // Only paths strictly below the folder: absolute names, names that climb out and a name
    // that is the folder itself are refused.
    if (name.starts_with("/") || !clean.starts_with(clean_target + "/")) {
      return fail(Errorf("illegal file path: %s", dest));
    }
    std::vector<std::string> names = {top};
    for (std::string& part : context_impl::Elements(clean.substr(clean_target.size() + 1))) {
      names.push_back(std::move(part));
    }
    std::string file_name = names.back();
    names.pop_back();
    auto parent = context_impl::OpenFolder(base, names);
    if (!parent.ok()) {
      if (Is(parent.error(), context_impl::kErrLinkOnWay)) return fail(parent.error());
      return fail(Errorf("failed to create directory %s: %w", dest, parent.error()));
    }
    if (context_impl::IsFolderEntry(za.get(), static_cast<zip_uint64_t>(i), name)) continue;
    // Each entry, and all of them together, stay within their bounds (at least a byte of room,
    // since no bound at all is written 0).
    int64_t room = std::max<int64_t>(1, std::min(context_impl::kMaxEntry, context_impl::kMaxUnpacked - unpacked));
    auto read = za.Read(i, name, room);
    if (!read.ok()) return fail(read.error());
    const std::string& content = *read;
    unpacked += static_cast<int64_t>(content.size());
    // Written through a new file renamed into place inside the folder opened above, so that a
    // link left at the destination is replaced rather than followed. Links in the archive are
    // written as plain files holding their stored text.
    auto wrote = fsutil::WriteAtomicAt(parent->get(), file_name, content, 0644, clean);
    if (!wrote.ok()) return fail(Errorf("failed to write file %s: %w", clean, wrote.error()));
  }
  return Ok();
}

bool isValidDirName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  return true;
}

std::string formatAndCleanDirectory(const std::string& dir) {
  return formatAndCleanDirectory(dir, config::GetSystemConfig());
}

std::string formatAndCleanDirectory(const std::string& dir, const config::SystemConfig& settings) {
  return fsutil::CleanPath(fsutil::CleanPath(dir) + "/" + settings.ContextSubDir);
}

Result<std::string> backupName(const std::string& path) {
  auto free = [](const std::string& name) {
    struct stat st {};
    return ::lstat(name.c_str(), &st) != 0 && errno == ENOENT;
  };
  std::string name = path + ".bak";
  if (free(name)) return name;
  for (int i = 1; i <= context_impl::kMaxBackupNames; ++i) {
    name = Sprintf("%s.bak_%d", path, i);
    if (free(name)) return name;
  }
  return Errorf("no free backup name for %s", path);
}

Result<std::string> cleanContextDirectory(const std::string& context_dir) {
  struct stat st {};
  if (::lstat(context_dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::string();
    return Errorf("failed to backup context directory: %w", SysError(errno, "lstat", context_dir));
  }
  auto name = backupName(context_dir);
  if (!name.ok()) return Errorf("failed to backup context directory: %w", name.error());
  if (::rename(context_dir.c_str(), name->c_str()) != 0) {
    return Errorf("failed to backup context directory: %w", SysError(errno, "rename", context_dir));
  }
  return *name;
}

}  // namespace vexa::codetool
