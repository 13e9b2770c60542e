// The back-office tools against a fake service runtime on loopback, reached as a local service
// through its service file in a temporary home, and as a deployed service through the
// back-office proxy host of a region that a fake control plane lists.
#include <google/protobuf/text_format.h>
#include <google/protobuf/wrappers.pb.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "api/testing/fake_server.h"
#include "internal/client/client.h"
#include "internal/config/config.h"
#include "internal/mcp/mcp.h"
#include "internal/mcp/tools/declarations.h"
#include "internal/mcp/tools/protojson.h"
#include "pelmo/backoffice/backoffice.grpc.pb.h"
#include "pelmo/backoffice/component/component_backoffice.grpc.pb.h"
#include "pelmo/projects/v1/projects.grpc.pb.h"

namespace vexa::mcp::tools {
namespace {

namespace cb = pelmo::backoffice::component;
namespace fs = std::filesystem;

// The runtime's canned answers, and what it was asked.
class FakeRuntime final : public cb::ComponentBackofficeService::Service {
 public:
  grpc::Status GetComponents(grpc::ServerContext* ctx, const cb::GetComponentsRequest* req,
                             cb::GetComponentsResponse* resp) override {
    Note(ctx, *req);
    resp->add_components()->set_name("com.example.CartEntity");
    resp->set_next_page_token("next-1");
    return grpc::Status::OK;
  }
  grpc::Status GetStatefulComponentIds(grpc::ServerContext* ctx, const cb::GetStatefulComponentIdsRequest* req,
                                       cb::GetStatefulComponentIdsResponse* resp) override {
    Note(ctx, *req);
    if (req->component_name() == "carts") {
      resp->add_ids("c-1");
      resp->add_ids("a<b");
    }
    return grpc::Status::OK;
  }
  grpc::Status GetStatefulComponentState(grpc::ServerContext* ctx, const cb::GetStatefulComponentStateRequest* req,
                                         cb::GetStatefulComponentStateResponse* resp) override {
    Note(ctx, *req);
    if (req->id() == "missing") return {grpc::StatusCode::NOT_FOUND, "no such entity"};
    if (req->id() == "broken") return {grpc::StatusCode::INTERNAL, "runtime failed"};
    resp->set_component_name(req->component_name());
    resp->set_id(req->id());
    resp->set_state_type("com.example.Cart");
    resp->set_state(R"({"items":["a<b & c"]})");
    resp->mutable_raw_state()->set_type_url("type.googleapis.com/com.example.Cart");
    resp->mutable_raw_state()->set_value("\x0a\x03" "abc");
    resp->set_sequence(7);
    return grpc::Status::OK;
  }
  grpc::Status GetEventSourcedEntityEvents(grpc::ServerContext* ctx,
                                           const cb::GetEventSourcedEntityEventsRequest* req,
                                           cb::GetEventSourcedEntityEventsResponse* resp) override {
    Note(ctx, *req);
    if (req->id() == "empty") return grpc::Status::OK;
    auto* e = resp->add_events();
    e->set_sequence(1);
    e->set_event(R"({"note":"a<b"})");
    e->set_event_type("com.example.ItemAdded");
    e->mutable_raw_event()->set_type_url("type.googleapis.com/com.example.ItemAdded");
    resp->set_next_page_token("tok-2");
    return grpc::Status::OK;
  }
  grpc::Status GetWorkflowExecution(grpc::ServerContext* ctx, const cb::GetWorkflowExecutionRequest* req,
                                    cb::WorkflowExecution* resp) override {
    Note(ctx, *req);
    resp->set_id(req->id());
    google::protobuf::StringValue known;
    known.set_value("kept");
    resp->mutable_raw_user_state()->PackFrom(known);
    for (const char* name : {"reserve", "pay"}) {
      auto* step = resp->add_steps();
      step->set_name(name);
      step->set_input("in");
      step->mutable_raw_input()->set_type_url("type.googleapis.com/com.example.In");
      step->mutable_raw_result()->set_type_url("type.googleapis.com/com.example.Out");
    }
    return grpc::Status::OK;
  }
  grpc::Status GetTimers(grpc::ServerContext* ctx, const cb::GetTimersRequest* req,
                         cb::GetTimersResponse* resp) override {
    Note(ctx, *req);
    resp->add_timers()->set_name("retry-1");
    return grpc::Status::OK;
  }
  grpc::Status GetAgentInteractions(grpc::ServerContext* ctx, const cb::GetAgentInteractionsRequest* req,
                                    cb::GetAgentInteractionsResponse* resp) override {
    Note(ctx, *req);
    resp->set_continuation_token("not shown");
    return grpc::Status::OK;
  }
  grpc::Status GetViews(grpc::ServerContext* ctx, const cb::GetViewsRequest* req, cb::GetViewsResponse* resp) override {
    Note(ctx, *req);
    auto* v = resp->add_views();
    v->set_name("CartsByUser");
    v->set_active(true);
    return grpc::Status::OK;
  }
  grpc::Status GetViewState(grpc::ServerContext* ctx, const cb::GetViewStateRequest* req,
                            cb::GetViewStateResponse* resp) override {
    Note(ctx, *req);
    resp->set_view_id(req->view_id());
    resp->set_subject(req->subject());
    return grpc::Status::OK;
  }
  grpc::Status CallComponent(grpc::ServerContext* ctx, const cb::CallComponentRequest* req,
                             grpc::ServerWriter<cb::CallComponentResponse>* out) override {
    Note(ctx, *req);
    cb::CallComponentResponse r;
    if (req->method_name() == "Broken") {
      r.set_json_response("{\"a\":");
      out->Write(r);
      return grpc::Status::OK;
    }
    if (req->method_name() == "Fails") {
      r.set_json_response("{}");
      out->Write(r);
      return {grpc::StatusCode::INVALID_ARGUMENT, "bad query"};
    }
    if (req->method_name() == "None") return grpc::Status::OK;
    for (const char* t : {R"({"email":"a<b@example.com"})", "[1, 2.50]"}) {
      r.set_json_response(t);
      out->Write(r);
    }
    return grpc::Status::OK;
  }

  struct Seen {
    std::string request;  // the request in text form
    std::string proxy_host;
    std::string from, to;  // seconds of the id window
  };
  std::vector<Seen> Calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  Seen Last() {
    auto calls = Calls();
    return calls.empty() ? Seen{} : calls.back();
  }

 private:
  void Note(grpc::ServerContext* ctx, const google::protobuf::Message& req) {
    Seen s{req.ShortDebugString(), "", "", ""};
    auto it = ctx->client_metadata().find("pelmo-proxy-host");
    if (it != ctx->client_metadata().end()) s.proxy_host = std::string(it->second.data(), it->second.size());
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(s));
  }
  std::mutex mu_;
  std::vector<Seen> calls_;
};

class FakeBackoffice final : public pelmo::backoffice::BackofficeService::Service {
 public:
  grpc::Status GetLogLevels(grpc::ServerContext*, const google::protobuf::Empty*,
                            pelmo::backoffice::GetLogLevelsResponse* resp) override {
    auto* l = resp->add_log_levels();
    l->set_logger_name("root");
    l->set_level("INFO");
    return grpc::Status::OK;
  }
  grpc::Status GetDiscoverySpec(grpc::ServerContext*, const google::protobuf::Empty*,
                                pelmo::protocol::Spec*) override {
    return grpc::Status::OK;
  }
};

// Lists the regions the test sets for any project.
class FakeProjects final : public pelmo::projects::v1::Projects::Service {
 public:
  grpc::Status ListRegions(grpc::ServerContext*, const pelmo::projects::v1::ListRegionsRequest*,
                           pelmo::projects::v1::ListRegionsResponse* resp) override {
    for (const auto& r : regions) *resp->add_regions() = r;
    return grpc::Status::OK;
  }
  std::vector<pelmo::projects::v1::Region> regions;
};

class BackofficeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("mcp-backoffice-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(home_);
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home_.c_str(), 1);
    auto server = api::testing::FakeServer::Start({&runtime_, &backoffice_});
    ASSERT_TRUE(server.ok()) << server.error().message();
    server_ = std::move(*server);
    port_ = server_->address().substr(server_->address().rfind(':') + 1);
  }
  void TearDown() override {
    ::setenv("HOME", old_home_.c_str(), 1);
    fs::remove_all(home_);
  }

  fs::path LocalDir() const { return home_ / ".vexa" / "local"; }
  void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  void ServiceFile(const std::string& service) {
    WriteFile(LocalDir() / (service + ".conf"),
              "{\n  \"http-port\": \"" + port_ + "\",\n  \"runtime-host\": \"localhost\"\n}\n");
  }

  // Calls `tool` as the server would, with the tool context given.
  Result<ToolResult> Call(const std::string& tool, const std::string& args, const ToolContext* tc = nullptr) {
    for (const Tool& t : BackofficeTools()) {
      if (t.decl.name != tool) continue;
      CallContext call;
      if (tc != nullptr) call = WithToolContext(call, *tc);
      return t.handler(call, CallToolRequest{tool, args});
    }
    ADD_FAILURE() << "no tool " << tool;
    return Error("no tool");
  }
  // The text of a result that must succeed.
  std::string Ok(const std::string& tool, const std::string& args) {
    auto got = Call(tool, args);
    if (!got.ok()) {
      ADD_FAILURE() << tool << ": " << got.error().message();
      return "";
    }
    EXPECT_FALSE(got->is_error) << tool << ": " << got->content[0].text;
    return got->content.empty() ? "" : got->content[0].text;
  }
  // The text of an error result.
  std::string Refused(const std::string& tool, const std::string& args, const ToolContext* tc = nullptr) {
    auto got = Call(tool, args, tc);
    if (!got.ok()) {
      ADD_FAILURE() << tool << ": protocol error " << got.error().message();
      return "";
    }
    EXPECT_TRUE(got->is_error) << tool;
    return got->content.empty() ? "" : got->content[0].text;
  }

  fs::path home_;
  std::string old_home_;
  FakeRuntime runtime_;
  FakeBackoffice backoffice_;
  std::unique_ptr<api::testing::FakeServer> server_;
  std::string port_;
};

TEST_F(BackofficeTest, LocalServiceFiles) {
  std::string folder = LocalDir().string();
  // No folder at all.
  EXPECT_EQ(findLocalServicePort("orders").error().message(),
            "service \"orders\" not found locally (no conf file at " + folder + "/orders.conf)");
  // Only other files.
  WriteFile(LocalDir() / "daemon.json", "{}");
  EXPECT_EQ(findLocalServicePort("orders").error().message(),
            "service \"orders\" not found locally (no services running in " + folder + ")");
  // Other services, and a folder whose name ends in .conf, which is not one.
  WriteFile(LocalDir() / "carts.conf", "http-port = 9002\n");
  WriteFile(LocalDir() / "billing.conf", "http-port = 9003\n");
  fs::create_directories(LocalDir() / "dir.conf");
  EXPECT_EQ(Refused("vexa_backoffice_list_components", R"({"service":"orders","local":true})"),
            "service \"orders\" not found locally; available services: billing, carts");
  // A service file is found by its name alone: nothing outside the folder is opened.
  WriteFile(home_ / ".vexa" / "x.conf", "http-port = " + port_ + "\n");
  for (const char* name : {"../x", "..", ".", "a/b"}) {
    EXPECT_EQ(findLocalServicePort(name).error().message(),
              "service \"" + std::string(name) + "\" not found locally; available services: billing, carts");
  }
  EXPECT_NE(findLocalServicePort(std::string("carts\0x", 7)).error().message().find("not found locally; available"),
            std::string::npos);
  // The first http-port line with a port other than 0.
  WriteFile(LocalDir() / "orders.conf", "name = orders\nhttp-port = 0\n\"http-port\": \"9001\" # was 9000\nhttp-port=9005\n");
  EXPECT_EQ(*findLocalServicePort("orders"), "9000");
  WriteFile(LocalDir() / "orders.conf", "http-port = 0\nhttp-port: 9001\n");
  EXPECT_EQ(*findLocalServicePort("orders"), "9001");
  WriteFile(LocalDir() / "orders.conf", "runtime-host = localhost\nport = 9001\n");
  EXPECT_EQ(findLocalServicePort("orders").error().message(), "service \"orders\" conf file has no http-port");
  EXPECT_TRUE(runtime_.Calls().empty());
}

TEST_F(BackofficeTest, ClientComesBeforeTheToolsOwnParameters) {
  // A missing component is reported only once the service is found.
  EXPECT_EQ(Refused("vexa_backoffice_get_entity_state", R"({"service":"orders","local":true})"),
            "service \"orders\" not found locally (no conf file at " + (LocalDir() / "orders.conf").string() + ")");
  ServiceFile("orders");
  EXPECT_EQ(Refused("vexa_backoffice_get_entity_state", R"({"service":"orders","local":true,"id":"c-1"})"),
            "missing required parameter \"component\"");
  EXPECT_EQ(Refused("vexa_backoffice_get_entity_state", R"({"service":"orders","local":true,"component":"carts"})"),
            "missing required parameter \"id\"");
  EXPECT_EQ(Refused("vexa_backoffice_list_views", R"({"local":true})"), "missing required parameter \"service\"");
  // `local` counts only as a JSON switch: the text "true" asks the deployed service.
  EXPECT_EQ(Refused("vexa_backoffice_list_views", R"({"service":"orders","local":"true"})"),
            "internal error: no tool context");
  EXPECT_TRUE(runtime_.Calls().empty());
}

TEST_F(BackofficeTest, EntityStateLeavesOutPayloadsOfTheServicesOwnTypes) {
  ServiceFile("orders");
  std::string text =
      Ok("vexa_backoffice_get_entity_state", R"({"service":"orders","local":true,"component":"carts","id":"c-1"})");
  EXPECT_EQ(text,
            "{\n"
            "  \"componentName\": \"carts\",\n"
            "  \"id\": \"c-1\",\n"
            "  \"stateType\": \"com.example.Cart\",\n"
            "  \"state\": \"{\\\"items\\\":[\\\"a<b & c\\\"]}\",\n"
            "  \"sequence\": \"7\"\n"
            "}");
  EXPECT_EQ(runtime_.Last().request, "component_name: \"carts\" id: \"c-1\"");
  // Statuses with a reading of their own are results; the others are protocol errors.
  EXPECT_EQ(Refused("vexa_backoffice_get_entity_state",
                    R"({"service":"orders","local":true,"component":"carts","id":"missing"})"),
            "Not found: no such entity");
  auto broken =
      Call("vexa_backoffice_get_entity_state", R"({"service":"orders","local":true,"component":"carts","id":"broken"})");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "Internal: runtime failed");
}

TEST_F(BackofficeTest, WorkflowKeepsKnownPayloadsAndDropsUnknownOnes) {
  ServiceFile("orders");
  auto doc = nlohmann::json::parse(
      Ok("vexa_backoffice_get_workflow", R"({"service":"orders","local":true,"component":"flow","id":"w-1"})"));
  EXPECT_EQ(doc["rawUserState"], nlohmann::json({{"@type", "type.googleapis.com/google.protobuf.StringValue"},
                                                 {"value", "kept"}}));
  ASSERT_EQ(doc["steps"].size(), 2u);
  for (const auto& step : doc["steps"]) {
    EXPECT_EQ(step, nlohmann::json({{"name", step["name"]}, {"input", "in"}})) << step.dump();
  }
}

TEST_F(BackofficeTest, ListsWrapTheirItemsWithEscapedText) {
  ServiceFile("orders");
  std::string events =
      Ok("vexa_backoffice_list_events", R"({"service":"orders","local":true,"component":"carts","id":"c-1"})");
  EXPECT_EQ(events,
            "{\n"
            "  \"events\": [\n"
            "    {\n"
            "      \"sequence\": \"1\",\n"
            "      \"event\": \"{\\\"note\\\":\\\"a\\u003cb\\\"}\",\n"
            "      \"eventType\": \"com.example.ItemAdded\"\n"
            "    }\n"
            "  ],\n"
            "  \"next_page_token\": \"tok-2\"\n"
            "}");
  EXPECT_EQ(runtime_.Last().request, "component_name: \"carts\" id: \"c-1\" page_size: 100");
  EXPECT_EQ(Ok("vexa_backoffice_list_events", R"({"service":"orders","local":true,"component":"carts","id":"empty",
                "include_state":true,"include_internal_events":"yes","page_token":"p"})"),
            "{\n  \"events\": []\n}");
  EXPECT_EQ(runtime_.Last().request,
            "component_name: \"carts\" id: \"empty\" include_state: true page_size: 100 page_token: \"p\"");

  EXPECT_EQ(Ok("vexa_backoffice_list_log_levels", R"({"service":"orders","local":true})"),
            "{\n  \"log_levels\": [\n    {\n      \"loggerName\": \"root\",\n      \"level\": \"INFO\"\n    }\n  ]\n}");
  auto views = nlohmann::json::parse(Ok("vexa_backoffice_list_views", R"({"service":"orders","local":true})"));
  EXPECT_EQ(views, nlohmann::json::parse(R"({"views":[{"name":"CartsByUser","active":true}]})"));
  auto agents = nlohmann::json::parse(
      Ok("vexa_backoffice_list_agent_interactions", R"({"service":"orders","local":true,"agent_id":"helper"})"));
  EXPECT_EQ(agents, nlohmann::json::parse(R"({"interactions":[]})"));
  auto components =
      nlohmann::json::parse(Ok("vexa_backoffice_list_components", R"({"service":"orders","local":true})"));
  EXPECT_EQ(components["next_page_token"], "next-1");
  EXPECT_EQ(components["components"][0]["name"], "com.example.CartEntity");
  auto timers = nlohmann::json::parse(
      Ok("vexa_backoffice_list_timers", R"({"service":"orders","local":true,"name":"retry","failing_only":true})"));
  EXPECT_EQ(timers, nlohmann::json::parse(R"({"timers":[{"name":"retry-1"}]})"));
  EXPECT_EQ(runtime_.Last().request, "page_size: 100 name: \"retry\" failing_only: true");
  EXPECT_EQ(nlohmann::json::parse(Ok("vexa_backoffice_get_view_state",
                                     R"({"service":"orders","local":true,"view_id":"v","subject":"s"})")),
            nlohmann::json::parse(R"({"viewId":"v","subject":"s"})"));
  EXPECT_EQ(Ok("vexa_backoffice_discovery", R"({"service":"orders","local":true})"), "{}");
}

TEST_F(BackofficeTest, NumbersAreCutAndSaturatedToTheRequestField) {
  ServiceFile("orders");
  struct Case {
    std::string page_size;
    std::string sent;
  };
  for (const Case& c : std::vector<Case>{{"2.9", "page_size: 2"},
                                         {"-2.9", "page_size: -2"},
                                         {"\"50\"", "page_size: 100"},
                                         {"null", "page_size: 100"},
                                         {"500", "page_size: 500"},
                                         {"0", ""},
                                         {"1e30", "page_size: 2147483647"},
                                         {"-1e30", "page_size: -2147483648"}}) {
    Ok("vexa_backoffice_list_components", R"({"service":"orders","local":true,"page_size":)" + c.page_size + "}");
    EXPECT_EQ(runtime_.Last().request, c.sent) << c.page_size;
  }
}

TEST_F(BackofficeTest, EntityIdsReadTheirTimeWindow) {
  ServiceFile("orders");
  EXPECT_EQ(Ok("vexa_backoffice_list_entity_ids", R"({"service":"orders","local":true,"component":"carts"})"),
            "{\n  \"ids\": [\n    \"c-1\",\n    \"a\\u003cb\"\n  ]\n}");
  EXPECT_EQ(Ok("vexa_backoffice_list_entity_ids", R"({"service":"orders","local":true,"component":"none"})"),
            "{\n  \"ids\": null\n}");
  struct Case {
    std::string window;
    int64_t seconds;
  };
  for (const Case& c : std::vector<Case>{{"", 86400}, {"\"\"", 86400}, {"\"90m\"", 5400}, {"7", 86400}}) {
    std::string args = R"({"service":"orders","local":true,"component":"carts","limit":5)";
    if (!c.window.empty()) args += ",\"time_window\":" + c.window;
    Ok("vexa_backoffice_list_entity_ids", args + "}");
    cb::GetStatefulComponentIdsRequest sent;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(runtime_.Last().request, &sent));
    EXPECT_EQ(sent.to().seconds() - sent.from().seconds(), c.seconds) << c.window;
    EXPECT_EQ(sent.from().nanos(), sent.to().nanos()) << c.window;
    EXPECT_EQ(sent.limit(), 5);
    EXPECT_EQ(sent.page_size(), 0);
  }
  EXPECT_EQ(Refused("vexa_backoffice_list_entity_ids",
                    R"({"service":"orders","local":true,"component":"carts","time_window":"1d"})"),
            "invalid time_window \"1d\": time: unknown unit \"d\" in duration \"1d\"");
}

TEST_F(BackofficeTest, QueryViewEmbedsTheStreamedAnswers) {
  ServiceFile("orders");
  EXPECT_EQ(Ok("vexa_backoffice_query_view",
               R"({"service":"orders","local":true,"view_id":"carts-view","method":"GetCart"})"),
            "{\n  \"results\": [\n    {\n      \"email\": \"a\\u003cb@example.com\"\n    },\n    [\n      1,\n"
            "      2.50\n    ]\n  ]\n}");
  EXPECT_EQ(runtime_.Last().request, R"(component_id: "carts-view" method_name: "GetCart" json_payload: "{}")");
  Ok("vexa_backoffice_query_view", R"({"service":"orders","local":true,"view_id":"v","method":"GetCart","payload":""})");
  EXPECT_EQ(runtime_.Last().request, R"(component_id: "v" method_name: "GetCart")");
  Ok("vexa_backoffice_query_view", R"({"service":"orders","local":true,"view_id":"v","method":"GetCart","payload":{}})");
  EXPECT_EQ(runtime_.Last().request, R"(component_id: "v" method_name: "GetCart" json_payload: "{}")");
  EXPECT_EQ(Ok("vexa_backoffice_query_view", R"({"service":"orders","local":true,"view_id":"v","method":"None"})"),
            "{\n  \"results\": []\n}");
  // An answer that is not JSON fails the call instead of passing for an empty success.
  auto broken = Call("vexa_backoffice_query_view", R"({"service":"orders","local":true,"view_id":"v","method":"Broken"})");
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().message().starts_with("failed to marshal results: ")) << broken.error().message();
  // A stream that fails after an answer gives no partial results.
  EXPECT_EQ(Refused("vexa_backoffice_query_view", R"({"service":"orders","local":true,"view_id":"v","method":"Fails"})"),
            "Invalid argument: bad query");
}

TEST(ProtoJson, ClearingKeepsKnownAndEmptyAnysAndWritingFailsWhole) {
  cb::GetStatefulComponentStateResponse unknown;
  unknown.set_id("u");
  unknown.mutable_raw_state()->set_type_url("example.com/x/com.example.Cart");
  clearAnyFields(unknown);
  EXPECT_FALSE(unknown.has_raw_state());
  EXPECT_EQ(unknown.id(), "u");

  // A known type is found by its name whatever the URL's prefix; an empty URL stays.
  cb::GetStatefulComponentStateResponse known;
  known.mutable_raw_state()->set_type_url("example.com/google.protobuf.StringValue");
  clearAnyFields(known);
  EXPECT_TRUE(known.has_raw_state());
  cb::GetStatefulComponentStateResponse empty_url;
  empty_url.mutable_raw_state()->set_value("x");
  clearAnyFields(empty_url);
  EXPECT_TRUE(empty_url.has_raw_state());

  // The conversion works on a copy: the caller's message keeps what it had.
  cb::GetStatefulComponentStateResponse mine = unknown;
  mine.mutable_raw_state()->set_type_url("type.googleapis.com/com.example.Cart");
  ASSERT_TRUE(protoToJSON(mine).ok());
  EXPECT_TRUE(mine.has_raw_state());

  cb::GetStatefulComponentStateResponse good;
  good.set_id("g");
  auto list = protoItemsToJSON({&good, &empty_url, &good});
  EXPECT_FALSE(list.ok());
  auto none = protoItemsToJSON({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  auto one = protoItemsToJSON({&good});
  ASSERT_TRUE(one.ok());
  EXPECT_EQ((*one)[0], R"({"id":"g"})");
}

// The deployed path: the project's regions from the control plane, the first primary one chosen.
class DeployedBackofficeTest : public BackofficeTest {
 protected:
  void SetUp() override {
    BackofficeTest::SetUp();
    auto cp = api::testing::FakeServer::Start({&projects_});
    ASSERT_TRUE(cp.ok()) << cp.error().message();
    control_plane_ = std::move(*cp);
    auto cfg = config::Config::New((home_ / "config.yaml").string(), (home_ / "cache.yaml").string(), "");
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    client::ClientOptions o;
    o.host = control_plane_->address();
    o.insecure = true;
    o.config = *cfg;
    o.version = "3.0.87";
    o.auth = client::NewUnauthenticated(false);
    auto c = client::Client::New(o);
    ASSERT_TRUE(c.ok()) << c.error().message();
    std::shared_ptr<client::Client> shared = *c;
    tc_.config = *cfg;
    tc_.management_client = [shared]() -> Result<std::shared_ptr<client::Client>> { return shared; };
  }
  void Region(const std::string& name, const std::string& proxy, bool primary) {
    auto& r = projects_.regions.emplace_back();
    r.set_name("projects/p-1/regions/" + name);
    r.set_backoffice_proxy_hostname(proxy);
    r.set_primary(primary);
  }

  FakeProjects projects_;
  std::unique_ptr<api::testing::FakeServer> control_plane_;
  ToolContext tc_;
};

TEST_F(DeployedBackofficeTest, CallGoesToTheFirstPrimaryRegionsProxy) {
  Region("a", "127.0.0.1:1", false);
  Region("b", server_->address(), true);
  Region("c", "127.0.0.1:2", true);
  auto got = Call("vexa_backoffice_list_views", R"({"service":"orders","project":"p-1"})", &tc_);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_FALSE(got->is_error) << got->content[0].text;
  EXPECT_EQ(runtime_.Last().proxy_host, "orders.p-1.svc.cluster.local");
}

TEST_F(DeployedBackofficeTest, WithoutPrimaryTheFirstRegion) {
  Region("a", server_->address(), false);
  Region("b", "127.0.0.1:1", false);
  auto got = Call("vexa_backoffice_list_views", R"({"service":"orders","project":"p-1"})", &tc_);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_FALSE(got->is_error) << got->content[0].text;
  EXPECT_EQ(runtime_.Calls().size(), 1u);
}

TEST_F(DeployedBackofficeTest, ProjectsWithoutRegionsOrProject) {
  EXPECT_EQ(Refused("vexa_backoffice_list_views", R"({"service":"orders","project":"p-1"})", &tc_),
            "no regions configured for project p-1");
  EXPECT_TRUE(Refused("vexa_backoffice_list_views", R"({"service":"orders"})", &tc_)
                  .starts_with("no project specified and no default project configured"));
  // With `local` on, the project is not read and no region is asked for.
  ServiceFile("orders");
  auto got = Call("vexa_backoffice_list_views", R"({"service":"orders","project":"p-1","local":true})", &tc_);
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->is_error);
}

}  // namespace
}  // namespace vexa::mcp::tools
