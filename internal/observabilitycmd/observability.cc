// `vexa projects observability`: the command tree, the option records bound to the resource
// options, and the run steps of get, export, apply, edit, set, add, remove, unset and config.
#include "internal/observabilitycmd/observability.h"

#include <cerrno>
#include <iostream>
#include <iterator>
#include <memory>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/client/region/k8s_client.h"
#include "internal/command/edit.h"
#include "internal/command/resource_opts.h"
#include "internal/fsutil/fsutil.h"
#include "internal/observabilitycmd/options.h"
#include "internal/observabilitycmd/update.h"
#include "internal/printer/output.h"
#include "internal/printer/printer.h"

namespace vexa::observabilitycmd {

using client::region::ConfiguredK8sClient;

// The single-region resource options every observability command but `get` embeds, with the
// update path that reads, checks, changes and writes the resource back.
class observabilityOpts : public command::singleRegionResourceOpts {
 public:
  using singleRegionResourceOpts::singleRegionResourceOpts;

  Result<void> updateObservability(const specChange& change) {
    VEXA_TRY(auto print, env().Print());
    return withK8sClient([&](ConfiguredK8sClient& k8s) -> Result<void> {
      auto stored = k8s.GetDefaultPelmoObservability();
      if (!stored.ok()) return Errorf("error getting observability configuration: %w", stored.error());
      VEXA_CHECK(validateAndUpdateResourceSync(&*stored));
      return applyObservabilityUpdate(
          *stored, change, [&k8s](beta::PelmoObservability& o) { return k8s.UpdatePelmoObservability(o); }, *print);
    });
  }
};

class observabilityDescriptorOpts : public observabilityOpts {
 public:
  using observabilityOpts::observabilityOpts;
  std::string file;
};

namespace observability_detail {

// A command bound to a fresh record of type O: its flags, `validate` as the pre-run step
// followed by `check`, and `run`.
template <class O>
cli::Command withOpts(command::Env& env, cli::CommandSpec spec, std::function<Result<void>(O&)> check,
                      std::function<Result<void>(O&)> run, std::function<void(O&, cli::FlagSet&)> flags = {}) {
  auto o = std::make_shared<O>(env);
  spec.pre_run = [o, check](cli::Command& c, const cli::Args& a) -> Result<void> {
    VEXA_CHECK(o->validate(c, a));
    return check ? check(*o) : Ok();
  };
  spec.run = [o, run](cli::Command&, const cli::Args&) { return run(*o); };
  cli::Command cmd(std::move(spec));
  o->addFlags(cmd.Flags());
  if (flags) flags(*o, cmd.Flags());
  return cmd;
}

// A group that prints its help, its children listed in the order they are added.
cli::Command group(std::string use, std::string shortHelp, std::string longHelp = {},
                   std::vector<std::string> aliases = {}) {
  cli::Command g({.use = std::move(use),
                  .aliases = std::move(aliases),
                  .short_help = std::move(shortHelp),
                  .long_help = std::move(longHelp)});
  g.keep_children_order = true;
  return g;
}

// One leaf under set, add or remove: the kind's flags after the resource options, its checks
// after theirs, and the change it makes.
template <class K>
cli::Command exporterCommand(command::Env& env, observabilityScope scope, exporterAction action) {
  struct leafOpts : observabilityOpts {
    using observabilityOpts::observabilityOpts;
    K kind;
  };
  return withOpts<leafOpts>(
      env, {.use = std::string(K::use), .short_help = K::shortHelp(action, scope)},
      [scope](leafOpts& o) { return o.kind.validate(scope); },
      [scope, action](leafOpts& o) { return o.updateObservability(exporterChange(o.kind, scope, action)); },
      [scope, action](leafOpts& o, cli::FlagSet& f) { o.kind.addOptions(f, scope, action); });
}

// The exporter kinds of a scope, in the order the scope lists them.
void addExporterCommands(cli::Command& parent, command::Env& env, observabilityScope scope, exporterAction action) {
  if (scope == observabilityScope::kMetrics) {
    parent.AddCommand(exporterCommand<prometheusRemoteWriteOpts>(env, scope, action));
  }
  parent.AddCommand(exporterCommand<otlpOpts>(env, scope, action));
  parent.AddCommand(exporterCommand<otlpHTTPOpts>(env, scope, action));
  if (scope != observabilityScope::kTraces) parent.AddCommand(exporterCommand<splunkHecOpts>(env, scope, action));
  parent.AddCommand(exporterCommand<googleCloudOpts>(env, scope, action));
  parent.AddCommand(exporterCommand<azureMonitorOpts>(env, scope, action));
}

constexpr observabilityScope kScopes[] = {observabilityScope::kDefault, observabilityScope::kMetrics,
                                          observabilityScope::kLogs, observabilityScope::kTraces};

constexpr std::string_view kDeltaSentence =
    "If the descriptor sets delta metrics temporality and the region does not support it yet, the configuration is "
    "saved with cumulative metrics and the command exits with an error naming the affected exporters.";

cli::Command setCommand(command::Env& env) {
  cli::Command set = group("set", "Set the observability settings for your Vexa project.");
  for (observabilityScope scope : kScopes) {
    std::string word(scopeWord(scope));
    std::string help = Sprintf("Set the %s exporter for your Vexa project.", word);
    std::string longHelp = help;
    if (scope == observabilityScope::kDefault) {
      longHelp += "\n\nSetting a default exporter will unset all other exporters configured for your project.";
    }
    cli::Command child = group(word, help, longHelp);
    if (scope == observabilityScope::kDefault) {
      child.AddCommand(withOpts<observabilityOpts>(
          env,
          {.use = "vexa-console",
           .short_help = "Set your project to export metrics to the Vexa console. This will unset all other exporter "
                         "configuration."},
          {}, [](observabilityOpts& o) { return o.updateObservability([](Spec&) -> Result<Spec> { return pelmoConsoleSpec(); }); }));
    }
    addExporterCommands(child, env, scope, exporterAction::kSet);
    set.AddCommand(std::move(child));
  }
  return set;
}

cli::Command addOrRemoveCommand(command::Env& env, exporterAction action) {
  const bool add = action == exporterAction::kAdd;
  cli::Command top =
      add ? group("add", "Add an exporter to the observability settings for your Vexa project.",
                  "Add an exporter to the observability settings for your Vexa project. Unlike `set`, this appends to "
                  "the existing exporters rather than replacing them.")
          : group("remove", "Remove an exporter from the observability settings for your Vexa project.",
                  "Remove an exporter from the observability settings for your Vexa project. Exporters are matched "
                  "by their endpoint.");
  for (observabilityScope scope : kScopes) {
    std::string word(scopeWord(scope));
    std::string help = add ? Sprintf("Add a %s exporter for your Vexa project.", word)
                           : Sprintf("Remove a %s exporter from your Vexa project.", word);
    std::string longHelp = Sprintf("`vexa project observability %s %s`: %s%s", add ? "add" : "remove", word,
                                   text::ToLower(help.substr(0, 1)), help.substr(1));
    cli::Command child = group(word, help, longHelp);
    addExporterCommands(child, env, scope, action);
    top.AddCommand(std::move(child));
  }
  return top;
}

cli::Command unsetCommand(command::Env& env) {
  cli::Command unset = group("unset", "Unset the observability settings for your Vexa project.");
  for (observabilityScope scope : kScopes) {
    unset.AddCommand(withOpts<observabilityOpts>(
        env,
        {.use = std::string(scopeWord(scope)),
         .short_help = Sprintf("Unset the observability configuration at the %s scope of your project.",
                               scopeWord(scope))},
        {}, [scope](observabilityOpts& o) {
          return o.updateObservability([scope](Spec& stored) -> Result<Spec> { return unsetScope(stored, scope); });
        }));
  }
  return unset;
}

struct probabilisticSamplingOpts : observabilityOpts {
  using observabilityOpts::observabilityOpts;
  std::string samplingPercentage;
};

struct runtimeLogsOpts : observabilityOpts {
  using observabilityOpts::observabilityOpts;
  std::string minSeverity;
};

cli::Command configCommand(command::Env& env) {
  cli::Command config = group("config", "Manage the observability configuration for your Vexa project.");
  config.AddCommand(withOpts<probabilisticSamplingOpts>(
      env, {.use = "traces", .short_help = "Configure traces sampling for your Vexa project."},
      [](probabilisticSamplingOpts& o) { return validateSamplingPercentage(o.samplingPercentage); },
      [](probabilisticSamplingOpts& o) {
        return o.updateObservability(
            [&o](Spec& stored) -> Result<Spec> { return withSamplingPercentage(stored, o.samplingPercentage); });
      },
      [](probabilisticSamplingOpts& o, cli::FlagSet& f) {
        f.String(&o.samplingPercentage, "probabilistic-sampling-percentage", "",
                 "The percentage of traces to sample, for example 10 for sampling `10%` of the traces.");
      }));
  std::vector<std::string> severities(runtimeLogsSeverities.begin(), runtimeLogsSeverities.end());
  std::string severityHelp =
      "The minimum severity of runtime logs to export to the configured log exporters. One of: " +
      text::Join(severities, ", ") +
      ". \"none\" exports no runtime logs, and \"default\" removes the project setting and uses the region default.";
  config.AddCommand(withOpts<runtimeLogsOpts>(
      env,
      {.use = "runtime-logs",
       .short_help = "Configure the export of runtime logs for your Vexa project.",
       .long_help = "Configure which runtime logs are exported to the log exporters of your Vexa project. Runtime "
                    "logs at or above the given minimum severity are exported alongside the logs of your "
                    "application. Logs produced by your application are always exported, regardless of this "
                    "setting."},
      [](runtimeLogsOpts& o) { return validateMinSeverity(o.minSeverity); },
      [](runtimeLogsOpts& o) {
        return o.updateObservability([&o](Spec& stored) -> Result<Spec> { return withRuntimeLogs(stored, o.minSeverity); });
      },
      [severityHelp](runtimeLogsOpts& o, cli::FlagSet& f) { f.String(&o.minSeverity, "min-severity", "", severityHelp); }));
  return config;
}

cli::Command getCommand(command::Env& env) {
  auto o = std::make_shared<command::allRegionsResourceOpts>(env);
  cli::Command cmd({
      .use = "get",
      .short_help = "Get observability configuration for your Vexa project.",
      .pre_run = [o](cli::Command& c, const cli::Args& a) { return o->validate(c, a); },
      .run = [o](cli::Command&, const cli::Args&) -> Result<void> {
        VEXA_TRY(auto print, o->env().Print());
        return o->withK8sClient([&](ConfiguredK8sClient& k8s) -> Result<void> {
          auto stored = k8s.GetDefaultPelmoObservability();
          if (!stored.ok()) return Errorf("error getting observability configuration: %w", stored.error());
          return print->Object(printer::Output::Record(*stored));
        });
      },
  });
  o->addFlags(cmd.Flags());
  return cmd;
}


void addFileFlag(observabilityDescriptorOpts& o, cli::FlagSet& f, std::string_view what) {
  f.String(&o.file, "file", "", Sprintf("The YAML file to apply. If not supplied, will %s.", what)).Short('f');
}

cli::Command exportCommand(command::Env& env) {
  return withOpts<observabilityDescriptorOpts>(
      env,
      {.use = "export",
       .short_help = "Export an observability descriptor from the currently configured project.",
       .long_help = "Export the observability descriptor of the currently configured project.",
       .example = "vexa project observability export -f _file-name_",
       .args = cli::NoArgs()},
      {},
      [](observabilityDescriptorOpts& o) {
        return o.withK8sClient([&](ConfiguredK8sClient& k8s) -> Result<void> {
          auto stored = k8s.GetDefaultPelmoObservability();
          if (!stored.ok()) return Errorf("error getting observability configuration: %w", stored.error());
          auto yaml = observabilityDocumentYAML(stored->spec);
          if (!yaml.ok()) return Errorf("error marshalling YAML observability descriptor: %w", yaml.error());
          if (!o.file.empty()) {
            // The document may hold a connection string or header values, so a new file is
            // readable by its owner alone.
            auto written = fsutil::WriteFile(o.file, *yaml, 0600);
            if (!written.ok()) {
              return Errorf("error writing YAML observability descriptor to file %s: %w", o.file, written.error());
            }
            return Ok();
          }
          std::cout << *yaml << "\n";
          std::cout.flush();
          if (!std::cout) return Error("error writing to standard output");
          return Ok();
        });
      },
      [](observabilityDescriptorOpts& o, cli::FlagSet& f) { addFileFlag(o, f, "write to stdout"); });
}

Result<std::string> readDescriptor(const std::string& file) {
  if (!file.empty()) {
    auto text = fsutil::ReadFile(file);
    if (!text.ok()) return Errorf("error reading YAML descriptor from file %s: %w", file, text.error());
    return text;
  }
  std::string data(std::istreambuf_iterator<char>(std::cin), {});
  if (std::cin.bad()) return Errorf("error reading YAML descriptor from stdin: %w", SysError(EIO, "read", "stdin"));
  return data;
}

// The older shape: the stored v1alpha1 resource is replaced whole, its sync mode kept.
Result<void> applyOlderShape(observabilityDescriptorOpts& o, k::PelmoObservabilitySpec spec) {
  VEXA_TRY(auto print, o.env().Print());
  return o.withK8sClient([&](ConfiguredK8sClient& k8s) -> Result<void> {
    auto stored = k8s.GetDefaultPelmoObservabilityV1();
    if (!stored.ok()) return Errorf("error getting observability configuration: %w", stored.error());
    VEXA_CHECK(o.validateAndUpdateResourceSync(&*stored));
    spec.resource_sync = stored->spec.resource_sync;
    stored->spec = std::move(spec);
    return finishObservabilityUpdate(k8s.UpdatePelmoObservabilityV1(*stored), *print);
  });
}

cli::Command applyCommand(command::Env& env) {
  return withOpts<observabilityDescriptorOpts>(
      env,
      {.use = "apply",
       .short_help = "Apply an observability descriptor to the currently configured project.",
       .long_help = "Apply the observability descriptor to the currently configured project.\n\n" +
                    std::string(kDeltaSentence),
       .example = "vexa project observability apply -f _file-name_",
       .args = cli::NoArgs()},
      {},
      [](observabilityDescriptorOpts& o) -> Result<void> {
        VEXA_TRY(std::string text, readDescriptor(o.file));
        VEXA_TRY(observabilityDescriptor parsed, parseObservabilityDescriptor(text));
        if (parsed.v2) {
          return o.updateObservability([spec = std::move(*parsed.v2)](Spec&) -> Result<Spec> { return spec; });
        }
        return applyOlderShape(o, std::move(*parsed.v1));
      },
      [](observabilityDescriptorOpts& o, cli::FlagSet& f) { addFileFlag(o, f, "read from stdin"); });
}

cli::Command editCommand(command::Env& env) {
  return withOpts<observabilityOpts>(
      env,
      {.use = "edit",
       .short_help = "Edit observability configuration for your Vexa project.",
       .long_help = "Edit the observability configuration for your Vexa project as a YAML descriptor in your "
                    "editor.\n\n" +
                    std::string(kDeltaSentence)},
      {},
      [](observabilityOpts& o) -> Result<void> {
        VEXA_TRY(auto print, o.env().Print());
        return o.withK8sClient([&](ConfiguredK8sClient& k8s) -> Result<void> {
          auto stored = k8s.GetDefaultPelmoObservability();
          if (!stored.ok()) return Errorf("error getting observability configuration: %w", stored.error());
          VEXA_CHECK(o.validateAndUpdateResourceSync(&*stored));
          VEXA_TRY(std::string text, observabilitySpecYAML(stored->spec));
          const auto sync = stored->spec.resource_sync;
          // A dropped temporality still stored the edit: it is reported at the end, not edited again.
          Result<void> setAside = Ok();
          VEXA_CHECK(command::TryEdit("o11y-*.yaml", text, [&](const std::string& edited) -> Result<void> {
            VEXA_TRY(Spec spec, parseObservabilitySpec(edited));
            spec.resource_sync = sync;
            stored->spec = std::move(spec);
            Result<void> updated = k8s.UpdatePelmoObservability(*stored);
            if (!updated.ok() && As<client::region::MetricsTemporalityDroppedError>(updated.error()) != nullptr) {
              setAside = std::move(updated);
              return Ok();
            }
            return updated;
          }));
          return finishObservabilityUpdate(std::move(setAside), *print);
        });
      });
}

}  // namespace observability_detail

cli::Command observabilityCommand(command::Env& env) {
  namespace d = observability_detail;
  cli::Command root = d::group(
      "observability", "Manage the observability settings for your Vexa project.",
      "Manage the observability settings for your Vexa project. Configure exporters for metrics, logs and traces to "
      "ship them to the observability platform of your choice. The settings apply to all services in the project.",
      {"o11y"});
  root.AddCommand(d::getCommand(env));
  root.AddCommand(d::exportCommand(env));
  root.AddCommand(d::applyCommand(env));
  root.AddCommand(d::editCommand(env));
  root.AddCommand(d::setCommand(env));
  root.AddCommand(d::addOrRemoveCommand(env, exporterAction::kAdd));
  root.AddCommand(d::addOrRemoveCommand(env, exporterAction::kRemove));
  root.AddCommand(d::unsetCommand(env));
  root.AddCommand(d::configCommand(env));
  return root;
}

}  // namespace vexa::observabilitycmd
