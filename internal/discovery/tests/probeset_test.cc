// The project's probe set: declaring, replacing, removing and answering declared probes in the
// project's exit-condition state.
#include <gtest/gtest.h>

#include "internal/discovery/model/declared.h"
#include "internal/discovery/tests/scratch.h"
#include "internal/exitconditions/state.h"
#include "internal/probes/probes.h"

namespace vexa::probes {
namespace {

class ProbeSetTest : public discovery::testing_support::Scratch {
 protected:
  void TearDown() override {
    SetCompanyProbes({});
    Scratch::TearDown();
  }
  static Probe Mine(const std::string& name) {
    Probe p;
    p.name = name;
    p.answers = "Does it hold?";
    p.does = "Reads the source.";
    p.effects = "passive";
    p.run = {"./check.sh", "--fast"};
    return p;
  }
};

TEST_F(ProbeSetTest, DeclaresReplacesAndRemovesTheProjectsOwn) {
  ASSERT_TRUE(Declare(dir_, false, Mine("mine")).ok());
  auto again = Declare(dir_, false, Mine("mine"));
  ASSERT_FALSE(again.ok());
  Probe changed = Mine("mine");
  changed.does = "Reads the source twice.";
  ASSERT_TRUE(Declare(dir_, true, changed).ok());
  auto set = Set(dir_);
  ASSERT_TRUE(set.ok());
  ASSERT_EQ(set->probes.size(), 1u);
  EXPECT_EQ(set->probes[0].does, "Reads the source twice.");

  Probe bad = Mine("Mine");
  auto invalid = Declare(dir_, false, bad);
  ASSERT_FALSE(invalid.ok());
  EXPECT_TRUE(Is(invalid.error(), discovery::model::kErrInvalid));
  EXPECT_EQ(invalid.error().message().substr(0, 30), "the probe is not well formed: ");

  auto reserved = Declare(dir_, false, Mine("surface"));
  EXPECT_EQ(reserved.error().message(),
            "the probe is not the project's to change: surface is built in, and fixed");
  SetCompanyProbes({.probes = nullptr,
                    .companyName = [](const std::string&, std::string_view n) -> Result<bool> {
                      return n == "policy";
                    }});
  EXPECT_EQ(Remove(dir_, "policy").error().message(),
            "the probe is not the project's to change: policy is set by the company policy, and "
            "changed in the company's repository");

  ASSERT_TRUE(Remove(dir_, "mine").ok());
  EXPECT_TRUE(Set(dir_)->probes.empty());
}

TEST_F(ProbeSetTest, StopsAtSixtyFourNewProbes) {
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(Declare(dir_, false, Mine("p" + std::to_string(i))).ok());
  auto full = Declare(dir_, false, Mine("one-more"));
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().message(), "the project declares as many probes as it may: 64");
  EXPECT_TRUE(Declare(dir_, true, Mine("p7")).ok());
}

TEST_F(ProbeSetTest, AnswersOnlyDeclaredProbesWithAOneLineNote) {
  Script("check.sh", "exit 0\n");
  ASSERT_TRUE(Declare(dir_, false, Mine("mine")).ok());
  exitconditions::ProbeApproval yes;
  yes.decision = "approved";
  yes.by = "dana";
  yes.at = "2025-03-14T09:15:02Z";

  exitconditions::ProbeApproval two_lines = yes;
  two_lines.note = "one\ntwo";
  auto refused = Answer(dir_, "mine", "x", two_lines);
  ASSERT_TRUE(refused.err.has_value());
  EXPECT_EQ(refused.err->message(),
            "the probe is not well formed: an answer names who gives it, and its note is one line "
            "of at most 500 bytes");
  EXPECT_EQ(Answer(dir_, "surface", "x", yes).err->message(),
            "the probe needs no approval: surface is built in");
  EXPECT_EQ(Answer(dir_, "nobody", "x", yes).err->message(), "no such probe: nobody");

  auto set = Set(dir_);
  ASSERT_TRUE(set.ok());
  Probe stored = set->probes.at(0);
  std::string seen = exitconditions::CheckProbe(dir_, stored).seen;
  auto answered = Answer(dir_, "mine", seen, yes);
  ASSERT_FALSE(answered.err.has_value()) << answered.err->message();
  EXPECT_EQ(answered.probe.name, "mine");
  auto after = Set(dir_);
  EXPECT_TRUE(after->state.ProbeApproved(dir_, after->probes.at(0)));
}

}  // namespace
}  // namespace vexa::probes
