// Shell scripts that stand in for the program the runner starts: each test writes one into a
// throwaway folder and points the runner's program hook at it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/companion/optimizecli/optimizecli.h"

namespace vexa::companion::optimizecli::testing {

class ScriptFolder {
 public:
  ScriptFolder() {
    char tmpl[] = "/tmp/vexa-runner-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~ScriptFolder() {
    SetVexaExecutable(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Writes an executable /bin/sh script named `name` and returns its path.
  std::string Script(const std::string& name, const std::string& body) const {
    std::string path = Path(name);
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // A script that logs its arguments (one a line) to args.log and its environment to env.log,
  // then runs `body`; the runner's children run it.
  std::string Child(const std::string& body) const {
    std::string path = Script("child.sh", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + Path("args.log") +
                                              "'\nenv > '" + Path("env.log") + "'\n" + body);
    SetVexaExecutable([path] { return path; });
    return path;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string dir_;
};

}  // namespace vexa::companion::optimizecli::testing
