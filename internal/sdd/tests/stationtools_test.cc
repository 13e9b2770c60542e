// The station tools table: lookups with and without the leading "/", and stations missing
// from it.
#include "internal/stationtools/stationtools.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace vexa::stationtools {
namespace {

using V = std::vector<std::string_view>;

V List(std::span<const std::string_view> s) { return V(s.begin(), s.end()); }

const V kEvery{"vexa_run_start", "vexa_run_close", "vexa_run_context", "vexa_run_decide", "vexa_git_status"};

TEST(StationTools, LookupsIgnoreOneLeadingSlash) {
  V plan = kEvery;
  for (auto t : {"vexa_sdd_list_specs", "vexa_sdd_get_template", "vexa_sdd_constitution", "vexa_idea_gate_declare"}) {
    plan.push_back(t);
  }
  EXPECT_EQ(Allowed("vexa:plan"), plan);
  EXPECT_EQ(Allowed("/vexa:plan"), plan);
  EXPECT_EQ(List(Of("/vexa:deploy")), List(Of("vexa:deploy")));
  EXPECT_EQ(Of("vexa:deploy").size(), 7u);
  EXPECT_TRUE(FansOut("/vexa:discover"));
  EXPECT_TRUE(FansOut("vexa:discover"));
  EXPECT_FALSE(FansOut("vexa:specify"));
  ASSERT_TRUE(Shell("/vexa:ship").has_value());
  EXPECT_EQ(List(*Shell("/vexa:ship")), V{"specify ship"});
  EXPECT_EQ(List(*Shell("vexa:ship")), V{"specify ship"});
}

TEST(StationTools, GitToolsOnlyWhereCodeIsWritten) {
  V implement = List(Of("vexa:implement"));
  ASSERT_GE(implement.size(), 3u);
  EXPECT_EQ(V(implement.end() - 3, implement.end()), (V{"vexa_git_diff", "vexa_git_add", "vexa_git_commit"}));
  V plan = Allowed("vexa:plan");
  EXPECT_NE(std::find(plan.begin(), plan.end(), "vexa_git_status"), plan.end());
  for (auto git : {"vexa_git_diff", "vexa_git_add", "vexa_git_commit"}) {
    EXPECT_EQ(std::find(plan.begin(), plan.end(), git), plan.end()) << git;
  }
}

TEST(StationTools, ShellOnlyForItsStations) {
  EXPECT_FALSE(Shell("vexa:plan").has_value());
  EXPECT_EQ(List(*Shell("vexa:converge")), (V{"local services", "local status", "specify run task"}));
  EXPECT_EQ(List(*Shell("vexa:conform")), (V{"specify conform", "specify probes --help"}));
  EXPECT_EQ(List(*Shell("vexa:deploy")), V{"services deploy"});
  EXPECT_EQ(List(ShellEvery()), (V{"specify run start", "specify run close", "specify idea show", "specify idea next",
                                   "specify mode --allows", "specify status"}));
}

TEST(StationTools, MissingStationGetsOnlyTheCommonTools) {
  for (auto station : {"vexa:nothing", "/vexa:nothing", "", "/", "//vexa:plan"}) {
    SCOPED_TRACE(station);
    EXPECT_EQ(Allowed(station), kEvery);
    EXPECT_TRUE(Of(station).empty());
    EXPECT_FALSE(FansOut(station));
    EXPECT_FALSE(Shell(station).has_value());
  }
  EXPECT_EQ(List(Every()), kEvery);
}

}  // namespace
}  // namespace vexa::stationtools
