// Completion: the answers of the hidden request command for partial lines, and the bash script
// run in a real bash against this test binary acting as the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "internal/cli/completion.h"
#include "internal/cli/tests/fixture.h"

namespace vexa::cli::testing {
namespace {

constexpr const char* kAsProgramVariable = "VEXA_CLI_TEST_RUN_AS_PROGRAM";

// When the completion script calls "vexa ...", the shell function it finds runs this binary
// with the variable set: it then behaves as the program with the fixture tree and exits.
int RunAsProgramIfAsked() {
  const char* v = std::getenv(kAsProgramVariable);
  if (v == nullptr || *v == '\0') return 0;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> argv;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    argv.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!argv.empty()) argv.erase(argv.begin());
  Command root = BuildTree(std::make_shared<Trace>());
  root.SetArgs(argv);
  int code = root.Execute();
  std::cout.flush();
  std::exit(code);
}
const int kRunAsProgram = RunAsProgramIfAsked();

struct CompCase {
  std::string name;
  std::vector<std::string> line;  // after "__complete"
  std::string out;
};

class CompleteRequestTest : public ::testing::TestWithParam<CompCase> {};

TEST_P(CompleteRequestTest, PrintsCandidatesThenDirective) {
  const CompCase& c = GetParam();
  std::vector<std::string> args = {"__complete"};
  args.insert(args.end(), c.line.begin(), c.line.end());
  RunResult r = RunLine(args);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompleteRequestTest,
    ::testing::ValuesIn(std::vector<CompCase>{
        {"RootSubcommandsWithDescriptions", {""},
         "completion\tGenerate shell completion scripts\nconfig\tManage configuration\n"
         "help\tHelp about any command\nlogs\tShow logs\nprojects\tManage projects\n"
         "services\tManage services\n:4\n"},
        {"PrefixNarrows", {"con"}, "config\tManage configuration\n:4\n"},
        {"AliasReachesGroup", {"svc", ""}, "fail\tAlways fails\nget\tShow a service\n:4\n"},
        {"DynamicArguments", {"projects", "get", ""},
         "proj-a\tfirst project\nproj-b\tsecond project\n:4\n"},
        {"DynamicArgumentsOnlyFirst", {"projects", "get", "proj-a", ""}, ":4\n"},
        {"FlagValueFunction", {"projects", "new", "--region", ""},
         "aws-us-east-2\ngcp-us-east1\n:4\n"},
        {"FlagValueAfterEquals", {"projects", "new", "--region=g"},
         "aws-us-east-2\ngcp-us-east1\n:4\n"},
        {"FlagValueFileExtensions", {"projects", "new", "--descriptor", ""}, "yaml\nyml\n:8\n"},
        {"RequiredFlagsOfferedForArguments", {"projects", "new", ""},
         "--name\tproject name\n--region\tregion\n:0\n"},
        {"FlagNamesInheritedThenLocal", {"projects", "list", "--"},
         "--config\tlocation of config file\n--disable-prompt\tDisable all interactive prompts.\n"
         "--output\tset output format\n--quiet\tset quiet output\n"
         "--timeout\tclient command timeout\n--verbose\tset verbose output\n"
         "--all\tlist projects of every organization\n--help\thelp for list\n"
         "--limit\tat most this many `rows`\n--wide\tmore columns\n:4\n"},
        {"FlagsAlreadyGivenNotOffered", {"projects", "list", "--all", "-w", "--a"}, ":4\n"},
        {"ShorthandsToo", {"projects", "list", "-o"}, "-o\tset output format\n:4\n"},
        {"NoFlagNamesAfterDoubleDash", {"logs", "--", "-"}, ":0\n"},
        {"SwitchIsNotAwaitingValue", {"projects", "list", "--all", ""}, ":0\n"},
        {"HelpCommandCompletesCommands", {"help", "pro"}, "projects\tManage projects\n:4\n"},
        {"HelpFlagGivenStopsCompletion", {"projects", "list", "--help", ""}, ":4\n"},
        {"UnknownCommandGivesDefault", {"nosuch", ""}, ":0\n"},
    }),
    [](const ::testing::TestParamInfo<CompCase>& info) { return info.param.name; });

TEST(CompleteRequest, NoDescriptionsVariantAndDiagnosticsOnStderr) {
  RunResult r = RunLine({"__completeNoDesc", "projects", ""});
  EXPECT_EQ(r.out, "get\nlist\nnew\n:4\n");
  EXPECT_EQ(r.err, "Completion ended with directive: ShellCompDirectiveNoFileComp\n");

  RunResult bad = RunLine({"__complete", "nosuch", ""});
  EXPECT_EQ(bad.err,
            "[Error] unable to find a command for arguments: [nosuch]\n"
            "Completion ended with directive: ShellCompDirectiveDefault\n");
}

TEST(CompleteRequest, OnlyPresentWhenAsked) {
  RunResult help = RunLine({"--help"});
  EXPECT_EQ(help.out.find("__complete"), std::string::npos);
  RunResult direct = RunLine({"__complete"});  // needs the line to complete
  EXPECT_EQ(direct.error, "requires at least 1 arg(s), only received 0");
}

std::string TempDir() {
  char tmpl[] = "/tmp/cli_test_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  return dir != nullptr ? dir : "/tmp";
}

std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Runs the generated bash script the way bash does on <TAB>: COMP_WORDS/COMP_CWORD set, the
// completion function called, COMPREPLY printed.
std::string BashComplete(const std::string& script_path, const std::string& words, int cword) {
  std::string dir = TempDir();
  std::string driver = dir + "/driver.sh";
  std::ofstream(driver) << "source '" << script_path << "'\n"
                        << "vexa() { " << kAsProgramVariable << "=1 '"
                        << "/proc/" << getpid() << "/exe' \"$@\"; }\n"
                        << "COMP_WORDS=(" << words << ")\n"
                        << "COMP_CWORD=" << cword << "\n"
                        << "__start_vexa 2>/dev/null\n"
                        << "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  std::string out = Capture("bash --norc --noprofile '" + driver + "' 2>&1");
  std::filesystem::remove_all(dir);
  return out;
}

TEST(BashScript, OffersSubcommandsFlagsAndValuesFromTheProgram) {
  Command root = BuildTree(std::make_shared<Trace>());
  std::string dir = TempDir();
  std::string script = dir + "/vexa.bash";
  std::ofstream(script) << BashCompletionScript(root);
  EXPECT_EQ(Capture("bash -n '" + script + "' 2>&1"), "");

  EXPECT_EQ(BashComplete(script, "vexa con", 1), "config\n");
  EXPECT_EQ(BashComplete(script, "vexa svc g", 2), "get\n");
  EXPECT_EQ(BashComplete(script, "vexa projects get ''", 3), "proj-a\nproj-b\n");
  EXPECT_EQ(BashComplete(script, "vexa projects list --ti", 3), "--timeout\n");
  // bash splits "--region=aws" at '='; the script joins it back and completes the value.
  EXPECT_EQ(BashComplete(script, "vexa projects new --region = aws", 5), "aws-us-east-2\n");
  std::filesystem::remove_all(dir);
}

TEST(Scripts, NameTheProgramAndItsRequestCommand) {
  Command root = BuildTree(std::make_shared<Trace>());
  struct Case {
    std::string script;
    std::string must_contain;
  };
  for (const Case& c : std::vector<Case>{
           {BashCompletionScript(root), "complete -o default -F __start_vexa vexa"},
           {BashCompletionScript(root), "__completeNoDesc"},
           {ZshCompletionScript(root), "#compdef vexa\ncompdef _vexa vexa\n"},
           {ZshCompletionScript(root), "${words[1]} __complete ${words[2,-1]}"},
           {FishCompletionScript(root), "set -l requestComp \"$args[1] __complete $args[2..-1] $lastArg\""},
           {FishCompletionScript(root), "complete -c vexa -e\n"},
           {PowerShellCompletionScript(root), "$RequestComp=\"$Program __completeNoDesc $Arguments\""},
           {PowerShellCompletionScript(root), "Register-ArgumentCompleter -CommandName 'vexa'"},
       }) {
    EXPECT_NE(c.script.find(c.must_contain), std::string::npos) << c.must_contain;
    for (const char* placeholder : {"@NAME@", "@FUNC@", "@REQ@"}) {
      EXPECT_EQ(c.script.find(placeholder), std::string::npos) << placeholder;
    }
  }
}

}  // namespace
}  // namespace vexa::cli::testing

namespace vexa::cli::testing {
namespace {

TEST(CompleteRequest, RootWithoutSubcommandsCompletesItsArguments) {
  Command root({.use = "tool FILE",
                .run = [](Command&, const Args&) -> Result<void> { return Ok(); },
                .valid_args_function = [](Command&, const Args& args, const std::string&) {
                  return Completions{{args.empty() ? "first" : "second"},
                                     kShellCompDirectiveNoFileComp};
                }});
  for (const auto& [line, expected] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"__completeNoDesc", ""}, "first\n:4\n"},
           {{"__completeNoDesc", "a.txt", ""}, "second\n:4\n"},
       }) {
    std::ostringstream out, err;
    root.SetOut(out);
    root.SetErr(err);
    root.SetArgs(line);
    EXPECT_EQ(root.Execute(), 0) << err.str();
    EXPECT_EQ(out.str(), expected);
    EXPECT_FALSE(root.HasSubCommands());
  }
}

}  // namespace
}  // namespace vexa::cli::testing
