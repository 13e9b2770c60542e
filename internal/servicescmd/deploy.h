// The options and steps of `vexa services deploy` that the descriptor commands and the tests
// also reach.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/client/region/k8s_client.h"
#include "internal/command/resource_opts.h"

namespace vexa::servicescmd {

struct deployServiceOptions : command::singleRegionResourceOpts {
  using singleRegionResourceOpts::singleRegionResourceOpts;
  cli::Command* cmd = nullptr;
  std::string withStoreName;
  bool withNoStore = false;
  std::map<std::string, std::string> envMap;
  std::map<std::string, std::string> secretEnvMap;
  int minInstances = -1;  // -1: not given
  int maxInstances = -1;
  std::string instanceType;
  bool withClassicRuntime = false;
  bool pushImageToVxcr = false;
  std::string objectStorageName;
  std::string awsWorkloadIdentityRoleArn;
  std::string gcpWorkloadIdentityServiceAccount;

  // Lists the variables on `out` and refuses bad names and instance counts together.
  Result<void> doValidate(std::FILE* out) const;
};

// The key of a "secret-name/key" reference.
Result<std::string> getSecretKey(const std::string& reference);
std::map<std::string, std::string> getResourceLabels(const std::string& name);
// Writes what the flags say into the service's first container and spec.
Result<void> applyServiceOpts(const deployServiceOptions& o, kinds::v1alpha1::PelmoService& service,
                              const std::string& image);
Result<void> doStoreExistInProject(client::region::ConfiguredK8sClient& k8s, const std::string& store);

}  // namespace vexa::servicescmd
