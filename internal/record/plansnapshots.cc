// The current plan from a spec's files, and the plan snapshots of the idea's record.
#include "internal/record/plansnapshots.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "internal/base/format.h"
#include "internal/fsutil/fsutil.h"
#include "internal/record/plans.h"
#include "internal/record/store/codec_detail.h"
#include "internal/record/store/files.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {

namespace plansnap_impl {

namespace c = store::codec;
using plan::PlanDecision;
using plan::PlanPhase;
using plan::PlanSnapshot;
using plan::SnapshotTask;

}  // namespace plansnap_impl

void writeTaskFiles(json::Writer& w, const std::vector<plan::TaskFile>& files) {
  w.Key("files").BeginArray();
  for (const auto& f : files) w.BeginObject().Key("path").String(f.path).Key("change").String(f.change).EndObject();
  w.EndArray();
}

void writeDecisionOptions(json::Writer& w, const std::vector<plan::DecisionOption>& options) {
  w.Key("options").BeginArray();
  for (const auto& o : options) w.BeginObject().Key("key").String(o.key).Key("text").String(o.text).EndObject();
  w.EndArray();
}

void writePlanPhase(json::Writer& w, const plan::PlanPhase& p) {
  namespace c = store::codec;
  w.BeginObject().Key("id").String(p.id).Key("n").Int(p.n).Key("name").String(p.name);
  c::WriteOptionalText(w, "story", p.story);
  c::WriteOptionalText(w, "gate", p.gate);
  w.Key("total").Int(p.total).Key("done").Int(p.done).Key("doneHere").Int(p.doneHere);
  c::WriteStrings(w, "agents", p.agents);
  w.Key("state").String(p.state).EndObject();
}

namespace plansnap_impl {

void writeTask(json::Writer& w, const SnapshotTask& t, bool checked) {
  w.BeginObject().Key("id").String(t.id).Key("title").String(t.title);
  c::WriteOptionalText(w, "phase", t.phase);
  c::WriteOptionalText(w, "story", t.story);
  w.Key("parallel").Bool(t.parallel);
  c::WriteStrings(w, "deps", t.deps);
  c::WriteOptionalText(w, "owner", t.owner);
  w.Key("checked").Bool(checked);
  c::WriteOptionalText(w, "req", t.req);
  c::WriteOptionalText(w, "does", t.does);
  writeTaskFiles(w, t.files);
  c::WriteStrings(w, "acceptance", t.acceptance);
  w.EndObject();
}

void writeDecision(json::Writer& w, const PlanDecision& d) {
  w.BeginObject().Key("id").String(d.id).Key("question").String(d.question).Key("owner").String(d.owner);
  writeDecisionOptions(w, d.options);
  c::WriteOptionalText(w, "recommended", d.recommended);
  c::WriteOptionalText(w, "reason", d.reason);
  c::WriteOptionalText(w, "phase", d.phase);
  w.Key("raised").Null();
  c::WriteStrings(w, "blocks", d.blocks);
  w.Key("status").String(d.status);
  w.Key("decided").Null();
  w.EndObject();
}

void writeContent(json::Writer& w, const PlanSnapshot& s, bool keepChecks) {
  w.Key("phases").BeginArray();
  for (const auto& p : s.phases) writePlanPhase(w, p);
  w.EndArray().Key("tasks").BeginArray();
  for (const auto& t : s.tasks) writeTask(w, t, keepChecks && t.checked);
  w.EndArray().Key("decisions").BeginArray();
  for (const auto& d : s.decisions) writeDecision(w, d);
  w.EndArray();
}

Result<void> OptText(const c::Doc& d, const char* key, std::optional<std::string>& out) {
  auto it = d.find(key);
  if (it == d.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Errorf("json: the member %q is not a string", key);
  out = it->get<std::string>();
  return Ok();
}

Result<void> Strings(const c::Doc& d, const char* key, std::vector<std::string>& out) {
  VEXA_TRY(const c::Doc* list, c::List(d, key));
  if (list == nullptr) return Ok();
  for (const auto& v : *list) {
    if (!v.is_string()) return Errorf("json: the member %q holds a value that is not a string", key);
    out.push_back(v.get<std::string>());
  }
  return Ok();
}

// Calls `each` with every object of the list `key`.
template <typename F>
Result<void> Objects(const c::Doc& d, const char* key, F each) {
  VEXA_TRY(const c::Doc* list, c::List(d, key));
  if (list == nullptr) return Ok();
  for (const auto& v : *list) {
    if (!v.is_object()) return Errorf("json: the member %q holds a value that is not an object", key);
    VEXA_CHECK(each(v));
  }
  return Ok();
}

Result<PlanPhase> readPhase(const c::Doc& d) {
  PlanPhase p;
  int64_t n = 0;
  VEXA_CHECK(c::Text(d, "id", p.id));
  VEXA_CHECK(c::Int(d, "n", p.n));
  VEXA_CHECK(c::Text(d, "name", p.name));
  VEXA_CHECK(OptText(d, "story", p.story));
  VEXA_CHECK(OptText(d, "gate", p.gate));
  VEXA_CHECK(c::Int(d, "total", n));
  p.total = static_cast<int>(n);
  n = 0;
  VEXA_CHECK(c::Int(d, "done", n));
  p.done = static_cast<int>(n);
  n = 0;
  VEXA_CHECK(c::Int(d, "doneHere", n));
  p.doneHere = static_cast<int>(n);
  VEXA_CHECK(Strings(d, "agents", p.agents));
  VEXA_CHECK(c::Text(d, "state", p.state));
  return p;
}

Result<SnapshotTask> readTask(const c::Doc& d) {
  SnapshotTask t;
  VEXA_CHECK(c::Text(d, "id", t.id));
  VEXA_CHECK(c::Text(d, "title", t.title));
  VEXA_CHECK(OptText(d, "phase", t.phase));
  VEXA_CHECK(OptText(d, "story", t.story));
  VEXA_CHECK(c::Bool(d, "parallel", t.parallel));
  VEXA_CHECK(Strings(d, "deps", t.deps));
  VEXA_CHECK(OptText(d, "owner", t.owner));
  VEXA_CHECK(c::Bool(d, "checked", t.checked));
  VEXA_CHECK(OptText(d, "req", t.req));
  VEXA_CHECK(OptText(d, "does", t.does));
  VEXA_CHECK(Objects(d, "files", [&](const c::Doc& f) -> Result<void> {
    plan::TaskFile file;
    VEXA_CHECK(c::Text(f, "path", file.path));
    VEXA_CHECK(c::Text(f, "change", file.change));
    t.files.push_back(std::move(file));
    return Ok();
  }));
  VEXA_CHECK(Strings(d, "acceptance", t.acceptance));
  return t;
}

Result<PlanDecision> readDecision(const c::Doc& d) {
  PlanDecision x;
  VEXA_CHECK(c::Text(d, "id", x.id));
  VEXA_CHECK(c::Text(d, "question", x.question));
  VEXA_CHECK(c::Text(d, "owner", x.owner));
  VEXA_CHECK(Objects(d, "options", [&](const c::Doc& o) -> Result<void> {
    plan::DecisionOption opt;
    VEXA_CHECK(c::Text(o, "key", opt.key));
    VEXA_CHECK(c::Text(o, "text", opt.text));
    x.options.push_back(std::move(opt));
    return Ok();
  }));
  VEXA_CHECK(OptText(d, "recommended", x.recommended));
  VEXA_CHECK(OptText(d, "reason", x.reason));
  VEXA_CHECK(OptText(d, "phase", x.phase));
  VEXA_CHECK(Strings(d, "blocks", x.blocks));
  VEXA_CHECK(c::Text(d, "status", x.status));
  return x;
}

// The idea's folder names of snapshot files in `dir`, in name order; a missing folder has none.
Result<std::vector<std::string>> snapshotNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return names;
    return SysError(errno, "open", dir);
  }
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() > 10 && name.ends_with(".plan.json")) names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace plansnap_impl

std::string snapshotJSON(const plan::PlanSnapshot& s) {
  json::Writer w;
  w.BeginObject().Key("schema").String(s.schema).Key("v").Int(s.v).Key("seq").Int(s.seq);
  w.Key("station").String(s.station).Key("run").String(s.run).Key("at").String(FormatRFC3339Nano(s.at));
  w.Key("by").String(s.by).Key("reconstructed").Bool(s.reconstructed);
  plansnap_impl::writeContent(w, s, true);
  w.EndObject();
  return w.Finish().value_or("{}");
}

std::string planContentJSON(const plan::PlanSnapshot& s) {
  json::Writer w;
  w.BeginObject();
  plansnap_impl::writeContent(w, s, false);
  w.EndObject();
  return w.Finish().value_or("{}");
}

Result<plan::PlanSnapshot> decodeSnapshot(std::string_view text) {
  namespace c = store::codec;
  VEXA_TRY(c::Doc d, c::Top(text, "a plan snapshot"));
  plan::PlanSnapshot s;
  s.schema.clear();
  VEXA_CHECK(c::Text(d, "schema", s.schema));
  VEXA_CHECK(c::Int(d, "v", s.v));
  VEXA_CHECK(c::Int(d, "seq", s.seq));
  VEXA_CHECK(c::Text(d, "station", s.station));
  VEXA_CHECK(c::Text(d, "run", s.run));
  VEXA_CHECK(c::At(d, "at", s.at));
  VEXA_CHECK(c::Text(d, "by", s.by));
  VEXA_CHECK(c::Bool(d, "reconstructed", s.reconstructed));
  VEXA_CHECK(plansnap_impl::Objects(d, "phases", [&](const c::Doc& v) -> Result<void> {
    VEXA_TRY(plan::PlanPhase p, plansnap_impl::readPhase(v));
    s.phases.push_back(std::move(p));
    return Ok();
  }));
  VEXA_CHECK(plansnap_impl::Objects(d, "tasks", [&](const c::Doc& v) -> Result<void> {
    VEXA_TRY(plan::SnapshotTask t, plansnap_impl::readTask(v));
    s.tasks.push_back(std::move(t));
    return Ok();
  }));
  VEXA_CHECK(plansnap_impl::Objects(d, "decisions", [&](const c::Doc& v) -> Result<void> {
    VEXA_TRY(plan::PlanDecision x, plansnap_impl::readDecision(v));
    s.decisions.push_back(std::move(x));
    return Ok();
  }));
  return s;
}

SpecFile::SpecFile(int dir, std::string name, std::string path)
    : dir_(dir), name_(std::move(name)), path_(std::move(path)) {}

SpecFile::SpecFile(SpecFile&& o) noexcept
    : dir_(std::exchange(o.dir_, -1)), name_(std::move(o.name_)), path_(std::move(o.path_)) {}

SpecFile& SpecFile::operator=(SpecFile&& o) noexcept {
  if (this != &o) {
    if (dir_ >= 0) ::close(dir_);
    dir_ = std::exchange(o.dir_, -1);
    name_ = std::move(o.name_);
    path_ = std::move(o.path_);
  }
  return *this;
}

SpecFile::~SpecFile() {
  if (dir_ >= 0) ::close(dir_);
}

namespace plansnap_impl {

Error linkedSpecPath(const std::string& path) {
  return store::Refuse(400, "", Sprintf("%s is a linked path", path), "use files in the project, without links");
}

}  // namespace plansnap_impl

Result<std::string> SpecFile::Read() const {
  int fd = ::openat(dir_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ELOOP) return plansnap_impl::linkedSpecPath(path_);
  if (fd < 0) return SysError(errno, "open", path_);
  std::string out;
  struct stat st {};
  std::optional<Error> err;
  if (::fstat(fd, &st) != 0) {
    err = SysError(errno, "stat", path_);
  } else if (!S_ISREG(st.st_mode)) {
    err = SysError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "read", path_);
  }
  char buf[65536];
  while (!err) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = SysError(errno, "read", path_);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (err) return *err;
  return out;
}

Result<void> SpecFile::Write(std::string_view bytes) const { return store::writeFileAt(dir_, name_, path_, bytes); }

Result<SpecFile> openSpecFile(const std::string& root, const Idea& idea, std::string_view name) {
  if (idea.spec.empty() || !store::reID(idea.spec)) {
    return store::Refuse(409, "", Sprintf("idea %s names no spec", idea.id), "link the idea's spec first");
  }
  std::error_code ec;
  std::string path = std::filesystem::absolute(root, ec).lexically_normal().string();
  if (ec) return SysError(ec.value(), "abs", root);
  if (path.size() > 1 && path.ends_with('/')) path.pop_back();
  // The project root itself is trusted as given; only the parts below it must not be links.
  int cur = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (cur < 0) return Errorf("read %s: %w", name, SysError(errno, "open", path));
  SpecFile folder(cur, "", path);
  for (std::string_view part : {std::string_view("specs"), std::string_view(idea.spec)}) {
    path += "/";
    path += part;
    int next = ::openat(cur, std::string(part).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return Errorf("read %s: %w", name, SysError(errno, "open", path));
    folder = SpecFile(next, "", path);
    cur = next;
    struct stat st {};
    if (::fstat(cur, &st) != 0) return Errorf("read %s: %w", name, SysError(errno, "stat", path));
    if (S_ISLNK(st.st_mode)) return plansnap_impl::linkedSpecPath(path);
    if (!S_ISDIR(st.st_mode)) return Errorf("read %s: %w", name, SysError(ENOTDIR, "open", path));
  }
  path += "/";
  path += name;
  struct stat st {};
  if (::fstatat(cur, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Errorf("read %s: %w", name, SysError(errno, "lstat", path));
  }
  if (S_ISLNK(st.st_mode)) return plansnap_impl::linkedSpecPath(path);
  return SpecFile(std::exchange(folder.dir_, -1), std::string(name), path);
}

Result<std::string> ideaSpecFile(const std::string& root, const Idea& idea, std::string_view name) {
  VEXA_TRY(SpecFile file, openSpecFile(root, idea, name));
  return file.path();
}

Result<plan::PlanSnapshot> currentPlan(const std::string& root, const Idea& idea) {
  if (idea.spec.empty()) return plan::planFromSources("", "");
  std::string texts[2];
  const std::string_view names[2] = {"tasks.md", "plan.md"};
  for (int i = 0; i < 2; ++i) {
    auto path = ideaSpecFile(root, idea, names[i]);
    if (!path.ok()) {
      if (IsNotExist(path.error())) continue;
      return path.error();
    }
    auto bytes = fsutil::ReadFile(*path);
    if (!bytes.ok()) return Errorf("read %s: %w", names[i], bytes.error());
    texts[i] = std::move(*bytes);
  }
  return plan::planFromSources(texts[0], texts[1]);
}

Result<std::vector<plan::PlanSnapshot>> readPlanSnapshots(const std::string& root, std::string_view idea) {
  std::vector<plan::PlanSnapshot> out;
  for (const std::string& dir : store::layers(root, idea)) {
    VEXA_TRY(std::vector<std::string> names, plansnap_impl::snapshotNames(dir));
    for (const std::string& name : names) {
      std::string path = dir + "/" + name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) return Errorf("read plan snapshot: %w", SysError(errno, "lstat", path));
      if (S_ISLNK(st.st_mode)) return store::damaged(idea, Errorf("linked plan snapshot %s", name));
      if (S_ISDIR(st.st_mode)) continue;
      auto bytes = fsutil::ReadFile(path);
      if (!bytes.ok()) return Errorf("read plan snapshot: %w", bytes.error());
      auto snap = decodeSnapshot(*bytes);
      if (!snap.ok()) return store::damaged(idea, Errorf("read %s: %w", name, snap.error()));
      if (snap->schema != plan::kPlanSchema || snap->v <= 0 || snap->seq <= 0 || StationIndex(snap->station) < 0) {
        return store::damaged(idea, Errorf("invalid plan snapshot %s", name));
      }
      out.push_back(std::move(*snap));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const plan::PlanSnapshot& a, const plan::PlanSnapshot& b) {
    if (a.seq != b.seq) return a.seq < b.seq;
    if (a.at != b.at) return a.at < b.at;
    return a.run < b.run;
  });
  for (size_t i = 0; i < out.size(); ++i) out[i].v = static_cast<int64_t>(i) + 1;
  return out;
}

Result<void> capturePlanSnapshot(const std::string& root, const Idea& idea, int64_t seq, std::string_view station,
                                 std::string_view run, bool reconstructed, std::string_view by, Time t,
                                 plan::PlanSnapshot current) {
  VEXA_CHECK(checkTaskRecordPath(root, idea.id));
  VEXA_TRY(std::vector<plan::PlanSnapshot> existing, readPlanSnapshots(root, idea.id));
  if (!existing.empty() && planContentJSON(existing.back()) == planContentJSON(current)) return Ok();
  if (!store::reID(run)) return store::Refuse(400, "", "invalid run for a plan snapshot");
  current.v = static_cast<int64_t>(existing.size()) + 1;
  current.seq = seq;
  current.station = std::string(station);
  current.run = std::string(run);
  current.by = std::string(by);
  current.reconstructed = reconstructed;
  current.at = std::chrono::floor<std::chrono::seconds>(t);
  std::string_view owner = run;
  if (owner.ends_with("-import")) owner.remove_suffix(7);
  std::string dir = store::storeOrRecord(root, idea.id, owner);
  std::string path = dir + "/" + Sprintf("%02d-%s-%s.plan.json", seq, station, run);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return Ok();
  if (errno != ENOENT) return SysError(errno, "lstat", path);
  return store::writeJSON(path, snapshotJSON(current));
}

}  // namespace vexa::record
