// A fake training service answering from a script, and a client pointed at it.
#pragma once

#include <string>
#include <vector>

#include "optimize-cli/internal/trainer/trainer.h"
#include "test/support/scripted_server.h"

namespace vexa::optimize::trainer::fixtures {

struct Fake {
  testsupport::ScriptedServer srv;
  Client c;
  Fake() { c.BaseURL = srv.Url(); }
  // The method and target (path and query as sent) of every request so far.
  std::vector<std::string> Targets() const {
    std::vector<std::string> out;
    for (const auto& s : srv.seen()) out.push_back(s.method + " " + s.target);
    return out;
  }
  std::string Last() const { return Targets().back(); }
};

}  // namespace vexa::optimize::trainer::fixtures
