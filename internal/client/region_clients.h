// Region resource clients built from the control-plane client: the region's record gives the
// address and trust, the control plane the user's access token. One client per region is kept
// for the process and made again once its token is about to expire.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "internal/base/result.h"
#include "internal/client/client.h"
#include "internal/client/region/k8s_client.h"

namespace vexa::client {

// A new client of `projectName` ("projects/{id}") in `region`. With `timeoutSeconds` every
// request is limited to that many seconds; without, none is (a followed log stays open).
Result<std::shared_ptr<region::ConfiguredK8sClient>> getK8sClientCommon(
    Client& c, const std::string& projectName, const pelmo::projects::v1::Region* region,
    std::optional<int> timeoutSeconds);

class K8sClientCache {
 public:
  // The client kept for this project, region and time limit, or a new one when there is none
  // or its token expires within 5 minutes.
  Result<std::shared_ptr<region::ConfiguredK8sClient>> Get(Client& c, const std::string& projectName,
                                                          const pelmo::projects::v1::Region* region,
                                                          std::optional<int> timeoutSeconds);

 private:
  std::mutex mu_;
  std::map<std::tuple<std::string, std::string, int>, std::shared_ptr<region::ConfiguredK8sClient>> clients_;
};

}  // namespace vexa::client
