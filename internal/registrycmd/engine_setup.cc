// Preparing the local container engine for the platform's registry: its version floor, the
// credential helper script, the `credHelpers` map of the engine's client configuration, and
// the push of a local image to every region of a project.
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/cliutil/engine.h"
#include "internal/cliutil/images.h"
#include "internal/client/client.h"
#include "internal/command/getenv.h"
#include "internal/command/lookup.h"
#include "internal/command/prompt.h"
#include "internal/config/config.h"
#include "internal/container/cli.h"
#include "internal/fsutil/fsutil.h"
#include "internal/process/output.h"
#include "internal/registrycmd/registry.h"
#include "internal/registrycmd/registry_impl.h"
#include "pelmo/projects/v1/projects.pb.h"
#include "pelmo/users/v1/users.pb.h"

namespace vexa::registrycmd {

namespace engine_detail {

constexpr std::string_view kMinDockerVersion = "v18.3.0";

Result<std::string> HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  if (struct passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    return std::string(pw->pw_dir);
  }
  return Error("$HOME is not defined");
}

bool PromptsDisabled() {
  if (command::DisablePrompt) return true;
  auto v = command::GetenvBool("VEXA_DISABLE_PROMPTS");
  return v.ok() && *v;
}

std::string WithoutTrailingLineFeed(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The client and server versions of the engine, each with a "v" in front.
Result<std::pair<std::string, std::string>> getDockerVersion(container::Client& runtime) {
  auto client = runtime.GetClientVersion();
  if (!client.ok()) return Errorf("unable to determine docker client version (not installed or started?): %v", client.error());
  auto server = runtime.GetServerVersion();
  if (!server.ok()) return Errorf("unable to determine docker server version (not installed or started?): %v", server.error());
  return std::make_pair("v" + WithoutTrailingLineFeed(*client), "v" + WithoutTrailingLineFeed(*server));
}

// Only Docker's own numbering is held to the floor: podman and nerdctl number their releases
// differently (podman 4 is current), and may report no server version at all.
Result<void> checkEngineVersion() {
  auto runtime = container::NewRuntimeClient();
  if (!runtime.ok()) {
    return Errorf("unable to determine docker version (not installed or started?): %v",
                  Errorf("unable to determine docker client: %v", runtime.error()));
  }
  if ((*runtime)->Command() != "docker") return Ok();
  auto versions = getDockerVersion(**runtime);
  if (!versions.ok()) return Errorf("unable to determine docker version (not installed or started?): %v", versions.error());
  const auto& [client, server] = *versions;
  if (compareSemver(client, kMinDockerVersion) < 0 || compareSemver(server, kMinDockerVersion) < 0) {
    return Errorf("vexa container registry requires Docker '%v' or higher to be installed, you have Client: '%v' Server '%v'",
                  kMinDockerVersion, client, server);
  }
  return Ok();
}

// The installed helper answers this program's own version.
bool helperUpToDate() {
  process::Command cmd;
  cmd.program = std::string(kHelperProgram);
  cmd.args = {"--version"};
  process::Output out = process::RunForOutput(cmd, false);
  return !out.error && WithoutTrailingLineFeed(out.text) == config::CommandVersion;
}

Result<std::string> ownExecutableFolder() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return Errorf("unable to locate the path of the `vexa` CLI, %v", ec.message());
  return self.parent_path().string();
}

Result<void> installDockerCredentialHelper() {
  VEXA_TRY(std::string dir, ownExecutableFolder());
  if (!PromptsDisabled()) {
    // The default folder is shown, as the answer cannot be filled in beforehand.
    writeStdout(Sprintf("Please enter a searchable path to install the credential helper in, make sure the command is "
                        "run with the appropriate privileges.\n(%s)\n",
                        dir));
    auto answer = command::prompt_terminal::ValidatedLine(
        STDIN_FILENO, STDOUT_FILENO, ">", [](const std::string& s) { return !text::TrimSpace(s).empty(); },
        "the selected path cannot be empty");
    if (!answer.ok()) return Errorf("the selected path ('%v') could not be validated, %v", dir, answer.error());
    auto expanded = expandHomeDirectory(std::string(text::TrimSpace(*answer)));
    if (!expanded.ok()) {
      return Errorf("unexpected error while expanding directory path '%v', %v", *answer, expanded.error());
    }
    dir = *expanded;
  }
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return Errorf("the selected path could not be found, %v", SysError(errno, "stat", dir));
  if (!S_ISDIR(st.st_mode)) return Errorf("the selected path ('%v') is not a directory", dir);
  if (!writeDockerCredentialHelper(dir).ok()) {
    return Errorf("unable to write the Vexa docker credential helper to '%v', you may need to run the command using "
                  "elevated privileges matching the access rights on the directory",
                  dir);
  }
  if (!process::LookPath(std::string(kHelperProgram)).ok()) {
    writeStdout(Sprintf("Warning: '%s' is not in your PATH. You may need to add '%s' to your PATH environment variable.\n",
                        kHelperProgram, dir));
  }
  return Ok();
}

// Loads the engine's configuration, maps every host to the helper, and saves it after the
// user agreed.
Result<void> updateEngineConfiguration(const std::set<std::string>& hosts) {
  VEXA_TRY(std::string path, dockerConfigPath());
  std::string current;
  if (auto text = fsutil::ReadFile(path); text.ok()) {
    current = std::move(*text);
  } else if (!IsNotExist(text.error())) {
    return Errorf("unable to load docker config: %v", text.error());
  }
  if (!helperUpToDate()) VEXA_CHECK(installDockerCredentialHelper());
  std::string updated;
  auto changed = mapCredHelpers(current, hosts, &updated);
  if (!changed.ok()) return Errorf("unable to load docker config: %v", changed.error());
  if (!*changed) return Ok();

  std::string message;
  if (const char* dc = std::getenv("DOCKER_CONFIG"); dc != nullptr && *dc != '\0') {
    message = Sprintf("This operation will update the Docker configuration file '%s', do you want to continue?\n\r", path);
  } else {
    auto home = HomeDirectory();
    if (!home.ok()) return Error("could not locate home directory of current user");
    message = Sprintf("This operation will update the Docker configuration file '%s/.docker/config.json', do you want "
                      "to continue?\n\r",
                      *home);
  }
  if (!command::PromptGetConfirmation(message, ">")) return Error("operation cancelled by user");
  if (auto saved = saveEngineConfiguration(path, updated); !saved.ok()) {
    return Errorf("failed saving the docker configuration file: %v", saved.error());
  }
  writeStdout("Docker configuration file successfully updated.\n");
  return Ok();
}

}  // namespace engine_detail

std::string getHelperScript() {
  return "#!/bin/sh\nexec vexa auth container-registry credentials \"$@\"\n";
}

Result<void> writeDockerCredentialHelper(const std::string& dir) {
  return fsutil::WriteAtomic((std::filesystem::path(dir) / kHelperProgram).string(), getHelperScript(), 0755);
}

Result<std::string> expandHomeDirectory(const std::string& path) {
  if (path != "~" && !path.starts_with("~/")) return path;
  VEXA_TRY(std::string home, engine_detail::HomeDirectory());
  if (path == "~") return home;
  return (std::filesystem::path(home) / path.substr(2)).string();
}

Result<std::string> dockerConfigPath() {
  if (const char* dc = std::getenv("DOCKER_CONFIG"); dc != nullptr && *dc != '\0') {
    return (std::filesystem::path(dc) / "config.json").string();
  }
  auto home = engine_detail::HomeDirectory();
  if (!home.ok()) return Error("could not locate home directory of current user");
  return (std::filesystem::path(*home) / ".docker" / "config.json").string();
}

Result<bool> mapCredHelpers(std::string_view text, const std::set<std::string>& hosts, std::string* out) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  if (!text::TrimSpace(text).empty()) {
    VEXA_TRY(doc, json::Parse(text));
    if (!doc.is_object()) return Error("the configuration is not a JSON object");
  }
  auto& helpers = doc["credHelpers"];
  if (helpers.is_null()) helpers = nlohmann::ordered_json::object();
  if (!helpers.is_object()) return Error("credHelpers is not a JSON object");
  bool changed = false;
  for (const auto& host : hosts) {
    auto it = helpers.find(host);
    if (it != helpers.end() && it->is_string() && it->get<std::string>() == kHelperSuffix) continue;
    helpers[host] = std::string(kHelperSuffix);
    changed = true;
  }
  // One tab per level, as the engine itself writes the file.
  *out = doc.dump(1, '\t', false, nlohmann::ordered_json::error_handler_t::replace);
  return changed;
}

Result<void> saveEngineConfiguration(const std::string& path, const std::string& content) {
  std::string target = path;
  struct stat st{};
  // A configuration kept elsewhere behind a link (a dotfiles checkout) is updated where it is.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    auto real = std::filesystem::canonical(path, ec);
    if (!ec) target = real.string();
  }
  mode_t mode = 0600;
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::string dir = std::filesystem::path(target).parent_path().string();
  // The folder holds registry passwords: a new one is the owner's alone.
  if (!dir.empty() && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return SysError(errno, "mkdir", dir);
  return fsutil::WriteAtomic(target, content + "\n", mode);
}

Result<std::vector<pelmo::users::v1::Region>> configureContainerRegistryInternal(command::Env& env, cli::Command& cmd) {
  VEXA_CHECK(engine_detail::checkEngineVersion());
  VEXA_TRY(auto client, env.ManagementClient());
  VEXA_TRY(std::vector<pelmo::users::v1::Region> rows, client->ListRegions(""));
  std::set<std::string> hosts = hostSet(rows);
  std::string project = command::maybeCurrentProject(env, cmd);
  if (!project.empty()) {
    VEXA_TRY(auto regions, client->GetCachedRegions(project));
    for (const auto& r : regions) {
      if (r.container_registry().empty() || hosts.count(r.container_registry()) != 0) continue;
      hosts.insert(r.container_registry());
      pelmo::users::v1::Region row;
      std::string_view name = r.name();
      row.set_name(std::string(name.substr(name.rfind('/') + 1)));
      row.set_container_registry(r.container_registry());
      row.set_provider(r.provider());
      row.set_data_center(r.data_center());
      rows.push_back(std::move(row));
    }
  }
  if (rows.empty()) return Error("could not retrieve container registry host: no region found");
  VEXA_CHECK(engine_detail::updateEngineConfiguration(hosts));
  return rows;
}

Result<void> installDockerCredentialHelper() { return engine_detail::installDockerCredentialHelper(); }

Result<void> pushProjectImageNameInternal(command::Env& env, cli::Command& cmd, const std::string& imageName,
                                          const config::CachedProject& project, bool hint) {
  if (auto configured = configureContainerRegistryInternal(env, cmd); !configured.ok()) return configured.error();
  VEXA_TRY(auto client, env.ManagementClient());
  VEXA_TRY(std::vector<pelmo::projects::v1::Region> regions, client->GetCachedRegions(project.GetProjectName()));
  std::string image = imageName;
  if (image.find(':') == std::string::npos) image += ":latest";
  VEXA_TRY(bool present, cliutil::HasImageByName(image));
  if (!present) return Errorf("cannot find local docker image with name `%s`", image);

  std::vector<std::string> tags = cliutil::GenerateProjectImageTags(image, project, regions);
  auto regionOf = [&regions](const std::string& tag) -> const pelmo::projects::v1::Region* {
    std::string host = tag.substr(0, tag.find('/'));
    for (const auto& r : regions) {
      if (r.container_registry() == host) return &r;
    }
    return nullptr;
  };
  std::vector<std::string> created;
  std::string primaryTag;
  for (const auto& tag : tags) {
    if (tag != image) created.push_back(tag);
    const auto* region = regionOf(tag);
    if (region != nullptr && region->primary()) primaryTag = tag;
  }
  if (!created.empty()) {
    writeStdout("Generating Vexa image tags for project regions...\n");
    VEXA_CHECK(cliutil::TagImage(image, created));
  }
  for (const auto& tag : tags) {
    const auto* region = regionOf(tag);
    std::string destination;
    if (region != nullptr) {
      std::string_view name = region->name();
      destination = "region: " + std::string(name.substr(name.rfind('/') + 1));
    } else {
      destination = tag.substr(0, tag.find('/'));
    }
    writeStdout(Sprintf("Pushing image %s to %s...\n", image, destination));
    VEXA_CHECK(cliutil::PushImageTag(tag));
  }
  std::vector<std::string> extra;
  for (const auto& tag : created) {
    if (tag != primaryTag) extra.push_back(tag);
  }
  VEXA_CHECK(cliutil::RemoveImageTags(extra));
  if (!hint || image == primaryTag) return Ok();
  writeStdout(Sprintf("When deploying an Vexa service using this image, use the primary region image tag:\n\t%v\n\n",
                      primaryTag));
  return Ok();
}

}  // namespace vexa::registrycmd
