// The back-office client of one running service: one connection to its runtime that the
// component, back-office and ledger calls travel over. A deployed service is reached through its
// region's back-office proxy, which routes by a header naming the service; a service on this
// machine is reached on its loopback port. Nothing is connected before the first call.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "api/conn.h"
#include "internal/base/result.h"
#include "internal/client/grpchelper/dial.h"

namespace pelmo::backoffice {
class BackofficeServiceClient;
namespace component {
class ComponentBackofficeServiceClient;
}  // namespace component
}  // namespace pelmo::backoffice

namespace vexa::client {
class Client;
}  // namespace vexa::client

namespace vexa::client::backoffice {

// The DNS suffix of services inside the platform's clusters, which the back-office proxy routes
// by.
inline constexpr std::string_view kClusterDNSSuffix = "svc.cluster.local";

class Client {
 public:
  Client(std::string serviceName, std::shared_ptr<api::Conn> conn)
      : serviceName_(std::move(serviceName)), conn_(std::move(conn)) {}

  const std::string& serviceName() const { return serviceName_; }
  const std::shared_ptr<api::Conn>& conn() const { return conn_; }
  pelmo::backoffice::component::ComponentBackofficeServiceClient Components() const;
  pelmo::backoffice::BackofficeServiceClient Backoffice() const;

 private:
  std::string serviceName_;
  std::shared_ptr<api::Conn> conn_;
};

// The proxy header's value: "<service>.<project id>.<cluster suffix>".
std::string ProxyHost(std::string_view serviceName, std::string_view projectName);

// How a deployed service is dialled through the back-office proxy at `proxyHostname` (port 443
// unless it names one): the control plane's transport settings, the proxy's routing and
// authorisation headers and the command headers. The token travels only over TLS or to a
// loopback proxy: a plain connection to another host is refused before anything is sent.
Result<grpchelper::DialOptions> ProxyDialOptions(const std::shared_ptr<client::Client>& cp,
                                                 std::string_view proxyHostname, std::string_view projectName,
                                                 std::string_view serviceName);

// A deployed service through the back-office proxy, dialled as ProxyDialOptions says.
Result<Client> NewClient(const std::shared_ptr<client::Client>& cp, std::string_view proxyHostname,
                         std::string_view projectName, std::string_view serviceName);

// A service's runtime on this machine ("localhost:<port>"), plain and without a token.
Result<Client> NewLocalClient(std::string_view serviceName, std::string_view address);

}  // namespace vexa::client::backoffice
