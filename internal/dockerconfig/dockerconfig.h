// The container-engine credentials document a registry secret holds: a map from registry
// server to a user name, password, e-mail and the Basic "auth" value.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace vexa::dockerconfig {

// The type of a secret that holds a credentials document, and the one entry that holds it.
inline constexpr std::string_view kDockerConfigJSONType = "kubernetes.io/dockerconfigjson";
inline constexpr std::string_view kDockerConfigJSONKey = ".dockerconfigjson";

struct dockerConfigAuth {
  std::string email;
  std::string username;
  std::string password;
  std::string auth;  // standard Base64 of "username:password"
};

struct dockerConfig {
  std::map<std::string, dockerConfigAuth> auths;
};

// The document with one server entry, written compact: members in the order email, username,
// password, auth, each left out when empty (auth never is).
Result<std::string> generateDockerConfigJSON(const std::string& server, const std::string& username,
                                             const std::string& password, const std::string& email);

// Reads a document. The document holds passwords, so an error names only where reading
// stopped ("syntax error at byte 12", "auths.r.io.password is not a string"), never the
// bytes around it.
Result<dockerConfig> parseDockerConfig(std::string_view json);

struct firstAuthsEntry {
  std::string server;
  dockerConfigAuth entry;
  std::size_t count = 0;
};
// The server first in byte order, its entry and how many servers there are; for no document
// or no servers, an empty entry and 0.
firstAuthsEntry pickFirstAuthsEntry(const dockerConfig* config);

}  // namespace vexa::dockerconfig
