// The registry client's layers: addresses, the attempt loop, one exchange and refusals.
#include <cstring>

#include "internal/base/urlx.h"
#include "internal/optimizeenv/optimizeenv.h"
#include "optimize-cli/internal/cause/cause.h"
#include "optimize-cli/internal/registry/registry.h"

namespace vexa::optimize::registry {

namespace {

// Hands the caller's stream to the HTTP layer without giving it away: the layer may drop its
// body when it likes, the stream stays open and the caller's.
class Borrowed final : public httpx::Body {
 public:
  explicit Borrowed(Stream* s) : s_(s) {}
  Result<size_t> Read(char* buf, size_t n) override { return s_->Read(buf, n); }

 private:
  Stream* s_;
};

struct ErrorBody {
  std::string Message;
  std::vector<std::string> Problems;
};
void Describe(json::Fields& f, ErrorBody& v) {
  f.Text("message", v.Message);
  f.TextList("problems", v.Problems);
}

}  // namespace

Result<size_t> BytesStream::Read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

Error MakeAPIError(APIError e) {
  std::string text = cause::Message(kService, e.Status, e.Message, e.URL);
  for (const auto& p : e.Problems) text += "\n  " + p;
  if (!e.Hint.empty()) text += "\n" + e.Hint;
  const int status = e.Status;
  return Error(std::move(text))
      .WithStatus(status)
      .WithDetail(std::make_shared<const APIError>(std::move(e)));
}

std::string EscapePath(std::string_view path) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    out += url::PathEscape(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    out += "/";
    start = slash + 1;
  }
  return out;
}

std::string ArtifactPath(std::string_view kind, const Reference& ref) {
  return "/v1/registry/" + std::string(kind) + "/" + url::PathEscape(ref.Namespace) + "/" +
         url::PathEscape(ref.Name);
}

std::string VersionPath(std::string_view kind, const Reference& ref) {
  return ArtifactPath(kind, ref) + "/versions/" + url::PathEscape(ref.Version());
}

std::string AliasPath(std::string_view kind, const Reference& ref) {
  return ArtifactPath(kind, ref) + "/aliases/" + url::PathEscape(ref.Selector);
}

Client Client::WithContext(Context ctx) const {
  Client c = *this;
  c.ctx_ = std::move(ctx);
  return c;
}

Result<std::string> Client::Url(std::string_view path, const client::Query& query) const {
  if (URLErr) return *URLErr;
  return client::JoinURL(BaseURL, path, query);
}

std::string Client::Shown(std::string_view path, const client::Query& query) const {
  return optimizeenv::Redacted(client::JoinURL(BaseURL, path, query));
}

Result<std::string> Client::Do(std::string_view method, std::string_view path,
                               const client::Query& query, std::string_view content_type,
                               int attempts, Stream* body, bool counted) {
  if (Recorder) Recorder->Record(method, path);
  if (method != "POST") attempts = 1;
  bool waited = false;
  for (int i = 1;; ++i) {
    bool transport = false;
    auto r = Attempt(method, path, query, content_type, counted, body, &transport);
    if (!r.ok()) {
      if (const auto* refused = As<APIError>(r.error())) {
        if (client::WaitForAccessCheck(refused->Status, refused->Message, &waited)) {
          --i;  // the wait does not use up an attempt
          continue;
        }
        return r;
      }
      if (transport && !upload::Stopped(r.error()) && i < attempts) continue;
    }
    return r;
  }
}

Result<std::string> Client::Attempt(std::string_view method, std::string_view path,
                                    const client::Query& query, std::string_view content_type,
                                    bool counted, Stream* body, bool* transport) {
  VEXA_TRY(std::string address, Url(path, query));
  curlx::Request req = Http.NewRequest(std::string(method), address);
  if (body != nullptr) {
    VEXA_CHECK(body->Rewind());
    req.body_stream = std::make_shared<Borrowed>(body);
    req.body_size = body->Size().value_or(-1);
  }
  std::shared_ptr<upload::Counted> tally;
  if (counted && Progress && body != nullptr) tally = upload::Count(req, Progress);
  if (!content_type.empty()) req.header.Set("Content-Type", std::string(content_type));
  VEXA_TRY(auth::Token token, client::Authorize(Auth, req));
  auto resp = Exchange(req, counted);
  if (!resp.ok()) {
    upload::Undo(tally);
    *transport = true;
    return client::TransportFailure(method, address, resp.error());
  }
  if (resp.value().status < 400) return std::move(resp.value().body);
  upload::Undo(tally);
  std::string hint = cause::Hint(token.Dev, resp.value().status, req.header, kService,
                                 resp.value().body);
  return Refusal(resp.value().status, resp.value().body, address, std::move(hint));
}

Result<curlx::Response> Client::Exchange(const curlx::Request& req, bool counted) {
  if (counted && Uploads) return upload::Do(context(), *Uploads, req);
  curlx::Request r = req;
  r.keep_partial = true;
  VEXA_TRY(curlx::Response resp, Http.Do(context(), r));
  if (resp.body_error && resp.status < 400) {
    return Errorf("reading the response: %w", *resp.body_error);
  }
  return resp;
}

Error Client::Refusal(int status, std::string_view answer, std::string_view url,
                      std::string hint) const {
  APIError e;
  ErrorBody decoded;
  if (json::DecodeRecord(answer, decoded).ok() && !decoded.Problems.empty()) {
    e.Message = decoded.Message;
    e.Problems = std::move(decoded.Problems);
  } else {
    e.Message = client::Trimmed(answer);
  }
  e.Status = status;
  e.URL = optimizeenv::Redacted(url);
  e.Hint = std::move(hint);
  return MakeAPIError(std::move(e));
}

}  // namespace vexa::optimize::registry
