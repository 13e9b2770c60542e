#include "optimize-cli/internal/client/http.h"

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/urlx.h"
#include "internal/optimizeenv/optimizeenv.h"
#include "optimize-cli/internal/accesscheck/accesscheck.h"

namespace vexa::optimize::client {

curlx::Request HTTP::NewRequest(std::string method, std::string url) const {
  curlx::Request req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.timeout = timeout;
  req.max_redirects = 0;
  return req;
}

Result<curlx::Response> HTTP::Do(const Context& ctx, const curlx::Request& req) const {
  Result<curlx::Response> resp = send ? send(ctx, req) : curlx::Do(ctx, req);
  if (!resp.ok()) return resp;
  if (Redirected(resp.value())) {
    return auth::RedirectError(resp.value().status, req.url, resp.value().header.Get("Location"))
        .WithId(curlx::kErrRedirectRefused);
  }
  return resp;
}

bool Redirected(const curlx::Response& resp) {
  const int s = resp.status;
  return (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && resp.header.Has("Location");
}

Result<curlx::Response> HTTP::Stream(const Context& ctx, curlx::Request req,
                                     const std::function<Result<void>(std::string_view)>& sink,
                                     bool* streamed) const {
  *streamed = false;
  std::string kept;
  req.on_head = [streamed](const curlx::Response& head) -> Result<void> {
    *streamed = head.status < 300;
    return {};
  };
  req.on_body = [&](std::string_view chunk) -> Result<void> {
    if (*streamed) return sink(chunk);
    kept.append(chunk);
    return {};
  };
  req.keep_partial = true;
  VEXA_TRY(curlx::Response resp, Do(ctx, req));
  if (!*streamed) resp.body = std::move(kept);
  return resp;
}

Result<auth::Token> Authorize(const std::shared_ptr<auth::Source>& source, curlx::Request& req) {
  if (!source) return auth::Token{};
  auto [token, err] = source->Authorize(req);
  if (err) return *err;
  return token;
}

bool WaitForAccessCheck(int status, std::string_view message, bool* waited) {
  if (*waited) return false;
  auto wait = accesscheck::Unchecked(status, message);
  if (!wait) return false;
  accesscheck::Wait(*wait);
  *waited = true;
  return true;
}

std::string TrimBase(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

std::string JoinURL(std::string_view base, std::string_view path, const Query& query) {
  std::string out = std::string(base) + std::string(path);
  url::Values values;
  for (const auto& [k, vs] : query) {
    for (const auto& v : vs) values.emplace(k, v);
  }
  if (!values.empty()) out += "?" + url::EncodeQuery(values);
  return out;
}

Error TransportFailure(std::string_view method, std::string_view url, const Error& err) {
  return Error::Make(Sprintf("%s %s: %s", method, optimizeenv::Redacted(url), curlx::Cause(err)),
                     &err);
}

bool Blank(std::string_view body) { return Trimmed(body).empty(); }

std::string Trimmed(std::string_view body) {
  const auto* ws = " \t\r\n\f\v";
  size_t b = body.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  size_t e = body.find_last_not_of(ws);
  return std::string(body.substr(b, e - b + 1));
}

}  // namespace vexa::optimize::client
