// The `local` group: the developer's machine as a place to run services. Its `remote` commands
// tell the local console about services that run on other machines.
#include <cerrno>
#include <cstdlib>

#include "cmd/vexa/local_console.h"
#include "cmd/vexa/tree.h"
#include "internal/base/format.h"
#include "internal/base/tabwriter.h"
#include "internal/localfs/localfs.h"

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

cli::Command remoteListCommand() {
  return cli::Command({
      .use = "list",
      .short_help = "List the services running on other machines.",
      .args = cli::NoArgs(),
      .run = [](cli::Command& cmd, const cli::Args&) -> Result<void> {
        VEXA_TRY(std::string folder, localfs::LocalConfigDirectory());
        VEXA_TRY(auto services, localfs::ListRemoteServices(folder));
        std::string out;
        TabWriter tw(&out);
        VEXA_CHECK(tw.Write("NAME\tHOST\tPORT\n"));
        for (const auto& s : services) {
          VEXA_CHECK(tw.Printf("%s\t%s\t%d\n", s.ServiceName, s.Host, s.Port));
        }
        VEXA_CHECK(tw.Flush());
        cmd.OutOrStdout() << out;
        return Ok();
      },
  });
}

}  // namespace local_impl

cli::Command localCommand(command::Env& env) {
  cli::Command local({
      .use = "local",
      .short_help = "Run and inspect services on your machine.",
      .long_help = "The `vexa local` commands run the local development environment: the local "
                   "console, the services running on this machine and the services on other "
                   "machines that the console should know about.",
  });
  addTraceStorageFlag(local);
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
  remote.AddCommand(local_impl::remoteAddCommand());
  remote.AddCommand(local_impl::remoteRemoveCommand());
  remote.AddCommand(local_impl::remoteListCommand());
  return local;
}

}  // namespace vexa::cmd
