// Calling one method of a running service's component with a JSON request, and gathering the
// JSON documents it answers with. The answer is all or nothing: a stream that fails after some
// replies gives its error alone, so that no caller mistakes a cut-off answer for a whole one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/conn.h"
#include "internal/base/context.h"
#include "internal/base/result.h"

namespace pelmo::backoffice::component {
class ComponentBackofficeServiceClient;
}  // namespace pelmo::backoffice::component

namespace vexa::api {

// Sends one request (component id, method name and JSON payload) and reads the replies to the
// end of the stream: their `json_response` texts in the order received, an empty list when the
// service sent none, or the first error (of the opening or of any read) unchanged.
Result<std::vector<std::string>> CallComponentTexts(
    const pelmo::backoffice::component::ComponentBackofficeServiceClient& client,
    const Context& ctx, std::string_view component_id, std::string_view method_name,
    std::string_view json_payload, const CallOptions& opts = {});

}  // namespace vexa::api
