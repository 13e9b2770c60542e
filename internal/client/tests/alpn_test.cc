// The HTTP/2 check against TLS listeners on loopback that negotiate the wrong protocol, or
// none, through ALPN.
#include "internal/client/grpchelper/alpn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <csignal>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "api/conn.h"
#include "internal/client/grpchelper/dial.h"
#include "test/support/net.h"

namespace vexa::client::grpchelper {
namespace {

// A TLS listener with a throw-away self-signed certificate; `alpn` is the protocol it picks
// ("" for none).
class TLSListener {
 public:
  explicit TLSListener(std::string alpn) : alpn_(std::move(alpn)) {
    signal(SIGPIPE, SIG_IGN);  // the listener's own writes to clients that already left
    wire_ = std::string(1, static_cast<char>(alpn_.size())) + alpn_;
    ctx_ = SSL_CTX_new(TLS_server_method());
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    SSL_CTX_set_alpn_select_cb(ctx_, &TLSListener::Select, this);

    fd_ = testsupport::ListenLoopback(16, &port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TLSListener() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    for (auto& t : conns_) t.join();
    SSL_CTX_free(ctx_);
  }
  std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  // Picks its one protocol when the client offers it, like a proxy that speaks HTTP/1.1 only.
  static int Select(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                    unsigned int inlen, void* arg) {
    auto* self = static_cast<TLSListener*>(arg);
    if (self->alpn_.empty()) return SSL_TLSEXT_ERR_NOACK;
    const std::string& wire = self->wire_;
    unsigned char* sel = nullptr;
    if (SSL_select_next_proto(&sel, outlen, reinterpret_cast<const unsigned char*>(wire.data()),
                              static_cast<unsigned int>(wire.size()), in, inlen) != OPENSSL_NPN_NEGOTIATED) {
      return SSL_TLSEXT_ERR_NOACK;
    }
    *out = sel;
    return SSL_TLSEXT_ERR_OK;
  }
  void Serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // Each connection on its own thread, never blocked for long, so that a client that keeps
      // a connection open neither stalls the next handshake nor the listener's end.
      timeval tv{0, 300000};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      conns_.emplace_back([this, c] {
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, c);
        if (SSL_accept(ssl) == 1) {
          char buf[256];
          (void)SSL_read(ssl, buf, sizeof buf);
        }
        SSL_free(ssl);
        close(c);
      });
    }
  }

  std::string alpn_;
  std::string wire_;  // the protocol list the selection points into
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> conns_;
};

TEST(ALPN, RefusedHTTP2_PrintsGuidanceAndFailsTheCall) {
  struct Case {
    std::string alpn;
    std::string want;
  } cases[] = {
      {"http/1.1", "ALPN negotiation from peer at %s returned protocol http/1.1 but h2 (HTTP/2) is "
                   "required therefore gRPC can't be used"},
      {"", "the remote peer at %s does not support ALPN and therefore can't support HTTP/2 or gRPC"},
  };
  for (const auto& tc : cases) {
    TLSListener tls(tc.alpn);
    auto probed = ProbeALPN(Context::Background(), tls.authority());
    ASSERT_TRUE(probed.has_value());
    EXPECT_EQ(*probed, tc.alpn);

    DialOptions o;
    o.target = tls.authority();
    o.userAgent = "vexa/test";
    auto conn = Dial(o);
    ASSERT_TRUE(conn.ok());
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(20));
    ::testing::internal::CaptureStderr();
    auto r = (*conn)->Invoke(ctx, "/pelmo.users.v1.Users/GetSystemInfo", "", {});
    std::string err = ::testing::internal::GetCapturedStderr();
    cancel();
    ASSERT_FALSE(r.ok());
    std::string want = tc.want;
    want.replace(want.find("%s"), 2, tls.authority());
    EXPECT_THAT(r.error().message(), ::testing::HasSubstr(want));
    EXPECT_EQ(api::CodeOf(r.error()), api::Code::kUnavailable);
    EXPECT_THAT(err, ::testing::HasSubstr(ALPNGuidance(tls.authority())));
  }
}

TEST(ALPN, GuidanceText) {
  EXPECT_EQ(ALPNGuidance("h:1"),
            "The remote peer at h:1 does not support ALPN and therefore can't support HTTP/2 or gRPC.\n"
            "This usually indicates that a there is a decrypting proxy intercepting traffic to Pelmo.\n"
            "To work around this issue, the pelmo command can be configured to use grpc-web, which can "
            "run over HTTP/1.1.\n\nTo configure this with a new login, run:\n\nvexa auth login --use-grpc-web\n\n"
            "or to reconfigure an existing login:\n\nvexa config set api-server-use-grpc-web true\n\n");
  EXPECT_FALSE(CheckALPN("h:1", "h2", stderr).has_value());
}

}  // namespace
}  // namespace vexa::client::grpchelper
