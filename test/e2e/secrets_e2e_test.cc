// `vexa secrets` and `vexa secrets external` against a fake control plane and a fake region
// resource API, with key and certificate files made by the openssl tool: what each secret type
// stores, the checks that fail before any request, secrets kept out of the command line the
// platform sees, and the questions asked at a terminal.
#if __has_include(<httplib.h>)

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/base/base64.h"
#include "internal/keys/tests/openssl_fixtures.h"
#include "test/e2e/control_plane_fake.h"
#include "test/e2e/region_fake.h"
#include "test/e2e/vexa_process.h"
#include "test/support/paths.h"

namespace vexa::e2e {
namespace secrets_e2e {

using nlohmann::json;

const std::string kOrgId = "4a1d6e8f-0c2b-4d3a-9e5f-1a2b3c4d5e6f";
const std::string kProjectId = "0b6b9c3e-5d1f-4c1e-9a51-7d7e4f2f6a10";

std::string Decoded(const json& value) {
  std::string out;
  EXPECT_TRUE(DecodeBase64(value.get<std::string>(), &out)) << value;
  return out;
}

std::vector<std::string> Keys(const json& data) {
  std::vector<std::string> out;
  for (auto it = data.begin(); it != data.end(); ++it) out.push_back(it.key());
  return out;
}

class Secrets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fx = new keys::testing::OpenSSLFixtures(); }
  static void TearDownTestSuite() {
    delete fx;
    fx = nullptr;
  }

  void SetUp() override { cp.AddShopProject(kProjectId, kOrgId, region.endpoint()); }

  std::vector<std::string> Args(std::vector<std::string> args) const {
    std::vector<std::string> all = {"--host", cp.address(), "--insecure"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--project");
    all.push_back("shop");
    return all;
  }
  ProcessRun Run(std::vector<std::string> args) {
    return RunVexa(home, Args(std::move(args)), {{"VEXA_TOKEN", "refresh-abc"}});
  }
  // The program at a terminal, with `keys` typed once its question is up; both streams come back
  // in `out` as the terminal showed them.
  ProcessRun AtTerminal(const std::vector<std::string>& args, const std::string& keys) {
    std::string line = ShellQuoted(VEXA_BINARY);
    for (const std::string& a : Args(args)) line += " " + ShellQuoted(a);
    const std::string shown = home.path() + "/terminal.txt";
    std::string cmd = "cd " + ShellQuoted(home.path()) + " && (sleep 3; printf " + ShellQuoted(keys) +
                      "; sleep 2) | env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=" + ShellQuoted(home.path()) +
                      " VEXA_CLI_DISABLE_VERSION_CHECK=true VEXA_TOKEN=refresh-abc script -qec " + ShellQuoted(line) +
                      " /dev/null >" + ShellQuoted(shown) + " 2>&1";
    int st = std::system(cmd.c_str());
    ProcessRun r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    for (char c : home.Read("terminal.txt")) {
      if (c != '\r') r.out += c;
    }
    return r;
  }
  json Stored(const std::string& plural, const std::string& name) const { return region.Get(plural, name); }
  std::size_t Writes() const {
    return region.Requests("POST").size() + region.Requests("PUT").size() + region.Requests("DELETE").size();
  }

  static keys::testing::OpenSSLFixtures* fx;
  ControlPlane cp;
  FakeRegion region;
  Home home;
};
keys::testing::OpenSSLFixtures* Secrets::fx = nullptr;

TEST_F(Secrets, Tls_StoresExactlyItsThreeKeysAndGetShowsNamesOnly) {
  ProcessRun run = Run({"secrets", "create", "tls", "web", "--key", fx->Path("leaf-key.pem"), "--cert",
                        fx->Path("leaf.pem"), "--ca", fx->Path("ca.pem")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "Secret 'web' created.\n");
  json stored = Stored("pelmosecrets", "web");
  ASSERT_TRUE(stored.is_object()) << "nothing stored";
  EXPECT_EQ(stored["metadata"]["namespace"], kProjectId);
  EXPECT_EQ(stored["spec"]["type"], "tls");
  EXPECT_EQ(Keys(stored["spec"]["data"]), (std::vector<std::string>{"ca.crt", "tls.crt", "tls.key"}));
  EXPECT_EQ(Decoded(stored["spec"]["data"]["tls.key"]), fx->Read("leaf-key.pem"));
  EXPECT_EQ(Decoded(stored["spec"]["data"]["ca.crt"]), fx->Read("ca.pem"));
  EXPECT_FALSE(stored["spec"].contains("resourceSync")) << stored.dump();

  ProcessRun get = Run({"secrets", "get", "web"});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_NE(get.out.find("NAME: web"), std::string::npos) << get.out;
  for (const char* key : {"ca.crt", "tls.crt", "tls.key"}) EXPECT_NE(get.out.find(key), std::string::npos) << get.out;
  EXPECT_EQ(get.out.find("BEGIN"), std::string::npos) << get.out;
  EXPECT_EQ(get.out.find("LS0t"), std::string::npos) << get.out;

  // The same name again replaces the data whole and may change the type.
  ProcessRun again = Run({"secrets", "update", "tls-ca", "web", "--cert", fx->Path("chain.pem"), "--region", "eu",
                          "--force-regional"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "Secret 'web' updated.\n");
  stored = Stored("pelmosecrets", "web");
  EXPECT_EQ(stored["spec"]["type"], "tls-ca");
  EXPECT_EQ(Keys(stored["spec"]["data"]), (std::vector<std::string>{"ca.crt"}));
  EXPECT_EQ(stored["spec"]["resourceSync"]["mode"], "regional");
}

TEST_F(Secrets, Checks_FailWithTheirTextsBeforeAnyWrite) {
  fx->Write("bad-cert.pem", fx->Read("rsa-pub.pem"));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"secrets", "create", "generic", "db", "--literal", "user=ana", "--literal", "bad", "--from-file", "x"},
       "Error: Invalid entries in options\n\tInvalid key pair - literal values must be an '=' separated pair, for "
       "example, secretKey=secretValue: 'bad'\n\tInvalid key pair - file values must be an '=' separated pair, eg "
       "secretKey=path/to/secret/file: 'x'\n"},
      {{"secrets", "create", "generic", "Db"}, "Error: Vexa secret Db: name must consist of lower case"},
      {{"secrets", "get"}, "Error: please specify a secret name\n"},
      {{"secrets", "create", "tls", "web", "--key", "k.pem"}, "Error: --cert is required\n"},
      {{"secrets", "create", "symmetric", "k"}, "Error: one of --secret-key or --secret-key-literal is needed\n"},
      {{"secrets", "create", "asymmetric", "k", "--public-key", "p", "--extract-public-key"},
       "Error: only one of --extract-public-key and --public-key may be specified\n"},
      {{"secrets", "create", "tls-ca", "ca", "--cert", fx->Path("bad-cert.pem")},
       "Error: file " + fx->Path("bad-cert.pem") + ": expected PEM block type CERTIFICATE, got PUBLIC KEY\n"},
      {{"secrets", "create", "asymmetric", "k", "--public-key", fx->Path("rsa2-pub.pem"), "--private-key",
        fx->Path("rsa-pkcs8.pem")},
       "Error: RSA public key does not match the private key\n"},
      {{"secrets", "create", "asymmetric", "k", "--private-key", fx->Path("x25519.pem")},
       "Error: unsupported private key type X25519: a JWT key must be RSA, ECDSA or Ed25519\n"},
      {{"secrets", "create", "generic", "db", "--from-file", "k=" + home.path() + "/missing"},
       "Error: error reading secret file " + home.path() + "/missing: "},
      {{"secrets", "external", "info"}, "Error: region has no workload identity configuration\n"},
      {{"secrets", "external", "create", "aws", "s", "--object-name", "name-only"},
       "Error: --object-type is required unless object name is an ARN\n"},
      {{"secrets", "external", "create", "azure", "s", "--key-vault-name", "v", "--tenant-id", "t", "--client-id",
        "c", "--object-name", "o", "--object-type", "secret", "--object-file-permission", "01000"},
       "Error: --object-file-permission must be between 0 and 0777\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    ProcessRun run = Run(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << run.err;
  }
  EXPECT_EQ(Writes(), 0u);
  EXPECT_TRUE(region.Requests("GET", "/pelmosecrets/db").empty());
}

TEST_F(Secrets, Generic_LiteralValuesNeverLeaveInTheCommandLineOrTheDebugOutput) {
  fx->Write("pw.txt", "from-file\n");
  ProcessRun run = Run({"secrets", "create", "generic", "db", "--literal", "pw=s3cret", "--literal", "user=a=b",
                        "--from-file", "pw=" + fx->Path("pw.txt"), "--literal", "token=s3cret", "--debug"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("s3cret"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("s3cret"), std::string::npos) << run.out;
  json data = Stored("pelmosecrets", "db")["spec"]["data"];
  EXPECT_EQ(Decoded(data["pw"]), "from-file\n");
  EXPECT_EQ(Decoded(data["user"]), "a=b");
  EXPECT_EQ(Decoded(data["token"]), "s3cret");
  bool sawLine = false;
  for (const Call& c : cp.Calls()) {
    std::string line = c.Get("cli-command-actual-args");
    if (line.empty()) continue;
    sawLine = true;
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  }
  EXPECT_TRUE(sawLine);
  for (const auto& r : region.Requests()) EXPECT_EQ(r.path.find("s3cret"), std::string::npos);

  ProcessRun symmetric = Run({"secrets", "create", "symmetric", "k", "--secret-key-literal", "c2VjcmV0a2V5=="});
  ASSERT_EQ(symmetric.status, 0) << symmetric.err;
  EXPECT_EQ(Decoded(Stored("pelmosecrets", "k")["spec"]["data"]["secret.key"]), "c2VjcmV0a2V5==");
  for (const Call& c : cp.Calls()) {
    EXPECT_EQ(c.Get("cli-command-actual-args").find("c2Vj"), std::string::npos) << c.Get("cli-command-actual-args");
  }
}

TEST_F(Secrets, Asymmetric_PromptsOffStoresKeysUnchangedAfterTheWarnings) {
  ProcessRun run = Run({"secrets", "create", "asymmetric", "jwt", "--private-key", fx->Path("ec-sec1.pem"),
                        "--extract-public-key", "--disable-prompt"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("Warning: private key file " + fx->Path("ec-sec1.pem") +
                         " contains a PEM encoded EC PRIVATE KEY in SEC 1 format.\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Saving secret as is\nPublic key successfully extracted from private key.\n"),
            std::string::npos)
      << run.err;
  json data = Stored("pelmosecrets", "jwt")["spec"]["data"];
  EXPECT_EQ(Decoded(data["private.key"]), fx->Read("ec-sec1.pem"));
  EXPECT_EQ(Decoded(data["public.key"]), fx->Read("ec-pub.pem"));

  // A certificate as the public key is stored as given, after its warning.
  ProcessRun cert = Run({"secrets", "create", "asymmetric", "pub", "--public-key", fx->Path("ca.pem"),
                         "--private-key", fx->Path("ca-key.pem"), "--disable-prompt"});
  ASSERT_EQ(cert.status, 0) << cert.err;
  EXPECT_NE(cert.err.find("contains a PEM encoded X.509 certificate"), std::string::npos) << cert.err;
  EXPECT_EQ(Decoded(Stored("pelmosecrets", "pub")["spec"]["data"]["public.key"]), fx->Read("ca.pem"));
}

TEST_F(Secrets, Asymmetric_AtATerminalYesConvertsTheKey) {
  ProcessRun run = AtTerminal({"secrets", "create", "asymmetric", "jwt", "--private-key", fx->Path("ec-sec1.pem")},
                              "\r");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Private key successfully converted to PEM PKCS8 format"), std::string::npos) << run.out;
  std::string stored = Decoded(Stored("pelmosecrets", "jwt")["spec"]["data"]["private.key"]);
  EXPECT_TRUE(stored.starts_with("-----BEGIN PRIVATE KEY-----\n")) << "not PKCS #8";
  EXPECT_EQ(run.out.find("BEGIN"), std::string::npos);
}

TEST_F(Secrets, Delete_DeclinedAtATerminalWritesNothing) {
  region.Put("pelmosecrets", {{"metadata", {{"name", "web"}, {"namespace", kProjectId}}},
                              {"spec", {{"type", "generic"}}}});
  ProcessRun run = AtTerminal({"secrets", "delete", "web"}, "\r");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("Are you sure you want to permanently delete the secret \"web\"?"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Secret web not deleted\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Error: (vexa secrets delete) Aborted by user\n"), std::string::npos) << run.out;
  EXPECT_TRUE(region.Requests("DELETE").empty());

  ProcessRun confirmed = Run({"secrets", "delete", "web"});
  ASSERT_EQ(confirmed.status, 0) << confirmed.err;
  EXPECT_EQ(confirmed.err, "\n'web' deleted successfully.\n");
  ProcessRun missing = Run({"secrets", "delete", "web"});
  ASSERT_EQ(missing.status, 0) << missing.err;
  EXPECT_EQ(missing.err, "Secret 'web' not found.\n");
}

TEST_F(Secrets, External_CreateReadsOctalPermissionsAndAFailedRemoveWritesNothing) {
  ProcessRun run = Run({"secrets", "external", "create", "aws", "s", "--object-name", "arn:aws:secretsmanager:x",
                        "--object-file-permission", "0644", "--object-jmes-path", "user=creds.user"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  json stored = Stored("externalsecrets", "s");
  ASSERT_TRUE(stored.is_object()) << "nothing stored";
  json object = stored["spec"]["aws"]["objects"][0];
  EXPECT_EQ(object["name"], "arn:aws:secretsmanager:x");
  EXPECT_EQ(object["filePermission"], 420);
  EXPECT_EQ(object["jmesPath"], json::parse(R"([{"alias":"user","path":"creds.user"}])"));
  EXPECT_FALSE(stored["spec"].contains("azure"));

  std::size_t puts = region.Requests("PUT").size();
  ProcessRun remove = Run({"secrets", "external", "update", "aws", "s", "--remove-object", "nope"});
  EXPECT_EQ(remove.status, 1);
  EXPECT_EQ(remove.err, "Error: could not find object nope to remove\n");
  ProcessRun wrong = Run({"secrets", "external", "update", "azure", "s", "--tenant-id", "t"});
  EXPECT_EQ(wrong.err, "Error: secret is not an Azure KeyVault secret\n");
  EXPECT_EQ(region.Requests("PUT").size(), puts);

  ProcessRun add = Run({"secrets", "external", "update", "aws", "s", "--object-name", "second", "--object-alias",
                        "a", "--object-file-permission", "420"});
  ASSERT_EQ(add.status, 0) << add.err;
  json objects = Stored("externalsecrets", "s")["spec"]["aws"]["objects"];
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[1]["filePermission"], 420);
  EXPECT_FALSE(objects[1].contains("type")) << objects[1];

  ProcessRun list = Run({"secrets", "external", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("OBJECTS"), std::string::npos) << list.out;
  ProcessRun del = Run({"secrets", "external", "delete", "s"});
  ASSERT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(del.err, "\n's' deleted successfully.\n");
  ProcessRun gone = Run({"secrets", "external", "get", "s"});
  EXPECT_EQ(gone.status, 0);
  EXPECT_EQ(gone.err, "External secret 's' not found.\n");
}

}  // namespace secrets_e2e
}  // namespace vexa::e2e

#endif
