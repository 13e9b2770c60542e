// The standard kinds the region client reads besides the platform's own: pods and events of
// the core group, replica sets and deployments of the apps group. Only the members the
// program reads are modelled; every other member is kept as it came.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "operators/deployment/api/pelmo/v1alpha1/meta.h"
#include "operators/deployment/api/pelmo/v1alpha1/scheme.h"

namespace vexa::client::region {

using kinds::v1alpha1::List;
using kinds::v1alpha1::ObjectMeta;
using kinds::v1alpha1::TypeMeta;
using kinds::multiregionv1::Members;
using kinds::multiregionv1::RawJSON;
using kinds::multiregionv1::UnknownMembers;

struct Container {
  std::string name;
  std::string image;
  UnknownMembers unknown;
};

struct PodSpec {
  std::vector<Container> containers;
  std::vector<Container> init_containers;
  UnknownMembers unknown;
};

struct PodStatus {
  std::string phase;
  UnknownMembers unknown;
};

struct Pod {
  TypeMeta type_meta;
  ObjectMeta metadata;
  PodSpec spec;
  PodStatus status;
  UnknownMembers unknown;
};
using PodList = List<Pod>;

struct ObjectReference {
  std::string kind;
  std::string namespace_;
  std::string name;
  UnknownMembers unknown;
};

struct Event {
  TypeMeta type_meta;
  ObjectMeta metadata;
  ObjectReference involved_object;
  std::string reason;
  std::string message;
  std::optional<UnixTime> first_timestamp;
  std::optional<UnixTime> last_timestamp;
  int32_t count = 0;
  std::string type;  // "Normal" or "Warning"
  UnknownMembers unknown;
};
using EventList = List<Event>;

struct ReplicaSet {
  TypeMeta type_meta;
  ObjectMeta metadata;
  RawJSON spec;
  RawJSON status;
  UnknownMembers unknown;
};
using ReplicaSetList = List<ReplicaSet>;

struct PodTemplateSpec {
  ObjectMeta metadata;
  RawJSON spec;
  UnknownMembers unknown;
};

struct DeploymentSpec {
  PodTemplateSpec template_;
  UnknownMembers unknown;
};

struct Deployment {
  TypeMeta type_meta;
  ObjectMeta metadata;
  DeploymentSpec spec;
  RawJSON status;
  UnknownMembers unknown;
};

// A Status object, as a watch delivers it in place of an object when something went wrong.
struct StatusObject {
  TypeMeta type_meta;
  std::string status;
  std::string message;
  std::string reason;
  int32_t code = 0;
  UnknownMembers unknown;
};

void Describe(Members& m, Container& v);
void Describe(Members& m, PodSpec& v);
void Describe(Members& m, PodStatus& v);
void Describe(Members& m, Pod& v);
void Describe(Members& m, ObjectReference& v);
void Describe(Members& m, Event& v);
void Describe(Members& m, ReplicaSet& v);
void Describe(Members& m, PodTemplateSpec& v);
void Describe(Members& m, DeploymentSpec& v);
void Describe(Members& m, Deployment& v);
void Describe(Members& m, StatusObject& v);

// Adds the core v1 kinds (group "", version "v1") and their list kinds.
Result<void> AddToScheme(kinds::v1alpha1::Scheme& scheme);

}  // namespace vexa::client::region
