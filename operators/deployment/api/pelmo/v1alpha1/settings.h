// Two of the project's singleton settings objects, always named "default": the network policy
// (PelmoNetworkPolicy) and the container registry configuration (ContainerRegistryConfig).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "operators/deployment/api/pelmo/v1alpha1/meta.h"

namespace vexa::kinds::v1alpha1 {

struct PelmoNetworkPolicyPort {
  std::string protocol;
  // A number or a port name.
  std::optional<IntOrString> port;
  std::optional<int32_t> end_port;
  UnknownMembers unknown;
};

struct IPBlock {
  std::string cidr;
  std::vector<std::string> except;
  UnknownMembers unknown;
};

struct PelmoNetworkPolicyPeer {
  std::string service;
  std::string project_id;
  std::optional<IPBlock> ip_block;
  UnknownMembers unknown;
};

struct PelmoNetworkPolicyIngressRule {
  std::vector<PelmoNetworkPolicyPort> ports;
  std::vector<PelmoNetworkPolicyPeer> from;
  UnknownMembers unknown;
};

struct PelmoNetworkPolicyEgressRule {
  std::vector<PelmoNetworkPolicyPort> ports;
  std::vector<PelmoNetworkPolicyPeer> to;
  UnknownMembers unknown;
};

// Copies are deep: a value copy shares nothing with the original.
struct PelmoNetworkPolicySpec {
  std::vector<PelmoNetworkPolicyIngressRule> ingress;
  std::vector<PelmoNetworkPolicyEgressRule> egress;
  std::optional<ResourceSync> resource_sync;
  UnknownMembers unknown;
};

struct PelmoNetworkPolicy : SyncableKind<PelmoNetworkPolicy> {
  TypeMeta type_meta;
  ObjectMeta metadata;
  PelmoNetworkPolicySpec spec;
  SyncedStatus status;
  UnknownMembers unknown;
};
using PelmoNetworkPolicyList = List<PelmoNetworkPolicy>;

// Copies are deep: a value copy shares nothing with the original.
struct ContainerRegistryConfigSpec {
  // Kept as it came: the program never changes the mappings.
  RawJSON mappings;
  std::vector<LocalObjectReference> credentials;
  std::optional<ResourceSync> resource_sync;
  UnknownMembers unknown;
};

struct ContainerRegistryConfig : SyncableKind<ContainerRegistryConfig> {
  TypeMeta type_meta;
  ObjectMeta metadata;
  ContainerRegistryConfigSpec spec;
  SyncedStatus status;
  UnknownMembers unknown;
};
using ContainerRegistryConfigList = List<ContainerRegistryConfig>;

void Describe(Members& m, PelmoNetworkPolicyPort& v);
void Describe(Members& m, IPBlock& v);
void Describe(Members& m, PelmoNetworkPolicyPeer& v);
void Describe(Members& m, PelmoNetworkPolicyIngressRule& v);
void Describe(Members& m, PelmoNetworkPolicyEgressRule& v);
void Describe(Members& m, PelmoNetworkPolicySpec& v);
void Describe(Members& m, PelmoNetworkPolicy& v);
void Describe(Members& m, ContainerRegistryConfigSpec& v);
void Describe(Members& m, ContainerRegistryConfig& v);

}  // namespace vexa::kinds::v1alpha1
