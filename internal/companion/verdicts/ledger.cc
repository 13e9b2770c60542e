// Reading the ledger folder, the path confinement of the area and query time bounds.
#include "internal/companion/verdicts/ledger.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/companion/runs/folder.h"
#include "internal/companion/runs/read.h"
#include "internal/companion/verdicts/internal.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::verdicts {
namespace ledger_impl {

bool earlier(const UnixTime& a, const UnixTime& b) {
  return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanos < b.nanos;
}

struct reading {
  ledger out;
  std::map<std::string, std::string> seen;  // verdictId -> the file that holds it

  void file(const std::string& abs, const std::string& rel) {
    auto content = runs::ReadRun(abs);
    if (!content.ok()) {
      out.problems.push_back({rel, 0, content.error().message()});
      return;
    }
    int number = 0;
    for (const std::string& raw : text::Split(*content, "\n")) {
      ++number;
      std::string_view line = text::TrimSpace(raw);
      if (line.empty()) continue;
      auto v = decodeVerdict(line);
      if (!v.ok()) {
        out.problems.push_back({rel, number, "not a verdict: " + v.error().message()});
        continue;
      }
      if (simulated(*v)) {
        ++out.simulated;
        continue;
      }
      if (!sealed(*v)) {
        ++out.selfDeclared;
        continue;
      }
      if (auto bad = check(*v); !bad.ok()) {
        out.problems.push_back({rel, number, bad.error().message()});
        continue;
      }
      auto [it, added] = seen.emplace(v->verdictId, rel);
      if (!added) {
        out.problems.push_back({rel, number, Sprintf("verdict %s is also in %s", v->verdictId, it->second)});
        continue;
      }
      UnixTime at = ParseRFC3339Unix(v->observedAt).value();
      out.all.push_back(entry{std::move(v).value(), rel, at, ""});
    }
  }

  // Depth first, each folder's entries in byte order of their names.
  Result<void> folder(const std::string& abs, const std::string& rel) {
    VEXA_TRY(auto entries, runs::ReadFolder(abs));  // in byte order of the names
    for (const auto& e : entries) {
      std::string childAbs = abs + "/" + e.name;
      std::string childRel = rel + "/" + e.name;
      if (e.type == runs::Entry::Type::kFolder) {
        VEXA_CHECK(folder(childAbs, childRel));
      } else if (e.type == runs::Entry::Type::kFile && e.name.ends_with(".ndjson")) {
        file(childAbs, childRel);
      }
    }
    return Ok();
  }
};

}  // namespace ledger_impl

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Result<std::string> inside(const std::string& project, const std::string& rel) {
  std::string cleaned = fsutil::CleanPath(rel);
  std::string base = fsutil::CleanPath(project);
  std::string joined = fsutil::CleanPath(base + "/" + cleaned);
  if (rel.empty() || !fsutil::Within(base, joined)) {
    return failed(400, Sprintf("%s is not a path inside the project", rel));
  }
  std::vector<std::string> elements;
  for (auto& e : text::Split(cleaned, "/")) {
    if (!e.empty() && e != ".") elements.push_back(e);
  }
  std::string cur = base;
  for (size_t i = 0; i + 1 < elements.size(); ++i) {
    cur += "/" + elements[i];
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0) {
      if (errno == ENOENT) break;
      return SysError(errno, "lstat", cur);
    }
    if (!S_ISDIR(st.st_mode)) {
      return failed(400, Sprintf("%s passes through %s, which is not a folder", rel, elements[i]));
    }
  }
  return joined;
}

bool newerFirst(const entry& a, const entry& b) {
  if (a.at != b.at) return ledger_impl::earlier(b.at, a.at);
  return a.v.verdictId < b.v.verdictId;
}

Result<ledger> readLedger(const std::string& project) {
  const std::string rel(kLedgerFolder);
  VEXA_TRY(std::string abs, inside(project, rel));
  ledger_impl::reading r;
  if (!runs::IsFolder(abs)) return std::move(r.out);
  VEXA_CHECK(r.folder(abs, rel));
  std::stable_sort(r.out.all.begin(), r.out.all.end(), newerFirst);
  return std::move(r.out);
}

Result<std::optional<UnixTime>> ParseBound(std::string_view name, std::string_view value, bool end) {
  if (value.empty()) return std::optional<UnixTime>();
  if (auto t = ParseRFC3339Unix(value); t.ok()) return std::optional<UnixTime>(*t);
  if (auto day = ParseDate(value)) {
    UnixTime t{static_cast<int64_t>(day->time_since_epoch().count()) * 86400, 0};
    if (end) {
      t.seconds += 86399;
      t.nanos = 999999999;
    }
    return std::optional<UnixTime>(t);
  }
  return failed(400, Sprintf("%s must be an RFC 3339 time or a date, not %q", name, value));
}

}  // namespace vexa::companion::verdicts
