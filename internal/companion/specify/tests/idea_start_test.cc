// Starting ideas through the API with the real record store and discovery writers: JSON
// starts and their refusals, words added to an idea, starts that begin a discovery topic and
// undo the idea when it cannot be begun, and the multipart start form with its bounds, its
// file-name rules and its upload folder that never outlives the request.
#include "internal/companion/specify/idea_start.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/companion/specify/idea_sources.h"
#include "internal/companion/specify/tests/multipart_form.h"
#include "internal/companion/specify/tests/record_api_fixture.h"

namespace vexa::companion::specify {
namespace idea_start_test {

namespace fs = std::filesystem;
using record::store::testing_support::ReadAll;

class IdeaStarts : public RecordAPI {
 protected:
  void SetUp() override {
    RecordAPI::SetUp();
    BindIdeaSources(*api_);
  }
  IdeaReply Start(const std::string& body) { return Call("POST", "/specify/shop/ideas", body); }
  IdeaReply StartForm(const std::string& form) {
    return Call("POST", "/specify/shop/ideas", form,
                {{"Content-Type", std::string("multipart/form-data; boundary=") + kBoundary}});
  }
  // The folders under .vexa whose names begin with "upload-".
  std::vector<std::string> UploadFolders() const {
    std::vector<std::string> out;
    if (!fs::exists(root_ + "/.vexa")) return out;
    for (const auto& e : fs::directory_iterator(root_ + "/.vexa")) {
      if (e.path().filename().string().starts_with("upload-")) out.push_back(e.path());
    }
    return out;
  }
  std::vector<std::string> Ideas() const {
    std::vector<std::string> out;
    if (!fs::exists(root_ + "/.vexa/record")) return out;
    for (const auto& e : fs::directory_iterator(root_ + "/.vexa/record")) {
      if (e.is_directory() && !e.path().filename().string().starts_with(".")) {
        out.push_back(e.path().filename());
      }
    }
    return out;
  }
};

TEST_F(IdeaStarts, AJSONStartWithoutStartInputMakesOnlyTheIdea) {
  IdeaReply r = Start(R"({"words":"  a shop for socks  ","title":"Sock shop","lane":"vexa","track":"","scan":""})");
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.doc["added"], false);
  EXPECT_EQ(r.doc["idea"]["id"], "sock-shop");
  EXPECT_EQ(journal_.back(), (IdeaJournaled{"Idea started", {".vexa/record/sock-shop/"}}));
  EXPECT_FALSE(fs::exists(root_ + "/discovery/sock-shop"));
}

TEST_F(IdeaStarts, RefusalsOfAStart) {
  const std::string words4000(4000, 'w');
  struct Case {
    std::string body;
    int status;
    std::string error;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"", 400, "lane must be vexa or internal", ""},
      {R"({"words":"x","lane":"Vexa"})", 400, "lane must be vexa or internal", ""},
      {"{\"words\":\" " + words4000 + "w \",\"lane\":\"vexa\"}", 400,
       "an idea's words are at most 4000 characters, the most /vexa:specify is started with", "too-long"},
      {R"({"words":"x","lane":"vexa","track":"other"})", 400, "track must be ideation or modernization", ""},
      {R"({"words":"x","lane":"vexa","scan":"maybe"})", 400, "scan must be yes, no or skipped", ""},
      {R"({"words":"x","lane":"vexa","materials":[{"kind":"file","upload":true}]})", 400,
       "materials[0] is marked upload, but no file was sent as material-0", ""},
      {R"({"words":"x","lane":"vexa","project":"new"})", 400,
       "body must be {words, title, project, lane, limitUsd, runLimitMinutes, decisions, addTo, source, "
       "materials, people, track, scan, probes, experience}",
       ""},
      {R"({"words":"x","addTo":"a-shop","experience":null})", 400,
       "an idea's experience is chosen when it starts, not when words are added to it", ""},
      {R"({"words":"x","addTo":"a-shop","source":{"kind":"finding"}})", 400,
       "a source names what a new idea starts from, not words added to one", ""},
      {R"({"words":"x","addTo":"nope"})", 404, "no idea nope in project shop", ""},
  };
  for (const Case& c : cases) {
    IdeaReply r = Start(c.body);
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 80) << ": " << r.body.substr(0, 300);
    EXPECT_EQ(r.error(), c.error) << c.body.substr(0, 80);
    if (!c.kind.empty()) {
      EXPECT_EQ(r.doc["kind"], c.kind);
    }
  }
  EXPECT_TRUE(Ideas().empty());
  EXPECT_TRUE(journal_.empty());
  // Exactly 4000 bytes after trimming are taken.
  IdeaReply taken = Start("{\"words\":\"" + words4000 + "\",\"title\":\"long\",\"lane\":\"internal\"}");
  EXPECT_EQ(taken.status, 201) << taken.body.substr(0, 300);
}

TEST_F(IdeaStarts, WordsAreAddedToAnIdea) {
  ASSERT_EQ(Start(R"({"words":"a shop","lane":"vexa"})").status, 201);
  IdeaReply r = Start(R"({"words":" and socks ","addTo":"a-shop","lane":"bogus"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.doc["added"], true);
  EXPECT_EQ(r.doc["event"]["kind"], "words-added");
  EXPECT_EQ(journal_.back(), (IdeaJournaled{"Idea started", {".vexa/record/a-shop/"}}));
  ASSERT_EQ(Idea("POST", "a-shop/drop", "{}").status, 200);
  IdeaReply dropped = Start(R"({"words":"more","addTo":"a-shop"})");
  EXPECT_EQ(dropped.status, 409) << dropped.body;
}

TEST_F(IdeaStarts, StartInputBeginsTheTopicOrLeavesNoIdea) {
  IdeaReply r = Start(R"({"words":"a shop","title":"Cart checkout","lane":"vexa","materials":[]})");
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_TRUE(fs::exists(root_ + "/discovery/cart-checkout/topic.md"));
  EXPECT_EQ(r.doc["idea"]["topic"], "cart-checkout");
  const auto& paths = journal_.back().paths;
  EXPECT_EQ(paths.front(), "discovery/cart-checkout/topic.md");
  EXPECT_EQ(paths.back(), ".vexa/record/cart-checkout/");

  fs::create_directories(root_ + "/discovery/taken");
  std::ofstream(root_ + "/discovery/taken/topic.md") << "# Topic: Taken\n";
  IdeaReply refused = Start(R"({"words":"again","title":"Taken","lane":"vexa","people":[{"name":"Bo"}]})");
  EXPECT_EQ(refused.status, 409) << refused.body;
  EXPECT_EQ(Ideas(), std::vector<std::string>{"cart-checkout"});
}

TEST_F(IdeaStarts, AFormStartsAnIdeaWithItsFiles) {
  const std::string idea =
      R"({"words":"a shop","title":"Sock shop","lane":"vexa","materials":[)"
      R"({"kind":"file","upload":true,"note":"the brief"},{"kind":"link","name":"Example","location":"https://example.com/x"}]})";
  IdeaReply r = StartForm(UploadForm({{"idea", std::nullopt, idea},
                                {"material-0", "Q3 Brief.PDF", "%PDF-1.4 brief\r\n--not the end"}}));
  ASSERT_EQ(r.status, 201) << r.body;
  const std::string stored = root_ + "/discovery/sock-shop/materials/q3-brief.pdf";
  ASSERT_TRUE(fs::exists(stored));
  EXPECT_EQ(ReadAll(stored), "%PDF-1.4 brief\r\n--not the end");
  EXPECT_NE(ReadAll(root_ + "/discovery/sock-shop/materials.md").find("materials/q3-brief.pdf"),
            std::string::npos);
  EXPECT_TRUE(UploadFolders().empty());
}

TEST_F(IdeaStarts, RefusalsOfAForm) {
  const std::string idea = R"({"words":"a shop","lane":"vexa","materials":[{"kind":"file","upload":true}]})";
  const FormPart ideaPart{"idea", std::nullopt, idea};
  struct Case {
    std::string name;
    std::string form;
    int status;
    std::string error;
  };
  auto file = [](std::string name, std::string filename) {
    return FormPart{std::move(name), std::move(filename), "bytes"};
  };
  const std::string badName = "a file name may not hold a folder or \"..\"";
  const std::vector<Case> cases = {
      {"two ideas", UploadForm({ideaPart, ideaPart}), 400, "send one idea part"},
      {"no idea", UploadForm({file("material-0", "a.txt")}), 400, "the body needs an idea part"},
      {"leading zero", UploadForm({ideaPart, file("material-01", "a.txt")}), 400,
       "the part material-01 is not idea or material-<n>"},
      {"sign", UploadForm({ideaPart, file("material-+1", "a.txt")}), 400,
       "the part material-+1 is not idea or material-<n>"},
      {"twice", UploadForm({ideaPart, file("material-0", "a.txt"), file("material-0", "b.txt")}), 400,
       "material-0 is sent twice"},
      {"no file name", UploadForm({ideaPart, file("material-0", "")}), 400, "material-0 needs a file name"},
      {"slash", UploadForm({ideaPart, file("material-0", "a/b.pdf")}), 400, badName},
      {"backslash", UploadForm({ideaPart, file("material-0", "a\\b.pdf")}), 400, badName},
      {"two dots", UploadForm({ideaPart, file("material-0", "notes..txt")}), 400, badName},
      {"dot", UploadForm({ideaPart, file("material-0", ".")}), 400, badName},
      {"control", UploadForm({ideaPart, file("material-0", "a\tb.txt")}), 400, badName},
      {"unmarked", UploadForm({{"idea", std::nullopt, R"({"words":"a","lane":"vexa"})"}, file("material-0", "a.txt")}),
       400, "material-0 was sent, but materials[0] is not marked upload"},
      {"idea too big", UploadForm({{"idea", std::nullopt, std::string(65537, ' ')}}), 413,
       "the idea part is larger than 65536 bytes"},
      {"cut off", std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"idea\"\r\n\r\n{", 400,
       "the upload could not be read"},
  };
  for (const Case& c : cases) {
    IdeaReply r = StartForm(c.form);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_TRUE(UploadFolders().empty()) << c.name;
  }
  IdeaReply json = Call("POST", "/specify/shop/ideas", "not a form",
                        {{"Content-Type", "multipart/form-data"}});
  EXPECT_EQ(json.status, 400);
  EXPECT_EQ(json.error(), "the body must be multipart/form-data");
  EXPECT_TRUE(Ideas().empty());
  // An idea part of exactly 65,536 bytes is read (and then judged as a body).
  std::string padded = R"({"words":"a","lane":"vexa"})";
  padded += std::string(65536 - padded.size(), ' ');
  EXPECT_EQ(StartForm(UploadForm({{"idea", std::nullopt, padded}})).status, 201);
}

TEST_F(IdeaStarts, AFileOverTheBoundIsRefused) {
  const std::string big = scratch_ + "/big.bin";
  record::store::testing_support::Sh(scratch_, "truncate -s 26214401 big.bin");
  const std::string idea = R"({"words":"a shop","lane":"vexa","materials":[{"kind":"file","upload":true}]})";
  IdeaReply r = StartForm(UploadForm({{"idea", std::nullopt, idea}, {"material-0", "big.bin", ReadAll(big)}}));
  EXPECT_EQ(r.status, 413) << r.body;
  EXPECT_EQ(r.error(), "the file is larger than 25 MB");
  EXPECT_TRUE(UploadFolders().empty());
  EXPECT_TRUE(Ideas().empty());
}

TEST_F(IdeaStarts, ALinkedVexaFolderIsNotFollowed) {
  const std::string elsewhere = scratch_ + "/elsewhere";
  fs::create_directories(elsewhere);
  fs::remove_all(root_ + "/.vexa");
  fs::create_directory_symlink(elsewhere, root_ + "/.vexa");
  const std::string idea = R"({"words":"a shop","lane":"vexa"})";
  IdeaReply r = StartForm(UploadForm({{"idea", std::nullopt, idea}}));
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(r.error(), "the project's .vexa folder is a link, which is not followed");
  IdeaReply json = Start(idea);
  EXPECT_EQ(json.status, 409) << json.body;
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(IdeaStartParts, MaterialPartNames) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"material-0", 0}, {"material-12", 12}, {"material-01", std::nullopt},
      {"material-+1", std::nullopt}, {"material--1", std::nullopt}, {"material-", std::nullopt},
      {"material-1a", std::nullopt}, {"idea", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(startFilePart(name), want) << name;
}

}  // namespace idea_start_test
}  // namespace vexa::companion::specify
