#include "optimize-cli/internal/confirm/confirm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace vexa::optimize::confirm {
namespace {

struct Asked {
  Result<bool> answer = false;
  std::string shown;
};

Asked AskWith(Kind kind, const std::string& typed, std::string_view subject = "the ruleset") {
  std::istringstream in(typed);
  std::ostringstream out;
  Prompter p{{&in, -1}, &out};
  Asked a;
  a.answer = p.Ask(kind, subject, {"context line"});
  a.shown = out.str();
  return a;
}

TEST(Prompter, AnswersByKind) {
  struct Case {
    Kind kind;
    const char* typed;
    bool yes;
  };
  for (const Case& c : {
           Case{Kind::kDefaultYes, "\n", true}, Case{Kind::kDefaultYes, "Y\n", true},
           Case{Kind::kDefaultYes, "  YES \n", true}, Case{Kind::kDefaultYes, "Yes \n", true},
           Case{Kind::kDefaultYes, "yep\n", false}, Case{Kind::kDefaultYes, "n\n", false},
           Case{Kind::kDefaultNo, "\n", false}, Case{Kind::kDefaultNo, "y\n", true},
           Case{Kind::kIrreversible, " prod-ruleset \n", true},
           Case{Kind::kIrreversible, "Prod-ruleset\n", false},
           Case{Kind::kIrreversible, "\n", false},
       }) {
    Asked a = AskWith(c.kind, c.typed, "prod-ruleset");
    ASSERT_TRUE(a.answer.ok()) << c.typed;
    EXPECT_EQ(a.answer.value(), c.yes) << static_cast<int>(c.kind) << " " << c.typed;
  }
}

TEST(Prompter, QuestionTextsContextAndTheEmptyLineAfter) {
  EXPECT_EQ(AskWith(Kind::kDefaultYes, "y\n").shown, "context line\nContinue? [Y/n]: \n");
  EXPECT_EQ(AskWith(Kind::kDefaultNo, "y\n").shown, "context line\nContinue? [y/N]: \n");
  EXPECT_EQ(AskWith(Kind::kIrreversible, "x\n", "prod").shown,
            "context line\nThis action cannot be undone. Type \"prod\" to confirm: \n");
  // The end of the input before a line break is an error, not a yes; the empty line follows.
  Asked eof = AskWith(Kind::kDefaultYes, "y");
  ASSERT_FALSE(eof.answer.ok());
  EXPECT_TRUE(Is(eof.answer.error(), kErrEndOfInput));
  EXPECT_EQ(eof.shown, "context line\nContinue? [Y/n]: \n");
}

TEST(Prompter, ForceDisabledAndNoTerminal) {
  std::ostringstream out;
  std::istringstream none;
  // Standard input that is not a terminal (a file) cannot be answered from.
  std::FILE* file = std::tmpfile();
  Prompter forced{{&none, fileno(file)}, &out, true, true};
  for (Kind k : {Kind::kDefaultYes, Kind::kDefaultNo, Kind::kIrreversible}) {
    EXPECT_TRUE(forced.Ask(k, "x").value());
  }
  Prompter disabled{{&none, fileno(file)}, &out, false, true};
  EXPECT_TRUE(disabled.Ask(Kind::kDefaultNo, "x").value());
  EXPECT_EQ(disabled.Ask(Kind::kIrreversible, "prod").error().message(),
            "prompts are disabled and this action cannot be undone, so \"prod\" was not changed; "
            "pass --force to confirm explicitly");
  EXPECT_TRUE(out.str().empty());
  Prompter piped{{&none, fileno(file)}, &out};
  EXPECT_FALSE(piped.WillAsk(Kind::kDefaultYes));
  EXPECT_EQ(piped.Ask(Kind::kIrreversible, "prod").error().message(),
            "\"prod\" requires confirmation but no terminal is available; pass --force to confirm "
            "explicitly");
  EXPECT_EQ(piped.Ask(Kind::kDefaultYes, "prod").error().message(),
            "\"prod\" requires confirmation but no terminal is available; pass --force to confirm "
            "explicitly, or --disable-prompt / VEXA_DISABLE_PROMPTS to accept the default");
  std::fclose(file);

  unsetenv("VEXA_DISABLE_PROMPTS");
  EXPECT_FALSE(PromptsDisabled(false));
  setenv("VEXA_DISABLE_PROMPTS", "TRUE", 1);
  EXPECT_FALSE(PromptsDisabled(false));
  setenv("VEXA_DISABLE_PROMPTS", "true", 1);
  EXPECT_TRUE(PromptsDisabled(false));
  unsetenv("VEXA_DISABLE_PROMPTS");
  EXPECT_TRUE(PromptsDisabled(true));
}

// Run by the next test inside a terminal: asks on the process's standard input and prints the
// outcome.
TEST(PrompterTerminalHelper, Ask) {
  const char* spec = std::getenv("VEXA_CONFIRM_HELPER");
  if (spec == nullptr) GTEST_SKIP() << "only run under a terminal by PrompterTerminal";
  Prompter p{{&std::cin, 0}, &std::cerr};
  auto r = p.Ask(static_cast<Kind>(spec[0] - '0'), spec + 1);
  std::cout << "\nOUTCOME=" << (r.ok() ? (r.value() ? "yes" : "no") : "error:" + r.error().message())
            << "\n"
            << std::flush;
}

std::string UnderTerminal(const std::string& spec, const std::string& typed) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  exe[n] = '\0';
  char dir[] = "/tmp/confirm-XXXXXX";
  if (mkdtemp(dir) == nullptr) return "";
  const std::string input = std::string(dir) + "/in";
  std::ofstream(input) << typed;
  // script gives the helper a terminal; the typed text reaches it through that terminal, and
  // a Ctrl-D at the start of a line ends its input.
  std::string cmd = "VEXA_CONFIRM_HELPER='" + spec + "' script -qec \"" + exe +
                    " --gtest_filter=PrompterTerminalHelper.Ask\" /dev/null < " + input +
                    " 2>&1";
  std::string out;
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
    pclose(p);
  }
  std::remove(input.c_str());
  rmdir(dir);
  return out;
}

TEST(PrompterTerminal, AnswersTypedAtATerminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  struct Case {
    std::string spec, typed, outcome;
  };
  for (const Case& c : {
           Case{"1prod", "\n", "OUTCOME=yes"},
           Case{"1prod", "Yes \n", "OUTCOME=yes"},
           Case{"1prod", "yep\n", "OUTCOME=no"},
           Case{"3prod", "  prod  \n", "OUTCOME=yes"},
           Case{"1prod", "\x04", "OUTCOME=error:EOF"},
       }) {
    std::string out = UnderTerminal(c.spec, c.typed);
    EXPECT_NE(out.find(c.outcome), std::string::npos) << c.spec << " " << c.typed << ":\n" << out;
  }
}

}  // namespace
}  // namespace vexa::optimize::confirm
