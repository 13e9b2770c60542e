#include "internal/record/agent_report.h"

#include <algorithm>
#include <set>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/fsutil/fsutil.h"
#include "internal/record/ideas.h"
#include "internal/record/runstore.h"
#include "internal/record/standing.h"
#include "internal/record/store/files.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {
namespace agent_report_impl {

constexpr std::string_view kRecountKind = "limit-recounted";

struct Found {
  const Visit* visit = nullptr;
  const Run* run = nullptr;
};

Found FindIn(const std::vector<Visit>& visits, std::string_view run) {
  for (const auto& v : visits) {
    for (const auto& r : v.Runs) {
      if (r.id == run) return {&v, &r};
    }
  }
  return {};
}

Error NoRun(std::string_view run, std::string_view id) {
  return store::Refuse(404, "", Sprintf("no run %s in idea %s", run, id));
}

// Adds `line` to the idea's own ignore rules unless it is there, under the record's ignore lock.
Result<void> IgnoreInIdea(const std::string& root, std::string_view id, const std::string& line) {
  std::string lock = store::ideaDir(root, ".locks") + "/.ignore.lock";
  return store::withLockFile(lock, "the record's git ignore rules", [&]() -> Result<void> {
    std::string path = store::ideaDir(root, id) + "/.gitignore";
    std::string text;
    if (auto old = fsutil::ReadRegularFile(path, 1 << 20); old.ok()) {
      text = *old;
    } else if (!IsNotExist(old.error())) {
      return old.error();
    }
    for (const auto& l : text::Split(text, "\n")) {
      if (text::TrimSpace(l) == line) return Ok();
    }
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += line + "\n";
    return store::writeFile(path, text);
  });
}

}  // namespace agent_report_impl

Result<WrittenTranscript> WriteTranscript(const std::string& root, std::string_view id,
                                          const std::vector<store::Turn>& turns, std::string_view run) {
  using namespace agent_report_impl;
  if (!store::reID(id)) return store::NoIdea(id);
  if (!store::reID(run)) return store::Refuse(400, "", Sprintf("%q is not a run id", run));
  std::string text;
  for (store::Turn t : turns) {
    t.at = std::chrono::floor<std::chrono::seconds>(t.at);
    VEXA_TRY(std::string line, store::encodeTurn(t));
    text += line;
    text += '\n';
  }
  std::string rel = "transcripts/" + std::string(run) + ".jsonl";
  WrittenTranscript out;
  out.transcript.path = rel;
  out.transcript.kept = "full";
  if (static_cast<int64_t>(text.size()) > kGitFileLimit) {
    VEXA_CHECK(IgnoreInIdea(root, id, rel));
    out.oversized = store::Oversized{std::string(id) + "/" + rel, static_cast<int64_t>(text.size())};
  }
  VEXA_CHECK(store::writeFile(store::ideaDir(root, id) + "/" + rel, text));
  return out;
}

Result<void> NoteOversizedTranscript(const std::string& root, std::string_view id, std::string_view run,
                                     Time at, const Person& by, const store::Oversized& oversized) {
  using namespace agent_report_impl;
  VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, id));
  Found f = FindIn(visits, run);
  if (f.run == nullptr) return NoRun(run, id);
  for (const auto& v : visits) {
    for (const auto& e : v.Events) {
      if (e.kind == "transcript-not-committed" && e.ref == run) return Ok();
    }
  }
  Event e;
  e.at = at;
  e.by = by;
  e.kind = "transcript-not-committed";
  e.what = oversized.Path;
  e.ref = std::string(run);
  e.note = Sprintf(
      "%s is %d bytes, over the %d bytes git accepts. It is kept on disk and left out of git by the "
      ".gitignore of its idea. If git already tracks it, run this from the project folder: git rm "
      "--cached .vexa/record/%s",
      oversized.Path, oversized.Bytes, kGitFileLimit, oversized.Path);
  return AppendEventAt(root, id, f.visit->Seq, f.visit->Station, std::move(e));
}

Result<void> SetRunUsage(const std::string& root, std::string_view id, std::string_view run,
                         const std::optional<Usage>& usage, const std::optional<RunTranscript>& transcript,
                         const std::optional<store::RunAttribution>& attribution,
                         const std::vector<std::string>& exchanges) {
  using namespace agent_report_impl;
  return store::withIdeaLock(root, id, [&]() -> Result<void> {
    VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, id));
    Found f = FindIn(visits, run);
    if (f.run == nullptr) return NoRun(run, id);
    const Run& r = *f.run;
    if (!r.ended()) {
      return store::Refuse(409, "", Sprintf("run %s is open; its usage is recorded once it closes", run));
    }
    if (r.usage && r.usage->final) return Ok();
    std::string recordedSource = r.usage ? r.usage->source : "";
    std::string newSource = usage ? usage->source : "";
    std::set<std::string> known;
    if (recordedSource == newSource) known.insert(r.exchanges.begin(), r.exchanges.end());
    UsageEntry entry;
    entry.id = std::string(run);
    entry.at = std::chrono::system_clock::now();
    entry.usage = usage;
    entry.transcript = transcript;
    entry.attribution = attribution;
    for (const auto& x : exchanges) {
      if (known.insert(x).second) entry.exchanges.push_back(x);
    }
    if (entry.exchanges.empty() && usage == r.usage && transcript == r.transcript &&
        attribution == r.attribution) {
      return Ok();
    }
    VEXA_TRY(std::string json, encodeUsageEntry(entry));
    std::string folder = store::storeOrRecord(root, id, run);
    return store::appendEntryIn(folder, Sprintf("%02d-%s.runs.", f.visit->Seq, f.visit->Station), entry.at,
                                json);
  });
}

Result<void> SetAgentReport(const std::string& root, std::string_view id, const std::optional<Usage>& usage,
                            const std::vector<store::Turn>& turns, const Run& run, const Person& by, Time at) {
  if (!usage && turns.empty()) return Ok();
  std::optional<Usage> booked = usage ? usage : run.usage;
  std::optional<store::RunAttribution> attribution = usage ? std::nullopt : run.attribution;
  std::optional<RunTranscript> transcript = run.transcript;
  std::optional<store::Oversized> oversized;
  if (!turns.empty()) {
    VEXA_TRY(WrittenTranscript written, WriteTranscript(root, id, turns, run.id));
    written.transcript.source = "agent";
    transcript = written.transcript;
    oversized = written.oversized;
  }
  VEXA_CHECK(SetRunUsage(root, id, run.id, booked, transcript, attribution, {}));
  if (oversized) VEXA_CHECK(NoteOversizedTranscript(root, id, run.id, at, by, *oversized));
  return Ok();
}

Result<bool> PauseAtLimitWith(const std::string& root, std::string_view id,
                              const std::map<std::string, double>* costs, Time at, const Person& author) {
  using namespace agent_report_impl;
  VEXA_TRY(Idea idea, ReadIdea(root, id));
  if (!idea.limitUsd || idea.dropped) return false;
  VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, id));
  int64_t cents = knownCost(visits, costs);
  bool atLimit = AtLimit(cents, *idea.limitUsd);
  if (!idea.paused) {
    if (!atLimit) return false;
    auto paused = PauseNote(root, id, "limit", "", at, author);
    if (paused.ok()) return true;
    const auto* refusal = store::AsRecordError(paused.error());
    if (refusal != nullptr && refusal->Status == 409) return false;
    return paused.error();
  }
  if (idea.paused->reason != "limit" || atLimit) return false;
  for (const auto& e : idea.events) {
    if (e.kind == kRecountKind && !(e.at < idea.paused->at)) return false;
  }
  double limit = *idea.limitUsd;
  std::string note = Sprintf(
      "Paused when its priced usage reached the limit; the priced usage was later recounted at $%.2f, "
      "below the limit of $%.2f. The idea stays paused until a person resumes it.",
      static_cast<double>(cents) / 100.0, limit);
  auto noted = change(
      root, id, at,
      [note](const Idea& now, const std::vector<Visit>&) -> Result<std::optional<Event>> {
        if (!now.paused || now.paused->reason != "limit") return std::optional<Event>();
        Event e;
        e.kind = std::string(kRecountKind);
        e.note = note;
        return std::optional<Event>(std::move(e));
      },
      author);
  if (!noted.ok()) return noted.error();
  return false;
}

}  // namespace vexa::record
