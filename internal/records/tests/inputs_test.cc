// Note, material, mock, wish and start lines.
#include "internal/records/inputs.h"

#include <gtest/gtest.h>

namespace vexa::records {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(InputLines, NotesMocksAndWishes) {
  auto note = ParseNoteLine("* [N-PAY-4]   text");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->ID, "N-PAY-4");
  EXPECT_EQ(note->Text, "text");

  note = ParseNoteLine("- [N-PAY-4] Finance wants weekly refunds | by: Ana | Date: 2025-03-02");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->Fields, (Fields{{"by", "Ana"}, {"date", "2025-03-02"}}));

  EXPECT_FALSE(ParseNoteLine("- [N-4] text"));  // a note needs its topic code
  EXPECT_FALSE(ParseNoteLine("- [n-PAY-4] text"));

  auto mock = ParseMockLine("- [M-4] Checkout");
  ASSERT_TRUE(mock);
  EXPECT_EQ(mock->ID, "M-4");
  EXPECT_EQ(mock->Text, "Checkout");
  EXPECT_TRUE(ParseMockLine("  - [M-PAY-1] x"));

  auto wish = ParseWantedLine("- [W-PAY-1] A finance person | settles: U-PAY-2, ,F-PAY-3 ");
  ASSERT_TRUE(wish);
  EXPECT_EQ(wish->What, "A finance person");
  EXPECT_THAT(wish->Settles(), ElementsAre("U-PAY-2", "F-PAY-3"));
  wish = ParseWantedLine("- [W-PAY-2] x");
  ASSERT_TRUE(wish);
  EXPECT_THAT(wish->Settles(), IsEmpty());
  EXPECT_FALSE(ParseWantedLine("- [W-2] x"));
}

TEST(MaterialLine, ProblemsInOrder) {
  struct Case {
    const char* line;
    const char* problem;
  } cases[] = {
      {"- [S-PAY-1] | kind: nonsense", "the record has no name"},
      {"- [S-PAY-1] Notes", "kind must be one of file, link, codebase, database, competitor, "
                            "inspiration, person"},
      {"- [S-PAY-1] Notes | kind: file | status: lost | location: a.txt",
       "status must be one of not-read, read, unreachable"},
      {"- [S-PAY-1] Site | kind: Link", "a link needs a location"},
      {"- [S-PAY-1] Repo | kind: CodeBase | location: ", "a codebase needs a location"},
      {"- [S-PAY-1] Orders | kind: database | location: orders-db",
       "a database's location is the name of the environment variable that holds its address"},
      {"- [S-PAY-1] Orders | kind: database | location: ORDERS_PASSWORD",
       "a database's location is the name of the environment variable that holds its address"},
      {"- [S-PAY-1] Orders | kind: database | location: ORDERS_DB_URL", ""},
      {"- [S-PAY-1] Brief | kind: file | location: brief.pdf | feeds: market",
       "feeds must name research, concepts, landscape, system"},
      {"- [S-PAY-1] Brief | kind: file | location: brief.pdf | status: READ", ""},
      {"- [S-PAY-1] Ana | kind: person", ""},
  };
  for (const Case& c : cases) {
    auto m = ParseMaterialLine(c.line);
    ASSERT_TRUE(m) << c.line;
    EXPECT_EQ(m->Problem, c.problem) << c.line;
  }
  EXPECT_FALSE(ParseMaterialLine("- [S-1] x | kind: file"));
}

TEST(MaterialLine, FeedsAndTheirDefaults) {
  struct Case {
    const char* line;
    std::vector<std::string> feeds;
  } cases[] = {
      {"- [S-AB-1] x | kind: file | feeds: Research, , concepts", {"research", "concepts"}},
      {"- [S-AB-1] x | kind: file", {"research", "concepts"}},
      {"- [S-AB-1] x | kind: LINK", {"research", "concepts"}},
      {"- [S-AB-1] x | kind: person", {"research"}},
      {"- [S-AB-1] x | kind: database", {"system"}},
      {"- [S-AB-1] x | kind: codebase | feeds: , ", {"system"}},
      {"- [S-AB-1] x | kind: inspiration", {"landscape"}},
      {"- [S-AB-1] x | kind: other", {}},
  };
  for (const Case& c : cases) {
    auto m = ParseMaterialLine(c.line);
    ASSERT_TRUE(m) << c.line;
    EXPECT_EQ(m->Feeds(), c.feeds) << c.line;
  }
}

TEST(Addresses, EnvironmentNamesAndAddresses) {
  EXPECT_TRUE(EnvironmentName("DB_URL"));
  EXPECT_TRUE(EnvironmentName("_x1"));
  EXPECT_FALSE(EnvironmentName("DB_PASSWORD"));
  EXPECT_FALSE(EnvironmentName("1DB"));
  EXPECT_FALSE(EnvironmentName("orders-db"));
  EXPECT_FALSE(EnvironmentName(""));
  EXPECT_FALSE(EnvironmentName("DB_URL\n"));

  EXPECT_TRUE(LooksLikeAddress("postgres://db"));
  EXPECT_TRUE(LooksLikeAddress("user@host"));
  EXPECT_TRUE(LooksLikeAddress("Server=x;Database=y"));
  EXPECT_TRUE(LooksLikeAddress("my PassWord"));
  EXPECT_FALSE(LooksLikeAddress("a;b"));
  EXPECT_FALSE(LooksLikeAddress("DB_URL"));
}

TEST(MaterialRefs, DistinctCaseSensitiveIDs) {
  EXPECT_THAT(MaterialRefs("see S-PAY-1 and S-PAY-1; s-pay-2"), ElementsAre("S-PAY-1"));
  EXPECT_THAT(MaterialRefs("S-AB-2,S-AB-1 xS-AB-3 S-ABCDE-4"), ElementsAre("S-AB-2", "S-AB-1"));
}

TEST(MaterialsFolder, TwoLevelsBelowTheRoot) {
  EXPECT_TRUE(IsMaterialsFolder("discovery", "discovery/pay/materials"));
  EXPECT_TRUE(IsMaterialsFolder("/p/./discovery/", "/p/discovery/pay/materials/"));
  EXPECT_TRUE(IsMaterialsFolder("/p//discovery", "/p/discovery//pay/./materials"));
  EXPECT_FALSE(IsMaterialsFolder("discovery", "discovery/pay/Materials"));
  EXPECT_FALSE(IsMaterialsFolder("discovery", "discovery/materials"));
  EXPECT_FALSE(IsMaterialsFolder("discovery", "discovery/pay/sub/materials"));
  EXPECT_FALSE(IsMaterialsFolder("/p/discovery", "/q/discovery/pay/materials"));
}

TEST(StartLine, PartsInOrder) {
  StartRecord skipped;
  skipped.Scan = "skipped";
  skipped.Probes = std::vector<std::string>{};
  skipped.SkippedBy = "Ana";
  skipped.SkippedOn = "2025-03-02";
  const std::string line = StartLine(skipped);
  EXPECT_EQ(line, "**Choices**: scan: skipped | probes: none | skipped-by: Ana | skipped-on: "
                  "2025-03-02");
  StartRecord back = ReadStart({"# Topic: Pay", line});
  EXPECT_EQ(back.Scan, skipped.Scan);
  EXPECT_EQ(back.Probes, skipped.Probes);
  EXPECT_EQ(back.SkippedBy, skipped.SkippedBy);
  EXPECT_EQ(back.SkippedOn, skipped.SkippedOn);
  EXPECT_EQ(back.Web, "");
  EXPECT_EQ(back.WebOn, "");

  StartRecord full;
  full.Scan = "run";
  full.Probes = std::vector<std::string>{"Surface", "schema"};
  full.Web = "allowed";
  full.WebOn = "2025-03-01";
  full.SkippedBy = "Ana";  // only written for a skipped scan
  EXPECT_EQ(StartLine(full),
            "**Choices**: scan: run | probes: Surface, schema | web: allowed | web-on: 2025-03-01");
  StartRecord read = ReadStart({StartLine(full)});
  EXPECT_EQ(read.Probes, full.Probes);
  EXPECT_EQ(read.Web, "allowed");
  EXPECT_EQ(read.WebOn, "2025-03-01");

  StartRecord webOnOnly;
  webOnOnly.WebOn = "2025-03-01";
  EXPECT_EQ(StartLine(webOnOnly), "");
  EXPECT_EQ(StartLine(StartRecord{}), "");
}

TEST(ReadStart, KeysProbesAndTheHeaderEnd) {
  StartRecord s = ReadStart({"**Choices**: probes: none"});
  ASSERT_TRUE(s.Probes);
  EXPECT_THAT(*s.Probes, IsEmpty());

  s = ReadStart({"  **Choices**: Probes: none, Surface , | SCAN: Skipped | odd | web: ON |"
                 " colour: red"});
  EXPECT_THAT(*s.Probes, ElementsAre("Surface"));
  EXPECT_EQ(s.Scan, "skipped");
  EXPECT_EQ(s.Web, "on");

  // A later start line overrides the keys it names; one after "## " is not read.
  s = ReadStart({"**Choices**: scan: run | web: off", "**Choices**: scan: skipped", "## Findings",
                 "**Choices**: web: on"});
  EXPECT_EQ(s.Scan, "skipped");
  EXPECT_EQ(s.Web, "off");
  EXPECT_FALSE(s.Probes);

  EXPECT_FALSE(ReadStart({"**choices**: scan: run"}).Scan.size());
  EXPECT_TRUE(IsChoicesLine("  **Choices**: x"));
  EXPECT_FALSE(IsChoicesLine("**Choices** : x"));
}

TEST(Latin1, ABrokenByteDoesNotHideAnInput) {
  auto note = ParseNoteLine("- [N-PAY-1] Caf\xe9 | by: \xff");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->Text, "Caf\xe9");
  EXPECT_EQ(note->Fields.at("by"), "\xff");
  auto m = ParseMaterialLine("- [S-PAY-1] \xe9t\xe9 | kind: person");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Problem, "");
}

}  // namespace
}  // namespace vexa::records
