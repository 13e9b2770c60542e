// The declarations of the feature-flow (`sdd`), exit-condition and canvas tools. Two of them are
// put together from the built-in template names, and the gate kinds come from the record, so the
// schemas follow those lists.
#include "internal/mcp/tools/declarations_impl.h"
#include "internal/record/gates.h"
#include "internal/sdd/instructions.h"

namespace vexa::mcp::tools::tools_impl {
namespace flow_decl {

using T = Param::Type;

constexpr std::string_view kConsoleDirectory = "Project directory; console runs use their own project";
constexpr std::string_view kDefaultDirectory = "Project directory (defaults to current directory)";
constexpr std::string_view kDefaultDirectoryDot = "Project directory (defaults to current directory).";
constexpr std::string_view kPolicyFloor =
    "Path to an org governance policy file. Ignored when a managed floor is configured.";
constexpr std::string_view kPolicyGovernanceFloor =
    "Path to an org governance policy-as-code file. Ignored when a managed governance floor is configured.";
constexpr std::string_view kIdeaRecorded =
    "The idea whose recorded Conform results to show: the discovery conditions on a spec show the results recorded "
    "for it (defaults to the console run's idea; with none, the results recorded for no idea).";

Param Choice(std::string_view name, std::string_view description, std::vector<std::string> values,
             bool required = false) {
  return Param{std::string(name), T::kString, std::string(description), required, std::move(values)};
}
Param Strings(std::string_view name, std::string_view description) {
  return Param{std::string(name), T::kArray, std::string(description)};
}
Param Objects(std::string_view name, std::string_view description, std::string items) {
  return Param{std::string(name), T::kArray, std::string(description), false, {}, std::move(items)};
}

// "a, b, c" of the built-in template names, in their byte order.
std::string TemplateList() {
  std::string out;
  for (const std::string& name : sdd::AllTemplateNames()) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

constexpr std::string_view kAgentDetect =
    "AI agent to configure. Omit to auto-detect from Tier 1 marker files at the target directory (e.g. .claude/, "
    ".cursor/, .roo/, .vscode/mcp.json); falls back to the neutral profile";
constexpr std::string_view kAgentHelp =
    " when nothing matches or markers conflict. See `vexa specify init --help` for the full list of verified "
    "profiles, AGENTS.md-native aliases, and scaffolded profiles.";

void BuildSDD(Declarations& d) {
  d.sddInitTool = Declare(
      "vexa_sdd_init",
      "Initialize SDD (Spec-Driven Development) resources in a project directory. Installs the constitution, slash "
      "commands, templates, and .mcp.json configuration. This is a ONE-TIME setup step. Idempotent — returns "
      "'already_initialized' if resources exist. Do NOT call this during implementation; it does not scaffold code "
      "or modify pom.xml.",
      {Text("directory", "Project directory to initialize (defaults to current directory)"),
       Text("agent", std::string(kAgentDetect) + " (AGENTS.md + .mcp.json)" + std::string(kAgentHelp))},
      false, false);
  d.sddConstitutionTool = Declare(
      "vexa_sdd_constitution",
      "Read the project constitution. Returns the Vexa SDK constitution composed with the additional constitution "
      "(when configured via system config).",
      {Text("directory", kDefaultDirectory)}, true, true);
  std::string templates = TemplateList();
  d.sddGetTemplateTool = Declare(
      "vexa_sdd_get_template", "Get the content of an SDD template by name. Available templates: " + templates + ".",
      {Text("name", "Template name (" + templates + ")", true),
       Text("directory", "Project directory for disk-first template lookup (defaults to current directory)")},
      true, true);
  d.sddInstructionsTool = Declare(
      "vexa_sdd_instructions",
      "Write the instructions for one station (a slash command such as plan, discover or visualize) to "
      ".vexa/instructions/<name>.md in the project and return that file's path, the CLI version that wrote it and "
      "the source of the text. Read the file at the returned path for the station's steps. The text is not "
      "returned here: it can be larger than an MCP result may carry.",
      {Text("name", "Station name, such as plan or discover", true),
       Text("directory", "Project directory to write into (defaults to current directory)")},
      false, false);
  d.sddListTemplatesTool =
      Declare("vexa_sdd_list_templates", "List all available SDD template names.",
              {Text("directory", "Ignored; accepted for schema uniformity with the other vexa_sdd_* tools.")}, true,
              true);
  d.refreshTool = Declare(
      "vexa_refresh",
      "Refresh all Vexa SDK resources to the latest versions: slash commands, vexa-context/ documentation, "
      "AGENTS.md, CLAUDE.md, constitution, and additional constitution. Slash commands are rewritten from this CLI "
      "build when the CLI version that wrote them differs from the running one. Templates already in "
      ".vexa/templates/ are kept: the project owns them. Documentation and constitution come fresh "
      "from the documentation host. Automatically skips resources that already match upstream. Use force=true to "
      "bypass freshness checks and re-download everything unconditionally.",
      {Text("directory", "Project directory to update (defaults to current directory)"),
       Text("agent", std::string(kAgentDetect) + std::string(kAgentHelp)),
       Switch("force", "Force re-download even if local resources match upstream")},
      false, false);
  d.sddListSpecsTool = Declare(
      "vexa_sdd_list_specs",
      "List all feature specs in the project. Scans specs/ for feature directories and reports which artifacts "
      "exist in each (spec.md, plan.md, tasks.md, data-model.md, research.md, quickstart.md, contracts/, "
      "checklists/). Use this to discover features before running other SDD commands.",
      {Text("directory", kDefaultDirectory)}, true, true);
  d.sddCreateSpecTool = Declare(
      "vexa_sdd_create_spec",
      "Create a new feature spec directory under specs/. Automatically determines the next number (zero-padded to "
      "3 digits) by scanning existing directories, creates the directory, and initializes spec.md from the spec "
      "template. Returns the created paths and a suggested branch name (e.g. '001-user-auth'). Returns status "
      "'already_exists' if a directory with the same name already exists. ALWAYS use this tool to create specs — "
      "never create specs/ directories manually.",
      {Text("directory", kDefaultDirectory),
       Text("feature_name", "Short hyphenated feature name (e.g. 'user-auth', 'payment-flow')", true)},
      false, false);
  d.runStartTool = Declare(
      "vexa_run_start",
      "Open a run of a station command in an idea's record and write the station visit's receipt under "
      ".vexa/record/. Call it first in every station command (/vexa:discover, /vexa:specify, /vexa:clarify, "
      "/vexa:plan, /vexa:tasks, /vexa:implement, /vexa:converge, /vexa:analyze, /vexa:review, /vexa:conform, "
      "/vexa:ship, /vexa:deploy), after the mode check. The answer holds the run's id that vexa_run_close takes. "
      "Only an error carrying refused stops the command: a refusal is JSON {refused, message, remedy}, with "
      "refused one of paused, limit, shipped, dropped, approval, order, no-idea-enforced, idea-unresolved (in "
      "Enforced mode, an idea named that does not exist or a branch that matches more than one) or console-run, "
      "and remedy what to do instead; print the message and stop. recorded: false (no idea matches the branch), or "
      "any other error, means continue the command without a run, and say in one line that this run is not "
      "recorded. A command the console started joins the run the console opened for it, and is refused any other "
      "run, idea, station or directory.",
      {Text("directory", kDefaultDirectory),
       Text("idea", "The idea's id (defaults to the idea the current git branch names)"),
       Text("station",
            "discover, specify, clarify, plan, tasks, implement, review, conform or ship; required, except in a "
            "command the console started, which joins the console's run"),
       Text("command", "The station command, such as /vexa:plan; required as station is"),
       Text("args", "The command's arguments"), Text("task", "The task id the run starts on, at Implement"),
       Text("harness", "The coding agent running the command, such as claude-code"), Text("policy", kPolicyFloor)},
      false, false);
  d.runCloseTool = Declare(
      "vexa_run_close",
      "Close a run vexa_run_start opened: records its end, HEAD, the files changed since its start commit, and the "
      "outputs the command produced. Call it as the station command's last step. /vexa:conform passes its manifest "
      "file, kept beside the receipt with the engine's verdict. A run that did not finish is closed with "
      "outcome failed or stopped, with error. In a command the console started, this tool records the outputs, tasks "
      "and manifest, leaves the run for the console to end, and is refused any other run or directory.",
      {Text("directory", kDefaultDirectory), Text("run", "The run id vexa_run_start returned", true),
       Text("idea", "The idea's id (defaults to the idea holding the run)"),
       Strings("outputs",
               "Project-relative files and folders the command produced, such as specs/002-x/plan.md; one outside "
               "the project is left out and listed in refusedOutputs"),
       Strings("tasks", "Task ids the run worked on"),
       Text("manifest",
            "The /vexa:conform manifest file, a path in the project; Conform runs only. Without it a Conform close "
            "writes the manifest from the results the last vexa specify conform recorded, as it always does in a "
            "command the console started"),
       Text("outcome", "How the run ended: ok (the default), failed, stopped, or waiting when it stops to ask a person"),
       Text("question",
            "With outcome waiting, the question the run asks a person; the answer is in vexa specify idea show "
            "--json under questions when the command runs again"),
       Objects("options",
               "With question, the choices it offers, each {key, text, effect}: effect send-back, with to (a station "
               "before the run's) and reason, sends the idea back there when a person chooses it; go-on makes the "
               "run's station done, so the idea goes on without another run of it. The command does not run again "
               "for an option chosen",
               R"({"type":"object","properties":{"key":{"type":"string"},"text":{"type":"string"},)"
               R"("effect":{"type":"string","enum":["send-back","go-on"]},"to":{"type":"string"},)"
               R"("reason":{"type":"string"}},"required":["key","text","effect"]})"),
       Text("gate",
            "With outcome waiting and in place of a question, the idea's review gate the run holds a phase on: one "
            "vexa_run_context lists that is not approved. The gate is the wait; a person approves it, and the "
            "command runs again"),
       Text("experience_question",
            "With question, the id of the open experience question of the idea's topic it asks, such as XQ-1; "
            "question gives that question's text or quotes it whole. Answering it settles the question in the "
            "topic's experience.yaml"),
       Text("error", "Why a failed or stopped run ended"), Text("policy", kPolicyFloor)},
      false, false);
  d.runContextTool = Declare(
      "vexa_run_context",
      "Say whether this station command runs in a run the console started, and if so the idea, station and run the "
      "console opened. The answer is JSON with these members: console, idea, station, run, visit, spec, topic; "
      "decisions: who gives the idea's decisions, agent or person, as in force; questions: the questions the "
      "idea's runs asked, with the owner's answers, each with station, visit, run, question, options, answer, "
      "option (a question whose visit is not the run's was asked in an earlier visit of the station or of "
      "another); agentDecisions: the decisions the agent made on the idea with any person's reversal, each with "
      "id, run, station, visit, decision, subject, text, reason, agent, at, reversed, applied (whether a send-back "
      "reopened its station); sentBack: from, reason, by, at, or null: why a send-back reopened this station; "
      "sentBackMocks: each with screen, version, comment, file, in a Discover run, else null; mocks: the idea's "
      "mocks, each with screen, title, change, version, state, file and more; gates: the idea's review gates, each "
      "with id, phase, kind, what, artifact, screen, digest, approver, version, state, approved, reason, "
      "approvable; mocksUnread and gatesUnread: why mocks or gates are null when they cannot be read; experience: "
      "what the idea started with on Start's Experience screen, with screens (has or none), rules (each with id, "
      "part, rule, group) and derive (source, at, limit, screens, study, or null); null when the idea made no "
      "choice or its recorded choice is not read, which problems then says. A folder's at is relative to the "
      "project, or to the home folder as ~/..., and deriveFolder is that folder resolved; a study that derives a "
      "standard reads at most limit screens, each inside at.\n\nRules: a run with sentBack works on its reason "
      "first, and a run follows a reversed decision's note. A Discover run makes each sent-back mock again from "
      "its comment and the file of the version sent back, and proposes the next version with "
      "vexa_idea_mock_propose. An Implement or Converge run starts no task of a phase a gate holds until its state "
      "is approved; when gates is null it starts none of a phase the plan gates. Holding one, the run closes with "
      "outcome waiting and the gate. No tool approves a gate: a person does. A command run anywhere else gets "
      "console false and the rest null. A command the console started does not go on into the next station; the "
      "console starts it.",
      {}, true, false);
  d.runDecideTool = Declare(
      "vexa_run_decide",
      "Record a decision you make for the idea's owner in your console run, when the idea's decisions are the "
      "agent's; with ask true, only ask whether it is yours to make. A refusal says to ask a person instead. "
      "approve-spec, in a /vexa:specify run, names as subject the spec folder under specs/ it approves, and counts "
      "while that is the idea's spec; approve-spec and approve-tasks (in a /vexa:tasks run) count once the run ends "
      "ok. answer answers a question you would otherwise ask a person: subject the question, text your answer. "
      "send-back reopens the station its subject names when the run ends ok. signoff, in a /vexa:conform run, "
      "signs off the exit condition its subject names, as a person would. Each decision gives its reason, on one "
      "line. Shipping, raising the "
      "spending limit, answering a run past its time limit, accepting a mock, an outside reviewer's answer, a "
      "failed internal build, a service not seen in production and approving a probe stay with a person.",
      {Text("run", "Your console run id (default: VEXA_RUN_ID)"),
       Choice("decision", "", {"approve-spec", "approve-tasks", "answer", "send-back", "signoff"}, true),
       Text("subject",
            "For approve-spec the spec's folder under specs/, for answer the question, for send-back the station, "
            "for signoff the condition's id"),
       Text("text", "For answer, your answer"), Text("reason", "Why you decide it, on one line; required unless ask"),
       Switch("ask", "Only ask whether the decision is yours to make; nothing is recorded")},
      false, false);
  d.sddExperienceTool = Declare(
      "vexa_sdd_experience",
      "Read the project's experience standard: the company's rules from its governance policy and the project's "
      "own from .vexa/experience.yaml, merged, each rule with the exit condition that checks it at Conform, or "
      "none, when the stations only read it. With topic the answer also holds the idea's placement of the "
      "standard, discovery/<topic>/experience.yaml: the rules that apply and to which screens, those that do not "
      "and why, those not placed yet, and the open questions with the owner's answers. The answer is {standard, "
      "idea}, idea null without a topic. /vexa:discover places the rules and asks the questions; /vexa:specify "
      "writes one experience requirement per rule that applies as \"- **XR-<n>** (<rule id>): text\". The policy "
      "is read only from the project's folder: one not fetched yet is an error, which vexa specify init fixes.",
      {Text("directory", kConsoleDirectory),
       Text("topic", "The idea's discovery topic, as vexa_run_context answers it")},
      true, true);
  d.ideaGateDeclareTool = Declare(
      "vexa_idea_gate_declare",
      "Declare a review gate of the plan for the idea of your open Plan run: a delivery phase that does not start "
      "until a person approves what the gate reviews. Each row of the plan's Review Gates table is one gate. A gate "
      "waits on the person or role it names; no tool approves it. A mock gate names the screen whose mock a person "
      "accepts; any other names its artifact, a file in the project. Declaring a gate again with the same fields "
      "changes nothing; other fields make its next version, which waits for its own approval. Refused for a run "
      "that is not an open Plan run, another idea than the run's, a command the console started outside its own "
      "run, a file outside the project, and more than 32 gates.",
      {Text("directory", kConsoleDirectory), Text("run", "Your open Plan run id", true),
       Text("idea", "The idea's id; when given, it must be the run's"),
       Text("gate", "The gate's id as the Review Gates table names it, G-<n>", true),
       Number("phase", "The delivery phase the gate holds, the n of Phase <n>", true),
       Choice("kind", "What the gate reviews", record::GateKinds(), true),
       Text("what", "What is reviewed, in a few words, such as the data model", true),
       Text("artifact", "The file reviewed, from the project's root; every kind but mock"),
       Text("screen", "The screen whose mock is reviewed; mock gates only"),
       Text("approver", "The person or role who approves it, as the table names them", true)},
      false, false);
  d.ideaMockProposeTool = Declare(
      "vexa_idea_mock_propose",
      "Propose the next version of a mock of a screen for the idea of your open Discover run, waiting on a person "
      "to accept it or send it back; it is recorded as your agent's, with your run. A mock is one self-contained "
      "HTML file in the project. Remaking a sent-back mock (sentBackMocks of vexa_run_context) proposes its next "
      "version and closes its wait. title and used_by name a new screen; left out they are the previous "
      "version's, else the project's screen's. Refused for a run that is not an open Discover run, another idea "
      "than the run's, a command the console started outside its own run, and a file outside the project.",
      {Text("directory", kConsoleDirectory), Text("run", "Your open Discover run id", true),
       Text("idea", "The idea's id; when given, it must be the run's"),
       Text("agent", "Your agent id, such as agent-1; the mock is recorded as this agent's in the run"),
       Text("screen", "The screen's id: lower-case letters, digits and -", true),
       Choice("change", "new adds a screen the project does not have, changes redraws one it has, removes takes one away",
              {"new", "changes", "removes"}, true),
       Text("file", "The mock, an HTML file in the project, from the project's root; a removal has none"),
       Text("title", "The screen's name"), Text("used_by", "Who uses the screen"),
       Text("about", "What the mock is, in a sentence")},
      false, false);
  d.runTaskTool = Declare(
      "vexa_run_task",
      "Record start, tick or raise for a task in your open Implement or Converge run. Start claims a ready task and "
      "returns its instructions; skip a task-held or task-taken refusal. Tick marks its checkbox under the idea "
      "lock. Raise records a person's decision and returns the assigned Q-id; do not answer it yourself.",
      {Text("directory", kConsoleDirectory), Text("run", "Your open station run id", true),
       Text("task", "Task id, such as T001", true), Text("agent", "Agent id, such as agent-1", true),
       Choice("action", "", {"start", "tick", "raise"}, true), Text("text", "For raise, a single-line question"),
       Objects("options", "For raise, choices each with label and text",
               R"({"type":"object","properties":{"label":{"type":"string"},"text":{"type":"string"}},)"
               R"("required":["label","text"]})"),
       Text("recommended", "For raise, the recommended option's label"),
       Text("owner", "For raise, the deciding person or role")},
      false, false);
  d.runThreadTool = Declare(
      "vexa_run_thread",
      "Record a research thread of your open station run, such as one regulation, competitor, material or part of "
      "the existing system that one agent researches. Start returns the thread's id, assigned by the CLI; end it "
      "once with outcome done, or failed with one sentence saying why. Threads are not tasks of tasks.md; use "
      "vexa_run_task for those.",
      {Text("directory", kConsoleDirectory), Text("run", "Your open station run id", true),
       Text("agent", "Agent id, such as agent-1", true), Choice("action", "", {"start", "end"}, true),
       Text("title", "For start, the thread's title on one line"),
       Text("thread", "For end, the thread id start returned, such as TH-1"),
       Choice("outcome", "For end, done or failed", {"done", "failed"}),
       Text("text", "For a failed end, one sentence saying why")},
      false, false);
}

void BuildExitConditions(Declarations& d) {
  d.ecConformTool = Declare(
      "vexa_ec_conform",
      "Evaluate the exit conditions against the project directory (running the available auditors), then return "
      "the manifest plus the engine verdict (READY_TO_SHIP or NOT_READY), assessed against the release tier. A "
      "NOT_READY verdict reports what blocks it: conditions open with reason needs-user-action are waiting on the "
      "user, conditions open with reason blocked-outside-project need a tool or policy change beyond this project, "
      "and stale greens need their auditor re-run. Use this in the build loop to check progress. It runs the CLI's full "
      "pipeline (org floor, project strikes, waivers and sign-offs, and mode), so it agrees exactly with "
      "`vexa specify conform` and records its results like that command.",
      {Text("directory", "Project directory to evaluate (defaults to current directory)."),
       Text("policy", kPolicyGovernanceFloor),
       Text("idea",
            "The idea Conform runs for: the discovery conditions on a spec read only the spec it links (defaults to "
            "the console run's idea; with none, every spec is read).")},
      false, false);
  d.ecStatusTool = Declare(
      "vexa_ec_status",
      "Render the exit-condition \"definition of done\" manifest: every condition grouped by tier "
      "(Product/Project/Process), with lock, on/off, status, and provenance. Reflects the org governance floor and "
      "the project's own strikes/waivers/sign-offs. Does not run auditors.",
      {Text("directory", kDefaultDirectoryDot),
       Text("policy",
            "Path to an org governance policy-as-code file (policy.yaml). Ignored when a managed governance floor is "
            "configured."),
       Text("mode", "Displayed mode label: enforced | a-la-carte. Optional."), Text("idea", kIdeaRecorded)},
      true, true);
  std::vector<Param> resolved = {Text("directory", kDefaultDirectoryDot), Text("policy", kPolicyGovernanceFloor),
                                 Text("idea", kIdeaRecorded)};
  d.ecRollupTool = Declare(
      "vexa_ec_rollup",
      "Return the Definition-of-Done rollup (status counts by tier and by DoD type) as JSON, after resolving the "
      "exit-condition library against the org governance floor and project state.",
      resolved, true, true);
  d.ecListTool = Declare(
      "vexa_ec_list",
      "List the resolved exit conditions as JSON (id, tier, dod_type, provenance, level, on, locked, status), after "
      "resolving the library against the org governance floor and project state.",
      resolved, true, true);
  d.ecSummaryTool = Declare(
      "vexa_ec_summary",
      "Return the PLAIN, user-facing summary of the current build state — the outcome to show the user verbatim "
      "(decisions needed / working / ready). It contains no internal ids or machinery words; present it as-is. Use "
      "vexa_ec_conform / vexa_ec_status for the detailed view.",
      {Text("directory", kDefaultDirectoryDot), Text("policy", kPolicyFloor),
       Text("idea",
            "The idea Conform runs for, as vexa_ec_conform takes it: the discovery conditions on a spec read only the "
            "spec it links (defaults to the console run's idea; with none, every spec is read).")},
      false, false);
  d.ecCaptureTool = Declare(
      "vexa_ec_capture",
      "Capture a requirement as a project exit condition with its declarative auditor (materialize feedback into a "
      "check). Pass `condition` as a JSON object with fields id, tier, dod_type, invariant, autonomy, and an "
      "`auditor` {run:[...], applies_to:{requirement, module}}. The check will not run until the human approves it "
      "(vexa_ec_approve).",
      {Text("directory", kDefaultDirectoryDot),
       Text("condition", "The exit condition as a JSON object (required).")},
      false, false);
  d.ecApproveTool = Declare(
      "vexa_ec_approve",
      "Record the human's approval to run a captured check's command (the first-run execution gate). Pass the "
      "condition `id`. Only call after the human has approved. The project's own conditions (PROJECT-) are "
      "approved with `vexa specify conditions approve`, not here.",
      {Text("directory", kDefaultDirectoryDot), Text("id", "The exit condition id to approve (required).")}, false,
      false);
  d.ecWaiveSurfaceTool = Declare(
      "vexa_ec_waive_surface",
      "Mark a folder/module as intentionally unaudited so it no longer needs a check (coverage skips it). Pass the "
      "`module` path relative to the project root.",
      {Text("directory", kDefaultDirectoryDot), Text("module", "Module path to waive (required).")}, false, false);
  d.ecAdequacySubmitTool = Declare(
      "vexa_ec_adequacy_submit",
      "Record that the adversarial adequacy review was performed for the project's current checks — for each check "
      "you attempted to construct an input where it passes while its invariant is false. Call after performing the "
      "review; it records a fresh review keyed to the current state so the review gate can pass. Feedback that "
      "changes a check stales it, forcing a re-review.",
      {Text("directory", kDefaultDirectoryDot), Text("policy", kPolicyFloor)}, false, false);
  d.harnessAttestTool = Declare(
      "vexa_harness_attest",
      "Record an attestation that a delegated check ran in an external system, or that a harness capability was "
      "activated — a receipt the engine trusts in place of running the check itself. Use this for checks the CLI "
      "cannot run: a central SAST service, a SIEM, or a tone review performed by the assistant. Pass the `key` (a "
      "condition id, or a harness capability name such as `sast`) and a `ref` receipt (a run URL, signature, or "
      "rubric hash).",
      {Text("directory", kDefaultDirectoryDot),
       Text("key", "Condition id or harness capability name to attest (required)."),
       Text("ref", "Receipt reference: a run URL, signature, or rubric hash.")},
      false, false);
}

void BuildCanvas(Declarations& d) {
  // One declaration shared by the three tools that work on a session.
  const Param canvasSessionArg = Text(
      "session", "Canvas session id, kebab-case (e.g. 'loan-bot-controls'). One session per line of investigation.",
      true);
  d.canvasCatalogTool = Declare(
      "vexa_canvas_catalog",
      "Returns the block vocabulary, value types, screen templates, the data-source contract, the env profiles "
      "available to data commands, and the rules for rendering into the Vexa local console. Call once before the "
      "first vexa_canvas_render in a conversation.",
      {}, true, true);
  d.canvasQueryTool = Declare(
      "vexa_canvas_query",
      "Runs one allowlisted read and returns its JSON output: a read-only data command (cmd), or one of the "
      "console's governance and red-team read routes (get). Give one of cmd and get. Use it to look at data and to "
      "test the exact source you will put in a block.",
      {Strings("cmd",
               "Command and arguments, no shell: an allowlisted read-only `vexa optimize ...` or `vexa-optimize ...` "
               "command, run as the console's login. Supports {{now}}, {{today}}, {{hour}} and offsets such as "
               "{{now-7d}}."),
       Text("get",
            "A console read route with its query, read as a GET: /policies/:system/..., /compliance/:system..., "
            "/verdicts/:system/..., /specify/:system/redteam/corpora or /specify/:system/runs/redteam.... The "
            "vexa_canvas_catalog source contract lists them."),
       Text("profile", "Accepted and not used: the console reads its one environment, the daemon's login.")},
      true, false);
  d.canvasRenderTool = Declare(
      "vexa_canvas_render",
      "Renders a complete screen into the Vexa local console as the next screen of a session. Blocks with a "
      "`source` are filled by running their command; any failure is returned so you can fix it. Returns the "
      "console URL.",
      {canvasSessionArg, Text("name", "Human-readable session name, set on first render."),
       Param{"screen", T::kObject, "{ title, question, summary, template, blocks: [...] } — see vexa_canvas_catalog",
             true}},
      false, false);
  d.canvasPinTool = Declare(
      "vexa_canvas_pin",
      "Pins a session's screen (latest by default) as a dashboard. Blocks with a `source` refresh on a schedule "
      "without AI; other blocks stay as rendered.",
      {canvasSessionArg, Number("screen", "Screen number in the session; latest when omitted."),
       Text("name", "Dashboard name; the screen title when omitted."),
       Number("refreshSeconds", "Refresh interval, at least 30; 300 when omitted.")},
      false, false);
  d.canvasDashboardsTool = Declare(
      "vexa_canvas_dashboards",
      "Lists pinned dashboards with their refresh interval, last refresh, and how many blocks are failing.", {}, true,
      false);
  d.canvasSessionsTool = Declare(
      "vexa_canvas_sessions",
      "Lists saved canvas sessions, newest first, with how many unread notes the user has pinned to each.", {}, true,
      false);
  d.canvasSessionTool = Declare(
      "vexa_canvas_session",
      "Returns a session's questions and screen titles in order, plus the notes the user pinned to blocks in the "
      "console (new ones flagged). Call before a follow-up render so the user's notes shape the next screen, or to "
      "re-run a saved session against fresh data.",
      {canvasSessionArg}, false, false);
}

}  // namespace flow_decl

void BuildFlowDeclarations(Declarations& d) {
  flow_decl::BuildSDD(d);
  flow_decl::BuildExitConditions(d);
  flow_decl::BuildCanvas(d);
}

}  // namespace vexa::mcp::tools::tools_impl
