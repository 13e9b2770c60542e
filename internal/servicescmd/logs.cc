// `vexa logs`: the log lines of a service's instances and its lifecycle events, read once and
// merged by time, or followed across pods that come and go until the user interrupts.
#include "internal/servicescmd/logs.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/client/region/informer.h"
#include "internal/client/region/k8s_client.h"
#include "internal/command/funcmap.h"
#include "internal/command/resource_opts.h"
#include "internal/names/names.h"
#include "internal/servicescmd/services_commands.h"
#include "internal/template/json_value.h"

namespace vexa::servicescmd {

using client::region::K8sLogEntry;
using client::region::Time;

const char* const kDefaultLogFormat =
    "{{ .severity | bold }}{{if .logger}} {{ .logger | abbr 30 | blue }}{{end}} {{ .message }}{{if .exception}}\n"
    "{{ .exception }}{{end}}";

namespace logs_detail {

constexpr int kGreen = 32;
constexpr int kLightBlue = 94;
constexpr int kMagenta = 35;
constexpr int kYellow = 33;
constexpr int kBlue = 34;
constexpr int kCyan = 36;

int64_t Nanos(Time t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Removes the first occurrence of `what`.
std::string RemoveFirst(std::string s, std::string_view what) {
  if (auto at = s.find(what); at != std::string::npos) s.erase(at, what.size());
  return s;
}

std::string Timestamp(Time t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  if (std::chrono::system_clock::from_time_t(secs) > t) --secs;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - std::chrono::system_clock::from_time_t(secs));
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return Sprintf("%s.%03d", buf, static_cast<int>(ms.count()));
}

std::atomic<bool>& LoggedFirstTemplateWarning() {
  static std::atomic<bool> logged{false};
  return logged;
}

std::mutex& OutputMutex() {
  static std::mutex mu;
  return mu;
}

void WriteLine(std::FILE* out, const std::string& line) {
  std::lock_guard lk(OutputMutex());
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace logs_detail

bool logEntryWaterMarks::Advance(const std::string& key, Time t) {
  int64_t n = logs_detail::Nanos(t);
  std::lock_guard lk(mu_);
  auto [it, inserted] = marks_.try_emplace(key, n);
  if (inserted) return true;
  if (n <= it->second) return false;
  it->second = n;
  return true;
}

Time logEntryWaterMarks::Load(const std::string& key) const {
  std::lock_guard lk(mu_);
  auto it = marks_.find(key);
  if (it == marks_.end()) return Time{};
  return Time{std::chrono::duration_cast<Time::duration>(std::chrono::nanoseconds(it->second))};
}

logEntryWaterMarks& watermarks() {
  static logEntryWaterMarks marks;
  return marks;
}

std::vector<podLogSource> getPodLogSources(bool instance, bool http, bool vexa, bool observability) {
  namespace d = logs_detail;
  std::vector<podLogSource> out;
  if (instance) {
    out.push_back({"instance", "user-function", d::kGreen});
    out.push_back({"instance", "pelmo-embedded", d::kLightBlue});
  }
  if (http) out.push_back({"http", "linkerd-proxy", d::kMagenta});
  if (vexa) out.push_back({"vexa", "pelmo-sidecar", d::kYellow});
  if (observability) out.push_back({"observability", "otc-container", d::kMagenta});
  return out;
}

std::string cleanPodName(const std::string& service, const std::string& instance) {
  std::string s = logs_detail::RemoveFirst(instance, service + "-");
  for (std::string_view what : {"]", "app[", "system[", "service-", "vexa-", "http-"}) {
    s = logs_detail::RemoveFirst(s, what);
  }
  return service + "-" + s;
}

std::string getInstanceNames(const std::string& service, const std::vector<std::string>& pods) {
  std::string out;
  for (const auto& pod : pods) {
    if (!out.empty()) out += ", ";
    out += logs_detail::RemoveFirst(pod, service + "-");
  }
  return out;
}

Result<std::vector<std::string>> selectPods(const std::string& service, const std::vector<std::string>& pods,
                                            const std::optional<std::string>& instance) {
  if (!instance) return pods;
  std::string wanted = cleanPodName(service, *instance);
  for (const auto& pod : pods) {
    if (pod == wanted) return std::vector<std::string>{pod};
  }
  return Errorf("instance %s is unknown or not part of service %s. Valid instance names are: %s", *instance, service,
                getInstanceNames(service, pods));
}

std::optional<int64_t> tailLines(int64_t tail, bool follow, std::size_t pods) {
  if (tail > 0) return tail;
  if (tail < 0) return std::nullopt;
  if (!follow && pods == 1) return std::nullopt;
  return 100;
}

std::string formatLogCategory(const std::string& service, const logConsumer& consumer) {
  if (consumer.source == "lifecycle") return "system[lifecycle]";
  std::string pod = logs_detail::RemoveFirst(consumer.pod, service + "-");
  if (consumer.source == "instance") return Sprintf("app[service-%s]", pod);
  return Sprintf("system[%s-%s]", consumer.source, pod);
}

std::optional<std::string> formatLogEntry(const logLineFormat& f, const logConsumer& consumer,
                                          const K8sLogEntry& entry) {
  std::string message = entry.Message;
  nlohmann::json doc;
  bool isJson = false;
  if (message.size() > 1 && message[0] == '{' && message[1] == '"') {
    doc = nlohmann::json::parse(message, nullptr, false);
    isJson = !doc.is_discarded() && doc.is_object();
  }
  if (isJson && consumer.source == "instance") {
    auto member = [&doc](const char* name) -> std::optional<std::string> {
      auto it = doc.find(name);
      if (it == doc.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    std::optional<std::string> origin = member("origin");
    std::optional<std::string> logger = member("logger");
    bool runtime = origin && *origin == "runtime";
    if (!f.vexa && runtime) return std::nullopt;
    if (consumer.container == "user-function" && runtime) return std::nullopt;
    if (consumer.container == "pelmo-embedded" && logger &&
        (logger->starts_with("vexa.runtime.") || logger->starts_with("pelmo.runtime.")) &&
        !(origin && *origin == "sdk")) {
      return std::nullopt;
    }
  }
  if (isJson && !f.raw && f.format != nullptr) {
    std::string rendered;
    if (auto done = f.format->Execute(rendered, tmpl::FromJson(doc)); done.ok()) {
      message = std::move(rendered);
    } else {
      bool expected = false;
      if (logs_detail::LoggedFirstTemplateWarning().compare_exchange_strong(expected, true) && f.templateWarning) {
        f.templateWarning(done.error());
      }
    }
  }
  return Sprintf("%s %s %s\n", command::Styled(logs_detail::kCyan, logs_detail::Timestamp(entry.Timestamp), f.colour),
                 command::Styled(consumer.color, formatLogCategory(f.service, consumer), f.colour), message);
}

Result<void> readLogsOnce(const logLineFormat& f, std::vector<logConsumer>& consumers, std::FILE* out) {
  std::vector<logConsumer*> active;
  for (auto& c : consumers) {
    if (c.reader->Scan()) {
      active.push_back(&c);
    } else if (auto err = c.reader->Err()) {
      return *err;
    }
  }
  while (!active.empty()) {
    Time earliest = std::chrono::system_clock::now() + std::chrono::hours(24 * 365 * 10);
    std::size_t pick = 0;
    for (std::size_t i = 0; i < active.size(); ++i) {
      Time t = active[i]->reader->LogEntry().Timestamp;
      if (t < earliest) {
        earliest = t;
        pick = i;
      }
    }
    logConsumer& c = *active[pick];
    if (auto line = formatLogEntry(f, c, c.reader->LogEntry())) logs_detail::WriteLine(out, *line);
    if (c.reader->Scan()) continue;
    if (auto err = c.reader->Err()) return *err;
    active.erase(active.begin() + static_cast<std::ptrdiff_t>(pick));
  }
  return Ok();
}

Result<void> attemptReconnectOrRecreate(logConsumer& c, std::FILE* out) {
  auto* follow = dynamic_cast<client::region::K8sLogFollowRetryReader*>(c.reader.get());
  if (follow == nullptr) return Errorf("non-reconnectable stream error for %s", c.pod);
  if (auto reconnected = follow->ReconnectStream(); !reconnected.ok()) {
    logs_detail::WriteLine(out, Sprintf("reconnect failed: %v\n", reconnected.error()));
    if (auto recreated = follow->RecreateStream(); !recreated.ok()) {
      logs_detail::WriteLine(out, Sprintf("stream recreate failed: %v\n", recreated.error()));
      return recreated.error();
    }
  }
  return Ok();
}

void runLogConsumer(const logLineFormat& f, logConsumer& c, std::FILE* out, std::chrono::milliseconds reconnectWait) {
  auto* follow = dynamic_cast<client::region::K8sLogFollowRetryReader*>(c.reader.get());
  auto stop = [&] {
    if (follow != nullptr) follow->Cancel();
  };
  const std::string key = c.pod + "|" + c.container;
  for (;;) {
    while (c.reader->Scan()) {
      if (c.ctx.Done()) return stop();
      K8sLogEntry entry = c.reader->LogEntry();
      if (!watermarks().Advance(key, entry.Timestamp)) continue;
      if (auto line = formatLogEntry(f, c, entry)) logs_detail::WriteLine(out, *line);
    }
    if (c.ctx.Done()) return stop();
    std::optional<Error> err = c.reader->Err();
    if (err && Is(*err, client::region::kErrEndOfStream)) {
      logs_detail::WriteLine(out, Sprintf("log stream reached EOF: %s\n", f.service));
    } else if (!err) {
      logs_detail::WriteLine(out, Sprintf("log stream closed: %s\n", f.service));
    }
    if (c.ctx.Sleep(reconnectWait)) return stop();
    if (auto again = attemptReconnectOrRecreate(c, out); !again.ok()) {
      logs_detail::WriteLine(out, Sprintf("log stream error %s: %v\n", c.pod, again.error()));
      return;
    }
  }
}

namespace logs_detail {

struct logsOptions : command::multiRegionResourceOpts {
  using multiRegionResourceOpts::multiRegionResourceOpts;
  std::string format = kDefaultLogFormat;
  bool lifecycle = true;
  bool vexa = false;
  bool http = false;
  bool observability = false;
  bool instance = true;
  bool follow = false;
  int64_t tail = 0;
  bool color = true;
  bool raw = false;
};

Result<void> validateOptionalServiceNameAndPodArgument(cli::Command&, const cli::Args& args) {
  if (args.size() > 2) {
    return Errorf("unexpected argument, logs command takes an optional service name and instance: %s", args[2]);
  }
  if (!args.empty()) return validateServiceNameAsDNS1123Label(args[0]);
  return Ok();
}

// Opens one stream per source of a pod, concurrently; the streams that fail to open are left out.
std::vector<logConsumer> createLogConsumersForPod(const client::region::ConfiguredK8sClient& k8s, const Context& ctx,
                                                  const std::string& pod, const std::vector<podLogSource>& sources,
                                                  std::optional<int64_t> tail, bool follow) {
  std::vector<std::future<logConsumer>> opening;
  for (const auto& s : sources) {
    opening.push_back(std::async(std::launch::async, [&k8s, ctx, pod, s, tail, follow] {
      logConsumer c;
      auto [cctx, cancel] = WithCancel(ctx);
      c.ctx = cctx;
      c.cancel = cancel;
      c.source = s.source;
      c.container = s.container;
      c.color = s.color;
      c.pod = pod;
      if (follow) {
        auto r = k8s.GetLogsFollowRetry(pod, s.container, tail, std::chrono::seconds(1), 4);
        if (r.ok()) c.reader = std::move(*r);
        else c.err = r.error();
      } else {
        auto r = k8s.GetLogs(pod, s.container, tail);
        if (r.ok()) c.reader = std::move(*r);
        else c.err = r.error();
      }
      return c;
    }));
  }
  std::vector<logConsumer> out;
  for (auto& f : opening) {
    logConsumer c = f.get();
    if (!c.err && c.reader) out.push_back(std::move(c));
  }
  return out;
}

Result<void> streamLogsFollowMode(logsOptions& o, const logLineFormat& f, const std::vector<podLogSource>& sources) {
  std::optional<int64_t> tail = tailLines(o.tail, true, 0);
  std::mutex tableMu;
  std::map<std::string, std::shared_ptr<logConsumer>> table;
  for (;;) {
    auto [cycle, cancelCycle] = WithCancel(Context::Background());
    VEXA_TRY(command::K8sClient k8s, o.getStreamingK8sClient());
    VEXA_TRY(auto informer, k8s->CreatePodInformerFactory(names::Project(o.projectName).ID(), f.service));
    auto start = [&, cycle = cycle, k8s](const client::region::Pod& pod) {
      for (auto& made : createLogConsumersForPod(*k8s, cycle, pod.metadata.name, sources, tail, true)) {
        auto c = std::make_shared<logConsumer>(std::move(made));
        {
          std::lock_guard lk(tableMu);
          table[c->pod + "|" + c->container] = c;
        }
        // The consumer keeps the client alive while it reads.
        std::thread([c, f, k8s] { runLogConsumer(f, *c, stdout, std::chrono::seconds(2)); }).detach();
      }
    };
    client::region::PodEventHandlers handlers;
    handlers.OnAdd = [start](const client::region::Pod& pod) {
      if (pod.status.phase == "Running") start(pod);
    };
    handlers.OnUpdate = [start](const client::region::Pod& before, const client::region::Pod& now) {
      if (now.status.phase == "Running" && before.status.phase != "Running") start(now);
    };
    handlers.OnDelete = [&](const client::region::Pod& pod) {
      // A deletion the watch missed may arrive without a usable pod; there is nothing to stop.
      if (pod.metadata.name.empty()) return;
      std::lock_guard lk(tableMu);
      const std::string prefix = pod.metadata.name + "|";
      for (auto it = table.begin(); it != table.end();) {
        if (it->first.starts_with(prefix)) {
          if (it->second->cancel) it->second->cancel();
          it = table.erase(it);
        } else {
          ++it;
        }
      }
    };
    informer->AddEventHandler(std::move(handlers));
    informer->Run();
    // A new cycle makes a new client, and with it a fresh access token, before the old one
    // expires.
    while (!cycle.Sleep(std::chrono::seconds(30))) {
      if (k8s->IsExpired()) cancelCycle();
    }
    informer->Stop();
    std::lock_guard lk(tableMu);
    for (auto& [key, c] : table) {
      if (c->cancel) c->cancel();
    }
    table.clear();
  }
}

Result<void> getLogs(logsOptions& o, cli::Command& cmd, const cli::Args& args) {
  std::string service;
  if (!args.empty()) {
    service = args[0];
  } else {
    if (cmd.FlagChanged("instance") && o.instance) std::fputs("instance flag ignored when no service is provided\n", stdout);
    o.instance = false;
    if (o.http || o.vexa || o.observability) return Error("logs other than lifecycle require a service name");
  }
  if (!o.color) command::DisableColourOutput();
  VEXA_TRY(command::K8sClient k8s, o.getK8sClient());
  std::vector<std::string> pods;
  if (!service.empty()) {
    VEXA_TRY(std::vector<std::string> all, k8s->GetPodNamesForService(service));
    std::optional<std::string> instance;
    if (args.size() >= 2) instance = args[1];
    VEXA_TRY(pods, selectPods(service, all, instance));
  }
  std::vector<podLogSource> sources;
  if (!pods.empty()) sources = getPodLogSources(o.instance, o.http, o.vexa, o.observability);
  VEXA_TRY(tmpl::Template parsed, tmpl::Template::Parse("log", o.format, command::FuncMap()));
  logLineFormat f;
  f.service = service;
  f.vexa = o.vexa;
  f.raw = o.raw;
  f.colour = command::ColourOutput();
  f.format = std::make_shared<const tmpl::Template>(std::move(parsed));
  f.templateWarning = [](const Error& e) {
    logs_detail::WriteLine(stdout, Sprintf("Unable to render JSON using template: %v\n", e));
  };
  if (o.follow) return streamLogsFollowMode(o, f, sources);

  std::optional<int64_t> tail = tailLines(o.tail, false, pods.size());
  std::vector<logConsumer> consumers;
  for (const auto& pod : pods) {
    for (auto& c : createLogConsumersForPod(*k8s, Context::Background(), pod, sources, tail, false)) {
      consumers.push_back(std::move(c));
    }
  }
  if (o.lifecycle) {
    auto events = k8s->GetEvents(false, [service](const client::region::Event& e) {
      return e.involved_object.kind == "PelmoService" && (service.empty() || e.involved_object.name == service);
    });
    if (events.ok()) {
      logConsumer c;
      c.reader = std::move(*events);
      c.source = "lifecycle";
      c.color = kBlue;
      consumers.push_back(std::move(c));
    }
  }
  return readLogsOnce(f, consumers, stdout);
}

}  // namespace logs_detail

cli::Command logsCommand(command::Env& env, bool hidden) {
  namespace d = logs_detail;
  auto o = std::make_shared<d::logsOptions>(env);
  cli::Command cmd({
      .use = "logs [SERVICE] [INSTANCE]",
      .short_help = "Display the last few lines of logs for a specific service.",
      .long_help = "Get the last few lines of logs for a specific service in the current project. By default, "
                   "includes instance and lifecycle logs. If there's only one pod for that service and only one "
                   "container's logs are requested, the logs from the container start will be returned, otherwise "
                   "up to 100 lines per container will be returned.",
      .example = "vexa logs my-service\n"
                 "2021-05-27 03:44:57.755 app[service-f97bb7497-pqmk5] itemAdded::push\n"
                 "2021-05-27 03:44:58.053 app[service-f97bb7497-pqmk5] return state",
      .args = d::validateOptionalServiceNameAndPodArgument,
      .hidden = hidden,
  });
  o->addFlags(cmd.Flags());
  auto& fl = cmd.Flags();
  fl.String(&o->format, "format", kDefaultLogFormat,
            "The go template used to render JSON formatted messages. Is not used for messages that are not JSON.");
  fl.Bool(&o->lifecycle, "lifecycle", true, "Whether lifecycle logs should be included.");
  fl.Bool(&o->vexa, "vexa", false, "Whether vexa system logs should be included.").Hidden();
  fl.Bool(&o->http, "http", false, "Whether http system logs should be included.").Hidden();
  fl.Bool(&o->observability, "observability", false, "Whether logs for metrics and log exporting should be included.");
  fl.Bool(&o->instance, "instance", true,
          "Whether instance logs should be included. Ignored if there is no SERVICE provided.");
  fl.Bool(&o->follow, "follow", false, "Whether logs should be followed.").Short('f');
  fl.Int64(&o->tail, "tail", 0,
           "The maximum number of lines to fetch. Use -1 to fetch from the container start. If follow is also "
           "supplied, this will be the number of existing lines that will be output.")
      .Short('t');
  fl.Bool(&o->color, "color", true, "Whether color output should be used");
  fl.Bool(&o->raw, "raw", false, "Don't try and decode the log messages as JSON, output in their raw form.");
  cmd.pre_run = [o](cli::Command&, const cli::Args&) { return o->resolve(); };
  cmd.run = [o](cli::Command& c, const cli::Args& args) { return d::getLogs(*o, c, args); };
  return cmd;
}

}  // namespace vexa::servicescmd
