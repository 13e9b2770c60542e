// How each exit condition is verified, as the page shows it, and which of the project's test
// classes cite it.
#include <re2/re2.h>
#include <sys/stat.h>

#include <cerrno>

#include <map>

#include "internal/base/text.h"
#include "internal/companion/specify/conditions.h"
#include "internal/companion/specify/listing.h"
#include "internal/discovery/model/declared.h"
#include "internal/exitconditions/model.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::specify {
namespace verification_impl {

// The method phrase of each named check.
const std::map<std::string_view, std::string_view>& checkMethods() {
  static const std::map<std::string_view, std::string_view> table = {
      {"git-secrets", "runs a scanner"},
      {"no-build-output", "runs a command"},
      {"git-clean", "runs a command"},
      {"maven-compile", "runs a command"},
      {"maven-test", "runs a command"},
      {"maven-deps", "runs a command"},
      {"content-vale", "runs a command"},
      {"ci-green", "reads the CI result"},
      {"adequacy-reviewed", "reads a review record"},
      {"entity-invariants", "runs a command"},
      {"live-entity", "runs a command"},
      {"live-authz", "probes the running service"},
      {"deps-pinned", "reads project files"},
      {"file-adr", "reads project files"},
      {"spec-schema", "reads project files"},
      {"provenance-declared", "reads project files"},
      {"rule-evidence", "reads project files"},
      {"findings-confirmed", "reads project files"},
      {"spec-cites-findings", "reads project files"},
      {"understanding-settled", "reads project files"},
      {"mocks-approved", "reads project files"},
      {"baseline-recorded", "reads project files"},
      {"model-plan-present", "reads project files"},
      {"findings-probe-ran", "reads project files"},
      {"auditor-coverage", "reads project files"},
      {"story-concepts-visual", "reads project files"},
      {"story-cites-confirmed", "reads project files"},
  };
  return table;
}

// Reads every .java file below `dir` in walk order, joining the texts of files that share a
// name; links and other irregular entries are passed over.
Result<void> readTests(const std::string& dir, std::map<std::string, std::string>& byName) {
  VEXA_TRY(std::vector<FolderEntry> entries, listFolder(dir));
  for (const FolderEntry& e : entries) {
    const std::string path = dir + "/" + e.name;
    if (e.folder) {
      VEXA_CHECK(readTests(path, byName));
    } else if (e.regular && e.name.ends_with(".java")) {
      VEXA_TRY(std::string text, fsutil::ReadFile(path));
      byName[e.name.substr(0, e.name.size() - 5)] += text;
    }
  }
  return Ok();
}

}  // namespace verification_impl

Verification verificationOf(const std::vector<std::string>& citedBy, const exitconditions::EC& ec) {
  if (ec.auditor && !ec.auditor->run.empty()) {
    return {"runs a command", discovery::model::ShowCommand(ec.auditor->run)};
  }
  if (ec.probe == "platform-asserted") return {"guaranteed by the runtime", ec.invariant};
  if (ec.autonomy == exitconditions::kAutonomyAttested || ec.signal == "judge") {
    return {"a model judges and the assistant attests", ec.probe};
  }
  if (!ec.check.empty()) {
    const auto& methods = verification_impl::checkMethods();
    auto it = methods.find(ec.check);
    return {std::string(it == methods.end() ? "runs a command" : it->second), ec.probe};
  }
  if (!citedBy.empty()) return {"tests that cite it", text::Join(citedBy, ", ")};
  if (ec.signal == "browser") return {"drives the UI in a browser", ec.probe};
  if (ec.signal == "telemetry") return {"reads usage records", ec.probe};
  return {"no check defined", ""};
}

Result<std::map<std::string, std::vector<std::string>>> testCitations(
    const std::string& root, const std::vector<std::string>& ids) {
  std::map<std::string, std::vector<std::string>> out;
  std::map<std::string, std::string> byName;  // sorted by class name
  const std::string tests = root + "/src/test/java";
  // A project without tests cites nothing; any other failure of the walk is the answer.
  struct stat st {};
  if (::lstat(tests.c_str(), &st) != 0 && errno == ENOENT) return out;
  VEXA_CHECK(verification_impl::readTests(tests, byName));
  if (byName.empty()) return out;
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  for (const std::string& id : ids) {
    // The id stands whole: not inside a longer name of letters, digits, "_" and "-".
    RE2 cites("(?:^|[^A-Za-z0-9_-])" + RE2::QuoteMeta(id) + "(?:$|[^A-Za-z0-9_-])", o);
    for (const auto& [name, text] : byName) {
      if (RE2::PartialMatch(text, cites)) out[id].push_back(name);
    }
  }
  return out;
}

}  // namespace vexa::companion::specify
