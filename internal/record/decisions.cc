// Task decisions: raising a question on a task into plan.md's decisions log, answering it by
// rewriting its row, and the waits that open and conflicting decisions cause.
#include <algorithm>
#include <charconv>
#include <map>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/record/ideas.h"
#include "internal/record/plan/tasks.h"
#include "internal/record/plansnapshots.h"
#include "internal/record/planwrites.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/refusal.h"
#include "internal/records/lines.h"

namespace vexa::record {

namespace decisions_impl {

// What a new decisions log starts with, after the file's own last line.
constexpr std::string_view kLogStart =
    "\n\n## Decisions Log\n\n| ID | Decision | Recommendation | Owner | Status |\n|---|---|---|---|---|\n";

bool wordByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool optionKey(std::string_view key) {
  return !key.empty() && key.size() <= 16 && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

Result<int64_t> decimal(std::string_view digits) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec == std::errc::result_out_of_range) {
    return Error(Sprintf("strconv.ParseInt: parsing %q: value out of range", digits));
  }
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return Error(Sprintf("strconv.ParseInt: parsing %q: invalid syntax", digits));
  }
  return n;
}

// The highest number of the decision references ("Q-<digits>" standing between word
// boundaries) anywhere in the text, 0 when none.
Result<int64_t> highestReference(std::string_view text) {
  int64_t best = 0;
  for (size_t i = text.find("Q-"); i != std::string_view::npos; i = text.find("Q-", i + 1)) {
    if (i > 0 && wordByte(text[i - 1])) continue;
    size_t end = i + 2;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == i + 2 || (end < text.size() && wordByte(text[end]))) continue;
    auto n = decimal(text.substr(i + 2, end - i - 2));
    if (!n.ok()) return Errorf("read decision id: %w", n.error());
    best = std::max(best, *n);
  }
  return best;
}

std::vector<plan::DecisionOption> planOptions(const std::vector<store::DecisionOption>& options) {
  std::vector<plan::DecisionOption> out;
  for (const auto& o : options) out.push_back(plan::DecisionOption{o.key, o.text});
  return out;
}

std::optional<std::string> nonEmptyText(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The error of a write whose event failed, after plan.md was put back (or not).
Error restored(const Error& event, const Result<void>& restore, std::string_view retried, std::string_view plain) {
  if (restore.ok()) return Errorf("%s: %w", retried, event);
  Error first = Errorf("%s: %w", plain, event);
  Error second = Errorf("restore plan after failed event: %w", restore.error());
  // Both texts, one per line, the event's failure first; the chain keeps the event's cause.
  return Error::Make(first.message() + "\n" + second.message(), &event);
}

// The idea's plan.md, held open, with the bytes it has now (kept to put back).
struct PlanFile {
  SpecFile file;
  std::string bytes;
};
Result<PlanFile> readDecisionLog(const std::string& root, const Idea& idea) {
  VEXA_TRY(SpecFile file, openSpecFile(root, idea, "plan.md"));
  auto read = file.Read();
  if (!read.ok()) {
    if (store::AsRecordError(read.error()) != nullptr) return read.error();
    return Errorf("read decision log: %w", read.error());
  }
  return PlanFile{std::move(file), std::move(*read)};
}


}  // namespace decisions_impl

std::string optionText(const std::vector<store::DecisionOption>& options, std::string_view key) {
  for (const auto& o : options) {
    if (o.key == key) return o.text;
  }
  return "";
}

std::optional<ViewDecision> raisedTaskDecision(const Visit& visit, const TaskAction& a) {
  using namespace decisions_impl;
  const auto& events = visit.Events;
  size_t from = 0;
  for (size_t i = events.size(); i-- > 0;) {
    const Event& e = events[i];
    if (e.kind == "task-started" && e.what == a.task && e.ref == a.run && e.agent == a.agent) {
      from = i + 1;
      break;
    }
  }
  for (size_t i = from; i < events.size(); ++i) {
    const Event& e = events[i];
    if (e.kind != "decision-raised" || e.ref != a.run || e.agent != a.agent || e.task != a.task || e.note != a.text ||
        e.owner != a.owner || e.recommended != a.recommended || e.options != a.options) {
      continue;
    }
    ViewDecision d;
    d.plan.id = e.what;
    d.plan.question = e.note;
    d.plan.owner = e.owner;
    d.plan.options = planOptions(e.options);
    d.plan.recommended = nonEmptyText(e.recommended);
    d.plan.blocks = {e.task};
    d.plan.status = "open";
    d.raised = DecisionRaised{e.at, nonEmptyText(e.ref), nonEmptyText(e.agent), std::nullopt};
    return d;
  }
  return std::nullopt;
}

std::string insertDecisionRow(std::string_view text, std::string_view row) {
  using namespace decisions_impl;
  std::vector<std::string> lines = plan::splitLines(text);
  std::optional<size_t> heading;
  size_t end = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    auto h = records::HeadingText(lines[i]);
    if (!h) continue;
    if (!heading) {
      if (text::EqualFoldASCII(*h, "Decisions Log")) heading = i;
      continue;
    }
    end = i;
    break;
  }
  if (!heading) {
    size_t keep = text.find_last_not_of("\r\n");
    std::string out(keep == std::string_view::npos ? std::string_view() : text.substr(0, keep + 1));
    return out + std::string(kLogStart) + std::string(row) + "\n";
  }
  size_t at = end;
  while (at > *heading + 1 && text::TrimSpace(lines[at - 1]).empty()) --at;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), {std::string(row), std::string()});
  return text::Join(lines, "\n");
}

Result<int64_t> highestDecision(const std::vector<Visit>& visits) {
  using namespace decisions_impl;
  int64_t best = 0;
  for (const auto& v : visits) {
    for (const auto& e : v.Events) {
      if (e.kind != "decision-raised" || !plan::ValidDecisionID(e.what)) continue;
      auto n = decimal(std::string_view(e.what).substr(2));
      if (!n.ok()) return Errorf("read decision id %s: %w", e.what, n.error());
      best = std::max(best, *n);
    }
  }
  return best;
}

Result<ViewDecision> raiseTaskDecision(const std::string& root, const Idea& idea, const Visit& visit,
                                       const TaskAction& a) {
  using namespace decisions_impl;
  if (!decisionText(a.text) || !decisionText(a.owner) || a.options.empty() || a.options.size() > 12) {
    return store::Refuse(400, "", "raise needs a question, owner and labelled options",
                         "use single-line text without table separators");
  }
  for (size_t i = 0; i < a.options.size(); ++i) {
    const auto& o = a.options[i];
    bool repeated = std::any_of(a.options.begin(), a.options.begin() + static_cast<std::ptrdiff_t>(i),
                                [&](const store::DecisionOption& p) { return p.key == o.key; });
    if (!optionKey(o.key) || repeated || !decisionText(o.text)) {
      return store::Refuse(400, "", "options need unique alphanumeric labels and single-line text");
    }
  }
  if (std::none_of(a.options.begin(), a.options.end(),
                   [&](const store::DecisionOption& o) { return o.key == a.recommended; })) {
    return store::Refuse(400, "", "recommended must name one of the options");
  }
  if (auto earlier = raisedTaskDecision(visit, a)) return std::move(*earlier);

  VEXA_TRY(PlanFile plan, readDecisionLog(root, idea));
  const SpecFile& file = plan.file;
  const std::string& before = plan.bytes;
  VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, idea.id));
  VEXA_TRY(int64_t raised, highestDecision(visits));
  VEXA_TRY(int64_t referenced, highestReference(before));
  const std::string id = Sprintf("Q-%d", std::max(raised, referenced) + 1);

  const std::string reason = optionText(a.options, a.recommended);
  std::string after =
      insertDecisionRow(before, Sprintf("| %s | %s | %s: %s | %s | open |", id, a.text, a.recommended, reason, a.owner));
  after += "\n### Decision options\n\n";
  for (const auto& o : a.options) after += Sprintf("- **%s %s**: %s\n", id, o.key, o.text);
  auto written = file.Write(after);
  if (!written.ok()) return Errorf("write decision %s: %w", id, written.error());

  Event e;
  e.at = a.at;
  e.by = Person{a.agent, "agent", ""};
  e.kind = "decision-raised";
  e.what = id;
  e.note = a.text;
  e.ref = a.run;
  e.owner = a.owner;
  e.agent = a.agent;
  e.task = a.task;
  e.options = a.options;
  e.recommended = a.recommended;
  auto recorded = appendRunEvent(root, idea.id, a.run, visit.Seq, visit.Station, e);
  if (!recorded.ok()) {
    // The file goes back to the bytes it had, so that a retry allocates the same id.
    return restored(recorded.error(), file.Write(before), Sprintf("record decision %s (plan restored; retry the raise)", id),
                    Sprintf("record decision %s", id));
  }

  ViewDecision d;
  d.plan.id = id;
  d.plan.question = a.text;
  d.plan.owner = a.owner;
  d.plan.options = planOptions(a.options);
  d.plan.recommended = a.recommended;
  d.plan.reason = reason;
  d.plan.blocks = {a.task};
  d.plan.status = "open";
  d.raised = DecisionRaised{a.at, a.run, a.agent, std::nullopt};
  return d;
}

Result<Event> AnswerDecision(const std::string& root, std::string_view ideaID, std::string_view decision,
                             std::string_view option, const DecisionReply& reply) {
  using namespace decisions_impl;
  VEXA_CHECK(checkTaskRecordPath(root, ideaID));
  if (!plan::ValidDecisionID(decision) || (reply.via != "cli" && reply.via != "console")) {
    return store::Refuse(400, "", "invalid decision id or answer source");
  }
  if (!decisionText(reply.by.login)) return store::Refuse(400, "", "a person must be known to record a decision");
  // The console's daemon acts for no one: a decision is a person's (or, where an idea lets
  // them, an agent's), never the daemon's.
  if (reply.by.source == "daemon") {
    return store::Refuse(403, "", Sprintf("the daemon answers no decision; a person answers %s", decision));
  }
  if (option.empty() && !decisionText(reply.text)) {
    return store::Refuse(400, "", "choose an option or provide a single-line edited answer");
  }
  Event result;
  VEXA_CHECK(store::withIdeaLock(root, ideaID, [&]() -> Result<void> {
    VEXA_TRY(Idea idea, ReadIdea(root, ideaID));
    VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, ideaID));
    VEXA_CHECK(writable(idea, visits));
    if (idea.paused) return store::Refuse(409, "paused", "idea is paused", "resume the idea first");
    VEXA_TRY(PlanAt view, PlanAtVisit(root, ideaID, 0, reply.at));
    const ViewDecision* found = nullptr;
    for (const auto& d : view.decisions) {
      if (d.plan.id == decision) {
        found = &d;
        break;
      }
    }
    if (found == nullptr) return store::Refuse(404, "", Sprintf("no decision %s", decision));
    if (found->conflict.size() > 1) {
      return store::Refuse(409, "", conflictTitle(found->plan.id, found->conflict),
                           "remove the decision-raised event of one of them from the idea's folder in .vexa/record/, "
                           "then raise that question again; it takes the next free id");
    }
    if (found->raised && reply.at < found->raised->at) {
      return store::Refuse(400, "", "a decision answer cannot precede its question");
    }
    if (found->plan.status == "decided") return store::Refuse(409, "", Sprintf("%s is already decided", decision));
    std::string answer = reply.text;
    if (!option.empty()) {
      std::string chosen;
      for (const auto& o : found->plan.options) {
        if (o.key == option) chosen = o.text;
      }
      if (chosen.empty()) return store::Refuse(400, "", Sprintf("%s is not an option for %s", option, decision));
      if (answer.empty()) answer = chosen;
    }
    if (!decisionText(answer)) {
      return store::Refuse(400, "", "the answer must be single-line text without table separators");
    }

    VEXA_TRY(PlanFile plan, readDecisionLog(root, idea));
    const SpecFile& file = plan.file;
    const std::string& before = plan.bytes;
    std::vector<std::string> lines = plan::splitLines(before);
    bool rebuilt = false;
    for (auto& line : lines) {
      auto cells = records::TableCells(line);
      if (!cells || cells->size() < 5 || (*cells)[0] != decision) continue;
      std::string said = option.empty() ? answer : Sprintf("%s. %s", option, answer);
      (*cells)[4] = Sprintf("decided %s by %s: %s", FormatRFC3339(reply.at).substr(0, 10), reply.by.login, said);
      line = "| " + text::Join(*cells, " | ") + " |";
      rebuilt = true;
      break;
    }
    if (!rebuilt) return store::Refuse(409, "", Sprintf("%s is no longer in plan.md", decision), "refresh the decision");
    if (visits.empty()) return store::Refuse(409, "", "idea has no visit for its decision");
    auto written = file.Write(text::Join(lines, "\n"));
    if (!written.ok()) return Errorf("write decision answer: %w", written.error());

    Event e;
    e.at = reply.at;
    e.by = reply.by;
    e.kind = "decision";
    e.what = std::string(decision);
    e.note = answer;
    e.owner = reply.by.login;
    e.option = std::string(option);
    e.via = reply.via;
    const Visit& latest = visits.back();
    auto recorded = appendEvent(root, ideaID, latest.Seq, latest.Station, e);
    if (!recorded.ok()) {
      return restored(recorded.error(), file.Write(before), "record decision answer (plan restored; retry the answer)",
                      "record decision answer");
    }
    result = std::move(e);
    return Ok();
  }));
  return result;
}

std::vector<Wait> taskDecisionWaits(const std::vector<Visit>& visits) {
  struct Track {
    std::optional<Wait> question;
    std::vector<DecisionClaim> claims;
  };
  std::map<std::string, Track> byID;
  std::vector<std::string> order;
  for (const auto& v : visits) {
    for (const auto& e : v.Events) {
      if (e.kind == "decision") {
        auto it = byID.find(e.what);
        if (it != byID.end()) it->second.question.reset();
      } else if (e.kind == "decision-raised") {
        auto [it, fresh] = byID.try_emplace(e.what);
        if (fresh) order.push_back(e.what);
        Track& t = it->second;
        bool hadClaims = !t.claims.empty();
        bool added = addRaise(t.claims, e);
        if (hadClaims && added) continue;
        Wait w;
        w.id = v.Station + ":question:" + e.what;
        w.kind = "question";
        w.station = v.Station;
        w.who = e.owner;
        w.title = e.note;
        w.detail = "Choose an option or edit the decision's answer";
        w.ref = e.what;
        w.since = e.at;
        w.answers = std::vector<std::string>{"decision", "remind"};
        t.question = std::move(w);
      }
    }
  }
  std::vector<Wait> out;
  for (const auto& id : order) {
    const Track& t = byID[id];
    if (t.claims.size() < 2) {
      if (t.question) out.push_back(*t.question);
      continue;
    }
    Wait w;
    w.id = "implement:conflict:" + id;
    w.kind = "conflict";
    w.station = "implement";
    w.who = t.question ? t.question->who : "";
    w.title = conflictTitle(id, t.claims);
    w.detail =
        "Settle it: remove the decision-raised event of one of them from the idea's folder in .vexa/record/, then "
        "raise that question again; it takes the next free id";
    w.since = t.claims.back().at;
    w.answers = std::vector<std::string>{};
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace vexa::record
