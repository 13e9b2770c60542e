// Notes, materials and the numbers of new ones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/companion/specify/inputs.h"
#include "internal/companion/specify/tests/fixture.h"
#include "internal/companion/specify/views_json.h"

namespace vexa::companion::specify {
namespace {

using ::testing::ElementsAre;

class TopicInputs : public ProjectFolder {};

TEST_F(TopicInputs, MissingFilesGiveEmptyLists) {
  EXPECT_EQ(JSONOf(readInputs(dir_, "claims", Path("discovery/claims"))), R"({"notes":[],"materials":[]})");
}

TEST_F(TopicInputs, NotesAnywhereInTheFileAreListed) {
  Write("discovery/claims/notes.md",
        "- [N-CLM-2] Above the heading | by: Ana | date: 2025-01-02\n## Notes\n\n"
        "- [N-CLM-1] Said so\n## Other\n* [N-CLM-3] Elsewhere | by: Bo\n- [S-CLM-1] not a note\n");
  Inputs in = readInputs(dir_, "claims", Path("discovery/claims"));
  ASSERT_EQ(in.notes.size(), 3u);
  EXPECT_EQ(JSONOf(in.notes[0]),
            R"({"id":"N-CLM-2","topic":"claims","text":"Above the heading","by":"Ana","date":"2025-01-02"})");
  EXPECT_EQ(in.notes[2].id, "N-CLM-3");
}

TEST_F(TopicInputs, MaterialStateFollowsPresence) {
  Write("discovery/claims/materials/brief.pdf", "%PDF");
  std::filesystem::create_directories(Path("code/claims"));
  std::filesystem::create_directories(Path("discovery/claims/materials/folder.pdf"));
  const std::string code = Path("code/claims");
  struct Case {
    std::string line;
    std::string state;
    const char* present;  // "true", "false" or "null"
    std::string file;
    std::string problem;
  } cases[] = {
      {"- [S-CLM-1] Brief | kind: File | location: materials/brief.pdf | status: Read", "read", "true",
       "discovery/claims/materials/brief.pdf", ""},
      {"- [S-CLM-2] Gone | kind: file | location: materials/gone.pdf", "unreachable", "false",
       "discovery/claims/materials/gone.pdf", ""},
      {"- [S-CLM-3] Folder | kind: file | location: materials/folder.pdf", "unreachable", "false",
       "discovery/claims/materials/folder.pdf", ""},
      {"- [S-CLM-4] Elsewhere | kind: file | location: docs/brief.pdf", "unreachable", "false", "",
       "an attached file's location is materials/<file>"},
      {"- [S-CLM-5] Site | kind: link | location: https://example.com", "not-read", "null", "", ""},
      {"- [S-CLM-6] Ana | kind: person | status: READ", "read", "null", "", ""},
      {"- [S-CLM-7] Repo | kind: codebase | location: " + code, "not-read", "true", "", ""},
      {"- [S-CLM-8] Repo | kind: codebase | location: /" + code, "unreachable", "false", "", ""},
      {"- [S-CLM-9] Repo | kind: codebase | location: C:\\work\\claims", "unreachable", "false", "", ""},
      {"- [S-CLM-10] Repo | kind: codebase | location: \\\\server\\claims", "unreachable", "false", "", ""},
  };
  for (const Case& c : cases) {
    auto rec = records::ParseMaterialLine(c.line);
    ASSERT_TRUE(rec) << c.line;
    MaterialView v = materialView(dir_, "claims", *rec);
    EXPECT_EQ(v.state, c.state) << c.line;
    EXPECT_EQ(v.present ? (*v.present ? "true" : "false") : std::string("null"), c.present) << c.line;
    EXPECT_EQ(v.file, c.file) << c.line;
    EXPECT_EQ(v.problem, c.problem) << c.line;
  }
}

TEST_F(TopicInputs, MaterialJSON) {
  auto rec = records::ParseMaterialLine(
      "- [S-CLM-1] Brief | kind: file | location: materials/brief.pdf | by: Ana | date: 2025-01-02 | note: v2");
  ASSERT_TRUE(rec);
  EXPECT_EQ(JSONOf(materialView(dir_, "claims", *rec)),
            R"({"id":"S-CLM-1","topic":"claims","name":"Brief","kind":"file","location":"materials/brief.pdf",)"
            R"("feeds":["research","concepts"],"status":"not-read","state":"unreachable","present":false,)"
            R"("file":"discovery/claims/materials/brief.pdf","by":"Ana","date":"2025-01-02","note":"v2",)"
            R"("citedBy":[],"problem":""})");
}

TEST_F(TopicInputs, NextNoteCountsOnlyItsOwnCode) {
  records::Lines notes = {"- [N-CLM-1] a", "- [N-CLM-7] b\r", "- [N-XY-9] c", "text N-CLM-20"};
  auto next = nextNoteNumber(notes, "CLM");
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next.value(), 8);
  EXPECT_EQ(nextNoteNumber({}, "CLM").value(), 1);
}

TEST_F(TopicInputs, NextMaterialSkipsNumbersStillMentioned) {
  Write("discovery/claims/materials.md", "- [S-CLM-1] a | kind: person\n- [S-CLM-2] b | kind: person\n");
  Write("discovery/claims/research.md", "- [F-CLM-1] Claim | evidence: S-CLM-5 | status: observed\n");
  Write("discovery/claims/sub/deeper.md", "S-CLM-40 is below the folder and not searched\n");
  Write("discovery/claims/notes.txt", "S-CLM-30 is not Markdown\n");
  auto lines = records::readLines(Path("discovery/claims/materials.md"));
  ASSERT_TRUE(lines);
  auto next = nextMaterialNumber(*lines, Path("discovery/claims"), "CLM");
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next.value(), 6);
  EXPECT_EQ(highestNamed(Path("discovery/claims"), "S-XY-"), 0);
}

TEST_F(TopicInputs, NoNumberAfterTheLargest) {
  auto next = nextNoteNumber({"- [N-ABC-9223372036854775807] last"}, "ABC");
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().message(), "no free number after N-ABC-9223372036854775807");
  EXPECT_EQ(StatusCodeOf(next.error()), 409);
  // A number too large to read is not counted at all.
  EXPECT_EQ(nextNoteNumber({"- [N-ABC-99999999999999999999] x"}, "ABC").value(), 1);
}

TEST(AbsolutePath, BothSystemsForms) {
  EXPECT_TRUE(absolutePath("/srv/code"));
  EXPECT_TRUE(absolutePath("C:\\work"));
  EXPECT_TRUE(absolutePath("d:/work"));
  EXPECT_FALSE(absolutePath("work/code"));
  EXPECT_FALSE(absolutePath("C:work"));
}

}  // namespace
}  // namespace vexa::companion::specify
