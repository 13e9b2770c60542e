// A throwaway project beside a small framework corpus: three controls (personal data, logging
// and one whose facts nobody answers), a survey definition, and a fixed clock.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/companion/policies/internal.h"
#include "internal/govdoc/json.h"
#include "internal/govdoc/yaml.h"

namespace vexa::companion::policies::testing {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline govdoc::Map json(const std::string& text) {
  auto v = govdoc::decodeJSON(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() && v->isMap() ? v->asMap() : govdoc::Map();
}

// The mapping a YAML text holds.
inline govdoc::Map yamlMap(const std::string& text) {
  auto v = govdoc::yamlToValue(text);
  EXPECT_TRUE(v.ok() && v->isMap()) << text;
  return v.ok() && v->isMap() ? v->asMap() : govdoc::Map();
}

class Workbench : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/policies-workbench-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    corpus_ = tmp_ + "/corpus";
    root_ = tmp_ + "/project";
    Put(corpus_ + "/manifest.yaml", "version: '2026.1'\n");
    Put(corpus_ + "/regulations/privacy/controls.yaml",
        "controls:\n"
        "- id: C-PII\n"
        "  title: Protect personal data\n"
        "  summary: '  Personal data is minimised.  '\n"
        "  mechanism_suggestion: guardrail\n"
        "  applicability:\n"
        "    applies_when: {fact: pii, operator: equals, value: true}\n"
        "- id: C-LOG\n"
        "  title: Keep decision logs\n"
        "  applicability:\n"
        "    applies_when: {fact: logging, operator: equals, value: true}\n"
        "- id: C-KIDS\n"
        "  title: Protect minors\n"
        "  applicability:\n"
        "    applies_when:\n"
        "      all:\n"
        "      - {fact: audience, operator: equals, value: children}\n"
        "      - {fact: pii, operator: equals, value: true}\n");
    Put(corpus_ + "/survey/survey-definition.yaml", "fact_types:\n  pii: boolean\n  logging: boolean\n");
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    Options o;
    o.CorpusDir = corpus_;
    o.ConsoleHome = tmp_ + "/home";
    api_ = std::make_unique<API>(o);
    api_->now = [this] { return clock_; };
    g_ = openGovernance(*api_, root_);
  }
  void TearDown() override { std::system(("rm -rf '" + tmp_ + "'").c_str()); }

  static void Put(const std::string& path, const std::string& text) {
    std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str());
    std::ofstream(path, std::ios::binary) << text;
  }
  void PutGov(const std::string& name, const std::string& text) { Put(root_ + "/governance/" + name, text); }
  std::string ReadGov(const std::string& name) { return slurp(root_ + "/governance/" + name); }
  govdoc::Map DocOf(const std::string& name) {
    auto f = govdoc::readYAML(root_ + "/governance/" + name);
    EXPECT_TRUE(f.ok());
    return f.ok() ? f->doc : govdoc::Map();
  }
  std::vector<govdoc::Map> Rows() { return rowsOf(DocOf("controls.yaml")); }
  pinned Pinned() {
    auto p = api_->corpora().pinnedCorpus(g_);
    EXPECT_TRUE(p.ok());
    return p.ok() ? *p : pinned{};
  }
  // Starts the governance folder from the fixture corpus.
  void Start() {
    auto r = start(*api_, g_, "shop");
    ASSERT_TRUE(r.ok()) << r.error().message();
  }

  std::string tmp_, corpus_, root_;
  std::chrono::system_clock::time_point clock_{std::chrono::seconds(1797500000)};
  std::unique_ptr<API> api_;
  governance g_;
};

}  // namespace vexa::companion::policies::testing
