// Content digests over the kit's SHA-256.
#include "internal/govdoc/digest.h"

#include "internal/base/hash.h"
#include "internal/base/text.h"

namespace vexa::govdoc {

std::string DigestOf(std::string_view bytes) { return "sha256:" + Sha256Hex(bytes); }

std::string Sha256Short(const std::vector<std::string>& texts) {
  return Sha256Hex(text::Join(texts, "|")).substr(0, 16);
}

}  // namespace vexa::govdoc
