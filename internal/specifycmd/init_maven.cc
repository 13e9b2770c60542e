// The resolver check of `specify init`: whether the user's Maven settings reach the product's
// package repository, reported, set up interactively, or refused where nothing may be asked.
#include <istream>
#include <ostream>
#include <string>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/codetool/codetool.h"
#include "internal/curlx/curlx.h"
#include "internal/specifycmd/init.h"

namespace vexa::specifycmd {

void mavenState::WriteJson(json::Writer& w) const {
  w.BeginObject();
  w.Key("configured").Bool(configured);
  w.Key("repository").Bool(repository);
  w.Key("pluginRepository").Bool(pluginRepository);
  w.Key("active").Bool(active);
  w.Key("resolverReachable");
  resolverReachable ? w.Bool(*resolverReachable) : w.Null();
  if (!detail.empty()) w.Key("detail").String(detail);
  w.EndObject();
}

std::string resolverProbeDetail(const Error& probe) {
  if (Is(probe, curlx::kErrUnknownAuthority)) return "the Vexa resolver's certificate is not trusted by this machine";
  if (const auto* status = As<codetool::ResolverStatusError>(probe)) {
    return Sprintf("the Vexa resolver answered with status %d", status->StatusCode);
  }
  return "the Vexa resolver could not be reached";
}

mavenState newMavenState(const Result<codetool::VexaRepoStatus>& tested) {
  mavenState m;
  if (!tested.ok()) {
    m.detail = tested.error().message();
    return m;
  }
  const codetool::VexaRepoStatus& s = *tested;
  m.configured = s.HasAllReposActive && s.ResolverURLReachable.value_or(true);
  m.repository = s.HasRepository;
  m.pluginRepository = s.HasPluginRepository;
  m.active = s.HasAllReposActive;
  m.resolverReachable = s.ResolverURLReachable;
  if (s.ResolverURLError) m.detail = resolverProbeDetail(*s.ResolverURLError);
  return m;
}

MavenSetup& mavenSetup() {
  static MavenSetup setup;
  return setup;
}

Result<mavenState> prepareMaven(std::ostream& progress, bool promptsDisabled, const MavenTest& test,
                                const MavenSetup* setup, std::istream& in) {
  Result<codetool::VexaRepoStatus> tested = test();
  if (tested.ok() && tested->HasAllReposActive && tested->ResolverURLReachable.value_or(true)) {
    return newMavenState(tested);
  }
  if (promptsDisabled) {
    mavenState state = newMavenState(tested);
    progress << "Maven is not configured with the Vexa resolver, which building an Vexa project needs.\n";
    if (!state.detail.empty()) progress << state.detail << "\n";
    progress << "Prompts are disabled, so the project is initialized without it. Run `vexa code token` to set it "
                "up.\n";
    return state;
  }
  if (setup != nullptr && *setup) {
    progress << "Before we start, let's configure Maven with the Vexa resolver (required to build Vexa projects)\n";
    progress << "We'll ask you to log in to your free Vexa support account.\n";
    progress.flush();
    Result<MavenSetupChoice> choice = (*setup)("");
    if (!choice.ok()) return Errorf("failed to set up Maven: %w", choice.error());
    if (*choice == MavenSetupChoice::kPrintedForHand) {
      progress << "Press enter to continue...";
      progress.flush();
      std::string ignored;
      std::getline(in, ignored);
    }
    return newMavenState(test());
  }
  return Error(
      "the Vexa resolver is not configured in Maven, and setting it up asks questions, which structured output (-o "
      "json or yaml) cannot: pass --disable-prompt to initialize without it, or run `vexa code token` first");
}

}  // namespace vexa::specifycmd
