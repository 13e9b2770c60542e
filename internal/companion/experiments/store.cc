// The experiment store's files: the id check before any path is made, the atomic record
// writes, the append-only event log and the listing order.
#include "internal/companion/experiments/store.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/companion/experiments/tables.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::experiments {

namespace {

constexpr mode_t kFileMode = 0644;
constexpr mode_t kDirMode = 0755;

std::string_view LastElement(std::string_view name) {
  size_t slash = name.find_last_of('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

Result<void> writeJSON(const std::string& path, std::string_view json) {
  json::Writer w(json::Pretty());
  w.Raw(json);
  VEXA_TRY(std::string text, w.Finish());
  text += '\n';
  return fsutil::WriteAtomic(path, text, kFileMode);
}

store::store(std::string root) : root_(std::move(root)) {}

Result<std::string> store::dir(std::string_view id) const {
  if (!ValidID(id)) return Error(kErrNotFound);
  return root_ + "/" + std::string(id);
}

Result<std::vector<Experiment>> store::List() {
  std::lock_guard lk(mu_);
  return list();
}

Result<Experiment> store::Get(std::string_view id) {
  std::lock_guard lk(mu_);
  return get(id);
}

Result<void> store::Put(const Experiment& x, const Event& e) {
  std::lock_guard lk(mu_);
  return put(x, e);
}

Result<void> store::PutRecord(const Experiment& x) {
  std::lock_guard lk(mu_);
  return putRecord(x);
}

Result<std::string> store::stagePath(std::string_view id, std::string_view stage) const {
  VEXA_TRY(std::string folder, dir(id));
  return folder + "/stages/" + std::string(LastElement(stage)) + ".json";
}

Result<std::optional<std::string>> store::StageData(std::string_view id, std::string_view stage) {
  std::lock_guard lk(mu_);
  VEXA_TRY(std::string path, stagePath(id, stage));
  auto bytes = fsutil::ReadFile(path);
  if (!bytes.ok()) {
    if (IsNotExist(bytes.error())) return std::optional<std::string>();
    return bytes.error();
  }
  return std::optional<std::string>(std::move(bytes).value());
}

Result<void> store::PutStageData(std::string_view id, std::string_view stage,
                                 std::string_view json) {
  std::lock_guard lk(mu_);
  VEXA_TRY(std::string path, stagePath(id, stage));
  return writeJSON(path, json);
}

Result<std::optional<Windows>> store::Windows(std::string_view id) {
  std::lock_guard lk(mu_);
  VEXA_TRY(std::string folder, dir(id));
  auto text = fsutil::ReadFile(folder + "/windows.json");
  if (!text.ok()) {
    if (IsNotExist(text.error())) return std::optional<experiments::Windows>();
    return text.error();
  }
  VEXA_TRY(experiments::Windows w, ParseWindows(*text));
  return std::optional<experiments::Windows>(std::move(w));
}

Result<void> store::PutWindows(std::string_view id, const experiments::Windows& w) {
  std::lock_guard lk(mu_);
  VEXA_TRY(std::string folder, dir(id));
  VEXA_TRY(std::string text, WindowsJSON(w));
  return writeJSON(folder + "/windows.json", text);
}

Result<void> store::AppendScores(std::string_view id, const std::vector<Score>& scores) {
  if (scores.empty()) return Ok();
  std::lock_guard lk(mu_);
  VEXA_TRY(std::string folder, dir(id));
  std::string lines;
  for (const auto& s : scores) lines += ScoreJSON(s) + "\n";
  // One write, so a batch is never split by another writer.
  return fsutil::AppendFile(folder + "/scores.jsonl", lines, kFileMode);
}

Result<std::vector<Score>> store::Scores(std::string_view id) {
  std::lock_guard lk(mu_);
  VEXA_TRY(std::string folder, dir(id));
  std::vector<Score> out;
  auto text = fsutil::ReadFile(folder + "/scores.jsonl");
  if (!text.ok()) {
    if (IsNotExist(text.error())) return out;
    return text.error();
  }
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty()) continue;
    VEXA_TRY(Score s, ParseScore(line));
    out.push_back(std::move(s));
  }
  return out;
}

Result<Experiment> store::get(std::string_view id) {
  VEXA_TRY(std::string folder, dir(id));
  std::string path = folder + "/record.json";
  auto text = fsutil::ReadFile(path);
  if (!text.ok()) {
    if (IsNotExist(text.error())) return Error(kErrNotFound);
    return text.error();
  }
  auto x = ParseSaved(*text);
  if (!x.ok()) return Errorf("%s: %w", path, x.error());
  // A record edited by hand to name another experiment would have later writes land in that
  // experiment's folder.
  if (x->id != id) return Errorf("%s: the record names the experiment %s", path, x->id);
  return x;
}

Result<std::vector<Experiment>> store::list() {
  std::vector<Experiment> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(root_, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return out;
    return SysError(ec.value(), "open", root_);
  }
  std::vector<std::string> names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    std::string name = it->path().filename().string();
    if (MatchesIDPattern(name)) names.push_back(std::move(name));
  }
  if (ec) return SysError(ec.value(), "read", root_);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    auto x = get(name);
    if (!x.ok()) {
      if (Is(x.error(), kErrNotFound)) continue;
      return x.error();
    }
    out.push_back(std::move(x).value());
  }
  std::stable_sort(out.begin(), out.end(), [](const Experiment& a, const Experiment& b) {
    if (a.Ended() != b.Ended()) return !a.Ended();
    if (a.created != b.created) return a.created < b.created;
    return a.id < b.id;
  });
  return out;
}

Result<void> store::put(const Experiment& x, const Event& e) {
  VEXA_TRY(std::string folder, dir(x.id));
  VEXA_CHECK(fsutil::MkdirAll(folder, kDirMode));
  VEXA_CHECK(fsutil::AppendFile(folder + "/events.jsonl", EventJSON(e) + "\n", kFileMode));
  return putRecord(x);
}

Result<void> store::putRecord(const Experiment& x) {
  VEXA_TRY(std::string folder, dir(x.id));
  VEXA_TRY(std::string text, SavedJSON(x, 0));
  return writeJSON(folder + "/record.json", text);
}

}  // namespace vexa::companion::experiments
