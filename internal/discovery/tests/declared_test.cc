// The checks of declared probes at their bounds, and the shown form of a command.
#include <gtest/gtest.h>

#include "internal/discovery/model/declared.h"

namespace vexa::discovery::model {
namespace {

Probe Valid() {
  Probe p;
  p.name = "licence-check";
  p.answers = "which dependencies carry a licence the company refuses";
  p.does = "reads the lock files\nand lists the licences";
  p.effects = "passive";
  p.run = {"./check.sh", "--all"};
  return p;
}

std::string ErrorOf(const Probe& p) {
  auto r = CheckDeclared(p);
  return r.ok() ? "" : r.error().message();
}

TEST(CheckDeclared, PassesAndFailsAtEachBound) {
  using Mutate = std::function<void(Probe&)>;
  struct Case {
    const char* what;
    Mutate mutate;
    std::string error;  // "" when it passes
  };
  const std::string name41(41, 'a');
  const std::vector<Case> cases = {
      {"valid", [](Probe&) {}, ""},
      {"name of 40", [](Probe& p) { p.name = "a" + std::string(39, '-'); }, ""},
      {"name of 41", [&](Probe& p) { p.name = name41; },
       "\"" + name41 + "\" is not a probe name: lower-case letters, digits and -, starting "
                       "with a letter, at most 40"},
      {"upper case", [](Probe& p) { p.name = "Check"; },
       "\"Check\" is not a probe name: lower-case letters, digits and -, starting with a letter, "
       "at most 40"},
      {"leading digit", [](Probe& p) { p.name = "1check"; }, "\"1check\" is not a probe name: "
       "lower-case letters, digits and -, starting with a letter, at most 40"},
      {"underscore", [](Probe& p) { p.name = "a_b"; }, "\"a_b\" is not a probe name: lower-case "
       "letters, digits and -, starting with a letter, at most 40"},
      {"known group", [](Probe& p) { p.group = "Behaviour"; }, ""},
      {"group in lower case", [](Probe& p) { p.group = "behaviour"; },
       "probe licence-check: group is one of Interface and reachability, Behaviour, Comparison, "
       "Confidence, Interface appearance and performance, not \"behaviour\""},
      {"answers of 500", [](Probe& p) { p.answers = std::string(500, 'x'); }, ""},
      {"answers of 501", [](Probe& p) { p.answers = std::string(501, 'x'); },
       "probe licence-check: answers says what it answers, in at most 500 bytes"},
      {"answers of spaces", [](Probe& p) { p.answers = "   "; },
       "probe licence-check: answers says what it answers, in at most 500 bytes"},
      {"does of 2000", [](Probe& p) { p.does = std::string(2000, 'x'); }, ""},
      {"does of 2001", [](Probe& p) { p.does = std::string(2001, 'x'); },
       "probe licence-check: does says what it does, in plain words, in at most 2000 bytes"},
      {"effect empty", [](Probe& p) { p.effects = ""; },
       "probe licence-check: effect is passive, read or change"},
      {"first word a space", [](Probe& p) { p.run = {" ", "x"}; },
       "probe licence-check names no program"},
      {"no run", [](Probe& p) { p.run.clear(); }, "probe licence-check names no program"},
      {"33 words", [](Probe& p) { p.run.assign(33, "w"); }, ""},
      {"34 words", [](Probe& p) { p.run.assign(34, "w"); },
       "probe licence-check: a program takes at most 32 arguments"},
      {"timeout 10m", [](Probe& p) { p.timeout = std::chrono::minutes(10); }, ""},
      {"timeout 10m1s",
       [](Probe& p) { p.timeout = std::chrono::minutes(10) + std::chrono::seconds(1); },
       "probe licence-check: its time limit is at most 10m0s"},
      {"timeout below zero", [](Probe& p) { p.timeout = std::chrono::nanoseconds(-1); },
       "probe licence-check: its time limit is at most 10m0s"},
      {"answer with a built-in counter",
       [](Probe& p) {
         p.answer = Rule{};
         p.answer->counter = "elements";
         p.answer->answered_at = 1;
       },
       "probe licence-check: answer answer counter \"elements\" is not one of [examined "
       "findings]"},
      {"tab in answers", [](Probe& p) { p.answers = "a\tb"; },
       "probe licence-check: answers and does are letters, digits, punctuation, symbols, "
       "spaces and line breaks"},
      {"carriage return in does", [](Probe& p) { p.does = "a\r\nb"; },
       "probe licence-check: answers and does are letters, digits, punctuation, symbols, "
       "spaces and line breaks"},
      {"invalid UTF-8 in does", [](Probe& p) { p.does = "a\xff"; },
       "probe licence-check: answers and does are letters, digits, punctuation, symbols, "
       "spaces and line breaks"},
      {"argument of 4096", [](Probe& p) { p.run.push_back(std::string(4096, 'a')); }, ""},
      {"argument of 4097", [](Probe& p) { p.run.push_back(std::string(4097, 'a')); },
       "probe licence-check: an argument is at most 4096 bytes of printable ASCII, letters and "
       "digits"},
      {"unknown need", [](Probe& p) { p.needs_one_of = {"source", "network"}; },
       "probe licence-check: \"network\" is not a need; a need is one of source, execute, http, "
       "clock, deps, toolchain, browser, rebuild, database, traffic, declared, copy"},
  };
  for (const Case& c : cases) {
    Probe p = Valid();
    c.mutate(p);
    EXPECT_EQ(ErrorOf(p), c.error) << c.what;
  }
}

TEST(CheckArgs, PrintableASCIILettersAndDigitsOnly) {
  struct Case {
    std::string word;
    bool ok;
  };
  const Case cases[] = {
      {"--out=a b~", true},
      {"Grüße-東京-٣", true},  // letters and a decimal digit beyond ASCII
      {"a\tb", false},
      {"a\xC2\xA0" "b", false},  // no-break space
      {"\xE2\x85\xA0", false},  // roman numeral one: a number, not a decimal digit
      {"\xff", false},
      {"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckArgs({"prog", c.word}).ok(), c.ok) << c.word;
  }
}

TEST(ShowCommand, QuotesWordsThatArePlainVisibleASCII) {
  EXPECT_EQ(ShowCommand({"prog", "with space", "", "it's"}),
            "prog \"with space\" \"\" \"it's\"");
  EXPECT_EQ(ShowCommand({"a\"b", "back\\slash", "tab\tbell\a", "é", "\xff", "\xC2\x85"}),
            "\"a\\\"b\" \"back\\\\slash\" \"tab\\tbell\\a\" \"é\" \"\\xff\" \"\\u0085\"");
  EXPECT_EQ(ShowCommand({"--flag=x", "./run.sh"}), "--flag=x ./run.sh");
  EXPECT_EQ(ShowCommand({"\x01\x7f", "\xF3\xA0\x80\x81"}), "\"\\x01\\x7f\" \"\\U000e0001\"");
}

}  // namespace
}  // namespace vexa::discovery::model
