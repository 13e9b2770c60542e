// Folder listings and field lookups.
#include "internal/companion/specify/listing.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "internal/base/unicode.h"

namespace vexa::companion::specify {

Result<std::vector<FolderEntry>> listFolder(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return SysError(errno, "open", dir);
  std::vector<FolderEntry> out;
  const int fd = ::dirfd(d);
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      ::closedir(d);
      return SysError(err, "lstat", dir + "/" + name);
    }
    out.push_back(FolderEntry{std::move(name), S_ISDIR(st.st_mode), S_ISREG(st.st_mode)});
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return SysError(err, "readdir", dir);
  std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return out;
}

bool markdownName(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && text::ToLowerUnicode(name.substr(dot)) == ".md";
}

std::string fieldValue(const records::Fields& fields, std::string_view label) {
  auto it = fields.find(std::string(label));
  return it == fields.end() ? std::string() : it->second;
}

}  // namespace vexa::companion::specify
