// The stated marks (see stated.h).
#include "optimize-cli/internal/runview/stated.h"

namespace vexa::optimize::runview {

namespace {

// `inner` lies below `outer`: it starts with outer followed by a dot.
bool below(std::string_view inner, std::string_view outer) {
  return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '.';
}

bool replacedWhole(std::string_view path) {
  for (std::string_view g : groupsReplacedWhole) {
    if (g == path) return true;
  }
  return false;
}

}  // namespace

statedPaths statedPaths::of(const std::optional<std::vector<std::string>>& stated) {
  if (!stated) return statedPaths{};
  return statedPaths{.recorded = true, .paths = *stated};
}

bool statedPaths::has(std::initializer_list<std::string_view> wanted) const {
  for (const std::string& s : paths) {
    for (std::string_view w : wanted) {
      if (s == w || below(s, w) || (replacedWhole(s) && below(w, s))) return true;
    }
  }
  return false;
}

std::string statedPaths::mark(std::string_view wanted) const {
  return has(wanted) ? std::string(kStatedMark) : std::string();
}

Rows statedPaths::markEach(Rows rows, std::initializer_list<std::string_view> wanted) const {
  if (!has(wanted)) return rows;
  for (auto& row : rows) row.second += kStatedMark;
  return rows;
}

std::string deviceMark(const statedPaths& stated, bool profileShown) {
  const bool count = stated.has("execution.gpus");
  const bool device = profileShown && stated.has("execution.deviceProfile");
  if (count && (device || !profileShown)) return std::string(kStatedMark);
  if (count) return " (stated count)";
  if (device) return " (stated device)";
  return "";
}

}  // namespace vexa::optimize::runview
