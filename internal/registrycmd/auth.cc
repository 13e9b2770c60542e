// `vexa auth container-registry` (alias `cr`): the credential helper through which the local
// container engine signs in to the platform's registries with the user's own token.
#include <cstdio>
#include <memory>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/client/client.h"
#include "internal/client/registry_http.h"
#include "internal/command/lookup.h"
#include "internal/config/config.h"
#include "internal/printer/output.h"
#include "internal/printer/printer.h"
#include "internal/regionscmd/regions_commands.h"
#include "internal/registrycmd/registry.h"
#include "internal/registrycmd/registry_impl.h"
#include "pelmo/organizations/v1/organizations.pb.h"
#include "pelmo/users/v1/users.pb.h"

namespace vexa::registrycmd {

void writeStdout(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

namespace auth_detail {

Result<void> configureContainerRegistry(command::Env& env, cli::Command& cmd) {
  VEXA_TRY(auto rows, configureContainerRegistryInternal(env, cmd));
  VEXA_TRY(auto print, env.Print());
  VEXA_TRY(auto client, env.ManagementClient());
  auto organizations = client->ListOrganizations();
  if (!organizations.ok()) return print->Object(printer::Output::List(rows));
  writeStdout("Available Vexa Container Registry hosts per region:\n");
  auto info = regionscmd::GenerateRegionsInfo(rows, *organizations);
  return print->Object(printer::Output::List(info));
}

// The answer of the credential helper's `get`: the same for every registry host, so the
// server address the engine writes on standard input is not read.
Result<void> containerRegistryCredentials(command::Env& env, bool version, const cli::Args& args) {
  if (version || (args.size() == 1 && args[0] == "version")) {
    writeStdout(std::string(config::CommandVersion) + "\n");
    return Ok();
  }
  if (!args.empty() && !(args.size() == 1 && args[0] == "get")) {
    return Errorf("unknown command '%v'", "[" + text::Join(args, " ") + "]");
  }
  VEXA_TRY(auto http, registryHTTP(env));
  auto token = http->GetCachedContainerRegistryToken();
  if (!token.ok()) return Errorf("could not retrieve container registry token: %v", token.error());
  json::Writer w;
  w.BeginObject().Key("Username").String("_").Key("Secret").String(*token).EndObject();
  auto encoded = w.Finish();
  if (!encoded.ok()) return Errorf("failed to encode container registry token, %v", encoded.error());
  writeStdout(*encoded + "\n");
  return Ok();
}

Result<void> clearCachedContainerRegistryToken(command::Env& env) {
  if (!env.conf) return Error("the configuration is not loaded");
  VEXA_CHECK(env.conf->ClearContainerRegistryToken());
  writeStdout("The cached container registry token was cleared, next operation will request a new token.\n");
  return Ok();
}

}  // namespace auth_detail

cli::Command containerRegistryAuthCommand(command::Env& env) {
  namespace d = auth_detail;
  cli::Command group({
      .use = "container-registry",
      .aliases = {"cr"},
      .short_help = "Manage configuration for Vexa Container Registry.",
      .long_help =
          "The Vexa Container Registry (VXCR) accepts an access token that the Vexa platform issues for you. These "
          "commands configure the container engine's credential helper so that it signs in to the registry with "
          "that token.\n\nYou must be signed in (`vexa auth login`), and the container engine must be installed and "
          "reachable.",
  });
  group.keep_children_order = true;
  group.AddCommand(cli::Command({
      .use = "configure",
      .short_help = "Configure the Vexa Container Registry docker credential helper.",
      .long_help = "Configures a credential helper for the Vexa Container Registry hosts of your regions in the "
                   "container engine's configuration, installing the helper first when it is missing or outdated.",
      .run = [&env](cli::Command& cmd, const cli::Args&) { return d::configureContainerRegistry(env, cmd); },
  }));
  group.AddCommand(cli::Command({
      .use = "install-helper",
      .short_help = "Install the Vexa Docker credential helper in the selected directory.",
      .long_help = "Adds the credential helper to a folder on your search path, without running the configuration "
                   "step again.",
      .run = [](cli::Command&, const cli::Args&) { return installDockerCredentialHelper(); },
  }));

  auto version = std::make_shared<bool>(false);
  cli::Command credentials({
      .use = "credentials",
      .short_help = "Retrieve an Vexa Container Registry access token for the current user.",
      .run = [&env, version](cli::Command&, const cli::Args& args) {
        return d::containerRegistryCredentials(env, *version, args);
      },
  });
  credentials.Flags().Bool(version.get(), "version", false,
                           "return the version of the credential helper provided by this version of the CLI");
  command::addProjectAndOwnerFlags(credentials.Flags());
  group.AddCommand(std::move(credentials));

  cli::Command clear({
      .use = "clear-cached-token",
      .short_help = "Clear the cached Vexa Container Registry access token.",
      .run = [&env](cli::Command&, const cli::Args&) { return d::clearCachedContainerRegistryToken(env); },
  });
  command::addProjectAndOwnerFlags(clear.Flags());
  group.AddCommand(std::move(clear));
  return group;
}

}  // namespace vexa::registrycmd
