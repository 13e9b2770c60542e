// The questions runs end with: the options a Review run may offer, answering one by an option,
// whether a question is still open, the waits open questions put on an idea, and the question a
// Review run asks when its agent's send-back would be refused.
#include <algorithm>
#include <set>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/records/lines.h"
#include "internal/record/agent_decisions.h"
#include "internal/record/ideas.h"
#include "internal/record/plans.h"
#include "internal/record/runs.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/refusal.h"
#include "internal/record/waits.h"
#include "internal/secrets/secrets.h"

namespace vexa::record {
namespace run_questions_impl {

constexpr size_t kOptionsMax = 12;
constexpr size_t kKeyMax = 16;
constexpr size_t kReasonMax = 4000;

bool KeyText(std::string_view key) {
  if (key.empty() || key.size() > kKeyMax) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// The current visit of a station: the last at it that is not superseded.
const Visit* Current(const std::vector<Visit>& visits, std::string_view station) { return latestAt(visits, station); }

}  // namespace run_questions_impl

std::vector<QuestionOption> plainOptions(const std::vector<QuestionOption>& options) {
  std::vector<QuestionOption> out = options;
  for (auto& o : out) o.reason = records::plain(o.reason);
  return out;
}

Result<void> checkOptions(const std::vector<QuestionOption>& options, std::string_view station,
                          std::string_view command) {
  using namespace run_questions_impl;
  using store::Refuse;
  if (options.empty()) return Ok();
  if (station != "review" || command != "/vexa:review") {
    return Refuse(400, "", Sprintf("options are offered only by /vexa:review at Review, not %s at %s", command,
                                   Capitalised(station)));
  }
  if (options.size() > kOptionsMax) return Refuse(400, "", Sprintf("a question offers at most %d options", kOptionsMax));
  std::set<std::string> keys;
  for (const auto& o : options) {
    if (!KeyText(o.key) || !keys.insert(o.key).second || !decisionText(o.text)) {
      return Refuse(400, "", "options need unique alphanumeric keys and single-line text");
    }
    if (secrets::Matches(o.text) || secrets::Matches(o.reason)) {
      return Refuse(400, "", Sprintf("option %s looks like it holds a secret; secrets are not recorded", o.key));
    }
    if (o.effect == "go-on") {
      if (!o.to.empty() || !o.reason.empty()) return Refuse(400, "", "a go-on option takes no station and no reason");
    } else if (o.effect == "send-back") {
      int ti = StationIndex(o.to);
      if (ti < 0 || ti >= StationIndex("review")) {
        return Refuse(400, "", Sprintf("a send-back option reopens a station before %s, not %q", "Review", o.to));
      }
      if (o.reason.empty() || o.reason.size() > kReasonMax) {
        return Refuse(400, "", Sprintf("a send-back option says why, in at most %d bytes", kReasonMax));
      }
    } else {
      return Refuse(400, "", Sprintf("an option's effect is %s or %s, not %q", "send-back", "go-on", o.effect));
    }
  }
  return Ok();
}

bool openQuestion(const std::vector<Visit>& visits, const Visit& visit, const Run& run) {
  const Visit* current = run_questions_impl::Current(visits, visit.Station);
  if (current == nullptr || current->Seq != visit.Seq) return false;
  const Run* last = current->lastEnded();
  if (last == nullptr || last->id != run.id || run.outcomeText() != "waiting" || run.question.empty()) return false;
  Wait w;
  w.kind = "question";
  w.station = visit.Station;
  w.ref = run.id;
  w.since = *run.endedAt;
  return !answered(visits, w);
}

std::vector<Wait> questionWaits(const std::vector<Visit>& visits) {
  std::vector<Wait> out;
  for (auto station : Stations()) {
    const Visit* v = run_questions_impl::Current(visits, station);
    if (v == nullptr) continue;
    const Run* last = v->lastEnded();
    if (last == nullptr || last->outcomeText() != "waiting" || last->question.empty()) continue;
    Wait w;
    w.kind = "question";
    w.station = std::string(station);
    w.title = last->question;
    w.ref = last->id;
    w.since = *last->endedAt;
    w.answers = std::vector<std::string>{"answer"};
    w.options = last->options;
    w.detail = last->options.empty()
                   ? Sprintf("%s stopped to ask this; once it is answered, the command runs again and reads the answer.",
                             last->command)
                   : Sprintf("%s stopped to ask this; the option chosen takes effect at once.", last->command);
    out.push_back(std::move(w));
  }
  return out;
}

Result<std::optional<ClosedSendBack>> waitOnRefusedSendBack(const std::string& root, std::string_view id,
                                                            const Visit& visit, Run& run,
                                                            const std::vector<Visit>& visits, Time t) {
  if (visit.Station != "review" || run.command != "/vexa:review") return std::optional<ClosedSendBack>();
  std::optional<AgentDecision> decision;
  for (const auto& d : agentDecisionsOf(visit, run.id)) {
    if (d.decision == "send-back") {
      decision = d;
      break;
    }
  }
  if (!decision) return std::optional<ClosedSendBack>();
  VEXA_TRY(Idea idea, ReadIdea(root, id));
  std::string to = decision->subject.value_or("");
  auto refused = sendBackRefusal(root, idea, visits, to, decision->id, t);
  if (!refused) return std::optional<ClosedSendBack>();
  std::string reason(text::TrimSpace(decision->reason));
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  run.outcome = "waiting";
  run.error.reset();
  run.question = records::plain(Sprintf("The agent's send-back to %s was not applied: %s. Its reason: %s. Send the "
                                        "idea back to %s, or go on to Conform?",
                                        Capitalised(to), refused->message(), reason, to));
  run.options = {QuestionOption{"rework", "Send back to " + Capitalised(to), "send-back", to, decision->reason},
                 QuestionOption{"conform", "Go on to Conform", "go-on", "", ""}};
  ClosedSendBack out;
  out.decision = decision->id;
  out.to = to;
  out.applied = false;
  out.reason = refused->message();
  return std::optional<ClosedSendBack>(out);
}

Result<AnsweredOption> AnswerOption(const std::string& root, std::string_view id, std::string_view runID,
                                    std::string_view key, const OptionAnswer& answer) {
  using store::Refuse;
  Time t = std::chrono::floor<std::chrono::seconds>(answer.At);
  VEXA_TRY(bool enforced, Enforced(root, ""));
  AnsweredOption out;
  VEXA_CHECK(store::withIdeaLock(root, id, [&]() -> Result<void> {
    VEXA_TRY(ForWrite w, readForWrite(root, id));
    if (w.idea.paused) return Refuse(409, "", Sprintf("idea %s is paused", id), "resume the idea first");
    const Visit* visit = nullptr;
    const Run* run = nullptr;
    for (const auto& v : w.visits) {
      for (const auto& r : v.Runs) {
        if (r.id == runID && run == nullptr) {
          visit = &v;
          run = &r;
        }
      }
    }
    if (run == nullptr) return Refuse(404, "", Sprintf("no run %s in idea %s", runID, id));
    if (!openQuestion(w.visits, *visit, *run)) {
      return Refuse(409, "question-closed", Sprintf("the question of run %s is no longer open", runID),
                    "read the idea again and answer the question it asks now");
    }
    if (run->options.empty()) {
      return Refuse(400, "", Sprintf("the question of run %s offers no options", runID), "answer it with text");
    }
    const QuestionOption* chosen = nullptr;
    std::vector<std::string> keys;
    for (const auto& o : run->options) {
      keys.push_back(o.key);
      if (o.key == key) chosen = &o;
    }
    if (chosen == nullptr) {
      return Refuse(400, "", Sprintf("the question of run %s offers %s, not %q", runID, text::Join(keys, ", "), key));
    }
    std::string_view words = text::TrimSpace(answer.Text);
    Event e;
    e.kind = "answered";
    e.at = t;
    e.by = Person{answer.By.login, answer.By.source, ""};
    e.what = std::string(runID);
    e.note = words.empty() ? chosen->text : std::string(words);
    e.option = chosen->key;
    int64_t seq = visit->Seq;
    std::string station = visit->Station;
    if (chosen->effect == "send-back") {
      VEXA_TRY(SentBack sent, sendBackHeld(root, id, chosen->to, chosen->reason, enforced, answer.By, t, ""));
      out.sentBack = std::move(sent);
    }
    VEXA_CHECK(appendEvent(root, id, seq, station, e));
    out.event = e;
    return Ok();
  }));
  return out;
}

}  // namespace vexa::record
