// Header tables, in-memory bodies, the reply recorder and host:port splitting.
#include "internal/httpx/http.h"

#include <algorithm>
#include <cstring>

#include "internal/base/format.h"

namespace vexa::httpx {

namespace {
std::string HttpxLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int HttpxHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HttpxUnescape(std::string_view in, bool plus_is_space, std::string* out) {
  std::string res;
  res.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return false;
      int hi = HttpxHex(in[i + 1]);
      int lo = HttpxHex(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      res.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      res.push_back(' ');
    } else {
      res.push_back(c);
    }
  }
  *out = std::move(res);
  return true;
}
}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

std::string Header::Get(std::string_view name) const {
  const auto* v = Values(name);
  return v == nullptr || v->empty() ? std::string() : v->front();
}

const std::vector<std::string>* Header::Values(std::string_view name) const {
  auto it = fields_.find(HttpxLower(name));
  return it == fields_.end() ? nullptr : &it->second.values;
}

void Header::Set(std::string_view name, std::string value) {
  Field& f = fields_[HttpxLower(name)];
  f.name = CanonicalHeaderKey(name);
  f.values.assign(1, std::move(value));
}

void Header::Add(std::string_view name, std::string value) {
  Field& f = fields_[HttpxLower(name)];
  if (f.name.empty()) f.name = CanonicalHeaderKey(name);
  f.values.push_back(std::move(value));
}

void Header::Del(std::string_view name) { fields_.erase(HttpxLower(name)); }

std::vector<std::pair<std::string, std::string>> Header::Lines() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, f] : fields_) {
    for (const auto& v : f.values) out.emplace_back(f.name, v);
  }
  return out;
}

Result<size_t> StringBody::Read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

std::string Request::PathValue(const std::string& name) const {
  auto it = path_values.find(name);
  return it == path_values.end() ? std::string() : it->second;
}

std::string Request::QueryValue(std::string_view name) const {
  std::string_view q = raw_query;
  while (!q.empty()) {
    size_t amp = q.find_first_of("&");
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string key, value;
    if (!QueryUnescape(part.substr(0, eq), &key)) continue;
    if (key != name) continue;
    if (eq != std::string_view::npos && !QueryUnescape(part.substr(eq + 1), &value)) continue;
    return value;
  }
  return {};
}

void Recorder::WriteHeader(int status) {
  if (wrote_) return;
  wrote_ = true;
  status_ = status;
  sent_ = header_;
}

Result<size_t> Recorder::Write(std::string_view data) {
  if (!wrote_) WriteHeader(200);
  body_.append(data);
  return data.size();
}

Result<void> Recorder::Flush() {
  if (!wrote_) WriteHeader(200);
  ++flushes_;
  return Ok();
}

bool PathUnescape(std::string_view in, std::string* out) { return HttpxUnescape(in, false, out); }
bool QueryUnescape(std::string_view in, std::string* out) { return HttpxUnescape(in, true, out); }

std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hp) {
  auto fail = [&](std::string_view why) {
    return Error(Sprintf("address %s: %s", hp, why));
  };
  size_t i = hp.rfind(':');
  if (i == std::string_view::npos) return fail("missing port in address");
  std::string_view host;
  size_t j = 0, k = 0;
  if (!hp.empty() && hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 == hp.size()) return fail("missing port in address");
    if (end + 1 != i) {
      if (hp[end + 1] == ':') return fail("too many colons in address");
      return fail("missing port in address");
    }
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
  }
  if (hp.substr(j).find('[') != std::string_view::npos) return fail("unexpected '[' in address");
  if (hp.substr(k).find(']') != std::string_view::npos) return fail("unexpected ']' in address");
  return std::make_pair(std::string(host), std::string(hp.substr(i + 1)));
}

}  // namespace vexa::httpx
