// The code facts of a component's anatomy and the rules that join them with the hand-written
// overlay: commands with their inputs, replies, emitted events and transitions; the request,
// response and calls of an HTTP route; what an MCP tool reads and calls; event handlers of
// consumers, row updates of views, and the calls, pauses and graph of a workflow's steps.
// Nothing here fails: what is not found is left out.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/companion/specify/design/sources.h"
#include "internal/companion/specify/design/walker.h"
#include "internal/companion/specify/design/workflow.h"

namespace vexa::companion::specify::design {

// The method's body and the bodies of the same file's methods it calls, in turn, six levels
// at most, each with its literals blanked.
std::vector<std::string> withHelpers(anatomyBuilder& b, const std::string& file, const javaMethod& m);
// The text under `key` of a JSON object; empty when absent or not a text.
std::string jsonText(const nlohmann::json& obj, const char* key);
// Call pairs as JSON lists of two texts.
nlohmann::json pairsJson(const std::vector<std::pair<std::string, std::string>>& pairs);
// The simple name of a type text: no "final", no type arguments, no qualifier.
std::string plainType(std::string_view type);
// Record name → the smallest event type name that maps to it.
std::map<std::string, std::string> inverseEvents(const anatomyBuilder& b);

// The commands of the component's own file in method order; `steps` maps a workflow's step
// methods to their step names.
nlohmann::json codeCommands(anatomyBuilder& b, const std::map<std::string, std::string>* steps);
// The reply types of the reply calls in `text`, the declared type standing for computed ones.
std::vector<std::string> replyTypes(std::string_view text, const std::string& declared);

using KeyFn = std::function<std::string(const nlohmann::json&)>;
// The code items, those the overlay lists first in the overlay's order, the rest after.
nlohmann::json orderLike(const nlohmann::json& code, const nlohmann::json& overlay, const KeyFn& key);
std::string pairKey(const nlohmann::json& v);
std::string stringKey(const nlohmann::json& v);
// Every overlay command (joined with its code command) in overlay order, then the code
// commands the overlay does not list.
nlohmann::json mergeCommands(const nlohmann::json& code, const nlohmann::json& overlay);
void overlayCommand(nlohmann::json& overlay, const nlohmann::json& code);

void codeRoute(anatomyBuilder& b, nlohmann::json& route, const std::string& file, const javaMethod& m);
bool isRead(anatomyBuilder& b, const std::string& cls, const std::string& method);
void codeToolReach(anatomyBuilder& b, nlohmann::json& tool, const std::string& file, const std::string& method);
// The first method of the file with that name and a return type that the component itself
// declares.
std::optional<javaMethod> ownMethod(anatomyBuilder& b, const std::string& file, const std::string& name);

struct eventHandler {
  std::string event, body;
  bool ignore = false;
};
std::vector<eventHandler> eventHandlers(anatomyBuilder& b, const std::string& file, const std::string& owner,
                                        bool& found);
// A list joined from code and overlay, the event types left unhandled, and whether the code
// showed any handler at all.
struct codeLists {
  nlohmann::json list;
  nlohmann::json ignored;
  bool ok = false;
};
codeLists codeHandlers(anatomyBuilder& b, const std::string& file, const std::string& owner,
                       const nlohmann::json& events, const nlohmann::json& overlay);
std::map<std::string, std::string> rowFields(anatomyBuilder& b, const std::string& row);
std::vector<std::string> newRowFields(anatomyBuilder& b, const std::string& row, std::string_view text);
codeLists codeUpdates(anatomyBuilder& b, const std::string& file, const std::string& row, const std::string& owner,
                      const nlohmann::json& overlay, const nlohmann::json& events);
// The event list of the entity the view or updater consumes; an empty list when none.
nlohmann::json consumedEvents(anatomyBuilder& b, std::string_view text, const std::string& updater);
// The event records of a class as the document lists them.
nlohmann::json eventList(const javaSources& src, std::string_view cls);

std::vector<token> stepTokens(anatomyBuilder& b, const std::string& file, const std::string& method);
void stepCode(anatomyBuilder& b, const std::string& file, const std::string& method, nlohmann::json& step);
std::optional<nlohmann::json> codeGraph(anatomyBuilder& b, const std::string& file,
                                        const std::vector<codeStep>& steps, const nlohmann::json& commands);

}  // namespace vexa::companion::specify::design
