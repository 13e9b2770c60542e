// Makeups read for real against loopback fakes: a control plane answering region pages, a
// region resource API holding services and pods, and a gRPC back office answering component
// pages and view descriptions (one refused for lack of permission). Then the makeup of a
// project running on this machine, as the idea record takes it.
#include "internal/makeup/platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <mutex>

#include "api/testing/fake_server.h"
#include "internal/base/format.h"
#include "internal/client/backoffice/backoffice.h"
#include "internal/client/client.h"
#include "internal/client/tests/fake_control_plane.h"
#include "internal/config/config.h"
#include "internal/record/follow.h"
#include "internal/record/ideas.h"
#include "internal/record/runs.h"
#include "internal/record/ship.h"
#include "internal/record/tests/store_fixture.h"
#include "operators/deployment/api/pelmo/v1alpha1/group.h"
#include "pelmo/backoffice/component/component_backoffice.grpc.pb.h"
#include "pelmo/projects/v1/projects.pb.h"
#include "test/e2e/region_fake.h"

namespace vexa::makeup::platform {
namespace {

namespace cb = pelmo::backoffice::component;
namespace pp = pelmo::projects::v1;
using namespace std::chrono_literals;

// A service's back office: two pages of components and three views.
class FakeBackoffice final : public cb::ComponentBackofficeService::Service {
 public:
  grpc::Status GetComponents(grpc::ServerContext*, const cb::GetComponentsRequest* req,
                             cb::GetComponentsResponse* resp) override {
    {
      std::lock_guard lk(mu);
      requests.push_back(req->ShortDebugString());
    }
    if (int ms = delayMs.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ++answered;
    if (req->page_token().empty()) {
      auto* c = resp->add_components();
      c->set_type("view");
      c->set_name("com.example.OrdersView");
      c->set_type_id("orders-view");
      c->mutable_view_definition()->add_table_names("orders");
      auto* e = c->add_endpoint_definitions()->mutable_http();
      e->set_method("get");
      e->set_path("/orders");
      resp->set_next_page_token("p2");
      return grpc::Status::OK;
    }
    auto* c = resp->add_components();
    c->set_type("consumer");
    c->set_name("com.example.Audit");
    c->add_message_sources()->mutable_topic()->set_name("orders events");
    auto* stream = c->add_message_destinations()->mutable_stream();
    stream->set_service_name("billing");
    stream->set_stream_id("s-1");
    auto* t = c->mutable_mcp_endpoint_definition();
    t->set_path("/mcp");
    t->add_tools()->mutable_tool()->set_name("lookup");
    return grpc::Status::OK;
  }
  grpc::Status DescribeView(grpc::ServerContext*, const cb::DescribeViewRequest* req,
                            cb::ViewDescription* resp) override {
    if (req->view_id() == "secret-view") return {grpc::StatusCode::PERMISSION_DENIED, "not yours"};
    if (req->view_id() == "broken-view") return {grpc::StatusCode::UNAVAILABLE, "down"};
    resp->set_view_id(req->view_id());
    auto* table = resp->add_tables();
    table->set_table_name("orders");
    auto* col = table->add_columns();
    col->set_column_name("id");
    col->set_column_type("TEXT");
    return grpc::Status::OK;
  }
  std::vector<std::string> Requests() {
    std::lock_guard lk(mu);
    return requests;
  }

  std::mutex mu;
  std::vector<std::string> requests;
  std::atomic<int> delayMs{0};
  std::atomic<int> answered{0};
};

nlohmann::json Pod(const std::string& name, const std::string& service, const std::string& hash,
                   const std::string& created, const std::string& started, const std::string& digest,
                   const std::string& phase = "Running") {
  nlohmann::json labels = {{kinds::v1alpha1::ServiceLabel(), service}};
  if (!hash.empty()) labels["pod-template-hash"] = hash;
  nlohmann::json status = {{"phase", phase}};
  if (!started.empty()) status["startTime"] = started;
  if (!digest.empty()) {
    status["initContainerStatuses"] = {{{"name", "load-user-function"}, {"imageID", "registry/fn@" + digest}},
                                       {{"name", "other"}, {"imageID", "registry/x@sha256:zzz"}}};
  }
  return {{"metadata", {{"name", name}, {"labels", labels}, {"creationTimestamp", created}}}, {"status", status}};
}

class MakeupPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-makeup-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto cp = api::testing::FakeServer::Start({&projects_});
    ASSERT_TRUE(cp.ok()) << cp.error().message();
    controlPlane_ = std::move(*cp);
    auto bo = api::testing::FakeServer::Start({&backoffice_});
    ASSERT_TRUE(bo.ok()) << bo.error().message();
    office_ = std::move(*bo);
    Regions({{"eu"}});
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::shared_ptr<client::Client> Client() {
    auto cfg = config::Config::New(dir_ + "/config.yaml", dir_ + "/cache.yaml", "");
    EXPECT_TRUE(cfg.ok());
    client::ClientOptions o;
    o.host = controlPlane_->address();
    o.insecure = true;
    o.config = *cfg;
    o.version = "3.0.87";
    o.auth = client::NewUnauthenticated(false);
    auto c = client::Client::New(o);
    EXPECT_TRUE(c.ok());
    return *c;
  }
  pp::Region Record(const std::string& realm) {
    pp::Region r;
    r.set_name("projects/p-1/regions/" + realm);
    r.set_endpoint(region_.endpoint());
    r.set_backoffice_proxy_hostname(office_->address());
    return r;
  }
  // The control plane's region listing, one page per inner list; `repeat` answers the last
  // page's own token again.
  void Regions(std::vector<std::vector<std::string>> pages, bool repeat = false) {
    projects_.On<pp::ListRegionsRequest, pp::ListRegionsResponse>(
        "ListRegions", [this, pages, repeat](const pp::ListRegionsRequest& req, pp::ListRegionsResponse* out) {
          size_t at = req.page_token().empty() ? 0 : std::stoul(req.page_token().substr(1));
          if (at >= pages.size()) return;
          for (const auto& realm : pages[at]) *out->add_regions() = Record(realm);
          if (repeat && at + 1 == pages.size()) {
            out->set_next_page_token(req.page_token());
          } else if (at + 1 < pages.size()) {
            out->set_next_page_token("t" + std::to_string(at + 1));
          }
        });
  }

  std::string dir_;
  client::testing::Recorder rec_;
  client::testing::FakeProjects projects_{&rec_};
  FakeBackoffice backoffice_;
  std::unique_ptr<api::testing::FakeServer> controlPlane_;
  std::unique_ptr<api::testing::FakeServer> office_;
  e2e::FakeRegion region_;
};

TEST_F(MakeupPlatform, RegionsComePageByPageAndARepeatedTokenFails) {
  Regions({{"eu"}, {"us", "ap"}, {"sa"}});
  auto p = NewPlatform(Client(), "p-1");
  EXPECT_EQ(p->Project(), "projects/p-1");
  auto regions = p->Regions(Context::Background());
  ASSERT_TRUE(regions.ok()) << regions.error().message();
  EXPECT_EQ(*regions, (std::vector<std::string>{"eu", "us", "ap", "sa"}));

  Regions({{"eu"}, {"us"}}, true);
  auto again = NewPlatform(Client(), "p-1")->Regions(Context::Background());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "the project's regions answered the same page token twice");
  EXPECT_EQ(NewPlatform(Client(), "")->Project(), "");
}

TEST_F(MakeupPlatform, AnUnlistedRegionFailsBeforeAnyCall) {
  auto p = NewPlatform(Client(), "p-1");
  auto s = p->Services(Context::Background(), "eu");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "no region eu in the project");
  auto c = p->Components(Context::Background(), "eu", "orders", "");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "no region eu in the project");
  EXPECT_TRUE(region_.Requests().empty());
  EXPECT_TRUE(backoffice_.Requests().empty());
}

TEST_F(MakeupPlatform, ServicesAndTheirReleases) {
  region_.Put("pelmoservices", {{"metadata", {{"name", "orders"}, {"generation", 4}}},
                                {"spec", {{"containers", {{{"image", "spec-image"}}}}}},
                                {"status", {{"mappedImage", "mapped-image"}}}});
  region_.Put("pelmoservices", {{"metadata", {{"name", "paused"}, {"generation", 1}}},
                                {"spec", {{"paused", true}, {"containers", {{{"image", "paused-image"}}}}}}});
  region_.Put("pelmoservices", {{"metadata", {{"name", "gone"}, {"generation", 1}}},
                                {"spec", {{"softDeleted", "2026-03-01T00:00:00Z"}}}});
  // The old template's pod still runs; the new one's two pods share one digest.
  region_.Put("pods", Pod("o-old", "orders", "h1", "2026-03-01T00:00:00Z", "2026-03-01T00:00:05Z", "sha256:old"));
  region_.Put("pods", Pod("o-new1", "orders", "h2", "2026-03-02T00:00:00Z", "2026-03-02T00:00:09.25Z", "sha256:new"));
  region_.Put("pods", Pod("o-new2", "orders", "h2", "2026-03-02T00:00:01Z", "2026-03-02T00:00:07Z", "sha256:new"));

  auto p = NewPlatform(Client(), "p-1");
  ASSERT_TRUE(p->Regions(Context::Background()).ok());
  auto services = p->Services(Context::Background(), "eu");
  ASSERT_TRUE(services.ok()) << services.error().message();
  std::map<std::string, Service> byName;
  for (const auto& s : *services) byName[s.name] = s;
  ASSERT_EQ(byName.size(), 3u);
  EXPECT_EQ(byName["orders"].generation, 4);
  EXPECT_EQ(byName["orders"].region, "eu");
  EXPECT_TRUE(byName["paused"].paused);
  EXPECT_FALSE(byName["paused"].deleted);
  EXPECT_TRUE(byName["gone"].deleted);

  auto rel = p->Release(Context::Background(), "eu", "orders");
  ASSERT_TRUE(rel.ok()) << rel.error().message();
  EXPECT_EQ(rel->generation, 4);
  EXPECT_EQ(rel->image, "mapped-image");
  EXPECT_EQ(rel->digest, "sha256:new");
  ASSERT_TRUE(rel->started);
  EXPECT_EQ(FormatRFC3339Nano(*rel->started), "2026-03-02T00:00:07Z");
  EXPECT_FALSE(rel->settled) << "an old pod still runs";

  // Once the old pod is gone the release has settled.
  region_.Put("pods", Pod("o-old", "orders", "h2", "2026-03-02T00:00:02Z", "", "sha256:new"));
  auto settled = p->Release(Context::Background(), "eu", "orders");
  ASSERT_TRUE(settled.ok());
  EXPECT_TRUE(settled->settled);

  // Two digests among the newest pods say nothing for sure.
  region_.Put("pods", Pod("o-new2", "orders", "h2", "2026-03-02T00:00:01Z", "", "sha256:other"));
  auto mixed = p->Release(Context::Background(), "eu", "orders");
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ(mixed->digest, "");
  EXPECT_FALSE(mixed->settled);

  // No pods: nothing started, nothing settled; the image falls back to the first container's.
  auto paused = p->Release(Context::Background(), "eu", "paused");
  ASSERT_TRUE(paused.ok());
  EXPECT_EQ(paused->image, "paused-image");
  EXPECT_FALSE(paused->started);
  EXPECT_EQ(paused->digest, "");
  EXPECT_FALSE(paused->settled);
  auto gone = p->Release(Context::Background(), "eu", "gone");
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone->image, "");
}

TEST_F(MakeupPlatform, ComponentsAndViewsThroughTheRegionsProxy) {
  auto p = NewPlatform(Client(), "p-1");
  ASSERT_TRUE(p->Regions(Context::Background()).ok());
  auto first = p->Components(Context::Background(), "eu", "orders", "");
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_EQ(first->components.size(), 1u);
  EXPECT_EQ(first->next, "p2");
  EXPECT_GT(first->components[0].wireSize, 0);
  EXPECT_EQ(backoffice_.Requests(), (std::vector<std::string>{"page_size: 100"}));

  auto view = p->DescribeView(Context::Background(), "eu", "orders", "orders-view");
  ASSERT_TRUE(view.ok()) << view.error().message();
  ASSERT_EQ(view->tables.size(), 1u);
  EXPECT_EQ(view->tables[0].columns[0].type, "TEXT");
  EXPECT_GT(view->wireSize, 0);

  auto denied = p->DescribeView(Context::Background(), "eu", "orders", "secret-view");
  ASSERT_FALSE(denied.ok());
  EXPECT_TRUE(Is(denied.error(), kErrDenied));
  EXPECT_EQ(denied.error().message(), "permission denied: rpc error: code = PermissionDenied desc = not yours");
  auto down = p->DescribeView(Context::Background(), "eu", "orders", "broken-view");
  ASSERT_FALSE(down.ok());
  EXPECT_FALSE(Is(down.error(), kErrDenied));

  // Closing forgets the clients; the next call dials again.
  p->Close();
  EXPECT_TRUE(p->Components(Context::Background(), "eu", "orders", "p2").ok());
}

TEST_F(MakeupPlatform, ASearchOverThePlatformFindsTheServiceThatCarriesTheChange) {
  region_.Put("pelmoservices", {{"metadata", {{"name", "orders"}, {"generation", 2}}}, {"spec", nlohmann::json::object()}});
  region_.Put("pods", Pod("o-1", "orders", "h1", "2026-03-02T00:00:00Z", "2026-03-02T00:00:07Z", "sha256:d"));
  auto p = NewPlatform(Client(), "p-1");
  Cache cache;
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30s);
  auto snap = ReadCached(ctx, p, DefaultBounds(), &cache, Service{}, p->Project());
  ASSERT_EQ(snap.read().size(), 1u);
  EXPECT_EQ(cache.size(), 1u);
  Fingerprint fp{{"link com.example.Audit reads topic orders events", "view-column orders-view orders id TEXT"},
                 {},
                 {"component view orders-view"},
                 false};
  Search s = snap.Find(ctx, fp);
  EXPECT_EQ(s.found, "seen");
  ASSERT_EQ(s.releases.count("eu/orders"), 1u);
  EXPECT_EQ(s.releases["eu/orders"].digest, "sha256:d");
  p->Close();
  cancel();
}

TEST_F(MakeupPlatform, AWorkerLeftAtTheDeadlineOutlivesTheClosedPlatform) {
  region_.Put("pelmoservices", {{"metadata", {{"name", "orders"}}}, {"spec", nlohmann::json::object()}});
  backoffice_.delayMs = 400;
  auto p = NewPlatform(Client(), "p-1");
  auto [ctx, cancel] = WithTimeout(Context::Background(), 100ms);
  auto snap = ReadCached(ctx, p, DefaultBounds(), nullptr, Service{}, p->Project());
  EXPECT_EQ(snap.cut(), (std::vector<std::string>{"time"}));
  // The platform goes while its back office still answers the abandoned call; the worker keeps
  // what it uses alive until it ends.
  p->Close();
  p.reset();
  cancel();
  for (int i = 0; i < 200 && backoffice_.answered.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(backoffice_.answered.load(), 1);
}

TEST_F(MakeupPlatform, AProjectWithNoRunningServiceFailsWithTheLocatorsReasonAndDialsNothing) {
  int asked = 0;
  Locator none = [&](const std::string& dir) {
    ++asked;
    return std::make_pair(std::string(), Sprintf("no service running from %s was found", dir));
  };
  auto facts = ReadProject(none, "/srv/shop", 10s);
  ASSERT_FALSE(facts.ok());
  EXPECT_EQ(facts.error().message(), "no service running from /srv/shop was found");
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(backoffice_.Requests().empty());

  EXPECT_EQ(boundsWithin(60s).time, std::chrono::nanoseconds(45s));
  EXPECT_EQ(boundsWithin(5s).time, std::chrono::nanoseconds(5s));
  EXPECT_EQ(boundsWithin(60s).bytes, 16777216);
}

TEST_F(MakeupPlatform, ALocalServiceIsOneNamelessServiceWithoutARelease) {
  auto bo = client::backoffice::NewLocalClient("", office_->address());
  ASSERT_TRUE(bo.ok()) << bo.error().message();
  auto local = NewLocal(std::make_shared<client::backoffice::Client>(std::move(*bo)));
  EXPECT_EQ(*local->Regions(Context::Background()), (std::vector<std::string>{""}));
  auto services = local->Services(Context::Background(), "");
  ASSERT_TRUE(services.ok());
  ASSERT_EQ(services->size(), 1u);
  EXPECT_EQ((*services)[0].name, "");
  EXPECT_EQ((*services)[0].generation, 0);
  auto rel = local->Release(Context::Background(), "", "");
  ASSERT_FALSE(rel.ok());
  EXPECT_EQ(rel.error().message(), "a local service has no release");
  auto page = local->Components(Context::Background(), "ignored", "ignored", "p2");
  ASSERT_TRUE(page.ok()) << page.error().message();
  ASSERT_EQ(page->components.size(), 1u);
  ASSERT_EQ(page->components[0].destinations.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Stream>(page->components[0].destinations[0]));
  EXPECT_TRUE(local->Close().ok());
  EXPECT_FALSE(local->Components(Context::Background(), "", "", "").ok());
}

class MakeupProjectRecord : public record::store::testing_support::ScratchProject {};

TEST_F(MakeupProjectRecord, TheMakeupBeforeAnIdeasChangeIsTheLocalServicesFactsSorted) {
  FakeBackoffice service;
  auto server = api::testing::FakeServer::Start({&service});
  ASSERT_TRUE(server.ok()) << server.error().message();
  std::string base = "http://" + (*server)->address();
  std::string located;
  auto reader = ProjectReader(
      [&](const std::string& dir) {
        located = dir;
        return std::make_pair(base, std::string());
      },
      120s);

  const record::Person owner{"ana", "vexa-login", "ana@example.com"};
  record::NewIdea n;
  n.words = "words";
  n.title = "Orders";
  n.lane = "internal";
  auto idea = record::Create(root_, owner, n, record::store::testing_support::At("2026-03-01T10:00:00Z"));
  ASSERT_TRUE(idea.ok()) << idea.error().message();
  record::RunStart r;
  r.Idea = idea->id;
  r.Station = "implement";
  r.Command = "/vexa:implement";
  r.By = owner;
  r.Now = record::store::testing_support::At("2026-03-02T09:00:00Z");
  auto started = record::StartRun(root_, r);
  ASSERT_TRUE(started.ok()) << started.error().message();

  ASSERT_TRUE(record::MakeupBefore(root_, &*started, r.Now, reader).ok());
  EXPECT_EQ(located, root_);
  auto visits = record::ReadVisits(root_, idea->id);
  ASSERT_TRUE(visits.ok());
  std::optional<record::Makeup> payload;
  for (const auto& v : *visits) {
    for (const auto& e : v.Events) {
      if (e.kind == "makeup" && e.what == "before") {
        EXPECT_EQ(e.note, "");
        auto m = record::decodeMakeup(e.makeupJSON);
        ASSERT_TRUE(m.ok()) << e.makeupJSON;
        payload = *m;
      }
    }
  }
  ASSERT_TRUE(payload && payload->facts);
  EXPECT_EQ(*payload->facts, (Facts{
                                 "class com.example.Audit com.example.Audit",
                                 "class orders-view com.example.OrdersView",
                                 "component consumer com.example.Audit",
                                 "component view orders-view",
                                 "link com.example.Audit reads topic orders events",
                                 "link com.example.Audit writes stream billing s-1",
                                 "mcp /mcp",
                                 "mcp-tool /mcp lookup",
                                 "route http GET /orders",
                                 "view-column orders-view orders id TEXT",
                                 "view-table orders-view orders",
                             }));
}

}  // namespace
}  // namespace vexa::makeup::platform
