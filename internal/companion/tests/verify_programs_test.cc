// The verification API mounted in the running console: a program started, listed and its
// setup read back over HTTP, with curl, as the console's signed-in user; an attestation
// received with its document and downloaded again, and a finding taken to its close.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "test/support/child.h"
#include "test/support/net.h"
#include "test/support/paths.h"

namespace vexa::companion {
namespace {

namespace fs = std::filesystem;

class VerifyProgramsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vexa-verify-XXXXXX";
    home_ = new std::string(::mkdtemp(tmpl));
    fs::create_directories(*home_ + "/.vexa");
    std::ofstream(*home_ + "/.vexa/config.yaml") << "version: v1\n"
                                                    "contexts:\n"
                                                    "    - name: default\n"
                                                    "      values:\n"
                                                    "        user-name: ana@example.com\n"
                                                    "current-context: default\n";
    fs::create_directories(*home_ + "/programs/payments");
    fs::create_directories(*home_ + "/programs/vendors");
    port_ = testsupport::FreePort();
    std::string out = *home_ + "/console.out";
    pid_ = testsupport::SpawnWithHome({VEXA_BINARY, "local", "console", "--debug", "--port", std::to_string(port_)},
                                      *home_, out, *home_ + "/console.err", {{"TZ", "UTC"}});
    started_ = testsupport::WaitForOutput(pid_, out, "Local console: http://127.0.0.1:" + std::to_string(port_));
  }
  static void TearDownTestSuite() {
    testsupport::StopChild(pid_);
    std::error_code ec;
    fs::remove_all(*home_, ec);
    delete home_;
  }
  void SetUp() override { ASSERT_TRUE(started_) << "the console did not start"; }

  // curl against the console; the answer's body and status.
  static std::pair<int, nlohmann::json> Curl(const std::string& args) {
    std::string cmd = "curl -s -w '\\n%{http_code}' -H 'Content-Type: application/json' " + args;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return {0, nullptr};
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    ::pclose(p);
    size_t nl = text.rfind('\n');
    if (nl == std::string::npos) return {0, nullptr};
    return {std::atoi(text.c_str() + nl + 1), nlohmann::json::parse(text.substr(0, nl), nullptr, false)};
  }
  static std::string URL(const std::string& rest) {
    return "'http://127.0.0.1:" + std::to_string(port_) + "/api/verify" + rest + "'";
  }

  static std::string* home_;
  static int port_;
  static pid_t pid_;
  static bool started_;
};
std::string* VerifyProgramsTest::home_ = nullptr;
int VerifyProgramsTest::port_ = 0;
pid_t VerifyProgramsTest::pid_ = 0;
bool VerifyProgramsTest::started_ = false;

TEST_F(VerifyProgramsTest, StartListAndReadAProgram) {
  nlohmann::json body{{"folder", *home_ + "/programs/payments"}, {"name", "Payments"}};
  auto [status, made] = Curl("-X POST -d '" + body.dump() + "' " + URL("/programs"));
  ASSERT_EQ(status, 201) << made.dump();
  EXPECT_EQ(made["id"], "payments");
  EXPECT_EQ(made["setup"]["roles"][0]["holder"]["login"], "ana@example.com");
  EXPECT_EQ(made["viewer"]["login"], "ana@example.com");

  auto [listed, list] = Curl(URL("/programs"));
  ASSERT_EQ(listed, 200);
  EXPECT_EQ(list["programs"][0]["name"], "Payments");
  EXPECT_TRUE(fs::exists(*home_ + "/.vexa/local/console/programs.json"));

  auto [again, taken] = Curl("-X POST -d '" + body.dump() + "' " + URL("/programs"));
  EXPECT_EQ(again, 409);
  EXPECT_EQ(taken["kind"], "name-taken");

  auto [missing, nf] = Curl("-X PATCH " + URL("/programs"));
  EXPECT_EQ(missing, 404);
  EXPECT_EQ(nf, (nlohmann::json{{"error", "not found"}, {"kind", "not-found"}}));
}

TEST_F(VerifyProgramsTest, AttestationDownloadedByteForByteAndAFindingClosed) {
  nlohmann::json body{{"folder", *home_ + "/programs/vendors"}, {"name", "Vendors"}};
  auto [made, program] = Curl("-X POST -d '" + body.dump() + "' " + URL("/programs"));
  ASSERT_EQ(made, 201) << program.dump();
  // The console knows no systems here, so the member record is written as the store writes it.
  const std::string system = "sys-0123456789abcdef0123456789abcdef";
  fs::create_directories(*home_ + "/programs/vendors/members");
  std::ofstream(*home_ + "/programs/vendors/members/shop.yaml")
      << "id: shop\nsystem:\n  id: " << system << "\n  name: Shop\n  coordinates: com.example:shop\n"
      << "state: member\nhistory:\n  - event: added\n    by: ana@example.com\n    at: \"2026-01-01T00:00:00Z\"\n";

  const std::string pdf("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n%%EOF\n");
  const std::string b64 = "JVBERi0xLjQKJeLjz9MKMSAwIG9iago8PD4+CmVuZG9iagolJUVPRgo=";
  nlohmann::json control{{"system", system}, {"control", "AC-1"}};
  nlohmann::json att{{"vendor", "Acme"}, {"covers", "hosting"}, {"controls", {control}}, {"expires", "2099-01-01"},
                     {"document", {{"name", "SOC 2 report.pdf"}, {"content", b64}}}};
  std::ofstream(*home_ + "/attestation.json") << att.dump();
  auto [received, a] = Curl("-X POST --data-binary @" + *home_ + "/attestation.json " + URL("/attestations/vendors"));
  ASSERT_EQ(received, 201) << a.dump();
  EXPECT_EQ(a["status"], "in-date");
  EXPECT_EQ(a["document"]["bytes"], pdf.size());

  const std::string out = *home_ + "/downloaded.pdf";
  std::string cmd = "curl -s -D " + *home_ + "/headers.txt -o " + out + " " +
                    URL("/attestations/vendors/" + a["id"].get<std::string>() + "/document");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(out, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, pdf);
  std::ifstream hin(*home_ + "/headers.txt");
  std::string headers((std::istreambuf_iterator<char>(hin)), std::istreambuf_iterator<char>());
  EXPECT_NE(headers.find("Content-Disposition: attachment; filename=\"SOC 2 report.pdf\""), std::string::npos) << headers;
  EXPECT_NE(headers.find("X-Content-Type-Options: nosniff"), std::string::npos) << headers;

  auto [listed, list] = Curl(URL("/attestations/vendors"));
  ASSERT_EQ(listed, 200);
  EXPECT_EQ(list["controls"][0]["evidence"], "attestation");

  nlohmann::json open{{"control", control}, {"what", "TLS 1.0 still on"}, {"source", {{"kind", "hand"}}},
                      {"owner", "owner"}, {"due", "2099-01-01"}};
  auto [opened, f] = Curl("-X POST -d '" + open.dump() + "' " + URL("/findings/vendors"));
  ASSERT_EQ(opened, 201) << f.dump();
  const std::string id = f["id"];
  EXPECT_EQ(Curl("-X POST -d '{}' " + URL("/findings/vendors/" + id + "/start")).first, 200);
  nlohmann::json close{{"evidence", {{"kind", "verdict"}, {"verdict", "vd-1"}, {"summary", "off now"}}}};
  auto [closed, c] = Curl("-X POST -d '" + close.dump() + "' " + URL("/findings/vendors/" + id + "/close"));
  ASSERT_EQ(closed, 200) << c.dump();
  EXPECT_EQ(c["state"], "closed");
  ASSERT_EQ(c["history"].size(), 3u);
  for (const auto& e : c["history"]) {
    EXPECT_EQ(e["role"], "owner");
    EXPECT_EQ(e["as"], "holder");
  }

  auto [missing, none] = Curl("-X POST -d '" + open.dump() + "' " + URL("/findings/nowhere"));
  EXPECT_EQ(missing, 404);
  EXPECT_EQ(none["kind"], "no-program");
}

TEST_F(VerifyProgramsTest, HoldsNeedTheHeadOfCompliance_AndAPackIsMadeListedAndReadBack) {
  fs::create_directories(*home_ + "/programs/records");
  nlohmann::json body{{"folder", *home_ + "/programs/records"}, {"name", "Records"}};
  auto [made, program] = Curl("-X POST -d '" + body.dump() + "' " + URL("/programs"));
  ASSERT_EQ(made, 201) << program.dump();
  nlohmann::json hold{{"scope", {{"system", "sys-0123456789abcdef0123456789abcdef"}}}, {"reason", "r"}, {"reference", "x"}};
  auto [refused, why] = Curl("-X POST -d '" + hold.dump() + "' " + URL("/holds/records"));
  EXPECT_EQ(refused, 409);
  EXPECT_EQ(why["kind"], "no-role");
  auto [listed, holds] = Curl(URL("/holds/records"));
  ASSERT_EQ(listed, 200);
  EXPECT_EQ(holds["advisory"], true);

  const std::string today = program["created"]["at"].get<std::string>().substr(0, 10);
  auto [packed, pack] = Curl("-X POST -d '{\"asOf\":\"" + today + "\"}' " + URL("/packs/records"));
  ASSERT_EQ(packed, 201) << pack.dump();
  auto [paged, page] = Curl(URL("/packs/records"));
  ASSERT_EQ(paged, 200);
  ASSERT_EQ(page["packs"].size(), 1u);
  EXPECT_EQ(page["packs"][0]["fingerprint"], pack["fingerprint"]);
  auto [read, again] = Curl(URL("/packs/records/" + pack["id"].get<std::string>()));
  ASSERT_EQ(read, 200);
  EXPECT_EQ(again, pack);
}

}  // namespace
}  // namespace vexa::companion
