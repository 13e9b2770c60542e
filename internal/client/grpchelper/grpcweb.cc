// The gRPC-Web transport over libcurl: request frames, one POST per call, the answer read as
// it arrives (a server stream may stay open long after its first message), trailers in the
// headers or in the last frame.
#include "internal/client/grpchelper/grpcweb.h"

#include <curl/curl.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "api/metadata.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/curlx/retry.h"
#include "internal/client/tlstrust/tlstrust.h"
#include "internal/curlx/curlx.h"
#include "internal/httpx/http.h"

namespace vexa::client::grpchelper {

namespace grpcweb {

namespace {
void grpcweb_PutLength(std::string* out, uint32_t n) {
  out->push_back(static_cast<char>((n >> 24) & 0xff));
  out->push_back(static_cast<char>((n >> 16) & 0xff));
  out->push_back(static_cast<char>((n >> 8) & 0xff));
  out->push_back(static_cast<char>(n & 0xff));
}

std::string grpcweb_TrimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

std::string grpcweb_Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}
}  // namespace

Result<std::string> Gzip(std::string_view data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Errorf("error compressing bytes to send: %w", Error("gzip: cannot start compressor"));
  }
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    return Errorf("error compressing bytes to send: %w", Error("gzip: compression failed"));
  }
  return out;
}

Result<std::string> Gunzip(std::string_view data, size_t limit) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 32) != Z_OK) {
    return Errorf("error decompressing frame: %w", Error("gzip: invalid header"));
  }
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char chunk[16384];
  int rc = Z_OK;
  // One byte past the limit is read so that an exact fit can be told from an overflow.
  while (rc != Z_STREAM_END && out.size() <= limit) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      std::string why = zs.msg != nullptr ? zs.msg : "unexpected EOF";
      return Errorf("error decompressing frame: %w", Error("gzip: " + why));
    }
    out.append(chunk, sizeof chunk - zs.avail_out);
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
      inflateEnd(&zs);
      return Errorf("error decompressing frame: %w", Error("unexpected EOF"));
    }
  }
  inflateEnd(&zs);
  if (out.size() > limit) {
    return api::StatusError(api::Code::kResourceExhausted,
                            Sprintf("decompressed frame length %d is greater than max frame length %d",
                                    static_cast<int64_t>(out.size()), static_cast<int64_t>(limit)));
  }
  return out;
}

Result<std::string> EncodeRequestBody(const std::vector<std::string>& msgs) {
  std::string body;
  for (const auto& m : msgs) {
    if (m.size() > kCompressAbove) {
      VEXA_TRY(std::string z, Gzip(m));
      body.push_back('\x01');
      grpcweb_PutLength(&body, static_cast<uint32_t>(z.size()));
      body += z;
    } else {
      body.push_back('\x00');
      grpcweb_PutLength(&body, static_cast<uint32_t>(m.size()));
      body += m;
    }
  }
  return body;
}

Trailer ParseTrailer(std::string_view payload) {
  Trailer t;
  size_t start = 0;
  while (start <= payload.size()) {
    size_t end = payload.find("\r\n", start);
    std::string_view line =
        payload.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      t[grpcweb_Lower(line)].push_back("");
    } else {
      t[grpcweb_Lower(line.substr(0, colon))].push_back(grpcweb_TrimSpace(line.substr(colon + 1)));
    }
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return t;
}

Error MapHTTPStatusCode(int status) {
  api::Code code = api::Code::kUnknown;
  switch (status) {
    case 400: code = api::Code::kInternal; break;
    case 401: code = api::Code::kUnauthenticated; break;
    case 403: code = api::Code::kPermissionDenied; break;
    case 404: code = api::Code::kUnimplemented; break;
    case 429:
    case 502:
    case 503:
    case 504: code = api::Code::kUnavailable; break;
    default: break;
  }
  return api::StatusError(code, Sprintf("http status code %d encountered", status));
}

Error ToRPCErr(const Error& err) {
  if (Is(err, api::kErrEndOfStream)) return err;
  if (As<api::RpcStatus>(err) != nullptr) return err;
  if (Is(err, kErrDeadlineExceeded)) return api::StatusError(api::Code::kDeadlineExceeded, err.message());
  if (Is(err, kErrCanceled)) return api::StatusError(api::Code::kCanceled, err.message());
  if (Is(err, kErrUnexpectedEOF)) return api::StatusError(api::Code::kInternal, err.message());
  return api::StatusError(api::Code::kUnknown, err.message());
}

}  // namespace grpcweb

namespace grpcweb_impl {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One HTTP exchange, read as it arrives: the headers first, then the body in the pieces the
// caller asks for, so that a stream's first message is available while the server keeps the
// answer open.
class Exchange {
 public:
  explicit Exchange(Context ctx) : ctx_(std::move(ctx)) {}
  ~Exchange() { Close(); }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  Result<void> Start(const std::string& url, const std::vector<std::string>& headers,
                     const std::string& body) {
    GlobalInit();
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (easy_ == nullptr || multi_ == nullptr) return Error("unable to start an HTTP request");
    for (const auto& h : headers) list_ = curl_slist_append(list_, h.c_str());
    // libcurl's own defaults would add headers the server does not expect.
    list_ = curl_slist_append(list_, "Accept:");
    list_ = curl_slist_append(list_, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy_, CURLOPT_COPYPOSTFIELDS, body.data());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, list_);
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Exchange::OnBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Exchange::OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    std::string proxy = curlx::ProxyFor(url);
    curl_easy_setopt(easy_, CURLOPT_PROXY, proxy.c_str());
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
      curl_easy_setopt(easy_, CURLOPT_CAINFO, ca);
    }
    curl_multi_add_handle(multi_, easy_);
    CURLM* m = multi_;
    wake_ = ctx_.OnDone([m] { curl_multi_wakeup(m); });
    return Ok();
  }

  // Pumps until the final status line and its headers are in, or the exchange failed.
  Result<void> WaitHeaders() {
    while (!headers_done_) {
      if (done_) {
        if (result_ != CURLE_OK) return TransportError();
        return Error("unexpected end of the answer before its headers");
      }
      VEXA_CHECK(Pump());
    }
    return Ok();
  }

  // Reads up to `n` bytes; fewer only when the answer ended (cleanly) first.
  Result<size_t> ReadFull(char* out, size_t n) {
    while (buf_.size() - off_ < n && !done_) VEXA_CHECK(Pump());
    if (buf_.size() - off_ < n && result_ != CURLE_OK) return TransportError();
    size_t got = std::min(n, buf_.size() - off_);
    std::copy_n(buf_.data() + off_, got, out);
    off_ += got;
    if (off_ > 65536 && off_ * 2 > buf_.size()) {
      buf_.erase(0, off_);
      off_ = 0;
    }
    return got;
  }

  void Close() {
    wake_ = Context::Registration();
    if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    if (list_ != nullptr) curl_slist_free_all(list_);
    easy_ = nullptr;
    multi_ = nullptr;
    list_ = nullptr;
  }

  int status() const { return status_; }
  const std::string& proto() const { return proto_; }
  const std::string& reason() const { return reason_; }
  const std::vector<std::pair<std::string, std::string>>& headerLines() const { return lines_; }
  const httpx::Header& header() const { return header_; }

 private:
  Result<void> Pump() {
    if (multi_ == nullptr) return Error("http: read on closed response body");
    if (auto err = ctx_.Err()) return *err;
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = msg->data.result;
      }
    }
    if (!done_) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    if (auto err = ctx_.Err()) return *err;
    return Ok();
  }

  Error TransportError() const {
    std::string text = errbuf_[0] != '\0' ? errbuf_ : curl_easy_strerror(result_);
    Error err(text);
    if (result_ == CURLE_PEER_FAILED_VERIFICATION &&
        (text.find("unable to get local issuer") != std::string::npos ||
         text.find("self signed") != std::string::npos ||
         text.find("self-signed") != std::string::npos)) {
      err = Error::Make(text, nullptr, &tlstrust::kErrUnknownAuthority);
    }
    if (headers_done_ && result_ == CURLE_PARTIAL_FILE) {
      err = Error(grpcweb::kErrUnexpectedEOF);
    }
    return err;
  }

  static size_t OnBody(char* data, size_t size, size_t n, void* self) {
    static_cast<Exchange*>(self)->buf_.append(data, size * n);
    return size * n;
  }
  static size_t OnHeader(char* data, size_t size, size_t n, void* p) {
    auto* self = static_cast<Exchange*>(p);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new status line: an interim answer (100 Continue) is forgotten.
      self->header_ = httpx::Header();
      self->lines_.clear();
      size_t sp = line.find(' ');
      self->proto_ = std::string(line.substr(0, sp));
      std::string_view rest = sp == std::string_view::npos ? "" : line.substr(sp + 1);
      size_t sp2 = rest.find(' ');
      self->status_ = std::atoi(std::string(rest.substr(0, sp2)).c_str());
      self->reason_ = sp2 == std::string_view::npos ? "" : std::string(rest.substr(sp2 + 1));
      return size * n;
    }
    if (line.empty()) {
      if (self->status_ >= 200) self->headers_done_ = true;
      return size * n;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return size * n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    self->header_.Add(line.substr(0, colon), std::string(value));
    self->lines_.emplace_back(httpx::CanonicalHeaderKey(line.substr(0, colon)), std::string(value));
    return size * n;
  }

  Context ctx_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* list_ = nullptr;
  Context::Registration wake_;
  char errbuf_[CURL_ERROR_SIZE] = {0};
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  bool headers_done_ = false;
  int status_ = 0;
  std::string proto_, reason_;
  httpx::Header header_;
  std::vector<std::pair<std::string, std::string>> lines_;
  std::string buf_;
  size_t off_ = 0;
};

struct ConnSettings {
  std::string authority;
  bool insecure = false;
  std::string userAgent;
  std::vector<std::shared_ptr<const PerRPCCredentials>> perRPC;
  bool debug = false;
  curlx::RetryMode retry = curlx::RetryMode::kRetryOn503;
};

void DebugLine(const std::string& s) {
  std::string line = s + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

class WebStream : public api::ClientStream {
 public:
  WebStream(std::shared_ptr<const ConnSettings> conn, Context ctx, std::string method,
            api::CallOptions opts)
      : conn_(std::move(conn)), ctx_(std::move(ctx)), method_(std::move(method)),
        opts_(std::move(opts)) {}

  Result<void> SendMsg(std::string_view encoded) override {
    if (exch_) return Error("sending stream already closed");
    if (err_) return *err_;
    msgs_.emplace_back(encoded);
    return Ok();
  }

  Result<void> CloseSend() override {
    if (exch_) return Error("sending stream already closed");
    if (err_) return *err_;
    auto body = grpcweb::EncodeRequestBody(msgs_);
    if (!body.ok()) return fail(body.error());
    std::string url = Sprintf("%s://%s%s", conn_->insecure ? "http" : "https", conn_->authority, method_);

    std::vector<std::pair<std::string, std::string>> headers;
    headers.emplace_back("Content-Type", "application/grpc-web+proto");
    headers.emplace_back("User-Agent", conn_->userAgent);
    headers.emplace_back("Grpc-Encoding", "gzip");
    headers.emplace_back("Grpc-Accept-Encoding", "gzip");
    for (const auto& o : opts_) {
      if (o.kind != api::CallOption::Kind::kHeader) continue;
      headers.emplace_back(httpx::CanonicalHeaderKey(o.key), o.value);
    }
    for (const auto& cred : conn_->perRPC) {
      auto md = cred->GetRequestMetadata(ctx_, url);
      if (!md.ok()) return fail(md.error());
      for (auto& [k, v] : *md) {
        headers.emplace_back(httpx::CanonicalHeaderKey(k), api::MetadataValue(v));
      }
    }
    std::vector<std::string> lines;
    for (const auto& [k, v] : headers) lines.push_back(k + ": " + v);
    if (conn_->debug) {
      DebugLine(Sprintf("DEBUG: Making grpc-web request: %s %s", "POST", ""));
      for (const auto& [k, v] : headers) {
        if (k == "Authorization" || k == "Proxy-Authorization") {
          // Not even the start of a credential goes to a debug line: only its scheme.
          std::string_view scheme = std::string_view(v).substr(0, v.find(' '));
          DebugLine(Sprintf("DEBUG:   %s: %s ***", k, scheme == v ? "" : std::string(scheme)));
        } else if (v.size() > 11) {
          DebugLine(Sprintf("DEBUG:   %s: %s... (truncated)", k, v.substr(0, 11)));
        } else {
          DebugLine(Sprintf("DEBUG:   %s: %s", k, v));
        }
      }
    }

    std::function<Result<std::shared_ptr<grpcweb_impl::Exchange>>(int)> once =
        [&](int) -> Result<std::shared_ptr<grpcweb_impl::Exchange>> {
      auto ex = std::make_shared<grpcweb_impl::Exchange>(ctx_);
      VEXA_CHECK(ex->Start(url, lines, *body));
      VEXA_CHECK(ex->WaitHeaders());
      return ex;
    };
    std::function<int(const std::shared_ptr<grpcweb_impl::Exchange>&)> statusOf =
        [](const std::shared_ptr<grpcweb_impl::Exchange>& ex) { return ex->status(); };
    auto ex = curlx::WithRetryOn503(ctx_, conn_->retry, once, statusOf);
    if (!ex.ok()) return fail(ex.error());
    exch_ = *ex;

    if (conn_->debug) {
      DebugLine(Sprintf("DEBUG: Received grpc-web response: %s %d %s", exch_->proto(), exch_->status(),
                        exch_->reason()));
      for (const auto& [k, v] : exch_->headerLines()) DebugLine(Sprintf("DEBUG:   %s: %s", k, v));
    }
    if (exch_->status() != 200) return fail(grpcweb::MapHTTPStatusCode(exch_->status()));

    std::string ct = exch_->header().Get("Content-Type");
    std::string codec;
    if (ct == "application/grpc-web") {
      codec = "proto";
    } else if (ct.rfind("application/grpc-web+", 0) == 0) {
      codec = ct.substr(std::string_view("application/grpc-web+").size());
    } else {
      return fail(api::StatusError(api::Code::kUnimplemented, Sprintf("non grpc-web response: [%s]", ct)));
    }
    if (codec != "proto") {
      return fail(api::StatusError(api::Code::kUnimplemented, Sprintf("unsupported gRPC codec: [%s]", codec)));
    }
    if (exch_->header().Has("Grpc-Encoding")) {
      std::string enc = exch_->header().Get("Grpc-Encoding");
      if (enc != "identity") {
        if (enc != "gzip") {
          return fail(api::StatusError(api::Code::kUnimplemented,
                                       Sprintf("unsupported gRPC compressor: [%s]", enc)));
        }
        gzip_ = true;
      }
    }
    if (exch_->header().Has("Grpc-Status")) {
      // A trailers-only answer: the status is in the headers and there is no body to read.
      grpcweb::Trailer t;
      for (const auto& [k, v] : exch_->headerLines()) t[Lower(k)].push_back(v);
      trailer_ = t;
      exch_->Close();
      return finishWithStatus(exch_->header().Get("Grpc-Status"), exch_->header().Get("Grpc-Message"));
    }
    reading_ = true;
    return Ok();
  }

  Result<std::string> RecvMsg() override {
    if (err_) return *err_;
    if (eof_) return Error(api::kErrEndOfStream);
    if (!reading_) {
      return Error("grpc-web does not support client streaming, must invoke CloseSend before reading");
    }
    VEXA_TRY(auto frame, readFrame());
    if (!frame) return Error(api::kErrEndOfStream);
    return std::move(*frame);
  }

  // Finishes a unary call: the frame after the one message must be the trailer.
  Result<void> RecvClose() {
    if (eof_) return Ok();
    if (err_) return *err_;
    if (!reading_) return Ok();
    VEXA_TRY(auto frame, readFrame());
    if (!frame) return Ok();
    return Error("expected trailer, but got a message");
  }

 private:
  static std::string Lower(std::string s) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
  }

  Error fail(const Error& err) {
    Error e = grpcweb::ToRPCErr(err);
    if (exch_) exch_->Close();
    reading_ = false;
    err_ = e;
    return e;
  }

  // Servers percent-encode grpc-message; users must read the text, not its escapes.
  Result<void> finishWithStatus(const std::string& status, const std::string& message) {
    char* end = nullptr;
    long code = std::strtol(status.c_str(), &end, 10);
    if (status.empty() || end == nullptr || *end != '\0') {
      return fail(Errorf("error parsing grpc-status code: %w",
                         Error(Sprintf("strconv.Atoi: parsing %q: invalid syntax", status))));
    }
    if (code == 0) {
      eof_ = true;
      reading_ = false;
      return Ok();
    }
    return fail(api::StatusError(static_cast<api::Code>(code), api::DecodeMetadataValue(message)));
  }

  // The next data frame's payload, or nullopt after a trailer frame with status OK.
  Result<std::optional<std::string>> readFrame() {
    char flag = 0;
    VEXA_TRY(size_t n, readOrFail(&flag, 1));
    if (n == 0) return fail(Error("response termination before grpc trailer received"));
    char lenbuf[4];
    VEXA_TRY(n, readOrFail(lenbuf, 4));
    if (n == 0) return fail(Error("eof encountered while reading frame length"));
    if (n < 4) return fail(Error(grpcweb::kErrUnexpectedEOF));
    uint32_t len = (uint32_t(uint8_t(lenbuf[0])) << 24) | (uint32_t(uint8_t(lenbuf[1])) << 16) |
                   (uint32_t(uint8_t(lenbuf[2])) << 8) | uint32_t(uint8_t(lenbuf[3]));
    if (len > kMaxFrameLength) {
      return fail(api::StatusError(api::Code::kResourceExhausted,
                                   Sprintf("frame length %d is greater than max frame length %d",
                                           int64_t(len), int64_t(kMaxFrameLength))));
    }
    std::string payload(len, '\0');
    if (len > 0) {
      VEXA_TRY(n, readOrFail(payload.data(), len));
      if (n == 0) return fail(Error("eof encountered while reading frame message"));
      if (n < len) return fail(Error(grpcweb::kErrUnexpectedEOF));
    }
    if (flag & 0x01) {
      if (!gzip_) return fail(Error("compressed frame received without a negotiated compressor"));
      auto plain = grpcweb::Gunzip(payload, kMaxFrameLength);
      if (!plain.ok()) return fail(plain.error());
      payload = std::move(*plain);
    }
    if (!(flag & 0x80)) return std::optional<std::string>(std::move(payload));

    trailer_ = grpcweb::ParseTrailer(payload);
    if (conn_->debug) {
      DebugLine("DEBUG: Received grpc-web trailer frame");
      for (const auto& [k, vs] : *trailer_) {
        for (const auto& v : vs) DebugLine(Sprintf("DEBUG:   %s: %s", k, v));
      }
    }
    exch_->Close();
    reading_ = false;
    auto it = trailer_->find("grpc-status");
    if (it == trailer_->end() || it->second.empty()) return fail(Error("missing grpc-status in trailer"));
    std::string message;
    if (auto m = trailer_->find("grpc-message"); m != trailer_->end() && !m->second.empty()) {
      message = m->second.front();
    }
    VEXA_CHECK(finishWithStatus(it->second.front(), message));
    return std::optional<std::string>();
  }

  Result<size_t> readOrFail(char* out, size_t n) {
    auto r = exch_->ReadFull(out, n);
    if (!r.ok()) return fail(r.error());
    return *r;
  }

  std::shared_ptr<const ConnSettings> conn_;
  Context ctx_;
  std::string method_;
  api::CallOptions opts_;
  std::vector<std::string> msgs_;
  std::shared_ptr<grpcweb_impl::Exchange> exch_;
  bool reading_ = false;
  bool gzip_ = false;
  std::optional<Error> err_;
  bool eof_ = false;
  std::optional<grpcweb::Trailer> trailer_;
};

class WebConn : public api::Conn {
 public:
  explicit WebConn(std::shared_ptr<const ConnSettings> s) : s_(std::move(s)) {}

  Result<std::string> Invoke(const Context& ctx, std::string_view method, std::string_view request,
                             const api::CallOptions& opts) override {
    WebStream st(s_, ctx, std::string(method), opts);
    VEXA_CHECK(st.SendMsg(request));
    VEXA_CHECK(st.CloseSend());
    auto msg = st.RecvMsg();
    if (!msg.ok()) {
      // An OK status without a message: the server broke the unary contract.
      if (Is(msg.error(), api::kErrEndOfStream)) {
        return api::StatusError(api::Code::kInternal, "server closed the stream without sending a message");
      }
      return msg.error();
    }
    VEXA_CHECK(st.RecvClose());
    return std::move(*msg);
  }

  Result<std::unique_ptr<api::ClientStream>> NewStream(const Context& ctx, const api::StreamDesc&,
                                                       std::string_view method,
                                                       const api::CallOptions& opts) override {
    return std::unique_ptr<api::ClientStream>(
        std::make_unique<WebStream>(s_, ctx, std::string(method), opts));
  }

 private:
  std::shared_ptr<const ConnSettings> s_;
};

}  // namespace grpcweb_impl

Result<std::shared_ptr<api::Conn>> NewGrpcWebConn(const DialOptions& opts) {
  auto s = std::make_shared<grpcweb_impl::ConnSettings>();
  s->authority = opts.target;
  s->insecure = opts.insecure;
  s->userAgent = opts.userAgent;
  s->perRPC = opts.perRPC;
  s->debug = opts.debug;
  return std::shared_ptr<api::Conn>(std::make_shared<grpcweb_impl::WebConn>(std::move(s)));
}

}  // namespace vexa::client::grpchelper
