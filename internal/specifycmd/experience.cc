#include "internal/specifycmd/experience.h"

#include <memory>
#include <string>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/result.h"
#include "internal/specifycmd/project.h"

namespace vexa::specifycmd {

namespace {

std::string ruleCount(int n) { return n == 1 ? std::string("1 rule") : Sprintf("%d rules", n); }

std::string checkNote(const experience::Rule& r) {
  if (!r.check) return "read by the stations";
  if (r.check->applies) return "checked by " + r.check->condition;
  return Sprintf("read by the stations; %s does not check it: %s", r.check->condition, r.check->reason);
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

cli::Command sddExperienceCommand() {
  struct Options {
    std::string dir;
    bool json = false;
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
          "read at all is an error.",
      .example = "vexa specify experience\nvexa specify experience --json",
      .args = cli::NoArgs(),
      .run = [opts](cli::Command& c, const cli::Args&) -> Result<void> {
        const std::string root = projectDir(opts->dir);
        VEXA_TRY(auto policy, experience::FindPolicy(root));
        VEXA_TRY(auto standard, experience::Load(root, policy));
        if (opts->json) {
          json::WriteOptions o;
          o.indent = 2;
          o.escape_html = true;
          json::Writer w(o);
          experience::WriteStandard(w, standard);
          VEXA_TRY(auto text, w.Finish());
          c.OutOrStdout() << text << "\n";
          return Ok();
        }
        printExperience(c.OutOrStdout(), c.ErrOrStderr(), standard);
        return Ok();
      },
      .silence_usage = true,
  });
  cmd.Flags().String(&opts->dir, "dir", "", "project directory (default: current)");
  cmd.Flags().Bool(&opts->json, "json", false, "write the merged standard as JSON");
  return cmd;
}

}  // namespace vexa::specifycmd
