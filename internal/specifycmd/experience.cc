#include "internal/specifycmd/experience.h"

#include <memory>
#include <string>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/result.h"
#include "internal/base/text.h"
#include "internal/companion/specify/idea_sources.h"
#include "internal/record/derive.h"
#include "internal/specifycmd/project.h"
#include "internal/specifycmd/shared.h"

namespace vexa::specifycmd {

namespace {

std::string ruleCount(int n) { return n == 1 ? std::string("1 rule") : Sprintf("%d rules", n); }

std::string checkNote(const experience::Rule& r) {
  if (!r.check) return "read by the stations";
  if (r.check->applies) return "checked by " + r.check->condition;
  return Sprintf("read by the stations; %s does not check it: %s", r.check->condition, r.check->reason);
}

// Indented by two spaces, with the characters of HTML escaped, as every form of the command
// writes its JSON.
template <typename Write>
Result<void> writeJSON(std::ostream& out, const Write& write) {
  json::WriteOptions o;
  o.indent = 2;
  o.escape_html = true;
  json::Writer w(o);
  write(w);
  VEXA_TRY(auto text, w.Finish());
  out << text << "\n";
  return Ok();
}

}  // namespace

void printExperience(std::ostream& out, std::ostream& err, const experience::Standard& s) {
  std::string company;
  if (!s.company.policy) {
    company = "no governance policy";
  } else {
    company = s.company.source ? *s.company.source : *s.company.policy;
    if (!s.company.standard) company += ", which sets no experience standard";
  }
  out << Sprintf("Company: %s (%s)\n", ruleCount(s.company.rules), company);
  out << Sprintf("Project: %s (%s)\n", ruleCount(s.project.rules), s.project.file);
  out << Sprintf("Checked: %d of %s by an exit condition; %d read by the stations only\n", s.checked.checked,
                 ruleCount(s.checked.total), s.checked.read_only);
  for (const auto& p : s.parts) {
    if (p.rules.empty()) continue;
    out << "\n" << p.name << "\n";
    for (const auto& r : p.rules) out << Sprintf("  %-14s %-8s %s (%s)\n", r.id, r.set_by, r.text, checkNote(r));
  }
  for (const auto& pr : s.problems) err << Sprintf("skipped: %s %s: %s\n", pr.source, pr.at, pr.message);
}

Result<void> printIdeaExperience(cli::Command& cmd, const std::string& root, const std::string& id, bool asJSON,
                                 const experience::Policy& policy) {
  VEXA_TRY(record::Sources sources, companion::specify::IdeaSources(root));
  VEXA_TRY(record::Derived idea, record::Find(root, nullptr, ideaNow()(), id, sources));
  std::optional<std::string_view> stored;
  if (idea.idea && !idea.idea->experienceJSON.empty()) stored = idea.idea->experienceJSON;
  VEXA_TRY(experience::IdeaStandard s,
           experience::ForIdea(root, policy.path, policy.url, policy.fetched_at, stored));
  if (asJSON) return writeJSON(cmd.OutOrStdout(), [&](json::Writer& w) { experience::WriteIdeaStandard(w, s); });

  std::ostream& out = cmd.OutOrStdout();
  for (const auto& pr : s.problems) cmd.ErrOrStderr() << Sprintf("skipped: %s %s: %s\n", pr.source, pr.at, pr.message);
  if (s.chosen && s.screens == "none") {
    out << Sprintf("Idea %s has no screens, so it skips the experience work\n", id);
    return Ok();
  }
  if (s.chosen) {
    out << Sprintf("Idea %s has screens and %s of its own\n", id, ruleCount(static_cast<int>(s.rules.size())));
  } else {
    out << Sprintf("Idea %s made no experience choice, so it reads as an idea with screens\n", id);
  }
  if (s.derive) {
    out << Sprintf("Derives a standard from the %s at %s: at most %d screens; studies %s\n", s.derive->source,
                   s.derive->at, s.derive->limit, text::Join(s.derive->study, ", "));
  }
  out << "\n";
  if (s.standard) printExperience(out, cmd.ErrOrStderr(), *s.standard);
  return Ok();
}

cli::Command sddExperienceCommand() {
  struct Options {
    std::string dir;
    bool json = false;
    std::string idea;
  };
  auto opts = std::make_shared<Options>();
  cli::Command cmd({
      .use = "experience",
      .short_help = "[Incubating] Show the experience standard: the company's rules and the project's own.",
      .long_help =
          "Shows the experience standard that the project's screens follow: the rules for how they look, read "
          "and behave, the brand tokens and the reference screens.\nThe company's standard is the experience "
          "section of its governance policy, which the project only reads. The project's own "
          ".vexa/experience.yaml adds to it and cannot loosen it: a project rule with a company rule's id, and "
          "the project's entries for a group of tokens the company sets, are skipped and reported.\nAn entry "
          "that cannot be read is skipped and reported, and the rest is shown; a policy or file that cannot be "
          "read at all is an error.\nWith --idea it shows the standard that applies to that idea: the idea's own "
          "rules added to the company's and the project's, what the idea started with on Start's Experience "
          "screen, whether it has screens, and any request to derive a standard from another app. An idea with "
          "no screens has no standard.",
      .example = "vexa specify experience\nvexa specify experience --json\n"
                 "vexa specify experience --idea loan-notices --json",
      .args = cli::NoArgs(),
      .run = [opts](cli::Command& c, const cli::Args&) -> Result<void> {
        const std::string root = projectDir(opts->dir);
        VEXA_TRY(auto policy, experience::FindPolicy(root));
        if (!opts->idea.empty()) return printIdeaExperience(c, root, opts->idea, opts->json, policy);
        VEXA_TRY(auto standard, experience::Load(root, policy));
        if (opts->json) {
          return writeJSON(c.OutOrStdout(), [&](json::Writer& w) { experience::WriteStandard(w, standard); });
        }
        printExperience(c.OutOrStdout(), c.ErrOrStderr(), standard);
        return Ok();
      },
      .silence_usage = true,
  });
  cmd.Flags().String(&opts->dir, "dir", "", "project directory (default: current)");
  cmd.Flags().Bool(&opts->json, "json", false, "write the merged standard as JSON");
  cmd.Flags().String(&opts->idea, "idea", "", "show the standard that applies to this idea, and what it started with");
  return cmd;
}

}  // namespace vexa::specifycmd
