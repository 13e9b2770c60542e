#include "internal/companion/skills/claude.h"

#include <unistd.h>

#include <mutex>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/companion/processes/command.h"
#include "internal/companion/processes/manager.h"
#include "internal/companion/skills/activity.h"
#include "internal/companion/skills/cmdline.h"
#include "internal/companion/skills/stream_detail.h"

namespace vexa::companion::skills {
namespace {

// One running Claude Code process.
class ClaudeSession : public Session {
 public:
  std::string skill;
  processes::Cmd cmd;
  std::shared_ptr<processes::Tree> tree = std::make_shared<processes::Tree>();
  std::shared_ptr<processes::Tail> stderrTail = std::make_shared<processes::Tail>();
  std::shared_ptr<LineWriter> stdoutLines;
  std::vector<std::string> files;
  std::shared_ptr<record::store::AgentTranscript> transcript;
  std::shared_ptr<RunActivity> activity;

  // What the stream told, written by the output thread and read once it is done.
  std::mutex mu;
  std::function<void(const std::vector<std::string>&)> output;
  std::string model;
  std::optional<std::vector<std::string>> commands;
  std::optional<std::string> resultLine;
  std::optional<Frame> result;
  bool followed = false;

  // A session dropped without being followed still ends its process tree and its output
  // thread before the state they use goes.
  ~ClaudeSession() override {
    if (!followed && cmd.Pid() > 0) {
      tree->End();
      (void)cmd.Wait();
      tree->Close();
    }
    remove();
  }

  void Line(std::string_view line) {
    if (activity) activity->claude(line);
    std::optional<Frame> frame = parseStreamLine(line);
    if (!frame) return;
    if (transcript) transcript->ClaudeCodeLine(line);
    auto type = frame->find("type");
    std::string t = type != frame->end() && type->is_string() ? type->get<std::string>() : "";
    std::function<void(const std::vector<std::string>&)> out;
    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (t == "system") {
        auto sub = frame->find("subtype");
        if (sub != frame->end() && sub->is_string() && sub->get<std::string>() == "init") {
          auto m = frame->find("model");
          if (m != frame->end() && m->is_string()) model = m->get<std::string>();
          commands = initCommands(*frame);
        }
      } else if (t == "assistant") {
        lines = assistantLines(*frame);
        out = output;
      } else if (t == "result") {
        resultLine = std::string(line);
        result = std::move(*frame);
      }
    }
    if (out && !lines.empty()) out(lines);
  }

  Ending follow(const Context& ctx,
                const std::function<void(const std::vector<std::string>&)>& out) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      output = out;
      followed = true;
    }
    // The wait reads the output until it closes, or for kOutputGrace after Claude Code
    // exited, so that a descendant holding it open never keeps the run going.
    Result<void> waited = cmd.Wait();
    stdoutLines->Finish();
    tree->End();
    tree->Close();

    Ending e;
    std::lock_guard<std::mutex> lock(mu);
    bool isError = result && result->contains("is_error") && (*result)["is_error"].is_boolean() &&
                   (*result)["is_error"].get<bool>();
    if (result && !isError && waited.ok()) {
      if (commands && std::find(commands->begin(), commands->end(), skill) == commands->end()) {
        e = Failed(Sprintf("the agent has no /%s command, so the run did nothing: the vexa plugin "
                           "it loaded does not provide it; update the plugin",
                           skill));
      } else {
        e.state = "done";
        e.outcome = "ok";
      }
    } else if (ctx.Done()) {
      e = stopped(ctx);
    } else {
      std::string reason;
      if (result && result->contains("result") && !(*result)["result"].is_null()) {
        const Frame& r = (*result)["result"];
        reason = r.is_string() ? r.get<std::string>() : r.dump();
      } else {
        std::string tail = stderrTail->String();
        reason = std::string(text::TrimSpace(lastRunes(tail, 400)));
        if (reason.empty()) {
          int code = 0;
          if (!waited.ok()) {
            const process::ExitStatus* st = processes::ExitStatusOf(waited.error());
            code = st != nullptr && st->signal == 0 ? st->code : -1;
          }
          reason = Sprintf("claude exited %d", code);
        }
      }
      e = Failed(reason);
    }
    e.usage = claudeCodeUsage(resultLine, model);
    e.transcript = transcript;
    output = nullptr;
    remove();
    return e;
  }

  void remove() override {
    for (const auto& f : files) ::unlink(f.c_str());
  }

  static Ending Failed(std::string reason) {
    Ending e;
    e.state = "failed";
    e.outcome = "failed";
    e.reason = std::move(reason);
    return e;
  }
};

}  // namespace

// The last `n` characters of `s`.
std::string_view lastRunes(std::string_view s, size_t n) {
  size_t count = text::RuneCount(s);
  if (count <= n) return s;
  size_t skip = count - n;
  size_t i = 0;
  while (skip > 0 && i < s.size()) {
    i += std::max<size_t>(1, text::DecodeRune(s.substr(i)).size);
    --skip;
  }
  return s.substr(i);
}

std::string claudePrompt(std::string_view skill, std::string_view description) {
  std::string prompt = "/" + std::string(skill);
  std::string_view d = text::TrimSpace(description);
  if (!d.empty()) prompt += " " + std::string(d);
  return prompt;
}

Reach ClaudeCodeEngine::reach() const {
  return {"", "Claude Code runs a console run as one prompt and takes no question until the run ends",
          "Claude Code cannot stop one sub-agent of a run; stopping the run stops all of them"};
}

Result<std::unique_ptr<Session>> ClaudeCodeEngine::begin(const Context& ctx,
                                                         const SessionInput& in) {
  const Launch& l = in.l;
  json::Writer w;
  w.BeginObject().Key("mcpServers").BeginObject().Key("vexa");
  if (l.server.empty()) {
    w.Null();
  } else {
    w.Raw(l.server);
  }
  w.EndObject().EndObject();
  auto mcpJSON = w.Finish();
  if (!mcpJSON.ok()) return Errorf("MCP configuration: %w", mcpJSON.error());
  auto mcp = writeTempJSON("vexa-skill-mcp-*.json", *mcpJSON);
  if (!mcp.ok()) return Errorf("MCP configuration: %w", mcp.error());
  auto settings = Settings(l.user, l.rules);
  if (!settings.ok()) {
    ::unlink(mcp->c_str());
    return Errorf("settings: %w", settings.error());
  }

  auto s = std::make_unique<ClaudeSession>();
  s->files = {*mcp, *settings};
  s->skill = std::string(!in.skill.empty() && in.skill.front() == '/' ? in.skill.substr(1) : in.skill);
  s->activity = in.activity;
  std::string prompt = claudePrompt(s->skill, in.description);
  if (in.ir && in.transcripts) {
    s->transcript = in.transcripts(in.ir->by.login, prompt,
                                   [] { return std::chrono::system_clock::now(); });
  }
  std::vector<std::string> args =
      skillArgs(l.ask.Model, l.plugin, in.ir != nullptr, *mcp, s->skill, l.subagents);
  args.push_back("--settings");
  args.push_back(*settings);

  s->cmd = processes::Command(ctx, l.ask.Claude, std::move(args));
  s->cmd.spec.dir = in.project;
  s->cmd.spec.env = in.env;
  s->cmd.Stdin = prompt;
  s->cmd.Stderr = s->stderrTail;
  ClaudeSession* raw = s.get();
  s->stdoutLines = std::make_shared<LineWriter>([raw](std::string_view line) { raw->Line(line); });
  s->cmd.Stdout = s->stdoutLines;
  s->cmd.WaitDelay = kOutputGrace;
  std::weak_ptr<processes::Tree> tree = s->tree;
  s->cmd.Cancel = [tree](int) {
    if (auto t = tree.lock()) t->End();
  };
  if (in.logf) s->tree->Logf = in.logf;
  if (auto started = s->tree->Start(s->cmd); !started.ok()) {
    s->remove();
    return Errorf("claude: %w", started.error());
  }
  return std::unique_ptr<Session>(std::move(s));
}

}  // namespace vexa::companion::skills
