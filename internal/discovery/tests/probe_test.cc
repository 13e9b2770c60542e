// The behavioural probes against loopback fakes: the probe target and its hooks, the HTTP
// probes, the clock and adverse probes with injected clocks, coverage over throwaway source
// trees, the checker's mutants, value distribution and the stream-cut proxy.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include "internal/base/json_writer.h"
#include "internal/discovery/probe/probes.h"
#include "internal/discovery/probe/register.h"
#include "internal/discovery/tests/scratch.h"
#include "test/support/net.h"

namespace vexa::discovery::probe {
namespace {

// A cpp-httplib system under study on 127.0.0.1 at a port the system picks; it remembers the
// request targets it got, as sent.
class FakeSystem {
 public:
  FakeSystem() {
    std::signal(SIGPIPE, SIG_IGN);
    srv.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard<std::mutex> lock(mu_);
      targets_.push_back(req.target);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // A kept-alive connection would otherwise wait for delayed acknowledgements between the
    // head and the body of each answer.
    srv.set_tcp_nodelay(true);
    port_ = srv.bind_to_any_port("127.0.0.1");
  }
  ~FakeSystem() {
    srv.stop();
    if (thread_.joinable()) thread_.join();
  }
  void Start() {
    thread_ = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> Targets() {
    std::lock_guard<std::mutex> lock(mu_);
    return targets_;
  }
  int64_t Hits(const std::string& target) {
    auto t = Targets();
    return std::count(t.begin(), t.end(), target);
  }

  httplib::Server srv;

 private:
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> targets_;
};

// Answers with a head that promises more body than it sends, then closes.
void CutShort(httplib::Response& res) {
  res.set_content_provider(100, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
    if (offset == 0) sink.write("short", 5);
    return offset == 0;
  });
}

std::string ClosedURL() { return "http://127.0.0.1:" + std::to_string(testsupport::FreePort()); }

std::string JSON(const model::ProbeResult& r) {
  json::Writer w;
  r.WriteJSON(w);
  return w.Finish().value();
}

// Hooks that record what they see; the gate admits a fixed number of requests (all when
// negative) and notes how many were in flight at most.
struct Recorder {
  std::mutex mu;
  std::vector<model::Observation> observed, captured;
  std::atomic<int> in_flight{0}, max_in_flight{0}, admitted{0};
  int allow_in_flight = 1 << 20;
  int refuse_call = -1;  // the gate refuses its call with this number (from 0)

  model::ProbeHooks Hooks(bool gate = true) {
    model::ProbeHooks h;
    h.observe = [this](const model::Observation& o) {
      std::lock_guard<std::mutex> lock(mu);
      observed.push_back(o);
    };
    h.capture = [this](const model::Observation& o, std::string_view, std::string_view) {
      std::lock_guard<std::mutex> lock(mu);
      captured.push_back(o);
    };
    if (gate) {
      h.gate = [this](const Context&) -> Result<std::function<void()>> {
        if (admitted++ == refuse_call) return Error("the probe's time is up");
        // A counting semaphore without timing: spin until a slot is free.
        for (;;) {
          int n = in_flight.load();
          if (n < allow_in_flight && in_flight.compare_exchange_weak(n, n + 1)) break;
          std::this_thread::yield();
        }
        int now = in_flight.load();
        for (int m = max_in_flight.load(); now > m && !max_in_flight.compare_exchange_weak(m, now);) {
        }
        return std::function<void()>([this] { --in_flight; });
      };
    }
    return h;
  }
};

// --- The probe target ---

TEST(ProbeTarget, JoinsTheBaseAndThePathAsGivenAndDoesNotFollowRedirects) {
  FakeSystem sys;
  std::vector<std::string> added;  // header fields the harness would have added of its own
  sys.srv.Get(".*", [&added](const httplib::Request& req, httplib::Response& res) {
    for (const char* name : {"User-Agent", "Accept", "Accept-Encoding", "Expect"}) {
      if (req.has_header(name)) added.push_back(name);
    }
    if (req.path == "/moved") {
      res.set_redirect("/elsewhere");
      res.set_content("see elsewhere", "text/plain");
      return;
    }
    res.set_content("", "Application/JSON; charset=utf-8");
  });
  sys.Start();
  Target one = NewTarget(sys.Url() + "/");
  EXPECT_EQ(one.base_url, sys.Url());
  EXPECT_EQ(NewTarget(sys.Url() + "//").base_url, sys.Url() + "/");

  model::Observation o = one.Get("/a?b=1&c");
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(o.body_len, 0);
  EXPECT_EQ(o.body_hash, "e3b0c44298fc1c14");  // SHA-256 of nothing
  EXPECT_EQ(o.content_type, "Application/JSON");
  EXPECT_EQ(describe(o), "200 application/json 0b");
  EXPECT_GT(o.took_ns, 0);
  EXPECT_TRUE(o.error.empty());

  model::Observation moved = one.Get("/moved");
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.body_len, 13);
  one.Get("/items/../etc/passwd");
  EXPECT_EQ(sys.Targets(), (std::vector<std::string>{"/a?b=1&c", "/moved", "/items/../etc/passwd"}));
  EXPECT_TRUE(added.empty()) << added.front();
}

TEST(ProbeTarget, DescribesMediaTypesOutsideTheKnownTenAsOther) {
  FakeSystem sys;
  sys.srv.Get("/png", [](const httplib::Request&, httplib::Response& res) { res.set_content("12345", "image/png"); });
  sys.Start();
  Target t = NewTarget(sys.Url());
  EXPECT_EQ(describe(t.Get("/png")), "200 other 5b");
  // Without a content type two blanks stand between status and length.
  EXPECT_EQ(describe(model::Observation{.status = 200, .body_len = 3}), "200  3b");
}

TEST(ProbeTarget, FailuresAreObservations) {
  // A closed port: no status, refused.
  model::Observation refused = NewTarget(ClosedURL()).Get("/");
  EXPECT_EQ(refused.status, 0);
  EXPECT_FALSE(refused.error.empty());
  EXPECT_EQ(refused.kind, "refused");
  EXPECT_EQ(describe(refused), "error: refused");

  // A body cut short: the answer's status and the bytes read, with the read error.
  FakeSystem sys;
  sys.srv.Get("/short", [](const httplib::Request&, httplib::Response& res) { CutShort(res); });
  sys.Start();
  Recorder rec;
  Target t = NewTarget(sys.Url()).within(model::ProbeContext{Context::Background(), rec.Hooks(false)});
  model::Observation cut = t.Get("/short");
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.body_len, 5);
  EXPECT_FALSE(cut.error.empty());
  EXPECT_EQ(cut.kind, "");

  // An address the client will not send: the request cannot be built; the hooks still see it.
  model::Observation bad = t.Get("/with space");
  EXPECT_FALSE(bad.error.empty());
  EXPECT_EQ(bad.took_ns, 0);
  EXPECT_EQ(bad.kind, "");
  EXPECT_EQ(rec.observed.size(), 2u);
  EXPECT_EQ(rec.captured.size(), 2u);
}

TEST(ProbeTarget, GateRefusalSendsNothingAndCallsNoHook) {
  FakeSystem sys;
  sys.srv.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  sys.Start();
  Recorder rec;
  rec.refuse_call = 0;
  Target t = NewTarget(sys.Url()).within(model::ProbeContext{Context::Background(), rec.Hooks()});
  model::Observation o = t.Get("/");
  EXPECT_EQ(o.error, "the probe's time is up");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.took_ns, 0);
  EXPECT_EQ(o.kind, "");
  EXPECT_EQ(describe(o), "error: other");
  EXPECT_TRUE(rec.observed.empty());
  EXPECT_TRUE(rec.captured.empty());
  EXPECT_TRUE(sys.Targets().empty());
}

TEST(ProbeTarget, ControlRequestsAreObservedButNeverCaptured) {
  FakeSystem sys;
  sys.srv.Post(".*", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
  sys.Start();
  std::vector<std::string> bodies;
  Recorder rec;
  model::ProbeHooks hooks = rec.Hooks(false);
  hooks.capture = [&](const model::Observation&, std::string_view req, std::string_view answer) {
    bodies.push_back(std::string(req) + "|" + std::string(answer));
  };
  Target t = NewTarget(sys.Url()).within(model::ProbeContext{Context::Background(), hooks});
  t.Do("POST", "/echo", std::make_shared<httpx::StringBody>("ping"));
  Target control = t;
  control.control = true;
  control.Do("POST", "/echo", std::make_shared<httpx::StringBody>("quiet"));
  EXPECT_EQ(bodies, (std::vector<std::string>{"ping|ping"}));
  ASSERT_EQ(rec.observed.size(), 2u);
  EXPECT_FALSE(rec.observed[0].control);
  EXPECT_TRUE(rec.observed[1].control);
}

TEST(ProbeTarget, WithinReplacesTheHooksOnlyWithAProbesOwn) {
  Recorder rec;
  Target t = NewTarget("http://127.0.0.1:1");
  t.hooks = rec.Hooks();
  Target plain = t.within(Context::Background());
  EXPECT_TRUE(plain.hooks.gate && plain.hooks.observe && plain.hooks.capture);
  model::ProbeHooks no_gate = rec.Hooks(false);
  Target bound = t.within(model::ProbeContext{Context::Background(), no_gate});
  EXPECT_FALSE(bound.hooks.gate);
  EXPECT_TRUE(bound.hooks.observe);
  EXPECT_EQ(bound.client, t.client);
}

TEST(ProbeTarget, SameComparesStatusBodyAndErrorOnly) {
  model::Observation a{.status = 200, .body_hash = "aa", .content_type = "text/plain", .took_ns = 5};
  model::Observation b{.status = 200, .body_hash = "aa", .content_type = "application/json", .took_ns = 9};
  EXPECT_TRUE(model::Same(a, b));
  b.status = 201;
  EXPECT_FALSE(model::Same(a, b));
  model::Observation e1{.error = "Get \"http://127.0.0.1:1/\": refused"};
  model::Observation e2{.error = "Get \"http://127.0.0.1:2/\": refused"};
  EXPECT_FALSE(model::Same(e1, e2));
}

// --- The HTTP probes ---

// A system whose /counter grows on every GET, /stable never changes, /state changes once
// /other has been asked for, and /short cuts its body short.
class HttpProbes : public ::testing::Test {
 protected:
  void SetUp() override {
    sys.srv.Get("/counter", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::to_string(++counter), "text/plain");
    });
    sys.srv.Get("/stable", [](const httplib::Request&, httplib::Response& res) { res.set_content("same", "text/plain"); });
    sys.srv.Get("/other", [this](const httplib::Request&, httplib::Response& res) {
      flipped = true;
      res.set_content("other", "text/plain");
    });
    sys.srv.Get("/state", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(flipped ? "after" : "before", "text/plain");
    });
    sys.srv.Get("/short", [](const httplib::Request&, httplib::Response& res) { CutShort(res); });
    sys.srv.Get("/second-fails", [this](const httplib::Request&, httplib::Response& res) {
      if (++second == 2) return CutShort(res);
      res.set_content("ok", "text/plain");
    });
    sys.Start();
    target = NewTarget(sys.Url());
  }

  FakeSystem sys;
  Target target;
  std::atomic<int> counter{0}, second{0};
  std::atomic<bool> flipped{false};
};

TEST_F(HttpProbes, DeterminismListsAChangingPathAfterTwoRequests) {
  DeterminismResult r = Determinism(target, {"/stable", "/short", "/counter", "/state", "/short"}, 3);
  EXPECT_EQ(r.checked, 3);
  EXPECT_EQ(r.nondeterministic, (std::vector<std::string>{"/counter"}));
  EXPECT_EQ(r.unreachable, (std::vector<std::string>{"/short", "/short"}));
  EXPECT_EQ(sys.Hits("/counter"), 2);
  EXPECT_EQ(sys.Hits("/stable"), 3);
  EXPECT_EQ(JSON(r), R"({"checked":3,"nondeterministic":["/counter"],"unreachable":["/short","/short"]})");
  EXPECT_EQ(JSON(Determinism(target, {}, 3)), R"({"checked":0})");
}

TEST_F(HttpProbes, SequenceFindsStateCarriedThatDeterminismDoesNot) {
  EXPECT_TRUE(Determinism(target, {"/state"}, 3).nondeterministic.empty());
  SequenceResult r = Sequence(target, {"/other", "/short", "/stable", "/state"});
  EXPECT_EQ(r.checked, 3);
  EXPECT_EQ(r.state_carried, std::vector<std::string>{});
  flipped = false;
  r = Sequence(target, {"/state", "/other"});
  EXPECT_EQ(r.state_carried, (std::vector<std::string>{"/state"}));
}

TEST_F(HttpProbes, EightSimultaneousRequestsThroughOneTargetPassTheGate) {
  Recorder rec;
  rec.allow_in_flight = 4;
  Target t = target.within(model::ProbeContext{Context::Background(), rec.Hooks()});
  ConcurrencyResult r = Concurrency(t, {"/stable", "/counter"}, 8);
  EXPECT_EQ(r.checked, 2);
  EXPECT_EQ(r.diverged, (std::vector<std::string>{"/counter"}));
  EXPECT_TRUE(r.failed.empty());
  EXPECT_EQ(rec.observed.size(), 16u);
  EXPECT_LE(rec.max_in_flight.load(), 4);
  EXPECT_EQ(sys.Hits("/stable"), 8);
}

TEST_F(HttpProbes, AConcurrentRequestThatFailsListsThePathUnderFailedOnly) {
  Recorder rec;
  rec.refuse_call = 5;
  Target t = target.within(model::ProbeContext{Context::Background(), rec.Hooks()});
  ConcurrencyResult r = Concurrency(t, {"/counter"}, 8);
  EXPECT_EQ(r.checked, 1);
  EXPECT_EQ(r.failed, (std::vector<std::string>{"/counter"}));
  EXPECT_TRUE(r.diverged.empty());
  EXPECT_EQ(JSON(r), R"({"checked":1,"failed":["/counter"]})");
}

TEST_F(HttpProbes, OrderingLeavesOutAPathThatFailsInTheReversePass) {
  OrderingResult r = Ordering(target, {"/second-fails", "/stable", "/counter"});
  EXPECT_EQ(r.checked, 2);
  EXPECT_EQ(r.order_dependent, (std::vector<std::string>{"/counter"}));
}

TEST_F(HttpProbes, AnswersComparesSourceAndRebuild) {
  AnswersResult same = Answers(target, target, {"/stable", "/counter"});
  EXPECT_EQ(same.compared, 2);
  EXPECT_EQ(same.agreed, 1);
  ASSERT_EQ(same.differences.size(), 1u);
  EXPECT_EQ(same.differences[0].path, "/counter");

  // Two refusing systems differ by the addresses their errors name.
  AnswersResult down = Answers(NewTarget(ClosedURL()), NewTarget(ClosedURL()), {"/"});
  EXPECT_EQ(down.compared, 1);
  EXPECT_EQ(down.agreed, 0);
  ASSERT_EQ(down.differences.size(), 1u);
  EXPECT_EQ(down.differences[0], (AnswerDiff{"/", "error: refused", "error: refused"}));
  EXPECT_EQ(JSON(down), R"({"compared":1,"agreed":0,"differences":[{"path":"/","source":"error: refused","rebuild":"error: refused"}]})");
}

TEST_F(HttpProbes, TimingGrowsItsBatchesByFourUntilOneLasts20ms) {
  // A clock that moves 150 microseconds per request the system answers: a batch of 40 lasts
  // 6 ms, one of 160 lasts 24 ms.
  std::atomic<int64_t> requests{0};
  model::ProbeHooks hooks;
  hooks.observe = [&](const model::Observation&) { ++requests; };
  Target t = target.within(model::ProbeContext{Context::Background(), hooks});
  auto clock = [&] { return std::chrono::steady_clock::time_point(std::chrono::microseconds(150 * requests.load())); };
  TimingResult r = Timing(t, "/stable", 40, clock);
  EXPECT_EQ(r.samples, 160);
  EXPECT_EQ(r.per_request_ns, 150000);
  EXPECT_EQ(r.floor_ns, 150000);
  EXPECT_FALSE(r.above_floor);
  EXPECT_EQ(sys.Hits("/stable"), 1 + 40 + 160);
  EXPECT_EQ(sys.Hits(std::string(kFloorPath)), 1 + 40 + 160);
  EXPECT_EQ(JSON(r), R"({"path":"/stable","samples":160,"per_request_ns":150000,"floor_ns":150000,"above_floor":false})");
}

// --- The clock and adverse probes ---

TEST_F(HttpProbes, ClockWaitsOnceAndComparesTheAnswersAround) {
  std::vector<std::chrono::nanoseconds> slept;
  ClockResult r = Clock(target, {"/short", "/stable", "/counter"}, std::chrono::seconds(30),
                        [&](std::chrono::nanoseconds d) { slept.push_back(d); });
  EXPECT_EQ(slept, std::vector<std::chrono::nanoseconds>{std::chrono::seconds(30)});
  EXPECT_EQ(r.checked, 2);
  EXPECT_EQ(r.time_dependent, (std::vector<std::string>{"/counter"}));
  EXPECT_EQ(sys.Hits("/short"), 1);
  EXPECT_EQ(JSON(r), R"({"checked":2,"waited_ns":30000000000,"time_dependent":["/counter"],"clock_controlled":false})");
  EXPECT_EQ(r.ProbeCounters().at("uncontrolled"), 1);
}

// A dependency of a fake system: while it is down, /data answers 503; once restored it comes
// back `back_after` of fake time later, or never.
class AdverseProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    sys.srv.Get("/data", [this](const httplib::Request&, httplib::Response& res) {
      bool up = !down && (!restored_at || (!never && now.load() >= *restored_at + back_after));
      res.status = up ? 200 : 503;
      res.set_content(up ? "rows" : "db down", "text/plain");
    });
    sys.srv.Get("/health", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    sys.srv.Get("/short", [](const httplib::Request&, httplib::Response& res) { CutShort(res); });
    sys.Start();
    target = NewTarget(sys.Url());
    clock.now = [this] { return std::chrono::steady_clock::time_point(now.load()); };
    clock.sleep = [this](std::chrono::nanoseconds d) { now = now.load() + d; };
  }
  model::Dependency Db() {
    return {"db", [this]() -> Result<void> { down = true; return Ok(); },
            [this]() -> Result<void> {
              down = false;
              restored_at = now.load();
              return Ok();
            }};
  }

  FakeSystem sys;
  Target target;
  RecoveryClock clock;
  std::atomic<std::chrono::nanoseconds> now{std::chrono::nanoseconds(0)};
  std::atomic<bool> down{false}, never{false};
  std::optional<std::chrono::nanoseconds> restored_at;
  std::chrono::nanoseconds back_after = std::chrono::seconds(2);
};

TEST_F(AdverseProbe, WithdrawsEachDependencyAndWaitsForRecovery) {
  model::Dependency other{"cache", [] { return Ok(); }, [] { return Ok(); }};
  AdverseResult r = Adverse(target, {"/data", "/health", "/short"}, {Db(), other}, clock);
  EXPECT_EQ(r.withdrawn, 2);
  ASSERT_EQ(r.findings.size(), 6u);
  EXPECT_EQ(r.findings[0], (AdverseFinding{"db", "/data", "200 text/plain 4b", "503 text/plain 7b", true}));
  EXPECT_EQ(r.findings[1].path, "/health");
  EXPECT_FALSE(r.findings[1].changed);
  // Failing before and failing the same way while withdrawn.
  EXPECT_EQ(r.findings[2], (AdverseFinding{"db", "/short", "error: other", "error: other", false}));
  EXPECT_EQ(r.findings[3].dependency, "cache");
  EXPECT_TRUE(r.not_restored.empty());
  EXPECT_EQ(r.Degraded(), std::vector<AdverseFinding>{r.findings[0]});
  EXPECT_GE(now.load(), std::chrono::seconds(2));
}

TEST_F(AdverseProbe, ReportsWhatWasNotPutBack) {
  never = true;
  model::Dependency refusing{"queue", [] { return Result<void>(Error("dial tcp 127.0.0.1:5672: connect: connection refused")); },
                             [] { return Ok(); }};
  model::Dependency unrestorable{"cache", [] { return Ok(); },
                                 [] { return Result<void>(Error("restore took too long: timeout")); }};
  AdverseResult r = Adverse(target, {"/data", "/health", "/short"}, {refusing, Db(), unrestorable}, clock);
  EXPECT_EQ(r.withdrawn, 2);
  EXPECT_EQ(r.findings.size(), 6u);
  EXPECT_EQ(r.not_restored,
            (std::vector<std::string>{
                "queue: could not be stopped: refused",
                "db: put back, but 1 of 3 requests did not return to the healthy answer within 30s",
                "cache: timeout"}));
}

TEST_F(AdverseProbe, NoDependenciesGiveNullFindings) {
  AdverseResult r = Adverse(target, {"/health"}, {}, clock);
  EXPECT_EQ(JSON(r), R"({"findings":null,"withdrawn":0})");
}

// --- Coverage, mutation and distribution ---

TEST(ProbeCoverage, TestFileNames) {
  for (const char* yes : {"API_TEST.GO", "test_api.py", "api_test.py", "widget.spec.tsx", "a.test.ts", "a.spec.js"}) {
    EXPECT_TRUE(isTestFile(yes)) << yes;
  }
  for (const char* no : {"tests.py", "widget.test.jsx", "testing.go", "test_api.txt"}) {
    EXPECT_FALSE(isTestFile(no)) << no;
  }
}

class ProbeCoverageTree : public testing_support::Scratch {};

TEST_F(ProbeCoverageTree, RoutesWhoseStemATestMentionsAreTouched) {
  Write("svc/orders_test.go", "get(\"/users/42/orders\")\n");
  Write("svc/test_health.py", "client.get('/healthz')\n");
  Write("web/app.spec.ts", "it('lists', () => fetch('/items'))\n");
  Write("node_modules/lib/x.test.js", "fetch('/admin')\n");  // a skipped folder
  Write("svc/routes.go", "/admin /billing\n");                 // not a test file
  Write("svc/big_test.go", std::string(2000001, 'x') + "/billing");
  std::vector<std::string> routes = {"/", "/{}", "/admin", "/billing", "/health", "/items", "/items", "/users/{}/orders"};
  auto r = Coverage(dir_, routes);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->test_files, 3);
  EXPECT_EQ(r->routes, 8);
  EXPECT_EQ(r->touched, 4);
  EXPECT_EQ(r->untouched, (std::vector<std::string>{"/", "/admin", "/billing", "/{}"}));
}

TEST_F(ProbeCoverageTree, NoTestFilesLeaveEveryRouteUntouched) {
  auto r = Coverage(dir_, {"/a", "/a"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(JSON(*r), R"({"test_files":0,"routes":2,"touched":0,"untouched":["/a","/a"]})");
}

TEST(ProbeMutation, SameCatchesEveryMutantOfAnOrdinaryAnswer) {
  model::Observation real{.status = 200, .body_hash = "0123456789abcdef"};
  MutationResult r = Mutation(model::Same, real);
  EXPECT_EQ(JSON(r), R"({"mutants":3,"caught":3})");
  EXPECT_FALSE(r.Alive());
  real.error = "connection refused";
  r = Mutation(model::Same, real);
  EXPECT_EQ(r.caught, 2);
  EXPECT_EQ(r.survived, (std::vector<std::string>{"error introduced"}));
  EXPECT_TRUE(r.Alive());
}

TEST(ProbeDistribution, GroupsTheAnswersByTheirDescription) {
  FakeSystem sys;
  sys.srv.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/items/1") return res.set_content("{\"id\":1}", "application/json");
    res.status = 404;
    res.set_content("no", "text/plain");
  });
  sys.Start();
  DistributionResult r = Distribution(NewTarget(sys.Url()), "/items/{}",
                                      {"", "0", "1", "999999", "not-a-value", "../etc/passwd"});
  EXPECT_EQ(sys.Targets(), (std::vector<std::string>{"/items/", "/items/0", "/items/1", "/items/999999",
                                                     "/items/not-a-value", "/items/../etc/passwd"}));
  EXPECT_EQ(JSON(r), R"({"path":"/items/{}","tried":6,"behaviours":{"200 application/json 8b":1,"404 text/plain 2b":5},)"
                     R"("examples":{"200 application/json 8b":"1","404 text/plain 2b":""}})");
  EXPECT_EQ(JSON(Distribution(NewTarget(sys.Url()), "/items/{}", {})), R"({"path":"/items/{}","tried":0,"behaviours":{},"examples":{}})");
}

// --- The stream-cut proxy ---

TEST(ProbeStreamCut, ARefusingRebuildAnswers502AndEveryPathDiffers) {
  FakeSystem source;
  source.srv.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
  source.Start();
  Target rebuild = NewTarget(ClosedURL());
  CutProxy proxy(NewTarget(source.Url()), rebuild);
  auto served = proxy.Serve();
  ASSERT_TRUE(served.ok()) << served.error().message();
  int port = std::stoi(served->first.substr(served->first.rfind(':') + 1));
  testsupport::HttpReply reply = testsupport::Http(port, "GET", "/a?x=1");
  EXPECT_EQ(reply.status, 502);
  EXPECT_TRUE(reply.HasHeader("text/plain"));
  EXPECT_EQ(testsupport::Http(port, "POST", "/a").status, 405);
  EXPECT_EQ(testsupport::Http(port, "GET", "/a", {}, "attacker.example:80").status, 403);
  served->second();
  EXPECT_EQ(source.Targets(), std::vector<std::string>{"/a?x=1"});
  AnswersResult seen = proxy.Report();
  EXPECT_EQ(seen.compared, 1);
  ASSERT_EQ(seen.differences.size(), 1u);
  EXPECT_EQ(seen.differences[0], (AnswerDiff{"/a?x=1", "200 text/plain 2b", "error: refused"}));

  auto [r, err] = StreamCut(Context::Background(), {"/a", "/b"}, NewTarget(source.Url()), rebuild);
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(r.compared, 2);
  EXPECT_EQ(r.agreed, 0);
  ASSERT_EQ(r.differences.size(), 2u);
  EXPECT_EQ(r.differences[1], (AnswerDiff{"/b", "200 text/plain 2b", "error: refused"}));
}

TEST(ProbeStreamCut, PassesTheRebuildsAnswerOnAndAStoppedContextSendsNothing) {
  FakeSystem sys;
  sys.srv.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    res.set_header("X-Own", "kept back");
    res.set_content("made", "application/json");
  });
  sys.Start();
  CutProxy proxy(NewTarget(sys.Url()), NewTarget(sys.Url()));
  auto served = proxy.Serve();
  ASSERT_TRUE(served.ok());
  int port = std::stoi(served->first.substr(served->first.rfind(':') + 1));
  testsupport::HttpReply reply = testsupport::Http(port, "GET", "/x");
  served->second();
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body, "made");
  EXPECT_TRUE(reply.HasHeader("application/json"));
  EXPECT_FALSE(reply.HasHeader("X-Own"));
  EXPECT_EQ(proxy.Report().agreed, 1);

  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto [r, err] = StreamCut(ctx, {"/a"}, NewTarget(sys.Url()), NewTarget(sys.Url()));
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(Is(*err, kErrCanceled));
  EXPECT_EQ(r.compared, 0);
  EXPECT_EQ(sys.Targets(), (std::vector<std::string>{"/x", "/x"}));
}

// --- The bodies the runner calls ---

TEST(ProbeBodies, TakeTheirPathsFromTheSurfaceAndTheHooksFromTheCall) {
  std::vector<model::Element> elements = {
      {.kind = "route", .name = "/b/"}, {.kind = "route", .name = "/a"}, {.kind = "route", .name = "/a"},
      {.kind = "route", .name = "/u/{id}/x/{y}"}, {.kind = "route", .name = "/u/:id"}, {.kind = "table", .name = "/t"}};
  EXPECT_EQ(concretePaths(elements), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(routesOf(elements), (std::vector<std::string>{"/a", "/a", "/b", "/u/{}", "/u/{}/x/{}"}));
  EXPECT_EQ(firstParameterised(elements), "/u/{}");
  EXPECT_EQ(firstParameterised({}), "");

  std::map<std::string, run::BuiltinBody> table;
  RegisterBuiltinProbes([&](std::vector<run::BuiltinProbe> probes) {
    for (auto& p : probes) table[p.name] = p.body;
  });
  EXPECT_EQ(table.size(), 14u);

  FakeSystem sys;
  sys.srv.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  sys.Start();
  model::Environment env;
  env.base_url = sys.Url() + "/";
  Recorder rec;
  run::BuiltinCall call{Context::Background(), env, elements, rec.Hooks()};
  auto det = table["determinism"](call);
  ASSERT_TRUE(det.ok());
  EXPECT_EQ(JSON(**det), R"({"checked":2})");
  EXPECT_EQ(rec.observed.size(), 6u);

  auto mutation = table["mutation"](call);
  ASSERT_TRUE(mutation.ok());
  EXPECT_EQ((*mutation)->ProbeCounters().at("mutants"), 3);

  struct Refusal {
    const char* probe;
    std::vector<model::Element> elements;
    const char* text;
  };
  const Refusal refusals[] = {
      {"answers", elements, "no rebuild to compare against"},
      {"stream-cut", elements, "no rebuild to compare against"},
      {"timing", {}, "no concrete path to measure"},
      {"appearance", {}, "no concrete path to render"},
      {"distribution", {{.kind = "route", .name = "/a"}}, "no parameterised route to vary"},
  };
  for (const auto& c : refusals) {
    run::BuiltinCall rc{Context::Background(), env, c.elements};
    auto got = table[c.probe](rc);
    ASSERT_FALSE(got.ok()) << c.probe;
    EXPECT_EQ(got.error().message(), c.text);
  }
  env.rebuild_url = sys.Url();
  run::BuiltinCall none{Context::Background(), env, {}};
  EXPECT_EQ(table["answers"](none).error().message(), "no concrete path to compare");
  EXPECT_EQ(table["stream-cut"](none).error().message(), "no concrete path to drive through the proxy");
}

}  // namespace
}  // namespace vexa::discovery::probe
