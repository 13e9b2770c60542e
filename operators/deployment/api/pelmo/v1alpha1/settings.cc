// JSON shapes of the network-policy and container-registry settings kinds.
#include "operators/deployment/api/pelmo/v1alpha1/settings.h"

namespace vexa::kinds::v1alpha1 {

void Describe(Members& m, PelmoNetworkPolicyPort& v) {
  m.Text("protocol", v.protocol);
  m.Port("port", v.port);
  m.Int32("endPort", v.end_port);
  m.Unknown(v.unknown);
}

void Describe(Members& m, IPBlock& v) {
  m.Text("cidr", v.cidr, Omit::kAlways);
  m.TextList("except", v.except);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoNetworkPolicyPeer& v) {
  m.Text("service", v.service);
  m.Text("projectId", v.project_id);
  m.Record("ipBlock", v.ip_block);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoNetworkPolicyIngressRule& v) {
  m.List("ports", v.ports);
  m.List("from", v.from);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoNetworkPolicyEgressRule& v) {
  m.List("ports", v.ports);
  m.List("to", v.to);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoNetworkPolicySpec& v) {
  m.List("ingress", v.ingress);
  m.List("egress", v.egress);
  m.Record("resourceSync", v.resource_sync);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoNetworkPolicy& v) { DescribeKind(m, v); }

void Describe(Members& m, ContainerRegistryConfigSpec& v) {
  m.Raw("mappings", v.mappings);
  m.List("credentials", v.credentials);
  m.Record("resourceSync", v.resource_sync);
  m.Unknown(v.unknown);
}

void Describe(Members& m, ContainerRegistryConfig& v) { DescribeKind(m, v); }

}  // namespace vexa::kinds::v1alpha1
