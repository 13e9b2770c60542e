// The built-in auditors that look at a project as a repository and a build, the harness, coverage
// and adequacy auditors built from its conditions and the company policy, command auditors run
// through the extension contract, and the small process routines they share.
//
// Every evaluation answers a status and one line of detail and never fails: what goes wrong
// inside one is a RED or OPEN answer with a fixed text. Outside programs run from an argument
// vector (never a shell) as process groups that end with the context they run under; what they
// print is kept up to 16 MiB.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/exitconditions/auditors.h"
#include "internal/exitconditions/model.h"
#include "internal/exitconditions/resolved.h"

namespace vexa::extension {
struct Request;
}

namespace vexa::exitconditions {

// ---- Process routines ----------------------------------------------------------------------

// How much output of one child is kept.
inline constexpr size_t kOutputCap = size_t{16} << 20;

// What a run of an outside program gave: its standard output and error together (at most
// kOutputCap bytes of it), the number of line feeds in all it printed, the exit code (-1 when a
// signal ended it) and, when it could not be started or waited for, why.
struct RunOutput {
  std::string output;
  size_t lineFeeds = 0;
  bool cut = false;  // the output was cut at kOutputCap
  int code = 0;
  std::optional<Error> err;
};

// Runs `args` (program first) in `folder`/`subfolder` with no input. An empty list gives code 1
// and "no command"; a start failure code 1 and its text as the output.
RunOutput runCommand(const Context& ctx, const std::string& folder, const std::string& subfolder,
                     const std::vector<std::string>& args);
// Runs mvn (found on PATH, never a wrapper script) with `args` in `folder`.
RunOutput runMaven(const Context& ctx, const std::string& folder,
                   const std::vector<std::string>& args);

// The first line of `output` that contains "error" in any letter case, trimmed; else `fallback`.
std::string firstErrorLine(std::string_view output, std::string_view fallback);
// The first line holding "[ERROR]" (exact case), trimmed; else "maven build failed".
std::string mavenErr(std::string_view output);

// Whether PATH names an executable program of this name (never through "." or an empty entry).
bool onPath(const std::string& program);
// Whether a zero-exit `git remote` in the folder printed a remote.
bool hasGitRemote(const Context& ctx, const std::string& folder);
// Whether the local environment's daemon runs: its daemon.pid names a running process.
bool localServiceRunning();
// Whether what `requirement` names is at hand for the folder.
bool requirementMet(const Context& ctx, const std::string& folder, const Requirement& requirement);
// "needs <requirement> — install it, or run this check where it is available".
std::string unmetText(const Requirement& requirement);

// ---- Repository and toolchain auditors -------------------------------------------------------

AuditAnswer auditGitClean(const Context& ctx, const std::string& root);
AuditAnswer auditGitSecrets(const Context& ctx, const std::string& root);
AuditAnswer auditADR(const std::string& root);
AuditAnswer auditCIGreen(const Context& ctx, const std::string& root);
AuditAnswer auditMavenCompile(const Context& ctx, const std::string& root);
AuditAnswer auditMavenTest(const Context& ctx, const std::string& root);
AuditAnswer auditMavenDeps(const Context& ctx, const std::string& root);
AuditAnswer auditEntityInvariants(const Context& ctx, const std::string& root);
AuditAnswer auditContentVale(const Context& ctx, const std::string& root);
AuditAnswer auditNoBuildOutput(const Context& ctx, const std::string& root);
AuditAnswer auditDepsPinned(const std::string& root);

// Decision records in a folder (direct entries only) and whether a text holds a decision.
int countDecisionRecords(const std::string& folder);
bool hasDecision(std::string_view text);
// Paths below src/test/java of the invariant test classes, in byte order.
std::vector<std::string> findInvariantTests(const std::string& root);

// One part of the project that needs coverage.
struct Surface {
  std::string Module;  // folder below the project ("" for itself), or a policy name
  std::string Marker;  // the build-marker file's name; empty for harness and doc surfaces
  std::string Kind;    // "maven", "node", ...; "harness" or "doc"
  std::string Class;   // "code", "harness" or "doc"
  bool operator==(const Surface&) const = default;
};

// The code modules of the project by their build-marker files, in walk order.
std::vector<Surface> DetectSurfaces(const std::string& root);

// ---- Catalogue ---------------------------------------------------------------------------------

// A new table of the built-in auditors this library evaluates itself. The program's start
// registers them (InstallBuiltinAuditors); resolution starts from the registered table.
AuditorTable builtinAuditors();

// ---- Command auditors -------------------------------------------------------------------------

// The request a command auditor reads for a condition.
extension::Request AuditorRequest(const std::string& folder, const std::string& id,
                                  const std::string& invariant, const std::string& pass,
                                  const AuditorSpec& spec);
// What a command auditor's run says: `failed` is the run's failure flag, the texts what it
// wrote, `runErr` the run's error.
AuditAnswer ReadAuditorAnswer(bool failed, std::string_view stdoutText,
                              std::string_view stderrText, const std::optional<Error>& runErr);
// The auditor that runs the command of `spec` for the condition `id` (resolution puts it for
// an approved or company command).
Auditor Compile(const AuditorSpec& spec, const std::string& id, const std::string& invariant,
                const std::string& pass);
// What is recorded instead of running a command auditor whose module leads out of the project
// `root`; nothing when the module is inside it.
std::optional<AuditAnswer> ModuleRefusal(const std::string& root, const AuditorSpec& spec);
// Runs the command auditor of `spec` for one condition on the project `root`.
AuditAnswer runCommandAuditor(const Context& ctx, const std::string& root, const std::string& id,
                              const std::string& invariant, const std::string& pass,
                              const AuditorSpec& spec);

// ---- Harness lock, coverage and adequacy -------------------------------------------------------

inline constexpr std::string_view kMetaCoverageID = "PROC-AUDITOR-COVERAGE";
inline constexpr std::string_view kMetaAdequacyID = "PROC-ADEQUACY-REVIEWED";
// The one marker of a harness that does not enforce its checks.
inline constexpr std::string_view kNonEnforcingMarker = "continue-on-error: true";

struct HarnessAsset {
  std::string path;
  std::string sig;
};

// .vexa/harnesses.lock
struct HarnessLock {
  int64_t policyVersion = 0;
  std::map<std::string, HarnessAsset> assets;
};

// A missing lock reads as none without error.
Result<std::optional<HarnessLock>> ReadHarnessLock(const std::string& root);

AuditAnswer harnessCheck(const std::string& root, const std::string& name, int64_t policyVersion,
                         const std::vector<std::string>& markers);

// The documentation text: every .md, .txt and .adoc file under docs/, each followed by a line
// feed, in walk order.
std::string readDocsText(const std::string& root);

std::vector<Surface> CollectSurfaces(const std::string& root,
                                     const std::vector<std::string>& required,
                                     const std::vector<std::string>& documentable);
std::string gapLabel(const Surface& s);

// The 24 check names of the built-in catalogue with the requirement of each, in catalogue order.
const std::vector<std::pair<std::string_view, std::string_view>>& builtinCatalogue();
// Whether a check name is one of the built-in catalogue's.
bool isBuiltinCheck(std::string_view check);

std::set<std::string> harnessCoveredSet(const std::vector<ResolvedCondition>& conditions,
                                        const std::vector<std::string>& attestationKeys);
std::set<std::string> coveredModules(const std::vector<ResolvedCondition>& conditions);

AuditAnswer coverageCheck(const std::string& root, const std::vector<std::string>& required,
                          const std::vector<std::string>& documentable,
                          const std::vector<ResolvedCondition>& conditions,
                          const std::set<std::string>& waived,
                          const std::set<std::string>& harnessCovered);

std::vector<std::string> activeAuditedIDs(const std::vector<ResolvedCondition>& conditions);
// The compact JSON by which a command enters the signature; empty when its params cannot be
// encoded.
std::string signatureAuditorText(const AuditorSpec& spec);
std::string StateSignature(const std::vector<ResolvedCondition>& conditions);

// .vexa/adequacy/review.json
struct ReviewArtifact {
  std::string signature;
  std::vector<std::string> covered;
  std::string reviewedAt;
};
std::optional<ReviewArtifact> readReviewArtifact(const std::string& root);
AuditAnswer adequacyCheck(const std::string& root, const std::vector<ResolvedCondition>& conditions);
// Records a review of the conditions' current checks. Refuses a .vexa or .vexa/adequacy that is
// a symbolic link.
Result<void> WriteReviewArtifact(const std::string& root,
                                 const std::vector<ResolvedCondition>& conditions,
                                 const std::string& reviewedAt);

}  // namespace vexa::exitconditions
