// Corpus changes for compliance programs: amended, withdrawn and new requirements between a
// version pinned in member systems and the framework corpus, and the problems of systems that
// could not be read.
#include <gtest/gtest.h>

#include <ctime>

#include "internal/base/context.h"
#include "internal/companion/policies/tests/console_fixture.h"

namespace vexa::companion::policies {
namespace {

std::vector<std::string> RequirementIDs(const std::vector<Requirement>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.ID);
  return out;
}

class CorpusChanges : public testing::Console {
 protected:
  void SetUp() override {
    Console::SetUp();
    second_ = tmp_ + "/second";
    MakeProject(second_);
    auto a = api_->AddProject(root_);
    auto b = api_->AddProject(second_);
    ASSERT_TRUE(a.ok() && b.ok());
    a_ = a->first.ID;
    b_ = b->first.ID;
    Start();
    // The old version, as the first system pinned it.
    PutGov("corpus/2025.1/regulations/privacy/controls.yaml",
           "controls:\n"
           "- id: C-PII\n  title: Protect personal data\n  summary: Personal data is kept small.\n"
           "- id: C-GONE\n  title: Withdrawn one\n  framework: eu\n"
           "- title: Keep decision logs\n  id: C-LOG\n"
           "  applicability:\n    applies_when: {fact: logging, operator: equals, value: true}\n");
    PutGov("survey.yaml", "revision: 1\nanswers: {audience: children, pii: true}\n");
    Put(second_ + "/governance/survey.yaml",
        "revision: 1\nanswers: {pii: true, audience: children}\n"
        "answer_sources: {audience: {source: code, complete: false}}\n");
  }
  // The framework corpus's C-LOG, written with another key order, stays the same control.
  void WriteCurrentLog() {
    Put(corpus_ + "/regulations/privacy/controls.yaml",
        "controls:\n"
        "- id: C-PII\n  title: Protect personal data\n  summary: Personal data is minimised.\n"
        "- id: C-LOG\n  title: Keep decision logs\n"
        "  applicability:\n    applies_when: {fact: logging, operator: equals, value: true}\n"
        "- id: C-KIDS\n  title: Protect minors\n"
        "  applicability:\n    applies_when:\n      all:\n"
        "      - {fact: audience, operator: equals, value: children}\n"
        "      - {fact: pii, operator: equals, value: true}\n");
  }

  std::string second_, a_, b_;
};

TEST_F(CorpusChanges, AmendedWithdrawnAndNew) {
  WriteCurrentLog();
  auto [change, err] = api_->CompareCorpus(Context::Background(), "2025.1", {b_, a_, "nobody"},
                                           {"C-PII", "C-LOG", "C-GONE", "C-MISSING", "C-PII"});
  ASSERT_FALSE(err) << err->message();
  EXPECT_EQ(change.From, "2025.1");
  EXPECT_EQ(change.To, "2026.1");
  EXPECT_TRUE(change.Found);
  EXPECT_EQ(RequirementIDs(change.Amended), (std::vector<std::string>{"C-PII"}));
  EXPECT_EQ(change.Amended[0].Title, "Protect personal data");
  EXPECT_EQ(RequirementIDs(change.Withdrawn), (std::vector<std::string>{"C-GONE"}));
  EXPECT_EQ(change.Withdrawn[0].Framework, "eu");
  // C-KIDS applies to the first system only: the second's audience is read from code, partly.
  ASSERT_EQ(RequirementIDs(change.New), (std::vector<std::string>{"C-KIDS"}));
  EXPECT_EQ(change.New[0].Systems, (std::vector<std::string>{a_}));
  EXPECT_TRUE(change.Problems.empty());
}

TEST_F(CorpusChanges, NothingToCompare) {
  auto same = api_->CompareCorpus(Context::Background(), "2026.1", {a_}, {"C-PII"});
  EXPECT_FALSE(same.second);
  EXPECT_EQ(same.first.To, "2026.1");
  EXPECT_FALSE(same.first.Found);
  // No system holds the version: nothing is reported, even though the corpora differ.
  auto unheld = api_->CompareCorpus(Context::Background(), "2024.4", {a_, b_}, {"C-PII", "C-GONE"});
  EXPECT_FALSE(unheld.second);
  EXPECT_FALSE(unheld.first.Found);
  EXPECT_TRUE(unheld.first.Withdrawn.empty() && unheld.first.Amended.empty() && unheld.first.New.empty());
}

TEST_F(CorpusChanges, AMissingFrameworkFolderWithdrawsEveryCitedControl) {
  Options o = api_->options();
  o.CorpusDir = tmp_ + "/nowhere";
  api_ = std::make_unique<API>(o);
  auto [change, err] = api_->CompareCorpus(Context::Background(), "2025.1", {a_}, {"C-PII", "C-LOG"});
  ASSERT_FALSE(err);
  char month[16];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(month, sizeof month, "%Y-%m", &utc);
  EXPECT_EQ(change.To, month);
  EXPECT_EQ(RequirementIDs(change.Withdrawn), (std::vector<std::string>{"C-LOG", "C-PII"}));
  o.CorpusDir = "";
  api_ = std::make_unique<API>(o);
  auto none = api_->CompareCorpus(Context::Background(), "2025.1", {a_}, {"C-PII"});
  EXPECT_FALSE(none.second);
  EXPECT_EQ(none.first.To, "");
}

TEST_F(CorpusChanges, SystemProblems) {
  // A version that cannot name a folder is the system's problem, not a read elsewhere.
  auto bad = api_->CompareCorpus(Context::Background(), "../signed", {a_}, {"C-PII"});
  ASSERT_EQ(bad.first.Problems.size(), 1u);
  EXPECT_EQ(bad.first.Problems[0].Problem,
            "corpus \"../signed\" cannot be read from it: corpus version \"../signed\" cannot name a folder");
  // A survey that cannot be read.
  Put(second_ + "/governance/survey.yaml", "answers: [\n");
  auto broken = api_->CompareCorpus(Context::Background(), "2025.1", {b_, a_}, {"C-PII"});
  ASSERT_EQ(broken.first.Problems.size(), 1u);
  EXPECT_EQ(broken.first.Problems[0].System, b_);
  EXPECT_EQ(broken.first.Problems[0].Problem.rfind("its survey cannot be read: ", 0), 0u);
  EXPECT_TRUE(broken.first.Found);
}

TEST_F(CorpusChanges, ACancelledContextLeavesTheRestUnread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Looking up an unregistered system asks the running systems: the request ends there.
  Options o = api_->options();
  o.Running = [cancel = cancel] {
    cancel();
    return std::vector<std::string>{};
  };
  api_ = std::make_unique<API>(o);
  auto [change, err] = api_->CompareCorpus(ctx, "2025.1", {"unregistered", a_, b_}, {"C-PII"});
  ASSERT_FALSE(err);
  ASSERT_EQ(change.Problems.size(), 2u);
  EXPECT_EQ(change.Problems[0].System, a_);
  EXPECT_EQ(change.Problems[0].Problem, "not read: context canceled");
  EXPECT_EQ(change.Problems[1].Problem, "not read: context canceled");
  EXPECT_FALSE(change.Found);
}

}  // namespace
}  // namespace vexa::companion::policies
