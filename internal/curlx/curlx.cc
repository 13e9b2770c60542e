// The libcurl-backed request.
#include "internal/curlx/curlx.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "internal/base/format.h"
#include "internal/localhttp/localhttp.h"
#include "internal/localhttp/url.h"

namespace vexa::curlx {

namespace curl_impl {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Env(const char* upper, const char* lower) {
  const char* v = std::getenv(upper);
  if (v == nullptr || *v == '\0') v = std::getenv(lower);
  return v == nullptr ? std::string() : std::string(v);
}

struct Progress {
  const Context* ctx;
};

int OnProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Progress*>(p)->ctx->Done() ? 1 : 0;
}

size_t OnBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* out) {
  auto* resp = static_cast<Response*>(out);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    resp->header = httpx::Header();  // a new reply (after 100 Continue) starts over
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  resp->header.Add(line.substr(0, colon), std::string(value));
  return size * n;
}

bool NoProxyMatches(const std::string& host, const std::string& no_proxy) {
  if (no_proxy == "*") return true;
  size_t start = 0;
  while (start <= no_proxy.size()) {
    size_t comma = no_proxy.find(',', start);
    std::string entry = no_proxy.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? no_proxy.size() + 1 : comma + 1;
    while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    if (size_t c = entry.rfind(':'); c != std::string::npos && entry.find(']') == std::string::npos &&
                                     entry.find(':') == c) {
      entry.resize(c);  // a port in the entry does not narrow the match here
    }
    if (entry.empty()) continue;
    if (entry.front() == '.') entry.erase(0, 1);
    if (host == entry) return true;
    if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
        host[host.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::string MethodWord(const std::string& method) {
  if (method.empty()) return "Get";
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    if (i > 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.push_back(c);
  }
  return out;
}

}  // namespace curl_impl

std::string ProxyFor(const std::string& url) {
  auto u = localhttp::ParseURL(url);
  if (!u.ok()) return {};
  std::string host = u->Hostname();
  if (localhttp::DialsLoopback(host) || localhttp::IsLoopbackHost(host)) return {};
  std::string no_proxy = curl_impl::Env("NO_PROXY", "no_proxy");
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!no_proxy.empty() && curl_impl::NoProxyMatches(host, no_proxy)) return {};
  if (u->scheme == "https") return curl_impl::Env("HTTPS_PROXY", "https_proxy");
  if (u->scheme == "http") return curl_impl::Env("HTTP_PROXY", "http_proxy");
  return {};
}

Result<Response> Do(const Context& ctx, const Request& req) {
  curl_impl::GlobalInit();
  if (auto err = ctx.Err()) return *err;
  CURL* h = curl_easy_init();
  if (h == nullptr) return Error("cannot start an HTTP request");
  Response resp;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : req.header.Lines()) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // libcurl would add these on its own; the caller's header decides.
  if (!req.header.Has("Expect")) headers = curl_slist_append(headers, "Expect:");
  if (!req.header.Has("Accept")) headers = curl_slist_append(headers, "Accept:");
  curl_impl::Progress progress{&ctx};

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  if (req.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, curl_impl::OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &resp.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, curl_impl::OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &resp);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, curl_impl::OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress);
  std::string proxy = req.unix_socket.empty() ? ProxyFor(req.url) : std::string();
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());  // "" switches libcurl's own choice off
  if (!req.unix_socket.empty()) curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, req.unix_socket.c_str());
  if (!req.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, req.ca_file.c_str());
  if (!req.cert_file.empty()) curl_easy_setopt(h, CURLOPT_SSLCERT, req.cert_file.c_str());
  if (!req.key_file.empty()) curl_easy_setopt(h, CURLOPT_SSLKEY, req.key_file.c_str());
  auto timeout = req.timeout;
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now());
    if (left.count() <= 0) left = std::chrono::milliseconds(1);
    if (timeout.count() == 0 || left < timeout) timeout = left;
  }
  if (timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) {
    if (auto err = ctx.Err()) return *err;
    std::string why = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
    return Error(Sprintf("%s %q: %s", curl_impl::MethodWord(req.method), req.url, why));
  }
  resp.status = static_cast<int>(status);
  return resp;
}

}  // namespace vexa::curlx
