// The HTTP/2 check of TLS peers, with OpenSSL.
#include "internal/client/grpchelper/alpn.h"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "internal/base/format.h"

namespace vexa::client::grpchelper {

namespace alpn_impl {

// Splits "host:port" and "[v6]:port".
bool SplitHostPort(const std::string& authority, std::string* host, std::string* port) {
  size_t colon = authority.rfind(':');
  if (colon == std::string::npos) {
    *host = authority;
    *port = "443";
    return !host->empty();
  }
  *host = authority.substr(0, colon);
  *port = authority.substr(colon + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  return !host->empty() && !port->empty();
}

int ConnectTCP(const std::string& host, const std::string& port, int timeout_ms) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  for (addrinfo* ai = res; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(res);
  if (fd >= 0) {
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  return fd;
}

// OpenSSL writes with write(2): a peer that hangs up would raise SIGPIPE and end the whole
// process. The signal is held back on this thread while the probe runs and discarded after.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &set_, &old_) == 0;
  }
  ~SigpipeGuard() {
    if (!blocked_) return;
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      timespec zero{0, 0};
      sigtimedwait(&set_, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t set_, old_;
  bool was_pending_ = false;
  bool blocked_ = false;
};

}  // namespace alpn_impl

std::optional<std::string> ProbeALPN(const Context& ctx, const std::string& authority) {
  std::string host, port;
  if (!alpn_impl::SplitHostPort(authority, &host, &port)) return std::nullopt;
  int timeout_ms = 10000;
  if (auto dl = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*dl - Context::Clock::now());
    timeout_ms = static_cast<int>(std::max<long long>(1, std::min<long long>(left.count(), 10000)));
  }
  alpn_impl::SigpipeGuard no_sigpipe;
  int fd = alpn_impl::ConnectTCP(host, port, timeout_ms);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> verdict;
  SSL_CTX* sctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = sctx != nullptr ? SSL_new(sctx) : nullptr;
  if (ssl != nullptr) {
    // HTTP/1.1 is offered too, so that a peer that cannot speak HTTP/2 names what it speaks.
    static const unsigned char kProtos[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    SSL_set_alpn_protos(ssl, kProtos, sizeof kProtos);
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
      const unsigned char* proto = nullptr;
      unsigned int len = 0;
      SSL_get0_alpn_selected(ssl, &proto, &len);
      verdict = std::string(reinterpret_cast<const char*>(proto), proto == nullptr ? 0 : len);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  }
  if (sctx != nullptr) SSL_CTX_free(sctx);
  ERR_clear_error();
  close(fd);
  return verdict;
}

std::string ALPNGuidance(const std::string& authority) {
  return Sprintf(
      "The remote peer at %s does not support ALPN and therefore can't support HTTP/2 or gRPC.\n"
      "This usually indicates that a there is a decrypting proxy intercepting traffic to Pelmo.\n"
      "To work around this issue, the pelmo command can be configured to use grpc-web, which can "
      "run over HTTP/1.1.\n"
      "\n"
      "To configure this with a new login, run:\n"
      "\n"
      "vexa auth login --use-grpc-web\n"
      "\n"
      "or to reconfigure an existing login:\n"
      "\n"
      "vexa config set api-server-use-grpc-web true\n"
      "\n",
      authority);
}

std::optional<Error> CheckALPN(const std::string& authority, const std::string& protocol,
                               std::FILE* guidance_out) {
  if (protocol == "h2") return std::nullopt;
  std::string guidance = ALPNGuidance(authority);
  std::fwrite(guidance.data(), 1, guidance.size(), guidance_out);
  std::fflush(guidance_out);
  if (!protocol.empty()) {
    return Errorf(
        "ALPN negotiation from peer at %s returned protocol %s but h2 (HTTP/2) is required "
        "therefore gRPC can't be used",
        authority, protocol);
  }
  return Errorf("the remote peer at %s does not support ALPN and therefore can't support HTTP/2 "
                "or gRPC",
                authority);
}

}  // namespace vexa::client::grpchelper
