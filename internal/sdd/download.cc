// Downloading a guidance document into the project, with its metadata.
#include <filesystem>
#include <system_error>

#include "internal/base/format.h"
#include "internal/fsutil/fsutil.h"
#include "internal/sdd/resources.h"
#include "internal/sdd/shown.h"

namespace vexa::sdd {

namespace download_impl {

constexpr std::chrono::seconds kDownloadTimeout{30};
// As many hops as a browser-like client follows; a document site may move its files to a
// mirror on another host.
constexpr int kDownloadRedirects = 10;

std::string StatusLine(const curlx::Response& resp) {
  std::string reason = resp.reason.empty() ? std::string(httpx::StatusText(resp.status)) : resp.reason;
  return reason.empty() ? std::to_string(resp.status) : Sprintf("%d %s", resp.status, reason);
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<void> MakeFolder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return SysError(ec.value(), "mkdir", dir);
  return Ok();
}

}  // namespace download_impl

Result<void> DownloadResource(const std::string& target, const std::string& address, const std::string& project,
                              std::string_view resource) {
  const std::string label = ShownOrNoAddress(address);
  curlx::Request req;
  req.url = address;
  req.timeout = download_impl::kDownloadTimeout;
  req.max_redirects = download_impl::kDownloadRedirects;
  req.on_redirect = curlx::AnyHost;
  req.max_body = kMaxDownloadBytes;
  bool head = false;
  req.on_head = [&head](const curlx::Response&) {
    head = true;
    return Ok();
  };
  auto resp = curlx::Do(Context::Background(), req);
  if (!resp.ok()) {
    if (head) return Errorf("reading response from %s: %s", label, FailureReason(address, resp.error()));
    return Errorf("downloading from %s: %s", label, FailureReason(address, resp.error()));
  }
  if (resp->status != 200) return Errorf("downloading from %s: %s", label, download_impl::StatusLine(*resp));
  if (resp->truncated) {
    return Errorf("reading response from %s: the document is larger than %d bytes", label, kMaxDownloadBytes);
  }
  if (auto made = download_impl::MakeFolder(download_impl::ParentOf(target)); !made.ok()) {
    return Errorf("creating parent directory for %s: %w", target, made.error());
  }
  if (auto wrote = fsutil::WriteAtomic(target, resp->body, 0644); !wrote.ok()) {
    return Errorf("writing %s: %w", target, wrote.error());
  }
  if (!resource.empty() && !project.empty()) SaveResourceMeta(project, resource, resp->header, address);
  return Ok();
}

std::string& SDKConstitutionURL() {
  static std::string address(kSDKConstitutionURL);
  return address;
}

std::string& AgentsMDURL() {
  static std::string address(kAgentsMDURL);
  return address;
}

Result<void> DownloadVexaSDKConstitution(const std::string& project) {
  return DownloadResource(project + "/" + std::string(kSDKConstitutionFile), SDKConstitutionURL(),
                          project, kResourceConstitution);
}

Result<void> DownloadAdditionalConstitution(const std::string& project, const std::string& address) {
  return DownloadResource(project + "/" + std::string(kAdditionalConstitutionFile), address, project,
                          kResourceAdditionalConstitution);
}

}  // namespace vexa::sdd
