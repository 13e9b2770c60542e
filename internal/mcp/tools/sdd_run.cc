// The run tools of the "sdd" toolset: start, context and close of a station run, the agent's
// decisions, task actions and research threads, review gates and mocks, and the experience
// standard. The handlers only decode arguments and hand them to the idea record; every rule
// about runs, ideas and who may do what belongs to the record, whose refusals reach the agent
// as error results it can act on. Record answers keep the record's member order.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <mutex>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/experience/experience.h"
#include "internal/mcp/tools/declarations.h"
#include "internal/mcp/tools/sdd.h"
#include "internal/record/agent_decisions.h"
#include "internal/record/console_run.h"
#include "internal/record/derive.h"
#include "internal/record/gates.h"
#include "internal/record/mocks.h"
#include "internal/record/planwrites.h"
#include "internal/record/runs.h"
#include "internal/record/sendback.h"
#include "internal/record/store/person.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"

extern char** environ;

namespace vexa::mcp::tools {

namespace sdd_run_impl {

std::mutex g_makeup_mu;
MakeupReaderFactory g_makeup;

// How long the snapshot of a project's makeup may take before a run starts without it.
constexpr std::chrono::milliseconds kMakeupBudget = std::chrono::seconds(5);

record::MakeupReader makeupReader() {
  std::lock_guard<std::mutex> lock(g_makeup_mu);
  return g_makeup ? g_makeup(kMakeupBudget) : NoMakeupReader(kMakeupBudget);
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

std::string consoleRunID() { return env("VEXA_RUN_ID"); }

std::vector<std::string> processEnv() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

// A text argument; absent or of another JSON type counts as empty.
std::string arg(const CallToolRequest& req, std::string_view name) { return GetString(req, name, ""); }

// The record's compact JSON laid out again with `indent`; a value that cannot be encoded fails.
Result<std::string> layout(std::string_view json_text, int indent) {
  json::Writer w(json::WriteOptions{.indent = indent});
  w.Raw(json_text);
  return w.Finish();
}

// A record answer as the result text, or the call's failure "<what>: <cause>".
Result<ToolResult> answer(std::string_view json_text, int indent, std::string_view what) {
  auto text = layout(json_text, indent);
  if (!text.ok()) return Errorf("%s: %w", what, text.error());
  return TextResult(*text);
}

void writePerson(json::Writer& w, const record::Person& p) {
  w.BeginObject().Key("login").String(p.login).Key("source").String(p.source).EndObject();
}

// --- run start, close and context ---

Result<ToolResult> handleRunStart(const CallContext& call, const CallToolRequest& req) {
  sdd_impl::RunDir dir = sdd_impl::runDir(req);
  if (dir.refusal) return *dir.refusal;
  auto who = sdd_impl::runWho(call, dir.root);
  if (!who.ok()) return ErrorResult(who.error().message());
  record::RunOpen open;
  open.Station = arg(req, "station");
  open.Command = arg(req, "command");
  open.Policy = arg(req, "policy");
  open.ConsoleRun = consoleRunID();
  open.Idea = arg(req, "idea");
  open.Args = arg(req, "args");
  open.Task = arg(req, "task");
  open.Harness = arg(req, "harness");
  open.Caller = record::store::CallerFromEnv(processEnv());
  open.By = *who;
  open.Now = std::chrono::system_clock::now();
  auto opened = record::OpenRun(dir.root, open);
  if (!opened.ok()) return sdd_impl::recordError(opened.error());
  auto text = layout(opened->JSON(), 2);
  if (!text.ok()) return Errorf("encode run: %w", text.error());
  if (opened->Recorded && opened->started) {
    auto noted = record::MakeupBefore(dir.root, &*opened->started, std::chrono::system_clock::now(), makeupReader());
    if (!noted.ok()) {
      *text += "\nThe project's makeup before the idea was not recorded: " + noted.error().message();
    }
  }
  return TextResult(*text);
}

constexpr std::string_view kCloseOptionsError = "options must be an array of {key, text, effect, to, reason}";

// The close's question options decoded strictly: only key, text, effect, to and reason, each a
// text; null stands for nothing, as it would for any decoder of this shape.
std::optional<std::vector<record::QuestionOption>> closeOptions(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc.ok()) return std::nullopt;
  std::vector<record::QuestionOption> out;
  if (doc->is_null()) return out;
  if (!doc->is_array()) return std::nullopt;
  for (const auto& item : *doc) {
    record::QuestionOption o;
    if (item.is_null()) {
      out.push_back(o);
      continue;
    }
    if (!item.is_object()) return std::nullopt;
    for (const auto& [key, value] : item.items()) {
      std::string* field = key == "key"      ? &o.key
                           : key == "text"   ? &o.text
                           : key == "effect" ? &o.effect
                           : key == "to"     ? &o.to
                           : key == "reason" ? &o.reason
                                             : nullptr;
      if (field == nullptr) return std::nullopt;
      if (value.is_null()) continue;
      if (!value.is_string()) return std::nullopt;
      *field = value.get<std::string>();
    }
    out.push_back(std::move(o));
  }
  return out;
}

Result<ToolResult> handleRunClose(const CallContext&, const CallToolRequest& req) {
  sdd_impl::RunDir dir = sdd_impl::runDir(req);
  if (dir.refusal) return *dir.refusal;
  auto run = RequireString(req, "run");
  if (!run.ok()) return ErrorResult(run.error().message());
  record::CloseRequest close;
  close.Run = *run;
  if (auto raw = GetRawArgText(req, "options")) {
    auto options = closeOptions(*raw);
    if (!options) return ErrorResult(std::string(kCloseOptionsError));
    close.Options = std::move(*options);
  }
  close.Idea = arg(req, "idea");
  close.Files = sdd_impl::stringArray(req, "outputs");
  close.Tasks = sdd_impl::stringArray(req, "tasks");
  close.Manifest = arg(req, "manifest");
  close.Policy = arg(req, "policy");
  close.Outcome = GetString(req, "outcome", "ok");
  close.Error = arg(req, "error");
  close.Question = arg(req, "question");
  close.Gate = arg(req, "gate");
  close.ExperienceQuestion = arg(req, "experience_question");
  close.ConsoleRun = consoleRunID();
  close.At = std::chrono::system_clock::now();
  record::CloseResult closed = record::CloseRun(dir.root, close);
  if (closed.error) return sdd_impl::recordError(*closed.error);
  if (!closed.closed) return ErrorResult("the run was not closed");
  return answer(closed.closed->JSON(), 2, "encode closed run");
}

// What the run context holds; every reference stays null until a step fills it.
struct runContext {
  bool console = false;
  std::optional<std::string> idea, station, run;
  std::optional<int64_t> visit;
  std::optional<std::string> spec, topic, decisions;
  std::optional<std::vector<record::RunQuestion>> questions;
  std::optional<std::vector<record::AgentDecision>> agentDecisions;
  std::optional<record::SendBackReason> sentBack;
  std::optional<std::vector<record::SentBackMock>> sentBackMocks;
  std::optional<std::vector<record::Mock>> mocks;
  std::optional<std::string> mocksUnread;
  std::optional<std::vector<record::Gate>> gates;
  std::optional<std::string> gatesUnread;
  std::optional<experience::Choice> experience;
  std::string deriveFolder;
  std::vector<std::string> problems;

  // The idea's experience choice as recorded (empty: none made), with the folder a derive
  // request of it names.
  void readExperience(const std::string& stored) {
    auto [choice, problem] =
        experience::Recorded(stored.empty() ? std::nullopt : std::optional<std::string_view>(stored));
    if (problem) {
      problems.push_back(problem->message);
      return;
    }
    experience = choice;
    if (!choice || !choice->derive) return;
    auto folder = choice->derive->FolderPath(".");
    if (!folder.ok()) {
      problems.push_back(folder.error().message());
      return;
    }
    if (folder->empty()) return;
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(*folder, ec);
    deriveFolder = ec ? *folder : abs.lexically_normal().string();
  }

  std::string JSON() const;
};

template <typename T>
void textOrNull(json::Writer& w, const char* key, const std::optional<T>& v) {
  w.Key(key);
  if (v) {
    w.String(*v);
  } else {
    w.Null();
  }
}

std::string runContext::JSON() const {
  json::Writer w;
  w.BeginObject().Key("console").Bool(console);
  textOrNull(w, "idea", idea);
  textOrNull(w, "station", station);
  textOrNull(w, "run", run);
  w.Key("visit");
  if (visit) {
    w.Int(*visit);
  } else {
    w.Null();
  }
  textOrNull(w, "spec", spec);
  textOrNull(w, "topic", topic);
  textOrNull(w, "decisions", decisions);
  w.Key("questions");
  if (questions) {
    w.BeginArray();
    for (const auto& q : *questions) w.Raw(q.JSON());
    w.EndArray();
  } else {
    w.Null();
  }
  w.Key("agentDecisions");
  if (agentDecisions) {
    w.BeginArray();
    for (const auto& d : *agentDecisions) w.Raw(record::AgentDecisionJSON(d));
    w.EndArray();
  } else {
    w.Null();
  }
  w.Key("sentBack");
  if (sentBack) {
    w.BeginObject().Key("from").String(sentBack->from).Key("reason").String(sentBack->reason).Key("by");
    writePerson(w, sentBack->by);
    w.Key("at").String(FormatRFC3339Nano(sentBack->at)).EndObject();
  } else {
    w.Null();
  }
  w.Key("sentBackMocks");
  if (sentBackMocks) {
    w.BeginArray();
    for (const auto& m : *sentBackMocks) {
      w.BeginObject().Key("screen").String(m.screen).Key("version").Int(m.version);
      w.Key("comment").String(m.comment).Key("file").String(m.file).EndObject();
    }
    w.EndArray();
  } else {
    w.Null();
  }
  w.Key("mocks");
  if (mocks) {
    w.BeginArray();
    for (const auto& m : *mocks) m.Write(w, false);
    w.EndArray();
  } else {
    w.Null();
  }
  textOrNull(w, "mocksUnread", mocksUnread);
  w.Key("gates");
  if (gates) {
    w.BeginArray();
    for (const auto& g : *gates) w.Raw(g.JSON());
    w.EndArray();
  } else {
    w.Null();
  }
  textOrNull(w, "gatesUnread", gatesUnread);
  w.Key("experience");
  if (experience) {
    experience::WriteChoice(w, *experience);
  } else {
    w.Null();
  }
  if (!deriveFolder.empty()) w.Key("deriveFolder").String(deriveFolder);
  if (!problems.empty()) {
    w.Key("problems").BeginArray();
    for (const auto& p : problems) w.String(p);
    w.EndArray();
  }
  w.EndObject();
  auto text = w.Finish();
  return text.ok() ? *text : std::string();
}

// Reads from the working folder only: the context is the console run's, whatever folder an
// argument might name.
Result<ToolResult> handleRunContext(const CallContext&, const CallToolRequest&) {
  std::error_code cwd_err;
  const std::string root = std::filesystem::current_path(cwd_err).string();
  runContext c;
  std::string id = consoleRunID();
  if (!id.empty()) {
    c.console = true;
    c.run = id;
    if (auto open = record::openConsoleRun(root, id)) {
      c.idea = open->idea;
      c.station = open->station;
      c.visit = open->seq;
      auto d = record::Find(root, nullptr, std::chrono::system_clock::now(), open->idea, record::Sources{});
      if (d.ok()) {
        if (!d->FoundSpec().empty()) c.spec = d->FoundSpec();
        c.topic = d->summary.topic;
        c.decisions = d->summary.decisions;
        c.questions = record::RunQuestions(*d);
        c.agentDecisions = record::AgentDecisions(*d);
        c.sentBack = record::SentBackTo(*d, id);
        if (d->idea) c.readExperience(d->idea->experienceJSON);
      }
      auto mocks = record::ReadMocks(root, open->idea);
      if (mocks.ok()) {
        c.mocks = std::move(*mocks);
      } else {
        c.mocksUnread = mocks.error().message();
      }
      auto gates = record::ReadGates(root, open->idea);
      if (gates.ok()) {
        c.gates = std::move(*gates);
      } else {
        c.gatesUnread = gates.error().message();
      }
      if (open->station == "discover") {
        auto sent = record::SentBackMocks(root, open->idea);
        c.sentBackMocks = sent.ok() ? std::move(*sent) : std::vector<record::SentBackMock>{};
      }
    }
  }
  return answer(c.JSON(), 0, "encode run context");
}

// --- decisions, tasks and threads ---

Result<ToolResult> handleRunDecide(const CallContext&, const CallToolRequest& req) {
  sdd_impl::RunDir dir = sdd_impl::runDir(req);
  if (dir.refusal) return *dir.refusal;
  record::DecideOptions o;
  o.ConsoleRun = consoleRunID();
  o.Ask = GetBool(req, "ask", false);
  o.Run = GetString(req, "run", o.ConsoleRun);
  o.Decision = arg(req, "decision");
  o.Subject = arg(req, "subject");
  o.Text = arg(req, "text");
  o.Reason = arg(req, "reason");
  o.Now = std::chrono::system_clock::now();
  auto decided = record::Decide(dir.root, o);
  if (!decided.ok()) return sdd_impl::recordError(decided.error());
  std::string text;
  if (o.Ask) {
    text = R"({"allowed":true,"decision":)" +
           (*decided ? record::AgentDecisionJSON(**decided) : std::string("null")) + "}";
  } else if (*decided) {
    text = record::AgentDecisionJSON(**decided);
  } else {
    text = "null";
  }
  return answer(text, 0, "encode decision");
}

// A raise's choices: a list of {label, text}; other members are ignored.
std::optional<std::vector<record::store::DecisionOption>> taskOptions(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc.ok()) return std::nullopt;
  std::vector<record::store::DecisionOption> out;
  if (doc->is_null()) return out;
  if (!doc->is_array()) return std::nullopt;
  for (const auto& item : *doc) {
    record::store::DecisionOption o;
    if (!item.is_null()) {
      if (!item.is_object()) return std::nullopt;
      for (auto [key, field] : {std::pair{"label", &o.key}, std::pair{"text", &o.text}}) {
        auto it = item.find(key);
        if (it == item.end() || it->is_null()) continue;
        if (!it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
      }
    }
    out.push_back(std::move(o));
  }
  return out;
}

Result<ToolResult> handleRunTask(const CallContext&, const CallToolRequest& req) {
  sdd_impl::RunDir dir = sdd_impl::runDir(req);
  if (dir.refusal) return *dir.refusal;
  record::TaskAction a;
  if (auto raw = GetRawArgText(req, "options")) {
    auto options = taskOptions(*raw);
    if (!options) return ErrorResult("options must be an array of labelled text choices");
    a.options = std::move(*options);
  }
  a.run = arg(req, "run");
  a.task = arg(req, "task");
  a.agent = arg(req, "agent");
  a.action = arg(req, "action");
  a.text = arg(req, "text");
  a.recommended = arg(req, "recommended");
  a.owner = arg(req, "owner");
  a.consoleRun = consoleRunID();
  a.at = std::chrono::system_clock::now();
  auto applied = record::ApplyTask(dir.root, a);
  if (!applied.ok()) return sdd_impl::recordError(applied.error());
  return answer(applied->JSON(), 0, "encode task action");
}

Result<ToolResult> handleRunThread(const CallContext&, const CallToolRequest& req) {
  sdd_impl::RunDir dir = sdd_impl::runDir(req);
  if (dir.refusal) return *dir.refusal;
  record::ThreadAction a;
  a.run = arg(req, "run");
  a.agent = arg(req, "agent");
  a.action = arg(req, "action");
  a.title = arg(req, "title");
  a.thread = arg(req, "thread");
  a.outcome = arg(req, "outcome");
  a.reason = arg(req, "text");
  a.consoleRun = consoleRunID();
  a.at = std::chrono::system_clock::now();
  auto applied = record::ApplyThread(dir.root, a);
  if (!applied.ok()) return sdd_impl::recordError(applied.error());
  return answer(applied->JSON(), 0, "encode thread action");
}

// --- gates, mocks and the experience standard ---

// A process the console started belongs to the run it was started for; without that run's id
// it may not write into any run.
bool consoleStartedWithoutRun() { return InConsoleRun() && consoleRunID().empty(); }

// `phase` as a whole JSON number: 2 and 2.0 pass, 2.5 and "2" do not.
std::optional<int64_t> wholePhase(const CallToolRequest& req) {
  auto v = GetRawArg(req, "phase");
  if (!v || !v->is_number()) return std::nullopt;
  double d = v->number();
  if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9007199254740992.0) return std::nullopt;
  return static_cast<int64_t>(d);
}

Result<ToolResult> handleIdeaGateDeclare(const CallContext&, const CallToolRequest& req) {
  sdd_impl::RunDir dir = sdd_impl::runDir(req);
  if (dir.refusal) return *dir.refusal;
  if (consoleStartedWithoutRun()) {
    return ErrorResult("console-run: a command the console started declares a review gate only in its own Plan run");
  }
  std::optional<int64_t> phase = wholePhase(req);
  if (!phase) return ErrorResult("phase is the number of a delivery phase");
  record::RunGateDeclaration d;
  d.run = arg(req, "run");
  d.idea = arg(req, "idea");
  d.consoleRun = consoleRunID();
  d.at = std::chrono::system_clock::now();
  d.gate.gate = arg(req, "gate");
  d.gate.phase = *phase;
  d.gate.kind = arg(req, "kind");
  d.gate.what = arg(req, "what");
  d.gate.artifact = arg(req, "artifact");
  d.gate.screen = arg(req, "screen");
  d.gate.approver = arg(req, "approver");
  auto gate = record::DeclareRunGate(dir.root, d);
  if (!gate.ok()) return sdd_impl::recordError(gate.error());
  return answer(gate->JSON(), 0, "encode gate");
}

Result<ToolResult> handleIdeaMockPropose(const CallContext&, const CallToolRequest& req) {
  sdd_impl::RunDir dir = sdd_impl::runDir(req);
  if (dir.refusal) return *dir.refusal;
  if (consoleStartedWithoutRun()) {
    return ErrorResult("console-run: a command the console started proposes a mock only in its own Discover run");
  }
  record::RunMockProposal p;
  p.run = arg(req, "run");
  p.idea = arg(req, "idea");
  p.agent = arg(req, "agent");
  p.consoleRun = consoleRunID();
  p.at = std::chrono::system_clock::now();
  p.proposal.screen = arg(req, "screen");
  p.proposal.change = arg(req, "change");
  p.proposal.file = arg(req, "file");
  p.proposal.title = arg(req, "title");
  p.proposal.usedBy = arg(req, "used_by");
  p.proposal.about = arg(req, "about");
  auto mock = record::ProposeRunMock(dir.root, p);
  if (!mock.ok()) return sdd_impl::recordError(mock.error());
  return answer(mock->JSON(), 0, "encode mock");
}

// Never fetches the company policy: a configured one that is not in the project yet is an
// error the workspace set-up mends.
Result<ToolResult> handleSDDExperience(const CallContext&, const CallToolRequest& req) {
  sdd_impl::RunDir dir = sdd_impl::runDir(req);
  if (dir.refusal) return *dir.refusal;
  auto policy = experience::PolicyOnDisk(dir.root);
  if (!policy.ok()) return ErrorResult(policy.error().message());
  auto standard = experience::LoadIdea(dir.root, policy->path, policy->url, policy->fetched_at, nullptr);
  if (!standard.ok()) return ErrorResult(standard.error().message());
  std::optional<experience::IdeaView> idea;
  if (std::string topic = arg(req, "topic"); !topic.empty()) {
    auto view = experience::Idea(dir.root, topic, *standard);
    if (!view.ok()) return ErrorResult(view.error().message());
    idea = std::move(*view);
  }
  json::Writer w;
  w.BeginObject().Key("standard");
  experience::WriteStandard(w, *standard);
  w.Key("idea");
  if (idea) {
    experience::WriteIdeaView(w, *idea);
  } else {
    w.Null();
  }
  w.EndObject();
  auto text = w.Finish();
  if (!text.ok()) return Errorf("encode the experience standard: %w", text.error());
  return TextResult(*text);
}

}  // namespace sdd_run_impl

void SetMakeupReader(MakeupReaderFactory factory) {
  std::lock_guard<std::mutex> lock(sdd_run_impl::g_makeup_mu);
  sdd_run_impl::g_makeup = std::move(factory);
}

record::MakeupReader NoMakeupReader(std::chrono::milliseconds) { return record::NoMakeupReader(); }

namespace sdd_impl {

RunDir runDir(const CallToolRequest& req) {
  std::string folder = GetString(req, "directory", ".");
  if (InConsoleRun() && !record::store::SameFolder(folder, ".")) {
    std::string id = sdd_run_impl::consoleRunID();
    if (!id.empty()) return {"", recordError(record::consoleRunRefusal(id))};
    return {"", ErrorResult("console-run: a command the console started works only in its project; leave directory out")};
  }
  auto root = record::store::ProjectRoot(folder);
  if (!root.ok()) return {"", ErrorResult(root.error().message())};
  return {*root, std::nullopt};
}

Result<record::Person> runWho(const CallContext& call, const std::string& root) {
  const ToolContext* tc = ToolContextFromContext(call);
  std::string login = tc != nullptr ? tc->Configured("user-name") : std::string();
  std::optional<record::Person> who = record::store::Who(root, login);
  if (!who) return Error("no CLI login and no git user.email: run 'vexa auth login' or set git's user.email");
  return *who;
}

ToolResult recordError(const Error& err) {
  if (auto refusal = record::RefusalOf(err)) {
    json::Writer w;
    w.BeginObject().Key("refused").String(refusal->Refused).Key("message").String(refusal->Message);
    w.Key("remedy").String(refusal->Remedy).EndObject();
    auto text = w.Finish();
    if (text.ok()) return ErrorResult(*text);
  }
  // Only the error's own detail counts here: a wrapping text already says more than the message.
  if (const auto* own = dynamic_cast<const record::store::RecordError*>(err.node().detail.get())) {
    return ErrorResult(own->Remedy.empty() ? own->Msg : own->Msg + "; " + own->Remedy);
  }
  return ErrorResult(err.message());
}

std::optional<std::vector<std::string>> stringArray(const CallToolRequest& req, std::string_view name) {
  auto v = GetRawArg(req, name);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : v->items) {
    if (item.is_string()) out.push_back(item.text);
  }
  return out;
}

}  // namespace sdd_impl

std::vector<Tool> SDDTools() {
  using namespace sdd_run_impl;
  using namespace sdd_impl;
  const Declarations& d = Declared();
  return {
      {d.sddInitTool, handleSDDInit},
      {d.sddConstitutionTool, handleSDDConstitution},
      {d.sddGetTemplateTool, handleSDDGetTemplate},
      {d.sddInstructionsTool, handleSDDInstructions},
      {d.sddListTemplatesTool, handleSDDListTemplates},
      {d.sddListSpecsTool, handleSDDListSpecs},
      {d.sddCreateSpecTool, handleSDDCreateSpec},
      {d.refreshTool, handleRefresh},
      {d.runStartTool, handleRunStart},
      {d.runCloseTool, handleRunClose},
      {d.runContextTool, handleRunContext},
      {d.runTaskTool, handleRunTask},
      {d.runThreadTool, handleRunThread},
      {d.runDecideTool, handleRunDecide},
      {d.ideaMockProposeTool, handleIdeaMockPropose},
      {d.ideaGateDeclareTool, handleIdeaGateDeclare},
      {d.sddExperienceTool, handleSDDExperience},
  };
}

}  // namespace vexa::mcp::tools
