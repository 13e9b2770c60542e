// The browser behind the DevTools pipe: started with descriptors 3 (commands in) and 4
// (answers and events out), each message a JSON text ended by a NUL byte.
#include "internal/cdp/cdp.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/process/group.h"

extern char** environ;

namespace vexa::cdp {

namespace {

bool IsFile(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The flags automation drivers start a browser with: no first-run screens, nothing fetched
// in the background, no throttling of a page nobody looks at.
std::vector<std::string> UsualFlags() {
  return {"--headless",
          "--disable-gpu",
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-background-networking",
          "--disable-background-timer-throttling",
          "--disable-backgrounding-occluded-windows",
          "--disable-breakpad",
          "--disable-client-side-phishing-detection",
          "--disable-component-update",
          "--disable-default-apps",
          "--disable-dev-shm-usage",
          "--disable-extensions",
          "--disable-features=Translate,OptimizationHints,MediaRouter",
          "--disable-hang-monitor",
          "--disable-ipc-flooding-protection",
          "--disable-popup-blocking",
          "--disable-prompt-on-repost",
          "--disable-renderer-backgrounding",
          "--disable-sync",
          "--metrics-recording-only",
          "--safebrowsing-disable-auto-update",
          "--password-store=basic",
          "--use-mock-keychain",
          "--mute-audio",
          "--enable-automation",
          "--remote-debugging-pipe"};
}

}  // namespace

std::string FindBrowser() {
  for (const char* name : {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser",
                           "chrome", "msedge"}) {
    auto path = process::LookPath(name);
    if (path.ok()) return *path;
  }
  // The install folders of Windows; they name nothing elsewhere.
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
    const char* v = std::getenv(var);
    if (v == nullptr || *v == '\0') continue;
    for (const char* rest : {"\\Google\\Chrome\\Application\\chrome.exe",
                             "\\Microsoft\\Edge\\Application\\msedge.exe"}) {
      std::string candidate = std::string(v) + rest;
      if (IsFile(candidate)) return candidate;
    }
  }
  return "";
}

struct Browser::State {
  pid_t pid = -1;
  int to = -1;
  int from = -1;
  int64_t next_id = 0;
  std::string buffer;
  std::string profile;
  std::function<void(const Event&)> handler;

  // Reads one message, waking when `ctx` ends.
  Result<nlohmann::json> Next(const Context& ctx) {
    for (;;) {
      size_t nul = buffer.find('\0');
      if (nul != std::string::npos) {
        auto msg = nlohmann::json::parse(buffer.substr(0, nul), nullptr, false);
        buffer.erase(0, nul + 1);
        if (msg.is_object()) return msg;
        continue;
      }
      int wake[2];
      if (::pipe2(wake, O_CLOEXEC) != 0) return Errorf("cdp: pipe: %s", std::strerror(errno));
      int rc = 0;
      {
        auto reg = ctx.OnDone([w = wake[1]] { (void)!::write(w, "x", 1); });
        pollfd fds[2] = {{from, POLLIN, 0}, {wake[0], POLLIN, 0}};
        do {
          rc = ::poll(fds, 2, -1);
        } while (rc < 0 && errno == EINTR);
      }
      ::close(wake[0]);
      ::close(wake[1]);
      if (ctx.Done()) return *ctx.Err();
      if (rc < 0) return Errorf("cdp: poll: %s", std::strerror(errno));
      char chunk[65536];
      ssize_t n = ::read(from, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Error("cdp: the browser closed its pipe");
      buffer.append(chunk, static_cast<size_t>(n));
    }
  }

  void Dispatch(const nlohmann::json& msg) {
    if (!handler || !msg.contains("method")) return;
    Event e;
    e.method = msg.value("method", "");
    e.params = msg.contains("params") ? msg["params"].dump() : "{}";
    e.session = msg.value("sessionId", "");
    handler(e);
  }
};

Browser::Browser(std::unique_ptr<State> s) : s_(std::move(s)) {}

Result<std::unique_ptr<Browser>> Browser::Launch(const LaunchOptions& options) {
  VEXA_TRY(std::string program, process::LookPath(options.program));
  if (!IsFile(program) || ::access(program.c_str(), X_OK) != 0) {
    return Errorf("cdp: %s is not an executable file", program);
  }
  auto s = std::make_unique<State>();
  char tmpl[] = "/tmp/vexa-browser-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return Errorf("cdp: profile folder: %s", std::strerror(errno));
  s->profile = tmpl;

  std::vector<std::string> args = {program};
  for (auto& f : UsualFlags()) args.push_back(std::move(f));
  args.push_back(Sprintf("--window-size=%d,%d", options.width, options.height));
  args.push_back("--user-data-dir=" + s->profile);
  // Chromium refuses to start its sandbox as root; only then is it turned off.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  for (const auto& f : options.extra_flags) args.push_back(f);
  args.push_back("about:blank");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = options.env.value_or(std::vector<std::string>{});
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  char** child_env = options.env ? envp.data() : environ;

  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return Errorf("cdp: pipe: %s", std::strerror(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return Errorf("cdp: pipe: %s", std::strerror(errno));
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return Errorf("cdp: fork: %s", std::strerror(errno));
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    int null = ::open("/dev/null", O_RDWR);
    // Move the pipe ends out of the way of 3 and 4 before placing them there.
    int r = ::fcntl(in[0], F_DUPFD, 10);
    int w = ::fcntl(out[1], F_DUPFD, 10);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::dup2(r, 3);
    ::dup2(w, 4);
    ::close(r);
    ::close(w);
    ::execve(argv[0], argv.data(), child_env);
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(in[0]);
  ::close(out[1]);
  s->pid = pid;
  s->to = in[1];
  s->from = out[0];
  return std::unique_ptr<Browser>(new Browser(std::move(s)));
}

Browser::~Browser() {
  if (s_->to >= 0) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(2));
    (void)Call(ctx, "Browser.close", "{}");
    cancel();
    ::close(s_->to);
  }
  if (s_->from >= 0) ::close(s_->from);
  if (s_->pid > 0) {
    bool ended = false;
    for (int i = 0; i < 40 && !ended; ++i) {
      if (::waitpid(s_->pid, nullptr, WNOHANG) == s_->pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Whatever the browser started (renderers, helpers) is in its group.
    ::kill(-s_->pid, SIGKILL);
    if (!ended) ::waitpid(s_->pid, nullptr, 0);
  }
  if (!s_->profile.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(s_->profile, ec);
  }
}

void Browser::OnEvent(std::function<void(const Event&)> handler) { s_->handler = std::move(handler); }

Result<std::string> Browser::Call(const Context& ctx, std::string_view method, std::string_view params,
                                  std::string_view session) {
  if (ctx.Done()) return *ctx.Err();
  int64_t id = ++s_->next_id;
  auto decoded = nlohmann::json::parse(params, nullptr, false);
  nlohmann::json msg = {{"id", id}, {"method", std::string(method)},
                        {"params", decoded.is_object() ? decoded : nlohmann::json::object()}};
  if (!session.empty()) msg["sessionId"] = std::string(session);
  std::string text = msg.dump();
  text.push_back('\0');
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::write(s_->to, text.data() + sent, text.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Errorf("cdp: %s: the browser closed its pipe", method);
    sent += static_cast<size_t>(n);
  }
  for (;;) {
    VEXA_TRY(nlohmann::json reply, s_->Next(ctx));
    if (!reply.contains("id")) {
      s_->Dispatch(reply);
      continue;
    }
    if (!reply["id"].is_number_integer() || reply["id"].get<int64_t>() != id) continue;
    if (reply.contains("error")) {
      return Errorf("cdp: %s: %s", method, reply["error"].value("message", std::string("failed")));
    }
    return reply.contains("result") ? reply["result"].dump() : std::string("{}");
  }
}

Result<Event> Browser::WaitEvent(const Context& ctx, std::string_view method, std::string_view session) {
  for (;;) {
    VEXA_TRY(nlohmann::json msg, s_->Next(ctx));
    if (msg.contains("id")) continue;
    s_->Dispatch(msg);
    if (msg.value("method", "") == method && msg.value("sessionId", "") == session) {
      return Event{std::string(method), msg.contains("params") ? msg["params"].dump() : "{}",
                   std::string(session)};
    }
  }
}

Result<std::string> Browser::NewPage(const Context& ctx) {
  VEXA_TRY(std::string created, Call(ctx, "Target.createTarget", R"({"url":"about:blank"})"));
  auto target = nlohmann::json::parse(created, nullptr, false);
  if (!target.is_object() || !target.contains("targetId")) return Error("cdp: no page was created");
  nlohmann::json attach = {{"targetId", target["targetId"]}, {"flatten", true}};
  VEXA_TRY(std::string attached, Call(ctx, "Target.attachToTarget", attach.dump()));
  auto a = nlohmann::json::parse(attached, nullptr, false);
  if (!a.is_object() || !a.contains("sessionId") || !a["sessionId"].is_string()) {
    return Error("cdp: the page could not be attached");
  }
  return a["sessionId"].get<std::string>();
}

}  // namespace vexa::cdp
