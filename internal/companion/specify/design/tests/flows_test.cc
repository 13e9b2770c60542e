// Flow designs read from a throwaway project: which files are read, the order, the answer's
// shape, and the reason given for each file that cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/base/json_writer.h"
#include "internal/companion/specify/design/flows.h"
#include "internal/records/tests/temp_folder.h"

namespace vexa::companion::specify::design {
namespace {

namespace fs = std::filesystem;
// Parsed keeping member order, so that the answer's order is checked too.
using ordered = nlohmann::ordered_json;

class FlowDesignsTest : public ::testing::Test {
 protected:
  void Put(const std::string& name, const std::string& content) { folder_.Write(".vexa/flows/" + name, content); }

  ordered Answer() {
    auto got = flowDesigns(dir_);
    EXPECT_TRUE(got.ok()) << got.error().message();
    if (!got.ok()) return ordered();
    vexa::json::Writer w;
    WriteJSON(w, *got);
    return ordered::parse(*w.Finish());
  }

  records::TempFolder folder_;
  const std::string& dir_ = folder_.dir();
};

// The reason a file with this text cannot be read, or "" when it reads.
std::string reason(const std::string& yaml) {
  auto d = parseFlowDesign(yaml, "f", ".vexa/flows/f.yaml");
  return d.ok() ? "" : d.error().message();
}

TEST_F(FlowDesignsTest, MissingFolderAnswersEmptyLists) {
  EXPECT_EQ(Answer().dump(), R"({"designs":[],"unreadable":[]})");
}

TEST_F(FlowDesignsTest, OnlyFlowFilesInNameOrder) {
  Put("b.yaml", "component: Bee\n");
  Put("a.yaml", "");
  Put("notes.md", "x");
  Put("c.yml", "x");
  Put(".hidden.yaml", "x");
  Put(".yaml", "x");
  const ordered got = Answer();
  ASSERT_EQ(got["designs"].size(), 2u) << got.dump();
  EXPECT_EQ(got["designs"][0].dump(), R"({"component":"a","file":".vexa/flows/a.yaml","nodes":[],"edges":[]})");
  EXPECT_EQ(got["designs"][1]["component"], "Bee");
  EXPECT_EQ(got["unreadable"], ordered::array());
}

TEST_F(FlowDesignsTest, FullDesign) {
  Put("checkout.yaml", R"(component: Checkout
extra: ignored
nodes:
  - id: ask
    label: Ask
    match:
      first_turn: true
      tool: search
      workflow_step: [reserve, " ", pay ]
      classification: ~
    expect: a question
    closes: true
  - id: answer
    label: ""
    match:
      first_turn: false
      tool: [search]
  - id: " x "
    label: "  "
edges:
  - [ask, answer]
  - {from: answer, to: nowhere, note: x}
)");
  const ordered d = Answer()["designs"][0];
  EXPECT_EQ(d["nodes"][0].dump(),
            R"({"id":"ask","label":"Ask","match":{"firstTurn":true,"lastTurn":null,"tools":["search"],)"
            R"("workflowSteps":["reserve","pay"],"classifications":[]},"expect":"a question","closes":true})");
  EXPECT_EQ(d["nodes"][1].dump(),
            R"({"id":"answer","label":"answer","match":{"firstTurn":false,"lastTurn":null,"tools":["search"],)"
            R"("workflowSteps":[],"classifications":[]},"expect":null,"closes":false})");
  EXPECT_EQ(d["nodes"][2]["id"], " x ");
  EXPECT_EQ(d["nodes"][2]["label"], "  ");
  EXPECT_EQ(d["edges"].dump(), R"([{"from":"ask","to":"answer"},{"from":"answer","to":"nowhere"}])");
}

TEST_F(FlowDesignsTest, UnreadableReasons) {
  struct Case {
    std::string yaml, want;
  } cases[] = {
      {"nodes:\n  - id: a\n    match:\n      tool: {name: search}\n",
       "not a flow design: line 4: a name or a list of names"},
      {"edges:\n  - [a]\n", "not a flow design: line 2: an edge is not a pair of node ids"},
      {"edges:\n  - [a, b, c]\n", "not a flow design: line 2: an edge is not a pair of node ids"},
      {"edges:\n  - {from: a}\n", "not a flow design: line 2: an edge is not a pair of node ids"},
      {"edges:\n  - ok\n", "not a flow design: line 2: an edge is not a pair of node ids"},
      {"edges:\n\n  - [a, \"  \"]\n", "not a flow design: line 3: an edge is not a pair of node ids"},
      {"nodes:\n  - id: a\n  - label: b\n", "a node has no id"},
      {"nodes:\n  - id: a\n  - id: \"  \"\n", "a node has no id"},
      {"nodes: [", ""},
      {"- a\n", ""},
      {"nodes:\n  - id: a\n    closes: maybe\n", ""},
  };
  for (const Case& c : cases) {
    const std::string got = reason(c.yaml);
    if (c.want.empty()) {
      // Text that does not read, or does not fit, is refused with the decoder's own words.
      EXPECT_TRUE(got.starts_with("not a flow design: yaml: ")) << c.yaml << " -> " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.yaml;
    }
  }
}

TEST_F(FlowDesignsTest, SpecialEntriesAndSizes) {
  Put("a.yaml", "nodes: [{id: a}]\n");
  fs::create_directories(dir_ + "/.vexa/flows/x.yaml");
  ASSERT_EQ(::mkfifo((dir_ + "/.vexa/flows/fifo.yaml").c_str(), 0600), 0);
  fs::create_symlink(dir_ + "/.vexa/flows/a.yaml", dir_ + "/.vexa/flows/link.yaml");
  Put("big.yaml", std::string(static_cast<size_t>(kMaxFlowFile) + 1, '#'));
  Put("edge.yaml", "component: Edge\n" + std::string(static_cast<size_t>(kMaxFlowFile) - 16, '#'));
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; c++) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; i++) bomb += std::string(i ? ", " : "") + "*" + static_cast<char>(c - 1);
    bomb += "]\n";
  }
  Put("bomb.yaml", bomb + "nodes: *j\n");
  const ordered got = Answer();
  ASSERT_EQ(got["designs"].size(), 2u) << got.dump();
  EXPECT_EQ(got["designs"][0]["file"], ".vexa/flows/a.yaml");
  EXPECT_EQ(got["designs"][1]["component"], "Edge");
  const ordered want = ordered::array({
      {{"file", ".vexa/flows/big.yaml"}, {"error", "larger than 4194304 bytes"}},
      {{"file", ".vexa/flows/bomb.yaml"}, {"error", "not a flow design: yaml: document contains excessive aliasing"}},
      {{"file", ".vexa/flows/fifo.yaml"}, {"error", "not a file"}},
      {{"file", ".vexa/flows/link.yaml"}, {"error", "not a file"}},
      {{"file", ".vexa/flows/x.yaml"}, {"error", "not a file"}},
  });
  EXPECT_EQ(got["unreadable"], want);
}

TEST_F(FlowDesignsTest, UnlistableFolderIsTheError) {
  fs::create_directories(dir_ + "/.vexa");
  std::ofstream(dir_ + "/.vexa/flows") << "a file";
  EXPECT_FALSE(flowDesigns(dir_).ok());
}

}  // namespace
}  // namespace vexa::companion::specify::design
