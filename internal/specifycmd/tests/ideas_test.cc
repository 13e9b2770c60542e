// The idea, run, gate, mock, task and thread commands run in-process over a throwaway git
// project whose record the store's own writers fill: what they print, and which refusal comes
// first when several apply.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/base/format.h"
#include "internal/command/env.h"
#include "internal/record/ideas.h"
#include "internal/record/tests/store_fixture.h"
#include "internal/record/tests/visit_fixture.h"
#include "internal/record/visits.h"
#include "internal/specifycmd/ideas.h"
#include "internal/specifycmd/run.h"
#include "internal/specifycmd/shared.h"

namespace vexa::specifycmd {
namespace {

using record::store::testing_support::At;
using record::store::testing_support::ScratchProject;
using record::store::testing_support::Sh;

// Replaces a seam of the commands while alive.
template <typename F>
class Replaced {
 public:
  Replaced(F& seam, F value) : seam_(seam), saved_(seam) { seam_ = std::move(value); }
  ~Replaced() { seam_ = saved_; }

 private:
  F& seam_;
  F saved_;
};

struct Ran {
  Result<void> result = Ok();
  std::string out, err;
  std::string text() const { return result.ok() ? std::string("ok") : result.error().message(); }
};

class IdeaCommandsTest : public ScratchProject {
 protected:
  void SetUp() override {
    ScratchProject::SetUp();
    Save("VEXA_RUN_ID", "");
    ::unsetenv("VEXA_RUN_ID");
  }

  Ran Run(cli::Command (*group)(command::Env&), std::vector<std::string> args) {
    cli::Command cmd = group(env_);
    std::ostringstream out, err;
    cmd.SetOut(out);
    cmd.SetErr(err);
    args.push_back("--dir");
    args.push_back(root_);
    cmd.SetArgs(std::move(args));
    Ran r;
    r.result = cmd.ExecuteC().result;
    r.out = out.str();
    r.err = err.str();
    return r;
  }
  Ran Idea(std::vector<std::string> args) { return Run(sddIdeaCommand, std::move(args)); }
  Ran RunGroup(std::vector<std::string> args) { return Run(sddRunCommand, std::move(args)); }
  void Person() { Sh(root_, "git config user.email dev@example.com"); }
  // A console run confines a command to the project of the folder it runs in.
  void InConsoleRun(const std::string& run) {
    Save("VEXA_RUN_ID", run);
    if (cwd_.empty()) cwd_ = std::filesystem::current_path().string();
    std::filesystem::current_path(root_);
  }
  void TearDown() override {
    if (!cwd_.empty()) std::filesystem::current_path(cwd_);
    ScratchProject::TearDown();
  }
  std::string cwd_;

  command::Env env_;
  Replaced<std::function<std::chrono::system_clock::time_point()>> clock_{
      ideaNow(), [] { return At("2026-03-02T09:00:00Z"); }};
};

TEST_F(IdeaCommandsTest, NewListShow_TheFirstIdeaOfAProject) {
  Person();
  Ran empty = Idea({"list"});
  ASSERT_TRUE(empty.result.ok()) << empty.text();
  EXPECT_EQ(empty.out, "In motion 0 · Needs you 0 · Running 0 · With others 0 · Shipped 0\n\nIDEA  STATION  STATE  NOW  COST  DAYS\n");

  Ran made = Idea({"new", "Add", "login", "--lane", "internal", "--limit", "$12.5"});
  ASSERT_TRUE(made.result.ok()) << made.text();
  EXPECT_EQ(made.out, "started idea add-login\n");

  Ran list = Idea({"list"});
  ASSERT_TRUE(list.result.ok()) << list.text();
  auto lines = record::store::testing_support::Lines(list.out);
  ASSERT_EQ(lines.size(), 4u) << list.out;
  EXPECT_EQ(lines[0], "In motion 1 · Needs you 0 · Running 0 · With others 0 · Shipped 0");
  EXPECT_EQ(lines[1], "");
  EXPECT_TRUE(lines[2].starts_with("IDEA       STATION")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("add-login  ")) << lines[3];
  EXPECT_TRUE(lines[3].ends_with("  $0.00  0")) << lines[3];

  // A view narrows the rows, never the counts; a view that matches nothing is an empty list.
  Ran shipped = Idea({"list", "--view", "shipped", "--json"});
  ASSERT_TRUE(shipped.result.ok()) << shipped.text();
  EXPECT_NE(shipped.out.find("\"ideas\": [],"), std::string::npos) << shipped.out;
  EXPECT_NE(shipped.out.find("\"inMotion\": 1,"), std::string::npos) << shipped.out;
  EXPECT_EQ(Idea({"list", "--view", "done"}).text(), "a view is in-motion, needs, running, with or shipped, not \"done\"");

  Ran show = Idea({"show", "add-login", "--json"});
  ASSERT_TRUE(show.result.ok()) << show.text();
  // Members sorted by name, `running` null without an open run.
  std::vector<size_t> at;
  for (const char* key : {"agentDecisions", "idea", "next", "questions", "running", "waits", "words"}) {
    at.push_back(show.out.find(std::string("\n  \"") + key + "\": "));
    EXPECT_NE(at.back(), std::string::npos) << key << "\n" << show.out;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << show.out;
  EXPECT_NE(show.out.find("\n  \"running\": null,\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("\n  \"words\": \"Add login\"\n}\n"), std::string::npos) << show.out;

  Ran text = Idea({"show", "add-login"});
  ASSERT_TRUE(text.result.ok()) << text.text();
  // No title was given: the title line is empty, the words follow.
  EXPECT_TRUE(text.out.starts_with("\nAdd login\n\nstate: idle — Ready for /vexa:discover\n")) << text.out;
  EXPECT_NE(text.out.find("\n  discover   now      \n  specify    later    \n"), std::string::npos) << text.out;
  EXPECT_TRUE(text.out.ends_with("\n\nnext: /vexa:discover at discover\n")) << text.out;
  EXPECT_NE(text.out.find("\nlane: internal   limit: $12.50   cost: "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\nrun limit: none\ndecisions: person\n"), std::string::npos) << text.out;
  EXPECT_EQ(Idea({"show", "nope"}).text(), "no idea nope in this project");
}

TEST_F(IdeaCommandsTest, BadValues_AreRefusedBeforeTheIdentity) {
  // Nobody acts here: no login and no git e-mail.
  const std::string nobody = "no CLI login and no git user.email: run 'vexa auth login' or set git's user.email";
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"limit", "x", "abc"}, "a limit is a number of US dollars or none, not \"abc\""},
      {{"run-limit", "x", "90s"}, "a run limit is a duration in whole minutes, such as 90m or 2h, or none, not \"90s\""},
      {{"limit", "x", "5"}, nobody},
      {{"pause", "x"}, nobody},
      {{"new", "An", "idea", "--lane", "vexa", "--limit", "abc"}, nobody},
  };
  for (const Case& c : cases) EXPECT_EQ(Idea(c.args).text(), c.want) << c.args[0];
}

TEST_F(IdeaCommandsTest, Steering_PrintsOneLineEach) {
  Person();
  ASSERT_TRUE(Idea({"new", "Add", "login", "--lane", "vexa"}).result.ok());
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"limit", "add-login", "$7"}, "add-login limit: $7.00\n"},
      {{"limit", "add-login", "none"}, "add-login limit: -\n"},
      {{"run-limit", "add-login", "90"}, "add-login run limit: 1 h 30 min\n"},
      {{"run-limit", "add-login", "1h30m"}, "add-login run limit: 1 h 30 min\n"},
      {{"lane", "add-login", "internal"}, "add-login ships by the internal lane\n"},
      {{"decisions", "add-login", "person"}, "add-login decisions: person\n"},
      {{"owner", "add-login", "bo", "--note", "on leave"}, "bo now owns add-login\n"},
      {{"pause", "add-login"}, "paused add-login\n"},
  };
  for (const Case& c : cases) {
    Ran r = Idea(c.args);
    EXPECT_TRUE(r.result.ok()) << c.args[0] << ": " << r.text();
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
  Ran resumed = Idea({"resume", "add-login"});
  ASSERT_TRUE(resumed.result.ok()) << resumed.text();
  EXPECT_TRUE(resumed.out.starts_with("resumed add-login; next: /vexa:")) << resumed.out;
  EXPECT_EQ(Idea({"run-limit", "add-login", "10081"}).text(), "a run time limit is 1 to 10080 minutes, not 10081");
  // A store refusal with a remedy reads "message; remedy".
  ASSERT_TRUE(Idea({"pause", "add-login"}).result.ok());
  EXPECT_EQ(Idea({"pause", "add-login"}).text(), "idea add-login is already paused; vexa specify idea resume add-login");
  EXPECT_EQ(Idea({"send-back", "nope", "plan", "--reason", "x"}).text(), "no idea nope");
  ASSERT_TRUE(Idea({"drop", "add-login"}).result.ok());
  EXPECT_EQ(Idea({"lane", "add-login", "vexa"}).text(), "idea add-login was dropped");
}

TEST_F(IdeaCommandsTest, Next_AnswersGoNextReasonInOrder_AndStopsInAConsoleRun) {
  Person();
  ASSERT_TRUE(Idea({"new", "Add", "login", "--lane", "vexa"}).result.ok());
  Ran json = Idea({"next", "--idea", "add-login", "--json"});
  ASSERT_TRUE(json.result.ok()) << json.text();
  size_t go = json.out.find("\"go\": "), next = json.out.find("\"next\": "), reason = json.out.find("\"reason\": ");
  ASSERT_NE(reason, std::string::npos) << json.out;
  EXPECT_LT(go, next);
  EXPECT_LT(next, reason);

  InConsoleRun("r-elsewhere");
  EXPECT_EQ(Idea({"next", "--idea", "add-login"}).out,
            "stop: the console started this command and starts the next station itself\n");
  EXPECT_EQ(Idea({"next"}).text(),
            "no idea matches the branch main; pass --idea, or run vexa specify ideas adopt to adopt the branch's spec");
}

TEST_F(IdeaCommandsTest, GateAndMockDecisions_NeedAPersonAtATerminal) {
  Person();
  ASSERT_TRUE(Idea({"new", "Add", "login", "--lane", "vexa"}).result.ok());
  {
    Replaced<std::function<bool()>> pipe(approverAtTerminal(), [] { return false; });
    EXPECT_EQ(Idea({"gate", "approve", "add-login", "G-1", "--version", "1"}).text(), kErrApproveAtTerminal.text);
    EXPECT_EQ(Idea({"mock", "accept", "add-login", "home"}).text(), kErrDecideAtTerminal.text);
    EXPECT_EQ(Idea({"mock", "send-back", "add-login", "home", "--comment", "x"}).text(), kErrDecideAtTerminal.text);
  }
  Replaced<std::function<bool()>> terminal(approverAtTerminal(), [] { return true; });
  EXPECT_EQ(Idea({"gate", "approve", "add-login", "G-1", "--version", "0"}).text(),
            "--version names the version of the gate approved, as vexa specify idea gate list shows it");
  EXPECT_FALSE(Idea({"gate", "approve", "add-login", "G-1", "--version", "99999999999999999999"}).result.ok());

  EXPECT_EQ(Idea({"gate", "list", "add-login"}).out, "add-login has no review gates\n");
  EXPECT_EQ(Idea({"gate", "list", "add-login", "--json"}).out, "[]\n");
  EXPECT_EQ(Idea({"mock", "list", "add-login"}).out, "add-login has no mocks\n");

  std::filesystem::create_directories(root_ + "/docs");
  std::ofstream(root_ + "/docs/model.md") << "# Model\n";
  const std::vector<std::string> declare = {"gate",       "declare", "add-login",  "G-1",      "--phase", "1",
                                            "--kind",     "data-model", "--what", "the model", "--artifact",
                                            root_ + "/docs/model.md", "--approver", "ana"};
  Ran first = Idea(declare);
  ASSERT_TRUE(first.result.ok()) << first.text();
  EXPECT_EQ(first.out, "G-1 holds Phase 1 of add-login at version 1; it is waiting\n");
  EXPECT_EQ(Idea(declare).out, first.out);
  Ran list = Idea({"gate", "list", "add-login"});
  EXPECT_EQ(list.out,
            "GATE  PHASE  VERSION  REVIEWS        APPROVER  STATE    NOTE\n"
            "G-1   1      1        docs/model.md  ana       waiting  \n");
  Ran approved = Idea({"gate", "approve", "add-login", "G-1", "--version", "1", "--note", "read it"});
  ASSERT_TRUE(approved.result.ok()) << approved.text();
  EXPECT_EQ(approved.out, "approved version 1 of G-1 for add-login; Phase 1 can start\n");
  EXPECT_NE(Idea({"gate", "list", "add-login"}).out.find("approved by dev@example.com on 2026-03-02"),
            std::string::npos);

  std::ofstream(root_ + "/docs/home.html") << "<html><body>home</body></html>\n";
  Ran removal = Idea({"mock", "propose", "add-login", "home", "--change", "removes", "--file", root_ + "/docs/home.html"});
  EXPECT_EQ(removal.text(), "a removal of a screen has no mock file");
  Ran proposed = Idea({"mock", "propose", "add-login", "home", "--change", "new", "--file", root_ + "/docs/home.html",
                       "--title", "Home", "--used-by", "shoppers"});
  ASSERT_TRUE(proposed.result.ok()) << proposed.text();
  EXPECT_EQ(proposed.out, "proposed version 1 of the mock of home for add-login; it waits on a person\n");
  EXPECT_EQ(Idea({"mock", "send-back", "add-login", "home", "--comment", "   "}).text(),
            "a send-back says what to change");
  Ran sent = Idea({"mock", "send-back", "add-login", "home", "--comment", "bigger buttons"});
  ASSERT_TRUE(sent.result.ok()) << sent.text();
  EXPECT_EQ(sent.out, "sent back version 1 of the mock of home for add-login\n");
  EXPECT_EQ(Idea({"mock", "list", "add-login"}).out,
            "SCREEN  CHANGE  VERSION  STATE      NOTE\n"
            "home    new     1        sent-back  sent back: bigger buttons\n");
}

TEST_F(IdeaCommandsTest, RunClose_WithoutOutcome_OnlyForItsOwnConsoleRun) {
  // Outside a console run the refusal comes before the project is looked for.
  cli::Command cmd = sddRunCommand(env_);
  std::ostringstream out, err;
  cmd.SetOut(out);
  cmd.SetErr(err);
  cmd.SetArgs({"close", "--run", "R", "--dir", home_ + "/nowhere"});
  EXPECT_EQ(cmd.ExecuteC().result.error().message(),
            "--outcome is required to close run R: ok, failed, stopped or waiting");
  InConsoleRun("R2");
  EXPECT_EQ(RunGroup({"close", "--run", "R"}).text(),
            "--outcome is required to close run R: ok, failed, stopped or waiting");
  // Its own run passes the check and reaches the record.
  InConsoleRun("R");
  EXPECT_EQ(RunGroup({"close", "--run", "R"}).text(), "no run R in this project");
}

TEST_F(IdeaCommandsTest, RunStart_OnABranchThatNamesNoIdea_IsNotRecorded) {
  Person();
  Ran r = RunGroup({"start", "--station", "plan", "--command", "/vexa:plan"});
  ASSERT_TRUE(r.result.ok()) << r.text();
  EXPECT_EQ(r.out, "no idea matches the branch main; this run is not recorded\n");
  EXPECT_FALSE(std::filesystem::exists(root_ + "/.vexa/record"));
  Ran json = RunGroup({"start", "--station", "plan", "--command", "/vexa:plan", "--json"});
  EXPECT_EQ(json.out, "{\n  \"recorded\": false,\n  \"reason\": \"no idea matches the branch main; this run is not recorded\"\n}\n");
}

TEST_F(IdeaCommandsTest, RunStart_RefusedByRule_PrintsTheRefusalWithJSON) {
  Person();
  ASSERT_TRUE(Idea({"new", "Add", "login", "--lane", "vexa"}).result.ok());
  ASSERT_TRUE(Idea({"pause", "add-login"}).result.ok());
  Ran r = RunGroup({"start", "--station", "plan", "--command", "/vexa:plan", "--idea", "add-login", "--json"});
  ASSERT_FALSE(r.result.ok());
  EXPECT_TRUE(r.out.starts_with("{\n  \"refused\": \"")) << r.out;
  EXPECT_NE(r.out.find("\n  \"message\": \"idea add-login is paused\",\n  \"remedy\": "), std::string::npos) << r.out;
  EXPECT_TRUE(r.text().starts_with("idea add-login is paused; ")) << r.text();
}

TEST_F(IdeaCommandsTest, RunStart_NotesTheMakeupOnlyForTheFirstImplementRun) {
  Person();
  ASSERT_TRUE(Idea({"new", "Add", "login", "--lane", "vexa"}).result.ok());
  Replaced<MakeupReaderMaker> reader(makeupReader(), [](std::chrono::nanoseconds timeout) -> record::MakeupReader {
    return [timeout](const std::string&) -> Result<makeup::Facts> {
      return Errorf("no service within %v", std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
    };
  });
  auto notes = [&] {
    std::vector<std::string> out;
    auto visits = record::ReadVisits(root_, "add-login");
    EXPECT_TRUE(visits.ok());
    for (const auto& v : *visits) {
      for (const auto& e : v.Events) {
        if (e.kind == "makeup") out.push_back(e.what + ": " + e.note);
      }
    }
    return out;
  };
  std::vector<std::string> start = {"start", "--station", "implement", "--command", "/vexa:implement", "--idea",
                                    "add-login"};
  Ran first = RunGroup(start);
  ASSERT_TRUE(first.result.ok()) << first.text();
  EXPECT_TRUE(first.out.starts_with("run r-")) << first.out;
  EXPECT_NE(first.out.find(" started at implement, visit "), std::string::npos) << first.out;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(notes(), std::vector<std::string>{"before: no service's makeup was read: no service within 5"});

  std::string run = first.out.substr(4, first.out.find(' ', 4) - 4);
  Ran closed = RunGroup({"close", "--run", run, "--outcome", "ok"});
  ASSERT_TRUE(closed.result.ok()) << closed.text();
  EXPECT_TRUE(closed.out.starts_with("run " + run + " closed at implement, visit ")) << closed.out;
  ASSERT_TRUE(RunGroup(start).result.ok());
  EXPECT_EQ(notes().size(), 1u);
}

TEST_F(IdeaCommandsTest, SendBack_ReopensAnEarlierStation_NamedWithACapital) {
  Person();
  ASSERT_TRUE(Idea({"new", "Add", "login", "--lane", "vexa"}).result.ok());
  Ran started = RunGroup({"start", "--station", "implement", "--command", "/vexa:implement", "--idea", "add-login"});
  ASSERT_TRUE(started.result.ok()) << started.text();
  std::string run = started.out.substr(4, started.out.find(' ', 4) - 4);
  EXPECT_EQ(Idea({"send-back", "add-login", "plan", "--reason", "redo"}).text(),
            "idea add-login has a run open at implement; wait for it to end; if its process is gone, stop it with "
            "POST ideas/add-login/runs/" + run + "/stop or vexa specify run close --run " + run +
                " --outcome stopped, then send the idea back");
  ASSERT_TRUE(RunGroup({"close", "--run", run, "--outcome", "ok"}).result.ok());
  Ran sent = Idea({"send-back", "add-login", "plan", "--reason", "the plan missed the refund"});
  ASSERT_TRUE(sent.result.ok()) << sent.text();
  EXPECT_EQ(sent.out, "sent add-login back to Plan, visit 02\n");
}

TEST_F(IdeaCommandsTest, Adopt_NothingLeft_AndANameAnIdeaClaims) {
  Person();
  Ran none = Run(sddIdeasCommand, {"adopt"});
  ASSERT_TRUE(none.result.ok()) << none.text();
  EXPECT_EQ(none.out, "Every topic and spec already has an idea.\n");
  ASSERT_TRUE(Idea({"new", "Add", "login", "--lane", "vexa", "--spec", "002-notices"}).result.ok());
  EXPECT_EQ(Run(sddIdeasCommand, {"adopt", "--idea", "002-notices"}).out,
            "002-notices is already recorded as add-login\n");
  EXPECT_EQ(Run(sddIdeasCommand, {"adopt", "--idea", "add-login"}).out, "add-login is already recorded\n");
}

TEST_F(IdeaCommandsTest, QuestionOptions_OneObjectOfTheFiveMembers) {
  struct Case {
    const char* value;
    bool ok;
  } cases[] = {
      {R"({"key":"a","text":"Go on","effect":"go-on"})", true},
      {R"({"key":"b","text":"Redo","effect":"send-back","to":"plan","reason":"why"})", true},
      {"  {\"key\":\"a\"}  \n", true},
      {R"({"key":"a"}])", true},
      {R"({"key":"a","colour":"red"})", false},
      {R"({"key":"a"}{"key":"b"})", false},
      {R"({"key":"a"} x)", false},
      {R"({"key":1})", false},
      {R"(["key"])", false},
      {R"({"key":"a")", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto got = questionOptions({c.value});
    EXPECT_EQ(got.ok(), c.ok) << c.value;
    if (!got.ok()) {
      EXPECT_EQ(got.error().message(), std::string("--option ") + c.value +
                                           " is not an option: a JSON object with key, text, effect and, for "
                                           "send-back, to and reason");
    }
  }
  auto two = questionOptions({R"({"key":"b","text":"Redo","effect":"send-back","to":"plan","reason":"why"})"});
  ASSERT_TRUE(two.ok());
  EXPECT_EQ((*two)[0], (record::QuestionOption{"b", "Redo", "send-back", "plan", "why"}));
}

class RunActionsTest : public IdeaCommandsTest {
 protected:
  void SetUp() override {
    IdeaCommandsTest::SetUp();
    record::NewIdea n;
    n.words = "w";
    n.title = "Plan";
    n.spec = "001-plan";
    ASSERT_TRUE(record::Create(root_, {"ana", "vexa-login", ""}, n, At("2026-03-01T08:00:00Z")).ok());
    std::filesystem::create_directories(root_ + "/specs/001-plan");
    std::ofstream(root_ + "/specs/001-plan/tasks.md") << "## Phase 1: Build\n- [ ] T1 [P] One\n- [ ] T2 [P] Two\n";
    record::Receipt r;
    r.Idea = "plan";
    r.Station = "implement";
    r.Seq = 1;
    r.Runs = {record::testing_support::MakeRun("r-1", "/vexa:implement", "2026-03-01T10:00:00Z", nullptr, nullptr)};
    ASSERT_TRUE(record::writeReceipt(root_, r).ok());
  }
};

TEST_F(RunActionsTest, TaskAndThreadActions_PrintOneCompactLine) {
  Ran plain = RunGroup({"task", "start", "--run", "r-1", "--task", "T1", "--agent", "agent-1"});
  ASSERT_TRUE(plain.result.ok()) << plain.text();
  EXPECT_EQ(plain.out, "{\"task\":\"T1\",\"instructions\":[]}\n");
  Ran json = RunGroup({"task", "start", "--run", "r-1", "--task", "T2", "--agent", "agent-2", "--json"});
  ASSERT_TRUE(json.result.ok()) << json.text();
  EXPECT_EQ(json.out, "{\"task\":\"T2\",\"instructions\":[]}\n");

  Ran thread = RunGroup({"thread", "start", "--run", "r-1", "--agent", "agent-1", "--title", "Read <the> docs"});
  ASSERT_TRUE(thread.result.ok()) << thread.text();
  EXPECT_TRUE(thread.out.starts_with("{\"id\":\"TH-1\",\"run\":\"r-1\",\"title\":\"Read \\u003cthe\\u003e docs\","))
      << thread.out;
  EXPECT_EQ(thread.out.find('\n'), thread.out.size() - 1);
  EXPECT_EQ(RunGroup({"thread", "end", "--run", "r-1", "--agent", "agent-1", "--thread", "TH-1", "--outcome", "done",
                      "--text", "x"})
                .text(),
            "a done thread takes no text");
}

TEST_F(RunActionsTest, TaskActions_RefuseBeforeTheRecordIsTouched) {
  EXPECT_EQ(RunGroup({"task", "start", "--task", "T1", "--agent", "agent-1"}).text(),
            "--run is required outside a console run");
  EXPECT_EQ(RunGroup({"task", "raise", "--run", "r-1", "--task", "T1", "--agent", "agent-1", "--text", "Which?",
                      "--option", "A=one", "--option", "two"})
                .text(),
            "--option is LABEL=sentence");
  EXPECT_EQ(RunGroup({"task", "start", "--run", "r-1", "--task", "X1", "--agent", "agent-1"}).text(),
            "a task is T<digits> and an agent is agent-<positive number>");
  // In a console run the run defaults to its own, and another run is refused.
  InConsoleRun("r-9");
  EXPECT_EQ(RunGroup({"task", "start", "--run", "r-1", "--task", "T1", "--agent", "agent-1"}).text(),
            "a command the console started records only its own run, r-9, open at its station in this project; "
            "start the station from the console");
}

}  // namespace
}  // namespace vexa::specifycmd
