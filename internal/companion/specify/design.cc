// The design page's read routes: the project's component list, its flow designs, the probe
// catalogue, each spec's timeline and one component's anatomy.
#include <nlohmann/json.hpp>

#include "internal/base/json_writer.h"
#include "internal/companion/specify/conditions.h"
#include "internal/companion/specify/design/anatomy.h"
#include "internal/companion/specify/design/components.h"
#include "internal/companion/specify/design/flows.h"
#include "internal/companion/specify/discovery.h"
#include "internal/companion/specify/project_files.h"
#include "internal/companion/specify/timeline.h"

namespace vexa::companion::specify {
namespace design_routes {

// The answer of a design reader, its members in the reader's own order.
template <typename T>
Result<Value> written(const T& v) {
  json::Writer w;
  design::WriteJSON(w, v);
  auto text = w.Finish();
  if (!text.ok()) return Result<Value>(text.error());
  return Result<Value>(value(std::move(text).value()));
}

}  // namespace design_routes

Routed designRoute(const std::string& root, const std::vector<std::string>& parts) {
  if (parts.size() == 2 && parts[0] == "design" && parts[1] == "components") {
    auto listed = design::components(root);
    if (!listed.ok()) return Result<Value>(listed.error());
    return design_routes::written(*listed);
  }
  if (parts.size() == 4 && parts[0] == "design" && parts[1] == "components" && parts[3] == "anatomy") {
    auto doc = design::anatomy(root, parts[2]);
    if (!doc.ok()) {
      if (Is(doc.error(), design::kErrNoComponent)) return Result<Value>(httpError(404, doc.error().message()));
      return Result<Value>(doc.error());
    }
    return Result<Value>(value(doc->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  }
  if (parts.size() == 1 && parts[0] == "flows") {
    auto flows = design::flowDesigns(root);
    if (!flows.ok()) return Result<Value>(flows.error());
    return design_routes::written(*flows);
  }
  if (parts.size() == 2 && parts[0] == "discovery" && parts[1] == "probes") return probeCatalogue(root);
  if (parts.size() == 3 && parts[0] == "specs" && parts[2] == "timeline") {
    auto d = loadDiscovery(root);
    if (!d.ok()) return Result<Value>(d.error());
    return timeline(*d, parts[1]);
  }
  return std::nullopt;
}

}  // namespace vexa::companion::specify
