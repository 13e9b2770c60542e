// The spec listing, titles and spec records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/companion/specify/specs.h"
#include "internal/companion/specify/tests/fixture.h"
#include "internal/companion/specify/views_json.h"

namespace vexa::companion::specify {
namespace {

using ::testing::ElementsAre;

class SpecFiles : public ProjectFolder {};

TEST_F(SpecFiles, MissingSpecsListsNoneAndUnlistableSpecsFails) {
  auto none = specEntries(dir_);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
  Write("specs", "a file where the folder should be");
  EXPECT_FALSE(specEntries(dir_).ok());
}

TEST_F(SpecFiles, ListingOrdersFilesAndFindsTitles) {
  Write("specs/001-orders/notes/zeta.md", "z");
  Write("specs/001-orders/tasks.md", "# Tasks\n");
  Write("specs/001-orders/a.yaml", "x: 1");
  Write("specs/001-orders/spec.md", "\n  ## Not a title\n#Neither\n  # Orders  \n");
  Write("specs/001-orders/image.png", "");
  Write("specs/002-empty/picture.png", "");
  Write("specs/login.md", "no title here");
  Write("specs/readme.txt", "not a spec");
  std::filesystem::create_directories(Path("elsewhere"));
  Write("elsewhere/spec.md", "# Linked");
  std::filesystem::create_directory_symlink(Path("elsewhere"), Path("specs/003-linked"));
  auto listed = specEntries(dir_);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed.value().size(), 2u);
  EXPECT_EQ(JSONOf(listed.value()[0]),
            R"({"id":"001-orders","title":"Orders","files":["001-orders/spec.md","001-orders/tasks.md",)"
            R"("001-orders/a.yaml","001-orders/notes/zeta.md"]})");
  EXPECT_EQ(JSONOf(listed.value()[1]), R"({"id":"login","title":"login","files":["login.md"]})");
}

TEST_F(SpecFiles, TitleLooksAtTheFirstFortyLinesOnly) {
  std::string text;
  for (int i = 0; i < 40; i++) text += "line\n";
  Write("late.md", text + "# Too late\n");
  // A title on line 40 still counts, and takes in nothing of the lines after it; one on line 41
  // is not looked at.
  Write("just.md", text.substr(5) + "# Just in time\nmore\n");
  EXPECT_EQ(titleOf(Path("late.md"), "fallback"), "fallback");
  EXPECT_EQ(titleOf(Path("just.md"), "fallback"), "Just in time");
  EXPECT_EQ(titleOf(Path("missing.md"), "fallback"), "fallback");
}

TEST_F(SpecFiles, RecordsReadHeaderRequirementsPlanAndGates) {
  Write("specs/001-orders/spec.md",
        "# Feature Specification: Orders\n**Status**: Shipped\n**Owner**: `alice`\n**Owner:** bob\n"
        "### Not a stop\n**Track**: modernization\n## Requirements\n**Status**: Draft\n"
        "- **FR-001**: Orders close after 30 days (F-ORD-1, F-ORD-2)\n");
  Write("specs/001-orders/plan.md",
        "## Review gates\n| Gate | Before | What | Artifact | Approver | Kind |\n|---|---|---|---|---|---|\n"
        "| G-1 | 1 | a | M-ORD-1 | po | review |\n| G-2 | 2 | b | M-ORD-1, M-ORD-2 | po | review |\n"
        "| G-3 | 2 | c | checkout | po | mock |\n| G-4 | 3 | d | checkout | po | mock |\n");
  Write("specs/login.md", "**Status**: Draft\n");
  Write("specs/empty/spec.md", "# Empty\n");
  Write("specs/empty/plan.md", "");
  auto listed = specEntries(dir_);
  ASSERT_TRUE(listed.ok());
  std::vector<SpecData> specs = readSpecs(dir_, listed.value());
  ASSERT_EQ(specs.size(), 3u);
  const SpecData& orders = specs[0];
  EXPECT_EQ(orders.header.at("status"), "Shipped");
  EXPECT_EQ(orders.header.at("owner"), "alice");
  EXPECT_EQ(orders.header.at("track"), "modernization");
  ASSERT_EQ(orders.reqs.size(), 1u);
  EXPECT_THAT(orders.reqs[0].Cites, ElementsAre("F-ORD-1", "F-ORD-2"));
  EXPECT_THAT(orders.mockIDs, ElementsAre("M-ORD-1", "M-ORD-2"));
  EXPECT_THAT(orders.screens, ElementsAre("checkout"));
  EXPECT_FALSE(orders.tasks);

  const SpecData& empty = specs[1];
  ASSERT_TRUE(empty.plan);
  EXPECT_THAT(*empty.plan, ElementsAre(""));

  const SpecData& login = specs[2];
  EXPECT_EQ(login.specPath, Path("specs/login.md"));
  EXPECT_FALSE(login.plan);
  EXPECT_EQ(login.header.at("status"), "Draft");
}

TEST_F(SpecFiles, AFolderBesideASingleFileSpecSuppliesBoth) {
  Write("specs/login.md", "# Single\n");
  Write("specs/login/spec.md", "**Status**: Folder\n");
  Write("specs/login/plan.md", "plan\n");
  auto listed = specEntries(dir_);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed.value().size(), 2u);
  for (const SpecData& s : readSpecs(dir_, listed.value())) {
    EXPECT_EQ(s.spec.ID, "login");
    EXPECT_EQ(s.specPath, Path("specs/login/spec.md"));
    EXPECT_TRUE(s.plan);
  }
}

}  // namespace
}  // namespace vexa::companion::specify
