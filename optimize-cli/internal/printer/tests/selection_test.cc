// Field selection over listing envelopes and plain values, the field names of record shapes,
// and the jq filter over libjq.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "internal/base/json_fields.h"
#include "optimize-cli/internal/paging/paging.h"
#include "optimize-cli/internal/printer/selection.h"
#include "test/support/env.h"

namespace vexa::optimize::printer {
namespace {

json::Any J(std::string_view text) { return json::ParseAny(text).value(); }
std::string S(const json::Any& v) { return json::EncodeAny(v).value(); }

std::string Select(std::string_view value, std::vector<std::string> fields,
                   std::set<std::string> known = {}, std::string_view entries = "") {
  auto r = selectFields(J(value), fields, known, entries);
  return r.ok() ? S(*r) : "error: " + r.error().message();
}

TEST(FieldSelection, Envelopes) {
  struct Case {
    const char* name;
    const char* value;
    std::vector<std::string> fields;
    const char* entries;
    const char* want;
  };
  const Case cases[] = {
      {"detected envelope", R"({"total":2,"hasMore":false,"runs":[{"id":"a","name":"x","k":1},{"id":"b"}]})",
       {"id", "name"}, "",
       R"({"hasMore":false,"runs":[{"id":"a","name":"x"},{"id":"b","name":null}],"total":2})"},
      {"named envelope keeps its own members", R"({"runId":"r","total":1,"snapshots":[{"id":"s","step":3}]})",
       {"runId", "id"}, "snapshots", R"({"runId":"r","snapshots":[{"id":"s"}],"total":1})"},
      {"named envelope, own member alone", R"({"runId":"r","total":1,"snapshots":[{"id":"s"}]})",
       {"runId"}, "snapshots", R"({"runId":"r","total":1})"},
      {"empty listing validates nothing", R"({"total":0,"runs":[]})", {"nope"}, "",
       R"({"runs":[],"total":0})"},
      {"two lists: no envelope", R"({"a":[],"b":[],"total":0})", {"a"}, "", R"({"a":[]})"},
      {"top-level array", R"([{"id":"a","x":{"deep":1,"more":2}},3,"t"])", {"x"}, "",
       R"([{"x":{"deep":1,"more":2}},3,"t"])"},
      {"scalar passes", R"("text")", {"id"}, "", R"("text")"},
      {"mistyped on one object", R"({"zeta":1,"alpha":2})", {"alhpa"}, "",
       "error: unknown field \"alhpa\"; known fields are alpha, known, zeta"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Select(c.value, c.fields, {"known"}, c.entries), c.want) << c.name;
  }
}

struct Inner {
  std::string id;
  std::string name;
};
void Describe(json::Fields& f, Inner& v) {
  f.Text("id", v.id);
  f.Text("name", v.name, json::Omit::kEmpty);
}

struct Snapshots {
  std::string runId;
  std::vector<Inner> snapshots;
  paging::Page page;
};
void Describe(json::Fields& f, Snapshots& v) {
  f.Text("runId", v.runId);
  f.Entries("snapshots", v.snapshots);
  f.Embed(v.page);
}

struct ListOnly {
  std::vector<Inner> items;
  paging::Page page;
};
void Describe(json::Fields& f, ListOnly& v) {
  f.List("items", v.items);
  f.Embed(v.page);
}

struct Plain {
  std::string b;
  std::vector<std::string> tags;
  std::optional<Inner> inner;
  std::string a;
};
void Describe(json::Fields& f, Plain& v) {
  f.Text("b", v.b);
  f.TextList("tags", v.tags);
  f.Record("inner", v.inner);
  f.Text("a", v.a);
}

TEST(RecordFieldNames, FollowTheShapeOfTheRecord) {
  EXPECT_EQ(FieldNames<Snapshots>(), (std::vector<std::string>{"id", "name", "runId"}));
  EXPECT_EQ(FieldNames<ListOnly>(), (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(FieldNames<Plain>(), (std::vector<std::string>{"a", "b", "inner", "tags"}));
  EXPECT_EQ(FieldNames<std::vector<Inner>>(), (std::vector<std::string>{"id", "name"}));
}

TEST(JqQuery, ResultsAndErrors) {
  const json::Any v = J(R"({"runs":[{"id":"a","seed":12345678901234567890},{"id":"b","seed":0.10}]})");
  auto texts = [&](std::string_view q) {
    auto r = query(v, q);
    if (!r.ok()) return "error: " + r.error().message();
    std::string out;
    for (const auto& e : *r) out += S(e) + ";";
    return out;
  };
  EXPECT_EQ(texts("."), S(v) + ";");
  EXPECT_EQ(texts(".runs[].seed"), "12345678901234567890;0.10;");
  EXPECT_EQ(texts(".runs | length"), "2;");
  EXPECT_EQ(texts("[.runs[].id] | join(\",\")"), "\"a,b\";");
  EXPECT_EQ(texts("1 + 0.5"), "1.5;");
  EXPECT_EQ(texts("nan, infinite, -infinite"),
            "null;1.7976931348623157e+308;-1.7976931348623157e+308;");
  EXPECT_EQ(texts("empty"), "");
  EXPECT_EQ(texts(".runs[0].id, halt, 2"), "\"a\";");
  EXPECT_EQ(texts("{\"b\":1,\"a\":2}"), "{\"a\":2,\"b\":1};");
  EXPECT_EQ(texts("error({\"code\":1})"), "error: --jq query failed: {\"code\":1}");
  EXPECT_EQ(texts("\"stop\" | halt_error"), "error: --jq query failed: stop");
  EXPECT_EQ(texts(".runs[] | .id.x"), "error: --jq query failed: Cannot index string with string \"x\"");
  EXPECT_EQ(texts(".[").rfind("error: invalid --jq query: ", 0), 0u);
  EXPECT_EQ(texts("nosuchfunction").rfind("error: invalid --jq query: ", 0), 0u);
}

TEST(JqQuery, LoadsNoModules) {
  char dir[] = "/tmp/vexa-jq-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string home(dir);
  {
    FILE* f = std::fopen((home + "/.jq").c_str(), "w");
    std::fputs("def sneaky: 42;\n", f);
    std::fclose(f);
    FILE* m = std::fopen((home + "/mod.jq").c_str(), "w");
    std::fputs("def x: 1;\n", m);
    std::fclose(m);
  }
  testsupport::ScopedEnv h("HOME", home);
  EXPECT_FALSE(query(J("null"), "sneaky").ok());
  EXPECT_FALSE(query(J("null"), "import \"mod\" as m; m::x").ok());
  EXPECT_FALSE(query(J("null"), "include \"mod\"; x").ok());
  EXPECT_STREQ(std::getenv("HOME"), home.c_str());
  // Not even with an explicit search path, nor for data files.
  const std::string search = "{search: \"" + home + "\"}";
  EXPECT_FALSE(query(J("null"), "import \"mod\" as m " + search + "; m::x").ok());
  EXPECT_FALSE(query(J("null"), "module {a: \"b;\"}; # note\n include \"mod\" " + search + "; x").ok());
  EXPECT_FALSE(query(J("null"), "import \"d\" as $d " + search + "; $d").ok());
  // The words in strings, comments, fields and keys are not directives.
  EXPECT_EQ(S(query(J("{\"import\":1}"), "\"import \\(.import) include\" # import\n").value().at(0)),
            "\"import 1 include\"");
  EXPECT_EQ(S(query(J("null"), "{import: 1} | .import").value().at(0)), "1");
  std::remove((home + "/.jq").c_str());
  std::remove((home + "/mod.jq").c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace vexa::optimize::printer
