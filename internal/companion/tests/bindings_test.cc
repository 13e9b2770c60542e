// The workbench bound into the compliance programs as the host binds it: a member system of a
// program is one of the workbench's systems, and its signed chain and code changes reach the
// programs through their options under the member system's id; the program a system is in is
// copied into the compliance status.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/companion/bindings.h"
#include "internal/companion/policies/tests/inventory_fixture.h"

namespace vexa::companion {
namespace {

namespace fs = std::filesystem;
using policies::testing::writeBOM;

class HostPrograms : public policies::testing::SignedFromCode {
 protected:
  void SetUp() override {
    SignedFromCode::SetUp();
    fs::create_directories(tmp_ + "/programs/pay");
    // The test's workbench outlives the options that borrow it.
    workbench_ = std::shared_ptr<policies::API>(api_.get(), [](policies::API*) {});
    opts_ = ProgramsOptions(home_ + "/console", nullptr, workbench_);
    opts_.Login = [] { return std::string("ana"); };
    programs_ = std::make_unique<programs::API>(programs::New(opts_));
  }
  int Verify(const std::string& method, const std::string& path, const std::string& body) {
    httpx::Request r;
    r.method = method;
    r.path = path;
    r.body = std::make_shared<httpx::StringBody>(body);
    httpx::Recorder w;
    programs_->ServeHTTP(w, r);
    EXPECT_LT(w.status(), 300) << w.body();
    return w.status();
  }

  std::shared_ptr<policies::API> workbench_;
  programs::Options opts_;
  std::unique_ptr<programs::API> programs_;
};

TEST_F(HostPrograms, AMemberSystemsChainAndCodeChangesReachThePrograms) {
  ASSERT_TRUE(opts_.Systems && opts_.Chain && opts_.CodeChanges && opts_.CompareCorpus);
  EXPECT_EQ(opts_.ConsoleHome, home_ + "/console");

  // The project is one of the systems the programs know, under the workbench's id.
  auto systems = opts_.Systems(Context::Background());
  ASSERT_TRUE(systems.ok()) << systems.error().message();
  ASSERT_EQ(systems->size(), 1u);
  EXPECT_EQ((*systems)[0].ID, "project");
  EXPECT_EQ((*systems)[0].Path, root_);
  Verify("POST", "/v1/programs", nlohmann::json{{"folder", tmp_ + "/programs/pay"}, {"name", "Payments"}}.dump());
  Verify("POST", "/v1/programs/payments/members", nlohmann::json{{"system", "project"}}.dump());
  auto held = programs_->ProgramOfSystem(Context::Background(), "project");
  ASSERT_TRUE(held.ok()) << held.error().message();
  ASSERT_TRUE(held->has_value());
  EXPECT_EQ((*held)->ID, "payments");
  const compliance::Program shown = ComplianceProgram(**held);
  EXPECT_EQ(shown.id, "payments");
  EXPECT_EQ(shown.name, "Payments");
  EXPECT_EQ(shown.member, (*held)->Member);
  EXPECT_FALSE(shown.moved);
  EXPECT_FALSE(shown.beingImplemented);

  SignFromCode();

  auto chain = opts_.Chain(Context::Background(), "project");
  ASSERT_TRUE(chain.ok()) << chain.error().message();
  EXPECT_TRUE(chain->second);
  ASSERT_EQ(chain->first.size(), 1u);
  EXPECT_EQ(chain->first[0].Version, 1);
  auto unknown = opts_.Chain(Context::Background(), "nobody");
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(unknown->second);

  // A tool bound to a signed row appears in the code: the program's code trigger sees it.
  const std::string rowId = Rows().front().Get("row_id").asString();
  writeBOM(root_, Inventory({{"tool:lookup", "lookup", {{"vexa:governance.control_id", rowId}}}}));
  auto changes = opts_.CodeChanges(Context::Background(), "project");
  ASSERT_TRUE(changes.ok()) << changes.error().message();
  EXPECT_TRUE(changes->second);
  ASSERT_EQ(changes->first.Items.size(), 1u);
  EXPECT_EQ(changes->first.Items[0].Ref, "tool:lookup");
  EXPECT_EQ(changes->first.Items[0].Change, "added");
  ASSERT_EQ(changes->first.Items[0].Rows.size(), 1u);
  EXPECT_EQ(changes->first.Items[0].Rows[0].RowID, rowId);

  // The corpus comparison answers for the member system too.
  auto [corpus, err] = opts_.CompareCorpus(Context::Background(), "2026.1", {"project"}, {});
  EXPECT_FALSE(err) << err->message();
  EXPECT_EQ(corpus.From, "2026.1");
}

TEST(ComplianceProgram, CopiesTheMoveAndTheBundleUnderWay) {
  programs::SystemProgram held;
  held.ID = "pay";
  held.Name = "Payments";
  held.Member = "shop";
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  held.Moved = programs::MovedIn{"old", "Old program", std::nullopt, at};
  programs::BundleUnderWay b;
  b.Number = 2;
  b.Cycle = 5;
  b.Fingerprint = "fp";
  b.Controls = 7;
  b.Signed = at + std::chrono::hours(1);
  held.BeingImplemented = b;
  const compliance::Program p = ComplianceProgram(held);
  ASSERT_TRUE(p.moved);
  EXPECT_EQ(p.moved->from.id, "old");
  EXPECT_EQ(p.moved->from.name, "Old program");
  EXPECT_EQ(p.moved->at, ToUnixTime(at));
  ASSERT_TRUE(p.beingImplemented);
  EXPECT_EQ(p.beingImplemented->number, 2);
  EXPECT_EQ(p.beingImplemented->cycle, 5);
  EXPECT_EQ(p.beingImplemented->fingerprint, "fp");
  EXPECT_EQ(p.beingImplemented->controls, 7);
  EXPECT_EQ(p.beingImplemented->bundleSigned, ToUnixTime(b.Signed));
}

}  // namespace
}  // namespace vexa::companion
