// The shared test tree and runner.
#include "internal/cli/tests/fixture.h"

namespace vexa::cli::testing {

namespace {

std::string Joined(const Command& c, const Args& args) {
  std::string s = c.CommandPath();
  for (const auto& a : args) s += " " + a;
  return s;
}

RunFunc Step(std::shared_ptr<Trace> t, std::string name) {
  return [t, name](Command& c, const Args& args) -> Result<void> {
    t->steps.push_back(name + ":" + Joined(c, args));
    return Ok();
  };
}

}  // namespace

Command BuildTree(std::shared_ptr<Trace> t) {
  Command root({
      .use = "vexa",
      .short_help = "Vexa control",
      .long_help = "Welcome to the Vexa CLI.",
      .persistent_pre_run = Step(t, "pre"),
      .run = [t](Command& c, const Args& args) -> Result<void> {
        t->steps.push_back("run:" + Joined(c, args));
        if (c.GetBool("version")) c.OutOrStdout() << "3.0.87\n";
        return Ok();
      },
      .silence_usage = true,
  });
  FlagSet& g = root.PersistentFlags();
  g.String(nullptr, "host", "", "hostname[:port] of the Vexa management server").Short('H').Hidden();
  g.Duration(nullptr, "timeout", std::chrono::seconds(10), "client command timeout");
  g.String(nullptr, "config", "~/.vexa/config.yaml", "location of config file");
  g.String(nullptr, "output", "text", "set output format").Short('o');
  g.Bool(nullptr, "quiet", false, "set quiet output").Short('q');
  g.Bool(nullptr, "verbose", false, "set verbose output");
  g.Bool(nullptr, "disable-prompt", false,
         "Disable all interactive prompts.\nThis is equivalent to setting VEXA_DISABLE_PROMPTS to true.");
  root.Flags().Bool(nullptr, "version", false, "Print the vexa CLI version").Short('v');

  Command& config = root.AddCommand(Command({.use = "config", .short_help = "Manage configuration"}));
  config.AddCommand(Command({.use = "get-project",
                             .short_help = "Print the current project",
                             .args = NoArgs(),
                             .run = Step(t, "run")}));
  config.AddCommand(Command({.use = "set KEY VALUE",
                             .short_help = "Set a configuration value",
                             .args = ExactArgs(2),
                             .run = Step(t, "run")}));

  Command& projects = root.AddCommand(Command({
      .use = "projects",
      .aliases = {"project"},
      .short_help = "Manage projects",
      .example = "  vexa projects list\n  vexa projects get my-project",
  }));
  Command list({.use = "list",
                .aliases = {"ls"},
                .short_help = "List projects",
                .args = NoArgs(),
                .run = [t](Command& c, const Args& args) -> Result<void> {
                  t->steps.push_back("run:" + Joined(c, args));
                  t->output = c.GetString("output");
                  t->timeout = c.GetDuration("timeout");
                  t->called_as = c.CalledAs();
                  return Ok();
                }});
  list.Flags().Bool(&t->all, "all", false, "list projects of every organization").Short('a');
  list.Flags().Int(&t->limit, "limit", 10, "at most this many `rows`").Short('l');
  list.Flags().Bool(nullptr, "wide", false, "more columns").Short('w');
  projects.AddCommand(std::move(list));
  Command get({.use = "get PROJECT",
               .short_help = "Show a project",
               .args = ExactArgs(1),
               .run = Step(t, "run"),
               .valid_args_function = [](Command&, const Args& args, const std::string&) {
                 Completions c;
                 if (args.empty()) c.items = {"proj-a\tfirst project", "proj-b\tsecond project"};
                 c.directive = kShellCompDirectiveNoFileComp;
                 return c;
               }});
  projects.AddCommand(std::move(get));
  Command create({.use = "new",
                  .short_help = "Create a project",
                  .args = NoArgs(),
                  .pre_run = Step(t, "prerun"),
                  .run = Step(t, "run")});
  create.Flags().String(nullptr, "name", "", "project name").Required();
  create.Flags().String(nullptr, "region", "", "region").Required()
      .Complete([](Command&, const Args&, const std::string&) {
        return Completions{{"aws-us-east-2", "gcp-us-east1"}, kShellCompDirectiveNoFileComp};
      });
  create.Flags().StringToString(&t->labels, "labels", {}, "labels as key=value");
  create.Flags().StringArray(&t->tags, "tag", {}, "a tag, repeatable");
  create.Flags().StringSlice(&t->regions, "regions", {"eu"}, "regions, comma-separated");
  create.Flags().String(nullptr, "descriptor", "", "descriptor file").FileExtensions({"yaml", "yml"});
  projects.AddCommand(std::move(create));

  Command& services = root.AddCommand(Command({
      .use = "services",
      .aliases = {"service", "svc"},
      .short_help = "Manage services",
      .persistent_pre_run = Step(t, "services-pre"),
  }));
  services.PersistentFlags().String(nullptr, "project", "", "project to use").Short('p');
  services.AddCommand(Command({.use = "get SERVICE [INSTANCE]",
                               .short_help = "Show a service",
                               .args = MaximumNArgs(2),
                               .run = [t](Command& c, const Args& args) -> Result<void> {
                                 t->steps.push_back("run:" + Joined(c, args));
                                 t->called_as = c.CalledAs();
                                 return Ok();
                               }}));
  services.AddCommand(Command({.use = "list-stores",
                               .short_help = "List stores",
                               .run = Step(t, "run"),
                               .deprecated = "use 'stores list' instead."}));
  services.AddCommand(Command({.use = "internals",
                               .short_help = "Internal checks",
                               .run = Step(t, "run"),
                               .hidden = true}));
  services.AddCommand(Command({.use = "fail",
                               .short_help = "Always fails",
                               .run = [](Command&, const Args&) -> Result<void> {
                                 return Error("boom");
                               }}));

  Command logs({.use = "logs [SERVICE] [INSTANCE]",
                .short_help = "Show logs",
                .args = RangeArgs(1, 2),
                .run = Step(t, "run")});
  root.AddCommand(std::move(logs));

  Command completion({.use = "completion",
                      .short_help = "Generate shell completion scripts",
                      .run = Step(t, "run")});
  completion.Flags().String(nullptr, "shell", "", "").Deprecated(
      "for more information, please visit the change notification page in the documentation.");
  root.AddCommand(std::move(completion));

  root.AddCommand(Command({.use = "environment", .short_help = "Environment variables"}));
  return root;
}

RunResult RunLine(const std::vector<std::string>& args) {
  RunResult r;
  r.trace = std::make_shared<Trace>();
  Command root = BuildTree(r.trace);
  std::ostringstream out, err;
  root.SetOut(out);
  root.SetErr(err);
  root.SetArgs(args);
  Command::Outcome o = root.ExecuteC();
  r.code = o.result.ok() ? 0 : 1;
  r.out = out.str();
  r.err = err.str();
  r.command = o.command->CommandPath();
  if (!o.result.ok()) r.error = o.result.error().message();
  return r;
}

std::string Visible(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '|';
    out += c;
  }
  return out;
}

}  // namespace vexa::cli::testing
