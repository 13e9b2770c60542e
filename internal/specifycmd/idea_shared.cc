#include "internal/specifycmd/idea_shared.h"

#include <memory>

#include "internal/base/json_writer.h"
#include "internal/command/env.h"
#include "internal/config/config.h"
#include "internal/record/ideas.h"
#include "internal/record/visits.h"
#include "internal/specifycmd/shared.h"

namespace vexa::specifycmd {

Result<record::store::Person> ideaWho(const command::Env& env, const std::string& root) {
  std::string login = env.conf ? env.conf->GetUserName() : std::string();
  std::optional<record::store::Person> who = record::store::Who(root, login);
  if (!who) return Error("no CLI login and no git user.email: run 'vexa auth login' or set git's user.email");
  return *who;
}

Result<std::string> claimedBy(const std::string& root, std::string_view name) {
  // An empty name would match every idea that names no spec or topic.
  if (name.empty()) return std::string();
  VEXA_TRY(std::vector<record::Idea> ideas, record::ListIdeas(root));
  for (const record::Idea& idea : ideas) {
    if (idea.id == name) return idea.id;
  }
  for (const record::Idea& idea : ideas) {
    if (idea.spec == name || idea.topic == name) return idea.id;
  }
  return std::string();
}

Result<void> printIdeaJSON(std::ostream& out, std::string_view json) {
  json::Writer w(json::Pretty());
  w.Raw(json);
  VEXA_TRY(std::string text, w.Finish());
  out << text << '\n';
  if (!out) return Error("failed to write the output");
  return Ok();
}

cli::Command ideaCommand(std::string use, std::string short_help, int nargs, IdeaRunFunc run) {
  auto dir = std::make_shared<std::string>();
  cli::Command cmd({
      .use = std::move(use),
      .short_help = std::move(short_help),
      .args = cli::ExactArgs(nargs),
      .run = [dir, run = std::move(run)](cli::Command& c, const cli::Args& args) -> Result<void> {
        VEXA_TRY(std::string root, projectRoot(*dir));
        std::string id = args.empty() ? std::string() : args[0];
        std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
        Result<void> r = run(c, root, id, rest);
        if (!r.ok()) return ideaErr(r.error());
        return Ok();
      },
      .silence_usage = true,
  });
  cmd.Flags().String(dir.get(), "dir", "", "project directory (default: current)");
  return cmd;
}

const std::array<IdeaView, 5>& views() {
  static const std::array<IdeaView, 5> table{{
      {"in-motion", [](std::string_view s) { return s != "shipped" && s != "dropped"; }},
      {"needs", [](std::string_view s) { return s == "needs"; }},
      {"running", [](std::string_view s) { return s == "running"; }},
      {"with", [](std::string_view s) { return s == "with"; }},
      {"shipped", [](std::string_view s) { return s == "shipped"; }},
  }};
  return table;
}

const IdeaView* findView(std::string_view name) {
  for (const IdeaView& v : views()) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

std::string runHead(const record::Run& run) {
  if (!run.gitUnavailable.empty()) return run.gitUnavailable;
  if (!run.commitStart.empty()) return run.commitStart;
  return "-";
}

}  // namespace vexa::specifycmd
