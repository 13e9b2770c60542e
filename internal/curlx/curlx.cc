// The libcurl-backed request: one exchange at a time on the calling thread, redirects
// followed by our own loop so that each hop is checked before it is taken.
#include "internal/curlx/curlx.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "internal/base/format.h"
#include "internal/localhttp/localhttp.h"
#include "internal/localhttp/url.h"

namespace vexa::curlx {

namespace curl_impl {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace curl_impl

// Idle multi handles, each holding the connections its last exchange left open. A request
// takes one for its exchange and puts it back afterwards, so several threads at once each use a
// handle of their own.
struct Connections::Impl {
  std::mutex mu;
  std::vector<CURLM*> idle;

  CURLM* Take() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!idle.empty()) {
        CURLM* m = idle.back();
        idle.pop_back();
        return m;
      }
    }
    return curl_multi_init();
  }
  void Put(CURLM* m) {
    std::lock_guard<std::mutex> lock(mu);
    idle.push_back(m);
  }
};

Connections::Connections() : impl_(std::make_unique<Impl>()) {}

Connections::~Connections() {
  for (CURLM* m : impl_->idle) curl_multi_cleanup(m);
}

namespace curl_impl {

std::string Env(const char* upper, const char* lower) {
  const char* v = std::getenv(upper);
  if (v == nullptr || *v == '\0') v = std::getenv(lower);
  return v == nullptr ? std::string() : std::string(v);
}

bool NoProxyMatches(const std::string& host, const std::string& no_proxy) {
  if (no_proxy == "*") return true;
  size_t start = 0;
  while (start <= no_proxy.size()) {
    size_t comma = no_proxy.find(',', start);
    std::string entry = no_proxy.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? no_proxy.size() + 1 : comma + 1;
    while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    if (size_t c = entry.rfind(':'); c != std::string::npos && entry.find(']') == std::string::npos &&
                                     entry.find(':') == c) {
      entry.resize(c);  // a port in the entry does not narrow the match here
    }
    if (entry.empty()) continue;
    if (entry.front() == '.') entry.erase(0, 1);
    if (host == entry) return true;
    if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
        host[host.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::string MethodWord(const std::string& method) {
  if (method.empty()) return "Get";
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    if (i > 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.push_back(c);
  }
  return out;
}

// One address asked in a request: the request's own, or where a redirect led.
struct Hop {
  std::string url;
  std::string method;
  bool send_body = true;  // false once a redirect turned the request into a GET
  const httpx::Header* header = nullptr;
};

// The state of one exchange while libcurl runs it. A redirect that is going to be followed is
// recognised at the end of its head, so that neither its head nor its body reach the caller.
struct Exchange {
  const Context* ctx = nullptr;
  const Request* req = nullptr;
  Context::Clock::time_point started;  // when Do began
  bool follow = false;  // redirects are followed for this request
  bool streamed_body = false;  // the body goes out from req->body_stream
  Response resp;
  bool head_done = false;
  bool redirect = false;     // this answer is a redirect to follow
  std::string next_url;      // where it leads, resolved against the hop's address
  bool ended_by_us = false;  // the transfer was stopped on purpose (cap, redirect, a callback)
  std::optional<Error> failed;  // a callback's error
  int64_t got = 0;           // body bytes kept or handed over
  int64_t cap = 0;           // the most body bytes kept; 0: no cap
  std::optional<Error> refused;  // the last address Request::check_address refused
  int64_t read = 0;          // bytes taken from req->body_stream
  char errbuf[CURL_ERROR_SIZE] = {};

  size_t Stop(const Error& err) {
    ended_by_us = true;
    if (!Is(err, kErrStopReading)) failed = err;
    return 0;
  }
};

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Called with each line of every header block: interim answers (100 Continue), the final
// answer's head, and a chunked body's trailers, which are not kept.
size_t OnHeader(char* data, size_t size, size_t n, void* p) {
  auto* x = static_cast<Exchange*>(p);
  const size_t len = size * n;
  if (x->head_done) return len;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // "HTTP/1.1 200 OK": a new answer (after 100 Continue) starts over.
    x->resp.header = httpx::Header();
    x->resp.status = 0;
    x->resp.reason.clear();
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return len;
    std::string_view rest = line.substr(sp + 1);
    size_t i = 0;
    for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) {
      x->resp.status = x->resp.status * 10 + (rest[i] - '0');
    }
    rest.remove_prefix(i);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    x->resp.reason = std::string(rest);
    return len;
  }
  if (line.empty()) {
    if (x->resp.status < 200) return len;  // an interim answer; the real one follows
    x->head_done = true;
    x->resp.head_elapsed = Context::Clock::now() - x->started;
    const int s = x->resp.status;
    // A 307 or 308 asks for the same body again, which a body read while sent cannot give:
    // such an answer is handed to the caller as it came.
    bool resend = (s == 307 || s == 308) && x->streamed_body;
    if (x->follow && IsRedirect(s) && x->resp.header.Has("Location") && !resend) {
      x->redirect = true;
      return len;
    }
    if (x->req->on_head) {
      auto r = x->req->on_head(x->resp);
      if (!r.ok()) return x->Stop(r.error());
    }
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  x->resp.header.Add(line.substr(0, colon), std::string(value));
  return len;
}

size_t OnBody(char* data, size_t size, size_t n, void* p) {
  auto* x = static_cast<Exchange*>(p);
  const size_t len = size * n;
  if (x->redirect) {  // the body of a redirect being followed is not read
    x->ended_by_us = true;
    return 0;
  }
  std::string_view chunk(data, len);
  bool cut = false;
  const int64_t cap = x->cap;
  if (cap > 0 && x->got + static_cast<int64_t>(len) > cap) {
    chunk = chunk.substr(0, static_cast<size_t>(cap - x->got));
    cut = true;
  }
  x->got += static_cast<int64_t>(chunk.size());
  if (!chunk.empty()) {
    if (x->req->on_body) {
      auto r = x->req->on_body(chunk);
      if (!r.ok()) return x->Stop(r.error());
    } else {
      x->resp.body.append(chunk);
    }
  }
  if (cut) {
    x->resp.truncated = true;
    x->ended_by_us = true;
    return 0;
  }
  return len;
}

size_t OnRead(char* buf, size_t size, size_t n, void* p) {
  auto* x = static_cast<Exchange*>(p);
  auto r = x->req->body_stream->Read(buf, size * n);
  if (!r.ok()) {
    x->Stop(r.error());
    return CURL_READFUNC_ABORT;
  }
  x->read += static_cast<int64_t>(*r);
  return *r;
}

int OnProgress(void* p, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* x = static_cast<Exchange*>(p);
  if (x->req->on_progress) {
    Progress p{static_cast<int64_t>(ulnow), static_cast<int64_t>(ultotal),
               static_cast<int64_t>(dlnow), static_cast<int64_t>(dltotal)};
    // libcurl counts a chunked body's framing as sent; a meter wants the body's own bytes.
    if (x->streamed_body) {
      p.sent = x->read;
      p.send_total = std::max<int64_t>(x->req->body_size, 0);
    }
    x->req->on_progress(p);
  }
  return x->ctx->Done() ? 1 : 0;
}

std::string PortOrDefault(const localhttp::URL& u);

// Opens each socket libcurl is about to connect, after Request::check_address has seen the
// address it is for.
curl_socket_t OnOpenSocket(void* p, curlsocktype purpose, struct curl_sockaddr* a) {
  auto* x = static_cast<Exchange*>(p);
  if (purpose == CURLSOCKTYPE_IPCXN && x->req->check_address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* where = nullptr;
    if (a->family == AF_INET) where = &reinterpret_cast<const sockaddr_in*>(&a->addr)->sin_addr;
    if (a->family == AF_INET6) where = &reinterpret_cast<const sockaddr_in6*>(&a->addr)->sin6_addr;
    std::string ip;
    if (where != nullptr && inet_ntop(a->family, where, text, sizeof text) != nullptr) ip = text;
    if (auto ok = x->req->check_address(ip); !ok.ok()) {
      x->refused = ok.error();
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

// The libcurl handles of one exchange, released in the right order on every way out.
struct Handles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  Connections::Impl* pool = nullptr;  // where the multi handle goes back to, with its connections
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  bool added = false;
  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    if (added) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) {
      if (pool != nullptr) {
        pool->Put(multi);
      } else {
        curl_multi_cleanup(multi);
      }
    }
    if (headers != nullptr) curl_slist_free_all(headers);
    if (resolve != nullptr) curl_slist_free_all(resolve);
  }
};

// The decimal number that follows `word` in libcurl's text ("stream 1", "(err 8)"); 0 when none.
uint32_t NumberAfter(std::string_view text, std::string_view word) {
  const size_t at = text.find(word);
  if (at == std::string_view::npos) return 0;
  uint32_t n = 0;
  for (size_t i = at + word.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  return n;
}

// Verification results (OpenSSL's X509_V_ERR_*) that mean the chain ends at an authority the
// trust store does not hold: issuer unknown (2, 20), self-signed (18, 19), leaf unverifiable (21).
bool UnknownAuthority(long verify_result) {
  return verify_result == 2 || verify_result == 18 || verify_result == 19 || verify_result == 20 ||
         verify_result == 21;
}

Error TransportError(const Hop& hop, CURLcode rc, const char* errbuf, long os_errno, long verify_result) {
  std::string why = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  Error err(Sprintf("%s %q: %s", MethodWord(hop.method), hop.url, why));
  switch (rc) {
    case CURLE_COULDNT_CONNECT: err = err.WithId(kErrConnect); break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: {
      Error resolve(kErrResolve);
      err = Error::Make(err.message(), &resolve, &kErrConnect);
      break;
    }
    case CURLE_OPERATION_TIMEDOUT: err = err.WithId(kErrTimeout); break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: err = err.WithId(kErrBadRequest); break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER: err = err.WithId(kErrTLS); break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: {
      Error refused(kErrCertificate);
      err = Error::Make(err.message(), &refused, &kErrTLS);
      break;
    }
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      if (os_errno == ECONNRESET || os_errno == EPIPE) err = err.WithId(kErrConnectionReset);
      break;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING: err = err.WithId(kErrUnexpectedEOF); break;
    case CURLE_HTTP2_STREAM: {
      auto d = std::make_shared<HTTP2StreamDetail>();
      d->stream_id = NumberAfter(why, "stream ");
      d->code = NumberAfter(why, "(err ");
      err = err.WithId(kErrHTTP2Stream).WithDetail(std::move(d));
      break;
    }
    case CURLE_HTTP2: err = err.WithId(kErrHTTP2Lost); break;
    default: break;
  }
  if (rc == CURLE_PEER_FAILED_VERIFICATION && UnknownAuthority(verify_result)) {
    Error tls = err;
    err = Error::Make(err.message(), &tls, &kErrUnknownAuthority);
  }
  if (os_errno != 0) err = err.WithDetail(std::make_shared<SysErrorDetail>(static_cast<int>(os_errno)));
  return err;
}

// Runs one exchange to its end. The easy handle is driven by a multi handle of its own so that
// the context's end wakes the wait at once instead of at libcurl's next progress report.
Result<void> RunOnce(const Context& ctx, const Request& req, const Hop& hop,
                     std::optional<Context::Clock::time_point> until, Exchange* x) {
  Handles h;
  h.easy = curl_easy_init();
  if (req.connections) {
    h.pool = req.connections->impl();
    h.multi = h.pool->Take();
  } else {
    h.multi = curl_multi_init();
  }
  if (h.easy == nullptr || h.multi == nullptr) return Error("cannot start an HTTP request");
  for (const auto& [name, value] : hop.header->Lines()) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    h.headers = curl_slist_append(h.headers, line.c_str());
  }
  // libcurl would add these on its own; the caller's header decides.
  if (!hop.header->Has("Expect")) h.headers = curl_slist_append(h.headers, "Expect:");
  if (!hop.header->Has("Accept")) h.headers = curl_slist_append(h.headers, "Accept:");

  CURL* e = h.easy;
  curl_easy_setopt(e, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  // Only http and https, for every request and not only for redirects: an address read from a
  // document (a discovery document's key set address) must never make the program read a local
  // file or speak another protocol.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  if (req.http2_prior_knowledge) {
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE));
  }
  if (hop.method == "HEAD") curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  bool posting = hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
  if (hop.send_body && req.body_stream) {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(e, CURLOPT_READDATA, x);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.body_size));
  } else if (hop.send_body && (!req.body.empty() || posting)) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, x->errbuf);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, x);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, x);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, x);
  std::string proxy = req.unix_socket.empty() && !req.no_proxy ? ProxyFor(hop.url) : std::string();
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());  // "" switches libcurl's own choice off
  if (req.no_proxy) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  if (req.check_address) {
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, x);
  }
  if (req.connect_timeout.count() > 0) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  }
  if (req.low_speed_bytes > 0 && req.low_speed_time.count() > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(req.low_speed_bytes));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.low_speed_time.count()));
  }
  for (const std::string& entry : req.resolve) h.resolve = curl_slist_append(h.resolve, entry.c_str());
  if (!req.connect_address.empty()) {
    auto u = localhttp::ParseURL(hop.url);
    if (u.ok()) {
      std::string addr = req.connect_address.find(':') != std::string::npos
                             ? "[" + req.connect_address + "]"
                             : req.connect_address;
      std::string entry = u->Hostname() + ":" + PortOrDefault(*u) + ":" + addr;
      h.resolve = curl_slist_append(h.resolve, entry.c_str());
    }
  }
  if (h.resolve != nullptr) curl_easy_setopt(e, CURLOPT_RESOLVE, h.resolve);
  if (!req.unix_socket.empty()) curl_easy_setopt(e, CURLOPT_UNIX_SOCKET_PATH, req.unix_socket.c_str());
  if (!req.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, req.ca_file.c_str());
  curl_blob ca_blob{};
  if (!req.ca_pem.empty()) {
    ca_blob.data = const_cast<char*>(req.ca_pem.data());
    ca_blob.len = req.ca_pem.size();
    ca_blob.flags = CURL_BLOB_COPY;
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &ca_blob);
  }
  if (req.insecure_skip_verify) {
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (!req.cert_file.empty()) curl_easy_setopt(e, CURLOPT_SSLCERT, req.cert_file.c_str());
  if (!req.key_file.empty()) curl_easy_setopt(e, CURLOPT_SSLKEY, req.key_file.c_str());
  if (until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Context::Clock::now());
    if (left.count() <= 0) left = std::chrono::milliseconds(1);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }

  if (curl_multi_add_handle(h.multi, e) != CURLM_OK) return Error("cannot start an HTTP request");
  h.added = true;
  CURLM* m = h.multi;
  Context::Registration wake = ctx.OnDone([m] { curl_multi_wakeup(m); });
  CURLcode rc = CURLE_OK;
  // With keep_partial, a failure after the answer's head leaves the answer as it came.
  const bool partial = req.keep_partial;
  for (bool finished = false; !finished;) {
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) return Error("the HTTP transfer broke down");
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        finished = true;
        rc = msg->data.result;
      }
    }
    if (finished) break;
    if (auto err = ctx.Err()) {
      if (!partial || !x->head_done || x->redirect) return *err;
      x->resp.body_error = *err;
      break;
    }
    curl_multi_poll(m, nullptr, 0, 1000, nullptr);
  }
  wake = Context::Registration();

  if (x->failed) return *x->failed;
  if (rc != CURLE_OK && !x->ended_by_us) {
    std::optional<Error> err = ctx.Err();
    if (!err && x->refused && !x->head_done) err = Error::Make(x->refused->message(), &*x->refused, &kErrAddressRefused);
    if (!err) {
      long os_errno = 0;
      curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
      long verify_result = 0;
      if (rc == CURLE_PEER_FAILED_VERIFICATION) curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &verify_result);
      err = TransportError(hop, rc, x->errbuf, os_errno, verify_result);
    }
    if (!partial || !x->head_done || x->redirect) return *err;
    x->resp.body_error = *err;
  }
  if (x->resp.status == 0) {
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    x->resp.status = static_cast<int>(status);
  }
  if (x->redirect) {
    char* next = nullptr;
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &next);
    if (next != nullptr) x->next_url = next;
  }
  return Ok();
}

std::string PortOrDefault(const localhttp::URL& u) {
  std::string port = u.Port();
  if (!port.empty()) return port;
  if (u.scheme == "https") return "443";
  if (u.scheme == "http") return "80";
  return port;
}

// Whether `next` names the same scheme, host and port as `current`: the only redirects
// followed, so that nothing the request carries (its credentials above all) reaches a server
// the caller did not name. Different names of one machine ("localhost", "127.0.0.1") count as
// different hosts, as a browser's origins do.
bool SameOrigin(const std::string& current, const std::string& next) {
  auto a = localhttp::ParseURL(current);
  auto b = localhttp::ParseURL(next);
  if (!a.ok() || !b.ok()) return false;
  std::string ha = a->Hostname(), hb = b->Hostname();
  for (std::string* h : {&ha, &hb}) {
    for (char& c : *h) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return a->scheme == b->scheme && ha == hb && PortOrDefault(*a) == PortOrDefault(*b);
}

// `url` without its user information; "" when it does not parse.
std::string WithoutUser(const std::string& url) {
  auto u = localhttp::ParseURL(url);
  if (!u.ok()) return {};
  if (!u->has_user) return url;
  u->has_user = false;
  u->has_password = false;
  u->username.clear();
  u->password.clear();
  return u->String();
}

}  // namespace curl_impl

Result<void> AnyHost(const std::string&, const std::string&) { return Ok(); }

std::string Cause(const Error& err) {
  // Do's own failures read `<Method> "<address>": <what went wrong>`, the address quoted as %q
  // quotes it.
  const std::string& m = err.message();
  size_t sp = m.find(' ');
  if (sp == std::string::npos || sp == 0 || sp + 1 >= m.size() || m[sp + 1] != '"') return m;
  for (size_t i = 0; i < sp; ++i) {
    char c = m[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return m;
  }
  for (size_t i = sp + 2; i < m.size(); ++i) {
    if (m[i] == '\\') {
      ++i;
      continue;
    }
    if (m[i] == '"') {
      if (m.compare(i + 1, 2, ": ") != 0) return m;
      return m.substr(i + 3);
    }
  }
  return m;
}

std::string ProxyFor(const std::string& url) {
  auto u = localhttp::ParseURL(url);
  if (!u.ok()) return {};
  std::string host = u->Hostname();
  if (localhttp::DialsLoopback(host) || localhttp::IsLoopbackHost(host)) return {};
  std::string no_proxy = curl_impl::Env("NO_PROXY", "no_proxy");
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!no_proxy.empty() && curl_impl::NoProxyMatches(host, no_proxy)) return {};
  if (u->scheme == "https") return curl_impl::Env("HTTPS_PROXY", "https_proxy");
  if (u->scheme == "http") return curl_impl::Env("HTTP_PROXY", "http_proxy");
  return {};
}

Result<Response> Do(const Context& ctx, const Request& req) {
  curl_impl::GlobalInit();
  if (auto err = ctx.Err()) return *err;
  const auto started = Context::Clock::now();
  std::optional<Context::Clock::time_point> until;
  if (req.timeout.count() > 0) until = Context::Clock::now() + req.timeout;
  curl_impl::Hop hop{req.url, req.method, true, &req.header};
  httpx::Header without_body;  // the header once a redirect has dropped the body or credentials
  for (int followed = 0;; ++followed) {
    curl_impl::Exchange x;
    x.ctx = &ctx;
    x.req = &req;
    x.started = started;
    x.follow = req.max_redirects > 0;
    x.streamed_body = hop.send_body && req.body_stream != nullptr;
    x.cap = req.max_body;
    int64_t bound = -1;  // with a budget: the most bytes this answer may bring
    if (req.budget) {
      bound = std::max<int64_t>(req.budget->left, 0);
      if (req.max_body > 0) bound = std::min(bound, req.max_body);
      x.cap = bound + 1;
    }
    VEXA_CHECK(curl_impl::RunOnce(ctx, req, hop, until, &x));
    if (!x.redirect) {
      x.resp.url = hop.url;
      if (req.budget) {
        if (x.got > bound) {
          x.resp.over_limit = true;
          x.resp.over_budget = req.max_body <= 0 || req.budget->left < req.max_body;
          x.resp.truncated = false;
        } else {
          req.budget->left -= x.got;
        }
      }
      return std::move(x.resp);
    }
    std::string what = Sprintf("%s %q", curl_impl::MethodWord(hop.method), hop.url);
    if (x.next_url.empty()) {
      return Errorf("%s: the redirect to %q cannot be followed", what, x.resp.header.Get("Location"));
    }
    auto next = localhttp::ParseURL(x.next_url);
    if (!next.ok() || (next->scheme != "http" && next->scheme != "https")) {
      return Errorf("%s: redirect to %q refused: only http and https addresses are followed", what,
                    curl_impl::WithoutUser(x.next_url))
          .WithId(kErrRedirectRefused);
    }
    const bool same_origin = curl_impl::SameOrigin(hop.url, x.next_url);
    const bool drop_credentials = !same_origin || req.credentials_first_hop_only;
    if (drop_credentials) x.next_url = curl_impl::WithoutUser(x.next_url);
    if (req.on_redirect) {
      if (auto ok = req.on_redirect(hop.url, x.next_url); !ok.ok()) {
        return Errorf("%s: redirect to %q refused: %v", what, x.next_url, ok.error())
            .WithId(kErrRedirectRefused);
      }
    } else if (!same_origin) {
      return Errorf("%s: redirect to %q refused: not the same scheme, host and port", what, x.next_url)
          .WithId(kErrRedirectRefused);
    }
    if (followed == req.max_redirects) {
      return Errorf("%s: stopped after %d redirects", what, followed).WithId(kErrTooManyRedirects);
    }
    // 301, 302 and 303 are followed with a GET (HEAD stays HEAD) and without the body; 307
    // and 308 repeat the request as it was.
    int s = x.resp.status;
    if (s == 301 || s == 302 || s == 303) {
      if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
      if (hop.send_body) {
        without_body = *hop.header;
        without_body.Del("Content-Type");
        without_body.Del("Content-Length");
        hop.header = &without_body;
        hop.send_body = false;
      }
    }
    if (drop_credentials && (hop.header->Has("Authorization") || hop.header->Has("Proxy-Authorization") ||
                         hop.header->Has("Cookie"))) {
      // What proves who the caller is stays with the server the caller named.
      if (hop.header != &without_body) without_body = *hop.header;
      without_body.Del("Authorization");
      without_body.Del("Proxy-Authorization");
      without_body.Del("Cookie");
      hop.header = &without_body;
    }
    hop.url = x.next_url;
  }
}

}  // namespace vexa::curlx
