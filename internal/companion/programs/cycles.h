// Review cycles of a program: the cycle record and the versioned work records beside it, the
// phase and lock-point tables, the staged size-bounded write, the phase states and the
// signatures toward a phase's lock. Private to the programs library.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/companion/programs/internal.h"
#include "internal/companion/programs/records.h"

namespace vexa::companion::programs {

// A cycle record is kept this far below the record bound so that abandoning it, which adds a
// stamp and a reason, always still fits.
inline constexpr size_t kCycleLimit = 114688;
inline constexpr int kMaxCycles = 1000;
inline constexpr int kMaxVersions = 1000;
inline constexpr int kMaxReopenings = 20;

// 400 invalid, with no remedy.
Error invalid(std::string msg);

// ---- records ----

// One work record of a phase: `<record>/<key>/<version>.yaml`.
struct Output {
  std::string record, key;
  int64_t version = 0;
  bool frozen = false;
};
struct Signature {
  std::string by;
  Time at{};
  std::string role, as;
  Person forWhom;  // "for"
};
struct PhaseEvent {
  std::string event, by;
  Time at{};
};
struct Trigger {
  std::string kind, summary, member, id;
};
struct Abandonment {
  std::string by;
  Time at{};
  std::string reason;
};
struct Phase {
  std::string phase, state;
  std::vector<std::string> changed;
  int64_t from = 0;
  std::vector<Output> outputs;
  std::vector<std::string> authors;
  std::vector<Signature> signatures;
  std::optional<SignerRule> rule;
  std::optional<Stamp> locked;
  std::vector<PhaseEvent> history;
  std::map<std::string, std::string> shown;
};
struct cycleFile {
  int64_t number = 0;
  Trigger trigger;
  bool urgent = false;
  Stamp started;
  std::optional<Stamp> closed;
  std::optional<Abandonment> abandoned;
  int64_t setupVersion = 0;
  std::string corpus;
  std::vector<std::string> members;
  std::vector<Phase> phases;

  Phase* phaseNamed(const std::string& name);
  const Phase* phaseNamed(const std::string& name) const;
};
struct CycleSummary {
  int64_t number = 0;
  Trigger trigger;
  bool urgent = false;
  Stamp started;
  std::optional<Stamp> closed;
  std::optional<Abandonment> abandoned;
  std::vector<std::string> phases;  // the states, in file order
};

// One question of a survey walk. `value` is the answer as JSON text, absent when none.
struct Question {
  std::string id;
  bool offersNone = false;
  std::string state;
  std::optional<std::string> value;
};
struct answerSetFile {
  std::string member;
  int64_t version = 0, cycle = 0;
  std::string corpus;
  std::vector<Question> questions;
};

const Table<Stamp>& stampTable();
const Table<Person>& personTable();
const Table<SignerRule>& ruleTable();
const Table<Output>& outputTable();
const Table<Signature>& signatureTable();
const Table<PhaseEvent>& eventTable();
const Table<Trigger>& triggerTable();
const Table<Abandonment>& abandonmentTable();
const Table<Phase>& phaseTable();
const Table<cycleFile>& cycleTable();
const Table<CycleSummary>& summaryTable();
const Table<Question>& questionTable();
const Table<answerSetFile>& answerSetTable();

// The YAML form of every record file: two-space indentation, keys in table order.
Result<std::string> yamlOf(const yaml::Node& record);

// ---- phases and lock points ----

extern const std::vector<std::string> kPhaseOrder;
extern const std::vector<std::string> kTriggerKinds;
// The work record kinds whose keys are a program's members (and `program` for answers).
bool isRecordKind(std::string_view kind);

// Drafts version `to` of the record of `key`, starting from version `from` (0 for none).
using DraftFn = std::function<Result<void>(const folder&, const cycleFile&, const std::string& key,
                                           int64_t from, int64_t to)>;
struct memberKind {
  std::string record;
  DraftFn draft;
};
std::string phaseLockPoint(const std::string& phase);
// The work record a phase keeps per member; none for Author and Sign.
std::optional<memberKind> memberRecords(const std::string& phase);
bool carriable(const std::string& phase);
SignerRule ruleFor(const std::string& lockPoint, const Setup& setup);

// ---- the store ----

// Every cycle record, in number order, each checked.
Result<std::vector<cycleFile>> cycles(const folder& f);
Result<std::vector<int64_t>> numbered(const folder& f, const std::vector<std::string>& parts,
                                      std::string_view suffix);
Result<int64_t> nextVersion(const folder& f, const std::string& kind, const std::string& key);
Result<void> readRecord(const folder& f, const std::function<Result<void>(const yaml::Node&)>& decode,
                        const std::string& kind, const std::string& key, int64_t version);
Result<CycleSummary> summary(const folder& f, int64_t n);

struct stagedFile {
  std::string data;
  std::vector<std::string> parts;
};
// The files of one change before they are written: new versions first, then the cycle
// record, then rewrites of versions the cycle record already names.
struct staged {
  std::vector<stagedFile> first, files;
  Result<void> add(const yaml::Node& record, std::vector<std::string> parts);
  Result<void> addNew(const yaml::Node& record, std::vector<std::string> parts);
  Result<void> addCycle(const cycleFile& c);
};
Result<void> flushThen(const folder& f, const staged& s,
                       const std::function<Result<void>(size_t written)>& after = {});
Result<void> writeBounded(const folder& f, const yaml::Node& record, std::vector<std::string> parts);
Result<void> writeCycle(const folder& f, const cycleFile& c);

// ---- the cycle view ----

Result<std::string> cycleOf(const API::Impl& api, const loaded& l, const cycleFile& c);
Result<loaded> loadedProgram(const API::Impl& api, const std::string& id);
Result<cycleFile> cycleNamed(const std::vector<cycleFile>& all, const std::string& program,
                             const std::string& number);

// ---- phase states ----

struct openedCycle {
  cycleFile cycle;
  size_t index = 0;  // of the named phase in `cycle`
  Phase& phase() { return cycle.phases[index]; }
};
Result<openedCycle> openCycle(const std::string& program, const std::string& number,
                              const std::string& phase, const loaded& l);
Result<void> openNext(const loaded& l, cycleFile& c, const Stamp& st);
// A change of one phase of an open cycle asked with an empty body: `work` changes the cycle and
// writes its record; the answer is the cycle's view after it.
using PhaseChangeFn = std::function<Result<void>(const loaded&, const Stamp&, openedCycle&)>;
Result<Answer> phaseChange(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r,
                           const std::string& program, const std::string& number, const std::string& phase,
                           const PhaseChangeFn& work);
Result<void> openPhase(const folder& f, cycleFile& c, Phase& p, const Stamp& st);

using EditFn = std::function<Result<void>(const loaded&, cycleFile&, Phase&, const Stamp&, staged&)>;
using MemberEditFn = std::function<Result<void>(const loaded&, cycleFile&, const Output&, staged&)>;
struct edited {
  loaded program;
  cycleFile cycle;
};
Result<edited> editPhase(const API::Impl& api, const std::string& program, const std::string& number,
                         const std::string& phase, const EditFn& work);
Result<edited> edit(const API::Impl& api, const std::string& program, const std::string& number,
                    const std::string& phase, const std::string& member, const MemberEditFn& work);

struct phaseRead {
  loaded program;
  cycleFile cycle;
  Phase phase;
};
Result<phaseRead> readPhase(const API::Impl& api, const std::string& program, const std::string& number,
                            const std::string& phase);
// Reads a member's work record of the phase into `decode`; gives its output.
Result<Output> readMember(const API::Impl& api, const std::string& program, const std::string& number,
                          const std::string& phase, const std::string& member,
                          const std::function<Result<void>(const yaml::Node&)>& decode, phaseRead* read = nullptr);

std::vector<std::string> people(const std::vector<Setup>& setups, const std::string& login, Time t);
Result<void> requireNamed(const std::vector<Setup>& setups, const std::string& login, Time t,
                          std::string_view what);
bool containsFold(const std::vector<std::string>& list, std::string_view login);
bool overlapFold(const std::vector<std::string>& a, const std::vector<std::string>& b);

// ---- signatures ----

Result<SignerRule> keptRule(const std::optional<SignerRule>& stored, size_t signatures,
                            const std::string& file, const SignerRule& now);
Result<Signature> signer(const std::vector<Setup>& setups, const std::vector<Signature>& made,
                         const SignerRule& rule, const Stamp& st);

// ---- routes ----

Result<Answer> reopenPhase(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r,
                           const std::string& program, const std::string& number, const std::string& phase);
Result<Answer> signPhase(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r,
                         const std::string& program, const std::string& number, const std::string& phase);
Result<Answer> getAnswers(const API::Impl& api, const std::string& program, const std::string& number,
                          const std::string& member);
Result<Answer> putAnswers(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r,
                          const std::string& program, const std::string& number, const std::string& member);

// The Assess phase's draft of a key's answer set.
Result<void> draftAnswers(const folder& f, const cycleFile& c, const std::string& key, int64_t from,
                          int64_t to);

// The answer body's checks.
struct answerEntry {
  std::string id;
  bool offersNone = false, none = false;
  std::string value;  // JSON text
  bool hasValue = false;
};
Result<std::vector<Question>> walkOf(const std::optional<std::vector<answerEntry>>& entries);
Result<void> validAnswer(const std::string& label, const std::string& value, bool inList, bool inGroup);

// ---- Find: candidate lists ----

extern const std::vector<std::string> kReasonKinds;
// A letter or digit, then at most 127 letters, digits, '.', '_', ':' or '-': the ids of survey
// questions, requirements and the controls that cover them.
bool IsLongToken(std::string_view s);
struct Reason {
  std::string id, kind, text, from;
};
struct Coverage {
  std::string requirement, control, reason;
};
struct candidateListFile {
  std::string member;
  int64_t version = 0, cycle = 0;
  std::string corpus;
  int64_t answerSet = 0, programAnswerSet = 0;
  std::vector<std::string> filtersOff, kept;
  std::vector<Reason> reasons;
  std::vector<Coverage> requirements;
};
struct Tally {
  int64_t applying = 0, covered = 0, leftOut = 0, noReason = 0;
};
// A replacement's lists; absent (or null) differs from empty.
struct findBody {
  std::optional<std::vector<std::string>> filtersOff, kept;
  std::optional<std::vector<Reason>> reasons;
  std::optional<std::vector<Coverage>> requirements;
};
const Table<Reason>& reasonTable();
const Table<Coverage>& coverageTable();
const Table<candidateListFile>& candidateListTable();
Tally tallyOf(const candidateListFile& c);
Result<void> validFind(const findBody& b);
Result<void> draftCandidates(const folder& f, const cycleFile& c, const std::string& member, int64_t from,
                             int64_t to);
Result<candidateListFile> readCandidates(const folder& f, const Output& o);
Result<void> readyFind(const folder& f, const Phase& p);
Result<Answer> listFind(const API::Impl& api, const std::string& program, const std::string& number);
Result<Answer> getFind(const API::Impl& api, const std::string& program, const std::string& number,
                       const std::string& member);
Result<Answer> putFind(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r, const std::string& program,
                       const std::string& number, const std::string& member);

// ---- Author: custom controls ----

// "custom-" and 12 lower-case hexadecimal digits.
bool IsCustomID(std::string_view s);
struct ModelRule {
  std::string scope, value, rule;
  std::vector<std::string> conditions;
};
struct ToolRule {
  std::string tool, rule, limit;
};
struct DataRule {
  std::vector<std::string> kinds, notTo;  // "not"
};
struct Governs {
  std::optional<ModelRule> models;
  std::vector<ToolRule> tools;
  std::optional<DataRule> data;
};
struct Judge {
  std::string kind;
  std::vector<std::string> rubric;
  std::string passWhen;
};
struct When {
  std::string kind, detail;
};
struct Over {
  std::string kind, detail;
};
struct Breach {
  std::string production, release;
  std::vector<std::string> responses;
};
struct Measure {
  std::string question;
  Judge judge;
  std::vector<When> when;
  Over over;
  Breach breach;
};
struct Evidence {
  std::string record;
  bool reasonRequired = false;
  std::string retention;
};
struct ControlBody {
  std::string title, risk, mustBeTrue, why;
  std::vector<std::string> answers;
  std::string system, decision, startsWhen;
  std::vector<std::string> roles;
  Governs governs;
  std::vector<std::string> checks;
  std::optional<Measure> measure;
  Evidence evidence;
  std::string owner;
  std::optional<std::string> technical;  // a JSON object's text
};
struct controlFile {
  std::string id;
  int64_t version = 0, cycle = 0;
  ControlBody body;  // inline in the record
  std::optional<Stamp> confirmed;
};
extern const std::vector<std::string> kCheckKinds, kModelScopes, kModelRules, kToolRules, kDataKinds, kDataPlaces,
    kJudgeKinds, kWhenKinds, kOverKinds, kBreachActions;
const Table<controlFile>& controlTable();
Result<void> oneOf(const std::string& name, const std::string& value, const std::vector<std::string>& table);
Result<void> allOf(const std::string& name, const std::vector<std::string>& values,
                   const std::vector<std::string>& table);
Result<void> texts(const std::string& name, const std::vector<std::string>& values, size_t most);
// The technical form: at most 2000 values and 8 levels below the document.
Result<void> validDocument(const std::string& name, const std::string& jsonText);
Result<void> validControl(const ControlBody& b, const std::vector<std::string>& members, const Setup& setup);
// The control at its highest version frozen by the Author lock of a cycle not abandoned.
Result<controlFile> frozenControl(const folder& f, const std::vector<cycleFile>& all, const std::string& id);
Result<void> readyControls(const folder& f, const Phase& author);
Result<std::pair<loaded, cycleFile>> cycleRead(const API::Impl& api, const std::string& program,
                                               const std::string& number);
// GET and POST .../controls, PUT .../controls/:control and POST .../controls/:control/confirm;
// `rest` starts at the program.
Result<Answer> serveControls(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                             const std::vector<std::string>& rest);

// ---- Assemble: bundle drafts ----

extern const std::vector<std::string> kRowSources;
struct Row {
  std::string control, source, title;
};
struct draftFile {
  std::string member;
  int64_t version = 0, cycle = 0;
  std::optional<CorporateSet> corporateSet;
  std::vector<Row> rows;
};
const Table<draftFile>& draftTable();
Result<void> draftDraft(const folder& f, const cycleFile& c, const std::string& member, int64_t from, int64_t to);
struct memberPageOf {
  std::vector<Output> outputs;
  std::string next;
  loaded program;
  cycleFile cycle;
};
// One page of a phase's outputs of its record kind, by member id, after the query's `after`.
Result<memberPageOf> memberPage(const httpx::Request& r, const API::Impl& api, const std::string& program,
                                const std::string& number, const std::string& phase);
Result<void> validRows(const std::optional<std::vector<Row>>& rows, bool adoption);
Result<controlFile> customFor(const folder& f, const std::vector<cycleFile>& all, const std::string& control,
                              const std::string& member);
Result<void> unique(const std::vector<Row>& rows);
Result<draftFile> memberDraft(const folder& f, const cycleFile& c, const std::string& member);
Result<void> readyDraft(const folder& f, const Phase& assemble, const Setup& setup);
// The draft routes under .../drafts; `rest` starts at the program.
Result<Answer> serveDrafts(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                           const std::vector<std::string>& rest);

// Readiness of a phase before a signature toward its lock.
Result<void> ready(const cycleFile& c, const Phase& p, const Stamp& st, const loaded& l);

}  // namespace vexa::companion::programs

namespace vexa::companion::programs {

// ---- Review: evidence destinations ----

extern const std::vector<std::string> kDestinationKinds, kDestinationStates;
struct Destination {
  std::string kind, status, note;
};
struct Placed {
  std::string control;
  std::vector<Destination> destinations;
};
struct destinationsFile {
  std::string member;
  int64_t version = 0, cycle = 0, draft = 0;
  std::vector<Placed> controls;
};
struct EvidencePath {
  std::string destination, source;
};
struct PlacedView {
  Placed placed;
  std::vector<EvidencePath> evidence;
  bool noEvidenceSource = false, ready = false;
};
struct OpenItem {
  std::string control, destination, status, note;
};
struct Destinations {
  std::string member;
  int64_t version = 0, cycle = 0, draft = 0;
  bool frozen = false;
  std::vector<PlacedView> controls;
  std::vector<std::string> noEvidenceSource;
  std::vector<OpenItem> open;
};
const Table<Destination>& destinationTable();
const Table<destinationsFile>& destinationsTable();
Result<void> draftDestinations(const folder& f, const cycleFile& c, const std::string& member, int64_t from,
                               int64_t to);
Result<void> validPlaced(const std::optional<std::vector<Placed>>& controls, const draftFile& draft);
Destinations destinationsOf(const destinationsFile& rec, bool frozen, const draftFile& draft);
Result<destinationsFile> readDestinations(const folder& f, const std::string& member, int64_t version);
Result<draftFile> readDraftAt(const folder& f, const std::string& member, int64_t version);
Result<void> readyReview(const folder& f, const cycleFile& c, const Phase& review, Time now);
// GET .../destinations, GET and PUT .../destinations/:member; `rest` starts at the program.
Result<Answer> serveDestinations(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                                 const std::vector<std::string>& rest);

// ---- review exceptions ----

inline constexpr int kMaxExceptions = 500;
struct exceptionFile {
  std::string id, member, control, reason, expires, compensating;
  Stamp proposed;
  std::vector<Signature> signatures;
  std::optional<SignerRule> rule;
  std::optional<Stamp> accepted;
  std::vector<std::string> covers;
  std::optional<Stamp> declined;

  // Accepted, and the UTC date of `now` sorts before the expiry date.
  bool inForce(Time now) const;
  // Why the exception no longer covers its control: "destination-opened",
  // "compensating-left-draft", or empty.
  std::string lapse(const std::vector<Destination>& destinations, const draftFile& draft) const;
};
const Table<exceptionFile>& exceptionTable();
// `ex-` and 16 lower-case hexadecimal digits.
bool IsExceptionID(std::string_view s);
void writeException(::vexa::json::Writer& w, const exceptionFile& e, const std::string* lapsed);
Result<std::vector<exceptionFile>> exceptions(const folder& f, int64_t cycle);
Result<std::vector<exceptionFile>> lateExceptions(const folder& f, const std::string& member, int64_t number);
struct placement {
  std::vector<Destination> destinations;
  bool found = false;
  draftFile draft;
};
Result<placement> placedIn(const folder& f, const cycleFile& c, const std::string& member, const std::string& control);
Result<void> decide(exceptionFile& e, const Stamp& st, bool accept, const std::string& path, const loaded& l);
// GET and POST .../exceptions, POST .../exceptions/:id/accept and .../decline.
Result<Answer> serveExceptions(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                               const std::vector<std::string>& rest);

}  // namespace vexa::companion::programs

namespace vexa::companion::programs {

// ---- bundle files ----

inline constexpr size_t kMostOnce = 1048576;
inline constexpr size_t kSigningLimit = 114688;
inline constexpr int kMaxBundles = 1000;

struct BuiltFrom {
  int64_t programAnswers = 0, answers = 0, candidates = 0, draft = 0, destinations = 0;
};
struct BundleRow {
  std::string control, source, title;
  int64_t version = 0;
  std::optional<CorporateSet> set;
  std::vector<EvidencePath> destinations;
  bool noEvidenceSource = false;
};
struct LeftOut {
  std::string requirement;
  Reason reason;
};
struct BundleContent {
  int64_t format = 1;
  ProgramRef program;
  std::string member;
  MemberSystem system;
  int64_t number = 0, replaces = 0, cycle = 0, setupVersion = 0;
  std::string corpus;
  std::optional<CorporateSet> corporateSet;
  BuiltFrom builtFrom;
  std::vector<BundleRow> controls;
  std::vector<exceptionFile> exceptions;
  std::vector<std::string> notAnswered, programNotAnswered;
  std::vector<LeftOut> leftOut;
  std::vector<std::string> noEvidenceSource, preparedBy;
  bool rehearsal = true;
};
struct Signed {
  std::optional<SignerRule> rule;
  std::vector<Signature> signatures;
  std::optional<Stamp> signedBy;  // "signed"
};
struct Withdrawal {
  Signature by;  // inline
  std::string reason;
};
struct Pending {
  Signed implementation;
  std::vector<yaml::Node> evidence;
  std::vector<exceptionFile> excepted;
};
struct ChainEntry {
  int64_t version = 0;
  std::string digest, createdAt;
};
struct OutputRecord {
  std::string kind, released;
  Time at{};
  std::string digest;
  int64_t bytes = 0;
  std::string idea;
};
struct signingFile {
  std::string member;
  int64_t number = 0;
  std::optional<Withdrawal> withdrawn;
  std::optional<Pending> pending;
  int64_t cycle = 0;
  MemberSystem system;
  std::string fingerprint;
  int64_t controls = 0;
  Signed bundle, implementation;
  // The evidence checks of the implementation signature, kept as they were stored.
  std::vector<yaml::Node> evidence;
  std::vector<exceptionFile> excepted;
  std::optional<ChainEntry> chain;
  std::vector<OutputRecord> outputs;
};
const Table<BundleContent>& bundleContentTable();
const Table<signingFile>& signingTable();

// The files of one change written once, ahead of its staged records.
struct written {
  std::vector<stagedFile> files;
  Result<void> addOnce(std::string bytes, std::vector<std::string> parts);
};
Result<void> writeAll(const folder& f, const written& once, const staged& s);
Result<void> addSigning(staged& s, const signingFile& rec);
// The bytes of a file below the folder, read without following a link; false when absent.
Result<std::pair<std::string, bool>> readRaw(const folder& f, const std::vector<std::string>& parts);
struct canonicalForm {
  std::string bytes, fingerprint;
};
Result<canonicalForm> canonical(const BundleContent& c);
using cycleCache = std::map<int64_t, std::optional<cycleFile>>;
Result<bool> issued(const folder& f, cycleCache& cache, const signingFile& rec);
Result<std::pair<BundleContent, signingFile>> bundle(const folder& f, const std::string& member, int64_t number);
// The signing records of the member's issued bundles, by ascending number.
Result<std::vector<signingFile>> issuedSignings(const folder& f, const std::string& member);
struct named {
  loaded program;
  BundleContent content;
  signingFile signing;
};
Result<named> namedBundle(const API::Impl& api, const std::string& program, const std::string& member,
                          const std::string& number);

// ---- bundle content ----

struct IssueCounts {
  std::map<std::string, int64_t> controls;
  int64_t noEvidenceSource = 0, exceptions = 0, notAnswered = 0, leftOut = 0;
};
struct Issue {
  std::string member;
  MemberSystem system;
  bool issued = false;
  int64_t number = 0, replaces = 0;
  std::string fingerprint;
  IssueCounts counts;
  std::optional<Refusal> problem;
  BundleContent content;
};
struct prepared {
  std::vector<Issue> bundles;
  std::vector<std::string> left;
};
Result<prepared> prepare(const API::Impl& api, const Context& ctx, Time now, const loaded& l, const cycleFile& c);
Result<BundleContent> contentOf(const std::vector<exceptionFile>& excepted, Time now, const loaded& l,
                                const cycleFile& c, const std::vector<cycleFile>& all, const memberFile& m);
Result<void> number(const API::Impl& api, const Context& ctx, const std::vector<located>& systems,
                    BundleContent& content, const loaded& l, const memberFile& m);
Result<std::string> here(const std::vector<located>& systems, const memberFile& m);
Result<std::vector<policies::SignedBundle>> chainOf(const API::Impl& api, const Context& ctx,
                                                   const std::string& system);
std::vector<std::string> preparers(const cycleFile& c);
bool preparedBy(const std::vector<std::string>& preparers, const std::vector<Setup>& setups, const Stamp& st);

}  // namespace vexa::companion::programs
