// Building the companion: its files, its route table behind the guard and the gates, its
// process manager and journal, and the orderly stop when its context ends.
#include "internal/companion/companion.h"

#include <set>
#include <thread>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/config/config.h"
#include "internal/companion/bindings.h"
#include "internal/companion/compliance/compliance.h"
#include "internal/companion/consolemode/consolemode.h"
#include "internal/companion/features/features.h"
#include "internal/companion/gates.h"
#include "internal/companion/journal.h"
#include "internal/companion/optimize/read.h"
#include "internal/companion/optimizecli/optimizecli.h"
#include "internal/companion/optimizestream/optimizestream.h"
#include "internal/companion/tokenomics/tokenomics.h"
#include "internal/companion/traces/traces.h"
#include "internal/companion/policies/policies.h"
#include "internal/companion/processes/manager.h"
#include "internal/companion/programs/programs.h"
#include "internal/companion/routes.h"
#include "internal/companion/runs/api.h"
#include "internal/companion/skills/api.h"
#include "internal/companion/specify/api.h"
#include "internal/companion/specify/idea_sources.h"
#include "internal/companion/testapi/testapi.h"
#include "internal/companion/verdicts/verdicts.h"
#include "internal/config/system_config.h"
#include "internal/localreg/localreg.h"
#include "internal/record/derived.h"
#include "internal/record/runs.h"
#include "internal/record/store/refusal.h"
#include "internal/fsutil/fsutil.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion {

std::string ProfilesPath(const std::string& config_dir) {
  return config_dir.empty() ? "canvas/profiles.json" : config_dir + "/canvas/profiles.json";
}

std::string ConsoleHome(const std::string& config_dir) {
  return config_dir.empty() ? "console" : config_dir + "/console";
}

namespace companion_impl {

// A copy of `r` with `prefix` taken off its path (and off the raw path, when it has one).
httpx::Request Below(const httpx::Request& r, std::string_view prefix) {
  httpx::Request c = r;
  c.path = r.path.substr(prefix.size());
  if (c.path.empty()) c.path = "/";
  if (r.raw_path.starts_with(prefix)) {
    c.raw_path = r.raw_path.substr(prefix.size());
  } else {
    c.raw_path.clear();
  }
  return c;
}

void Forbidden(httpx::ResponseWriter& w) { jsonhttp::Error(w, 403, "forbidden"); }

// The agent-run area, in its slot: skill runs, station runs and the engine route on the
// registered projects, each run cancelled with the console's lifetime and at the 7-day
// backstop.
std::shared_ptr<skills::API> AddAgentRuns(std::vector<Slot>& routes, const Context& ctx,
                                          const std::string& profiles,
                                          std::shared_ptr<policies::API> workbench,
                                          decltype(skills::Options::Wrote) wrote,
                                          decltype(skills::Options::Logf) logf) {
  skills::Options o;
  o.Context = ctx;
  o.ProfilesPath = profiles;
  o.System = [workbench](const std::string& id) -> std::optional<skills::SystemInfo> {
    auto p = workbench->Project(id);
    if (!p) return std::nullopt;
    return skills::SystemInfo{p->Name, p->Path};
  };
  o.Wrote = std::move(wrote);
  // Ideas derive from the record alone, as in the specify API.
  o.Sources = [](const std::string&) -> Result<record::Sources> { return record::Sources{}; };
  o.Logf = std::move(logf);
  auto api = std::make_shared<skills::API>(std::move(o));
  api->backstop = std::chrono::hours(24 * 7);
  if (Slot* slot = FindSlot(routes, "agentruns")) {
    slot->claims = [](std::string_view p) { return skills::API::Handles(p); };
    slot->serve = [api](httpx::ResponseWriter& w, httpx::Request& r) { api->ServeHTTP(w, r); };
  }
  return api;
}

// The specify API reaches the agent runs only through these hooks, in its own types.
void BindAgentRuns(specify::Options& o, std::shared_ptr<skills::API> agents,
                   decltype(specify::Options::Logf) logf) {
  o.RefreshDocs = [agents, logf](const std::string& project, const std::string& what) {
    auto asked = agents->RequestSkill(project, "vexa:docs", what);
    if (!asked.ok() && logf) logf(Sprintf("docs refresh for %s: %v", project, asked.error()));
  };
  o.DocsRun = [agents](const std::string& project) { return agents->SkillState(project, "vexa:docs"); };
  o.RunStation = [agents](const std::string& project,
                          const specify::StationRun& run) -> Result<record::Started> {
    skills::StationRun s{run.Idea, run.Station, run.Command, run.Args, run.Task,
                         run.By,   run.Enforced, run.Acknowledged};
    auto started = agents->RunStation(project, s);
    if (started.ok()) return started;
    const auto* busy = As<skills::Busy>(started.error());
    const auto* refusal = record::store::AsRecordError(started.error());
    if (busy == nullptr || refusal == nullptr) return started.error();
    specify::Busy b;
    b.Status = refusal->Status;
    b.Kind = refusal->Kind;
    b.Message = refusal->Msg;
    b.Remedy = refusal->Remedy;
    b.Run = busy->Run;
    b.Idea = busy->Idea;
    return specify::BusyError(b);
  };
  o.Unconfirmed = [agents](const std::string& station, const std::string& command) {
    return agents->Unconfirmed(station, command);
  };
  o.Live = [agents](const std::string& project, const std::string& skill, const std::string& run) {
    std::string_view command = skill;
    if (command.starts_with('/')) command.remove_prefix(1);
    return !run.empty() && agents->LiveRun(project, std::string(command)) == run;
  };
  o.Stop = [agents](const std::string& project, const std::string& run, const std::string& note) -> Result<void> {
    auto stopped = agents->StopRun(project, run, note);
    if (!stopped.ok() && Is(stopped.error(), skills::kErrNotStarted)) return Error(specify::kErrNotStarted);
    return stopped;
  };
  o.Activity = [agents](const std::string& project,
                        const std::string& run) -> std::optional<specify::RunActivity> {
    auto v = agents->Activity(project, run);
    if (!v) return std::nullopt;
    specify::RunActivity a;
    a.Status = {v->engine, v->reach.agents, v->reach.check, v->reach.stopAgent};
    if (auto text = record::store::encodeActivity(v->run); text.ok()) a.RunJSON = *text;
    for (const auto& [id, act] : v->agents) {
      if (auto text = record::store::encodeActivity(act); text.ok()) a.AgentsJSON[id] = *text;
    }
    return a;
  };
}

// The specify API, in its slot: a project's discovery workspace, specs and ideas.
void AddSpecify(std::vector<Slot>& routes, std::shared_ptr<policies::API> workbench,
                decltype(specify::Options::Wrote) wrote,
                decltype(specify::Options::Logf) logf, std::shared_ptr<skills::API> agents = nullptr) {
  specify::Options o;
  if (agents) BindAgentRuns(o, agents, logf);
  o.Logf = std::move(logf);
  o.Project = [workbench](const std::string& name) -> std::optional<std::string> {
    auto p = workbench->Project(name);
    if (!p) return std::nullopt;
    return p->Path;
  };
  o.Wrote = std::move(wrote);
  auto api = std::make_shared<specify::API>(std::move(o));
  api->now = [] { return std::chrono::system_clock::now(); };
  // Ideas derive from their record and from the project's topics, specs, waits and components.
  specify::BindIdeaSources(*api);
  if (Slot* slot = FindSlot(routes, "specify")) {
    slot->serve = [api](httpx::ResponseWriter& w, httpx::Request& r) { api->ServeHTTP(w, r); };
  }
}

// The runs API, in its slot ahead of the specify API: run records, test-kit reports, build
// runs and red-team corpora of a registered project. It only reads.
void AddRuns(std::vector<Slot>& routes, std::shared_ptr<policies::API> workbench) {
  runs::Options o;
  o.Project = [workbench](const std::string& id) -> std::optional<std::string> {
    auto p = workbench->Project(id);
    if (!p) return std::nullopt;
    return p->Path;
  };
  auto api = std::make_shared<runs::API>(std::move(o));
  if (Slot* slot = FindSlot(routes, "runs")) {
    slot->serve = [api](httpx::ResponseWriter& w, httpx::Request& r) { api->ServeHTTP(w, r); };
  }
}

// The testing API, in its slot: a registered project's test scan and its Maven runs, which
// end with the companion's context.
std::shared_ptr<testapi::API> AddTesting(std::vector<Slot>& routes,
                                         std::shared_ptr<policies::API> workbench, Context ctx) {
  testapi::Options o;
  o.Project = [workbench](const std::string& id) -> std::optional<std::string> {
    auto p = workbench->Project(id);
    if (!p) return std::nullopt;
    return p->Path;
  };
  o.Context = std::move(ctx);
  o.Maven = testapi::RunMaven;
  auto api = std::make_shared<testapi::API>(std::move(o));
  if (Slot* slot = FindSlot(routes, "testing")) {
    slot->serve = [api](httpx::ResponseWriter& w, httpx::Request& r) { api->ServeHTTP(w, r); };
  }
  return api;
}

// The verification API of compliance programs, in the programs slot. The acting person is
// the user of the configuration's session, read at each call; the systems, their signed
// chains, code changes and corpus changes come from the workbench.
std::shared_ptr<programs::API> AddPrograms(Slot& slot, const std::string& console_home,
                                           std::shared_ptr<config::Config> session,
                                           std::shared_ptr<policies::API> workbench) {
  auto api = std::make_shared<programs::API>(
      programs::New(ProgramsOptions(console_home, std::move(session), std::move(workbench))));
  slot.serve = [api](httpx::ResponseWriter& w, httpx::Request& r) { api->ServeHTTP(w, r); };
  return api;
}

// The verdicts and compliance areas, in their slots: a project's verdict ledger read against
// the workbench's signed chain, its loads recorded in the journal, and the compliance status
// with the program that holds the project's system.
void AddVerdicts(std::vector<Slot>& routes, std::shared_ptr<policies::API> workbench,
                 decltype(verdicts::Options::Wrote) wrote, std::shared_ptr<programs::API> programs) {
  verdicts::Options o;
  o.Project = [workbench](const std::string& id) -> std::optional<std::string> {
    auto p = workbench->Project(id);
    if (!p) return std::nullopt;
    return p->Path;
  };
  o.Chain = [workbench](const std::string& id) { return workbench->Chain(id); };
  o.Regulations = [workbench](const std::string& id) { return workbench->Regulations(id); };
  o.Wrote = std::move(wrote);
  auto ledger = std::make_shared<verdicts::API>(std::move(o));
  if (Slot* slot = FindSlot(routes, "verdicts")) {
    slot->serve = [ledger](httpx::ResponseWriter& w, httpx::Request& r) { ledger->ServeHTTP(w, r); };
  }
  compliance::Options c;
  c.Chain = [workbench](const std::string& id) { return workbench->Chain(id); };
  c.Verdicts = [ledger](const std::string& id) { return ledger->Ledger(id); };
  if (programs) {
    c.Program = [programs](const Context& ctx,
                           const std::string& id) -> Result<std::optional<compliance::Program>> {
      VEXA_TRY(auto held, programs->ProgramOfSystem(ctx, id));
      if (!held) return std::optional<compliance::Program>();
      return std::optional<compliance::Program>(ComplianceProgram(*held));
    };
  }
  auto status = std::make_shared<compliance::API>(std::move(c));
  if (Slot* slot = FindSlot(routes, "compliance")) {
    slot->serve = [status](httpx::ResponseWriter& w, httpx::Request& r) { status->ServeHTTP(w, r); };
  }
}

// The folders of the services running locally now, distinct and in byte order.
std::vector<std::string> RunningFolders(const std::string& config_dir) {
  std::set<std::string> folders;
  for (const auto& e : localreg::ReadServiceRegistry(config_dir)) {
    if (!e.directory.empty() && localreg::LiveEntry(e)) folders.insert(e.directory);
  }
  return {folders.begin(), folders.end()};
}

// The one governance workbench: the project registry, the routes under /projects and
// /policies/, and the chain services the other areas read.
std::shared_ptr<policies::API> AddWorkbench(std::vector<Slot>& routes, const Options& opts,
                                            decltype(policies::Options::Wrote) wrote) {
  policies::Options o;
  o.ConsoleHome = ConsoleHome(opts.ConfigDir);
  o.ProfilesPath = ProfilesPath(opts.ConfigDir);
  o.ServiceRegistryPath = opts.ConfigDir.empty() ? std::string(localreg::kRegistryFileName)
                                                 : localreg::RegistryPath(opts.ConfigDir);
  o.Running = [dir = opts.ConfigDir] { return RunningFolders(dir); };
  o.Wrote = std::move(wrote);
  const config::SystemConfig& sys = config::GetSystemConfig();
  o.CorpusDir = sys.GovernanceCorpus();
  if (sys.GovernanceBaselineEnabled()) o.BaselineURL = sys.GovernanceBaselineURL;
  auto api = std::make_shared<policies::API>(std::move(o));
  Handler serve = [api](httpx::ResponseWriter& w, httpx::Request& r) { api->ServeHTTP(w, r); };
  for (const char* area : {"projects", "policies"}) {
    if (Slot* slot = FindSlot(routes, area)) slot->serve = serve;
  }
  return api;
}

// The token-economics areas, in their slot, reading the optimisation services in process
// through one reader over the shared environment. Gives that read to the other areas.
tokenomics::kit::Read AddTokenomics(std::vector<Slot>& routes, const Options& opts,
                                    const std::string& profiles) {
  auto resolver = opts.Resolver ? opts.Resolver : std::make_shared<optimizeenv::Resolver>();
  optimizeenv::Reader reader;
  reader.Address = [resolver](std::string_view surface) { return resolver->Address(surface); };
  reader.Configured = [resolver](std::string_view surface, std::string_view address) {
    return resolver->Configured(surface, address);
  };
  // Without a login function the reader still sends the development token to loopback
  // services, and refuses every other address.
  reader.Token = opts.Token ? opts.Token : [](const Context&) -> Result<std::string> {
    return Error("no session; run vexa auth login");
  };
  reader.Client = optimizeenv::NewClient();
  reader.Logf = opts.Logf;
  auto read = optimize::NewRead(opts.OptimizeEnabled, reader, opts.Logf);
  // Read on every answer, so that a changed setting applies at once.
  auto mode = [profiles]() -> Result<std::string> {
    auto m = consolemode::Read(profiles, consolemode::Build());
    if (!m.ok()) return m.error();
    return m->mode.text;
  };
  auto api = std::make_shared<tokenomics::API>(tokenomics::New(mode, read, opts.CLIContext));
  if (Slot* slot = FindSlot(routes, "tokenomics")) {
    slot->claims = [](std::string_view p) { return tokenomics::Handles(p); };
    slot->serve = [api](httpx::ResponseWriter& w, httpx::Request& r) { api->ServeHTTP(w, r); };
  }
  return read;
}

// The trace reads, in their slot: the console's trace store read in process, the trace ledger
// at the address the "traces" feature names (read anew for every request), and the price
// catalogue through the in-process optimisation read.
void AddTraces(std::vector<Slot>& routes, const Options& opts, const std::string& profiles,
               tokenomics::kit::Read read) {
  traces::Options o;
  o.Store = opts.TraceStore;
  o.Ledger = [profiles] { return features::TraceReads(profiles, "traces"); };
  o.Catalog = [read](const Context& ctx) { return read(ctx, {"pricing-catalog", "get"}); };
  auto api = traces::New(std::move(o));
  if (Slot* slot = FindSlot(routes, "traces")) {
    slot->serve = [api](httpx::ResponseWriter& w, httpx::Request& r) { api->ServeHTTP(w, r); };
  }
}

// The one command runner: children of this program under the console's login and with the
// service addresses the shared resolver found for it.
optimizecli::Runner NewRunner(const Options& opts) {
  optimizecli::Runner r;
  r.CLIContext = opts.CLIContext;
  r.ConfigFile = opts.ConfigFile;
  r.CacheFile = opts.CacheFile;
  r.Host = opts.Host;
  r.Insecure = opts.Insecure;
  r.Unauthenticated = opts.Unauthenticated;
  r.UseGrpcWeb = opts.UseGrpcWeb;
  r.Enabled = opts.OptimizeEnabled;
  if (auto resolver = opts.Resolver) {
    r.Address = [resolver](std::string_view surface) { return resolver->Address(surface); };
  }
  return r;
}

// The wait-stream relay in its slot; without optimisation the slot answers the not-enabled 404.
void AddWaitStream(std::vector<Slot>& routes, const optimizecli::Runner& runner) {
  auto api = std::make_shared<optimizestream::API>(optimizestream::Options{runner},
                                                   std::chrono::minutes(30));
  if (Slot* slot = FindSlot(routes, "waitstream")) {
    slot->claims = [](std::string_view p) { return optimizestream::Handles(p); };
    slot->serve = [api](httpx::ResponseWriter& w, httpx::Request& r) { api->ServeHTTP(w, r); };
  }
}

}  // namespace companion_impl

struct Companion::State {
  Options opts;
  Context ctx = Context::Background();
  std::function<void()> cancel;
  std::string profiles;
  PlainJournal journal;
  processes::Manager manager;
  // Copied into every area that runs optimisation commands.
  optimizecli::Runner runner;
  std::vector<Slot> routes;
  Slot programs;  // the verification router's one area
  // The governance workbench; its registry and chain services are handed to the other areas.
  std::shared_ptr<policies::API> workbench;
  std::thread stopper;
  processes::Signal stopped;
  // Steps of the orderly stop, in order, added as the areas are built: what must end before
  // the managed children are stopped (the playground agents), and the waits for work in
  // flight after them (write actions, environment checks, run usage, the follower, the
  // first-run task, dataset registrations).
  std::vector<std::function<void()>> before_children;
  std::vector<std::function<void()>> after_children;

  explicit State(Options o)
      : opts(std::move(o)),
        profiles(ProfilesPath(opts.ConfigDir)),
        journal(ConsoleHome(opts.ConfigDir) + "/writes.jsonl") {}

  void Log(const std::string& line) const {
    if (opts.Logf) opts.Logf(line);
  }

  // The module and feature gates; false when they answered the request themselves.
  bool Gates(httpx::ResponseWriter& w, const httpx::Request& r, const std::string& module) {
    if (!module.empty()) {
      auto on = ModuleOn(profiles, module);
      if (!on.ok()) {
        jsonhttp::Error(w, 500, on.error().message());
        return false;
      }
      if (!*on) {
        nlohmann::ordered_json body = {{"error", "module-disabled"}, {"module", module}};
        jsonhttp::Send(w, 404, body);
        return false;
      }
    }
    std::string feature = FeatureOf(r.method, r.path);
    if (!feature.empty()) {
      auto on = features::Enabled(profiles, feature);
      if (!on.ok()) {
        jsonhttp::Error(w, 500, on.error().message());
        return false;
      }
      if (!*on) {
        nlohmann::ordered_json body = {
            {"error", "feature-disabled"}, {"feature", feature}, {"needs", FeatureNeeds(feature)}};
        jsonhttp::Send(w, 404, body);
        return false;
      }
    }
    return true;
  }

  // The companion's own answer: which route groups are available, and why not.
  void ServeCapabilities(httpx::ResponseWriter& w, const httpx::Request& r) {
    if (!jsonhttp::Allow(w, r, {"GET"})) return;
    auto mode = consolemode::Read(profiles, consolemode::Build());
    bool explain = !mode.ok() || mode->mode.Explains();
    auto body = Capabilities(profiles, explain);
    if (!body.ok()) {
      jsonhttp::Error(w, 500, body.error().message());
      return;
    }
    jsonhttp::SendEncoded(w, 200, *body);
  }

  // Routes a request whose path is already below the companion's prefix.
  void Route(httpx::ResponseWriter& w, httpx::Request& r) {
    if (r.path == "/capabilities") {
      ServeCapabilities(w, r);
      return;
    }
    if (!Gates(w, r, ModuleOf(r.path))) return;
    Dispatch(routes, opts.OptimizeEnabled, w, r);
  }

  void ServeCompanion(httpx::ResponseWriter& w, httpx::Request& r) {
    httpx::Request below = companion_impl::Below(r, "/api/companion");
    if (!Guard(r, opts.AllowedOrigins, below.path)) {
      companion_impl::Forbidden(w);
      return;
    }
    Route(w, below);
  }

  void ServeVerify(httpx::ResponseWriter& w, httpx::Request& r) {
    httpx::Request below = companion_impl::Below(r, "/api/verify");
    if (!Guard(r, opts.AllowedOrigins, below.path)) {
      companion_impl::Forbidden(w);
      return;
    }
    if (!Gates(w, below, "verify")) return;
    // The programs API serves its routes under "/v1"; the escaped form of the path is dropped.
    below.path = "/v1" + below.path;
    below.raw_path.clear();
    if (programs.failed) {
      jsonhttp::Error(w, 503, programs.failed->message());
      return;
    }
    if (!programs.serve) {
      jsonhttp::Error(w, 404, "not found");
      return;
    }
    programs.serve(w, below);
  }

  // An area that could not be built: logged, and its paths answer 503 with the failure.
  void AreaFailed(std::string_view area, const Error& err) {
    Log(Sprintf("companion: the %s area is unavailable: %v", area, err));
    if (Slot* slot = FindSlot(routes, area)) slot->failed = err;
  }

  // The orderly stop: what must end first, the managed children, then the areas' work in
  // flight.
  void Stop() {
    for (auto& step : before_children) step();
    manager.StopAll();
    for (auto& step : after_children) step();
    stopped.Close();
  }
};


Companion::Companion(std::shared_ptr<State> s) : s_(std::move(s)) {}

Companion::~Companion() {
  if (s_->cancel) s_->cancel();
  if (s_->stopper.joinable()) s_->stopper.join();
}

void Companion::Wait() { s_->stopped.Wait(); }

Result<void> Companion::RegisterHandlers(const Mount& mount) {
  // The handlers hold the state, so the console's route table may outlive this object.
  std::shared_ptr<State> s = s_;
  VEXA_CHECK(mount("/api/companion/", [s](httpx::ResponseWriter& w, httpx::Request& r) {
    s->ServeCompanion(w, r);
  }));
  VEXA_CHECK(mount("/api/verify/", [s](httpx::ResponseWriter& w, httpx::Request& r) {
    s->ServeVerify(w, r);
  }));
  return Ok();
}

void Companion::ServeCompanion(httpx::ResponseWriter& w, httpx::Request& r) {
  s_->ServeCompanion(w, r);
}

void Companion::ServeVerify(httpx::ResponseWriter& w, httpx::Request& r) { s_->ServeVerify(w, r); }

void Companion::ServeInProcess(httpx::ResponseWriter& w, httpx::Request& r) {
  // Without the guard nothing but reads may pass.
  if (!jsonhttp::Allow(w, r, {"GET"})) return;
  s_->Route(w, r);
}

std::shared_ptr<Companion> New(Context ctx, Options opts) {
  auto s = std::make_shared<Companion::State>(std::move(opts));
  auto [own, cancel] = WithCancel(ctx);
  s->ctx = own;
  s->cancel = cancel;
  consolemode::SetBuild(s->opts.Version);
  // One view of where the optimisation services are, for the in-process reads and the runner.
  if (!s->opts.Resolver) s->opts.Resolver = std::make_shared<optimizeenv::Resolver>();
  s->runner = companion_impl::NewRunner(s->opts);
  s->routes = RouteTable();
  s->programs.area = "programs";
  // The areas join their slots here as they are built into the program.
  auto wrote = JournalHook(&s->journal, [raw = s.get()](const std::string& line) { raw->Log(line); });
  s->workbench = companion_impl::AddWorkbench(s->routes, s->opts, wrote);
  companion_impl::AddRuns(s->routes, s->workbench);
  auto agents = companion_impl::AddAgentRuns(s->routes, s->ctx, s->profiles, s->workbench, wrote,
                                             [raw = s.get()](const std::string& line) { raw->Log(line); });
  s->after_children.push_back([agents] { agents->WaitIdle(); });
  companion_impl::AddSpecify(s->routes, s->workbench, wrote,
                             [raw = s.get()](const std::string& line) { raw->Log(line); }, agents);
  auto testing = companion_impl::AddTesting(s->routes, s->workbench, s->ctx);
  s->after_children.push_back([testing] { testing->Wait(); });
  auto programs = companion_impl::AddPrograms(s->programs, ConsoleHome(s->opts.ConfigDir), s->opts.Session,
                                              s->workbench);
  companion_impl::AddVerdicts(s->routes, s->workbench, wrote, programs);
  auto optimize_read = companion_impl::AddTokenomics(s->routes, s->opts, s->profiles);
  companion_impl::AddTraces(s->routes, s->opts, s->profiles, optimize_read);
  companion_impl::AddWaitStream(s->routes, s->runner);
  Companion::State* raw = s.get();
  s->stopper = std::thread([raw] {
    raw->ctx.Wait();
    raw->Stop();
  });
  return std::make_shared<Companion>(std::move(s));
}

}  // namespace vexa::companion
