// Replies, the method check, the small shapes and the status an error carries.
#include "internal/jsonhttp/jsonhttp.h"

#include <charconv>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

namespace vexa::jsonhttp {

namespace reply_impl {

constexpr std::string_view kUnencodable = "{\"error\":\"the answer cannot be written as JSON\"}\n";

}  // namespace reply_impl

vexa::Error MakeStatusError(int status, std::string msg, const vexa::Error* cause) {
  return vexa::Error::Make(std::move(msg), cause).WithStatus(status);
}

int StatusOf(const vexa::Error* err) {
  if (err == nullptr) return 500;
  int found = 0;
  err->Any([&](const vexa::Error::Node& n) {
    if (n.status && n.status->code != 0) found = n.status->code;
    return found != 0;
  });
  return found == 0 ? 500 : found;
}

void SendEncoded(httpx::ResponseWriter& w, int status, const Result<std::string>& encoded) {
  std::string body;
  if (encoded.ok()) {
    body = *encoded;
    body.push_back('\n');
  } else {
    body = reply_impl::kUnencodable;
    status = 500;
  }
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  (void)w.Write(body);
}

void Send(httpx::ResponseWriter& w, int status, const nlohmann::json& value) {
  SendEncoded(w, status, Encode(value));
}
void Send(httpx::ResponseWriter& w, int status, const nlohmann::ordered_json& value) {
  SendEncoded(w, status, Encode(value));
}

std::function<Result<void>()> EventStream(httpx::ResponseWriter& w) {
  w.header().Set("Content-Type", "text/event-stream");
  w.header().Set("Cache-Control", "no-cache");
  w.WriteHeader(200);
  (void)w.Flush();
  return [&w]() { return w.Flush(); };
}

void Error(httpx::ResponseWriter& w, int status, std::string_view message) {
  nlohmann::json body = nlohmann::json::object();
  body["error"] = std::string(message);
  Send(w, status, body);
}

void Fail(httpx::ResponseWriter& w, const vexa::Error& err) {
  Error(w, StatusOf(&err), err.message());
}

bool Allow(httpx::ResponseWriter& w, const httpx::Request& r,
           const std::vector<std::string>& methods) {
  for (const auto& m : methods) {
    if (m == r.method) return true;
  }
  std::string comma, either;
  for (size_t i = 0; i < methods.size(); ++i) {
    if (i > 0) {
      comma += ", ";
      either += " or ";
    }
    comma += methods[i];
    either += methods[i];
  }
  w.header().Set("Allow", comma);
  Error(w, 405, Sprintf("%s takes %s", r.path, either));
  return false;
}

Result<int> Limit(std::string_view text, int fallback, int maximum) {
  if (text.empty()) return fallback;
  std::string_view digits = text;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  long long n = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  bool parsed = !digits.empty() && digits[0] >= '0' && digits[0] <= '9' && res.ec == std::errc() && res.ptr == digits.data() + digits.size();
  if (negative) n = -n;
  if (parsed && n >= 1 && n <= maximum) return static_cast<int>(n);
  return MakeStatusError(400, Sprintf("limit must be a whole number from 1 to %d, not %q",
                                      maximum, text));
}

bool PathSegment(std::string_view s) {
  static const RE2* const pattern = [] {
    RE2::Options opts;
    opts.set_log_errors(false);
    return new RE2(kPathSegmentPattern, opts);
  }();
  return RE2::FullMatch(re2::StringPiece(s.data(), s.size()), *pattern);
}

nlohmann::json OrNull(std::string_view text) {
  if (text.empty()) return nullptr;
  return std::string(text);
}

}  // namespace vexa::jsonhttp
