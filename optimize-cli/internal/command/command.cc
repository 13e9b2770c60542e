#include "optimize-cli/internal/command/command.h"

#include <cstdlib>
#include <iostream>

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/optimizeenv/optimizeenv.h"
#include "optimize-cli/internal/retry/retry.h"
#include "optimize-cli/term/term.h"

namespace vexa::optimize::command {

namespace {

const char* KindName(OptionKind k) {
  switch (k) {
    case OptionKind::kBool: return "bool";
    case OptionKind::kDuration: return "duration";
    default: return "string";
  }
}

Result<void> ReadableAs(OptionKind kind, const std::string& text) {
  if (kind == OptionKind::kBool) {
    if (text == "true" || text == "false" || text == "1" || text == "0" || text == "t" ||
        text == "f" || text == "T" || text == "F" || text == "TRUE" || text == "FALSE" ||
        text == "True" || text == "False") {
      return {};
    }
    return Errorf("strconv.ParseBool: parsing %q: invalid syntax", text);
  }
  if (kind == OptionKind::kDuration) {
    VEXA_TRY(auto d, ParseDuration(text));
    (void)d;
  }
  return {};
}

bool Delimiter(char c, bool before) {
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return true;
  if (c == '`' || c == '"' || c == '\'') return true;
  return before ? c == '(' : c == ')';
}

struct NamedDetail : ErrorDetail {};

// The groups whose commands arrive with later parts of the tree: listed with their help.
struct Pending {
  const char* use;
  std::vector<std::string> aliases;
  const char* short_help;
  bool hidden = false;
  const char* long_help = "";
  cli::ArgsCheck args = nullptr;
};

cli::Command PendingOf(const Pending& p) {
  return cli::PendingGroup({.use = p.use,
                            .aliases = p.aliases,
                            .short_help = p.short_help,
                            .long_help = p.long_help,
                            .args = p.args,
                            .hidden = p.hidden});
}

cli::Command NewTrainingCmd() {
  cli::Command training({
      .use = "training",
      .short_help = "Base models, training projects, runs, snapshots, comparisons, pipelines, "
                    "evaluations, distillations, endpoints and their data",
      .long_help =
          "Train and try models on the training service.\n\n"
          "Base models are what a run starts from: list the ones this deployment allows and "
          "select one to use.\n\n"
          "Runs train a base model on a dataset; evaluations score a model, distillations teach "
          "a smaller one, pipelines chain these steps, and endpoints serve a model to try it by "
          "hand.\n\n"
          "A run keeps snapshots; a child run starts from one with `vexa-optimize training runs "
          "branch`, and comparisons set a source snapshot against the branch models.\n\n"
          "Sessions are raw conversation corpora; curations judge them into a training dataset, "
          "and `vexa-optimize training datasets analyze` measures a dataset under a base "
          "model.\n\n"
          "`capacity` reports what holds the GPU pools, and `info` the trainer's configuration "
          "and build.",
      .keep_children_order = true,
  });
  const Pending children[] = {
      {"base-models", {"base-model"}, "See which base models this deployment allows, and select one to use"},
      {"catalog", {}, "Read or apply the deployment's base model catalog"},
      {"projects", {"project"}, "Manage training projects"},
      {"runs", {"run"}, "Manage training runs, snapshots and child runs"},
      {"snapshots", {"snapshot"}, "Inspect snapshots and candidate registration"},
      {"comparisons", {"comparison"}, "Compare a source snapshot with selected branch models"},
      {"pipelines", {"pipeline"}, "Manage training pipelines"},
      {"evaluations", {"evaluation"}, "Manage model evaluations"},
      {"distillations", {"distillation"}, "Manage distillations"},
      {"endpoints", {"endpoint"}, "Serve a base model or a candidate to try it by hand"},
      {"adapters", {"adapter"}, "Import a LoRA adapter trained elsewhere, so an endpoint can serve it"},
      {"models", {}, "Import a merged model trained elsewhere, so a PelmoModel can serve it"},
      {"datasets", {"dataset"}, "Measure a registered dataset under a base model, and read its rows"},
      {"sessions", {"session"}, "Raw conversation corpora"},
      {"curations", {"curation"}, "Judge raw sessions into a training dataset"},
      {"capacity", {}, "Report what holds the GPU pools"},
      {"info", {}, "Report the trainer's configuration and build", false,
       "Report which backend the training service came up on, the build that answers, how far "
       "the service's startup got in each of its processes, and which runtime releases are in "
       "use.\n\n"
       "Check it before a run spends anything: it succeeds only when the service answered, its "
       "startup is complete and every instance's report could be read, so a readiness loop can "
       "wait on it."},
  };
  for (const auto& c : children) training.AddCommand(PendingOf(c));
  return training;
}

// The hidden `datasets` group repeats `registry datasets`: before each of its run steps the user
// is told the command to run instead.
void RedirectsToRegistry(cli::Command& cmd, const std::shared_ptr<Env>& env) {
  auto note = [env](cli::Command& c, const cli::Args& args) {
    std::string line = c.CommandPath();
    const std::string root = env->Invoked();
    if (line.rfind(root + " ", 0) == 0) line = root + " registry" + line.substr(root.size());
    for (const auto& a : args) line += " " + a;
    c.ErrOrStderr() << Sprintf("`datasets` is `registry datasets`: run %q", line) << "\n";
  };
  // A group still waiting for its commands stops in its own pre-run, before the run step.
  if (cli::RunFunc pre = cmd.persistent_pre_run) {
    cmd.persistent_pre_run = [pre, note](cli::Command& c, const cli::Args& args) {
      note(c, args);
      return pre(c, args);
    };
    return;  // it runs before every command below as well
  }
  if (cli::RunFunc own = cmd.run) {
    cmd.run = [own, note](cli::Command& c, const cli::Args& args) {
      note(c, args);
      return own(c, args);
    };
  }
  for (cli::Command* child : cmd.InsertionOrder()) RedirectsToRegistry(*child, env);
}

// Every run step of the subtree first builds the environment for its command, and its error
// names the invoked command.
void RunsWithEnv(cli::Command& cmd, const std::shared_ptr<Env>& env) {
  if (cmd.run && !cmd.persistent_pre_run) {
    cli::RunFunc own = cmd.run;
    cmd.run = [own, env](cli::Command& c, const cli::Args& args) -> Result<void> {
      VEXA_CHECK(env->Ensure(c));
      auto r = own(c, args);
      if (!r.ok()) return NamedError(r.error(), env->Invoked());
      return r;
    };
  }
  for (cli::Command* child : cmd.InsertionOrder()) RunsWithEnv(*child, env);
}

void NameCommandText(cli::Command& cmd, const std::string& path) {
  if (path == kStandaloneName) return;
  cmd.long_help = Named(cmd.long_help, path);
  cmd.example = Named(cmd.example, path);
}

void NameTree(cli::Command& cmd, const std::string& path) {
  NameCommandText(cmd, path);
  for (cli::Command* child : cmd.InsertionOrder()) NameTree(*child, path);
}

}  // namespace

std::vector<Option> Options() {
  return {
      {"output", "o", "Output format: text, wide (more detail where a command has it), json, or json-compact", "text", OptionKind::kString, true},
      {"quiet", "q", "Suppress informational output, for use in scripts", "false", OptionKind::kBool, true},
      {"timeout", "", "Client command timeout", "30s", OptionKind::kDuration, true},
      {"disable-prompt", "", "Disable all interactive prompts, as VEXA_DISABLE_PROMPTS=true does", "false", OptionKind::kBool, true},
      {"page-mode", "", "How a list is paged: auto, paged or buffered. Any other value reads as auto", "auto", OptionKind::kString, true},
      {"region", "", "Region to use if the project has more than one region", "", OptionKind::kString, true},
      {"context", "", "vexa CLI context whose login is used (default the current context, or VEXA_CONTEXT)", "", OptionKind::kString, true},
      {"force", "", "Skip the confirmation prompt", "false", OptionKind::kBool, false},
      {"trainer-url", "", "Trainer service URL (default TRAINER_URL, then VEXA_OPTIMIZE_URL, then a local dev-mode service, then http://localhost:9001)", "", OptionKind::kString, false},
      {"json", "", "Output JSON with only these fields; --json= lists the fields a command offers", "", OptionKind::kString, false},
      {"jq", "", "Filter the JSON output with a jq expression", "", OptionKind::kString, false},
      {"no-color", "", "Print without color or a redrawn progress line, as NO_COLOR does", "false", OptionKind::kBool, false},
  };
}

cli::Flag* Values::Find(std::string_view name) const {
  auto it = flags_.find(name);
  return it == flags_.end() ? nullptr : it->second;
}

std::string Values::String(std::string_view name) const {
  cli::Flag* f = Find(name);
  return f == nullptr ? "" : f->value().String();
}

bool Values::Bool(std::string_view name) const {
  std::string t = String(name);
  return t == "true" || t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "True";
}

bool Values::Changed(std::string_view name) const {
  cli::Flag* f = Find(name);
  return f != nullptr && f->changed();
}

std::chrono::nanoseconds Values::Duration(std::string_view name) const {
  auto d = ParseDuration(String(name));
  return d.ok() ? d.value() : std::chrono::nanoseconds(0);
}

Result<std::shared_ptr<Values>> Register(cli::FlagSet& own, cli::FlagSet* host) {
  std::map<std::string, cli::Flag*, std::less<>> flags;
  for (const Option& o : Options()) {
    if (host != nullptr) {
      if (cli::Flag* f = host->Lookup(o.Name)) {
        if (!o.Shared) {
          return Errorf(
              "the host defines --%s, which this tree owns rather than shares; rename the "
              "host's flag or mark \"%s\" Shared in Options",
              o.Name, o.Name);
        }
        if (auto r = ReadableAs(o.Kind, f->value().String()); !r.ok()) {
          return Errorf("the host's --%s does not read as a %s; %s would read it as the zero "
                        "value: %v",
                        o.Name, KindName(o.Kind), o.Name, r.error().message());
        }
        flags[o.Name] = f;
        continue;
      }
      if (!o.Shorthand.empty()) {
        if (cli::Flag* f = host->ShorthandLookup(o.Shorthand[0])) {
          return Errorf("the host's -%s is --%s, which collides with this tree's --%s -%s",
                        o.Shorthand, f->name(), o.Name, o.Shorthand);
        }
      }
    }
    cli::Flag* made = nullptr;
    switch (o.Kind) {
      case OptionKind::kString: made = &own.String(nullptr, o.Name, o.Default, o.Usage); break;
      case OptionKind::kBool: made = &own.Bool(nullptr, o.Name, o.Default == "true", o.Usage); break;
      case OptionKind::kDuration: {
        auto d = ParseDuration(o.Default);
        if (!d.ok()) return Error("option " + o.Name + " has an unreadable default: " + o.Default);
        made = &own.Duration(nullptr, o.Name, d.value(), o.Usage);
        break;
      }
    }
    if (!o.Shorthand.empty()) made->Short(o.Shorthand[0]);
    flags[o.Name] = made;
  }
  return std::make_shared<Values>(std::move(flags));
}

std::string ServiceName(std::string_view surface) {
  if (surface == "trainer") return "optimize-training";
  if (surface == "registry") return "optimize-registry";
  if (surface == "portfolio") return "portfolio";
  if (surface == "refinery") return "capture-refinery";
  if (surface == "gateway") return "gateway-router";
  if (surface == "eval") return "offline-evaluation";
  return "";
}

std::string Named(std::string_view text, std::string_view invoked) {
  if (invoked == kStandaloneName) return std::string(text);
  std::string out;
  size_t copied = 0;
  // The delimiters belong to a match, so two mentions never share one.
  size_t free_from = 0;
  for (size_t at = text.find(kStandaloneName); at != std::string_view::npos;
       at = text.find(kStandaloneName, at + 1)) {
    const size_t end = at + kStandaloneName.size();
    bool before = at == 0 ? true : (at - 1 >= free_from && Delimiter(text[at - 1], true));
    if (at == 0 && free_from > 0) before = false;
    const bool after = end == text.size() || Delimiter(text[end], false);
    if (!before || !after) continue;
    out.append(text.substr(copied, at - copied));
    out.append(invoked);
    copied = end;
    free_from = end == text.size() ? end : end + 1;
  }
  out.append(text.substr(copied));
  return out;
}

Error NamedError(const Error& err, std::string_view invoked) {
  std::string named = Named(err.message(), invoked);
  if (named == err.message()) return err;
  return Error::Make(std::move(named), &err);
}

void ResolveCommandNames(cli::Command& cmd) { NameTree(cmd, cmd.CommandPath()); }

bool ListingFields(cli::Command& cmd) {
  cli::Flag* f = cmd.LookupFlag("json");
  return f != nullptr && f->changed() && f->value().String().empty();
}

std::vector<std::string> ParseFields(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  for (size_t start = 0; start <= text.size();) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string piece = client::Trimmed(text.substr(start, comma - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    start = comma + 1;
  }
  return out;
}

cli::ArgsCheck ArgsOrFieldList(cli::ArgsCheck check) {
  return [check](cli::Command& cmd, const cli::Args& args) -> Result<void> {
    if (ListingFields(cmd)) return {};
    return check(cmd, args);
  };
}

Result<void> Act(cli::Command& cmd, Env& env, std::string_view service,
                 const std::function<Result<void>()>& mutation) {
  retry::Waiter w = retry::NewAction(retry::Policy{}, std::string(service));
  w.note = [&env](std::string_view note) { env.Print.NoteText(note); };
  return w.Do(cmd.Context(), mutation);
}

Error Declined(std::string_view subject) {
  return Errorf("aborted by user; %s was not changed", subject);
}

std::string Env::Invoked() const { return top == nullptr ? std::string(kStandaloneName) : top->CommandPath(); }

std::chrono::milliseconds Env::Timeout(std::chrono::milliseconds fallback) const {
  if (opts && opts->Changed("timeout")) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(opts->Duration("timeout"));
  }
  return fallback;
}

client::HTTP Env::Transport(std::chrono::milliseconds timeout) const {
  client::HTTP h;
  if (hooks_.http_for) h = hooks_.http_for(timeout);
  // Whatever the host's client does, this tree follows no redirect: HTTP::Do refuses them.
  h.timeout = timeout;
  return h;
}

std::optional<upload::Limits> Env::UploadLimits() const {
  if (opts && opts->Changed("timeout")) return std::nullopt;
  return upload::Limits{};
}

std::shared_ptr<auth::Source> Env::Auth() {
  std::call_once(auth_once_, [this] {
    const std::string context = opts ? opts->String("context") : "";
    if (hooks_.preset_auth) {
      auth_ = context.empty() ? hooks_.preset_auth : hooks_.preset_auth->InContext(context);
    } else if (hooks_.token_expiry) {
      auth_ = auth::Source::FromExpiringFunc(hooks_.token_expiry);
    } else if (hooks_.token) {
      auth_ = auth::Source::FromFunc(hooks_.token);
    }
  });
  return auth_;
}

Result<std::string> Env::SurfaceURL(std::string_view surface) {
  if (surface == "trainer" && opts) {
    if (std::string flag = opts->String("trainer-url"); !flag.empty()) return flag;
  }
  Target t{std::string(surface), opts ? opts->String("region") : ""};
  if (hooks_.address) return hooks_.address(t);
  return optimizeenv::EnvironmentAddress(t.Surface, t.Region);
}

Result<client::Client> Env::ClientFor(std::string_view surface, std::string_view prefix,
                                      std::chrono::milliseconds default_timeout) {
  VEXA_TRY(std::string base, SurfaceURL(surface));
  client::Client c(base, std::string(prefix), Transport(Timeout(default_timeout)), Auth());
  c.Service = ServiceName(surface);
  c.Recorder = hooks_.recorder;
  return c;
}

Result<client::Client> Env::TrainerClient() {
  VEXA_TRY(client::Client c, ClientFor("trainer", "/v1/training", std::chrono::seconds(60)));
  c.Uploads = UploadLimits();
  return c;
}

Result<client::Client> Env::EvalClient() {
  VEXA_TRY(client::Client c, ClientFor("eval", "/v1/evaluation", std::chrono::seconds(30)));
  c.Uploads = UploadLimits();
  return c;
}

Result<client::Client> Env::RegistryClient() {
  return ClientFor("registry", "/v1/registry", std::chrono::seconds(30));
}

Result<client::Client> Env::GatewayClient() {
  return ClientFor("gateway", "/v1/routing", std::chrono::seconds(30));
}

Result<void> Env::Ensure(cli::Command& cmd) {
  std::call_once(ready_, [&] {
    if (auto r = Build(cmd); !r.ok()) ready_err_ = r.error();
  });
  if (ready_err_) return *ready_err_;
  return {};
}

Result<void> Env::Build(cli::Command& cmd) {
  std::ostream& out = cmd.OutOrStdout();
  std::ostream& err = cmd.ErrOrStderr();
  std::istream& in = cmd.InOrStdin();
  VEXA_TRY(printer::Format format, printer::Parse(opts->String("output")));
  const bool no_color = opts->Bool("no-color");
  VEXA_TRY(std::string trainer_url, SurfaceURL("trainer"));
  const auto thirty = std::chrono::milliseconds(std::chrono::seconds(30));
  Trainer.BaseURL = client::TrimBase(trainer_url);
  Trainer.Http = Transport(Timeout(thirty));
  Trainer.Auth = Auth();
  Trainer.Recorder = hooks_.recorder;
  Trainer.Uploads = UploadLimits();
  if (auto reg = SurfaceURL("registry"); reg.ok()) {
    Registry.BaseURL = client::TrimBase(reg.value());
  } else {
    Registry.URLErr = reg.error();
  }
  Registry.Http = Transport(Timeout(thirty));
  Registry.Auth = Auth();
  Registry.Uploads = UploadLimits();
  Registry.Recorder = hooks_.recorder;

  Print.Format = format;
  Print.Out = &out;
  Print.Err = &err;
  Print.Quiet = opts->Bool("quiet");
  Print.Select.Fields = ParseFields(opts->String("json"));
  Print.Select.JQ = opts->String("jq");
  Print.Styles = printer::NewStyles(out, no_color);
  Print.Named = [this](std::string_view text) { return NamedText(text); };
  Print.Width = term::Width(out);

  Progress = printer::NewStyles(err, no_color);
  LiveProgress = term::LiveProgress(err, out, no_color);
  ListFieldsOnly = ListingFields(cmd);
  Confirm = confirm::Prompter{{&in, &in == &std::cin ? 0 : -1},
                              &err,
                              opts->Bool("force"),
                              confirm::PromptsDisabled(opts->Bool("disable-prompt"))};
  In = &in;
  if (hooks_.extras) {
    const bool text = format == printer::Format::kText || format == printer::Format::kWide;
    hooks_.extras->Bind(out, err, text, [this](const json::Any& v) {
      return Print.Print(printer::Data::Json(v), printer::Auto(v));
    });
  }
  PageMode = opts->String("page-mode");
  Rows = term::Height(out);
  InTerminal = term::IsTerminalInput(in);
  return {};
}

Result<cli::Command> New(cli::FlagSet* host, std::shared_ptr<Env> env) {
  cli::Command r(cli::CommandSpec{
      .use = std::string(kStandaloneName),
      .short_help = "Own your intelligence: cost, models, training and routing",
      .long_help = "vexa-optimize drives the Vexa Optimize services.\n\n"
                   "The command tree is written so that it drops into `vexa optimize` unchanged: "
                   "nouns are plural, writes are `apply`, and `--force` is the only flag that "
                   "skips a confirmation.",
      .silence_usage = true,
      .silence_errors = true,
      .keep_children_order = true,
  });
  VEXA_TRY(env->opts, Register(r.PersistentFlags(), host));
  const Pending before[] = {
      {"models", {"model"}, "Models in the registry, with what training, routing and pricing know about them"},
      {"spend", {"spends"}, "What a period consumed, what it cost, and what one conversation cost"},
      {"use-cases", {"use-case", "uc"}, "Discovered use-cases, and the manifests frozen from them"},
      {"pricing-catalog", {"pricing-catalogs", "catalog", "catalogs"}, "What a unit of usage costs, and when that price was in force"},
  };
  for (const auto& p : before) r.AddCommand(PendingOf(p));
  if (const auto& extras = env->GivenExtras()) {
    cli::Command* models = r.InsertionOrder().front();
    for (cli::Command& c : extras->ModelCommands()) models->AddCommand(std::move(c));
  }
  r.AddCommand(NewTrainingCmd());
  const Pending after[] = {
      {"datasets", {"dataset"}, "The same commands as `registry datasets`", true},
      {"rulesets", {"ruleset"}, "Attribute-matching rules that choose a destination"},
      {"routing-classifiers", {"routing-classifier", "classifiers", "classifier"}, "Named pointers to model providers, immutable once registered"},
      {"routing-destinations", {"routing-destination", "destinations", "destination"}, "Which registry model version each route header value reaches"},
      {"routing-experiments", {"routing-experiment", "experiments", "experiment"}, "Run a canary as a record of steps, limits and who did what"},
      {"routing-lock", {}, "Lock routing changes for the whole gateway, with a reason"},
      {"routing-previews", {"routing-preview"}, "See what a draft ruleset would change in traffic the gateway already served"},
      {"routing-pipeline", {"routing-pipelines"}, "The stages of each gateway chain, and whether the gateway records spend", false,
       "Report the chains the gateway router runs, one row per stage in the order the stages "
       "run: the callout, the stage's position from 1, its name and kind, and whether it "
       "participates or only observes.\n\n"
       "A chain changes only when the router restarts. Spend is recorded only when an "
       "object-storage stage is on the ext-proc chain.",
       ArgsOrFieldList(cli::NoArgs())},
      {"traffic", {}, "Recorded LLM exchanges, run through the gateway router's routing chain"},
      {"captures", {"capture"}, "Captured exchanges, raw or normalized, read from files"},
  };
  for (const auto& p : after) r.AddCommand(PendingOf(p));
  RedirectsToRegistry(*r.InsertionOrder()[5], env);
  r.AddCommand(NewStatusCmd(env));
  r.AddCommand(PendingOf({"eval", {}, "Datasets, experiments and the evaluators that score them"}));
  r.AddCommand(PendingOf({"registry", {}, "The artifact registry: named models, datasets and bundles"}));
  RunsWithEnv(r, env);
  // Help of any command of the tree names the path it is invoked under, and is drawn by the
  // host's help when the tree is mounted.
  cli::HelpFunc former = r.HelpFunction();
  r.help_func = [former, env](cli::Command& c, const cli::Args& args) {
    NameCommandText(c, env->Invoked());
    if (env->top != nullptr && env->top->Parent() != nullptr) {
      env->top->Parent()->HelpFunction()(c, args);
      return;
    }
    former(c, args);
  };
  return r;
}

}  // namespace vexa::optimize::command
