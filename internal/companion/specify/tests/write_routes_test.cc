// The discovery write routes through the specify API: body rules, the topic status route and
// the frame's journal and refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/companion/specify/api.h"
#include "internal/companion/specify/tests/fixture.h"
#include "internal/companion/specify/write_rules.h"
#include "internal/fsutil/fsutil.h"
#include "internal/httpx/http.h"

namespace vexa::companion::specify {
namespace {

using WriteRoutes = APIFolder;

constexpr const char* kTopic =
    "# Billing\r\n\r\n**Code**: BIL\r\n**Scope**: billing | **Status**: active | **Owner**: ann\r\n"
    "\r\n## Notes\r\n\r\n**Status**: nope\r\n";

TEST_F(WriteRoutes, TopicStatusRewritesOnlyTheHeaderFieldAndIsJournaled) {
  std::string path = Write("discovery/billing/topic.md", kTopic);
  auto [status, body] = Call("PATCH", "discovery/topics/billing", R"({"STATUS": "parked"})");
  ASSERT_EQ(status, 200) << body;
  EXPECT_EQ(nlohmann::json::parse(body)["status"], "parked");
  std::string want = kTopic;
  want.replace(want.find("active"), 6, "parked");
  EXPECT_EQ(fsutil::ReadFile(path).value(), want);
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(journal_[0].label, "Topic status set");
  EXPECT_EQ(journal_[0].paths, std::vector<std::string>{"discovery/billing/topic.md"});
}

TEST_F(WriteRoutes, TopicStatusRefusalsChangeNothing) {
  std::string path = Write("discovery/billing/topic.md", kTopic);
  Write("discovery/bare/topic.md", "# Bare\n\n## Notes\n\n**Status**: active\n");
  struct Case {
    std::string topic, body;
    int status;
    std::string error;
  } cases[] = {
      {"billing", R"({"status": "Parked"})", 400, "status must be one of active, settled, parked"},
      {"billing", R"({"status": 3})", 400, "body must be {status: active|settled|parked}"},
      {"billing", R"({"status": "parked"} x)", 400, "body must be {status: active|settled|parked}"},
      {"billing", "", 400, "body must be {status: active|settled|parked}"},
      {"bare", R"({"status": "parked"})", 409, "topic 'bare' has no **Status** field in its header"},
      {"nothing", R"({"status": "parked"})", 404, "no topic 'nothing'"},
  };
  for (const Case& c : cases) {
    auto [status, body] = Call("PATCH", "discovery/topics/" + c.topic, c.body);
    EXPECT_EQ(status, c.status) << c.body;
    EXPECT_EQ(ErrorOf(body), c.error);
  }
  EXPECT_EQ(fsutil::ReadFile(path).value(), kTopic);
  EXPECT_TRUE(journal_.empty());
}

TEST_F(WriteRoutes, BodyLimitIsCheckedBeforeAnyFileIsRead) {
  Write("discovery/billing/topic.md", kTopic);
  std::string pad = std::string(R"({"status": "settled", "x": ")");
  std::string exact = pad + std::string(65536 - pad.size() - 2, 'a') + "\"}";
  ASSERT_EQ(exact.size(), 65536u);
  EXPECT_EQ(Call("PATCH", "discovery/topics/billing", exact).first, 200);
  auto [status, body] = Call("PATCH", "discovery/topics/billing", exact + " ");
  EXPECT_EQ(status, 413);
  EXPECT_EQ(ErrorOf(body), "the body is larger than 65536 bytes");
  EXPECT_EQ(Call("PUT", "discovery/topics/billing", "{}").first, 404);
}

TEST_F(WriteRoutes, ADiscoveryFolderLinkedOutsideTheProjectIsRefused) {
  records::TempFolder outside;
  std::string path = outside.Write("discovery/billing/topic.md", kTopic);
  ASSERT_EQ(::symlink(outside.Path("discovery").c_str(), Path("discovery").c_str()), 0);
  auto [status, body] = Call("PATCH", "discovery/topics/billing", R"({"status": "parked"})");
  EXPECT_EQ(status, 400);
  EXPECT_EQ(ErrorOf(body), "discovery/billing is not inside the project's discovery folder");
  EXPECT_EQ(fsutil::ReadFile(path).value(), kTopic);
}

TEST_F(WriteRoutes, ANoteKeepsCRLFAndANewNotesFileGetsItsHeader) {
  Write("discovery/billing/topic.md", kTopic);
  std::string notes =
      Write("discovery/billing/notes.md", "# Notes\r\n\r\n## Notes\r\n\r\n- [N-BIL-4] old | by: a | date: 2024-01-01\r\n");
  auto [status, body] = Call("POST", "discovery/topics/billing/notes",
                             R"({"text": "a | b", "by": "ann", "date": "2024-05-06"})");
  ASSERT_EQ(status, 201) << body;
  EXPECT_EQ(nlohmann::json::parse(body)["id"], "N-BIL-5");
  EXPECT_EQ(fsutil::ReadFile(notes).value(),
            "# Notes\r\n\r\n## Notes\r\n\r\n- [N-BIL-4] old | by: a | date: 2024-01-01\r\n"
            "- [N-BIL-5] a / b | by: ann | date: 2024-05-06\r\n");
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(journal_[0].label, "Note added");

  Write("discovery/pay/topic.md", "# Topic: Payments\n\n**Code**: PAY\n**Status**: active\n");
  auto [s2, b2] = Call("POST", "discovery/topics/pay/notes",
                       R"({"text": "hello", "by": "bo", "date": "2024-05-06"})");
  ASSERT_EQ(s2, 201) << b2;
  EXPECT_EQ(fsutil::ReadFile(Path("discovery/pay/notes.md")).value(),
            "# Notes: Payments\n\n**Topic**: pay (PAY) | **Written by**: the console and "
            "`/vexa:discover pay`\n\n## Notes\n\n- [N-PAY-1] hello | by: bo | date: 2024-05-06\n");

  auto [s3, b3] = Call("POST", "discovery/topics/pay/notes",
                       R"({"text": "AKIAABCDEFGHIJKLMNOP", "by": "bo", "date": "2024-05-06"})");
  EXPECT_EQ(s3, 400);
  EXPECT_EQ(ErrorOf(b3), "text looks like it holds a secret; secrets are not recorded");
  EXPECT_EQ(journal_.size(), 2u);
}

TEST_F(WriteRoutes, AMaterialNeverReusesACitedNumberAndIsChecked) {
  Write("discovery/billing/topic.md", kTopic);
  Write("discovery/billing/findings.md", "- F-1 relies on S-BIL-7\n");
  std::string materials = Write("discovery/billing/materials.md",
                                "# Materials\n\n## Materials\n\n- [S-BIL-2] Old | kind: link | "
                                "location: https://a.example/ | status: read\n");
  auto [status, body] =
      Call("POST", "discovery/topics/billing/materials",
           R"({"kind": " Database ", "name": "Claims", "location": "CLAIMS_DB_URL",
               "by": "ann", "date": "2024-05-06"})");
  ASSERT_EQ(status, 201) << body;
  EXPECT_EQ(nlohmann::json::parse(body)["id"], "S-BIL-8");
  EXPECT_NE(fsutil::ReadFile(materials).value().find(
                "- [S-BIL-8] Claims | kind: database | location: CLAIMS_DB_URL | feeds: system | "
                "status: not-read | by: ann | date: 2024-05-06\n"),
            std::string::npos);
  struct Case {
    std::string body, error;
  } cases[] = {
      {R"({"kind": "database", "name": "C", "location": "postgres://u:p@h/db", "by": "a", "date": "2024-05-06"})",
       "Name the environment variable that holds the address."},
      {R"({"kind": "file", "name": "C", "by": "a", "date": "2024-05-06"})",
       "a file is attached with POST discovery/topics/:id/materials/upload"},
      {R"({"kind": "link", "name": "C", "location": "https://u@h/", "by": "a", "date": "2024-05-06"})",
       "a link's location is an http or https URL with no user name or password"},
      {R"({"kind": "link", "name": "C", "location": "https://h/", "feeds": ["x"], "by": "a", "date": "2024-05-06"})",
       "feeds name research, concepts, landscape, system"},
      {R"({"kind": "codebase", "name": "C", "location": "src/app", "by": "a", "date": "2024-05-06"})",
       "a code base's location is an absolute folder path"},
  };
  for (const Case& c : cases) {
    auto [s, b] = Call("POST", "discovery/topics/billing/materials", c.body);
    EXPECT_EQ(s, 400) << c.body;
    EXPECT_EQ(ErrorOf(b), c.error);
  }
  EXPECT_EQ(journal_.size(), 1u);
}

TEST_F(WriteRoutes, MaterialStatusIsPlacedAfterTheLocationAndKeepsCR) {
  Write("discovery/billing/topic.md", kTopic);
  std::string materials = Write("discovery/billing/materials.md",
                                "## Materials\r\n\r\n- [S-BIL-1] Spec | kind: link | location: "
                                "https://a.example/ | note: x\r\n");
  auto [status, body] =
      Call("PATCH", "discovery/topics/billing/materials/S-BIL-1", R"({"status": "read"})");
  ASSERT_EQ(status, 200) << body;
  EXPECT_EQ(nlohmann::json::parse(body)["status"], "read");
  EXPECT_EQ(fsutil::ReadFile(materials).value(),
            "## Materials\r\n\r\n- [S-BIL-1] Spec | kind: link | location: https://a.example/ | "
            "status: read | note: x\r\n");
  EXPECT_EQ(Call("PATCH", "discovery/topics/billing/materials/S-BIL-9", R"({"status": "read"})")
                .first,
            404);
  EXPECT_EQ(ErrorOf(Call("PATCH", "discovery/topics/billing/materials/S-BIL-1",
                         R"({"status": "Read"})")
                        .second),
            "status must be one of not-read, read, unreachable");
}

TEST(WriteRules, DecodeBodyMatchesNamesIgnoringCaseAndTheLastRepeatWins) {
  std::optional<std::string> a, b;
  ASSERT_TRUE(decodeBody(R"({"A": "1", "a": "2", "b": null, "c": 5})", "{a}",
                         {{"a", &a}, {"b", &b}})
                  .ok());
  EXPECT_EQ(a, "2");
  EXPECT_FALSE(b.has_value());
  EXPECT_FALSE(decodeBody("[1]", "{a}", {{"a", &a}}).ok());
}

TEST(WriteRules, RecordTextAnswererAndDays) {
  EXPECT_EQ(recordText("note", "a | b\r\nc").value(), "a / b c");
  auto secret = recordText("note", "key AKIAABCDEFGHIJKLMNOP");
  ASSERT_FALSE(secret.ok());
  EXPECT_EQ(secret.error().message(), "note looks like it holds a secret; secrets are not recorded");
  auto blank = answerer("   ", "2024-01-02");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message(), "by is required: the name or role of the person answering");
  for (const char* bad : {"2024-02-30", "2024-2-3", "", "2023-02-29", "2024-13-01"}) {
    auto r = checkDay("date", bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "date must be a day, YYYY-MM-DD");
  }
  EXPECT_TRUE(checkDay("date", "2024-02-29").ok());
}

}  // namespace
}  // namespace vexa::companion::specify
