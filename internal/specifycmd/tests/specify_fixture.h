// A throwaway git project in which `specify` commands run in process: their output, error
// stream and status come back, standard input holds what the test gives, and the clock and the
// terminal test are the test's.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "internal/cli/command.h"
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
  std::string Read(const std::string& rel) { return record::store::testing_support::ReadAll(root_ + "/" + rel); }
  void Write(const std::string& rel, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel, std::ios::binary) << text;
  }

  std::function<bool()> saved_terminal_;
  std::function<std::chrono::system_clock::time_point()> saved_now_;
};

}  // namespace vexa::specifycmd::testing_support
