// The governance workbench as the companion host and other areas see it: its options and the
// one API value the host builds at start, with a reader-writer lock per project.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/govdoc/value.h"

namespace vexa::httpx {
struct Request;
class ResponseWriter;
}  // namespace vexa::httpx

namespace vexa::companion::policies {

class corpusCache;
struct registryState;

// A registered project as the console receives it.
struct Project {
  std::string ID;
  std::string Name;
  std::string Path;
  bool HasGovernance = false;
  std::string Source;      // "added", "service", "root" or "running"
  std::string Governance;  // "not-started", "in-progress", "signed" or "refused"
};

// Where projects are looked for.
struct Sources {
  std::vector<std::string> Roots;
  std::string Profiles;
  std::string ServiceRegistry;
  std::vector<std::string> Skipped;  // the problems of the latest discovery
};

// The folders under `root` that pass the project test (systems: any folder with the Vexa
// context; otherwise full Vexa projects), in byte order, and whether the walk covered all.
std::pair<std::vector<std::string>, bool> FindProjects(const std::string& root, bool systems);

// ---- the signed chain as other areas see it ----

// One control row as signed.
struct ContractRow {
  std::string RowID, Name, Mechanism, Provenance, Decision;
  std::string Definition;  // canonical JSON of the row's definition; "null" without one
};

struct ProgramException {
  std::string ID, Control, Expires, SignedWith, AcceptedBy;
  std::chrono::system_clock::time_point AcceptedAt{};
};

struct ProgramRecord {
  std::string ID, Name;
  int64_t Number = 0;
  int64_t Cycle = 0;
  std::vector<std::string> NoEvidenceSource;
  std::vector<ProgramException> Exceptions;
};

struct SignedBundle {
  int64_t Version = 0;
  std::string Digest;
  std::chrono::system_clock::time_point CreatedAt{};
  bool Simulated = false;
  std::string SystemID, PreviousSystemID, Origin;
  int64_t Restores = 0;
  int64_t DraftRevision = 0;
  std::string Fingerprint;
  std::optional<ProgramRecord> Program;
  std::string Note;
  std::vector<std::string> SignedBy;
  std::vector<ContractRow> Rows;
  std::vector<std::string> Added, Changed, Removed;
  int64_t Carried = 0;
  std::vector<std::string> Problems;
  bool InForce = false;
  bool Rehearsal = false;

  // Why the bundle is not evidence; empty when it is.
  std::string Refusal() const;
};

// The span in which one bundle was the one in force; a zero Until is still open.
struct Tenure {
  std::chrono::system_clock::time_point From{}, Until{};
  bool Holds(std::chrono::system_clock::time_point t) const;
};

struct InForce {
  int64_t Version = 0;
  std::string Digest, CreatedAt;
  std::vector<std::string> Problems;
};

struct Regulation {
  std::string Title;
  std::vector<std::string> Requirements;
};

std::vector<Tenure> Tenures(const std::vector<SignedBundle>& bundles, std::chrono::system_clock::time_point now);
int InForceAt(const std::vector<Tenure>& tenures, std::chrono::system_clock::time_point t);
Tenure RefusedSpan(const Tenure& tenure, const SignedBundle& bundle);
Result<ProgramRecord> ReadProgramRecord(const std::string& programID, std::string_view bytes);

// A bundle a compliance program asks to be written into a system's chain.
struct ProgramBundle {
  int64_t Version = 0;
  std::string Signer;
  std::string Matrix, Enterprise, Record;  // raw JSON
  std::string CorpusVersion, Program;
  int64_t Cycle = 0;
  std::string Fingerprint;
};

// Why a program bundle was refused before anything was written; found with As<IssueRefusal>.
struct IssueRefusal : ErrorDetail {
  std::string Kind;  // "chain-refused" or "line-moved"
  std::string Msg;
};

// The name of the local user: the account name of the effective user, else the environment's
// USER, else USERNAME (possibly empty).
std::string LocalUser();

// ---- corpus changes for compliance programs ----

// A corpus control as a program cites it. Systems is filled only for new requirements.
struct Requirement {
  std::string ID, Title, Framework, Article, EffectiveFrom;
  std::vector<std::string> Systems;
};

// A system that could not be read for a comparison.
struct SystemProblem {
  std::string System, Problem;
};

// What changed between the corpus version a program's work drew on and the framework corpus.
struct CorpusChange {
  std::string From;
  std::string To;      // empty when no framework corpus is configured
  bool Found = false;  // a pinned copy of From was read from at least one system
  std::vector<Requirement> Amended, Withdrawn, New;  // each sorted by ID
  std::vector<SystemProblem> Problems;               // in the order of the systems given
};

// ---- code changes for compliance programs ----

// A control row bound to a changed part of the code.
struct BoundRow {
  std::string RowID, Name;
};

// One difference between the code the signed contract was decided against and the code now.
struct CodeChange {
  std::string Change;  // "added", "removed" or "changed"
  std::string Kind, Ref, Label;
  std::vector<BoundRow> Rows;
};

struct CodeChanges {
  std::string BOM;  // the short digest of the current code inventory; empty when there is none
  std::vector<CodeChange> Items;
};

struct Options {
  std::string ConsoleHome;          // default: ~/.vexa/local/console
  std::string ProfilesPath;         // default: ~/.vexa/local/canvas/profiles.json
  std::string ServiceRegistryPath;  // default: ~/.vexa/local/mcp-service-registry.json
  // The folders of the systems running now; may be empty (not consulted).
  std::function<std::vector<std::string>()> Running;
  // The write report: project id, label, project-relative paths; may be empty (no report).
  std::function<void(const std::string&, const std::string&, const std::vector<std::string>&)> Wrote;
  std::string BaselineURL;
  std::string CorpusDir;  // empty: no framework corpus
};

class API {
 public:
  explicit API(Options opts);
  ~API();
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  const Options& options() const;

  // The project's reader-writer lock. Locks are made on first use and never removed, so the
  // reference stays valid for the API's lifetime.
  //
  // Lock order: the registry lock before a project's lock, never the reverse; no path holds two
  // project locks, and none takes a project's write lock while it holds that project's read
  // lock (the standard library's shared_mutex would deadlock).
  std::shared_mutex& lockFor(const std::string& id);

  // Runs `fn` under the project's write lock, released on every way out.
  template <typename F>
  auto locked(const std::string& id, F&& fn) {
    std::unique_lock<std::shared_mutex> hold(lockFor(id));
    return fn();
  }

  // The clock, replaceable by tests: now() for times, nowISO() for times written into
  // documents (RFC 3339 in UTC, whole seconds, "Z").
  std::function<std::chrono::system_clock::time_point()> now;
  std::string nowISO() const;

  // The parsed framework corpora, kept for the life of the API.
  corpusCache& corpora() const;
  // The project registry's locks, discovery problems and walk cache.
  registryState& registry() const;

  // ---- the project registry ----
  Result<policies::Sources> Sources();
  Result<void> AddRoot(const std::string& path);
  Result<std::vector<policies::Project>> Projects();
  Result<std::vector<policies::Project>> Systems();
  // The active project: (project, found).
  Result<std::pair<policies::Project, bool>> Active();
  Result<std::pair<policies::Project, bool>> ActiveSystem();
  Result<policies::Project> SetActiveProject(const std::string& id);
  Result<policies::Project> SetActiveSystem(const std::string& id);
  // (project, created)
  Result<std::pair<policies::Project, bool>> AddProject(const std::string& path);
  Result<std::pair<policies::Project, bool>> AddSystem(const std::string& path);
  // A project of the systems view by id; any error counts as not found.
  std::optional<policies::Project> Project(const std::string& id);

  // ---- the HTTP routes under /projects and /policies/ ----
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r);

  // ---- the signed chain ----
  // (bundles in version order, found)
  Result<std::pair<std::vector<SignedBundle>, bool>> Chain(const std::string& key);
  Result<std::optional<policies::InForce>> InForceOf(const policies::Project& p);
  Result<std::pair<std::map<std::string, Regulation>, bool>> Regulations(const std::string& key);
  Result<std::optional<std::map<std::string, govdoc::Value>>> SurveyAnswers(const policies::Project& p);
  // (sorted row ids, found)
  Result<std::pair<std::vector<std::string>, bool>> ControlIDs(const std::string& key);
  // The chain as Chain reads it, unless the context has ended.
  Result<std::pair<std::vector<SignedBundle>, bool>> ChainWithin(const Context& ctx, const std::string& key);
  // What moved in the code since the bundle in force, with the rows bound to each change;
  // (changes, found). Found is false when no project has the id; a project without governance
  // folder, bundle in force or code inventory has no changes.
  Result<std::pair<policies::CodeChanges, bool>> CodeChanges(const Context& ctx, const std::string& key);
  // Writes a program's bundle as the system's next signed bundle.
  Result<policies::InForce> IssueProgramBundle(const std::string& id, const ProgramBundle& b);

  // ---- the framework corpus for compliance programs ----
  // The framework corpus's version as a pin would name it; empty when none is configured.
  Result<std::string> FrameworkVersion();
  // The cited requirements amended or withdrawn since `from`, and the new ones that apply to
  // the systems read. The change is filled as far as it came, also beside an error.
  std::pair<CorpusChange, std::optional<Error>> CompareCorpus(const Context& ctx, const std::string& from,
                                                              const std::vector<std::string>& systems,
                                                              const std::vector<std::string>& ids);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Project recognition, for areas that must tell a system's project folder apart: the folder
// key (the real path, case kept), the nearest folder at or above a path that passes a test,
// and the test of a system's project.
std::string KeyOf(const std::string& p);
std::optional<std::string> EnclosingProject(const std::string& p,
                                            const std::function<bool(const std::string&)>& test);
bool hasVexaContext(const std::string& dir);

}  // namespace vexa::companion::policies
