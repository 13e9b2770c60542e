// The component listing of a service's back office, through the gRPC layer's local channel.
#include "internal/exitconditions/backoffice/endpoints.h"

#include "internal/base/format.h"
#include "internal/grpclayer/layer.h"
#include "internal/localhttp/url.h"
#include "pelmo/backoffice/component/component_backoffice.pb.h"

namespace vexa::exitconditions::backoffice {

namespace endpoints_impl {

namespace cb = pelmo::backoffice::component;

constexpr const char* kGetComponents =
    "/pelmo.backoffice.component.ComponentBackofficeService/GetComponents";
constexpr int kPageSize = 100;

std::vector<principalMatcher> matchers(const cb::Acl& acl) {
  std::vector<principalMatcher> out;
  for (const cb::PrincipalMatcher& m : acl.allowed()) {
    out.push_back({m.matcher_case() == cb::PrincipalMatcher::kPrincipal, m.principal()});
  }
  return out;
}

void addEndpoints(const cb::Component& c, std::vector<probeEndpoint>& out) {
  const bool open = c.has_acl() && aclAllowsInternet(matchers(c.acl()));
  for (const cb::EndpointDefinition& d : c.endpoint_definitions()) {
    if (!d.has_http()) continue;
    const bool pub = d.has_acl() ? aclAllowsInternet(matchers(d.acl())) : open;
    out.push_back({c.name(), d.http().method(), d.http().path(), pub});
  }
  if (c.has_mcp_endpoint_definition() && !c.mcp_endpoint_definition().path().empty()) {
    out.push_back({c.name(), "POST", c.mcp_endpoint_definition().path(), open});
  }
}

}  // namespace endpoints_impl

Result<std::vector<probeEndpoint>> Endpoints(const std::string& serviceURL,
                                             std::chrono::milliseconds limit) {
  namespace cb = endpoints_impl::cb;
  VEXA_TRY(localhttp::URL u, localhttp::ParseURL(serviceURL));
  auto channel = grpclayer::Layer().localChannel(u.host);
  if (!channel) return Errorf("no channel to %s", u.host);
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  std::vector<probeEndpoint> out;
  std::string token;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Errorf("rpc error: code = DeadlineExceeded desc = context deadline exceeded");
    cb::GetComponentsRequest req;
    req.set_page_token(token);
    req.set_page_size(endpoints_impl::kPageSize);
    req.set_include_provided(false);
    VEXA_TRY(std::string answer, channel->Call(endpoints_impl::kGetComponents,
                                               req.SerializeAsString(), left));
    cb::GetComponentsResponse resp;
    if (!resp.ParseFromString(answer)) {
      return Errorf("rpc error: code = Internal desc = the component listing could not be decoded");
    }
    for (const cb::Component& c : resp.components()) endpoints_impl::addEndpoints(c, out);
    if (resp.next_page_token().empty()) break;
    token = resp.next_page_token();
  }
  return out;
}

void Install() {
  SetEndpointSource([](const std::string& url) { return Endpoints(url); });
}

}  // namespace vexa::exitconditions::backoffice
