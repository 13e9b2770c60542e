// Building, running and reading the children of the optimisation command runner.
#include "internal/companion/optimizecli/optimizecli.h"

#include <unistd.h>

#include <climits>
#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/companion/profilesfile/profilesfile.h"
#include "internal/companion/systemid/systemid.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/localhttp/url.h"
#include "internal/optimizeenv/optimizeenv.h"
#include "internal/process/group.h"

extern char** environ;

namespace vexa::companion::optimizecli {

namespace {

constexpr int64_t kStderrLimit = 64 * 1024;
constexpr auto kChildWaitDelay = std::chrono::seconds(1);

// The short form of the host flag, alone or inside a cluster of short flags.
const RE2& ShortHost() {
  static const RE2* const re = [] {
    RE2::Options o;
    o.set_log_errors(false);
    return new RE2("^-[^-]*H", o);
  }();
  return *re;
}

std::mutex& ExecutableMu() {
  static std::mutex mu;
  return mu;
}
std::function<std::string()>& ExecutableHook() {
  static std::function<std::string()> hook;
  return hook;
}

std::string VexaExecutable() {
  std::lock_guard<std::mutex> lock(ExecutableMu());
  return ExecutableHook() ? ExecutableHook()() : RealVexaExecutable();
}

std::vector<std::string> ThisEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// The two entries every child ends with; an inherited entry of either name is dropped first,
// since the first of two equal names is the one a child reads.
void AddQuietSwitches(std::vector<std::string>& env) {
  std::erase_if(env, [](const std::string& e) {
    return e.starts_with("VEXA_DISABLE_PROMPTS=") || e.starts_with("NO_COLOR=");
  });
  env.push_back("VEXA_DISABLE_PROMPTS=true");
  env.push_back("NO_COLOR=1");
}

std::optional<Error> RefuseLoginFlags(const std::vector<std::string>& words) {
  const auto& flags = LoginFlags();
  for (const std::string& w : words) {
    std::string name = w.substr(0, w.find('='));
    if (RE2::PartialMatch(w, ShortHost())) {
      name = "-H";
    } else if (std::find(flags.begin(), flags.end(), name) == flags.end()) {
      continue;
    }
    return Errorf("%s cannot be set: a command runs as the daemon's login", name);
  }
  return std::nullopt;
}

// The program to run, looked up on the search path when it is a bare name. A name that is not
// found stays bare, so that starting the child reports why.
std::string ProgramPath() {
  std::string program = VexaExecutable();
  if (program.find('/') != std::string::npos) return program;
  auto found = process::LookPath(program);
  return found.ok() ? *found : program;
}

processes::Cmd Child(const Context& ctx, std::vector<std::string> args, std::vector<std::string> env) {
  processes::Cmd cmd = processes::Command(ctx, ProgramPath(), std::move(args));
  cmd.spec.env = std::move(env);
  cmd.WaitDelay = kChildWaitDelay;
  return cmd;
}

std::string Label(const std::vector<std::string>& words) {
  return "vexa optimize " + text::Join(words, " ");
}

Error RunError(std::string msg, const Error& cause) { return Error::Make(std::move(msg), &cause, &kErrRun); }

}  // namespace

const std::vector<std::string>& LoginFlags() {
  static const std::vector<std::string> flags = {
      "--context", "--config",         "--cache-file", "--host",       "--insecure",
      "--unauthenticated", "--use-grpc-web", "--url", "--trainer-url"};
  return flags;
}

std::vector<std::string> Runner::GlobalFlags() const {
  std::vector<std::string> out;
  if (!CLIContext.empty()) out.push_back("--context=" + CLIContext);
  if (!ConfigFile.empty()) out.push_back("--config=" + ConfigFile);
  if (!CacheFile.empty()) out.push_back("--cache-file=" + CacheFile);
  if (!Host.empty()) out.push_back("--host=" + Host);
  if (Insecure) out.push_back("--insecure");
  if (Unauthenticated) out.push_back("--unauthenticated");
  if (UseGrpcWeb) out.push_back("--use-grpc-web");
  return out;
}

Result<std::string> Runner::address(std::string_view surface) const {
  return Address ? Address(surface) : optimizeenv::DefaultAddress(surface);
}

std::optional<Error> Runner::Ready() const {
  if (!Enabled) return Error(optimizeenv::kErrNotEnabled);
  auto env = optimizeenv::Environ(ThisEnvironment(),
                                  [this](std::string_view s) { return address(s); });
  if (!env.ok()) return env.error();
  return std::nullopt;
}

Result<processes::Cmd> Runner::Command(const Context& ctx, const std::vector<std::string>& words) const {
  if (!Enabled) return Error(optimizeenv::kErrNotEnabled);
  VEXA_TRY(std::vector<std::string> env,
           optimizeenv::Environ(ThisEnvironment(), [this](std::string_view s) { return address(s); }));
  AddQuietSwitches(env);
  std::vector<std::string> rewritten = systemid::Args(words);
  if (auto refused = RefuseLoginFlags(rewritten)) return *refused;
  std::vector<std::string> args = GlobalFlags();
  args.push_back("optimize");
  args.insert(args.end(), rewritten.begin(), rewritten.end());
  return Child(ctx, std::move(args), std::move(env));
}

Result<processes::Cmd> Runner::ProbeCommand(const Context& ctx, std::string_view address,
                                            const std::vector<std::string>& words) const {
  if (!Enabled) return Error(optimizeenv::kErrNotEnabled);
  if (optimizeenv::InTheClear(address)) {
    return optimizeenv::RefuseInTheClear("the Optimize route", address);
  }
  std::vector<std::string> env = optimizeenv::WithoutAddresses(ThisEnvironment());
  env.push_back("VEXA_OPTIMIZE_URL=" + std::string(address));
  AddQuietSwitches(env);
  std::vector<std::string> args = GlobalFlags();
  args.push_back("optimize");
  args.insert(args.end(), words.begin(), words.end());
  return Child(ctx, std::move(args), std::move(env));
}

Result<processes::Cmd> Runner::RoutesCommand(const Context& ctx, std::string_view project) const {
  if (!Enabled) return Error(optimizeenv::kErrNotEnabled);
  std::vector<std::string> env = ThisEnvironment();
  AddQuietSwitches(env);
  std::vector<std::string> args = GlobalFlags();
  for (std::string w : {"routes", "list"}) args.push_back(w);
  args.push_back("--project=" + std::string(project));
  args.push_back("-o");
  args.push_back("json");
  return Child(ctx, std::move(args), std::move(env));
}

std::string Runner::Reaches(const std::vector<std::string>& words) const {
  if (words.empty()) return "";
  if (words.size() >= 3 && words[0] == "training" && words[1] == "runs" && words[2] == "grafana") {
    return "";
  }
  static const std::vector<std::pair<std::string, std::string>> services = {
      {"pricing-catalog", "portfolio"}, {"registry", "registry"}, {"rulesets", "gateway"},
      {"training", "trainer"},          {"use-cases", "gateway"}};
  for (const auto& [word, surface] : services) {
    if (word != words[0]) continue;
    auto a = address(surface);
    return a.ok() ? optimizeenv::Redacted(*a) : std::string();
  }
  return "";
}

Result<std::string> Runner::ReadArgs(const Context& ctx, const std::vector<std::string>& words,
                                     int64_t limit) const {
  VEXA_TRY(processes::Cmd child, Command(ctx, words));
  auto out = Read(ctx, std::move(child), limit);
  if (out.ok()) return out;
  const Error& err = out.error();
  if (Is(err, kErrBatchScript)) return err;
  std::string label = Label(words);
  if (Is(err, kErrTooLarge)) return RunError(Sprintf("%s printed more than %d bytes", label, limit), err);
  if (Is(err, kErrDeadlineExceeded)) return RunError(label + " timed out", err);
  return RunError(label + ": " + err.message(), err);
}

size_t Capped::Put(std::string_view piece) {
  int64_t room = Limit - static_cast<int64_t>(kept_.size());
  if (room >= static_cast<int64_t>(piece.size())) {
    kept_.append(piece);
    return piece.size();
  }
  Over = true;
  if (room > 0) kept_.append(piece.substr(0, static_cast<size_t>(room)));
  return piece.size();
}

std::optional<Error> RefuseBatchScript(const processes::Cmd& child) {
  const std::string& path = child.spec.program;
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  std::string ext;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ext = path.substr(dot);
  if (text::EqualFoldASCII(ext, ".bat") || text::EqualFoldASCII(ext, ".cmd")) {
    return Error::Make(Sprintf("%s: %s", Error(kErrBatchScript).message(), path), nullptr,
                       &kErrBatchScript);
  }
  return std::nullopt;
}

Captured Capture(processes::Cmd child, int64_t limit) {
  Captured c{std::make_shared<Capped>(limit), std::make_shared<Capped>(kStderrLimit), std::nullopt};
  if (auto refused = RefuseBatchScript(child)) {
    c.err = *refused;
    return c;
  }
  child.Stdout = c.Stdout;
  child.Stderr = c.Stderr;
  auto run = child.Run();
  if (!run.ok()) c.err = run.error();
  return c;
}

Result<std::string> Read(const Context& ctx, processes::Cmd child, int64_t limit) {
  Captured c = Capture(std::move(child), limit);
  if (c.err && Is(*c.err, kErrBatchScript)) return *c.err;
  if (c.Stdout->Over) return Error(kErrTooLarge);
  if (auto done = ctx.Err(); done && Is(*done, kErrDeadlineExceeded)) return *done;
  if (c.err) {
    std::string_view stderr_text = text::TrimSpace(c.Stderr->String());
    return Error(stderr_text.empty() ? c.err->message() : std::string(stderr_text));
  }
  return c.Stdout->String();
}

Error Failure(const Error& err, int status) {
  if (auto s = err.status(); s && s->code != 0) return err;
  return jsonhttp::MakeStatusError(status, err.message(), &err);
}

json::Any Answer(std::string_view printed) {
  std::string rewritten = systemid::Response(printed);
  auto value = json::ParseAny(rewritten, json::Numbers::kFloat);
  if (value.ok()) return *value;
  return json::Any::String(std::string(text::TrimSpace(printed)));
}

std::string CLIGateway(const std::string& settings_path, std::string_view context) {
  auto raw = profilesfile::Read(settings_path);
  if (!raw.ok()) return "";
  auto doc = nlohmann::json::parse(*raw, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return "";
  auto console = doc.find("console");
  if (console == doc.end() || !console->is_object()) return "";
  auto gateways = console->find("agentGateways");
  if (gateways == console->end() || !gateways->is_object()) return "";
  auto gateway = gateways->find(std::string(context));
  if (gateway == gateways->end() || !gateway->is_string()) return "";
  return gateway->get<std::string>();
}

bool UsableGateway(std::string_view address) {
  if (address.find_first_of("\"\\") != std::string_view::npos) return false;
  auto u = localhttp::ParseURL(address);
  if (!u.ok()) return false;
  return (u->scheme == "http" || u->scheme == "https") && !u->host.empty();
}

std::string RealVexaExecutable() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    std::string self(buf, static_cast<size_t>(n));
    std::string base = self.substr(self.find_last_of('/') + 1);
    if (text::ToLower(base).starts_with("vexa")) return self;
  }
  return "vexa";
}

void SetVexaExecutable(std::function<std::string()> program) {
  std::lock_guard<std::mutex> lock(ExecutableMu());
  ExecutableHook() = std::move(program);
}

}  // namespace vexa::companion::optimizecli
