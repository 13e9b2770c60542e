// The `local` group: the developer's machine as a place to run services. Its `remote` commands
// tell the local console about services that run on other machines.
#include <cerrno>
#include <cstdlib>

#include "cmd/vexa/local_console.h"
#include "cmd/vexa/tree.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/tabwriter.h"
#include "internal/localfs/localfs.h"
#include "internal/printer/output.h"
#include "internal/printer/printer.h"
#include "internal/printer/text_printer.h"
#include "internal/printer/text_views.h"
#include "internal/servicescmd/services_commands.h"
#include "internal/template/value.h"

namespace vexa::cmd {
namespace local_impl {

Result<uint16_t> ParsePort(const std::string& text) {
  bool digits = !text.empty() && text.size() <= 5;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  long port = digits ? std::strtol(text.c_str(), nullptr, 10) : 0;
  if (port < 1 || port > 65535) {
    return Errorf("invalid port %q: must be a number between 1 and 65535", text);
  }
  return static_cast<uint16_t>(port);
}

cli::Command remoteAddCommand() {
  return cli::Command({
      .use = "add NAME HOST PORT",
      .short_help = "Add a service running on another machine.",
      .long_help = "The `vexa local remote add` command makes a service that runs on another "
                   "machine known to the local console, under NAME at HOST and PORT.\n"
                   "Services running on this machine register themselves and need no entry.",
      .example = "vexa local remote add shopping-cart 192.168.1.20 9000",
      .args = cli::ExactArgs(3),
      .run = [](cli::Command&, const cli::Args& args) -> Result<void> {
        VEXA_TRY(uint16_t port, ParsePort(args[2]));
        VEXA_TRY(std::string folder, localfs::LocalConfigDirectory());
        VEXA_CHECK(localfs::AddRemoteService(folder, args[0], args[1], port));
        return Ok();
      },
  });
}

cli::Command remoteRemoveCommand() {
  return cli::Command({
      .use = "remove NAME",
      .short_help = "Remove a service running on another machine.",
      .long_help = "The `vexa local remote remove` command removes a remote service added with "
                   "`vexa local remote add`.",
      .args = cli::ExactArgs(1),
      .run = [](cli::Command&, const cli::Args& args) -> Result<void> {
        VEXA_TRY(std::string folder, localfs::LocalConfigDirectory());
        return localfs::RemoveRemoteService(folder, args[0]);
      },
  });
}

// The remote services as the printer sees them: a table in text, a list of
// {"serviceName", "host", "port"} objects in JSON, `.Items` in templates.
struct RemoteServices {
  static constexpr std::string_view kTypeName = "local.RemoteServices";
  std::vector<localfs::RunningService> Items;

  void WriteJson(json::Writer& w) const {
    w.BeginArray();
    for (const auto& s : Items) {
      w.BeginObject();
      w.Key("serviceName");
      w.String(s.ServiceName);
      w.Key("host");
      w.String(s.Host);
      w.Key("port");
      w.Int(s.Port);
      w.EndObject();
    }
    w.EndArray();
  }

  tmpl::Value TemplateValue() const {
    std::vector<tmpl::Value> items;
    for (const auto& s : Items) {
      items.push_back(tmpl::Value::MakeRecord(
          "localfs.RunningService", {{"ServiceName", tmpl::Value::String(s.ServiceName)},
                                     {"Host", tmpl::Value::String(s.Host)},
                                     {"Port", tmpl::Value::Int(s.Port)}}));
    }
    return tmpl::Value::MakeRecord(std::string(kTypeName), {{"Items", tmpl::Value::MakeList(std::move(items))}});
  }
};

Result<void> RemoteServicesView(const printer::TextPrinter& tp, const printer::Output& v) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("NAME\tHOST\tPORT\n"));
  for (const auto& s : v.record<RemoteServices>()->Items) {
    VEXA_CHECK(tw.Printf("%s\t%s\t%d\n", s.ServiceName, s.Host, s.Port));
  }
  return tw.Flush();
}

cli::Command remoteListCommand(command::Env& env) {
  return cli::Command({
      .use = "list",
      .short_help = "List the services running on other machines.",
      .args = cli::NoArgs(),
      .run = [&env](cli::Command&, const cli::Args&) -> Result<void> {
        VEXA_TRY(std::string folder, localfs::LocalConfigDirectory());
        RemoteServices list;
        // No folder of local services yet (a fresh home) means no remote service yet.
        auto items = localfs::ListRemoteServices(folder);
        if (!items.ok() && !IsNotExist(items.error())) return items.error();
        if (items.ok()) list.Items = std::move(*items);
        VEXA_TRY(printer::Printer * print, env.Print());
        return print->Object(printer::Output::Record(list));
      },
  });
}

}  // namespace local_impl

cli::Command localCommand(command::Env& env) {
  printer::registerTextView(std::string(local_impl::RemoteServices::kTypeName), local_impl::RemoteServicesView);
  cli::Command local({
      .use = "local",
      .short_help = "Run and inspect services on your machine.",
      .long_help = "The `vexa local` commands run the local development environment: the local "
                   "console, the services running on this machine and the services on other "
                   "machines that the console should know about.",
  });
  addTraceStorageFlag(local);
  local.keep_children_order = true;
  local.AddCommand(localConsoleCommand(env));
  local.AddCommand(localStartCommand(env));
  local.AddCommand(localStopCommand(env));
  local.AddCommand(localDaemonCommand(env));
  cli::Command& remote = local.AddCommand(cli::Command({
      .use = "remote",
      .short_help = "Manage services running on other machines.",
      .long_help = "The `vexa local remote` commands manage the services running on other "
                   "machines that the local console shows beside the local ones.",
  }));
  remote.keep_children_order = true;
  remote.AddCommand(local_impl::remoteAddCommand());
  remote.AddCommand(local_impl::remoteRemoveCommand());
  remote.AddCommand(local_impl::remoteListCommand(env));
  // Built only when a line reaches it: it is the largest subtree of the group.
  local.AddLazyCommand("services", {"service", "svc"}, [&env] {
    servicescmd::Deps deps;
    deps.children["run"] = [&env] { return localServicesRunCommand(env); };
    deps.children["stop"] = [&env] { return localServicesStopCommand(env); };
    return servicescmd::localServicesCommand(env, deps);
  });
  return local;
}

}  // namespace vexa::cmd
