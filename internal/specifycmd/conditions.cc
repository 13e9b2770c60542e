#include "internal/specifycmd/conditions.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/discovery/model/declared.h"
#include "internal/exitconditions/generated.h"
#include "internal/exitconditions/model.h"
#include "internal/exitconditions/state.h"
#include "internal/record/store/lock.h"
#include "internal/specifycmd/project.h"
#include "internal/specifycmd/shared.h"
#include "internal/yaml/decode.h"
#include "internal/yaml/parse.h"
#include "internal/yaml/yaml_json.h"

namespace vexa::specifycmd {
namespace conditions_impl {

using exitconditions::EC;

// One decode attempt: the conditions it found, or why the text is not of its form.
using Attempt = Result<std::vector<EC>>;

// The YAML and JSON layers may throw on input they were not made for: what they throw becomes
// the error of the attempt or of the command.
template <typename T>
Result<T> caught(const std::function<Result<T>()>& run) {
  try {
    return run();
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

// The list under `conditions` of a mapping document, as a file of conditions holds it.
Attempt fromFile(const yaml::Node& doc, std::string_view form) {
  if (!doc || doc.IsNull()) return std::vector<EC>{};
  yaml::Node m = doc.Resolve();
  if (!m.IsMapping()) {
    return yaml::UnmarshalErrors({Sprintf("line %d: cannot unmarshal %s into %s", m.line(), m.Tag(), form)});
  }
  return exitconditions::ReadECList(m.Get("conditions"));
}

Attempt fromList(const yaml::Node& doc) {
  if (!doc || doc.IsNull() || !doc.Resolve().IsSequence()) return std::vector<EC>{};
  return exitconditions::ReadECList(doc);
}

Result<yaml::Node> jsonDocument(const std::string& text) {
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return Error("not JSON");
  return yaml::FromJson(parsed);
}

struct ConditionsFlags {
  std::string dir;
  std::string file = "-";
  std::string consentFor;
  bool json = false;
};

std::optional<exitconditions::Consent> consentOf(const std::string& system) {
  if (system.empty()) return std::nullopt;
  return exitconditions::Consent{system, FormatRFC3339(std::chrono::floor<std::chrono::seconds>(ideaNow()()))};
}

// The derived conditions' writers hold the lock the other writers of the state take.
Result<void> locked(const std::string& root, const std::function<Result<void>()>& change) {
  return record::store::WithConditionsLock(root, change);
}

Result<void> author(cli::Command& c, const ConditionsFlags& f) {
  const std::string root = projectDir(f.dir);
  VEXA_TRY(std::vector<EC> conditions, readConditions(f.file, c.InOrStdin()));
  std::optional<exitconditions::Consent> consent = consentOf(f.consentFor);
  VEXA_CHECK(locked(root, [&] { return exitconditions::AuthorConditions(root, conditions, consent); }));
  std::ostream& out = c.OutOrStdout();
  out << Sprintf("wrote %d condition(s) into the project", conditions.size()) << "\n";
  if (consent) {
    out << Sprintf("their auditors are approved to run, on the consent recorded for %q", consent->system) << "\n";
    return Ok();
  }
  size_t withAuditor = 0;
  for (const EC& ec : conditions) {
    if (ec.auditor) ++withAuditor;
  }
  if (withAuditor > 0) {
    out << Sprintf("%d of them declare an auditor that will not run until its command is approved", withAuditor)
        << "\n";
  }
  return Ok();
}

Result<void> listJSON(std::ostream& out, const std::vector<EC>& derived, const std::string& root) {
  auto state = exitconditions::LoadState(root);
  json::Writer w(json::Pretty());
  w.BeginObject().Key("conditions");
  if (derived.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const EC& ec : derived) exitconditions::WriteECJSON(w, ec);
    w.EndArray();
  }
  if (state.ok() && state->generatedConsent) {
    w.Key("consent").BeginObject();
    w.Key("system").String(state->generatedConsent->system);
    w.Key("at").String(state->generatedConsent->at);
    w.EndObject();
  }
  w.EndObject();
  VEXA_TRY(std::string text, w.Finish());
  out << text << "\n";
  return Ok();
}

Result<void> list(cli::Command& c, const ConditionsFlags& f) {
  const std::string root = projectDir(f.dir);
  VEXA_TRY(std::vector<EC> derived, exitconditions::GeneratedConditions(root));
  std::ostream& out = c.OutOrStdout();
  if (f.json) return listJSON(out, derived, root);
  if (derived.empty()) {
    out << "no derived conditions in this project\n";
    return Ok();
  }
  // A state that cannot be read knows no approvals and no consent.
  auto state = exitconditions::LoadState(root);
  for (const EC& ec : derived) {
    out << Sprintf("  %-28s %s", ec.id, ec.invariant) << "\n";
    if (!ec.auditor) continue;
    const std::vector<std::string>& run = ec.auditor->run;
    Result<void> approvable = exitconditions::CheckCommand(run);
    if (!approvable.ok()) {
      out << Sprintf("  %-28s %s", "",
                     approvable.error().message() + "; change its command so every argument keeps to that rule")
          << "\n";
    } else if (!run.empty() && !(state.ok() && state->AuditorApprovedByID(ec.id, run))) {
      out << Sprintf("  %-28s waiting for approval to run: %s", "", discovery::model::ShowCommand(run)) << "\n";
    }
  }
  out << "\n" << Sprintf("%d derived condition(s)", derived.size()) << "\n";
  if (state.ok() && state->generatedConsent) {
    out << Sprintf("their auditors run on the consent recorded for %q at %s", state->generatedConsent->system,
                   state->generatedConsent->at)
        << "\n";
  }
  return Ok();
}

Result<void> graduate(cli::Command& c, const ConditionsFlags& f) {
  const std::string root = projectDir(f.dir);
  VEXA_TRY(std::vector<EC> read, readConditions(f.file, c.InOrStdin()));
  std::map<std::string, EC> byID;
  std::vector<std::string> order;  // each id once, where the file first names it
  for (const EC& ec : read) {
    if (ec.id.empty()) return Error(exitconditions::kErrNoID);
    if (byID.find(ec.id) == byID.end()) order.push_back(ec.id);
    byID[ec.id] = ec;
  }
  std::optional<exitconditions::Consent> consent = consentOf(f.consentFor);
  std::set<std::string> matched;
  exitconditions::Graduation g;
  VEXA_CHECK(locked(root, [&]() -> Result<void> {
    auto done = exitconditions::Graduate(
        root,
        [&](const EC& old) -> std::pair<EC, bool> {
          auto it = byID.find(old.id);
          if (it == byID.end()) return {old, false};
          matched.insert(old.id);
          return {it->second, true};
        },
        consent);
    if (!done.ok()) return done.error();
    g = std::move(*done);
    return Ok();
  }));
  std::ostream& out = c.OutOrStdout();
  out << Sprintf("%d condition(s) graduated", g.kept.size()) << "\n";
  for (const std::string& id : g.retired)
    out << Sprintf("  retired %s — it had no replacement in the set given", id) << "\n";
  std::vector<std::string> unmatched;
  for (const std::string& id : order) {
    if (matched.count(id) == 0) unmatched.push_back(id);
  }
  if (!unmatched.empty()) {
    out << "\n"
        << Sprintf("%d id(s) in the file matched no derived condition: %s", unmatched.size(),
                   text::Join(unmatched, ", "))
        << "\n";
  }
  return Ok();
}

}  // namespace conditions_impl

Result<std::vector<exitconditions::EC>> readConditions(const std::string& file, std::istream& in) {
  using conditions_impl::Attempt;
  const bool standardInput = file.empty() || file == "-";
  const std::string source = standardInput ? "standard input" : file;
  std::string text;
  if (standardInput) {
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return Error("failed to read standard input");
    text = buf.str();
  } else {
    std::ifstream f(file, std::ios::binary);
    if (!f) return Errorf("open %s: %s", file, std::strerror(errno));
    std::ostringstream buf;
    buf << f.rdbuf();
    if (f.bad()) return Errorf("read %s: %s", file, std::strerror(errno));
    text = buf.str();
  }
  if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return Error("no conditions were given");

  std::optional<yaml::Node> yamlDoc;
  Attempt first = conditions_impl::caught<std::vector<conditions_impl::EC>>([&]() -> Attempt {
    VEXA_TRY(yaml::Node doc, yaml::Parse(text));
    yamlDoc = doc;
    return conditions_impl::fromFile(doc, "specifycmd.conditionsFile");
  });
  if (first.ok() && !first->empty()) return first;
  const std::function<Attempt()> rest[] = {
      [&]() -> Attempt {
        return yamlDoc ? conditions_impl::fromList(*yamlDoc) : Attempt(std::vector<conditions_impl::EC>{});
      },
      [&]() -> Attempt {
        VEXA_TRY(yaml::Node doc, conditions_impl::jsonDocument(text));
        return conditions_impl::fromFile(doc, "specifycmd.conditionsFile");
      },
      [&]() -> Attempt {
        VEXA_TRY(yaml::Node doc, conditions_impl::jsonDocument(text));
        return conditions_impl::fromList(doc);
      },
  };
  for (const auto& attempt : rest) {
    Attempt got = conditions_impl::caught<std::vector<conditions_impl::EC>>(attempt);
    if (got.ok() && !got->empty()) return got;
  }
  if (!first.ok()) return Errorf("%s: %w", source, first.error());
  return Errorf("could not read any conditions from %s", source);
}

Result<void> changeConditions(const std::string& root,
                              const std::function<Result<void>(exitconditions::ProjectState&)>& change) {
  return ecMutate(root, change);
}

cli::Command sddConditionsCommand() {
  cli::Command group({
      .use = "conditions",
      .short_help =
          "[Incubating] Write, list, and graduate the conditions a tool derived; add, change, remove and approve the "
          "project's own.",
      .long_help =
          "[Incubating] A tool such as /vexa:discover derives exit conditions from a system it studied and writes "
          "them into the project. They stay apart from the ones a person wrote, so that graduating them at the end "
          "of a modernisation cannot reach a condition somebody authored by hand.",
  });
  group.keep_children_order = true;

  auto af = std::make_shared<conditions_impl::ConditionsFlags>();
  cli::Command author({
      .use = "author",
      .short_help = "Write derived conditions into the project.",
      .long_help =
          "Write conditions into the project's generated set. A condition whose id is already there is replaced, "
          "so re-running discovery updates its own work rather than accumulating duplicates.\n\nAn auditor a tool "
          "wrote does not run until its exact command is approved. --consent-for approves the commands as they are "
          "written, naming the system being ported; give it only when the user accepted the run at its outset, "
          "since it is the consent that lets an unattended run proceed without stopping at each condition.",
      .example = "  vexa specify conditions author --file conditions.yaml\n"
                 "  vexa specify conditions author --file conditions.yaml --consent-for legacy-billing",
      .args = cli::ArbitraryArgs(),
      .run = [af](cli::Command& c, const cli::Args&) -> Result<void> {
        return conditions_impl::caught<void>([&] { return conditions_impl::author(c, *af); });
      },
      .silence_usage = true,
  });
  author.Flags().String(&af->dir, "dir", "", "project directory (default: current)");
  author.Flags().String(&af->file, "file", "-", "a YAML or JSON file of conditions, or - for standard input");
  author.Flags().String(&af->consentFor, "consent-for", "",
                        "approve the auditors as written, naming the system this run is porting");

  auto lf = std::make_shared<conditions_impl::ConditionsFlags>();
  cli::Command list({
      .use = "list",
      .short_help = "Show the conditions a tool derived for this project.",
      .args = cli::ArbitraryArgs(),
      .run = [lf](cli::Command& c, const cli::Args&) -> Result<void> { return conditions_impl::list(c, *lf); },
      .silence_usage = true,
  });
  list.Flags().String(&lf->dir, "dir", "", "project directory (default: current)");
  list.Flags().Bool(&lf->json, "json", false, "write the set as JSON, for a tool to rewrite");

  auto gf = std::make_shared<conditions_impl::ConditionsFlags>();
  cli::Command graduate({
      .use = "graduate",
      .short_help = "Replace the derived conditions with ones that no longer need the original.",
      .long_help =
          "Replace the project's derived conditions with the set given. This runs at the end of a port: each "
          "parity auditor compared the rebuild against the system being ported, and so already captured what that "
          "system answered; graduating points it at that captured value, so the condition survives that system "
          "being switched off.\n\nA condition present before and absent from the new set is retired and its id "
          "reported, because a check that disappears with no account of itself is worse than one that was never "
          "written.\n\nGraduation replaces each auditor's command, so the approval recorded against the old "
          "command no longer applies: --consent-for approves the new commands as written; without it each waits "
          "for its own approval. The consent given when the conditions were first written does not carry over.",
      .example = "  vexa specify conditions graduate --file graduated.yaml",
      .args = cli::ArbitraryArgs(),
      .run = [gf](cli::Command& c, const cli::Args&) -> Result<void> {
        return conditions_impl::caught<void>([&] { return conditions_impl::graduate(c, *gf); });
      },
      .silence_usage = true,
  });
  graduate.Flags().String(&gf->dir, "dir", "", "project directory (default: current)");
  graduate.Flags().String(&gf->file, "file", "-",
                          "a YAML or JSON file of the graduated conditions, or - for standard input");
  graduate.Flags().String(&gf->consentFor, "consent-for", "",
                          "approve the rewritten auditors as written, naming the system this run is porting");

  group.AddCommand(std::move(author));
  group.AddCommand(std::move(list));
  group.AddCommand(std::move(graduate));
  group.AddCommand(conditionsAddCommand());
  group.AddCommand(conditionsEditCommand());
  group.AddCommand(conditionsRemoveCommand());
  group.AddCommand(conditionsApproveCommand());
  return group;
}

}  // namespace vexa::specifycmd
