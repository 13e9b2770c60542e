// What the evidence areas (findings, attestations and the later ones) share: who acts,
// control references, days, record ids, the readers and writer of record files, stored
// documents and their download.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/companion/programs/internal.h"

namespace vexa::yaml {
class RecordReader;
}

namespace vexa::companion::programs {

// Who did something to an evidence record: the login and time, the role acted in, whether as
// its holder or its delegate, and for a delegate the holder acted for.
struct Actor {
  Stamp stamp;
  std::string role, as;
  std::optional<Person> forWhom;
};

// A control of a member system, or a whole system when the control is empty.
struct ControlRef {
  std::string system, control, title;
};

// One record of a listing that could not be read.
struct Damaged {
  std::string id, problem;
};

// ---- identifiers and checks ----

bool IsASCIIAlnum(char c);
// A letter or digit, then at most 127 letters, digits, dots, underscores or hyphens.
bool reControl(std::string_view s);
// Checks a control reference; `field` prefixes the messages.
Result<void> check(const ControlRef& c, std::string_view field, bool controlRequired);
// 409 not-a-member unless one of the program's member records is of the system.
Result<void> memberSystem(const std::string& system, const loaded& l);
// A day written YYYY-MM-DD, or 400 invalid naming `field`.
Result<std::chrono::sys_days> date(std::string_view field, std::string_view text);
// The day of a moment in UTC, or of a calendar day.
std::string dayOf(Time t);
std::string dayOf(std::chrono::sys_days d);

// ---- programs, changes and who acts ----

// The program for a read, without a lock.
Result<loaded> loadProgram(const API::Impl& api, const std::string& id);
// Runs `change` under the program's lock after the program, the login and the lock have been
// checked in that order; a retired program is refused unless `admitRetired`.
using Change = std::function<Result<void>(const Stamp&, const loaded&)>;
Result<void> onProgram(const API::Impl& api, const std::string& id, bool admitRetired, const Change& change);
Result<Actor> actingAs(const std::string& role, const Stamp& st, std::string_view action, const loaded& l);
Result<Actor> actingInAnyRole(const Stamp& st, std::string_view action, const loaded& l);

// ---- record files ----

// Where new record ids draw their random bytes: the kernel's source in the program; tests
// replace it to make two records draw the same id.
extern std::function<Result<std::string>(size_t n)> record_random;
// The bound that applies to a kind's folder.
int boundOf(const API::Impl& api, const RecordKind& kind);
// A new id of the kind that names no file of the folder yet; called under the program's lock,
// so that a new record never replaces another's files.
Result<std::string> newRecordID(const folder& f, const RecordKind& kind);
// The id of a new record of the kind, unless the folder already holds as many as its bound
// (409 too-many-records, naming the records as `noun`). Called under the program's lock.
Result<std::string> addRecordID(const API::Impl& api, const loaded& l, const RecordKind& kind, std::string_view noun);
// The ids of the folder's records in name order; a folder past `bound` is damaged.
Result<std::vector<std::string>> recordIDs(const folder& f, const RecordKind& kind, int bound);

template <typename T>
using RecordDecoder = std::function<Result<void>(const yaml::Node&, T*)>;
template <typename T>
using RecordCheck = std::function<Result<void>(const T&, const std::string& id)>;

// One record read and checked; 404 `notFoundKind` when its file does not exist.
Result<void> readRecordInto(const folder& f, const RecordKind& kind, const std::string& id,
                            const std::string& notFoundKind,
                            const std::function<Result<void>(const yaml::Node&)>& decode,
                            const std::function<Result<void>(const std::string& id)>& check);

template <typename T>
Result<T> readRecord(const folder& f, const RecordKind& kind, const std::string& id,
                     const std::string& notFoundKind, const RecordDecoder<T>& decode,
                     const RecordCheck<T>& check) {
  T record{};
  VEXA_CHECK(readRecordInto(
      f, kind, id, notFoundKind, [&](const yaml::Node& n) { return decode(n, &record); },
      [&](const std::string& name) { return check(record, name); }));
  return record;
}

// Every record of the folder; a record that fails to read is reported, not fatal.
template <typename T>
Result<std::pair<std::vector<T>, std::vector<Damaged>>> readRecords(const folder& f, const RecordKind& kind,
                                                                     int bound, const RecordDecoder<T>& decode,
                                                                     const RecordCheck<T>& check) {
  VEXA_TRY(std::vector<std::string> ids, recordIDs(f, kind, bound));
  std::pair<std::vector<T>, std::vector<Damaged>> out;
  for (const std::string& id : ids) {
    Result<T> r = readRecord<T>(f, kind, id, "not-found", decode, check);
    if (r.ok()) {
      out.first.push_back(std::move(*r));
      continue;
    }
    const Refusal* refused = RefusalOf(r.error());
    if (refused != nullptr && refused->Status == 404) continue;  // gone since it was listed
    out.second.push_back({id, r.error().message()});
  }
  return out;
}

// Writes a record file of the kind, refusing one that would be too large to read back.
Result<void> writeRecord(const folder& f, const yaml::Node& record, const RecordKind& kind, const std::string& id);

// Writes a record and, first, the document it names; when the record cannot be written the
// document is removed again, so that a failed change leaves the folder as it was.
Result<void> writeRecordWithDocument(const folder& f, const yaml::Node& record, const RecordKind& kind,
                                     const std::string& id, const Document* document, std::string_view bytes);

// Reads a JSON body of at most `limit` bytes; 400 invalid with the decoder's message.
Result<void> jsonDecode(httpx::ResponseWriter& w, httpx::Request& r, int64_t limit, ::vexa::jsonhttp::Members& dest);

// ---- stored documents ----

// A document as a person sends it: a file name and the file's bytes in base64.
struct DocumentBody {
  std::string name, content;
};
// The type a name's extension chooses.
std::optional<documentType> typeByName(std::string_view name);
// Checks an uploaded document and describes it as the record `owner` will store it.
Result<std::pair<Document, std::string>> decodeDocument(const DocumentBody& body, const std::string& owner);
// Whether a record's description of its document is one this program writes.
Result<void> checkDocument(const Document& d, const std::string& owner);
Result<void> writeDocument(const folder& f, std::string_view folderName, std::string_view bytes, const Document& d);
// The stored bytes, compared with the recorded size and hash.
Result<std::string> readDocument(const folder& f, std::string_view folderName, const Document& d);
// The download answer of a stored document.
Answer download(const Document& d, std::string bytes);

// ---- shared YAML and JSON forms ----

// Reads the value of `key`, when it is there and not null, with `decode`; its errors join `r`'s.
void readNested(yaml::RecordReader& r, std::string_view key, const std::function<Result<void>(const yaml::Node&)>& decode);
yaml::Node encodeControl(const ControlRef& c);
Result<ControlRef> decodeControl(const yaml::Node& n);
void writeControl(::vexa::json::Writer& w, const ControlRef& c);
// The actor's members, inline in an open mapping or object.
void encodeActor(yaml::Node& m, const Actor& a);
Result<void> decodeActor(yaml::RecordReader& r, Actor* a);
void writeActorMembers(::vexa::json::Writer& w, const Actor& a);
void writeActor(::vexa::json::Writer& w, const Actor& a);
yaml::Node encodeDocument(const Document& d);
Result<Document> decodeDocumentRecord(const yaml::Node& n);
void writeDocumentJSON(::vexa::json::Writer& w, const Document& d);
void writeDamaged(::vexa::json::Writer& w, const std::vector<Damaged>& damaged);
// The members of a control reference in a request body.
void controlMembers(::vexa::jsonhttp::Members& m, ControlRef* c);

// ---- what evidence packs take from each kind ----

// The events whose time, read by `at`, is not after `moment`, in their stored order.
template <typename E, typename At>
std::vector<E> cut(const std::vector<E>& events, At at, Time moment) {
  std::vector<E> kept;
  for (const E& e : events) {
    if (!(at(e) > moment)) kept.push_back(e);
  }
  return kept;
}

// What a pack copies of a program: the period and the system asked for (empty for the whole
// program), the start of the period and the moment at which everything is taken.
struct packCut {
  std::string system, from, to;
  Time start{}, cutoff{};
};
// One evidence record as it stood at the cut-off moment: its id, its state then, the record
// cut back, and the stored document it carries into the pack.
struct packEntry {
  std::string id, state;
  yaml::Node record;
  std::optional<Document> document;
};
// 409 damaged naming the records of a kind that failed to read, so a pack never leaves one out
// unnoticed.
Result<void> noneDamaged(std::string_view words, const std::vector<Damaged>& damaged);
// The records of each kind a pack holds, read under `bound`.
Result<std::vector<packEntry>> packFindings(const folder& f, int bound, const packCut& c);
Result<std::vector<packEntry>> packAttestations(const folder& f, int bound, const packCut& c);
Result<std::vector<packEntry>> packHolds(const folder& f, int bound, const packCut& c);
Result<std::vector<packEntry>> packRetention(const folder& f, int bound, const packCut& c);

// The name of the retention file of a system's control: "rt-" and the first 8 bytes of the
// SHA-256 of the system id, a line feed and the control id, in hexadecimal.
std::string retentionID(const std::string& system, const std::string& control);

// ---- the areas ----

Result<Answer> serveFindings(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                             const std::vector<std::string>& rest);
Result<Answer> serveAttestations(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                                 const std::vector<std::string>& rest);
Result<Answer> serveHolds(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                          const std::vector<std::string>& rest);
Result<Answer> servePacks(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                          const std::vector<std::string>& rest);

}  // namespace vexa::companion::programs
