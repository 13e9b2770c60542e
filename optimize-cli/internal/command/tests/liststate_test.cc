#include "optimize-cli/internal/command/liststate.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "optimize-cli/internal/command/listflags.h"

namespace vexa::optimize::command {
namespace {

// Parses `args` with the real command framework and runs `check` on the parsed command.
Result<void> Parsed(std::vector<std::string> args,
                    const std::function<void(cli::Command&)>& define,
                    const std::function<Result<void>(cli::Command&)>& check) {
  cli::Command cmd(cli::CommandSpec{.use = "list"});
  define(cmd);
  cmd.run = [&](cli::Command& c, const cli::Args&) { return check(c); };
  cmd.silence_errors = true;
  cmd.silence_usage = true;
  std::ostringstream sink;
  cmd.SetOut(sink);
  cmd.SetErr(sink);
  cmd.SetArgs(std::move(args));
  return cmd.ExecuteC().result;
}

std::string StateError(std::vector<std::string> args, ListState (*make)(std::string*)) {
  std::string state, archived, only;
  ListState ls = make(&state);
  auto r = Parsed(
      std::move(args),
      [&](cli::Command& c) {
        ls.Register(c);
        c.Flags().String(&archived, "archived", "", "");
        c.Flags().String(&only, "only-archived", "", "");
      },
      [&](cli::Command& c) { return ls.Check(c); });
  return r.ok() ? "" : r.error().message();
}

ListState Runs(std::string* t) { return TrainingListState(t, "runs"); }

TEST(OptimizeListState, CheckRefusesInOrder) {
  struct Case {
    std::vector<std::string> args;
    ListState (*make)(std::string*);
    std::string want;
  } cases[] = {
      {{}, Runs, ""},
      {{"--state", "Active,FINISHED"}, Runs, ""},
      {{"--state", "\u017Fomething"}, Runs,
       "--state takes active, finished or archived, and '\u017Fomething' is none of them"},
      {{"--state", "active", "--archived=x"}, Runs, "give --state or --archived, not both"},
      {{"--state", "active", "--only-archived=x", "--archived=y"}, NamespaceListState,
       "give --state or --archived, not both"},
      {{"--state="}, Runs, "--state= names an empty entry"},
      {{"--state", "active,,finished"}, Runs, "--state=active,,finished names an empty entry"},
      {{"--state", "active,"}, Runs, "--state=active, names an empty entry"},
      {{"--state", "a,b,c,d,e,f,g,h,i"}, Runs, "--state takes at most 8 values, and this names 9"},
      {{"--state", " "}, Runs, "--state takes active, finished or archived, and '' is none of them"},
      {{"--state", "finished"}, ProjectListState,
       "--state takes active or archived, and 'finished' is none of them"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StateError(c.args, c.make), c.want) << testing::PrintToString(c.args);
  }
}

TEST(OptimizeListState, RepeatedValuesAreJoinedAsTyped) {
  std::string state;
  ListState ls = Runs(&state);
  auto r = Parsed({"--state", "active", "--state", " Archived"},
                  [&](cli::Command& c) { ls.Register(c); }, [&](cli::Command& c) { return ls.Check(c); });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(state, "active, Archived");
}

TEST(OptimizeListState, HelpParagraphOfTheRunsListing) {
  std::string state;
  cli::Command cmd(cli::CommandSpec{.use = "list", .long_help = "List runs.\n\n"});
  Runs(&state).Register(cmd);
  EXPECT_EQ(cmd.long_help,
            "List runs.\n\n"
            "--state lists the runs in any of these states: active, finished or archived,\n"
            "comma-separated or repeated. active holds the unfinished runs and finished the\n"
            "rest, each of training projects that are not archived, and archived holds the\n"
            "runs of archived training projects in every phase. It replaces --archived, and\n"
            "is refused beside it. Where --project names an archived training project,\n"
            "--state keeps to the states it names: --state active lists none of that training\n"
            "project's runs, and --state archived lists them. --phase combines with it, and\n"
            "narrows the list within those states.");
  EXPECT_EQ(cmd.Flags().Lookup("state")->usage(),
            "List the runs in any of these states: active, finished or archived. Takes several "
            "values, comma-separated or repeated, of which an entry matches any");
  std::string ns;
  EXPECT_TRUE(NamespaceListState(&ns).Help().ends_with("\neither."));
}

TEST(OptimizeListState, WordsAndWrapping) {
  EXPECT_EQ(OrList({}), "");
  EXPECT_EQ(OrList({"a"}), "a");
  EXPECT_EQ(FlagList({"archived", "only-archived"}, "and"), "--archived and --only-archived");
  EXPECT_EQ(Wrapped(std::string(100, 'w'), 80), std::string(100, 'w'));
  EXPECT_EQ(Wrapped(std::string(80, 'w'), 80), std::string(80, 'w'));
  EXPECT_EQ(Wrapped(" a\tb \n c ", 3), "a b\nc");
}

TEST(OptimizeListState, TimeBackReadsTimesAndDurations) {
  const UnixTime now = ParseRFC3339Unix("2026-11-08T12:00:00.5Z").value();
  struct Case {
    std::string value, want;
  } cases[] = {
      {"7d", "2026-11-01T12:00:00.5Z"},
      {" 36h ", "2026-11-07T00:00:00.5Z"},
      {"1.5d", "2026-11-07T00:00:00.5Z"},
      {"0", "2026-11-08T12:00:00.5Z"},
      {"2026-11-01T02:00:00+02:00", "2026-11-01T00:00:00Z"},
      {"2026-11-01T02:00:00.120+02:00", "2026-11-01T00:00:00.12Z"},
      {"2999-01-01T00:00:00Z", "2999-01-01T00:00:00Z"},
      {"106751d", "1734-06-05T12:31:13.9Z"},
  };
  for (const auto& c : cases) {
    auto got = TimeBack("--since", c.value, now);
    ASSERT_TRUE(got.ok()) << c.value << ": " << got.error().message();
    if (c.value != "106751d") EXPECT_EQ(*got, c.want) << c.value;
  }
  for (std::string bad : {"-2h", "-3d", "106752d", "2026-11-01", "1d12h", "7D", "nand", "infd"}) {
    auto got = TimeBack("--since", bad, now);
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_EQ(got.error().message(),
              "--since=" + bad +
                  " is neither an RFC 3339 time, such as 2026-11-01T00:00:00Z, nor a duration "
                  "back from now, such as 90m, 36h or 7d");
  }
  EXPECT_EQ(DurationBack("106752d").error().message(), "106752d is no count of days a duration holds");
  EXPECT_EQ(DurationBack("-3d").value(), std::chrono::hours(-72));
  EXPECT_TRUE(DurationBack("106751d").ok());
}

TEST(OptimizeListFlags, ValuesAndChecks) {
  std::string phase, archived;
  int64_t offset = -1, limit = -1;
  auto r = Parsed({"--phase", "active", "--phase", "finished", "--archived"},
                  [&](cli::Command& c) {
                    ListFlag(c, &phase, "phase", "List the runs in these phases");
                    ArchivedFlag(c, &archived, "runs");
                    PageFlagsWith(c, &offset, &limit, kLimitHelp);
                  },
                  [](cli::Command& c) -> Result<void> {
                    EXPECT_STREQ(c.Flags().Lookup("phase")->value().Type(), "strings");
                    return {};
                  });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(phase, "active,finished");
  EXPECT_EQ(archived, "true");
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(limit, 0);

  EXPECT_TRUE(MostListValues("--state", "").ok());
  EXPECT_TRUE(MostListValues("--state", "a,a,a,a,a,a,a,a,a").ok());
  EXPECT_TRUE(MostListValues("--state", "a,b,c,d,e,f,g,h, h").ok());
  EXPECT_EQ(MostListValues("--state", "a,b,c,d,e,f,g,h,H").error().message(),
            "--state takes at most 8 values, and this names 9");
  EXPECT_EQ(NoEmptyEntry("--project", "a,\u3000,b").error().message(),
            "--project=a,\u3000,b names an empty entry");
}

}  // namespace
}  // namespace vexa::optimize::command
