// Key and certificate files made at test time with the `openssl` tool, in a throwaway folder:
// RSA, EC, Ed25519 and X25519 keys in PKCS #1, SEC 1 and PKCS #8 form, PKIX and PKCS #1 public
// keys, and a small certificate chain (a CA and a certificate it issued).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vexa::keys::testing {

class OpenSSLFixtures {
 public:
  OpenSSLFixtures() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vexa-keys-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    Run("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa-pkcs8.pem");
    Run("pkey -in rsa-pkcs8.pem -traditional -out rsa-pkcs1.pem");
    Run("pkey -in rsa-pkcs8.pem -pubout -out rsa-pub.pem");
    Run("rsa -in rsa-pkcs8.pem -RSAPublicKey_out -out rsa-pub-pkcs1.pem");
    Run("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa2-pkcs8.pem");
    Run("pkey -in rsa2-pkcs8.pem -pubout -out rsa2-pub.pem");
    Run("ecparam -name prime256v1 -genkey -noout -out ec-sec1.pem");
    Run("pkcs8 -topk8 -nocrypt -in ec-sec1.pem -out ec-pkcs8.pem");
    Run("ec -in ec-sec1.pem -pubout -out ec-pub.pem");
    Run("genpkey -algorithm ED25519 -out ed25519.pem");
    Run("pkey -in ed25519.pem -pubout -out ed25519-pub.pem");
    Run("genpkey -algorithm X25519 -out x25519.pem");
    Run("req -x509 -newkey rsa:2048 -nodes -keyout ca-key.pem -out ca.pem -days 2 -subj /CN=test-ca");
    Run("req -newkey rsa:2048 -nodes -keyout leaf-key.pem -out leaf.csr -subj /CN=leaf");
    Run("x509 -req -in leaf.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -out leaf.pem -days 2");
    Write("chain.pem", Read("leaf.pem") + Read("ca.pem"));
  }
  ~OpenSSLFixtures() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  OpenSSLFixtures(const OpenSSLFixtures&) = delete;
  OpenSSLFixtures& operator=(const OpenSSLFixtures&) = delete;

  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(Path(name), std::ios::binary) << content;
  }
  // `openssl <args>` in the fixture folder; throws when it fails.
  void Run(const std::string& args) const {
    std::string cmd = "cd '" + dir_ + "' && openssl " + args + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl failed: " + args);
  }

 private:
  std::string dir_;
};

}  // namespace vexa::keys::testing
