// The service descriptor: the user-editable part of one service as a small YAML document, read
// strictly (unknown and repeated keys refused) and written with its keys in alphabetical order.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "operators/deployment/api/pelmo/v1alpha1/service.h"

namespace vexa::servicescmd {

struct applyServiceDescriptorSpec {
  std::string image;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> annotations;
  std::vector<kinds::v1alpha1::PelmoEnvVar> env;
  std::vector<kinds::v1alpha1::PelmoVolumeMount> volume_mounts;
  std::optional<kinds::v1alpha1::PelmoServiceJwtConfig> jwt;
  std::optional<kinds::v1alpha1::Resources> resources;
  kinds::v1alpha1::PelmoServiceTelemetry telemetry;
  std::optional<kinds::v1alpha1::PelmoServiceReplication> replication;
  kinds::v1alpha1::TLSConfig tls;
  kinds::v1alpha1::PelmoWorkloadIdentity workload_identity;
  kinds::multiregionv1::UnknownMembers unknown;
};

struct applyServiceDescriptor {
  std::string name;
  applyServiceDescriptorSpec service;
  kinds::multiregionv1::UnknownMembers unknown;
};

void Describe(kinds::multiregionv1::Members& m, applyServiceDescriptorSpec& v);
void Describe(kinds::multiregionv1::Members& m, applyServiceDescriptor& v);

// The descriptor of a service: its name and the first container's image, env and mounts.
applyServiceDescriptor descriptorFromService(const kinds::v1alpha1::PelmoService& service);
// The document text.
Result<std::string> writeDescriptor(const applyServiceDescriptor& d);
// Reads a document; any key the descriptor does not know, at any level it models, is refused.
Result<applyServiceDescriptor> readDescriptor(std::string_view yaml);
// The checks before a save that need no platform: the name rules (`expectedName` empty for
// apply) and the image and runtime mode.
Result<void> validateDescriptor(const applyServiceDescriptor& d, const std::string& expectedName);
// Writes the descriptor's fields into the service (an absent key clears its field).
void applyDescriptorToService(const applyServiceDescriptor& d, kinds::v1alpha1::PelmoService& service);

}  // namespace vexa::servicescmd
