// Answering what an idea waits on: approvals, questions a run asked, clarifications and plan
// decisions written into the feature's specs/<name>/spec.md, task hand-overs and reminders, understanding confirmed or
// corrected in the discovery topic, sign-offs of exit conditions and runs past their limit.
// That document or the topic file is written first and the idea's event last; a sign-off changes the
// exit-condition state and the record inside one hold of the conditions lock, and takes the
// state (approval files included) back when the event cannot be recorded.
#include <cmath>
#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/companion/specify/conditions.h"
#include "internal/companion/specify/discovery.h"
#include "internal/companion/specify/experience_api.h"
#include "internal/companion/specify/idea_start.h"
#include "internal/companion/specify/plan_view.h"
#include "internal/companion/specify/run_limits.h"
#include "internal/companion/specify/spec_write.h"
#include "internal/companion/specify/topic_writes.h"
#include "internal/companion/specify/write_rules.h"
#include "internal/record/adopt.h"
#include "internal/record/runs.h"
#include "internal/record/sendback.h"
#include "internal/record/store/event.h"
#include "internal/record/store/refusal.h"
#include "internal/record/transcripts.h"

namespace vexa::companion::specify {
namespace idea_answers_impl {

using Text = std::optional<std::string>;
using Event = record::store::Event;

constexpr std::string_view kAnswerShape =
    "{wait, kind, what, text, owner, to, question, option, runLimitMinutes}";

struct AnswerBody {
  Text wait, kind, what, text, owner, to, question, option;
  std::optional<double> minutes;
};

IdeaResult refused(Error err) { return IdeaResult{std::move(err), {}}; }

const std::string& ideaID(const ideaCall& c) { return c.idea->summary.id; }

Result<void> adopt(const ideaCall& c) {
  if (c.idea->idea) return Ok();
  return record::AdoptIdea(c.dir, ideaID(c), c.src, c.by);
}

// The event `kind` at the write's time, by the writer.
Event event(const ideaCall& c, std::string kind) {
  Event e;
  e.at = c.now;
  e.by = c.by;
  e.kind = std::move(kind);
  return e;
}

// Records an answer event on the idea's visit of `station`.
Result<Event> recordEvent(const ideaCall& c, const std::string& station, const Event& e) {
  if (c.a->answer) return c.a->answer(c.dir, ideaID(c), station, e);
  return record::Answer(c.dir, ideaID(c), station, e);
}

std::string day(const ideaCall& c) { return FormatRFC3339(c.now).substr(0, 10); }

// {"event", "idea"} (and "sentBack" when given) after the write.
IdeaResult answered(const ideaCall& c, const Event& e, std::vector<std::string> paths,
                    const std::optional<record::SentBack>& sentBack = std::nullopt) {
  auto s = summaryOf(c, ideaID(c));
  if (!s.ok()) return refused(s.error());
  auto ev = record::store::encodeEvent(e);
  if (!ev.ok()) return refused(ev.error());
  json::Writer w;
  w.BeginObject().Key("event").Raw(*ev).Key("idea");
  s->Write(w);
  if (sentBack) w.Key("sentBack").Raw(sentBack->JSON());
  w.EndObject();
  auto text = w.Finish();
  if (!text.ok()) return refused(text.error());
  return IdeaResult{value(std::move(*text)), std::move(paths)};
}

std::string joined(const std::vector<std::string>& v, std::string_view sep) {
  return text::Join(v, std::string(sep));
}

bool offers(const record::Wait& w, std::string_view kind) {
  if (!w.answers) return false;
  return std::find(w.answers->begin(), w.answers->end(), kind) != w.answers->end();
}

// A clarification is answered only as the person read it: the document may have moved on since.
Result<void> sameQuestion(const record::Wait& w, const Text& question) {
  if (w.kind != "question" || w.station != "clarify" || !w.ref.starts_with("Q-")) return Ok();
  if (!question) return httpError(400, Sprintf("an answer to %s names its question", w.id));
  if (text::TrimSpace(*question) != w.title) {
    return record::store::Refuse(409, "changed",
                                 Sprintf("the question at %s is now: %s", w.ref, w.title),
                                 "read the idea again and answer the question as it stands");
  }
  return Ok();
}

Result<std::vector<std::string>> answerQuestion(const ideaCall& c, const record::Wait& w,
                                                const std::string& text,
                                                const std::string& owner) {
  const std::string& spec = c.idea->summary.spec;
  if (spec.empty()) {
    return httpError(400, Sprintf("idea %s has no spec to record the answer in", ideaID(c)));
  }
  if (w.station == "plan") return decidePlan(c.dir, spec, w.ref, text, owner, c.by.login);
  return clarifyAnswer(c.dir, spec, w.title, text);
}

IdeaResult answerOption(ideaCall& c, const record::Wait& w, const Text& option,
                        const std::string& text) {
  const std::string key = option.value_or("");
  if (key.empty() && !w.options.empty()) {
    std::vector<std::string> keys;
    for (const auto& o : w.options) keys.push_back(o.key);
    return refused(httpError(400, Sprintf("%s is answered with one of its options: %s", w.id,
                                          joined(keys, ", "))));
  }
  for (const auto& o : w.options) {
    if (o.key != key || o.effect != "send-back") continue;
    Text reason = o.reason;
    if (auto t = plainTexts({{"reason", &reason}}); !t.ok()) return refused(t.error());
    if (auto why = sendBackRefused(*c.idea)) return refused(*why);
  }
  if (auto a = adopt(c); !a.ok()) return refused(a.error());
  auto done = record::AnswerOption(c.dir, ideaID(c), w.ref, key,
                                   record::OptionAnswer{text, c.by, c.now});
  if (!done.ok()) return refused(done.error());
  return answered(c, done->event, {recordPath(ideaID(c))}, done->sentBack);
}

IdeaResult handOver(ideaCall& c, const std::string& task, const std::string& to,
                    const std::string& note) {
  if (task.empty() || text::TrimSpace(to).empty()) {
    return refused(httpError(400, "a handover names the task (what) and who it goes to (to)"));
  }
  const std::string& spec = c.idea->summary.spec;
  if (spec.empty()) {
    return refused(
        httpError(400, Sprintf("idea %s has no spec, so no tasks to hand over", ideaID(c))));
  }
  nlohmann::ordered_json body = {{"action", "assign"}, {"who", to}, {"note", note}};
  Written assigned = taskWrite(c.dir, spec, task, body.dump());
  if (!assigned.answer.ok()) return refused(assigned.answer.error());
  if (auto a = adopt(c); !a.ok()) return refused(a.error());
  Event e = event(c, "handed-over");
  e.what = task;
  e.note = note;
  e.to = to;
  auto recorded = recordEvent(c, "implement", e);
  if (!recorded.ok()) return refused(recorded.error());
  std::vector<std::string> paths = std::move(assigned.paths);
  paths.push_back(recordPath(ideaID(c)));
  return answered(c, *recorded, std::move(paths));
}

// The decision of the sign-off in the state, then `step` (the idea's event): both under the
// conditions lock, the state and its approval files taken back when the step fails.
Result<Event> signoffRecorded(const ideaCall& c, const std::string& condition,
                              const std::string& decision, const std::string& note,
                              const std::function<Result<Event>()>& step) {
  std::optional<Event> recorded;
  auto then = [&]() -> Result<void> {
    VEXA_TRY(Event e, step());
    recorded = std::move(e);
    return Ok();
  };
  nlohmann::ordered_json body = {{"decision", decision}, {"note", note}, {"who", c.by.login}};
  auto done = conditionsWrite(c.dir, [&] { return signoff(c.dir, condition, body.dump(), then); });
  if (!done.ok()) {
    const Error& err = done.error();
    const auto status = err.status();
    if (!recorded && status && status->code == 400 &&
        err.message().find("commandHash") != std::string::npos) {
      return record::store::Refuse(
          400, "", condition + " runs an auditor command, which its sign-off approves",
          "sign it off on the condition's row under Exit conditions, which shows the command");
    }
    return err;
  }
  if (!recorded) return Error("the sign-off was saved but its event was not recorded");
  return *recorded;
}

IdeaResult confirmUnderstanding(ideaCall& c, const record::Wait& w) {
  const std::string& topic = c.idea->summary.topic;
  auto d = loadDiscovery(c.dir);
  if (!d.ok()) return refused(d.error());
  const TopicData* t = topic.empty() ? nullptr : d->topic(topic);
  if (t == nullptr || t->id != topic) {
    return refused(httpError(400, Sprintf("idea %s has no discovery topic", ideaID(c))));
  }
  std::vector<std::string> paths = {recordPath(ideaID(c))};
  std::vector<std::string> last;
  for (const UnderstandingView& item : t->items) {
    if (!item.needsYou || !item.conflict.empty()) continue;
    nlohmann::ordered_json body = {{"response", "agree"},
                                   {"version", item.latest},
                                   {"by", c.by.login},
                                   {"date", day(c)}};
    Written r = respond(c.dir, topic, item.id, body.dump());
    if (!r.answer.ok()) return refused(r.answer.error());
    last = std::move(r.paths);
  }
  paths.insert(paths.end(), last.begin(), last.end());
  Event e = event(c, "confirmed");
  e.what = "understanding";
  auto recorded = recordEvent(c, w.station, e);
  if (!recorded.ok()) return refused(recorded.error());
  return answered(c, *recorded, std::move(paths));
}

IdeaResult correctUnderstanding(ideaCall& c, const record::Wait& w, const std::string& text) {
  if (text::TrimSpace(text).empty()) {
    return refused(httpError(400, "a correction says what is wrong"));
  }
  nlohmann::ordered_json body = {{"text", text}, {"by", c.by.login}, {"date", day(c)}};
  Written note = addNote(c.dir, c.idea->summary.topic, body.dump());
  if (!note.answer.ok()) return refused(note.answer.error());
  std::vector<std::string> paths = {recordPath(ideaID(c))};
  paths.insert(paths.end(), note.paths.begin(), note.paths.end());
  Event e = event(c, "corrected");
  e.what = "understanding";
  e.note = text;
  auto recorded = recordEvent(c, w.station, e);
  if (!recorded.ok()) return refused(recorded.error());
  return answered(c, *recorded, std::move(paths));
}

IdeaResult answerQuestionKind(ideaCall& c, const record::Wait& w, const std::string& kind,
                              const std::optional<record::Running>& run, const AnswerBody& b) {
  const std::string text = b.text.value_or("");
  std::string owner = b.owner.value_or("");
  const bool fromWriter =
      w.station == "plan" && offers(w, "remind") && text::TrimSpace(owner).empty();
  if (kind == "decision") {
    if (fromWriter) {
      owner = c.by.login;
    } else if (text::TrimSpace(owner).empty()) {
      return refused(httpError(400, "a decision names its owner"));
    }
  }
  if (run && !run->run.experienceQuestion.empty()) {
    return answerAsked(c, w, run->run.experienceQuestion, text);
  }
  std::vector<std::string> paths = {recordPath(ideaID(c))};
  if (!run) {
    auto written = answerQuestion(c, w, text, fromWriter ? "" : owner);
    if (!written.ok()) return refused(written.error());
    paths.insert(paths.end(), written->begin(), written->end());
  }
  Event e = event(c, kind == "decision" ? "decision" : "answered");
  e.what = w.ref;
  e.note = text;
  e.owner = owner;
  auto recorded = recordEvent(c, w.station, e);
  if (!recorded.ok()) return refused(recorded.error());
  return answered(c, *recorded, std::move(paths));
}

IdeaResult actOn(ideaCall& c, const record::Wait& w, const std::string& kind,
                 const std::optional<record::Running>& run, const AnswerBody& b) {
  const std::string& id = ideaID(c);
  const std::string text = b.text.value_or("");
  if (kind == "answer" || kind == "decision") return answerQuestionKind(c, w, kind, run, b);
  if (kind == "remind") {
    Event e = event(c, "reminded");
    e.what = w.ref;
    e.to = w.who;
    auto recorded = recordEvent(c, w.station, e);
    if (!recorded.ok()) return refused(recorded.error());
    return answered(c, *recorded, {recordPath(id)});
  }
  if (kind == "approve") {
    auto recorded = record::Approve(c.dir, id, w.ref, text, c.by, c.now);
    if (!recorded.ok()) return refused(recorded.error());
    return answered(c, *recorded, {recordPath(id)});
  }
  if (kind == "decline" || kind == "signoff") {
    if (kind == "decline" && text::TrimSpace(text).empty()) {
      return refused(httpError(400, "a decline says why"));
    }
    auto declineStep = [&]() { return record::Decline(c.dir, id, w.ref, text, c.by, c.now); };
    if (kind == "decline" && w.kind != "signoff") {
      auto recorded = declineStep();
      if (!recorded.ok()) return refused(recorded.error());
      return answered(c, *recorded, {recordPath(id)});
    }
    std::function<Result<Event>()> step = declineStep;
    if (kind == "signoff") {
      step = [&]() {
        Event e = event(c, "signed-off");
        e.what = w.ref;
        e.note = text;
        return recordEvent(c, w.station, e);
      };
    }
    auto recorded =
        signoffRecorded(c, w.ref, kind == "signoff" ? "signed" : "declined", text, step);
    if (!recorded.ok()) return refused(recorded.error());
    std::vector<std::string> paths = {recordPath(id)};
    if (auto rel = stateRel(c.dir)) {
      paths.push_back(*rel);
    } else {
      paths.push_back(".vexa/");
    }
    return answered(c, *recorded, std::move(paths));
  }
  if (kind == "confirm") return confirmUnderstanding(c, w);
  if (kind == "correct") return correctUnderstanding(c, w, text);
  return refused(httpError(400, "kind must be approve, decline, confirm, correct, answer, "
                                "decision, signoff, remind or handover"));
}

}  // namespace idea_answers_impl

IdeaResult answerWait(ideaCall& c) {
  namespace impl = idea_answers_impl;
  using impl::refused;
  impl::AnswerBody b;
  BodyText minutes{"runLimitMinutes"};
  minutes.number = &b.minutes;
  auto decoded = decodeBody(c.body.empty() ? std::string_view("{}") : std::string_view(c.body),
                            impl::kAnswerShape,
                            {{"wait", &b.wait},
                             {"kind", &b.kind},
                             {"what", &b.what},
                             {"text", &b.text},
                             {"owner", &b.owner},
                             {"to", &b.to},
                             {"question", &b.question},
                             {"option", &b.option},
                             minutes});
  if (!decoded.ok()) return refused(decoded.error());
  if (b.minutes && (!std::isfinite(*b.minutes) || std::trunc(*b.minutes) != *b.minutes ||
                    std::fabs(*b.minutes) >= 9.0e15)) {
    return refused(httpError(400, Sprintf("body must be %s", std::string(impl::kAnswerShape))));
  }
  if (auto t = plainTexts({{"what", &b.what}, {"text", &b.text}, {"owner", &b.owner},
                           {"to", &b.to}});
      !t.ok()) {
    return refused(t.error());
  }
  const std::string kind = b.kind.value_or("");
  const std::string waitID = b.wait.value_or("");
  const record::Derived& d = *c.idea;
  if ((kind == "decision" && b.option && !b.option->empty()) ||
      isTaskDecision(d.Visits, waitID)) {
    return answerTaskDecision(c, waitID, b.option.value_or(""), b.text.value_or(""));
  }
  if (auto w = record::Writable(d, /*pausedAllowed=*/false); !w.ok()) return refused(w.error());
  if (kind == "handover") {
    return impl::handOver(c, b.what.value_or(""), b.to.value_or(""), b.text.value_or(""));
  }
  auto found = std::find_if(d.Waits.begin(), d.Waits.end(),
                            [&](const record::Wait& w) { return w.id == waitID; });
  if (found == d.Waits.end()) {
    if (waitID == "specify:approval:spec" && d.FoundSpec().empty()) {
      return refused(record::store::NoSpec(d.summary.id));
    }
    return refused(httpError(400, Sprintf("no open wait %s", waitID)));
  }
  const record::Wait wait = *found;
  if (!wait.answers || wait.answers->empty()) {
    return refused(record::store::Refuse(409, "not-answerable",
                                         Sprintf("%s is not answered here", wait.id), wait.detail));
  }
  if (!impl::offers(wait, kind)) {
    return refused(httpError(
        400, Sprintf("%s takes %s, not %s", wait.id, impl::joined(*wait.answers, " or "), kind)));
  }
  const std::optional<record::Running> run = record::FindRun(d, wait.ref);
  if (wait.kind == "question" && run && (!wait.options.empty() || (b.option && !b.option->empty()))) {
    return impl::answerOption(c, wait, b.option, b.text.value_or(""));
  }
  if (auto q = impl::sameQuestion(wait, b.question); !q.ok()) return refused(q.error());
  if (auto a = impl::adopt(c); !a.ok()) return refused(a.error());
  if (wait.kind == "run-limit") {
    std::optional<int64_t> m;
    if (b.minutes) m = static_cast<int64_t>(*b.minutes);
    return answerRunLimit(c, wait, kind, m);
  }
  return impl::actOn(c, wait, kind, run, b);
}

}  // namespace vexa::companion::specify
