// `vexa services deploy`: creates or updates a service from an image and a few flags, with an
// optional push of a local image to the project's registry first.
#include "internal/servicescmd/deploy.h"

#include <cstdio>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/cliutil/images.h"
#include "internal/command/lookup.h"
#include "internal/command/resource_opts.h"
#include "internal/command/validation.h"
#include "internal/config/config.h"
#include "internal/names/names.h"
#include "internal/printer/printer.h"
#include "internal/servicescmd/parts.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::servicescmd {

namespace k = kinds::v1alpha1;

Result<std::string> getSecretKey(const std::string& reference) {
  std::vector<std::string> parts = text::Split(reference, "/");
  if (parts.size() != 2) {
    return Error("Invalid secret-env format. The correct format is MY_VAR1=secret-name/key1,MY_VAR2=secret-name/key2");
  }
  return parts[1];
}

std::map<std::string, std::string> getResourceLabels(const std::string& name) {
  return {{"app.kubernetes.io/part-of", name}};
}

Result<void> deployServiceOptions::doValidate(std::FILE* out) const {
  std::vector<std::string> problems;
  auto listVariables = [&](const std::map<std::string, std::string>& vars, const char* heading) {
    if (vars.empty()) return;
    std::fprintf(out, "%s\n", heading);
    for (const auto& [name, value] : vars) {
      std::fputs(Sprintf("  %v=%v\n", name, value).c_str(), out);
      for (auto& p : command::ValidateEnvironmentVariableName(name)) problems.push_back(std::move(p));
    }
  };
  listVariables(envMap, "Deploying with environment variable(s):");
  listVariables(secretEnvMap, "Deploying with secret environment variable(s):");
  if (withNoStore && !withStoreName.empty())
    problems.emplace_back("--with-no-store and --with-store are mutually exclusive");
  if (minInstances != -1 && minInstances < 1) problems.emplace_back("min instances must be greater than or equal to 1");
  if (minInstances > 10) problems.emplace_back("min instances must be less than or equal to 10");
  if (maxInstances != -1 && maxInstances < 1) problems.emplace_back("max instances must be greater than or equal to 1");
  if (maxInstances > 10) problems.emplace_back("max instances must be less than or equal to 10");
  if (maxInstances != -1 && maxInstances < minInstances) {
    problems.emplace_back("min instances must not be greater than max instances");
  }
  if (problems.empty()) return Ok();
  std::string message = "invalid environment variables in options\n";
  for (const auto& p : problems) message += "\t\n" + p;
  return Error(message);
}

Result<void> applyServiceOpts(const deployServiceOptions& o, k::PelmoService& service, const std::string& image) {
  if (service.spec.containers.empty()) service.spec.containers.emplace_back();
  k::PelmoContainer& c = service.spec.containers.front();
  if (!image.empty()) c.image = image;
  auto put = [&c](k::PelmoEnvVar v) {
    for (auto& existing : c.env) {
      if (existing.name == v.name) {
        existing = std::move(v);
        return;
      }
    }
    c.env.push_back(std::move(v));
  };
  for (const auto& [name, value] : o.envMap) put(k::PelmoEnvVar{name, value, std::nullopt, {}});
  for (const auto& [name, reference] : o.secretEnvMap) {
    VEXA_TRY(std::string key, getSecretKey(reference));
    std::string secret = reference.substr(0, reference.find('/'));
    k::EnvVarSource from;
    from.secret_key_ref = k::SecretKeySelector{secret, key, {}};
    put(k::PelmoEnvVar{name, "", std::move(from), {}});
  }
  if (o.minInstances != -1 || o.maxInstances != -1) {
    if (!service.spec.resources) service.spec.resources.emplace();
    if (!service.spec.resources->autoscaling) service.spec.resources->autoscaling.emplace();
    if (o.minInstances != -1) service.spec.resources->autoscaling->min_instances = o.minInstances;
    if (o.maxInstances != -1) service.spec.resources->autoscaling->max_instances = o.maxInstances;
  }
  if (!o.instanceType.empty()) {
    if (!service.spec.resources) service.spec.resources.emplace();
    service.spec.resources->instance_type = o.instanceType;
  }
  if (!o.awsWorkloadIdentityRoleArn.empty()) {
    if (!service.spec.workload_identity) service.spec.workload_identity.emplace();
    service.spec.workload_identity->aws = k::AwsWorkloadIdentity{o.awsWorkloadIdentityRoleArn, {}};
  }
  if (!o.gcpWorkloadIdentityServiceAccount.empty()) {
    if (!service.spec.workload_identity) service.spec.workload_identity.emplace();
    service.spec.workload_identity->gcp = k::GcpWorkloadIdentity{o.gcpWorkloadIdentityServiceAccount, {}};
  }
  if (!o.objectStorageName.empty()) service.spec.object_storage = k::LocalObjectReference{o.objectStorageName, {}};
  return Ok();
}

Result<void> doStoreExistInProject(client::region::ConfiguredK8sClient& k8s, const std::string& store) {
  auto found = k8s.GetPelmoStore(store);
  if (found.ok()) return Ok();
  if (client::region::IsNotFound(found.error())) {
    return Errorf("deployment failed, no store with name '%v' in project '%v'", store, k8s.Namespace());
  }
  return found.error();
}

namespace deploy_detail {

Result<void> validateDeployServiceArgs(cli::Command&, const cli::Args& args) {
  if (args.empty()) return Error("please specify a service name");
  VEXA_CHECK(validateServiceNameAsDNS1123Label(args[0]));
  if (args.size() > 1) VEXA_CHECK(cliutil::validateImageName(args[1]));
  return Ok();
}

Result<void> deployService(deployServiceOptions& o, const Deps& deps, client::region::ConfiguredK8sClient& k8s,
                           const cli::Args& args) {
  VEXA_TRY(auto print, o.env().Print());
  const std::string& name = args[0];
  std::string image = args.size() > 1 ? args[1] : std::string();
  std::string store;
  if (!o.withNoStore) {
    if (!o.withStoreName.empty()) {
      VEXA_CHECK(doStoreExistInProject(k8s, o.withStoreName));
      store = o.withStoreName;
    } else {
      VEXA_TRY(store, determineDefaultStoreName(k8s));
    }
  }
  if (o.pushImageToVxcr) {
    VEXA_TRY(config::CachedProject project, command::currentCachedProject(o.env(), *o.cmd));
    const auto& region = o.region();
    if (region.container_registry().empty()) {
      print->Infof(
          "\nThe primary Vexa region (%s) for project \"%s\" does not have an Vexa container registry associated "
          "with it.\nThe `--push` option is not available for this project.",
          region.name(), project.friendlyName);
      return Error("no container registry available");
    }
    VEXA_CHECK(cliutil::ValidateImageNameForPush(image, project, print));
    if (!deps.pushImage) return Error("pushing images is not available in this build");
    VEXA_CHECK(deps.pushImage(*o.cmd, image, project));
    image = cliutil::RewriteTag(image, project, &region);
  }
  auto existing = k8s.GetPelmoService(name);
  bool create = false;
  k::PelmoService service;
  if (!existing.ok()) {
    if (!client::region::IsNotFound(existing.error())) {
      if (isForbidden(existing.error())) return Errorf("the project '%s' is not yet approved", k8s.Namespace());
      return existing.error();
    }
    create = true;
    service.metadata.name = name;
    service.metadata.namespace_ = names::Project(o.projectName).ID();
    service.metadata.labels = getResourceLabels(name);
    service.spec.containers.emplace_back();
    service.spec.resources.emplace();
    service.spec.resources->runtime = k::Runtime{o.withClassicRuntime ? "sidecar" : "embedded", {}};
    if (!o.withNoStore) {
      service.spec.store_config.emplace();
      service.spec.store_config->store = k::LocalObjectReference{store, {}};
    }
  } else {
    service = std::move(*existing);
  }
  VEXA_CHECK(applyServiceOpts(o, service, image));
  if (o.objectStorageName.empty() && !service.spec.object_storage) {
    if (auto storage = k8s.GetPelmoObjectStorage("default"); storage.ok()) {
      print->Infof("Using object-storage: default (%d bucket(s) available).", storage->spec.buckets.size());
    }
  }
  int64_t generation = 1;
  if (create) {
    o.initResourceSync(&service);
    if (auto created = k8s.CreatePelmoService(service); !created.ok()) {
      if (isConflict(created.error())) return Errorf("the service '%s' has already been deployed", name);
      return created.error();
    }
  } else {
    if (service.spec.soft_deleted) {
      print->Infof("A service with name '%s' already exists and has been deleted.", name);
      print->Infof("Either run:");
      print->Infof("");
      print->Infof("    vexa service restore %s", name);
      print->Infof("");
      print->Infof("to restore the service and its data, or run:");
      print->Infof("");
      print->Infof("    vexa service delete %s --hard", name);
      print->Infof("");
      print->Infof("to permanently delete the service and its data, before running deploy again.");
      return Error("service already exists in soft deleted state");
    }
    VEXA_CHECK(o.validateAndUpdateResourceSync(&service));
    VEXA_TRY(k::PelmoService updated, k8s.UpdatePelmoService(service));
    generation = updated.metadata.generation;
  }
  if (generation == 1) {
    print->Infof("Deployment of service '%v' initiated, check its status with `vexa services list`", name);
  } else {
    print->Infof("Update of service '%v' to generation %v initiated, check its status with `vexa services list`", name,
                 generation);
  }
  return Ok();
}

}  // namespace deploy_detail

cli::Command deployServiceCommand(command::Env& env, const Deps& deps) {
  namespace d = deploy_detail;
  auto o = std::make_shared<deployServiceOptions>(env);
  cli::Command cmd({
      .use = "deploy SERVICE IMAGE",
      .short_help = "Deploy a service to the currently configured project.",
      .long_help = "The `vexa services deploy` command deploys the service _service-name_ from the container image "
                   "_docker-image_.\n\nIt is meant for rapid experimentation and development. For production use, "
                   "deploy through a service descriptor with `vexa service apply`.\n\nIf the image is in a private "
                   "repository, set up Docker credentials first (see `vexa docker`).",
      .example = "vexa services deploy my-service my-repo/my-service-image",
      .args = d::validateDeployServiceArgs,
  });
  cli::FlagSet& f = cmd.Flags();
  o->addFlags(f);
  f.String(&o->withStoreName, "with-store", "",
           "deploy the service with this persistent store, deployed beforehand with `vexa store deploy`")
      .Hidden();
  f.Bool(&o->withNoStore, "with-no-store", false, "deploy the service without a persistent store").Hidden();
  f.StringToString(&o->envMap, "env", {},
                   "the environment variables separated by commas, for example MY_VAR1=value1,MY_VAR2=\"value2 with "
                   "spaces\"");
  f.StringToString(&o->secretEnvMap, "secret-env", {},
                   "environment variables from secrets, comma separated, whose values refer to secret-name and "
                   "secret-key, for example MY_VAR1=secret-name/secret-key1,MY_VAR2=secret-name/secret-key2");
  f.Int(&o->minInstances, "min-instances", -1,
        "the minimum number of instances that should be available: at least 1, at most 10 and at most "
        "--max-instances (default 3)");
  f.Int(&o->maxInstances, "max-instances", -1,
        "the maximum number of instances that should be available: at least 1, at most 10 and at least "
        "--min-instances (default 10)");
  f.String(&o->instanceType, "instance-type", "",
           "the service instance type (e.g. \"g1.general.small\", \"g1.memory.large\"). Must be permitted by your "
           "organization. If unset, the organization default applies.");
  f.Bool(&o->withClassicRuntime, "classic", false,
         "deploy the service with the previous Java/Scala Protobuf SDK (the sidecar runtime)");
  f.Bool(&o->pushImageToVxcr, "push", false,
         "pushes the service image to the Vexa container registry for the project. Run \"vexa cr push --help\" for "
         "more information about how image push works.");
  f.String(&o->objectStorageName, "object-storage", "",
           "name of an object-storage configuration in the project (defaults to 'default' when omitted)");
  f.String(&o->awsWorkloadIdentityRoleArn, "aws-workload-identity-role-arn", "",
           "The role ARN to use for AWS workload identity");
  f.String(&o->gcpWorkloadIdentityServiceAccount, "gcp-workload-identity-service-account", "",
           "The GCP service account to impersonate for GCP workload identity");
  cmd.pre_run = [o](cli::Command& c, const cli::Args& args) -> Result<void> {
    o->cmd = &c;
    VEXA_CHECK(o->resolve());
    if (o->pushImageToVxcr && args.size() < 2) return Error("--push-image-to-vxcr requires an image to be supplied");
    return o->doValidate(stdout);
  };
  cmd.run = [o, deps](cli::Command& c, const cli::Args& args) -> Result<void> {
    o->cmd = &c;
    return o->withK8sClient(
        [o, &deps, &args](client::region::ConfiguredK8sClient& k8s) { return d::deployService(*o, deps, k8s, args); });
  };
  return cmd;
}

}  // namespace vexa::servicescmd
