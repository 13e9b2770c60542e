// The recorded results file and staleness.
#include "internal/exitconditions/results.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/exitconditions/discovery_auditors.h"
#include "internal/fsutil/fsutil.h"
#include "internal/fsutil/lock.h"

namespace vexa::exitconditions {
namespace {

using Json = nlohmann::ordered_json;

Error Unreadable(std::string text) {
  return Error::Make(std::move(text), nullptr, &kErrResultsUnreadable);
}

Result<std::string> TextMember(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Unreadable(Sprintf("results: %s is not a string", key));
  return it->get<std::string>();
}

Result<RecordedResult> ParseResult(const Json& v) {
  RecordedResult r;
  if (v.is_null()) return r;
  if (!v.is_object()) return Unreadable("results: a result is not an object");
  VEXA_TRY(r.status, TextMember(v, "status"));
  VEXA_TRY(r.detail, TextMember(v, "detail"));
  VEXA_TRY(std::string at, TextMember(v, "verified_at"));
  if (!at.empty()) {
    auto t = ParseRFC3339(at);
    if (!t.ok()) return Unreadable(Sprintf("results: verified_at %q: %v", at, t.error()));
    r.verifiedAt = *t;
  }
  VEXA_TRY(r.openReason, TextMember(v, "open_reason"));
  VEXA_TRY(r.idea, TextMember(v, "idea"));
  return r;
}

Result<std::map<std::string, RecordedResult>> ParseResultMap(const Json& v) {
  std::map<std::string, RecordedResult> out;
  if (v.is_null()) return out;
  if (!v.is_object()) return Unreadable("results: results is not an object");
  for (auto it = v.begin(); it != v.end(); ++it) {
    VEXA_TRY(out[it.key()], ParseResult(it.value()));
  }
  return out;
}

Result<std::vector<ScopeResults>> ParseScopes(const Json& v) {
  std::vector<ScopeResults> out;
  if (v.is_null()) return out;
  if (!v.is_array()) return Unreadable("results: scopes is not a list");
  for (const Json& s : v) {
    ScopeResults scope;
    if (!s.is_null()) {
      if (!s.is_object()) return Unreadable("results: a scope is not an object");
      VEXA_TRY(scope.idea, TextMember(s, "idea"));
      auto results = s.find("results");
      if (results != s.end()) {
        VEXA_TRY(scope.results, ParseResultMap(*results));
      }
    }
    out.push_back(std::move(scope));
  }
  return out;
}

Result<std::string> Encode(const std::vector<ScopeResults>& scopes) {
  json::Writer w(json::Pretty());
  w.BeginObject().Key("scopes").BeginArray();
  for (const ScopeResults& s : scopes) {
    w.BeginObject();
    if (!s.idea.empty()) w.Key("idea").String(s.idea);
    w.Key("results").BeginObject();
    for (const auto& [id, r] : s.results) {
      w.Key(id).BeginObject();
      w.Key("status").String(r.status);
      if (!r.detail.empty()) w.Key("detail").String(r.detail);
      if (r.verifiedAt.time_since_epoch().count() != 0) {
        w.Key("verified_at").String(FormatRFC3339Nano(r.verifiedAt));
      }
      if (!r.openReason.empty()) w.Key("open_reason").String(r.openReason);
      if (!r.idea.empty()) w.Key("idea").String(r.idea);
      w.EndObject();
    }
    w.EndObject().EndObject();
  }
  w.EndArray().EndObject();
  return w.Finish();
}

// Written whole through a temporary file beside it, so that a reader sees the old or the new
// file and never a part.
Result<void> Replace(const std::string& root, const std::vector<ScopeResults>& scopes) {
  VEXA_TRY(std::string text, Encode(scopes));
  return fsutil::WriteAtomic(ResultsPath(root), text, 0644, ".exit-condition-results-");
}

// Two recordings for different ideas each read, merge and replace the file; without taking
// turns one of the two scopes would be lost. The lock lives with the record's locks and keeps
// their rules (a lock file older than two minutes is taken over); it is held only around the
// read, merge and replace, never around an evaluation.
Result<fsutil::LockFile> LockResults(const std::string& root) {
  fsutil::LockPolicy policy;
  policy.wait = std::chrono::seconds(15);
  policy.stale_age = std::chrono::minutes(2);
  return fsutil::AcquireLock(root + "/.vexa/record/.locks/.exit-condition-results.lock", policy,
                             Context::Background());
}

bool Excluded(std::string_view first) {
  static const std::set<std::string, std::less<>> names = {
      ".git",    ".mvn",   "dist",    ".next",       "build",       ".vexa",
      ".idea",   "target", "vendor",  ".gradle",     ".vscode",     ".mypy_cache",
      "__pycache__", "node_modules", ".pytest_cache"};
  return names.count(first) > 0;
}

std::optional<std::chrono::system_clock::time_point> LastCommitTime(const std::string& root) {
  auto status = RunGit(root, {"status", "--porcelain"});
  if (!status.ok() || !text::TrimSpace(status->output).empty()) return std::nullopt;
  auto log = RunGit(root, {"log", "-1", "--format=%ct"});
  if (!log.ok()) return std::nullopt;
  std::string_view out = text::TrimSpace(log->output);
  if (!out.empty() && out.front() == '+') out.remove_prefix(1);
  int64_t secs = 0;
  auto [end, ec] = std::from_chars(out.data(), out.data() + out.size(), secs);
  if (out.empty() || ec != std::errc() || end != out.data() + out.size()) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(secs));
}

std::chrono::system_clock::time_point NewestFile(const std::string& root) {
  namespace fs = std::filesystem;
  std::chrono::system_clock::time_point latest{};
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return latest;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    std::string rel = path.lexically_relative(root).generic_string();
    std::string_view first = rel;
    if (size_t slash = first.find('/'); slash != std::string_view::npos) first = first.substr(0, slash);
    std::error_code kindErr;
    bool dir = it->is_directory(kindErr) && !it->is_symlink(kindErr);
    if (Excluded(first)) {
      if (dir) it.disable_recursion_pending();
      continue;
    }
    if (dir) continue;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) continue;
    auto t = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    latest = std::max(latest, t);
  }
  return latest;
}

}  // namespace

const std::vector<std::string>& IdeaScopedAuditorNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& entry : ideaScopedAuditors()) out.emplace_back(entry.first);
    return out;
  }();
  return names;
}

bool IsIdeaScopedAuditor(std::string_view check) {
  const auto& names = IdeaScopedAuditorNames();
  return std::find(names.begin(), names.end(), check) != names.end();
}

const std::map<std::string, RecordedResult>* Recorded::Of(std::string_view idea) const {
  for (const ScopeResults& s : scopes) {
    if (s.idea == idea) return &s.results;
  }
  return nullptr;
}

std::optional<RecordedResult> Recorded::For(std::string_view idea, const std::string& id,
                                            std::string_view check) const {
  if (IsIdeaScopedAuditor(check)) {
    const auto* results = Of(idea);
    if (!results) return std::nullopt;
    auto it = results->find(id);
    if (it == results->end()) return std::nullopt;
    return it->second;
  }
  for (const ScopeResults& s : scopes) {
    auto it = s.results.find(id);
    if (it != s.results.end()) return it->second;
  }
  return std::nullopt;
}

std::string ResultsPath(const std::string& root) {
  return root + "/.vexa/exit-condition-results.json";
}

Result<std::vector<ScopeResults>> ReadResults(const std::string& root) {
  auto data = fsutil::ReadFile(ResultsPath(root));
  if (!data.ok()) {
    if (IsNotExist(data.error())) return std::vector<ScopeResults>{};
    return data.error();
  }
  auto doc = json::Parse(*data);
  if (!doc.ok()) return Unreadable(Sprintf("%s: %v", ResultsPath(root), doc.error()));
  if (!doc->is_object()) return Unreadable(Sprintf("%s: not a JSON object", ResultsPath(root)));
  auto scopes = doc->find("scopes");
  if (scopes != doc->end()) return ParseScopes(*scopes);
  // The older flat form: condition id to result, each naming its idea.
  VEXA_TRY(auto flat, ParseResultMap(*doc));
  std::vector<ScopeResults> out;
  for (auto& [id, r] : flat) {
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const ScopeResults& s) { return s.idea == r.idea; });
    if (it == out.end()) {
      out.push_back(ScopeResults{r.idea, {}});
      it = out.end() - 1;
    }
    it->results[id] = r;
  }
  return out;
}

Result<void> RecordResults(const std::string& root, const std::string& idea,
                           const std::vector<ResolvedCondition>& conditions) {
  ScopeResults scope;
  scope.idea = idea;
  for (const ResolvedCondition& rc : conditions) {
    if (!rc.applicable) continue;
    scope.results[rc.id] =
        RecordedResult{rc.status, rc.detail, rc.verifiedAt, rc.openReason, idea};
  }
  VEXA_TRY(fsutil::LockFile lock, LockResults(root));
  std::vector<ScopeResults> old;
  auto read = ReadResults(root);
  if (read.ok()) {
    old = std::move(*read);
  } else if (!Is(read.error(), kErrResultsUnreadable)) {
    return read.error();
  }
  std::vector<ScopeResults> scopes;
  scopes.push_back(std::move(scope));
  for (ScopeResults& s : old) {
    if (scopes.size() >= kMaxResultScopes) break;
    if (s.idea != idea) scopes.push_back(std::move(s));
  }
  return Replace(root, scopes);
}

Result<void> ForgetResult(const std::string& root, const std::string& id) {
  VEXA_TRY(fsutil::LockFile lock, LockResults(root));
  VEXA_TRY(std::vector<ScopeResults> scopes, ReadResults(root));
  bool removed = false;
  for (ScopeResults& s : scopes) removed = s.results.erase(id) > 0 || removed;
  if (!removed) return {};
  return Replace(root, scopes);
}

std::vector<size_t> ApplyResults(std::vector<ResolvedCondition>& conditions,
                                 const std::vector<ScopeResults>& scopes, std::string_view idea,
                                 const AuditorTable& auditors) {
  Recorded recorded{scopes};
  std::vector<size_t> took;
  for (size_t i = 0; i < conditions.size(); ++i) {
    ResolvedCondition& rc = conditions[i];
    if (rc.autonomy == kAutonomySignoff || rc.provenance == kProvIntrinsic) continue;
    if (rc.check.empty() || auditors.count(rc.check) == 0) continue;
    auto r = recorded.For(idea, rc.id, rc.check);
    if (!r) continue;
    rc.status = r->status;
    rc.detail = r->detail;
    rc.verifiedAt = r->verifiedAt;
    rc.openReason = r->openReason;
    took.push_back(i);
  }
  return took;
}

std::chrono::system_clock::time_point LatestProjectChange(const std::string& root) {
  if (auto commit = LastCommitTime(root)) return *commit;
  return NewestFile(root);
}

std::vector<ResolvedCondition>& MarkStale(std::vector<ResolvedCondition>& conditions,
                                          std::chrono::system_clock::time_point latest) {
  if (latest.time_since_epoch().count() == 0) return conditions;
  for (ResolvedCondition& rc : conditions) {
    if (rc.applicable && rc.status == kStatusGreen && (!rc.Verified() || rc.verifiedAt < latest)) {
      rc.stale = true;
    }
  }
  return conditions;
}

}  // namespace vexa::exitconditions
