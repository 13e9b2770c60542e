// Building region resource clients from a region's record and the control-plane client.
#include "internal/client/region_clients.h"

#include "api/metadata.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::client {

Result<std::shared_ptr<region::ConfiguredK8sClient>> getK8sClientCommon(
    Client& c, const std::string& projectName, const pelmo::projects::v1::Region* reg,
    std::optional<int> timeoutSeconds) {
  if (reg == nullptr) return region::kErrRegionNotFound;
  region::ConfiguredK8sClient::Options o;
  o.project_name = projectName;
  o.region_name = reg->name();
  o.settings.endpoint = reg->endpoint();
  o.settings.certificate_authority = reg->certificate_authority();
  o.settings.insecure_skip_tls_verify = reg->insecure_skip_tls_verify();
  o.settings.user_agent = c.UserAgent;
  // The command line is the user's text: a line break in it must never start a header of
  // its own.
  if (c.CommandArgs) {
    o.settings.command_args = api::MetadataValue(c.CommandArgs->commandArgs());
    o.settings.actual_command_args = api::MetadataValue(c.CommandArgs->actualCommandArgs());
  }
  if (c.IsAuthRequired()) {
    VEXA_TRY(auto token, c.GetCachedAccessTokenContext(Context::Background()));
    o.settings.bearer_token = std::move(token.first);
    o.expiry = token.second;
  }
  if (timeoutSeconds) o.settings.timeout = std::chrono::seconds(*timeoutSeconds);
  o.timeout = c.timeout();
  return region::ConfiguredK8sClient::New(std::move(o));
}

Result<std::shared_ptr<region::ConfiguredK8sClient>> K8sClientCache::Get(Client& c, const std::string& projectName,
                                                                        const pelmo::projects::v1::Region* reg,
                                                                        std::optional<int> timeoutSeconds) {
  if (reg == nullptr) return region::kErrRegionNotFound;
  auto key = std::make_tuple(projectName, reg->name(), timeoutSeconds.value_or(-1));
  std::lock_guard lk(mu_);
  auto it = clients_.find(key);
  if (it != clients_.end() && !it->second->IsExpired()) return it->second;
  VEXA_TRY(auto made, getK8sClientCommon(c, projectName, reg, timeoutSeconds));
  clients_[key] = made;
  return made;
}

}  // namespace vexa::client
