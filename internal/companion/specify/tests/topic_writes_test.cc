// Opening a topic with its start, wishes provided and declined, the scan skip and understanding
// responses: through the specify API's routes and, where the start's uploads come in, directly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/companion/specify/api.h"
#include "internal/companion/specify/tests/fixture.h"
#include "internal/companion/specify/topic_writes.h"
#include "internal/fsutil/fsutil.h"
#include "internal/httpx/http.h"

namespace vexa::companion::specify {
namespace {

constexpr const char* kWishBoundary = "wIsHbOuNdArY";

class TopicWrites : public ProjectFolder {
 protected:
  TopicWrites() {
    Options o;
    o.Project = [this](const std::string&) -> std::optional<std::string> { return dir_; };
    o.Wrote = [this](const std::string&, const std::string& label,
                     const std::vector<std::string>& paths) {
      std::string line = label + ":";
      for (const auto& p : paths) line += " " + p;
      journal_.push_back(line);
    };
    api_ = std::make_unique<API>(std::move(o));
  }

  std::pair<int, std::string> Post(const std::string& path, std::string body,
                                   const std::string& type = "application/json") {
    httpx::Request r;
    r.method = "POST";
    r.path = "/specify/shop/" + path;
    r.header.Set("Content-Type", type);
    r.body = std::make_shared<httpx::StringBody>(std::move(body));
    httpx::Recorder rec;
    api_->ServeHTTP(rec, r);
    return {rec.status(), rec.body()};
  }
  static std::string ErrorOf(const std::string& body) {
    auto doc = nlohmann::json::parse(body, nullptr, false);
    return doc.is_object() && doc.contains("error") ? doc["error"].get<std::string>() : body;
  }
  std::string Read(const std::string& rel) const {
    return fsutil::ReadFile(Path(rel)).value_or("<missing>");
  }
  // A parked upload as the specify API leaves it before the topic is made.
  uploadedPart Parked(const std::string& name, const std::string& filename) const {
    return {Write(".vexa/upload-1/" + name, "bytes of " + filename), filename};
  }

  std::unique_ptr<API> api_;
  std::vector<std::string> journal_;
};

constexpr const char* kOrders =
    "# Topic: Orders\n\n**Goal**: Take orders | **Track**: ideation | **Code**: ORD\n"
    "**Scope**: shop | **Status**: active | **Owner**: ann | **Started**: 2025-01-01\n\n"
    "## Where It Stands\n\nStarted.\n";

TEST_F(TopicWrites, ANewProjectTopicTakesItsNameAndTitleFromTheProject) {
  auto [status, body] = Post("discovery/topics", R"({"kind": "new", "project": "My Shop!",
      "goal": "Sell online", "scope": "project", "owner": "ann", "started": "2025-03-01"})");
  ASSERT_EQ(status, 201) << body;
  EXPECT_EQ(Read("discovery/my-shop/topic.md"),
            "# Topic: My Shop!\n"
            "\n"
            "**Goal**: Sell online | **Track**: ideation | **Code**: MY\n"
            "**Scope**: project | **Status**: active | **Owner**: ann | **Started**: 2025-03-01\n"
            "**Written by**: `/vexa:discover my-shop`\n"
            "\n"
            "## Where It Stands\n"
            "\n"
            "Created from an idea for a new project; no discovery step has run yet.\n"
            "\n"
            "## Files\n"
            "\n"
            "## Related Topics *(required, or none)*\n"
            "\n"
            "none: no other topic is related yet\n");
  auto doc = nlohmann::json::parse(body);
  EXPECT_EQ(doc["id"], "my-shop");
  EXPECT_EQ(doc["name"], "My Shop!");
  EXPECT_EQ(journal_, std::vector<std::string>{"Topic created: discovery/my-shop/topic.md"});
}

TEST_F(TopicWrites, AnIdeaBecomesTheFirstNoteAndTheGoalPointsAtIt) {
  Write("discovery/orders/topic.md", kOrders);
  Write("discovery/other/topic.md",
        "# Topic: Other\n\n**Goal**: x | **Track**: ideation | **Code**: or\n");
  auto [status, body] = Post("discovery/topics", R"({"name": "order-intake", "title": "Intake",
      "idea": "Take orders\nby mail", "scope": "shop", "owner": "ann", "track": "ideation",
      "started": "2025-03-01", "scan": "skipped", "by": "bo", "people": [{"name": "Cy", "knows": "the forms"}]})");
  ASSERT_EQ(status, 201) << body;
  EXPECT_EQ(nlohmann::json::parse(body)["code"], "ORDE");
  std::string topic = Read("discovery/order-intake/topic.md");
  EXPECT_NE(topic.find("**Goal**: Shape the idea in note N-ORDE-1. | **Track**: ideation"),
            std::string::npos);
  EXPECT_NE(topic.find("**Started**: 2025-03-01\n**Choices**: scan: skipped | skipped-by: bo | "
                       "skipped-on: 2025-03-01\n**Written by**"),
            std::string::npos)
      << topic;
  EXPECT_NE(Read("discovery/order-intake/notes.md")
                .find("- [N-ORDE-1] Take orders by mail | by: bo | date: 2025-03-01"),
            std::string::npos);
  EXPECT_NE(Read("discovery/order-intake/materials.md")
                .find("## Wanted\n\n- [W-ORDE-1] Cy | kind: person | why: the forms | settles: | "
                      "from: bo | status: wanted | date: 2025-03-01"),
            std::string::npos)
      << Read("discovery/order-intake/materials.md");
  EXPECT_EQ(journal_, std::vector<std::string>{
                          "Topic created: discovery/order-intake/topic.md "
                          "discovery/order-intake/notes.md discovery/order-intake/materials.md"});
}

TEST_F(TopicWrites, CreationRefusalsWriteNothing) {
  Write("discovery/orders/topic.md", kOrders);
  Write("discovery/file", "not a folder");
  const std::string base =
      R"("title": "T", "goal": "G", "scope": "S", "owner": "O", "track": "ideation", "started": "2025-03-01")";
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {R"({"name": "research", )" + base + "}", 400,
       "name must be lower-case words joined by \"-\", and not research, landscape, concepts, "
       "system, confirm or mock"},
      {R"({"name": "-orders", )" + base + "}", 400,
       "name must be lower-case words joined by \"-\", and not research, landscape, concepts, "
       "system, confirm or mock"},
      {R"({"name": "a", "title": "T*", "goal": "G", "scope": "S", "owner": "O", "track": "ideation", "started": "2025-03-01"})",
       400, "title may not contain \"|\" or \"*\""},
      {R"({"name": "a", "title": "T", "scope": "S", "owner": "O", "track": "ideation", "started": "2025-03-01"})",
       400, "goal is required"},
      {R"({"name": "a", "kind": "rewrite", "track": "ideation", "title": "T", "goal": "G", "scope": "S", "owner": "O", "started": "2025-03-01"})",
       400, "a rewrite topic's track is modernization"},
      {R"({"name": "a", "kind": "old", )" + base + "}", 400, "kind must be new, extend or rewrite"},
      {R"({"name": "a", "code": "ab", )" + base + "}", 400,
       "code must be two to four capital letters"},
      {R"({"name": "a", "code": "ORD", )" + base + "}", 409, "another topic uses the code ORD"},
      {R"({"name": "x1", )" + base + "}", 409,
       "every code drawn from 'x1' is in use; send a code"},
      {R"({"name": "file", )" + base + "}", 409, "discovery/file already exists"},
      {R"({"name": "a", "scan": "Yes", )" + base + "}", 400, "scan must be yes, no or skipped"},
      {R"({"name": "a", "people": [{"name": "Al"}, {"name": " "}], )" + base + "}", 400,
       "person 2: name is required"},
      {R"({"name": "a", "materials": [{"kind": "link", "name": "x", "location": "https://x.org", "upload": true}], )" +
           base + "}",
       400, "materials[0] is marked upload, but no file was sent as material-0"},
  };
  for (const Case& c : cases) {
    auto [status, body] = Post("discovery/topics", c.body);
    EXPECT_EQ(status, c.status) << c.body;
    EXPECT_EQ(ErrorOf(body), c.error) << c.body;
  }
  EXPECT_FALSE(std::filesystem::exists(Path("discovery/a")));
  EXPECT_TRUE(journal_.empty());
}

TEST_F(TopicWrites, CodesAreDrawnFromTheName) {
  using V = std::vector<std::string>;
  EXPECT_EQ(codeCandidates("order-intake"), (V{"OR", "ORD", "ORDE", "OI"}));
  EXPECT_EQ(codeCandidates("billing"), (V{"BI", "BIL", "BILL"}));
  EXPECT_EQ(codeCandidates("a-b"), (V{"AB", "AB"}));
  EXPECT_EQ(codeCandidates("2024-plan"), (V{"PL", "PLA", "PLAN"}));
  EXPECT_EQ(codeCandidates("x1"), V{});
}

TEST_F(TopicWrites, UploadsOfOneStartGetUniqueNamesAndAFailedMoveRemovesTheTopic) {
  const std::string body = R"({"name": "intake", "title": "T", "goal": "G", "scope": "S",
      "owner": "O", "track": "ideation", "started": "2025-03-01", "materials": [
      {"kind": "File", "upload": true}, {"kind": "file", "name": "Second", "upload": true},
      {"kind": "link", "name": "Site", "location": "https://example.org"}]})";
  Uploads parts = {{0, Parked("file-1", "report.pdf")}, {1, Parked("file-2", "Report.PDF")}};
  Written w = createTopic(dir_, body, parts);
  ASSERT_TRUE(w.answer.ok()) << w.answer.error().message();
  EXPECT_EQ(w.paths, (std::vector<std::string>{
                         "discovery/intake/topic.md", "discovery/intake/materials.md",
                         "discovery/intake/materials/report.pdf",
                         "discovery/intake/materials/report-2.pdf"}));
  EXPECT_EQ(Read("discovery/intake/materials/report-2.pdf"), "bytes of Report.PDF");
  std::string materials = Read("discovery/intake/materials.md");
  EXPECT_NE(materials.find("- [S-IN-1] report.pdf | kind: file | location: materials/report.pdf"),
            std::string::npos)
      << materials;
  EXPECT_NE(materials.find("- [S-IN-2] Second | kind: file | location: materials/report-2.pdf"),
            std::string::npos);

  Uploads broken = {{0, Parked("file-3", "report.pdf")}, {1, {Path(".vexa/gone"), "b.pdf"}}};
  Written failed = createTopic(dir_, R"({"name": "second", "title": "T", "goal": "G",
      "scope": "S", "owner": "O", "track": "ideation", "started": "2025-03-01", "materials": [
      {"kind": "file", "upload": true}, {"kind": "file", "upload": true}]})", broken);
  EXPECT_FALSE(failed.answer.ok());
  EXPECT_TRUE(failed.paths.empty());
  EXPECT_FALSE(std::filesystem::exists(Path("discovery/second")));
}

TEST_F(TopicWrites, StartChecks) {
  Uploads parts = {{0, Parked("file-1", "a.txt")}};
  startInput start;
  start.materials.push_back({{"link", "Site", "https://example.org", "", {}, ""}, false});
  auto notMarked = checkStart(parts, dir_, start);
  EXPECT_EQ(notMarked.error().message(),
            "material-0 was sent, but materials[0] is not marked upload");
  start.materials[0].upload = true;
  EXPECT_EQ(checkStart(parts, dir_, start).error().message(),
            "materials[0] is marked upload, so its kind is file");

  // No probes member: the declarations are not read, however broken.
  Write(".vexa/exit-conditions.yaml", "probes: [\n");
  startInput none;
  EXPECT_TRUE(checkStart({}, dir_, none).ok());
  none.probes = std::vector<std::string>{};
  auto broken = checkStart({}, dir_, none);
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().message().starts_with(
      "the project's declared probes could not be read: "))
      << broken.error().message();
  std::filesystem::remove(Path(".vexa/exit-conditions.yaml"));
  none.probes = std::vector<std::string>{"no-such-probe"};
  EXPECT_EQ(checkStart({}, dir_, none).error().message(),
            "probe no-such-probe is not a built-in probe, a company probe or a probe this "
            "project declares");
}

TEST_F(TopicWrites, APersonsWishTakesTheNextNumber) {
  textFile f;
  f.lines = {"# Materials", "", "- [W-ABC-7] Docs | kind: document", "## Wanted", "",
             "- [W-ABC-3] Ops | kind: person", ""};
  ASSERT_TRUE(appendPerson(f, "ABC", "Ann", "billing rules", "lead", "2025-03-01").ok());
  EXPECT_EQ(f.lines[6],
            "- [W-ABC-8] Ann | kind: person | why: billing rules | settles: | from: lead | "
            "status: wanted | date: 2025-03-01");
}

constexpr const char* kWishes =
    "# Materials: Orders\n\n## Materials\n\n## Wanted\n\n"
    "- [W-ORD-1] The order forms | kind: document | why: formats | from: ann | status: Wanted\n"
    "- [W-ORD-2] Ops lead | kind: person | why: runs it | from: ann\n";

TEST_F(TopicWrites, WishesAreProvidedOrDeclinedOnce) {
  Write("discovery/orders/topic.md", kOrders);
  Write("discovery/orders/materials.md", kWishes);
  auto [s1, b1] = Post("discovery/topics/orders/wanted/W-ORD-2/decline",
                       R"({"reason": "left | the company", "by": "bo", "date": "2025-03-02"})");
  ASSERT_EQ(s1, 200) << b1;
  EXPECT_EQ(nlohmann::json::parse(b1)["status"], "declined");
  EXPECT_NE(Read("discovery/orders/materials.md")
                .find("- [W-ORD-2] Ops lead | kind: person | why: runs it | from: ann | status: "
                      "declined | reason: left / the company | declined-by: bo | declined-on: "
                      "2025-03-02"),
            std::string::npos)
      << Read("discovery/orders/materials.md");
  auto [s2, b2] = Post("discovery/topics/orders/wanted/W-ORD-2/decline",
                       R"({"reason": "again", "by": "bo", "date": "2025-03-02"})");
  EXPECT_EQ(s2, 409);
  EXPECT_EQ(ErrorOf(b2), "wish W-ORD-2 is declined; only a wanted wish can be provided or declined");
  auto [s3, b3] = Post("discovery/topics/orders/wanted/W-ORD-2/decline",
                       R"({"reason": "  ", "by": "bo", "date": "2025-03-02"})");
  EXPECT_EQ(ErrorOf(b3), "reason is required: why the wish is declined");

  auto [s4, b4] = Post("discovery/topics/orders/wanted/W-ORD-1/provide",
                       R"({"kind": "link", "name": "Forms", "location": "https://example.org/f",
                           "by": "bo", "date": "2025-03-02"})");
  ASSERT_EQ(s4, 201) << b4;
  EXPECT_EQ(nlohmann::json::parse(b4)["id"], "S-ORD-1");
  std::string after = Read("discovery/orders/materials.md");
  EXPECT_NE(after.find("from: ann | status: provided\n"), std::string::npos) << after;
  EXPECT_NE(after.find("- [S-ORD-1] Forms | kind: link | location: https://example.org/f | "
                       "feeds: research, concepts | status: not-read | by: bo | date: 2025-03-02 "
                       "| fulfils: W-ORD-1"),
            std::string::npos)
      << after;
  EXPECT_EQ(journal_, (std::vector<std::string>{"Wish declined: discovery/orders/materials.md",
                                                "Wish provided: discovery/orders/materials.md"}));
}

TEST_F(TopicWrites, AWishIsProvidedByAnUpload) {
  Write("discovery/orders/topic.md", kOrders);
  Write("discovery/orders/materials.md", kWishes);
  std::string form = std::string("--") + kWishBoundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"forms.pdf\"\r\n"
                     "\r\nPDF\r\n--" + kWishBoundary +
                     "\r\nContent-Disposition: form-data; name=\"by\"\r\n\r\nbo\r\n--" +
                     kWishBoundary +
                     "\r\nContent-Disposition: form-data; name=\"date\"\r\n\r\n2025-03-02\r\n--" +
                     kWishBoundary + "--\r\n";
  auto [status, body] = Post("discovery/topics/orders/wanted/W-ORD-1/provide", form,
                             std::string("multipart/form-data; boundary=") + kWishBoundary);
  ASSERT_EQ(status, 201) << body;
  EXPECT_EQ(Read("discovery/orders/materials/forms.pdf"), "PDF");
  EXPECT_NE(Read("discovery/orders/materials.md").find("status: provided"), std::string::npos);
  EXPECT_EQ(journal_, std::vector<std::string>{"Wish provided: discovery/orders/materials.md "
                                               "discovery/orders/materials/forms.pdf"});
}

TEST_F(TopicWrites, TheScanIsSkippedOnlyWhileNoneRanOrWasChosen) {
  Write("discovery/orders/topic.md",
        "# Topic: Orders\r\n\r\n**Code**: ORD\r\n**Choices**: probes: none\r\n\r\n## Files\r\n");
  const std::string skip = R"({"by": "bo", "date": "2025-03-02"})";
  auto [s1, b1] = Post("discovery/topics/orders/scan/skip", skip);
  ASSERT_EQ(s1, 200) << b1;
  EXPECT_EQ(b1, "{\"scan\":\"skipped\",\"skippedBy\":\"bo\",\"skippedOn\":\"2025-03-02\"}\n");
  EXPECT_EQ(Read("discovery/orders/topic.md"),
            "# Topic: Orders\r\n\r\n**Code**: ORD\r\n**Choices**: scan: skipped | probes: none | "
            "skipped-by: bo | skipped-on: 2025-03-02\r\n\r\n## Files\r\n");
  auto [s2, b2] = Post("discovery/topics/orders/scan/skip", skip);
  EXPECT_EQ(s2, 409);
  EXPECT_EQ(ErrorOf(b2), "the topic's scan is already recorded as skipped");

  Write("discovery/shop/topic.md", "# Topic: Shop\n\n**Code**: SH\n\n## Files\n");
  Write("discovery/shop/scan.md", "# Scan\n");
  auto [s3, b3] = Post("discovery/topics/shop/scan/skip", skip);
  EXPECT_EQ(s3, 409);
  EXPECT_EQ(ErrorOf(b3), "discovery/shop/scan.md exists: the market scan has run");
  std::filesystem::remove(Path("discovery/shop/scan.md"));
  ASSERT_EQ(Post("discovery/topics/shop/scan/skip", skip).first, 200);
  EXPECT_EQ(Read("discovery/shop/topic.md"),
            "# Topic: Shop\n\n**Code**: SH\n**Choices**: scan: skipped | skipped-by: bo | "
            "skipped-on: 2025-03-02\n\n## Files\n");
}

TEST_F(TopicWrites, AnAmendmentReplacesTheStatementAndKeepsCRLF) {
  Write("discovery/orders/topic.md", kOrders);
  Write("discovery/orders/understanding.md",
        "# Understanding\r\n\r\n- [U-ORD-1] Orders by phone | impact: high | reason: too vague\r\n"
        "  - v1 (AI)\r\n  - comment (Ann, 2025-03-01): why?\r\n\r\n## Later\r\n");
  auto [status, body] = Post("discovery/topics/orders/understanding/U-ORD-1/respond",
                             R"({"response": "amend", "text": "Orders by phone and mail",
                                 "by": "Bo", "date": "2025-03-04", "version": 1})");
  ASSERT_EQ(status, 200) << body;
  EXPECT_EQ(Read("discovery/orders/understanding.md"),
            "# Understanding\r\n\r\n- [U-ORD-1] Orders by phone and mail | impact: high | "
            "response: amend | version: 1 | by: Bo | date: 2025-03-04\r\n"
            "  - v1 (AI)\r\n  - comment (Ann, 2025-03-01): why?\r\n"
            "  - answer (Bo, 2025-03-04): amend\r\n\r\n## Later\r\n");
  EXPECT_EQ(nlohmann::json::parse(body)["text"], "Orders by phone and mail");
  EXPECT_EQ(journal_,
            std::vector<std::string>{"Understanding answered: discovery/orders/understanding.md"});
}

TEST_F(TopicWrites, ResponsesAreCheckedBeforeAnythingIsWritten) {
  const std::string file =
      "- [U-ORD-1] Orders are placed by phone | impact: high | covers: C-ORD-1\n"
      "  - v1 (AI)\n  - comment (Ann, 2025-03-01): also by mail\n  - v2 (AI)\n"
      "- [U-ORD-2] Bare\n";
  Write("discovery/orders/topic.md", kOrders);
  Write("discovery/orders/understanding.md", file);
  const std::string path = "discovery/topics/orders/understanding/";
  struct Case {
    std::string item, body;
    int status;
    std::string error;
  } cases[] = {
      {"U-ORD-1", R"({"response": "Agree", "by": "Bo", "date": "2025-03-04"})", 400,
       "response must be agree, amend, rethink or disagree"},
      {"U-ORD-1", R"({"response": "amend", "by": "Bo", "date": "2025-03-04"})", 400,
       "amend requires text: the person's wording"},
      {"U-ORD-1", R"({"response": "rethink", "by": "Bo", "date": "2025-03-04"})", 400,
       "rethink requires text: the comment"},
      {"U-ORD-1", R"({"response": "disagree", "reason": " ", "by": "Bo", "date": "2025-03-04"})",
       400, "disagree requires a reason"},
      {"U-ord-1", R"({"response": "agree", "by": "Bo", "date": "2025-03-04"})", 404,
       "no item 'U-ord-1' in topic 'orders'"},
      {"U-ORD-1", R"({"response": "agree", "version": 1, "by": "Bo", "date": "2025-03-04"})", 409,
       "U-ORD-1 is at version 2, not 1; read it again"},
      {"U-ORD-1", R"j({"response": "rethink", "text": "hm", "by": "Ann, 2025-01-01)", "date": "2025-03-04"})j",
       400,
       "the answer would not read back as written; keep commas, brackets and the field names out "
       "of by and the text"},
  };
  for (const Case& c : cases) {
    auto [status, body] = Post(path + c.item + "/respond", c.body);
    EXPECT_EQ(status, c.status) << c.body;
    EXPECT_EQ(ErrorOf(body), c.error) << c.body;
  }
  EXPECT_EQ(Read("discovery/orders/understanding.md"), file);

  ASSERT_EQ(Post(path + "U-ORD-1/respond",
                 R"({"response": "rethink", "text": "think of web orders", "by": "Ann", "date": "2025-03-04"})")
                .first,
            200);
  ASSERT_EQ(Post(path + "U-ORD-2/respond",
                 R"({"response": "amend", "text": "Not bare", "by": "Ann", "date": "2025-03-04"})")
                .first,
            200);
  EXPECT_EQ(Read("discovery/orders/understanding.md"),
            "- [U-ORD-1] Orders are placed by phone | impact: high | covers: C-ORD-1 | response: "
            "rethink | by: Ann | date: 2025-03-04\n"
            "  - v1 (AI)\n  - comment (Ann, 2025-03-01): also by mail\n  - v2 (AI)\n"
            "  - comment (Ann, 2025-03-04): think of web orders\n"
            "- [U-ORD-2] Not bare | response: amend | version: 1 | by: Ann | date: 2025-03-04\n");
}

}  // namespace
}  // namespace vexa::companion::specify
