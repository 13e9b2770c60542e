// Model serving: accelerator allocations (PelmoAcceleratorAllocation), served models
// (PelmoModel) and the endpoints in front of them (PelmoModelEndpoint).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "operators/deployment/api/pelmo/v1alpha1/meta.h"

namespace vexa::kinds::v1alpha1 {

struct AcceleratorAllocationEntry {
  std::string name;
  std::string accelerator_pool;
  int32_t devices = 0;
  UnknownMembers unknown;
};

struct PelmoAcceleratorAllocationSpec {
  std::vector<AcceleratorAllocationEntry> allocations;
  UnknownMembers unknown;
};

// A device the platform claimed for one entry of the allocation.
struct AllocatedDevice {
  std::string allocation;
  std::string accelerator_pool;
  int32_t index = 0;
  std::string claim_name;
  std::string device;
  std::string uuid;
  UnknownMembers unknown;
};

struct PelmoAcceleratorAllocationStatus {
  std::vector<AllocatedDevice> devices;
  std::vector<Condition> conditions;
  UnknownMembers unknown;
};

struct PelmoAcceleratorAllocation {
  TypeMeta type_meta;
  ObjectMeta metadata;
  PelmoAcceleratorAllocationSpec spec;
  PelmoAcceleratorAllocationStatus status;
  UnknownMembers unknown;
};
using PelmoAcceleratorAllocationList = List<PelmoAcceleratorAllocation>;

struct HuggingFaceSource {
  std::string secret_ref;  // the name of the secret holding the access token
  std::string revision;
  UnknownMembers unknown;
};

struct ModelSource {
  std::string type;  // "huggingface"
  std::optional<HuggingFaceSource> huggingface;
  UnknownMembers unknown;
};

struct ModelEngine {
  std::string type;  // "vllm"
  // The engine's own settings, carried whole.
  RawJSON vllm;
  UnknownMembers unknown;
};

struct ModelPlacement {
  std::string allocation;
  int32_t device = 0;
  std::optional<double> memory_gib;
  UnknownMembers unknown;
};

struct LoraAdapter {
  std::string name;
  std::string model;
  std::optional<ModelSource> source;
  int32_t rank = 0;
  UnknownMembers unknown;
};

struct PelmoModelSpec {
  std::string model;
  std::string task;
  std::optional<ModelSource> source;
  std::optional<ModelEngine> engine;
  std::optional<ModelPlacement> placement;
  RawJSON serving;
  std::vector<LoraAdapter> lora_adapters;
  std::optional<int32_t> replicas;
  RawJSON workload_identity;
  UnknownMembers unknown;
};

struct PelmoModelStatus {
  std::string endpoint;
  std::vector<std::string> served_model_names;
  std::vector<Condition> conditions;
  int32_t replicas = 0;
  std::string selector;
  RawJSON workload_identity;
  UnknownMembers unknown;
};

struct PelmoModel {
  TypeMeta type_meta;
  ObjectMeta metadata;
  PelmoModelSpec spec;
  PelmoModelStatus status;
  UnknownMembers unknown;
};
using PelmoModelList = List<PelmoModel>;

struct EndpointModel {
  std::string name;
  UnknownMembers unknown;
};

struct PelmoModelEndpointSpec {
  std::vector<EndpointModel> models;
  // The name of the secret whose entries are the endpoint's API keys, one per client.
  std::string api_key_secret;
  RawJSON routing;
  UnknownMembers unknown;
};

struct PelmoModelEndpointStatus {
  std::string endpoint;
  std::vector<std::string> served_model_names;
  std::vector<Condition> conditions;
  UnknownMembers unknown;
};

struct PelmoModelEndpoint {
  TypeMeta type_meta;
  ObjectMeta metadata;
  PelmoModelEndpointSpec spec;
  PelmoModelEndpointStatus status;
  UnknownMembers unknown;
};
using PelmoModelEndpointList = List<PelmoModelEndpoint>;

void Describe(Members& m, AcceleratorAllocationEntry& v);
void Describe(Members& m, PelmoAcceleratorAllocationSpec& v);
void Describe(Members& m, AllocatedDevice& v);
void Describe(Members& m, PelmoAcceleratorAllocationStatus& v);
void Describe(Members& m, PelmoAcceleratorAllocation& v);
void Describe(Members& m, HuggingFaceSource& v);
void Describe(Members& m, ModelSource& v);
void Describe(Members& m, ModelEngine& v);
void Describe(Members& m, ModelPlacement& v);
void Describe(Members& m, LoraAdapter& v);
void Describe(Members& m, PelmoModelSpec& v);
void Describe(Members& m, PelmoModelStatus& v);
void Describe(Members& m, PelmoModel& v);
void Describe(Members& m, EndpointModel& v);
void Describe(Members& m, PelmoModelEndpointSpec& v);
void Describe(Members& m, PelmoModelEndpointStatus& v);
void Describe(Members& m, PelmoModelEndpoint& v);

}  // namespace vexa::kinds::v1alpha1
