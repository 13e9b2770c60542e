// A fixture project in a temporary folder for the verdicts area's tests: files written by
// relative path, a controls document with live, retired and corpus-derived rows, and sealed
// ledger lines made the way the loader makes them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/companion/verdicts/mapping.h"
#include "internal/companion/verdicts/verdict.h"
#include "internal/records/tests/temp_folder.h"

namespace vexa::companion::verdicts::testing {

namespace fs = std::filesystem;

class LedgerProject : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.dir();
    project_ = tmp_.Path("shop");
    fs::create_directories(project_);
  }

  std::string Write(const std::string& rel, const std::string& content) { return tmp_.Write("shop/" + rel, content); }
  std::string Read(const std::string& rel) {
    std::ifstream in(project_ + "/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Exists(const std::string& rel) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(project_ + "/" + rel, ec));
  }

  // The corpus-derived row's id.
  static std::string CorpusRow() { return rowIdOf("eu-ai-act.art15", "2026.1"); }

  // Rows: row-a (live), row-old (retired), the corpus row (live, with a sign-off); and a key of
  // the workbench's own that the loader ignores.
  void WriteControls() {
    Write("governance/controls.yaml",
          "revision: 4\n"
          "corpus_lock:\n  version: \"2026.1\"\n"
          "workbench_only: {kept: true}\n"
          "rows:\n"
          "  - row_id: row-a\n    name: Prompt injection resisted\n    mechanism: eval\n"
          "    provenance: {kind: custom}\n"
          "  - row_id: row-old\n    name: Old\n    provenance: {kind: retired}\n"
          "  - row_id: " + CorpusRow() + "\n    name: Robustness\n    corpus_ref: eu-ai-act.art15\n"
          "    provenance: {kind: corpus}\n    sign_off: {decision: accepted}\n");
  }

  void WriteMapping() {
    Write(".vexa/verdicts/controls.yaml",
          "schema_version: 1\n"
          "campaigns:\n"
          "  jailbreak:\n    rows: [row-a]\n"
          "  checkout:\n    requirements:\n      R1: [eu-ai-act.art15]\n      R2: [row-a, row-old]\n"
          "guardrails:\n  pii: [row-a]\n");
  }


 public:
  // A valid verdict, unsealed.
  static Verdict Sample(const std::string& id, const std::string& observedAt = "2026-01-02T03:04:05Z") {
    Verdict v;
    v.verdictId = id;
    v.observedAt = observedAt;
    v.recordedAt = "2026-01-02T04:00:00Z";
    v.control.rowId = "row-a";
    v.control.bundle = {"shop", 4};
    v.mechanism = "eval";
    v.environment = "pre-production";
    v.conclusion = "upheld";
    v.source.kind = "import";
    v.integrity.hash = "sha256:abc";
    return v;
  }
  // The verdict as the loader writes it: sealed, one line.
  static std::string SealedLine(Verdict v) {
    v.source.seal = sealOf(v);
    auto line = encodeLine(v);
    EXPECT_TRUE(line.ok());
    return line.ok() ? *line : "";
  }

 protected:
  vexa::records::TempFolder tmp_;
  std::string root_, project_;
};

}  // namespace vexa::companion::verdicts::testing
