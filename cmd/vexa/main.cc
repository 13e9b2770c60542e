// vexa: the program's entry. Installs the makers of the shared handles, runs the command the
// line names and turns an error into exit status 1.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/vexa/tree.h"
#include "internal/authcmd/auth_commands.h"
#include "internal/base/format.h"
#include "internal/client/client.h"
#include "internal/client/release_check.h"
#include "internal/command/env.h"
#include "internal/command/lookup.h"
#include "internal/config/config.h"
#include "internal/discovery/fixtures/traffic.h"
#include "internal/discovery/probe/register.h"
#include "internal/discovery/run/builtin.h"
#include "internal/discovery/deps/deps.h"
#include "internal/discovery/schema/schema.h"
#include "internal/discovery/size/size.h"
#include "internal/discovery/surface/surface.h"
#include "internal/exitconditions/auditors.h"
#include "internal/exitconditions/backoffice/endpoints.h"
#include "internal/exitconditions/state.h"
#include "internal/experience/experience.h"
#include "internal/governance/probes.h"
#include "internal/governance/refresh.h"
#include "internal/printer/printer.h"
#include "internal/probes/probes.h"
#include "internal/printer/text_views.h"
#include "internal/record/store/journal.h"
#include "internal/record/console_run.h"
#include "internal/record/mocks.h"
#include "internal/record/runs.h"
#include "internal/record/runstore.h"
#include "internal/record/store/places.h"
#include "internal/runguard/runguard.h"
#include "cmd/vexa/makeup_reader.h"
#include "internal/specifycmd/makeup_reader.h"

namespace vexa::cmd {
namespace main_impl {

// The command tree of this run. It lives until the process ends and is never taken apart:
// freeing its thousands of small blocks one by one at exit cost a fifth of a `vexa --help`.
// Held here, where it stays reachable, so that leak checkers do not count it.
cli::Command* tree = nullptr;

std::string JoinWords(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

std::shared_ptr<const client::Auth> MakeAuth(const command::TokenSource& source) {
  using Kind = command::TokenSource::Kind;
  switch (source.kind) {
    case Kind::kRefreshToken: return client::NewRefreshTokenAuth(source.token);
    case Kind::kOAuth: return client::NewOAuthAuth(source.token, source.tokenFile, source.audience);
    case Kind::kUnauthenticated: break;
  }
  return client::NewUnauthenticated(source.required);
}

Result<std::shared_ptr<client::Client>> MakeClient(const command::ClientParams& p) {
  client::ClientOptions o;
  o.host = p.host;
  o.insecure = p.insecure;
  o.useGrpcWeb = p.useGrpcWeb;
  o.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(p.timeout);
  o.config = p.config;
  o.programName = p.programName;
  o.debug = p.debug;
  o.version = p.version;
  o.commandArgs = p.commandArgs;
  // The command line travels to the platform; arguments that are secrets do not.
  std::string below = p.commandArgs.substr(std::min(p.commandArgs.size(), p.programName.size() + 1));
  o.actualCommandArgs = JoinWords(p.calledWords) + " " +
                        JoinWords(client::MaskSecretArguments(below, p.positional));
  o.auth = MakeAuth(p.tokenSource);
  return client::Client::New(std::move(o));
}

void InstallMakers(command::Env& env, std::vector<std::string> rawArgs) {
  env.makers.client = MakeClient;
  env.makers.printer = [](const command::PrinterParams& p) -> std::shared_ptr<printer::Printer> {
    // Text views of what the commands print, registered before the one printer exists and so
    // before any command can print. Not done at start: naming message types builds their
    // descriptors, which a run that prints nothing (help, version) should not pay for.
    printer::RegisterViews();
    authcmd::RegisterViews();
    return printer::New(p.output, p.currentProject, p.verbose, p.quiet, p.pageMode);
  };
  env.makers.track = [](command::Env& e) {
    auto c = e.ManagementClient();
    if (!c.ok()) return;
    // The token exchange and the report share one time limit, so an unreachable host delays
    // `version` by at most the client timeout, never by one limit per step.
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(e.flags.timeout);
    auto [ctx, cancel] = WithTimeout(Context::Background(), limit);
    (void)(*c)->Track(ctx);
    cancel();
  };
  env.makers.releaseCheck = [rawArgs = std::move(rawArgs)](command::Env& e, cli::Command& cmd,
                                                           const std::string& version) {
    if (!e.conf) return;
    client::VersionCheckInput in;
    in.version = version;
    in.commandName = cmd.Name();
    in.useLine = cmd.use;
    in.rawArgs = rawArgs;
    in.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(e.flags.timeout);
    client::checkVersionUpdate(*e.conf, in);
  };
}

// After a failed command that names a project, a refused project resource is explained and the
// project's cached lookups are dropped.
void ExplainFailure(command::Env& env, cli::Command& cmd, const Error& err) {
  std::string project = command::maybeCurrentProject(env, cmd);
  if (!project.empty()) command::handleK8sServiceError(env, project, err);
}

}  // namespace main_impl
}  // namespace vexa::cmd

int main(int argc, char** argv) {
  using namespace vexa;  // NOLINT: the entry is the one place that names every area.
  // Nothing is parsed or registered before the command line is read: the schema files are
  // registered before the first call to the platform, and the built-in instance-type
  // catalogue, a constant validated when the program is built, is parsed where it is read.
  std::vector<std::string> args(argv + 1, argv + argc);
  command::Env env;
  cmd::main_impl::InstallMakers(env, args);
  // The bodies of the built-in probes: the source analysers and the behavioural probes. A
  // built-in probe without a body here has no implementation.
  discovery::run::InstallBuiltinProbes(
      {{"surface", [](const auto& c) { return discovery::surface::SurfaceProbe(c.env); }},
       {"schema", [](const auto& c) { return discovery::schema::SchemaProbe(c.ctx, c.env); }},
       {"dependencies", [](const auto& c) { return discovery::deps::DependenciesProbe(c.env); }},
       {"size", [](const auto& c) { return discovery::size::SizeProbe(c.env); }}});
  discovery::probe::RegisterBuiltinProbes(discovery::run::InstallBuiltinProbes);
  discovery::run::InstallBuiltinProbes({{"traffic", [](const auto& c) {
    return discovery::fixtures::TrafficProbe(c.ctx, c.env, discovery::probe::concretePaths(c.elements));
  }}});
  // Every approval file the exit-condition engine writes or removes goes into the record
  // store's write journal.
  exitconditions::SetJournalHooks(record::store::noteWrite, record::store::noteRemoved);
  exitconditions::InstallBuiltinAuditors();
  // The live authorisation probe lists a running service's endpoints through its back office.
  exitconditions::backoffice::Install();
  // The discovery views see each topic's mocks through the idea record.
  exitconditions::SetRecordMocks(record::TopicMocks);
  // The company policy fetch behind the workspace setup's hooks, and the open runs a refresh
  // waits for.
  governance::Install(record::OpenRuns);
  // The experience standard fetches a missing company policy through the same fetch.
  experience::SetFetchPolicyOnly(governance::fetchPolicyOnly);
  // A run may end with a question taken from its topic's experience record, and a mock step is
  // done when the topic's experience view has no screens.
  record::SetCloseHooks({
      .openExperienceQuestion = [](const std::string& root, std::string_view topic, std::string_view id,
                                   bool* unreadable) -> Result<std::string> {
        auto text = experience::OpenQuestion(root, topic, id);
        if (!text.ok() && unreadable != nullptr) {
          *unreadable = experience::AsSourceError(text.error()) != nullptr;
        }
        return text;
      },
      // A close reads what is on disk; it never fetches the company policy.
      .experienceWithoutScreens = [](const std::string& root, std::string_view topic) -> std::optional<bool> {
        auto policy = experience::PolicyOnDisk(root);
        if (!policy.ok()) return std::nullopt;
        auto standard = experience::Load(root, *policy);
        if (!standard.ok()) return std::nullopt;
        auto view = experience::Idea(root, topic, *standard);
        if (!view.ok()) return std::nullopt;
        return view->exists && view->screens.empty();
      },
  });
  // The project's probe set starts with the company's probes, as the fetched policy names them.
  probes::SetCompanyProbes({
      .probes = [](const std::string& root, const std::vector<probes::Probe>& declared) {
        governance::ProbeSet set = governance::Probes(root, declared);
        return std::make_pair(std::move(set.probes), std::move(set.notices));
      },
      .companyName = [](const std::string& root, std::string_view name) -> Result<bool> {
        governance::CompanyNameAnswer answer = governance::CompanyName(root, name);
        if (answer.err) return *answer.err;
        return answer.company;
      },
  });
  // The console-run guard reads the project root and the open runs from the record.
  runguard::Install({
      .projectRoot = record::store::ProjectRoot,
      .openRun = [](const std::string& project, const std::string& run) -> std::optional<runguard::OpenRun> {
        auto open = record::openConsoleRun(project, run);
        if (!open) return std::nullopt;
        return runguard::OpenRun{.command = open->run.command, .service = open->run.service};
      },
  });
  // The `specify` commands note the makeup of the project's service at run starts and at the
  // ship hand-over.
  specifycmd::makeupReader() = cmd::projectMakeupReader;
  cmd::main_impl::tree = new cli::Command(cmd::createRootCommand(env));
  cli::Command& root = *cmd::main_impl::tree;
  root.SetArgs(std::move(args));
  cli::Command::Outcome outcome = root.ExecuteC();
  int status = 0;
  if (!outcome.result.ok()) {
    cmd::printOptimizeError(*outcome.command, outcome.result.error());
    if (env.conf) cmd::main_impl::ExplainFailure(env, *outcome.command, outcome.result.error());
    status = 1;
  }
  std::cout.flush();
  std::fflush(stdout);
  return status;
}
