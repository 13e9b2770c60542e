// The extension contract with shell-script programs: requests, answers, time limits, output
// held open by a grandchild, and no process left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "internal/base/format.h"
#include "internal/discovery/tests/scratch.h"
#include "internal/extension/contract.h"
#include "internal/process/pid.h"
#include "test/support/child.h"

namespace vexa::extension {
namespace {

using std::chrono::seconds;

class Extension : public discovery::testing_support::Scratch {
 protected:
  // The process id a script wrote into `file`, or 0.
  int PidFrom(const std::string& file) {
    std::string text = testsupport::ReadFile(dir_ + "/" + file);
    return text.empty() ? 0 : std::stoi(text);
  }
  Request ProbeRequest() {
    Request req;
    req.kind = "probe";
    req.project.root = dir_;
    req.probe = ProbeAsk{"mine", "run"};
    req.capabilities["source"]["root"] = dir_ + "/src";
    req.capabilities["http"]["base_url"] = "";
    return req;
  }
};

TEST_F(Extension, RequestIsWrittenToStandardInput) {
  std::string prog = Script("echo.sh", "cat > request.json\necho '{\"version\":1}'\n");
  Request req = ProbeRequest();
  req.elements.push_back(Element{"route", "/a", "app.py", 3});
  req.elements.push_back(Element{"route", "/b", "", 0});
  RunReport run = RunInGroup(Context::Background(), dir_, {prog}, req, seconds(10));
  EXPECT_FALSE(run.failed);
  EXPECT_FALSE(run.err.has_value());
  EXPECT_EQ(testsupport::ReadFile(dir_ + "/request.json"),
            "{\"kind\":\"probe\",\"version\":1,\"project\":{\"root\":\"" + dir_ +
                "\"},\"probe\":{\"name\":\"mine\",\"study\":\"run\"},\"capabilities\":{\"http\":{"
                "\"base_url\":\"\"},\"source\":{\"root\":\"" + dir_ +
                "/src\"}},\"elements\":[{\"kind\":\"route\",\"name\":\"/a\",\"from\":\"app.py\","
                "\"line\":3},{\"kind\":\"route\",\"name\":\"/b\"}]}");

  Request auditor;
  auditor.kind = "auditor";
  auditor.project = Project{"/p", "billing"};
  auditor.condition = Condition{"C-1", "", "tests pass", "{\"min\": 3}"};
  auto encoded = EncodeRequest(auditor);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(*encoded,
            "{\"kind\":\"auditor\",\"version\":1,\"project\":{\"root\":\"/p\",\"module\":"
            "\"billing\"},\"condition\":{\"id\":\"C-1\",\"pass\":\"tests pass\",\"params\":{"
            "\"min\":3}}}");
}

TEST_F(Extension, ExitStatusesAndStartFailures) {
  std::string fails = Script("fails.sh", "echo 'first words' >&2\necho more >&2\nexit 3\n");
  RunReport run = extension::Run(Context::Background(), dir_, {fails}, ProbeRequest(), seconds(10));
  EXPECT_TRUE(run.failed);
  ASSERT_TRUE(run.err.has_value());
  EXPECT_EQ(run.err->message(), "exit status 3");
  ASSERT_NE(As<ExitErrorDetail>(*run.err), nullptr);
  EXPECT_EQ(FirstLine(run.stderr_text, "no detail"), "first words");

  RunReport none = extension::Run(Context::Background(), dir_, {}, ProbeRequest(), seconds(10));
  EXPECT_TRUE(none.failed);
  EXPECT_EQ(none.err->message(), "no command");

  RunReport missing =
      RunInGroup(Context::Background(), dir_, {"./no-such-program"}, ProbeRequest(), seconds(10));
  EXPECT_TRUE(missing.failed);
  EXPECT_EQ(As<ExitErrorDetail>(*missing.err), nullptr);

  // A program that never reads its input still runs to its end.
  std::string deaf = Script("deaf.sh", "echo '{\"version\":1}'\n");
  RunReport big = RunRaw(Context::Background(), dir_, {deaf}, seconds(10), std::string(1 << 20, 'x'));
  EXPECT_FALSE(big.failed) << (big.err ? big.err->message() : "");
  // No time limit means the default one, not none at all.
  RunReport unlimited = RunRaw(Context::Background(), dir_, {deaf}, seconds(0), "");
  EXPECT_FALSE(unlimited.failed);
}

TEST_F(Extension, TimeLimitEndsTheWholeGroup) {
  std::string sleeper = Script("sleeper.sh", "sleep 60 &\necho $! > child.pid\nwait\n");
  auto start = std::chrono::steady_clock::now();
  RunReport run = RunInGroup(Context::Background(), dir_, {sleeper}, ProbeRequest(), seconds(2));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(run.failed);
  ASSERT_TRUE(run.err.has_value());
  EXPECT_EQ(run.err->message(), "timed out after 2s");
  EXPECT_LT(took, seconds(15));
  int child = PidFrom("child.pid");
  ASSERT_GT(child, 0);
  EXPECT_TRUE(process::WaitForExit(child, std::chrono::seconds(5)));
}

TEST_F(Extension, CallerCancellingEndsTheProgram) {
  std::string sleeper = Script("sleeper.sh", "exec sleep 60\n");
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([&, c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c();
  });
  RunReport run = extension::Run(ctx, dir_, {sleeper}, ProbeRequest(), seconds(60));
  canceller.join();
  EXPECT_TRUE(run.failed);
  EXPECT_TRUE(Is(*run.err, kErrCanceled)) << run.err->message();
}

TEST_F(Extension, OutputHeldOpenByAGrandchildIsCutInAGroup) {
  std::string holder = Script(
      "holder.sh",
      "echo '{\"version\":1,\"probe\":\"mine\",\"examined\":2}'\n"
      "(sleep 60 & echo $! > grandchild.pid)\nexit 0\n");
  auto start = std::chrono::steady_clock::now();
  RunReport run = RunInGroup(Context::Background(), dir_, {holder}, ProbeRequest(), seconds(30));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(run.failed);
  ASSERT_TRUE(run.err.has_value());
  EXPECT_TRUE(Is(*run.err, kErrOutputCut));
  EXPECT_GE(took, seconds(4));
  EXPECT_LT(took, seconds(15));
  auto result = ReadResult(run.stdout_text);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->examined, 2);
  int grandchild = PidFrom("grandchild.pid");
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(process::WaitForExit(grandchild, std::chrono::seconds(5)));
}

TEST_F(Extension, PlainRunWaitsForHeldOutputOnlyBoundedly) {
  std::string holder = Script(
      "holder.sh", "echo '{\"status\":\"green\"}'\n(sleep 60 & echo $! > grandchild.pid)\n");
  auto start = std::chrono::steady_clock::now();
  RunReport run = extension::Run(Context::Background(), dir_, {holder}, ProbeRequest(), seconds(30));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(run.failed);
  EXPECT_FALSE(run.err.has_value());
  EXPECT_LT(took, seconds(15));
  EXPECT_TRUE(ReadVerdict(run.stdout_text).ok());
  // What the program left running ends with the run, in the plain form too.
  int grandchild = PidFrom("grandchild.pid");
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(process::WaitForExit(grandchild, std::chrono::seconds(5)));
}

// A program that times out or is cancelled while a child of its own runs, in the foreground or
// in the background holding its output: every form of the run ends that child as well.
TEST_F(Extension, EndingARunEndsWhatTheProgramStarted_InEveryForm) {
  struct Case {
    const char* name;
    const char* script;
    bool plain;
    bool cancel;
  } cases[] = {
      {"plain, time-out, foreground", "sh -c 'echo $$ > child.pid; exec sleep 40'\n", true, false},
      {"plain, time-out, holder after exit", "(sleep 40 & echo $! > child.pid)\nexit 0\n", true, false},
      {"plain, cancel, foreground", "sh -c 'echo $$ > child.pid; exec sleep 40'\n", true, true},
      {"group, cancel, holder", "(sleep 40 & echo $! > child.pid)\nsleep 40\n", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ + "/child.pid");
    std::string prog = Script("starter.sh", c.script);
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::thread canceller([&, do_cancel = cancel] {
      if (!c.cancel) return;
      // Cancelled once the child is known, so that the test judges a started child.
      for (int i = 0; i < 200 && PidFrom("child.pid") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      do_cancel();
    });
    const auto limit = c.cancel ? seconds(60) : seconds(2);
    RunReport run = c.plain ? extension::Run(ctx, dir_, {prog}, ProbeRequest(), limit)
                            : extension::RunInGroup(ctx, dir_, {prog}, ProbeRequest(), limit);
    canceller.join();
    cancel();
    EXPECT_TRUE(run.failed);
    ASSERT_TRUE(run.err.has_value());
    if (c.cancel) {
      EXPECT_TRUE(Is(*run.err, kErrCanceled)) << run.err->message();
    } else {
      EXPECT_EQ(run.err->message(), "timed out after 2s");
    }
    int child = PidFrom("child.pid");
    ASSERT_GT(child, 0);
    EXPECT_TRUE(process::WaitForExit(child, std::chrono::seconds(5)));
  }
}

TEST(ReadVerdict, AnswerRules) {
  struct Case {
    const char* out;
    const char* error;  // "" when it reads
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF  {\"status\":\"green\",\"reason\":\"ok\"}\n", ""},
      {"checking...\n{\"status\":\"green\"}", "the extension wrote no answer"},
      {"", "the extension wrote no answer"},
      {"{\"reason\":\"x\"}", "the extension wrote no answer"},
      {"{\"status\":\"green\"}{\"status\":\"red\"}", "the answer is not JSON: "},
      {"{\"version\":1}", "the answer names status \"\""},
      {"{\"status\":\"GREEN\"}", "the answer names status \"GREEN\""},
      {"{\"version\":2,\"status\":\"open\"}", "the answer speaks version 2; this build speaks 1"},
      {"{\"version\":2,\"status\":\"maybe\"}", "the answer names status \"maybe\""},
      {"{\"version\":0,\"status\":\"red\",\"detail\":{\"b\":1,\"a\":[true]}}", ""},
      {"{\"status\":\"red\",\"detail\":[1]}", "the answer is not JSON: answer.detail is array, "
                                               "want an object"},
  };
  for (const Case& c : cases) {
    auto v = ReadVerdict(c.out);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(v.ok()) << c.out << ": " << v.error().message();
    } else {
      ASSERT_FALSE(v.ok()) << c.out;
      EXPECT_EQ(v.error().message().substr(0, std::string(c.error).size()), c.error) << c.out;
    }
  }
  auto detail = ReadVerdict("{\"status\":\"red\",\"detail\":{\"b\":1,\"a\":[true]}}");
  EXPECT_EQ(detail->detail, "{\"a\":[true],\"b\":1}");
  EXPECT_TRUE(Is(ReadVerdict("nothing").error(), kErrNoAnswer));
}

TEST(ReadResult, TypesAreChecked) {
  auto ok = ReadResult(
      "{\"version\":1,\"probe\":\"mine\",\"examined\":3,\"findings\":[{\"element\":\"/a\","
      "\"says\":\"slow\"}],\"elements\":[{\"kind\":\"\",\"name\":\"/b\",\"line\":4}]}");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->examined, 3);
  ASSERT_EQ(ok->findings.size(), 1u);
  EXPECT_EQ(ok->findings[0].says, "slow");
  EXPECT_EQ(ok->elements[0].line, 4);

  EXPECT_TRUE(ReadResult("{\"version\":1,\"examined\":3}").ok());
  auto text = ReadResult("{\"version\":1,\"examined\":\"3\"}");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message(),
            "the answer is not JSON: answer.examined is string, want a whole number");
  EXPECT_FALSE(ReadResult("{\"version\":1,\"examined\":3.5}").ok());
  EXPECT_EQ(ReadResult("{\"probe\":\"x\"}").error().message(), "the extension wrote no answer");
}

TEST(FirstLine, FirstNonBlankLineCutTo200Bytes) {
  std::string long_line(300, 'z');
  EXPECT_EQ(FirstLine("  \n\t\n" + long_line + "\nnext", "fallback"), std::string(200, 'z'));
  EXPECT_EQ(FirstLine("", "fallback"), "fallback");
  EXPECT_EQ(FirstLine(" \n \n", "fallback"), "fallback");
  EXPECT_EQ(FirstLine("  spaced out  \n", ""), "spaced out");
}

}  // namespace
}  // namespace vexa::extension
