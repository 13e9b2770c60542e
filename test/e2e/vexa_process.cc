// Running the built program in a child process and collecting what it writes.
#include "test/e2e/vexa_process.h"
#include "test/support/paths.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vexa::e2e {

void WriteServiceFile(const Home& home, const std::string& name, const std::string& port) {
  home.Write(".vexa/local/" + name + ".conf", "{\n  \"http-port\" : \"" + port +
                                                  "\",\n  \"last-modified\" : \"2026-01-01T00:00:00Z\",\n"
                                                  "  \"runtime-host\" : \"localhost\"\n}");
}

Home::Home() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vexa-e2e-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

Home::~Home() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string Home::Read(const std::string& relative) const {
  std::ifstream in(path_ + "/" + relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Home::Write(const std::string& relative, const std::string& content) const {
  std::filesystem::path p = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

ProcessRun RunVexa(const Home& home, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, const std::string& input) {
  std::map<std::string, std::string> vars = {
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"HOME", home.path()},
      {"VEXA_CLI_DISABLE_VERSION_CHECK", "true"},
      {"VEXA_DISABLE_PROMPTS", "true"},
      // Nothing may open a real browser.
      {"BROWSER", "true"},
  };
  // The sanitized build's settings travel on, so that a report in the program fails the test.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) vars[name] = v;
  }
  for (const auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = {VEXA_BINARY};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out[2], err[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(home.path().c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  close(in[0]);
  // Small enough for the pipe's buffer: written whole before anything is read back.
  for (size_t done = 0; done < input.size();) {
    ssize_t n = write(in[1], input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(in[1]);

  ProcessRun r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool killed = false;
  while (open_fds > 0) {
    int n = poll(fds, 2, 200);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
    if (!killed && std::chrono::steady_clock::now() > guard) {
      kill(pid, SIGKILL);
      killed = true;
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

ProcessRun RunVexaAtTerminal(const Home& home, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env) {
  std::string line = ShellQuoted(VEXA_BINARY);
  for (const std::string& a : args) line += " " + ShellQuoted(a);
  std::string vars = "PATH=/usr/local/bin:/usr/bin:/bin HOME=" + ShellQuoted(home.path()) +
                     " VEXA_CLI_DISABLE_VERSION_CHECK=true";
  for (const auto& [name, value] : env) vars += " " + name + "=" + ShellQuoted(value);
  // The sanitizers' settings pass through, so that a report from the program still fails the test.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) vars += std::string(" ") + name + "=" + ShellQuoted(v);
  }
  const std::string shown = home.path() + "/terminal.txt";
  std::string cmd = "cd " + ShellQuoted(home.path()) + " && env -i " + vars + " script -qec " + ShellQuoted(line) +
                    " /dev/null </dev/null >" + ShellQuoted(shown) + " 2>&1";
  int st = std::system(cmd.c_str());
  ProcessRun r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  for (char c : home.Read("terminal.txt")) {
    if (c != '\r') r.out += c;
  }
  return r;
}

std::string ShellQuoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace vexa::e2e
