// A throw-away certificate authority for HTTPS fakes: a CA and a server certificate for
// 127.0.0.1 and localhost signed by it, written as PEM files into a folder of the test's.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace vexa::client::testing {

struct TestCA {
  std::string caFile;    // the authority's certificate
  std::string certFile;  // the server's certificate
  std::string keyFile;   // the server's private key

  // Fails the test's expectations (empty paths) only if OpenSSL itself fails.
  static TestCA Write(const std::filesystem::path& dir) {
    TestCA out;
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    EVP_PKEY* key = EVP_EC_gen("P-256");
    // A name of its own, so that two authorities of one test are never taken for each other.
    static int made = 0;
    std::string caName = "vexa test CA " + std::to_string(++made);
    X509* ca = NewCert(caKey, caName.c_str(), 1);
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    AddExt(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    X509_sign(ca, caKey, EVP_sha256());

    X509* leaf = NewCert(key, "127.0.0.1", 2);
    X509_set_issuer_name(leaf, X509_get_subject_name(ca));
    AddExt(ca, leaf, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    AddExt(ca, leaf, NID_ext_key_usage, "serverAuth");
    X509_sign(leaf, caKey, EVP_sha256());

    out.caFile = (dir / "ca.pem").string();
    out.certFile = (dir / "server.pem").string();
    out.keyFile = (dir / "server-key.pem").string();
    bool ok = WritePEM(out.caFile, [&](FILE* f) { return PEM_write_X509(f, ca) == 1; }) &&
              WritePEM(out.certFile, [&](FILE* f) { return PEM_write_X509(f, leaf) == 1; }) &&
              WritePEM(out.keyFile, [&](FILE* f) {
                return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
              });
    X509_free(leaf);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(caKey);
    if (!ok) return TestCA{};
    return out;
  }

 private:
  static X509* NewCert(EVP_PKEY* key, const char* cn, long serial) {
    X509* c = X509_new();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    X509_gmtime_adj(X509_getm_notBefore(c), -60);
    X509_gmtime_adj(X509_getm_notAfter(c), 3600);
    X509_set_pubkey(c, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    return c;
  }
  static void AddExt(X509* issuer, X509* subject, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, subject, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(subject, ext, -1);
    X509_EXTENSION_free(ext);
  }
  template <typename F>
  static bool WritePEM(const std::string& path, F write) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = write(f);
    return std::fclose(f) == 0 && ok;
  }
};

}  // namespace vexa::client::testing
