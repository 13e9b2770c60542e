// A service's makeup as facts ("component Orders", "route /orders", ...), what a change did to
// them (its fingerprint), how a deployed service matches one, and a service's release.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::makeup {

// Facts whose first word names their kind: "component", "class", "route", "http", "grpc",
// "view-table", "view-query", "view-column", "mcp", "mcp-tool", "link", "reads", "topic",
// "stream", "writes".
using Facts = std::vector<std::string>;

// What a change did to the makeup; the lists are never absent.
struct Fingerprint {
  Facts added;
  Facts removed;
  Facts kept;
  bool beforeUnknown = false;
  bool operator==(const Fingerprint&) const = default;
};

// `added` and `kept` in the order of `after`, `removed` in the order of `before`.
Fingerprint Compare(const Facts& after, const Facts& before);

// How well a deployed service matches a fingerprint. The record reads the service and its
// region; the rest is kept as the JSON it came in.
struct Assessment {
  std::string service;
  std::string region;
  std::string json;  // the whole assessment as JSON
  bool operator==(const Assessment&) const = default;
};

// A service's release.
struct Release {
  int64_t generation = 0;
  std::string image;
  std::string digest;
  std::optional<std::chrono::system_clock::time_point> started;
  bool settled = false;
  bool operator==(const Release&) const = default;
};

}  // namespace vexa::makeup
