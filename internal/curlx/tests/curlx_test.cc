// The HTTP client against fake servers on loopback: answers read as they arrive, capped
// bodies, paths sent as written, the status line's phrase, redirects, streamed uploads,
// cancellation and failure classes; and the line and event readers on their own.
#include "internal/curlx/curlx.h"

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/base/urlx.h"
#include "test/support/child.h"
#include "test/support/loopback_server.h"
#include "test/support/net.h"
#include "test/support/raw_server.h"

namespace vexa::curlx {
namespace {

using FakeServer = testsupport::LoopbackServer;

// Answers every connection with the same bytes, written by hand so that the status line and
// the framing are exactly what the test says. The answer goes out at once; the request is read
// to its end afterwards so that closing never resets the connection under the client.
class CannedServer {
 public:
  explicit CannedServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = testsupport::ListenLoopback(8, &port_);
    thread_ = std::thread([this] {
      for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0; close(c)) {
        (void)!send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        shutdown(c, SHUT_WR);
        char sink[4096];
        while (recv(c, sink, sizeof sink, 0) > 0) {
        }
      }
    });
  }
  ~CannedServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A request body produced on the fly: `size` bytes of a repeating pattern, handed out in
// pieces of at most 7000 bytes so that libcurl asks many times; fails after `fail_after` bytes
// when that is set.
class PatternBody : public httpx::Body {
 public:
  explicit PatternBody(size_t size, size_t fail_after = SIZE_MAX) : size_(size), fail_after_(fail_after) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ >= fail_after_) return Error("the disk went away");
    size_t k = std::min({n, size_ - pos_, size_t{7000}});
    for (size_t i = 0; i < k; ++i) buf[i] = Pattern(pos_ + i);
    pos_ += k;
    return k;
  }
  static char Pattern(size_t i) { return static_cast<char>('a' + i % 23); }
  static std::string Make(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = Pattern(i);
    return s;
  }

 private:
  size_t size_, fail_after_, pos_ = 0;
};

TEST(Curl, EventStream_IsHandedOverEventByEvent) {
  FakeServer fake;
  std::promise<void> got_first;
  std::future<void> first_seen = got_first.get_future();
  std::atomic<bool> client_had_first{false};
  fake.srv.Get("/events", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      std::string one = "event: progress\ndata: one\n\n";
      sink.write(one.data(), one.size());
      // The rest is sent only once the client has acted on the first event: a client that
      // waited for the end of the body would never see it.
      client_had_first = first_seen.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
      std::string rest = ": keep-alive\r\nid: 7\r\ndata: two\r\ndata: lines\r\n\r\nevent: end\rdata: {}\r\r";
      sink.write(rest.data(), rest.size());
      // The stream stays open: the client stops reading after "end".
      while (sink.is_writable()) {
        std::string ping = ": ping\n\n";
        if (!sink.write(ping.data(), ping.size())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      sink.done();
      return true;
    });
  });
  fake.Start();

  std::vector<Event> events;
  EventReader reader(1 << 20, [&](const Event& ev) -> Result<void> {
    events.push_back(ev);
    if (events.size() == 1) got_first.set_value();
    if (ev.event == "end") return kErrStopReading;
    return Ok();
  });
  Request req;
  req.url = fake.Url("/events");
  std::string content_type;
  req.on_head = [&](const Response& head) -> Result<void> {
    content_type = head.header.Get("Content-Type");
    return Ok();
  };
  req.on_body = reader.Sink();
  auto resp = Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(content_type, "text/event-stream");
  EXPECT_TRUE(resp->body.empty());
  EXPECT_TRUE(client_had_first);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event, "progress");
  EXPECT_EQ(events[0].data, "one");
  EXPECT_EQ(events[1].event, "");
  EXPECT_EQ(events[1].data, "two\nlines");
  EXPECT_EQ(events[1].id, "7");
  EXPECT_EQ(events[2].event, "end");
  EXPECT_EQ(events[2].data, "{}");
  EXPECT_EQ(events[2].id, "7");
  EXPECT_EQ(reader.last_id(), "7");
}

TEST(Curl, BodyCap_KeepsTheBytesUpToTheCap) {
  FakeServer fake;
  fake.srv.Get(R"(/size/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    size_t size = std::stoul(req.matches[1]);
    res.set_content_provider(size, "application/octet-stream",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               std::string block = PatternBody::Make(offset + std::min<size_t>(length, 65536));
                               return sink.write(block.data() + offset, block.size() - offset);
                             });
  });
  fake.Start();

  const int64_t MiB = 1 << 20;
  struct Case {
    int64_t size, cap;
    bool stream;
    int64_t want;
    bool truncated;
  } cases[] = {
      {10 * MiB, MiB, false, MiB, true},  // a 10 MB answer cut at 1 MB, the first 1 MB kept
      {10 * MiB, MiB, true, MiB, true},   // the same handed over piece by piece
      {1000, 1000, false, 1000, false},   // exactly the cap is not cut
      {1001, 1000, false, 1000, true},
      {1000, 0, false, 1000, false},      // no cap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Sprintf("size %d cap %d stream %v", c.size, c.cap, c.stream));
    Request req;
    req.url = fake.Url("/size/" + std::to_string(c.size));
    req.max_body = c.cap;
    std::string streamed;
    if (c.stream) {
      req.on_body = [&](std::string_view chunk) -> Result<void> {
        streamed.append(chunk);
        return Ok();
      };
    }
    auto resp = Do(Context::Background(), req);
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->truncated, c.truncated);
    const std::string& body = c.stream ? streamed : resp->body;
    ASSERT_EQ(static_cast<int64_t>(body.size()), c.want);
    EXPECT_TRUE(body == PatternBody::Make(static_cast<size_t>(c.want)));
  }
}

TEST(Curl, Path_IsSentAsWritten) {
  FakeServer fake;
  std::vector<std::string> targets;
  fake.srv.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    targets.push_back(req.target);
    res.set_content("ok", "text/plain");
  });
  fake.Start();
  const std::vector<std::string> paths = {"/a/../b", "/models/ns/../versions/v1", "/a/./c", "/x/%2e%2e/y"};
  for (const auto& path : paths) {
    Request req;
    req.url = fake.Url(path);
    auto resp = Do(Context::Background(), req);
    ASSERT_TRUE(resp.ok()) << resp.error().message();
  }
  EXPECT_EQ(targets, paths);
}

TEST(Curl, StatusLine_GivesStatusAndReason) {
  struct Case {
    std::string answer;
    int status;
    std::string reason;
  } cases[] = {
      {"HTTP/1.1 200 Fine Thanks\r\nContent-Length: 2\r\n\r\nok", 200, "Fine Thanks"},
      {"HTTP/1.1 404 \r\nContent-Length: 0\r\n\r\n", 404, ""},
      {"HTTP/1.1 204\r\n\r\n", 204, ""},
      {"HTTP/1.0 503 Service Unavailable\r\n\r\nlater", 503, "Service Unavailable"},
      // An interim answer is passed over for the final one.
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nX-Id: 9\r\nContent-Length: 0\r\n\r\n", 201,
       "Created"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    CannedServer server(c.answer);
    Request req;
    req.url = server.Url("/");
    auto resp = Do(Context::Background(), req);
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->status, c.status);
    EXPECT_EQ(resp->reason, c.reason);
  }
}

TEST(Curl, ChunkedTrailers_AreNotTakenForHeaderFields) {
  CannedServer server(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n"
      "3\r\nabc\r\n0\r\nX-Sum: 42\r\n\r\n");
  Request req;
  req.url = server.Url("/");
  auto resp = Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->body, "abc");
  EXPECT_FALSE(resp->header.Has("X-Sum"));
}

// Redirect chains on one fake: "/hop/N" leads to "/hop/N-1", "/hop/0" to "/final"; "/to?u=X"
// leads to X; "/final" answers with the method and body it received.
class Redirects : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.srv.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      res.set_redirect(n == 0 ? "/final" : "/hop/" + std::to_string(n - 1), 302);
    });
    auto to = [](const httplib::Request& req, httplib::Response& res) {
      int code = req.has_param("code") ? std::stoi(req.get_param_value("code")) : 302;
      res.set_redirect(req.get_param_value("u"), code);
    };
    fake.srv.Get("/to", to);
    fake.srv.Post("/to", to);
    auto final = [this](const httplib::Request& req, httplib::Response& res) {
      finals++;
      res.set_content(req.method + " " + req.body, "text/plain");
    };
    fake.srv.Get("/final", final);
    fake.srv.Post("/final", final);
    fake.Start();
    other.srv.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      others++;
      {
        std::lock_guard<std::mutex> lock(mu);
        other_seen.push_back(req.method + " " + req.get_header_value("Authorization") + "|" +
                             req.get_header_value("Cookie") + "|" + req.get_header_value("X-Tag"));
      }
      res.set_header("ETag", "\"v1\"");
      res.set_header("Link", "<a>");
      res.set_header("Link", "<b>");
      res.set_content("elsewhere", "text/plain");
    });
    other.Start();
  }

  FakeServer fake, other;
  std::atomic<int> finals{0}, others{0};
  std::mutex mu;
  std::vector<std::string> other_seen;  // "METHOD authorization|cookie|x-tag" per request
};

TEST_F(Redirects, AreNotFollowedUnlessAsked) {
  Request req;
  req.url = fake.Url("/hop/0");
  auto resp = Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->status, 302);
  EXPECT_EQ(resp->header.Get("Location"), "/final");
  EXPECT_EQ(finals, 0);
}

TEST_F(Redirects, SameHost_FollowedUpToTheLimit) {
  Request req;
  req.url = fake.Url("/hop/2");  // three redirects
  req.max_redirects = 3;
  auto resp = Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "GET ");
  EXPECT_EQ(resp->url, fake.Url("/final"));

  req.max_redirects = 2;
  resp = Do(Context::Background(), req);
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(Is(resp.error(), kErrTooManyRedirects));
  EXPECT_EQ(resp.error().message(), Sprintf("Get %q: stopped after 2 redirects", fake.Url("/hop/0")));
  EXPECT_EQ(finals, 1);
}

// The rule is the scheme, the host as written and the port: another name of the same machine
// or another port on it is another host.
TEST_F(Redirects, ToAnotherHost_Refused) {
  const std::string port = std::to_string(fake.port());
  const std::vector<std::string> targets = {
      "http://localhost:" + port + "/final",
      other.Url("/final"),
      "https://127.0.0.1:" + port + "/final",
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    Request req;
    req.url = fake.Url("/to?u=" + target);
    req.max_redirects = 5;
    req.header.Set("Authorization", "Bearer secret");
    auto resp = Do(Context::Background(), req);
    ASSERT_FALSE(resp.ok());
    EXPECT_TRUE(Is(resp.error(), kErrRedirectRefused));
    EXPECT_EQ(resp.error().message(),
              Sprintf("Get %q: redirect to %q refused: not the same scheme, host and port", req.url, target));
  }
  EXPECT_EQ(finals, 0);
  EXPECT_EQ(others, 0);
}

// A request that decides its hops itself may go to another host; what identifies the caller
// stays behind.
TEST_F(Redirects, AnyHost_FollowedWithoutCredentials) {
  Request req;
  const std::string target = "http://user:pw@127.0.0.1:" + std::to_string(other.port()) + "/seen";
  req.url = fake.Url("/to?u=" + url::QueryEscape(target));
  req.header.Set("Authorization", "Bearer secret");
  req.header.Set("Cookie", "s=1");
  req.header.Set("X-Tag", "kept");
  req.max_redirects = 10;
  std::vector<std::pair<std::string, std::string>> hops;
  req.on_redirect = [&](const std::string& from, const std::string& to) {
    hops.emplace_back(from, to);
    return AnyHost(from, to);
  };
  auto resp = Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->body, "elsewhere");
  EXPECT_EQ(resp->url, other.Url("/seen"));
  ASSERT_EQ(hops.size(), 1u);
  EXPECT_EQ(hops[0].second, other.Url("/seen"));
  EXPECT_EQ(other_seen, std::vector<std::string>{"GET ||kept"});
}

TEST_F(Redirects, HookRefusal_AndOtherSchemes_AreRefused) {
  Request req;
  req.url = fake.Url("/to?u=/final");
  req.max_redirects = 3;
  req.on_redirect = [](const std::string&, const std::string&) { return Result<void>(Error("not today")); };
  auto resp = Do(Context::Background(), req);
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(Is(resp.error(), kErrRedirectRefused));
  EXPECT_EQ(resp.error().message(),
            Sprintf("Get %q: redirect to %q refused: not today", req.url, fake.Url("/final")));

  req.url = fake.Url("/to?u=file:///etc/passwd");
  req.on_redirect = AnyHost;
  resp = Do(Context::Background(), req);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().message(),
            Sprintf("Get %q: redirect to %q refused: only http and https addresses are followed", req.url,
                    "file:///etc/passwd"));
  EXPECT_EQ(finals, 0);
}

// The first address is held to http and https too: a file or another protocol is never read,
// whatever document the address came from.
TEST(Curl, OtherSchemes_AreNotRequestedAtAll) {
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1:1/x", "gopher://127.0.0.1:1/"}) {
    Request req;
    req.url = url;
    auto resp = Do(Context::Background(), req);
    ASSERT_FALSE(resp.ok()) << url;
    EXPECT_EQ(resp.error().message().find("root:"), std::string::npos) << resp.error().message();
  }
}

// An address check sees the address actually connected, a name given through `resolve`
// included, and its refusal is what the request fails with; Cause() leaves the address out.
TEST_F(Redirects, AddressCheck_RefusesBeforeConnecting) {
  Request req;
  std::string port = std::to_string(fake.port());
  req.url = "http://policy.test:" + port + "/final";
  req.resolve = {"policy.test:" + port + ":127.0.0.1"};
  req.no_proxy = true;
  std::vector<std::string> asked;
  req.check_address = [&](const std::string& ip) -> Result<void> {
    asked.push_back(ip);
    return Errorf("refusing to fetch from %s", ip);
  };
  auto resp = Do(Context::Background(), req);
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(Is(resp.error(), kErrAddressRefused));
  EXPECT_EQ(resp.error().message(), "refusing to fetch from 127.0.0.1");
  EXPECT_EQ(asked, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(finals, 0);

  req.check_address = [](const std::string&) -> Result<void> { return Ok(); };
  resp = Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(Cause(Errorf("Get %q: connection refused", "http://u:p@h/x")), "connection refused");
}

// With the credentials kept to the first hop, a redirect on the same host goes without them.
TEST(Curl, CredentialsOfTheFirstHopOnly) {
  FakeServer server;
  std::mutex seen_mu;
  std::vector<std::string> seen;
  server.srv.Get("/start", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/x", 302); });
  server.srv.Get("/x", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(seen_mu);
    seen.push_back(req.get_header_value("Authorization"));
    res.set_content("ok", "text/plain");
  });
  server.Start();
  Request req;
  req.url = "http://u:p@127.0.0.1:" + std::to_string(server.port()) + "/start";
  req.max_redirects = 1;
  req.credentials_first_hop_only = true;
  auto resp = Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->url, server.Url("/x"));
  std::lock_guard<std::mutex> lock(seen_mu);
  EXPECT_EQ(seen, std::vector<std::string>{""});
}

// A budget shared by requests: each answer is bounded by what is left, and only answers that
// fit are charged.
TEST(Curl, Budget_BoundsAndChargesEachAnswer) {
  CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789");
  auto budget = std::make_shared<ByteBudget>(ByteBudget{15});
  Request req;
  req.url = server.Url("/");
  req.budget = budget;
  req.max_body = 10;
  auto first = Do(Context::Background(), req);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_FALSE(first->over_limit);
  EXPECT_EQ(budget->left, 5);
  auto second = Do(Context::Background(), req);
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_TRUE(second->over_limit);
  EXPECT_TRUE(second->over_budget);
  EXPECT_EQ(budget->left, 5);
  req.max_body = 4;
  budget->left = 100;
  auto third = Do(Context::Background(), req);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->over_limit);
  EXPECT_FALSE(third->over_budget);
}

TEST_F(Redirects, Head_StaysHeadAlongTheChain) {
  Request req;
  req.method = "HEAD";
  req.url = fake.Url("/to?u=" + url::QueryEscape(other.Url("/doc")));
  req.max_redirects = 10;
  req.on_redirect = AnyHost;
  auto resp = Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "");
  EXPECT_EQ(resp->header.Get("ETag"), "\"v1\"");
  ASSERT_NE(resp->header.Values("Link"), nullptr);
  EXPECT_EQ(*resp->header.Values("Link"), (std::vector<std::string>{"<a>", "<b>"}));
  EXPECT_EQ(other_seen, std::vector<std::string>{"HEAD ||"});
}

TEST_F(Redirects, MethodAndBody_FollowTheStatus) {
  struct Case {
    int code;
    std::string want;
  } cases[] = {
      {303, "GET "},       // see other: fetched with GET, the body dropped
      {302, "GET "},
      {307, "POST data"},  // the same request again
      {308, "POST data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Request req;
    req.method = "POST";
    req.url = fake.Url("/to?code=" + std::to_string(c.code) + "&u=/final");
    req.header.Set("Content-Type", "text/plain");
    req.body = "data";
    req.max_redirects = 1;
    auto resp = Do(Context::Background(), req);
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->body, c.want);
  }
}

TEST_F(Redirects, BodyReadWhileSent_A307IsReturnedAsItCame) {
  Request req;
  req.method = "POST";
  req.url = fake.Url("/to?code=307&u=/final");
  req.body_stream = std::make_shared<PatternBody>(10);
  req.body_size = 10;
  req.max_redirects = 1;
  auto resp = Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->status, 307);
  EXPECT_EQ(finals, 0);
}

TEST(Curl, StreamedUpload_ArrivesWholeWithProgress) {
  FakeServer fake;
  std::mutex mu;
  std::string got_body, got_encoding, got_length;
  fake.srv.Put("/upload", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    got_body = req.body;
    got_encoding = req.get_header_value("Transfer-Encoding");
    got_length = req.get_header_value("Content-Length");
    res.set_content("stored", "text/plain");
  });
  fake.Start();

  const size_t size = 3 << 20;
  for (bool known : {true, false}) {
    SCOPED_TRACE(known ? "known size" : "unknown size");
    Request req;
    req.method = "PUT";
    req.url = fake.Url("/upload");
    req.body_stream = std::make_shared<PatternBody>(size);
    req.body_size = known ? static_cast<int64_t>(size) : -1;
    int64_t last_sent = 0;
    bool backwards = false;
    req.on_progress = [&](const Progress& p) {
      if (p.sent < last_sent) backwards = true;
      last_sent = p.sent;
    };
    auto resp = Do(Context::Background(), req);
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->body, "stored");
    EXPECT_EQ(last_sent, static_cast<int64_t>(size));
    EXPECT_FALSE(backwards);
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_TRUE(got_body == PatternBody::Make(size));
    if (known) {
      EXPECT_EQ(got_length, std::to_string(size));
    } else {
      EXPECT_EQ(got_encoding, "chunked");
    }
  }
}

TEST(Curl, CallbackErrors_EndTheExchangeAndAreReturned) {
  FakeServer fake;
  fake.srv.Put("/upload", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  fake.srv.Get("/data", [](const httplib::Request&, httplib::Response& res) { res.set_content("data", "text/plain"); });
  fake.Start();
  const ErrorId mine{"the caller gave up"};

  Request up;
  up.method = "PUT";
  up.url = fake.Url("/upload");
  up.body_stream = std::make_shared<PatternBody>(100000, 20000);
  up.body_size = 100000;
  auto resp = Do(Context::Background(), up);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().message(), "the disk went away");

  Request head;
  head.url = fake.Url("/data");
  head.on_head = [&](const Response&) -> Result<void> { return mine; };
  resp = Do(Context::Background(), head);
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(Is(resp.error(), mine));

  Request body;
  body.url = fake.Url("/data");
  body.on_body = [&](std::string_view) -> Result<void> { return mine; };
  resp = Do(Context::Background(), body);
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(Is(resp.error(), mine));
}

// "/stall" sends "first" and then nothing more until the test ends or the client goes.
class StallingServer {
 public:
  StallingServer() {
    fake_.srv.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("first", 5);
        while (!released_ && sink.is_writable()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return false;
      });
    });
    fake_.Start();
  }
  // The handlers are let go before the server (declared last) stops and waits for them.
  ~StallingServer() { released_ = true; }
  std::string Url(const std::string& path) const { return fake_.Url(path); }

 private:
  std::atomic<bool> released_{false};
  FakeServer fake_;
};

TEST(Curl, Cancel_EndsAStreamThatNeverEnds) {
  StallingServer server;
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::promise<void> first;
  std::thread canceller([&, cancel = cancel] {
    first.get_future().wait();
    cancel();
  });
  Request req;
  req.url = server.Url("/stall");
  bool signalled = false;
  req.on_body = [&](std::string_view) -> Result<void> {
    if (!signalled) first.set_value();
    signalled = true;
    return Ok();
  };
  auto resp = Do(ctx, req);
  canceller.join();
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(Is(resp.error(), kErrCanceled));
}

TEST(Curl, FailureClasses) {
  StallingServer server;
  Request slow;
  slow.url = server.Url("/stall");
  slow.timeout = std::chrono::milliseconds(100);
  auto resp = Do(Context::Background(), slow);
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(Is(resp.error(), kErrTimeout)) << resp.error().message();

  // A context's deadline is the context's own error, not the request's time limit.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(100));
  slow.timeout = std::chrono::milliseconds(0);
  resp = Do(ctx, slow);
  cancel();
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(Is(resp.error(), kErrDeadlineExceeded)) << resp.error().message();

  Request closed;
  closed.url = "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/";
  resp = Do(Context::Background(), closed);
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(Is(resp.error(), kErrConnect)) << resp.error().message();
  EXPECT_EQ(ErrnoOf(resp.error()), ECONNREFUSED);
  EXPECT_EQ(resp.error().message().rfind(Sprintf("Get %q: ", closed.url), 0), 0u) << resp.error().message();
}

TEST(Curl, FailureClasses_ResetsEarlyEndsAndRefusedCertificates) {
  {
    testsupport::RawServer rst(testsupport::RawServer::Mode::kReset);
    Request r;
    r.url = rst.Url("/");
    auto resp = Do(Context::Background(), r);
    ASSERT_FALSE(resp.ok());
    EXPECT_TRUE(Is(resp.error(), kErrConnectionReset)) << resp.error().message();
    EXPECT_FALSE(Is(resp.error(), kErrConnect));
  }
  for (const char* answer : {"", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}) {
    CannedServer short_answer(answer);
    Request r;
    r.url = short_answer.Url("/");
    auto resp = Do(Context::Background(), r);
    ASSERT_FALSE(resp.ok()) << answer;
    EXPECT_TRUE(Is(resp.error(), kErrUnexpectedEOF)) << resp.error().message();
  }
  {
    // A server that speaks no TLS breaks the handshake off: TLS, not a refused certificate.
    CannedServer plain("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    Request r;
    r.url = "https" + plain.Url("/").substr(4);
    auto resp = Do(Context::Background(), r);
    ASSERT_FALSE(resp.ok());
    EXPECT_TRUE(Is(resp.error(), kErrTLS)) << resp.error().message();
    EXPECT_FALSE(Is(resp.error(), kErrCertificate)) << resp.error().message();
  }
}

TEST(Curl, FailureClasses_ACertificateForAnotherHostIsRefused) {
  char dir[] = "/tmp/vexa-tls-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string d(dir);
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=wrong.example "
                           "-addext subjectAltName=DNS:wrong.example -keyout " + d + "/k.pem -out " +
                           d + "/c.pem >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const int port = testsupport::FreePort();
  const pid_t pid = testsupport::SpawnToFiles(
      {"openssl", "s_server", "-quiet", "-www", "-accept", std::to_string(port), "-cert",
       d + "/c.pem", "-key", d + "/k.pem"},
      d + "/out", d + "/err");
  bool up = false;
  for (int i = 0; i < 500 && !up; ++i) {
    const int fd = testsupport::ConnectLoopback(port);
    up = fd >= 0;
    if (up) {
      ::close(fd);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  Request r;
  r.url = "https://localhost:" + std::to_string(port) + "/";
  r.ca_pem = testsupport::ReadFile(d + "/c.pem");
  auto resp = Do(Context::Background(), r);
  testsupport::StopChild(pid);
  std::system(("rm -rf " + d).c_str());
  ASSERT_TRUE(up);
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(Is(resp.error(), kErrCertificate)) << resp.error().message();
  EXPECT_TRUE(Is(resp.error(), kErrTLS));
}

// A transfer that stalls is abandoned by the low-speed limit even without an overall limit.
TEST(Curl, LowSpeed_AbandonsAStalledTransfer) {
  StallingServer server;
  Request req;
  req.url = server.Url("/stall");
  req.low_speed_bytes = 1;
  req.low_speed_time = std::chrono::seconds(1);
  auto resp = Do(Context::Background(), req);
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(Is(resp.error(), kErrTimeout)) << resp.error().message();
}

TEST(Curl, KeepPartial_ReturnsTheAnswerWithTheBodysFailure) {
  StallingServer server;
  // Long enough for the head to arrive on a loaded machine: the body still stalls past it.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(2));
  Request req;
  req.url = server.Url("/stall");
  req.keep_partial = true;
  auto resp = Do(ctx, req);
  cancel();
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "first");
  ASSERT_TRUE(resp->body_error.has_value());
  EXPECT_TRUE(Is(*resp->body_error, kErrDeadlineExceeded));
  EXPECT_GT(resp->head_elapsed.count(), 0);

  // Without the head nothing is kept: a refused connection is still an error.
  Request closed;
  closed.keep_partial = true;
  closed.url = "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/";
  EXPECT_FALSE(Do(Context::Background(), closed).ok());
}

TEST(Curl, Connections_AreKeptForRequestsThatShareThem) {
  FakeServer fake;
  fake.srv.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(req.remote_port), "text/plain");
  });
  fake.Start();
  auto ports = [&](std::shared_ptr<Connections> kept) {
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
      Request req;
      req.url = fake.Url("/port");
      req.connections = kept;
      auto resp = Do(Context::Background(), req);
      EXPECT_TRUE(resp.ok());
      if (resp.ok()) seen.insert(resp->body);
    }
    return seen.size();
  };
  EXPECT_EQ(ports(std::make_shared<Connections>()), 1u);
  EXPECT_EQ(ports(nullptr), 3u);
}

TEST(Curl, AnAddressThatCannotBeSent_IsABadRequest) {
  Request req;
  req.url = "http://127.0.0.1:1/with space";
  auto resp = Do(Context::Background(), req);
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(Is(resp.error(), kErrBadRequest)) << resp.error().message();
}

// Feeds `text` to a reader in every split into two pieces and byte by byte, so that a line
// end, a "\r\n" or a field cut between two pieces is handled like one in a single piece.
template <typename Reader, typename Item>
std::vector<std::vector<Item>> EverySplit(const std::string& text, size_t max,
                                          std::vector<std::string>* errors) {
  std::vector<std::vector<Item>> outs;
  auto run = [&](const std::vector<std::string_view>& pieces) {
    std::vector<Item> items;
    Reader reader(max, [&](const auto& item) -> Result<void> {
      items.push_back(Item(item));
      return Ok();
    });
    Result<void> r = Ok();
    for (auto p : pieces) {
      if (r.ok()) r = reader.Feed(p);
    }
    if constexpr (std::is_same_v<Reader, LineReader>) {
      if (r.ok()) r = reader.Finish();
    }
    errors->push_back(r.ok() ? "" : r.error().message());
    outs.push_back(std::move(items));
  };
  std::string_view all(text);
  for (size_t cut = 0; cut <= text.size(); ++cut) run({all.substr(0, cut), all.substr(cut)});
  std::vector<std::string_view> bytes;
  for (size_t i = 0; i < text.size(); ++i) bytes.push_back(all.substr(i, 1));
  run(bytes);
  return outs;
}

TEST(LineReader, SplitsLinesWhereverThePiecesEnd) {
  struct Case {
    std::string text;
    size_t max;
    std::vector<std::string> want;
    std::string error;
  } cases[] = {
      {"a\nbb\r\n\nccc", 10, {"a", "bb", "", "ccc"}, ""},
      {"{\"n\":1}\n{\"n\":2}\n", 10, {"{\"n\":1}", "{\"n\":2}"}, ""},
      {"a\rb\n", 10, {"a\rb"}, ""},  // a lone "\r" is part of the line
      {"12345\r\n", 5, {"12345"}, ""},
      {"ok\n123456\nnever", 5, {"ok"}, "a line longer than 5 bytes"},
      {"123456", 5, {}, "a line longer than 5 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> errors;
    auto outs = EverySplit<LineReader, std::string>(c.text, c.max, &errors);
    for (size_t i = 0; i < outs.size(); ++i) {
      EXPECT_EQ(outs[i], c.want) << "split " << i;
      EXPECT_EQ(errors[i], c.error) << "split " << i;
    }
  }
}

struct Seen {
  std::string text;
  explicit Seen(const Event& ev) : text(Sprintf("%s|%s|%s|%d", ev.event, ev.data, ev.id, ev.retry_ms)) {}
  bool operator==(const Seen& o) const { return text == o.text; }
};
void PrintTo(const Seen& s, std::ostream* os) { *os << s.text; }

TEST(EventReader, ReadsEventsWhereverThePiecesEnd) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
    std::string error;
  } cases[] = {
      {"data: a\n\ndata: b\n\n", {"|a||-1", "|b||-1"}, ""},
      {"\xEF\xBB\xBF" "data: bom\n\n", {"|bom||-1"}, ""},
      {"event: e\r\ndata:x\r\ndata:  y\r\n\r\n", {"e|x\n y||-1"}, ""},
      {"data: cr\r\rdata: only\r\r", {"|cr||-1", "|only||-1"}, ""},
      {": comment\nretry: 1500\nid: 3\nfoo: bar\ndata\n\n", {"||3|1500"}, ""},
      {"event: ping\n\ndata: after\n\n", {"|after||-1"}, ""},  // no data: nothing handed over
      {"id: 1\ndata: a\n\ndata: b\n\n", {"|a|1|-1", "|b|1|-1"}, ""},  // the id stays
      {"retry: soon\ndata: a\n\n", {"|a||-1"}, ""},
      {"data: unfinished\n", {}, ""},  // the stream ended before the blank line
      {"data:123\ndata:456\ndata:789\n\n", {}, "an event longer than 8 bytes"},
      {"data: 123456789\n\n", {}, "a line longer than 8 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<Seen> want;
    for (const auto& w : c.want) {
      Event ev;
      size_t a = w.find('|'), b = w.find('|', a + 1), d = w.find('|', b + 1);
      ev.event = w.substr(0, a);
      ev.data = w.substr(a + 1, b - a - 1);
      ev.id = w.substr(b + 1, d - b - 1);
      ev.retry_ms = std::stoll(w.substr(d + 1));
      want.push_back(Seen(ev));
    }
    // The limit is 8 bytes for the cases that pass it, and ample for the others.
    std::vector<std::string> errors;
    auto outs = EverySplit<EventReader, Seen>(c.text, c.error.empty() ? 1000 : 8, &errors);
    for (size_t i = 0; i < outs.size(); ++i) {
      EXPECT_EQ(outs[i], want) << "split " << i;
      EXPECT_EQ(errors[i], c.error) << "split " << i;
    }
  }
}

}  // namespace
}  // namespace vexa::curlx
