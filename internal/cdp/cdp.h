// A client for a browser's DevTools protocol over its debugging pipe: the browser runs
// headless in a process group of its own with a fresh profile folder, commands are sent and
// answered one at a time, and the events that arrive meanwhile go to one handler. Messages
// are passed as JSON texts so that callers pick their own decoder.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace vexa::cdp {

// The path of a Chrome or Edge program: the first of the usual names found on PATH, else
// (on systems that have them) the usual install folders; empty when there is none.
std::string FindBrowser();

struct LaunchOptions {
  // A path, or a bare name looked up on PATH.
  std::string program;
  int width = 1280;
  int height = 900;
  // Flags added after the usual ones.
  std::vector<std::string> extra_flags;
  // The browser's whole environment ("NAME=value"); none keeps this program's.
  std::optional<std::vector<std::string>> env;
};

// One event: its method, its parameters as a JSON text, and the session it belongs to.
struct Event {
  std::string method;
  std::string params;
  std::string session;
};

class Browser {
 public:
  // Starts the browser. Fails when the program cannot be found or started.
  static Result<std::unique_ptr<Browser>> Launch(const LaunchOptions& options);
  // Closes the browser, ends its whole process group and removes its profile folder.
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Receives every event read while a command or a wait is in progress, on the caller's thread.
  void OnEvent(std::function<void(const Event&)> handler);

  // Sends `method` with `params` (a JSON object text) to `session` (empty for the browser
  // itself) and gives the answer's `result` as a JSON text. An answer with an `error` fails
  // with its message; so do a closed pipe and the end of `ctx`.
  Result<std::string> Call(const Context& ctx, std::string_view method, std::string_view params,
                           std::string_view session = {});
  // Reads until an event named `method` arrives for `session`.
  Result<Event> WaitEvent(const Context& ctx, std::string_view method, std::string_view session);

  // Opens a blank page and attaches to it; gives the session id.
  Result<std::string> NewPage(const Context& ctx);

  struct State;

 private:
  explicit Browser(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace vexa::cdp
