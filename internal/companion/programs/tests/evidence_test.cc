// Evidence records over in-memory requests: vendor attestations with their documents, findings
// through their steps, who acts in which role, record folders and their bounds, and damaged
// files. Programs, roles and members are made with the API's own routes and a fixed clock.
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/base/hash.h"
#include "internal/base/timefmt.h"
#include "internal/base/uuid.h"
#include "internal/companion/programs/evidence.h"
#include "internal/companion/programs/tests/serve_request.h"
#include "internal/companion/programs/programs.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::programs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kPDF("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n%%EOF\n");
const std::string kPNG("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01", 20);
const std::string kJPEG("\xff\xd8\xff\xe0\0\x10JFIF\0\x01", 12);

class Evidence : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/programs-evidence-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ + "/home");
    fs::create_directories(dir_ + "/prog");
    fs::create_directories(dir_ + "/shop/vexa-context");
    std::ofstream(dir_ + "/shop/pom.xml")
        << "<project><groupId>com.example</groupId><artifactId>shop</artifactId></project>";
    now_ = *ParseRFC3339("2026-03-01T10:00:00Z");
    Options o;
    o.ConsoleHome = dir_ + "/home";
    o.Login = [this] { return login_; };
    o.Now = [this] { return now_; };
    o.Systems = [this](const Context&) -> Result<std::vector<System>> {
      return std::vector<System>{{"s1", "Shop", dir_ + "/shop"}};
    };
    api_ = std::make_unique<API>(New(o));

    ASSERT_EQ(Call("POST", "/v1/programs", json{{"folder", dir_ + "/prog"}, {"name", "Payments"}}.dump()).status, 201);
    Reply added = Call("POST", "/v1/programs/payments/members", json{{"system", "s1"}}.dump());
    ASSERT_EQ(added.status, 201) << added.body.dump();
    system_ = *systemIDOf(dir_ + "/shop");
    json roles{{"roles",
                {{{"id", "owner"}, {"title", "Program owner"}, {"holder", {{"login", "ana"}, {"name", "Ana"}}},
                  {"from", "2026-03-01"}},
                 {{"id", "security"}, {"title", "Security lead"}, {"holder", {{"login", "bob"}, {"name", "Bob"}}},
                  {"delegate", {{"login", "carol"}, {"name", "Carol"}}}, {"from", "2026-03-01"}}}}};
    Reply set = Call("PUT", "/v1/roles/payments", roles.dump());
    ASSERT_EQ(set.status, 200) << set.body.dump();
  }
  void TearDown() override {
    before_record_write = nullptr;
    record_random = RandomBytes;
    fs::remove_all(dir_);
  }

  struct Reply {
    int status;
    json body;
    std::string raw;
    httpx::Header header;
  };
  Reply Call(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& query = "") {
    httpx::Recorder w;
    ServeRequest(*api_, w, method, path, body, query);
    return {w.status(), json::parse(w.body(), nullptr, false), w.body(), w.header()};
  }

  json Control(const std::string& control = "AC-1") { return json{{"system", system_}, {"control", control}}; }
  json Attestation(const std::string& expires, const std::string& name, const std::string& bytes,
                   json controls = nullptr) {
    if (controls.is_null()) controls = json::array({Control()});
    return json{{"vendor", "Acme Hosting"}, {"covers", "hosting"}, {"controls", controls}, {"expires", expires},
                {"document", {{"name", name}, {"content", EncodeBase64(bytes)}}}};
  }
  Reply Receive(const json& body) { return Call("POST", "/v1/attestations/payments", body.dump()); }
  Reply Open(const std::string& due, const std::string& owner = "security") {
    return Call("POST", "/v1/findings/payments",
                json{{"control", Control()}, {"what", "TLS 1.0 still enabled"}, {"source", {{"kind", "hand"}}},
                     {"owner", owner}, {"due", due}}
                    .dump());
  }
  std::string Path(const std::string& id, const std::string& step = "") {
    return "/v1/findings/payments/" + id + (step.empty() ? "" : "/" + step);
  }
  void Days(int n) { now_ += std::chrono::hours(24 * n); }
  // Activates and retires the program; the member leaves first, as retiring asks.
  void Retire() {
    login_ = "ana";
    ASSERT_EQ(Call("POST", "/v1/programs/payments/members/shop/decommission").status, 200);
    ASSERT_EQ(Call("POST", "/v1/programs/payments/activate").status, 200);
    Reply r = Call("POST", "/v1/programs/payments/retire");
    ASSERT_EQ(r.status, 200) << r.body.dump();
  }

  std::string dir_;
  std::string login_ = "bob";
  std::string system_;
  Time now_;
  std::unique_ptr<API> api_;
};

TEST_F(Evidence, Finding_OpenStartedByDelegateClosedWithVerdict_ThreeStampedEvents) {
  Reply opened = Open("2026-03-10");
  ASSERT_EQ(opened.status, 201) << opened.body.dump();
  const std::string id = opened.body["id"];
  EXPECT_TRUE(IsRecordID(kFindings, id));
  EXPECT_EQ(opened.body["state"], "open");
  EXPECT_EQ(opened.body["owner"], (json{{"role", "security"}, {"title", "Security lead"},
                                        {"holder", {{"login", "bob"}, {"name", "Bob"}}}}));
  EXPECT_EQ(opened.body["opened"], (json{{"by", "bob"}, {"at", "2026-03-01T10:00:00Z"}, {"role", "security"}, {"as", "holder"}}));
  EXPECT_EQ(opened.body["opened"]["as"], "holder");
  EXPECT_EQ(opened.body["idea"], nullptr);
  EXPECT_EQ(opened.body["closing"], nullptr);

  login_ = "carol";
  Reply started = Call("POST", Path(id, "start"), R"({"note":"on it"})");
  ASSERT_EQ(started.status, 200) << started.body.dump();
  EXPECT_EQ(started.body["state"], "in-progress");
  EXPECT_EQ(started.body["history"][1], (json{{"event", "started"}, {"by", "carol"}, {"at", "2026-03-01T10:00:00Z"},
                                              {"role", "security"}, {"as", "delegate"},
                                              {"for", {{"login", "bob"}, {"name", "Bob"}}}, {"note", "on it"}}));
  EXPECT_EQ(Call("POST", Path(id, "start"), "{}").body["kind"], "already-started");

  login_ = "bob";
  Reply closed = Call("POST", Path(id, "close"),
                      json{{"evidence", {{"kind", "verdict"}, {"verdict", "vd-42"}, {"summary", "TLS 1.0 is off"}}}}.dump());
  ASSERT_EQ(closed.status, 200) << closed.body.dump();
  EXPECT_EQ(closed.body["state"], "closed");
  EXPECT_EQ(closed.body["closing"], (json{{"kind", "verdict"}, {"verdict", "vd-42"}, {"summary", "TLS 1.0 is off"}}));
  EXPECT_EQ(closed.body["closed"]["as"], "holder");

  std::string yaml = *fsutil::ReadFile(dir_ + "/prog/findings/" + id + ".yaml");
  EXPECT_EQ(yaml.find("id: " + id + "\ncontrol:\n  system: " + system_ + "\n  control: AC-1\n"), 0u) << yaml;
  EXPECT_NE(yaml.find("  - event: opened\n    by: bob\n    at: \"2026-03-01T10:00:00Z\"\n    role: security\n    as: holder\n"),
            std::string::npos)
      << yaml;
  EXPECT_NE(yaml.find("  - event: started\n    by: carol\n    at: \"2026-03-01T10:00:00Z\"\n    role: security\n"
                      "    as: delegate\n    for:\n      login: bob\n      name: Bob\n    note: on it\n"),
            std::string::npos)
      << yaml;
  EXPECT_NE(yaml.find("  - event: closed\n    by: bob\n    at: \"2026-03-01T10:00:00Z\"\n    role: security\n    as: holder\n"
                      "    evidence:\n      kind: verdict\n      verdict: vd-42\n      summary: TLS 1.0 is off\n"),
            std::string::npos)
      << yaml;

  for (auto [method, step, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"POST", "start", "{}"}, {"PUT", "idea", R"({"idea":"checkout-v2"})"}, {"PUT", "assign", R"({"due":"2026-04-01"})"}}) {
    login_ = "ana";
    Reply again = Call(method, Path(id, step), body);
    EXPECT_EQ(again.status, 409) << step;
    EXPECT_EQ(again.body["kind"], "closed") << step;
    EXPECT_EQ(again.body["remedy"], "open a new finding") << step;
  }
}

TEST_F(Evidence, Finding_DueYesterdayIsOverdueUntilClosed) {
  EXPECT_EQ(Open("2026-02-28").body["error"], "due 2026-02-28 is before today");
  Reply opened = Open("2026-03-01");
  ASSERT_EQ(opened.status, 201) << opened.body.dump();
  const std::string id = opened.body["id"];
  EXPECT_EQ(opened.body["overdue"], false);
  Days(1);
  EXPECT_EQ(Call("GET", Path(id)).body["overdue"], true);
  Reply listed = Call("GET", "/v1/findings/payments", "", "state=open");
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body["asOf"], "2026-03-02");
  EXPECT_EQ(listed.body["findings"][0]["overdue"], true);
  EXPECT_EQ(listed.body["viewer"], (json{{"login", "bob"}, {"name", "bob"}}));
  ASSERT_EQ(Call("POST", Path(id, "start"), "{}").status, 200);
  EXPECT_EQ(Call("GET", Path(id)).body["overdue"], true);
  Reply closed = Call("POST", Path(id, "close"),
                      json{{"evidence", {{"kind", "verdict"}, {"verdict", "vd-1"}, {"summary", "fixed"}}}}.dump());
  ASSERT_EQ(closed.status, 200) << closed.body.dump();
  EXPECT_EQ(closed.body["overdue"], false);
  EXPECT_EQ(Call("GET", "/v1/findings/payments", "", "state=open").body["findings"], json::array());
  EXPECT_EQ(Call("GET", "/v1/findings/payments", "", "state=closed").body["findings"].size(), 1u);
  EXPECT_EQ(Call("GET", "/v1/findings/payments", "", "state=in-progress").body["error"],
            "state is open or closed, not \"in-progress\"");
}

TEST_F(Evidence, Finding_AfterFifteenEventsOnlyACloseIsAccepted) {
  const std::string id = Open("2026-03-10").body["id"];
  ASSERT_EQ(Call("POST", Path(id, "start"), "{}").status, 200);
  for (int i = 0; i < 13; ++i) {
    ASSERT_EQ(Call("PUT", Path(id, "idea"), json{{"idea", "idea-" + std::to_string(i)}}.dump()).status, 200) << i;
  }
  EXPECT_EQ(Call("GET", Path(id)).body["idea"], "idea-12");
  login_ = "ana";
  for (auto [method, step, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"PUT", "idea", R"({"idea":"one-more"})"}, {"PUT", "assign", R"({"due":"2026-04-01"})"}}) {
    Reply refused = Call(method, Path(id, step), body);
    EXPECT_EQ(refused.status, 409) << step;
    EXPECT_EQ(refused.body["error"],
              "finding '" + id + "' has taken 15 steps; the last of its 16 is kept for closing it")
        << step;
  }
  login_ = "bob";
  Reply closed = Call("POST", Path(id, "close"),
                      json{{"evidence", {{"kind", "verdict"}, {"verdict", "vd-1"}, {"summary", "done"}}}}.dump());
  ASSERT_EQ(closed.status, 200) << closed.body.dump();
  EXPECT_EQ(closed.body["history"].size(), 16u);
  // A file of sixteen steps is still one a reader accepts.
  EXPECT_EQ(Call("GET", "/v1/findings/payments").body["damaged"], json::array());
}

TEST_F(Evidence, Finding_ReassignAndCloseRules) {
  const std::string id = Open("2026-03-10").body["id"];
  Reply notOwner = Call("PUT", Path(id, "assign"), R"({"due":"2026-03-20"})");
  EXPECT_EQ(notOwner.status, 403);
  EXPECT_EQ(notOwner.body["error"], "bob is not the holder or delegate of the role owner, so cannot reassign a finding");
  login_ = "ana";
  EXPECT_EQ(Call("PUT", Path(id, "assign"), "{}").body["error"], "a reassignment names an owner role, a due date or both");
  EXPECT_EQ(Call("PUT", Path(id, "assign"), R"({"owner":"legal"})").body["error"], "owner \"legal\" is not a role of the program");
  Reply due = Call("PUT", Path(id, "assign"), R"({"due":"2026-03-20","note":"later"})");
  ASSERT_EQ(due.status, 200) << due.body.dump();
  EXPECT_EQ(due.body["due"], "2026-03-20");
  EXPECT_EQ(due.body["owner"]["role"], "security");
  Reply owner = Call("PUT", Path(id, "assign"), R"({"owner":"owner"})");
  EXPECT_EQ(owner.body["due"], "2026-03-20");
  EXPECT_EQ(owner.body["owner"]["role"], "owner");

  for (const char* bad : {R"({"evidence":{"kind":"verdict","verdict":"vd-1"}})",
                          R"({"evidence":{"kind":"document","verdict":"vd-1","summary":"x","document":{"name":"a.pdf","content":"JVBERi0="}}})",
                          R"({"evidence":{"kind":"verdict","verdict":"vd-1","summary":"x","document":{"name":"a.pdf","content":"JVBERi0="}}})"}) {
    EXPECT_EQ(Call("POST", Path(id, "close"), bad).body["error"],
              "evidence is a verdict, with its id and what it showed, or a document")
        << bad;
  }
  EXPECT_EQ(Call("POST", Path(id, "start")).body["kind"], "invalid");
  EXPECT_EQ(Call("GET", Path(id, "document")).body["error"], "finding '" + id + "' was not closed with a document");
  EXPECT_EQ(Call("GET", Path("fd-0123")).body["error"], "no finding 'fd-0123'");
  EXPECT_EQ(Call("GET", Path("fd-0123456789ABCDEF")).body["kind"], "no-finding");
  EXPECT_EQ(Call("GET", Path("fd-0123456789abcdef")).body["error"], "no record 'fd-0123456789abcdef'");
}

TEST_F(Evidence, Finding_RetiredProgramStillReassignsAndCloses) {
  const std::string id = Open("2026-03-10").body["id"];
  Retire();
  EXPECT_EQ(Open("2026-03-10").body["kind"], "retired");
  login_ = "bob";
  EXPECT_EQ(Call("POST", Path(id, "start"), "{}").body["kind"], "retired");
  EXPECT_EQ(Call("PUT", Path(id, "idea"), R"({"idea":"x"})").body["kind"], "retired");
  login_ = "ana";
  EXPECT_EQ(Call("PUT", Path(id, "assign"), R"({"due":"2026-03-11"})").status, 200);
  login_ = "carol";
  Reply closed = Call("POST", Path(id, "close"),
                      json{{"evidence", {{"kind", "verdict"}, {"verdict", "vd-1"}, {"summary", "done"}}}}.dump());
  EXPECT_EQ(closed.status, 200) << closed.body.dump();
  EXPECT_EQ(closed.body["closed"]["for"]["login"], "bob");
}

TEST_F(Evidence, Finding_ClosedWithDocument_FailedRecordWriteLeavesNoDocument) {
  const std::string id = Open("2026-03-10").body["id"];
  json close{{"evidence", {{"kind", "document"}, {"document", {{"name", "Pen test (final).pdf"}, {"content", EncodeBase64(kPDF)}}}}}};
  before_record_write = [](const std::string&) -> Result<void> { return Error("disk full"); };
  Reply failed = Call("POST", Path(id, "close"), close.dump());
  EXPECT_EQ(failed.status, 500);
  EXPECT_FALSE(fs::exists(dir_ + "/prog/findings/" + id + ".pdf"));
  before_record_write = nullptr;

  Reply closed = Call("POST", Path(id, "close"), close.dump());
  ASSERT_EQ(closed.status, 200) << closed.body.dump();
  EXPECT_EQ(closed.body["closing"]["document"]["file"], id + ".pdf");
  Reply got = Call("GET", Path(id, "document"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.raw, kPDF);
  EXPECT_EQ(got.header.Get("Content-Disposition"), "attachment; filename=\"Pen test (final).pdf\"");
}

TEST_F(Evidence, Attestation_StatusMovesFromInDateToExpiringToExpired) {
  Reply got = Receive(Attestation("2026-04-01", "report.pdf", kPDF));  // 31 days after today
  ASSERT_EQ(got.status, 201) << got.body.dump();
  EXPECT_EQ(got.body["status"], "in-date");
  EXPECT_EQ(got.body["received"], "2026-03-01");
  EXPECT_EQ(got.body["receivedBy"], (json{{"by", "bob"}, {"at", "2026-03-01T10:00:00Z"}}));
  for (auto [asOf, status] : std::vector<std::pair<std::string, std::string>>{
           {"2026-03-01", "in-date"}, {"2026-03-02", "expiring"}, {"2026-03-31", "expiring"}, {"2026-04-01", "expired"}}) {
    Reply listed = Call("GET", "/v1/attestations/payments", "", "asOf=" + asOf);
    ASSERT_EQ(listed.status, 200) << listed.body.dump();
    EXPECT_EQ(listed.body["attestations"][0]["status"], status) << asOf;
  }
  Reply before = Call("GET", "/v1/attestations/payments", "", "asOf=2026-02-28");
  EXPECT_EQ(before.body["attestations"], json::array());
  EXPECT_EQ(before.body["controls"], json::array());
  EXPECT_EQ(Call("GET", "/v1/attestations/payments", "", "asOf=2026-2-28").body["error"],
            "asOf is not a date written YYYY-MM-DD");
  EXPECT_EQ(Receive(Attestation("2026-03-01", "report.pdf", kPDF)).body["error"],
            "expires 2026-03-01 is not after today, the day it is received");
}

TEST_F(Evidence, Attestation_ControlShowsTheInDateOneOverAnExpiredOne) {
  ASSERT_EQ(Receive(Attestation("2026-03-05", "old.pdf", kPDF)).status, 201);
  ASSERT_EQ(Receive(Attestation("2026-03-03", "older.png", kPNG, json::array({Control("AC-2")}))).status, 201);
  Days(3);
  Reply fresh = Receive(Attestation("2026-09-01", "new.pdf", kPDF, json::array({Control(), Control("AC-3")})));
  ASSERT_EQ(fresh.status, 201) << fresh.body.dump();
  Days(10);
  Reply listed = Call("GET", "/v1/attestations/payments");
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.body["controls"].size(), 3u) << listed.body.dump();
  EXPECT_EQ(listed.body["controls"][0], (json{{"system", system_}, {"control", "AC-1"}, {"evidence", "attestation"},
                                              {"attestation", fresh.body["id"]}, {"expires", "2026-09-01"}}));
  EXPECT_EQ(listed.body["controls"][1]["evidence"], "none");
  EXPECT_EQ(listed.body["controls"][1]["control"], "AC-2");
  EXPECT_EQ(listed.body["controls"][2]["control"], "AC-3");
  // Listed by expiry.
  EXPECT_EQ(listed.body["attestations"][0]["expires"], "2026-03-03");
  EXPECT_EQ(listed.body["attestations"][2]["expires"], "2026-09-01");
}

TEST_F(Evidence, Attestation_JPEGStoredUnderTheRecordIdAndDamageIsRefused) {
  Reply got = Receive(Attestation("2026-05-01", "PHOTO.JPEG", kJPEG));
  ASSERT_EQ(got.status, 201) << got.body.dump();
  const std::string id = got.body["id"];
  EXPECT_EQ(got.body["document"], (json{{"name", "PHOTO.JPEG"}, {"type", "image/jpeg"}, {"file", id + ".jpg"},
                                        {"bytes", kJPEG.size()}, {"sha256", Sha256Hex(kJPEG)}}));
  const std::string stored = dir_ + "/prog/attestations/" + id + ".jpg";
  EXPECT_EQ(*fsutil::ReadFile(stored), kJPEG);

  Reply down = Call("GET", "/v1/attestations/payments/" + id + "/document");
  EXPECT_EQ(down.status, 200);
  EXPECT_EQ(down.raw, kJPEG);
  EXPECT_EQ(down.header.Get("Content-Type"), "image/jpeg");
  EXPECT_EQ(down.header.Get("Content-Disposition"), "attachment; filename=PHOTO.JPEG");
  EXPECT_EQ(down.header.Get("X-Content-Type-Options"), "nosniff");

  std::string changed = kJPEG;
  changed[5] ^= 1;
  std::ofstream(stored, std::ios::trunc | std::ios::binary) << changed;
  Reply damagedDown = Call("GET", "/v1/attestations/payments/" + id + "/document");
  EXPECT_EQ(damagedDown.status, 409);
  EXPECT_EQ(damagedDown.body["kind"], "damaged");
  EXPECT_EQ(damagedDown.body["error"], stored + " cannot be read: it is not the document received: its size or hash differs");
  fs::remove(stored);
  EXPECT_EQ(Call("GET", "/v1/attestations/payments/" + id + "/document").body["kind"], "damaged");
  // The record itself still lists.
  EXPECT_EQ(Call("GET", "/v1/attestations/payments").body["attestations"].size(), 1u);
  EXPECT_EQ(Call("GET", "/v1/attestations/payments/at-0123456789ABCDEF/document").body["error"],
            "no attestation 'at-0123456789ABCDEF'");
}

TEST_F(Evidence, Attestation_Base64SplitOverLinesIsAcceptedAndASpaceIsNot) {
  std::string content = EncodeBase64(kPDF);
  json body = Attestation("2026-05-01", "report.pdf", kPDF);
  body["document"]["content"] = content.substr(0, 8) + "\r\n" + content.substr(8);
  EXPECT_EQ(Receive(body).status, 201);
  body["document"]["content"] = content.substr(0, 8) + " " + content.substr(8);
  Reply spaced = Receive(body);
  EXPECT_EQ(spaced.status, 400);
  EXPECT_EQ(spaced.body, (json{{"error", "document.content is not a file in base64"}, {"kind", "invalid"}}));
}

TEST_F(Evidence, Attestation_BodyChecksInOrder) {
  struct Case {
    std::function<void(json&)> edit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[](json& b) { b["vendor"] = ""; }, "vendor needs the vendor's name"},
      {[](json& b) { b["vendor"] = "a\nb"; }, "vendor holds a control character"},
      {[](json& b) { b["controls"] = json::array(); }, "controls names from 1 to 32 controls"},
      {[&](json& b) {
         json again = Control();
         again["title"] = "again";
         b["controls"] = json::array({Control(), again});
       },
       "controls names AC-1 twice"},
      {[](json& b) { b["controls"][0]["system"] = "sys-1"; }, "controls.system is not a system id"},
      {[](json& b) { b["controls"][0]["control"] = ""; }, "controls.control is not a control id"},
      {[](json& b) { b["expires"] = "2026-02-30"; }, "expires is not a date written YYYY-MM-DD"},
      {[](json& b) { b.erase("document"); }, "document.name \"\" is not a file name"},
      {[](json& b) { b["extra"] = 1; }, ""},
  };
  for (const Case& c : cases) {
    json body = Attestation("2026-05-01", "report.pdf", kPDF);
    c.edit(body);
    Reply r = Receive(body);
    EXPECT_EQ(r.status, 400) << body.dump();
    if (!c.error.empty()) {
      EXPECT_EQ(r.body["error"], c.error);
    }
  }
  json elsewhere = Control();
  elsewhere["system"] = "sys-" + std::string(32, 'a');
  json outsider = Attestation("2026-05-01", "report.pdf", kPDF, json::array({elsewhere}));
  EXPECT_EQ(Receive(outsider).body["kind"], "not-a-member");
  login_ = "mallory";
  Reply nobody = Receive(outsider);
  EXPECT_EQ(nobody.status, 403);
  EXPECT_EQ(nobody.body["error"], "mallory holds none of the program's roles and is no delegate of one, so cannot receive an attestation");
  EXPECT_FALSE(fs::exists(dir_ + "/prog/attestations"));
}

TEST_F(Evidence, Documents_DecodeRefusalsInOrder) {
  const std::string big(8388608, '\0');
  std::string bigPDF = "%PDF-" + big.substr(5);
  struct Case {
    std::string name, content, kind, error;
  };
  const std::vector<Case> cases = {
      {" report.pdf", EncodeBase64(kPDF), "invalid", "document.name \" report.pdf\" is not a file name"},
      {"a/b.pdf", EncodeBase64(kPDF), "invalid", "document.name \"a/b.pdf\" is not a file name"},
      {std::string(96, 'a') + ".pdf", EncodeBase64(kPDF), "", ""},
      {std::string(97, 'a') + ".pdf", EncodeBase64(kPDF), "invalid", "document.name \"" + std::string(97, 'a') + ".pdf\" is not a file name"},
      {"report", EncodeBase64(kPDF), "document-unsupported", "report is not a PDF, PNG or JPEG"},
      {"report.", EncodeBase64(kPDF), "document-unsupported", "report. is not a PDF, PNG or JPEG"},
      {"report.gif", EncodeBase64(kPDF), "document-unsupported", "report.gif is not a PDF, PNG or JPEG"},
      {"report.pdf", "", "invalid", "document.content is not a file in base64"},
      {"report.pdf", "JVBERi0", "invalid", "document.content is not a file in base64"},
      {"report.pdf", "JVBER!0=", "invalid", "document.content is not a file in base64"},
      {"scan.pdf", EncodeBase64(kPNG), "document-unsupported", "scan.pdf is not the application/pdf its name says"},
      {"big.pdf", EncodeBase64(bigPDF), "", ""},
      {"big.pdf", EncodeBase64(bigPDF + "x"), "document-too-large", "big.pdf is larger than 8388608 bytes"},
  };
  for (const Case& c : cases) {
    auto got = decodeDocument({c.name, c.content}, "at-0123456789abcdef");
    if (c.kind.empty()) {
      EXPECT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.name;
    const Refusal* f = RefusalOf(got.error());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Kind, c.kind) << c.name;
    EXPECT_EQ(f->Msg, c.error) << c.name;
  }
  EXPECT_EQ(maxDocumentBody, (kMaxDocument + 2) / 3 * 4 + 65536);
}

TEST_F(Evidence, Records_BoundNamesAndDamagedFilesInListings) {
  api_->impl().recordBound = 2;
  const std::string a = Open("2026-03-10").body["id"];
  const std::string b = Open("2026-03-09").body["id"];
  // Names that are no record ids are passed over and not counted.
  for (const char* stray : {"fd-0123.yaml", "fd-0123456789abcdef.yml", "notes.txt"}) {
    std::ofstream(dir_ + "/prog/findings/" + stray) << "x";
  }
  Reply listed = Call("GET", "/v1/findings/payments");
  ASSERT_EQ(listed.status, 200) << listed.body.dump();
  EXPECT_EQ(listed.body["findings"][0]["id"], b);  // due first
  Reply full = Open("2026-03-10");
  EXPECT_EQ(full.body["kind"], "too-many-records");
  EXPECT_EQ(full.body["error"], "program 'payments' holds 2 findings, the most a folder is read for");

  // A third file makes the folder too large to read.
  fs::copy_file(dir_ + "/prog/findings/" + a + ".yaml", dir_ + "/prog/findings/fd-ffffffffffffffff.yaml");
  Reply over = Call("GET", "/v1/findings/payments");
  EXPECT_EQ(over.status, 409);
  EXPECT_EQ(over.body["error"], dir_ + "/prog/findings cannot be read: it holds more than 2 records");
  api_->impl().recordBound = 0;
  // That copy says another id; a second "started" is not a step a finding takes.
  std::string text = *fsutil::ReadFile(dir_ + "/prog/findings/" + b + ".yaml");
  std::string step = text.substr(text.find("  - event: opened"));
  std::string started = step;
  started.replace(started.find("opened"), 6, "started");
  std::ofstream(dir_ + "/prog/findings/" + b + ".yaml", std::ios::trunc) << text << started << started;
  Reply damaged = Call("GET", "/v1/findings/payments");
  ASSERT_EQ(damaged.status, 200) << damaged.body.dump();
  EXPECT_EQ(damaged.body["findings"].size(), 1u);
  ASSERT_EQ(damaged.body["damaged"].size(), 2u);
  EXPECT_EQ(damaged.body["damaged"][0]["id"], b);
  EXPECT_EQ(damaged.body["damaged"][0]["problem"], dir_ + "/prog/findings/" + b +
                                                       ".yaml cannot be read: its history's step 3 (\"started\") is not one a finding takes there");
  EXPECT_EQ(damaged.body["damaged"][1]["problem"],
            dir_ + "/prog/findings/fd-ffffffffffffffff.yaml cannot be read: it says id \"" + a + "\"");
  EXPECT_EQ(Call("POST", Path(b, "start"), "{}").body["kind"], "damaged");
}

TEST_F(Evidence, Changes_NoProgramBeforeNoLoginAndNotFoundRoutes) {
  login_ = "";
  json open{{"control", Control()}, {"what", "x"}, {"source", {{"kind", "review"}, {"ref", "rv-1"}}},
            {"owner", "security"}, {"due", "2026-03-10"}};
  const std::vector<std::tuple<std::string, std::string, std::string>> changes = {
      {"POST", "/v1/findings/%s", open.dump()},
      {"POST", "/v1/attestations/%s", Attestation("2026-05-01", "a.pdf", kPDF).dump()},
      {"POST", "/v1/findings/%s/fd-0123456789abcdef/start", "{}"},
      {"PUT", "/v1/findings/%s/fd-0123456789abcdef/assign", R"({"due":"2026-03-10"})"},
  };
  for (const auto& [method, form, body] : changes) {
    Reply none = Call(method, Sprintf(form, "payments"), body);
    EXPECT_EQ(none.status, 409) << form;
    EXPECT_EQ(none.body["kind"], "no-login") << form;
    Reply unknown = Call(method, Sprintf(form, "other"), body);
    EXPECT_EQ(unknown.status, 404) << form;
    EXPECT_EQ(unknown.body["error"], "no program 'other'") << form;
  }
  EXPECT_EQ(Call("GET", "/v1/findings/payments").body["viewer"], nullptr);
  for (const char* path : {"/v1/findings", "/v1/attestations/", "/v1/attestations/payments/x", "/v1/holds/payments/x"}) {
    EXPECT_EQ(Call("GET", path).body, (json{{"error", "not found"}, {"kind", "not-found"}})) << path;
  }
  EXPECT_EQ(Call("DELETE", "/v1/findings/payments").body["kind"], "not-found");
}

TEST_F(Evidence, Records_TooLargeIsRefusedAndTheFileKept) {
  const std::string id = Open("2026-03-10").body["id"];
  const std::string file = dir_ + "/prog/findings/" + id + ".yaml";
  std::string before = *fsutil::ReadFile(file);
  // Pad the stored text to just under the read limit with a long description.
  std::string text = before;
  size_t what = text.find("what: ") + 6;
  text.insert(what, std::string(131072 - 100 - text.size(), 'w'));
  std::ofstream(file, std::ios::trunc) << text;
  login_ = "ana";
  Reply big = Call("PUT", Path(id, "assign"), R"({"due":"2026-03-20","note":")" + std::string(200, 'n') + "\"}");
  EXPECT_EQ(big.status, 409) << big.body.dump();
  EXPECT_EQ(big.body["kind"], "too-large");
  EXPECT_EQ(*fsutil::ReadFile(file), text);
}

TEST_F(Evidence, Attestation_HandEditedRecordsAreDamagedAndLinkedFoldersRefused) {
  const std::string a = Receive(Attestation("2026-05-01", "a.pdf", kPDF)).body["id"];
  const std::string b = Receive(Attestation("2026-05-02", "b.png", kPNG)).body["id"];
  const std::string fileA = dir_ + "/prog/attestations/" + a + ".yaml";
  std::string text = *fsutil::ReadFile(fileA);
  std::ofstream(fileA, std::ios::trunc) << "id: at-0000000000000000\n" << text.substr(text.find('\n') + 1);
  const std::string fileB = dir_ + "/prog/attestations/" + b + ".yaml";
  std::ofstream(fileB, std::ios::app) << "signedBy: mallory\n";
  Reply listed = Call("GET", "/v1/attestations/payments");
  ASSERT_EQ(listed.status, 200) << listed.body.dump();
  EXPECT_EQ(listed.body["attestations"], json::array());
  ASSERT_EQ(listed.body["damaged"].size(), 2u);
  std::map<std::string, std::string> problems;
  for (const json& d : listed.body["damaged"]) problems[d["id"]] = d["problem"];
  EXPECT_EQ(problems[a], fileA + " cannot be read: it says id \"at-0000000000000000\"");
  EXPECT_EQ(problems[b], fileB + " cannot be read: yaml: unmarshal errors:\n  line 18: field signedBy not found in type attestationFile");
  EXPECT_EQ(Call("GET", "/v1/attestations/payments/" + a + "/document").body["kind"], "damaged");

  fs::rename(dir_ + "/prog/attestations", dir_ + "/elsewhere");
  fs::create_directory_symlink(dir_ + "/elsewhere", dir_ + "/prog/attestations");
  EXPECT_EQ(Call("GET", "/v1/attestations/payments").body["kind"], "linked-file");
  EXPECT_EQ(Receive(Attestation("2026-05-01", "a.pdf", kPDF)).body["kind"], "linked-file");
}

TEST_F(Evidence, Finding_RoleLeftTheSetup_OwnerClosesIt) {
  const std::string id = Open("2026-03-10").body["id"];
  login_ = "ana";
  json roles{{"roles", {{{"id", "owner"}, {"title", "Program owner"}, {"holder", {{"login", "ana"}, {"name", "Ana"}}},
                         {"from", "2026-03-01"}}}}};
  ASSERT_EQ(Call("PUT", "/v1/roles/payments", roles.dump()).status, 200);
  json close{{"evidence", {{"kind", "verdict"}, {"verdict", "vd-1"}, {"summary", "done"}}}};
  login_ = "bob";
  Reply refused = Call("POST", Path(id, "close"), close.dump());
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["error"], "bob is not the holder or delegate of the role owner, so cannot close the finding");
  login_ = "ana";
  Reply closed = Call("POST", Path(id, "close"), close.dump());
  ASSERT_EQ(closed.status, 200) << closed.body.dump();
  EXPECT_EQ(closed.body["closed"]["role"], "owner");
  EXPECT_EQ(closed.body["owner"]["title"], "");
}

TEST_F(Evidence, Records_AnIdWhoseFilesExistIsDrawnAgain) {
  // Every draw gives the same bytes until the third, so the first receipt takes that id and the
  // second must pass over it, also when only the document of that id is left.
  int draws = 0;
  record_random = [&](size_t n) -> Result<std::string> {
    ++draws;
    return std::string(n, draws % 3 == 0 ? '\x02' : '\x01');
  };
  Reply first = Receive(Attestation("2026-05-01", "a.pdf", kPDF));
  ASSERT_EQ(first.status, 201) << first.body.dump();
  EXPECT_EQ(first.body["id"], "at-0101010101010101");
  Reply second = Receive(Attestation("2026-05-01", "b.pdf", kPDF));
  ASSERT_EQ(second.status, 201) << second.body.dump();
  EXPECT_EQ(second.body["id"], "at-0202020202020202");
  EXPECT_NE(fsutil::ReadFile(dir_ + "/prog/attestations/at-0101010101010101.yaml")->find("name: a.pdf"), std::string::npos);

  fs::remove(dir_ + "/prog/attestations/at-0101010101010101.yaml");
  draws = 0;
  record_random = [&](size_t n) -> Result<std::string> { return std::string(n, ++draws == 1 ? '\x01' : '\x03'); };
  Reply third = Receive(Attestation("2026-05-01", "c.png", kPNG));
  ASSERT_EQ(third.status, 201) << third.body.dump();
  EXPECT_EQ(third.body["id"], "at-0303030303030303");
  EXPECT_EQ(*fsutil::ReadFile(dir_ + "/prog/attestations/at-0101010101010101.pdf"), kPDF);
}

TEST(EvidenceForms, AttachmentIsBareOnlyForATokenAndDaysAreStrict) {
  EXPECT_EQ(attachment("PHOTO.JPEG"), "attachment; filename=PHOTO.JPEG");
  EXPECT_EQ(attachment("scan (1).pdf"), "attachment; filename=\"scan (1).pdf\"");
  for (const char* bad : {"2025-02-30", "2025-2-01", "2025-02-1", "20250201", ""}) {
    EXPECT_FALSE(date("due", bad).ok()) << bad;
  }
  EXPECT_EQ(dayOf(*date("due", "2025-02-01")), "2025-02-01");
  EXPECT_TRUE(reControl("A" + std::string(127, '-')));
  EXPECT_FALSE(reControl("A" + std::string(128, '-')));
  EXPECT_FALSE(reControl("-A"));
}

}  // namespace
}  // namespace vexa::companion::programs
