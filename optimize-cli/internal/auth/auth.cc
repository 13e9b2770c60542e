// Tokens, token sources, the credential search and the host login.
#include "optimize-cli/internal/auth/auth.h"

#include <cstdlib>

#include "internal/base/base64.h"
#include "internal/base/format.h"
#include "internal/base/json_any.h"
#include "internal/base/text.h"
#include "internal/fsutil/fsutil.h"
#include "internal/httpx/http.h"
#include "internal/localhttp/localhttp.h"
#include "internal/localhttp/url.h"
#include "internal/optimizeenv/optimizeenv.h"
#include "internal/yaml/parse.h"
#include "internal/yaml/yaml_json.h"
#include "optimize-cli/internal/cause/cause.h"

namespace vexa::optimize::auth {

std::function<TimePoint()> now = [] { return std::chrono::system_clock::now(); };

namespace {

constexpr auto kMargin = std::chrono::seconds(300);

// A variable counts only when set and not empty.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string TrimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The host of a URL without port and brackets, and its host with port.
struct Target {
  std::string scheme, hostname, host;
};
std::optional<Target> TargetOf(std::string_view url) {
  auto u = localhttp::ParseURL(url);
  if (!u.ok()) return std::nullopt;
  Target t{u->scheme, u->host, u->host};
  std::string_view h = t.host;
  if (!h.empty() && h.front() == '[') {
    const size_t close = h.find(']');
    t.hostname = std::string(h.substr(1, close == std::string_view::npos ? h.npos : close - 1));
  } else if (const size_t colon = h.rfind(':'); colon != std::string_view::npos) {
    t.hostname = std::string(h.substr(0, colon));
  }
  return t;
}

int ClassOf(std::string_view url) {
  auto t = TargetOf(url);
  return t && Loopback(t->hostname) ? 1 : 0;
}

std::string Home() { return Env("HOME"); }

std::string ScalarText(const json::Any& v) {
  switch (v.kind) {
    case json::Any::Kind::kBool: return v.boolean ? "true" : "false";
    case json::Any::Kind::kNull: return "";
    default: return v.text;
  }
}

// The credential found: kind 0 none, 1 an access token, 2 a refresh token, 3 an identity token.
struct Credential {
  int kind = 0;
  std::string value, audience, api_url;
  bool insecure = false;
};

Result<std::string> Audience(const char* variable) {
  std::string a = Env("VEXA_OAUTH_TOKEN_AUDIENCE");
  if (a.empty()) a = Env("VEXA_OAUTH_TOKEN_AUD");
  if (a.empty()) return Errorf("%s requires VEXA_OAUTH_TOKEN_AUDIENCE to also be set", variable);
  return a;
}

Result<Credential> FindCredential(int target_class, std::string_view context) {
  Credential c;
  c.api_url = APIURL();
  if (std::string v = Env("VEXA_ACCESS_TOKEN"); !v.empty()) {
    c.kind = 1;
    c.value = v;
    return c;
  }
  if (std::string v = Env("VEXA_TOKEN"); !v.empty()) {
    c.kind = 2;
    c.value = v;
    return c;
  }
  if (std::string v = Env("VEXA_OAUTH_TOKEN"); !v.empty()) {
    VEXA_TRY(c.audience, Audience("VEXA_OAUTH_TOKEN"));
    c.kind = 3;
    c.value = v;
    return c;
  }
  if (std::string path = Env("VEXA_OAUTH_TOKEN_FILE"); !path.empty()) {
    VEXA_TRY(c.audience, Audience("VEXA_OAUTH_TOKEN_FILE"));
    auto content = fsutil::ReadFile(path);
    if (!content.ok()) return Errorf("reading VEXA_OAUTH_TOKEN_FILE: %w", content.error());
    c.value = std::string(text::TrimSpace(*content));
    if (c.value.empty()) return Errorf("no content in VEXA_OAUTH_TOKEN_FILE [%s]", path);
    c.kind = 3;
    return c;
  }
  if (std::string v = Env("PELMO_TOKEN"); !v.empty()) {
    c.kind = 2;
    c.value = v;
    return c;
  }
  if (target_class == 1) return c;
  std::string name(context);
  if (name.empty()) name = Env("VEXA_CONTEXT");
  VEXA_TRY(std::optional<Login> login, ReadLogin(name));
  if (!login) return c;
  c.kind = 2;
  c.value = login->refresh_token;
  c.api_url = login->api_url;
  c.insecure = login->insecure;
  if (std::string v = Env("VEXA_API_URL"); !v.empty()) {
    c.api_url = TrimSlashes(v);
    c.insecure = false;
  }
  return c;
}

Result<Token> ResolveDefault(int target_class, std::string_view context) {
  VEXA_TRY(Credential c, FindCredential(target_class, context));
  Token t;
  switch (c.kind) {
    case 0:
      t.Value = DevToken();
      t.Dev = true;
      t.Expires = now() + std::chrono::seconds(3600);
      return t;
    case 1: t.Value = c.value; return t;
    default: {
      VEXA_TRY(Exchanged e, Exchange(c.kind, c.value, c.audience, c.api_url, c.insecure));
      t.Value = e.token;
      t.Expires = e.expires;
      return t;
    }
  }
}

}  // namespace

std::string Token::Bearer() const { return Value.empty() ? std::string() : "Bearer " + Value; }

Result<void> Token::Apply(curlx::Request& req) const {
  if (Value.empty()) return Ok();
  if (!Dev) {
    if (auto refused = RefusePlaintext(req.url)) return *refused;
  }
  req.header.Set("Authorization", Bearer());
  return Ok();
}

Result<void> Token::ApplyPlatform(curlx::Request& req) const {
  if (Value.empty() || Dev) return Error(ErrNoPlatformCredential);
  return Apply(req);
}

std::string Token::Hint(int status) const {
  return Dev && (status == 401 || status == 403) ? std::string(cause::kDevTokenHint)
                                                 : std::string();
}

std::string Token::Subject() const {
  std::string_view v = Value;
  if (v.size() >= 4 && v[3] == '_' && std::all_of(v.begin(), v.begin() + 3, [](char c) {
        return c >= 'a' && c <= 'z';
      })) {
    v.remove_prefix(4);
  }
  const std::vector<std::string> parts = text::Split(v, ".");
  if (parts.size() != 2 && parts.size() != 3) return "";
  std::string b64 = parts[1];
  if (b64.find_first_of("+/=") != std::string::npos) return "";
  for (char& c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (b64.size() % 4 != 0) b64 += '=';
  std::string claims;
  if (!DecodeBase64(b64, &claims)) return "";
  auto j = json::ParseAny(claims);
  if (!j.ok()) return "";
  const json::Any* sub = j->Find("sub");
  return sub != nullptr && sub->is_string() ? sub->text : std::string();
}

bool Token::stale() const { return Expires && *Expires <= now() + kMargin; }
bool Token::valid() const { return Expires && *Expires > now(); }

std::optional<Error> RefusePlaintext(std::string_view url) {
  auto t = TargetOf(url);
  if (!t || t->scheme == "https" || Loopback(t->hostname)) return std::nullopt;
  return Errorf("%w to %s; use an https address, or a loopback address for a local service",
                Error(ErrPlaintext), t->host);
}

bool Loopback(std::string_view host) {
  return host == "localhost" || localhttp::IsLoopbackIP(host);
}

std::string APIURL() {
  if (std::string v = Env("VEXA_API_URL"); !v.empty()) return TrimSlashes(v);
  return APIURLFor({});
}

std::string DevToken() { return optimizeenv::DevToken(now()); }

std::string APIURLFor(const std::map<std::string, std::string>& values) {
  auto get = [&](const char* k) {
    auto it = values.find(k);
    return it == values.end() ? std::string() : it->second;
  };
  std::string host = get("api-server-host");
  if (host.empty()) host = std::string(kDefaultAPIHost);
  if (get("api-server-insecure") == "true") return "http://" + host;
  if (host.size() >= 4 && host.compare(host.size() - 4, 4, ":443") == 0) host.resize(host.size() - 4);
  return "https://" + host;
}

Result<std::optional<Login>> ReadLogin(std::string_view context) {
  const std::string home = Home();
  if (home.empty()) return std::optional<Login>();
  const std::string path = home + "/.vexa/config.yaml";
  auto content = fsutil::ReadFile(path);
  if (!content.ok()) {
    if (IsNotExist(content.error())) {
      if (context.empty()) return std::optional<Login>();
      return Errorf("no vexa CLI context named %q: there is no configuration at %s", context, path);
    }
    return Errorf("reading the vexa CLI's configuration at %s: %w", path, content.error());
  }
  auto doc = [&]() -> Result<json::Any> {
    VEXA_TRY(yaml::Node node, yaml::Parse(*content));
    VEXA_TRY(std::string text, yaml::ToJsonText(node));
    return json::ParseAny(text);
  }();
  if (!doc.ok()) return Errorf("parsing the vexa CLI's configuration at %s: %w", path, doc.error());
  std::string wanted(context);
  if (wanted.empty()) {
    if (const json::Any* cur = doc->Find("current-context")) wanted = ScalarText(*cur);
  }
  std::vector<std::string> names;
  const json::Any* contexts = doc->Find("contexts");
  if (contexts != nullptr && contexts->is_array()) {
    for (const json::Any& c : contexts->items) {
      const json::Any* name = c.Find("name");
      const std::string n = name == nullptr ? std::string() : ScalarText(*name);
      names.push_back(n);
      if (n != wanted) continue;
      std::map<std::string, std::string> values;
      if (const json::Any* vals = c.Find("values"); vals != nullptr && vals->is_object()) {
        for (const auto& [k, v] : vals->members) values[k] = ScalarText(v);
      }
      if (values["refresh-token"].empty()) {
        if (context.empty()) return std::optional<Login>();
        return Errorf("the vexa CLI context %q in %s holds no login", context, path);
      }
      Login l;
      l.refresh_token = values["refresh-token"];
      l.api_url = APIURLFor(values);
      l.project = values["project"];
      l.insecure = values["api-server-insecure"] == "true";
      return std::optional<Login>(std::move(l));
    }
  }
  if (context.empty()) return std::optional<Login>();
  return Errorf("no vexa CLI context named %q in %s; its contexts are: %s", context, path,
                names.empty() ? std::string("none") : text::Join(names, ", "));
}

Result<std::optional<std::string>> Project(std::string_view context) {
  if (std::string p = Env("VEXA_PROJECT"); !p.empty()) return std::optional<std::string>(p);
  std::string name(context);
  if (name.empty()) name = Env("VEXA_CONTEXT");
  VEXA_TRY(std::optional<Login> login, ReadLogin(name));
  if (login && !login->project.empty()) return std::optional<std::string>(login->project);
  return std::optional<std::string>();
}

Result<std::string> PlatformAPIURL(std::string_view context) {
  VEXA_TRY(Credential c, FindCredential(0, context));
  return c.kind == 0 ? APIURL() : c.api_url;
}

Error RedirectError(int status, std::string_view from, std::string_view to) {
  (void)to;
  std::string code = std::to_string(status);
  if (std::string_view reason = httpx::StatusText(status); !reason.empty()) {
    code += " " + std::string(reason);
  }
  return Errorf("the service at %s answered with a redirect (%s); vexa-optimize follows no "
                "redirect, so check the service address",
                optimizeenv::Redacted(from), code);
}

std::shared_ptr<Source> Source::Default(std::string context) {
  auto s = std::make_shared<Source>();
  s->context_ = std::move(context);
  return s;
}

std::shared_ptr<Source> Source::FromFunc(Func f) {
  auto s = std::make_shared<Source>();
  s->one_for_all_ = true;
  s->resolve_ = [f = std::move(f)](int) -> Result<Token> {
    VEXA_TRY(std::string v, f());
    Token t;
    t.Value = std::move(v);
    return t;
  };
  return s;
}

std::shared_ptr<Source> Source::FromExpiringFunc(ExpiringFunc f) {
  auto s = std::make_shared<Source>();
  s->one_for_all_ = true;
  s->resolve_ = [f = std::move(f)](int) -> Result<Token> {
    VEXA_TRY(auto v, f());
    Token t;
    t.Value = std::move(v.first);
    t.Expires = v.second;
    return t;
  };
  return s;
}

std::shared_ptr<Source> Source::InContext(std::string_view context) {
  if (resolve_ || context.empty()) return shared_from_this();
  return Default(std::string(context));
}

Result<Token> Source::Resolve(int target_class) {
  if (resolve_) return resolve_(target_class);
  return ResolveDefault(target_class, context_);
}

Result<Token> Source::For(std::string_view url) {
  const int cls = one_for_all_ ? 0 : ClassOf(url);
  std::lock_guard lk(mu_);
  auto it = held_.find(cls);
  if (it != held_.end() && (it->second.err || !it->second.token.stale())) {
    if (it->second.err) return *it->second.err;
    return it->second.token;
  }
  Result<Token> r = Resolve(cls);
  if (!r.ok() && it != held_.end() && !it->second.err && it->second.token.valid()) {
    return it->second.token;
  }
  Outcome o;
  if (r.ok()) {
    o.token = *r;
  } else {
    o.err = r.error();
  }
  held_[cls] = o;
  return r;
}

std::pair<Token, std::optional<Error>> Source::Authorize(curlx::Request& req) {
  auto t = For(req.url);
  if (!t.ok()) return {Token{}, t.error()};
  auto applied = t->Apply(req);
  if (!applied.ok()) return {*t, applied.error()};
  return {*t, std::nullopt};
}

}  // namespace vexa::optimize::auth
