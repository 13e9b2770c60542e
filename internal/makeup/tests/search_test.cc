// The bounded search over an in-memory environment with scripted delays, failures and sizes:
// which services are read and in what order, what the bounds cut, what is remembered, and the
// answer's JSON; the component cache's keys and eviction.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "internal/base/format.h"
#include "internal/makeup/search.h"
#include "internal/makeup/within.h"

namespace vexa::makeup {
namespace {

using namespace std::chrono_literals;

// A project held in memory. Every call is counted; a service can be made to fail, answer
// slowly, answer with large components or cancel the caller's context while it answers.
class MemoryEnv : public Environment {
 public:
  struct Svc {
    Service service;
    std::vector<ComponentInfo> components;
    std::map<std::string, ViewInfo> views;
    std::optional<Error> fail;
    std::chrono::milliseconds delay{0};
    std::function<void()> during;  // runs while the components are read
    int pageSize = 100;
  };

  Svc& Add(const std::string& region, const std::string& name, int64_t size = 10) {
    std::lock_guard lk(mu);
    Svc s;
    s.service = Service{name, region, false, false, 1};
    ComponentInfo c;
    c.type = "entity";
    c.name = "com.example." + name;
    c.typeId = name;
    c.wireSize = size;
    s.components.push_back(c);
    auto& list = regions[region];
    list.push_back(std::move(s));
    return list.back();
  }

  Result<ComponentPage> Components(const Context&, const std::string& region, const std::string& service,
                                   const std::string& token) override {
    Svc s;
    {
      std::lock_guard lk(mu);
      ++calls["Components " + ReleaseKey(region, service)];
      s = *find(region, service);
    }
    if (s.during) s.during();
    if (s.delay.count()) std::this_thread::sleep_for(s.delay);
    if (s.fail) return *s.fail;
    size_t from = token.empty() || repeatToken ? 0 : std::stoul(token);
    ComponentPage p;
    for (size_t i = from; i < s.components.size() && i < from + s.pageSize; ++i) p.components.push_back(s.components[i]);
    if (from + s.pageSize < s.components.size()) p.next = std::to_string(from + s.pageSize);
    if (repeatToken) p.next = token.empty() ? "again" : token;
    return p;
  }
  Result<ViewInfo> DescribeView(const Context&, const std::string& region, const std::string& service,
                                const std::string& id) override {
    std::lock_guard lk(mu);
    ++calls["DescribeView " + ReleaseKey(region, service) + "/" + id];
    if (deniedView == id) return Errorf("%w: %v", Error(kErrDenied), Error("rpc error: code = PermissionDenied"));
    Svc* s = find(region, service);
    auto it = s->views.find(id);
    if (it == s->views.end()) return Error("no such view");
    return it->second;
  }
  Result<std::vector<std::string>> Regions(const Context&) override {
    std::lock_guard lk(mu);
    ++calls["Regions"];
    if (regionsFail) return *regionsFail;
    std::vector<std::string> out;
    for (const auto& [r, _] : regions) out.push_back(r);
    std::reverse(out.begin(), out.end());  // the search sorts them itself
    return out;
  }
  Result<makeup::Release> Release(const Context&, const std::string& region, const std::string& service) override {
    std::lock_guard lk(mu);
    ++calls["Release " + ReleaseKey(region, service)];
    if (releaseFails) return Error("no pods");
    return makeup::Release{1, "img", "sha256:x", std::nullopt, true};
  }
  Result<std::vector<Service>> Services(const Context&, const std::string& region) override {
    std::lock_guard lk(mu);
    ++calls["Services " + region];
    if (failingRegions.count(region)) return Error("region\x01 down\u200b");
    std::vector<Service> out;
    for (const auto& s : regions[region]) out.push_back(s.service);
    return out;
  }

  int Calls(const std::string& key) {
    std::lock_guard lk(mu);
    return calls[key];
  }

  std::mutex mu;
  std::map<std::string, std::vector<Svc>> regions;
  std::set<std::string> failingRegions;
  std::optional<Error> regionsFail;
  std::string deniedView;
  bool releaseFails = false;
  bool repeatToken = false;
  std::map<std::string, int> calls;

 private:
  Svc* find(const std::string& region, const std::string& service) {
    for (auto& s : regions[region]) {
      if (s.service.name == service) return &s;
    }
    static Svc none;
    return &none;
  }
};

std::vector<std::string> ReadOrder(const Snapshot& s) {
  std::vector<std::string> out;
  for (const auto& r : s.read()) out.push_back(ReleaseKey(r.service.region, r.service.name));
  return out;
}

Bounds Small(int64_t services = 200, int64_t bytes = 16777216) {
  Bounds b = DefaultBounds();
  b.services = services;
  b.bytes = bytes;
  return b;
}

TEST(MakeupSearch, ServicesBeyondTheBoundAreCountedNotRead) {
  auto env = std::make_shared<MemoryEnv>();
  for (int i = 0; i < 250; ++i) env->Add(i % 2 ? "us" : "eu", Sprintf("svc-%03d", i));
  auto snap = ReadCached(Context::Background(), env, Small(200), nullptr, Service{}, "projects/p");
  EXPECT_EQ(snap.cut(), (std::vector<std::string>{"services"}));
  EXPECT_EQ(snap.unreached(), 50);
  auto order = ReadOrder(snap);
  ASSERT_EQ(order.size(), 200u);
  EXPECT_EQ(order.front(), "eu/svc-000");
  EXPECT_EQ(order[124], "eu/svc-248");
  EXPECT_EQ(order[125], "us/svc-001");
  EXPECT_EQ(env->Calls("Components us/svc-249"), 0);
}

TEST(MakeupSearch, TheFirstServiceIsReadFirstAndPausedOrDeletedNever) {
  auto env = std::make_shared<MemoryEnv>();
  env->Add("eu", "b");
  env->Add("eu", "a");
  env->Add("zz", "last");
  env->Add("eu", "paused").service.paused = true;
  env->Add("eu", "deleted").service.deleted = true;
  auto snap = ReadCached(Context::Background(), env, Small(), nullptr, Service{"last", "zz"}, "");
  EXPECT_EQ(ReadOrder(snap), (std::vector<std::string>{"zz/last", "eu/a", "eu/b"}));
  EXPECT_EQ(env->Calls("Components eu/paused"), 0);
  EXPECT_EQ(env->Calls("Components eu/deleted"), 0);
  auto plain = ReadCached(Context::Background(), env, Small(), nullptr, Service{}, "");
  EXPECT_EQ(ReadOrder(plain), (std::vector<std::string>{"eu/a", "eu/b", "zz/last"}));

  auto paused = snap.Running("eu", "paused");
  EXPECT_TRUE(paused.known && paused.running);
  auto deleted = snap.Running("eu", "deleted");
  EXPECT_TRUE(deleted.known && !deleted.running);
  auto absent = snap.Running("eu", "nobody");
  EXPECT_TRUE(absent.known && !absent.running);
}

TEST(MakeupSearch, AFailedRegionIsSkippedWithAReadableReason) {
  auto env = std::make_shared<MemoryEnv>();
  env->Add("eu", "a");
  env->Add("us", "b");
  env->failingRegions.insert("us");
  auto snap = ListServices(Context::Background(), env);
  ASSERT_EQ(snap.skipped().size(), 1u);
  EXPECT_EQ(snap.skipped()[0].region, "us");
  // Control and format characters are blanked.
  EXPECT_EQ(snap.skipped()[0].reason, "the region's services could not be read: region  down ");
  auto r = snap.Running("us", "b");
  EXPECT_FALSE(r.known);
  EXPECT_FALSE(r.running);
  EXPECT_TRUE(snap.read().empty()) << "listing reads no components";

  env->regionsFail = Error("unavailable");
  auto none = ListServices(Context::Background(), env);
  ASSERT_EQ(none.skipped().size(), 1u);
  EXPECT_EQ(none.skipped()[0].reason, "the project's regions could not be read: unavailable");
  EXPECT_TRUE(none.cut().empty());
}

TEST(MakeupSearch, ReasonsAreCutAt300BytesOnACharacterBoundary) {
  std::string longText(297, 'x');
  longText += "\u00e9\u00e9";  // the first é takes bytes 300 and 301 after the prefix
  std::string r = reason("p:", Error(longText));
  EXPECT_EQ(r, "p:" + std::string(297, 'x')) << "the cut never splits a character";
  EXPECT_EQ(reason("", Error("tab\there\u2028")), "tab here\u2028") << "a line separator is not a control character";
}

TEST(MakeupSearch, ComponentLimitsAndRepeatedTokensSkipOnlyThatService) {
  auto env = std::make_shared<MemoryEnv>();
  auto& big = env->Add("eu", "big");
  big.components.resize(2001, big.components.front());
  env->Add("eu", "ok");
  auto snap = ReadCached(Context::Background(), env, Small(), nullptr, Service{}, "");
  ASSERT_EQ(snap.skipped().size(), 1u);
  EXPECT_EQ(snap.skipped()[0].service, "big");
  EXPECT_EQ(snap.skipped()[0].reason, "it has more than 2000 components, the most read of one service");
  EXPECT_EQ(ReadOrder(snap), (std::vector<std::string>{"eu/ok"}));

  env->repeatToken = true;
  auto again = ReadCached(Context::Background(), env, Small(), nullptr, Service{}, "");
  ASSERT_EQ(again.skipped().size(), 2u);
  EXPECT_EQ(again.skipped()[1].reason, "its components answered the same page token twice");
}

TEST(MakeupSearch, TheByteBudgetRunningOutAtTheFifthOfTwelve) {
  auto env = std::make_shared<MemoryEnv>();
  for (int i = 1; i <= 12; ++i) env->Add("eu", Sprintf("svc-%02d", i), 100);
  auto snap = ReadCached(Context::Background(), env, Small(200, 450), nullptr, Service{}, "");
  EXPECT_EQ(snap.cut(), (std::vector<std::string>{"bytes"}));
  EXPECT_EQ(snap.unreached(), 8);
  EXPECT_EQ(ReadOrder(snap).size(), 4u);

  Fingerprint fp{{"component entity svc-03"}, {}, {}, false};
  Search s = snap.Find(Context::Background(), fp);
  EXPECT_EQ(s.found, "held") << "one service carries it, but eight were not read";
  auto text = SearchJSON(s);
  ASSERT_TRUE(text.ok());
  std::string a1 = R"({"service":"svc-01","region":"eu","sameService":true,"keptComponents":0,)"
                   R"("keptComponentsPresent":0,"added":1,"addedPresent":0,"removed":0,"removedPresent":0,)"
                   R"("components":1,"componentsPresent":0,"routes":0,"routesPresent":0,"seen":false})";
  std::string a3 = R"({"service":"svc-03","region":"eu","sameService":true,"keptComponents":0,)"
                   R"("keptComponentsPresent":0,"added":1,"addedPresent":1,"removed":0,"removedPresent":0,)"
                   R"("components":1,"componentsPresent":1,"routes":0,"routesPresent":0,"seen":true})";
  std::string a2 = a1, a4 = a1;
  a2.replace(a2.find("svc-01"), 6, "svc-02");
  a4.replace(a4.find("svc-01"), 6, "svc-04");
  EXPECT_EQ(*text, R"({"found":"held","matches":[)" + a3 + R"(],"closest":null,"releases":{"eu/svc-03":)" +
                       R"({"generation":1,"image":"img","digest":"sha256:x","started":"0001-01-01T00:00:00Z","settled":true}},)" +
                       R"("read":[)" + a1 + "," + a2 + "," + a3 + "," + a4 +
                       R"(],"skipped":[],"cut":["bytes"],"unreached":8,"columnsUnread":false})");
}

TEST(MakeupSearch, TheDeadlinePassingWhileTheThirdOfTenIsRead) {
  auto env = std::make_shared<MemoryEnv>();
  for (int i = 1; i <= 10; ++i) env->Add("eu", Sprintf("svc-%02d", i));
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The third service's components arrive, but only after the deadline passed.
  env->regions["eu"][2].during = cancel;
  auto snap = ReadCached(ctx, env, Small(), nullptr, Service{}, "");
  EXPECT_EQ(snap.cut(), (std::vector<std::string>{"time"}));
  EXPECT_EQ(snap.unreached(), 8);
  EXPECT_EQ(ReadOrder(snap), (std::vector<std::string>{"eu/svc-01", "eu/svc-02"}));
}

TEST(MakeupSearch, ASlowEnvironmentIsLeftAtTheDeadline) {
  auto env = std::make_shared<MemoryEnv>();
  env->Add("eu", "slow").delay = 600ms;
  auto [ctx, cancel] = WithTimeout(Context::Background(), 50ms);
  auto started = std::chrono::steady_clock::now();
  auto snap = ReadCached(ctx, env, Small(), nullptr, Service{}, "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 450ms) << "the search does not wait for the worker";
  EXPECT_EQ(snap.cut(), (std::vector<std::string>{"time"}));
  EXPECT_EQ(snap.unreached(), 1);
  cancel();
  // The late worker still holds the environment; let it finish before the process may end.
  std::this_thread::sleep_for(700ms);
}

TEST(MakeupSearch, AFailedServiceIsSkippedAndASkipTurnsSeenIntoHeld) {
  auto env = std::make_shared<MemoryEnv>();
  env->Add("eu", "a");
  env->Add("eu", "b").fail = Error("unavailable");
  Fingerprint fp{{"component entity a"}, {}, {}, false};

  auto snap = ReadCached(Context::Background(), env, Small(), nullptr, Service{}, "");
  ASSERT_EQ(snap.skipped().size(), 1u);
  EXPECT_EQ(snap.skipped()[0].reason, "its components could not be read: unavailable");
  EXPECT_EQ(snap.Find(Context::Background(), fp).found, "held");

  env->regions["eu"][1].fail.reset();
  auto clean = ReadCached(Context::Background(), env, Small(), nullptr, Service{}, "");
  Search s = clean.Find(Context::Background(), fp);
  EXPECT_EQ(s.found, "seen");
  EXPECT_EQ(s.releases.count("eu/a"), 1u);

  // A match whose release cannot be read is still the match.
  env->releaseFails = true;
  auto noRelease = ReadCached(Context::Background(), env, Small(), nullptr, Service{}, "");
  Search r = noRelease.Find(Context::Background(), fp);
  EXPECT_EQ(r.found, "seen");
  ASSERT_EQ(r.skipped.size(), 1u);
  EXPECT_EQ(r.skipped[0].reason, "its release could not be read: no pods");
  EXPECT_TRUE(r.releases.empty());
}

MemoryEnv::Svc& WithView(MemoryEnv& env, const std::string& name, const std::string& type) {
  auto& s = env.Add("eu", name);
  ComponentInfo v;
  v.type = "view";
  v.name = "V";
  v.typeId = "orders-view";
  v.view = ViewDefinition{{"orders"}, {}};
  s.components.push_back(v);
  s.views["orders-view"] = ViewInfo{{{"orders", {{"id", type}}}}, 5};
  return s;
}

TEST(MakeupSearch, AfterTheDeadlineOnlyViewsLeftToDescribeAreCut) {
  auto env = std::make_shared<MemoryEnv>();
  WithView(*env, "a", "TEXT");
  env->Add("eu", "b");
  WithView(*env, "c", "TEXT");
  auto snap = ReadCached(Context::Background(), env, Small(), nullptr, Service{}, "");
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // Nothing to describe: what was read is assessed whole.
  Search plain = snap.Find(ctx, Fingerprint{{"component entity b"}, {}, {}, false});
  EXPECT_EQ(plain.read.size(), 3u);
  EXPECT_TRUE(plain.cut.empty());
  EXPECT_EQ(plain.found, "seen");
  // Views to describe past the deadline: the search stops at the first of them.
  Search cols = snap.Find(ctx, Fingerprint{{"view-column orders-view orders id TEXT"}, {}, {}, false});
  EXPECT_TRUE(cols.read.empty());
  EXPECT_EQ(cols.cut, (std::vector<std::string>{"time"}));
  EXPECT_EQ(cols.unreached, 3);
}

TEST(MakeupSearch, ViewsAreDescribedOnlyForColumnChangesAndOnce) {
  auto env = std::make_shared<MemoryEnv>();
  WithView(*env, "a", "TEXT");
  auto snap = ReadCached(Context::Background(), env, Small(), nullptr, Service{}, "");
  snap.Find(Context::Background(), Fingerprint{{"component entity a"}, {}, {}, false});
  EXPECT_EQ(env->Calls("DescribeView eu/a/orders-view"), 0);

  Fingerprint col{{"view-column orders-view orders id TEXT"}, {"view-column orders-view orders id INT"}, {}, false};
  Search first = snap.Find(Context::Background(), col);
  EXPECT_EQ(first.found, "seen");
  Fingerprint other{{"view-column orders-view orders id TEXT"}, {}, {}, false};
  snap.Find(Context::Background(), other);
  EXPECT_EQ(env->Calls("DescribeView eu/a/orders-view"), 1);
}

TEST(MakeupSearch, APermissionRefusalLeavesColumnsOut) {
  auto env = std::make_shared<MemoryEnv>();
  WithView(*env, "a", "TEXT");
  WithView(*env, "b", "INT");
  env->deniedView = "orders-view";
  auto snap = ReadCached(Context::Background(), env, Small(), nullptr, Service{}, "");
  Fingerprint fp{{"component entity b", "view-column orders-view orders id INT"}, {}, {}, false};
  Search s = snap.Find(Context::Background(), fp);
  EXPECT_TRUE(s.columnsUnread);
  ASSERT_EQ(s.read.size(), 2u);
  EXPECT_EQ(s.read[1].added, 1) << "the fingerprint is compared without its column facts";
  EXPECT_EQ(s.found, "seen");
  EXPECT_TRUE(s.skipped.empty());
  EXPECT_EQ(env->Calls("DescribeView eu/a/orders-view") + env->Calls("DescribeView eu/b/orders-view"), 1);
}

TEST(MakeupSearch, ReleasesAndTheirFailuresAreReadOncePerSnapshot) {
  auto env = std::make_shared<MemoryEnv>();
  env->Add("eu", "a");
  env->releaseFails = true;
  Cache cache;
  auto snap = ReadCached(Context::Background(), env, Small(), &cache, Service{}, "projects/p");
  Fingerprint fp{{"component entity a"}, {}, {}, false};
  snap.Find(Context::Background(), fp);
  snap.Find(Context::Background(), fp);
  EXPECT_EQ(env->Calls("Release eu/a"), 1);
}

TEST(MakeupSearch, SettledServicesComeFromTheCacheWithoutCost) {
  auto env = std::make_shared<MemoryEnv>();
  env->Add("eu", "a", 100);
  Cache cache;
  auto first = ReadCached(Context::Background(), env, Small(), &cache, Service{}, "projects/p");
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.get("projects/p/eu/a@1#sha256:x"));
  // A budget of nothing would stop a read; the cache hit costs none.
  auto second = ReadCached(Context::Background(), env, Small(200, 0), &cache, Service{}, "projects/p");
  EXPECT_EQ(ReadOrder(second), (std::vector<std::string>{"eu/a"}));
  EXPECT_TRUE(second.cut().empty());
  EXPECT_EQ(env->Calls("Components eu/a"), 1);
}

TEST(MakeupSearch, ReadOneDescribesEveryViewWithinItsBudget) {
  auto env = std::make_shared<MemoryEnv>();
  WithView(*env, "a", "TEXT");
  auto facts = ReadOne(Context::Background(), env, Small(), Service{"a", "eu"});
  ASSERT_TRUE(facts.ok()) << facts.error().message();
  EXPECT_TRUE(has(*facts, "view-column orders-view orders id TEXT"));

  auto tiny = ReadOne(Context::Background(), env, Small(200, 12), Service{"a", "eu"});
  ASSERT_FALSE(tiny.ok());
  EXPECT_EQ(tiny.error().message(), "its makeup is larger than 12 bytes, the most read of one service");

  env->Add("eu", "huge", 16777217);
  auto huge = ReadOne(Context::Background(), env, DefaultBounds(), Service{"huge", "eu"});
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message(), "its makeup is larger than 16777216 bytes, the most read of one service");

  env->deniedView = "orders-view";
  auto denied = ReadOne(Context::Background(), env, Small(), Service{"a", "eu"});
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().message(),
            "its view orders-view could not be described: permission denied: rpc error: code = PermissionDenied");
}

TEST(MakeupSearch, WithinDropsALateAnswer) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 50ms);
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto r = within<int>(ctx, [done](const Context&) -> Result<int> {
    std::this_thread::sleep_for(300ms);
    done->store(true);
    return 7;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kErrDeadlineExceeded));
  EXPECT_FALSE(done->load());
  auto quick = within<int>(Context::Background(), [](const Context&) -> Result<int> { return 3; });
  EXPECT_EQ(*quick, 3);
  cancel();
  // Let the late worker finish before the test's objects go.
  for (int i = 0; i < 100 && !done->load(); ++i) std::this_thread::sleep_for(10ms);
}

ComponentInfo Sized(int64_t size) {
  ComponentInfo c;
  c.wireSize = size;
  return c;
}

TEST(MakeupCache, KeysEvictionAndBounds) {
  Service s{"orders", "eu", false, false, 7};
  Release settled{7, "img", "sha256:d", std::nullopt, true};
  EXPECT_EQ(cacheKey("projects/p", s, settled), "projects/p/eu/orders@7#sha256:d");
  Release moving = settled;
  moving.settled = false;
  EXPECT_EQ(cacheKey("projects/p", s, moving), "");
  EXPECT_EQ(cacheKey("projects/p", Service{"orders", "eu", false, false, 0}, settled), "");

  Cache c;
  c.put("", {Sized(1)});
  EXPECT_FALSE(c.get(""));
  EXPECT_EQ(c.size(), 0u);
  for (int i = 0; i < 500; ++i) c.put(Sprintf("k%d", i), {Sized(1)});
  EXPECT_TRUE(c.get("k0")) << "a lookup does not save the first key";
  c.put("k500", {Sized(1)});
  EXPECT_FALSE(c.get("k0"));
  EXPECT_TRUE(c.get("k1"));
  EXPECT_EQ(c.size(), 500u);

  Cache big;
  big.put("huge", {Sized(kCacheBytes + 1)});
  EXPECT_FALSE(big.get("huge"));
  big.put("a", {Sized(kCacheBytes - 10)});
  big.put("a", {Sized(1), Sized(2)});
  ASSERT_TRUE(big.get("a"));
  EXPECT_EQ(big.get("a")->size(), 1u) << "the first list stays";
  big.put("b", {Sized(20)});
  EXPECT_FALSE(big.get("a")) << "over the byte bound the oldest goes";
  EXPECT_TRUE(big.get("b"));
}

}  // namespace
}  // namespace vexa::makeup
