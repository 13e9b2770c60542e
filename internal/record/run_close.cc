// Closing runs: the admission checks, the locked steps that record the run's end and move its
// local store into the idea's record, and the spec link after the locks.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/fsutil/fsutil.h"
#include "internal/records/lines.h"
#include "internal/record/agent_decisions.h"
#include "internal/record/gates.h"
#include "internal/record/ideas.h"
#include "internal/record/plans.h"
#include "internal/record/runs.h"
#include "internal/record/runstore.h"
#include "internal/record/store/codec_detail.h"
#include "internal/record/store/journal.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {
namespace run_close_impl {

using store::Refuse;

constexpr size_t kChangedPathsMax = 50;

CloseHooks& Hooks() {
  static CloseHooks hooks;
  return hooks;
}
std::mutex& HooksMu() {
  static std::mutex mu;
  return mu;
}
CloseHooks CurrentHooks() {
  std::lock_guard<std::mutex> lock(HooksMu());
  return Hooks();
}

int Rank(std::string_view outcome) {
  if (outcome == "ok") return 1;
  if (outcome == "waiting") return 2;
  if (outcome == "stopped") return 3;
  if (outcome == "failed") return 4;
  return 0;
}

bool XQ(std::string_view id) {
  if (id.size() < 4 || id.size() > 9 || id.substr(0, 3) != "XQ-" || id[3] < '1' || id[3] > '9') return false;
  return std::all_of(id.begin() + 3, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<void> Admission(const CloseRequest& r, bool console, const std::string& question) {
  auto bad = [](const char* msg) { return Refuse(400, "", msg); };
  bool waiting = r.Outcome == "waiting";
  bool q = !question.empty(), gate = !r.Gate.empty(), opts = !r.Options.empty(), xq = !r.ExperienceQuestion.empty();
  (void)console;
  if (waiting) {
    if (opts && gate) return bad("options are offered with a question, not with a review gate");
    if (opts && !q) return bad("options are offered only with a question");
    if (!q && !gate) return bad("a waiting run says what it asks with a question, or names the review gate it waits on");
    if (q && gate) return bad("a waiting run asks a question or names a review gate, not both");
  } else {
    if (q || gate) return bad("a question or a review gate is given with the outcome waiting");
    if (opts) return bad("options are given with the outcome waiting");
  }
  if (xq) {
    if (opts) return bad("an experience question is asked without options");
    if (!waiting) return bad("an experience question is given with the outcome waiting");
    if (gate) return bad("an experience question is asked with a question, not with a review gate");
    if (!XQ(r.ExperienceQuestion)) {
      return Refuse(400, "", Sprintf("an experience question is named by its id, such as XQ-1, not %q",
                                     r.ExperienceQuestion));
    }
  }
  return Ok();
}

bool IsOutside(const Error& err) {
  const store::RecordError* r = store::AsRecordError(err);
  return r != nullptr && r->Status == 400;
}

// Whether the spec folder did not exist when the run started.
bool NewSince(const std::string& root, const Run& run, const std::optional<TreeState>& baseline,
              const std::string& name) {
  if (!isCommitID(run.commitStart)) return false;
  std::string prefix = "specs/" + name + "/";
  if (baseline) {
    for (const auto& [path, state] : *baseline) {
      if (path.rfind(prefix, 0) == 0) return false;
    }
  }
  auto out = git(root, {"ls-tree", "--name-only", run.commitStart, "specs/" + name});
  return out.ok() && out->empty();
}

// What the locked steps leave for the steps after the locks.
struct Locked {
  Closed closed;
  std::string spec;  // the spec the run wrote, as found under the locks
  bool ended = false;
  bool finishedEarlier = false;  // the close only finished an earlier one
  std::optional<Error> late;  // an error after the run was recorded
};

}  // namespace run_close_impl

namespace run_outputs_impl {
std::optional<bool> WithoutScreens(const std::string& root, std::string_view topic) {
  CloseHooks hooks = run_close_impl::CurrentHooks();
  if (!hooks.experienceWithoutScreens) return std::nullopt;
  return hooks.experienceWithoutScreens(root, topic);
}
}  // namespace run_outputs_impl

void SetCloseHooks(CloseHooks hooks) {
  std::lock_guard<std::mutex> lock(run_close_impl::HooksMu());
  run_close_impl::Hooks() = std::move(hooks);
}

std::string Closed::JSON() const {
  namespace c = store::codec;
  json::Writer w;
  w.BeginObject().Key("idea").String(idea).Key("station").String(station).Key("seq").Int(seq);
  auto run_json = encodeRun(run, nullptr);
  w.Key("run").Raw(run_json.ok() ? *run_json : "null");
  w.Key("exitConditions");
  if (exitConditions) {
    const auto& e = *exitConditions;
    w.BeginObject().Key("manifest").String(e.manifest).Key("target").String(e.target);
    w.Key("verdict").String(e.verdict).Key("met").Int(e.met).Key("waiting").Int(e.waiting);
    w.Key("notRun").Int(e.notRun).Key("failed").Int(e.failed);
    c::WriteText(w, "run", e.run);
    w.EndObject();
  } else {
    w.Null();
  }
  c::WriteText(w, "exitConditionsReason", exitConditionsReason);
  w.Key("refusedOutputs");
  if (refusedOutputs) {
    w.BeginArray();
    for (const auto& p : *refusedOutputs) w.String(p);
    w.EndArray();
  } else {
    w.Null();
  }
  if (specLink) {
    w.Key("specLink").BeginObject().Key("spec").String(specLink->spec).Key("linked").Bool(specLink->linked);
    c::WriteText(w, "reason", specLink->reason);
    c::WriteText(w, "replaced", specLink->replaced);
    w.EndObject();
  }
  if (sendBack) {
    w.Key("sendBack");
    sendBack->Write(w);
  }
  w.EndObject();
  return w.Finish().value_or("{}");
}

std::vector<Output> onePerPath(const std::vector<Output>& list) {
  std::vector<Output> out;
  for (const auto& o : list) {
    bool seen = std::any_of(out.begin(), out.end(), [&](const Output& x) { return x.path == o.path; });
    if (!seen) out.push_back(o);
  }
  return out;
}

std::vector<Output> outputs(const std::string& root, const std::vector<std::string>& paths,
                            const std::string& commit) {
  std::vector<Output> out;
  for (std::string p : paths) {
    if (fsutil::IsDir(root + "/" + p) && (p.empty() || p.back() != '/')) p += "/";
    out.push_back(Output{p, commit});
  }
  return onePerPath(out);
}

std::optional<FilesChanged> filesChanged(const std::string& root, const std::string& commit,
                                         const std::optional<std::map<std::string, std::string>>& baseline) {
  if (!isCommitID(commit)) return std::nullopt;
  auto state = treeState(root, commit);
  if (!state.ok()) return std::nullopt;
  std::vector<std::string> changed = changedSince(*state, baseline ? &*baseline : nullptr);
  FilesChanged out;
  out.count = static_cast<int64_t>(changed.size());
  if (changed.size() > run_close_impl::kChangedPathsMax) changed.resize(run_close_impl::kChangedPathsMax);
  out.paths = std::move(changed);
  return out;
}

std::optional<SpecLink> linkSpec(const std::string& root, std::string_view id, std::string_view spec, Time t,
                                 const Person& by) {
  if (spec.empty()) return std::nullopt;
  auto idea = ReadIdea(root, id);
  if (!idea.ok() || idea->spec == spec) return std::nullopt;
  SpecLink out;
  out.spec = std::string(spec);
  auto linked = idea->spec.empty() ? Link(root, id, spec, t, by) : Relink(root, id, spec, t, by);
  if (!linked.ok()) {
    out.reason = linked.error().message();
    return out;
  }
  out.linked = true;
  out.replaced = idea->spec;
  return out;
}

Result<void> asksExperience(const std::string& root, std::string_view id, std::string_view xq,
                            std::string_view question) {
  VEXA_TRY(Idea idea, ReadIdea(root, id));
  if (idea.topic.empty()) {
    return store::Refuse(400, "", Sprintf("idea %s has no topic, so no experience question %s", id, xq));
  }
  CloseHooks hooks = run_close_impl::CurrentHooks();
  Result<std::string> text = Error(Sprintf("no question %s in %s", xq, idea.topic));
  bool unreadable = false;
  if (hooks.openExperienceQuestion) text = hooks.openExperienceQuestion(root, idea.topic, xq, &unreadable);
  if (!text.ok()) {
    if (unreadable) {
      return store::Refuse(422, "", Sprintf("the run cannot ask %s: %v", xq, text.error()),
                           "fix the topic's experience.yaml");
    }
    return store::Refuse(400, "", Sprintf("the run cannot ask %s: %v", xq, text.error()));
  }
  std::string asked = records::plain(*text);
  if (records::plain(question).find(asked) == std::string::npos) {
    return store::Refuse(400, "", Sprintf("the question does not ask %s; give its text: %s", xq, *text));
  }
  return Ok();
}

CloseResult CloseRun(const std::string& root, const CloseRequest& reqIn) {
  using namespace run_close_impl;
  CloseResult result;
  auto fail = [&](Error e) {
    result.error = std::move(e);
    return result;
  };
  CloseRequest req = reqIn;
  bool console = !req.ConsoleRun.empty();
  if (console && req.ConsoleRun != req.Run) {
    return fail(consoleRunRefusal(req.ConsoleRun));
  }
  if (req.Idea.empty()) {
    auto found = findRun(root, req.Run);
    if (!found.ok()) return fail(found.error());
    req.Idea = *found;
  }
  if (req.Outcome.empty() && console) req.Outcome = "ok";
  if (req.Outcome.empty()) {
    return fail(Refuse(400, "", "a close says how the run ended", "pass --outcome ok, failed, stopped or waiting"));
  }
  if (Rank(req.Outcome) == 0) {
    return fail(Refuse(400, "", Sprintf("an outcome is ok, failed, stopped or waiting, not %q", req.Outcome)));
  }
  std::string question = records::plain(req.Question);
  if (auto admitted = Admission(req, console, question); !admitted.ok()) return fail(admitted.error());
  CloseHooks hooks = CurrentHooks();
  if (!req.Gate.empty()) {
    if (auto open = openGate(root, req.Idea, req.Gate); !open.ok()) return fail(open.error());
  }
  if (!req.ExperienceQuestion.empty()) {
    if (auto asks = asksExperience(root, req.Idea, req.ExperienceQuestion, question); !asks.ok()) {
      return fail(asks.error());
    }
  }
  std::vector<QuestionOption> options = plainOptions(req.Options);
  std::string manifest;
  if (console) req.Manifest.clear();
  if (!req.Manifest.empty()) {
    auto rel = inProject(root, req.Manifest);
    if (!rel.ok()) return fail(rel.error());
    manifest = root + "/" + *rel;
  }
  std::vector<std::string> kept;
  std::vector<std::string> refused;
  if (req.Files) {
    for (const auto& f : *req.Files) {
      std::string p(text::TrimSpace(f));
      if (p.empty()) continue;
      auto rel = inProject(root, p);
      if (!rel.ok()) {
        if (!IsOutside(rel.error())) return fail(rel.error());
        refused.push_back(p);
        continue;
      }
      kept.push_back(*rel);
    }
  }
  Time t = std::chrono::floor<std::chrono::seconds>(req.At);

  Locked L;
  auto locked = withConditionsAndIdeaLock(root, req.Idea, [&]() -> Result<void> {
    VEXA_TRY(std::vector<Visit> visits, ReadVisits(root, req.Idea));
    const Visit* visit = nullptr;
    const Run* found = nullptr;
    for (const auto& v : visits) {
      for (const auto& r : v.Runs) {
        if (r.id == req.Run && found == nullptr) {
          visit = &v;
          found = &r;
        }
      }
    }
    if (found == nullptr) return Refuse(404, "", Sprintf("no run %s in idea %s", req.Run, req.Idea));
    Run run = *found;
    L.closed.idea = req.Idea;
    L.closed.station = visit->Station;
    L.closed.seq = visit->Seq;
    auto finish = [&]() -> Result<void> {
      VEXA_TRY(RunsRead runs, readRuns(root, req.Idea, Sprintf("%02d-%s.runs.", visit->Seq, visit->Station)));
      for (const auto& r : runs.runs) {
        if (r.id == req.Run) L.closed.run = r;
      }
      L.closed.exitConditions = runs.summary;
      return Ok();
    };
    if (run.ended()) {
      if (store::openStore(root, req.Run).empty()) {
        return Refuse(409, "", Sprintf("run %s ended at %s", req.Run, FormatRFC3339(*run.endedAt)));
      }
      // An earlier close stopped after recording the end: finish what it left undone.
      if (run.outcomeText() != "ok") VEXA_CHECK(withdrawRunSignoffs(root, req.Idea, req.Run));
      VEXA_CHECK(flushRun(root, req.Idea, req.Run));
      if (run.outcomeText() == "ok") L.closed.sendBack = agentSendBackHeld(root, req.Idea, req.Run, *run.endedAt);
      L.ended = true;
      L.finishedEarlier = true;
      auto read = finish();
      if (!read.ok()) return store::damaged(req.Idea, read.error());
      return Ok();
    }
    if (run.where == "console" && !req.ByConsole && !console && req.Outcome != "failed" &&
        req.Outcome != "stopped") {
      return Refuse(409, "console-run",
                    Sprintf("run %s was started by the console; from outside it, a close ends it only failed or "
                            "stopped",
                            req.Run),
                    Sprintf("let the console end it, or stop it: vexa specify run close --run %s --outcome stopped",
                            req.Run));
    }
    if (!manifest.empty() && visit->Station != "conform") {
      return Refuse(400, "", Sprintf("a manifest is recorded on a Conform run; %s is at %s", req.Run, visit->Station));
    }
    VEXA_CHECK(checkOptions(options, visit->Station, run.command));
    bool worse = Rank(req.Outcome) > Rank(run.outcomeText());
    auto setAsked = [&]() {
      run.outcome = req.Outcome;
      run.question = question;
      run.options = options;
      run.gate = req.Gate;
      run.experienceQuestion = req.ExperienceQuestion;
    };
    if (console) {
      if (req.Outcome != "ok" && worse) {
        setAsked();
        run.error = req.Error.empty() ? std::nullopt : std::optional<std::string>(req.Error);
      }
    } else {
      run.endedAt = t;
      if (worse) {
        setAsked();
        bool why = req.Outcome == "failed" || req.Outcome == "stopped";
        run.error = why && !req.Error.empty() ? std::optional<std::string>(req.Error) : std::nullopt;
      }
      if (run.outcomeText() == "ok") {
        // The send-back is judged on the record as this close leaves it: this run has ended.
        std::vector<Visit> after = visits;
        for (auto& v : after) {
          for (auto& r : v.Runs) {
            if (r.id == run.id) r = run;
          }
        }
        VEXA_TRY(L.closed.sendBack, waitOnRefusedSendBack(root, req.Idea, *visit, run, after, t));
      }
    }
    if (req.Tasks) run.tasks = *req.Tasks;
    GitFacts head = gitFacts(root);
    if (run.gitUnavailable.empty() && head.refusal) run.gitUnavailable = *head.refusal;
    if (req.Files || (!console && run.outputs.empty())) run.outputs = outputs(root, kept, head.commit);
    std::string written;
    std::optional<TreeState> baseline;
    if (!console) {
      baseline = readBaseline(store::openStore(root, req.Run));
      run.commitEnd = head.commit.empty() ? std::nullopt : std::optional<std::string>(head.commit);
      run.filesChanged = filesChanged(root, run.commitStart, baseline);
      if (visit->Station == "specify") {
        VEXA_TRY(HeldSpecs held, heldSpecs(root));
        SpecTest fresh = [&](const std::string& name) { return NewSince(root, run, baseline, name); };
        written = writtenSpec(root, req.Idea, run, held, &fresh);
      }
      if (req.ByConsole && run.outcomeText() == "ok") {
        std::string missing = missingOutput(run, written, req.Said, mockStepDone(root, req.Idea, run));
        if (!missing.empty()) {
          run.outcome = "failed";
          run.error = missing;
        }
      }
    }
    L.spec = written;
    bool well = !run.outcome || run.outcomeText() == "ok";
    bool belongs = visit->Exit && visit->Exit->run == run.id;
    std::optional<ExitConditions> summary = belongs ? visit->Exit : std::nullopt;
    if (!well && belongs) {
      std::string path = store::ideaDir(root, req.Idea) + Sprintf("/%02d-conform.%s.manifest.json", visit->Seq, run.id);
      if (::unlink(path.c_str()) == 0) {
        store::noteRemoved(path);
      } else if (errno != ENOENT) {
        return SysError(errno, "remove", path);
      }
      summary.reset();
    }
    if (well && (!manifest.empty() || (visit->Station == "conform" && !belongs))) {
      auto recorded = recordManifest(root, req.Idea, visit->Seq, run.id, manifest, req.Policy, t);
      if (recorded.ok()) {
        summary = *recorded;
      } else if (!manifest.empty()) {
        return recorded.error();
      } else {
        L.closed.exitConditionsReason = "no manifest was written: " + recorded.error().message();
      }
    }
    if (well && (run.command == "/vexa:plan" || run.command == "/vexa:tasks" || run.command == "/vexa:converge")) {
      VEXA_TRY(Idea idea, ReadIdea(root, req.Idea));
      VEXA_CHECK(capturePlan(root, idea, visit->Seq, visit->Station, run.id, false, run.command.substr(6), t));
    }
    Receipt receipt = *visit;
    VEXA_CHECK(appendRun(root, receipt, summary ? &*summary : nullptr, run));
    if (run.ended()) {
      L.ended = true;
      if (run.outcomeText() != "ok") VEXA_CHECK(withdrawRunSignoffs(root, req.Idea, req.Run));
      VEXA_CHECK(flushRun(root, req.Idea, req.Run));
      if (run.outcomeText() == "ok") {
        auto held = agentSendBackHeld(root, req.Idea, req.Run, *run.endedAt);
        if (held) L.closed.sendBack = held;
        if (held && !held->applied && run.command == "/vexa:review" && visit->Station == "review") {
          L.late = Errorf("run %s ended ok, but the agent's send-back to %s was not applied: %s", run.id, held->to,
                          held->reason);
        }
      }
    }
    auto read = finish();
    if (!read.ok()) return store::damaged(req.Idea, read.error());
    return Ok();
  });
  if (!locked.ok()) return fail(locked.error());
  Closed closed = std::move(L.closed);
  if (!L.finishedEarlier && (req.Files || !refused.empty())) closed.refusedOutputs = refused;
  const Run& run = closed.run;
  if (closed.station == "specify" && run.ended() && run.outcomeText() == "ok") {
    std::string spec = L.spec;
    std::optional<Error> heldErr;
    if (spec.empty()) {
      auto held = heldSpecs(root);
      if (held.ok()) {
        spec = writtenSpec(root, req.Idea, run, *held, nullptr);
      } else {
        heldErr = held.error();
      }
    }
    closed.specLink = linkSpec(root, req.Idea, spec, t, Person{run.by.login, run.by.source, ""});
    if (heldErr && !L.late) L.late = heldErr;
  }
  result.closed = std::move(closed);
  result.error = L.late;
  return result;
}

std::string RunQuestion::JSON() const {
  json::Writer w;
  w.BeginObject().Key("station").String(station).Key("visit").Int(visit).Key("run").String(run);
  w.Key("question").String(question);
  WriteQuestionOptions(w, options);
  store::codec::WriteOptionalText(w, "answer", answer);
  store::codec::WriteText(w, "option", option);
  w.EndObject();
  return w.Finish().value_or("{}");
}

std::vector<RunQuestion> RunQuestions(const Derived& d) {
  std::vector<RunQuestion> out;
  for (const auto& v : d.Visits) {
    for (const auto& r : v.Runs) {
      if (r.question.empty()) continue;
      RunQuestion q{v.Station, v.Seq, r.id, r.question, r.options, std::nullopt, ""};
      for (const auto& e : v.Events) {
        if (e.kind == "answered" && e.what == r.id) {
          q.answer = e.note;
          q.option = e.option;
        }
      }
      out.push_back(std::move(q));
    }
  }
  return out;
}

}  // namespace vexa::record
