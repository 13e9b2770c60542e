// The daily release check: fetch the release document, pick the newest stable release and
// tell the user when it is newer than the running program.
#include "internal/client/release_check.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/timefmt.h"
#include "internal/client/tlstrust/tlstrust.h"
#include "internal/curlx/curlx.h"
#include "internal/httpx/http.h"
#include "re2/re2.h"

namespace vexa::client {

std::string ReleaseSiteURL = "https://docs.vexa.io";

namespace release_impl {

bool ParseInt(const std::string& s, long long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '+')) {
    return false;
  }
  *out = v;
  return true;
}

int Major(const std::string& version, std::FILE* err) {
  std::string first = version.substr(0, version.find('.'));
  long long v = 0;
  if (!ParseInt(first, &v)) {
    Fprintf(err, "Unable to parse version %s (%s)\n", version,
            Sprintf("strconv.Atoi: parsing %q: invalid syntax", first));
    return -1;
  }
  return static_cast<int>(v);
}

bool TrueEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return false;
  std::string s(v);
  return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
}

size_t OnBody(char* data, size_t size, size_t n, void* out) {
  auto* body = static_cast<std::string*>(out);
  if (body->size() + size * n > kMaxReleaseDocument) return 0;  // aborts the transfer
  body->append(data, size * n);
  return size * n;
}

struct Fetched {
  long status = 0;
  std::string body;
};

Result<Fetched> Get(const std::string& url, std::chrono::milliseconds timeout) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* h = curl_easy_init();
  if (h == nullptr) return Error("unable to start an HTTP request");
  Fetched f;
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string proxy = curlx::ProxyFor(url);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &f.body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
    curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  }
  CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &f.status);
  curl_easy_cleanup(h);
  if (rc == CURLE_WRITE_ERROR) {
    return Errorf("release document larger than %d bytes", static_cast<int64_t>(kMaxReleaseDocument));
  }
  if (rc != CURLE_OK) {
    std::string text = Sprintf("Get %q: %s", url, errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
    if (rc == CURLE_PEER_FAILED_VERIFICATION) {
      return Error::Make(text, nullptr, &tlstrust::kErrUnknownAuthority);
    }
    return Error(text);
  }
  return f;
}

}  // namespace release_impl

Result<CLIRelease> ParseNewestRelease(std::string_view document) {
  nlohmann::json doc = nlohmann::json::parse(document, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Error("invalid character in release metadata");
  int64_t schema = doc.value("schemaVersion", int64_t{0});
  if (schema != 1) {
    return Errorf("unsupported release metadata schema version %d (expected 1)", schema);
  }
  static const re2::RE2 stable(R"(^[0-9]+\.[0-9]+\.[0-9]+(\.[0-9]+)?$)");
  CLIRelease best;
  auto cli = doc.find("cli");
  if (cli == doc.end() || !cli->is_object()) return best;
  auto releases = cli->find("releases");
  if (releases == cli->end() || !releases->is_array()) return best;
  bool have = false;
  for (const auto& r : *releases) {
    if (!r.is_object()) continue;
    std::string v = r.value("version", std::string());
    if (!re2::RE2::FullMatch(v, stable)) continue;
    if (have && !IsNewerVersion(v, best.Version)) continue;
    have = true;
    best = CLIRelease{};
    best.Version = v;
    best.ReleaseNotesURL = r.value("releaseNotesUrl", std::string());
    if (auto t = ParseRFC3339(r.value("releasedAt", std::string())); t.ok()) best.ReleasedAt = *t;
  }
  return best;
}

std::string VersionNotices(const CLIRelease& newest, std::string_view current,
                           const std::vector<std::string>& rawArgs, std::FILE* err) {
  if (newest.Version.empty() || !IsNewerVersion(newest.Version, current)) return {};
  std::string out;
  int newMajor = release_impl::Major(newest.Version, err);
  int curMajor = release_impl::Major(std::string(current), err);
  if (newMajor > 0 && curMajor < newMajor) out += "The Vexa CLI needs to be updated.\n";
  for (const auto& a : rawArgs) {
    if (a == "--quiet" || a == "-q") return out;
  }
  // No package-manager detection on this system: always the installation page.
  out += Sprintf("There is a new version of the Vexa CLI (%s)! Upgrade instructions at %s\n", newest.Version,
                 ReleaseSiteURL + "/reference/cli/installation.html");
  if (newest.ReleasedAt != config::Time{}) {
    std::time_t t = std::chrono::system_clock::to_time_t(newest.ReleasedAt);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    out += Sprintf("Released on %s.\n", date);
  }
  if (!newest.ReleaseNotesURL.empty()) out += Sprintf("Release notes: %s\n", newest.ReleaseNotesURL);
  return out;
}

void checkVersionUpdate(config::Config& conf, const VersionCheckInput& in, std::FILE* err) {
  if (release_impl::TrueEnv("VEXA_CLI_DISABLE_VERSION_CHECK")) return;
  if (in.version.find("dev") != std::string::npos) return;
  if (in.commandName == "completion") return;
  bool due = in.useLine == "version" || config::Now() > conf.VersionCheckExpireDate();
  if (!due) return;

  std::optional<CLIRelease> newest;
  auto fetched = release_impl::Get(ReleaseSiteURL + "/versions.json", in.timeout);
  if (!fetched.ok()) {
    Fprintf(err, "%s\n", tlstrust::Explain(fetched.error()).message());
  } else if (fetched->status != 200) {
    Fprintf(err, "%s\n", Sprintf("error fetching current version: %s",
                                 Sprintf("%d %s", static_cast<int64_t>(fetched->status),
                                         std::string(httpx::StatusText(static_cast<int>(fetched->status))))));
  } else {
    auto parsed = ParseNewestRelease(fetched->body);
    if (parsed.ok()) {
      newest = *parsed;
    } else {
      Fprintf(err, "%s\n", parsed.error().message());
    }
  }
  (void)conf.UpdateVersionCheckExpireDate();  // a day later, whether the fetch worked or not
  if (!newest) return;
  std::string notices = VersionNotices(*newest, in.version, in.rawArgs, err);
  std::fwrite(notices.data(), 1, notices.size(), err);
}

}  // namespace vexa::client
