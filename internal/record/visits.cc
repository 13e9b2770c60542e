// Receipts, run and usage entries, and reading and judging the visits of an idea.
#include "internal/record/visits.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <set>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/fsutil/fsutil.h"
#include "internal/process/git.h"
#include "internal/record/store/codec_detail.h"
#include "internal/record/store/files.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {
namespace visits_impl {

using Doc = store::codec::Doc;
namespace c = store::codec;

const std::set<std::string>& RunKeys() {
  static const std::set<std::string> keys = {
      "id",          "command",        "args",           "startedAt",   "endedAt",
      "outcome",     "error",          "question",       "gate",        "options",
      "experienceQuestion", "by",      "where",          "harness",     "sandbox",
      "harnessVersion", "service",     "commitStart",    "gitUnavailable", "commitEnd",
      "filesChanged", "outputs",       "tasks",          "usage",       "exchanges",
      "transcript",  "transcriptReason", "attribution",  "exitConditions"};
  return keys;
}

void WriteTranscript(json::Writer& w, const std::optional<RunTranscript>& t) {
  w.Key("transcript");
  if (!t) {
    w.Null();
    return;
  }
  w.BeginObject().Key("path").String(t->path).Key("kept").String(t->kept);
  c::WriteOptionalTime(w, "until", t->until);
  c::WriteText(w, "source", t->source);
  w.EndObject();
}

void WriteUsageValue(json::Writer& w, const std::optional<Usage>& u) {
  if (!u) {
    w.Null();
    return;
  }
  auto text = store::encodeUsage(*u);
  if (!text.ok()) {
    w.SetError(text.error());
    return;
  }
  w.Raw(*text);
}

void WriteAttribution(json::Writer& w, const std::optional<store::RunAttribution>& a) {
  if (!a) return;
  auto text = store::encodeAttribution(*a);
  if (!text.ok()) {
    w.SetError(text.error());
    return;
  }
  w.Key("attribution").Raw(*text);
}

void WriteSummary(json::Writer& w, const ExitConditions& e) {
  w.BeginObject()
      .Key("manifest").String(e.manifest)
      .Key("target").String(e.target)
      .Key("verdict").String(e.verdict)
      .Key("met").Int(e.met)
      .Key("waiting").Int(e.waiting)
      .Key("notRun").Int(e.notRun)
      .Key("failed").Int(e.failed);
  c::WriteText(w, "run", e.run);
  w.EndObject();
}

Result<std::vector<std::string>> ReadStrings(const Doc& d, const char* key) {
  std::vector<std::string> out;
  VEXA_TRY(const Doc* list, c::List(d, key));
  if (list == nullptr) return out;
  for (const auto& s : *list) {
    if (!s.is_string()) return Errorf("json: an entry of %q is not a string", key);
    out.push_back(s.get<std::string>());
  }
  return out;
}

Result<std::optional<std::string>> OptTextOf(const Doc& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || it->is_null()) return std::optional<std::string>();
  std::string v;
  VEXA_CHECK(c::Text(d, key, v));
  return std::optional<std::string>(v);
}

Result<std::optional<Time>> OptTimeOf(const Doc& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || it->is_null()) return std::optional<Time>();
  Time t{};
  VEXA_CHECK(c::At(d, key, t));
  return std::optional<Time>(t);
}

Result<std::optional<RunTranscript>> ReadTranscript(const Doc& d) {
  VEXA_TRY(const Doc* t, c::Object(d, "transcript"));
  if (t == nullptr) return std::optional<RunTranscript>();
  RunTranscript out;
  VEXA_CHECK(c::Text(*t, "path", out.path));
  VEXA_CHECK(c::Text(*t, "kept", out.kept));
  VEXA_TRY(out.until, OptTimeOf(*t, "until"));
  VEXA_CHECK(c::Text(*t, "source", out.source));
  return std::optional<RunTranscript>(out);
}

Result<std::optional<Usage>> ReadUsageOf(const Doc& d) {
  VEXA_TRY(const Doc* u, c::Object(d, "usage"));
  if (u == nullptr) return std::optional<Usage>();
  VEXA_TRY(std::string text, json::Dump(*u));
  VEXA_TRY(Usage usage, store::decodeUsage(text));
  return std::optional<Usage>(usage);
}

Result<std::optional<store::RunAttribution>> ReadAttributionOf(const Doc& d) {
  VEXA_TRY(const Doc* a, c::Object(d, "attribution"));
  if (a == nullptr) return std::optional<store::RunAttribution>();
  VEXA_TRY(std::string text, json::Dump(*a));
  VEXA_TRY(store::RunAttribution attr, store::decodeAttribution(text));
  return std::optional<store::RunAttribution>(attr);
}

Result<std::optional<ExitConditions>> ReadSummary(const Doc& d) {
  VEXA_TRY(const Doc* e, c::Object(d, "exitConditions"));
  if (e == nullptr) return std::optional<ExitConditions>();
  ExitConditions out;
  VEXA_CHECK(c::Text(*e, "manifest", out.manifest));
  VEXA_CHECK(c::Text(*e, "target", out.target));
  VEXA_CHECK(c::Text(*e, "verdict", out.verdict));
  VEXA_CHECK(c::Int(*e, "met", out.met));
  VEXA_CHECK(c::Int(*e, "waiting", out.waiting));
  VEXA_CHECK(c::Int(*e, "notRun", out.notRun));
  VEXA_CHECK(c::Int(*e, "failed", out.failed));
  VEXA_CHECK(c::Text(*e, "run", out.run));
  return std::optional<ExitConditions>(out);
}

Result<Run> ReadRun(const Doc& d) {
  Run r;
  VEXA_CHECK(c::Text(d, "id", r.id));
  if (!store::reID(r.id)) return Errorf("the run id %q", r.id);
  VEXA_CHECK(c::Text(d, "command", r.command));
  VEXA_CHECK(c::Text(d, "args", r.args));
  VEXA_CHECK(c::At(d, "startedAt", r.startedAt));
  VEXA_TRY(r.endedAt, OptTimeOf(d, "endedAt"));
  VEXA_TRY(r.outcome, OptTextOf(d, "outcome"));
  VEXA_TRY(r.error, OptTextOf(d, "error"));
  VEXA_CHECK(c::Text(d, "question", r.question));
  VEXA_CHECK(c::Text(d, "gate", r.gate));
  VEXA_TRY(const Doc* opts, c::List(d, "options"));
  if (opts != nullptr) {
    for (const auto& o : *opts) {
      if (!o.is_object()) return Error("json: an option is not an object");
      QuestionOption q;
      VEXA_CHECK(c::Text(o, "key", q.key));
      VEXA_CHECK(c::Text(o, "text", q.text));
      VEXA_CHECK(c::Text(o, "effect", q.effect));
      VEXA_CHECK(c::Text(o, "to", q.to));
      VEXA_CHECK(c::Text(o, "reason", q.reason));
      r.options.push_back(std::move(q));
    }
  }
  VEXA_CHECK(c::Text(d, "experienceQuestion", r.experienceQuestion));
  VEXA_TRY(const Doc* by, c::Object(d, "by"));
  if (by != nullptr) {
    VEXA_CHECK(c::Text(*by, "login", r.by.login));
    VEXA_CHECK(c::Text(*by, "source", r.by.source));
    VEXA_TRY(r.by.gatewayCaller, OptTextOf(*by, "gatewayCaller"));
  }
  VEXA_CHECK(c::Text(d, "where", r.where));
  VEXA_TRY(r.harness, OptTextOf(d, "harness"));
  VEXA_CHECK(c::Text(d, "sandbox", r.sandbox));
  VEXA_CHECK(c::Text(d, "harnessVersion", r.harnessVersion));
  VEXA_CHECK(c::Text(d, "service", r.service));
  VEXA_CHECK(c::Text(d, "commitStart", r.commitStart));
  VEXA_CHECK(c::Text(d, "gitUnavailable", r.gitUnavailable));
  VEXA_TRY(r.commitEnd, OptTextOf(d, "commitEnd"));
  VEXA_TRY(const Doc* fc, c::Object(d, "filesChanged"));
  if (fc != nullptr) {
    FilesChanged f;
    VEXA_CHECK(c::Int(*fc, "count", f.count));
    VEXA_TRY(f.paths, ReadStrings(*fc, "paths"));
    r.filesChanged = std::move(f);
  }
  VEXA_TRY(const Doc* outs, c::List(d, "outputs"));
  if (outs != nullptr) {
    for (const auto& o : *outs) {
      if (!o.is_object()) return Error("json: an output is not an object");
      Output out;
      VEXA_CHECK(c::Text(o, "path", out.path));
      VEXA_CHECK(c::Text(o, "commit", out.commit));
      r.outputs.push_back(std::move(out));
    }
  }
  VEXA_TRY(r.tasks, ReadStrings(d, "tasks"));
  VEXA_TRY(r.usage, ReadUsageOf(d));
  VEXA_TRY(r.exchanges, ReadStrings(d, "exchanges"));
  VEXA_TRY(r.transcript, ReadTranscript(d));
  VEXA_TRY(const Doc* tr, c::Object(d, "transcriptReason"));
  if (tr != nullptr) {
    store::TranscriptReason reason;
    VEXA_CHECK(c::Text(*tr, "kind", reason.kind));
    VEXA_CHECK(c::Text(*tr, "reason", reason.reason));
    r.transcriptReason = std::move(reason);
  }
  VEXA_TRY(r.attribution, ReadAttributionOf(d));
  for (auto it = d.begin(); it != d.end(); ++it) {
    if (RunKeys().count(it.key()) == 0 && it.key() != "kind") {
      VEXA_TRY(r.extra[it.key()], json::Dump(it.value()));
    }
  }
  return r;
}

Result<UsageEntry> ReadUsageEntry(const Doc& d) {
  UsageEntry u;
  VEXA_CHECK(c::Text(d, "id", u.id));
  VEXA_CHECK(c::At(d, "at", u.at));
  VEXA_TRY(u.usage, ReadUsageOf(d));
  VEXA_TRY(u.exchanges, ReadStrings(d, "exchanges"));
  VEXA_TRY(u.transcript, ReadTranscript(d));
  VEXA_TRY(u.attribution, ReadAttributionOf(d));
  return u;
}

// A receipt file name: two or more digits, "-", lower-case letters, ".json".
bool ReceiptName(std::string_view name, std::string_view& digits, std::string_view& station) {
  size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash < 2) return false;
  for (size_t i = 0; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  if (name.size() < dash + 1 + 5 || name.substr(name.size() - 5) != ".json") return false;
  std::string_view st = name.substr(dash + 1, name.size() - dash - 1 - 5);
  if (st.empty()) return false;
  for (char ch : st) {
    if (ch < 'a' || ch > 'z') return false;
  }
  digits = name.substr(0, dash);
  station = st;
  return true;
}

GitRunner& Runner() {
  static GitRunner runner = [](const std::string& folder, const std::vector<std::string>& args)
      -> Result<std::string> {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(20));
    auto out = process::Git(ctx, folder, args);
    cancel();
    if (!out.ok()) return out.error();
    return std::string(text::TrimSpace(*out));
  };
  return runner;
}

Time FirstStart(const Visit& v) { return v.Runs.empty() ? Time{} : v.Runs.front().startedAt; }

}  // namespace visits_impl

const std::array<std::string_view, 9>& Stations() {
  static constexpr std::array<std::string_view, 9> kStations = {
      "discover", "specify", "clarify", "plan", "tasks", "implement", "review", "conform", "ship"};
  return kStations;
}

int StationIndex(std::string_view station) {
  const auto& s = Stations();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == station) return static_cast<int>(i);
  }
  return -1;
}

const std::vector<std::string_view>& stationCommands(std::string_view station) {
  static const std::vector<std::vector<std::string_view>> kCommands = {
      {"/vexa:discover"}, {"/vexa:specify"}, {"/vexa:clarify"},
      {"/vexa:plan"},     {"/vexa:tasks"},   {"/vexa:implement", "/vexa:converge"},
      {"/vexa:analyze", "/vexa:review"},     {"/vexa:conform"},
      {"/vexa:ship", "/vexa:deploy"}};
  static const std::vector<std::string_view> kNone;
  int i = StationIndex(station);
  return i < 0 ? kNone : kCommands[static_cast<size_t>(i)];
}

std::string Capitalised(std::string_view s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

const std::array<ApprovalRow, 2>& approvals() {
  static constexpr std::array<ApprovalRow, 2> kRows = {{{"specify", "spec"}, {"tasks", "tasks"}}};
  return kRows;
}

void WriteExitConditions(json::Writer& w, const ExitConditions& e) { visits_impl::WriteSummary(w, e); }

void WriteQuestionOptions(json::Writer& w, const std::vector<QuestionOption>& options) {
  if (options.empty()) return;
  w.Key("options").BeginArray();
  for (const auto& o : options) {
    w.BeginObject().Key("key").String(o.key).Key("text").String(o.text).Key("effect").String(o.effect);
    store::codec::WriteText(w, "to", o.to);
    store::codec::WriteText(w, "reason", o.reason);
    w.EndObject();
  }
  w.EndArray();
}

Result<std::string> encodeRun(const Run& r, const ExitConditions* summary) {
  using namespace visits_impl;
  json::Writer w;
  w.BeginObject();
  w.Key("id").String(r.id).Key("command").String(r.command).Key("args").String(r.args);
  w.Key("startedAt").String(FormatRFC3339Nano(r.startedAt));
  c::WriteOptionalTime(w, "endedAt", r.endedAt);
  c::WriteOptionalText(w, "outcome", r.outcome);
  c::WriteOptionalText(w, "error", r.error);
  c::WriteText(w, "question", r.question);
  c::WriteText(w, "gate", r.gate);
  WriteQuestionOptions(w, r.options);
  c::WriteText(w, "experienceQuestion", r.experienceQuestion);
  w.Key("by").BeginObject().Key("login").String(r.by.login).Key("source").String(r.by.source);
  c::WriteOptionalText(w, "gatewayCaller", r.by.gatewayCaller);
  w.EndObject();
  w.Key("where").String(r.where);
  c::WriteOptionalText(w, "harness", r.harness);
  c::WriteText(w, "sandbox", r.sandbox);
  c::WriteText(w, "harnessVersion", r.harnessVersion);
  c::WriteText(w, "service", r.service);
  w.Key("commitStart").String(r.commitStart);
  c::WriteText(w, "gitUnavailable", r.gitUnavailable);
  c::WriteOptionalText(w, "commitEnd", r.commitEnd);
  w.Key("filesChanged");
  if (r.filesChanged) {
    w.BeginObject().Key("count").Int(r.filesChanged->count);
    c::WriteStrings(w, "paths", r.filesChanged->paths);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("outputs").BeginArray();
  for (const auto& o : r.outputs) {
    w.BeginObject().Key("path").String(o.path).Key("commit").String(o.commit).EndObject();
  }
  w.EndArray();
  c::WriteStrings(w, "tasks", r.tasks);
  w.Key("usage");
  WriteUsageValue(w, r.usage);
  c::WriteStrings(w, "exchanges", r.exchanges);
  WriteTranscript(w, r.transcript);
  if (r.transcriptReason) {
    w.Key("transcriptReason").BeginObject().Key("kind").String(r.transcriptReason->kind);
    w.Key("reason").String(r.transcriptReason->reason).EndObject();
  }
  WriteAttribution(w, r.attribution);
  if (summary != nullptr) {
    w.Key("exitConditions");
    WriteSummary(w, *summary);
  }
  w.EndObject();
  VEXA_TRY(std::string known, w.Finish());
  if (r.extra.empty()) return known;
  // Kept keys join the known ones; such an entry lists every key in byte order.
  VEXA_TRY(Doc doc, json::Parse(known));
  std::map<std::string, std::string> all = r.extra;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    VEXA_TRY(all[it.key()], json::Dump(it.value()));
  }
  json::Writer out;
  out.BeginObject();
  for (const auto& [k, v] : all) out.Key(k).Raw(v);
  out.EndObject();
  return out.Finish();
}

Result<Run> decodeRun(std::string_view json) {
  VEXA_TRY(visits_impl::Doc d, store::codec::Top(json, "a run"));
  return visits_impl::ReadRun(d);
}

Result<std::optional<std::map<std::string, std::string>>> unknownKeys(std::string_view json) {
  VEXA_TRY(visits_impl::Doc d, store::codec::Top(json, "a run"));
  std::map<std::string, std::string> out;
  for (auto it = d.begin(); it != d.end(); ++it) {
    if (visits_impl::RunKeys().count(it.key()) == 0) {
      VEXA_TRY(out[it.key()], json::Dump(it.value()));
    }
  }
  if (out.empty()) return std::optional<std::map<std::string, std::string>>();
  return std::optional<std::map<std::string, std::string>>(std::move(out));
}

Result<std::string> encodeUsageEntry(const UsageEntry& u) {
  json::Writer w;
  w.BeginObject().Key("kind").String("usage").Key("id").String(u.id);
  w.Key("at").String(FormatRFC3339Nano(u.at)).Key("usage");
  visits_impl::WriteUsageValue(w, u.usage);
  store::codec::WriteStrings(w, "exchanges", u.exchanges);
  visits_impl::WriteTranscript(w, u.transcript);
  visits_impl::WriteAttribution(w, u.attribution);
  w.EndObject();
  return w.Finish();
}

bool later(const UsageEntry& a, const UsageEntry& b) {
  bool af = a.usage && a.usage->final;
  bool bf = b.usage && b.usage->final;
  if (af != bf) return af;
  return !(a.at < b.at);
}

const UsageEntry& newestUsage(const std::vector<UsageEntry>& entries) {
  const UsageEntry* held = &entries.front();
  for (size_t i = 1; i < entries.size(); ++i) {
    if (later(entries[i], *held)) held = &entries[i];
  }
  return *held;
}

bool Visit::Superseded() const {
  return std::any_of(Events.begin(), Events.end(), [](const Event& e) { return e.kind == "superseded"; });
}

Time Visit::okEnd() const {
  Time best{};
  for (const auto& r : Runs) {
    if (r.endedAt && r.outcomeText() == "ok" && r.command != "/vexa:analyze" && *r.endedAt > best) {
      best = *r.endedAt;
    }
  }
  return best;
}

std::optional<Time> Visit::endedAt() const {
  Time best{};
  for (const auto& r : Runs) {
    if (!r.endedAt) return std::nullopt;
    best = std::max(best, *r.endedAt);
  }
  for (const auto& e : Events) best = std::max(best, e.at);
  if (best == Time{}) return std::nullopt;
  return best;
}

namespace visits_impl {
const Run* Last(const Visit& v, bool analyze) {
  const Run* held = nullptr;
  for (const auto& r : v.Runs) {
    if (!r.endedAt) return nullptr;
  }
  for (const auto& r : v.Runs) {
    if (!analyze && r.command == "/vexa:analyze") continue;
    if (held == nullptr || !(*r.endedAt < *held->endedAt)) held = &r;
  }
  return held;
}
}  // namespace visits_impl

const Run* Visit::lastRun() const { return visits_impl::Last(*this, false); }
const Run* Visit::lastEnded() const { return visits_impl::Last(*this, true); }

bool Visit::wentOn(const Run& run) const {
  if (!run.endedAt || run.outcomeText() != "waiting") return false;
  for (const auto& e : Events) {
    if (e.kind != "answered" || e.what != run.id || e.option.empty() || e.at < *run.endedAt) continue;
    for (const auto& o : run.options) {
      if (o.key == e.option && o.effect == "go-on") return true;
    }
  }
  return false;
}

const Visit* latestAt(const std::vector<Visit>& visits, std::string_view station) {
  for (auto it = visits.rbegin(); it != visits.rend(); ++it) {
    if (it->Station == station && !it->Superseded()) return &*it;
  }
  return nullptr;
}

Result<RunsRead> readRuns(const std::string& root, std::string_view id, std::string_view key) {
  using namespace visits_impl;
  std::vector<Run> runs;
  std::vector<std::optional<ExitConditions>> summaries;
  std::map<std::string, std::vector<UsageEntry>> usage;
  VEXA_CHECK(store::readEntries(root, id, key, [&](std::string_view, std::string_view bytes) -> Result<void> {
    VEXA_TRY(Doc d, store::codec::Top(bytes, "an entry"));
    std::string kind;
    VEXA_CHECK(c::Text(d, "kind", kind));
    if (kind == "usage") {
      VEXA_TRY(UsageEntry u, ReadUsageEntry(d));
      usage[u.id].push_back(std::move(u));
      return Ok();
    }
    if (!kind.empty()) return Ok();
    VEXA_TRY(Run r, ReadRun(d));
    VEXA_TRY(std::optional<ExitConditions> s, ReadSummary(d));
    for (size_t i = 0; i < runs.size(); ++i) {
      if (runs[i].id == r.id) {
        if (!runs[i].endedAt) {
          runs[i] = std::move(r);
          summaries[i] = std::move(s);
        }
        return Ok();
      }
    }
    runs.push_back(std::move(r));
    summaries.push_back(std::move(s));
    return Ok();
  }));
  std::vector<size_t> order(runs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return runs[a].startedAt < runs[b].startedAt; });
  RunsRead out;
  for (size_t i : order) {
    Run r = std::move(runs[i]);
    auto u = usage.find(r.id);
    if (r.endedAt && u != usage.end()) {
      const UsageEntry& stands = newestUsage(u->second);
      r.usage = stands.usage;
      r.transcript = stands.transcript;
      r.attribution = stands.attribution;
      std::string source = stands.usage ? stands.usage->source : "";
      std::vector<std::string> ex;
      std::set<std::string> seen;
      for (const auto& e : u->second) {
        if ((e.usage ? e.usage->source : "") != source) continue;
        for (const auto& x : e.exchanges) {
          if (seen.insert(x).second) ex.push_back(x);
        }
      }
      r.exchanges = std::move(ex);
    }
    if (summaries[i]) out.summary = summaries[i];
    out.runs.push_back(std::move(r));
  }
  return out;
}

void supersedeByLaterSendBack(std::vector<Visit>& visits) {
  for (size_t vi = 0; vi < visits.size(); ++vi) {
    for (size_t ei = 0; ei < visits[vi].Events.size(); ++ei) {
      const Event sb = visits[vi].Events[ei];
      if (sb.kind != "sent-back") continue;
      int target = StationIndex(sb.what);
      for (auto& v : visits) {
        if (v.Runs.empty() || v.Superseded() || StationIndex(v.Station) < target) continue;
        if (!(v.Runs.front().startedAt < sb.at)) continue;
        Event mark;
        mark.at = sb.at;
        mark.by = sb.by;
        mark.kind = "superseded";
        mark.what = "receipt";
        v.Events.push_back(std::move(mark));
      }
    }
  }
}

Result<std::vector<Visit>> ReadVisits(const std::string& root, std::string_view id) {
  using namespace visits_impl;
  if (!store::reID(id)) return store::NoIdea(id);
  std::map<std::string, std::string> names;  // receipt name → layer folder
  for (const std::string& dir : store::layers(root, id)) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
      if (errno == ENOENT) continue;
      return SysError(errno, "open", dir);
    }
    while (struct dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name, digits, station;
      if (!ReceiptName(name, digits, station) || StationIndex(station) < 0) continue;
      struct stat st {};
      std::string path = dir + "/" + std::string(name);
      if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      names.emplace(std::string(name), dir);
    }
    ::closedir(d);
  }
  std::vector<Visit> visits;
  for (const auto& [name, dir] : names) {
    VEXA_TRY(std::string bytes, store::readPlainFile(root, dir + "/" + name));
    std::string_view digits, station;
    ReceiptName(name, digits, station);
    Visit v;
    auto header = [&]() -> Result<void> {
      VEXA_TRY(Doc d, store::codec::Top(bytes, "a receipt"));
      VEXA_CHECK(c::Text(d, "schema", v.Schema));
      VEXA_CHECK(c::Text(d, "idea", v.Idea));
      VEXA_CHECK(c::Text(d, "station", v.Station));
      VEXA_CHECK(c::Int(d, "seq", v.Seq));
      return c::Bool(d, "reconstructed", v.Reconstructed);
    }();
    if (!header.ok()) return store::damaged(id, Errorf("%s: %w", name, header.error()));
    if (v.Schema != kReceiptSchema) {
      return store::Refuse(409, "damaged",
                           Sprintf("the record of idea %s cannot be read: %s has the schema %q, which "
                                   "this vexa CLI does not read",
                                   id, name, v.Schema),
                           "update the vexa CLI");
    }
    int64_t seq = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seq);
    bool seq_ok = ec == std::errc() && end == digits.data() + digits.size() && seq == v.Seq;
    if (!seq_ok || station != v.Station) {
      return store::damaged(id, Error(Sprintf("%s holds visit %02d-%s", name, v.Seq, v.Station)));
    }
    if (v.Idea != id) return store::damaged(id, Error(Sprintf("%s names the idea %q", name, v.Idea)));
    auto runs = readRuns(root, id, Sprintf("%02d-%s.runs.", v.Seq, v.Station));
    if (!runs.ok()) return store::damaged(id, runs.error());
    v.Runs = std::move(runs->runs);
    v.Exit = std::move(runs->summary);
    auto events = store::readEvents(root, id, Sprintf("%02d-%s.events.", v.Seq, v.Station));
    if (!events.ok()) return store::damaged(id, events.error());
    v.Events = std::move(*events);
    visits.push_back(std::move(v));
  }
  std::stable_sort(visits.begin(), visits.end(), [](const Visit& a, const Visit& b) {
    if (a.Seq != b.Seq) return a.Seq < b.Seq;
    return FirstStart(a) < FirstStart(b);
  });
  supersedeByLaterSendBack(visits);
  return visits;
}

std::string receiptFile(const std::string& root, std::string_view id, int64_t seq,
                        std::string_view station) {
  return store::ideaDir(root, id) + Sprintf("/%02d-%s.json", seq, station);
}

Result<void> writeReceipt(const std::string& root, Receipt& receipt) {
  receipt.Schema = std::string(kReceiptSchema);
  if (!store::reID(receipt.Idea)) return store::checkIdeaName(receipt.Idea);
  std::string path = receiptFile(root, receipt.Idea, receipt.Seq, receipt.Station);
  if (receipt.Runs.size() == 1 && !receipt.Runs[0].endedAt) {
    std::string dir = store::openStore(root, receipt.Runs[0].id);
    if (!dir.empty()) path = dir + Sprintf("/%02d-%s.json", receipt.Seq, receipt.Station);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return SysError(errno, "stat", path);
    json::Writer w;
    w.BeginObject()
        .Key("schema").String(receipt.Schema)
        .Key("idea").String(receipt.Idea)
        .Key("station").String(receipt.Station)
        .Key("seq").Int(receipt.Seq)
        .Key("reconstructed").Bool(receipt.Reconstructed)
        .Key("writtenBy").String(config::CommandVersion)
        .EndObject();
    VEXA_TRY(std::string header, w.Finish());
    VEXA_CHECK(store::writeJSON(path, header));
  }
  for (size_t i = 0; i < receipt.Runs.size(); ++i) {
    const ExitConditions* summary =
        i + 1 == receipt.Runs.size() && receipt.Exit ? &*receipt.Exit : nullptr;
    VEXA_CHECK(appendRun(root, receipt, summary, receipt.Runs[i]));
  }
  return Ok();
}

Result<void> appendRun(const std::string& root, const Receipt& receipt,
                       const ExitConditions* summary, const Run& run) {
  VEXA_TRY(std::string entry, encodeRun(run, summary));
  std::string folder = store::storeOrRecord(root, receipt.Idea, run.id);
  return store::appendEntryIn(folder, Sprintf("%02d-%s.runs.", receipt.Seq, receipt.Station),
                              run.endedAt ? *run.endedAt : run.startedAt, entry);
}

Result<std::string> git(const std::string& folder, const std::vector<std::string>& args) {
  return visits_impl::Runner()(folder, args);
}

ScopedGitRunner::ScopedGitRunner(GitRunner runner) : saved_(std::move(visits_impl::Runner())) {
  visits_impl::Runner() = std::move(runner);
}
ScopedGitRunner::~ScopedGitRunner() { visits_impl::Runner() = std::move(saved_); }

GitFacts gitFacts(const std::string& root) {
  auto out = git(root, {"rev-parse", "--short", "HEAD"});
  if (out.ok()) return {*out, std::nullopt};
  if (out.error().message().find("git is not run in") != std::string::npos) {
    return {"", out.error().message()};
  }
  return {};
}

double LimitCostUsd(const Usage* usage) {
  if (usage == nullptr) return 0;
  if (usage->source == "gateway-unknown") return usage->priorCostUsd.value_or(0);
  return usage->costUsd.value_or(0);
}

}  // namespace vexa::record
