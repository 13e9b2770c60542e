// The specification folders of the "sdd" toolset: every feature folder under `specs/` with
// the documents it holds, and the next numbered folder created with its `spec.md`.
//
// The create tool writes into a project the agent may have cloned from anyone, so it never
// writes through a link: the checks refuse a link at `specs/` or at the feature folder with a
// message the agent can act on, and the writes themselves go through descriptors opened without
// following links (the folder made with mkdirat, `spec.md` created exclusively), so a link
// slipped in after the checks makes the write fail instead of landing elsewhere.
#include <dirent.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "internal/base/format.h"
#include "internal/fsutil/fsutil.h"
#include "internal/mcp/tools/declarations.h"
#include "internal/mcp/tools/local_common.h"
#include "internal/mcp/tools/sdd.h"
#include "internal/record/store/places.h"
#include "internal/sdd/instructions.h"

namespace vexa::mcp::tools {

namespace sdd_specs_impl {

using local_impl::Dump;
using local_impl::Int;
using local_impl::Str;

// True when the path can be examined (links followed) and is not a folder.
bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// True when the path can be examined (links followed) and is a folder.
bool dirExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folders directly inside `dir` (a link is not one), sorted by name; none when `dir` does
// not exist, the error of opening it otherwise.
Result<std::vector<std::string>> featureFolders(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return std::vector<std::string>{};
    return SysError(errno, "open", dir);
  }
  std::vector<std::string> out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (folder) out.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// The number a feature folder's name starts with: the part before the first "-", when it is a
// non-empty run of decimal digits that fits.
std::optional<int64_t> folderNumber(std::string_view name) {
  std::string_view head = name.substr(0, name.find('-'));
  if (head.empty() || !std::all_of(head.begin(), head.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int64_t n = 0;
  auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), n);
  if (ec != std::errc() || end != head.data() + head.size()) return std::nullopt;
  return n;
}

struct Document {
  const char* name;  // as listed in available_docs
  const char* flag;  // its has_* member
  bool folder;
};
constexpr Document kDocuments[] = {
    {"spec.md", "has_spec", false},         {"plan.md", "has_plan", false},
    {"tasks.md", "has_tasks", false},       {"research.md", "has_research", false},
    {"data-model.md", "has_data_model", false}, {"quickstart.md", "has_quickstart", false},
    {"contracts/", "has_contracts", true},  {"checklists/", "has_checklists", true},
};

json::Any featureEntry(const std::string& specs, const std::string& name) {
  std::string dir = specs + "/" + name;
  json::Any entry = json::Any::Object();
  entry.members["name"] = Str(name);
  entry.members["feature_dir"] = Str(dir);
  json::Any docs = json::Any::Array();
  for (const Document& doc : kDocuments) {
    std::string file(doc.name);
    if (doc.folder) file.pop_back();
    bool present = doc.folder ? dirExists(dir + "/" + file) : fileExists(dir + "/" + file);
    entry.members[doc.flag] = json::Any::Bool(present);
    if (present) docs.items.push_back(Str(doc.name));
  }
  entry.members["available_docs"] = std::move(docs);
  if (fileExists(dir + "/spec.md")) entry.members["feature_spec"] = Str(dir + "/spec.md");
  return entry;
}

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A link at `path` (or an entry that is no file, folder or link at all) is refused; a missing
// path passes.
bool isLink(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISLNK(st.st_mode);
}

struct Created {
  std::string feature_dir, spec_file, branch_name, short_name;
  int64_t number = 0;
};

ToolResult createdAnswer(const Created& c, std::string_view status) {
  json::Any out = json::Any::Object();
  out.members["status"] = Str(std::string(status));
  out.members["feature_dir"] = Str(c.feature_dir);
  out.members["spec_file"] = Str(c.spec_file);
  out.members["branch_name"] = Str(c.branch_name);
  out.members["number"] = Int(c.number);
  out.members["short_name"] = Str(c.short_name);
  return TextResult(Dump(out));
}

Result<void> writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError(errno, "write", "spec.md");
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

}  // namespace sdd_specs_impl

namespace sdd_impl {

Result<ToolResult> handleSDDListSpecs(const CallContext&, const CallToolRequest& req) {
  using namespace sdd_specs_impl;
  auto abs = local_impl::AbsDir(GetString(req, "directory", "."));
  if (!abs.ok()) return ErrorResult(Sprintf("invalid directory: %v", abs.error()));
  std::string specs = *abs + "/specs";
  json::Any list = json::Any::Array();
  auto names = featureFolders(specs);
  if (!names.ok()) return ErrorResult(Sprintf("reading specs directory: %v", names.error()));
  for (const std::string& name : *names) list.items.push_back(featureEntry(specs, name));
  json::Any out = json::Any::Object();
  out.members["total"] = Int(static_cast<int64_t>(list.items.size()));
  out.members["specs"] = std::move(list);
  out.members["specs_dir"] = Str(specs);
  return TextResult(Dump(out));
}

Result<ToolResult> handleSDDCreateSpec(const CallContext&, const CallToolRequest& req) {
  using namespace sdd_specs_impl;
  std::string given = GetString(req, "directory", ".");
  auto feature = RequireString(req, "feature_name");
  if (!feature.ok()) return ErrorResult(feature.error().message());
  if (InConsoleRun() && !record::store::SameFolder(given, ".")) {
    return ErrorResult(
        "console-run: a command the console started creates specs only in its project's root; leave directory out");
  }
  auto abs = local_impl::AbsDir(given);
  if (!abs.ok()) return ErrorResult(Sprintf("invalid directory: %v", abs.error()));
  const std::string& project = *abs;
  const std::string specs = project + "/specs";

  int64_t next = 1;
  if (auto names = featureFolders(specs); names.ok()) {
    for (const std::string& name : *names) {
      if (auto n = folderNumber(name); n && *n >= next) next = *n + 1;
    }
  }
  std::string number = Sprintf("%03d", next);
  std::string shortName = *feature;
  std::string digits, rest;
  if (RE2::FullMatch(*feature, specNumber(), &digits, &rest) && digits == number) shortName = rest;

  Created c;
  c.branch_name = number + "-" + shortName;
  c.number = next;
  c.short_name = shortName;
  c.feature_dir = fsutil::CleanPath(specs + "/" + c.branch_name);
  c.spec_file = c.feature_dir + "/spec.md";
  if (shortName.find_first_of("/\\:") != std::string::npos || parentOf(c.feature_dir) != specs ||
      !fsutil::Within(specs, c.feature_dir)) {
    return ErrorResult(Sprintf("feature_name must be one path segment, such as user-auth, not %s", shortName));
  }
  for (const std::string& path : {specs, c.feature_dir}) {
    if (isLink(path)) {
      return ErrorResult(Sprintf("%s is a link; vexa_sdd_create_spec writes only into folders of the project", path));
    }
  }
  struct stat st {};
  if (::lstat(c.feature_dir.c_str(), &st) == 0) return createdAnswer(c, "already_exists");

  auto specsDir = fsutil::OpenBeneath(project, {"specs"}, true);
  if (!specsDir.ok()) return ErrorResult(Sprintf("creating feature directory: %v", specsDir.error()));
  if (::mkdirat(specsDir->get(), c.branch_name.c_str(), 0755) != 0) {
    // Made by someone else since the test above: it exists, as the answer says.
    if (errno == EEXIST) return createdAnswer(c, "already_exists");
    return ErrorResult(Sprintf("creating feature directory: %v", SysError(errno, "mkdir", c.feature_dir)));
  }
  fsutil::DirFd featureDir(
      ::openat(specsDir->get(), c.branch_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (featureDir.get() < 0) {
    return ErrorResult(Sprintf("creating feature directory: %v", SysError(errno, "open", c.feature_dir)));
  }
  auto text = sdd::LoadTemplate(project, "spec");
  if (!text.ok()) return ErrorResult(Sprintf("loading spec template: %v", text.error()));
  int fd = ::openat(featureDir.get(), "spec.md", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return ErrorResult(Sprintf("writing spec.md: %v", SysError(errno, "open", c.spec_file)));
  Result<void> wrote = writeAll(fd, *text);
  if (::close(fd) != 0 && wrote.ok()) wrote = SysError(errno, "close", c.spec_file);
  if (!wrote.ok()) return ErrorResult(Sprintf("writing spec.md: %v", wrote.error()));
  return createdAnswer(c, "created");
}

}  // namespace sdd_impl
}  // namespace vexa::mcp::tools
