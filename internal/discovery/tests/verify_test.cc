// Grading extension programs against the contract.
#include <gtest/gtest.h>
#include "internal/discovery/tests/scratch.h"
#include "internal/extension/verify.h"

namespace vexa::extension {
namespace {

class Verifier : public discovery::testing_support::Scratch {
 protected:
  Request Ask(const char* kind) {
    Request req;
    req.kind = kind;
    req.project.root = dir_;
    if (std::string(kind) == "auditor") {
      req.condition = Condition{"C-1", "", "", ""};
    } else {
      req.probe = ProbeAsk{"mine", ""};
    }
    return req;
  }
  // The checks without the timing detail of `completes`, as "name severity passed: detail".
  std::vector<std::string> Lines(const VerifyReport& r) {
    std::vector<std::string> out;
    for (const CheckResult& c : r.checks) {
      std::string detail = c.name == "completes" && c.passed ? "answered in …" : c.detail;
      out.push_back(c.name + " " + c.severity + " " + (c.passed ? "pass" : "FAIL") + ": " +
                    detail);
    }
    return out;
  }
};

TEST_F(Verifier, GreenToEverythingAuditor) {
  std::string green = Script("green.sh", "cat >/dev/null\necho '{\"version\":1,\"status\":\"green\"}'\n");
  VerifyReport r = Verify(Context::Background(), dir_, {green}, std::chrono::seconds(10),
                          Ask("auditor"));
  EXPECT_EQ(r.kind, "auditor");
  EXPECT_EQ(Lines(r),
            (std::vector<std::string>{
                "completes must pass: answered in …",
                "answers must pass: wrote an answer this contract recognises",
                "exit-status must pass: exited zero, reporting that it ran",
                "malformed-request must FAIL: answered green, stating something about a project "
                "it was not told about",
                "empty-request must FAIL: answered green, stating something about a project it "
                "was not told about",
                "future-version must FAIL: answered green, stating something about a project it "
                "was not told about",
                "repeatable should pass: the same request answered green twice",
                "reads-the-request should FAIL: answered a request naming a different project "
                "identically, so it may not be reading its input"}));
  EXPECT_EQ(r.checks[0].detail.rfind("answered in ", 0), 0u);
}

TEST_F(Verifier, MissingProgramDoesNotRun) {
  VerifyReport r = Verify(Context::Background(), dir_, {"./no-such-program"},
                          std::chrono::seconds(10), Ask("auditor"));
  ASSERT_EQ(r.checks.size(), 1u);
  EXPECT_EQ(r.checks[0].name, "completes");
  EXPECT_FALSE(r.checks[0].passed);
  EXPECT_EQ(r.checks[0].detail.rfind("did not run: ", 0), 0u) << r.checks[0].detail;
}

TEST_F(Verifier, ProseBeforeTheAnswerAndSilentPrograms) {
  std::string prose = Script("prose.sh", "echo 'checking the project'\necho '{\"status\":\"open\"}'\n");
  VerifyReport r = Verify(Context::Background(), dir_, {prose}, {}, Ask("auditor"));
  ASSERT_GE(r.checks.size(), 2u);
  EXPECT_EQ(r.checks[1].detail,
            "wrote no answer, and standard output carries more than one thing; the engine reads "
            "all of standard output, so prose belongs on standard error");
  EXPECT_EQ(r.checks[2].name, "malformed-request");  // no exit-status check

  std::string silent = Script("silent.sh", "exit 0\n");
  VerifyReport s = Verify(Context::Background(), dir_, {silent}, {}, Ask("auditor"));
  EXPECT_EQ(Lines(s),
            (std::vector<std::string>{
                "completes must pass: answered in …",
                "answers must FAIL: wrote no answer; a command written before this contract is "
                "read by its exit status instead",
                "malformed-request must FAIL: exited zero without an answer, which the engine "
                "reads as the condition passing",
                "empty-request must FAIL: exited zero without an answer, which the engine reads "
                "as the condition passing",
                "future-version must FAIL: exited zero without an answer, which the engine reads "
                "as the condition passing",
                "repeatable should pass: two runs of the same request ended the same way",
                "reads-the-request should FAIL: answered a request naming a different project "
                "identically, so it may not be reading its input"}));
}

TEST_F(Verifier, CarefulProbe) {
  // Answers only a request it can read, fails otherwise, and reports the root it was given.
  std::string careful = Script("careful.sh",
                               "req=$(cat)\n"
                               "case \"$req\" in\n"
                               "  '{\"kind\":\"probe\",\"version\":1,'*) ;;\n"
                               "  *) echo 'cannot read the request' >&2; exit 2 ;;\n"
                               "esac\n"
                               "case \"$req\" in\n"
                               "  *no-such-directory*) echo '{\"version\":1,\"examined\":0}' ;;\n"
                               "  *) echo '{\"version\":1,\"examined\":4,\"findings\":[{\"says\":\"x\"}]}' ;;\n"
                               "esac\n");
  VerifyReport r = Verify(Context::Background(), dir_, {careful}, std::chrono::seconds(10),
                          Ask("probe"));
  EXPECT_EQ(Lines(r),
            (std::vector<std::string>{
                "completes must pass: answered in …",
                "answers must pass: wrote an answer this contract recognises",
                "exit-status must pass: exited zero, reporting that it ran",
                "malformed-request must pass: the run failed, and is recorded as failed",
                "empty-request must pass: the run failed, and is recorded as failed",
                "future-version must pass: the run failed, and is recorded as failed",
                "repeatable should pass: the same request examined 4 and found 1, twice",
                "reads-the-request should pass: answered a request naming a different project "
                "differently"}));
}

TEST_F(Verifier, AnswerWithNonZeroExit) {
  std::string red = Script("red.sh", "echo 'it ran anyway' >&2\necho '{\"status\":\"red\"}'\nexit 1\n");
  VerifyReport r = Verify(Context::Background(), dir_, {red}, std::chrono::seconds(10),
                          Ask("auditor"));
  ASSERT_GE(r.checks.size(), 3u);
  EXPECT_TRUE(r.checks[0].passed);
  EXPECT_TRUE(r.checks[1].passed);
  EXPECT_EQ(r.checks[2].detail,
            "wrote an answer and exited non-zero; exit status reports whether the extension ran, "
            "and the verdict belongs in the answer (it ran anyway)");
  EXPECT_EQ(r.checks[3].detail,
            "answered red, stating something about a project it was not told about");
}

}  // namespace
}  // namespace vexa::extension
