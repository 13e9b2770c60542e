// The token exchanges at the platform's management API, and the token cache: one entry in
// memory for the process and one in a file that later runs reuse.
#include <sys/stat.h>

#include <cstdlib>

#include "internal/base/format.h"
#include "internal/base/hash.h"
#include "internal/base/json_any.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/fsutil/fsutil.h"
#include "internal/httpx/http.h"
#include "internal/optimizeenv/optimizeenv.h"
#include "optimize-cli/internal/auth/auth.h"

namespace vexa::optimize::auth {

namespace {

constexpr auto kCacheMargin = std::chrono::seconds(300);
constexpr auto kExchangeTime = std::chrono::seconds(20);

struct Entry {
  std::string key;
  std::string token;
  std::optional<TimePoint> expires;
};

std::mutex& MemoMutex() {
  static std::mutex m;
  return m;
}
Entry& Memo() {
  static Entry* e = new Entry;
  return *e;
}

bool UsableFromFile(const Entry& e, std::string_view key) {
  return e.key == key && !e.token.empty() && e.expires && now() + kCacheMargin < *e.expires;
}
bool UsableInProcess(const Entry& e, std::string_view key) {
  return e.key == key && !e.token.empty() && (!e.expires || UsableFromFile(e, key));
}

std::optional<Entry> ReadCacheFile() {
  const std::string path = CachePath();
  if (path.empty()) return std::nullopt;
  auto content = fsutil::ReadFile(path);
  if (!content.ok()) return std::nullopt;
  auto v = json::ParseAny(*content);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  Entry e;
  if (const json::Any* k = v->Find("key"); k && k->is_string()) e.key = k->text;
  if (const json::Any* t = v->Find("token"); t && t->is_string()) e.token = t->text;
  if (const json::Any* x = v->Find("expires"); x && x->is_string()) {
    auto tp = ParseRFC3339(x->text);
    if (!tp.ok()) return std::nullopt;
    if (tp->time_since_epoch().count() != 0) e.expires = *tp;
  }
  return e;
}

void Store(const Entry& e) {
  {
    std::lock_guard lk(MemoMutex());
    Memo() = e;
  }
  if (!e.expires) return;
  const std::string path = CachePath();
  if (path.empty()) return;
  const std::string dir = path.substr(0, path.rfind('/'));
  // Owner-only: the folder first, so that the atomic write makes no parent of its own.
  if (!fsutil::MkdirAll(dir, 0700).ok()) return;
  json::Writer w;
  w.BeginObject()
      .Key("key").String(e.key)
      .Key("token").String(e.token)
      .Key("expires").String(FormatRFC3339Nano(*e.expires))
      .EndObject();
  auto text = w.Finish();
  if (text.ok()) (void)fsutil::WriteAtomic(path, *text, 0600);
}

std::optional<Exchanged> Lookup(const std::string& key) {
  Entry copy;
  {
    std::lock_guard lk(MemoMutex());
    copy = Memo();
  }
  if (UsableInProcess(copy, key)) return Exchanged{copy.token, copy.expires};
  std::optional<Entry> read = ReadCacheFile();
  if (!read || !UsableFromFile(*read, key)) return std::nullopt;
  {
    std::lock_guard lk(MemoMutex());
    Memo() = *read;
  }
  return Exchanged{read->token, read->expires};
}

// One exchange request: its own 20-second limit, no redirect followed, not tied to the
// command's cancellation. The answer body on success.
Result<json::Any> Send(curlx::Request req) {
  req.timeout = kExchangeTime;
  req.max_redirects = 0;
  const std::string shown = optimizeenv::Redacted(req.url);
  auto r = curlx::Do(Context::Background(), req);
  if (!r.ok()) {
    return Errorf("exchanging a token at %s: %w", shown,
                  Error::Make(curlx::Cause(r.error()), &r.error()));
  }
  const int status = r->status;
  if (status >= 300 && status < 400 && r->header.Has("Location")) {
    return Errorf("exchanging a token at %s: %w", shown,
                  RedirectError(status, req.url, r->header.Get("Location")));
  }
  if (status >= 400) {
    return Errorf("exchanging a token at %s: %s: %s", shown,
                  Sprintf("%d %s", status, httpx::StatusText(status)), text::TrimSpace(r->body));
  }
  auto v = json::ParseAny(r->body);
  if (!v.ok() || !v->is_object()) {
    Error why = v.ok() ? Error("the answer is not a JSON object") : v.error();
    return Errorf("decoding the answer from %s: %w", shown, why);
  }
  return *v;
}

std::string TextOf(const json::Any& v, std::string_view name) {
  const json::Any* m = v.Find(name);
  return m != nullptr && m->is_string() ? m->text : std::string();
}

Result<Exchanged> ExchangeRefresh(std::string_view api_url, std::string_view refresh) {
  curlx::Request req;
  req.method = "POST";
  req.url = std::string(api_url) + "/" + std::string(kAPIGroup) + "/v1/auth/tokens";
  req.body = "{}";
  req.header.Set("Content-Type", "application/json");
  req.header.Set("Authorization", "Bearer " + std::string(refresh));
  VEXA_TRY(json::Any answer, Send(std::move(req)));
  Exchanged e;
  e.token = TextOf(answer, "token");
  if (e.token.empty()) return Error("the management API returned no access token");
  if (auto tp = ParseRFC3339(TextOf(answer, "expireTime")); tp.ok()) e.expires = *tp;
  return e;
}

Result<Exchanged> ExchangeIdentity(std::string_view api_url, std::string_view identity,
                                   std::string_view audience) {
  json::Writer w;
  w.BeginObject()
      .Key("audience").String(audience)
      .Key("grant_type").String("urn:ietf:params:oauth:grant-type:token-exchange")
      .Key("requested_token_type").String("urn:ietf:params:oauth:token-type:access_token")
      .Key("subject_token").String(identity)
      .Key("subject_token_type").String("urn:ietf:params:oauth:token-type:id_token")
      .EndObject();
  VEXA_TRY(std::string body, w.Finish());
  curlx::Request req;
  req.method = "POST";
  req.url = std::string(api_url) + "/oauth/token";
  req.body = std::move(body);
  req.header.Set("Content-Type", "application/json");
  VEXA_TRY(json::Any answer, Send(std::move(req)));
  Exchanged e;
  e.token = TextOf(answer, "access_token");
  if (e.token.empty()) return Error("the management API returned no access token");
  if (const json::Any* in = answer.Find("expires_in"); in != nullptr && in->is_number()) {
    const double secs = in->number();
    if (secs > 0) e.expires = now() + std::chrono::seconds(static_cast<int64_t>(secs));
  }
  return e;
}

}  // namespace

std::string CachePath() {
  std::string base;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x != nullptr && *x != '\0') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    base = std::string(h) + "/.cache";
  } else {
    return "";
  }
  return base + "/vexa-optimize/access-token.json";
}

Result<Exchanged> Exchange(int kind, std::string_view credential, std::string_view audience,
                           std::string_view api_url, bool insecure) {
  const std::string key = Sha256Hex(Sprintf("%d:%s:%s:%s", kind, credential, audience, api_url));
  if (auto hit = Lookup(key)) return *hit;
  if (kind != 2 && kind != 3) return Errorf("credential of kind %d cannot be exchanged", kind);
  // A refresh or identity token lives far longer than an access token: it never goes over
  // plain HTTP to another machine, unless the host's own context asks for that host.
  if (!insecure) {
    if (auto refused = RefusePlaintext(api_url)) return *refused;
  }
  Result<Exchanged> e = kind == 2 ? ExchangeRefresh(api_url, credential)
                                  : ExchangeIdentity(api_url, credential, audience);
  if (!e.ok()) return e;
  Store(Entry{key, e->token, e->expires});
  return e;
}

}  // namespace vexa::optimize::auth
