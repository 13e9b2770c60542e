// What every resource kind of the platform API group shares: type and object metadata, status
// conditions, references to other objects, the list kinds and the region-sync accessors.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/timefmt.h"
#include "operators/deployment/api/pelmo/multiregionv1/members.h"
#include "operators/deployment/api/pelmo/multiregionv1/multiregionv1.h"
#include "operators/deployment/api/pelmo/v1alpha1/group.h"

namespace vexa::kinds::v1alpha1 {

using multiregionv1::FromJSON;
using multiregionv1::IntOrString;
using multiregionv1::Members;
using multiregionv1::Omit;
using multiregionv1::RawJSON;
using multiregionv1::ResourceSync;
using multiregionv1::ResourceSyncStatus;
using multiregionv1::ToJSON;
using multiregionv1::UnknownMembers;
using multiregionv1::WriteJSON;

struct TypeMeta {
  std::string api_version;
  std::string kind;
};

struct ObjectMeta {
  std::string name;
  std::string namespace_;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> annotations;
  std::string resource_version;
  int64_t generation = 0;
  std::optional<UnixTime> creation_timestamp;
  // Set when deletion was requested.
  std::optional<UnixTime> deletion_timestamp;
  std::vector<RawJSON> managed_fields;
  std::vector<std::string> finalizers;
  UnknownMembers unknown;

  // An empty list clears them.
  void SetManagedFields(std::vector<RawJSON> fields) { managed_fields = std::move(fields); }
  void SetFinalizers(std::vector<std::string> list) { finalizers = std::move(list); }
};

struct ListMeta {
  std::string resource_version;
  std::string continue_;
  UnknownMembers unknown;
};

struct Condition {
  std::string type;
  std::string status;
  std::optional<UnixTime> last_transition_time;
  std::string reason;
  std::string message;
  UnknownMembers unknown;
};

// A reference to another object of the project by name.
struct LocalObjectReference {
  std::string name;
  UnknownMembers unknown;
};

// One entry of a secret.
struct SecretKeySelector {
  std::string name;
  std::string key;
  UnknownMembers unknown;
};

// Where an environment variable or header takes its value from.
struct EnvVarSource {
  std::optional<SecretKeySelector> secret_key_ref;
  UnknownMembers unknown;
};

// The status of the kinds that report only conditions and the region-sync outcome.
struct SyncedStatus {
  std::vector<Condition> conditions;
  std::optional<ResourceSyncStatus> resource_sync;
  UnknownMembers unknown;
};

void Describe(Members& m, ObjectMeta& v);
void Describe(Members& m, ListMeta& v);
void Describe(Members& m, Condition& v);
void Describe(Members& m, LocalObjectReference& v);
void Describe(Members& m, SecretKeySelector& v);
void Describe(Members& m, EnvVarSource& v);
void Describe(Members& m, SyncedStatus& v);
// The apiVersion and kind members, written inline in the object.
void DescribeTypeMeta(Members& m, TypeMeta& v);

// The list kind of a kind: `PelmoServiceList` is List<PelmoService>.
template <typename T>
struct List {
  TypeMeta type_meta;
  ListMeta metadata;
  std::vector<T> items;
  UnknownMembers unknown;
};

template <typename T>
void Describe(Members& m, List<T>& v) {
  DescribeTypeMeta(m, v.type_meta);
  m.Record("metadata", v.metadata);
  m.List("items", v.items, Omit::kAlways);
  m.Unknown(v.unknown);
}

// The members of a kind: type metadata inline, then metadata, spec, status.
template <typename Kind>
void DescribeKind(Members& m, Kind& v) {
  DescribeTypeMeta(m, v.type_meta);
  m.Record("metadata", v.metadata);
  m.Record("spec", v.spec);
  m.Record("status", v.status);
  m.Unknown(v.unknown);
}

// The region-sync accessors of a kind whose spec holds `resource_sync` and whose status holds
// `resource_sync`, for `struct Kind : SyncableKind<Kind>`.
template <typename Kind>
class SyncableKind : public multiregionv1::SyncableResource {
 public:
  const std::map<std::string, std::string>& GetAnnotations() const override {
    return self().metadata.annotations;
  }
  const ResourceSync* GetResourceSync() const override {
    const auto& s = self().spec.resource_sync;
    return s ? &*s : nullptr;
  }
  void SetResourceSync(std::optional<ResourceSync> sync) override {
    static_cast<Kind&>(*this).spec.resource_sync = std::move(sync);
  }
  const ResourceSyncStatus* GetResourceSyncStatus() const override {
    const auto& s = self().status.resource_sync;
    return s ? &*s : nullptr;
  }

 private:
  const Kind& self() const { return static_cast<const Kind&>(*this); }
};

}  // namespace vexa::kinds::v1alpha1
