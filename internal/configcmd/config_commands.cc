// `vexa config ...`: every command of the group, its help texts and run steps.
#include "internal/configcmd/config_commands.h"

#include <map>
#include <type_traits>

#include "internal/base/format.h"
#include "internal/config/config.h"
#include "internal/printer/printer.h"
#include "internal/printer/records.h"

namespace vexa::configcmd {

namespace config_commands_detail {

using Shared = std::shared_ptr<const Deps>;

// The values handed to the printer: the refresh token stays listed but never shows in clear.
std::map<std::string, std::string> MaskedValues(const config::Config& conf) {
  std::map<std::string, std::string> values = conf.ListConfig();
  if (auto it = values.find("refresh-token"); it != values.end()) {
    it->second = std::string(kMaskedRefreshToken);
  }
  return values;
}

cli::RunFunc Run(Shared d, std::function<Result<void>(const Deps&, config::Config&, printer::Printer&,
                                                       cli::Command&, const cli::Args&)> step) {
  return [d = std::move(d), step = std::move(step)](cli::Command& cmd, const cli::Args& args) -> Result<void> {
    if (d->track) d->track(cmd);
    config::Config* conf = d->conf ? d->conf() : nullptr;
    printer::Printer* print = d->print ? d->print() : nullptr;
    if (conf == nullptr || print == nullptr) return Error("the configuration is not loaded");
    return step(*d, *conf, *print, cmd, args);
  };
}

Result<void> showCurrentContext(const Deps&, config::Config& conf, printer::Printer& print,
                                cli::Command&, const cli::Args&) {
  std::string name = conf.CurrentContext();
  if (name.empty()) {
    print.Infof("unset");
    return Ok();
  }
  printer::CurrentConfig current{.Name = name, .Values = MaskedValues(conf)};
  return print.Object(printer::Output::Record(current));
}

Result<void> useContext(const Deps&, config::Config& conf, printer::Printer& print, cli::Command&,
                        const cli::Args& args) {
  VEXA_CHECK(conf.UseContext(args[0]));
  print.Infof("using %s", args[0]);
  return Ok();
}

Result<void> renameContext(const Deps&, config::Config& conf, printer::Printer& print, cli::Command&,
                           const cli::Args& args) {
  VEXA_CHECK(conf.RenameCurrentContext(args[0]));
  print.Infof("Renamed current context to %s", args[0]);
  return Ok();
}

// A resolved name that is still a placeholder ("<empty projectName>") is no id to store.
Result<void> checkResolved(std::string_view kind, const std::string& value, const std::string& id) {
  if (id.empty() || id.starts_with("<")) {
    return Errorf("unable to resolve %s %s", kind, value);
  }
  return Ok();
}

Result<void> setConfigValue(const Deps& d, config::Config& conf, printer::Printer& print,
                            cli::Command& cmd, const cli::Args& args) {
  const std::string& key = args[0];
  const std::string& value = args[1];
  if (key == "project") {
    std::string owner = cmd.GetString("owner");
    if (!d.projectIDLookup) return Errorf("unable to resolve project %s", value);
    VEXA_TRY(std::string id, d.projectIDLookup(cmd, value, owner));
    VEXA_CHECK(checkResolved("project", value, id));
    VEXA_CHECK(conf.SetConfig("project", id));
    print.Infof("Project set to %s", value);
    return Ok();
  }
  if (key == "organization") {
    if (!d.organizationIDLookup) return Errorf("unable to resolve organization %s", value);
    VEXA_TRY(std::string id, d.organizationIDLookup(cmd, value));
    VEXA_CHECK(checkResolved("organization", value, id));
    VEXA_CHECK(conf.SetConfig("organization", id));
    print.Infof("Organization set to %s", value);
    return Ok();
  }
  if (key == "refresh-token") {
    // The next command must fetch an access token that belongs to the new refresh token.
    VEXA_CHECK(conf.ClearAccessToken());
  }
  VEXA_CHECK(conf.SetConfig(key, value));
  print.Infof("%s set", key);
  return Ok();
}

Result<void> getConfigValue(const Deps&, config::Config& conf, printer::Printer& print, cli::Command&,
                            const cli::Args& args) {
  std::string value = conf.GetConfig(args[0]);
  if (value.empty()) {
    print.Infof("unset");
    return Ok();
  }
  return print.Object(printer::Output::Text(value));
}

Result<void> clearConfigValue(const Deps&, config::Config& conf, printer::Printer& print,
                              cli::Command&, const cli::Args& args) {
  VEXA_CHECK(conf.SetConfig(args[0], ""));
  print.Infof("%s cleared", args[0]);
  return Ok();
}

Result<void> listConfigValues(const Deps&, config::Config& conf, printer::Printer& print,
                              cli::Command&, const cli::Args&) {
  printer::ConfigValues values{.Values = MaskedValues(conf)};
  return print.Object(printer::Output::Record(values));
}

Result<void> listContexts(const Deps&, config::Config& conf, printer::Printer& print, cli::Command&,
                          const cli::Args&) {
  printer::ConfigContexts contexts{.Contexts = conf.ListContexts()};
  return print.Object(printer::Output::Record(contexts));
}

Result<void> deleteContext(const Deps&, config::Config& conf, printer::Printer& print, cli::Command&,
                           const cli::Args& args) {
  VEXA_CHECK(conf.DeleteContext(args[0]));
  print.Infof("Delete context %s", args[0]);
  return Ok();
}

Result<void> clearCache(const Deps&, config::Config& conf, printer::Printer&, cli::Command&,
                        const cli::Args&) {
  VEXA_CHECK(conf.UpdateProjectCache({}));
  VEXA_CHECK(conf.ClearRegionCache());
  VEXA_CHECK(conf.ClearAccessToken());
  return Ok();
}

// The cache entry whose id is the configured value; its expiry does not matter here. Not cached:
// the list is fetched afresh and looked at once more.
template <class Entry>
Result<void> showConfigured(printer::Printer& print, const std::string& configured, std::vector<Entry> cached,
                            const std::function<Result<std::vector<Entry>>()>& refresh,
                            std::string_view none, std::string_view missing) {
  if (configured.empty()) {
    print.Infof("%s", none);
    return Ok();
  }
  auto find = [&configured](const std::vector<Entry>& list) -> const Entry* {
    for (const Entry& e : list) {
      if (e.id == configured) return &e;
    }
    return nullptr;
  };
  const Entry* found = find(cached);
  std::vector<Entry> fresh;
  if (found == nullptr) {
    VEXA_TRY(fresh, refresh());
    found = find(fresh);
  }
  if (found == nullptr) {
    print.Infof(missing, configured);
    return Ok();
  }
  if constexpr (std::is_same_v<Entry, config::CachedProject>) {
    printer::CachedProject record{.Entry = *found};
    return print.Object(printer::Output::Record(record));
  } else {
    printer::CachedOrganization record{.Entry = *found};
    return print.Object(printer::Output::Record(record));
  }
}

Result<void> getProject(const Deps& d, config::Config& conf, printer::Printer& print, cli::Command&,
                        const cli::Args&) {
  return showConfigured<config::CachedProject>(print, d.configuredProject(), conf.GetProjectCache(),
                                               d.refreshProjectCache, "No project set.",
                                               "Current project set to %s, but this project does not exist.");
}

Result<void> getOrganization(const Deps& d, config::Config& conf, printer::Printer& print, cli::Command&,
                             const cli::Args&) {
  return showConfigured<config::CachedOrganization>(
      print, d.configuredOrganization(), conf.GetOrganizationCache(), d.refreshOrganizationCache,
      "No organization set.", "Current organization set to %s, but this organization does not exist.");
}

cli::Command setConfigValueCommand(const Shared& d) {
  cli::Command c({
      .use = "set KEY VALUE",
      .short_help = "Set key to value in the current context.",
      .long_help =
          "The `vexa config set _key_ _value_` command sets the value for the key in the current\n"
          "context. The same key in other contexts is left alone.\n\n"
          "Its most common use is to set the project that later commands use by default:\n"
          "`vexa config set project _my-project_`.",
      .args = cli::ExactArgs(2),
  });
  c.Flags().String(nullptr, "owner", "",
                   "the owner of the project to use, needed if you have two projects with the same "
                   "name from different owners");
  c.run = Run(d, setConfigValue);
  return c;
}

}  // namespace config_commands_detail

cli::Command configCommand(Deps deps) {
  namespace detail = config_commands_detail;
  auto d = std::make_shared<const Deps>(std::move(deps));
  cli::Command group({
      .use = "config",
      .short_help = "Manage configuration and context for the Vexa CLI.",
      .long_help =
          "The `vexa config` commands display and set configuration contexts and values that\n"
          "apply to the commands you run afterwards. For example, setting a default project here\n"
          "saves giving the project to every command.\n\n"
          "The settings are stored in a file on your system, by default `.vexa/config.yaml` in\n"
          "your home folder. The `--config` flag uses another file.",
  });

  group.keep_children_order = true;
  group.AddCommand(cli::Command({
      .use = "current-context",
      .short_help = "Show the current context.",
      .long_help =
          "The `vexa config current-context` command shows the name of the configuration context\n"
          "in use. A context is a set of configuration values meant to be used together; you can\n"
          "keep several and switch between them.",
      .args = cli::ArbitraryArgs(),
      .run = detail::Run(d, detail::showCurrentContext),
  }));
  group.AddCommand(cli::Command({
      .use = "use-context CONTEXT",
      .short_help = "Switch to a context.",
      .long_help =
          "The `vexa config use-context _context-name_` command makes the named context the one\n"
          "later commands use. To use another context for a single command, give it the\n"
          "`--context` flag.",
      .args = cli::ExactArgs(1),
      .run = detail::Run(d, detail::useContext),
  }));
  group.AddCommand(cli::Command({
      .use = "rename-context CONTEXT",
      .short_help = "Rename the current context to the given name.",
      .long_help =
          "The `vexa config rename-context _context-name_` command renames the current context to\n"
          "the given name.",
      .args = cli::ExactArgs(1),
      .run = detail::Run(d, detail::renameContext),
  }));
  group.AddCommand(detail::setConfigValueCommand(d));
  group.AddCommand(cli::Command({
      .use = "get KEY",
      .short_help = "Get value for key.",
      .long_help = "The `vexa config get _key_` command shows the value of the key in the current context.",
      .args = cli::ExactArgs(1),
      .run = detail::Run(d, detail::getConfigValue),
  }));
  group.AddCommand(cli::Command({
      .use = "clear KEY",
      .short_help = "Clear configuration value for key.",
      .long_help =
          "The `vexa config clear _key_` command removes the value of the key in the current context.",
      .args = cli::ExactArgs(1),
      .run = detail::Run(d, detail::clearConfigValue),
  }));
  group.AddCommand(cli::Command({
      .use = "list",
      .short_help = "List config values.",
      .long_help = "The `vexa config list` command shows every key of the current context with its value.",
      .args = cli::ArbitraryArgs(),
      .run = detail::Run(d, detail::listConfigValues),
  }));
  group.AddCommand(cli::Command({
      .use = "list-contexts",
      .short_help = "List the configured contexts.",
      .long_help = "The `vexa config list-contexts` command shows all configured contexts.",
      .args = cli::ArbitraryArgs(),
      .run = detail::Run(d, detail::listContexts),
  }));
  group.AddCommand(cli::Command({
      .use = "delete-context CONTEXT",
      .short_help = "Delete the given context.",
      .long_help = "The `vexa config delete-context _context-name_` command deletes the given context.",
      .args = cli::ExactArgs(1),
      .run = detail::Run(d, detail::deleteContext),
  }));
  if (d->configuredProject && d->refreshProjectCache) {
    group.AddCommand(cli::Command({
        .use = "get-project",
        .short_help = "Get the currently set project.",
        .args = cli::NoArgs(),
        .run = detail::Run(d, detail::getProject),
    }));
  }
  if (d->configuredOrganization && d->refreshOrganizationCache) {
    group.AddCommand(cli::Command({
        .use = "get-organization",
        .short_help = "Get the currently set organization.",
        .args = cli::NoArgs(),
        .run = detail::Run(d, detail::getOrganization),
    }));
  }
  group.AddCommand(cli::Command({
      .use = "clear-cache",
      .short_help = "Clear all cached data from the current context.",
      .long_help =
          "The `vexa config clear-cache` command clears the cached data of the current context,\n"
          "such as cached project information and access tokens. Your login and the current\n"
          "project are kept.",
      .args = cli::NoArgs(),
      .run = detail::Run(d, detail::clearCache),
  }));
  return group;
}

}  // namespace vexa::configcmd
