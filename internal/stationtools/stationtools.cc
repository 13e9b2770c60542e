// The station tools table and its lookups.
#include "internal/stationtools/stationtools.h"

#include <array>

namespace vexa::stationtools {

namespace table_impl {

using SV = std::string_view;

constexpr std::array<SV, 5> kEvery{"vexa_run_start", "vexa_run_close", "vexa_run_context", "vexa_run_decide",
                                   "vexa_git_status"};

constexpr std::array<SV, 6> kShellEvery{"specify run start", "specify run close", "specify idea show",
                                        "specify idea next", "specify mode --allows", "specify status"};

// The git tools of the implement and converge stations close their rows.
constexpr std::array<SV, 6> kDiscover{"vexa_sdd_list_specs", "vexa_sdd_get_template", "vexa_sdd_constitution",
                                      "vexa_run_thread",     "vexa_idea_mock_propose", "vexa_sdd_experience"};
constexpr std::array<SV, 6> kSpecify{"vexa_sdd_list_specs",  "vexa_sdd_get_template", "vexa_sdd_constitution",
                                     "vexa_sdd_create_spec", "vexa_ec_status",        "vexa_sdd_experience"};
constexpr std::array<SV, 1> kClarify{"vexa_sdd_list_specs"};
constexpr std::array<SV, 4> kPlan{"vexa_sdd_list_specs", "vexa_sdd_get_template", "vexa_sdd_constitution",
                                  "vexa_idea_gate_declare"};
constexpr std::array<SV, 2> kTasks{"vexa_sdd_list_specs", "vexa_sdd_get_template"};
constexpr std::array<SV, 5> kImplement{"vexa_sdd_list_specs", "vexa_run_task", "vexa_git_diff", "vexa_git_add",
                                       "vexa_git_commit"};
constexpr std::array<SV, 6> kConverge{"vexa_sdd_list_specs", "vexa_sdd_constitution", "vexa_run_task",
                                      "vexa_git_diff",       "vexa_git_add",          "vexa_git_commit"};
constexpr std::array<SV, 2> kAnalyze{"vexa_sdd_list_specs", "vexa_sdd_constitution"};
constexpr std::array<SV, 3> kReview{"vexa_sdd_list_specs", "vexa_sdd_get_template", "vexa_sdd_constitution"};
constexpr std::array<SV, 3> kConform{"vexa_sdd_list_specs", "vexa_ec_conform", "vexa_ec_summary"};
constexpr std::array<SV, 3> kShip{"vexa_sdd_list_specs", "vexa_ec_status", "vexa_ec_summary"};
constexpr std::array<SV, 7> kDeploy{"vexa_sdd_list_specs", "vexa_build_image", "vexa_push_image",
                                    "vexa_services_deploy", "vexa_projects_list", "vexa_services_get",
                                    "vexa_services_logs"};

struct Row {
  SV station;
  std::span<const SV> tools;
};

constexpr std::array<Row, 12> kByCommand{{
    {"vexa:discover", kDiscover},
    {"vexa:specify", kSpecify},
    {"vexa:clarify", kClarify},
    {"vexa:plan", kPlan},
    {"vexa:tasks", kTasks},
    {"vexa:implement", kImplement},
    {"vexa:converge", kConverge},
    {"vexa:analyze", kAnalyze},
    {"vexa:review", kReview},
    {"vexa:conform", kConform},
    {"vexa:ship", kShip},
    {"vexa:deploy", kDeploy},
}};

constexpr std::array<SV, 3> kFansOut{"vexa:discover", "vexa:implement", "vexa:converge"};

constexpr std::array<SV, 3> kBuildShell{"local services", "local status", "specify run task"};
constexpr std::array<SV, 2> kConformShell{"specify conform", "specify probes --help"};
constexpr std::array<SV, 1> kShipShell{"specify ship"};
constexpr std::array<SV, 1> kDeployShell{"services deploy"};

constexpr std::array<Row, 5> kShell{{
    {"vexa:implement", kBuildShell},
    {"vexa:converge", kBuildShell},
    {"vexa:conform", kConformShell},
    {"vexa:ship", kShipShell},
    {"vexa:deploy", kDeployShell},
}};

SV Bare(SV station) {
  if (!station.empty() && station.front() == '/') station.remove_prefix(1);
  return station;
}

template <size_t N>
const Row* Find(const std::array<Row, N>& rows, SV station) {
  station = Bare(station);
  for (const Row& r : rows) {
    if (r.station == station) return &r;
  }
  return nullptr;
}

}  // namespace table_impl

std::span<const std::string_view> Every() { return table_impl::kEvery; }
std::span<const std::string_view> ShellEvery() { return table_impl::kShellEvery; }

std::span<const std::string_view> Of(std::string_view station) {
  const table_impl::Row* row = table_impl::Find(table_impl::kByCommand, station);
  return row == nullptr ? std::span<const std::string_view>() : row->tools;
}

std::vector<std::string_view> Allowed(std::string_view station) {
  std::vector<std::string_view> out(table_impl::kEvery.begin(), table_impl::kEvery.end());
  for (std::string_view tool : Of(station)) out.push_back(tool);
  return out;
}

bool FansOut(std::string_view station) {
  station = table_impl::Bare(station);
  for (std::string_view s : table_impl::kFansOut) {
    if (s == station) return true;
  }
  return false;
}

std::optional<std::span<const std::string_view>> Shell(std::string_view station) {
  const table_impl::Row* row = table_impl::Find(table_impl::kShell, station);
  if (row == nullptr) return std::nullopt;
  return row->tools;
}

}  // namespace vexa::stationtools
