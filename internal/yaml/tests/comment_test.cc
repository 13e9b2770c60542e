// Comments kept through a parse, an edit and an emit: the layout people write by hand
// survives a program's change to one entry.
#include <gtest/gtest.h>

#include <string>

#include "internal/yaml/emit.h"
#include "internal/yaml/parse.h"

namespace vexa::yaml {
namespace {

constexpr EmitOptions kTwo{.indent = 2, .indent_sequences = true};

std::string RoundTrip(std::string_view text) {
  auto docs = ParseStream(text);
  EXPECT_TRUE(docs.ok()) << docs.error().message();
  if (!docs.ok() || docs->empty()) return "(no document)";
  auto out = EmitDocument(docs->front(), kTwo);
  EXPECT_TRUE(out.ok());
  return out.ok() ? *out : std::string();
}

TEST(Comments, HandWrittenLayoutRoundTrips) {
  const std::string text =
      "# The project's own experience rules.\n"
      "# Kept by hand and by the console.\n"
      "\n"
      "# rules first\n"
      "rules:  # the list\n"
      "  # the brand colour\n"
      "  - id: R1\n"
      "    part: brand  # beside\n"
      "    rule: Use the logo\n"
      "    # foot of R1\n"
      "\n"
      "  # second\n"
      "  - id: R2\n"
      "    part: writing\n"
      "    rule: \"yes\"\n"
      "tags: [a, b]  # flow\n"
      "empty: []\n"
      "screens:\n"
      "  - name: Home\n"
      "# at the end\n";
  const std::string want =
      "# The project's own experience rules.\n"
      "# Kept by hand and by the console.\n"
      "\n"
      "# rules first\n"
      "rules: # the list\n"
      "  # the brand colour\n"
      "  - id: R1\n"
      "    part: brand # beside\n"
      "    rule: Use the logo\n"
      "    # foot of R1\n"
      "\n"
      "  # second\n"
      "  - id: R2\n"
      "    part: writing\n"
      "    rule: \"yes\"\n"
      "tags: [a, b] # flow\n"
      "empty: []\n"
      "screens:\n"
      "  - name: Home\n"
      "# at the end\n";
  EXPECT_EQ(RoundTrip(text), want);
  // The written form is stable.
  EXPECT_EQ(RoundTrip(want), want);
}

TEST(Comments, CrlfInputAndBlockSequencesUnderTheKey) {
  const std::string text =
      "# head\r\n\r\nrules:\r\n# above\r\n- id: R1 # one\r\n  rule: x\r\n- id: R2\r\n";
  EXPECT_EQ(RoundTrip(text),
            "# head\n\nrules:\n  # above\n  - id: R1 # one\n    rule: x\n  - id: R2\n");
}

TEST(Comments, ParserFillsHeadLineAndFoot) {
  auto docs = ParseStream("# doc\n\n# key\na: 1 # one\nb:\n  - x\n  # under x\nc: 2\n# end\n");
  ASSERT_TRUE(docs.ok());
  const Document& d = docs->front();
  EXPECT_EQ(d.head_comment, "# doc");
  EXPECT_EQ(d.root.KeyAt(0).HeadComment(), "# key");
  EXPECT_EQ(d.root.ValueAt(0).LineComment(), "# one");
  EXPECT_EQ(d.root.ValueAt(1)[0].FootComment(), "# under x");
  EXPECT_EQ(d.root.FootComment(), "# end");
}

TEST(Comments, EditsKeepTheCommentsAroundThem) {
  auto docs = ParseStream("rules:\n  # first\n  - id: R1\n  # second\n  - id: R2  # keep\n  # last\n  - id: R3\n");
  ASSERT_TRUE(docs.ok());
  Node list = docs->front().root.Get("rules");
  list.mutable_content().erase(list.mutable_content().begin());
  Node added = list.Append(Map());
  added.Set("id", "R4");
  EXPECT_EQ(*EmitDocument(docs->front(), kTwo),
            "rules:\n  # second\n  - id: R2 # keep\n  # last\n  - id: R3\n  - id: R4\n");
}

TEST(Comments, TextThatReadsAsAnotherTypeIsQuoted) {
  Node m = Map();
  for (const char* v : {"yes", "no", "on", "42", "0x1F", "1e3", "2024-01-01", "~", "null", "", "true", ".inf",
                        "plain text"}) {
    m.Set(std::string("k") + std::to_string(m.size()), Node::Scalar(v, std::string(kStrTag)));
  }
  const std::string out = *Emit(m, kTwo);
  EXPECT_EQ(out,
            "k0: \"yes\"\nk1: \"no\"\nk2: \"on\"\nk3: \"42\"\nk4: \"0x1F\"\nk5: \"1e3\"\nk6: \"2024-01-01\"\n"
            "k7: \"~\"\nk8: \"null\"\nk9: \"\"\nk10: \"true\"\nk11: \".inf\"\nk12: plain text\n");
  auto back = Parse(out);
  ASSERT_TRUE(back.ok());
  for (size_t i = 0; i < back->size(); ++i) EXPECT_EQ(back->ValueAt(i).Tag(), kStrTag) << i;
}

TEST(Comments, ScalarRewrittenInPlaceKeepsAnchorAndComments) {
  auto docs = ParseStream("a: &x # beside\n  - 1\n  - 2\nb: *x\n");
  ASSERT_TRUE(docs.ok());
  Node value = docs->front().root.Get("a");
  value.BecomeScalar("2024-01-01");
  EXPECT_TRUE(value.content().empty());
  EXPECT_EQ(*EmitDocument(docs->front(), kTwo), "a: &x \"2024-01-01\" # beside\nb: *x\n");
}

}  // namespace
}  // namespace vexa::yaml
