// JSON shapes of the standard kinds.
#include "internal/client/region/corev1.h"

namespace vexa::client::region {

using kinds::multiregionv1::Omit;

void Describe(Members& m, Container& v) {
  m.Text("name", v.name, Omit::kAlways);
  m.Text("image", v.image);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PodSpec& v) {
  m.List("initContainers", v.init_containers);
  m.List("containers", v.containers, Omit::kAlways);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PodStatus& v) {
  m.Text("phase", v.phase);
  m.Unknown(v.unknown);
}

void Describe(Members& m, Pod& v) {
  kinds::v1alpha1::DescribeTypeMeta(m, v.type_meta);
  m.Record("metadata", v.metadata);
  m.Record("spec", v.spec);
  m.Record("status", v.status);
  m.Unknown(v.unknown);
}

void Describe(Members& m, ObjectReference& v) {
  m.Text("kind", v.kind);
  m.Text("namespace", v.namespace_);
  m.Text("name", v.name);
  m.Unknown(v.unknown);
}

void Describe(Members& m, Event& v) {
  kinds::v1alpha1::DescribeTypeMeta(m, v.type_meta);
  m.Record("metadata", v.metadata);
  m.Record("involvedObject", v.involved_object, Omit::kAlways);
  m.Text("reason", v.reason);
  m.Text("message", v.message);
  m.Time("firstTimestamp", v.first_timestamp);
  m.Time("lastTimestamp", v.last_timestamp);
  m.Int32("count", v.count);
  m.Text("type", v.type);
  m.Unknown(v.unknown);
}

void Describe(Members& m, ReplicaSet& v) {
  kinds::v1alpha1::DescribeTypeMeta(m, v.type_meta);
  m.Record("metadata", v.metadata);
  m.Raw("spec", v.spec);
  m.Raw("status", v.status);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PodTemplateSpec& v) {
  m.Record("metadata", v.metadata);
  m.Raw("spec", v.spec);
  m.Unknown(v.unknown);
}

void Describe(Members& m, DeploymentSpec& v) {
  m.Record("template", v.template_);
  m.Unknown(v.unknown);
}

void Describe(Members& m, Deployment& v) {
  kinds::v1alpha1::DescribeTypeMeta(m, v.type_meta);
  m.Record("metadata", v.metadata);
  m.Record("spec", v.spec);
  m.Raw("status", v.status);
  m.Unknown(v.unknown);
}

void Describe(Members& m, StatusObject& v) {
  kinds::v1alpha1::DescribeTypeMeta(m, v.type_meta);
  m.Text("status", v.status);
  m.Text("message", v.message);
  m.Text("reason", v.reason);
  m.Int32("code", v.code);
  m.Unknown(v.unknown);
}

Result<void> AddToScheme(kinds::v1alpha1::Scheme& scheme) {
  VEXA_CHECK(scheme.AddKnownType<Pod>("", "v1", "Pod"));
  VEXA_CHECK(scheme.AddKnownType<PodList>("", "v1", "PodList"));
  VEXA_CHECK(scheme.AddKnownType<Event>("", "v1", "Event"));
  return scheme.AddKnownType<EventList>("", "v1", "EventList");
}

}  // namespace vexa::client::region
