// The idea controls: lane, spending limit, advance mode, who decides, pause, resume, drop,
// split, follow-up, observation, reversal of an agent's decision and send-back. Each checks
// its body and texts, refuses what the idea's state forbids, adopts an idea that has no record
// yet, makes one change through the record store and answers with what it changed.
#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/companion/specify/conditions.h"
#include "internal/companion/specify/ideas.h"
#include "internal/companion/specify/write_rules.h"
#include "internal/record/adopt.h"
#include "internal/record/agent_decisions.h"
#include "internal/record/ideas.h"
#include "internal/record/sendback.h"
#include "internal/record/store/event.h"
#include "internal/record/store/refusal.h"

namespace vexa::companion::specify {
namespace controls_impl {

using Text = std::optional<std::string>;

// Decodes the body into its shape; an empty body reads as "{}".
Result<void> decode(const ideaCall& c, std::string_view shape, const std::vector<BodyText>& fields) {
  return decodeBody(c.body.empty() ? std::string_view("{}") : std::string_view(c.body), shape,
                    fields);
}

// Writes the idea's record first when it is known only from the project's folders.
Result<void> adopt(const ideaCall& c) {
  if (c.idea->idea) return Ok();
  return record::AdoptIdea(c.dir, c.idea->summary.id, c.src, c.by);
}

const std::string& id(const ideaCall& c) { return c.idea->summary.id; }

IdeaResult refused(Error err) { return IdeaResult{std::move(err), {}}; }

Result<Value> answer(json::Writer& w, int status = 200) {
  VEXA_TRY(std::string text, w.Finish());
  return Value{status, std::move(text)};
}

// A control with no texts of its own: decode, writability, adoption, one store call, the idea
// answer.
template <typename Op>
IdeaResult simple(ideaCall& c, std::string_view shape, std::vector<BodyText> fields,
                  const std::vector<FreeText>& texts, Op op) {
  if (auto d = decode(c, shape, fields); !d.ok()) return refused(d.error());
  if (auto t = plainTexts(texts); !t.ok()) return refused(t.error());
  if (auto w = record::Writable(*c.idea, /*pausedAllowed=*/true); !w.ok()) return refused(w.error());
  if (auto a = adopt(c); !a.ok()) return refused(a.error());
  Result<void> done = op();
  if (!done.ok()) return ideaAnswer(c, id(c), done.error());
  return ideaAnswer(c, id(c));
}

template <typename T>
Result<void> dropValue(Result<T> r) {
  if (!r.ok()) return r.error();
  return Ok();
}

}  // namespace controls_impl

using controls_impl::Text;

IdeaResult ideaAnswer(const ideaCall& c, const std::string& idea, const std::optional<Error>& err) {
  if (err) return IdeaResult{*err, {}};
  auto s = summaryOf(c, idea);
  if (!s.ok()) return IdeaResult{s.error(), {}};
  json::Writer w;
  w.BeginObject().Key("idea");
  s->Write(w);
  w.EndObject();
  return IdeaResult{controls_impl::answer(w), {recordPath(idea)}};
}

IdeaResult setLane(ideaCall& c) {
  Text lane;
  return controls_impl::simple(c, "{lane: vexa|internal}", {{"lane", &lane}}, {}, [&] {
    return controls_impl::dropValue(
        record::SetLane(c.dir, controls_impl::id(c), lane.value_or(""), c.now, c.by));
  });
}

IdeaResult setLimit(ideaCall& c) {
  std::optional<double> limit;
  BodyText field{"limitUsd"};
  field.number = &limit;
  return controls_impl::simple(c, "{limitUsd: number|null}", {field}, {}, [&] {
    return controls_impl::dropValue(record::SetLimit(c.dir, controls_impl::id(c), limit, c.now, c.by));
  });
}

IdeaResult setAdvance(ideaCall& c) {
  Text advance;
  return controls_impl::simple(c, "{advance: step|continue}", {{"advance", &advance}}, {}, [&] {
    return controls_impl::dropValue(
        record::SetAdvance(c.dir, controls_impl::id(c), advance.value_or(""), c.now, c.by));
  });
}

IdeaResult setDecisions(ideaCall& c) {
  Text decisions;
  return controls_impl::simple(c, "{decisions: person|agent}", {{"decisions", &decisions}}, {}, [&] {
    return controls_impl::dropValue(
        record::SetDecisions(c.dir, controls_impl::id(c), decisions.value_or(""), c.now, c.by));
  });
}

IdeaResult pause(ideaCall& c) {
  Text note;
  return controls_impl::simple(c, "{note}", {{"note", &note}}, {{"note", &note}}, [&] {
    return controls_impl::dropValue(
        record::PauseNote(c.dir, controls_impl::id(c), "owner", note.value_or(""), c.now, c.by));
  });
}

IdeaResult drop(ideaCall& c) {
  Text note;
  return controls_impl::simple(c, "{note}", {{"note", &note}}, {{"note", &note}}, [&] {
    return controls_impl::dropValue(
        record::DropNote(c.dir, controls_impl::id(c), note.value_or(""), c.now, c.by));
  });
}

IdeaResult resume(ideaCall& c) {
  using controls_impl::refused;
  if (auto w = record::Writable(*c.idea, /*pausedAllowed=*/true); !w.ok()) return refused(w.error());
  if (auto a = controls_impl::adopt(c); !a.ok()) return refused(a.error());
  const std::string idea = controls_impl::id(c);
  if (auto r = record::Resume(c.dir, idea, c.now, c.by); !r.ok()) return refused(r.error());
  auto d = find(*c.a, c.project, c.dir, idea, c.src);
  if (!d.ok()) return refused(d.error());
  json::Writer w;
  w.BeginObject().Key("idea");
  d->summary.Write(w);
  w.Key("resumesAt");
  if (d->next) {
    w.BeginObject().Key("station").String(d->next->station).Key("command").String(d->next->command);
    w.EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
  return IdeaResult{controls_impl::answer(w), {recordPath(idea)}};
}

IdeaResult split(ideaCall& c) {
  using controls_impl::refused;
  std::optional<std::vector<std::string>> titles;
  BodyText field{"titles"};
  field.list = &titles;
  if (auto d = controls_impl::decode(c, "{titles: [string, string, …]}", {field}); !d.ok()) {
    return refused(d.error());
  }
  std::vector<std::string> given = titles.value_or(std::vector<std::string>{});
  for (std::string& title : given) {
    Text t = std::move(title);
    if (auto r = plainTexts({{"a title", &t}}); !r.ok()) return refused(r.error());
    title = std::move(*t);
  }
  if (auto w = record::Writable(*c.idea, /*pausedAllowed=*/false); !w.ok()) return refused(w.error());
  if (auto a = controls_impl::adopt(c); !a.ok()) return refused(a.error());
  record::SplitResult made = record::Split(c.dir, controls_impl::id(c), given, c.by, c.now);
  if (made.error) return refused(*made.error);
  json::Writer w;
  w.BeginObject().Key("ideas").BeginArray();
  std::vector<std::string> paths;
  for (const std::string& one : made.ids) {
    auto s = summaryOf(c, one);
    if (!s.ok()) return refused(s.error());
    s->Write(w);
    paths.push_back(recordPath(one));
  }
  w.EndArray().EndObject();
  return IdeaResult{controls_impl::answer(w), std::move(paths)};
}

IdeaResult followUp(ideaCall& c) {
  using controls_impl::refused;
  Text words, title;
  if (auto d = controls_impl::decode(c, "{words, title}", {{"words", &words}, {"title", &title}});
      !d.ok()) {
    return refused(d.error());
  }
  if (auto t = plainTexts({{"words", &words}, {"title", &title}}); !t.ok()) return refused(t.error());
  if (c.idea->summary.shippedAs.empty() || c.idea->summary.dropped) {
    return refused(record::store::Refuse(409, "", "a follow-up starts only from a shipped idea"));
  }
  if (auto a = controls_impl::adopt(c); !a.ok()) return refused(a.error());
  auto made = record::FollowUp(c.dir, controls_impl::id(c), words.value_or(""), title.value_or(""),
                               c.by, c.now);
  if (!made.ok()) return refused(made.error());
  IdeaResult out = ideaAnswer(c, made->id);
  if (out.answer.ok()) out.answer->status = 201;
  return out;
}

IdeaResult observe(ideaCall& c) {
  using controls_impl::refused;
  Text text, ref;
  if (auto d = controls_impl::decode(c, "{text, ref}", {{"text", &text}, {"ref", &ref}}); !d.ok()) {
    return refused(d.error());
  }
  if (auto t = plainTexts({{"text", &text}, {"ref", &ref}}); !t.ok()) return refused(t.error());
  if (auto a = controls_impl::adopt(c); !a.ok()) return refused(a.error());
  auto ev = record::Observe(c.dir, controls_impl::id(c), text.value_or(""), ref.value_or(""), c.by,
                            c.now);
  if (!ev.ok()) return refused(ev.error());
  auto encoded = record::store::encodeEvent(*ev);
  if (!encoded.ok()) return refused(encoded.error());
  json::Writer w;
  w.BeginObject().Key("event").Raw(*encoded).EndObject();
  return IdeaResult{controls_impl::answer(w), {recordPath(controls_impl::id(c))}};
}

IdeaResult reverseDecision(ideaCall& c) {
  using controls_impl::refused;
  Text decision, note;
  if (auto d = controls_impl::decode(c, "{decision, note}", {{"decision", &decision}, {"note", &note}});
      !d.ok()) {
    return refused(d.error());
  }
  if (auto t = plainTexts({{"note", &note}}); !t.ok()) return refused(t.error());
  // A reversal changes only what the agent decided: it never adopts an idea, since an idea
  // without a record holds no agent decision.
  const std::string idea = controls_impl::id(c);
  auto reversed = record::ReverseDecision(c.dir, idea, decision.value_or(""), note.value_or(""),
                                          c.by, c.now);
  if (!reversed.ok()) return refused(reversed.error());
  std::vector<std::string> paths = {recordPath(idea)};
  if (reversed->decision == "signoff") {
    if (auto rel = stateRel(c.dir)) paths.push_back(*rel);
  }
  auto s = summaryOf(c, idea);
  if (!s.ok()) return refused(s.error());
  json::Writer w;
  w.BeginObject().Key("decision").Raw(record::AgentDecisionJSON(*reversed)).Key("idea");
  s->Write(w);
  w.EndObject();
  return IdeaResult{controls_impl::answer(w), std::move(paths)};
}

IdeaResult sendBack(ideaCall& c) {
  using controls_impl::refused;
  Text to, reason, who;
  if (auto d = controls_impl::decode(c, "{to, reason, who}",
                                     {{"to", &to}, {"reason", &reason}, {"who", &who}});
      !d.ok()) {
    return refused(d.error());
  }
  // The who text is only checked: the send-back is recorded as the person writing.
  if (auto t = plainTexts({{"who", &who}}); !t.ok()) return refused(t.error());
  const std::string idea = controls_impl::id(c);
  auto sent = SendBack(c.dir, *c.idea, to.value_or(""), reason.value_or(""),
                       WriteContext{c.src, c.by, c.now});
  if (!sent.ok()) return refused(sent.error());
  auto s = summaryOf(c, idea);
  if (!s.ok()) return refused(s.error());
  json::Writer w;
  w.BeginObject().Key("idea");
  s->Write(w);
  w.Key("reopened").BeginObject().Key("seq").Int(sent->reopenedSeq).Key("station").String(
      sent->reopenedStation);
  w.EndObject().Key("superseded").BeginArray();
  for (int64_t seq : sent->superseded) w.Int(seq);
  w.EndArray().Key("stale").BeginArray();
  for (const std::string& st : sent->stale) w.String(st);
  w.EndArray().Key("clearedApprovals").BeginArray();
  for (const std::string& a : sent->clearedApprovals) w.String(a);
  w.EndArray();
  auto ev = record::store::encodeEvent(sent->event);
  if (!ev.ok()) return refused(ev.error());
  w.Key("event").Raw(*ev).EndObject();
  return IdeaResult{controls_impl::answer(w), {recordPath(idea)}};
}

Result<record::SentBack> SendBack(const std::string& root, const record::Derived& idea,
                                  const std::string& station, std::string reason,
                                  const WriteContext& ctx) {
  Text checked = std::move(reason);
  VEXA_CHECK(plainTexts({{"reason", &checked}}));
  if (auto no = sendBackRefused(idea)) return *no;
  if (!idea.idea) VEXA_CHECK(record::AdoptIdea(root, idea.summary.id, ctx.src, ctx.by));
  return record::SendBack(root, idea.summary.id, station, checked.value_or(""), ctx.by,
                          std::chrono::floor<std::chrono::seconds>(ctx.now));
}

std::optional<Error> sendBackRefused(const record::Derived& d) {
  const std::string& id = d.summary.id;
  if (!d.summary.shippedAs.empty()) {
    // A shipped idea whose service is still being looked for or confirmed may go back; one
    // live, gone, stopped or not followed at all may not.
    const std::string state = d.follow ? d.follow->state : std::string();
    const bool settled = state.empty() || state == "not-followed" || state == "live" ||
                         state == "gone" || state == "stopped";
    if (settled) {
      return record::store::Refuse(409, "",
                                   Sprintf("idea %s has shipped; start a follow-up idea instead", id));
    }
  }
  if (d.running) {
    const std::string& run = d.running->run.id;
    return record::store::Refuse(
        409, "", Sprintf("idea %s has a run open at %s", id, d.running->Station),
        Sprintf("wait for it to end; if its process is gone, stop it with POST ideas/%s/runs/%s/stop "
                "or vexa specify run close --run %s --outcome stopped, then send the idea back",
                id, run, run));
  }
  return std::nullopt;
}

}  // namespace vexa::companion::specify
