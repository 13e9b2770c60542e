// Screen ids, and the screen records of `.vexa/screens`: link refusals, damaged records, the
// catalogue cap and order, the bounded history and the design file.
#include "internal/screens/screens.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vexa::screens {
namespace {

TEST(ValidID, LowerCaseLettersDigitsAndHyphens) {
  const std::string longest = "a" + std::string(63, '-');
  const std::pair<std::string, bool> cases[] = {
      {"checkout", true}, {"0-start", true},  {"a", true},         {longest, true},
      {longest + "x", false}, {"", false},    {"-start", false},   {"Checkout", false},
      {"check out", false},   {"check_out", false}, {"checkout\n", false}, {"caf\xc3\xa9", false},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(ValidID(id), want) << id;
}

class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/screens-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    project_ = root_ + "/project";
    std::filesystem::create_directories(project_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string dir() const { return project_ + "/.vexa/screens"; }
  void put(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(dir());
    std::ofstream(dir() + "/" + name, std::ios::binary) << content;
  }
  static Screen screen(std::string id, std::string used_by = "checkout", std::string title = "Cart") {
    Screen s;
    s.screen = std::move(id);
    s.title = std::move(title);
    s.used_by = std::move(used_by);
    return s;
  }
  static Shipped shipped(int64_t version, std::string about) {
    return {version, "idea-" + std::to_string(version), "An idea", "changes", std::move(about),
            "2026-01-02T03:04:05Z", "discovery/x/mocks/cart.html"};
  }
  void record(const Screen& s) {
    Screen w = s;
    w.schema = std::string(kSchema);
    put(s.screen + ".json", *Encode(w));
  }

  std::string root_;
  std::string project_;
};

TEST_F(Records, NoScreensFolderReadsEmptyAndRemoveDoesNothing) {
  auto set = Read(project_);
  ASSERT_TRUE(set.ok()) << set.error().message();
  EXPECT_TRUE(set->screens.empty());
  EXPECT_TRUE(set->damaged.empty());
  EXPECT_EQ(set->cut, "");
  auto one = ReadOne(project_, "cart");
  ASSERT_TRUE(one.ok());
  EXPECT_FALSE(*one);
  EXPECT_FALSE(HasMock(project_, "cart"));
  EXPECT_TRUE(Remove(project_, "cart").ok());
}

TEST_F(Records, LinkedVexaOrScreensFolderIsRefusedEverywhere) {
  const std::string outside = root_ + "/outside";
  std::filesystem::create_directories(outside + "/screens");
  std::ofstream(outside + "/screens/cart.html") << "<p>";
  std::filesystem::create_directory_symlink(outside, project_ + "/.vexa");
  const std::string want = ".vexa is a link or not a folder, which is not followed";
  EXPECT_EQ(Read(project_).error().message(), want);
  EXPECT_EQ(ReadOne(project_, "cart").error().message(), want);
  EXPECT_EQ(Write(project_, "<p>", screen("cart")).error().message(), want);
  EXPECT_EQ(Remove(project_, "cart").error().message(), want);
  EXPECT_FALSE(HasMock(project_, "cart"));
  EXPECT_TRUE(std::filesystem::exists(outside + "/screens/cart.html"));

  std::filesystem::remove(project_ + "/.vexa");
  std::filesystem::create_directories(project_ + "/.vexa");
  std::filesystem::create_directory_symlink(outside + "/screens", project_ + "/.vexa/screens");
  EXPECT_EQ(Read(project_).error().message(), ".vexa/screens is a link or not a folder, which is not followed");
}

TEST_F(Records, WriteThenReadOneRoundTripsAndLastIsTheLatestDesign) {
  Screen s = screen("cart");
  s.version = 2;
  s.history = {shipped(1, "first <b>&"), shipped(2, "second")};
  ASSERT_TRUE(Write(project_, "<html>2</html>", s).ok());
  std::ifstream in(dir() + "/cart.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("\"schema\": \"vexa.screen/v1\",\n  \"screen\": \"cart\""), std::string::npos) << text;
  EXPECT_NE(text.find("first \\u003cb\\u003e\\u0026"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
  auto one = ReadOne(project_, "cart");
  ASSERT_TRUE(one.ok() && *one);
  EXPECT_EQ((*one)->history.size(), 2u);
  EXPECT_EQ((*one)->Last()->about, "second");
  EXPECT_TRUE(HasMock(project_, "cart"));
  EXPECT_EQ(MockFile("cart"), ".vexa/screens/cart.html");
  ASSERT_TRUE(Remove(project_, "cart").ok());
  EXPECT_FALSE(std::filesystem::exists(dir() + "/cart.json"));
  EXPECT_FALSE(std::filesystem::exists(dir() + "/cart.html"));
}

TEST_F(Records, DamagedFilesAreListedAndTheRestIsSorted) {
  record(screen("b", "checkout", "Basket"));
  record(screen("a", "checkout", "Basket"));
  record(screen("c", "account", "Zed"));
  put("Upper.json", "{}");
  put("notes.txt", "x");
  put("a.html", "<p>");
  std::filesystem::create_directories(dir() + "/folder.json");
  Screen other = screen("named");
  other.screen = "else";
  record(other);
  std::filesystem::rename(dir() + "/else.json", dir() + "/named.json");
  put("old.json", R"({"schema": "vexa.screen/v2", "screen": "old"})");
  put("neg.json", R"({"schema": "vexa.screen/v1", "screen": "neg", "version": -1})");
  put("big.json", std::string(65537, ' '));
  put("nul.json", R"({"schema": "vexa.screen/v1", "screen": "nul", "history": null})");

  auto set = Read(project_);
  ASSERT_TRUE(set.ok()) << set.error().message();
  std::string got;
  for (const auto& s : set->screens) got += s.used_by + "/" + s.title + "/" + s.screen + " ";
  EXPECT_EQ(got, "//nul account/Zed/c checkout/Basket/a checkout/Basket/b ");
  std::string damaged;
  for (const auto& d : set->damaged) damaged += d.file + ": " + d.reason + "\n";
  EXPECT_EQ(damaged,
            ".vexa/screens/Upper.json: the name is not a screen id: lower-case letters, digits and -\n"
            ".vexa/screens/big.json: it is larger than 65536 bytes\n"
            ".vexa/screens/folder.json: it is a link or not a plain file, which is not followed\n"
            ".vexa/screens/named.json: the record names the screen \"else\"\n"
            ".vexa/screens/neg.json: the version -1 is not a count of designs\n"
            ".vexa/screens/old.json: the schema \"vexa.screen/v2\" is not one this vexa CLI reads; update the vexa "
            "CLI\n");
  EXPECT_TRUE(set->screens.front().history.empty());

  auto one = ReadOne(project_, "old");
  EXPECT_EQ(one.error().message(),
            ".vexa/screens/old.json: the schema \"vexa.screen/v2\" is not one this vexa CLI reads; update the vexa CLI");
  EXPECT_FALSE(*ReadOne(project_, "Upper"));
}

TEST_F(Records, MoreThanAThousandRecordsReadTheFirstThousand) {
  for (int i = 0; i < 1001; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "s%04d", i);
    record(screen(id));
  }
  auto set = Read(project_);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->screens.size(), 1000u);
  EXPECT_EQ(set->screens.back().screen, "s0999");
  EXPECT_EQ(set->cut, "only the first 1000 of 1001 screens are read");
}

TEST_F(Records, OversizedHistoryKeepsTheFirstAndLatestDesigns) {
  const std::string big(30000, 'x');
  Screen s = screen("cart");
  s.version = 3;
  s.history = {shipped(1, big), shipped(2, big), shipped(3, big)};
  ASSERT_TRUE(Write(project_, "<p>", s).ok());
  auto one = ReadOne(project_, "cart");
  ASSERT_TRUE(one.ok() && *one);
  ASSERT_EQ((*one)->history.size(), 2u);
  EXPECT_EQ((*one)->history[0].version, 1);
  EXPECT_EQ((*one)->history[1].version, 3);

  const std::string huge(40000, 'x');
  s.history = {shipped(1, huge), shipped(2, huge)};
  EXPECT_EQ(Write(project_, "<p>2</p>", s).error().message(),
            "the screen cart's record is larger than 65536 bytes with its first and latest designs alone");
}

TEST_F(Records, WriteRefusesBadIdsAndLinkedFiles) {
  EXPECT_EQ(Write(project_, "<p>", screen("Cart")).error().message(), "\"Cart\" cannot name a screen");
  EXPECT_EQ(Remove(project_, "Cart").error().message(), "\"Cart\" cannot name a screen");
  std::filesystem::create_directories(dir());
  std::ofstream(root_ + "/target") << "keep";
  std::filesystem::create_symlink(root_ + "/target", dir() + "/cart.html");
  EXPECT_EQ(Write(project_, "<p>", screen("cart")).error().message(),
            ".vexa/screens/cart.html is a link or not a plain file, which is not followed");
  EXPECT_FALSE(std::filesystem::exists(dir() + "/cart.json"));
  EXPECT_FALSE(HasMock(project_, "cart"));
}

TEST_F(Records, HasMockHoldsUpToFourMebibytes) {
  put("cart.html", std::string(kMockBound, 'x'));
  EXPECT_TRUE(HasMock(project_, "cart"));
  put("cart.html", std::string(kMockBound + 1, 'x'));
  EXPECT_FALSE(HasMock(project_, "cart"));
}

}  // namespace
}  // namespace vexa::screens
