// The spec timeline.
#include "internal/companion/specify/timeline.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/base/timefmt.h"
#include "internal/companion/runs/read.h"
#include "internal/companion/specify/patterns.h"
#include "internal/companion/specify/text_file.h"
#include "internal/fsutil/fsutil.h"
#include "internal/process/git.h"

namespace vexa::companion::specify {
namespace timeline_impl {

constexpr std::chrono::seconds kGitDeadline{10};

const RE2& session() {
  static const RE2 re(R"((?m)^#{2,4}\s+Session\s+(\d{4}-\d{2}-\d{2})\b)", Patterns::Options());
  return re;
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string firstExisting(const std::string& root, const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    if (fileExists(root + "/" + p)) return p;
  }
  return "";
}

// The RFC 3339 text in UTC, or the text as written when it does not parse.
std::string utc(const std::string& t) {
  auto parsed = ParseRFC3339Unix(t);
  return parsed.ok() ? FormatRFC3339(*parsed) : t;
}

struct DateOf {
  std::string at, by, commit;
};

// The oldest or newest commit of `path`, else its modification time.
DateOf dateOf(const History& h, const std::string& root, const std::string& path, bool oldest) {
  auto it = h.find(path);
  if (it != h.end()) {
    const Dated& d = oldest ? it->second.first : it->second.last;
    return {d.at, d.by, d.commit};
  }
  struct stat st {};
  if (::stat((root + "/" + path).c_str(), &st) != 0) return {};
  UnixTime t{static_cast<int64_t>(st.st_mtim.tv_sec), 0};
  return {FormatRFC3339(t), "", ""};
}

}  // namespace timeline_impl

void WriteJSON(json::Writer& w, const TimelineStep& v) {
  w.BeginObject().Key("step").String(v.Step).Key("at").String(v.At).Key("by").String(v.By);
  w.Key("artifact").String(v.Artifact).EndObject();
}

TimelineFiles timelineFilesOf(const DiscoveryData& d, const SpecData& spec) {
  namespace impl = timeline_impl;
  TimelineFiles f;
  f.constitution = impl::firstExisting(
      d.dir, {".specify/memory/constitution.md", "constitution.md", "docs/constitution.md"});
  if (f.constitution.empty()) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator(d.dir + "/.vexa/constitution", ec)) {
      std::string name = e.path().filename().string();
      if (name.ends_with(".md")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    if (!names.empty()) f.constitution = ".vexa/constitution/" + names.front();
  }
  const std::string& id = spec.spec.ID;
  f.spec = rel(d.dir, spec.specPath);
  f.folder = "specs/" + id + "/";
  f.review = impl::fileExists(d.dir + "/specs/" + id + "/review.md");
  f.docs = !impl::firstExisting(d.dir, {"docs/index.html", "docs/story/index.html"}).empty();
  f.all.push_back(f.spec);
  if (!f.constitution.empty()) f.all.push_back(f.constitution);
  if (spec.plan) f.all.push_back(f.folder + "plan.md");
  if (spec.tasks) f.all.push_back(f.folder + "tasks.md");
  if (f.review) f.all.push_back(f.folder + "review.md");
  if (f.docs) f.all.push_back("docs");
  return f;
}

History commitHistory(const std::string& root, const std::vector<std::string>& paths) {
  History h;
  std::vector<std::string> args = {"log", "--relative", "--name-only",
                                   "--format=%x1e%aI%x09%an%x09%h", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto [ctx, cancel] = WithTimeout(Context::Background(), timeline_impl::kGitDeadline);
  auto out = process::Git(ctx, root, args);
  cancel();
  if (!out.ok()) return h;
  std::vector<std::string> records = text::Split(*out, "\x1e");
  for (size_t r = 1; r < records.size(); ++r) {
    std::vector<std::string> lines = text::Split(records[r], "\n");
    std::string head(text::TrimSpace(lines[0]));
    std::string date = head, rest, author, hash;
    if (size_t tab = head.find('\t'); tab != std::string::npos) {
      date = head.substr(0, tab);
      rest = head.substr(tab + 1);
    }
    author = rest;
    if (size_t tab = rest.find('\t'); tab != std::string::npos) {
      author = rest.substr(0, tab);
      hash = rest.substr(tab + 1);
    }
    const Dated dated{timeline_impl::utc(date), author, hash};
    for (size_t i = 1; i < lines.size(); ++i) {
      std::string name(text::TrimSpace(lines[i]));
      if (name.empty()) continue;
      for (const std::string& p : paths) {
        if (name != p && !name.starts_with(p + "/")) continue;
        auto [it, fresh] = h.try_emplace(p);
        if (fresh) it->second.last = dated;
        it->second.first = dated;
      }
    }
  }
  return h;
}

void readAllCommits(DiscoveryData& d, const HistoryReader& reader) {
  std::vector<std::string> paths;
  std::set<std::string> seen;
  for (const SpecData& s : d.specs) {
    for (const std::string& p : timelineFilesOf(d, s).all) {
      if (seen.insert(p).second) paths.push_back(p);
    }
  }
  d.commits = paths.empty() ? History{} : reader(d.dir, paths);
}

std::vector<BuildRecord> buildRecords(const DiscoveryData& d, const std::string& spec) {
  std::vector<std::string> names;
  const std::string folder = d.dir + "/.vexa/runs/build/" + spec;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = e.path().filename().string();
    if (name.ends_with(".json")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<BuildRecord> out;
  for (const std::string& name : names) {
    auto content = runs::ReadRun(folder + "/" + name);
    if (!content.ok()) continue;
    auto doc = nlohmann::json::parse(*content, nullptr, false);
    if (doc.is_null()) {
      out.emplace_back();
      continue;
    }
    if (!doc.is_object()) continue;
    BuildRecord rec;
    bool ok = true;
    auto take = [&](const char* key, std::string& into) {
      auto it = doc.find(key);
      if (it == doc.end() || it->is_null()) return;
      if (!it->is_string()) {
        ok = false;
        return;
      }
      into = it->get<std::string>();
    };
    take("command", rec.command);
    take("startedAt", rec.startedAt);
    take("endedAt", rec.endedAt);
    if (ok) out.push_back(std::move(rec));
  }
  return out;
}

std::string laterOf(const std::string& a, const std::string& b) {
  auto ta = ParseRFC3339Unix(a);
  if (!ta.ok()) return b;
  auto tb = ParseRFC3339Unix(b);
  if (!tb.ok()) return a;
  auto key = [](const UnixTime& t) { return std::make_pair(t.seconds, t.nanos); };
  return key(*ta) > key(*tb) ? a : b;
}

std::string latestEnd(const std::vector<BuildRecord>& records, std::string_view word) {
  std::string out;
  for (const BuildRecord& r : records) {
    if (text::ToLower(r.command).find(word) == std::string::npos) continue;
    out = laterOf(out, r.endedAt.empty() ? r.startedAt : r.endedAt);
  }
  return out;
}

Result<std::vector<TimelineStep>> timelineSteps(const DiscoveryData& d, const std::string& spec) {
  namespace impl = timeline_impl;
  const SpecData* found = nullptr;
  for (const SpecData& s : d.specs) {
    if (s.spec.ID == spec) found = &s;
  }
  if (found == nullptr) return httpError(404, Sprintf("no spec '%s'", spec));
  const SpecData& s = *found;
  const TimelineFiles f = timelineFilesOf(d, s);
  const History own = d.commits.empty() ? commitHistory(d.dir, f.all) : History{};
  const History& h = d.commits.empty() ? own : d.commits;
  const std::vector<BuildRecord> builds = buildRecords(d, spec);
  const std::string buildFolder = ".vexa/runs/build/" + spec;

  std::vector<TimelineStep> out;
  auto add = [&](std::string step, std::string at, std::string by, std::string artifact,
                 std::string commit) {
    if (at.empty()) return;
    out.push_back({std::move(step), std::move(at), std::move(by), std::move(artifact),
                   std::move(commit)});
  };
  auto dated = [&](std::string step, const std::string& path, bool oldest) {
    impl::DateOf at = impl::dateOf(h, d.dir, path, oldest);
    add(std::move(step), at.at, at.by, path, at.commit);
  };
  if (!f.constitution.empty()) dated("constitution", f.constitution, true);
  dated("specify", f.spec, true);
  if (auto content = fsutil::ReadFile(s.specPath); content.ok()) {
    std::string day;
    if (RE2::PartialMatch(Piece(*content), impl::session(), &day)) {
      add("clarify", day + "T00:00:00Z", "", f.spec, "");
    }
  }
  const std::string plan = f.folder + "plan.md", tasks = f.folder + "tasks.md";
  if (s.plan) dated("plan", plan, true);
  if (s.tasks) dated("tasks", tasks, true);
  if (s.tasks && s.tasks->done > 0) {
    impl::DateOf newest = impl::dateOf(h, d.dir, tasks, false);
    add("implement", laterOf(newest.at, latestEnd(builds, "implement")), newest.by, tasks, "");
  } else {
    add("implement", latestEnd(builds, "implement"), "", buildFolder, "");
  }
  if (f.review) {
    dated("review", f.folder + "review.md", true);
  } else {
    add("review", latestEnd(builds, "review"), "", buildFolder, "");
  }
  if (f.docs) dated("docs", "docs", true);
  auto status = s.header.find("status");
  if (status != s.header.end() && text::EqualFold(status->second, "shipped")) {
    dated("ship", f.spec, false);
  }
  return out;
}

Result<Value> timeline(const DiscoveryData& d, const std::string& spec) {
  VEXA_TRY(std::vector<TimelineStep> steps, timelineSteps(d, spec));
  json::Writer w;
  w.BeginObject().Key("steps").BeginArray();
  for (const TimelineStep& step : steps) WriteJSON(w, step);
  w.EndArray().EndObject();
  VEXA_TRY(std::string text, w.Finish());
  return value(std::move(text));
}

}  // namespace vexa::companion::specify
