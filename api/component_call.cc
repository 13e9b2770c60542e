// Calling one method of a component and gathering its replies.
#include "api/component_call.h"

#include "pelmo/backoffice/component/component_backoffice_client.h"

namespace vexa::api {

namespace component = pelmo::backoffice::component;

Result<std::vector<std::string>> CallComponentTexts(
    const component::ComponentBackofficeServiceClient& client, const Context& ctx,
    std::string_view component_id, std::string_view method_name, std::string_view json_payload,
    const CallOptions& opts) {
  component::CallComponentRequest request;
  request.set_component_id(std::string(component_id));
  request.set_method_name(std::string(method_name));
  request.set_json_payload(std::string(json_payload));
  VEXA_TRY(auto stream, client.CallComponent(ctx, request, opts));
  std::vector<std::string> texts;
  for (;;) {
    Result<component::CallComponentResponse> reply = stream.Recv();
    if (!reply.ok()) {
      if (Is(reply.error(), kErrEndOfStream)) return texts;
      return reply.error();
    }
    texts.push_back(std::move(*reply->mutable_json_response()));
  }
}

}  // namespace vexa::api
