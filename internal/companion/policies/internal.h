// The workbench's own operations, shared by its files and by the corpus, baseline and drift
// code that works on the same API. Not for other areas: they use policies.h.
#pragma once

#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/bom/bom.h"
#include "internal/companion/baseline/baseline.h"
#include "internal/companion/policies/policies.h"
#include "internal/govdoc/value.h"
#include "internal/govdoc/yaml.h"

namespace vexa::httpx {
struct Request;
}

namespace vexa::companion::policies {

// ---- errors that carry their own answer ----

// The further members of an error's answer (after "error").
struct HttpExtra : ErrorDetail {
  govdoc::Map extra;
};
// A status error (found by jsonhttp::StatusOf) with further answer members.
Error httpError(int status, std::string msg, const govdoc::Map& extra = govdoc::Map::Null());
// The extra members of the nearest httpError in the chain (a null Map when none).
govdoc::Map httpExtraOf(const Error& err);

// An error met after project files were written: the message is the cause's, and the cause
// (with its status) stays findable, so the write report still names the touched files.
inline constexpr ErrorId kErrAfterWriting{"failed after writing"};
Error afterWriting(const Error& cause);

// ---- request bodies and revisions ----

inline constexpr size_t kMaxBody = 16 << 20;
// The body as an ordered JSON object; blank is an empty object.
Result<govdoc::Map> readBody(const httpx::Request& req);
Result<govdoc::Map> objectField(const govdoc::Map& body, const std::string& name);
// A non-negative whole number, as a number or as a text of digits.
Result<int64_t> baseRevisionOf(const govdoc::Value& v);
Result<void> expectRevision(const std::string& document, int64_t current, int64_t base);

// ---- files ----

bool isRealDir(const std::string& path);
bool isRealFile(const std::string& path);
// Whether anything (a file, a folder, a link, even a dangling one) is at the path.
bool existsAt(const std::string& path);
Result<std::string> frameworkDir(const API& api);
// Renders `value` over the file's current text (comments and layout kept) and replaces the
// file atomically.
Result<void> writeYAML(const std::string& path, const govdoc::Map& value, std::string_view current);

// ---- project keys and the governance folder ----

std::string absPath(const std::string& p);
Result<std::string> realPath(const std::string& p);
// The folder key: the real path. Names are case-sensitive here, so the key keeps the case.
std::string KeyOf(const std::string& p);

// The nearest folder at or above `p` that passes `test`.
std::optional<std::string> EnclosingProject(const std::string& p, const std::function<bool(const std::string&)>& test);
// A Vexa project: a regular pom.xml and the folders vexa-context and .vexa.
bool IsVexaProject(const std::string& dir);
// vexa-context/, or .vexa/ with templates/ or constitution/, or an idea-stage project.
bool hasVexaContext(const std::string& dir);
inline bool HasVexaContext(const std::string& dir) { return hasVexaContext(dir); }
// .vexa/project.yaml, a regular file of at most 64 KiB, says "stage: idea".
bool IsIdeaStage(const std::string& dir);

// The console's settings document as an ordered object; missing is empty.
Result<govdoc::Map> loadProfiles(const API& api);

struct governance {
  std::string root;
  std::string dir;   // root/governance
  std::string id;
  std::string keys;  // ConsoleHome/keys
  // The path of a file inside dir; refuses anything that would leave it.
  Result<std::string> resolve(const std::vector<std::string>& parts) const;
};
governance openGovernance(const API& api, const std::string& root);

// ---- applicability ----

enum class outcome : uint8_t { kUndecided = 0, kTrue = 1, kFalse = 2 };
struct result {
  policies::outcome outcome = policies::outcome::kUndecided;
  std::set<std::string> needed;  // only when undecided
};
result evaluateWith(const govdoc::Map& control, const govdoc::Map& answers, const std::set<std::string>& partial);
std::optional<govdoc::Map> applicabilityOf(const govdoc::Map& control);
result evaluateNode(const govdoc::Map& node, const govdoc::Map& answers, const std::set<std::string>& partial);
std::vector<result> children(const govdoc::List& list, const govdoc::Map& answers,
                             const std::set<std::string>& partial);
result predicate(const govdoc::Map& node, const govdoc::Map& answers, const std::set<std::string>& partial);
bool same(const govdoc::Value& a, const govdoc::Value& b);
bool isEmptyAnswer(const govdoc::Value& v);

// ---- derivation and reconciliation ----

struct derivation {
  std::vector<govdoc::Map> rows;
  std::vector<std::string> neededFacts;    // sorted by UTF-16 units
  std::vector<std::string> requiredFacts;  // sorted by UTF-16 units
};
struct rowDiff {
  std::vector<govdoc::Map> added, removed, unchanged;
  int64_t otherRowCount = 0;
  std::vector<std::string> neededFacts;
  std::set<std::string> implemented;
};
derivation derive(const govdoc::Map& answers, const std::set<std::string>& partial,
                  const std::vector<govdoc::Map>& controls, const std::string& version);
govdoc::Map rowFor(const govdoc::Map& control, const std::string& version);
std::string mechanismOf(const govdoc::Map& control);
std::string kindOf(const govdoc::Map& row);
std::vector<std::string> implementsOf(const govdoc::Map& row);
std::vector<std::string> sortedFacts(const std::set<std::string>& facts);
rowDiff diffRows(const std::vector<govdoc::Map>& current, const derivation& d);
std::vector<govdoc::Map> reconcile(const std::vector<govdoc::Map>& current, const std::string& at, const rowDiff& diff);
govdoc::Map revive(const govdoc::Map& retired, const govdoc::Map& fresh);

// ---- the framework corpus ----

// What a corpus folder holds.
struct inventory {
  std::vector<std::string> regulations;   // regulation folder names, in name order
  std::vector<std::string> controlFiles;  // full paths, folders and files in name order
  std::string registriesDir;              // empty when there is none
  std::string manifestPath;
  Result<govdoc::Map> readManifest() const;
};
Result<inventory> inventoryOf(const std::string& dir);
// "mtime-ns:size", or "-" when the file cannot be examined.
std::string stamp(const std::string& path);

// A parsed corpus as handed to readers; its controls are shared with the cache and read only.
struct corpus {
  std::string dir;
  std::vector<govdoc::Map> controls;
  govdoc::Map frameworks;
  govdoc::Map manifest;
  int64_t regulationCount = 0;
};

// The corpus a project pins: its lock (from governance/corpus.lock), its version, and the
// parsed pinned copy. A lock that names no version pins no controls.
struct pinned {
  govdoc::Map lock;
  std::string version;
  policies::corpus corpus;
  std::vector<std::string> baselineFacts;
};

struct pinResult {
  std::string version;
  std::string digest;
  int64_t regulationCount = 0;
  int64_t controlCount = 0;
};
// Where a file of the pinned copy goes, given its path parts (the version first).
using pinTarget = std::function<Result<std::string>(const std::vector<std::string>&)>;

// Parsed corpora, reparsed only when a control file or the frameworks file changes.
class corpusCache {
 public:
  Result<corpus> load(const std::string& dir);
  Result<pinned> pinnedCorpus(const governance& g);
  Result<pinResult> pinCorpus(const std::string& source, const pinTarget& target);

 private:
  struct parsedCorpus {
    std::string signature;
    std::vector<govdoc::Map> controls;
    govdoc::Map frameworks;
    int64_t regulationCount = 0;
  };
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const parsedCorpus>> entries_;
};

// Whether a corpus version can name one folder: a single path element.
bool versionNamesFolder(const std::string& version);
std::optional<std::string> reconciledDate(const std::string& dir);
struct sourceVersionResult {
  std::string version;
  govdoc::Value reconciled;  // a text, or null
};
Result<sourceVersionResult> sourceVersion(const std::string& dir, const inventory& inv);
Result<std::vector<std::string>> corpusRels(const std::string& dir, const std::vector<std::string>& files);
// The digest line of one control file: path, NUL, SHA-256 of the bytes with CRLF as LF, LF.
void addCorpusFile(std::string& hashed, const std::string& rel, std::string_view bytes);
Result<void> copyYAMLFiles(const std::string& dir, const std::vector<std::string>& prefix, const pinTarget& target);
Result<std::vector<govdoc::Map>> corpusHistory(const governance& g, const std::string& current);
// The start of a project's governance and the corpus adoption write the lock with these.
govdoc::Map corpusLockOf(const pinResult& p);

// ---- the code inventory: the evidence folder docs/bom the service's build writes ----

// A place in the code: a file (empty when the evidence names none) and a line (0 when none).
struct bomLoc {
  std::string file;
  int64_t line = 0;
  // By file (byte order), then by line: negative, zero or positive.
  int compare(const bomLoc& o) const;
  bool operator==(const bomLoc& o) const = default;
};
// The observations of one survey fact in the inventory's metadata, per value.
struct bomFact {
  std::map<std::string, std::string> values;      // value -> status
  std::map<std::string, double> confidence;       // value -> highest confidence
  std::map<std::string, std::vector<bomLoc>> at;  // value -> locations, in property order
};
// A component or service of the code with the fact values it shows.
struct bomItem {
  std::string ref, name;
  std::map<std::string, std::map<std::string, std::vector<bomLoc>>> facts;  // fact -> value -> locations
};
// A control row named by an item: the refs it governs, its guardrail settings ("key=value")
// and where the item declares its controls.
struct binding {
  std::string ref;
  std::vector<std::string> governs;
  std::vector<std::string> settings;
  std::vector<bomLoc> at;
  // What the binding targets: the refs it governs, or its own item when it names none.
  std::vector<std::string> targets() const { return governs.empty() ? std::vector<std::string>{ref} : governs; }
};
struct inventoryBOM {
  std::map<std::string, bomFact> facts;
  std::map<std::string, std::vector<binding>> bindings;  // row id -> bindings, in item order
  std::vector<bomItem> items;                            // components, then services
  std::map<std::string, std::string> prompts;            // bom-ref -> prompt digest
  std::string digest;                                    // the index's inventory-bom digest
  std::string index;                                     // "sha256:" + digest of index.json
  bom::Producer producer;
};
struct evidence {
  std::string value, status;
  double confidence = 0;
  bomLoc loc;
};
// The guardrail settings an item may declare for its controls.
extern const std::vector<std::string> kGuardrailSettings;
inline constexpr const char* kNoDocsBOM = "This system has no docs/bom/. The Vexa SDK writes it in the service's build.";

// The evidence folder of the project at `root`; none when it has no docs/bom/index.json.
Result<std::optional<bom::Result>> readDocsBOM(const std::string& root);
Result<inventoryBOM> readInventoryBOM(const bom::Result& folder);
evidence parseEvidence(std::string_view text);
// When the build wrote the folder's index (RFC 3339, UTC, whole seconds); empty when unknown.
std::string bomGeneratedAt(const std::string& root);
std::string promptDigest(std::vector<std::string> digests);
// The earliest of the locations by compare (the first of equal ones); none for an empty list.
std::optional<bomLoc> earliest(const std::vector<bomLoc>& locs);

// ---- control targets bound from the code inventory ----

// Sets each row's targets from the inventory's bindings (removing them from a row no binding
// names); the ids of the rows that received targets, in row order.
std::vector<std::string> bindTargets(std::vector<govdoc::Map>& rows, const inventoryBOM& inv);
// bom-ref -> the digest of the settings the row's bindings declare for it.
std::map<std::string, std::string> settingsDigest(const inventoryBOM& inv, const std::string& rowId);
// target ref -> the locations of the bindings of the row that target it, in binding order.
std::map<std::string, std::vector<bomLoc>> boundLocations(const inventoryBOM& inv, const std::string& rowId);
govdoc::List filesOf(const std::vector<bomLoc>& locs);
// Binds the rows while the survey's bom_lock names the inventory now in the project; otherwise
// (or when the folder cannot be read) leaves them as they are.
void bindAsRead(const governance& g, const govdoc::Map& survey, std::vector<govdoc::Map>& rows);

// ---- the code inventory imported into the risk survey ----

struct imported {
  int64_t surveyRevision = 0;
  int64_t controlsRevision = 0;
  derivation derived;
  std::vector<std::string> filled, kept, cleared, reconfirm;
  std::vector<govdoc::Map> conflicts;
  std::vector<std::string> notes;
  std::vector<std::string> bound;
  govdoc::Map lock;
};
struct typed {
  govdoc::Value value;
  govdoc::Map source;
};
Result<typed> typedValue(const bomFact& fact, const std::string& type);
govdoc::List locations(std::vector<bomLoc> locs);
// Fills the survey's answers from the inventory, never touching a person's own answer; the
// answer sources are replaced by new Maps, never changed in place. An empty `at` stamps no
// unseen_since.
void fillFacts(govdoc::Map& survey, const inventoryBOM& inv, const govdoc::Map& factTypes, const std::string& at,
               imported& result);
bool confirmedSinceUnseen(const govdoc::Map& source);
std::vector<std::string> toReconfirm(const govdoc::Map& survey, const inventoryBOM& inv, const govdoc::Map& factTypes);
govdoc::Map bomLock(const inventoryBOM& inv);
// Runs under the project's write lock.
Result<imported> importBOM(const API& api, const governance& g, const pinned& corpus, const govdoc::Map& factTypes,
                           int64_t base, bool dryRun);
// The survey change's answer: the derived view with the import's lists.
govdoc::Map importedView(const pinned& corpus, const imported& r, bool dryRun);

// ---- the corpus listing ----

// The plain text of a member; empty for an absent or null one.
std::string memberText(const govdoc::Value& v);
// The canonical JSON of a value; a value without one gives a text no encoding equals.
std::string canonicalText(const govdoc::Value& v);

// The texts of a list's elements (empty for a null one); the empty list for anything else.
std::vector<std::string> texts(const govdoc::Value& v);
// The distinct mechanism kinds a control's runtime lists, else its mechanism suggestion.
std::vector<std::string> mechanismKinds(const govdoc::Map& control);
// The baseline (or pack) an inherited row came from, and its version.
std::pair<std::string, std::string> inheritedFrom(const govdoc::Map& provenance);
// The pinned corpus's controls sorted by id with the project's standing on each, then the
// project's custom and inherited rows.
govdoc::Map corpusListing(const pinned& corpus, const govdoc::List& rows);

// ---- corpus changes for compliance programs ----

struct corpusReadResult {
  std::optional<governance> gov;  // none: not a project, or no governance folder
  govdoc::Map survey;
  std::optional<corpus> copy;  // the pinned copy of the version asked for, when wanted and kept
};
Result<corpusReadResult> corpusRead(API& api, const std::string& system, const std::string& from, bool wanted);
std::map<std::string, govdoc::Map> byID(const std::vector<govdoc::Map>& controls);
Requirement requirementOf(const govdoc::Map& control);

// ---- baselines ----

// The baseline a project adopted: the lock's id, version and digest, and its copy's document.
struct adopted {
  std::string id, version, digest;
  govdoc::Map doc;
};
// A fetched baseline version with its parsed document.
struct fetched {
  baseline::Package pkg;
  govdoc::Map doc;
};
Result<govdoc::Map> baselineDoc(std::string_view bytes);
// None when the survey pins no baseline; an error when its copy is missing, altered or unreadable.
Result<std::optional<adopted>> readAdopted(const governance& g);
Result<std::optional<adopted>> readAdopted(const governance& g, const govdoc::Map& survey);
// The adopted baseline's copy of survey-definition.yaml or survey-presets.yaml; none when it
// brings no such file and the corpus's own applies.
Result<std::optional<std::string>> baselineSurveyFile(const governance& g, const std::string& file);
// The adopted baseline, read under the project's read lock; none without a governance folder.
Result<std::optional<adopted>> pinnedBaseline(API& api, const governance& g);
// The state: configured, pinned, available and upgrade. Asks the repository: never call it
// while a project lock is held.
Result<govdoc::Map> baselineStateOf(const API& api, const std::optional<adopted>& a);
govdoc::Map pinnedState(const API& api, const std::optional<adopted>& a);
Result<baseline::Package> fetchBaseline(const std::string& url, const std::string& id, const std::string& version);
govdoc::Map baselineChanges(const govdoc::Map& old, const govdoc::Map& next);
Result<fetched> fetchForAdoption(const API& api, const std::string& id, const std::string& version);
// Runs under the project's write lock.
Result<adopted> adoptBaseline(const API& api, const governance& g, const fetched& f, const std::string& id,
                              const std::string& version, int64_t base);
Result<void> adoptInto(const API& api, const governance& g, const fetched& f, const std::string& id,
                       const std::string& version, int64_t base, const std::function<Result<void>()>& pin);
Result<std::string> baselineCorpusSource(const API& api, const std::string& version, const std::string& digest);
Result<void> checkPinnedVersion(const std::string& produced, const std::string& named);
Result<void> pinBaselineCorpus(const API& api, const governance& g, const std::string& version,
                               const std::string& digest);
// The corpus digest of a folder's control files, as 64 hexadecimal digits.
Result<std::string> corpusDigest(const std::string& dir);

// ---- baseline presets and inherited rows ----

extern const std::vector<std::string> kInheritedFields;
Result<govdoc::Map> presetAnswers(const govdoc::Map& doc, const baseline::Package& pkg);
void offerPresets(govdoc::Map& survey, const govdoc::Map& presets);
std::vector<govdoc::Map> inheritRows(const std::vector<govdoc::Map>& rows, const govdoc::Map& doc,
                                     const std::string& id, const std::string& version, const std::string& at);
govdoc::Map carryOver(const govdoc::Map& old, const govdoc::Map& fresh);
govdoc::Map baselineRow(const govdoc::Value& element, const std::string& id, const std::string& version);

// ---- the risk survey ----

struct applied {
  int64_t surveyRevision = 0;
  int64_t controlsRevision = 0;
  derivation derived;
};

// A document's revision: an integer as it is, a finite double truncated, anything else 0.
int64_t revisionOf(const govdoc::Map& doc);
govdoc::Map effectiveAnswers(const govdoc::Map& answers, const govdoc::Map& sources);
std::set<std::string> partialFacts(const govdoc::Map& sources);
govdoc::Map sourcesAfter(const govdoc::Map& answers, const govdoc::Map& sources, const govdoc::Map& next);
bool sameAnswer(const govdoc::Value& a, const govdoc::Value& b);
govdoc::Map inFileOrder(const govdoc::Value& old, const govdoc::Map& next);
govdoc::Map emptySurvey(const govdoc::Map& corpusLock);
govdoc::Map toMap(const rowDiff& diff);

Result<govdoc::Map> readSurvey(const governance& g);
using surveyEdit = std::function<Result<void>(govdoc::Map& survey, const std::string& at)>;
using rowsHook = std::function<std::vector<govdoc::Map>(std::vector<govdoc::Map>)>;
Result<applied> changeSurvey(const API& api, const governance& g, const pinned& corpus, int64_t expected,
                             const surveyEdit& edit, const rowsHook& hook, bool dryRun);
Result<applied> applyAnswers(const API& api, const governance& g, const pinned& corpus,
                             const govdoc::Map& answers, const std::optional<govdoc::Map>& responses,
                             int64_t expected);
derivation deriveSurvey(const govdoc::Map& survey, const pinned& corpus);
Result<rowDiff> previewDiff(const governance& g, const pinned& corpus, const govdoc::Map& proposed);


// ---- the controls document ----

// A row's id: the plain text of its row_id.
std::string rowID(const govdoc::Map& row);
// The number of bytes of the UTF-8 sequence a lead byte starts (1 for anything else).
inline size_t utf8Width(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1; }
// Whether the text is one of a value table's.
bool inTable(const std::vector<std::string>& table, const std::string& v);
// The value when it is a Map, else a new empty Map.
govdoc::Map mapOr(const govdoc::Value& v);
// The Map elements of a document's rows list, in order; none when rows is not a list.
std::vector<govdoc::Map> rowsOf(const govdoc::Map& doc);
govdoc::List rowList(const std::vector<govdoc::Map>& rows);
// A value table as messages write it: "[a, b, c]".
std::string tableText(const std::vector<std::string>& table);

extern const std::vector<std::string> kMechanisms;
extern const std::vector<std::string> kProvenanceKinds;
bool knownMechanism(const std::string& text);

// The one write path of controls.yaml: the revision check, one time text for the change and
// the document, rows that are not Maps dropped, and the rendered document replaced whole.
using controlsChange = std::function<Result<govdoc::Map>(std::vector<govdoc::Map>& rows, const std::string& now)>;
Result<govdoc::Map> changeControls(const API& api, const governance& g, int64_t baseRevision,
                                   const controlsChange& change);
Result<size_t> findRow(const std::vector<govdoc::Map>& rows, const std::string& rowId);
Result<void> validateCustom(const govdoc::Map& req);
Result<void> validateHuman(const std::string& flavor, const govdoc::Map& human, const govdoc::Map& mechanism);
govdoc::Map humanConfig(const std::string& flavor, const govdoc::Map& human);
govdoc::Map haltConfig(const govdoc::Map& mechanism);
Result<govdoc::Map> addCustom(const API& api, const governance& g, const govdoc::Map& req, int64_t baseRevision);
Result<govdoc::Map> addChosen(const API& api, const governance& g, const pinned& corpus, const std::string& controlId,
                              int64_t baseRevision);
Result<govdoc::Map> retireRow(const API& api, const governance& g, const std::string& rowId, int64_t baseRevision);
Result<govdoc::Map> signOff(const API& api, const governance& g, const std::string& rowId, const govdoc::Map& req,
                            int64_t baseRevision);

// ---- facts and the decision gate ----

Result<applied> confirmFacts(const API& api, const governance& g, const pinned& corpus,
                             const std::vector<std::string>& facts, const std::string& user, int64_t expected);
Result<std::vector<std::string>> openFacts(const governance& g, const govdoc::Map& survey, const pinned& corpus);
Result<std::vector<std::string>> baselineRequiredFacts(const governance& g, const govdoc::Map& survey);
// None when the survey leaves no fact open; else 409 with the member facts.
Result<void> describeGate(const API& api, const governance& g);
std::string undecidedProblem(const std::vector<std::string>& rows);

// ---- authored controls, coverage and adoption ----

std::vector<std::string> factsRead(const govdoc::Map& control);
struct implemented {
  std::vector<std::string> facts;    // sorted by UTF-16 units
  std::vector<std::string> missing;  // sorted by UTF-16 units
};
implemented implementedBy(const std::vector<govdoc::Map>& rows, const pinned& corpus);
Result<std::vector<govdoc::Map>> readRows(const governance& g);
Result<std::vector<std::string>> implementsRequiredFacts(const governance& g, const pinned& corpus);
Result<govdoc::Map> withImplements(govdoc::Map view, const governance& g, const pinned& corpus);
govdoc::Map coverage(const std::vector<govdoc::Map>& rows, const govdoc::Map& survey, const pinned& corpus);
Result<govdoc::Map> adoptCorpus(const API& api, const governance& g, const std::string& projectId,
                                const std::string& version);

// ---- the draft contract ----

struct contract {
  std::string systemID;
  bool pinned = false;
  std::vector<govdoc::Map> matrix;
  std::vector<govdoc::Map> enterprise;
  govdoc::Map derivation;
  std::vector<std::string> problems;
  int64_t decided = 0;
  std::vector<std::string> undecided;
  std::vector<std::string> openFacts;  // filled by the caller

  std::vector<govdoc::Map> rows() const;
  struct held {
    std::string stage;  // empty: the draft may go to signing
    std::vector<std::string> blockers;
  };
  held heldBeforeSigning() const;
};
std::vector<std::string> validateControls(const govdoc::Map& controls);
contract projectDraft(const std::string& systemID, const govdoc::Map& controls, const govdoc::Map& survey,
                      const pinned& corpus);
// Row-id order: UTF-16 code units, stable.
std::vector<std::string> sortedIDs(const std::vector<std::string>& ids);
govdoc::Map surveyRecord(const govdoc::Map& survey);

// ---- row comparison ----

struct fieldChange {
  std::string path;
  std::string label;
  govdoc::Value before, after;
};
struct rowChange {
  govdoc::Map row;
  std::vector<fieldChange> fields;
};
struct comparison {
  std::vector<govdoc::Map> added, removed;
  std::vector<rowChange> changed;
  int64_t unchanged = 0;
};
comparison compareRows(const std::vector<govdoc::Map>& first, const std::vector<govdoc::Map>& second);
void diffValues(const std::string& path, const govdoc::Value& before, const govdoc::Value& after,
                std::vector<fieldChange>& out);
std::string pointerToken(const std::string& name);
std::string fieldLabel(const std::string& path);
govdoc::Map toMap(const comparison& c);

// ---- starting a governance folder and lock sources ----

// Where the pinned copy of a corpus goes: corpus/<version>/... inside the governance folder.
pinTarget corpusTarget(const governance& g);
// The answer of a start or an adoption: ok, and the pinned corpus's version, digest and counts.
govdoc::Map pinAnswer(const pinResult& pin);
Result<govdoc::Map> start(const API& api, const governance& g, const std::string& projectId);
Result<govdoc::Map> populate(const API& api, const governance& g, const std::string& corpusDir);
// survey-definition.yaml or survey-presets.yaml of the pinned corpus's risk survey.
Result<govdoc::Map> pinnedSurvey(const API& api, const governance& g, const std::string& projectId,
                                 const std::string& file);
Result<govdoc::Map> factTypesOf(const API& api, const governance& g, const std::string& projectId);
// The inventory import an import route runs under the write lock.
using importRun = std::function<Result<govdoc::Value>(const governance& g, const pinned& corpus,
                                                      const govdoc::Map& factTypes, int64_t base, bool dryRun)>;
using importAnswer = std::function<Result<govdoc::Value>(const pinned& corpus, bool dryRun, const govdoc::Value& result)>;
Result<govdoc::Value> importFromRequest(API& api, const governance& g, const std::string& projectId,
                                        const httpx::Request& req, bool allowDryRun, const importRun& run,
                                        const importAnswer& answer);
// Rewrites the source of older lock records to its shown form, before any request reads it.
Result<void> scrubLockSources(API& api, const std::string& projectId, const governance& g);
std::optional<govdoc::YAMLFile> lockFile(const governance& g, const std::string& name);
bool scrubSources(const govdoc::Map& doc, const std::string& name);

// ---- the OCI layout of signed bundles ----

inline constexpr const char* kMediaIndex = "application/vnd.oci.image.index.v1+json";
inline constexpr const char* kMediaManifest = "application/vnd.oci.image.manifest.v1+json";
inline constexpr const char* kMediaConfig = "application/vnd.vexa.zvk.manifest.v1+json";
inline constexpr const char* kMediaEmpty = "application/vnd.oci.empty.v1+json";
inline constexpr const char* kMediaJOSE = "application/jose+json";
inline constexpr const char* kArtifactContract = "application/vnd.vexa.zvk.contract.v1+json";
inline constexpr const char* kArtifactSupersedes = "application/vnd.vexa.zvk.supersedes.v1+json";

struct bundleLayer {
  const char* title;
  const char* mediaType;
};
// The five layers of every bundle manifest, in order.
extern const bundleLayer kBundleLayers[5];

struct descriptor {
  std::string mediaType;
  std::string artifactType;  // empty: none
  std::string digest;
  int64_t size = 0;
  govdoc::Map annotations = govdoc::Map::Null();  // null: none
  govdoc::Map toMap() const;
};
// The descriptor a decoded value holds, and whether it has an integer size and a digest.
std::pair<descriptor, bool> descriptorOf(const govdoc::Value& v);
// The JSON object of the bytes (white space around them allowed), or none.
std::optional<govdoc::Map> parseJSONObject(std::string_view bytes);

// "sha256:" and 64 lower-case hexadecimal digits: the only digests that name a blob file.
bool isSha256Digest(const std::string& digest);
// governance/signed/: blobs named by their SHA-256, the image index and the layout marker.
Result<std::string> blobFile(const governance& g, const std::string& digest);
struct blobRead {
  std::string bytes;
  std::string problem;  // empty: read and matching its descriptor
};
blobRead readBlob(const governance& g, const descriptor& d, const std::string& what);
Result<descriptor> putBlob(const governance& g, std::string_view bytes, const std::string& mediaType);
Result<descriptor> putJSON(const governance& g, const govdoc::Value& v, const std::string& mediaType);
Result<std::optional<govdoc::Map>> readIndex(const governance& g);
Result<std::vector<descriptor>> manifests(const governance& g);
Result<void> appendIndex(const governance& g, const std::vector<descriptor>& entries);

// ---- sign-offs and signing keys ----

// What a sign-off binds besides its own section.
struct bundleFacts {
  std::string configDigest;
  std::string derivationDigest;
  int64_t createdAt = 0;
  bool createdKnown = false;
};
// The role that signs each section: the risk team the matrix, the control owner the rest.
std::string sectionRole(const std::string& section);
Result<std::string> signSection(const std::string& subject, const std::string& priv, const std::string& section,
                                const descriptor& layer, std::string_view payload, const bundleFacts& facts);
struct verified {
  govdoc::Map header = govdoc::Map::Null();  // null: the header could not be read
  std::vector<std::string> problems;         // empty: the sign-off holds
};
verified verifySection(const std::string& section, std::string_view document, std::string_view payload,
                       const std::set<std::string>& trusted, const descriptor& layer, const bundleFacts& facts);
// The signer's private key file in the console's keys folder.
std::string keyFile(const std::string& consoleHome, const std::string& subject);
// The signer's key, made on first use; a file that is no private key is reported, never replaced.
Result<std::string> signingKey(const std::string& consoleHome, const std::string& subject);
// Writes a private key file: its folder owner-only (tightened when wider), the file 0600.
Result<void> writePrivateFile(const std::string& path, std::string_view bytes);
// The thumbprints of every key this machine trusts: the .jwk files of the keys folder.
std::set<std::string> trustedKeys(const std::string& keysDir);
std::string unixISO(int64_t seconds);
// Who signs in a project: git's user.email there, through the safe git runner, else the local
// user. Replaceable by tests.
extern std::function<std::string(const std::string& project)> signerSubject;

// ---- reading and verifying the chain ----

struct bundle {
  int64_t version = 0;
  std::string digest;
  govdoc::Map config = govdoc::Map::Null();
  std::optional<std::string> data[3];  // the three contract layers, when they passed their checks
  std::vector<govdoc::Map> matrix, enterprise;
  govdoc::Map derivation = govdoc::Map::Null();
  bool readable = false;
  std::vector<std::string> signedBy;
  std::vector<std::string> problems;
  std::vector<std::string> chain;

  std::string name() const;
  govdoc::Map origin() const;
  std::string system() const;
  std::string previousSystem() const;
  std::optional<std::chrono::system_clock::time_point> signedAt() const;
  std::vector<govdoc::Map> rows() const;
  bool verifies() const { return problems.empty() && chain.empty(); }
  int64_t sortKey() const;
};
// The chain as read: shared by every caller, never changed once stored.
using chainList = std::shared_ptr<const std::vector<bundle>>;
struct referrer {
  std::string supersedes, restores;
  std::vector<std::string> problems;
};
using referrerTable = std::unordered_map<std::string, std::vector<referrer>>;

// The project's chain in version order, verified, from the process-wide cache while nothing it
// read has changed.
Result<chainList> readBundles(const API& api, const governance& g);
Result<std::vector<bundle>> verifyBundles(const API& api, const governance& g);
bundle readBundle(const governance& g, const descriptor& d, const std::optional<govdoc::Map>& manifest,
                  const std::string& problem, const std::set<std::string>& trusted);
Result<std::vector<bundle>> unlistedNewer(const governance& g, const std::vector<descriptor>& listed,
                                          const std::vector<bundle>& read, const std::set<std::string>& trusted);
std::vector<std::string> annotationProblems(const govdoc::Map& annotations, const govdoc::Map& config);
referrer readReferrer(const governance& g, const govdoc::Map& manifest);
void checkChain(std::vector<bundle>& bundles, const referrerTable& referrers,
                std::chrono::system_clock::time_point now);
const bundle* changedAt(const std::vector<bundle>& bundles);
std::string layoutSignature(const std::string& signedDir);
std::string keysSignature(const std::string& keysDir);
std::chrono::system_clock::time_point nextSigning(const std::vector<bundle>& bundles,
                                                  std::chrono::system_clock::time_point now);
// How many bundles have been decoded and verified in this process (a cache hit decodes none).
int64_t bundleDecodes();

// ---- bundle summaries ----

govdoc::Map summary(const bundle& b, const bundle* previous, bool inForce);
govdoc::Map summaryAt(const std::vector<bundle>& bundles, size_t place);
std::vector<govdoc::Map> bundleSummaries(const std::vector<bundle>& bundles);
Result<size_t> findBundle(const std::vector<bundle>& bundles, const std::string& param, const std::string& text);

// ---- drafting, signing and rolling forward ----

struct drafted {
  contract draft;
  govdoc::Map controls;
  pinned corpus;
};
Result<drafted> draftContract(const API& api, const governance& g);
Result<std::string> surveyDigest(const contract& c);
std::vector<std::string> signProblems(const contract& c, const std::vector<bundle>& chain);
std::string chainRefusal(const std::vector<bundle>& chain);
Result<govdoc::Map> draftSummary(const API& api, const governance& g, const std::vector<bundle>& chain);
Result<govdoc::Map> sign(const API& api, const governance& g, int64_t expected, const std::string& note);
Result<govdoc::Map> rollForward(const API& api, const governance& g, int64_t version, const std::string& reason,
                                std::optional<int64_t> expected);
std::vector<govdoc::Map> draftRows(const std::vector<govdoc::Map>& signedRows);
Result<govdoc::Map> writeBundle(const API& api, const governance& g, const std::vector<bundle>& chain,
                                govdoc::Map config, const std::string& restored, const std::string layers[3],
                                const std::string& signer);
struct signingClock {
  std::string text;
  std::chrono::system_clock::time_point time;
};
Result<signingClock> signingTime(const API& api, const std::vector<bundle>& chain);
govdoc::List rowsAsTyped(const std::vector<govdoc::Map>& rows);
Result<void> refuseSigningTime(const govdoc::Map& body);

// ---- the governance stage ----

Result<govdoc::Map> stage(const API& api, const governance& g);
Result<bool> signedAsDrafted(const contract& c, const bundle& newest);
Result<std::string> answersOf(const govdoc::Value& surveyRecord);

// ---- drift between the signed contract and the code ----

struct driftItem {
  std::string change;  // "added", "removed" or "changed"
  std::string kind;
  std::string ref;
  std::string label;
  std::optional<bomLoc> evidence;
  std::vector<std::string> reopens;  // "describe" and/or "plan"
  std::vector<BoundRow> bound;       // by row id
  govdoc::Map toMap() const;
};

// The working state of one comparison.
class driftAccumulator {
 public:
  driftItem& add(const std::string& change, const std::string& kind, const std::string& ref,
                 const std::optional<bomLoc>& evidence, const std::string& stage);
  void factChanges(const govdoc::Map& survey, const inventoryBOM& inv, const govdoc::Map& factTypes);
  void targets(const std::vector<govdoc::Map>& rows, const inventoryBOM& inv);
  std::vector<driftItem> items();

 private:
  std::map<std::string, driftItem> byKey_;
  std::map<std::string, std::set<std::string>> rowsByKey_;
  std::map<std::string, std::map<std::string, std::string>> boundByRef_;
  std::map<std::string, std::vector<std::string>> factsByKey_;
};

std::string kindOfRef(const std::string& ref);
std::string firstName(const std::set<std::string>& names);
std::string driftLabel(std::vector<std::string> facts, size_t n, const std::string& first, const driftItem& item);
std::vector<std::string> answerStrings(const govdoc::Value& answer);
std::map<std::string, govdoc::Map> targetsByRef(const govdoc::Value& targets);
// The text, or null when it is empty.
govdoc::Value textOrNull(const std::string& text);
// "sha256:" dropped, then cut to 8 characters.
std::string shortDigest(const std::string& digest);
std::vector<driftItem> driftItems(const govdoc::Map& survey, const std::vector<govdoc::Map>& rows,
                                  const inventoryBOM& inv, const govdoc::Map& factTypes);
// Whether the code moved since the recorded inventory digest, and how.
std::pair<bool, std::vector<driftItem>> codeMoved(const std::string& recorded, const govdoc::Map& survey,
                                                  const std::vector<govdoc::Map>& rows, const inventoryBOM& inv,
                                                  const govdoc::Map& factTypes);
struct driftFound {
  govdoc::Value inForce;  // short digest, or null
  govdoc::Value current;  // short digest, or null
  std::vector<driftItem> items;
};
Result<driftFound> driftOf(const API& api, const governance& g);
Result<govdoc::Map> drift(const API& api, const governance& g);
Result<govdoc::Map> bomStatus(const API& api, const governance& g, const govdoc::Map& survey);

// ---- the governance board and its rail ----

// The six stages in board order.
extern const std::vector<std::string> boardStages;
// Stage name -> "done", "now", "idle" or "held".
using stageStatuses = std::map<std::string, std::string>;
govdoc::Map statusMap(const stageStatuses& statuses);
// A row is bound to code when its targets list at least one target.
bool boundToCode(const govdoc::Map& row);
// How many survey answers the code inventory gave: (confirmed, waiting).
std::pair<int64_t, int64_t> codeAnswers(const govdoc::Map& survey);
// What a signed version was signed against; each value null when absent.
struct versionRec {
  govdoc::Value baseline, requiredFacts, codeFacts, inventoryBom;
};
versionRec versionRecord(const bundle& version, const pinned* corpus);
// The draft entry (unless in force), then the signed versions newest first.
govdoc::List railOf(const std::string& stage, const stageStatuses& statuses, const std::vector<bundle>& versions,
                    const contract* draft, int64_t draftRows, int64_t draftBound, const pinned* corpus);

// What the board knows of the code inventory.
struct codeState {
  std::string digest, inForce, generatedAt, lockDigest;
  bool inSync = false;
  bool present = false;
  std::vector<std::string> reconfirm;
  std::vector<driftItem> moved;
  govdoc::Value toMap() const;
};
struct factCount {
  int64_t required = 0, open = 0, confirmed = 0, waiting = 0;
};

// The board, from the process-wide cache while nothing it read has changed. Takes the
// project's read lock itself and asks the baseline repository outside it.
Result<govdoc::Map> board(API& api, const governance& g);
std::optional<govdoc::Map> rememberedBoard(API& api, const governance& g);
std::string boardSignature(const governance& g, const std::string& baselineURL);
// Runs under the project's read lock.
Result<govdoc::Map> readBoard(const API& api, const governance& g, const std::string& offered);
// The baseline version the repository offers in place of the adopted one; empty when none.
std::string newerBaseline(const API& api, const std::optional<adopted>& a);
Result<std::string> baselineOnBoard(const governance& g, const std::string& corpusText);
Result<factCount> factCounts(const governance& g, const govdoc::Map& survey, const pinned& corpus,
                             const std::vector<std::string>& openFacts);
Result<codeState> codeReadiness(const API& api, const governance& g, const govdoc::Map& survey,
                                const govdoc::Map* controls, const bundle* lastGood, bool corpusPinned);
// (trigger, reopens), each empty when none.
std::pair<std::string, std::string> amendTrigger(const std::string& stage, const bundle* lastGood,
                                                 const contract* draft, bool offered, const codeState& code);
// "MM-DD" of an RFC 3339 time in UTC; empty when the value is no such time.
std::string dayOf(const govdoc::Value& v);
// Test hooks: how many boards were computed in this process, and emptying the cache.
int64_t boardComputations();
void forgetBoards();

// ---- the governance overview ----

Result<govdoc::Map> buildOverview(const API& api, const governance& g, const pinned& corpus);
govdoc::Map buildDerived(const pinned& corpus, const std::vector<govdoc::Map>& rows,
                         const std::vector<std::string>& needed, const std::vector<std::string>& required);

// ---- the project registry and finding projects ----

// The projects id pattern: the only ids the registry gives and the router accepts.
inline constexpr const char* kProjectIDPattern = "^[a-z0-9][a-z0-9-]{0,63}$";
bool validProjectID(const std::string& id);

inline constexpr int kWithinFolders = 5000;
inline constexpr std::chrono::seconds kWithinBudget{3};
inline constexpr std::chrono::seconds kWalkFresh{10};

bool skippedName(const std::string& name);
std::optional<std::string> worktreeOf(const std::string& dir);
bool isBare(const std::string& gitDir);
using projectTest = std::function<bool(const std::string&)>;
bool isCopy(const std::string& path, const std::map<std::string, std::string>& copies, const projectTest& test);
std::vector<std::string> dropCopies(const std::vector<std::string>& found,
                                    const std::map<std::string, std::string>& copies, const projectTest& test);

// The walks of root folders, each kept for a few seconds.
class walkCache {
 public:
  std::pair<std::vector<std::string>, bool> within(const std::string& root, bool systems,
                                                   std::chrono::system_clock::time_point now);

 private:
  struct walk {
    std::chrono::system_clock::time_point at;
    std::vector<std::string> found;
    bool complete = false;
  };
  std::mutex mu_;
  std::map<std::pair<std::string, bool>, walk> last_;
};

struct registryState {
  std::mutex regMu;
  std::mutex skippedMu;
  std::vector<std::string> skipped;
  walkCache walks;
};

// One entry of projects.json.
struct regEntry {
  std::string id, path, source;
};
std::string uniqueID(const std::string& path, const std::vector<regEntry>& entries);
Result<std::vector<regEntry>> loadRegistry(const API& api);
Result<void> saveRegistry(const API& api, const std::vector<regEntry>& entries);
std::string governanceState(const API& api, const std::string& id, const std::string& path);
// A project by id in the systems view; (project, found).
Result<std::pair<Project, bool>> getProject(API& api, const std::string& id);
// The governance area of the project registered under a key: found is false for a key no
// project has; the area is none when the project has no governance/ folder.
struct governed {
  bool found = false;
  std::optional<governance> gov;
};
Result<governed> governedProject(API& api, const std::string& key);
// The rows of a program bundle's layer: a list of objects, each with a row_id.
Result<std::vector<govdoc::Map>> programRows(const govdoc::Value& v);
// The JSON form of a project.
govdoc::Map projectMap(const Project& p);
// The routes under /projects (segments after the head included): status and answer.
Result<std::pair<int, govdoc::Value>> serveProjects(API& api, const std::string& method,
                                                    const std::vector<std::string>& segs, const httpx::Request& r);

}  // namespace vexa::companion::policies
