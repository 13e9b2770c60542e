// One component's anatomy: what it holds, what it offers, what it calls and who calls it, and
// the diagrams of its life, read from the project's Java sources and configuration and joined
// with the hand-written overlay docs/components.json, whose facts the sources overrule.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/companion/specify/design/sources.h"

namespace vexa::companion::specify::design {

// The project has no component of the asked name; the message says which.
inline constexpr ErrorId kErrNoComponent{"no component"};

// The anatomy document of the component `name` of the project folder `dir`.
Result<nlohmann::json> anatomy(const std::string& dir, const std::string& name);

// The document of the builder's component; never fails, leaving out what it cannot find.
nlohmann::json build(anatomyBuilder& b);
// The overlay's lifecycle with only enum-constant states (and drawing aids) and edges whose
// label is empty or allowed; exactly "nodes" and "edges".
nlohmann::json lifecycle(const anatomyBuilder& b, const nlohmann::json& diagram, const std::set<std::string>& allowed);
// The diagram without the removed nodes and the edges that touch them.
nlohmann::json pruneGraph(const nlohmann::json& diagram, const std::set<std::string>& removed);
// Whether the overlay was written before the latest change of the project's sources.
bool stale(const anatomyBuilder& b);

// The kinds whose anatomy has a builder of its own; the endpoint and agent give type seeds.
std::vector<std::string> endpointAnatomy(anatomyBuilder& b, const std::string& text, nlohmann::json& doc);
void mcpAnatomy(anatomyBuilder& b, const std::string& text, nlohmann::json& doc);
std::vector<std::string> agentAnatomy(anatomyBuilder& b, const std::string& text, nlohmann::json& doc);
void consumerAnatomy(anatomyBuilder& b, const std::string& text, nlohmann::json& doc);
void timedAnatomy(anatomyBuilder& b, nlohmann::json& doc);
// The text of the String constant `name` declared in the class's file; empty when none.
std::string constant(const anatomyBuilder& b, const std::string& cls, const std::string& name);
// The tool annotation constants named in an annotation's text, repeats kept.
std::vector<std::string> annotations(std::string_view text);

}  // namespace vexa::companion::specify::design
