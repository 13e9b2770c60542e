// The idea record store's codecs on files from outside (a cloned project's record): every
// record kind decoded from the text; what decodes is encoded, decoded and encoded again, and
// the two encodings must be the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/record/store/event.h"
#include "internal/record/store/types.h"

namespace vexa::fuzz {
namespace {

template <typename T, typename Decode, typename Encode>
void RoundTrip(std::string_view text, std::string_view kind, Decode decode, Encode encode) {
  Result<T> first = decode(text);
  if (!first.ok()) return;
  Result<std::string> once = encode(*first);
  if (!once.ok()) return;  // a value the writer refuses is refused, not crashed on
  Result<T> second = decode(*once);
  Check(second.ok(), std::string(kind) + ": an encoded record does not decode",
        *once + "\n--\n" + (second.ok() ? "" : second.error().message()));
  Result<std::string> twice = encode(*second);
  Check(twice.ok() && *twice == *once, std::string(kind) + ": a record encoded twice differs",
        *once + "\n--\n" + (twice.ok() ? *twice : twice.error().message()));
}

}  // namespace
}  // namespace vexa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexa::record::store;
  using vexa::fuzz::RoundTrip;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  RoundTrip<Event>(text, "event", decodeEvent, encodeEvent);
  RoundTrip<Idea>(text, "idea", decodeIdea, encodeIdea);
  RoundTrip<Usage>(text, "usage", decodeUsage, encodeUsage);
  RoundTrip<RunAttribution>(text, "attribution", decodeAttribution, encodeAttribution);
  RoundTrip<Turn>(text, "turn", decodeTurn, encodeTurn);
  RoundTrip<RunMeta>(text, "run meta", decodeRunMeta, encodeRunMeta);
  return 0;
}
