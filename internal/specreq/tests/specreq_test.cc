// Requirement items of a specification document.
#include "internal/specreq/specreq.h"

#include <gtest/gtest.h>

namespace vexa::specreq {
namespace {

using Lines = std::vector<std::string>;

TEST(ItemText, BulletAndItsPlainContinuationLines) {
  const Lines lines = {"- **FR-1**: first  \r", "   goes on\t", "and on", "  - sub-bullet",
                       "- next", "text", "| row |", "- x", "# heading", "- y", "", "z",
                       "**FR-9**: bold, no bullet", "- w", "**FR-8**: joins the item above"};
  EXPECT_EQ(ItemText(lines, 0), "- **FR-1**: first goes on and on");
  EXPECT_EQ(ItemText(lines, 4), "- next text");
  EXPECT_EQ(ItemText(lines, 7), "- x");
  EXPECT_EQ(ItemText(lines, 9), "- y");
  EXPECT_EQ(ItemText(lines, 1), "   goes on");  // not a bullet: the line alone
  EXPECT_EQ(ItemText(lines, 13), "- w **FR-8**: joins the item above");
}

TEST(Rules, RequirementsAndSuccessCriteria) {
  const Lines lines = {
      "# Spec",
      "- **FR-001** ( from F-1 ): Refunds",
      "  close weekly.",
      "- **SC-01**:",
      "* **FR-1**:   trimmed  ",
      "- FR-2: not bold",
      "- **FR-3** no colon",
      "- **XR-1** (nav-1): experience",
      "**FR-4**: no bullet",
  };
  auto rules = Rules(lines);
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].ID, "FR-001");
  EXPECT_EQ(rules[0].Annotation, " from F-1 ");
  EXPECT_EQ(rules[0].Text, "Refunds close weekly.");
  EXPECT_EQ(rules[0].Item, "- **FR-001** ( from F-1 ): Refunds close weekly.");
  EXPECT_EQ(rules[0].Line, 2);
  EXPECT_EQ(rules[1].ID, "SC-01");
  EXPECT_EQ(rules[1].Text, "");
  EXPECT_EQ(rules[1].Annotation, "");
  EXPECT_EQ(rules[2].ID, "FR-1");
  EXPECT_EQ(rules[2].Text, "trimmed");
  EXPECT_EQ(rules[2].Line, 5);

  EXPECT_FALSE(RuleAt(lines, 2));
  EXPECT_TRUE(RuleAt(lines, 1));
}

TEST(Experience, RuleTrimmed) {
  auto reqs = Experience({"- **XR-2** ( nav-1 ): Menus", "  stay put", "- **FR-1**: x",
                          "- **XR-3**: none"});
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].ID, "XR-2");
  EXPECT_EQ(reqs[0].Rule, "nav-1");
  EXPECT_EQ(reqs[0].Text, "Menus stay put");
  EXPECT_EQ(reqs[0].Line, 1);
  EXPECT_EQ(reqs[1].Rule, "");
  EXPECT_EQ(reqs[1].Line, 4);
}

TEST(Rules, ABrokenByteDoesNotHideARule) {
  auto rules = Rules({"- **FR-1** (caf\xe9): r\xe9sum\xe9", "  \xff more"});
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].Annotation, "caf\xe9");
  EXPECT_EQ(rules[0].Text, "r\xe9sum\xe9 \xff more");
}

}  // namespace
}  // namespace vexa::specreq
