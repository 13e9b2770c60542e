#include "internal/client/backoffice/backoffice.h"

#include "pelmo/backoffice/backoffice_client.h"
#include "pelmo/backoffice/component/component_backoffice_client.h"

#include "internal/base/format.h"
#include "internal/client/client.h"
#include "internal/client/grpchelper/dial.h"
#include "internal/localhttp/localhttp.h"
#include "internal/names/names.h"

namespace vexa::client::backoffice {

namespace {

// The headers the back-office proxy routes and authorises by, taken anew for every call so that
// a refreshed token is used.
class ProxyCredentials : public grpchelper::PerRPCCredentials {
 public:
  ProxyCredentials(std::shared_ptr<client::Client> cp, std::string proxyHost)
      : cp_(std::move(cp)), proxyHost_(std::move(proxyHost)) {}
  Result<std::vector<std::pair<std::string, std::string>>> GetRequestMetadata(const Context&,
                                                                              std::string_view) const override {
    std::vector<std::pair<std::string, std::string>> md{{"pelmo-proxy-host", proxyHost_}};
    if (cp_->IsAuthRequired()) {
      VEXA_TRY(auto tok, cp_->GetCachedAccessToken());
      md.emplace_back("pelmo-proxy-authorization", tok.first);
    }
    return md;
  }

 private:
  std::shared_ptr<client::Client> cp_;
  std::string proxyHost_;
};

// The host part of "host", "host:port" or "[v6]:port".
std::string_view hostOf(std::string_view target) {
  if (target.starts_with("[")) {
    auto end = target.find(']');
    return end == std::string_view::npos ? target : target.substr(1, end - 1);
  }
  auto colon = target.rfind(':');
  if (colon != std::string_view::npos && target.find(':') == colon) return target.substr(0, colon);
  return target;
}

}  // namespace

pelmo::backoffice::component::ComponentBackofficeServiceClient Client::Components() const {
  return pelmo::backoffice::component::NewComponentBackofficeServiceClient(conn_);
}

pelmo::backoffice::BackofficeServiceClient Client::Backoffice() const {
  return pelmo::backoffice::NewBackofficeServiceClient(conn_);
}

std::string ProxyHost(std::string_view serviceName, std::string_view projectName) {
  return Sprintf("%s.%s.%s", serviceName, names::ProjectName(std::string(projectName)).ID(), kClusterDNSSuffix);
}

Result<grpchelper::DialOptions> ProxyDialOptions(const std::shared_ptr<client::Client>& cp,
                                                 std::string_view proxyHostname, std::string_view projectName,
                                                 std::string_view serviceName) {
  if (proxyHostname.empty()) return Errorf("the region has no back-office proxy host");
  grpchelper::DialOptions d;
  d.target = std::string(proxyHostname);
  if (hostOf(d.target) == d.target && !d.target.starts_with("[")) d.target += ":443";
  d.insecure = cp->Insecure;
  d.useGrpcWeb = cp->GrpcWeb;
  d.userAgent = cp->UserAgent;
  d.debug = cp->Debug;
  d.retryUnavailable = false;
  if (d.insecure && cp->IsAuthRequired() && !localhttp::DialsLoopback(hostOf(d.target))) {
    return Errorf("refusing to send the access token over a plain connection to the back-office proxy [%s]; "
                  "use TLS or a loopback address",
                  d.target);
  }
  d.perRPC.push_back(std::make_shared<ProxyCredentials>(cp, ProxyHost(serviceName, projectName)));
  if (cp->CommandArgs) d.perRPC.push_back(cp->CommandArgs);
  return d;
}

Result<Client> NewClient(const std::shared_ptr<client::Client>& cp, std::string_view proxyHostname,
                         std::string_view projectName, std::string_view serviceName) {
  VEXA_TRY(auto d, ProxyDialOptions(cp, proxyHostname, projectName, serviceName));
  VEXA_TRY(auto conn, grpchelper::Dial(d));
  return Client(std::string(serviceName), std::move(conn));
}

Result<Client> NewLocalClient(std::string_view serviceName, std::string_view address) {
  grpchelper::DialOptions d;
  d.target = std::string(address);
  d.insecure = true;
  d.retryUnavailable = false;
  VEXA_TRY(auto conn, grpchelper::Dial(d));
  return Client(std::string(serviceName), std::move(conn));
}

}  // namespace vexa::client::backoffice
