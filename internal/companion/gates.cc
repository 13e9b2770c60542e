// The request guard, the module and feature tables and the capabilities answer.
#include "internal/companion/gates.h"

#include <cstdlib>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/companion/features/features.h"
#include "internal/companion/profilesfile/profilesfile.h"
#include "internal/localhttp/localhttp.h"

namespace vexa::companion {
namespace gates_impl {

constexpr const char* kTraceReadsNeeds = "a release of the Vexa runtime's trace reads";
constexpr const char* kHumanReason = "It needs the vexa/human library, which has no release.";
constexpr const char* kLedgerReason =
    "It needs the governance ledger of deployed services, which has no release.";

std::vector<std::string> Segments(std::string_view path) {
  std::vector<std::string> out;
  for (std::string& s : text::Split(path, "/")) {
    if (!s.empty()) out.push_back(std::move(s));
  }
  return out;
}

// The host name of a Host header, without its port and brackets.
std::string HostName(std::string_view host) {
  if (host.starts_with("[")) {
    size_t end = host.find(']');
    return std::string(host.substr(1, end == std::string_view::npos ? host.size() : end - 1));
  }
  size_t colon = host.find(':');
  if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
    return std::string(host.substr(0, colon));
  }
  return std::string(host);
}

// The media type of a Content-Type value, lower-cased, without parameters.
std::string MediaType(std::string_view ct) {
  size_t semi = ct.find(';');
  return text::ToLower(text::TrimSpace(ct.substr(0, semi)));
}

bool HasBody(const httpx::Request& r) {
  if (r.method == "PUT" || r.method == "POST" || r.method == "PATCH") return true;
  if (r.header.Has("Transfer-Encoding")) return true;
  std::string length(text::TrimSpace(r.header.Get("Content-Length")));
  return !length.empty() && length != "0";
}

bool UploadPath(std::string_view path) {
  std::vector<std::string> s = Segments(path);
  if (s.size() < 3 || s[0] != "specify") return false;
  if (s.size() == 3) return s[2] == "ideas";
  if (s.size() == 7) {
    return s[2] == "discovery" && s[3] == "topics" && s[5] == "materials" && s[6] == "upload";
  }
  if (s.size() == 8) {
    return s[2] == "discovery" && s[3] == "topics" && s[5] == "wanted" && s[7] == "provide";
  }
  return false;
}

bool Under(std::string_view path, std::string_view group) {
  return path == group || (path.starts_with(group) && path.size() > group.size() &&
                           (group.back() == '/' || path[group.size()] == '/'));
}

// A route group as the capabilities answer lists it.
struct Group {
  const char* path;
  const char* module;
  const char* feature;
  const char* reason;  // why it is never available, or null
};

const std::vector<Group>& Groups() {
  static const std::vector<Group> groups = {
      {"/specify/", "specify", nullptr, nullptr},
      {"/systems/{system}/tasks", "specify", nullptr, nullptr},
      {"/testing/", "specify", nullptr, nullptr},
      {"/specify/{project}/runs", "", nullptr, nullptr},
      {"/specify/{project}/redteam", "", nullptr, nullptr},
      {"/verdicts/", "verify", nullptr, nullptr},
      {"/compliance/", "verify", nullptr, nullptr},
      {"/gateway/live", "verify", nullptr, nullptr},
      {"/gateway/latency", "verify", nullptr, nullptr},
      {"/gateway/coverage", "verify", nullptr, nullptr},
      {"/human/", "verify", nullptr, kHumanReason},
      {"/human/events", "verify", "human-history", kHumanReason},
      {"/human/summary", "verify", "human-history", kHumanReason},
      {"/human/halts", "verify", "human-history", kHumanReason},
      {"/human/standing", "verify", "human-history", kHumanReason},
      {"/ledger/", "verify", nullptr, kLedgerReason},
      {"/traces/preferences", "", "traces", nullptr},
      {"/traces/evaluations", "", "traces", nullptr},
      {"/traces/models/", "", "traces", nullptr},
      {"/api/verify/", "verify", nullptr, nullptr},
  };
  return groups;
}

}  // namespace gates_impl

bool SpecifyRunsPath(std::string_view path) {
  if (!path.starts_with("/specify/")) return false;
  std::string_view rest = path.substr(9);
  // At most three parts: the third keeps whatever "/" it holds.
  size_t a = rest.find('/');
  if (a == std::string_view::npos) return false;
  size_t b = rest.find('/', a + 1);
  if (b == std::string_view::npos) return false;
  std::string_view second = rest.substr(a + 1, b - a - 1);
  return second == "runs" || second == "redteam";
}

std::string ModuleOf(std::string_view path) {
  using gates_impl::Under;
  if (path.starts_with("/specify/")) return SpecifyRunsPath(path) ? "" : "specify";
  if (path.starts_with("/testing/")) return "specify";
  std::vector<std::string> s = gates_impl::Segments(path);
  if (s.size() == 3 && s[0] == "systems" && s[2] == "tasks" && path == "/systems/" + s[1] + "/tasks") {
    return "specify";
  }
  if (path.starts_with("/verdicts/") || path.starts_with("/compliance/") ||
      path.starts_with("/human/") || path.starts_with("/ledger/") ||
      Under(path, "/gateway/live") || path == "/gateway/latency" || path == "/gateway/coverage") {
    return "verify";
  }
  return "";
}

std::string FeatureOf(std::string_view method, std::string_view path) {
  if (path == "/traces/preferences" || path == "/traces/evaluations" ||
      path.starts_with("/traces/models/")) {
    return "traces";
  }
  if (method == "GET" && (path == "/human/events" || path == "/human/summary" ||
                          path == "/human/halts" || path == "/human/standing")) {
    return "human-history";
  }
  return "";
}

std::string FeatureNeeds(std::string_view feature) {
  if (feature == "traces" || feature == "human-history") return gates_impl::kTraceReadsNeeds;
  return "";
}

Result<bool> ModuleOn(const std::string& profiles, const std::string& module) {
  VEXA_TRY(auto raw, profilesfile::ReadMember(profiles, {"console", "modules", module}));
  return !(raw && text::TrimSpace(*raw) == "false");
}

bool Guard(const httpx::Request& r, const std::vector<std::string>& allowed_origins,
           std::string_view path) {
  if (!localhttp::FromThisMachine(r)) return false;
  if (!localhttp::OpenedLocally(gates_impl::HostName(r.host))) return false;
  if (localhttp::CrossSite(r)) return false;
  std::string origin = r.header.Get("Origin");
  if (!origin.empty() && !localhttp::ConsoleOrigin(origin, r.host, allowed_origins)) return false;
  if (!gates_impl::HasBody(r)) return true;
  std::string media = gates_impl::MediaType(r.header.Get("Content-Type"));
  if (media == "application/json") return true;
  return r.method == "POST" && media == "multipart/form-data" && !origin.empty() &&
         !text::TrimSpace(r.header.Get("X-Vexa-Console-Upload")).empty() &&
         gates_impl::UploadPath(path);
}

Result<std::string> Capabilities(const std::string& profiles, bool explain) {
  json::Writer w;
  w.BeginObject().Key("groups").BeginArray();
  for (const auto& g : gates_impl::Groups()) {
    bool module_on = true;
    if (*g.module != '\0') {
      VEXA_TRY(module_on, ModuleOn(profiles, g.module));
    }
    bool feature_on = true;
    if (g.feature != nullptr) {
      VEXA_TRY(feature_on, features::Enabled(profiles, g.feature));
    }
    std::string reason;
    if (g.feature != nullptr && !feature_on) {
      reason = Sprintf("Turn on %s when %s is available.", g.feature, FeatureNeeds(g.feature));
    } else if (g.reason != nullptr) {
      reason = g.reason;
    }
    w.BeginObject().Key("group").String(g.path);
    if (*g.module != '\0') w.Key("module").String(g.module).Key("moduleOn").Bool(module_on);
    if (g.feature != nullptr) w.Key("feature").String(g.feature).Key("featureOn").Bool(feature_on);
    w.Key("available").Bool(module_on && reason.empty());
    if (explain && !reason.empty()) w.Key("reason").String(reason);
    w.EndObject();
  }
  w.EndArray().EndObject();
  return w.Finish();
}

}  // namespace vexa::companion
