// What the files of evidence packs share: the manifest and its parts, pack ids and paths, the
// pack builder, and reading, listing and clearing the packs of a program folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/companion/programs/evidence.h"

namespace vexa::companion::programs {

inline constexpr int64_t kPackLimit = 268435456;      // bytes of one pack
inline constexpr int64_t kManifestLimit = 4194304;    // bytes of one manifest.json
inline constexpr size_t kManifestRead = 4194304;      // the most of a manifest ever read
inline constexpr size_t kSetupCopyLimit = 131072;     // bytes of one setup file copied
inline constexpr size_t kMaxPacks = 200;
inline constexpr std::chrono::milliseconds kReferenceTime{60000};
inline constexpr std::chrono::milliseconds kPackLockTime{60000};

// One record written into a pack, and its state at the cut-off moment.
struct PackRecord {
  std::string kind, id, path, state;
};
// One file with its size and SHA-256 in hexadecimal.
struct PackFile {
  std::string path;
  int64_t bytes = 0;
  std::string sha256;
};
// A folder of a member system that the pack lists without copying.
struct PackReference {
  std::string system, name;
  std::optional<std::string> location;
  std::string kind, path;
  std::vector<PackFile> files;
  int64_t omitted = 0;
  std::string problem;
};
struct PackSubject {
  std::optional<std::string> system;
  std::string name;
};
struct Manifest {
  int64_t format = 0;
  std::string id;
  std::string programID, programName;
  PackSubject subject;
  std::string from, to;
  Time asOf{};
  Stamp made;
  bool rehearsal = false;
  std::vector<PackRecord> records;
  std::vector<PackFile> files;
  std::vector<PackReference> references;
};
// A pack as answered: its manifest and the fingerprint of the manifest's exact bytes.
struct Pack {
  Manifest manifest;
  std::string fingerprint;
};

// "pk-", the day and second of its making, and 8 lowercase hexadecimal digits.
bool IsPackID(std::string_view id);
// A "/"-separated path whose parts are neither empty, "." nor "..", and hold no "\" or ":".
bool packPath(std::string_view path);
// The parts of a "/"-separated path, empty ones included.
std::vector<std::string> packParts(std::string_view path);
// What a member's history makes of it: "member", "moved" or "decommissioned".
std::string memberState(const std::vector<MemberEvent>& history);

Result<std::string> encodeManifest(const Manifest& m);
// The manifest's members, in their order, into an open object.
void writeManifestMembers(::vexa::json::Writer& w, const Manifest& m);
void writePack(::vexa::json::Writer& w, const Pack& p);

// The pack ids of the program folder, newest first.
Result<std::vector<std::string>> packIDs(const folder& f);
// Removes every unfinished pack a stopped make left behind.
Result<void> removePartials(const folder& f);
// One complete pack read back from its manifest.
Result<Pack> readPack(const folder& f, const std::string& id);

// Writes one pack into its partial folder and then makes it complete.
class packer {
 public:
  struct Config {
    folder f{""};
    std::string partial;  // the partial folder's name inside `packs`
    int64_t limit = kPackLimit, manifestLimit = kManifestLimit;
    const API::Impl* api = nullptr;
    packCut cut;
    Context deadline = Context::Background();
  };
  explicit packer(Config s) : s_(std::move(s)) {}

  Result<Manifest> build(const loaded& l);
  Result<Pack> finish(const std::string& id, const Manifest& m);

 private:
  Result<void> add(const std::string& path, std::string_view bytes);
  Result<void> copy(const std::string& path, const std::vector<std::string>& parts);
  Result<void> copyDocument(std::string_view kind, const Document& d);
  Result<void> record(std::string_view kind, const std::string& id, const std::string& state, const yaml::Node& value);
  Result<void> records(std::string_view kind, const Result<std::vector<packEntry>>& entries);
  Result<void> inTime() const;

  Config s_;
  int64_t written_ = 0;
  std::vector<PackFile> files_;
  std::vector<PackRecord> records_;
};

// Lists the signed bundles and verdict records of the member systems for one pack, never
// following a link, within a count of files, a number of bytes and a deadline.
class referenceLister {
 public:
  referenceLister(int64_t bytesAllowed, std::chrono::steady_clock::time_point deadline)
      : allowed_(bytesAllowed), deadline_(deadline) {}
  // For each member system (id to name), in byte order of ids, a "bundles" and a "verdicts"
  // reference; listed only when exactly one folder on this machine holds the system.
  Result<std::vector<PackReference>> references(const std::map<std::string, std::string>& members,
                                                const std::vector<located>& systems);

 private:
  bool late() const;
  Result<void> list(PackReference& ref, const std::string& systemFolder, const std::vector<std::string>& parts);
  Result<bool> walk(PackReference& ref, int fd, const std::string& rel, const std::string& shown);

  int64_t listed_ = 0;
  int64_t allowed_;
  std::chrono::steady_clock::time_point deadline_;
};

// POST of a pack: checks the request, lists the references and builds under the lock.
Result<Answer> makePack(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r, const std::string& program);

}  // namespace vexa::companion::programs
