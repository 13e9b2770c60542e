// Run record names, sort texts, the listing of a kind and its committed set.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/companion/runs/folder.h"
#include "internal/companion/runs/read.h"
#include "internal/companion/runs/internal.h"
#include "internal/companion/runs/runs.h"
#include "internal/fsutil/fsutil.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/process/git.h"

namespace vexa::companion::runs {
namespace store_impl {

bool Digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The parts of a run file name, or false.
bool SplitRunFile(std::string_view name, std::string_view* stamp, std::string_view* suffix) {
  if (name.size() < 21 || !name.ends_with(".json")) return false;
  std::string_view s = name.substr(0, 16);
  if (!Digits(s.substr(0, 8)) || s[8] != 'T' || !Digits(s.substr(9, 6)) || s[15] != 'Z') return false;
  std::string_view rest = name.substr(16, name.size() - 16 - 5);
  if (!rest.empty()) {
    if (rest[0] != '-') return false;
    rest.remove_prefix(1);
    if (rest.empty() || rest.size() > 9 || rest[0] == '0' || !Digits(rest)) return false;
  }
  *stamp = s;
  *suffix = rest;
  return true;
}

int Num(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}


}  // namespace store_impl

const std::vector<std::string>& Kinds() {
  static const std::vector<std::string> kinds = {"evals", "redteam"};
  return kinds;
}

bool IsKind(std::string_view kind) {
  const auto& k = Kinds();
  return std::find(k.begin(), k.end(), kind) != k.end();
}

bool IsCampaign(std::string_view name) {
  if (name.empty() || name.size() > 128 || name[0] == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool IsRunFile(std::string_view name) {
  std::string_view stamp, suffix;
  return store_impl::SplitRunFile(name, &stamp, &suffix);
}

Result<StartStamp> StartOrder(std::string_view file) {
  std::string_view stamp, suffix;
  if (!store_impl::SplitRunFile(file, &stamp, &suffix)) {
    return Error(Sprintf("%s is not a run file", nlohmann::json(std::string(file)).dump()));
  }
  StartStamp out;
  out.stamp = std::string(stamp);
  out.seq = suffix.empty() ? 1 : std::stoll(std::string(suffix));
  return out;
}

std::string SortText(UnixTime t) {
  using namespace std::chrono;
  int64_t days = t.seconds >= 0 ? t.seconds / 86400 : -((-t.seconds + 86399) / 86400);
  int64_t secs = t.seconds - days * 86400;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  return Sprintf("%04d-%02d-%02dT%02d:%02d:%02d.%09dZ", static_cast<int>(ymd.year()),
                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                 static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                 static_cast<int>(secs % 60), static_cast<int>(t.nanos));
}

std::string StampSortText(std::string_view stamp) {
  using store_impl::Num;
  static const std::string kZero = "0001-01-01T00:00:00.000000000Z";
  if (stamp.size() != 16) return kZero;
  int y = Num(stamp.substr(0, 4)), mo = Num(stamp.substr(4, 2)), d = Num(stamp.substr(6, 2));
  int h = Num(stamp.substr(9, 2)), mi = Num(stamp.substr(11, 2)), s = Num(stamp.substr(13, 2));
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month(mo),
                                  std::chrono::day(d)};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return kZero;
  return Sprintf("%04d-%02d-%02dT%02d:%02d:%02d.000000000Z", y, mo, d, h, mi, s);
}

void SortRuns(std::vector<Summary>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Summary& a, const Summary& b) {
    if (a.startedAt != b.startedAt) return a.startedAt > b.startedAt;
    return a.seq > b.seq;
  });
}

Result<std::vector<Entry>> ReadFolder(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return SysError(errno, "open", path);
  std::vector<Entry> out;
  errno = 0;
  while (struct dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    Entry e;
    e.name = name;
    struct stat st {};
    if (::lstat((path + "/" + name).c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) e.type = Entry::Type::kFile;
      else if (S_ISDIR(st.st_mode)) e.type = Entry::Type::kFolder;
      else if (S_ISLNK(st.st_mode)) e.type = Entry::Type::kLink;
    }
    out.push_back(std::move(e));
  }
  int e = errno;
  ::closedir(dir);
  if (e != 0) return SysError(e, "read", path);
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace store_impl {

// The listing's first step: every record of the kinds, with its sort text and seq.
Result<std::vector<Summary>> Listed(const std::string& project, const std::vector<std::string>& kinds) {
  std::vector<Summary> rows;
  for (const auto& kind : kinds) {
    std::string folder = project + "/.vexa/runs/" + kind;
    auto campaigns = ReadFolder(folder);
    if (!campaigns.ok()) {
      if (IsNotExist(campaigns.error())) continue;
      return campaigns.error();
    }
    for (const auto& c : *campaigns) {
      // A link to a folder is never entered.
      if (c.type != Entry::Type::kFolder || !IsCampaign(c.name)) continue;
      VEXA_TRY(auto files, ReadFolder(folder + "/" + c.name));
      for (const auto& f : files) {
        if (f.type != Entry::Type::kFile) continue;
        auto order = StartOrder(f.name);
        if (!order.ok()) continue;
        Summary s;
        s.campaign = c.name;
        s.file = f.name;
        s.kind = kind;
        s.startedAt = StampSortText(order->stamp);
        s.seq = order->seq;
        rows.push_back(std::move(s));
      }
    }
  }
  SortRuns(rows);
  return rows;
}

}  // namespace store_impl

Result<std::vector<Name>> Names(const std::string& project, const std::vector<std::string>& kinds) {
  VEXA_TRY(auto rows, store_impl::Listed(project, kinds));
  std::vector<Name> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(Name{r.kind, r.campaign, r.file});
  return out;
}

Result<std::string> GitOutput(const std::string& folder, const std::vector<std::string>& args) {
  constexpr auto kLimit = std::chrono::seconds(10);
  auto start = std::chrono::steady_clock::now();
  auto [ctx, cancel] = WithTimeout(Context::Background(), kLimit);
  auto out = process::Git(ctx, folder, args);
  cancel();
  if (!out.ok() && std::chrono::steady_clock::now() - start >= kLimit) {
    return Error(Sprintf("git did not answer in %s within %s", folder, "10s"));
  }
  return out;
}

Tracked TrackedRuns(const std::string& project, const std::string& kind) {
  Tracked t;
  const std::string prefix = ".vexa/runs/" + kind + "/";
  auto out = GitOutput(project, {"ls-files", "--", ".vexa/runs/" + kind});
  if (!out.ok()) {
    t.git_error = out.error().message();
    return t;
  }
  for (const auto& raw : text::Split(*out, "\n")) {
    std::string line(text::TrimSpace(raw));
    if (line.starts_with(prefix)) t.files.insert(line.substr(prefix.size()));
  }
  return t;
}

std::string WrittenTo(const std::string& project, const std::string& path) {
  if (!fsutil::Within(project, path)) return path;
  std::string rel = std::filesystem::path(path).lexically_relative(project).generic_string();
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

Result<nlohmann::ordered_json> DecodeRecord(std::string_view content) {
  VEXA_TRY(auto doc, json::Parse(content));
  // A record of JSON null has no members; anything else that is not an object is no record.
  if (!doc.is_object() && !doc.is_null()) {
    return Error(Sprintf("cannot read a JSON %s as a run record", doc.type_name()));
  }
  return doc;
}

Result<Listing> Recorded(const std::string& project, const std::string& kind) {
  VEXA_TRY(auto rows, store_impl::Listed(project, {kind}));
  Listing out;
  // One git query for the whole kind, and none when it has no records.
  Tracked tracked;
  if (!rows.empty()) tracked = TrackedRuns(project, kind);
  out.git_error = tracked.git_error;
  for (auto& row : rows) {
    std::string path = project + "/.vexa/runs/" + kind + "/" + row.campaign + "/" + row.file;
    auto content = ReadRun(path);
    if (!content.ok()) {
      out.unreadable.push_back({row.campaign, row.file, content.error().message()});
      continue;
    }
    auto doc = DecodeRecord(*content);
    if (!doc.ok()) {
      out.unreadable.push_back({row.campaign, row.file,
                                Sprintf("%s/%s is not a run record: %s", row.campaign, row.file,
                                        doc.error().message())});
      continue;
    }
    if (doc->is_object()) {
      if (auto it = doc->find("run"); it != doc->end()) row.run = it->dump();
      if (auto it = doc->find("panels"); it != doc->end()) row.panels = it->dump();
    }
    row.committed = tracked.files.count(row.campaign + "/" + row.file) > 0;
    row.path = WrittenTo(project, path);
    out.runs.push_back(std::move(row));
  }
  return out;
}

}  // namespace vexa::companion::runs
