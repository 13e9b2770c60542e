// The console's trace store as the companion's trace reads see it: the real store in a
// throwaway folder, read through the adapter and through the trace reads' routes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "internal/base/base64.h"
#include "internal/companion/traces/traces.h"
#include "internal/console/companion.h"
#include "internal/consolecore/tests/otlp_fixtures.h"
#include "internal/consolecore/trace_store.h"
#include "nlohmann/json.hpp"

namespace vexa::console {
namespace {

namespace ct = console::testing;

class CompanionTraces : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "/companion-traces-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir_);
    auto s = TraceStorage::Open(dir_, 1 << 20, ConsoleTraceKeys());
    ASSERT_TRUE(s.ok()) << s.error().message();
    store_ = *s;
    adapter_ = NewConsoleTraces([this] { return open_ ? store_ : nullptr; });
  }
  void TearDown() override {
    if (store_) (void)store_->Close();
    std::filesystem::remove_all(dir_);
  }

  void Put(uint32_t trace, const std::string& service, uint64_t end,
           std::vector<std::pair<std::string, std::string>> attrs = {}) {
    auto td = ct::Traces(service, {{.trace = trace, .span = trace * 10, .name = "root", .end = end, .attrs = attrs}});
    td.mutable_resource_spans(0)->mutable_scope_spans(0)->mutable_spans(0)->set_start_time_unix_nano(end - 1000);
    ASSERT_TRUE(store_->StoreTrace(&td).ok());
  }

  std::string dir_;
  std::shared_ptr<TraceStorage> store_;
  bool open_ = true;
  std::shared_ptr<companion::traces::Store> adapter_;
};

TEST_F(CompanionTraces, ListsWithAndWithoutFiltersAndRefusesForeignCursors) {
  const uint64_t base = 1741064767000000000;
  Put(1, "shop", base + 3000);
  Put(2, "cart", base + 2000, {{"gen_ai.conversation.id", "c9"}});
  Put(3, "shop", base + 1000);
  auto all = adapter_->Traces({}, companion::traces::Page{.Limit = 2});
  ASSERT_TRUE(all.ok()) << all.error().message();
  ASSERT_EQ(all->traces.size(), 2u);
  EXPECT_EQ(all->traces[0].ID, ct::HexTraceID(1));
  EXPECT_EQ(all->traces[0].Spans, 1);
  EXPECT_EQ(all->traces[0].At.time_since_epoch(), std::chrono::nanoseconds(base + 3000));
  ASSERT_FALSE(all->next.empty());
  auto rest = adapter_->Traces({}, companion::traces::Page{.Limit = 2, .Cursor = all->next});
  ASSERT_TRUE(rest.ok());
  ASSERT_EQ(rest->traces.size(), 1u);
  EXPECT_EQ(rest->traces[0].ID, ct::HexTraceID(3));
  EXPECT_TRUE(rest->next.empty());

  auto cart = adapter_->Traces({{"service.name", "cart"}}, {});
  ASSERT_TRUE(cart.ok());
  ASSERT_EQ(cart->traces.size(), 1u);
  EXPECT_EQ(cart->traces[0].ID, ct::HexTraceID(2));
  auto unknown = adapter_->Traces({{"service.name", "nowhere"}}, {});
  ASSERT_TRUE(unknown.ok());
  EXPECT_TRUE(unknown->traces.empty());

  for (std::string cursor : {"abc", "bm90IGEgY3Vyc29y", "!"}) {
    auto bad = adapter_->Traces({}, companion::traces::Page{.Cursor = cursor});
    ASSERT_FALSE(bad.ok()) << cursor;
    EXPECT_EQ(bad.error().message(), "the cursor is not one the trace store gave");
  }

  auto one = adapter_->Trace(ct::HexTraceID(2));
  ASSERT_TRUE(one.ok());
  ASSERT_TRUE(*one);
  EXPECT_EQ((*one)->resource_spans_size(), 1);
  auto none = adapter_->Trace(ct::HexTraceID(7));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
}

TEST_F(CompanionTraces, BeforeTheStoreIsOpenBothReadsAnswerNotOpen) {
  open_ = false;
  auto list = adapter_->Traces({}, {});
  ASSERT_FALSE(list.ok());
  EXPECT_TRUE(Is(list.error(), companion::traces::kErrNotOpen));
  EXPECT_EQ(list.error().message(), "the console server's trace store is not open");
  auto one = adapter_->Trace("abc");
  ASSERT_FALSE(one.ok());
  EXPECT_TRUE(Is(one.error(), companion::traces::kErrNotOpen));
}

httpx::Recorder Get(companion::traces::API& api, const std::string& path, const std::string& query = "") {
  httpx::Recorder w;
  httpx::Request r;
  r.method = "GET";
  r.path = path;
  r.raw_query = query;
  api.ServeHTTP(w, r);
  return w;
}

TEST_F(CompanionTraces, TheTraceReadsAnswerTheStoredTraces) {
  companion::traces::Options o;
  o.Store = adapter_;
  auto api = companion::traces::New(std::move(o));
  auto empty = Get(*api, "/traces");
  EXPECT_EQ(empty.status(), 200);
  EXPECT_EQ(empty.body(), "{\"traces\":[],\"total\":0}");

  const uint64_t base = 1741064767000000000;
  Put(1, "shop", base + 3000, {{"gen_ai.agent.id", "planner"}});
  Put(2, "cart", base + 2000);
  auto list = nlohmann::json::parse(Get(*api, "/traces", "service=shop").body());
  ASSERT_EQ(list["traces"].size(), 1u);
  EXPECT_EQ(list["traces"][0]["traceId"], ct::HexTraceID(1));
  EXPECT_EQ(list["traces"][0]["agents"], nlohmann::json::array({"planner"}));
  EXPECT_EQ(list["total"], 1);

  auto one = Get(*api, "/traces/" + ct::HexTraceID(2));
  ASSERT_EQ(one.status(), 200) << one.body();
  auto j = nlohmann::json::parse(one.body());
  EXPECT_EQ(j["summary"]["endedAt"], "2025-03-04T05:06:07.000002Z");
  EXPECT_EQ(j["summary"]["services"], nlohmann::json::array({"cart"}));
  EXPECT_EQ(j["spans"][0]["spanId"], "0000000000000014");
  EXPECT_EQ(Get(*api, "/traces", "cursor=s:0:bad").body(), "{\"error\":\"cursor 's:0:bad' is not one this list gave\"}\n");
  // A window naming a cursor the store did not make reaches the store and is refused there.
  auto foreign = Get(*api, "/traces", "cursor=s:0:" + EncodeBase64URL("0:not-a-cursor"));
  EXPECT_EQ(foreign.status(), 502);
  EXPECT_EQ(foreign.body(),
            "{\"error\":\"the console's trace store could not be read: the cursor is not one the trace store gave\"}\n");
}

}  // namespace
}  // namespace vexa::console
