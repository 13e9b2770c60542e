// A throwaway project holding one idea, "idea-1", whose spec folder is `specs/s1`, with the
// steps that write its plan files, its visits and their events.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "internal/record/ideas.h"
#include "internal/record/tests/store_fixture.h"
#include "internal/record/visits.h"

namespace vexa::record::testing_support {

class PlanProject : public store::testing_support::ScratchProject {
 protected:
  void SetUp() override {
    ScratchProject::SetUp();
    NewIdea n;
    n.words = "w";
    n.title = "Plan";
    n.id = "idea-1";
    n.spec = "s1";
    auto idea = Create(root_, Person{"ana", "vexa-login", "ana@example.com"}, n,
                       store::testing_support::At("2026-03-01T08:00:00Z"));
    ASSERT_TRUE(idea.ok()) << idea.error().message();
    idea_ = *idea;
  }
  void Spec(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(root_ + "/specs/s1");
    std::ofstream(root_ + "/specs/s1/" + name, std::ios::binary) << text;
  }
  void AddVisit(int seq, const std::string& station, std::vector<record::Run> runs) {
    Receipt r;
    r.Idea = idea_.id;
    r.Station = station;
    r.Seq = seq;
    r.Runs = std::move(runs);
    auto written = writeReceipt(root_, r);
    ASSERT_TRUE(written.ok()) << written.error().message();
  }
  // An event of visit `seq` by the idea's owner, which `more` may change.
  void Ev(int seq, const std::string& station, const char* kind, const std::string& what, const char* at,
          const std::function<void(Event&)>& more = nullptr) {
    Event e;
    e.at = store::testing_support::At(at);
    e.by = idea_.owner;
    e.kind = kind;
    e.what = what;
    if (more) more(e);
    auto done = appendEvent(root_, idea_.id, seq, station, e);
    ASSERT_TRUE(done.ok()) << done.error().message();
  }
  Idea idea_;
};

}  // namespace vexa::record::testing_support
