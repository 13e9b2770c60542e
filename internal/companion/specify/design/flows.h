// The project's hand-written flow designs: one YAML file per design in .vexa/flows, each a small
// graph of nodes with match conditions and edges. Every file is read and checked on its own; a
// file that cannot be read is listed with its reason and never hides the others.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/result.h"

namespace vexa::json {
class Writer;
}

namespace vexa::companion::specify::design {

// Flow design files larger than this are not read.
inline constexpr int64_t kMaxFlowFile = int64_t{4} << 20;

struct FlowMatch {
  std::optional<bool> firstTurn;
  std::optional<bool> lastTurn;
  std::vector<std::string> tools;
  std::vector<std::string> workflowSteps;
  std::vector<std::string> classifications;
};

struct FlowNode {
  std::string id;
  std::string label;
  FlowMatch match;
  std::optional<std::string> expect;
  bool closes = false;
};

struct FlowEdge {
  std::string from;
  std::string to;
};

struct FlowDesign {
  std::string component;
  std::string file;  // ".vexa/flows/" and the file name
  std::vector<FlowNode> nodes;
  std::vector<FlowEdge> edges;
};

struct UnreadableFlow {
  std::string file;
  std::string error;
};

// {"designs": [...], "unreadable": [...]}, both in the byte order of the file names.
struct FlowDesigns {
  std::vector<FlowDesign> designs;
  std::vector<UnreadableFlow> unreadable;
};
void WriteJSON(json::Writer& w, const FlowDesigns& v);

// The flow designs of the project folder `dir`. A missing flows folder lists none; one that
// cannot be listed is the error.
Result<FlowDesigns> flowDesigns(const std::string& dir);
// One design from the YAML text of the file `name` (without ".yaml"), shown as `shown`; the
// error's text is the reason the file is unreadable.
Result<FlowDesign> parseFlowDesign(std::string_view text, const std::string& name, const std::string& shown);

}  // namespace vexa::companion::specify::design
