// The models API's front: every refusal before the platform sees a call, and the platform's
// answers and refusals as the page reads them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/console/console.h"
#include "internal/console/optimize/models.h"
#include "internal/console/optimize/optimize_api.h"
#include "internal/console/optimize/tests/page_request.h"

namespace vexa::console::optimize {
namespace models_api_test {
namespace {

using nlohmann::json;

// A platform that offers every capability, records each call and answers what it is told.
class FakePlatform : public ModelPlatform, public Deployer, public Chatter, public EventReader,
                     public LogReader {
 public:
  std::vector<std::string> calls;
  std::optional<Error> fail;
  ChatRequest chatted;
  DeploymentRequest deployed;
  Deployment placed;

  Result<void> Done(std::string call) {
    calls.push_back(std::move(call));
    if (fail) return *fail;
    return Ok();
  }
  template <typename T>
  Result<T> Give(std::string call, T value) {
    calls.push_back(std::move(call));
    if (fail) return *fail;
    return value;
  }

  Result<void> Allocate(const std::string& t, const std::string& n, const std::string&, int32_t) override {
    return Done("Allocate " + t + " " + n);
  }
  Result<std::optional<std::vector<Allocation>>> Allocations(const std::string& t) override {
    return Give<std::optional<std::vector<Allocation>>>("Allocations " + t, std::nullopt);
  }
  Result<EndpointKey> CreateEndpoint(const std::string& t, const std::string& n, const std::string& m) override {
    return Give("CreateEndpoint " + t, EndpointKey{n, "console", "sk-" + m});
  }
  Result<ModelRoute> CreateRoute(const std::string& t, const std::string& n, const std::string& e) override {
    return Give("CreateRoute " + t, ModelRoute{n, "r.apps.example", e, "Ready", ""});
  }
  Result<void> DeleteEndpoint(const std::string& t, const std::string& n) override { return Done("DeleteEndpoint " + t + " " + n); }
  Result<void> DeleteRoute(const std::string& t, const std::string& n) override { return Done("DeleteRoute " + t + " " + n); }
  Result<void> Deploy(const std::string& t, const Deployment& d) override {
    placed = d;
    return Done("Deploy " + t + " " + d.name);
  }
  Result<std::optional<std::vector<ModelEndpoint>>> Endpoints(const std::string& t) override {
    return Give<std::optional<std::vector<ModelEndpoint>>>("Endpoints " + t,
                                                           std::vector<ModelEndpoint>{{"e", {}, "", "Ready", ""}});
  }
  Result<std::optional<std::vector<PlatformModel>>> Models(const std::string& t) override {
    return Give<std::optional<std::vector<PlatformModel>>>("Models " + t, std::nullopt);
  }
  Result<std::optional<std::vector<ModelPool>>> Pools(const std::string& t) override {
    return Give<std::optional<std::vector<ModelPool>>>("Pools " + t, std::vector<ModelPool>{{"l4", "NVIDIA L4", ""}});
  }
  Result<std::optional<std::vector<InferenceProject>>> Projects() override {
    return Give<std::optional<std::vector<InferenceProject>>>(
        "Projects", std::vector<InferenceProject>{{"p-1", "shop", "eu", true}});
  }
  Result<void> Release(const std::string& t, const std::string& n) override { return Done("Release " + t + " " + n); }
  Result<void> RemoveModel(const std::string& t, const std::string& n) override { return Done("RemoveModel " + t + " " + n); }
  Result<std::optional<std::vector<ModelRoute>>> Routes(const std::string& t) override {
    return Give<std::optional<std::vector<ModelRoute>>>("Routes " + t, std::nullopt);
  }
  Result<std::optional<std::vector<std::string>>> Secrets(const std::string& t) override {
    return Give<std::optional<std::vector<std::string>>>("Secrets " + t, std::nullopt);
  }
  Result<Created> CreateDeployment(const std::string& t, const DeploymentRequest& req) override {
    deployed = req;
    return Give("CreateDeployment " + t, Created{req.name, "sk-x", "h.apps.example"});
  }
  Result<void> DeleteDeployment(const std::string& t, const std::string& n) override {
    return Done("DeleteDeployment " + t + " " + n);
  }
  Result<std::optional<std::vector<ModelDeployment>>> Deployments(const std::string& t) override {
    return Give<std::optional<std::vector<ModelDeployment>>>("Deployments " + t, std::nullopt);
  }
  Result<ChatAnswer> Chat(const std::string& t, const std::string& n, const ChatRequest& req) override {
    chatted = req;
    return Give("Chat " + t + " " + n, ChatAnswer{201, "{\"choices\":[]}"});
  }
  Result<std::optional<std::vector<DeploymentEvent>>> DeploymentEvents(const std::string& t, const std::string& n) override {
    return Give<std::optional<std::vector<DeploymentEvent>>>("Events " + t + " " + n, std::nullopt);
  }
  Result<optimize::EngineLogs> EngineLogs(const std::string& t, const std::string& n) override {
    return Give("EngineLogs " + t + " " + n, optimize::EngineLogs{});
  }
};

// Only the fifteen operations, no capability.
class PlainPlatform : public ModelPlatform {
 public:
  Result<void> Allocate(const std::string&, const std::string&, const std::string&, int32_t) override { return Ok(); }
  Result<std::optional<std::vector<Allocation>>> Allocations(const std::string&) override { return std::nullopt; }
  Result<EndpointKey> CreateEndpoint(const std::string&, const std::string&, const std::string&) override { return EndpointKey{}; }
  Result<ModelRoute> CreateRoute(const std::string&, const std::string&, const std::string&) override { return ModelRoute{}; }
  Result<void> DeleteEndpoint(const std::string&, const std::string&) override { return Ok(); }
  Result<void> DeleteRoute(const std::string&, const std::string&) override { return Ok(); }
  Result<void> Deploy(const std::string&, const Deployment&) override { return Ok(); }
  Result<std::optional<std::vector<ModelEndpoint>>> Endpoints(const std::string&) override { return std::nullopt; }
  Result<std::optional<std::vector<PlatformModel>>> Models(const std::string&) override { return std::nullopt; }
  Result<std::optional<std::vector<ModelPool>>> Pools(const std::string&) override { return std::nullopt; }
  Result<std::optional<std::vector<InferenceProject>>> Projects() override { return std::nullopt; }
  Result<void> Release(const std::string&, const std::string&) override { return Ok(); }
  Result<void> RemoveModel(const std::string&, const std::string&) override { return Ok(); }
  Result<std::optional<std::vector<ModelRoute>>> Routes(const std::string&) override { return std::nullopt; }
  Result<std::optional<std::vector<std::string>>> Secrets(const std::string&) override { return std::nullopt; }
};

// Writes from the page's origin at localhost.
httpx::Request Call(std::string method, std::string target, std::string body = "") {
  httpx::Request r = testing_support::PageCall(method, std::move(target), std::move(body));
  if (r.header.Has("Origin")) r.header.Set("Origin", "http://localhost:9889");
  return r;
}

class ModelsAPI : public ::testing::Test {
 protected:
  void SetUp() override { Use(platform); }
  void Use(std::shared_ptr<ModelPlatform> p) {
    api = NewOptimizeAPI({.enabled = true});
    api->WithModels(std::move(p));
  }
  // Straight to the models API: the console's router would already send a path with an empty
  // or dot segment elsewhere, and the guard in front is the relay's.
  httpx::Recorder Serve(httpx::Request r) {
    httpx::Recorder rec;
    api->ServeModels(rec, r);
    return rec;
  }

  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  std::shared_ptr<OptimizeAPI> api;
};

TEST_F(ModelsAPI, EveryRefusalComesBeforeThePlatformSeesACall) {
  struct Case {
    std::string method, path, body;
    int status;
    std::string error;
  };
  const std::string name63 = "\"" + std::string(64, 'a') + "\" is not a name for an allocation: use lower-case "
                             "letters, digits and inner hyphens, at most 63";
  const Case cases[] = {
      {"GET", "/api/models/", "", 404, "the console does not read that"},
      {"GET", "/api/models/p/models/", "", 404, "the console does not read that"},
      {"GET", "/api/models/p//models", "", 404, "the console does not read that"},
      {"GET", "/api/models/../models", "", 404, "the console does not read that"},
      {"GET", "/api/models/p/a%2Fb", "", 404, "the console does not read that"},
      {"POST", "/api/models/projects", "{}", 404, "the console does not read that"},
      {"GET", "/api/models/p/models?region=EU", "", 400, "\"EU\" is not a region"},
      {"GET", "/api/models/p/models?region=eu_west", "", 400, "\"eu_west\" is not a region"},
      {"GET", "/api/models/p/gadgets", "", 404, "the console does not read that"},
      {"GET", "/api/models/p/a/b/c/d", "", 404, "the console does not read that"},
      {"PUT", "/api/models/p/models", "{}", 405, "the console does not make that change"},
      {"GET", "/api/models/p/models/m", "", 405, "the console only deletes a named resource"},
      {"DELETE", "/api/models/p/models/Big", "", 400, "\"Big\" is not a resource's name"},
      {"DELETE", "/api/models/p/secrets/s", "", 404, "the console does not delete that"},
      {"POST", "/api/models/p/gadgets", "{}", 405, "the console does not create that"},
      {"POST", "/api/models/p/allocations", std::string(1 << 20, ' ') + "{}", 400, "send the resource to create as JSON"},
      {"POST", "/api/models/p/allocations", R"({"name":"a","pool":"l4","devices":"2"})", 400, "send the resource to create as JSON"},
      {"POST", "/api/models/p/allocations", R"({"name":"a","pool":"l4","devices":1.5})", 400, "send the resource to create as JSON"},
      {"POST", "/api/models/p/allocations", "", 400, "send the resource to create as JSON"},
      {"POST", "/api/models/p/allocations", R"({"name":")" + std::string(64, 'a') + R"(","pool":"l4","devices":1})", 400, name63},
      {"POST", "/api/models/p/allocations", R"({"name":"a","pool":"  ","devices":1})", 400, "name the accelerator pool to allocate from"},
      {"POST", "/api/models/p/allocations", R"({"name":"a","pool":"l4","devices":0})", 400, "allocate at least one device"},
      {"POST", "/api/models/p/models", R"({"allocation":"a"})", 400, "name the Hugging Face repository to deploy, such as Qwen/Qwen3-0.6B"},
      {"POST", "/api/models/p/models", R"({"model":"Qwen/Qwen3-0.6B"})", 400, "name the allocation to place the model on"},
      {"POST", "/api/models/p/models", R"({"model":"q/q","allocation":"a","device":-1})", 400, "a device index is 0 or more"},
      {"POST", "/api/models/p/models", R"({"model":"q/q","allocation":"a","secret":"S"})", 400,
       "\"S\" is not a name for a secret: use lower-case letters, digits and inner hyphens, at most 63"},
      {"POST", "/api/models/p/endpoints", R"({"name":"e","model":""})", 400, "name the model the endpoint serves"},
      {"POST", "/api/models/p/routes", R"({"name":"-r","endpoint":"e"})", 400,
       "\"-r\" is not a name for a route: use lower-case letters, digits and inner hyphens, at most 63"},
      {"POST", "/api/models/p/routes", R"({"name":"r"})", 400, "name the endpoint the route fronts"},
      {"POST", "/api/models/p/deployments", R"({"name":"d","model":"q/q","pool":"l4","devices":1,"secret":"s","token":"hf"})", 400,
       "use an existing token secret or send a new token, not both"},
      {"POST", "/api/models/p/deployments", R"({"name":"d","model":"q/q","pool":"","devices":1})", 400, "name the accelerator pool to deploy on"},
      {"POST", "/api/models/p/deployments", R"({"name":"d","model":"q/q","pool":"l4","devices":0})", 400, "deploy on at least one device"},
      {"POST", "/api/models/p/deployments", R"({"name":"d","model":"q/q","pool":"l4","devices":1,"adapter":{"model":"a/x","rank":0}})", 400,
       "the adapter's LoRA rank is 1 to 512"},
      {"POST", "/api/models/p/deployments", R"({"name":"d","model":"q/q","pool":"l4","devices":1,"adapter":{"model":"a/x","rank":513}})", 400,
       "the adapter's LoRA rank is 1 to 512"},
      {"POST", "/api/models/p/deployments", R"({"name":"d","model":"q/q","pool":"l4","devices":1,"adapter":{"model":"a/D","rank":8}})", 400,
       "the adapter needs a name other than the deployment's, since a request picks one or the other by name"},
      {"POST", "/api/models/p/deployments", R"({"name":"d","model":"q/q","pool":"l4","devices":1,"adapter":{"rank":8}})", 400,
       "name the Hugging Face repository of the LoRA adapter"},
      {"GET", "/api/models/p/deployments/d", "", 405, "the console does not make that change to a deployment"},
      {"DELETE", "/api/models/p/deployments", "", 405, "the console does not make that change to a deployment"},
      {"GET", "/api/models/p/deployments/d/chat", "", 405, "the console does not make that change to a deployment"},
      {"POST", "/api/models/p/deployments/D/chat", "{}", 404, "the console does not chat with that"},
      {"POST", "/api/models/p/deployments/d/chat", R"({"messages":[]})", 400, "send at least one message"},
      {"POST", "/api/models/p/deployments/d/chat", R"({"messages":[{"role":"user","content":"hi"}],"model":"X"})", 400,
       "\"X\" is not a model's name"},
      {"POST", "/api/models/p/deployments/d/chat", R"({"messages":[{"role":"user"},{"role":"tool"}]})", 400,
       "\"tool\" is not a role a message is sent as"},
  };
  for (const auto& c : cases) {
    auto rec = Serve(Call(c.method, c.path, c.body));
    EXPECT_EQ(rec.status(), c.status) << c.method << " " << c.path << " " << c.body.substr(0, 80);
    EXPECT_EQ(json::parse(rec.body(), nullptr, false).value("error", rec.body()), c.error)
        << c.method << " " << c.path;
  }
  EXPECT_TRUE(platform->calls.empty()) << platform->calls.front();
}

TEST_F(ModelsAPI, WriteAdmissionComesBeforeRouting) {
  auto r = Call("POST", "/api/models/p/nowhere/at/all/x");
  r.header.Del("Origin");
  auto rec = Serve(std::move(r));
  EXPECT_EQ(rec.status(), 403);
  auto del = Call("DELETE", "/api/models/p/models/m");
  del.header.Set("Content-Type", "text/plain");
  EXPECT_EQ(Serve(std::move(del)).status(), 415);
  EXPECT_TRUE(platform->calls.empty());
}

TEST_F(ModelsAPI, AnswersAndTheRegionParameter) {
  auto rec = Serve(Call("GET", "/api/models/p/models?region=eu"));
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.body(), "{\"models\":[]}\n");
  EXPECT_EQ(platform->calls.back(), "Models p~eu");
  // The projects list ignores the region; an empty region parameter is ignored.
  EXPECT_EQ(Serve(Call("GET", "/api/models/projects?region=EU")).body(),
            "{\"projects\":[{\"id\":\"p-1\",\"name\":\"shop\",\"region\":\"eu\",\"primary\":true}]}\n");
  EXPECT_EQ(Serve(Call("GET", "/api/models/p/pools?region=")).body(),
            "{\"pools\":[{\"name\":\"l4\",\"product\":\"NVIDIA L4\"}]}\n");
  EXPECT_EQ(platform->calls.back(), "Pools p");
  EXPECT_EQ(Serve(Call("GET", "/api/models/p/endpoints")).body(),
            "{\"endpoints\":[{\"name\":\"e\",\"models\":[],\"phase\":\"Ready\"}]}\n");
  for (const char* kind : {"secrets", "routes", "allocations", "deployments"}) {
    EXPECT_EQ(Serve(Call("GET", std::string("/api/models/p/") + kind)).body(),
              std::string("{\"") + kind + "\":[]}\n");
  }
  EXPECT_EQ(Serve(Call("GET", "/api/models/p/deployments/d/logs")).body(), "{\"lines\":[]}\n");
  EXPECT_EQ(Serve(Call("GET", "/api/models/p/deployments/d/events")).body(), "{\"events\":[]}\n");
  rec = Serve(Call("DELETE", "/api/models/p~eu/routes/r"));
  EXPECT_EQ(rec.status(), 204);
  EXPECT_EQ(rec.body(), "");
  EXPECT_EQ(platform->calls.back(), "DeleteRoute p~eu r");
  rec = Serve(Call("POST", "/api/models/p/endpoints", R"({"name":"e","model":"m","extra":true})"));
  EXPECT_EQ(rec.body(), "{\"endpoint\":\"e\",\"client\":\"console\",\"key\":\"sk-m\"}\n");
}

TEST_F(ModelsAPI, ModelNameDefaultsFromTheRepository) {
  auto rec = Serve(Call("POST", "/api/models/p/models",
                        R"({"model":"  Qwen/Qwen3-0.6B  ","allocation":"a","device":0})"));
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(rec.body(), "{\"name\":\"qwen3-0-6b\"}\n");
  EXPECT_EQ(platform->placed.model, "Qwen/Qwen3-0.6B");

  EXPECT_EQ(NameForModel("Qwen/Qwen3-0.6B"), "qwen3-0-6b");
  EXPECT_EQ(NameForModel("org/Ünïcode_Name"), "n-code-name");
  EXPECT_EQ(NameForModel("__x__"), "x");
  EXPECT_EQ(NameForModel("o/" + std::string(62, 'a') + "-b"), std::string(62, 'a'));
}

TEST_F(ModelsAPI, ChatTokensAreBoundedAndTheModelsAnswerPassesThrough) {
  auto rec = Serve(Call("POST", "/api/models/p/deployments/d/chat",
                        R"({"messages":[{"role":"user","content":"<hi>"}],"max_tokens":5000})"));
  EXPECT_EQ(rec.status(), 201);
  EXPECT_EQ(rec.body(), "{\"choices\":[]}");
  EXPECT_EQ(platform->chatted.max_tokens, 1024);
  EXPECT_EQ(platform->chatted.messages[0].content, "<hi>");
  Serve(Call("POST", "/api/models/p/deployments/d/chat",
             R"({"messages":[{"role":"system","content":""}],"max_tokens":4096})"));
  EXPECT_EQ(platform->chatted.max_tokens, 4096);
}

TEST_F(ModelsAPI, DeploymentAdapterIsNamedAndTheTokenTrimmed) {
  auto rec = Serve(Call("POST", "/api/models/p/deployments",
                        R"({"name":"d","model":"q/q","pool":" l4 ","devices":1,"token":"  ",)"
                        R"("adapter":{"model":"org/My.Adapter","rank":512}})"));
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(rec.body(), "{\"name\":\"d\",\"key\":\"sk-x\",\"host\":\"h.apps.example\"}\n");
  EXPECT_EQ(platform->deployed.pool, "l4");
  EXPECT_EQ(platform->deployed.token, "");
  ASSERT_TRUE(platform->deployed.adapter);
  EXPECT_EQ(platform->deployed.adapter->name, "my-adapter");
}

TEST_F(ModelsAPI, PlatformRefusalsKeepTheirStatus) {
  platform->fail = NewPlatformError(409, "allocation a is in use");
  auto rec = Serve(Call("DELETE", "/api/models/p/allocations/a"));
  EXPECT_EQ(rec.status(), 409);
  EXPECT_EQ(rec.body(), "{\"error\":\"allocation a is in use\"}\n");

  platform->fail = Wrap(NewPlatformError(0, "the platform gave no code"), "reading");
  rec = Serve(Call("GET", "/api/models/p/models"));
  EXPECT_EQ(rec.status(), 502);
  EXPECT_EQ(json::parse(rec.body())["error"], "the platform gave no code");

  platform->fail = Error("dial tcp: refused");
  rec = Serve(Call("GET", "/api/models/projects"));
  EXPECT_EQ(rec.status(), 502);
  EXPECT_EQ(json::parse(rec.body())["error"], "dial tcp: refused");
}

TEST_F(ModelsAPI, WithoutCapabilitiesDeploymentPathsAreNotServed) {
  Use(std::make_shared<PlainPlatform>());
  auto rec = Serve(Call("GET", "/api/models/p/deployments"));
  EXPECT_EQ(rec.status(), 404);
  rec = Serve(Call("POST", "/api/models/p/deployments/d/chat", "{}"));
  EXPECT_EQ(rec.status(), 404);
  EXPECT_EQ(json::parse(rec.body())["error"], "the console does not read that");

  Use(nullptr);
  rec = Serve(Call("GET", "/api/models/projects"));
  EXPECT_EQ(rec.status(), 503);
  EXPECT_EQ(json::parse(rec.body())["error"],
            "the console has no login to read models with; run vexa auth login");
}

}  // namespace
}  // namespace models_api_test
}  // namespace vexa::console::optimize
