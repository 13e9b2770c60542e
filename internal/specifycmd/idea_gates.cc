// `specify idea gate` and `specify idea mock`: an idea's review gates, which hold a phase of its
// plan until a person approves what they review, and its mocks, the screens it adds, changes or
// removes. An agent declares gates and proposes mocks; only a person at a terminal approves,
// accepts or sends back.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/tabwriter.h"
#include "internal/base/timefmt.h"
#include "internal/command/env.h"
#include "internal/record/gates.h"
#include "internal/record/mocks.h"
#include "internal/specifycmd/idea_shared.h"
#include "internal/specifycmd/ideas.h"
#include "internal/specifycmd/shared.h"

namespace vexa::specifycmd {
namespace idea_gates_impl {

using record::store::Person;

std::string day(record::Time t) { return FormatRFC3339(t).substr(0, 10); }

// `path` made absolute against the working folder; the record then requires it in the project.
Result<std::string> absolute(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return Errorf("%s: %s", path, ec.message());
  return abs.string();
}

std::string gateNote(const record::Gate& g) {
  if (g.approved) return Sprintf("approved by %s on %s", g.approved->by.login, day(g.approved->at));
  return g.reason.value_or("");
}

std::string mockNote(const record::Mock& m) {
  if (m.stale) return "drawn against an older version of the screen: accept it again";
  if (m.state == "sent-back" && m.sentBack) return "sent back: " + m.sentBack->comment;
  if (m.state == "accepted" && m.accepted) return Sprintf("accepted by %s on %s", m.accepted->by.login, day(m.accepted->at));
  return "";
}

Result<void> printTable(std::ostream& out, std::string_view header, const std::vector<std::vector<std::string>>& rows) {
  std::string text;
  TabWriter tw(&text, {.padding = 2});
  VEXA_CHECK(tw.Write(header));
  VEXA_CHECK(tw.Write("\n"));
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) line += (i == 0 ? "" : "\t") + row[i];
    VEXA_CHECK(tw.Write(line + "\n"));
  }
  VEXA_CHECK(tw.Flush());
  out << text;
  return Ok();
}

struct DeclareOptions {
  int64_t phase = 0;
  std::string kind, what, artifact, screen, approver;
};

std::string kindsHelp() {
  std::string kinds;
  for (const std::string& k : record::GateKinds()) kinds += (kinds.empty() ? "" : ", ") + k;
  return "what it reviews: " + kinds + " (required)";
}

cli::Command declareCommand(command::Env* env) {
  auto o = std::make_shared<DeclareOptions>();
  cli::Command cmd = ideaCommand(
      "declare IDEA GATE", "Record a review gate of the idea's plan, waiting on the person or role it names.", 2,
      [env, o](cli::Command& c, const std::string& root, const std::string& id,
               const std::vector<std::string>& rest) -> Result<void> {
        VEXA_TRY(Person who, ideaWho(*env, root));
        record::GateDeclaration d{.gate = rest[0],
                                  .phase = o->phase,
                                  .kind = o->kind,
                                  .what = o->what,
                                  .screen = o->screen,
                                  .approver = o->approver};
        VEXA_TRY(d.artifact, absolute(o->artifact));
        VEXA_TRY(record::Gate g, record::DeclareGate(root, id, ideaNow()(), d, who));
        c.OutOrStdout() << Sprintf("%s holds Phase %d of %s at version %d; it is %s\n", g.id, g.phase, id, g.version,
                                   g.state);
        return Ok();
      });
  cmd.long_help =
      "[Incubating] Record GATE, a row G-<n> of the plan's Review Gates table, for the idea. --phase is the "
      "delivery phase it holds and --kind what it reviews (mock, data-model, storyboard or cutover-plan). A mock "
      "gate names --screen, the screen whose mock a person accepts; any other names --artifact, a file in the "
      "project. Declaring a gate again with the same fields changes nothing; other fields make its next version, "
      "which waits for its own approval.";
  cli::FlagSet& f = cmd.Flags();
  f.Int64(&o->phase, "phase", 0, "the delivery phase the gate holds (required)").Required();
  f.String(&o->kind, "kind", "", kindsHelp()).Required();
  f.String(&o->what, "what", "", "what is reviewed, in a few words (required)").Required();
  f.String(&o->artifact, "artifact", "", "the file reviewed, in the project");
  f.String(&o->screen, "screen", "", "the screen whose mock is reviewed (mock gates)");
  f.String(&o->approver, "approver", "", "the person or role who approves it (required)").Required();
  return cmd;
}

cli::Command gateListCommand() {
  auto json = std::make_shared<bool>(false);
  cli::Command cmd = ideaCommand(
      "list IDEA", "List the idea's review gates with their states.", 1,
      [json](cli::Command& c, const std::string& root, const std::string& id,
             const std::vector<std::string>&) -> Result<void> {
        VEXA_TRY(std::vector<record::Gate> gates, record::ReadGates(root, id));
        std::ostream& out = c.OutOrStdout();
        if (*json) {
          json::Writer w;
          w.BeginArray();
          for (const record::Gate& g : gates) w.Raw(g.JSON());
          w.EndArray();
          VEXA_TRY(std::string text, w.Finish());
          return printIdeaJSON(out, text);
        }
        if (gates.empty()) {
          out << Sprintf("%s has no review gates\n", id);
          return Ok();
        }
        std::vector<std::vector<std::string>> rows;
        for (const record::Gate& g : gates) {
          std::string reviews = g.artifact ? *g.artifact : g.screen ? "the mock of " + *g.screen : "";
          rows.push_back({g.id, Sprintf("%d", g.phase), Sprintf("%d", g.version), reviews, g.approver, g.state,
                          gateNote(g)});
        }
        return printTable(out, "GATE\tPHASE\tVERSION\tREVIEWS\tAPPROVER\tSTATE\tNOTE", rows);
      });
  cmd.Flags().Bool(json.get(), "json", false, "print the gates as JSON");
  return cmd;
}

struct ApproveOptions {
  int64_t version = 0;
  std::string digest, note;
};

cli::Command gateApproveCommand(command::Env* env) {
  auto o = std::make_shared<ApproveOptions>();
  cli::Command cmd = ideaCommand(
      "approve IDEA GATE", "Approve the idea's review gate, so the phase it holds can start.", 2,
      [env, o](cli::Command& c, const std::string& root, const std::string& id,
               const std::vector<std::string>& rest) -> Result<void> {
        if (!approverAtTerminal()()) return Error(kErrApproveAtTerminal);
        VEXA_TRY(Person who, ideaWho(*env, root));
        if (o->version < 1) {
          return Error("--version names the version of the gate approved, as vexa specify idea gate list shows it");
        }
        // Given, even empty, the digest is what the person was shown; else the file as it stands.
        std::optional<std::string> digest;
        if (c.FlagChanged("digest")) digest = o->digest;
        record::GateApprovalInput a{.note = o->note, .by = who, .at = ideaNow()()};
        VEXA_TRY(record::Gate g, record::ApproveGate(root, id, rest[0], o->version, digest, a));
        c.OutOrStdout() << Sprintf("approved version %d of %s for %s; Phase %d can start\n", g.version, g.id, id,
                                   g.phase);
        return Ok();
      });
  cmd.long_help =
      "[Incubating] Approve GATE, recording you and a digest of the file it reviews in its present form. Run it in "
      "an interactive terminal.\n\n--version is the version of the gate you reviewed, as vexa specify idea gate "
      "list shows it, and --digest the file's digest from vexa specify idea gate list --json; the approval is "
      "refused when either has moved since. A mock gate is opened by accepting its mock instead (vexa specify "
      "idea mock accept), except a later version of the gate declared after the mock was accepted, which is "
      "approved here.";
  cli::FlagSet& f = cmd.Flags();
  f.Int64(&o->version, "version", 0, "the version of the gate approved, refused when it is not the latest (required)")
      .Required();
  f.String(&o->digest, "digest", "",
           "the SHA-256 digest of the file approved, refused when the file differs (default: the file as it stands)");
  f.String(&o->note, "note", "", "what you checked, recorded with the approval");
  return cmd;
}

struct ProposeOptions {
  std::string change, file, title, usedBy, about;
};

cli::Command proposeCommand(command::Env* env) {
  auto o = std::make_shared<ProposeOptions>();
  cli::Command cmd = ideaCommand(
      "propose IDEA SCREEN", "Record the next version of the idea's mock of a screen, waiting on a person.", 2,
      [env, o](cli::Command& c, const std::string& root, const std::string& id,
               const std::vector<std::string>& rest) -> Result<void> {
        VEXA_TRY(Person who, ideaWho(*env, root));
        record::MockProposal p{
            .screen = rest[0], .change = o->change, .title = o->title, .usedBy = o->usedBy, .about = o->about};
        VEXA_TRY(p.file, absolute(o->file));
        VEXA_TRY(record::Mock m, record::ProposeMock(root, id, p, who, ideaNow()()));
        c.OutOrStdout() << Sprintf("proposed version %d of the mock of %s for %s; it waits on a person\n", m.version,
                                   m.screen, id);
        return Ok();
      });
  cmd.long_help =
      "[Incubating] Record the next version of the idea's mock of SCREEN, a screen id of lower-case letters, "
      "digits and -. --change says what it does: new adds a screen the project does not have, changes redraws one "
      "it has, removes takes one away. --file is the mock, one self-contained HTML file in the project; a removal "
      "has none. A copy of the file is stored in the idea's record, so the version a person accepts is the one "
      "that ships. A new screen names --title and --used-by; left out, they are the previous version's, else the "
      "project's.";
  cli::FlagSet& f = cmd.Flags();
  f.String(&o->change, "change", "", "new, changes or removes (required)").Required();
  f.String(&o->file, "file", "", "the mock, one HTML file in the project");
  f.String(&o->title, "title", "", "the screen's name");
  f.String(&o->usedBy, "used-by", "", "who uses the screen");
  f.String(&o->about, "about", "", "what the mock is, in a sentence");
  return cmd;
}

cli::Command mockListCommand() {
  auto json = std::make_shared<bool>(false);
  cli::Command cmd = ideaCommand(
      "list IDEA", "List the idea's mocks, each at its latest version, with its state.", 1,
      [json](cli::Command& c, const std::string& root, const std::string& id,
             const std::vector<std::string>&) -> Result<void> {
        VEXA_TRY(std::vector<record::Mock> mocks, record::ReadMocks(root, id));
        std::ostream& out = c.OutOrStdout();
        if (*json) {
          json::Writer w;
          w.BeginArray();
          for (const record::Mock& m : mocks) m.Write(w, true);
          w.EndArray();
          VEXA_TRY(std::string text, w.Finish());
          return printIdeaJSON(out, text);
        }
        if (mocks.empty()) {
          out << Sprintf("%s has no mocks\n", id);
          return Ok();
        }
        std::vector<std::vector<std::string>> rows;
        for (const record::Mock& m : mocks) {
          rows.push_back({m.screen, m.change, Sprintf("%d", m.version), m.state, mockNote(m)});
        }
        return printTable(out, "SCREEN\tCHANGE\tVERSION\tSTATE\tNOTE", rows);
      });
  cmd.Flags().Bool(json.get(), "json", false, "print the mocks as JSON, each with its versions");
  return cmd;
}

// accept and send-back: a person's decision on the latest version of a mock.
cli::Command decideCommand(command::Env* env, bool accept) {
  auto version = std::make_shared<int64_t>(0);
  auto comment = std::make_shared<std::string>();
  cli::Command cmd = ideaCommand(
      accept ? "accept IDEA SCREEN" : "send-back IDEA SCREEN",
      accept ? "Accept the idea's mock of a screen; it replaces the project's screen when the idea ships."
             : "Send the idea's mock of a screen back to Discover with a comment; its other mocks go on.",
      2,
      [env, accept, version, comment](cli::Command& c, const std::string& root, const std::string& id,
                                      const std::vector<std::string>& rest) -> Result<void> {
        if (!approverAtTerminal()()) return Error(kErrDecideAtTerminal);
        VEXA_TRY(Person who, ideaWho(*env, root));
        const std::string& screen = rest[0];
        if (accept) {
          VEXA_TRY(record::Mock m, record::AcceptMock(root, id, screen, *version, who, ideaNow()()));
          c.OutOrStdout() << Sprintf("accepted version %d of the mock of %s for %s\n", m.version, screen, id);
        } else {
          VEXA_TRY(record::Mock m, record::SendBackMock(root, id, screen, *version, *comment, who, ideaNow()()));
          c.OutOrStdout() << Sprintf("sent back version %d of the mock of %s for %s\n", m.version, screen, id);
        }
        return Ok();
      });
  cli::FlagSet& f = cmd.Flags();
  f.Int64(version.get(), "version", 0,
          accept ? "the version accepted, refused when it is not the latest (default: the latest)"
                 : "the version sent back, refused when it is not the latest (default: the latest)");
  if (!accept) f.String(comment.get(), "comment", "", "what to change (required)").Required();
  return cmd;
}

}  // namespace idea_gates_impl

cli::Command ideaGateCommand(command::Env& env) {
  cli::Command group({
      .use = "gate",
      .short_help =
          "Declare, list and approve an idea's review gates: what a person approves before a phase of its plan "
          "starts.",
      .long_help =
          "[Incubating] A review gate holds a delivery phase of an idea's plan until a person approves what it "
          "reviews: a data model, a storyboard or a cutover plan, a file in the project, or a screen's mock, which "
          "its acceptance opens. Until then the gate is a wait at Implement on the person or role it names. An "
          "approval records a digest of the file; once the file changes, the gate waits again.",
  });
  group.keep_children_order = true;
  group.AddCommand(idea_gates_impl::declareCommand(&env));
  group.AddCommand(idea_gates_impl::gateListCommand());
  group.AddCommand(idea_gates_impl::gateApproveCommand(&env));
  return group;
}

cli::Command ideaMockCommand(command::Env& env) {
  cli::Command group({
      .use = "mock",
      .short_help = "Propose, list, accept and send back an idea's mocks: the screens it adds, changes or removes.",
      .long_help =
          "[Incubating] An idea's mocks are the screens it adds, changes or removes. Discover proposes each one; a "
          "person accepts it or sends it back with a comment, one mock at a time. A mock is one self-contained "
          "HTML file. When the idea ships, its accepted mocks replace the project's screens in .vexa/screens/.",
  });
  group.keep_children_order = true;
  group.AddCommand(idea_gates_impl::proposeCommand(&env));
  group.AddCommand(idea_gates_impl::mockListCommand());
  group.AddCommand(idea_gates_impl::decideCommand(&env, true));
  group.AddCommand(idea_gates_impl::decideCommand(&env, false));
  return group;
}

}  // namespace vexa::specifycmd
