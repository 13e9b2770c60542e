// How users name artifacts of the registry in one word (namespace/name, with :version,
// :alias or @sha256:digest), and the content digest of a dataset version.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace vexa::optimize::registry {

struct Reference {
  std::string Namespace;
  std::string Name;  // may hold further slashes
  std::string Selector;  // "" for the artifact itself

  // namespace/name
  std::string Artifact() const;
  // The selector, or "latest".
  std::string Version() const;
  // namespace/name, namespace/name@sha256:..., or namespace/name:selector.
  std::string String() const;
};

Result<Reference> ParseReference(std::string_view text);
// A reference without a selector.
Result<Reference> ParseArtifact(std::string_view text);
// A reference with a selector, taken as the alias.
Result<Reference> ParseAlias(std::string_view text);

// "sha256:" and the hash of the header lines and the sorted "path\tdigest" lines.
std::string DatasetVersionDigest(std::string_view format,
                                 const std::map<std::string, std::string>& objects);

}  // namespace vexa::optimize::registry
