// The baseline repository client: lists the baselines a repository publishes and fetches one
// version with every survey file it names, each checked against the digest the baseline gives.
//
// A repository is a plain tree of files under a configured base address. That address may carry
// credentials or a token in its query, so no message of this package ever quotes it: messages
// name an address by its shown form (scheme, host and path) and a failure by its scrubbed cause.
// Only https is spoken, plain http only to this machine; redirects stay on the first request's
// scheme and host; bodies are cut at 16 MiB.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"

namespace vexa::companion::baseline {

// Inside the error of a fetch the repository answered with 404.
inline constexpr ErrorId ErrNotFound{"not published"};

// The largest body read from the repository.
inline constexpr int64_t kMaxBody = 16 << 20;

// One entry of the repository's index.
struct Ref {
  std::string ID;
  std::string Version;
};

// A fetched baseline version. Files holds "baseline.yaml" and each survey file under the name
// the baseline gives it.
struct Package {
  std::string Source;  // the shown address of the version's baseline.yaml, or "(an address)"
  std::string Digest;  // of the baseline.yaml bytes as fetched
  std::map<std::string, std::string> Files;
};

// How requests go out. The defaults are the ones to use; tests shorten the time limit and name
// a loopback server by other host names.
struct Client {
  // The whole request: connecting, every redirect and reading the body.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // "host:port:address" entries answered without the resolver.
  std::vector<std::string> resolve;
};

// Whether the id and the version name a baseline (and so can name a folder and an address).
bool ValidRef(std::string_view id, std::string_view version);

// The references of baselines/index.yaml, in the order the repository lists them.
Result<std::vector<Ref>> List(const std::string& base, const Client& client = {});

// One baseline version, its survey files fetched beside it and verified.
Result<Package> Fetch(const std::string& base, const std::string& id, const std::string& version,
                      const Client& client = {});

// "sha256:" and the 64 lower-case hexadecimal digits of the bytes with every CR LF as LF.
std::string Digest(std::string_view bytes);

// The address of a file: the base without trailing slashes, "/", and the parts joined by "/"
// and cleaned as a slash-separated path.
std::string join(const std::string& base, const std::vector<std::string>& parts);
// One GET of the address: the body of a 200 answer, or an error naming the shown address.
Result<std::string> get(const std::string& address, const Client& client);
// Whether a slash-separated name has a ".." segment.
bool hasDotDot(std::string_view name);
// Whether the names match the anchored patterns of survey files and digests.
bool validFile(std::string_view name);
bool validDigest(std::string_view digest);

}  // namespace vexa::companion::baseline
