// The task progress of a system: the ticked and all task boxes of each spec folder's tasks.md,
// with when each spec last changed. What cannot be read is left out, so it never fails.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/companion/specify/project_files.h"
#include "internal/fsutil/fsutil.h"
#include "internal/records/specs.h"

namespace vexa::companion::specify {
namespace tasks_impl {

std::vector<std::string> sortedNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::chrono::system_clock::time_point modified(const struct stat& st) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

void optionalString(json::Writer& w, const std::optional<std::string>& v) {
  if (v) {
    w.String(*v);
  } else {
    w.Null();
  }
}

}  // namespace tasks_impl

TaskProgress taskProgress(const std::string& system, const std::string& root) {
  TaskProgress out;
  out.System = system;
  const std::string specs = root + "/specs";
  for (const std::string& name : tasks_impl::sortedNames(specs)) {
    const std::string folder = specs + "/" + name;
    struct stat st {};
    // A spec folder reached through a link counts.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    SpecTask t;
    t.Spec = name;
    std::optional<std::chrono::system_clock::time_point> at;
    struct stat fst {};
    if (::stat((folder + "/spec.md").c_str(), &fst) == 0) {
      t.SpecPath = "specs/" + name + "/spec.md";
      at = tasks_impl::modified(fst);
    }
    // Opened without waiting, so a FIFO in its place is passed over rather than read.
    auto tasks = fsutil::ReadRegularFile(folder + "/tasks.md", std::numeric_limits<size_t>::max() - 1);
    if (tasks.ok()) {
      t.TasksPath = "specs/" + name + "/tasks.md";
      const records::TaskCount count = records::CountTasks(*tasks);
      t.Done = count.done;
      t.Total = count.total;
      if (::stat((folder + "/tasks.md").c_str(), &fst) == 0) at = tasks_impl::modified(fst);
    }
    if (!t.SpecPath && !t.TasksPath) continue;
    if (at) t.UpdatedAt = FormatRFC3339(std::chrono::floor<std::chrono::seconds>(*at));
    out.Done += t.Done;
    out.Total += t.Total;
    out.Specs.push_back(std::move(t));
  }
  return out;
}

void WriteJSON(json::Writer& w, const TaskProgress& v) {
  w.BeginObject().Key("system").String(v.System).Key("specs").BeginArray();
  for (const SpecTask& t : v.Specs) {
    w.BeginObject().Key("spec").String(t.Spec).Key("specPath");
    tasks_impl::optionalString(w, t.SpecPath);
    w.Key("tasksPath");
    tasks_impl::optionalString(w, t.TasksPath);
    w.Key("done").Int(t.Done).Key("total").Int(t.Total).Key("updatedAt");
    tasks_impl::optionalString(w, t.UpdatedAt);
    w.EndObject();
  }
  w.EndArray().Key("done").Int(v.Done).Key("total").Int(v.Total).EndObject();
}

}  // namespace vexa::companion::specify
