// The baseline repository client. Every message is made of the shown address and a scrubbed
// cause: the transport's own texts quote the address as given, credentials and all.
#include "internal/companion/baseline/baseline.h"

#include <re2/re2.h>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/bom/bom.h"
#include "internal/curlx/curlx.h"
#include "internal/httpx/http.h"
#include "internal/localhttp/localhttp.h"
#include "internal/localhttp/url.h"
#include "internal/sdd/shown.h"
#include "internal/yaml/decode.h"
#include "internal/yaml/parse.h"

namespace vexa::companion::baseline {

namespace {

// A redirect chain holds at most this many requests.
constexpr int kMaxChain = 10;

// The anchored patterns of ids, versions, survey file names and digests.
const RE2& pattern(const char* text) {
  RE2::Options o;
  o.set_log_errors(false);
  return *new RE2(text, o);
}
const RE2& idPattern() {
  static const RE2& re = pattern("^[a-z0-9-]+$");
  return re;
}
const RE2& versionPattern() {
  static const RE2& re = pattern("^[A-Za-z0-9][A-Za-z0-9._-]*$");
  return re;
}
const RE2& filePattern() {
  static const RE2& re = pattern("^[A-Za-z0-9._-]+(/[A-Za-z0-9._-]+)*$");
  return re;
}
const RE2& digestPattern() {
  static const RE2& re = pattern("^sha256:[a-f0-9]{64}$");
  return re;
}

bool matches(std::string_view s, const RE2& re) { return RE2::FullMatch(s, re); }

// Documents of a repository are read as text the program does not control, up to the body cap.
const yaml::ParseOptions kParse{yaml::kMaxDepth, static_cast<size_t>(kMaxBody) + 1, true};

// Whether the address would travel unprotected: anything but https, save plain http to this
// machine.
bool inTheClear(const localhttp::URL& u) {
  if (u.scheme == "https") return false;
  return !(u.scheme == "http" && localhttp::DialsLoopback(u.Hostname()));
}

// A survey part: a file beside baseline.yaml with its digest, or nothing (the corpus's own).
struct surveyPart {
  std::string file, digest;
};

struct document {
  int64_t schemaVersion = 0;
  std::string id, version;
  std::string corpusVersion, corpusDigest;
  surveyPart definition, presets;
};

// A survey part is a mapping, or the plain scalar `corpus`, which reads as no part.
void readPart(yaml::RecordReader& parent, std::string_view key, surveyPart* out) {
  yaml::Node n = parent.Field(key);
  if (!n) return;
  n = n.Resolve();
  if (n.IsNull()) return;
  if (n.IsScalar()) {
    if (n.value() == "corpus" && n.Tag() == "!!str") return;
    parent.AddError(Sprintf("line %d: cannot unmarshal %s `%s` into baseline.plain", n.line(), n.Tag(),
                            std::string(text::PrefixRunes(n.value(), 7))));
    return;
  }
  yaml::RecordReader r(n, "baseline.plain", false);
  r.String("file", &out->file);
  r.String("digest", &out->digest);
  if (auto done = r.Finish(); !done.ok()) parent.AddErrors(done.error());
}

Result<document> decodeDocument(std::string_view bytes) {
  VEXA_TRY(yaml::Node root, yaml::Parse(bytes, kParse));
  document d;
  yaml::RecordReader r(root, "baseline.Document", false);
  r.Int("schema_version", &d.schemaVersion);
  r.String("id", &d.id);
  r.String("version", &d.version);
  if (yaml::Node corpus = r.Field("corpus")) {
    yaml::RecordReader c(corpus.Resolve(), "baseline.corpusRef", false);
    c.String("version", &d.corpusVersion);
    c.String("digest", &d.corpusDigest);
    if (auto done = c.Finish(); !done.ok()) r.AddErrors(done.error());
  }
  if (yaml::Node survey = r.Field("survey")) {
    yaml::RecordReader s(survey.Resolve(), "baseline.survey", false);
    readPart(s, "definition", &d.definition);
    readPart(s, "presets", &d.presets);
    if (auto done = s.Finish(); !done.ok()) r.AddErrors(done.error());
  }
  VEXA_CHECK(r.Finish());
  return d;
}

Result<std::vector<Ref>> decodeIndex(std::string_view bytes) {
  VEXA_TRY(yaml::Node root, yaml::Parse(bytes, kParse));
  std::vector<Ref> refs;
  yaml::RecordReader r(root, "baseline.index", false);
  r.List("baselines", "[]baseline.Ref", &refs, [](const yaml::Node& item, Ref* out) -> Result<void> {
    yaml::RecordReader e(item, "baseline.Ref", false);
    e.String("id", &out->ID);
    e.String("version", &out->Version);
    return e.Finish();
  });
  VEXA_CHECK(r.Finish());
  return refs;
}

}  // namespace

bool ValidRef(std::string_view id, std::string_view version) {
  return matches(id, idPattern()) && matches(version, versionPattern());
}

bool validFile(std::string_view name) { return matches(name, filePattern()) && !hasDotDot(name); }
bool validDigest(std::string_view digest) { return matches(digest, digestPattern()); }

bool hasDotDot(std::string_view name) {
  for (const std::string& seg : text::Split(std::string(name), "/")) {
    if (seg == "..") return true;
  }
  return false;
}

std::string Digest(std::string_view bytes) { return bom::Digest(bytes); }

std::string join(const std::string& base, const std::vector<std::string>& parts) {
  std::string head = base;
  while (!head.empty() && head.back() == '/') head.pop_back();
  std::vector<std::string> clean;
  for (const std::string& part : parts) {
    for (const std::string& seg : text::Split(part, "/")) {
      if (seg.empty() || seg == ".") continue;
      if (seg == ".." && !clean.empty() && clean.back() != "..") {
        clean.pop_back();
      } else {
        clean.push_back(seg);
      }
    }
  }
  return head + "/" + text::Join(clean, "/");
}

Result<std::string> get(const std::string& address, const Client& client) {
  const std::string shown = sdd::ShownOrNoAddress(address);
  auto first = localhttp::ParseURL(address);
  if (!first.ok()) return Error("governance-baseline-url is not a URL");
  if (inTheClear(*first)) {
    return Errorf("governance-baseline-url must use https unless it names this machine: %s", shown);
  }
  curlx::Request req;
  req.url = address;
  req.timeout = client.timeout;
  req.resolve = client.resolve;
  req.max_body = kMaxBody + 1;
  req.max_redirects = kMaxChain - 1;
  req.keep_partial = true;
  // Redirects stay on the first request's scheme and host (with its port), compared as written.
  std::string refusal;
  req.on_redirect = [&](const std::string&, const std::string& to) -> Result<void> {
    auto next = localhttp::ParseURL(to);
    if (next.ok() && next->scheme == first->scheme && next->host == first->host) return Ok();
    refusal = Sprintf("refusing the redirect from %s to %s, another host or scheme", shown,
                      sdd::ShownOrNoAddress(to));
    return Error(refusal);
  };
  auto resp = curlx::Do(Context::Background(), req);
  if (!resp.ok()) {
    std::string reason;
    if (Is(resp.error(), curlx::kErrRedirectRefused) && !refusal.empty()) {
      reason = refusal;
    } else if (Is(resp.error(), curlx::kErrTooManyRedirects)) {
      reason = Sprintf("stopped after %d redirects", kMaxChain);
    } else {
      reason = sdd::FailureReason(address, Error(curlx::Cause(resp.error())));
    }
    return Errorf("fetching %s: %s", shown, reason);
  }
  if (resp->status == 404) return Errorf("fetching %s: %w", shown, Error(ErrNotFound));
  if (resp->status != 200) {
    const std::string phrase = resp->reason.empty() ? std::string(httpx::StatusText(resp->status)) : resp->reason;
    return Errorf("fetching %s: %d %s", shown, resp->status, phrase);
  }
  if (resp->body_error) {
    return Errorf("reading %s: %s", shown, sdd::FailureReason(address, Error(curlx::Cause(*resp->body_error))));
  }
  if (resp->truncated || static_cast<int64_t>(resp->body.size()) > kMaxBody) {
    return Errorf("%s is larger than %d bytes", shown, kMaxBody);
  }
  return std::move(resp->body);
}

Result<std::vector<Ref>> List(const std::string& base, const Client& client) {
  VEXA_TRY(std::string bytes, get(join(base, {"baselines", "index.yaml"}), client));
  auto refs = decodeIndex(bytes);
  if (!refs.ok()) return Errorf("baselines/index.yaml: %w", refs.error());
  for (const Ref& r : *refs) {
    if (!ValidRef(r.ID, r.Version)) {
      return Errorf("baselines/index.yaml lists %q version %q, which is not a baseline name", r.ID, r.Version);
    }
  }
  return refs;
}

Result<Package> Fetch(const std::string& base, const std::string& id, const std::string& version,
                      const Client& client) {
  if (!ValidRef(id, version)) return Errorf("%q version %q is not a baseline name", id, version);
  const std::string address = join(base, {"baselines", id, version, "baseline.yaml"});
  VEXA_TRY(std::string bytes, get(address, client));
  const std::string source = sdd::ShownOrNoAddress(address);
  auto decoded = decodeDocument(bytes);
  if (!decoded.ok()) return Errorf("%s: %w", source, decoded.error());
  const document& d = *decoded;
  if (d.schemaVersion != 1) return Errorf("%s: schema_version %d is not 1", source, d.schemaVersion);
  if (d.id != id || d.version != version) {
    return Errorf("%s is %q version %q, not %q version %q", source, d.id, d.version, id, version);
  }
  if (d.corpusVersion.empty() || !validDigest(d.corpusDigest)) {
    return Errorf("%s names no corpus version with a sha256 digest", source);
  }
  Package pkg;
  pkg.Source = source;
  pkg.Digest = Digest(bytes);
  pkg.Files["baseline.yaml"] = std::move(bytes);
  for (const surveyPart* part : {&d.definition, &d.presets}) {
    if (part->file.empty()) continue;
    if (!validFile(part->file) || !validDigest(part->digest)) {
      return Errorf("%s names %q with digest %q: not a file beside it with a sha256 digest", source, part->file,
                    part->digest);
    }
    VEXA_TRY(std::string file, get(join(base, {"baselines", id, version, part->file}), client));
    const std::string digest = Digest(file);
    if (digest != part->digest) {
      return Errorf("%s: %s has digest %s, baseline.yaml names %s", source, part->file, digest, part->digest);
    }
    pkg.Files[part->file] = std::move(file);
  }
  return pkg;
}

}  // namespace vexa::companion::baseline
