// Small readers of one component's Java source for its anatomy: a workflow's steps and its
// time-out and recovery settings, and the pruning of a hand-written example's lists to what
// the code knows. (The agent's system message and the example checks by kind are methods of
// the anatomy builder.)
#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::companion::specify::design {

// A workflow step found in code: its name and the method that implements it.
struct codeStep {
  std::string name;
  std::string method;
  bool operator==(const codeStep&) const = default;
};

// The steps of the workflow class `cls` in source order: methods returning a step effect that
// carry a step-name annotation or are named by a method reference on the class or on this.
std::vector<codeStep> workflowSteps(std::string_view source, const std::string& cls);
// The first duration the text builds ("30 s", "500 ms", "5 min", "2 h"); nothing when none.
std::optional<std::string> duration(std::string_view text);
// The workflow's settings ("defaultStepTimeout", "defaultRetries", "failover"), and per step
// name its own "timeout" and "retries", keys only where found.
std::pair<nlohmann::json, std::map<std::string, nlohmann::json>> workflowSettings(std::string_view source,
                                                                                    const std::vector<codeStep>& steps);
// The text a literal's content stands for: \n a line end, \t a blank, any other escaped byte
// itself; a backslash at the very end stays.
std::string unescape(std::string_view content);
// Keeps, in the example's list `key`, the objects whose `field` is one of `allowed`.
void filterExample(nlohmann::json& anatomy, const std::string& key, const std::string& field,
                   const std::set<std::string>& allowed);

}  // namespace vexa::companion::specify::design
