// A stand-in for a coding agent that speaks the Agent Client Protocol, for the ACP engine's
// tests. It plays the scenario named by FAKE_ACP_SCENARIO (a JSON list of steps) and appends
// every line it receives, and every answer to its own requests, to FAKE_ACP_LOG.
//
// Steps:
//   {"expect": "<method>", "result": <json>}  wait for that request and answer it ("error":
//                                             {"code","message"} answers with an error)
//   {"await": "<method>"}                     wait for that request, answer it later
//   {"answer": <json>}                        answer the request awaited last with this result
//   {"notified": "<method>"}                  wait for that notification
//   {"update": <json>}                        send a session/update for session "s1"
//   {"request": "<method>", "params": <json>} send a request and wait for its answer
//   {"stderr": "<text>"}                      write to standard error
//   {"sleep": <ms>}                           pause
//   {"spawn": "<shell command>"}              start a child that keeps standard output open
//   {"exit": <code>}                          end at once
// Requests the scenario does not expect are answered with an empty object. The first lines of
// the log are the agent's command line ("argv: ...") and working folder ("cwd: ..."). When the steps run
// out, the agent reads until its input ends.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

using nlohmann::json;

namespace {

std::ofstream logFile;
int nextID = 100;

void Log(const std::string& line) {
  if (logFile.is_open()) {
    logFile << line << "\n";
    logFile.flush();
  }
}

void Send(const json& msg) {
  std::string line = msg.dump() + "\n";
  (void)!::write(1, line.data(), line.size());
}

// The next message from the client, or a discarded value when the input ended.
json Next() {
  std::string line;
  if (!std::getline(std::cin, line)) return json(json::value_t::discarded);
  Log(line);
  json m = json::parse(line, nullptr, false);
  return m.is_object() ? m : json::object();
}

bool IsRequest(const json& m) { return m.contains("method") && m.contains("id"); }

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const char* scenarioPath = std::getenv("FAKE_ACP_SCENARIO");
  if (const char* logPath = std::getenv("FAKE_ACP_LOG")) logFile.open(logPath, std::ios::app);
  std::string line = "argv:";
  for (int i = 0; i < argc; ++i) line += std::string(" ") + argv[i];
  Log(line);
  char cwd[4096];
  Log(std::string("cwd: ") + (::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?"));
  json awaited;
  json steps = json::array();
  if (scenarioPath != nullptr) {
    std::ifstream in(scenarioPath);
    steps = json::parse(in, nullptr, false);
    if (!steps.is_array()) {
      std::cerr << "fake_acp_agent: the scenario is not a JSON list\n";
      return 2;
    }
  }
  for (const auto& step : steps) {
    if (step.contains("answer")) {
      Send({{"jsonrpc", "2.0"}, {"id", awaited}, {"result", step["answer"]}});
    } else if (step.contains("expect") || step.contains("await") || step.contains("notified")) {
      const bool request = !step.contains("notified");
      const bool later = step.contains("await");
      const std::string method = step.contains("expect")  ? step["expect"].get<std::string>()
                                 : later                   ? step["await"].get<std::string>()
                                                           : step["notified"].get<std::string>();
      for (;;) {
        json m = Next();
        if (m.is_discarded()) return 0;
        if (!m.contains("method")) continue;
        const bool isRequest = IsRequest(m);
        if (m["method"] == method && isRequest == request) {
          if (later) {
            awaited = m["id"];
          } else if (request) {
            json answer = {{"jsonrpc", "2.0"}, {"id", m["id"]}};
            if (step.contains("error")) {
              answer["error"] = step["error"];
            } else {
              answer["result"] = step.contains("result") ? step["result"] : json::object();
            }
            Send(answer);
          }
          break;
        }
        if (isRequest) Send({{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", json::object()}});
      }
    } else if (step.contains("update")) {
      Send({{"jsonrpc", "2.0"},
            {"method", "session/update"},
            {"params", {{"sessionId", "s1"}, {"update", step["update"]}}}});
    } else if (step.contains("request")) {
      int id = nextID++;
      Send({{"jsonrpc", "2.0"}, {"id", id}, {"method", step["request"]}, {"params", step.value("params", json::object())}});
      for (;;) {
        json m = Next();
        if (m.is_discarded()) return 0;
        if (m.contains("id") && !m.contains("method") && m["id"] == id) break;
        if (IsRequest(m)) Send({{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", json::object()}});
      }
    } else if (step.contains("stderr")) {
      std::string text = step["stderr"].get<std::string>();
      (void)!::write(2, text.data(), text.size());
    } else if (step.contains("sleep")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep"].get<int>()));
    } else if (step.contains("spawn")) {
      if (::fork() == 0) {
        ::execl("/bin/sh", "sh", "-c", step["spawn"].get<std::string>().c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
    } else if (step.contains("exit")) {
      std::fflush(nullptr);
      ::_exit(step["exit"].get<int>());
    }
  }
  while (!Next().is_discarded()) {
  }
  return 0;
}
