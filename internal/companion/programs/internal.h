// What the files of the programs library share: refusals, the acting person, program folders
// with their record files and locks, the registry, system ids, setups and roles.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/format.h"
#include "internal/base/result.h"
#include "internal/companion/programs/programs.h"
#include "internal/fsutil/lock.h"
#include "internal/yaml/node.h"

namespace vexa::jsonhttp {
class Members;
}

namespace vexa::companion::programs {

using Clock = std::chrono::system_clock;
using Time = Clock::time_point;

// ---- refusals ----

// Why the API will not act: an HTTP status, a short word clients test, the message and what
// the user can do next. Carried as the detail of an Error whose text is the message.
struct Refusal : ErrorDetail {
  int Status = 0;
  std::string Msg, Kind, Remedy;
};
Error Refuse(int status, std::string kind, std::string msg, std::string remedy = {});
const Refusal* RefusalOf(const Error& err);

// 409 damaged: "<path> cannot be read: <cause>".
Error damaged(const std::string& path, std::string_view cause);
// 409 program-full.
Error full(const std::string& program, std::string_view cause);
std::string tooManySetups();
std::string tooManyMembers();

// A whole number of at least 1 written in plain decimal form.
std::optional<int64_t> parseVersion(std::string_view text);

// ---- people and stamps ----

struct Person {
  std::string login, name;
  friend bool operator==(const Person&, const Person&) = default;
};
struct Stamp {
  std::string by;
  Time at{};
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

// ---- identifier patterns ----
bool IsLowerID(std::string_view s);     // program, member and role ids
bool IsSystemID(std::string_view s);
bool IsToken(std::string_view s);       // stored values of a setup

// ---- the API's state ----

struct API::Impl {
  Options opts;
  // The most records of one evidence folder that are read; 0 leaves each kind's own bound.
  int recordBound = 0;
  // The acting person and time of a change, or the no-login refusal.
  Result<Stamp> stamp() const;
  std::optional<Person> viewer() const;
  Time now() const { return opts.Now(); }
  // The cryptographic random source of the ids the API makes; the kernel's when empty. Tests
  // put a fixed one in place.
  std::function<Result<std::string>(size_t n)> randomBytes;
  // Bounds of evidence packs; zero takes each one's default. The bytes one pack may hold (and,
  // separately, the bytes its references may list), the size of its manifest, the time for
  // listing references and the time for building while the program's lock is held.
  int64_t packLimit = 0;
  int64_t manifestLimit = 0;
  std::chrono::milliseconds referenceTime{0};
  std::chrono::milliseconds packLockTime{0};
  // Called after a pack's references are listed and before the program's lock is taken.
  std::function<void()> beforePackLock;
};

// What dispatch hands back: a status and a JSON text, the marker that the handler already
// answered, or a document to send as a download.
struct Document {
  std::string name, type, file;
  int64_t bytes = 0;
  std::string sha256;
};
struct Answer {
  int status = 200;
  std::string json;           // the encoded value
  bool sent = false;
  std::optional<Document> download;
  std::string body;           // the download's bytes
};
using Handler = std::function<Result<Answer>(httpx::ResponseWriter&, httpx::Request&)>;

// ---- evidence record kinds and stored documents ----

// A kind of evidence record: the folder holding one file per record, the prefix of its ids
// (followed by 16 lowercase hexadecimal digits) and the most records of the folder read.
struct RecordKind {
  std::string_view folder, prefix;
  int bound;
};
inline constexpr RecordKind kFindings{"findings", "fd-", 1000};
inline constexpr RecordKind kAttestations{"attestations", "at-", 500};
inline constexpr RecordKind kHolds{"holds", "hd-", 500};
inline constexpr RecordKind kRetention{"retention", "rt-", 1000};
inline constexpr RecordKind kRecordKinds[] = {kFindings, kAttestations, kHolds, kRetention};
// Whether `id` is an id of the kind: its prefix and exactly 16 lowercase hexadecimal digits.
bool IsRecordID(const RecordKind& kind, std::string_view id);

// A document type a person may attach: the stored file's extension, the media type and the
// bytes its content begins with.
struct documentType {
  std::string_view ext, mime, magic;
};
// The accepted types by the lowercase extension of the name a document arrives under.
const std::map<std::string, documentType, std::less<>>& documentTypes();
// The largest document, after decoding, and the largest request body that carries one: its
// padded base64 form plus room for the rest of the body.
inline constexpr int64_t kMaxDocument = 8388608;
inline constexpr int64_t maxDocumentBody = 11250348;

// Reads the request body (at most 65,536 bytes, strictly) into `dest`; 400 invalid otherwise.
Result<void> decode(httpx::ResponseWriter& w, httpx::Request& r, jsonhttp::Members& dest);

// The Content-Disposition value that offers `name` as an attachment.
std::string attachment(std::string_view name);

// ---- program folders ----

// How long a writer waits for a lock, how often it looks, when a lock counts as abandoned and
// how often a held lock's time is refreshed. Tests shorten them.
struct LockTiming {
  std::chrono::milliseconds wait{15000};
  std::chrono::milliseconds poll{5};
  std::chrono::milliseconds stale{120000};
  std::chrono::milliseconds refresh{30000};
};
LockTiming& lockTiming();

inline constexpr size_t kRecordLimit = 131072;
inline constexpr int kMaxSetups = 1000;
inline constexpr int kMaxMembers = 500;

struct programFile {
  int64_t format = 0;
  std::string id, state;
  Stamp created;
  std::optional<Stamp> activated, retired;
};

struct SignerRule {
  std::string lockPoint;
  int64_t signers = 0;
  std::vector<std::string> roles;
  std::string order;
  bool notAuthor = false;
  friend bool operator==(const SignerRule&, const SignerRule&) = default;
};
struct Role {
  std::string id, title;
  Person holder;
  std::optional<Person> delegate;
  std::string from;
  friend bool operator==(const Role&, const Role&) = default;
};
struct CorporateSet {
  std::string name, version;
  friend bool operator==(const CorporateSet&, const CorporateSet&) = default;
};
struct Setup {
  int64_t version = 0;
  std::optional<Stamp> locked;
  std::string name, purpose;
  std::vector<std::string> jurisdictions, sectors, organizationRoles;
  std::vector<SignerRule> signerRules;
  std::optional<CorporateSet> corporateSet;
  std::vector<Role> roles;
  friend bool operator==(const Setup&, const Setup&) = default;
};

// Reads a record from its YAML root, strictly; writes it as a YAML tree.
Result<void> decodeProgram(const yaml::Node& root, programFile* out);
yaml::Node encodeProgram(const programFile& p);
Result<void> decodeSetup(const yaml::Node& root, Setup* out);
yaml::Node encodeSetup(const Setup& s);
yaml::Node encodeStamp(yaml::Node m, const Stamp& s);

class folder {
 public:
  explicit folder(std::string path) : path_(std::move(path)) {}
  const std::string& root() const { return path_; }

  // The full path of `parts` below the folder, each step checked without following a link.
  Result<std::string> path(const std::vector<std::string>& parts) const;
  // Reads one YAML record; false when the file does not exist.
  Result<bool> read(const std::function<Result<void>(const yaml::Node&)>& decode,
                    const std::vector<std::string>& parts) const;
  // The parsed document of a record file, for readers that look before decoding; absent when
  // the file does not exist.
  Result<std::optional<yaml::Node>> readNode(const std::vector<std::string>& parts) const;
  Result<void> write(const yaml::Node& record, const std::vector<std::string>& parts) const;
  // Writes a record already encoded, whole, through a temporary file and a rename.
  Result<void> writeText(std::string_view text, const std::vector<std::string>& parts) const;
  bool isProgram() const;
  Result<programFile> program() const;
  Result<programFile> programAs(const std::string& expected) const;
  Result<std::vector<Setup>> setups(const programFile& p) const;
  Result<void> writeSetup(Setup s) const;
  Result<bool> setupGone() const;
  // The names in the folder `parts`; none when it does not exist.
  Result<std::optional<std::vector<std::string>>> list(const std::vector<std::string>& parts) const;
  Result<void> remove(const std::vector<std::string>& parts) const;
  Result<void> removeIfEmpty(const std::string& name) const;
  // Removes the record files of one evidence folder: a record id of the kind with the
  // extension yaml or that of a stored document.
  Result<void> removeRecords(const RecordKind& kind) const;
  Result<void> removeLocks() const;
  Result<void> lock(const std::function<Result<void>()>& change) const;

 private:
  std::string path_;
};

// Runs before every record write with the record's path; an error abandons that write. Empty in
// the program; tests set it to cut a change after any of its writes.
extern std::function<Result<void>(const std::string& path)> before_record_write;

Result<void> holdLock(const std::string& lockPath, const std::string& description,
                      const std::function<Result<void>()>& change);
Result<std::string> ensureLocks(const std::string& programFolder);

// ---- the registry ----

struct entry {
  std::string id, path;
};
Result<std::vector<entry>> registered(const Options& o);
Result<void> saveRegistry(const Options& o, const std::vector<entry>& entries);
Result<void> withRegistry(const Options& o, const std::function<Result<void>()>& change);
Result<std::string> lookup(const Options& o, const std::string& id);
Result<void> tooMany(const std::vector<entry>& entries);

// ---- system ids ----

struct located {
  System system;
  std::string systemID;
  std::optional<Error> problem;
};
Result<std::string> systemIDOf(const std::string& systemFolder);
Result<int64_t> formatOf(const yaml::Node& doc);
Result<std::string> giveSystemID(const std::string& systemFolder);
// `prefix` and `n` random bytes in lower-case hexadecimal: the ids of systems and moves.
Result<std::string> randomID(std::string_view prefix, size_t n);
// Bytes as lower-case hexadecimal, two digits a byte, high half first.
std::string hexOf(std::string_view bytes);
Result<std::vector<located>> locate(const Options& o, const Context& ctx);
std::string duplicated(const std::string& id, const std::vector<located>& systems);
Result<located> systemIn(const std::vector<located>& systems, const std::string& id);

// ---- setup validation ----

extern const std::vector<std::string> kLockPoints;
Result<void> validate(const Setup& s);
Result<void> validText(const std::string& field, std::string_view text, size_t most, bool lines);
Result<void> validTokens(const std::string& field, const std::vector<std::string>& values);
Result<void> validSignerRules(const std::vector<SignerRule>& rules);
Result<void> validRoles(const std::vector<Role>& roles);
Result<void> validPerson(const std::string& field, const Person& p);
Result<void> validLogin(const std::string& field, std::string_view login);
bool sameContent(Setup a, Setup b);
Setup normal(Setup s);

// ---- roles and terms ----

struct Term {
  Person holder;
  std::optional<Person> delegate;
  std::string from;
  Time start{};
  std::optional<Time> until;
  int64_t setupVersion = 0;
  std::optional<Time> ended;  // when its role was left out of a locked version
};
struct Acting {
  std::string role, as;
  Person forWhom;
  int64_t setupVersion = 0;
};
std::vector<Term> history(const std::vector<Setup>& setups, const std::string& role);
std::optional<Time> until(const std::vector<Term>& terms, size_t k);
std::optional<Term> inForce(const std::vector<Term>& terms, Time t);
std::optional<Acting> ActsAs(const std::vector<Setup>& setups, const std::string& role,
                             std::string_view login, Time t);
bool samePerson(const std::optional<Person>& a, const std::optional<Person>& b);
bool sameTerm(const Term& t, const Role& r);
Result<void> requireOwner(const std::vector<Setup>& setups, std::string_view login, Time t,
                          std::string_view what);

// ---- the other areas' entry points ----

Result<Answer> serveCycles(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                           const std::vector<std::string>& rest);
Result<Answer> serveTriggers(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                             const std::vector<std::string>& rest);
Result<Answer> serveBundles(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                            const std::vector<std::string>& rest);
Result<Answer> serveOutputs(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                            const std::vector<std::string>& rest);
Result<Answer> listSignedExceptions(const API::Impl& api, const std::string& program);
Result<Answer> evidence(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                        const std::string& word, const std::vector<std::string>& rest);
Result<void> removePacks(const folder& f);
struct signing {
  std::string member;
  int64_t number = 0;
  bool withdrawn = false;
  int64_t cycle = 0;
  std::string system, fingerprint;
  int64_t controls = 0;
  std::optional<Stamp> bundle;          // the bundle's signing
  std::optional<Stamp> implementation;  // the signing of its implementation
};
// The newest issued bundle, neither withdrawn nor implemented; none when there is none.
std::optional<BundleUnderWay> beingImplemented(const std::vector<signing>& records);
Result<std::vector<signing>> signings(const folder& f, const std::string& member);

// ---- the program handlers (rows 1 to 16 of the route table) ----
Result<Answer> programRoute(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                            int row, const std::vector<std::string>& parts);

// The not-found refusal every unknown route answers.
Error notFound();

}  // namespace vexa::companion::programs

namespace vexa::json {
class Writer;
}

namespace vexa::companion::programs {

// ---- members ----

struct ProgramRef {
  std::string id, name;
  std::optional<Time> created;
};
struct MemberSystem {
  std::string id, name, coordinates;
};
struct MemberEvent {
  std::string event;
  Stamp stamp;
  std::optional<ProgramRef> program;
  std::string move;
};
struct Release {
  ProgramRef to;
  Stamp stamp;
};
struct Moving {
  ProgramRef to;
  std::string path, id;
  Stamp stamp;
};
struct memberFile {
  std::string id;
  MemberSystem system;
  std::string state;
  std::optional<Moving> moving;
  std::optional<Release> release;
  std::vector<MemberEvent> history;
};
struct Incoming {
  ProgramRef from;
  std::string member;
  MemberSystem system;
  std::string state;
  Stamp stamp;
};

Result<std::vector<memberFile>> readMembers(const folder& f);
Result<void> writeMember(const folder& f, const memberFile& m);
yaml::Node encodeMember(const memberFile& m);

// A program loaded from its folder for one request.
struct loaded {
  folder f{""};
  programFile p;
  std::vector<Setup> setups;
  std::vector<memberFile> members;
  const Setup& inForce() const { return setups.back(); }
};
using Loaded = std::map<std::string, loaded>;

ProgramRef refOf(const loaded& l);
bool names(const ProgramRef& ref, const loaded& l);
Result<void> roomFor(const std::string& systemID, const loaded& l);
std::optional<std::pair<const loaded*, memberFile>> memberOf(const Loaded& programs,
                                                             const std::string& systemID);
std::string coordinatesOf(const std::string& systemFolder);
memberFile memberFor(const std::vector<memberFile>& records, const std::string& systemID,
                     const std::string& name, const std::string& coordinates);
Result<memberFile> findMember(const std::vector<memberFile>& records, const std::string& id);
bool arrived(const std::vector<memberFile>& records, const std::string& systemID,
             const std::string& move);
std::vector<memberFile> settle(const std::vector<memberFile>& records, const Loaded& programs);
std::vector<Incoming> incoming(const Loaded& programs, const loaded& l);
std::vector<std::string> movesTo(const Loaded& programs, const loaded& l);
void writeMemberView(json::Writer& w, const std::vector<located>& systems, const memberFile& m);
void writeIncoming(json::Writer& w, const Incoming& in);

// ---- views ----

struct Unreadable {
  std::string id, path, problem;
};
Result<loaded> load(const std::string& folderPath, const std::string& id);
Result<std::pair<Loaded, std::vector<Unreadable>>> readable(const Options& o);
Result<std::string> view(const API::Impl& api, const Context& ctx, const loaded& l);
void writeSetupJSON(json::Writer& w, const Setup& s);
void writeStamp(json::Writer& w, const std::optional<Stamp>& s);
void writePerson(json::Writer& w, const std::optional<Person>& p);
// The writer's document as the answer with `status`.
Result<Answer> answer(json::Writer& w, int status);
void writeUnreadable(json::Writer& w, const Unreadable& u);
json::Writer newWriter();
std::string today(Time t);

// ---- changes ----

using Step = std::function<Result<void>(const loaded&, const Stamp&)>;
Result<loaded> change(const API::Impl& api, const std::string& id, const Step& step);
Result<void> commit(const loaded& l, const Stamp& s, Setup next);

}  // namespace vexa::companion::programs

namespace vexa::companion::programs {
Result<Answer> list(const API::Impl& api);
Result<Answer> get(const API::Impl& api, const Context& ctx, const std::string& id);
Result<Answer> setupVersion(const API::Impl& api, const std::string& id, const std::string& version);
}  // namespace vexa::companion::programs
