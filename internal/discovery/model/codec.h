// Probes and answer rules as JSON and YAML, under the same keys in both: every key of a probe
// but `name` is left out when empty. A time limit is a whole number of nanoseconds in JSON and
// a duration text such as "1m30s" in YAML. A probe's source and program bytes are never
// written.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/discovery/model/probe.h"
#include "internal/yaml/node.h"

namespace vexa::json {
class Writer;
}

namespace vexa::discovery::model {

void WriteRuleJSON(json::Writer& w, const Rule& rule);
void WriteProbeJSON(json::Writer& w, const Probe& probe);

// Reads a probe from one JSON object. Members of the wrong type are refused; unknown members
// are passed over.
Result<Probe> ReadProbeJSON(std::string_view text);

yaml::Node RuleYAML(const Rule& rule);
yaml::Node ProbeYAML(const Probe& probe);

// Reads a probe from a YAML mapping; with `known_fields`, keys that are not a probe's are
// refused.
Result<Probe> ReadProbeYAML(const yaml::Node& node, bool known_fields);

}  // namespace vexa::discovery::model
