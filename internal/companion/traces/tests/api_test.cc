// The trace reads' routes: path rewriting and query checks, the answer forms byte for byte,
// and the relay to a fake trace ledger on loopback that records what reaches it.
#include <gtest/gtest.h>

#include <mutex>

#include "internal/base/format.h"
#include "internal/companion/traces/internal.h"
#include "internal/companion/traces/traces.h"
#include "test/support/loopback_server.h"
#include "test/support/net.h"

namespace vexa::companion::traces {
namespace {

using detail::First;

struct Reply {
  int status = 0;
  std::string content_type;
  std::string body;
};

Reply Call(API& api, const std::string& method, const std::string& target, const std::string& body = "") {
  httpx::Recorder w;
  httpx::Request r;
  r.method = method;
  size_t q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.raw_query = target.substr(q + 1);
  std::string decoded;
  if (httpx::PathUnescape(r.path, &decoded)) r.path = decoded;
  r.body = std::make_shared<httpx::StringBody>(body);
  api.ServeHTTP(w, r);
  return {w.status(), w.sent_header().Get("Content-Type"), w.body()};
}

std::string Refusal(const Error& e) { return Sprintf("%d %s", StatusCodeOf(e, 0), e.message()); }
std::string Refusal(const Result<std::string>& r) { return r.ok() ? "passes " + *r : Refusal(r.error()); }

TEST(TracesPaths, RewritesCompanionPathsIntoSourcePaths) {
  struct Case {
    std::string method, p, query, want;
  } cases[] = {
      {"GET", "", "", "passes /traces"},
      {"GET", "", "service=a&service=b&limit=5&bogus=1&offset=", "passes /traces?limit=5&service=a"},
      {"GET", "/flows", "service=a&service=b&service=", "passes /flows?service=a&service=b"},
      {"GET", "/flows", "limit=0", "400 limit must be a whole number from 1 to 200, not '0'"},
      {"GET", "/flows", "limit=201", "400 limit must be a whole number from 1 to 200, not '201'"},
      {"GET", "/flows", "limit=05", "400 limit must be a whole number from 1 to 200, not '05'"},
      {"GET", "/flows", "limit=1.5", "400 limit must be a whole number from 1 to 200, not '1.5'"},
      {"GET", "/flows", "limit=200&sort=cost&order=asc", "passes /flows?limit=200"},
      {"GET", "/flows", "limit=1&status=lost", "400 status must be ok, error, blocked or refused, not 'lost'"},
      {"GET", "/flows", "gateway=yes", "400 gateway must be true or false, not 'yes'"},
      {"GET", "/flows", "kind=trace", "400 kind must be flow or exchange, not 'trace'"},
      {"GET", "/flows", "sort=name", "400 sort must be started, tokens, cost, duration or status, not 'name'"},
      {"GET", "/flows", "order=up", "400 order must be asc or desc, not 'up'"},
      {"POST", "/flows", "", "404 not found"},
      {"GET", "/flows/flow/abc", "", "passes /flows/flow/abc"},
      {"GET", "/flows/exchange/a.b", "", "404 no exchange 'a.b'"},
      {"GET", "/flows/run/abc", "", "404 not found: flows are read as /flows/flow/<id> or /flows/exchange/<id>"},
      {"GET", "/flows/flow/abc/more", "", "404 not found: flows are read as /flows/flow/<id> or /flows/exchange/<id>"},
      {"GET", "/preferences", "", "400 service is required"},
      {"GET", "/preferences", "service=a b&x=1", "passes /playground/preferences?service=a+b"},
      {"POST", "/preferences", "", "passes /playground/preferences"},
      {"GET", "/evaluations", "groupBy=day", "400 groupBy is evaluator or agent, not 'day'"},
      {"GET", "/evaluations", "to=2&agent=x&groupBy=agent&q=1", "passes /evaluations?agent=x&groupBy=agent&to=2"},
      {"GET", "/models/gpt 4/health", "from=1&window=2", "passes /models/gpt%204/health?from=1"},
      {"GET", "/models/a/b/health", "", "404 not found: a model's health is read as /models/<model>/health"},
      {"GET", "/models//health", "", "404 not found: a model's health is read as /models/<model>/health"},
      {"GET", "/", "", "404 no trace ''"},
      {"GET", "/" + std::string(128, 'a'), "", "passes /traces/" + std::string(128, 'a')},
      {"GET", "/" + std::string(129, 'a'), "", "404 no trace '" + std::string(129, 'a') + "'"},
      {"POST", "/abc", "", "404 not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Refusal(detail::LedgerPath(c.method, c.p, url::ParseQueryLenient(c.query))), c.want)
        << c.method << " " << c.p << "?" << c.query;
  }
}

TEST(TracesAnswers, ThreeJSONFormsKeptApart) {
  httpx::Recorder ok;
  ASSERT_TRUE(detail::WriteJSON(ok, "{ \"a\" : \"<&>\", \"n\" : 1.50e1 }").ok());
  EXPECT_EQ(ok.body(), "{\"a\":\"\\u003c\\u0026\\u003e\",\"n\":1.50e1}");
  EXPECT_EQ(ok.sent_header().Get("Content-Type"), "application/json");
  httpx::Recorder bad;
  EXPECT_FALSE(detail::WriteJSON(bad, "{\"a\":").ok());
  EXPECT_EQ(bad.body(), "");
  httpx::Recorder err;
  detail::WriteError(err, 409, "<b> & c");
  EXPECT_EQ(err.status(), 409);
  EXPECT_EQ(err.body(), "{\"error\":\"\\u003cb\\u003e \\u0026 c\"}\n");
}

// A trace ledger that records each request and answers as the test says.
class FakeLedger {
 public:
  struct Seen {
    std::string method, path, query, accept, content_type, body;
  };
  FakeLedger() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      std::string query;
      for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
      seen_.push_back({req.method, req.path, query, req.get_header_value("Accept"),
                       req.get_header_value("Content-Type"), req.body});
      if (!location_.empty() && !location_.ends_with(req.path)) {
        res.status = status_;
        res.set_header("Location", location_);
        return;
      }
      res.status = location_.empty() ? status_ : 200;
      res.set_content(body_, "text/plain");
    };
    server_.srv.Get(".*", handle);
    server_.srv.Post(".*", handle);
    server_.Start();
  }
  void Answer(int status, std::string body, std::string location = "") {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
    location_ = std::move(location);
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::string base() const { return server_.Url(""); }

 private:
  testsupport::LoopbackServer server_;
  std::mutex mu_;
  int status_ = 200;
  std::string body_, location_;
  std::vector<Seen> seen_;
};

std::shared_ptr<API> WithLedger(std::function<Result<std::string>()> ledger) {
  Options o;
  o.Ledger = std::move(ledger);
  return New(std::move(o));
}

TEST(TracesLedger, RelaysAnswersAndKeepsRefusalsWithTheirStatus) {
  FakeLedger ledger;
  auto api = WithLedger([&]() -> Result<std::string> { return ledger.base() + "//"; });

  ledger.Answer(200, "{\"kept\": [1, 2]}");
  Reply got = Call(*api, "GET", "/traces/preferences?service=shop&other=1");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.content_type, "application/json");
  EXPECT_EQ(got.body, "{\"kept\": [1, 2]}");
  auto seen = ledger.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/playground/preferences");
  EXPECT_EQ(seen[0].query, "service=shop");
  EXPECT_EQ(seen[0].accept, "application/json");

  got = Call(*api, "GET", "/traces/models/gpt%204/health?from=a&to=b&x=c");
  EXPECT_EQ(ledger.seen().back().path, "/models/gpt 4/health");
  EXPECT_EQ(ledger.seen().back().query, "from=a&to=b");

  ledger.Answer(409, "{\"error\":\"a newer version <exists>\"}");
  got = Call(*api, "GET", "/traces/evaluations");
  EXPECT_EQ(got.status, 409);
  EXPECT_EQ(got.body, "{\"error\":\"a newer version \\u003cexists\\u003e\"}\n");

  ledger.Answer(404, "");
  got = Call(*api, "GET", "/traces/evaluations");
  EXPECT_EQ(got.status, 404);
  EXPECT_EQ(got.body, "{\"error\":\"the trace ledger answered: 404 Not Found\"}\n");

  ledger.Answer(500, "  boom \n");
  EXPECT_EQ(Call(*api, "GET", "/traces/evaluations").body, "{\"error\":\"the trace ledger answered: boom\"}\n");

  // A redirect on the same server is followed.
  ledger.Answer(302, "", ledger.base() + "/moved");
  got = Call(*api, "GET", "/traces/evaluations");
  EXPECT_EQ(ledger.seen().back().path, "/moved");
}

TEST(TracesLedger, PostsBodiesUpTo64KiBAndRefusesLargerOnes) {
  FakeLedger ledger;
  auto api = WithLedger([&]() -> Result<std::string> { return ledger.base(); });
  ledger.Answer(201, "{}");
  std::string doc = "{\"pins\":\"" + std::string(65536 - 11, 'x') + "\"}";
  ASSERT_EQ(doc.size(), 65536u);
  Reply got = Call(*api, "POST", "/traces/preferences", doc);
  EXPECT_EQ(got.status, 201);
  auto seen = ledger.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, doc);
  EXPECT_EQ(seen[0].content_type, "application/json");
  got = Call(*api, "POST", "/traces/preferences", doc + " ");
  EXPECT_EQ(got.status, 413);
  EXPECT_EQ(got.body, "{\"error\":\"the request body is larger than 64 KiB\"}\n");
  EXPECT_EQ(ledger.seen().size(), 1u);
}

TEST(TracesLedger, MissingUnusableAndUnreachableAddresses) {
  auto none = WithLedger([]() -> Result<std::string> { return std::string(); });
  EXPECT_EQ(Call(*none, "GET", "/traces/evaluations").body,
            "{\"error\":\"Set the trace reads address for the traces feature.\"}\n");
  EXPECT_EQ(Call(*none, "GET", "/traces/evaluations").status, 503);
  // The path is checked before the address is asked for.
  EXPECT_EQ(Call(*none, "GET", "/traces/preferences").body, "{\"error\":\"service is required\"}\n");
  auto unset = New(Options{});
  EXPECT_EQ(Call(*unset, "GET", "/traces/models/m/health").status, 503);
  auto broken = WithLedger([]() -> Result<std::string> {
    return Error("the trace reads address 'ledger' in p.json is not an http URL");
  });
  Reply got = Call(*broken, "GET", "/traces/evaluations");
  EXPECT_EQ(got.status, 503);
  EXPECT_EQ(got.body, "{\"error\":\"the trace reads address 'ledger' in p.json is not an http URL\"}\n");

  // A port nothing listens on.
  std::string gone = "http://127.0.0.1:" + std::to_string(testsupport::FreePort());
  auto unreachable = WithLedger([&]() -> Result<std::string> { return gone; });
  got = Call(*unreachable, "GET", "/traces/evaluations");
  EXPECT_EQ(got.status, 502);
  EXPECT_TRUE(got.body.starts_with("{\"error\":\"the trace ledger at " + gone + " did not answer: ")) << got.body;
}

TEST(TracesLedger, ReadsJSONAnswersAndRefusesWhatItCannotRead) {
  FakeLedger ledger;
  ledger.Answer(200, "{\"rows\": [1]}");
  auto v = detail::ReadJSON(Context::Background(), nullptr, ledger.base(), "/x?a=1");
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_NE(v->Find("rows"), nullptr);
  ledger.Answer(200, "rows");
  v = detail::ReadJSON(Context::Background(), nullptr, ledger.base(), "/x");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(StatusCodeOf(v.error(), 0), 502);
  EXPECT_TRUE(v.error().message().starts_with("the trace ledger's answer to /x is not what the companion reads: "))
      << v.error().message();
  ledger.Answer(409, "{\"error\":\"busy\"}");
  v = detail::ReadJSON(Context::Background(), nullptr, ledger.base(), "/x");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(Refusal(v.error()), "409 busy");
}

TEST(TracesStore, WithoutAStoreEveryStoreReadIsRefusedAfterItsChecks) {
  auto api = New(Options{});
  Reply got = Call(*api, "GET", "/traces");
  EXPECT_EQ(got.status, 503);
  EXPECT_EQ(got.body,
            "{\"error\":\"The console server's trace store is not open, so there are no traces to read.\"}\n");
  EXPECT_EQ(Call(*api, "GET", "/traces/flows?limit=500").status, 400);
  EXPECT_EQ(Call(*api, "GET", "/traces/flows").status, 503);
  EXPECT_EQ(Call(*api, "GET", "/traces/conversations").body, "{\"error\":\"not found\"}\n");
}

}  // namespace
}  // namespace vexa::companion::traces
