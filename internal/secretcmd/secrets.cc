// `vexa secrets`: the group and its list, get and delete commands, the secret name check, and the
// generic entries shared with the create commands. Values are never printed: the views show key
// names only.
#include "internal/secretcmd/secrets.h"

#include "internal/base/format.h"
#include "internal/client/region/k8s_client.h"
#include "internal/command/prompt.h"
#include "internal/command/resource_opts.h"
#include "internal/command/root.h"
#include "internal/command/validation.h"
#include "internal/fsutil/fsutil.h"
#include "internal/printer/printer.h"
#include "internal/secretcmd/parts.h"

namespace vexa::secretcmd {

namespace k = kinds::v1alpha1;
using client::region::ConfiguredK8sClient;

Result<void> validateSecretNameArg(const cli::Args& args) {
  if (args.empty()) return Error("please specify a secret name");
  if (args.size() > 1) return Errorf("unexpected argument after secret name: %s", args[1]);
  auto valid = command::ValidateDNS1123Subdomain(args[0]);
  if (!valid.ok()) return Errorf("Vexa secret %s: %v", args[0], valid.error());
  return Ok();
}

Result<void> parseGenericEntries(const std::vector<std::string>& literals, const std::vector<std::string>& files,
                                 std::map<std::string, std::string>* stringData,
                                 std::map<std::string, std::string>* fileData) {
  std::vector<std::string> problems;
  auto split = [&](const std::vector<std::string>& entries, const char* pairProblem,
                   std::map<std::string, std::string>* into) {
    for (const std::string& entry : entries) {
      std::size_t eq = entry.find('=');
      if (eq == std::string::npos) {
        problems.push_back(Sprintf(pairProblem, entry));
        continue;
      }
      std::string key = entry.substr(0, eq);
      for (std::string& p : command::ValidateSecretKeyName(key)) problems.push_back(std::move(p));
      (*into)[key] = entry.substr(eq + 1);
    }
  };
  split(literals,
        "Invalid key pair - literal values must be an '=' separated pair, for example, secretKey=secretValue: '%s'",
        stringData);
  split(files, "Invalid key pair - file values must be an '=' separated pair, eg secretKey=path/to/secret/file: '%s'",
        fileData);
  if (problems.empty()) return Ok();
  std::string text = "Invalid entries in options\n";
  for (const std::string& p : problems) text += "\t" + p + "\n";
  return Error(std::move(text));
}

Result<std::string> readWholeFile(const std::string& path, const char* openFormat, const char* readFormat) {
  auto content = fsutil::ReadFile(path);
  if (content.ok()) return content;
  // The file system layer names the step that failed first ("open …", "read …").
  bool opening = content.error().message().starts_with("open ");
  return Errorf(opening ? openFormat : readFormat, path, content.error());
}

namespace {

cli::ArgsCheck secretNameArg() {
  return [](cli::Command&, const cli::Args& args) { return validateSecretNameArg(args); };
}

Result<void> deleteSecret(command::allRegionsResourceOpts& o, ConfiguredK8sClient& k8s, printer::Printer& print,
                          const cli::Args& args) {
  const std::string& name = args[0];
  auto secret = k8s.GetPelmoSecret(name);
  if (!secret.ok()) {
    if (!client::region::IsNotFound(secret.error())) return secret.error();
    print.Infof("Secret '%v' not found.", name);
    return Ok();
  }
  VEXA_CHECK(o.validateAllRegionsResourceSync(&*secret, "delete"));
  auto deleted = k8s.DeletePelmoSecret(name);
  if (!deleted.ok()) {
    if (!client::region::IsNotFound(deleted.error())) return deleted.error();
    print.Infof("Secret '%v' not found.", name);
    return Ok();
  }
  print.Infof("");
  print.Infof("'%s' deleted successfully.", name);
  return Ok();
}

// Asked once, before any region is visited.
Result<void> confirmDelete(command::allRegionsResourceOpts& o, cli::Command& c, const cli::Args& args) {
  bool confirmed = command::PromptGetConfirmation(
      Sprintf("\nAre you sure you want to permanently delete the secret \"%v\"? \nThe services using this secret "
              "may fail to run after re-deployment.\nThis action cannot be reversed.\n",
              args[0]),
      "Do you want to continue ?");
  if (confirmed) return Ok();
  VEXA_TRY(auto print, o.env().Print());
  print->Infof("Secret %v not deleted", args[0]);
  return Errorf("(%v) Aborted by user", c.CommandPath());
}

}  // namespace

cli::Command inRegionsCommand(command::Env& env, cli::CommandSpec spec, RegionStep step, ConfirmStep confirm) {
  auto o = std::make_shared<command::allRegionsResourceOpts>(env);
  spec.pre_run = [o, confirm](cli::Command& c, const cli::Args& a) -> Result<void> {
    VEXA_CHECK(o->validate(c, a));
    return confirm ? confirm(*o, c, a) : Ok();
  };
  spec.run = [o, step](cli::Command&, const cli::Args& args) -> Result<void> {
    VEXA_TRY(auto print, o->env().Print());
    return o->withK8sClient([&](ConfiguredK8sClient& k8s) { return step(*o, k8s, *print, args); });
  };
  cli::Command cmd(std::move(spec));
  o->addFlags(cmd.Flags());
  return cmd;
}

cli::Command secretCommand(command::Env& env) {
  cli::Command group({
      .use = "secrets",
      .aliases = {"secret"},
      .short_help = "Manage secrets for an Vexa project.",
      .long_help = "Manage secrets for the currently configured project.\n\nSecrets can be referenced when "
                   "configuring other properties of the project, for example JWTs, or made available to a service "
                   "as environment variables.\n\nFor more information, see " +
                   std::string(command::kDocsSite) + "/operations/projects/secrets.html",
  });
  group.keep_children_order = true;
  group.AddCommand(inRegionsCommand(
      env,
      {.use = "list",
       .short_help = "List the secrets in the current project.",
       .long_help = "Lists the secrets in the currently configured project.",
       .example = "vexa secrets list",
       .args = cli::ArbitraryArgs()},
      [](command::allRegionsResourceOpts&, ConfiguredK8sClient& k8s, printer::Printer& print,
         const cli::Args&) -> Result<void> {
        auto list = k8s.ListPelmoSecrets();
        if (!list.ok()) return Errorf("unexpected error while listing secrets: %w", list.error());
        return print.Object(printer::Output::Records(list->items));
      }));
  group.AddCommand(inRegionsCommand(env,
                                    {.use = "delete SECRET_NAME",
                                     .short_help = "Delete a secret from the current project.",
                                     .long_help = "Deletes a secret from the currently configured project.",
                                     .example = "vexa secrets delete db-secret",
                                     .args = secretNameArg()},
                                    deleteSecret, confirmDelete));
  group.AddCommand(inRegionsCommand(
      env,
      {.use = "get SECRET_NAME",
       .short_help = "Get a secret and its keys in the current project.",
       .long_help = "Gets a secret and its keys in the currently configured project.",
       .example = "vexa secrets get db-secret",
       .args = secretNameArg()},
      [](command::allRegionsResourceOpts&, ConfiguredK8sClient& k8s, printer::Printer& print,
         const cli::Args& args) -> Result<void> {
        auto secret = k8s.GetPelmoSecret(args[0]);
        if (!secret.ok()) {
          if (!client::region::IsNotFound(secret.error())) return secret.error();
          print.Infof("Secret '%v' not found.", args[0]);
          return Ok();
        }
        return print.Object(printer::Output::Record(*secret));
      }));
  group.AddCommand(createCommand(env));
  group.AddCommand(externalSecretsCommand(env));
  return group;
}

}  // namespace vexa::secretcmd
