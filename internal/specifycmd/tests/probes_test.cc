// The probe, auditor-test and extension commands of `vexa specify`, run in process against a
// throwaway git project with shell-script probes and auditors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/command/env.h"
#include "internal/discovery/model/environment.h"
#include "internal/discovery/runlog/record.h"
#include "internal/discovery/tests/scratch.h"
#include "internal/exitconditions/state.h"
#include "internal/process/pid.h"
#include "internal/specifycmd/extension.h"
#include "internal/specifycmd/probes.h"
#include "internal/specifycmd/shared.h"

namespace vexa::specifycmd {
namespace {

namespace model = discovery::model;

struct CommandRun {
  int status = 0;
  std::string out;
  std::string err;
};

// The answer of a probe that examined two things and found one.
constexpr char kProbeScript[] =
    "cat >/dev/null\n"
    "echo 'looking' >&2\n"
    "echo '{\"version\":1,\"probe\":\"fake\",\"examined\":2,"
    "\"findings\":[{\"element\":\"GET /orders\",\"says\":\"answers 200\",\"evidence\":\"one request\"}]}'\n";

// An auditor that reads its request: green for the project it is asked about, open for what it
// cannot read.
constexpr char kAuditorScript[] =
    "in=$(cat)\n"
    "case \"$in\" in\n"
    "  *'\"version\":1,'*) root=$(printf %s \"$in\" | sed -n 's/.*\"root\":\"\\([^\"]*\\)\".*/\\1/p')\n"
    "    printf '{\"status\":\"green\",\"reason\":\"checked %s\"}\\n' \"$root\" ;;\n"
    "  *) echo '{\"status\":\"open\",\"reason\":\"cannot read the request\"}' ;;\n"
    "esac\n";

class ProbeCommands : public discovery::testing_support::Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    Git("init -q");
    Git("config user.email ann@example.org");
    saved_terminal_ = stdinIsTerminal();
    stdinIsTerminal() = [] { return true; };
  }
  void TearDown() override {
    stdinIsTerminal() = saved_terminal_;
    Scratch::TearDown();
  }
  std::string Read(const std::string& rel) {
    std::ifstream in(dir_ + "/" + rel);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void Git(const std::string& args) {
    ASSERT_EQ(std::system(("git -C " + dir_ + " " + args + " >/dev/null 2>&1").c_str()), 0) << args;
  }
  // Runs `vexa specify <args> --dir <project>`.
  CommandRun Run(std::vector<std::string> args) {
    cli::Command specify({.use = "specify"});
    specify.AddCommand(sddProbesCommand(env_));
    specify.AddCommand(auditorTestCommand());
    specify.AddCommand(sddExtensionCommand());
    std::ostringstream out, err;
    specify.SetOut(out);
    specify.SetErr(err);
    auto dash = std::find(args.begin(), args.end(), "--");
    args.insert(dash, {"--dir", dir_});
    specify.SetArgs(std::move(args));
    int status = specify.Execute();
    return {status, out.str(), err.str()};
  }
  // Declares the probe "fake", which runs fake.sh and reads only files.
  void DeclareFake() {
    Script("fake.sh", kProbeScript);
    CommandRun r = Run({"probes", "declare", "fake", "--answers", "What does it serve?", "--does",
                        "Reads the routes", "--effect", "passive", "--program", "sh", "--arg", "fake.sh"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The digest `approve` prints without --seen.
  std::string ShownDigest(const std::string& probe) {
    CommandRun shown = Run({"probes", "approve", probe});
    const std::string marker = "Approve it with --seen ";
    size_t at = shown.out.find(marker);
    if (at == std::string::npos) return "";
    const std::string rest = shown.out.substr(at + marker.size());
    return std::string(text::TrimSpace(rest));
  }
  void Approve(const std::string& probe) {
    CommandRun r = Run({"probes", "approve", probe, "--seen", ShownDigest(probe)});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  std::function<bool()> saved_terminal_;
  command::Env env_;
};

constexpr char kFakeDoes[] =
    "  answers: What does it serve?\n"
    "  does:    Reads the routes\n"
    "  effect:  passive\n"
    "  needs:   nothing\n"
    "  command: sh fake.sh\n";

TEST(ProbeTexts, CapListSortsAndNamesNone) {
  EXPECT_EQ(capList({}, "none"), "none");
  EXPECT_EQ(capList({"source", "copy", "http"}, "?"), "copy, http, source");
}

TEST(ProbeTexts, EffectReasonNamesTheTargetOnlyWhenItIsTheCause) {
  model::Environment none;
  model::Environment named;
  named.base_url = "http://shop.example";
  model::Environment production = named;
  production.target = model::DeclaredTarget{"http://shop.example", "production"};
  model::Environment copy = named;
  copy.target = model::DeclaredTarget{"http://shop.example", "copy"};
  struct Case {
    std::vector<std::string> missing;
    const model::Environment* env;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, &none, "?"},
      {{"source"}, &none, "source"},
      {{"http"}, &none, "http"},
      {{"http", "source"}, &named, "http, source: the target is not declared"},
      {{"copy"}, &none, "copy: the target is not declared"},
      {{"declared"}, &named, "declared: the target is not declared"},
      {{"copy"}, &production, "copy: the target is not declared a copy"},
      {{"http"}, &production, "http: the target is not declared a copy"},
      {{"http"}, &copy, "http"},
      {{"source", "declared"}, &copy, "declared, source"},
  };
  for (const Case& c : cases) EXPECT_EQ(effectReason(c.missing, *c.env), c.want) << c.want;
}

TEST(ProbeTexts, DatabaseVarTakesOnlyAName) {
  for (const char* ok : {"", "DATABASE_URL", "_x9"}) EXPECT_TRUE(checkDatabaseVar(ok).ok()) << ok;
  for (const char* bad : {"9X", "postgres://u:p@h/db", "A-B", "A B"}) {
    auto r = checkDatabaseVar(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(),
              "--database-var takes the name of an environment variable (letters, digits and _, not starting with a "
              "digit), never its value or a connection string");
  }
}

TEST(ProbeTexts, WhatItDoesNamesOneOfAndDefaultsTheEffect) {
  model::Probe p;
  p.answers = "Is it up?";
  p.needs_one_of = {"http", "execute"};
  p.run = {"./up.sh", "a b"};
  std::ostringstream out;
  printWhatItDoes(out, p);
  EXPECT_EQ(out.str(),
            "  answers: Is it up?\n"
            "  effect:  change\n"
            "  needs:   one of execute, http\n"
            "  command: ./up.sh \"a b\"\n");
}

TEST_F(ProbeCommands, ListInABareProjectShowsTheCapabilitiesThenThePicker) {
  CommandRun r = Run({"probes", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  model::Environment env;
  const model::Capabilities offered = env.Resolve();
  // Only a browser on this machine can be offered without flags.
  const bool browser = offered.contains("browser");
  EXPECT_EQ(offered.size(), browser ? 1u : 0u);
  const std::string absent =
      browser ? "clock, copy, database, declared, deps, execute, http, rebuild, source, toolchain, traffic"
              : "browser, clock, copy, database, declared, deps, execute, http, rebuild, source, toolchain, traffic";
  EXPECT_EQ(r.out, Sprintf("capabilities: %s\nabsent:       %s\n\n", browser ? "browser" : "none", absent) +
                       discovery::runlog::RenderPicker("read", offered, {}));
  EXPECT_EQ(r.err, "");

  CommandRun bad = Run({"probes", "list", "--study", "deep"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Error: study must be 'read', 'run', or 'diff'\n");
}

TEST_F(ProbeCommands, DeclareReplaceAndRemove) {
  DeclareFake();
  const std::string state = exitconditions::StatePath(dir_);
  CommandRun again = Run({"probes", "declare", "fake", "--answers", "a", "--does", "b", "--effect", "passive",
                          "--program", "sh"});
  EXPECT_EQ(again.err, "Error: this project declares fake already; pass --replace to change it\n");
  CommandRun missing = Run({"probes", "declare", "other", "--answers", "a", "--does", "b", "--effect", "passive",
                            "--program", "sh", "--replace"});
  EXPECT_EQ(missing.err, "Error: this project declares no probe other to replace\n");

  // --needs twice and --needs with a comma give the same needs.
  for (std::vector<std::string> needs : {std::vector<std::string>{"--needs", "source", "--needs", "toolchain"},
                                         std::vector<std::string>{"--needs", "source,toolchain"}}) {
    std::vector<std::string> args = {"probes", "declare", "fake", "--answers", "a", "--does", "b",
                                     "--effect", "passive", "--program", "sh", "--replace"};
    args.insert(args.end(), needs.begin(), needs.end());
    CommandRun r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "declared fake in " + state + "; it waits for approval before it runs\n");
    auto loaded = exitconditions::LoadState(dir_);
    ASSERT_TRUE(loaded.ok());
    ASSERT_EQ(loaded->DeclaredProbes().size(), 1u);
    EXPECT_EQ(loaded->DeclaredProbes()[0].needs, (std::vector<std::string>{"source", "toolchain"}));
  }

  CommandRun removed = Run({"probes", "remove", "fake"});
  EXPECT_EQ(removed.out, "removed fake from " + state + "\n");
  CommandRun gone = Run({"probes", "remove", "fake"});
  EXPECT_EQ(gone.err, "Error: this project declares no probe fake\n");
  CommandRun builtin = Run({"probes", "remove", "surface"});
  EXPECT_EQ(builtin.status, 1);
  EXPECT_NE(builtin.err.find("surface is built in, and fixed"), std::string::npos) << builtin.err;
}

// A command that names a file outside the project could never be approved or run: it is
// refused when declared, with the reason a run would give, and nothing is stored.
TEST_F(ProbeCommands, DeclareRefusesACommandNamingAFileOutsideTheProject) {
  const std::string outside = dir_ + "-outside.sh";
  std::ofstream(outside) << "echo hi\n";
  struct Case {
    std::vector<std::string> command;
    std::string named;
  } cases[] = {
      {{"--program", "../../../../bin/sh"}, "../../../../bin/sh"},
      {{"--program", "sh", "--arg", outside}, outside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    std::vector<std::string> args = {"probes", "declare", "out", "--answers", "a", "--does", "b", "--effect",
                                     "passive"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    CommandRun r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: the probe cannot be approved or run: " + c.named +
                         " is outside the project, or leads out of it\n");
    auto loaded = exitconditions::LoadState(dir_);
    ASSERT_TRUE(loaded.ok());
    EXPECT_TRUE(loaded->DeclaredProbes().empty());
  }
  std::filesystem::remove(outside);
}

TEST_F(ProbeCommands, ApproveNeedsAPersonAtATerminalAndTheDigestShown) {
  DeclareFake();
  const std::string approvals = exitconditions::StateYAML(*exitconditions::LoadState(dir_)).value();

  stdinIsTerminal() = [] { return false; };
  CommandRun piped = Run({"probes", "approve", "fake", "--seen", "x"});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, std::string("Error: ") + kErrPersonAtTerminal.text + "\n");
  CommandRun pipedDecline = Run({"probes", "decline", "fake"});
  EXPECT_EQ(pipedDecline.err, piped.err);
  stdinIsTerminal() = [] { return true; };

  CommandRun shown = Run({"probes", "approve", "fake"});
  EXPECT_EQ(shown.status, 1);
  const model::Probe fake = exitconditions::LoadState(dir_)->DeclaredProbes()[0];
  const std::string digest = exitconditions::CheckProbe(dir_, fake).seen;
  ASSERT_EQ(digest.size(), 64u);
  EXPECT_EQ(shown.out, std::string("fake:\n") + kFakeDoes + "\nApprove it with --seen " + digest + "\n");
  EXPECT_EQ(shown.err, "Error: nothing approved: --seen names what you read\n");
  EXPECT_FALSE(exitconditions::LoadState(dir_)->ProbeApproved(dir_, fake));

  CommandRun approved = Run({"probes", "approve", "fake", "--seen", digest, "--note", "read it"});
  ASSERT_EQ(approved.status, 0) << approved.err;
  EXPECT_EQ(approved.out, std::string("approved fake, as ann@example.org:\n") + kFakeDoes);
  auto state = exitconditions::LoadState(dir_);
  EXPECT_TRUE(state->ProbeApproved(dir_, state->DeclaredProbes()[0]));
  EXPECT_EQ(state->probeApprovals.at("fake").by, "ann@example.org");
  EXPECT_EQ(state->probeApprovals.at("fake").note, "read it");

  // The program changed after it was shown: the old digest approves nothing.
  Script("fake.sh", std::string(kProbeScript) + "echo more >&2\n");
  CommandRun stale = Run({"probes", "approve", "fake", "--seen", digest});
  EXPECT_EQ(stale.err,
            "Error: what the probe does has changed since it was shown; read it again before answering\n");

  CommandRun declined = Run({"probes", "decline", "fake"});
  ASSERT_EQ(declined.status, 0) << declined.err;
  EXPECT_EQ(declined.out, std::string("declined fake, as ann@example.org:\n") + kFakeDoes);
  EXPECT_EQ(exitconditions::LoadState(dir_)->probeApprovals.at("fake").decision, "declined");

  CommandRun builtin = Run({"probes", "decline", "surface"});
  EXPECT_EQ(builtin.err, "Error: the probe needs no approval: surface is built in\n");
  CommandRun unknown = Run({"probes", "approve", "nosuch"});
  EXPECT_EQ(unknown.err,
            "Error: no probe named \"nosuch\" is built in, declared in this project or set by the company policy\n");
}

TEST_F(ProbeCommands, TestPrintsTheExchangeOnlyOfAnApprovedProgram) {
  CommandRun builtin = Run({"probes", "test", "surface", "--source", dir_});
  ASSERT_EQ(builtin.status, 0) << builtin.err;
  EXPECT_EQ(builtin.out, "surface is built in; its command is this binary.\nRun it with `vexa specify probes run`.\n");
  CommandRun unavailable = Run({"probes", "test", "surface"});
  EXPECT_EQ(unavailable.out,
            "surface needs source, which this environment does not offer.\n"
            "It would be reported as unavailable rather than run.\n");
  CommandRun unknown = Run({"probes", "test", "nosuch"});
  EXPECT_EQ(unknown.err, "Error: no probe named \"nosuch\"\n");

  DeclareFake();
  CommandRun waiting = Run({"probes", "test", "fake"});
  ASSERT_EQ(waiting.status, 0) << waiting.err;
  EXPECT_EQ(waiting.out, std::string("fake has not been approved to run.\n\n") + kFakeDoes +
                             "\nApprove what it does with `vexa specify probes approve fake`, or run the command "
                             "yourself to see what it does first.\n");

  Approve("fake");
  CommandRun ran = Run({"probes", "test", "fake"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, Sprintf("request:\n"
                             "{\n"
                             "  \"kind\": \"probe\",\n"
                             "  \"version\": 1,\n"
                             "  \"project\": {\n"
                             "    \"root\": %q\n"
                             "  },\n"
                             "  \"probe\": {\n"
                             "    \"name\": \"fake\",\n"
                             "    \"study\": \"read\"\n"
                             "  },\n"
                             "  \"capabilities\": {\n"
                             "    \"source\": {\n"
                             "      \"root\": \"\"\n"
                             "    }\n"
                             "  }\n"
                             "}\n\n"
                             "stderr:\nlooking\n"
                             "stdout:\n"
                             "{\"version\":1,\"probe\":\"fake\",\"examined\":2,\"findings\":[{\"element\":\"GET "
                             "/orders\",\"says\":\"answers 200\",\"evidence\":\"one request\"}]}\n\n"
                             "verdict: examined 2, 1 finding(s)\n"
                             "  GET /orders                  answers 200 (one request)\n",
                             dir_));

  Script("fake.sh", "cat >/dev/null\necho 'not an answer'\n");
  Approve("fake");
  CommandRun prose = Run({"probes", "test", "fake"});
  EXPECT_NE(prose.out.find("stdout:\nnot an answer\n\n"
                           "verdict: the answer was rejected — the extension wrote no answer\n"),
            std::string::npos)
      << prose.out;
  Script("fake.sh", "cat >/dev/null\nexit 3\n");
  Approve("fake");
  CommandRun failed = Run({"probes", "test", "fake"});
  EXPECT_NE(failed.out.find("stdout:\n\nverdict: the probe did not run (exit status 3)\n"), std::string::npos)
      << failed.out;
}

TEST_F(ProbeCommands, RunRefusesADatabaseValueWithoutRepeatingIt) {
  const std::string secret = "postgres://u:p4ss@h/db";
  CommandRun r = Run({"probes", "run", "--database-var", secret});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: --database-var takes the name of an environment variable (letters, digits and _, not starting "
            "with a digit), never its value or a connection string\n");
  EXPECT_FALSE(discovery::runlog::ReadRecord(dir_).has_value());
}

TEST_F(ProbeCommands, RunWithholdsWhatTheTargetDoesNotAllowAndRunsTheApprovedProbe) {
  CommandRun early = Run({"probes", "findings"});
  EXPECT_EQ(early.status, 1);
  EXPECT_TRUE(early.err.starts_with("Error: no probe run is recorded at ")) << early.err;
  DeclareFake();
  Approve("fake");
  ::unsetenv("VEXA_TEST_NO_DB");
  CommandRun r = Run({"probes", "run", "--probe", "+fake,+timing", "--target", "http://127.0.0.1:9/",
                      "--database-var", "VEXA_TEST_NO_DB"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = text::Split(r.out, "\n");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].starts_with("running ")) << r.out;
  EXPECT_NE(lines[0].find("fake"), std::string::npos) << lines[0];
  // Probes that reach a running system wait for a target declared a copy; nobody declared this one.
  std::vector<std::string> withheld;
  for (const std::string& line : lines) {
    if (line.starts_with("  withheld ")) withheld.push_back(line);
  }
  EXPECT_TRUE(std::is_sorted(withheld.begin(), withheld.end()));
  EXPECT_NE(r.out.find("  withheld timing         needs execute, http: the target is not declared\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  database VEXA_TEST_NO_DB is not set, so the database is not reached\n"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("\nrecorded in .vexa/discovery/run.json\n")) << r.out;
  auto record = discovery::runlog::ReadRecord(dir_);
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(record->Ran("fake"));
  EXPECT_EQ(record->database_var, "VEXA_TEST_NO_DB");

  // What the run established, as draft findings a person confirms.
  CommandRun drafts = Run({"probes", "findings"});
  ASSERT_EQ(drafts.status, 0) << drafts.err;
  EXPECT_EQ(drafts.out,
            "- [F-1] GET /orders: answers 200 | evidence: .vexa/discovery/fake.json#GET /orders | status: observed "
            "| rung: exercised: fake\n");
  CommandRun notes = Run({"probes", "findings", "--write", "notes"});
  EXPECT_EQ(notes.err, "Error: drafts go to research, system-map or behaviour, not \"notes\"\n");
  EXPECT_EQ(Read("discovery/notes.md"), "");
  CommandRun written = Run({"probes", "findings", "--write", "research"});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, drafts.out + "appended to " + dir_ + "/discovery/research.md\n");
  const std::string research = Read("discovery/research.md");
  EXPECT_EQ(research, "## Draft Findings\n\n" + drafts.out);
  // Recorded now, so nothing is drafted again and nothing is added.
  CommandRun again = Run({"probes", "findings", "--write", "research"});
  EXPECT_EQ(again.out, "appended to " + dir_ + "/discovery/research.md\n");
  EXPECT_EQ(Read("discovery/research.md"), research);
}

TEST_F(ProbeCommands, TargetStoresTheAddressCutAndListsIt) {
  CommandRun empty = Run({"probes", "target"});
  EXPECT_EQ(empty.out, "no targets declared\n");
  CommandRun nokind = Run({"probes", "target", "http://a.example"});
  EXPECT_EQ(nokind.err, "Error: a target is declared a copy, the one kind a probe reaches; kind must be 'copy'\n");
  CommandRun prod = Run({"probes", "target", "http://a.example", "--kind", "production"});
  EXPECT_EQ(prod.err, nokind.err);
  CommandRun declared = Run({"probes", "target", "http://U:P@Example.COM:8080/x/?q=1#f", "--kind", "copy"});
  ASSERT_EQ(declared.status, 0) << declared.err;
  EXPECT_EQ(declared.out, "declared http://example.com:8080/x as copy\n");
  EXPECT_EQ(exitconditions::LoadState(dir_)->discoveryTargets.size(), 1u);
  CommandRun listed = Run({"probes", "target"});
  EXPECT_EQ(listed.out, "copy        http://example.com:8080/x\n");
}

class AuditorCommands : public ProbeCommands {
 protected:
  void SetUp() override {
    ProbeCommands::SetUp();
    Script("audit.sh", kAuditorScript);
    Write(".vexa/exit-conditions.yaml",
          "mode: enforced\n"
          "developer:\n"
          "  - id: PROJECT-1\n    invariant: the build passes\n    auditor:\n      run: [sh, audit.sh]\n"
          "      params: {depth: 2}\n"
          "  - id: CORP-2\n    invariant: licences are known\n    auditor:\n      run: [sh, audit.sh]\n"
          "  - id: PROJECT-3\n    check: a person reads it\n"
          "  - id: PROJECT-4\n    auditor:\n      run: [sh, audit.sh]\n      applies_to: {module: ../elsewhere}\n");
  }
  void ApproveAuditor(const std::string& id) {
    auto state = exitconditions::LoadState(dir_);
    ASSERT_TRUE(state.ok());
    state->ApproveAuditor(id, {"sh", "audit.sh"});
    ASSERT_TRUE(exitconditions::Save(*state, dir_).ok());
  }
};

TEST_F(AuditorCommands, AuditorTestShowsTheExchangeOfAnApprovedAuditorOnly) {
  CommandRun none = Run({"auditor-test", "NOPE"});
  EXPECT_EQ(none.err, "Error: no condition \"NOPE\" applies to this project\n");
  CommandRun check = Run({"auditor-test", "PROJECT-3"});
  EXPECT_EQ(check.out, "PROJECT-3 has no declared auditor; its check is \"a person reads it\".\n");
  CommandRun own = Run({"auditor-test", "PROJECT-1"});
  EXPECT_EQ(own.out,
            "PROJECT-1 has not been approved to run.\n\n  command: sh audit.sh\n\n"
            "Approve it with `vexa specify conditions approve PROJECT-1`. You can run the command yourself to see "
            "what it does first.\n");
  CommandRun other = Run({"auditor-test", "CORP-2"});
  EXPECT_EQ(other.out,
            "CORP-2 has not been approved to run.\n\n  command: sh audit.sh\n\n"
            "Approve it from your coding agent, with the vexa plugin's `vexa_ec_approve` tool for CORP-2. You can "
            "run the command yourself to see what it does first.\n");

  ApproveAuditor("PROJECT-1");
  CommandRun ran = Run({"auditor-test", "PROJECT-1"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, Sprintf("request:\n"
                             "{\n"
                             "  \"kind\": \"auditor\",\n"
                             "  \"version\": 1,\n"
                             "  \"project\": {\n"
                             "    \"root\": %q\n"
                             "  },\n"
                             "  \"condition\": {\n"
                             "    \"id\": \"PROJECT-1\",\n"
                             "    \"invariant\": \"the build passes\",\n"
                             "    \"params\": {\n"
                             "      \"depth\": 2\n"
                             "    }\n"
                             "  }\n"
                             "}\n\n"
                             "stdout:\n{\"status\":\"green\",\"reason\":\"checked %s\"}\n\n"
                             "the engine would record: GREEN — checked %s\n",
                             dir_, dir_, dir_));

  // Like the engine, the rehearsal runs nothing in a folder outside the project.
  Script("audit.sh", "touch ran\n" + std::string(kAuditorScript));
  ApproveAuditor("PROJECT-4");
  CommandRun outside = Run({"auditor-test", "PROJECT-4"});
  ASSERT_EQ(outside.status, 0) << outside.err;
  EXPECT_TRUE(outside.out.starts_with("request:\n")) << outside.out;
  EXPECT_TRUE(outside.out.ends_with(
      "\n\nthe engine would record: OPEN — the auditor's module \"../elsewhere\" leads out of the project\n"))
      << outside.out;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/ran"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/../ran"));
}

TEST_F(AuditorCommands, ExtensionVerifyResolvesTheCommandBeforeTheKind) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"extension", "verify"}, "name the command after '--', or name a condition with --condition"},
      {{"extension", "verify", "--kind", "Probe"}, "name the command after '--', or name a condition with --condition"},
      {{"extension", "verify", "--kind", "Probe", "--", "sh", "audit.sh"}, "kind must be 'auditor' or 'probe'"},
      {{"extension", "verify", "--params", "[1]", "--", "sh", "audit.sh"},
       "--params is not a JSON object: json: cannot read array into an object"},
      {{"extension", "verify", "--condition", "NOPE"}, "no condition \"NOPE\" applies to this project"},
      {{"extension", "verify", "--condition", "PROJECT-3"},
       "PROJECT-3 declares no auditor; its check is \"a person reads it\""},
      {{"extension", "verify", "--condition", "PROJECT-1"},
       "PROJECT-1 has not been approved to run its command (sh audit.sh); approve it with vexa_ec_approve, or "
       "name the command after -- to verify it directly"},
  };
  for (const Case& c : cases) {
    CommandRun r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
  }
  auto bad = resolveExtension(dir_, {}, "", "", "{nope");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message().starts_with("--params is not a JSON object: ")) << bad.error().message();

  ApproveAuditor("PROJECT-1");
  auto declared = resolveExtension(dir_, {}, "PROJECT-1", "", "");
  ASSERT_TRUE(declared.ok()) << declared.error().message();
  EXPECT_EQ(declared->words, (std::vector<std::string>{"sh", "audit.sh"}));
  EXPECT_EQ(declared->params, "{\"depth\":2}");
  auto given = resolveExtension(dir_, {}, "PROJECT-1", "", "{\"depth\": 3}");
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(given->params, "{\"depth\":3}");
}

// The report with the timing of the first run taken out.
std::string Untimed(const std::string& out) {
  std::string kept;
  for (const std::string& line : text::Split(out, "\n")) {
    if (line.starts_with("  ✓ completes")) {
      kept += "  ✓ completes          answered in <time>\n";
    } else {
      kept += line + "\n";
    }
  }
  return kept.substr(0, kept.size() - 1);
}

TEST_F(AuditorCommands, ExtensionVerifyFailsOnlyOnBrokenRules) {
  CommandRun good = Run({"extension", "verify", "--", "sh", "audit.sh"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(Untimed(good.out),
            "verifying [sh audit.sh] as auditor\n\n"
            "  ✓ completes          answered in <time>\n"
            "  ✓ answers            wrote an answer this contract recognises\n"
            "  ✓ exit-status        exited zero, reporting that it ran\n"
            "  ✓ malformed-request  answered open, establishing nothing\n"
            "  ✓ empty-request      answered open, establishing nothing\n"
            "  ✓ future-version     answered open, establishing nothing\n"
            "  ✓ repeatable         the same request answered green twice\n"
            "  ✓ reads-the-request  answered a request naming a different project differently\n"
            "\nSpeaks the contract.\n");

  // Answers every sound request alike, whatever project it names: advice only.
  Script("same.sh",
         "in=$(cat)\ncase \"$in\" in *'\"version\":1,'*) echo '{\"status\":\"green\"}' ;; *) echo "
         "'{\"status\":\"open\"}' ;; esac\n");
  CommandRun advice = Run({"extension", "verify", "--", "sh", "same.sh"});
  EXPECT_EQ(advice.status, 0) << advice.err;
  EXPECT_TRUE(advice.out.ends_with("\nSpeaks the contract. 1 thing(s) worth a look above.\n")) << advice.out;

  Script("blind.sh", "cat >/dev/null\necho '{\"status\":\"green\"}'\n");
  CommandRun blind = Run({"extension", "verify", "--", "sh", "blind.sh"});
  EXPECT_EQ(blind.status, 1);
  EXPECT_TRUE(blind.out.ends_with(
      "\n3 rule(s) the engine relies on are broken. It would report the wrong thing about a project.\n"))
      << blind.out;
  EXPECT_EQ(blind.err, "Error: this extension does not speak the contract\n");

  // An auditor without a condition is sent an example id; a probe is asked as the probe "verify".
  Script("echo.sh", "cat >> requests.log\necho >> requests.log\necho '{\"status\":\"open\"}'\n");
  Run({"extension", "verify", "--", "sh", "echo.sh"});
  EXPECT_EQ(text::Split(Read("requests.log"), "\n")[0],
            Sprintf("{\"kind\":\"auditor\",\"version\":1,\"project\":{\"root\":%q},\"condition\":{\"id\":"
                    "\"VERIFY-EXAMPLE\",\"invariant\":\"a request put by `vexa specify extension verify`\"}}",
                    dir_));
  std::filesystem::remove(dir_ + "/requests.log");
  Run({"extension", "verify", "--kind", "probe", "--", "sh", "echo.sh"});
  EXPECT_EQ(text::Split(Read("requests.log"), "\n")[0],
            Sprintf("{\"kind\":\"probe\",\"version\":1,\"project\":{\"root\":%q},\"probe\":{\"name\":\"verify\","
                    "\"study\":\"read\"},\"capabilities\":{\"source\":{\"root\":%q}}}",
                    dir_, dir_));
}

// A command whose program times out while a process of its own runs, in the foreground or in
// the background holding its output, returns with nothing of it left running.
TEST_F(AuditorCommands, ExtensionVerifyTimedOut_LeavesNoProcessBehind) {
  struct Case {
    const char* name;
    const char* script;
  } cases[] = {
      {"foreground", "sh -c 'echo $$ > child.pid; exec sleep 40'\n"},
      {"holder", "sleep 40 &\necho $! > child.pid\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ + "/child.pid");
    Script("slow.sh", c.script);
    CommandRun r = Run({"extension", "verify", "--timeout", "2s", "--", "sh", "slow.sh"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("did not run: timed out after 2s"), std::string::npos) << r.out;
    const std::string pid(text::TrimSpace(Read("child.pid")));
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(process::WaitForExit(std::stoi(pid), std::chrono::seconds(2)));
  }
}

TEST_F(AuditorCommands, AuditorTest_EndsWhatTheAuditorLeftRunning) {
  Script("audit.sh", "(sleep 40 >/dev/null 2>&1 & echo $! > left.pid)\n" + std::string(kAuditorScript));
  ApproveAuditor("PROJECT-1");
  CommandRun ran = Run({"auditor-test", "PROJECT-1"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.out.ends_with("the engine would record: GREEN — checked " + dir_ + "\n")) << ran.out;
  const std::string pid(text::TrimSpace(Read("left.pid")));
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(process::WaitForExit(std::stoi(pid), std::chrono::seconds(2)));
}

}  // namespace
}  // namespace vexa::specifycmd
