// `vexa secrets external`: references to objects held in an Azure Key Vault, AWS Secrets Manager
// or Systems Manager, or Google Cloud Secret Manager, which the platform mounts into a service's
// container. The commands only read and write the resource; the cloud store is never contacted.
#include "internal/base/format.h"
#include "internal/client/region/k8s_client.h"
#include "internal/command/resource_opts.h"
#include "internal/printer/printer.h"
#include "internal/projectscmd/workload_identity.h"
#include "internal/secretcmd/parts.h"

namespace vexa::secretcmd {

namespace k = kinds::v1alpha1;
using client::region::ConfiguredK8sClient;

namespace {

constexpr const char* kPermissionHelp = "A UNIX permission word for the object. Optional.";

void addAzureFlags(cli::FlagSet& f, azureExternalSecretFlags& v, bool update) {
  f.String(&v.keyVaultName, "key-vault-name", "", "The name of the Azure KeyVault");
  f.String(&v.tenantID, "tenant-id", "", "The ID of the tenant.");
  f.String(&v.clientID, "client-id", "", "The ID of the client.");
  f.String(&v.cloudName, "cloud-name", "", "The cloud name. Optional.");
  f.String(&v.objectName, "object-name", "", "The name of an object to add or update.");
  f.String(&v.objectType, "object-type", "",
           "The type of the object being added or updated. Required if adding an object.");
  f.String(&v.objectAlias, "object-alias", "", "The alias of the object being added or updated. Optional.");
  f.String(&v.objectVersion, "object-version", "", "The version of the object being added or updated. Optional.");
  f.Uint32(&v.objectVersionHistory, "object-version-history", 0,
           "How many items should be included in the version history.");
  f.String(&v.objectEncoding, "object-encoding", "", "The encoding of the object being added or updated. Optional.");
  f.String(&v.objectFormat, "object-format", "", "The format of the object. Optional.");
  f.Int(&v.objectFilePermission, "object-file-permission", -1, kPermissionHelp);
  if (!update) return;
  f.Bool(&v.unsetCloudName, "unset-cloud-name", false, "Unset the cloud name.");
  f.String(&v.removeObject, "remove-object", "", "The name of an object to remove.");
  f.Bool(&v.unsetObjectAlias, "unset-object-alias", false, "Unset the alias of the object.");
  f.Bool(&v.unsetObjectVersion, "unset-object-version", false, "Unset the version of the object.");
  f.Bool(&v.unsetObjectVersionHistory, "unset-object-version-history", false,
         "Unset the version history of the object.");
  f.Bool(&v.unsetObjectEncoding, "unset-object-encoding", false, "Unset the encoding of the object.");
  f.Bool(&v.unsetObjectFormat, "unset-object-format", false, "Unset the format of the object.");
  f.Bool(&v.unsetObjectFilePermission, "unset-object-file-permission", false,
         "Unset the file permission of the object.");
}

void addAwsFlags(cli::FlagSet& f, awsExternalSecretFlags& v, bool update) {
  f.String(&v.objectName, "object-name", "",
           "The name of an object to add or update. May either be an ARN, or the name of the object.");
  f.String(&v.objectType, "object-type", "",
           "The type of the object being added or updated, either secretsmanager or ssmparameter. Required if "
           "--object-name is not an ARN.");
  f.String(&v.objectAlias, "object-alias", "",
           "The alias of the object being added or updated, this corresponds to the path of the file that will be "
           "mounted. Optional.");
  f.String(&v.objectVersion, "object-version", "", "The version of the object being added or updated. Optional.");
  f.String(&v.objectVersionLabel, "object-version-label", "",
           "The version label of the object being added or updated. Optional.");
  f.StringArray(&v.objectJmesPathStr, "object-jmes-path", {},
                "A JMES path for extracting parameters out of the secret JSON, in the format alias=jmespath, where "
                "the alias is the path where the value will be mounted. Optional, and may be specified multiple "
                "times. If updating a secret, will be merged with the existing paths based on the alias, unless "
                "--unset-object-jmes-path is passed, in which case it will replace them.");
  f.Int(&v.objectFilePermission, "object-file-permission", -1, kPermissionHelp);
  if (!update) return;
  f.String(&v.removeObject, "remove-object", "", "The name of an object to remove.");
  f.Bool(&v.unsetObjectAlias, "unset-object-alias", false, "Unset the alias of the object.");
  f.Bool(&v.unsetObjectVersion, "unset-object-version", false, "Unset the version of the object.");
  f.Bool(&v.unsetObjectVersionLabel, "unset-object-version-label", false, "Unset the version label of the object.");
  f.Bool(&v.unsetObjectJmesPath, "unset-object-jmes-path", false, "Clear the JMES paths configured for the object.");
  f.Bool(&v.unsetObjectFilePermission, "unset-object-file-permission", false,
         "Unset the file permission of the object.");
}

void addGcpFlags(cli::FlagSet& f, gcpExternalSecretFlags& v, bool update) {
  f.String(&v.projectID, "project-id", "",
           "The default project id that the secret objects are in, required when creating the secret");
  f.String(&v.location, "location", "",
           "If using regional secrets, the default location of the secrets. Optional.");
  f.String(&v.objectName, "object-name", "", "The name of an object to add or update.");
  f.String(&v.objectProjectID, "object-project-id", "",
           "The project id of the object, if different from the default project id configured for the secret.");
  f.String(&v.objectLocation, "object-location", "",
           "If the object is a regional secret, the location of the object, if different from the default location "
           "configured for the secret.");
  f.String(&v.objectPath, "object-path", "",
           "The path that the object being mounted will be mounted at. Required if adding an object.");
  f.String(&v.objectVersion, "object-version", "",
           "The version of the object being added or updated. Optional, defaults to latest.");
  f.Int(&v.objectFilePermission, "object-file-permission", -1, kPermissionHelp);
  if (!update) return;
  f.Bool(&v.unsetLocation, "unset-location", false, "Unset the default location for the secret.");
  f.String(&v.removeObject, "remove-object", "", "The name of an object to remove.");
  f.Bool(&v.unsetObjectProjectID, "unset-object-project-id", false, "Unset the project id of the object.");
  f.Bool(&v.unsetObjectLocation, "unset-object-location", false, "Unset the location of the object.");
  f.Bool(&v.unsetObjectVersion, "unset-object-version", false, "Unset the version of the object.");
  f.Bool(&v.unsetObjectFilePermission, "unset-object-file-permission", false,
         "Unset the file permission of the object.");
}

// One provider's create or update command: the single-region options and the provider's flags.
template <class Flags>
struct providerOpts : command::singleRegionResourceOpts {
  using singleRegionResourceOpts::singleRegionResourceOpts;
  Flags flags;
};

template <class Flags>
cli::Command providerCommand(command::Env& env, cli::CommandSpec spec, bool update,
                             void (*addFlags)(cli::FlagSet&, Flags&, bool),
                             void (*place)(k::ExternalSecretSpec&, const Flags&)) {
  auto o = std::make_shared<providerOpts<Flags>>(env);
  spec.args = cli::ExactArgs(1);
  spec.pre_run = [o, update](cli::Command&, const cli::Args&) -> Result<void> {
    VEXA_CHECK(o->resolve());
    return o->flags.check(!update);
  };
  if (update) {
    spec.run = [o](cli::Command&, const cli::Args& args) -> Result<void> {
      return o->withK8sClient([&](ConfiguredK8sClient& k8s) -> Result<void> {
        VEXA_TRY(k::ExternalSecret secret, k8s.GetExternalSecret(args[0]));
        VEXA_CHECK(o->flags.apply(secret.spec));
        return k8s.UpdateExternalSecret(secret);
      });
    };
  } else {
    spec.run = [o, place](cli::Command&, const cli::Args& args) -> Result<void> {
      return o->withK8sClient([&](ConfiguredK8sClient& k8s) -> Result<void> {
        k::ExternalSecret secret;
        secret.metadata.name = args[0];
        secret.metadata.namespace_ = k8s.Namespace();
        place(secret.spec, o->flags);
        return k8s.CreateExternalSecret(secret);
      });
    };
  }
  cli::Command cmd(std::move(spec));
  o->singleRegionResourceOpts::addFlags(cmd.Flags());
  addFlags(cmd.Flags(), o->flags, update);
  return cmd;
}

cli::Command providerGroup(command::Env& env, bool update) {
  const char* verb = update ? "Update" : "Create";
  cli::Command group({
      .use = update ? "update" : "create",
      .short_help = Sprintf("%s an external secret in the current project.", verb),
      .long_help = Sprintf("%s an external secret in the currently configured project.", verb),
      .args = cli::NoArgs(),
  });
  group.keep_children_order = true;
  group.AddCommand(providerCommand<awsExternalSecretFlags>(
      env,
      {.use = "aws SECRET_NAME",
       .short_help = Sprintf("%s an AWS external secret in the current project.", verb),
       .long_help = Sprintf("%s an AWS external secret in the currently configured project.", verb)},
      update, addAwsFlags,
      [](k::ExternalSecretSpec& s, const awsExternalSecretFlags& f) { s.aws = f.build(); }));
  group.AddCommand(providerCommand<azureExternalSecretFlags>(
      env,
      {.use = "azure SECRET_NAME",
       .short_help = Sprintf("%s an Azure KeyVault external secret in the current project.", verb),
       .long_help = Sprintf("%s an Azure KeyVault external secret in the currently configured project.", verb)},
      update, addAzureFlags,
      [](k::ExternalSecretSpec& s, const azureExternalSecretFlags& f) { s.azure = f.build(); }));
  group.AddCommand(providerCommand<gcpExternalSecretFlags>(
      env,
      {.use = "gcp SECRET_NAME",
       .short_help = Sprintf("%s a GCP external secret in the current project.", verb),
       .long_help = Sprintf("%s a GCP external secret in the currently configured project.", verb)},
      update, addGcpFlags, [](k::ExternalSecretSpec& s, const gcpExternalSecretFlags& f) { s.gcp = f.build(); }));
  return group;
}

}  // namespace

cli::Command externalSecretsCommand(command::Env& env) {
  cli::Command group({
      .use = "external",
      .aliases = {"ext"},
      .short_help = "Manage external secrets for an Vexa project.",
      .long_help = "Manage external secrets for the currently configured project.\n\nExternal secrets name objects "
                   "held in a cloud secret store, which can be mounted in a service's container.",
  });
  group.keep_children_order = true;

  auto info = std::make_shared<projectscmd::workloadIdentityInfoOpts>(env);
  cli::Command infoCmd({
      .use = "info",
      .short_help = "List information for how to configure external secrets for each Vexa project region.",
      .long_help = "Displays how to configure external secrets in each region of the currently configured project.",
      .args = cli::MaximumNArgs(1),
      .pre_run = [info](cli::Command&, const cli::Args&) { return info->resolve(); },
      .run = [info](cli::Command&, const cli::Args&) { return info->run(); },
  });
  info->addFlags(infoCmd.Flags());
  group.AddCommand(std::move(infoCmd));

  group.AddCommand(inRegionsCommand(
      env,
      {.use = "get SECRET_NAME",
       .short_help = "Get an external secret in the current project.",
       .long_help = "Get an external secret in the currently configured project.",
       .example = "vexa secrets external get my-secret",
       .args = cli::ExactArgs(1)},
      [](command::allRegionsResourceOpts&, ConfiguredK8sClient& k8s, printer::Printer& print,
         const cli::Args& args) -> Result<void> {
        auto secret = k8s.GetExternalSecret(args[0]);
        if (!secret.ok()) {
          if (!client::region::IsNotFound(secret.error())) return secret.error();
          print.Infof("External secret '%v' not found.", args[0]);
          return Ok();
        }
        return print.Object(printer::Output::Record(*secret));
      }));
  group.AddCommand(inRegionsCommand(
      env,
      {.use = "list",
       .short_help = "List the external secrets in the current project.",
       .long_help = "List the external secrets in the currently configured project.",
       .example = "vexa secrets external list",
       .args = cli::ArbitraryArgs()},
      [](command::allRegionsResourceOpts&, ConfiguredK8sClient& k8s, printer::Printer& print,
         const cli::Args&) -> Result<void> {
        auto items = k8s.ListExternalSecrets();
        if (!items.ok()) return Errorf("unexpected error while listing secrets: %w", items.error());
        return print.Object(printer::Output::Records(*items));
      }));
  group.AddCommand(inRegionsCommand(
      env,
      {.use = "delete SECRET_NAME",
       .short_help = "Delete an external secret from the current project.",
       .long_help = "Delete an external secret from the currently configured project.",
       .example = "vexa secrets external delete my-secret",
       .args = cli::ExactArgs(1)},
      [](command::allRegionsResourceOpts& o, ConfiguredK8sClient& k8s, printer::Printer& print,
         const cli::Args& args) -> Result<void> {
        const std::string& name = args[0];
        auto secret = k8s.GetExternalSecret(name);
        if (!secret.ok()) {
          if (!client::region::IsNotFound(secret.error())) return secret.error();
          print.Infof("External secret '%v' not found.", name);
          return Ok();
        }
        VEXA_CHECK(o.validateAllRegionsResourceSync(&*secret, "delete"));
        auto deleted = k8s.DeleteExternalSecret(name);
        if (!deleted.ok()) {
          if (!client::region::IsNotFound(deleted.error())) return deleted.error();
          print.Infof("External secret '%v' not found.", name);
          return Ok();
        }
        print.Infof("");
        print.Infof("'%s' deleted successfully.", name);
        return Ok();
      }));
  group.AddCommand(providerGroup(env, false));
  group.AddCommand(providerGroup(env, true));
  return group;
}

}  // namespace vexa::secretcmd
