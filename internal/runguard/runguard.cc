#include "internal/runguard/runguard.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <map>
#include <utility>

#include "internal/base/format.h"
#include "internal/fsutil/fsutil.h"
#include "internal/stationtools/stationtools.h"

namespace vexa::runguard {
namespace runguard_impl {

Seams& seams() {
  static Seams s;
  return s;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The slash commands in the order of their stations.
constexpr std::array<std::string_view, 12> kSlashCommands{
    "/vexa:discover", "/vexa:specify", "/vexa:clarify", "/vexa:plan",    "/vexa:tasks", "/vexa:implement",
    "/vexa:converge", "/vexa:analyze", "/vexa:review",  "/vexa:conform", "/vexa:ship",  "/vexa:deploy"};

// The environment that would point a deploy at another target.
constexpr std::array<const char*, 5> kTargetEnv{"VEXA_PROJECT", "PELMO_PROJECT", "VEXA_ORGANIZATION",
                                                "PELMO_ORGANIZATION", "VEXA_API_HOST"};

std::string_view formPath(std::string_view form) {
  size_t at = form.find(" --");
  return at == std::string_view::npos ? form : form.substr(0, at);
}

// The forms a run of `command` may use beyond the every-run forms.
std::vector<std::string_view> ownForms(std::string_view command) {
  if (command.starts_with("/")) command.remove_prefix(1);
  std::vector<std::string_view> out;
  if (command.empty()) return out;
  if (auto shell = stationtools::Shell(command)) out.assign(shell->begin(), shell->end());
  return out;
}

bool shellForm(std::string_view path, std::string_view command) {
  for (std::string_view f : stationtools::ShellEvery()) {
    if (namedBy(f, path)) return true;
  }
  for (std::string_view f : ownForms(command)) {
    if (namedBy(f, path)) return true;
  }
  return false;
}

struct Guarded {
  std::string project;
  OpenRun run;
};

using CheckFunc = bool (*)(const Invocation&, const std::vector<std::string>&, const Guarded&);

bool anyCall(const Invocation&, const std::vector<std::string>&, const Guarded&) { return true; }

bool changed(const Invocation& cmd, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (cmd.HasFlag(n) && cmd.Changed(n)) return true;
  }
  return false;
}

bool onlyFlags(const Invocation& cmd, std::initializer_list<std::string_view> allowed) {
  for (const std::string& set : cmd.SetLocalFlags()) {
    bool ok = false;
    for (std::string_view a : allowed) ok = ok || set == a;
    if (!ok) return false;
  }
  return true;
}

bool modeQuery(const Invocation& cmd, const std::vector<std::string>& args, const Guarded&) {
  return args.empty() && !cmd.Value("allows").empty() && onlyFlags(cmd, {"allows", "idea"});
}

bool probesHelp(const Invocation& cmd, const std::vector<std::string>&, const Guarded&) {
  return changed(cmd, {"help"});
}

bool ownDeploy(const Invocation& cmd, const std::vector<std::string>& args, const Guarded& g) {
  if (g.run.service.empty() || args.empty() || args[0] != g.run.service) return false;
  if (changed(cmd, {"project", "owner", "organization", "context", "config", "host"})) return false;
  for (const char* name : kTargetEnv) {
    if (!env(name).empty()) return false;
  }
  return true;
}

bool sameFolder(const std::string& a, const std::string& b) {
  auto ra = fsutil::ResolveLinks(a);
  auto rb = fsutil::ResolveLinks(b);
  return ra.ok() && rb.ok() && *ra == *rb;
}

bool ownFolder(const Invocation&, const std::vector<std::string>& args, const Guarded& g) {
  return sameFolder(args.empty() ? "." : args[0], g.project);
}

bool ownService(const Invocation&, const std::vector<std::string>& args, const Guarded& g) {
  return args.size() == 1 && !g.run.service.empty() && args[0] == g.run.service;
}

const std::map<std::string_view, CheckFunc>& guardChecks() {
  static const std::map<std::string_view, CheckFunc> table{
      {"specify run start", anyCall},
      {"specify run close", anyCall},
      {"specify run task start", anyCall},
      {"specify run task tick", anyCall},
      {"specify run task raise", anyCall},
      {"specify idea show", anyCall},
      {"specify idea next", anyCall},
      {"specify status", anyCall},
      {"specify conform", anyCall},
      {"specify ship", anyCall},
      {"local status", anyCall},
      {"local services list", anyCall},
      {"specify mode", modeQuery},
      {"specify probes", probesHelp},
      {"services deploy", ownDeploy},
      {"local services run", ownFolder},
      {"local services stop", ownService},
  };
  return table;
}

bool allowedInRun(const Invocation& cmd, const std::string& path, const std::vector<std::string>& args,
                  const Guarded& g) {
  if (path == "mcp serve") return true;
  auto row = guardChecks().find(path);
  if (row == guardChecks().end()) return false;
  if (!shellForm(path, g.run.command)) return false;
  return row->second(cmd, args, g);
}

bool foldersInside(const Invocation& cmd, const std::string& project) {
  if (changed(cmd, {"dir"}) && !insideProject(project, cmd.Value("dir"))) return false;
  for (std::string_view f : {"config", "cache-file"}) {
    if (changed(cmd, {f}) && !fileInsideProject(project, cmd.Value(f))) return false;
  }
  return true;
}

}  // namespace runguard_impl

void Install(Seams s) { runguard_impl::seams() = std::move(s); }

bool InConsoleRun() {
  return !runguard_impl::env("VEXA_RUN_ID").empty() || !runguard_impl::env("VEXA_CONSOLE_STARTED").empty();
}

bool namedBy(std::string_view form, std::string_view path) {
  std::string_view p = runguard_impl::formPath(form);
  return path == p || (path.starts_with(p) && path.size() > p.size() && path[p.size()] == ' ');
}

std::vector<std::string> reservedBy(std::string_view path) {
  std::vector<std::string> out;
  for (std::string_view slash : runguard_impl::kSlashCommands) {
    for (std::string_view f : runguard_impl::ownForms(slash)) {
      if (namedBy(f, path)) {
        out.emplace_back(slash);
        break;
      }
    }
  }
  return out;
}

bool insideProject(const std::string& project, const std::string& path) {
  auto p = fsutil::ResolveLinks(project);
  auto q = fsutil::ResolveLinks(path);
  return p.ok() && q.ok() && fsutil::Within(*p, *q);
}

bool fileInsideProject(const std::string& project, const std::string& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) {
    size_t slash = file.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    return insideProject(project, dir);
  }
  return insideProject(project, file);
}

namespace runguard_impl {

// The run's own service, or the reason a call that names another (or this run has none) is
// refused.
std::string ownService(const std::optional<std::string>& service) {
  std::string own = env("VEXA_RUN_SERVICE");
  if (!own.empty() && service && *service == own) return "";
  return "a console run acts only on its own service, " +
         (own.empty() ? std::string("and this run has none: its start commit's pom.xml names no artifactId") : own);
}

std::string ownTarget(std::string_view tool, const std::function<bool(std::string_view)>& present,
                      const std::optional<std::string>& service) {
  if (tool == "vexa_push_image") {
    if (present("registry")) return "a console run pushes to the registry the project configures; it takes no registry";
    return "";
  }
  if (tool == "vexa_services_get" || tool == "vexa_services_logs") {
    if (std::string why = ownService(service); !why.empty()) return why;
    if (present("project")) return "a console run reads services of the configured project; it takes no project";
    return "";
  }
  if (tool == "vexa_services_deploy") {
    if (std::string why = ownService(service); !why.empty()) return why;
    if (present("project")) return "a console run deploys to the configured project; it takes no project";
    if (present("secret_env")) {
      return "a console run deploys with no secret references; a secret is attached to a service on the platform";
    }
  }
  return "";
}

}  // namespace runguard_impl

std::string ToolCallRefusal(std::string_view tool, const std::function<bool(std::string_view)>& present,
                            const std::optional<std::string>& service) {
  using namespace runguard_impl;
  std::string runID = env("VEXA_RUN_ID");
  if (runID.empty()) return "";
  // The run is read afresh on every call, so a run closed while the server runs stops
  // allowing its station's tools at once.
  std::string project = ".";
  if (seams().projectRoot) {
    auto root = seams().projectRoot(".");
    if (root.ok() && !root->empty()) project = *root;
  }
  std::string command;
  if (seams().openRun) {
    if (auto run = seams().openRun(project, runID)) command = run->command;
  }
  std::string_view station = command;
  if (station.starts_with('/')) station.remove_prefix(1);
  bool allowed = false;
  for (std::string_view t : stationtools::Allowed(station)) allowed = allowed || t == tool;
  if (!allowed) {
    return Sprintf("%s is not a tool a console run of %s calls", tool,
                   command.empty() ? std::string("a run the record does not hold open") : command);
  }
  return ownTarget(tool, present, service);
}

Result<void> Check(const Invocation& cmd, const std::vector<std::string>& args) {
  using namespace runguard_impl;
  std::string runID = env("VEXA_RUN_ID");
  bool started = !env("VEXA_CONSOLE_STARTED").empty();
  if (runID.empty() && !started) return Ok();
  std::string path = cmd.Path();
  if (!runID.empty()) {
    Guarded g{.project = "."};
    if (seams().projectRoot) {
      auto root = seams().projectRoot(".");
      if (root.ok() && !root->empty()) g.project = *root;
    }
    if (seams().openRun) {
      if (auto run = seams().openRun(g.project, runID)) g.run = std::move(*run);
    }
    if (allowedInRun(cmd, path, args, g) && foldersInside(cmd, g.project)) return Ok();
    return Errorf(
        "console-run: a command the console started does not run vexa %s in this form (VEXA_RUN_ID is set, "
        "which marks a console run); start it from the console",
        path);
  }
  std::vector<std::string> reserved = reservedBy(path);
  if (reserved.empty()) return Ok();
  std::string joined;
  for (const std::string& s : reserved) joined += (joined.empty() ? "" : " or ") + s;
  return Errorf(
      "console-run: vexa %s is refused: it runs only in a run of %s, and this process is a console run "
      "(VEXA_CONSOLE_STARTED is set) that names no run",
      path, joined);
}

}  // namespace vexa::runguard
