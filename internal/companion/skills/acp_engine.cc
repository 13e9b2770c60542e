// The ACP engine: begin starts the agent (directly, or an adapter through npx) with the setup
// that makes it ask before every call; the session then drives one ACP session with one
// prompt, stops it when the console stops the run or the agent leaves its asking modes, and
// makes sure that neither the agent's processes nor its temporary folder outlive the run.
#include "internal/companion/skills/acp_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/companion/processes/command.h"
#include "internal/companion/processes/manager.h"
#include "internal/companion/skills/acp_handler.h"
#include "internal/companion/skills/choice.h"
#include "internal/companion/skills/claude.h"
#include "internal/fsutil/fsutil.h"
#include "internal/record/runstore.h"

namespace vexa::companion::skills {
namespace {

using JValue = nlohmann::json;
using namespace std::chrono_literals;

// How long a stopping agent is given to answer, and an ending one to exit.
constexpr auto kStopWait = 5s;

// What the session task hands back: the stop reason session/prompt answered, or its error.
struct TaskResult {
  std::string stop;
  std::optional<Error> err;
};

std::string Replace(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// The command file's text: opened below the plugin folder only, never through a link, and
// only when it is a regular file (a FIFO would block the run's start for ever).
Result<std::string> ReadCommand(const std::string& plugin, const std::string& name) {
  auto fd = openConfined(plugin, "commands/" + name + ".md", O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd.ok()) {
    int e = ErrnoOf(fd.error());
    // A path that would leave the folder counts as a missing file.
    if (e == EXDEV || e == ELOOP) return SysError(ENOENT, "open", plugin + "/commands/" + name + ".md");
    return fd.error();
  }
  struct stat st {};
  if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(*fd);
    return Error("it is not a regular file");
  }
  int flags = ::fcntl(*fd, F_GETFL);
  if (flags >= 0) ::fcntl(*fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string out;
  char buf[65536];
  bool failed = false;
  while (out.size() <= kMaxCommandBytes) {
    ssize_t n = ::read(*fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(*fd);
  if (failed || out.size() > kMaxCommandBytes) return Error("too long");
  return out;
}

// The members of a session/new answer's "configOptions" list that are objects.
std::vector<JValue> ConfigOptions(std::string_view answer) {
  JValue v = JValue::parse(answer, nullptr, false);
  std::vector<JValue> out;
  if (!v.is_object()) return out;
  auto it = v.find("configOptions");
  if (it == v.end() || !it->is_array()) return out;
  for (const auto& o : *it) {
    if (o.is_object()) out.push_back(o);
  }
  return out;
}

std::string Text(const JValue& o, const char* name) {
  auto it = o.find(name);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool ModelOption(const JValue& o) {
  std::string category = Text(o, "category");
  return category == "model" || (category.empty() && Text(o, "id") == "model");
}

const JValue* Models(const JValue& answer) {
  if (!answer.is_object()) return nullptr;
  auto it = answer.find("models");
  return it != answer.end() && it->is_object() ? &*it : nullptr;
}

// The first `n` characters (code points) of `s`.
std::string FirstRunes(std::string_view s, size_t n) { return std::string(text::PrefixRunes(s, n)); }

std::string TempRoot() {
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? std::string(t) : std::string("/tmp");
}

// A signal between the session task, the handler's mode watch, the run's cancellation and
// follow: one lock, one condition.
struct Wake {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<TaskResult> result;
  bool left = false;
  bool stopped = false;
  std::string session;  // published once session/new answered

  void Set(const std::function<void()>& change) {
    {
      std::lock_guard<std::mutex> lock(mu);
      change();
    }
    cv.notify_all();
  }
};

class ACPSession : public Session {
 public:
  std::string skill;
  std::string prompt;
  std::string project;
  std::vector<acp::MCPServer> servers;
  std::shared_ptr<ACPHandler> h;
  AgentSetup setup;
  std::string model;
  std::string npx;
  std::function<void(record::store::Event)> note;
  processes::Cmd cmd;
  std::shared_ptr<processes::Tree> tree = std::make_shared<processes::Tree>();
  int stdinFd = -1;
  int stdoutFd = -1;
  std::shared_ptr<processes::Tail> stderrTail = std::make_shared<processes::Tail>();
  std::string tmp;
  std::function<void(const std::string&)> logf;

  ~ACPSession() override {
    if (!followed_) {
      // Dropped without being followed: nothing of the agent may outlive the session.
      kill();
      tree->End();
      if (cmd.Pid() > 0) (void)cmd.Wait();
      tree->Close();
    }
    for (int fd : {stdinFd, stdoutFd}) {
      if (fd >= 0) ::close(fd);
    }
    removeTmp();
  }

  Ending follow(const Context& ctx,
                const std::function<void(const std::vector<std::string>&)>& output) override {
    followed_ = true;
    auto wake = std::make_shared<Wake>();
    // The handler writes somewhere before the connection can deliver anything to it.
    h->out = output;
    h->onLeave = [wake] { wake->Set([&] { wake->left = true; }); };
    conn_ = acp::newConn(stdoutFd, stdinFd, *h, acp::kMaxLine, logf);
    stdoutFd = stdinFd = -1;

    // The task is not bound to the run's cancellation: stopping it is follow's business.
    std::thread task([this, wake] {
      TaskResult r = run(wake);
      wake->Set([&] { wake->result = std::move(r); });
    });
    Context::Registration watch = ctx.OnDone([wake] { wake->Set([&] { wake->stopped = true; }); });

    bool stopping = false;
    {
      std::unique_lock<std::mutex> lock(wake->mu);
      wake->cv.wait(lock, [&] { return wake->result || wake->left || wake->stopped; });
      if (!wake->result) {
        stopping = true;
        std::string id = wake->session;
        lock.unlock();
        if (!id.empty()) (void)conn_->Cancel(id);
        lock.lock();
        if (!wake->cv.wait_for(lock, kStopWait, [&] { return wake->result.has_value(); })) {
          lock.unlock();
          kill();
          (void)conn_->Close();
          lock.lock();
          wake->cv.wait(lock, [&] { return wake->result.has_value(); });
        }
      }
    }
    task.join();
    watch = Context::Registration();

    h->flush();
    end();
    if (stopping || ctx.Done()) tree->End();
    tree->Close();

    TaskResult result;
    {
      std::lock_guard<std::mutex> lock(wake->mu);
      result = *wake->result;
    }
    Ending e = endingOf(ctx, result);
    if (std::string left = h->leftMode(); !left.empty() && !ctx.Done()) {
      e.state = "failed";
      e.outcome = "failed";
      e.reason = Sprintf(
          "the agent left the %s mode for %s, in which it does not ask before every call, so the run was "
          "stopped",
          setup.mode, left);
    }
    e.usage = h->usage();
    e.transcript = h->transcript();
    h->out = nullptr;
    return e;
  }

  void remove() override { removeTmp(); }

 private:
  TaskResult run(const std::shared_ptr<Wake>& wake) {
    const Context bg = Context::Background();
    acp::InitializeResult init;
    if (auto r = conn_->Initialize(bg, &init); !r.ok()) {
      // An adapter npx could not fetch ends before it reads: the connection closes, or the
      // first write finds its input gone.
      if (!npx.empty() && (Is(r.error(), acp::kErrClosed) || ErrnoOf(r.error()) == EPIPE)) {
        return {"", Errorf("the adapter %s could not be downloaded or started through npx", npx)};
      }
      return {"", Errorf("initialize: %w", r.error())};
    }
    std::string raw;
    auto id = conn_->NewSession(bg, project, servers, setup.meta, &raw);
    if (!id.ok()) return {"", Errorf("new session: %w", id.error())};
    wake->Set([&] { wake->session = *id; });
    if (auto r = setUp(bg, *id, raw); !r.ok()) return {"", r.error()};
    std::string answer;
    auto stop = conn_->Prompt(bg, *id, prompt, &answer);
    h->answered(stop.ok() ? answer : std::string());
    if (!stop.ok()) return {"", stop.error()};
    return {*stop, std::nullopt};
  }

  Result<void> setUp(const Context& ctx, const std::string& id, const std::string& answer) {
    for (const auto& [option, value] : setup.config) {
      if (!offersOption(answer, option)) continue;
      if (auto r = conn_->SetConfigOption(ctx, id, option, value); !r.ok()) {
        return Errorf("the agent did not set its %s option to %s: %w", option, value, r.error());
      }
    }
    if (!setup.mode.empty()) {
      if (auto r = conn_->SetMode(ctx, id, setup.mode); !r.ok()) {
        return Errorf("the agent did not take the %s mode, in which it asks before every call: %w", setup.mode,
                      r.error());
      }
    }
    h->setModel(currentModel(answer));
    if (model.empty()) return Ok();
    auto [option, hasModels] = modelChoice(answer);
    Result<void> taken = Ok();
    if (!option.empty()) {
      auto r = conn_->SetConfigOption(ctx, id, option, model);
      if (!r.ok()) taken = r.error();
    } else if (hasModels) {
      taken = conn_->SetModel(ctx, id, model);
    } else {
      const std::string why = "the agent offers no model choice over ACP, so it ran on its own default model";
      h->send({Sprintf("model %s not applied: %s", model, why)});
      if (note) {
        record::store::Event e;
        e.kind = "model";
        e.what = model;
        e.note = why;
        note(std::move(e));
      }
      return Ok();
    }
    if (!taken.ok()) return Errorf("the agent did not take the model %s that ask.model names: %w", model, taken.error());
    h->setModel(model);
    if (note) {
      record::store::Event e;
      e.kind = "model";
      e.what = model;
      note(std::move(e));
    }
    return Ok();
  }

  // Closes the connection and the agent's input, waits for the agent (killing it when it has
  // not exited within 5 seconds) and for every thread of the connection, and removes the
  // temporary folder.
  void end() {
    (void)conn_->Close();
    auto [timer, stopTimer] = WithTimeout(Context::Background(), kStopWait);
    Context::Registration killer = timer.OnDone([this] { kill(); });
    if (cmd.Pid() > 0) (void)cmd.Wait();
    (void)conn_->Wait();
    conn_.reset();
    removeTmp();
    killer = Context::Registration();
    stopTimer();
  }

  void kill() {
    if (cmd.Pid() > 0) tree->Kill();
  }

  Ending endingOf(const Context& ctx, const TaskResult& r) const {
    if (ctx.Done()) return stopped(ctx);
    Ending e;
    e.state = "failed";
    e.outcome = "failed";
    if (r.err) {
      e.reason = r.err->message();
      std::string tail = std::string(text::TrimSpace(stderrTail->String()));
      if (!tail.empty()) e.reason += ": " + std::string(lastRunes(tail, 400));
      return e;
    }
    static const std::map<std::string, std::pair<std::string, std::string>> kStops = {
        {"cancelled", {"the agent cancelled the run", "stopped"}},
        {"refusal", {"the agent refused the request", "failed"}},
        {"max_tokens", {"the agent ran out of tokens", "failed"}},
        {"max_turn_requests", {"the agent reached its limit of model requests in one turn", "failed"}},
    };
    if (r.stop == "end_turn") {
      e.state = "done";
      e.outcome = "ok";
    } else if (auto it = kStops.find(r.stop); it != kStops.end()) {
      e.reason = it->second.first;
      e.outcome = it->second.second;
    } else {
      e.reason = Sprintf("the agent ended with %q", r.stop);
    }
    return e;
  }

  void removeTmp() {
    if (tmp.empty()) return;
    (void)fsutil::RemoveAllNoFollow(tmp);
    tmp.clear();
  }

  bool followed_ = false;
  std::unique_ptr<acp::Conn> conn_;
};

}  // namespace

Result<std::string> commandPrompt(const SessionInput& in) {
  std::string_view name = in.skill;
  if (name.substr(0, 5) == "vexa:") name.remove_prefix(5);
  if (!commandName(name)) return Errorf("/%s is not an vexa command name", in.skill);
  const std::string file = in.l.plugin + "/commands/" + std::string(name) + ".md";
  std::string body;
  {
    auto opened = ReadCommand(in.l.plugin, std::string(name));
    if (!opened.ok()) {
      if (opened.error().message() == "too long") {
        return Errorf("the vexa plugin's command for /%s cannot be read within %d bytes", in.skill,
                      kMaxCommandBytes);
      }
      return Errorf("the vexa plugin has no command for /%s (%s): %w", in.skill, file, opened.error());
    }
    body = Replace(std::move(*opened), "\r\n", "\n");
  }
  if (body.rfind("---\n", 0) == 0) {
    if (size_t end = body.find("\n---\n", 4); end != std::string::npos) body.erase(0, end + 5);
  }
  std::string request(text::TrimSpace(in.description));
  const bool placeholder = body.find("$ARGUMENTS") != std::string::npos;
  body = Replace(std::move(body), "$ARGUMENTS", request);

  std::string prompt = Sprintf("You are running the vexa command %s as a console run in the project folder. ", name);
  if (in.ir) prompt += Sprintf("It is the %s station of idea %s, run %s. ", in.ir->station, in.ir->idea, in.ir->run);
  prompt += "Follow the command below, using the vexa tools it names.\n";
  if (!request.empty() && !placeholder) prompt += "\nRequest: " + request + "\n";
  prompt += "\n" + std::string(text::TrimSpace(body)) + "\n";
  return prompt;
}

Result<std::vector<acp::MCPServer>> mcpServers(const std::string& server, const std::vector<std::string>& env) {
  const Error notCommand("the vexa MCP server in the plugin is not a command, which ACP agents start it with");
  JValue v = JValue::parse(server, nullptr, false);
  if (!v.is_object()) return notCommand;
  acp::MCPServer s;
  s.Name = "vexa";
  auto command = v.find("command");
  if (command == v.end() || !command->is_string() || command->get<std::string>().empty()) return notCommand;
  s.Command = command->get<std::string>();
  std::map<std::string, std::string> vars;
  if (auto args = v.find("args"); args != v.end() && !args->is_null()) {
    if (!args->is_array()) return notCommand;
    for (const auto& a : *args) {
      if (!a.is_string()) return notCommand;
      s.Args.push_back(a.get<std::string>());
    }
  }
  if (auto e = v.find("env"); e != v.end() && !e->is_null()) {
    if (!e->is_object()) return notCommand;
    for (const auto& [k, val] : e->items()) {
      if (!val.is_string()) return notCommand;
      vars[k] = val.get<std::string>();
    }
  }
  // Only the console's run variables reach the server from the run's environment; they win
  // over what the plugin says.
  static const std::vector<std::string> kRunVars = {"VEXA_CONSOLE_STARTED", "VEXA_RUN_ID", "VEXA_RUN_SERVICE",
                                                    "VEXA_GATEWAY_HEADERS"};
  for (const auto& entry : env) {
    size_t eq = entry.find('=');
    std::string name = entry.substr(0, eq);
    if (std::find(kRunVars.begin(), kRunVars.end(), name) == kRunVars.end()) continue;
    vars[name] = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
  }
  for (const auto& [k, val] : vars) s.Env.push_back({k, val});
  return std::vector<acp::MCPServer>{std::move(s)};
}

bool commandName(std::string_view name) {
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

Result<void> writeNew(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return SysError(errno, "open", path);
  Result<void> written = Ok();
  while (written.ok() && !content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      written = SysError(errno, "write", path);
    } else {
      content.remove_prefix(static_cast<size_t>(n));
    }
  }
  if (::close(fd) != 0 && written.ok()) written = SysError(errno, "close", path);
  return written;
}

bool offersOption(std::string_view answer, const std::string& id) {
  for (const auto& o : ConfigOptions(answer)) {
    if (Text(o, "id") == id) return true;
  }
  return false;
}

std::pair<std::string, bool> modelChoice(std::string_view answer) {
  for (const auto& o : ConfigOptions(answer)) {
    if (ModelOption(o)) return {Text(o, "id"), false};
  }
  JValue v = JValue::parse(answer, nullptr, false);
  return {"", Models(v) != nullptr};
}

std::string currentModel(std::string_view answer) {
  for (const auto& o : ConfigOptions(answer)) {
    if (!ModelOption(o)) continue;
    auto it = o.find("currentValue");
    if (it != o.end() && it->is_string()) return it->get<std::string>();
  }
  JValue v = JValue::parse(answer, nullptr, false);
  if (const JValue* m = Models(v)) return Text(*m, "currentModelId");
  return {};
}

std::string ACPEngine::npxPackage() const {
  return start.via == "npx" && !start.argv.empty() ? start.argv.back() : std::string();
}

bool ACPEngine::ownCommand() const {
  if (start.via == "npx") return true;
  for (const auto& row : knownAgents()) {
    if (row.name == kind && row.command == start.argv) return true;
  }
  return false;
}

Result<std::unique_ptr<Session>> ACPEngine::begin(const Context&, const SessionInput& in) {
  VEXA_TRY(std::string prompt, commandPrompt(in));
  VEXA_TRY(std::vector<acp::MCPServer> servers, mcpServers(in.l.server, in.env));
  VEXA_TRY(Policy policy, newPolicy(in.project, in.l.plugin, in.skill, in.ir != nullptr, in.l.rules, in.guarded));

  AgentSetup setup = setupOf(kind);
  auto s = std::make_unique<ACPSession>();
  ACPHandler::Recorder recorder;
  std::shared_ptr<record::store::AgentTranscript> transcript;
  if (in.ir) {
    if (in.transcripts) {
      transcript = in.transcripts(in.ir->by.login, prompt, [] { return std::chrono::system_clock::now(); });
    }
    // Failed writes never stop the run: they are only logged.
    auto write = [project = in.project, ir = *in.ir, logf = in.logf](record::store::Event e, bool permission) {
      e.at = std::chrono::system_clock::now();
      e.by = ir.by;
      std::string kindOf = e.kind;
      auto r = record::WriteRunEvent(project, ir.idea, ir.run, ir.seq, ir.station, std::move(e));
      if (r.ok() || !logf) return;
      if (permission) {
        logf(Sprintf("the permission answer for run %s of idea %s was not recorded: %v", ir.run, ir.idea, r.error()));
      } else {
        logf(Sprintf("the %s event of run %s of idea %s was not recorded: %v", kindOf, ir.run, ir.idea, r.error()));
      }
    };
    s->note = [write](record::store::Event e) { write(std::move(e), false); };
    recorder = [write](const std::string& what, const std::string& toolKind, const std::string& verdict,
                       const std::string& rule) {
      record::store::Event e;
      e.kind = "permission";
      e.what = FirstRunes(what, 200);
      e.toolKind = toolKind;
      e.verdict = verdict;
      e.rule = rule;
      write(std::move(e), true);
    };
  }
  s->h = std::make_shared<ACPHandler>(std::move(policy), in.activity, recorder, setup.modes,
                                      !kind.empty() && kind != "claude", setup.usage, transcript);
  s->npx = npxPackage();
  s->skill = in.skill;
  s->prompt = std::move(prompt);
  s->servers = std::move(servers);
  s->project = in.project;
  s->setup = setup;
  s->model = in.l.ask.Model;
  s->logf = in.logf;

  const bool own = ownCommand();
  std::vector<std::string> line = start.argv;
  if (own) line.insert(line.end(), setup.args.begin(), setup.args.end());
  const std::string& program = line.front();
  if (start.via == "npx" || (!setup.policy.empty() && own)) {
    std::string pattern = TempRoot() + "/vexa-acp-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      return Errorf("a folder to start %s in: %w", program, SysError(errno, "mkdtemp", pattern));
    }
    s->tmp = pattern;
  }
  if (!setup.policy.empty() && own) {
    const std::string file = s->tmp + "/policy.toml";
    Result<void> written = writeNew(file, setup.policy);
    if (!written.ok()) return Errorf("the policy %s starts with: %w", program, written.error());
    for (auto& a : line) {
      if (a == "{policy}") a = file;
    }
  }

  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  if (::pipe2(in_, O_CLOEXEC) != 0) return Errorf("%s: %w", program, SysError(errno, "pipe"));
  if (::pipe2(out_, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(in_[0]);
    ::close(in_[1]);
    return Errorf("%s: %w", program, SysError(e, "pipe"));
  }
  s->cmd = processes::Command(Context::Background(), program, std::vector<std::string>(line.begin() + 1, line.end()));
  s->cmd.spec.dir = start.via == "npx" ? s->tmp : in.project;
  s->cmd.spec.env = agentEnv(in.env, setup);
  s->cmd.spec.stdin_ = process::Stdio::Fd(in_[0]);
  s->cmd.spec.stdout_ = process::Stdio::Fd(out_[1]);
  s->cmd.Stderr = s->stderrTail;
  s->cmd.WaitDelay = kStopWait;
  if (in.logf) s->tree->Logf = in.logf;
  auto started = s->tree->Start(s->cmd);
  ::close(in_[0]);
  ::close(out_[1]);
  s->stdinFd = in_[1];
  s->stdoutFd = out_[0];
  if (!started.ok()) return Errorf("%s: %w", program, started.error());
  return std::unique_ptr<Session>(std::move(s));
}

}  // namespace vexa::companion::skills
