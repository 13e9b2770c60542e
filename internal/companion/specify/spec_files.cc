// The spec and document listings and the text of one project file. A file is read through a
// descriptor opened below the resolved folder one name at a time without following links, so
// a folder swapped for a link after the checks cannot lead the read elsewhere, and a FIFO or
// device answers at once instead of holding the request.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/companion/specify/discovery.h"
#include "internal/companion/specify/project_files.h"
#include "internal/companion/specify/read_views.h"
#include "internal/discovery/model/source.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::specify {
namespace files_impl {

std::string lowerExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : text::ToLower(name.substr(dot));
}

std::string lastElement(const std::string& path) {
  std::string p = fsutil::CleanPath(path);
  const size_t slash = p.rfind('/');
  return slash == std::string::npos || p == "/" ? p : p.substr(slash + 1);
}

Result<Value> jsonValue(json::Writer& w) {
  VEXA_TRY(std::string text, w.Finish());
  return value(std::move(text));
}

// The read failures that mean there is no such regular file to serve.
bool noFile(const Error& err) {
  const int e = ErrnoOf(err);
  return Is(err, fsutil::kErrNotRegular) || e == ENOENT || e == ELOOP || e == ENOTDIR || e == ENXIO;
}

}  // namespace files_impl

Result<Value> listSpecs(const std::string& root) {
  VEXA_TRY(DiscoveryData d, loadDiscovery(root));
  SpecViews views(d);
  json::Writer w;
  w.BeginObject().Key("specs").BeginArray();
  for (const SpecData& s : d.specs) WriteJSON(w, views.specSummary(s));
  w.EndArray().EndObject();
  return files_impl::jsonValue(w);
}

Result<std::vector<std::string>> listDocs(const std::string& root) {
  const std::string docs = root + "/docs";
  std::vector<std::string> files;
  struct stat st {};
  if (::lstat(docs.c_str(), &st) != 0) {
    if (errno == ENOENT) return files;
    return SysError(errno, "lstat", docs);
  }
  discovery::model::TreeWalk walk;
  walk.stop_on_error = true;
  walk.enter = [](const std::string&, const std::string& name) { return !name.starts_with("."); };
  walk.other = [&](const std::string& path, const std::string& name) -> Result<void> {
    struct stat fst {};
    const std::string ext = files_impl::lowerExtension(name);
    if (ext != ".md" && ext != ".html") return {};
    if (::lstat(path.c_str(), &fst) != 0 || !S_ISREG(fst.st_mode)) return {};
    files.push_back(discovery::model::RelativeSlash(docs, path));
    return {};
  };
  VEXA_CHECK(discovery::model::WalkTree(docs, walk));
  std::sort(files.begin(), files.end());
  return files;
}

Result<Value> docsList(const API& api, const std::string& project, const std::string& root) {
  VEXA_TRY(std::vector<std::string> files, listDocs(root));
  std::pair<std::string, std::string> run{"none", ""};
  if (api.opts.DocsRun) run = api.opts.DocsRun(project);
  json::Writer w;
  w.BeginObject().Key("files").BeginArray();
  for (const std::string& f : files) w.String(f);
  w.EndArray().Key("state").String(run.first).Key("at").String(run.second).EndObject();
  return files_impl::jsonValue(w);
}

Result<Value> readText(const std::string& base, const std::string& rel) {
  const std::string name = files_impl::lastElement(base);
  const std::string clean = fsutil::CleanPath(rel);
  const Error outside = httpError(400, Sprintf("path must be a file inside %s", name));
  if (rel.empty() || clean.starts_with("/") || clean == ".." || clean.starts_with("../")) return outside;
  auto resolvedBase = fsutil::ResolveLinks(base);
  if (!resolvedBase.ok()) return httpError(404, Sprintf("no %s folder", name));
  const Error missing = httpError(404, Sprintf("no file %s", rel));
  auto resolved = fsutil::ResolveLinks(base + "/" + clean);
  if (!resolved.ok()) return missing;
  if (*resolved == *resolvedBase || !fsutil::Within(*resolvedBase, *resolved)) return outside;

  std::vector<std::string> names = text::Split(discovery::model::RelativeSlash(*resolvedBase, *resolved), "/");
  const std::string last = names.back();
  names.pop_back();
  auto folder = fsutil::OpenBeneath(*resolvedBase, names, false);
  if (!folder.ok()) return files_impl::noFile(folder.error()) ? missing : folder.error();
  auto content = fsutil::ReadRegularAt(folder->get(), last, kMaxTextFile, *resolved);
  if (!content.ok()) return files_impl::noFile(content.error()) ? missing : content.error();
  if (content->size() > kMaxTextFile) {
    return httpError(413, Sprintf("%s is larger than %d bytes", rel, static_cast<int>(kMaxTextFile)));
  }
  json::Writer w;
  w.BeginObject().Key("path").String(clean).Key("text").String(*content).EndObject();
  return files_impl::jsonValue(w);
}

}  // namespace vexa::companion::specify
