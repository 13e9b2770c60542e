// JSON shapes of the shared metadata records.
#include "operators/deployment/api/pelmo/v1alpha1/meta.h"

namespace vexa::kinds::v1alpha1 {

void DescribeTypeMeta(Members& m, TypeMeta& v) {
  m.Text("apiVersion", v.api_version);
  m.Text("kind", v.kind);
}

void Describe(Members& m, ObjectMeta& v) {
  m.Text("name", v.name);
  m.Text("namespace", v.namespace_);
  m.TextMap("labels", v.labels);
  m.TextMap("annotations", v.annotations);
  m.Text("resourceVersion", v.resource_version);
  m.Int64("generation", v.generation);
  m.Time("creationTimestamp", v.creation_timestamp);
  m.Time("deletionTimestamp", v.deletion_timestamp);
  m.RawList("managedFields", v.managed_fields);
  m.TextList("finalizers", v.finalizers);
  m.Unknown(v.unknown);
}

void Describe(Members& m, ListMeta& v) {
  m.Text("resourceVersion", v.resource_version);
  m.Text("continue", v.continue_);
  m.Unknown(v.unknown);
}

void Describe(Members& m, Condition& v) {
  m.Text("type", v.type, Omit::kAlways);
  m.Text("status", v.status, Omit::kAlways);
  m.Time("lastTransitionTime", v.last_transition_time);
  m.Text("reason", v.reason);
  m.Text("message", v.message);
  m.Unknown(v.unknown);
}

void Describe(Members& m, LocalObjectReference& v) {
  m.Text("name", v.name, Omit::kAlways);
  m.Unknown(v.unknown);
}

void Describe(Members& m, SecretKeySelector& v) {
  m.Text("name", v.name, Omit::kAlways);
  m.Text("key", v.key, Omit::kAlways);
  m.Unknown(v.unknown);
}

void Describe(Members& m, EnvVarSource& v) {
  m.Record("secretKeyRef", v.secret_key_ref);
  m.Unknown(v.unknown);
}

void Describe(Members& m, SyncedStatus& v) {
  m.List("conditions", v.conditions);
  m.Record("resourceSync", v.resource_sync);
  m.Unknown(v.unknown);
}

}  // namespace vexa::kinds::v1alpha1
