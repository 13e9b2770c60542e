// The Markdown record grammar on project files from outside (topic files, findings, concepts,
// inputs, specs and task lists): every reader over the same text, the ID order checked to be
// a strict order, and the start line, which has a writer, written back and read again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/base/text.h"
#include "internal/records/concepts.h"
#include "internal/records/findings.h"
#include "internal/records/inputs.h"
#include "internal/records/lines.h"
#include "internal/records/specs.h"

namespace vexa::fuzz {
namespace {

void EachLine(const std::string& line) {
  (void)records::HeadingText(line);
  (void)records::TableCells(line);
  (void)records::splitFields(line);
  (void)records::Plain(line);
  (void)records::filled(line);
  (void)records::measuredValue(line);
  (void)records::phaseKey(line);
  (void)records::parseFindingLine(line);
  (void)records::ParseNoteLine(line);
  (void)records::ParseMockLine(line);
  if (auto wanted = records::ParseWantedLine(line)) (void)wanted->Settles();
  if (auto material = records::ParseMaterialLine(line)) (void)material->Feeds();
  (void)records::EnvironmentName(line);
  (void)records::IsChoicesLine(line);
}

void IdOrder(const std::string& a, const std::string& b) {
  (void)records::idParts(a);
  Check(!(records::idLess(a, b) && records::idLess(b, a)), "ID order is not antisymmetric", a + "\n" + b);
  Check(!records::idLess(a, a), "ID order is not irreflexive", a);
}

}  // namespace
}  // namespace vexa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexa;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const records::Lines lines = text::Split(text, "\n");
  for (const std::string& line : lines) fuzz::EachLine(line);
  for (size_t i = 0; i + 1 < lines.size() && i < 32; ++i) fuzz::IdOrder(lines[i], lines[i + 1]);

  (void)records::FindingRefs(text);
  (void)records::MaterialRefs(text);
  (void)records::StoryFigures(text);
  (void)records::CountTasks(text);
  (void)records::readTopicHeader(lines);
  (void)records::checkModelPlan(lines);
  for (const auto& item : records::parseUnderstanding(lines)) {
    (void)item.Entries();
    (void)item.Unsettled();
  }
  (void)records::parseConcepts(lines);
  (void)records::parseConceptRefs(lines);
  auto visual = records::parseVisual(lines);
  (void)records::checkMoves(visual.visual);
  for (std::string_view name : {"findings", "understanding", "notes", "materials"}) {
    (void)records::sectionLines(lines, name);
  }

  const std::string start = records::StartLine(records::ReadStart(lines));
  if (!start.empty()) {
    const std::string again = records::StartLine(records::ReadStart({start}));
    fuzz::Check(again == start, "the start line does not survive being read back", start + "\n--\n" + again);
  }
  return 0;
}
