// Error answers of the optimisation services as messages and hints.
#include "optimize-cli/internal/cause/cause.h"

#include "internal/base/format.h"
#include "internal/base/json_any.h"
#include "internal/base/text.h"

namespace vexa::optimize::cause {

namespace {

// {"error": code, "message": text}, both non-blank texts.
bool Coded(std::string_view body, std::string* code, std::string* message) {
  if (body.empty() || body.front() != '{') return false;
  auto v = json::ParseAny(body);
  if (!v.ok() || !v->is_object()) return false;
  const json::Any* e = v->Find("error");
  const json::Any* m = v->Find("message");
  if (e == nullptr || m == nullptr || !e->is_string() || !m->is_string()) return false;
  if (text::TrimSpace(e->text).empty() || text::TrimSpace(m->text).empty()) return false;
  *code = e->text;
  *message = m->text;
  return true;
}

// "Unexpected error [" one or more characters but "]" "]", the whole text.
bool UnexpectedError(std::string_view s) {
  constexpr std::string_view kHead = "Unexpected error [";
  if (s.substr(0, kHead.size()) != kHead || s.size() < kHead.size() + 2 || s.back() != ']') {
    return false;
  }
  std::string_view inside = s.substr(kHead.size(), s.size() - kHead.size() - 1);
  return !inside.empty() && inside.find(']') == std::string_view::npos;
}

}  // namespace

std::string ServiceNamed(std::string_view service) {
  return service.empty() ? "the service" : "the " + std::string(service) + " service";
}

bool NotRunning(int status, std::string_view body) {
  return status == 503 && text::EqualFoldASCII(text::TrimSpace(body), "no healthy upstream");
}

std::string Message(std::string_view service, int status, std::string_view body,
                    std::string_view url) {
  const std::string_view b = text::TrimSpace(body);
  if (NotRunning(status, b)) {
    return std::string(b) + ": " + ServiceNamed(service) +
           " is not running (paused or not started), or is not passing its health checks";
  }
  if (!b.empty()) {
    std::string code, message;
    if (Coded(b, &code, &message)) return message;
    return std::string(b);
  }
  return Sprintf("request failed with status %d (at %s)", status, url);
}

std::string Code(std::string_view body) {
  std::string code, message;
  return Coded(text::TrimSpace(body), &code, &message) ? code : std::string();
}

std::string Hint(bool dev_token, int status, const httpx::Header& sent, std::string_view service,
                 std::string_view body) {
  std::vector<std::string> hints;
  if (dev_token && (status == 401 || status == 403)) hints.emplace_back(kDevTokenHint);
  const std::string auth = text::ToLower(sent.Get("Authorization"));
  if (status == 500 && auth.rfind("bearer ", 0) == 0 && UnexpectedError(text::TrimSpace(body))) {
    hints.push_back(ServiceNamed(service) +
                    " may not be set up to check tokens; that is a problem with the deployment, "
                    "so tell whoever runs it");
  }
  return text::Join(hints, "\n");
}

}  // namespace vexa::optimize::cause
