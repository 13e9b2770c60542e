// Runtime images and the engine's container list.
#include "internal/container/container.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/urlx.h"
#include "internal/curlx/curlx.h"

namespace vexa::container {

namespace engine_impl {

// The newest API version this client speaks; an older engine brings it down.
constexpr const char* kClientAPIVersion = "1.43";

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// "1.41" < "1.43", compared number by number.
bool VersionLess(std::string_view a, std::string_view b) {
  auto next = [](std::string_view& s) {
    long n = 0;
    size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') n = n * 10 + (s[i++] - '0');
    s.remove_prefix(i < s.size() ? i + 1 : i);
    return n;
  };
  while (!a.empty() || !b.empty()) {
    long x = next(a), y = next(b);
    if (x != y) return x < y;
  }
  return false;
}

std::string Str(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<curlx::Response> Call(const Context& ctx, const Endpoint& ep, const std::string& path) {
  curlx::Request req;
  req.url = ep.base_url + path;
  req.unix_socket = ep.unix_socket;
  req.ca_file = ep.ca_file;
  req.cert_file = ep.cert_file;
  req.key_file = ep.key_file;
  return curlx::Do(ctx, req);
}

std::string EngineMessage(const curlx::Response& r) {
  try {
    auto doc = nlohmann::json::parse(r.body);
    if (doc.is_object() && doc.contains("message") && doc["message"].is_string()) {
      return doc["message"].get<std::string>();
    }
  } catch (const nlohmann::json::exception&) {
  }
  return r.body;
}

}  // namespace engine_impl

const std::vector<std::string>& Registries() {
  // The registry hosts and project paths are where the platform publishes its runtime images;
  // the image names at the end are what identify a runtime.
  static const std::vector<std::string> refs = {
      "gcr.io/vexa-public/pelmo-proxy",
      "gcr.io/vexa-public/pelmo-runtime",
      "registry.vexa.io/pelmo-runtime",
      "registry.vexa.io/vexa-runtime",
      "europe-docker.pkg.dev/vexa-artifacts/mirror-public-registry/pelmo-runtime",
      "europe-docker.pkg.dev/vexa-artifacts/mirror-public-registry/vexa-runtime",
  };
  return refs;
}

bool IsRuntime(std::string_view image) {
  for (const auto& ref : Registries()) {
    if (image.find(ref) != std::string_view::npos) return true;
  }
  return false;
}

std::string GetContainerVersion(std::string_view image) {
  size_t colon = image.rfind(':');
  return std::string(colon == std::string_view::npos ? image : image.substr(colon + 1));
}

Result<Endpoint> EndpointFromEnv() {
  Endpoint ep;
  std::string host = engine_impl::Getenv("DOCKER_HOST");
  if (host.empty()) host = "unix:///var/run/docker.sock";
  if (host.rfind("unix://", 0) == 0) {
    ep.unix_socket = host.substr(7);
    ep.base_url = "http://localhost";
  } else if (host.rfind("tcp://", 0) == 0 || host.rfind("http://", 0) == 0 ||
             host.rfind("https://", 0) == 0) {
    std::string rest = host.substr(host.find("://") + 3);
    bool tls = !engine_impl::Getenv("DOCKER_TLS_VERIFY").empty() || host.rfind("https://", 0) == 0;
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    ep.base_url = (tls ? "https://" : "http://") + rest;
    if (tls) {
      std::string certs = engine_impl::Getenv("DOCKER_CERT_PATH");
      if (!certs.empty()) {
        ep.ca_file = certs + "/ca.pem";
        ep.cert_file = certs + "/cert.pem";
        ep.key_file = certs + "/key.pem";
      }
    }
  } else {
    return Errorf("unable to parse docker host `%s`", host);
  }
  ep.api_version = engine_impl::Getenv("DOCKER_API_VERSION");
  return ep;
}

Result<std::vector<Summary>> DecodeContainerList(std::string_view json) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    return Errorf("reading the container list: %s", e.what());
  }
  if (!doc.is_array()) return Error("reading the container list: not a list");
  std::vector<Summary> out;
  for (const auto& c : doc) {
    if (!c.is_object()) continue;
    Summary s;
    s.ID = engine_impl::Str(c, "Id");
    s.Image = engine_impl::Str(c, "Image");
    s.ImageID = engine_impl::Str(c, "ImageID");
    s.Command = engine_impl::Str(c, "Command");
    s.State = engine_impl::Str(c, "State");
    s.Status = engine_impl::Str(c, "Status");
    if (auto it = c.find("Created"); it != c.end() && it->is_number_integer()) {
      s.Created = it->get<int64_t>();
    }
    if (auto it = c.find("Names"); it != c.end() && it->is_array()) {
      for (const auto& n : *it) {
        if (n.is_string()) s.Names.push_back(n.get<std::string>());
      }
    }
    if (auto it = c.find("Ports"); it != c.end() && it->is_array()) {
      for (const auto& p : *it) {
        if (!p.is_object()) continue;
        Port port;
        port.IP = engine_impl::Str(p, "IP");
        port.Type = engine_impl::Str(p, "Type");
        if (auto v = p.find("PrivatePort"); v != p.end() && v->is_number_unsigned()) {
          port.PrivatePort = static_cast<uint16_t>(v->get<uint64_t>());
        }
        if (auto v = p.find("PublicPort"); v != p.end() && v->is_number_unsigned()) {
          port.PublicPort = static_cast<uint16_t>(v->get<uint64_t>());
        }
        s.Ports.push_back(port);
      }
    }
    if (auto it = c.find("Labels"); it != c.end() && it->is_object()) {
      for (auto l = it->begin(); l != it->end(); ++l) {
        if (l.value().is_string()) s.Labels[l.key()] = l.value().get<std::string>();
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

namespace engine_impl {

// The engine's address from the environment, with the API version both sides speak.
Result<Endpoint> Negotiated(const Context& ctx) {
  VEXA_TRY(Endpoint ep, EndpointFromEnv());
  if (ep.api_version.empty()) {
    // Speak the engine's own version when it is older than ours.
    VEXA_TRY(curlx::Response ping, Call(ctx, ep, "/_ping"));
    std::string server = ping.header.Get("Api-Version");
    ep.api_version = kClientAPIVersion;
    if (!server.empty() && VersionLess(server, ep.api_version)) ep.api_version = server;
  }
  return ep;
}

Result<curlx::Response> Send(const Context& ctx, const Endpoint& ep, const std::string& method,
                             const std::string& path) {
  curlx::Request req;
  req.method = method;
  req.url = ep.base_url + "/v" + ep.api_version + path;
  req.unix_socket = ep.unix_socket;
  req.ca_file = ep.ca_file;
  req.cert_file = ep.cert_file;
  req.key_file = ep.key_file;
  VEXA_TRY(curlx::Response resp, curlx::Do(ctx, req));
  if (resp.status < 200 || resp.status > 299) {
    return Errorf("Error response from daemon: %s", EngineMessage(resp));
  }
  return resp;
}

}  // namespace engine_impl

Result<std::vector<Summary>> GetContainers(const Context& ctx) {
  VEXA_TRY(Endpoint ep, engine_impl::Negotiated(ctx));
  VEXA_TRY(curlx::Response resp,
           engine_impl::Call(ctx, ep, "/v" + ep.api_version + "/containers/json"));
  if (resp.status != 200) {
    return Errorf("Error response from daemon: %s", engine_impl::EngineMessage(resp));
  }
  return DecodeContainerList(resp.body);
}

Result<std::vector<Summary>> GetContainers() { return GetContainers(Context::Background()); }

Result<std::vector<std::vector<std::string>>> ListImageTags(const Context& ctx) {
  VEXA_TRY(Endpoint ep, engine_impl::Negotiated(ctx));
  VEXA_TRY(curlx::Response resp, engine_impl::Send(ctx, ep, "GET", "/images/json?all=1"));
  nlohmann::json doc = nlohmann::json::parse(resp.body, nullptr, false);
  if (!doc.is_array()) return Error("the engine's image list is not a JSON array");
  std::vector<std::vector<std::string>> out;
  for (const auto& image : doc) {
    std::vector<std::string> tags;
    if (image.is_object() && image.contains("RepoTags") && image["RepoTags"].is_array()) {
      for (const auto& t : image["RepoTags"]) {
        if (t.is_string()) tags.push_back(t.get<std::string>());
      }
    }
    out.push_back(std::move(tags));
  }
  return out;
}

Result<void> TagImage(const Context& ctx, std::string_view source, std::string_view target) {
  std::string repo(target);
  std::string tag = "latest";
  size_t colon = target.rfind(':');
  size_t slash = target.rfind('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon > slash)) {
    repo = std::string(target.substr(0, colon));
    tag = std::string(target.substr(colon + 1));
  }
  VEXA_TRY(Endpoint ep, engine_impl::Negotiated(ctx));
  VEXA_TRY(curlx::Response resp,
           engine_impl::Send(ctx, ep, "POST",
                             "/images/" + std::string(source) + "/tag?repo=" + url::QueryEscape(repo) +
                                 "&tag=" + url::QueryEscape(tag)));
  (void)resp;
  return Ok();
}

Result<void> RemoveImage(const Context& ctx, std::string_view name) {
  VEXA_TRY(Endpoint ep, engine_impl::Negotiated(ctx));
  VEXA_TRY(curlx::Response resp,
           engine_impl::Send(ctx, ep, "DELETE", "/images/" + std::string(name) + "?force=0&noprune=1"));
  (void)resp;
  return Ok();
}

Result<std::string> ImageArchitecture(const Context& ctx, std::string_view name) {
  VEXA_TRY(Endpoint ep, engine_impl::Negotiated(ctx));
  VEXA_TRY(curlx::Response resp, engine_impl::Send(ctx, ep, "GET", "/images/" + std::string(name) + "/json"));
  nlohmann::json doc = nlohmann::json::parse(resp.body, nullptr, false);
  if (!doc.is_object()) return Error("the engine's image record is not a JSON object");
  return engine_impl::Str(doc, "Architecture");
}

}  // namespace vexa::container
