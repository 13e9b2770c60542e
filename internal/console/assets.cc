// Page archives: version records, compatibility, update checks and safe unpacking.
#include "internal/console/assets.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/curlshim/zip_reader.h"
#include "internal/curlx/curlx.h"
#include "internal/fsutil/fsutil.h"
#include "internal/localfs/localfs.h"
#include "internal/localhttp/url.h"

extern "C" {
extern const char vexa_console_page_zip_start[];
extern const char vexa_console_page_zip_end[];
}

namespace vexa::console {

namespace {

// The record of the built-in archive; its checksum is taken from the archive itself.
constexpr std::string_view kBundledRecord =
    R"({"version":"2026.12.0","minCliVersion":"3.0.85","published":"2026-12-09T00:03:37Z"})";

std::string AssetsSha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

Result<std::string> AssetsReadFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return SysError(errno, "open", path);
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool err = std::ferror(f) != 0;
  std::fclose(f);
  if (err) return SysError(EIO, "read", path);
  return out;
}

std::string_view DropV(std::string_view v) {
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  return v;
}

}  // namespace

namespace {

// `name` below the base URL's path, the path cleaned (no doubled or trailing slashes).
Result<std::string> AssetsURLBelow(std::string_view base, std::string_view name) {
  auto u = localhttp::ParseURL(base);
  if (!u.ok()) return Errorf("invalid base URL: %w", u.error());
  localhttp::URL url = *u;
  url.path = fsutil::CleanPath("/" + url.path + "/" + std::string(name));
  url.raw_path.clear();
  return url.String();
}

}  // namespace

Result<std::string> LocalConsoleVersion::GetDownloadURL(std::string_view base) const {
  return AssetsURLBelow(base, Version + ".zip");
}

bool LocalConsoleVersion::ServedBy(std::string_view cli) const {
  if (MinCLIVersion.empty() || cli.empty() || cli == "unset" ||
      cli.find("dev") != std::string_view::npos) {
    return true;
  }
  return !IsNewerVersion(DropV(MinCLIVersion), DropV(cli));
}

std::string LocalConsoleVersion::NeedsNewerCLI(std::string_view cli, std::string_view note) const {
  return Sprintf(
      "Local console %s needs Vexa CLI %s or later, and this CLI is %s. %s\nTo use the newer "
      "console, update the Vexa CLI: %s",
      Version, MinCLIVersion, cli, note, kInstallationPage);
}

Result<std::string> LocalConsoleVersion::ToJSON() const {
  json::Writer w(json::Pretty());
  w.BeginObject()
      .Key("version").String(Version)
      .Key("minCliVersion").String(MinCLIVersion)
      .Key("published").String(FormatRFC3339Nano(Published))
      .Key("checksum").String(Checksum)
      .EndObject();
  return w.Finish();
}

Result<LocalConsoleVersion> ParseLocalConsoleVersion(std::string_view text) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return Error("invalid JSON in console version record");
  if (doc.is_null()) return LocalConsoleVersion{.Published = UnixTime{-62135596800, 0}};
  if (!doc.is_object()) return Errorf("json: cannot unmarshal %s into a console version record", std::string(doc.type_name()));
  LocalConsoleVersion v;
  v.Published = UnixTime{-62135596800, 0};  // the zero time, 0001-01-01T00:00:00Z
  auto text_member = [&](const char* key, std::string* out) -> Result<void> {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return Ok();
    if (!it->is_string()) return Errorf("json: cannot unmarshal %s into member %q of type string", std::string(it->type_name()), key);
    *out = it->get<std::string>();
    return Ok();
  };
  VEXA_CHECK(text_member("version", &v.Version));
  VEXA_CHECK(text_member("minCliVersion", &v.MinCLIVersion));
  VEXA_CHECK(text_member("checksum", &v.Checksum));
  std::string published;
  VEXA_CHECK(text_member("published", &published));
  if (!published.empty()) {
    VEXA_TRY(v.Published, ParseRFC3339Unix(published));
  }
  return v;
}

bool IsSafePath(const std::string& path) {
  if (!localfs::IsWithinLocalRoot(path)) return false;
  if (path.empty() || path[0] != '/') return false;
  for (const auto& e : text::Split(path, "/")) {
    if (e == "..") return false;
  }
  return true;
}

Result<void> WriteUpdateCheckStateNow(const std::string& path) {
  json::Writer w(json::Pretty());
  w.BeginObject()
      .Key("lastChecked").String(localfs::FormatRFC3339NanoLocal(std::chrono::system_clock::now()))
      .EndObject();
  VEXA_TRY(std::string text, w.Finish());
  return fsutil::WriteAtomic(path, text, 0644);
}

bool ShouldCheckForUpdates(const std::string& path, bool force) {
  if (force) return true;
  auto data = AssetsReadFile(path);
  if (!data.ok()) return false;
  nlohmann::json doc = nlohmann::json::parse(*data, nullptr, false);
  if (doc.is_discarded()) return true;
  UnixTime last{-62135596800, 0};
  if (doc.is_object()) {
    auto it = doc.find("lastChecked");
    if (it != doc.end() && !it->is_null()) {
      if (!it->is_string()) return true;
      auto t = ParseRFC3339Unix(it->get<std::string>());
      if (!t.ok()) return true;
      last = *t;
    }
  } else if (!doc.is_null()) {
    return true;
  }
  UnixTime now = ToUnixTime(std::chrono::system_clock::now());
  return now.seconds - last.seconds > 604800 ||
         (now.seconds - last.seconds == 604800 && now.nanos > last.nanos);
}

std::string_view BundledConsoleArchive() {
  return std::string_view(vexa_console_page_zip_start,
                          static_cast<size_t>(vexa_console_page_zip_end - vexa_console_page_zip_start));
}

Result<LocalConsoleVersion> GetBundledLocalConsoleVersion() {
  auto v = ParseLocalConsoleVersion(kBundledRecord);
  if (!v.ok()) return Errorf("failed to parse bundled console version JSON: %w", v.error());
  v->Checksum = AssetsSha256Hex(BundledConsoleArchive());
  return v;
}

Result<LocalConsoleVersion> GetLatestConsoleVersion(const std::string& url) {
  curlx::Request req;
  req.url = url;
  VEXA_TRY(auto resp, curlx::Do(Context::Background(), req));
  if (resp.status != 200) return Errorf("failed to check latest version, HTTP %d", resp.status);
  return ParseLocalConsoleVersion(resp.body);
}

Result<LocalConsoleVersion> GetCurrentConsoleVersion(const std::string& dir) {
  auto data = AssetsReadFile(dir + "/version.json");
  if (!data.ok()) return Errorf("failed to read current console version: %w", data.error());
  auto v = ParseLocalConsoleVersion(*data);
  if (!v.ok()) return Errorf("failed to parse current console version JSON: %w", v.error());
  return v;
}

Result<void> ExtractLocalBundledAssets(const std::string& dir) {
  std::string_view archive = BundledConsoleArchive();
  auto record = ParseLocalConsoleVersion(kBundledRecord);
  if (!record.ok()) return Errorf("failed to parse bundled console version JSON: %w", record.error());
  record->Checksum = AssetsSha256Hex(archive);
  return ExtractAssets(dir, archive, *record);
}

Result<void> ExtractAssetsFromURL(const std::string& dir, const std::string& url,
                                  const LocalConsoleVersion& record) {
  curlx::Request req;
  req.url = url;
  auto resp = curlx::Do(Context::Background(), req);
  if (!resp.ok()) return Errorf("failed to download zip file from URL: %w", resp.error());
  if (resp->status != 200) return Errorf("failed to download zip file: HTTP %d", resp->status);
  // The archive becomes code that runs in the console page, so it is never unpacked without
  // a checksum to hold it against.
  if (record.Checksum.empty()) return Error("checksum is required but not provided");
  std::string got = AssetsSha256Hex(resp->body);
  if (got != record.Checksum) {
    return Errorf("checksum mismatch: expected %s, got %s", record.Checksum, got);
  }
  // Unpacked into a fresh folder of its own first: an archive that turns out broken half-way
  // must not leave the working page half replaced.
  if (!IsSafePath(dir)) return Errorf("target directory path is not clean: %s", dir);
  const std::string clean = fsutil::CleanPath(dir);
  const std::string parent = clean.substr(0, clean.rfind('/'));
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  std::string tmpl = clean + ".new-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return Errorf("failed to create target directory: %w", SysError(errno, "mkdir", tmpl));
  }
  const std::string staging = tmpl;
  std::filesystem::permissions(staging, std::filesystem::perms(0755), ec);
  auto unpacked = ExtractAssets(staging, resp->body, record);
  if (!unpacked.ok()) {
    std::filesystem::remove_all(staging, ec);
    return unpacked.error();
  }
  // The two folders trade places in one step; the old page then goes.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, clean.c_str(), RENAME_EXCHANGE) != 0) {
    int err = errno;
    if (err != ENOENT || ::rename(staging.c_str(), clean.c_str()) != 0) {
      if (err == ENOENT) err = errno;
      std::filesystem::remove_all(staging, ec);
      return Errorf("failed to replace %s: %w", clean, SysError(err, "rename", staging));
    }
    return Ok();
  }
  std::filesystem::remove_all(staging, ec);
  return Ok();
}

Result<PageUpdate> CheckForPageUpdate(
    const std::string& dir, const std::string& base, std::string_view recordName,
    std::string_view cli,
    const std::function<bool(const LocalConsoleVersion&, const LocalConsoleVersion&)>& confirm) {
  PageUpdate out;
  auto current = GetCurrentConsoleVersion(dir);
  if (current.ok()) {
    out.current = *current;
  } else {
    out.current.Published = UnixTime{-62135596800, 0};  // no page: older than any
  }
  VEXA_TRY(std::string recordURL, AssetsURLBelow(base, recordName));
  VEXA_TRY(out.latest, GetLatestConsoleVersion(recordURL));
  out.choice = ChooseUpdate(out.current, out.latest, cli);
  if (out.choice != 1 || !confirm || !confirm(out.current, out.latest)) return out;
  VEXA_TRY(std::string archiveURL, out.latest.GetDownloadURL(base));
  VEXA_CHECK(ExtractAssetsFromURL(dir, archiveURL, out.latest));
  out.updated = true;
  return out;
}

Result<void> ExtractAssets(const std::string& dir, std::string_view archive,
                           const LocalConsoleVersion& record) {
  if (!IsSafePath(dir)) return Errorf("target directory path is not clean: %s", dir);
  std::error_code ec;
  if (!fsutil::IsDir(dir)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return Errorf("failed to create target directory: %w", SysError(ec.value(), "mkdir", dir));
    std::filesystem::permissions(dir, std::filesystem::perms(0755), ec);
  }
  auto opened = zipshim::MemoryArchive::Open(archive);
  if (!opened.ok()) return Errorf("failed to create zip reader: %w", opened.error());
  const zipshim::MemoryArchive& za = *opened;

  const std::string clean_dir = fsutil::CleanPath(dir);
  int64_t count = za.size();
  for (int64_t i = 0; i < count; ++i) {
    std::string name = za.Name(i);
    auto fail = [&](const Error& e) { return Errorf("error extracting file %s: %w", name, e); };
    std::string target = fsutil::CleanPath(dir + "/" + name);
    // Only paths strictly below the folder: names that climb out, and an entry naming the
    // folder itself, are refused.
    if (!target.starts_with(clean_dir + "/")) return fail(Errorf("illegal file path: %s", target));
    std::string parent = target.substr(0, target.rfind('/'));
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(Errorf("failed to create directory %s: %w", parent, SysError(ec.value(), "mkdir", parent)));
    if (name.ends_with("/")) continue;
    auto read = za.Read(i, name);
    if (!read.ok()) return fail(read.error());
    const std::string& content = *read;
    // Written through a new file renamed into place, so that a link left at the target is
    // replaced rather than followed.
    auto wr = fsutil::WriteAtomic(target, content, 0644);
    if (!wr.ok()) return fail(Errorf("failed to write file %s: %w", target, wr.error()));
  }
  auto text = record.ToJSON();
  if (!text.ok()) return Errorf("failed to marshal version data: %w", text.error());
  auto wr = fsutil::WriteAtomic(dir + "/version.json", *text, 0644);
  if (!wr.ok()) return Errorf("failed to write version.json: %w", wr.error());
  return Ok();
}

int ChooseUpdate(const LocalConsoleVersion& current, const LocalConsoleVersion& latest,
                 std::string_view cli) {
  auto after = [](const UnixTime& a, const UnixTime& b) {
    return a.seconds > b.seconds || (a.seconds == b.seconds && a.nanos > b.nanos);
  };
  if (latest.Version == current.Version || !after(latest.Published, current.Published)) return 0;
  return latest.ServedBy(cli) ? 1 : 2;
}

bool ReplaceWithBundled(const LocalConsoleVersion& current, const LocalConsoleVersion& bundled,
                        std::string_view cli) {
  bool newer = bundled.Published.seconds > current.Published.seconds ||
               (bundled.Published.seconds == current.Published.seconds &&
                bundled.Published.nanos > current.Published.nanos);
  return newer || !current.ServedBy(cli);
}

}  // namespace vexa::console
