// The platform's instance types with the container sizes and JVM settings of each, from a
// catalogue built into the program. The catalogue is a constant, validated when the program is
// built (a broken one fails the build), so it is parsed where it is first read rather than on
// every start.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace vexa::instancetypes {

// The catalogue as built into the program.
extern const std::string_view catalogJSON;

// Optional integers are absent, not zero, when the catalogue does not give them.
struct JVMDefaults {
  std::optional<int32_t> heapPercentage;
  std::optional<int32_t> directMemoryPercentage;
  std::optional<int32_t> minActiveProcessors;
};

struct JVM {
  std::optional<int32_t> heapPercentage;
  std::string xms;
  std::string xmx;
  std::optional<int32_t> directMemoryPercentage;
  std::string directMemorySize;
  std::optional<int32_t> minActiveProcessors;
};

struct Container {
  std::string cpu;     // a Kubernetes CPU quantity ("400m")
  std::string memory;  // a Kubernetes memory quantity ("1664Mi")
  std::optional<JVM> jvm;
};

// The platform runtime's container and the user function's when they run side by side.
struct SidecarSpec {
  Container runtime;
  Container userFn;
};

// The one container when the service runs embedded in the runtime.
struct EmbeddedSpec {
  Container runtime;
};

struct Entry {
  std::string displayName;
  std::string status;
  std::string replacement;
  bool platform_default = false;
  SidecarSpec sidecar;
  EmbeddedSpec embedded;

  bool Active() const { return status == "active"; }
};

class Catalog {
 public:
  const instancetypes::JVMDefaults& JVMDefaults() const { return jvmDefaults_; }
  const std::vector<Entry>& entries() const { return entries_; }
  // The entry of that display name, or null.
  const Entry* byName(std::string_view name) const;
  // The display name of the type used when none is chosen.
  const std::string& platformDef() const { return platformDef_; }

 private:
  friend Result<Catalog> Parse(std::string_view json);
  instancetypes::JVMDefaults jvmDefaults_;
  std::vector<Entry> entries_;
  std::map<std::string, size_t, std::less<>> byName_;
  std::string platformDef_;
};

// Decodes and validates a catalogue: entries present, names non-empty and unique, exactly one
// platform default.
Result<Catalog> Parse(std::string_view json);

// Parses the built-in catalogue once; the error reads
// "instancetypes: embedded instance_types.json is invalid: <cause>". `canonical` calls it and
// stops the program on an error.
Result<void> Init();

// The built-in catalogue, parsed on the first call.
const Catalog& canonical();

}  // namespace vexa::instancetypes
