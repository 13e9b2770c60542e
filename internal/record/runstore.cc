// The local store of open runs, events written during a run, the tree state at a run's start
// and end, the Conform manifest, the idea scope of a console-started command and the sweep of
// runs left open.
#include "internal/record/runstore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "internal/base/format.h"
#include "internal/base/hash.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/exitconditions/manifest.h"
#include "internal/exitconditions/resolve.h"
#include "internal/exitconditions/verdict.h"
#include "internal/fsutil/fsutil.h"
#include "internal/record/console_run.h"
#include "internal/record/ideas.h"
#include "internal/record/runs.h"
#include "internal/record/store/files.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"
#include "internal/sdd/resources.h"

namespace vexa::record {
namespace runstore_impl {

using store::Refuse;

Error RunStoreRefusal(const std::string& dir, const Error& cause) {
  return Refuse(500, "run-store", Sprintf("the run store %s cannot be written: %v", dir, cause),
                "set VEXA_LOCAL_DIR to a folder this process may write, for example a folder inside "
                "the project, and keep that folder out of git");
}

// Makes every missing folder of `dir` owner-only.
Result<void> MkdirOwner(const std::string& dir) {
  if (dir.empty() || dir == "/") return Ok();
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return SysError(ENOTDIR, "mkdir", dir);
    return Ok();
  }
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) VEXA_CHECK(MkdirOwner(dir.substr(0, slash)));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return SysError(errno, "mkdir", dir);
  return Ok();
}

// The content state of a project path, never following a link.
std::string ContentState(const std::string& root, const std::string& rel) {
  std::string path = root + "/" + rel;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "";
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return "";
    target.resize(static_cast<size_t>(n));
    return "link " + Sha256Hex(target);
  }
  if (!S_ISREG(st.st_mode)) return "";
  auto bytes = store::readPlainFile(root, path);
  if (!bytes.ok()) return "";
  return Sprintf("%d %s", bytes->size(), Sha256Hex(*bytes));
}

std::vector<std::string> SplitNul(std::string_view out) {
  std::vector<std::string> paths;
  for (auto& p : text::Split(out, std::string_view("\0", 1))) {
    std::string s(text::TrimSpace(p));
    if (!s.empty()) paths.push_back(std::move(s));
  }
  return paths;
}

std::set<std::string>& Live() {
  static std::set<std::string> live;
  return live;
}
std::mutex& LiveMu() {
  static std::mutex mu;
  return mu;
}

}  // namespace runstore_impl

bool isCommitID(std::string_view commit) {
  if (commit.size() < 7 || commit.size() > 64) return false;
  return std::all_of(commit.begin(), commit.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<std::string> openStoreRun(const std::string& root, const store::RunMeta& meta) {
  using namespace runstore_impl;
  VEXA_TRY(std::string dir, store::RunStoreDir(root, meta.run));
  size_t slash = dir.find_last_of('/');
  auto parents = MkdirOwner(dir.substr(0, slash));
  if (!parents.ok()) return RunStoreRefusal(dir, parents.error());
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return Refuse(409, "run-exists", Sprintf("the run store %s exists already", dir));
    return RunStoreRefusal(dir, SysError(errno, "mkdir", dir));
  }
  // The mode must not depend on the umask: the store holds what a run has not committed yet.
  if (::chmod(dir.c_str(), 0700) != 0) return RunStoreRefusal(dir, SysError(errno, "chmod", dir));
  auto json = store::encodeRunMeta(meta);
  if (!json.ok()) return RunStoreRefusal(dir, json.error());
  auto written = store::writeJSON(dir + "/meta.json", *json);
  if (!written.ok()) {
    (void)store::removeTree(dir);
    return RunStoreRefusal(dir, written.error());
  }
  return dir;
}

Result<void> flushRun(const std::string& root, std::string_view id, std::string_view run) {
  std::string dir = store::openStore(root, run);
  if (dir.empty()) return Ok();
  VEXA_CHECK(store::checkIdeaName(id));
  struct stat self {};
  if (::lstat(dir.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return store::linkedFile(root, dir);
  std::string ideaDir = store::ideaDir(root, id);
  VEXA_CHECK(fsutil::MkdirAll(ideaDir, 0755));
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return SysError(errno, "open", dir);
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || name == "meta.json" || name == "baseline.json") continue;
    if (name.rfind(".tmp-", 0) == 0) continue;
    names.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    struct stat st {};
    std::string path = dir + "/" + name;
    // Only plain files move: a folder or a link in the store is never followed.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    VEXA_TRY(std::string bytes, store::readPlainFile(root, path));
    VEXA_CHECK(store::writeFile(ideaDir + "/" + name, bytes));
  }
  return store::removeTree(dir);
}

Result<void> WriteRunEvent(const std::string& root, std::string_view id, std::string_view run, int64_t seq,
                           std::string_view station, Event e) {
  if (!store::isEventKind(e.kind)) return store::Refuse(400, "", Sprintf("%q is not an event kind", e.kind));
  return store::withIdeaLock(root, id, [&]() { return appendRunEvent(root, id, run, seq, station, e); });
}

Result<void> AppendEventAt(const std::string& root, std::string_view id, int64_t seq,
                           std::string_view station, Event e) {
  if (!store::isEventKind(e.kind)) return store::Refuse(400, "", Sprintf("%q is not an event kind", e.kind));
  return store::withIdeaLock(root, id, [&]() -> Result<void> {
    VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, id));
    std::vector<const Visit*> found;
    for (const auto& v : visits) {
      if (v.Seq == seq && (station.empty() || v.Station == station)) found.push_back(&v);
    }
    if (found.empty()) {
      return store::Refuse(404, "", Sprintf("idea %s has no visit %02d %s", id, seq, station));
    }
    if (found.size() > 1) {
      return store::Refuse(409, "", Sprintf("idea %s has %d visits numbered %02d", id, found.size(), seq),
                           "name the visit's station");
    }
    return appendEvent(root, id, seq, found[0]->Station, e);
  });
}

Result<TreeState> treeState(const std::string& root, const std::string& commit) {
  using namespace runstore_impl;
  VEXA_TRY(std::string diff, git(root, {"diff", "--relative", "--name-only", "-z", "--no-ext-diff",
                                        "--no-textconv", "--end-of-options", commit}));
  VEXA_TRY(std::string others, git(root, {"ls-files", "--others", "--exclude-standard", "-z"}));
  TreeState out;
  for (const auto* list : {&diff, &others}) {
    for (const auto& p : SplitNul(*list)) {
      if (p.rfind(".vexa/record/", 0) == 0) continue;
      out[p] = ContentState(root, p);
    }
  }
  return out;
}

Result<void> writeBaseline(const std::string& root, const std::string& folder, const std::string& commit) {
  if (!isCommitID(commit)) return Ok();
  auto state = treeState(root, commit);
  if (!state.ok()) return Ok();
  json::Writer w;
  w.BeginObject();
  for (const auto& [path, s] : *state) w.Key(path).String(s);
  w.EndObject();
  VEXA_TRY(std::string json, w.Finish());
  return store::writeJSON(folder + "/baseline.json", json);
}

std::optional<TreeState> readBaseline(const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  auto bytes = store::readPlainFile(folder, folder + "/baseline.json");
  if (!bytes.ok()) return std::nullopt;
  auto doc = json::Parse(*bytes);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  TreeState out;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    if (!it->is_string()) return std::nullopt;
    out[it.key()] = it->get<std::string>();
  }
  return out;
}

std::vector<std::string> changedSince(const TreeState& state, const TreeState* baseline) {
  std::vector<std::string> out;
  for (const auto& [path, s] : state) {
    if (baseline == nullptr) {
      out.push_back(path);
      continue;
    }
    auto it = baseline->find(path);
    if (it == baseline->end() || it->second != s) out.push_back(path);
  }
  return out;
}

Result<ExitConditions> recordManifest(const std::string& root, std::string_view id, int64_t seq,
                                      std::string_view run, const std::string& manifestFile,
                                      const std::string& policyPath, Time t) {
  namespace ec = exitconditions;
  VEXA_CHECK(store::checkIdeaName(id));
  ExitConditions summary;
  std::string text;
  if (!manifestFile.empty()) {
    // Only a plain file inside the project is copied into the record, never a link's target.
    auto read = store::readProjectFile(root, manifestFile);
    if (!read.ok()) return Errorf("reading the manifest: %w", read.error());
    text = std::move(*read);
  }
  VEXA_TRY(sdd::PolicyPath policy, sdd::EffectiveGovernancePolicyPath(root, policyPath));
  VEXA_TRY(ec::ProjectResolution res, ec::ResolveProjectRecorded(root, policy.path, std::string(id)));
  ec::Verdict v = ec::Assess(res.conditions, ec::kShipRelease, t);
  if (manifestFile.empty()) {
    auto [label, mode] = ec::LabelMode(res.policy ? &*res.policy : nullptr, &res.state);
    text = ec::RenderManifest(res.conditions, mode, label);
  }
  std::string file = Sprintf("%02d-conform.%s.manifest.json", seq, run);
  summary.manifest = ".vexa/record/" + std::string(id) + "/" + file;
  summary.target = std::string(ec::kShipRelease);
  summary.verdict = v.state;
  summary.met = v.green;
  summary.waiting = v.needsAction + v.blocked;
  summary.notRun = std::max<int64_t>(0, v.open - summary.waiting);
  summary.failed = v.red;
  summary.run = std::string(run);
  json::Writer w;
  w.BeginObject().Key("schema").String("vexa.conform-manifest/v1").Key("summary").BeginObject();
  w.Key("manifest").String(summary.manifest).Key("target").String(summary.target);
  w.Key("verdict").String(summary.verdict).Key("met").Int(summary.met).Key("waiting").Int(summary.waiting);
  w.Key("notRun").Int(summary.notRun).Key("failed").Int(summary.failed).Key("run").String(summary.run);
  w.EndObject();
  w.Key("at").String(FormatRFC3339(std::chrono::floor<std::chrono::seconds>(t)));
  w.Key("manifest").String(text).EndObject();
  VEXA_TRY(std::string json, w.Finish());
  VEXA_CHECK(store::writeJSON(store::ideaDir(root, id) + "/" + file, json));
  return summary;
}

Result<IdeaScoped> IdeaScope(const std::string& root, std::string_view id, std::string_view runID) {
  if (!runID.empty()) {
    if (auto open = openConsoleRun(root, runID); open) {
      if (!id.empty() && id != open->idea) {
        return store::Refuse(409, "",
                             Sprintf("a command the console started is evaluated only for its run's idea, "
                                     "%s, not %s",
                                     open->idea, id),
                             Sprintf("start the station for %s from the console", id));
      }
      VEXA_TRY(Idea idea, ReadIdea(root, open->idea));
      return IdeaScoped{idea.id, idea.spec};
    }
  }
  if (id.empty()) return IdeaScoped{};
  VEXA_TRY(Idea idea, ReadIdea(root, id));
  return IdeaScoped{idea.id, idea.spec};
}

std::function<void()> HoldLive(std::string_view run) {
  std::string id(run);
  {
    std::lock_guard<std::mutex> lock(runstore_impl::LiveMu());
    runstore_impl::Live().insert(id);
  }
  return [id]() {
    std::lock_guard<std::mutex> lock(runstore_impl::LiveMu());
    runstore_impl::Live().erase(id);
  };
}

StoppedRuns StopStale(const std::string& root, Time now) {
  StoppedRuns out;
  auto runs = store::LocalFile(root, "runs");
  if (!runs.ok()) return out;
  DIR* d = ::opendir(runs->c_str());
  if (d == nullptr) return out;
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    if (store::reID(e->d_name)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::vector<std::string> problems;
  for (const auto& name : names) {
    {
      std::lock_guard<std::mutex> lock(runstore_impl::LiveMu());
      if (runstore_impl::Live().count(name) > 0) continue;
    }
    std::string dir = store::openStore(root, name);
    if (dir.empty()) continue;
    auto bytes = store::readPlainFile(dir, dir + "/meta.json");
    if (!bytes.ok()) continue;
    auto meta = store::decodeRunMeta(*bytes);
    if (!meta.ok() || meta->run != name || !store::reID(meta->idea)) continue;
    if (!(meta->startedAt < now - std::chrono::hours(24))) continue;
    CloseRequest req;
    req.Idea = meta->idea;
    req.Run = name;
    req.Outcome = "failed";
    req.Error = "the run was left open for more than 24 hours";
    req.At = now;
    CloseResult closed = CloseRun(root, req);
    if (closed.closed) out.ids.push_back(name);
    if (closed.error) problems.push_back(Sprintf("%s: %s", name, closed.error->message()));
  }
  if (!problems.empty()) out.error = Error(text::Join(problems, "\n"));
  return out;
}

}  // namespace vexa::record
