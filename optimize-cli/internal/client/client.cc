#include "optimize-cli/internal/client/client.h"

#include "internal/base/format.h"
#include "internal/optimizeenv/optimizeenv.h"
#include "optimize-cli/internal/cause/cause.h"

namespace vexa::optimize::client {

Error MakeAPIError(APIError e) {
  std::string text = cause::Message(e.Service, e.Status, e.Message, e.URL);
  if (!e.Hint.empty()) text += "\n" + e.Hint;
  const int status = e.Status;
  return Error(std::move(text))
      .WithStatus(status)
      .WithDetail(std::make_shared<const APIError>(std::move(e)));
}

Client::Client(std::string base_url, std::string prefix, HTTP http,
               std::shared_ptr<auth::Source> auth)
    : BaseURL(TrimBase(base_url)), Prefix(std::move(prefix)), Http(std::move(http)),
      Auth(std::move(auth)) {}

std::string Client::URL(std::string_view path, const Query& query) const {
  return JoinURL(BaseURL + Prefix, path, query);
}

std::string Client::Shown(std::string_view url) { return optimizeenv::Redacted(url); }

Error Client::Refusal(const auth::Token& token, const curlx::Request& req,
                      const curlx::Response& resp) {
  APIError e;
  e.Status = resp.status;
  e.Message = Trimmed(resp.body);
  e.URL = Shown(req.url);
  e.Service = Service;
  e.Hint = cause::Hint(token.Dev, resp.status, req.header, Service, resp.body);
  return MakeAPIError(std::move(e));
}

Result<std::string> Client::Exchange(std::string_view method, std::string_view path,
                                     const Query& query, const std::optional<std::string>& body) {
  curlx::Request req = Http.NewRequest(std::string(method), URL(path, query));
  if (body) {
    req.body = *body;
    req.header.Set("Content-Type", "application/json");
  }
  VEXA_TRY(auth::Token token, Authorize(Auth, req));
  if (!if_match_.empty()) {
    std::string_view r = if_match_;
    while (!r.empty() && r.front() == '"') r.remove_prefix(1);
    while (!r.empty() && r.back() == '"') r.remove_suffix(1);
    req.header.Set("If-Match", "\"" + std::string(r) + "\"");
  }
  if (create_only_) req.header.Set("If-None-Match", "*");
  req.keep_partial = true;
  auto resp = Http.Do(Context::Background(), req);
  if (!resp.ok()) return TransportFailure(method, req.url, resp.error());
  LastStatus = resp.value().status;
  if (resp.value().status < 400) {
    if (resp.value().body_error) {
      return Errorf("%s %s: reading the response: %w", method, Shown(req.url),
                    *resp.value().body_error);
    }
    return std::move(resp.value().body);
  }
  return Refusal(token, req, resp.value());
}

Result<std::string> Client::Raw(std::string_view path, const Query& query,
                                std::string_view content_type, std::string body) {
  if (Recorder) Recorder->Record("POST", path);
  curlx::Request req = Http.NewRequest("POST", URL(path, query));
  req.body = std::move(body);
  req.header.Set("Content-Type", std::string(content_type));
  VEXA_TRY(auth::Token token, Authorize(Auth, req));
  Result<curlx::Response> resp = Error("unsent");
  if (Uploads) {
    resp = upload::Do(Context::Background(), *Uploads, req);
  } else {
    req.keep_partial = true;
    resp = Http.Do(Context::Background(), req);
  }
  if (!resp.ok()) return TransportFailure("POST", req.url, resp.error());
  if (resp.value().status >= 400) return Refusal(token, req, resp.value());
  return std::move(resp.value().body);
}

Result<void> Client::Download(std::string_view path, const Query& query, std::ostream& w) {
  if (Recorder) Recorder->Record("GET", path);
  curlx::Request req = Http.NewRequest("GET", URL(path, query));
  VEXA_TRY(auth::Token token, Authorize(Auth, req));
  bool streamed = false;
  auto resp = Http.Stream(
      Context::Background(), req,
      [&w](std::string_view chunk) -> Result<void> {
        w.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (!w) return Error("write failed");
        return {};
      },
      &streamed);
  if (!resp.ok()) return TransportFailure("GET", req.url, resp.error());
  if (resp.value().status >= 400) return Refusal(token, req, resp.value());
  return {};
}

}  // namespace vexa::optimize::client
