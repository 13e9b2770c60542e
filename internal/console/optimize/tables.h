// The relay's fixed tables of admitted reads and writes, and the route table of services.
#pragma once

#include <array>
#include <vector>
#include <string_view>

#include "internal/console/optimize/optimize_api.h"

namespace vexa::console::optimize {

// What a write sends upstream.
enum class BodyKind { kNoBody, kJSON, kEndpoint, kChat, kUpload, kCreateOnly, kIfMatch };

struct ReadRow {
  std::string_view path;
  ReadKind kind;
};

struct WriteRow {
  std::string_view method;
  std::string_view path;
  BodyKind body;
  std::array<std::string_view, 2> query;  // names passed on; empty entries unused
  std::array<std::string_view, 2> types;  // accepted media types; none: JSON only
};

// The parts of a path between its slashes; empty parts kept.
std::vector<std::string_view> SplitSlashes(std::string_view s);

extern const std::array<ReadRow, 157> kReads;
extern const std::array<WriteRow, 98> kWrites;

// The first segment of a relayed path names the service and its path prefix there.
struct Service {
  std::string_view key;
  std::string_view surface;
  std::string_view base;
};
inline constexpr std::array<Service, 13> kServices = {{
    {"training", "trainer", "/v1/training"},
    {"registry", "registry", "/v1/registry"},
    {"spend", "portfolio", "/v1/spend"},
    {"pricing", "portfolio", "/v1/pricing"},
    {"routing", "gateway", "/v1/routing"},
    {"assessment", "assessment", "/v1/assessment"},
    {"budgets", "portfolio", "/v1/budgets"},
    {"experiments", "rollout", "/v1/experiments"},
    {"changes", "rollout", "/v1/changes"},
    {"actions", "rollout", "/v1/actions"},
    {"rollout", "rollout", "/v1/rollout"},
    {"evaluation", "eval", "/v1/evaluation"},
    {"captures", "refinery", "/v1/captures"},
}};

// The service a route key names; null for a key the console does not know.
const Service* ServiceOf(std::string_view key);

}  // namespace vexa::console::optimize
