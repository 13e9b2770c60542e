// The local container engine as the console sees it: which running containers are service
// runtimes, their names, published ports and image tags, read from the engine's HTTP API over
// its Unix socket (or the address DOCKER_HOST names).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace vexa::container {

struct Port {
  std::string IP;
  uint16_t PrivatePort = 0;
  uint16_t PublicPort = 0;
  std::string Type;
};

// One container as the engine lists it.
struct Summary {
  std::string ID;
  std::vector<std::string> Names;  // as the engine reports them, with a leading "/"
  std::string Image;
  std::string ImageID;
  std::string Command;
  int64_t Created = 0;
  std::string State;
  std::string Status;
  std::vector<Port> Ports;
  std::map<std::string, std::string> Labels;
};

// The six image references of the service runtime, in the order they are tested.
const std::vector<std::string>& Registries();
// True when the image reference contains one of the runtime image references.
bool IsRuntime(std::string_view image);
// The text after the reference's last ":" (the tag), or the whole reference without one.
std::string GetContainerVersion(std::string_view image);

// Where and how the engine is reached, from DOCKER_HOST, DOCKER_API_VERSION,
// DOCKER_TLS_VERIFY and DOCKER_CERT_PATH.
struct Endpoint {
  std::string unix_socket;  // set for unix:// addresses
  std::string base_url;     // "http://localhost" for a socket, else http(s)://host:port
  std::string api_version;  // pinned by DOCKER_API_VERSION, else negotiated
  std::string ca_file, cert_file, key_file;
};
Result<Endpoint> EndpointFromEnv();

// The running containers (the engine's default list: running only, no filter).
Result<std::vector<Summary>> GetContainers(const Context& ctx);
Result<std::vector<Summary>> GetContainers();

// ---- images, for pushes to a project's registry ----

// The repository tags of every image the engine holds, intermediate ones included, one list
// per image.
Result<std::vector<std::vector<std::string>>> ListImageTags(const Context& ctx);
// Gives the image `source` the further name `target` ("repo/name:tag"; ":latest" when it
// names no tag).
Result<void> TagImage(const Context& ctx, std::string_view source, std::string_view target);
// Removes one name of an image, without force and without removing untagged parents, so an
// image with other names only loses this one.
Result<void> RemoveImage(const Context& ctx, std::string_view name);
// The processor architecture an image was built for ("amd64", "arm64").
Result<std::string> ImageArchitecture(const Context& ctx, std::string_view name);

// Decodes the engine's container list.
Result<std::vector<Summary>> DecodeContainerList(std::string_view json);

}  // namespace vexa::container
