// Making an evidence pack on request: the period and who may ask, the member systems of the
// period, the listing of their signed bundles and verdict records (outside the program's lock,
// never following a link, bounded in files, bytes and time), and the build under the lock,
// which leaves either a complete pack or nothing.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <memory>

#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/base/uuid.h"
#include "internal/companion/programs/packs.h"
#include "internal/fsutil/fsutil.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::programs {

// Named rather than anonymous: the library is built as one unit with its neighbours.
namespace pack_make {

constexpr int64_t kMaxReferenced = 8388608;  // bytes of one referenced file
constexpr int64_t kMaxReferencedFiles = 2000;
constexpr size_t kMaxReferencePath = 512;
constexpr const char* kStopped = "the listing stopped at its time limit";

Error InvalidPack(std::string msg) { return Refuse(400, "invalid", std::move(msg)); }

struct packBody {
  std::string system, from, to, asOf;

  Result<void> period() {
    if (!asOf.empty()) {
      if (!from.empty() || !to.empty()) {
        return InvalidPack("a pack is for a period, from and to, or a date, asOf; not both");
      }
      from = to = asOf;
    }
    if (from.empty() || to.empty()) return InvalidPack("a pack needs a period, from and to, or a date, asOf");
    VEXA_CHECK(date("from", from));
    VEXA_CHECK(date("to", to));
    if (from > to) return InvalidPack(Sprintf("from %s is after to %s", from, to));
    if (!system.empty() && !IsSystemID(system)) return InvalidPack("system is not a system id");
    return Ok();
  }
};

// Midnight UTC at the end of `day`.
Time endOf(std::chrono::sys_days day) { return Time(day + std::chrono::days(1)); }

Result<void> packable(const packBody& b, const loaded& l, const Stamp& st) {
  VEXA_CHECK(actingInAnyRole(st, "make an evidence pack", l));
  if (b.to > dayOf(st.at)) return InvalidPack(Sprintf("to %s is after today", b.to));
  const std::string started = dayOf(l.p.created.at);
  if (started > b.to) return InvalidPack(Sprintf("the program was started on %s, after %s", started, b.to));
  if (!b.system.empty()) VEXA_CHECK(memberSystem(b.system, l));
  return Ok();
}

bool memberDuring(const std::vector<MemberEvent>& history, Time start, Time cutoff) {
  auto at = [](const MemberEvent& e) { return e.stamp.at; };
  std::vector<MemberEvent> before = cut(history, at, start);
  if (!before.empty() && memberState(before) == "member") return true;
  return std::any_of(history.begin(), history.end(), [&](const MemberEvent& e) {
    return (e.event == "added" || e.event == "moved-in") && e.stamp.at > start && !(e.stamp.at > cutoff);
  });
}

std::map<std::string, std::string> membersDuring(const std::string& system, Time start, Time cutoff, const loaded& l) {
  std::map<std::string, std::string> out;
  for (const memberFile& m : l.members) {
    if (!system.empty() && m.system.id != system) continue;
    if (memberDuring(m.history, start, cutoff)) out[m.system.id] = m.system.name;
  }
  return out;
}

// The bytes `text` takes inside a JSON string, without its quotes.
size_t encodedLen(std::string_view text) {
  std::string encoded = json::EncodeString(text, false);
  return encoded.size() >= 2 ? encoded.size() - 2 : 6 * text.size();
}

struct digestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The size and SHA-256 of the regular file `name` in the folder `dirfd`, read at most `limit`
// bytes at a time through the hash and never held whole. The file is opened without following
// a link and without waiting on a pipe, and must show itself a regular file on its descriptor,
// so that nothing swapped in after it was looked at can hang the request.
Result<PackFile> hashFile(int dirfd, const std::string& name, int64_t limit, const std::string& shown) {
  fsutil::DirFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return SysError(errno, "open", shown);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return SysError(errno, "stat", shown);
  if (!S_ISREG(st.st_mode)) return Error::Make(shown + " is not a regular file", nullptr, &fsutil::kErrNotRegular);
  std::unique_ptr<EVP_MD_CTX, digestFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return Error("the SHA-256 digest is not available");
  std::vector<char> buf(1 << 16);
  int64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError(errno, "read", shown);
    }
    if (n == 0) break;
    total += n;
    if (total > limit) return Error(Sprintf("%s is larger than %d bytes", shown, limit));
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return PackFile{"", total, hexOf(std::string_view(reinterpret_cast<const char*>(md), len))};
}

// "pk-", the stamp's day and second in UTC, and the random bytes in hexadecimal.
std::string packID(Time at, std::string_view random) {
  std::time_t t = Clock::to_time_t(at);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", &tm);
  return "pk-" + std::string(when) + "-" + hexOf(random);
}

// A new pack id whose folder does not exist yet; called under the program's lock.
Result<std::string> newPackID(const API::Impl& api, const folder& f, Time at) {
  auto packs = fsutil::OpenBeneath(f.root(), {"packs"}, false);
  if (!packs.ok() && !IsNotExist(packs.error())) return packs.error();
  for (int attempt = 0; attempt < 64; ++attempt) {
    VEXA_TRY(std::string random, api.randomBytes ? api.randomBytes(4) : RandomBytes(4));
    std::string id = packID(at, random);
    if (!packs.ok()) return id;
    struct stat st {};
    if (::fstatat(packs->get(), id.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return id;
      return SysError(errno, "lstat", f.root() + "/packs/" + id);
    }
  }
  return Error("no free pack id was drawn from the random source");
}

}  // namespace pack_make

Result<std::vector<PackReference>> referenceLister::references(const std::map<std::string, std::string>& members,
                                                             const std::vector<located>& systems) {
  static const std::pair<const char*, std::vector<std::string>> kFolders[] = {
      {"bundles", {"governance", "signed"}}, {"verdicts", {".vexa", "verdicts"}}};
  std::vector<PackReference> out;
  for (const auto& [id, name] : members) {  // a map: ids in byte order
    std::vector<const located*> found;
    for (const located& l : systems) {
      if (!l.problem && l.systemID == id) found.push_back(&l);
    }
    for (const auto& [kind, parts] : kFolders) {
      PackReference ref{.system = id, .name = name, .kind = kind, .path = parts[0] + "/" + parts[1] + "/"};
      // A system this machine does not know, or knows in several folders, is named but not listed.
      if (found.size() == 1) {
        ref.location = found[0]->system.Path;
        VEXA_CHECK(list(ref, found[0]->system.Path, parts));
      }
      out.push_back(std::move(ref));
    }
  }
  return out;
}

bool referenceLister::late() const { return std::chrono::steady_clock::now() >= deadline_; }

Result<void> referenceLister::list(PackReference& ref, const std::string& systemFolder, const std::vector<std::string>& parts) {
  fsutil::DirFd dir(::open(systemFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno == ENOENT) return Ok();
    return SysError(errno, "open", systemFolder);
  }
  std::string shown = systemFolder;
  for (const std::string& part : parts) {
    shown += "/" + part;
    struct stat st {};
    if (::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return Ok();
      return SysError(errno, "lstat", shown);
    }
    if (!S_ISDIR(st.st_mode)) {
      ref.problem = part + " is a link or not a folder, so it is not followed";
      return Ok();
    }
    fsutil::DirFd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      if (errno == ELOOP || errno == ENOTDIR) {
        ref.problem = part + " is a link or not a folder, so it is not followed";
        return Ok();
      }
      return SysError(errno, "open", shown);
    }
    dir = std::move(next);
  }
  if (late()) {
    ref.problem = pack_make::kStopped;
    return Ok();
  }
  // A walk stopped by the time limit ends the listing normally, with its problem told.
  VEXA_CHECK(walk(ref, dir.get(), "", shown));
  return Ok();
}

// Walks the folder open as `fd` in byte order of names, depth first; false once the time limit
// stopped it.
Result<bool> referenceLister::walk(PackReference& ref, int fd, const std::string& rel, const std::string& shown) {
  int copy = ::dup(fd);
  DIR* d = copy < 0 ? nullptr : ::fdopendir(copy);
  if (d == nullptr) {
    if (copy >= 0) ::close(copy);
    ++ref.omitted;
    return true;
  }
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  const int readErr = errno;
  ::closedir(d);
  if (readErr != 0) {
    ++ref.omitted;
    return true;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string childRel = rel.empty() ? name : rel + "/" + name;
    const std::string childShown = shown + "/" + name;
    if (late()) {
      ref.problem = pack_make::kStopped;
      return false;
    }
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ++ref.omitted;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      fsutil::DirFd child(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.get() < 0) {
        ++ref.omitted;
        continue;
      }
      VEXA_TRY(bool more, walk(ref, child.get(), childRel, childShown));
      if (!more) return false;
      continue;
    }
    if (!S_ISREG(st.st_mode) || st.st_size > pack_make::kMaxReferenced || pack_make::encodedLen(childRel) > pack_make::kMaxReferencePath ||
        listed_ >= pack_make::kMaxReferencedFiles || allowed_ < st.st_size) {
      ++ref.omitted;
      continue;
    }
    Result<PackFile> hashed = pack_make::hashFile(fd, name, pack_make::kMaxReferenced, childShown);
    if (!hashed.ok()) {
      ++ref.omitted;
      continue;
    }
    ++listed_;
    allowed_ -= hashed->bytes;
    hashed->path = childRel;
    ref.files.push_back(std::move(*hashed));
  }
  return true;
}


Result<Answer> makePack(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r, const std::string& program) {
  using namespace std::chrono;
  pack_make::packBody body;
  jsonhttp::Members m;
  m.String("system", &body.system).String("from", &body.from).String("to", &body.to).String("asOf", &body.asOf);
  VEXA_CHECK(decode(w, r, m));
  VEXA_CHECK(body.period());
  VEXA_TRY(std::string dir, lookup(api.opts, program));
  VEXA_TRY(Stamp st, api.stamp());
  const sys_days fromDay = *ParseDate(body.from);
  const sys_days toDay = *ParseDate(body.to);
  const Time start = Time(fromDay);
  const Time cutoff = body.to == dayOf(st.at) ? st.at : pack_make::endOf(toDay) - seconds(1);
  VEXA_TRY(loaded first, load(dir, program));
  VEXA_CHECK(pack_make::packable(body, first, st));
  VEXA_TRY(std::vector<located> systems, locate(api.opts, r.context()));

  const int64_t limit = api.packLimit > 0 ? api.packLimit : kPackLimit;
  const milliseconds referenceTime = api.referenceTime.count() > 0 ? api.referenceTime : kReferenceTime;
  referenceLister lister(limit, steady_clock::now() + referenceTime);
  std::map<std::string, std::string> members = pack_make::membersDuring(body.system, start, cutoff, first);
  VEXA_TRY(std::vector<PackReference> references, lister.references(members, systems));
  if (api.beforePackLock) api.beforePackLock();

  folder f(dir);
  std::optional<Pack> made;
  VEXA_CHECK(f.lock([&]() -> Result<void> {
    const milliseconds lockTime = api.packLockTime.count() > 0 ? api.packLockTime : kPackLockTime;
    auto [deadline, cancel] = WithTimeout(Context::Background(), lockTime);
    struct cancelled {
      std::function<void()> fn;
      ~cancelled() { fn(); }
    } release{cancel};
    // The program may have changed while the references were listed.
    VEXA_TRY(loaded l, load(dir, program));
    VEXA_CHECK(pack_make::packable(body, l, st));
    VEXA_CHECK(removePartials(f));
    VEXA_TRY(std::vector<std::string> ids, packIDs(f));
    if (ids.size() >= kMaxPacks) {
      return Refuse(409, "too-many-records",
                    Sprintf("program '%s' holds %d packs, the most kept", l.p.id, static_cast<int64_t>(kMaxPacks)),
                    "move older packs out of the program folder");
    }
    VEXA_TRY(std::string id, pack_make::newPackID(api, f, st.at));
    const std::string partial = "." + id + ".partial";
    VEXA_CHECK(f.path({"packs", partial}));
    packer::Config config{.f = f,
                          .partial = partial,
                          .limit = limit,
                          .manifestLimit = api.manifestLimit > 0 ? api.manifestLimit : kManifestLimit,
                          .api = &api,
                          .cut = packCut{body.system, body.from, body.to, start, cutoff},
                          .deadline = deadline};
    packer p(std::move(config));
    Result<Pack> built = [&]() -> Result<Pack> {
      VEXA_TRY(Manifest manifest, p.build(l));
      manifest.id = id;
      manifest.made = st;
      manifest.format = 1;
      manifest.rehearsal = true;
      manifest.asOf = cutoff;
      manifest.references = references;
      return p.finish(id, manifest);
    }();
    if (built.ok()) {
      made = std::move(*built);
      return Ok();
    }
    // Nothing of a failed pack remains; a failure to clear it is told beside the first.
    Result<void> removed = [&]() -> Result<void> {
      VEXA_TRY(fsutil::DirFd packs, fsutil::OpenBeneath(f.root(), {"packs"}, false));
      return fsutil::RemoveAllAt(packs.get(), partial, f.root() + "/packs/" + partial);
    }();
    if (removed.ok() || IsNotExist(removed.error())) return built.error();
    return Error::Make(built.error().message() + "\n" + removed.error().message(), &built.error());
  }));
  json::Writer out = newWriter();
  writePack(out, *made);
  return answer(out, 201);
}

}  // namespace vexa::companion::programs
