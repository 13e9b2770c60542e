// Text checks and the folder check shared with the records of plans, gates and mocks.
#include "internal/record/plans.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "internal/base/text.h"
#include "internal/fsutil/fsutil.h"
#include "internal/records/lines.h"
#include "internal/record/plansnapshots.h"
#include "internal/record/store/codec_detail.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {

bool decisionText(std::string_view text) {
  std::string_view t = text::TrimSpace(text);
  return !t.empty() && text.size() <= 500 && records::plain(t) == t;
}

bool threadText(std::string_view s, size_t most) {
  if (text::TrimSpace(s).empty() || s.size() > most) return false;
  for (size_t i = 0; i < s.size();) {
    auto r = text::DecodeRune(s.substr(i));
    if (r.rune <= 31 || (r.rune >= 127 && r.rune <= 159)) return false;
    i += r.size == 0 ? 1 : r.size;
  }
  return true;
}

Result<void> checkTaskRecordPath(const std::string& root, std::string_view idea) {
  VEXA_TRY(std::string base, fsutil::ResolveLinks(root));
  if (!idea.empty() && !store::reID(idea)) return store::Refuse(404, "", "invalid idea id");
  std::vector<std::string> parts = {base + "/.vexa", base + "/.vexa/record"};
  if (!idea.empty()) parts.push_back(base + "/.vexa/record/" + std::string(idea));
  for (const auto& p : parts) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return Ok();
    if (!S_ISDIR(st.st_mode)) {
      return store::Refuse(400, "", "record path is linked or not a directory",
                           "use an unlinked record folder in the project");
    }
  }
  struct stat st {};
  std::string locks = base + "/.vexa/record/.locks";
  if (::lstat(locks.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return store::Refuse(400, "", "record lock path is linked or not a directory", "use an unlinked lock folder");
  }
  return Ok();
}

bool ValidThreadID(std::string_view id) {
  if (id.size() < 4 || id.size() > 6 || id.substr(0, 3) != "TH-" || id[3] < '1' || id[3] > '9') return false;
  return std::all_of(id.begin() + 3, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int threadN(std::string_view id) {
  if (id.substr(0, 3) == "TH-") id.remove_prefix(3);
  int n = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  return ec == std::errc() && end == id.data() + id.size() ? n : 0;
}

std::vector<RunThread> runThreads(const std::vector<Event>& events, std::string_view run) {
  std::vector<RunThread> out;
  auto find = [&](const Event& e) -> RunThread* {
    for (auto& t : out) {
      if (t.run == e.ref && t.id == e.what) return &t;
    }
    return nullptr;
  };
  for (const auto& e : events) {
    if (!ValidThreadID(e.what) || (!run.empty() && e.ref != run)) continue;
    RunThread* known = find(e);
    if (e.kind == "thread-started") {
      if (known == nullptr) out.push_back(RunThread{e.what, e.ref, e.note, e.agent, e.at, {}, {}, {}});
    } else if ((e.kind == "thread-done" || e.kind == "thread-failed") && known != nullptr && !known->endedAt) {
      known->endedAt = e.at;
      known->outcome = e.kind == "thread-done" ? "done" : "failed";
      if (e.kind == "thread-failed") known->reason = e.note;
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const RunThread& a, const RunThread& b) {
    if (a.startedAt != b.startedAt) return a.startedAt < b.startedAt;
    if (a.run != b.run) return a.run < b.run;
    return threadN(a.id) < threadN(b.id);
  });
  return out;
}

std::string RunThread::JSON() const {
  namespace c = store::codec;
  json::Writer w;
  w.BeginObject().Key("id").String(id).Key("run").String(run).Key("title").String(title);
  w.Key("agent").String(agent).Key("startedAt").String(FormatRFC3339Nano(startedAt));
  c::WriteOptionalTime(w, "endedAt", endedAt);
  c::WriteOptionalText(w, "outcome", outcome);
  c::WriteOptionalText(w, "reason", reason);
  w.EndObject();
  return w.Finish().value_or("{}");
}

Result<void> capturePlan(const std::string& root, const Idea& idea, int64_t seq, std::string_view station,
                         std::string_view run, bool flag, std::string_view kind, Time t) {
  VEXA_TRY(plan::PlanSnapshot current, currentPlan(root, idea));
  if (current.empty()) return Ok();
  return capturePlanSnapshot(root, idea, seq, station, run, flag, kind, t, std::move(current));
}


}  // namespace vexa::record
