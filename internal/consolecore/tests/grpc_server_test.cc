// The console's gRPC side: the registry's rules, stale trace folders, and a real round trip on
// loopback with generated OTLP and registry stubs, over the internal listener and over a
// connection handed over the way the HTTP port does it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <grpcpp/grpcpp.h>

#include "internal/consolecore/grpc_server.h"
#include "internal/consolecore/tests/console_grpc_suite.h"
#include "internal/consolecore/tests/otlp_fixtures.h"
#include "opentelemetry/proto/collector/metrics/v1/metrics_service.grpc.pb.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"
#include "pelmo/backoffice/registry/runtime_registry.grpc.pb.h"
#include "test/support/net.h"

namespace vexa::console {
namespace {

namespace fs = std::filesystem;
namespace reg = pelmo::revididaredoriv::registry;

TEST(ServiceRegistryTest, Register_EvictsOtherNamesAtTheSameAddressText) {
  struct Step {
    std::string name, host;
    int port;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"empty host is localhost and evicts", {{"a", "localhost", 9000}, {"b", "", 9000}},
       {{"b", "localhost:9000"}}},
      {"loopback IP and localhost differ", {{"a", "127.0.0.1", 9000}, {"b", "localhost", 9000}},
       {{"a", "127.0.0.1:9000"}, {"b", "localhost:9000"}}},
      {"a name moves", {{"a", "", 9000}, {"a", "", 9001}}, {{"a", "localhost:9001"}}},
      {"same again changes nothing", {{"a", "", 9000}, {"a", "", 9000}}, {{"a", "localhost:9000"}}},
      {"odd values kept", {{"", "", 0}}, {{"", "localhost:0"}}},
  };
  for (const auto& c : cases) {
    ServiceRegistry r;
    for (const auto& s : c.steps) r.Register(s.name, s.host, s.port);
    EXPECT_EQ(r.List(), c.want) << c.what;
  }
  ServiceRegistry r;
  r.Register("a", "", 1);
  auto copy = r.List();
  copy["z"] = "x";
  EXPECT_FALSE(r.Get("z").has_value());
  EXPECT_EQ(r.Get("a").value_or(""), "localhost:1");
}

TEST(StaleTraceDirsTest, RemovesOwnAndDeadKeepsLiveAndOddNames) {
  fs::path dir = fs::temp_directory_path() / ("stale-traces-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  std::string self = std::to_string(::getpid());
  for (const char* d : {"0", "12a", "000", "4000000", "4000001"}) fs::create_directories(dir / d);
  fs::create_directories(dir / self);
  std::ofstream(dir / "123") << "x";
  auto alive = [](int pid) { return pid == 4000000 || pid == ::getpid(); };
  std::vector<std::string> removed;
  auto rm = [&](const std::string& p) -> Result<void> {
    removed.push_back(fs::path(p).filename());
    fs::remove_all(p);
    return Ok();
  };
  ASSERT_TRUE(removeStaleTraceDirs(dir.string(), alive, rm).ok());
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> want = {"4000001", self};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(removed, want);
  for (const char* kept : {"0", "12a", "000", "4000000", "123"}) EXPECT_TRUE(fs::exists(dir / kept)) << kept;

  // A failure on the own folder stops start-up; on another's it does not.
  fs::create_directories(dir / self);
  fs::create_directories(dir / "4000002");
  auto fail = [](const std::string& p) -> Result<void> { return Error("denied " + fs::path(p).filename().string()); };
  auto res = removeStaleTraceDirs(dir.string(), alive, fail);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message(), "removing old traces: denied " + self);
  fs::remove_all(dir / self);
  EXPECT_TRUE(removeStaleTraceDirs(dir.string(), alive, fail).ok());
  EXPECT_TRUE(removeStaleTraceDirs((dir / "missing").string(), alive, fail).ok());
  fs::remove_all(dir);

  for (auto [name, want] : std::vector<std::pair<std::string, std::optional<int>>>{
           {"1", 1}, {"123", 123}, {"0", std::nullopt}, {"000", std::nullopt}, {"", std::nullopt},
           {"-1", std::nullopt}, {"12a", std::nullopt}, {"99999999999", std::nullopt}}) {
    EXPECT_EQ(parsePID(name), want) << name;
  }
}

TEST(PeerTest, FromThisMachine_ReadsGrpcPeerTexts) {
  struct Case {
    const char* peer;
    bool want;
  } cases[] = {
      {"ipv4:127.0.0.1:5000", true}, {"ipv6:[::1]:5000", true}, {"ipv6:%5B::1%5D:5000", true},
      {"ipv4:10.1.2.3:5000", false}, {"ipv6:[2001:db8::1]:1", false}, {"", false},
      {"fd:notanumber", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PeerFromThisMachine(c.peer), c.want) << c.peer;
}

TEST(RegistryClientTest, FetchBeforeConnectIsEmptyAndSecondConnectIsNoOp) {
  RegistryServiceClient c;
  auto r = c.Fetch();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  RuntimeRegistrationServiceClient rc;
  rc.Connect("127.0.0.1:1");
  rc.Connect("127.0.0.1:2");
  EXPECT_TRUE(rc.Connected());
  auto fail = rc.Register("x", 1, std::nullopt, std::chrono::milliseconds(2000));
  ASSERT_FALSE(fail.ok());
  EXPECT_NE(fail.error().message().find("rpc error: code = "), std::string::npos);
}

// A loopback listener whose accepted connections are handed to the console's gRPC server with
// a chosen peer address, the way the console's HTTP port does it.
class HandOverFront {
 public:
  HandOverFront(ConsoleGrpcServer& server, std::string peer) : server_(server), peer_(std::move(peer)) {
    fd_ = testsupport::ListenLoopback(8, &port_);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        server_.ServeConnection(c, peer_);
      }
    });
  }
  ~HandOverFront() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  ConsoleGrpcServer& server_;
  std::string peer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class ConsoleGrpcTest : public testing::ConsoleGrpcSuite<ConsoleGrpcTest> {
 public:
  static constexpr char kFolderPrefix[] = "console-grpc-";
};

TEST_F(ConsoleGrpcTest, Start_OpensTraceFolderOfThisProcessOnLoopback) {
  EXPECT_EQ((*server_)->Address().rfind("127.0.0.1:", 0), 0u);
  EXPECT_TRUE(fs::is_directory(*dir_ / "traces" / std::to_string(::getpid())));
  EXPECT_EQ(BrowserServices(), std::vector<std::string>{"pelmo.revididaredoriv.registry.RegistryService"});
}

TEST_F(ConsoleGrpcTest, Export_SpansAndMetricsComeBackThroughTheStores) {
  auto ch = grpc::CreateChannel((*server_)->Address(), grpc::InsecureChannelCredentials());
  auto traces = testing::otcol::TraceService::NewStub(ch);
  testing::otcol::ExportTraceServiceRequest treq;
  auto td = testing::Traces("shop", {{.trace = 42, .span = 1, .name = "GET /", .end = 10}});
  *treq.mutable_resource_spans() = td.resource_spans();
  testing::otcol::ExportTraceServiceResponse tresp;
  {
    grpc::ClientContext ctx;
    auto st = traces->Export(&ctx, treq, &tresp);
    ASSERT_TRUE(st.ok()) << st.error_message();
  }
  {
    grpc::ClientContext ctx;  // no resource spans: stores nothing, succeeds
    ASSERT_TRUE(traces->Export(&ctx, testing::otcol::ExportTraceServiceRequest(), &tresp).ok());
  }
  auto store = LoadTraceStorage();
  ASSERT_TRUE(store);
  auto hits = store->SearchTracesByAttribute("service.name", "shop", {});
  ASSERT_EQ(hits.items.size(), 1u);
  EXPECT_EQ(hits.items[0], testing::HexTraceID(42));

  auto metrics = testing::omcol::MetricsService::NewStub(ch);
  testing::omcol::ExportMetricsServiceRequest mreq;
  auto* rm = mreq.add_resource_metrics();
  testing::SetAttr(rm->mutable_resource()->mutable_attributes(), "service.name", "shop");
  auto* m = rm->add_scope_metrics()->add_metrics();
  m->set_name("requests");
  m->mutable_gauge()->add_data_points()->set_as_int(3);
  testing::omcol::ExportMetricsServiceResponse mresp;
  int forwarded = 0;
  SetGatewayMetrics([&](const OtlpMetricsRequest&) -> Result<void> {
    ++forwarded;
    return Error("gateway down");
  });
  {
    grpc::ClientContext ctx;
    auto st = metrics->Export(&ctx, mreq, &mresp);
    EXPECT_FALSE(st.ok());  // the gateway's error reaches the exporter ...
    EXPECT_EQ(st.error_message(), "gateway down");
  }
  SetGatewayMetrics(nullptr);
  EXPECT_EQ(forwarded, 1);
  auto series = LoadMetricStorage()->Series("shop", "requests");  // ... after storing
  ASSERT_TRUE(series.has_value());
  EXPECT_EQ(*series->Series[0].Points[0].Value, 3);
}

TEST_F(ConsoleGrpcTest, Registry_RegistersFromThisMachineAndListsBack) {
  HandOverFront local(**server_, "127.0.0.1:40000");
  RuntimeRegistrationServiceClient rc;
  rc.Connect(local.Address());
  ASSERT_TRUE(rc.Register("orders", 9001).ok());
  ASSERT_TRUE(rc.Register("billing", 9002, std::string("")).ok());
  RegistryServiceClient c;
  c.Connect(local.Address());
  auto got = c.Fetch();
  ASSERT_TRUE(got.ok()) << got.error().message();
  std::map<std::string, std::string> m;
  for (const auto& s : *got) m[s.name] = s.url;
  EXPECT_EQ(m["orders"], "localhost:9001");
  EXPECT_EQ(m["billing"], "localhost:9002");
}

TEST_F(ConsoleGrpcTest, HandedOverConnection_KeepsRealPeerForChecks) {
  HandOverFront remote(**server_, "192.0.2.7:5555");
  auto ch = grpc::CreateChannel(remote.Address(), grpc::InsecureChannelCredentials());
  auto stub = reg::RuntimeRegistrationService::NewStub(ch);
  reg::RegistrationRequest req;
  req.set_name("intruder");
  req.set_port(1);
  google::protobuf::Empty resp;
  grpc::ClientContext ctx;
  auto st = stub->Register(&ctx, req, &resp);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_FALSE(GrpcTargets().Get("intruder").has_value());

  auto mstub = testing::omcol::MetricsService::NewStub(ch);
  testing::omcol::ExportMetricsServiceResponse mresp;
  grpc::ClientContext mctx;
  auto mst = mstub->Export(&mctx, testing::omcol::ExportMetricsServiceRequest(), &mresp);
  EXPECT_EQ(mst.error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(mst.error_message(), "metrics are taken only from this machine");
}

}  // namespace
}  // namespace vexa::console
