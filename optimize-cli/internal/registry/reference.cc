#include "optimize-cli/internal/registry/reference.h"

#include "internal/base/format.h"
#include "internal/base/hash.h"

namespace vexa::optimize::registry {

std::string Reference::Artifact() const { return Namespace + "/" + Name; }

std::string Reference::Version() const { return Selector.empty() ? "latest" : Selector; }

std::string Reference::String() const {
  if (Selector.empty()) return Artifact();
  if (Selector.rfind("sha256:", 0) == 0) return Artifact() + "@" + Selector;
  return Artifact() + ":" + Selector;
}

Result<Reference> ParseReference(std::string_view text) {
  // Every byte of a multi-byte character, and every byte that decodes to none, is 128 or above.
  for (unsigned char c : text) {
    if (c >= 0x80) {
      return Errorf(
          "%q is not a reference: write it in ASCII letters, digits and '.', '_', '-', '/', ':' "
          "and '@'",
          text);
    }
  }
  std::string s(text);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string rest = s, selector;
  // "@" before ":", wherever it stands; a separator with nothing after it is part of the name.
  if (size_t at = s.find('@'); at != std::string::npos && at + 1 < s.size()) {
    rest = s.substr(0, at);
    selector = s.substr(at + 1);
  } else if (size_t colon = s.find(':'); colon != std::string::npos && colon + 1 < s.size()) {
    rest = s.substr(0, colon);
    selector = s.substr(colon + 1);
  }
  size_t slash = rest.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == rest.size()) {
    return Errorf(
        "%q is not a reference: write namespace/name, with an optional :version, :alias or "
        "@sha256:digest",
        text);
  }
  return Reference{rest.substr(0, slash), rest.substr(slash + 1), selector};
}

Result<Reference> ParseArtifact(std::string_view text) {
  VEXA_TRY(Reference ref, ParseReference(text));
  if (!ref.Selector.empty()) return Errorf("%q addresses a version: write %s", text, ref.Artifact());
  return ref;
}

Result<Reference> ParseAlias(std::string_view text) {
  VEXA_TRY(Reference ref, ParseReference(text));
  if (ref.Selector.empty()) return Errorf("%q states no alias: write %s:ALIAS", text, ref.Artifact());
  return ref;
}

std::string DatasetVersionDigest(std::string_view format,
                                 const std::map<std::string, std::string>& objects) {
  // The map's order is the byte order of the paths.
  std::string text = "dataset-version:v1\n" + std::string(format) + "\n";
  for (const auto& [path, digest] : objects) text += path + "\t" + digest + "\n";
  return "sha256:" + Sha256Hex(text);
}

}  // namespace vexa::optimize::registry
