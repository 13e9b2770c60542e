// `vexa config ...` as a user runs it: each script runs its steps in order in one fresh home
// folder, and every step's exit status, standard output and standard error must match byte
// for byte (trailing blanks of table cells included).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test/e2e/vexa_process.h"

namespace vexa::e2e {
namespace {

struct Step {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

void RunScript(const std::vector<Step>& steps) {
  Home home;
  for (const Step& s : steps) {
    std::string line;
    for (const auto& a : s.args) line += " " + a;
    SCOPED_TRACE("vexa" + line);
    ProcessRun r = RunVexa(home, s.args);
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.err, s.err);
  }
}

TEST(ConfigCommands, SetGetClearList_PrintTheirTextsExactly) {
  RunScript({
      {{"config", "set", "foo", "bar"}, 0, "", "foo set\n"},
      {{"config", "get", "foo"}, 0, "bar\n", ""},
      {{"config", "list"}, 0, "KEY   VALUE   \nfoo   bar\n", ""},
      {{"config", "set", "alpha", "1"}, 0, "", "alpha set\n"},
      // Rows come sorted by key; the value column has no padding after it.
      {{"config", "list"}, 0, "KEY     VALUE   \nalpha   1\nfoo     bar\n", ""},
      {{"config", "clear", "foo"}, 0, "", "foo cleared\n"},
      {{"config", "get", "foo"}, 0, "", "unset\n"},
      // Clearing a key that is not there still succeeds.
      {{"config", "clear", "foo"}, 0, "", "foo cleared\n"},
      {{"config", "list"}, 0, "KEY     VALUE   \nalpha   1\n", ""},
      // An empty value deletes the key but reports it as set.
      {{"config", "set", "alpha", ""}, 0, "", "alpha set\n"},
      {{"config", "get", "alpha"}, 0, "", "unset\n"},
      {{"config", "get", "foo", "extra"}, 1, "", "Error: accepts 1 arg(s), received 2\n"},
      // --quiet silences the notes, not the results.
      {{"config", "set", "q", "v", "--quiet"}, 0, "", ""},
      {{"-q", "config", "get", "q"}, 0, "v\n", ""},
  });
}

// Programs changing the configuration at the same moment take turns at it: each change is
// made to the file as the change before left it.
TEST(ConfigCommands, TwentyParallelSets_KeepEveryKey) {
  Home home;
  constexpr int kRuns = 20;
  std::vector<ProcessRun> runs(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      runs[i] = RunVexa(home, {"config", "set", "k" + std::to_string(i), "v" + std::to_string(i)});
    });
  }
  for (auto& t : threads) t.join();
  std::string want = "{\n";
  std::vector<std::string> keys;
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(runs[i].status, 0);
    EXPECT_EQ(runs[i].err, "k" + std::to_string(i) + " set\n");
    keys.push_back("k" + std::to_string(i));
  }
  std::sort(keys.begin(), keys.end());
  for (size_t i = 0; i < keys.size(); ++i) {
    want += "  \"" + keys[i] + "\": \"v" + keys[i].substr(1) + "\"" + (i + 1 < keys.size() ? ",\n" : "\n");
  }
  want += "}\n";
  ProcessRun list = RunVexa(home, {"config", "list", "-o", "json"});
  EXPECT_EQ(list.out, want);
  // Nothing is left beside the files: no lock, no guard, no temporary file.
  for (const auto& e : std::filesystem::directory_iterator(home.path() + "/.vexa")) {
    std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "config.yaml" || name == "cache.yaml") << name;
  }
}

TEST(ConfigCommands, List_InEveryOutputFormat) {
  RunScript({
      {{"config", "set", "foo", "bar"}, 0, "", "foo set\n"},
      {{"config", "set", "alpha", "1"}, 0, "", "alpha set\n"},
      {{"config", "list", "-o", "json"}, 0, "{\n  \"alpha\": \"1\",\n  \"foo\": \"bar\"\n}\n", ""},
      {{"config", "list", "-o", "json-compact"}, 0, "{\"alpha\":\"1\",\"foo\":\"bar\"}\n", ""},
      {{"config", "list", "-o", "go-template={{range $k, $v := .Values}}{{$k}}={{$v}};{{end}}"},
       0, "alpha=1;foo=bar;", ""},
      {{"config", "list", "-o", "go-template={{.Values.foo}} {{.Values.missing}}"}, 0, "bar <no value>", ""},
      {{"config", "get", "foo", "-o", "json"}, 0, "\"bar\"\n", ""},
      {{"-o", "yaml", "config", "list"}, 1, "", "Error: invalid output format yaml\n"},
      // An empty template, with or without the "=", prints nothing and succeeds.
      {{"config", "list", "-o", "go-template="}, 0, "", ""},
      {{"config", "list", "-o", "go-template"}, 0, "", ""},
      // An unknown field fails with the engine's text; what was written before it stays.
      {{"config", "list", "-o", "go-template={{.Nope}}"},
       1,
       "",
       "Error: template: print:1:2: executing \"print\" at <.Nope>: can't evaluate field Nope in type "
       "printer.ConfigValues\n"},
      {{"config", "list", "-o", "go-template=A{{.Nope}}B"},
       1,
       "A",
       "Error: template: print:1:3: executing \"print\" at <.Nope>: can't evaluate field Nope in type "
       "printer.ConfigValues\n"},
  });
}

TEST(ConfigCommands, RefreshToken_IsMaskedInListingsButNotInGet) {
  const std::string secret = "s3cret-refresh-value";
  Home home;
  ASSERT_EQ(RunVexa(home, {"config", "set", "refresh-token", secret}).status, 0);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"config", "list"},
           {"config", "list", "-o", "json"},
           {"config", "list", "-o", "json-compact"},
           {"config", "list", "-o", "go-template={{.Values}}"},
           {"config", "current-context", "-o", "json"},
           {"config", "current-context", "-o", "go-template={{.Values}}"},
       }) {
    SCOPED_TRACE(args.back());
    ProcessRun r = RunVexa(home, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("refresh-token"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
  }
  EXPECT_EQ(RunVexa(home, {"config", "get", "refresh-token"}).out, secret + "\n");
}

TEST(ConfigCommands, Contexts_UseRenameDeleteAndList) {
  RunScript({
      {{"config", "current-context"}, 0, "default\n", ""},
      {{"config", "list-contexts"}, 0, "CONTEXT   \ndefault   \n", ""},
      {{"config", "set", "foo", "bar"}, 0, "", "foo set\n"},
      {{"config", "use-context", "ci"}, 0, "", "using ci\n"},
      // A new context is listed after the others and starts empty.
      {{"config", "list-contexts"}, 0, "CONTEXT   \ndefault   \nci        \n", ""},
      {{"config", "current-context"}, 0, "ci\n", ""},
      {{"config", "get", "foo"}, 0, "", "unset\n"},
      {{"config", "get", "foo", "--context", "default"}, 0, "bar\n", ""},
      {{"config", "current-context", "-o", "json-compact"}, 0, "{\"Name\":\"ci\",\"Values\":{}}\n", ""},
      {{"config", "rename-context", "prod"}, 0, "", "Renamed current context to prod\n"},
      {{"config", "rename-context", "default"}, 1, "", "Error: context default already exists\n"},
      {{"config", "list-contexts"}, 0, "CONTEXT   \ndefault   \nprod      \n", ""},
      {{"config", "set", "x", "1"}, 0, "", "x set\n"},
      // Deleting the current context empties it and leaves it current.
      {{"config", "delete-context", "prod"}, 0, "", "Delete context prod\n"},
      {{"config", "current-context"}, 0, "prod\n", ""},
      {{"config", "get", "x"}, 0, "", "unset\n"},
      // Deleting another context removes it; deleting a name that is no context succeeds.
      {{"config", "use-context", "default"}, 0, "", "using default\n"},
      {{"config", "delete-context", "prod"}, 0, "", "Delete context prod\n"},
      {{"config", "list-contexts"}, 0, "CONTEXT   \ndefault   \n", ""},
      {{"config", "delete-context", "nothing"}, 0, "", "Delete context nothing\n"},
      {{"config", "get", "foo"}, 0, "bar\n", ""},
  });
}

}  // namespace
}  // namespace vexa::e2e
