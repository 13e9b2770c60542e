// JSON shapes of the model-serving kinds.
#include "operators/deployment/api/pelmo/v1alpha1/inference.h"

namespace vexa::kinds::v1alpha1 {

void Describe(Members& m, AcceleratorAllocationEntry& v) {
  m.Text("name", v.name, Omit::kAlways);
  m.Text("acceleratorPool", v.accelerator_pool, Omit::kAlways);
  m.Int32("devices", v.devices, Omit::kAlways);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoAcceleratorAllocationSpec& v) {
  m.List("allocations", v.allocations);
  m.Unknown(v.unknown);
}

void Describe(Members& m, AllocatedDevice& v) {
  m.Text("allocation", v.allocation);
  m.Text("acceleratorPool", v.accelerator_pool);
  m.Int32("index", v.index, Omit::kAlways);
  m.Text("claimName", v.claim_name);
  m.Text("device", v.device);
  m.Text("uuid", v.uuid);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoAcceleratorAllocationStatus& v) {
  m.List("devices", v.devices);
  m.List("conditions", v.conditions);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoAcceleratorAllocation& v) { DescribeKind(m, v); }

void Describe(Members& m, HuggingFaceSource& v) {
  m.Text("secretRef", v.secret_ref);
  m.Text("revision", v.revision);
  m.Unknown(v.unknown);
}

void Describe(Members& m, ModelSource& v) {
  m.Text("type", v.type);
  m.Record("huggingface", v.huggingface);
  m.Unknown(v.unknown);
}

void Describe(Members& m, ModelEngine& v) {
  m.Text("type", v.type);
  m.Raw("vllm", v.vllm);
  m.Unknown(v.unknown);
}

void Describe(Members& m, ModelPlacement& v) {
  m.Text("allocation", v.allocation);
  m.Int32("device", v.device);
  m.Number("memoryGiB", v.memory_gib);
  m.Unknown(v.unknown);
}

void Describe(Members& m, LoraAdapter& v) {
  m.Text("name", v.name, Omit::kAlways);
  m.Text("model", v.model);
  m.Record("source", v.source);
  m.Int32("rank", v.rank);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoModelSpec& v) {
  m.Text("model", v.model);
  m.Text("task", v.task);
  m.Record("source", v.source);
  m.Record("engine", v.engine);
  m.Record("placement", v.placement);
  m.Raw("serving", v.serving);
  m.List("loraAdapters", v.lora_adapters);
  m.Int32("replicas", v.replicas);
  m.Raw("workloadIdentity", v.workload_identity);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoModelStatus& v) {
  m.Text("endpoint", v.endpoint);
  m.TextList("servedModelNames", v.served_model_names);
  m.List("conditions", v.conditions);
  m.Int32("replicas", v.replicas);
  m.Text("selector", v.selector);
  m.Raw("workloadIdentity", v.workload_identity);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoModel& v) { DescribeKind(m, v); }

void Describe(Members& m, EndpointModel& v) {
  m.Text("name", v.name, Omit::kAlways);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoModelEndpointSpec& v) {
  m.List("models", v.models);
  m.Text("apiKeySecret", v.api_key_secret);
  m.Raw("routing", v.routing);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoModelEndpointStatus& v) {
  m.Text("endpoint", v.endpoint);
  m.TextList("servedModelNames", v.served_model_names);
  m.List("conditions", v.conditions);
  m.Unknown(v.unknown);
}

void Describe(Members& m, PelmoModelEndpoint& v) { DescribeKind(m, v); }

}  // namespace vexa::kinds::v1alpha1
