// The JSON client of the optimisation services that have no client of their own (the gateway
// router, the portfolio, the capture refinery, the offline evaluation service) and of a few
// calls to the others: one base address and path prefix, bearer tokens from the group's source,
// optimistic concurrency (If-Match) and create-only writes (If-None-Match), error answers as
// APIError. It never follows a redirect and never sends a request again.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "optimize-cli/internal/auth/auth.h"
#include "optimize-cli/internal/client/http.h"
#include "optimize-cli/internal/upload/upload.h"

namespace vexa::optimize::client {

// A service answered 400 or above. The error's text is the answer's message, then the hint on
// its own line; its status is Status.
struct APIError : ErrorDetail {
  int Status = 0;
  std::string Message;  // the body, trimmed
  std::string URL;      // query included, any password hidden
  std::string Service;
  std::string Hint;
};

// The text of an error answer (`Message` of the causes, then the hint's line).
Error MakeAPIError(APIError e);

class Client {
 public:
  Client(std::string base_url, std::string prefix, HTTP http, std::shared_ptr<auth::Source> auth);

  std::string BaseURL;
  std::string Prefix;
  std::string Service;
  HTTP Http;
  std::optional<upload::Limits> Uploads;
  std::shared_ptr<auth::Source> Auth;
  std::shared_ptr<client::Recorder> Recorder;
  // The status of the last answer a JSON operation received.
  int LastStatus = 0;

  template <typename Out = json::Any>
  Result<void> Get(std::string_view path, const Query& query, Out* out = nullptr) {
    return Call<json::Any, Out>("GET", path, query, nullptr, out);
  }
  template <typename Body, typename Out = json::Any>
  Result<void> Post(std::string_view path, const Body* body, Out* out = nullptr) {
    return Call("POST", path, {}, body, out);
  }
  template <typename Body, typename Out = json::Any>
  Result<void> PostQuery(std::string_view path, const Query& query, const Body* body,
                         Out* out = nullptr) {
    return Call("POST", path, query, body, out);
  }
  template <typename Body, typename Out = json::Any>
  Result<void> Put(std::string_view path, const Body* body, Out* out = nullptr) {
    return Call("PUT", path, {}, body, out);
  }
  template <typename Out = json::Any>
  Result<void> Delete(std::string_view path, Out* out = nullptr) {
    return Call<json::Any, Out>("DELETE", path, {}, nullptr, out);
  }
  template <typename Out = json::Any>
  Result<void> DeleteQuery(std::string_view path, const Query& query, Out* out = nullptr) {
    return Call<json::Any, Out>("DELETE", path, query, nullptr, out);
  }
  // Sends If-Match with the revision in one pair of double quotes (none when it is empty).
  template <typename Body, typename Out = json::Any>
  Result<void> Conditional(std::string_view method, std::string_view path,
                           std::string_view revision, const Body* body, Out* out = nullptr) {
    if_match_ = std::string(revision);
    auto r = Call(method, path, {}, body, out);
    if_match_.clear();
    return r;
  }
  // Sends If-None-Match: *.
  template <typename Body, typename Out = json::Any>
  Result<void> CreateOnly(std::string_view method, std::string_view path, const Body* body,
                          Out* out = nullptr) {
    create_only_ = true;
    auto r = Call(method, path, {}, body, out);
    create_only_ = false;
    return r;
  }

  // Posts bytes that are not JSON; through the upload watchdog when Uploads is set. A JSON
  // answer that does not decode fails with the decoder's own error.
  template <typename Out = json::Any>
  Result<void> PostRaw(std::string_view path, const Query& query, std::string_view content_type,
                       std::string body, Out* out = nullptr) {
    VEXA_TRY(std::string answer, Raw(path, query, content_type, std::move(body)));
    if (out != nullptr && !Blank(answer)) return DecodeBody(answer, *out);
    return {};
  }
  // Streams a successful answer's body into `w`.
  Result<void> Download(std::string_view path, const Query& query, std::ostream& w);

  std::string URL(std::string_view path, const Query& query) const;

 private:
  template <typename Body, typename Out>
  Result<void> Call(std::string_view method, std::string_view path, const Query& query,
                    const Body* body, Out* out) {
    std::optional<std::string> encoded;
    if (Recorder) Recorder->Record(method, path);
    if (body != nullptr) {
      VEXA_TRY(encoded, EncodeBody(*body));
    }
    VEXA_TRY(std::string answer, Exchange(method, path, query, encoded));
    if (out != nullptr && !Blank(answer)) {
      if (auto r = DecodeBody(answer, *out); !r.ok()) {
        return Errorf("decoding response from %s: %w", Shown(URL(path, query)), r.error());
      }
    }
    return {};
  }
  // The common path after the recorder and the encoding: the answer's body when below 400.
  Result<std::string> Exchange(std::string_view method, std::string_view path, const Query& query,
                               const std::optional<std::string>& body);
  Result<std::string> Raw(std::string_view path, const Query& query,
                          std::string_view content_type, std::string body);
  Error Refusal(const auth::Token& token, const curlx::Request& req, const curlx::Response& resp);
  static std::string Shown(std::string_view url);

  std::string if_match_;
  bool create_only_ = false;
};

}  // namespace vexa::optimize::client
