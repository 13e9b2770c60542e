// The `specify conditions` commands over a throwaway git project: derived conditions written,
// listed and graduated, and the project's own conditions added, changed, removed and approved,
// with the state file read back as the engine stores it.
#include "internal/specifycmd/conditions.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/exitconditions/model.h"
#include "internal/exitconditions/own.h"
#include "internal/exitconditions/results.h"
#include "internal/exitconditions/state.h"
#include "internal/specifycmd/tests/specify_fixture.h"

namespace vexa::specifycmd {
namespace {

using testing_support::CommandRun;

constexpr char kDerived[] =
    "conditions:\n"
    "  - id: PARITY-ORDERS\n"
    "    tier: product\n"
    "    invariant: Orders answer as the old system did\n"
    "    auditor:\n"
    "      run: [sh, parity.sh, orders]\n"
    "  - id: PARITY-CART\n"
    "    tier: product\n"
    "    invariant: The cart answers as before\n";

class ConditionsCommands : public testing_support::SpecifyProject {
 protected:
  CommandRun Conditions(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), "conditions");
    args.insert(args.end(), {"--dir", root_});
    return Run(sddConditionsCommand(), std::move(args), input);
  }
  exitconditions::ProjectState State() {
    auto s = exitconditions::LoadState(root_);
    EXPECT_TRUE(s.ok()) << s.error().message();
    return s.ok() ? *s : exitconditions::ProjectState{};
  }
  // The hash `approve` shows without --seen.
  std::string Shown(const std::string& id) {
    CommandRun r = Conditions({"approve", id});
    const std::string marker = "Approve it with --seen ";
    size_t at = r.out.find(marker);
    return at == std::string::npos ? "" : std::string(text::TrimSpace(r.out.substr(at + marker.size())));
  }
};

TEST(ReadConditions, FormsAndRefusals) {
  struct Case {
    std::string text;
    std::vector<std::string> ids;  // empty: refused with `err`
    std::string err;
  };
  const Case cases[] = {
      {"conditions:\n  - id: A\n  - id: B\n", {"A", "B"}, ""},
      {"- id: A\n", {"A"}, ""},
      {"{\"conditions\": [{\"id\": \"J\", \"auditor\": {\"run\": [\"x\"], \"timeout\": 1000000000}}]}", {"J"}, ""},
      {"[{\"id\": \"K\"}]", {"K"}, ""},
      {"", {}, "no conditions were given"},
      {" \n\t\n", {}, "no conditions were given"},
      {"conditions: []\n", {}, "could not read any conditions from standard input"},
      {"other: 1\n", {}, "could not read any conditions from standard input"},
      {"just words\n",
       {},
       "standard input: yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str into "
       "specifycmd.conditionsFile"},
      {"conditions: [\n", {}, "standard input: "},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    auto got = readConditions("-", in);
    if (c.ids.empty()) {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().message().rfind(c.err, 0), 0u) << c.text << " => " << got.error().message();
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.text << " => " << got.error().message();
    std::vector<std::string> ids;
    for (const auto& ec : *got) ids.push_back(ec.id);
    EXPECT_EQ(ids, c.ids) << c.text;
  }
  std::istringstream json("[{\"id\": \"K\", \"auditor\": {\"run\": [\"x\"], \"timeout\": 2000000000}}]");
  auto timed = readConditions("", json);
  ASSERT_TRUE(timed.ok());
  EXPECT_EQ((*timed)[0].auditor->timeout, std::chrono::seconds(2));
}

TEST_F(ConditionsCommands, ReadConditions_NamesTheFileItCouldNotRead) {
  Write("bad.yaml", "conditions: [\n");
  std::istringstream none;
  auto bad = readConditions(root_ + "/bad.yaml", none);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind(root_ + "/bad.yaml: ", 0), 0u) << bad.error().message();
  auto missing = readConditions(root_ + "/missing.yaml", none);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("missing.yaml"), std::string::npos);
}

TEST_F(ConditionsCommands, AuthorTwiceKeepsOneCopyInPlace_AndListShowsWhatWaits) {
  CommandRun first = Conditions({"author"}, kDerived);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out,
            "wrote 2 condition(s) into the project\n"
            "1 of them declare an auditor that will not run until its command is approved\n");
  Write("more.yaml", "- id: PARITY-NEW\n  invariant: New\n- id: PARITY-ORDERS\n  invariant: Orders, again\n");
  ASSERT_EQ(Conditions({"author", "--file", root_ + "/more.yaml"}).status, 0);
  std::vector<std::string> ids;
  for (const auto& ec : State().generated) ids.push_back(ec.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"PARITY-ORDERS", "PARITY-CART", "PARITY-NEW"}));
  EXPECT_EQ(State().generated[0].invariant, "Orders, again");
  EXPECT_EQ(State().generated[0].provenance, "generated");

  ASSERT_EQ(Conditions({"author"}, kDerived).status, 0);
  CommandRun list = Conditions({"list"});
  EXPECT_EQ(list.out,
            "  PARITY-ORDERS                Orders answer as the old system did\n"
            "                               waiting for approval to run: sh parity.sh orders\n"
            "  PARITY-CART                  The cart answers as before\n"
            "  PARITY-NEW                   New\n"
            "\n3 derived condition(s)\n");
}

TEST_F(ConditionsCommands, ConsentApprovesAsWritten_AndListEndsWithIt) {
  CommandRun r = Conditions({"author", "--consent-for", "legacy-billing"}, kDerived);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "wrote 2 condition(s) into the project\n"
            "their auditors are approved to run, on the consent recorded for \"legacy-billing\"\n");
  CommandRun list = Conditions({"list"});
  EXPECT_EQ(list.out.find("waiting"), std::string::npos) << list.out;
  EXPECT_TRUE(
      list.out.ends_with("their auditors run on the consent recorded for \"legacy-billing\" at "
                         "2026-03-02T09:00:00Z\n"))
      << list.out;
}

TEST_F(ConditionsCommands, ListJSON_NullWithoutConditions_AndRoundTripsIntoGraduate) {
  CommandRun empty = Conditions({"list", "--json"});
  EXPECT_EQ(empty.out, "{\n  \"conditions\": null\n}\n");
  EXPECT_EQ(Conditions({"list"}).out, "no derived conditions in this project\n");

  ASSERT_EQ(Conditions({"author", "--consent-for", "old<&>"}, kDerived).status, 0);
  CommandRun json = Conditions({"list", "--json"});
  EXPECT_NE(json.out.find("\"system\": \"old\\u003c\\u0026\\u003e\""), std::string::npos) << json.out;
  CommandRun same = Conditions({"graduate"}, json.out);
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, "2 condition(s) graduated\n");
  // Graduating without consent withdraws the approval of the rewritten command.
  EXPECT_NE(Conditions({"list"}).out.find("waiting for approval to run: sh parity.sh orders"), std::string::npos);
  EXPECT_NE(Read(".vexa/exit-conditions.yaml"), "");
}

TEST_F(ConditionsCommands, Graduate_ReplacesRetiresAndListsUnmatchedIdsInFileOrder) {
  ASSERT_EQ(Conditions({"author"}, kDerived).status, 0);
  const std::string file =
      "- id: ZETA\n  invariant: z\n"
      "- id: PARITY-ORDERS\n  invariant: Orders match the recorded answers\n"
      "  auditor: {run: [sh, recorded.sh]}\n"
      "- id: ALPHA\n  invariant: a\n"
      "- id: ZETA\n  invariant: z again\n";
  CommandRun r = Conditions({"graduate"}, file);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "1 condition(s) graduated\n"
            "  retired PARITY-CART — it had no replacement in the set given\n"
            "\n2 id(s) in the file matched no derived condition: ZETA, ALPHA\n");
  ASSERT_EQ(State().generated.size(), 1u);
  EXPECT_EQ(State().generated[0].invariant, "Orders match the recorded answers");

  CommandRun blank = Conditions({"graduate"}, "- id: ''\n  invariant: x\n- id: PARITY-ORDERS\n");
  EXPECT_EQ(blank.err, "Error: condition has no id\n");
}

TEST_F(ConditionsCommands, GraduateWithoutDerivedConditions_WritesNothing) {
  CommandRun r = Conditions({"graduate"}, "- id: B\n- id: A\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0 condition(s) graduated\n\n2 id(s) in the file matched no derived condition: B, A\n");
  EXPECT_FALSE(std::filesystem::exists(root_ + "/.vexa/exit-conditions.yaml"));
}

TEST_F(ConditionsCommands, ACommandThatCannotBeApproved_IsRefusedByAuthorAndFlaggedByList) {
  CommandRun r = Conditions({"author"}, "- id: BAD\n  auditor: {run: [sh, \"a\\tb\"]}\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: condition BAD: auditor.run: the command cannot be approved", 0), 0u) << r.err;
  EXPECT_FALSE(std::filesystem::exists(root_ + "/.vexa/exit-conditions.yaml"));

  Write(".vexa/exit-conditions.yaml",
        "generated:\n  - id: BAD\n    invariant: bad\n    auditor:\n      run: [sh, \"a\\tb\"]\n");
  CommandRun list = Conditions({"list"});
  EXPECT_NE(list.out.find("\n                               the command cannot be approved: "), std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("; change its command so every argument keeps to that rule\n"), std::string::npos);
}

TEST_F(ConditionsCommands, AddNeedsExactlyOneWayOfChecking_AndTheShapeTheEngineAsks) {
  const std::string exactlyOne =
      "Error: say how the condition is checked with exactly one of --command, --test and --signoff\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--sentence", "It works"}, exactlyOne},
      {{"--sentence", "It works", "--command", "make", "--signoff"}, exactlyOne},
      {{"--sentence", "It works", "--signoff", "--timeout", "1m"},
       "Error: the condition is not well formed: a sign-off has no time limit\n"},
      {{"--sentence", "It works", "--command", "make", "--timeout", "11m"},
       "Error: the condition is not well formed: its time limit is at most 10m0s\n"},
      {{"--sentence", "  ", "--signoff"},
       "Error: the condition is not well formed: a condition is one sentence, on one line, of at most 500 bytes\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"add"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CommandRun r = Conditions(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(std::filesystem::exists(root_ + "/.vexa/exit-conditions.yaml"));
}

TEST_F(ConditionsCommands, OwnNumbersAreNeverGivenOutTwice) {
  Write(".vexa/exit-conditions.yaml",
        "own_issued: 3\ndeveloper:\n  - id: PROJECT-7\n    invariant: seven\n    provenance: developer\n");
  CommandRun add = Conditions({"add", "--sentence", "Eight", "--signoff"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "added PROJECT-8 to " + root_ + "/.vexa/exit-conditions.yaml\n");
  CommandRun rm = Conditions({"remove", "PROJECT-8"});
  EXPECT_EQ(rm.out, "removed PROJECT-8 from " + root_ + "/.vexa/exit-conditions.yaml\n");
  EXPECT_EQ(Conditions({"add", "--sentence", "Nine", "--test", "OrderTest#ships"}).out,
            "added PROJECT-9 to " + root_ + "/.vexa/exit-conditions.yaml\n");
  EXPECT_EQ(State().ownIssued, 9);
}

TEST_F(ConditionsCommands, The201stOwnConditionIsRefused) {
  std::string yaml = "developer:\n";
  for (int i = 1; i <= 200; ++i) yaml += Sprintf("  - id: PROJECT-%d\n    invariant: c%d\n", i, i);
  Write(".vexa/exit-conditions.yaml", yaml);
  CommandRun r = Conditions({"add", "--sentence", "One more", "--signoff"});
  EXPECT_EQ(r.err, "Error: the project has as many conditions of its own as it may: 200\n");
  EXPECT_EQ(Read(".vexa/exit-conditions.yaml"), yaml);
}

TEST_F(ConditionsCommands, EditAndRemoveOnlyTheProjectsOwn) {
  ASSERT_EQ(Conditions({"author"}, kDerived).status, 0);
  for (const char* verb : {"edit", "remove"}) {
    for (const char* id : {"PARITY-CART", "VEXA-OBS-TRACES"}) {
      std::vector<std::string> args{verb, id};
      if (std::string(verb) == "edit") args.insert(args.end(), {"--sentence", "x", "--signoff"});
      CommandRun r = Conditions(args);
      EXPECT_EQ(r.err, Sprintf("Error: the condition is not one the project wrote for itself: %s\n", id));
    }
  }
}

TEST_F(ConditionsCommands, EditForgetsTheRecordedResults) {
  ASSERT_EQ(Conditions({"add", "--sentence", "It builds", "--command", "make"}).status, 0);
  Write(".vexa/exit-condition-results.json",
        "{\"scopes\":[{\"idea\":\"\",\"results\":{\"PROJECT-1\":{\"status\":\"GREEN\"},\"OTHER\":{\"status\":"
        "\"RED\"}}}]}");
  CommandRun r =
      Conditions({"edit", "PROJECT-1", "--sentence", "It builds cleanly", "--command", "make", "--arg", "all"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "changed PROJECT-1 in " + root_ + "/.vexa/exit-conditions.yaml\n");
  auto scopes = exitconditions::ReadResults(root_);
  ASSERT_TRUE(scopes.ok());
  ASSERT_EQ(scopes->size(), 1u);
  EXPECT_EQ((*scopes)[0].results.count("PROJECT-1"), 0u);
  EXPECT_EQ((*scopes)[0].results.count("OTHER"), 1u);
  EXPECT_EQ(State().developer[0].auditor->run, (std::vector<std::string>{"make", "all"}));
}

TEST_F(ConditionsCommands, ApproveOnlyAtATerminal_AndOnlyTheCommandShown) {
  ASSERT_EQ(Conditions({"add", "--sentence", "The build is green", "--command", "make", "--arg", "check"}).status, 0);
  CommandRun piped = Conditions({"approve", "PROJECT-1"});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, Sprintf("Error: %s\n", kErrPersonAtTerminal.text));

  stdinIsTerminal() = [] { return true; };
  CommandRun shown = Conditions({"approve", "PROJECT-1"});
  EXPECT_EQ(shown.status, 1);
  const std::string hash = exitconditions::HashRun({"make", "check"});
  EXPECT_EQ(shown.out, "PROJECT-1 runs: make check\nApprove it with --seen " + hash + "\n");
  EXPECT_EQ(shown.err, "Error: nothing approved: --seen names the command you read\n");
  EXPECT_TRUE(State().approvedAuditors.empty());

  CommandRun ok = Conditions({"approve", "PROJECT-1", "--seen", hash});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "approved PROJECT-1 to run: make check\n");
  EXPECT_EQ(State().approvedAuditors.at("PROJECT-1"), hash);

  ASSERT_EQ(Conditions({"edit", "PROJECT-1", "--sentence", "Green", "--command", "make", "--arg", "test"}).status, 0);
  CommandRun stale = Conditions({"approve", "PROJECT-1", "--seen", hash});
  EXPECT_EQ(stale.err, "Error: the command has changed since it was shown; read it again before approving\n");
  EXPECT_EQ(Shown("PROJECT-1"), exitconditions::HashRun({"make", "test"}));
}

TEST_F(ConditionsCommands, ApproveRefusesWhatRunsNoCommandAndWhatIsNotOwn) {
  stdinIsTerminal() = [] { return true; };
  ASSERT_EQ(Conditions({"add", "--sentence", "A person agrees", "--signoff"}).status, 0);
  ASSERT_EQ(Conditions({"author"}, kDerived).status, 0);
  const std::string noCommand = "Error: the condition runs no command, so there is nothing to approve: ";
  EXPECT_EQ(Conditions({"approve", "PROJECT-1"}).err, noCommand + "PROJECT-1\n");
  EXPECT_EQ(Conditions({"approve", "PARITY-ORDERS"}).err, noCommand + "PARITY-ORDERS\n");
  EXPECT_EQ(Conditions({"approve", "PARITY-ORDERS", "--seen", "v2:x"}).err,
            "Error: the condition is not one the project wrote for itself: PARITY-ORDERS\n");
}

}  // namespace
}  // namespace vexa::specifycmd
