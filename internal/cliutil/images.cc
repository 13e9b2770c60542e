// Container image names: the general reference form, the platform's registries, the names a
// project's registry accepts, and the rewriting of a local name into the registry's form.
#include "internal/cliutil/images.h"

#include <re2/re2.h>

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/command/funcmap.h"
#include "internal/command/validation.h"
#include "internal/config/config.h"
#include "internal/printer/printer.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::cliutil {

const std::string_view kDefaultRegistryHost = "vxcr.vexa.io";

const std::vector<std::string_view>& validCRPrefixes() {
  static const std::vector<std::string_view> prefixes = {"vxcr", "plcr"};
  return prefixes;
}

const std::vector<std::string_view>& validCRSuffixes() {
  static const std::vector<std::string_view> suffixes = {
      ".vexa.io",      ".vexa.dev", ".vexa.cloud", ".vexa-staging.io", ".vexa-dev.io",
      ".vexa-test.io", ".pelmo.io", ".pelmo.dev",  "vexa.localhost",
  };
  return suffixes;
}

namespace images_detail {

constexpr std::string_view kInvalidImage = "The following container image name is not valid:\n\n%s\n\n";

const RE2& ImagePattern() {
  static const RE2 pattern(
      "^((?P<reg>([a-zA-Z0-9-.:]{0,253}))/)?(?P<repo>(?:[a-z0-9-_./]+/)?)(?P<image>[a-z0-9-_.]+)"
      "(?:[:@](?P<tag>[^.-][a-zA-Z0-9-_.:]{0,127})?)?$");
  return pattern;
}

bool IsRegistryHost(std::string_view host) {
  bool prefix = false;
  for (std::string_view p : validCRPrefixes()) prefix = prefix || std::string_view(host).starts_with(p);
  bool suffix = false;
  for (std::string_view s : validCRSuffixes()) suffix = suffix || std::string_view(host).ends_with(s);
  return prefix && suffix;
}

// The text in an SGR attribute and a reset after it, never two resets in a row.
std::string Sgr(int attribute, std::string_view text) {
  if (!command::ColourOutput()) return std::string(text);
  constexpr std::string_view kReset = "\x1b[0m";
  std::string out = Sprintf("\x1b[%dm", attribute) + std::string(text);
  if (!std::string_view(text).ends_with(kReset)) out += kReset;
  return out;
}

std::string italicText(std::string_view text) { return Sgr(3, text); }
std::string boldText(std::string_view text) { return Sgr(1, text); }

}  // namespace images_detail

Result<void> validateImageName(std::string_view raw) {
  namespace d = images_detail;
  std::string image(text::TrimSpace(raw));
  const std::string_view v = image;
  if (v.starts_with(":") || v.ends_with(":") || v.starts_with("http://") || v.starts_with("https://")) {
    return Error(Sprintf(d::kInvalidImage, image) +
                 "Valid container image names do not have a URI scheme prefix like 'http' or 'https'.");
  }
  const RE2& re = d::ImagePattern();
  std::vector<re2::StringPiece> groups(static_cast<size_t>(re.NumberOfCapturingGroups()) + 1);
  if (!re.Match(image, 0, image.size(), RE2::UNANCHORED, groups.data(), static_cast<int>(groups.size()))) {
    return Errorf(d::kInvalidImage, image);
  }
  auto group = [&](const std::string& name) -> std::string {
    auto it = re.NamedCapturingGroups().find(name);
    if (it == re.NamedCapturingGroups().end()) return "";
    const re2::StringPiece& g = groups[static_cast<size_t>(it->second)];
    return g.data() == nullptr ? std::string() : std::string(g.data(), g.size());
  };
  const std::string name = group("image");
  const std::string tag = group("tag");
  const std::string_view n = name, t = tag;
  if (n.empty() || n.starts_with(":") || n.ends_with(":")) return Errorf(d::kInvalidImage, image);
  if (t.starts_with(".") || t.starts_with("-") || t.starts_with(":") || t.ends_with(":")) {
    return Errorf(d::kInvalidImage, image);
  }
  if (std::count(tag.begin(), tag.end(), ':') >= 2) return Errorf(d::kInvalidImage, image);
  return Ok();
}

bool isPlcrImageName(std::string_view image) {
  std::vector<std::string> parts = text::Split(image, "/");
  if (parts.size() != 3 && parts.size() != 4) return false;
  return images_detail::IsRegistryHost(parts[0]);
}

Result<void> validateVxcrImageName(std::string_view image, const config::CachedProject& project) {
  VEXA_CHECK(validateImageName(image));
  std::vector<std::string> parts = text::Split(image, "/");
  if (parts.size() > 4) {
    return Error(
        "image name too long to be valid - maximum would be "
        "\"{container registry}/{organization}/{project}/{image}:{version}\"");
  }
  std::string registry(kDefaultRegistryHost);
  std::string organization;
  std::optional<std::string> projectPart;
  switch (parts.size()) {
    case 1:
      organization = project.ownerFriendlyName;
      projectPart = project.friendlyName;
      break;
    case 2:
      organization = parts[0];
      break;
    case 3:
      if (parts[0].find('.') == std::string::npos) {
        organization = parts[0];
        projectPart = parts[1];
      } else {
        registry = parts[0];
        organization = parts[1];
      }
      break;
    default:
      registry = parts[0];
      organization = parts[1];
      projectPart = parts[2];
      break;
  }
  if (!command::IsValidDNS1123SubdomainName(registry)) {
    return Errorf("image repository name (%s) is not a valid DNS domain name", registry);
  }
  if (!images_detail::IsRegistryHost(registry)) {
    return Errorf("image repository name (%s) is not a valid Vexa container registry name", registry);
  }
  if (organization != project.ownerFriendlyName) {
    return Errorf("image name organization part (%s) does not match expected organization name: %s", organization,
                  project.ownerFriendlyName);
  }
  if (!projectPart) {
    if (text::EqualFoldASCII(project.ownerType, "user")) {
      return Errorf("image name for non-organization Vexa project (%s) must include a project name", organization);
    }
  } else if (*projectPart != project.friendlyName) {
    return Errorf("image name project part (%s) does not match expected project name: %s", *projectPart,
                  project.friendlyName);
  }
  return Ok();
}

Result<void> ValidateImageNameForPush(std::string_view image, const config::CachedProject& project,
                                      const printer::Printer* print) {
  namespace d = images_detail;
  auto valid = validateVxcrImageName(image, project);
  if (valid.ok()) return Ok();
  if (RewriteTag(image, project, nullptr) == image) return Ok();
  std::string explanation = Sprintf(
      "\nThe provided image name \"%s\" is not a valid Vexa container registry image name\nfor the project \"%s\" "
      "due to:\n\n\t%s\n\nValid Vexa container registry image names take the form:''\n\n\tAlways allowed:\n\t" +
          d::italicText("{container registry}/{organization name}/{project name}/{image name}:{version}") +
          "\n\n\t...or...\n\n\tFor organizations only:\n\t" +
          d::italicText("{container registry}/{organization name}/{image name}:{version}") + "\n\n",
      d::italicText(image), d::italicText(project.friendlyName), d::boldText(valid.error().message()));
  if (print != nullptr) print->Infof("%s", explanation);
  return Errorf("specified image name `%v` is invalid", image);
}

std::pair<std::string, std::string> stripTagHostname(std::string_view name) {
  std::vector<std::string> parts = text::Split(name, "/");
  if (parts.size() == 1) return {std::string(name), ""};
  std::string host = parts[0].substr(0, parts[0].find(':'));
  if (!command::IsValidDNS1123SubdomainName(host)) return {std::string(name), ""};
  std::vector<std::string> rest(parts.begin() + 1, parts.end());
  return {text::Join(rest, "/"), host};
}

std::string fixupTagPath(std::string_view path, std::string_view organization, std::string_view project) {
  auto withTag = [](std::string_view p) {
    std::string s(p);
    if (s.find(':') == std::string::npos) s += ":latest";
    return s;
  };
  std::vector<std::string> parts = text::Split(path, "/");
  if (parts.size() == 1) return std::string(organization) + "/" + std::string(project) + "/" + withTag(path);
  if (parts.size() == 2 && parts[0] == organization) return withTag(path);
  return std::string(organization) + "/" + std::string(project) + "/" + withTag(parts.back());
}

std::string RewriteTag(std::string_view name, const config::CachedProject& project,
                       const pelmo::projects::v1::Region* region) {
  auto [path, host] = stripTagHostname(name);
  std::string fixed = fixupTagPath(path, project.ownerFriendlyName, project.friendlyName);
  if (region != nullptr) return region->container_registry() + "/" + fixed;
  if (!host.empty()) return host + "/" + fixed;
  return fixed;
}

std::vector<std::string> GenerateProjectImageTags(std::string_view name, const config::CachedProject& project,
                                                  const std::vector<pelmo::projects::v1::Region>& regions) {
  std::string fixed = fixupTagPath(stripTagHostname(name).first, project.ownerFriendlyName, project.friendlyName);
  std::vector<std::string> out;
  for (const auto& r : regions) out.push_back(r.container_registry() + "/" + fixed);
  return out;
}

}  // namespace vexa::cliutil
