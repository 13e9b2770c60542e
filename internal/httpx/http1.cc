// Request parsing, request bodies (fixed length and chunked) and the streaming reply writer of
// the HTTP/1.1 side of the console port.
#include "internal/httpx/http1.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/eventfd.h>

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vexa::httpx {

namespace {

// Buffered reads from the socket, shared by the request parser and the body readers.
class Http1Conn {
 public:
  explicit Http1Conn(int fd) : fd_(fd) {}

  // Ensures at least one unread byte; false at the end of the stream or on an error.
  bool Fill() {
    if (pos_ < buf_.size()) return true;
    buf_.clear();
    pos_ = 0;
    char tmp[16384];
    for (;;) {
      if (Passed(read_deadline_)) return false;
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf_.assign(tmp, static_cast<size_t>(n));
      return true;
    }
  }

  // One line without its CR LF (a bare LF is accepted). 0 when the stream ended, -1 when the
  // line is longer than `limit`, 1 otherwise.
  int ReadLine(std::string* line, size_t limit) {
    line->clear();
    for (;;) {
      if (!Fill()) return 0;
      size_t nl = buf_.find('\n', pos_);
      size_t end = nl == std::string::npos ? buf_.size() : nl;
      line->append(buf_, pos_, end - pos_);
      pos_ = nl == std::string::npos ? buf_.size() : nl + 1;
      if (line->size() > limit) return -1;
      if (nl != std::string::npos) {
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return 1;
      }
    }
  }

  // Up to `n` bytes; 0 at the end of the stream, -1 on an error.
  ssize_t Read(char* out, size_t n) {
    if (!Fill()) return 0;
    size_t k = std::min(n, buf_.size() - pos_);
    std::memcpy(out, buf_.data() + pos_, k);
    pos_ += k;
    return static_cast<ssize_t>(k);
  }

  bool WriteAll(std::string_view data) {
    while (!data.empty()) {
      int64_t deadline = write_deadline_.load();
      int flags = MSG_NOSIGNAL;
      if (deadline != 0) {
        // Wait for room only until the deadline, then send what fits without blocking.
        int64_t left = (deadline - Now()) / 1000000;
        pollfd pfd{fd_, POLLOUT, 0};
        if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30))) <= 0) {
          broken_ = true;
          return false;
        }
        flags |= MSG_DONTWAIT;
      }
      ssize_t n = ::send(fd_, data.data(), data.size(), flags);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && deadline != 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        broken_ = true;
        return false;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  bool broken() const { return broken_; }

  // Deadlines as steady-clock nanoseconds (0: none). Both may be set from another thread
  // while the connection's own thread is blocked in a read or a write.
  void SetWriteDeadline(int64_t at) { write_deadline_.store(at); }
  void SetReadDeadline(int64_t at) {
    read_deadline_.store(at);
    if (at != 0 && Passed(read_deadline_)) {
      // A receive blocked right now returns at once.
      ::shutdown(fd_, SHUT_RD);
    } else if (at != 0) {
      SetIdleLimit(std::chrono::milliseconds(std::max<int64_t>(1, (at - Now()) / 1000000)));
    }
  }
  // Breaks the connection off: the client sees the answer end without its proper end.
  void Abort() {
    broken_ = true;
    ::shutdown(fd_, SHUT_RDWR);
  }

  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // A receive that waits longer than `idle` for a byte then fails (0: no limit).
  void SetIdleLimit(std::chrono::milliseconds idle) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(idle.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((idle.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  // True once the client has hung up (or the server shut the socket down): a long-lived reply
  // such as an event stream that has nothing to send learns this only by asking.
  bool PeerGone() {
    if (broken_) return true;
    pollfd pfd{fd_, POLLRDHUP, 0};
    if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      broken_ = true;
    }
    return broken_;
  }

 private:
  static bool Passed(const std::atomic<int64_t>& deadline) {
    int64_t at = deadline.load();
    return at != 0 && Now() >= at;
  }

  int fd_;
  std::string buf_;
  size_t pos_ = 0;
  std::atomic<bool> broken_{false};
  std::atomic<int64_t> write_deadline_{0};
  std::atomic<int64_t> read_deadline_{0};
};

int Http1Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Http1Date() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// A request body read straight from the connection, fixed-length or chunked.
class Http1Body : public httpx::Body {
 public:
  Http1Body(Http1Conn* conn, bool chunked, int64_t length, std::function<void()> on_first_read)
      : conn_(conn), chunked_(chunked), remaining_(length),
        on_first_read_(std::move(on_first_read)) {
    done_ = !chunked && length == 0;
  }

  Result<size_t> Read(char* buf, size_t n) override {
    if (failed_) return Error("http: invalid request body");
    if (done_ || n == 0) return size_t{0};
    if (on_first_read_) {
      on_first_read_();
      on_first_read_ = nullptr;
    }
    if (!chunked_) {
      size_t want = static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(n)));
      ssize_t got = conn_->Read(buf, want);
      if (got <= 0) return Fail("unexpected EOF");
      remaining_ -= got;
      if (remaining_ == 0) done_ = true;
      return static_cast<size_t>(got);
    }
    if (chunk_left_ == 0) {
      if (after_chunk_) {
        std::string crlf;
        if (conn_->ReadLine(&crlf, 16) != 1 || !crlf.empty()) return Fail("malformed chunked encoding");
        after_chunk_ = false;
      }
      std::string line;
      if (conn_->ReadLine(&line, 4096) != 1) return Fail("malformed chunked encoding");
      size_t semi = line.find(';');
      std::string_view hex = std::string_view(line).substr(0, semi);
      while (!hex.empty() && (hex.back() == ' ' || hex.back() == '\t')) hex.remove_suffix(1);
      if (hex.empty() || hex.size() > 15) return Fail("malformed chunked encoding");
      int64_t size = 0;
      for (char c : hex) {
        int d = Http1Hex(c);
        if (d < 0) return Fail("malformed chunked encoding");
        size = size * 16 + d;
      }
      if (size == 0) {
        // Trailer fields up to the empty line; they are not kept.
        for (;;) {
          std::string t;
          if (conn_->ReadLine(&t, 1 << 16) != 1) return Fail("malformed chunked encoding");
          if (t.empty()) break;
        }
        done_ = true;
        return size_t{0};
      }
      chunk_left_ = size;
    }
    size_t want = static_cast<size_t>(std::min<int64_t>(chunk_left_, static_cast<int64_t>(n)));
    ssize_t got = conn_->Read(buf, want);
    if (got <= 0) return Fail("unexpected EOF");
    chunk_left_ -= got;
    if (chunk_left_ == 0) after_chunk_ = true;
    return static_cast<size_t>(got);
  }

  void SetIdleLimit(std::chrono::milliseconds idle) override { conn_->SetIdleLimit(idle); }

  bool done() const { return done_; }
  bool failed() const { return failed_; }
  bool started() const { return on_first_read_ == nullptr; }

 private:
  Error Fail(const char* what) {
    failed_ = true;
    return Error(Sprintf("http: %s", what));
  }

  Http1Conn* conn_;
  bool chunked_;
  int64_t remaining_;
  std::function<void()> on_first_read_;
  bool done_ = false;
  bool failed_ = false;
  int64_t chunk_left_ = 0;
  bool after_chunk_ = false;
};

bool BodyAllowed(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

// The reply writer: buffers small replies so that they go out with a Content-Length, and turns
// into chunked streaming when a handler flushes or writes a lot.
class Http1Writer : public httpx::ResponseWriter {
 public:
  Http1Writer(Http1Conn* conn, bool head, bool http10, bool keep_alive)
      : conn_(conn), head_(head), http10_(http10), keep_alive_(keep_alive) {}

  httpx::Header& header() override { return header_; }

  void WriteHeader(int status) override {
    if (status_ != 0) return;
    if (status < 100 || status > 999) status = 500;
    if (status >= 100 && status < 200 && status != 101) {
      // Informational answers go out at once and leave the real reply to come.
      std::string line = Sprintf("HTTP/1.1 %d %s\r\n", status, std::string(StatusText(status)));
      for (const auto& [k, v] : header_.Lines()) line += k + ": " + v + "\r\n";
      conn_->WriteAll(line + "\r\n");
      return;
    }
    status_ = status;
    sent_header_ = header_;
  }

  Result<size_t> Write(std::string_view data) override {
    if (status_ == 0) WriteHeader(200);
    if (conn_->broken()) return Error("http: connection closed");
    if (head_ || !BodyAllowed(status_)) {
      written_ += data.size();
      return data.size();
    }
    if (declared_ >= 0 && written_ + static_cast<int64_t>(data.size()) > declared_) {
      return Error("http: wrote more than the declared Content-Length");
    }
    written_ += data.size();
    if (!committed_) {
      buf_.append(data);
      if (buf_.size() > 4096) {
        if (!Commit(false)) return Error("http: connection closed");
      }
      return data.size();
    }
    if (!SendBody(data)) return Error("http: connection closed");
    return data.size();
  }

  Result<void> Flush() override {
    if (status_ == 0) WriteHeader(200);
    if (!committed_ && !Commit(false)) return Error("http: connection closed");
    if (conn_->PeerGone()) return Error("http: connection closed");
    return Ok();
  }

  Result<void> SetWriteDeadline(std::chrono::steady_clock::time_point at) override {
    conn_->SetWriteDeadline(Nanos(at));
    return Ok();
  }
  Result<void> SetReadDeadline(std::chrono::steady_clock::time_point at) override {
    conn_->SetReadDeadline(Nanos(at));
    return Ok();
  }
  Result<void> Abort() override {
    aborted_ = true;
    keep_alive_ = false;
    conn_->Abort();
    return Ok();
  }

  // Ends the reply after the handler returned; false when the connection cannot be reused.
  bool Finish() {
    if (aborted_) return false;
    if (status_ == 0) WriteHeader(200);
    if (!committed_) {
      if (!Commit(true)) return false;
    } else if (chunked_) {
      if (!conn_->WriteAll("0\r\n\r\n")) return false;
    }
    if (declared_ >= 0 && !head_ && BodyAllowed(status_) && written_ < declared_) return false;
    return keep_alive_ && !close_delimited_ && !conn_->broken();
  }

  void ForceClose() { keep_alive_ = false; }
  bool committed() const { return committed_; }

 private:
  // Sends the status line and header fields, then what was buffered. `final`: the handler has
  // returned, so the buffered body is the whole body and its length is known.
  bool Commit(bool final) {
    committed_ = true;
    httpx::Header& h = sent_header_;
    std::string cl = h.Get("Content-Length");
    if (!cl.empty()) {
      char* end = nullptr;
      long long v = std::strtoll(cl.c_str(), &end, 10);
      if (end != nullptr && *end == '\0' && v >= 0) {
        declared_ = v;
      } else {
        h.Del("Content-Length");
      }
    }
    if (!h.Has("Content-Type") && BodyAllowed(status_) && written_ > 0 && !h.Has("Transfer-Encoding")) {
      h.Set("Content-Type", SniffContentType(buf_));
    }
    if (!h.Has("Date")) h.Set("Date", Http1Date());
    if (!BodyAllowed(status_)) {
      h.Del("Transfer-Encoding");
      if (status_ != 304) h.Del("Content-Length");
    } else if (declared_ < 0) {
      if (final && !(head_ && written_ == 0)) {
        h.Set("Content-Length", std::to_string(written_));
        declared_ = written_;
      } else if (final && head_) {
        // A HEAD answer whose handler wrote nothing says nothing about the length.
      } else if (!http10_) {
        chunked_ = true;
        h.Set("Transfer-Encoding", "chunked");
      } else {
        close_delimited_ = true;
      }
    }
    if (!keep_alive_ || close_delimited_) {
      h.Set("Connection", "close");
    } else if (http10_) {
      h.Set("Connection", "keep-alive");
    }
    std::string out = Sprintf("HTTP/1.1 %d %s\r\n", status_, std::string(StatusText(status_)));
    for (const auto& [k, v] : h.Lines()) {
      // Header values never carry line breaks onto the wire.
      std::string value = v;
      for (char& c : value) {
        if (c == '\r' || c == '\n') c = ' ';
      }
      out += k + ": " + value + "\r\n";
    }
    out += "\r\n";
    if (!conn_->WriteAll(out)) return false;
    std::string body = std::move(buf_);
    buf_.clear();
    if (body.empty() || head_ || !BodyAllowed(status_)) return true;
    return SendBody(body);
  }

  bool SendBody(std::string_view data) {
    if (data.empty()) return true;
    if (chunked_) {
      std::string frame = Sprintf("%x\r\n", data.size());
      frame.append(data);
      frame += "\r\n";
      return conn_->WriteAll(frame);
    }
    return conn_->WriteAll(data);
  }

  Http1Conn* conn_;
  bool head_, http10_, keep_alive_;
  httpx::Header header_, sent_header_;
  int status_ = 0;
  bool committed_ = false;
  bool chunked_ = false;
  bool close_delimited_ = false;
  int64_t declared_ = -1;
  int64_t written_ = 0;
  std::string buf_;
  bool aborted_ = false;

  static int64_t Nanos(std::chrono::steady_clock::time_point at) {
    if (at == std::chrono::steady_clock::time_point{}) return 0;
    int64_t n = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    return n == 0 ? 1 : n;
  }
};

// The context of one request, made when its handler first asks: a watcher thread waits for
// the client to hang up (or the socket to be shut down) and ends the context then; the
// handler's return ends it too and stops the watcher. Only hang-ups wake the watcher, not
// further bytes such as a pipelined request.
class PeerWatch {
 public:
  explicit PeerWatch(int fd) : fd_(fd) {}
  ~PeerWatch() { Finish(); }

  Context Get() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!made_) {
      made_ = true;
      auto [ctx, cancel] = WithCancel(Context::Background());
      ctx_ = ctx;
      cancel_ = cancel;
      if (finished_) {
        cancel_();
      } else {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ >= 0) watcher_ = std::thread([this] { Watch(); });
      }
    }
    return ctx_;
  }

  // The handler has returned: the context ends and the watcher leaves.
  void Finish() {
    std::thread watcher;
    {
      std::lock_guard<std::mutex> lock(mu_);
      finished_ = true;
      if (wake_ >= 0) {
        uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
      }
      watcher = std::move(watcher_);
      if (cancel_) cancel_();
    }
    if (watcher.joinable()) watcher.join();
    std::lock_guard<std::mutex> lock(mu_);
    if (wake_ >= 0) {
      ::close(wake_);
      wake_ = -1;
    }
  }

 private:
  void Watch() {
    pollfd fds[2] = {{fd_, POLLRDHUP, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[1].revents != 0) return;
      if ((fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
        std::lock_guard<std::mutex> lock(mu_);
        if (cancel_) cancel_();
        return;
      }
    }
  }

  int fd_;
  std::mutex mu_;
  bool made_ = false;
  bool finished_ = false;
  Context ctx_ = Context::Background();
  std::function<void()> cancel_;
  int wake_ = -1;
  std::thread watcher_;
};

// An answer the server gives itself before any handler runs; the connection closes after it.
void Http1Refuse(Http1Conn& conn, int status, std::string_view text) {
  std::string body = Sprintf("%d %s", status, std::string(StatusText(status)));
  if (!text.empty()) body += ": " + std::string(text);
  conn.WriteAll(Sprintf("HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\n"
                        "Connection: close\r\n\r\n%s",
                        status, std::string(StatusText(status)), body));
}

}  // namespace

std::string SniffContentType(std::string_view data) {
  std::string_view d = data.substr(0, 512);
  size_t i = 0;
  while (i < d.size() && (d[i] == ' ' || d[i] == '\t' || d[i] == '\r' || d[i] == '\n')) ++i;
  std::string lower;
  for (char c : d.substr(i, 16)) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (const char* tag : {"<!doctype html", "<html", "<head", "<body", "<script", "<div", "<p",
                          "<!--", "<title", "<h1", "<a", "<table", "<style", "<iframe", "<b", "<font", "<br"}) {
    if (lower.starts_with(tag)) return "text/html; charset=utf-8";
  }
  if (d.starts_with("%PDF-")) return "application/pdf";
  if (d.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (d.starts_with("GIF87a") || d.starts_with("GIF89a")) return "image/gif";
  if (d.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (d.starts_with("PK\x03\x04")) return "application/zip";
  if (d.starts_with("wOF2")) return "font/woff2";
  if (d.starts_with("wOFF")) return "font/woff";
  for (char c : d) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1A) || (u >= 0x1C && u <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

void ServeHttp1(int fd, const std::string& remote_addr, const Handler& handler,
                const Http1Options& opts) {
  Http1Conn conn(fd);
  for (;;) {
    std::string line;
    size_t budget = opts.max_header_bytes;
    int rc = conn.ReadLine(&line, budget);
    if (rc == 0) return;
    if (rc < 0) {
      Http1Refuse(conn, 431, "");
      return;
    }
    budget -= std::min(budget, line.size());
    // Request line: METHOD SP target SP HTTP/1.x
    size_t s1 = line.find(' ');
    size_t s2 = s1 == std::string::npos ? std::string::npos : line.find(' ', s1 + 1);
    if (s1 == std::string::npos || s2 == std::string::npos) {
      Http1Refuse(conn, 400, "malformed HTTP request");
      return;
    }
    httpx::Request req;
    req.method = line.substr(0, s1);
    std::string target = line.substr(s1 + 1, s2 - s1 - 1);
    std::string proto = line.substr(s2 + 1);
    if (!IsToken(req.method)) {
      Http1Refuse(conn, 400, "invalid method");
      return;
    }
    bool http10;
    if (proto == "HTTP/1.1") {
      http10 = false;
    } else if (proto == "HTTP/1.0") {
      http10 = true;
    } else if (proto.starts_with("HTTP/") && proto.size() == 8 && proto[6] == '.') {
      Http1Refuse(conn, 505, "unsupported protocol version");
      return;
    } else {
      Http1Refuse(conn, 400, "malformed HTTP version");
      return;
    }
    // Header fields.
    bool bad = false, too_big = false;
    for (;;) {
      std::string h;
      int hr = conn.ReadLine(&h, budget);
      if (hr == 0) return;
      if (hr < 0) {
        too_big = true;
        break;
      }
      budget -= std::min(budget, h.size() + 2);
      if (h.empty()) break;
      size_t colon = h.find(':');
      if (colon == std::string::npos || colon == 0 || h[0] == ' ' || h[0] == '\t' ||
          !IsToken(std::string_view(h).substr(0, colon))) {
        bad = true;
        continue;
      }
      std::string_view v = std::string_view(h).substr(colon + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      req.header.Add(h.substr(0, colon), std::string(v));
    }
    if (too_big) {
      Http1Refuse(conn, 431, "");
      return;
    }
    if (bad) {
      Http1Refuse(conn, 400, "malformed MIME header line");
      return;
    }
    // The target: origin form, absolute form, or "*".
    std::string path_and_query;
    if (target == "*") {
      path_and_query = "*";
    } else if (!target.empty() && target[0] == '/') {
      path_and_query = target;
    } else if (size_t sch = target.find("://"); sch != std::string::npos && sch > 0) {
      size_t slash = target.find('/', sch + 3);
      req.host = target.substr(sch + 3, slash == std::string::npos ? std::string::npos : slash - sch - 3);
      path_and_query = slash == std::string::npos ? "/" : target.substr(slash);
    } else {
      Http1Refuse(conn, 400, "invalid request target");
      return;
    }
    if (size_t hash = path_and_query.find('#'); hash != std::string::npos) path_and_query.resize(hash);
    size_t q = path_and_query.find('?');
    req.raw_path = path_and_query.substr(0, q);
    if (q != std::string::npos) req.raw_query = path_and_query.substr(q + 1);
    if (!httpx::PathUnescape(req.raw_path, &req.path)) {
      Http1Refuse(conn, 400, "invalid URL escape");
      return;
    }
    const auto* hosts = req.header.Values("Host");
    if (!http10 && (hosts == nullptr || hosts->size() != 1)) {
      Http1Refuse(conn, 400, hosts == nullptr ? "missing required Host header" : "too many Host headers");
      return;
    }
    if (req.host.empty()) req.host = req.header.Get("Host");
    req.remote_addr = remote_addr;

    // The body's framing.
    bool chunked = false;
    int64_t length = 0;
    // Two framings for one body: a proxy in front may have read it by the other one, so what
    // follows could be a request smuggled past it. Nothing on this connection can be trusted.
    if (req.header.Has("Transfer-Encoding") && req.header.Has("Content-Length")) {
      Http1Refuse(conn, 400, "both Transfer-Encoding and Content-Length");
      return;
    }
    if (const auto* te = req.header.Values("Transfer-Encoding")) {
      if (te->size() != 1 || !text::EqualFoldASCII(te->front(), "chunked")) {
        Http1Refuse(conn, 501, "unsupported transfer encoding");
        return;
      }
      chunked = true;
    } else if (const auto* cl = req.header.Values("Content-Length")) {
      for (const auto& v : *cl) {
        if (v != cl->front()) {
          Http1Refuse(conn, 400, "conflicting Content-Length");
          return;
        }
      }
      const std::string& v = cl->front();
      if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) {
        Http1Refuse(conn, 400, "bad Content-Length");
        return;
      }
      length = std::stoll(v);
    }

    std::string conn_hdr;
    for (char c : req.header.Get("Connection")) conn_hdr.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    bool keep_alive = http10 ? conn_hdr.find("keep-alive") != std::string::npos
                             : conn_hdr.find("close") == std::string::npos;

    Http1Writer w(&conn, req.method == "HEAD", http10, keep_alive);
    bool expect_continue = !http10 && (chunked || length > 0) &&
                           text::EqualFoldASCII(req.header.Get("Expect"), "100-continue");
    auto body = std::make_shared<Http1Body>(&conn, chunked, length, [&conn, &w, expect_continue] {
      if (expect_continue && !w.committed()) conn.WriteAll("HTTP/1.1 100 Continue\r\n\r\n");
    });
    req.body = body;
    auto watch = std::make_shared<PeerWatch>(fd);
    req.context_source = [watch] { return watch->Get(); };
    handler(w, req);
    watch->Finish();
    if (req.close_after_reply) w.ForceClose();
    // Whatever the handler left unread must be read away before the next request; a large
    // rest (or one never announced with 100 Continue) is cheaper to drop with the connection.
    if (!body->done()) {
      if (body->failed() || (expect_continue && !body->started())) {
        w.ForceClose();
      } else {
        size_t drained = 0;
        char sink[8192];
        while (!body->done()) {
          auto n = body->Read(sink, sizeof sink);
          if (!n.ok() || *n == 0 || (drained += *n) > opts.max_drain_bytes) break;
        }
        if (!body->done()) w.ForceClose();
      }
    }
    if (!w.Finish()) return;
  }
}

}  // namespace vexa::httpx
