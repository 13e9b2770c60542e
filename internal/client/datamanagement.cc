// Connections to the data-management service that runs in each region, for the export and
// import of a service's stored data and the tasks that carry them out.
#include "internal/client/client.h"
#include "pelmo/admin/v1alpha/admin.pb.h"
#include "pelmo/datamanagement/v1alpha/data_management_admin_client.h"
#include "pelmo/datamanagement/v1alpha/data_management_client.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::client {

std::string RegionAPIAddress(std::string_view apiHost) {
  if (apiHost.find(':') != std::string_view::npos) return std::string(apiHost);
  return std::string(apiHost) + ":443";
}

Result<std::shared_ptr<api::Conn>> Client::dialRegionAPI(std::string_view apiHost) {
  grpchelper::DialOptions d;
  d.target = RegionAPIAddress(apiHost);
  d.insecure = Insecure;
  d.useGrpcWeb = GrpcWeb;
  d.userAgent = UserAgent;
  d.debug = Debug;
  // The access token is taken anew for every call, so a stub held through a long command never
  // sends one that has expired.
  if (IsAuthRequired()) d.perRPC.push_back(std::make_shared<AccessTokenCredentials>(shared_from_this()));
  d.perRPC.push_back(CommandArgs);
  return grpchelper::Dial(d);
}

Result<pelmo::datamanagement::v1alpha::DataManagementClient> Client::NewDataManagementClient(
    const pelmo::projects::v1::Region& region) {
  VEXA_TRY(auto conn, dialRegionAPI(region.api_host()));
  return pelmo::datamanagement::v1alpha::NewDataManagementClient(std::move(conn));
}

Result<pelmo::datamanagement::v1alpha::DataManagementAdminClient> Client::NewDataManagementAdminClient(
    const pelmo::admin::v1alpha::Region& region) {
  VEXA_TRY(auto conn, dialRegionAPI(region.api_host()));
  return pelmo::datamanagement::v1alpha::NewDataManagementAdminClient(std::move(conn));
}

}  // namespace vexa::client
