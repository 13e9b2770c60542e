// Running the built program as a separate process with a throwaway home folder: its exit
// status and everything it wrote to standard output and standard error.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vexa::e2e {

struct ProcessRun {
  int status = -1;  // the exit status; -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// A fresh home folder, removed with everything in it when the value goes.
class Home {
 public:
  Home();
  ~Home();
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;
  const std::string& path() const { return path_; }
  // The content of a file below the home folder ("" when it cannot be read).
  std::string Read(const std::string& relative) const;
  void Write(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

// The service file by which a local service on `port` of this machine announces itself.
void WriteServiceFile(const Home& home, const std::string& name, const std::string& port);

// Runs the program with `args` in a clean environment: PATH, HOME set to `home`, the release
// check switched off and prompts disabled, plus `env` (which may override them). Standard
// input holds `input` (empty by default). A process still running after a generous guard is
// killed, so a hang fails the test instead of stalling the suite.
ProcessRun RunVexa(const Home& home, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env = {}, const std::string& input = {});

// Runs the program at a terminal, as a person does: `script` gives it one, with standard input
// otherwise empty. Both streams come back in `out` as the terminal showed them (lines ending in
// CR LF turned back into LF).
ProcessRun RunAtTerminal(const Home& home, const std::vector<std::string>& args);

// `word` in single quotes, so that a POSIX shell reads it back as one word.
std::string ShellQuoted(const std::string& word);

}  // namespace vexa::e2e
