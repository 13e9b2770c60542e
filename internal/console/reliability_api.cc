// The reliability test API: configuration, single operations, timed runs, the event stream and
// the dashboard page.
#include "internal/console/reliability_api.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/curlx/curlx.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/localfs/localfs.h"
#include "internal/localhttp/localhttp.h"
#include "internal/localreg/localreg.h"
#include "internal/process/pid.h"
#include "internal/yaml/parse.h"
#include "internal/yaml/yaml_json.h"

extern "C" {
extern const char vexa_reliability_page_start[];
extern const char vexa_reliability_page_end[];
}

namespace vexa::console {

namespace reliability_impl {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kBurstPrefix = "/api/test/burst/";
constexpr size_t kEventQueueSize = 64;
constexpr auto kOpTimeLimit = std::chrono::seconds(10);
constexpr int64_t kMaxRequestBody = 1 << 20;
constexpr int64_t kMaxRunSeconds = int64_t{100} * 365 * 24 * 3600;

// Every "{id}" and then every other "{...}" placeholder becomes the id; a "{" without a "}"
// after it stays.
std::string FillPath(const std::string& path, const std::string& id) {
  std::string out = text::ReplaceAll(path, "{id}", id);
  size_t from = 0;
  for (;;) {
    size_t open = out.find('{', from);
    if (open == std::string::npos) break;
    size_t close = out.find('}', open);
    if (close == std::string::npos) break;
    out.replace(open, close - open + 1, id);
    from = open + id.size();
  }
  return out;
}

std::string RandomID() {
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return std::to_string(gen() >> 1);
}

double RandomUnit() {
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

std::string NowSecondUTC() {
  auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  return FormatRFC3339(now);
}

// A text member of a decoded YAML mapping; a value of another kind makes the file invalid.
bool YamlText(const nlohmann::ordered_json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (it->is_string()) {
    *out = it->get<std::string>();
    return true;
  }
  // Scalars written without quotes ("port: 8080") still read as text, as a YAML reader into a
  // text field takes them.
  if (it->is_number() || it->is_boolean()) {
    *out = it->dump();
    return true;
  }
  return false;
}

bool YamlMapping(const nlohmann::ordered_json& obj, const char* key,
                 const nlohmann::ordered_json** out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  *out = &*it;
  return true;
}

// One event of the stream: {"type":...,"data":...}.
std::string EventJSON(std::string_view type, std::string_view data_json) {
  json::Writer w;
  w.BeginObject().Key("type").String(type).Key("data").Raw(data_json).EndObject();
  auto text = w.Finish();
  return text.ok() ? *text : std::string();
}

}  // namespace reliability_impl

using reliability_impl::SteadyClock;

std::string TestResult::ToJSON() const {
  json::Writer w;
  w.BeginObject()
      .Key("operation").String(operation)
      .Key("latency_ms").Double(latency_ms)
      .Key("status").Int(status)
      .Key("bytes").Int(bytes)
      .Key("timestamp").String(timestamp);
  if (!error.empty()) w.Key("error").String(error);
  w.EndObject();
  auto text = w.Finish();
  return text.ok() ? *text : std::string("{}");
}

Result<ReliabilityConfig> LoadReliabilityConfig(const std::string& path) {
  ReliabilityConfig cfg;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return cfg;
    return Errorf("cannot read %s", path);
  }
  std::stringstream ss;
  ss << in.rdbuf();
  VEXA_TRY(yaml::Node root, yaml::Parse(ss.str()));
  VEXA_TRY(nlohmann::ordered_json doc, yaml::ToJson(root));
  if (doc.is_null()) return cfg;
  if (!doc.is_object()) return Errorf("%s: not a mapping", path);
  auto bad = [&path] { return Errorf("%s: not a reliability configuration", path); };
  using reliability_impl::YamlMapping;
  using reliability_impl::YamlText;

  const nlohmann::ordered_json* service = nullptr;
  if (!YamlMapping(doc, "service", &service)) return bad();
  if (service != nullptr && !YamlText(*service, "name", &cfg.service_name)) return bad();

  const nlohmann::ordered_json* ops = nullptr;
  if (!YamlMapping(doc, "operations", &ops)) return bad();
  if (ops != nullptr) {
    cfg.operations.emplace();
    for (const auto& [name, op] : ops->items()) {
      ReliabilityConfig::Operation o;
      if (!op.is_null()) {
        if (!op.is_object()) return bad();
        if (!YamlText(op, "method", &o.method) || !YamlText(op, "path", &o.path) ||
            !YamlText(op, "component", &o.component) ||
            !YamlText(op, "description", &o.description)) {
          return bad();
        }
        const nlohmann::ordered_json* body = nullptr;
        if (!YamlMapping(op, "body", &body)) return bad();
        if (body != nullptr) {
          o.body.emplace();
          if (!YamlText(*body, "template", &o.body->tmpl)) return bad();
        }
      }
      (*cfg.operations)[name] = std::move(o);
    }
  }

  const nlohmann::ordered_json* cluster = nullptr;
  if (!YamlMapping(doc, "cluster", &cluster)) return bad();
  if (cluster != nullptr) {
    auto it = cluster->find("nodes");
    if (it != cluster->end() && !it->is_null()) {
      if (!it->is_number_integer()) return bad();
      cfg.cluster_nodes = it->get<int64_t>();
    }
  }

  const nlohmann::ordered_json* targets = nullptr;
  if (!YamlMapping(doc, "targets", &targets)) return bad();
  if (targets != nullptr) {
    cfg.targets.emplace();
    for (const auto& [name, t] : targets->items()) {
      ReliabilityConfig::Target target;
      if (!t.is_null()) {
        if (!t.is_object()) return bad();
        if (!YamlText(t, "url", &target.url) || !YamlText(t, "token", &target.token)) return bad();
      }
      (*cfg.targets)[name] = std::move(target);
    }
  }
  return cfg;
}

std::string_view ReliabilityDashboardPage() {
  return std::string_view(vexa_reliability_page_start,
                          static_cast<size_t>(vexa_reliability_page_end - vexa_reliability_page_start));
}

std::optional<std::string> FindReliabilityProjectDir(const std::string& configDir) {
  for (const auto& e : localreg::ReadServiceRegistry(configDir)) {
    if (e.directory.empty()) continue;
    if (e.pid > 0 && e.pid <= INT32_MAX && process::IsAlive(static_cast<int>(e.pid))) return e.directory;
  }
  return std::nullopt;
}

std::string DetectServicePort(const std::string& configDir) {
  if (configDir.empty()) return "";
  std::error_code ec;
  std::vector<std::filesystem::directory_entry> entries;
  for (std::filesystem::directory_iterator it(configDir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) return "";
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  std::string fallback;
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    std::error_code fec;
    if (!entry.is_regular_file(fec) || !name.ends_with(".conf")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    if (!in) continue;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string base = name.substr(0, name.size() - 5);
    // A node of a local cluster ("orders-node2.conf") gives a port only when no plain service
    // file does.
    bool node = !base.empty() && std::isdigit(static_cast<unsigned char>(base.back()));
    std::string text = ss.str();
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t nl = text.find('\n', pos);
      std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
      pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
      if (line.find("http-port") == std::string_view::npos) continue;
      std::string port = localreg::ExtractDigits(line);
      if (port.empty()) continue;
      if (!node) return port;
      if (fallback.empty()) fallback = port;
    }
  }
  return fallback;
}

// ---- state ----

struct BurstRun {
  std::string name;
  std::mutex mu;  // over queue and active
  bool active = true;
  std::vector<TestResult> queue;
  std::function<void()> cancel;
  std::thread thread;
};

struct EventQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> events;
};

struct ReliabilityAPI::State {
  // The routes share this state and may outlive the API value that registered them: the runs
  // still going end with the last of them.
  ~State() {
    std::map<std::string, std::shared_ptr<BurstRun>> runs;
    {
      std::lock_guard<std::mutex> lock(mu);
      runs.swap(bursts);
    }
    for (auto& [_, run] : runs) {
      if (run->cancel) run->cancel();
      if (run->thread.joinable()) run->thread.join();
    }
  }

  std::string configDir;
  std::mutex mu;  // over bursts
  std::map<std::string, std::shared_ptr<BurstRun>> bursts;
  std::shared_mutex sseMu;  // over sseClients
  std::set<std::shared_ptr<EventQueue>> sseClients;

  void Broadcast(std::string_view type, std::string_view data_json) {
    std::string event = reliability_impl::EventJSON(type, data_json);
    std::shared_lock<std::shared_mutex> lock(sseMu);
    for (const auto& q : sseClients) {
      std::lock_guard<std::mutex> ql(q->mu);
      // A page that does not keep up loses events rather than holding up a run.
      if (q->events.size() >= reliability_impl::kEventQueueSize) continue;
      q->events.push_back(event);
      q->cv.notify_one();
    }
  }

  std::optional<std::pair<ReliabilityConfig, std::string>> LoadConfig() {
    auto project = FindReliabilityProjectDir(configDir);
    if (!project) return std::nullopt;
    auto cfg = LoadReliabilityConfig(*project + "/.vexa/reliability.yml");
    if (!cfg.ok()) return std::nullopt;
    return std::make_pair(std::move(*cfg), *project);
  }

  // The operation; `ctx` ends an answer still awaited (a stopped run), whose result is then
  // dropped (nullopt).
  std::optional<TestResult> Execute(const Context& ctx, const std::string& name);
  void RunBurst(const std::shared_ptr<BurstRun>& run, const Context& ctx, int64_t duration_s,
                int64_t interval_ms, double read_ratio);
};

std::optional<TestResult> ReliabilityAPI::State::Execute(const Context& ctx, const std::string& name) {
  TestResult res;
  res.timestamp = reliability_impl::NowSecondUTC();
  res.operation = text::ToUpper(name);
  auto loaded = LoadConfig();
  if (!loaded || !loaded->first.operations || loaded->first.operations->empty()) {
    res.error = "No reliability config found";
    return res;
  }
  auto it = loaded->first.operations->find(name);
  if (it == loaded->first.operations->end()) {
    res.error = Sprintf("Operation %q not found in config", name);
    return res;
  }
  const auto& op = it->second;
  std::string port = DetectServicePort(configDir);
  if (port.empty()) {
    res.error = "No running service found";
    return res;
  }
  std::string id = reliability_impl::RandomID();
  curlx::Request req;
  req.method = op.method;
  req.url = "http://localhost:" + port + reliability_impl::FillPath(op.path, id);
  if (op.method != "GET") {
    req.body = op.body ? text::ReplaceAll(op.body->tmpl, "{id}", id) : "{}";
  }
  // A method that HTTP cannot carry (empty, blanks, control characters) never leaves.
  bool methodOK = !op.method.empty() &&
                  std::all_of(op.method.begin(), op.method.end(), [](char c) {
                    return c > ' ' && c < 0x7f && std::string_view("()<>@,;:\\\"/[]?={}").find(c) ==
                                                        std::string_view::npos;
                  });
  if (!methodOK) {
    res.error = Sprintf("Failed to create request: %v", Errorf("net/http: invalid method %q", op.method));
    return res;
  }
  req.header.Set("Content-Type", "application/json");
  req.timeout = reliability_impl::kOpTimeLimit;
  SteadyClock::time_point start = SteadyClock::now();
  std::optional<SteadyClock::time_point> headers;
  req.on_head = [&headers](const curlx::Response&) -> Result<void> {
    headers = SteadyClock::now();
    return Ok();
  };
  auto resp = curlx::Do(ctx, req);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
      headers.value_or(SteadyClock::now()) - start);
  res.latency_ms = static_cast<double>(micros.count()) / 1000.0;
  if (ctx.Done()) return std::nullopt;
  if (!resp.ok()) {
    res.error = Sprintf("Request failed: %v", resp.error());
  } else {
    res.status = resp->status;
    res.bytes = static_cast<int64_t>(resp->body.size());
  }
  Broadcast("test_result", res.ToJSON());
  return res;
}

void ReliabilityAPI::State::RunBurst(const std::shared_ptr<BurstRun>& run, const Context& ctx,
                                     int64_t duration_s, int64_t interval_ms, double read_ratio) {
  const auto interval = std::chrono::milliseconds(interval_ms);
  const SteadyClock::time_point start = SteadyClock::now();
  const SteadyClock::time_point deadline = start + std::chrono::seconds(duration_s);
  // Ticks fall on a grid from the start. A slow answer delays the run: of the ticks that fell
  // due meanwhile one is taken at once and the others are dropped.
  SteadyClock::time_point grid = start + interval;
  bool pending = false;
  auto finish = [&run](bool complete) {
    std::lock_guard<std::mutex> lock(run->mu);
    run->active = false;
    return complete;
  };
  for (;;) {
    if (!pending) {
      auto wake = std::min(grid, deadline);
      auto now = SteadyClock::now();
      if (wake > now && ctx.Sleep(wake - now)) {
        finish(false);
        return;
      }
    }
    if (ctx.Done()) {
      finish(false);
      return;
    }
    auto now = SteadyClock::now();
    if (now >= deadline) {
      finish(true);
      Broadcast("burst_complete", json::EncodeString(run->name));
      return;
    }
    if (!pending) grid += interval;
    pending = false;
    std::string op = reliability_impl::RandomUnit() > read_ratio ? "write" : "read";
    auto res = Execute(ctx, op);
    if (res) {
      std::lock_guard<std::mutex> lock(run->mu);
      run->queue.push_back(std::move(*res));
    }
    now = SteadyClock::now();
    if (grid <= now) {
      pending = true;
      while (grid <= now) grid += interval;
    }
  }
}

// ---- the API ----

ReliabilityAPI::ReliabilityAPI(std::string configDir) : st_(std::make_shared<State>()) {
  st_->configDir = std::move(configDir);
}

std::shared_ptr<ReliabilityAPI> ReliabilityAPI::ForLocalEnvironment() {
  auto dir = localfs::LocalConfigDirectory();
  return std::make_shared<ReliabilityAPI>(dir.ok() ? *dir : std::string());
}

ReliabilityAPI::~ReliabilityAPI() = default;

TestResult ReliabilityAPI::ExecuteOp(const std::string& name) {
  auto res = st_->Execute(Context::Background(), name);
  return res ? *res : TestResult{};
}

namespace reliability_impl {

void ReplyJSON(httpx::ResponseWriter& w, json::Writer& jw) { JSONReply(w, jw); }

void ConfigReply(httpx::ResponseWriter& w, const std::optional<ReliabilityConfig>& cfg) {
  json::Writer jw;
  jw.BeginObject();
  if (!cfg || cfg->service_name.empty()) {
    jw.Key("configured").Bool(false).EndObject();
    ReplyJSON(w, jw);
    return;
  }
  jw.Key("cluster").BeginObject().Key("nodes").Int(cfg->cluster_nodes > 0 ? cfg->cluster_nodes : 3).EndObject();
  jw.Key("configured").Bool(true);
  jw.Key("operations");
  if (!cfg->operations) {
    jw.Null();
  } else {
    jw.BeginObject();
    for (const auto& [name, op] : *cfg->operations) {
      jw.Key(name).BeginObject().Key("method").String(op.method).Key("path").String(op.path);
      if (!op.component.empty()) jw.Key("component").String(op.component);
      if (!op.description.empty()) jw.Key("description").String(op.description);
      if (op.body) jw.Key("body").BeginObject().Key("template").String(op.body->tmpl).EndObject();
      jw.EndObject();
    }
    jw.EndObject();
  }
  jw.Key("service").BeginObject().Key("name").String(cfg->service_name).EndObject();
  jw.Key("targets");
  if (!cfg->targets) {
    jw.Null();
  } else {
    jw.BeginObject();
    for (const auto& [name, t] : *cfg->targets) {
      jw.Key(name).BeginObject().Key("url").String(t.url).EndObject();
    }
    jw.EndObject();
  }
  jw.EndObject();
  ReplyJSON(w, jw);
}

}  // namespace reliability_impl

Result<void> ReliabilityAPI::RegisterHandlers(Router& router) {
  std::shared_ptr<State> st = st_;
  VEXA_CHECK(router.Handle("/reliability", [](httpx::ResponseWriter& w, httpx::Request& r) {
    Redirect(w, r, "/reliability/", 301);
  }));
  VEXA_CHECK(router.Handle("/reliability/", [](httpx::ResponseWriter& w, httpx::Request& r) {
    if (r.method != "GET") {
      HttpError(w, "Method not allowed", 405);
      return;
    }
    w.header().Set("Content-Type", "text/html; charset=utf-8");
    (void)w.Write(ReliabilityDashboardPage());
  }));

  VEXA_CHECK(router.Handle("/api/test/config", [st](httpx::ResponseWriter& w, httpx::Request& r) {
    if (r.method != "GET") {
      HttpError(w, "Method not allowed", 405);
      return;
    }
    auto loaded = st->LoadConfig();
    reliability_impl::ConfigReply(w, loaded ? std::optional(loaded->first) : std::nullopt);
  }));

  // The routes that make requests go out only answer people on this machine, whatever address
  // the console listens on.
  auto local = [](httpx::ResponseWriter& w, const httpx::Request& r) {
    if (localhttp::FromThisMachine(r)) return true;
    HttpError(w, "Forbidden", 403);
    return false;
  };

  VEXA_CHECK(router.Handle("/api/test/op", [st, local](httpx::ResponseWriter& w, httpx::Request& r) {
    if (r.method != "POST") {
      HttpError(w, "Method not allowed", 405);
      return;
    }
    if (!local(w, r)) return;
    std::string operation;
    jsonhttp::Members m;
    m.String("operation", &operation);
    if (jsonhttp::Decode(w, r, reliability_impl::kMaxRequestBody, m, {.ignore_unknown = true})) {
      HttpError(w, "Invalid request body", 400);
      return;
    }
    auto res = st->Execute(Context::Background(), operation);
    w.header().Set("Content-Type", "application/json");
    (void)w.Write((res ? *res : TestResult{}).ToJSON() + "\n");
  }));

  VEXA_CHECK(router.Handle("/api/test/burst", [st, local](httpx::ResponseWriter& w, httpx::Request& r) {
    if (r.method != "POST") {
      HttpError(w, "Method not allowed", 405);
      return;
    }
    if (!local(w, r)) return;
    std::string name;
    int64_t duration = 0, interval = 0;
    double ratio = 0;
    jsonhttp::Members m;
    m.String("name", &name).Int("duration_seconds", &duration).Int("interval_ms", &interval);
    m.Double("read_ratio", &ratio);
    if (jsonhttp::Decode(w, r, reliability_impl::kMaxRequestBody, m, {.ignore_unknown = true})) {
      HttpError(w, "Invalid request body", 400);
      return;
    }
    if (name.empty()) name = "run1";
    if (duration <= 0) duration = 10;
    if (interval <= 0) interval = 200;
    if (ratio <= 0 || ratio > 1) ratio = 0.7;
    // Far beyond any real run, and far enough inside the clock's range that the deadline and
    // the ticks cannot overflow it.
    duration = std::min<int64_t>(duration, reliability_impl::kMaxRunSeconds);
    interval = std::min<int64_t>(interval, duration * 1000);

    std::shared_ptr<BurstRun> old;
    std::string status = "started";
    {
      std::lock_guard<std::mutex> lock(st->mu);
      auto it = st->bursts.find(name);
      bool running = false;
      if (it != st->bursts.end()) {
        std::lock_guard<std::mutex> rl(it->second->mu);
        running = it->second->active;
      }
      if (running) {
        status = "already_running";
      } else {
        if (it != st->bursts.end()) old = it->second;
        auto run = std::make_shared<BurstRun>();
        run->name = name;
        auto [ctx, cancel] = WithCancel(Context::Background());
        run->cancel = cancel;
        State* raw = st.get();
        // The thread holds the run but not the API: the API's end stops and joins it.
        run->thread = std::thread([raw, run, ctx = ctx, duration, interval, ratio] {
          raw->RunBurst(run, ctx, duration, interval, ratio);
        });
        st->bursts[name] = run;
      }
    }
    // The replaced run has ended; its thread is collected here, outside the lock.
    if (old && old->thread.joinable()) old->thread.join();
    json::Writer jw;
    jw.BeginObject().Key("name").String(name).Key("status").String(status).EndObject();
    JSONReply(w, jw);
  }));

  VEXA_CHECK(router.Handle(reliability_impl::kBurstPrefix, [st, local](httpx::ResponseWriter& w,
                                                                       httpx::Request& r) {
    std::string_view rest = r.path;
    rest.remove_prefix(std::min(rest.size(), reliability_impl::kBurstPrefix.size()));
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      HttpError(w, "Expected /api/test/burst/{name}/{results|stop}", 400);
      return;
    }
    std::string name(rest.substr(0, slash));
    std::string_view action = rest.substr(slash + 1);
    if (action == "results") {
      if (r.method != "GET") {
        HttpError(w, "Method not allowed", 405);
        return;
      }
      std::shared_ptr<BurstRun> run;
      {
        std::lock_guard<std::mutex> lock(st->mu);
        auto it = st->bursts.find(name);
        if (it != st->bursts.end()) run = it->second;
      }
      bool active = false;
      std::vector<TestResult> results;
      if (run) {
        std::lock_guard<std::mutex> lock(run->mu);
        active = run->active;
        results.swap(run->queue);
      }
      json::Writer jw;
      jw.BeginObject().Key("active").Bool(active).Key("name").String(name).Key("results").BeginArray();
      for (const auto& res : results) jw.Raw(res.ToJSON());
      jw.EndArray().EndObject();
      JSONReply(w, jw);
    } else if (action == "stop") {
      if (r.method != "POST") {
        HttpError(w, "Method not allowed", 405);
        return;
      }
      if (!local(w, r)) return;
      std::shared_ptr<BurstRun> run;
      {
        std::lock_guard<std::mutex> lock(st->mu);
        auto it = st->bursts.find(name);
        if (it != st->bursts.end()) run = it->second;
      }
      if (!run) {
        HttpError(w, Sprintf("Burst %q not found", name), 404);
        return;
      }
      run->cancel();
      json::Writer jw;
      jw.BeginObject().Key("name").String(name).Key("status").String("stopped").EndObject();
      JSONReply(w, jw);
    } else {
      HttpError(w, "Expected action: results or stop", 400);
    }
  }));

  VEXA_CHECK(router.Handle("/api/test/events", [st](httpx::ResponseWriter& w, httpx::Request& r) {
    if (r.method != "GET") {
      HttpError(w, "Method not allowed", 405);
      return;
    }
    w.header().Set("Content-Type", "text/event-stream");
    w.header().Set("Cache-Control", "no-cache");
    w.header().Set("Connection", "keep-alive");
    auto q = std::make_shared<EventQueue>();
    {
      std::unique_lock<std::shared_mutex> lock(st->sseMu);
      st->sseClients.insert(q);
    }
    auto unregister = [&st, &q] {
      std::unique_lock<std::shared_mutex> lock(st->sseMu);
      st->sseClients.erase(q);
    };
    (void)w.Write("data: {\"type\":\"connected\"}\n\n");
    if (!w.Flush().ok()) {
      unregister();
      return;
    }
    for (;;) {
      std::deque<std::string> batch;
      {
        std::unique_lock<std::mutex> lock(q->mu);
        // Nothing to send for a while: look whether the page is still there.
        q->cv.wait_for(lock, std::chrono::milliseconds(500), [&q] { return !q->events.empty(); });
        batch.swap(q->events);
      }
      bool gone = false;
      for (const auto& ev : batch) {
        if (!w.Write("data: " + ev + "\n\n").ok()) {
          gone = true;
          break;
        }
      }
      if (gone || !w.Flush().ok()) break;
    }
    unregister();
  }));
  return Ok();
}

}  // namespace vexa::console
