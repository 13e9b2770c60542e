// A throwaway git project in which `specify` commands run in process: their output, error
// stream and status come back, standard input holds what the test gives, and the clock and the
// terminal test are the test's.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "internal/cli/command.h"
#include "internal/record/ideas.h"
#include "internal/record/runs.h"
#include "internal/record/tests/store_fixture.h"
#include "internal/specifycmd/shared.h"

namespace vexa::specifycmd::testing_support {

struct CommandRun {
  int status = 0;
  std::string out;
  std::string err;
};

class SpecifyProject : public record::store::testing_support::ScratchProject {
 protected:
  void SetUp() override {
    ScratchProject::SetUp();
    record::store::testing_support::Sh(root_, "git config user.email ann@example.org");
    saved_terminal_ = stdinIsTerminal();
    saved_now_ = ideaNow();
    stdinIsTerminal() = [] { return false; };
    ideaNow() = [] { return record::store::testing_support::At("2026-03-02T09:00:00Z"); };
  }
  void TearDown() override {
    stdinIsTerminal() = saved_terminal_;
    ideaNow() = saved_now_;
    ScratchProject::TearDown();
  }
  // Runs `specify <args>` with `child` as the group's only command.
  CommandRun Run(cli::Command child, std::vector<std::string> args, const std::string& input = {}) {
    cli::Command specify({.use = "specify"});
    specify.AddCommand(std::move(child));
    std::ostringstream out, err;
    std::istringstream in(input);
    specify.SetOut(out);
    specify.SetErr(err);
    specify.SetIn(in);
    specify.SetArgs(std::move(args));
    int status = specify.Execute();
    return {status, out.str(), err.str()};
  }
  // An idea of `lane` with a Ship run the record's own writers opened; returns the idea's id and
  // keeps the run's in `run_`.
  std::string IdeaAtShip(const std::string& lane) {
    const record::store::Person owner{"ann", "git", "ann@example.org"};
    record::NewIdea n;
    n.words = "ship the checkout";
    n.title = "Checkout";
    n.lane = lane;
    auto idea = record::Create(root_, owner, n, record::store::testing_support::At("2026-03-01T10:00:00Z"));
    EXPECT_TRUE(idea.ok()) << idea.error().message();
    if (!idea.ok()) return "";
    record::RunStart r;
    r.Idea = idea->id;
    r.Station = "ship";
    r.Command = "/vexa:ship";
    r.By = owner;
    r.Now = record::store::testing_support::At("2026-03-02T08:00:00Z");
    auto started = record::StartRun(root_, r);
    EXPECT_TRUE(started.ok()) << started.error().message();
    run_ = started.ok() ? started->run.id : "";
    return idea->id;
  }
  // Runs `child` as a process the console started for run `runID` runs it: in the
  // project folder, with VEXA_RUN_ID naming the run.
  CommandRun RunInConsoleRun(const std::string& runID, cli::Command child, std::vector<std::string> args) {
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(root_);
    ::setenv("VEXA_RUN_ID", runID.c_str(), 1);
    CommandRun r = Run(std::move(child), std::move(args));
    ::unsetenv("VEXA_RUN_ID");
    std::filesystem::current_path(cwd);
    return r;
  }
  std::string Read(const std::string& rel) { return record::store::testing_support::ReadAll(root_ + "/" + rel); }
  void Write(const std::string& rel, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel, std::ios::binary) << text;
  }

  std::string run_;
  std::function<bool()> saved_terminal_;
  std::function<std::chrono::system_clock::time_point()> saved_now_;
};

}  // namespace vexa::specifycmd::testing_support
