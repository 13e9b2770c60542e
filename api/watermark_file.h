// The watermark file: a service's watermark as users keep it between `get-watermark` and
// `check-progress`, in the protocol-buffer JSON form of the Watermark message.
#pragma once

#include <string>
#include <string_view>

#include "api/json_forms.h"
#include "internal/base/result.h"

namespace pelmo::backoffice::component {
class Watermark;
}  // namespace pelmo::backoffice::component

namespace vexa::api {

// The file's text: protocol-buffer JSON (serviceName, region, takenAt, entityTypes, streams),
// zero values left out.
Result<std::string> WatermarkFileText(const pelmo::backoffice::component::Watermark& w,
                                      JsonLayout layout);

// Reads a watermark file. `source` names it in the errors (a path, or "-" for standard input).
// Keys the message does not know are ignored, so that a file written by a newer service still
// reads. Errors: "watermark [<source>] is empty" for text that is only white space,
// "invalid watermark [<source>]: <cause>" for text that is not a watermark, and
// "invalid watermark [<source>]: no service name" when serviceName is missing or blank, since a
// watermark of no known service cannot be matched to a producer.
Result<pelmo::backoffice::component::Watermark> ReadWatermarkFile(std::string_view source,
                                                                 std::string_view text);

}  // namespace vexa::api
