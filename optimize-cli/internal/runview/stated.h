// Which settings of a run the user's plan named. A setting the plan named reads with
// " (stated)" after it; one without the mark was chosen by the training service. The paths are
// dotted paths into the plan document, such as "config.hyperparams.lora.rank".
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::optimize::runview {

// One row of a detail view: a label and its value. Rows that belong to the one above have an
// empty label.
using Row = std::pair<std::string, std::string>;
using Rows = std::vector<Row>;

inline constexpr std::string_view kStatedMark = " (stated)";

// The groups a plan replaces as a whole: naming one states every setting inside it.
inline constexpr std::string_view groupsReplacedWhole[] = {
    "config.data", "config.loss", "config.engineSettings", "execution.rollout", "execution.memory"};

struct statedPaths {
  // Whether the run recorded what its plan named; without a record nothing is marked.
  bool recorded = false;
  std::vector<std::string> paths;

  // Recorded exactly when `stated` is present.
  static statedPaths of(const std::optional<std::vector<std::string>>& stated);

  // Whether the plan named any of `wanted`: the path itself, a member below it, or the whole
  // group that holds it.
  bool has(std::initializer_list<std::string_view> wanted) const;
  bool has(std::string_view wanted) const { return has({wanted}); }
  // " (stated)" when has(wanted), else "".
  std::string mark(std::string_view wanted) const;
  // The rows with " (stated)" after every value when has(wanted).
  Rows markEach(Rows rows, std::initializer_list<std::string_view> wanted) const;
};

// The mark of a device count: " (stated)" when the plan named the count and, with a device
// profile shown, the device too; " (stated count)" or " (stated device)" when it named one of
// them; "" when neither.
std::string deviceMark(const statedPaths& stated, bool profileShown);

}  // namespace vexa::optimize::runview
