// The transport of the training service's client: addresses under /v1/training, JSON bodies
// out and in, listing pages, raw bodies, streams and streams of JSON lines, three immediate
// attempts for the submissions a repeated id makes safe, one wait when the service asks for
// time to check access, and error answers that keep the service's reason and refused fields.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/format.h"
#include "internal/base/result.h"
#include "internal/httpx/http.h"
#include "optimize-cli/internal/auth/auth.h"
#include "optimize-cli/internal/client/http.h"
#include "optimize-cli/internal/paging/paging.h"
#include "optimize-cli/internal/retry/retry.h"
#include "optimize-cli/internal/upload/upload.h"

namespace vexa::optimize::trainer {

inline constexpr std::string_view kService = "optimize-training";
inline constexpr std::string_view kPrefix = "/v1/training";
// The longest line of a stream of JSON lines.
inline constexpr size_t kMaxLine = 64 << 20;

// No answer arrived: the request may or may not have reached the service.
inline constexpr ErrorId kErrTransport{"no usable answer"};
// An answer arrived but its body could not be read or decoded: the service may have acted.
inline constexpr ErrorId kErrResponseDecode{"answer not read"};

struct FieldRefusal {
  std::string Path;
  std::string Reason;
};
void Describe(json::Fields& f, FieldRefusal& v);

// An answer of 400 or above. The error's text is the answer's message, then the hint's line;
// its status is Status.
struct APIError : ErrorDetail {
  int Status = 0;
  std::string Message;  // the service's reason, or the body trimmed
  std::string URL;      // query included, any password hidden
  std::string Hint;
  std::vector<FieldRefusal> Refusals;
};
Error MakeAPIError(APIError e);

// A child run or comparison submitted without a usable answer; the failure is the cause.
struct BranchSubmissionUncertain : ErrorDetail {
  std::string ParentRunID;
  std::string SubmissionID;
};
struct ComparisonSubmissionUncertain : ErrorDetail {
  std::string SourceSnapshotID;
  std::string SubmissionID;
};
Error BranchSubmissionUncertainError(std::string_view parent_run, std::string_view submission,
                                     const Error& failure);
Error ComparisonSubmissionUncertainError(std::string_view source_snapshot,
                                         std::string_view submission, const Error& failure);
// Whether a submission's failure leaves its outcome unknown (no answer, or none that read).
bool Uncertain(const Error& err);

// What one exchange brought back.
struct Answer {
  std::string body;
  int status = 0;
  httpx::Header header;
};

class Client {
 public:
  std::string BaseURL;
  client::HTTP Http;
  std::shared_ptr<auth::Source> Auth;
  std::shared_ptr<client::Recorder> Recorder;
  std::optional<upload::Limits> Uploads;
  std::shared_ptr<upload::Progress> Progress;
  // Zero stands for the default policy.
  retry::Policy Retry{};

  // BaseURL, /v1/training and the path.
  std::string URL(std::string_view path) const;
  // A copy whose exchanges (not its streams) run under `ctx`.
  Client WithContext(Context ctx) const;

  // A JSON body out (none when null), a JSON answer in (when `out` is given and the answer is
  // not blank).
  template <typename Body, typename Out>
  Result<void> Request(std::string_view method, std::string_view path, const client::Query& query,
                       const Body* body, Out* out) {
    std::optional<std::string> bytes;
    std::string type;
    if (body != nullptr) {
      VEXA_TRY(bytes, client::EncodeBody(*body));
      type = "application/json";
    }
    return Send(method, path, query, type, bytes, out);
  }
  template <typename Out>
  Result<void> Send(std::string_view method, std::string_view path, const client::Query& query,
                    std::string_view content_type, const std::optional<std::string>& body,
                    Out* out) {
    VEXA_TRY(Answer a, ExchangeHeaders(method, path, query, content_type, body));
    if (out != nullptr && !client::Blank(a.body)) {
      if (auto r = client::DecodeBody(a.body, *out); !r.ok()) {
        return DecodeFailure(path, query, r.error());
      }
    }
    return {};
  }
  // One page of a listing: the page's record, marked answered when it held a total, with the
  // body kept trimmed in its Raw.
  template <typename Page>
  Result<void> List(std::string_view path, const client::Query& query, Page& page) {
    VEXA_TRY(std::string body, Do("GET", path, query, "", std::nullopt));
    if (auto r = client::DecodeBody(body, page); !r.ok()) return DecodeFailure(path, query, r.error());
    (void)paging::MarkAnswered(page, body);
    page.Raw = client::Trimmed(body);
    return {};
  }
  Result<std::string> Do(std::string_view method, std::string_view path, const client::Query& query,
                         std::string_view content_type, const std::optional<std::string>& body);
  Result<Answer> Exchange(std::string_view method, std::string_view path,
                          const client::Query& query, std::string_view content_type,
                          const std::optional<std::string>& body);
  Result<Answer> ExchangeHeaders(std::string_view method, std::string_view path,
                                 const client::Query& query, std::string_view content_type,
                                 const std::optional<std::string>& body);
  // One try, without the time limit and outside the client's context: `sink` gets the body of
  // an answer below 400 as it arrives; the answer's head comes back.
  Result<curlx::Response> Open(std::string_view method, std::string_view path,
                               const client::Query& query,
                               std::function<Result<void>(std::string_view)> sink);
  // An answer of one JSON document a line: each line that is not blank, trimmed, goes to `fn`;
  // its first error ends the reading.
  Result<void> Lines(std::string_view method, std::string_view path, const client::Query& query,
                     const std::function<Result<void>(std::string_view)>& fn);

  // How many times an exchange is sent when no answer comes back.
  static int Attempts(std::string_view method, std::string_view path);

 private:
  Result<Answer> Attempt(std::string_view method, std::string_view path, const client::Query& query,
                         std::string_view content_type, const std::optional<std::string>& body);
  Error DecodeFailure(std::string_view path, const client::Query& query, const Error& err) const;
  std::string Shown(std::string_view path, const client::Query& query) const;
  Context context() const { return ctx_ ? *ctx_ : Context::Background(); }

  std::optional<Context> ctx_;
};

}  // namespace vexa::optimize::trainer
