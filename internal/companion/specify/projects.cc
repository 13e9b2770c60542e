// Making a new idea-stage project from the console: a folder with a four-line project
// descriptor and an empty discovery folder, made in a configured project root or beside the
// console's active system, and registered so that ideas can be started in it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/companion/specify/project_files.h"
#include "internal/companion/specify/text_file.h"
#include "internal/companion/specify/write_rules.h"
#include "internal/fsutil/fsutil.h"
#include "internal/vexaproject/vexaproject.h"

namespace vexa::companion::specify {
namespace projects_impl {

std::string parentOf(const std::string& folder) {
  const std::string clean = fsutil::CleanPath(folder);
  const size_t slash = clean.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : clean.substr(0, slash);
}

bool usableRoot(const std::string& root) {
  struct stat st {};
  return root.starts_with("/") && ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string jsonString(const std::string& s) {
  json::Writer w;
  w.String(s);
  auto text = w.Finish();
  return text.ok() ? *text : "\"\"";
}

// The descriptor of a new project: four lines, each ending in a line feed.
std::string descriptor(const std::string& name, const std::string& date) {
  return "# An idea-stage project, made by the Vexa console. /vexa:setup adds the Vexa SDK scaffolding.\n"
         "name: " + jsonString(name) + "\nstage: idea\ncreated: " + date + "\n";
}

Result<void> makeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return SysError(errno, "mkdir", path);
  return {};
}

}  // namespace projects_impl

bool sharedFolder(const std::string& folder) {
  const std::string clean = fsutil::CleanPath(folder);
  if (projects_impl::parentOf(clean) == clean) return true;
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' && text::EqualFold(clean, fsutil::CleanPath(home));
}

Result<std::pair<std::string, std::string>> workspaceRoot(const std::vector<std::string>& roots,
                                                          const std::string& active) {
  std::vector<std::string> usable;
  for (const std::string& r : roots) {
    if (projects_impl::usableRoot(r)) usable.push_back(r);
  }
  std::string activeParent;
  if (!active.empty()) {
    const std::string parent = projects_impl::parentOf(active);
    if (!sharedFolder(parent)) activeParent = parent;
  }
  if (usable.size() == 1) return std::make_pair(usable[0], std::string("root"));
  if (!activeParent.empty()) return std::make_pair(activeParent, std::string("active-system"));
  if (usable.empty()) {
    return httpError(409,
                     "there is no folder to make the project in: add one to projects.roots, or choose a "
                     "system that is not directly in the home folder");
  }
  return std::make_pair(usable[0], std::string("root"));
}

Result<Value> createProject(API& api, const httpx::Request& r) {
  if (!api.opts.Workspace || !api.opts.Register) return httpError(501, "this companion cannot create a project");
  VEXA_TRY(std::string body, readWriteBody(r));
  std::optional<std::string> rawName, rawDate;
  VEXA_CHECK(decodeBody(body, "{name, date}", {{"name", &rawName}, {"date", &rawDate}}));
  VEXA_TRY(std::string name, recordText("name", rawName.value_or("")));
  const std::string slug = vexaproject::Slug(name);
  if (slug.empty()) return httpError(400, "name needs a letter or a digit");
  std::string date = rawDate.value_or("");
  if (date.empty()) date = today();
  VEXA_CHECK(checkDay("date", date));

  std::lock_guard<WriteLock> lock(api.mu);
  VEXA_TRY(WorkspaceRoots ws, api.opts.Workspace());
  VEXA_TRY(auto where, workspaceRoot(ws.roots, ws.active));
  const std::string folder = fsutil::CleanPath(where.first + "/" + slug);
  const Error exists = httpError(409, Sprintf("%s already exists", folder));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0) return exists;
  // Made without its parents, so that the folder itself is the test that nobody made it first.
  if (auto made = projects_impl::makeFolder(folder); !made.ok()) {
    return ErrnoOf(made.error()) == EEXIST ? exists : made.error();
  }
  auto filled = [&]() -> Result<std::string> {
    VEXA_CHECK(projects_impl::makeFolder(folder + "/.vexa"));
    textFile f;
    f.path = folder + "/.vexa/project.yaml";
    f.root = folder;
    f.lines = text::Split(projects_impl::descriptor(name, date), "\n");
    VEXA_CHECK(f.replaceFile());
    VEXA_CHECK(projects_impl::makeFolder(folder + "/discovery"));
    return api.opts.Register(folder);
  }();
  if (!filled.ok()) {
    // Nothing of a project that could not be made stays behind; the removal never follows a
    // link someone put in the new folder meanwhile.
    (void)fsutil::RemoveAllNoFollow(folder);
    return filled.error();
  }
  if (api.opts.Wrote) api.opts.Wrote(*filled, "Project created", {".vexa/project.yaml"});
  json::Writer w;
  w.BeginObject()
      .Key("id").String(*filled)
      .Key("name").String(name)
      .Key("path").String(folder)
      .Key("stage").String("idea")
      .Key("root").String(where.first)
      .Key("rootFrom").String(where.second)
      .EndObject();
  VEXA_TRY(std::string text, w.Finish());
  return created(std::move(text));
}

}  // namespace vexa::companion::specify
