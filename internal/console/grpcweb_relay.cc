// The HTTP/2 cleartext relay client of the gRPC-Web proxies, over libcurl: prior knowledge on
// a plain TCP connection, the whole body in and out, and the trailers kept apart from the
// header because gRPC puts its status there.
#include <curl/curl.h>

#include <mutex>

#include "internal/base/format.h"
#include "internal/console/grpcweb.h"

namespace vexa::console {

namespace grpcweb_relay {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Exchange {
  RelayResponse resp;
  // Set by the blank line that ends the header block; every field after it is a trailer.
  bool header_done = false;
  // A final (non-1xx) status line was seen: from then on a failure broke off the body.
  bool got_status = false;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  std::string_view t = Trim(line);
  if (t.starts_with("HTTP/")) {
    // A new status line starts a new header block (after an informational answer).
    size_t sp = t.find(' ');
    int status = 0;
    if (sp != std::string_view::npos) {
      for (size_t i = sp + 1; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
        status = status * 10 + (t[i] - '0');
    }
    ex->resp.status = status;
    ex->resp.header = httpx::Header();
    ex->header_done = false;
    if (status >= 200) ex->got_status = true;
    return size * n;
  }
  if (t.empty()) {
    if (ex->resp.status >= 200 || ex->resp.status == 0) ex->header_done = true;
    return size * n;
  }
  size_t colon = t.find(':');
  if (colon == std::string_view::npos || colon == 0) return size * n;
  std::string name(Trim(t.substr(0, colon)));
  std::string value(Trim(t.substr(colon + 1)));
  (ex->header_done ? ex->resp.trailer : ex->resp.header).Add(name, std::move(value));
  return size * n;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

class CurlRelayClient : public RelayClient {
 public:
  Result<RelayResponse> Post(const std::string& url, const httpx::Header& header,
                             const std::string& body) override {
    GlobalInit();
    CURL* h = curl_easy_init();
    if (h == nullptr) return Error("cannot start an HTTP request").WithId(kErrRelayForward);
    Exchange ex;
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : header.Lines()) {
      std::string line = name + ": " + value;
      headers = curl_slist_append(headers, line.c_str());
    }
    // libcurl would add these on its own; only the caller's fields go out.
    if (!header.Has("Accept")) headers = curl_slist_append(headers, "Accept:");
    if (!header.Has("Expect")) headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // The method path goes out exactly as the browser sent it, never normalised.
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE));
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Backends are dialled directly: a proxy cannot carry HTTP/2 with prior knowledge.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex.resp.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    CURLcode rc = curl_easy_perform(h);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) {
      std::string why = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      if (ex.got_status) return Error(why).WithId(kErrRelayReadBody);
      return Error(Sprintf("Post %q: %s", url, why)).WithId(kErrRelayForward);
    }
    return std::move(ex.resp);
  }
};

}  // namespace grpcweb_relay

std::shared_ptr<RelayClient> NewRelayClient() { return std::make_shared<grpcweb_relay::CurlRelayClient>(); }

}  // namespace vexa::console
