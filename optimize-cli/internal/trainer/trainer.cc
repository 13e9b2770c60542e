#include "optimize-cli/internal/trainer/trainer.h"

#include <set>

#include "internal/optimizeenv/optimizeenv.h"
#include "optimize-cli/internal/cause/cause.h"

namespace vexa::optimize::trainer {

namespace {

// The paths whose POST creates a resource under a submission id the caller chose.
const std::set<std::string, std::less<>>& Submissions() {
  static const std::set<std::string, std::less<>> paths = {"/runs", "/pipelines", "/evaluations",
                                                           "/distillations"};
  return paths;
}

bool ChildRunPath(std::string_view path) {
  return path.size() >= 6 && path.rfind("/runs/", 0) == 0 && path.ends_with("/branches");
}

struct JSONRefusal {
  std::optional<std::string> Reason;
  std::vector<FieldRefusal> Refusals;
};
void Describe(json::Fields& f, JSONRefusal& v) {
  f.Text("reason", v.Reason);
  f.List("refusals", v.Refusals);
}

// The message and refused fields of an error answer: the JSON reason only when the answer says
// it is JSON; otherwise the body as text.
void RefusalOf(const httpx::Header& header, std::string_view body, APIError& e) {
  e.Message = client::Trimmed(body);
  if (header.Get("Content-Type").rfind("application/json", 0) != 0) return;
  JSONRefusal decoded;
  if (!json::DecodeRecord(body, decoded).ok() || !decoded.Reason) return;
  e.Message = *decoded.Reason;
  e.Refusals = std::move(decoded.Refusals);
}

}  // namespace

void Describe(json::Fields& f, FieldRefusal& v) {
  f.Text("path", v.Path);
  f.Text("reason", v.Reason);
}

Error MakeAPIError(APIError e) {
  std::string text = cause::Message(kService, e.Status, e.Message, e.URL);
  if (!e.Hint.empty()) text += "\n" + e.Hint;
  const int status = e.Status;
  return Error(std::move(text))
      .WithStatus(status)
      .WithDetail(std::make_shared<const APIError>(std::move(e)));
}

Error BranchSubmissionUncertainError(std::string_view parent_run, std::string_view submission,
                                     const Error& failure) {
  auto d = std::make_shared<BranchSubmissionUncertain>();
  d->ParentRunID = std::string(parent_run);
  d->SubmissionID = std::string(submission);
  std::string text = Sprintf(
      "branch submission outcome is unknown because no usable response was received: %v\n"
      "Submission token: %s\n"
      "Read it back with: vexa-optimize training runs branches %s --submission %s\n"
      "Or retry the branch command with --submission-id %s and the same inputs.\n"
      "A fresh branch invocation creates another submission.",
      failure.message(), submission, parent_run, submission, submission);
  return Error::Make(std::move(text), &failure).WithDetail(std::move(d));
}

Error ComparisonSubmissionUncertainError(std::string_view source_snapshot,
                                         std::string_view submission, const Error& failure) {
  auto d = std::make_shared<ComparisonSubmissionUncertain>();
  d->SourceSnapshotID = std::string(source_snapshot);
  d->SubmissionID = std::string(submission);
  std::string text = Sprintf(
      "comparison submission outcome is unknown because no usable response was received: %v\n"
      "Submission token: %s\n"
      "Retry the comparison create command with --submission-id %s and the same inputs.",
      failure.message(), submission, submission);
  return Error::Make(std::move(text), &failure).WithDetail(std::move(d));
}

Error PlainAPIError(int status, std::string_view body, std::string_view address, bool dev_token,
                    const httpx::Header& sent) {
  APIError e;
  e.Status = status;
  e.Message = client::Trimmed(body);
  e.URL = optimizeenv::Redacted(address);
  e.Hint = cause::Hint(dev_token, status, sent, kService, body);
  return MakeAPIError(std::move(e));
}

Error ReadingFailure(std::string_view address, const Error& err) {
  return Error::Make(Sprintf("reading %s: %s", optimizeenv::Redacted(address), curlx::Cause(err)),
                     &err);
}

void StreamedAnswer::Attach(curlx::Request& req, curlx::LineReader& lines,
                            std::function<Result<void>()> streaming) {
  req.on_head = [this, streaming = std::move(streaming)](const curlx::Response& h) -> Result<void> {
    head = true;
    status = h.status;
    if (client::Redirected(h)) return Error(curlx::kErrStopReading);
    if (status < 400 && streaming) return streaming();
    return Ok();
  };
  req.on_body = [this, &lines](std::string_view chunk) -> Result<void> {
    if (status >= 400) {
      error_body.append(chunk);
      return Ok();
    }
    return lines.Feed(chunk);
  };
}

bool Uncertain(const Error& err) {
  return As<APIError>(err) == nullptr && (Is(err, kErrTransport) || Is(err, kErrResponseDecode));
}

std::string Client::URL(std::string_view path) const {
  return BaseURL + std::string(kPrefix) + std::string(path);
}

std::string Client::Shown(std::string_view path, const client::Query& query) const {
  return optimizeenv::Redacted(client::JoinURL(URL(path), "", query));
}

Client Client::WithContext(Context ctx) const {
  Client c = *this;
  c.ctx_ = std::move(ctx);
  return c;
}

Error Client::DecodeFailure(std::string_view path, const client::Query& query,
                            const Error& err) const {
  return Errorf("decoding response from %s: %w", Shown(path, query), err).WithId(kErrResponseDecode);
}

int Client::Attempts(std::string_view method, std::string_view path) {
  if (method != "POST") return 1;
  if (Submissions().contains(path) || path == "/comparisons" || path == "/datasets/analyses" ||
      ChildRunPath(path)) {
    return 3;
  }
  return 1;
}

Result<std::string> Client::Do(std::string_view method, std::string_view path,
                               const client::Query& query, std::string_view content_type,
                               const std::optional<std::string>& body) {
  VEXA_TRY(Answer a, ExchangeHeaders(method, path, query, content_type, body));
  return std::move(a.body);
}

Result<Answer> Client::Exchange(std::string_view method, std::string_view path,
                                const client::Query& query, std::string_view content_type,
                                const std::optional<std::string>& body) {
  return ExchangeHeaders(method, path, query, content_type, body);
}

Result<Answer> Client::ExchangeHeaders(std::string_view method, std::string_view path,
                                       const client::Query& query, std::string_view content_type,
                                       const std::optional<std::string>& body) {
  if (Recorder) Recorder->Record(method, path);
  const int attempts = Attempts(method, path);
  bool waited = false;
  for (int i = 1;; ++i) {
    auto r = Attempt(method, path, query, content_type, body);
    if (r.ok()) return r;
    if (const auto* refused = As<APIError>(r.error())) {
      if (client::WaitForAccessCheck(refused->Status, refused->Message, &waited)) {
        --i;  // the wait does not use up an attempt
        continue;
      }
      return r;
    }
    if (i >= attempts) return r;
  }
}

Result<Answer> Client::Attempt(std::string_view method, std::string_view path,
                               const client::Query& query, std::string_view content_type,
                               const std::optional<std::string>& body) {
  const std::string address = client::JoinURL(URL(path), "", query);
  curlx::Request req = Http.NewRequest(std::string(method), address);
  if (body) req.body = *body;
  if (!content_type.empty()) req.header.Set("Content-Type", std::string(content_type));
  if (method == "POST" && ChildRunPath(path)) req.header.Set("Accept", "application/json");
  VEXA_TRY(auth::Token token, client::Authorize(Auth, req));
  req.keep_partial = true;
  auto resp = Http.Do(context(), req);
  if (!resp.ok()) {
    return client::TransportFailure(method, address, resp.error()).WithId(kErrTransport);
  }
  curlx::Response& got = resp.value();
  if (got.status < 400) {
    if (got.body_error) {
      return Errorf("reading response from %s: %w", optimizeenv::Redacted(address), *got.body_error)
          .WithId(kErrResponseDecode);
    }
    return Answer{std::move(got.body), got.status, std::move(got.header)};
  }
  APIError e;
  e.Status = got.status;
  RefusalOf(got.header, got.body, e);
  e.URL = optimizeenv::Redacted(address);
  e.Hint = cause::Hint(token.Dev, got.status, req.header, kService, e.Message);
  return MakeAPIError(std::move(e));
}

Result<curlx::Response> Client::Open(std::string_view method, std::string_view path,
                                     const client::Query& query,
                                     std::function<Result<void>(std::string_view)> sink) {
  if (Recorder) Recorder->Record(method, path);
  const std::string address = client::JoinURL(URL(path), "", query);
  const client::HTTP streaming = Http.Streaming();
  curlx::Request req = streaming.NewRequest(std::string(method), address);
  VEXA_TRY(auth::Token token, client::Authorize(Auth, req));
  bool streamed = false;
  auto resp = streaming.Stream(Context::Background(), req, sink, &streamed);
  if (!resp.ok()) {
    // A failure the sink returned is the caller's own and goes back unchanged.
    if (streamed) return resp.error();
    return client::TransportFailure(method, address, resp.error()).WithId(kErrTransport);
  }
  if (resp.value().status < 400) {
    if (resp.value().body_error) {
      return Errorf("reading response from %s: %w", optimizeenv::Redacted(address),
                    *resp.value().body_error)
          .WithId(kErrResponseDecode);
    }
    return resp;
  }
  return PlainAPIError(resp.value().status, resp.value().body, address, token.Dev, req.header);
}

Result<void> Client::Lines(std::string_view method, std::string_view path,
                           const client::Query& query,
                           const std::function<Result<void>(std::string_view)>& fn) {
  std::optional<Error> caller;
  curlx::LineReader reader(kMaxLine, [&](std::string_view line) -> Result<void> {
    std::string t = client::Trimmed(line);
    if (t.empty()) return {};
    auto r = fn(t);
    if (!r.ok()) caller = r.error();
    return r;
  });
  const std::string shown = Shown(path, query);
  auto read_failure = [&](const Error& err) {
    return Errorf("reading response from %s: %w", shown, err).WithId(kErrResponseDecode);
  };
  auto resp = Open(method, path, query, reader.Sink());
  if (!resp.ok()) {
    if (caller) return *caller;
    if (Is(resp.error(), curlx::kErrLineTooLong)) return read_failure(resp.error());
    return resp.error();
  }
  if (auto r = reader.Finish(); !r.ok()) {
    if (caller) return *caller;
    return read_failure(r.error());
  }
  return {};
}

}  // namespace vexa::optimize::trainer
