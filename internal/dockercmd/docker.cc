// `vexa docker`: add-credentials (alias update-credentials), remove-credentials and
// list-credentials.
#include "internal/dockercmd/docker.h"

#include <algorithm>
#include <memory>

#include "internal/base/format.h"
#include "internal/client/region/k8s_client.h"
#include "internal/client/region/rest.h"
#include "internal/command/resource_opts.h"
#include "internal/dockerconfig/dockerconfig.h"
#include "internal/printer/output.h"
#include "internal/printer/printer.h"

namespace vexa::dockercmd {

namespace k = kinds::v1alpha1;
using client::region::ConfiguredK8sClient;

printer::DockerCredential dockerCredentialRow(const std::string& secretName, const k::PelmoSecret* secret) {
  printer::DockerCredential row;
  row.SecretName = secretName;
  if (secret == nullptr) {
    row.SecretStatus = "Secret does not exist";
    return row;
  }
  row.Secret = *secret;
  // Passwords stay where they are: the listing shows the secret without its data.
  row.Secret->spec.data.clear();
  auto doc = secret->spec.data.find(std::string(dockerconfig::kDockerConfigJSONKey));
  if (doc == secret->spec.data.end()) {
    row.SecretStatus = Sprintf("Missing %s key", dockerconfig::kDockerConfigJSONKey);
    return row;
  }
  auto config = dockerconfig::parseDockerConfig(doc->second);
  if (!config.ok()) {
    row.SecretStatus = Sprintf("Error decoding docker config json: %s", config.error().message());
    return row;
  }
  dockerconfig::firstAuthsEntry first = dockerconfig::pickFirstAuthsEntry(&*config);
  row.SecretStatus = first.count <= 1 ? std::string("OK") : Sprintf("OK (%d auths, showing %q)", first.count, first.server);
  row.Server = first.server;
  row.Username = first.entry.username;
  row.Email = first.entry.email;
  return row;
}

namespace docker_detail {

struct updateDockerCredentialsOpts : command::singleRegionResourceOpts {
  using singleRegionResourceOpts::singleRegionResourceOpts;
  std::string secretName;
  std::string dockerServer;
  std::string dockerUsername;
  std::string dockerPassword;
  std::string dockerEmail;
  bool secretOnly = false;
  bool configOnly = false;

  void addFlags(cli::FlagSet& f) {
    singleRegionResourceOpts::addFlags(f);
    f.String(&secretName, "secret-name", "docker-credentials",
             "the name of the Vexa secret to place the Docker credentials in");
    f.String(&dockerServer, "docker-server", "", "the Docker server, for example registry.example.com:5000");
    f.String(&dockerUsername, "docker-username", "", "the Docker username");
    // Never shown or sent with the command line.
    f.String(&dockerPassword, "docker-password", "", "the Docker password").Secret();
    f.String(&dockerEmail, "docker-email", "", "the Docker email address");
    f.Bool(&secretOnly, "secret-only", false,
           "only add or update the secret, do not change the container registry config");
    f.Bool(&configOnly, "config-only", false, "only update the config, do not add or change the secret");
  }

  Result<void> validate(cli::Command& cmd, const cli::Args& args) {
    VEXA_CHECK(singleRegionResourceOpts::validate(cmd, args));
    if (secretOnly && configOnly) return Error("--secret-only and --config-only are mutually exclusive");
    if (configOnly) return Ok();
    if (dockerServer.empty()) return Error("--docker-server is required unless --config-only is set");
    if (dockerUsername.empty()) return Error("--docker-username is required unless --config-only is set");
    if (dockerPassword.empty()) return Error("--docker-password is required unless --config-only is set");
    return Ok();
  }

  // Creates the secret, or replaces the data of the one there (its type is left as it is).
  Result<void> writeSecret(ConfiguredK8sClient& k8s, const printer::Printer& print) {
    VEXA_TRY(std::string doc,
             dockerconfig::generateDockerConfigJSON(dockerServer, dockerUsername, dockerPassword, dockerEmail));
    const std::string key(dockerconfig::kDockerConfigJSONKey);
    auto secret = k8s.GetPelmoSecret(secretName);
    if (!secret.ok()) {
      if (!client::region::IsNotFound(secret.error())) return secret.error();
      k::PelmoSecret created;
      created.metadata.name = secretName;
      created.metadata.namespace_ = k8s.Namespace();
      created.spec.type = std::string(dockerconfig::kDockerConfigJSONType);
      created.spec.data[key] = std::move(doc);
      initResourceSync(&created);
      auto done = k8s.CreatePelmoSecret(created);
      if (!done.ok()) return Errorf("error creating secret containing docker credentials: %w", done.error());
      print.Infof("Credentials secret created.");
      return Ok();
    }
    VEXA_CHECK(validateAndUpdateResourceSync(&*secret));
    secret->spec.data = {{key, std::move(doc)}};
    VEXA_CHECK(k8s.UpdatePelmoSecret(*secret));
    print.Infof("Credentials secret updated.");
    return Ok();
  }

  Result<void> run() {
    VEXA_TRY(auto print, env().Print());
    return withK8sClient([&](ConfiguredK8sClient& k8s) -> Result<void> {
      VEXA_TRY(k::ContainerRegistryConfig config, k8s.GetDefaultContainerRegistryConfig());
      if (!secretOnly) VEXA_CHECK(validateAndUpdateResourceSync(&config));
      if (!configOnly) VEXA_CHECK(writeSecret(k8s, *print));
      if (secretOnly) return Ok();
      auto& credentials = config.spec.credentials;
      if (std::none_of(credentials.begin(), credentials.end(),
                       [&](const k::LocalObjectReference& r) { return r.name == secretName; })) {
        credentials.push_back(k::LocalObjectReference{.name = secretName});
      }
      VEXA_CHECK(k8s.UpdateContainerRegistryConfig(config));
      print->Infof("Credentials updated.");
      return Ok();
    });
  }
};

Result<void> deleteDockerCredentials(command::singleRegionResourceOpts& o, const std::string& name) {
  VEXA_TRY(auto print, o.env().Print());
  return o.withK8sClient([&](ConfiguredK8sClient& k8s) -> Result<void> {
    VEXA_TRY(k::ContainerRegistryConfig config, k8s.GetDefaultContainerRegistryConfig());
    auto& credentials = config.spec.credentials;
    auto it = std::find_if(credentials.begin(), credentials.end(),
                           [&](const k::LocalObjectReference& r) { return r.name == name; });
    if (it == credentials.end()) return Errorf("secret %s is not configured as docker credentials for this project", name);
    credentials.erase(it);
    VEXA_CHECK(o.validateAndUpdateResourceSync(&config));
    VEXA_CHECK(k8s.UpdateContainerRegistryConfig(config));
    print->Infof("Secret %s removed as docker credentials for this project.", name);
    print->Infof("To remove the secret as well, run vexa secrets delete %s.", name);
    print->Infof("It is recommended to not do this immediately as this may prevent services that have not yet picked "
                 "up the docker config change from starting.");
    return Ok();
  });
}

Result<void> listDockerCredentials(command::allRegionsResourceOpts& o) {
  VEXA_TRY(auto print, o.env().Print());
  return o.withK8sClient([&](ConfiguredK8sClient& k8s) -> Result<void> {
    VEXA_TRY(k::ContainerRegistryConfig config, k8s.GetDefaultContainerRegistryConfig());
    std::vector<printer::DockerCredential> rows;
    if (!config.spec.credentials.empty()) {
      VEXA_TRY(k::PelmoSecretList secrets, k8s.ListPelmoSecrets());
      for (const k::LocalObjectReference& ref : config.spec.credentials) {
        auto found = std::find_if(secrets.items.begin(), secrets.items.end(),
                                  [&](const k::PelmoSecret& s) { return s.metadata.name == ref.name; });
        rows.push_back(dockerCredentialRow(ref.name, found == secrets.items.end() ? nullptr : &*found));
      }
    }
    return print->Object(printer::Output::Records(rows));
  });
}

}  // namespace docker_detail

cli::Command dockerCommand(command::Env& env) {
  namespace d = docker_detail;
  cli::Command group({
      .use = "docker",
      .short_help = "Manage credentials for projects using private Docker registries.",
      .long_help = "Manage Docker credentials so that the services of your project can be deployed from images in "
                   "repositories that require download credentials.",
  });
  group.keep_children_order = true;

  auto list = std::make_shared<command::allRegionsResourceOpts>(env);
  cli::Command listCmd({
      .use = "list-credentials",
      .short_help = "List all Docker credentials.",
      .long_help = "List all Docker credentials set for your project. Passwords are not displayed.",
      .pre_run = [list](cli::Command& c, const cli::Args& a) { return list->validate(c, a); },
      .run = [list](cli::Command&, const cli::Args&) { return d::listDockerCredentials(*list); },
  });
  list->addFlags(listCmd.Flags());
  group.AddCommand(std::move(listCmd));

  auto add = std::make_shared<d::updateDockerCredentialsOpts>(env);
  cli::Command addCmd({
      .use = "add-credentials",
      .aliases = {"update-credentials"},
      .short_help = "Add Docker credentials to an Vexa project.",
      .long_help = "Add a set of Docker credentials to your project, so that any service can be deployed from "
                   "images of the private registry they give access to.",
      .args = cli::NoArgs(),
      .pre_run = [add](cli::Command& c, const cli::Args& a) { return add->validate(c, a); },
      .run = [add](cli::Command&, const cli::Args&) { return add->run(); },
  });
  add->addFlags(addCmd.Flags());
  group.AddCommand(std::move(addCmd));

  auto remove = std::make_shared<command::singleRegionResourceOpts>(env);
  cli::Command removeCmd({
      .use = "remove-credentials SECRET",
      .short_help = "Remove Docker credentials",
      .long_help = "Remove a set of Docker credentials, named by its _secret-name_, from your project. The secret "
                   "itself is kept.",
      .args = cli::ExactArgs(1),
      .pre_run = [remove](cli::Command&, const cli::Args&) { return remove->resolve(); },
      .run = [remove](cli::Command&, const cli::Args& a) { return d::deleteDockerCredentials(*remove, a[0]); },
  });
  remove->addFlags(removeCmd.Flags());
  group.AddCommand(std::move(removeCmd));
  return group;
}

}  // namespace vexa::dockercmd
