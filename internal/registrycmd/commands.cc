// `vexa container-registry` (alias `cr`): the registry hosts per region, the images under a
// host or repository, the tags of an image, deleting an image or one tag, and pushing a local
// image to every region of a project.
#include <memory>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/cliutil/images.h"
#include "internal/client/client.h"
#include "internal/client/registry_http.h"
#include "internal/command/lookup.h"
#include "internal/command/resource_opts.h"
#include "internal/command/root.h"
#include "internal/config/config.h"
#include "internal/printer/output.h"
#include "internal/printer/printer.h"
#include "internal/printer/registry.h"
#include "internal/regionscmd/regions_commands.h"
#include "internal/registrycmd/registry.h"
#include "internal/registrycmd/registry_impl.h"
#include "pelmo/organizations/v1/organizations.pb.h"
#include "pelmo/users/v1/users.pb.h"

namespace vexa::registrycmd {

namespace commands_detail {

constexpr std::string_view kNoRegion = "could not retrieve container registry host: no region found";
constexpr std::string_view kTokenService = "pelmo-container-registry-authorization";

// The user's regions and their registry hosts; no region at all is refused.
Result<std::set<std::string>> knownHosts(command::Env& env) {
  VEXA_TRY(auto client, env.ManagementClient());
  VEXA_TRY(auto regions, client->ListRegions(""));
  if (regions.empty()) return Error(std::string(kNoRegion));
  return hostSet(regions);
}

// The host of an image path is the text before its first "/"; the registry token goes only to
// hosts of the user's own regions.
Result<std::string> knownImageHost(command::Env& env, const std::string& image) {
  VEXA_TRY(auto hosts, knownHosts(env));
  std::string host = image.substr(0, image.find('/'));
  if (hosts.count(host) == 0) {
    return Errorf("the image hostname '%s' is unknown. The following is a list of known PLCR hostnames, [%s]", host,
                  joinHosts(hosts));
  }
  return host;
}

Result<void> printContainerRegistryPath(command::Env& env) {
  VEXA_TRY(auto print, env.Print());
  VEXA_TRY(auto client, env.ManagementClient());
  VEXA_TRY(auto regions, client->ListRegions(""));
  auto organizations = client->ListOrganizations();
  if (!organizations.ok()) return print->Object(printer::Output::List(regions));
  auto rows = regionscmd::GenerateRegionsInfo(regions, *organizations);
  return print->Object(printer::Output::List(rows));
}

struct listImagesOptions {
  std::string hostname;
  std::string repository;

  Result<void> run(command::Env& env) const {
    VEXA_TRY(auto hosts, knownHosts(env));
    if (hostname.empty() && repository.empty()) {
      return Errorf("please input the parameter '--hostname <hostname>' from the following host list [%s], or input "
                    "the parameter '--repository <repository>'",
                    joinHosts(hosts));
    }
    if (!hostname.empty() && !repository.empty()) {
      return Error("the parameter '--hostname <hostname>' cannot work with the parameter '--repository <repository>'");
    }
    std::string url;
    if (!repository.empty()) {
      std::string trimmed = repository;
      if (trimmed.ends_with("/")) trimmed.pop_back();
      std::vector<std::string> parts = text::Split(trimmed, "/");
      if (parts.size() != 2 && parts.size() != 3) {
        return Error("repository should be in syntax '<hostname>/<org>/<project>' or '<hostname>/<user>/<project>' or "
                     "'<hostname>/<org>'");
      }
      const std::string& host = parts[0];
      if (hosts.count(host) == 0) {
        return Errorf("the repository '%s' is invalid. It needs to start with the host [%s]", repository, joinHosts(hosts));
      }
      url = "https://" + host + "/management/list?path=" + escapeRegistryText(trimmed.substr(host.size()));
    } else {
      if (hosts.count(hostname) == 0) return Errorf("the host '%s' is invalid. Please try [%s]", hostname, joinHosts(hosts));
      url = "https://" + hostname + "/management/list";
    }
    VEXA_TRY(auto http, registryHTTP(env));
    VEXA_TRY(std::string body, http->PlcrBasicAuthRequest("GET", url));
    VEXA_TRY(printer::ListImagesResp images, parseListImagesResp(body));
    VEXA_TRY(auto print, env.Print());
    return print->Object(printer::Output::Record(images));
  }
};

Result<void> listTags(command::Env& env, const std::string& image) {
  VEXA_TRY(std::string host, knownImageHost(env, image));
  std::string repository = escapeRegistryText(image.substr(host.size() + 1));
  VEXA_TRY(auto http, registryHTTP(env));
  VEXA_TRY(std::string answer, http->PlcrBasicAuthRequest("GET", "https://" + host + "/auth?service=" +
                                                                     std::string(kTokenService) +
                                                                     "&scope=repository:" + repository + ":pull"));
  VEXA_TRY(std::string token, parseDockerAuthToken(answer));
  VEXA_TRY(std::string body, http->BearerAuthRequest("https://" + host + "/v2/" + repository + "/tags/list", token));
  VEXA_TRY(printer::ListTagsResp tags, parseListTagsResp(body));
  VEXA_TRY(auto print, env.Print());
  return print->Object(printer::Output::Record(tags));
}

Result<void> deleteImage(command::Env& env, const std::string& image) {
  VEXA_TRY(std::string host, knownImageHost(env, image));
  VEXA_TRY(auto http, registryHTTP(env));
  VEXA_TRY(std::string body, http->PlcrBasicAuthRequest("DELETE", "https://" + host + "/management/delete?path=" +
                                                                      escapeRegistryText(image.substr(host.size()))));
  VEXA_TRY(printer::DeleteImageResp deleted, parseDeleteImageResp(body));
  VEXA_TRY(auto print, env.Print());
  return print->Object(printer::Output::Record(deleted));
}

struct pushProjectOpts : command::projectOpts {
  using projectOpts::projectOpts;

  Result<void> validateArgs(const cli::Args& args) const {
    if (args.empty()) return Error("please specify a image name to push to the Vexa container registry");
    if (args.size() > 1) {
      std::vector<std::string> rest(args.begin() + 1, args.end());
      return Errorf("unrecognized arguments after image name (%s): %s", args[0], text::Join(rest, " "));
    }
    return cliutil::validateImageName(args[0]);
  }

  Result<void> runPushProjectImage(cli::Command& cmd, const cli::Args& args) {
    VEXA_TRY(config::CachedProject project, command::currentCachedProject(env(), cmd));
    VEXA_TRY(auto print, env().Print());
    VEXA_CHECK(cliutil::ValidateImageNameForPush(args[0], project, print));
    return pushProjectImageNameInternal(env(), cmd, args[0], project, true);
  }
};

}  // namespace commands_detail

std::string escapeRegistryText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool escape = c <= 0x20 || c >= 0x7f || c == '&' || c == '#' || c == '?' || c == '%' || c == '+';
    if (!escape) {
      out.push_back(ch);
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0f]);
  }
  return out;
}

Result<void> validateImagePathArgs(const std::vector<std::string>& args) {
  if (args.empty()) return Error("please specify an image name");
  if (args.size() > 1) return Errorf("unexpected argument: %s", args[1]);
  if (text::Split(args[0], "/").size() < 3) {
    return Errorf("invalid image path: %s. Please check available image paths with 'vexa container-registry list "
                  "--hostname <hostname>'",
                  args[0]);
  }
  return Ok();
}

std::string joinHosts(const std::set<std::string>& hosts) {
  return text::Join(std::vector<std::string>(hosts.begin(), hosts.end()), ", ");
}

std::set<std::string> hostSet(const std::vector<pelmo::users::v1::Region>& regions) {
  std::set<std::string> hosts;
  for (const auto& r : regions) {
    if (!r.container_registry().empty()) hosts.insert(r.container_registry());
  }
  return hosts;
}

Result<std::unique_ptr<client::HTTP>> registryHTTP(command::Env& env) {
  VEXA_TRY(auto client, env.ManagementClient());
  if (!env.conf) return Error("the configuration is not loaded");
  return std::make_unique<client::HTTP>(env.conf, client);
}

cli::Command containerRegistryCommand(command::Env& env) {
  namespace d = commands_detail;
  cli::Command group({
      .use = "container-registry",
      .aliases = {"cr"},
      .short_help = "Manage and push service images to the Vexa Container Registry.",
      .long_help =
          "The Vexa Container Registry (VXCR) can be used by all users to deploy their services. It makes service "
          "container images available in all regions of a project automatically.\n\n"
          "To deploy from a container registry of your own instead, see " +
          std::string(command::kDocsSite) + "/operations/container-registries.html",
  });
  group.keep_children_order = true;

  auto listImages = std::make_shared<d::listImagesOptions>();
  cli::Command listImagesCmd({
      .use = "list-images",
      .aliases = {"list-image"},
      .short_help = "list images from the Vexa Container Registry.",
      .run = [&env, listImages](cli::Command&, const cli::Args&) { return listImages->run(env); },
  });
  listImagesCmd.Flags().String(&listImages->hostname, "hostname", "",
                               "list all images in a specific container registry host. For example: "
                               "gcp-us-east1.vxcr.vexa.io");
  listImagesCmd.Flags().String(&listImages->repository, "repository", "",
                               "list all images in a specific repository, no recursion down. For example: "
                               "gcp-us-east1.vxcr.vexa.io/my-org/my-project");
  group.AddCommand(std::move(listImagesCmd));

  group.AddCommand(cli::Command({
      .use = "list-tags IMAGE",
      .aliases = {"list-tag"},
      .short_help = "List all images tags.",
      .long_help = "Displays all tags of an image.\n\nTip: use `vexa container-registry list-images` to find an image.",
      .pre_run = [](cli::Command&, const cli::Args& args) { return validateImagePathArgs(args); },
      .run = [&env](cli::Command&, const cli::Args& args) { return d::listTags(env, args[0]); },
  }));
  group.AddCommand(cli::Command({
      .use = "delete-image _image_[:<tag>]",
      .short_help = "Delete image from the Vexa Container Registry. If no tag is provided, it deletes all tags.",
      .pre_run = [](cli::Command&, const cli::Args& args) { return validateImagePathArgs(args); },
      .run = [&env](cli::Command&, const cli::Args& args) { return d::deleteImage(env, args[0]); },
  }));
  group.AddCommand(cli::Command({
      .use = "list",
      .short_help = "List the Vexa Container Registry and region.",
      .run = [&env](cli::Command&, const cli::Args&) { return d::printContainerRegistryPath(env); },
  }));

  auto push = std::make_shared<d::pushProjectOpts>(env);
  cli::Command pushCmd({
      .use = "push IMAGE",
      .short_help = "Push an Vexa service image for a particular Vexa project.",
      .long_help =
          "Pushes the given local container image to the Vexa Container Registry of the project.\n\n"
          "The image name must be a valid image tag, not an image digest. When the registry host of the name does "
          "not match the project's, it is replaced by the project's registry host. A project with several regions "
          "gets one tag per region, and the image is pushed to each of them.\n\n"
          "The image must be in the local image catalogue: pull it first if it is not.",
      .args = [push](cli::Command&, const cli::Args& args) { return push->validateArgs(args); },
      .pre_run = [push](cli::Command&, const cli::Args&) { return push->resolve(); },
      .run = [push](cli::Command& cmd, const cli::Args& args) { return push->runPushProjectImage(cmd, args); },
  });
  push->addFlags(pushCmd.Flags());
  group.AddCommand(std::move(pushCmd));

  group.AddCommand(cli::Command({
      .use = "print",
      .short_help = "Print the path of the Vexa Container Registry.",
      .run = [&env](cli::Command&, const cli::Args&) { return d::printContainerRegistryPath(env); },
  }));
  return group;
}

}  // namespace vexa::registrycmd
