// The console's registry of governed projects: projects.json and active-project.json in the
// console home, the discovery of projects (services that ran, root folders, services running
// now), their ids, their descriptions and the choice of the active project.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <shared_mutex>

#include "internal/base/format.h"
#include "internal/base/timefmt.h"
#include "internal/companion/policies/internal.h"
#include "internal/companion/profilesfile/profilesfile.h"
#include "internal/fsutil/fsutil.h"
#include "internal/govdoc/json.h"
#include "internal/govdoc/yaml.h"
#include "internal/localreg/localreg.h"

#include <re2/re2.h>

namespace vexa::companion::policies {

namespace {

const char* const kReservedIDs[] = {"active", "discovery"};

struct discovery {
  std::string path, source;
};

std::string lastElement(const std::string& p) {
  const std::string clean = fsutil::CleanPath(p);
  const size_t slash = clean.find_last_of('/');
  return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

projectTest testOf(bool view) { return view ? projectTest(hasVexaContext) : projectTest(IsVexaProject); }

std::string registryPath(const API& api) { return api.options().ConsoleHome + "/projects.json"; }
std::string activePath(const API& api) { return api.options().ConsoleHome + "/active-project.json"; }

// A path that names a network location rather than a folder on this machine: on Linux, a
// path that begins with exactly two slashes.
bool networkPath(const std::string& p) { return p.starts_with("//") && (p.size() == 2 || p[2] != '/'); }

Result<std::optional<std::string>> loadActiveID(const API& api) {
  const std::string path = activePath(api);
  auto text = fsutil::ReadFile(path);
  if (!text.ok()) {
    if (IsNotExist(text.error())) return std::optional<std::string>();
    return text.error();
  }
  auto v = govdoc::decodeJSON(*text);
  if (!v.ok()) return Errorf("%s: %w", path, v.error());
  if (!v->isMap()) return Errorf("%s: the file is not a JSON object", path);
  govdoc::Value id = v->asMap().Get("id");
  if (!id.isNull() && !id.isString()) return Errorf("%s: id is not a text", path);
  return std::optional<std::string>(id.isString() ? id.asString() : "");
}

Result<void> saveActiveID(const API& api, const std::string& id) {
  return fsutil::WriteAtomic(activePath(api), "{\"id\":" + govdoc::jsonQuote(id) + "}\n", 0644);
}

struct serviceRead {
  std::vector<localreg::ServiceEntry> entries;
  std::vector<std::string> problems;
};

serviceRead readServiceRegistry(const API& api) {
  auto r = localreg::ReadServiceRegistryEach(api.options().ServiceRegistryPath);
  return {std::move(r.entries), std::move(r.problems)};
}

void record(std::vector<discovery>& found, std::set<std::string>& keys, const std::string& path,
            const std::string& source) {
  if (keys.insert(KeyOf(path)).second) found.push_back({path, source});
}

Result<std::vector<discovery>> discovered(API& api, bool view) {
  std::vector<discovery> found;
  std::set<std::string> keys;
  serviceRead services = readServiceRegistry(api);
  for (const auto& e : services.entries) {
    if (e.directory.empty()) continue;
    if (auto p = EnclosingProject(e.directory, IsVexaProject)) record(found, keys, *p, "service");
    if (view) {
      if (auto p = EnclosingProject(e.directory, hasVexaContext)) record(found, keys, *p, "service");
    }
  }
  VEXA_TRY(policies::Sources src, api.Sources());
  std::vector<std::string> problems = std::move(services.problems);
  for (const std::string& root : src.Roots) {
    if (!fsutil::IsDir(root)) continue;
    if (DIR* d = ::opendir(root.c_str()); d != nullptr) {
      ::closedir(d);
    } else {
      problems.push_back(Sprintf("the folder %s cannot be read: %v", root, SysError(errno, "open", root)));
      continue;
    }
    auto [within, complete] = api.registry().walks.within(root, view, api.now());
    for (const auto& f : within) record(found, keys, f, "root");
    if (!complete) {
      problems.push_back(Sprintf("reading %s stopped after %d folders or %s, so systems further in it may be missing",
                                 root, kWithinFolders, "3s"));
    }
  }
  std::lock_guard<std::mutex> hold(api.registry().skippedMu);
  api.registry().skipped = std::move(problems);
  return found;
}

std::vector<discovery> runningSystems(const std::vector<discovery>& found, const std::vector<regEntry>& entries,
                                      const std::vector<std::string>& running) {
  std::vector<std::string> known;
  for (const auto& f : found) known.push_back(KeyOf(f.path));
  for (const auto& e : entries) {
    if (e.source == "added" && hasVexaContext(e.path)) known.push_back(KeyOf(e.path));
  }
  std::vector<std::pair<std::string, std::string>> enclosing;  // key, folder
  for (const auto& r : running) {
    if (r.empty() || r.front() != '/') continue;
    if (auto p = EnclosingProject(r, hasVexaContext)) enclosing.emplace_back(KeyOf(*p), *p);
  }
  std::sort(enclosing.begin(), enclosing.end());
  std::vector<discovery> out;
  for (const auto& [key, folder] : enclosing) {
    if (std::any_of(known.begin(), known.end(), [&](const std::string& k) { return fsutil::Within(k, key); })) {
      continue;
    }
    known.push_back(key);
    out.push_back({folder, "running"});
  }
  return out;
}

struct reconciled {
  std::vector<regEntry> shown;
  std::vector<regEntry> all;
};

// Brings the registry up to date with a fresh discovery and answers the entries the view shows.
Result<reconciled> projects(API& api, bool view, const std::vector<std::string>& running) {
  VEXA_TRY(std::vector<regEntry> entries, loadRegistry(api));
  VEXA_TRY(std::vector<discovery> found, discovered(api, view));
  if (view) {
    auto more = runningSystems(found, entries, running);
    found.insert(found.end(), more.begin(), more.end());
  }
  std::map<std::string, std::string> sourceOf;  // key -> current source (the last discovery wins)
  bool added = false;
  for (const auto& f : found) {
    const std::string key = KeyOf(f.path);
    sourceOf[key] = f.source;
    bool known = std::any_of(entries.begin(), entries.end(), [&](const regEntry& e) { return KeyOf(e.path) == key; });
    if (known) continue;
    entries.push_back({uniqueID(f.path, entries), absPath(f.path), f.source});
    added = true;
  }
  if (added) VEXA_CHECK(saveRegistry(api, entries));
  reconciled r;
  const projectTest test = testOf(view);
  for (const auto& e : entries) {
    if (auto it = sourceOf.find(KeyOf(e.path)); it != sourceOf.end()) {
      r.shown.push_back({e.id, e.path, it->second});
    } else if (e.source == "added" && test(e.path)) {
      r.shown.push_back({e.id, e.path, "added"});
    }
  }
  r.all = std::move(entries);
  return r;
}

Project describe(API& api, const regEntry& e) {
  std::shared_lock<std::shared_mutex> hold(api.lockFor(e.id));
  Project p;
  p.ID = e.id;
  p.Path = e.path;
  p.Source = e.source;
  p.Name = lastElement(e.path);
  p.HasGovernance = fsutil::IsDir(e.path + "/governance");
  if (p.HasGovernance) {
    governance g = openGovernance(api, e.path);
    if (auto file = g.resolve({"survey.yaml"}); file.ok()) {
      if (auto doc = govdoc::readYAML(*file); doc.ok()) {
        govdoc::Value system = doc->doc.Get("system");
        if (system.isMap()) {
          govdoc::Value name = system.asMap().Get("name");
          if (name.isString()) {
            std::string t = govdoc::jsTrim(name.asString());
            if (!t.empty()) p.Name = t;
          }
        }
      }
    }
  }
  p.Governance = governanceState(api, e.id, e.path);
  return p;
}

std::vector<Project> describeAll(API& api, const std::vector<regEntry>& entries) {
  std::vector<Project> out;
  std::map<std::string, int> count;
  for (const auto& e : entries) {
    out.push_back(describe(api, e));
    ++count[out.back().Name];
  }
  for (auto& p : out) {
    if (count[p.Name] > 1) p.Name = Sprintf("%s (%s)", p.Name, lastElement(p.Path));
  }
  return out;
}

std::vector<std::string> runningNow(const API& api) {
  return api.options().Running ? api.options().Running() : std::vector<std::string>{};
}

Result<std::vector<Project>> describeCurrent(API& api, bool view) {
  std::vector<std::string> running = view ? runningNow(api) : std::vector<std::string>{};
  std::lock_guard<std::mutex> hold(api.registry().regMu);
  VEXA_TRY(reconciled r, projects(api, view, running));
  return describeAll(api, r.shown);
}

std::optional<std::string> latestServiceProject(const API& api, bool view) {
  serviceRead services = readServiceRegistry(api);
  std::optional<std::string> best;
  std::chrono::system_clock::time_point bestAt{};
  for (const auto& e : services.entries) {
    if (e.directory.empty()) continue;
    auto p = EnclosingProject(e.directory, testOf(view));
    if (!p) continue;
    auto at = ParseRFC3339(e.started_at);
    auto t = at.ok() ? *at : std::chrono::system_clock::time_point{};
    if (!best || !(t < bestAt)) {
      best = *p;
      bestAt = t;
    }
  }
  return best;
}

Result<bool> listsSystem(API& api, const std::string& id) {
  auto has = [&](const reconciled& r) {
    return std::any_of(r.shown.begin(), r.shown.end(), [&](const regEntry& e) { return e.id == id; });
  };
  auto r = projects(api, true, {});
  if (r.ok() && !has(*r) && api.options().Running) r = projects(api, true, api.options().Running());
  if (!r.ok()) return r.error();
  return has(*r);
}

Result<std::pair<Project, bool>> active(API& api, bool view) {
  std::vector<std::string> running = view ? runningNow(api) : std::vector<std::string>{};
  std::lock_guard<std::mutex> hold(api.registry().regMu);
  VEXA_TRY(reconciled r, projects(api, view, running));
  std::vector<Project> shown = describeAll(api, r.shown);
  VEXA_TRY(std::optional<std::string> stored, loadActiveID(api));
  if (stored) {
    for (const auto& p : shown) {
      if (p.ID == *stored) return std::make_pair(p, true);
    }
  }
  std::optional<Project> candidate;
  if (shown.size() == 1) {
    candidate = shown.front();
  } else if (auto latest = latestServiceProject(api, view)) {
    const std::string key = KeyOf(*latest);
    for (const auto& p : shown) {
      if (KeyOf(p.Path) == key) candidate = p;
    }
  }
  if (!candidate) return std::make_pair(Project{}, false);
  if (!view && stored) {
    VEXA_TRY(bool listed, listsSystem(api, *stored));
    if (listed) return std::make_pair(*candidate, true);
  }
  VEXA_CHECK(saveActiveID(api, candidate->ID));
  return std::make_pair(*candidate, true);
}

Result<Project> setActive(API& api, const std::string& id, bool view) {
  if (id.empty()) return httpError(400, "id must name a project");
  std::vector<std::string> running = view ? runningNow(api) : std::vector<std::string>{};
  std::lock_guard<std::mutex> hold(api.registry().regMu);
  VEXA_TRY(reconciled r, projects(api, view, running));
  for (const auto& p : describeAll(api, r.shown)) {
    if (p.ID != id) continue;
    auto saved = saveActiveID(api, id);
    if (!saved.ok()) return saved.error();
    return p;
  }
  return httpError(404, Sprintf("no project '%s'", id));
}

Result<std::pair<Project, bool>> lookup(API& api, const std::string& id, const std::vector<std::string>& running) {
  std::lock_guard<std::mutex> hold(api.registry().regMu);
  VEXA_TRY(reconciled r, projects(api, true, running));
  for (const auto& e : r.shown) {
    if (e.id == id) return std::make_pair(describe(api, e), true);
  }
  return std::make_pair(Project{}, false);
}

Result<std::pair<Project, bool>> add(API& api, const std::string& path, bool view) {
  if (path.empty() || path.front() != '/') return httpError(400, "path must be an absolute directory path");
  if (networkPath(path)) return httpError(400, Sprintf("%s is not a folder on this machine", path));
  if (!fsutil::IsDir(path)) return httpError(400, Sprintf("%s is not an existing directory", path));
  if (view && !hasVexaContext(path)) {
    return httpError(400, Sprintf("%s has no Vexa context: it needs vexa-context/, or .vexa/ with Specify's templates "
                                  "or constitution, which `vexa specify init` adds",
                                  path));
  }
  if (!view && !IsVexaProject(path)) {
    return httpError(400, Sprintf("%s is not an Vexa project: it needs a pom.xml and the Vexa context (vexa-context/ "
                                  "and .vexa/), which `vexa specify init` adds",
                                  path));
  }
  std::lock_guard<std::mutex> hold(api.registry().regMu);
  VEXA_TRY(reconciled r, projects(api, view, {}));
  const std::string key = KeyOf(path);
  for (const auto& e : r.shown) {
    if (KeyOf(e.path) == key) return std::make_pair(describe(api, e), false);
  }
  for (auto& e : r.all) {
    if (KeyOf(e.path) != key) continue;
    e.source = "added";
    VEXA_CHECK(saveRegistry(api, r.all));
    return std::make_pair(describe(api, e), true);
  }
  regEntry e{uniqueID(path, r.all), absPath(path), "added"};
  r.all.push_back(e);
  VEXA_CHECK(saveRegistry(api, r.all));
  return std::make_pair(describe(api, e), true);
}

Result<void> removeProject(API& api, const std::string& id) {
  std::lock_guard<std::mutex> hold(api.registry().regMu);
  VEXA_TRY(reconciled r, projects(api, false, {}));
  auto it = std::find_if(r.shown.begin(), r.shown.end(), [&](const regEntry& e) { return e.id == id; });
  if (it == r.shown.end()) return httpError(404, Sprintf("no project '%s'", id));
  if (it->source != "added") {
    return httpError(409, Sprintf("project '%s' is discovered from %s; it leaves the list when it no longer qualifies",
                                  id, it->source == "service" ? "a service the local runtime ran" : "a project root"));
  }
  std::vector<regEntry> kept;
  for (const auto& e : r.all) {
    if (e.id != id) kept.push_back(e);
  }
  return saveRegistry(api, kept);
}

}  // namespace

bool validProjectID(const std::string& id) {
  static const RE2* const pattern = new RE2(kProjectIDPattern);
  return RE2::FullMatch(id, *pattern);
}

std::string uniqueID(const std::string& path, const std::vector<regEntry>& entries) {
  std::string base = fsutil::Slug(lastElement(absPath(path)), 48);
  if (base.empty()) base = "project";
  for (int n = 1;; ++n) {
    const std::string candidate = n == 1 ? base : Sprintf("%s-%d", base, n);
    const bool reserved =
        std::any_of(std::begin(kReservedIDs), std::end(kReservedIDs), [&](const char* r) { return candidate == r; });
    if (reserved) continue;
    if (std::none_of(entries.begin(), entries.end(), [&](const regEntry& e) { return e.id == candidate; })) {
      return candidate;
    }
  }
}

Result<std::vector<regEntry>> loadRegistry(const API& api) {
  const std::string path = registryPath(api);
  auto text = fsutil::ReadFile(path);
  if (!text.ok()) {
    if (IsNotExist(text.error())) return std::vector<regEntry>{};
    return text.error();
  }
  auto v = govdoc::decodeJSON(*text);
  if (!v.ok()) return Errorf("%s: %w", path, v.error());
  if (!v->isMap()) return Errorf("%s: the registry is not a JSON object", path);
  govdoc::Value list = v->asMap().Get("projects");
  std::vector<regEntry> out;
  if (list.isNull()) return out;
  if (!list.isList()) return Errorf("%s: projects is not a list", path);
  for (const auto& item : list.asList()) {
    if (!item.isMap()) return Errorf("%s: an entry of projects is not an object", path);
    regEntry e;
    for (auto [name, field] : {std::pair{"id", &e.id}, std::pair{"path", &e.path}, std::pair{"source", &e.source}}) {
      govdoc::Value m = item.asMap().Get(name);
      if (m.isNull()) continue;
      if (!m.isString()) return Errorf("%s: an entry's %s is not a text", path, name);
      *field = m.asString();
    }
    out.push_back(std::move(e));
  }
  return out;
}

Result<void> saveRegistry(const API& api, const std::vector<regEntry>& entries) {
  std::string text = "{\n  \"projects\": [";
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    text += i == 0 ? "\n" : ",\n";
    text += "    {\n      \"id\": " + govdoc::jsonQuote(e.id) + ",\n      \"path\": " + govdoc::jsonQuote(e.path) +
            ",\n      \"source\": " + govdoc::jsonQuote(e.source) + "\n    }";
  }
  text += entries.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return fsutil::WriteAtomic(registryPath(api), text, 0644);
}

std::string governanceState(const API& api, const std::string& id, const std::string& path) {
  governance g = openGovernance(api, path);
  g.id = id;
  if (!fsutil::IsDir(g.dir)) return "not-started";
  auto chain = readBundles(api, g);
  if (!chain.ok()) return "refused";
  if (!(*chain)->empty() && !(*chain)->back().verifies()) return "refused";
  auto st = stage(api, g);
  if (st.ok() && govdoc::str(st->Get("stage")) == "signed") return "signed";
  return "in-progress";
}

Result<std::pair<Project, bool>> getProject(API& api, const std::string& id) {
  VEXA_TRY(auto found, lookup(api, id, {}));
  if (!found.second && api.options().Running) return lookup(api, id, api.options().Running());
  return found;
}

govdoc::Map projectMap(const Project& p) {
  return govdoc::obj("id", p.ID, "name", p.Name, "path", p.Path, "hasGovernance", p.HasGovernance, "source", p.Source,
                     "governance", p.Governance);
}

Result<policies::Sources> API::Sources() {
  policies::Sources s;
  VEXA_TRY(govdoc::Map doc, loadProfiles(*this));
  govdoc::Value projects = doc.Get("projects");
  if (projects.isMap()) {
    govdoc::Value roots = projects.asMap().Get("roots");
    if (roots.isList()) {
      for (const auto& r : roots.asList()) {
        if (r.isString()) s.Roots.push_back(r.asString());
      }
    }
  }
  s.Profiles = options().ProfilesPath;
  s.ServiceRegistry = options().ServiceRegistryPath;
  std::lock_guard<std::mutex> hold(registry().skippedMu);
  s.Skipped = registry().skipped;
  return s;
}

Result<void> API::AddRoot(const std::string& path) {
  if (networkPath(path)) return httpError(400, Sprintf("%q is not a folder on this machine", path));
  if (path.empty() || path.front() != '/' || !fsutil::IsDir(path)) {
    return httpError(400, Sprintf("%q is not an absolute path to a folder", path));
  }
  return profilesfile::Edit(options().ProfilesPath, [&](profilesfile::Doc& doc) -> Result<void> {
    govdoc::List roots;
    if (auto raw = doc.Get({"projects"})) {
      auto v = govdoc::decodeJSON(*raw);
      if (v.ok() && v->isMap()) {
        govdoc::Value list = v->asMap().Get("roots");
        if (list.isList()) roots = list.asList();
      }
    }
    const std::string key = KeyOf(path);
    for (const auto& r : roots) {
      if (r.isString() && KeyOf(r.asString()) == key) return Ok();
    }
    roots.push_back(path);
    std::string encoded;
    govdoc::appendJSON(encoded, govdoc::Value(roots));
    return doc.Set({"projects", "roots"}, encoded);
  });
}

Result<std::vector<Project>> API::Projects() { return describeCurrent(*this, false); }
Result<std::vector<Project>> API::Systems() { return describeCurrent(*this, true); }
Result<std::pair<Project, bool>> API::Active() { return active(*this, false); }
Result<std::pair<Project, bool>> API::ActiveSystem() { return active(*this, true); }
Result<Project> API::SetActiveProject(const std::string& id) { return setActive(*this, id, false); }
Result<Project> API::SetActiveSystem(const std::string& id) { return setActive(*this, id, true); }
Result<std::pair<Project, bool>> API::AddProject(const std::string& path) { return add(*this, path, false); }
Result<std::pair<Project, bool>> API::AddSystem(const std::string& path) { return add(*this, path, true); }

std::optional<Project> API::Project(const std::string& id) {
  auto r = getProject(*this, id);
  if (!r.ok() || !r->second) return std::nullopt;
  return r->first;
}

// The project routes of the router, kept beside the operations they call.
Result<std::pair<int, govdoc::Value>> serveProjects(API& api, const std::string& method,
                                                    const std::vector<std::string>& segs, const httpx::Request& r) {
  if (segs.size() == 2 && segs[1] == "active" && method != "DELETE") {
    if (method == "GET") {
      VEXA_TRY(auto a, active(api, false));
      return std::make_pair(200, govdoc::Value(govdoc::obj("project", a.second ? govdoc::Value(projectMap(a.first))
                                                                                 : govdoc::Value())));
    }
    if (method == "PUT") {
      VEXA_TRY(govdoc::Map body, readBody(r));
      govdoc::Value id = body.Get("id");
      VEXA_TRY(Project p, setActive(api, id.isString() ? id.asString() : "", false));
      return std::make_pair(200, govdoc::Value(govdoc::obj("project", projectMap(p))));
    }
  } else if (segs.size() == 2 && method == "DELETE") {
    VEXA_CHECK(removeProject(api, segs[1]));
    return std::make_pair(200, govdoc::Value(govdoc::obj("ok", true)));
  } else if (segs.size() == 1) {
    if (method == "GET") {
      VEXA_TRY(auto list, describeCurrent(api, false));
      govdoc::List out;
      for (const auto& p : list) out.push_back(projectMap(p));
      return std::make_pair(200, govdoc::Value(out));
    }
    if (method == "POST") {
      VEXA_TRY(govdoc::Map body, readBody(r));
      govdoc::Value path = body.Get("path");
      VEXA_TRY(auto added, add(api, path.isString() ? path.asString() : "", false));
      return std::make_pair(added.second ? 201 : 200, govdoc::Value(projectMap(added.first)));
    }
  }
  return httpError(404, "not found");
}

}  // namespace vexa::companion::policies
