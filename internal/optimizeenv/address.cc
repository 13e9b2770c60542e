// Surface addresses: the variables, the dev-mode service files and the defaults.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/timefmt.h"
#include "internal/localhttp/localhttp.h"
#include "internal/optimizeenv/optimizeenv.h"

namespace vexa::optimizeenv {

namespace address_impl {

struct SurfaceRow {
  const char* surface;
  const char* variable;
  const char* dev_service;
  int port;
};

const SurfaceRow kSurfaces[] = {
    {"gateway", "GATEWAY_URL", "gateway-router", 9000},
    {"trainer", "TRAINER_URL", "optimize-training", 9001},
    {"registry", "REGISTRY_URL", "optimize-registry", 9002},
    {"portfolio", "PORTFOLIO_URL", "portfolio", 9003},
    {"refinery", "REFINERY_URL", "capture-refinery", 9004},
    {"eval", "EVAL_URL", "offline-evaluation", 9008},
};

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The address a fresh dev-mode service file names, when it names a loopback one.
std::optional<std::string> LocalServiceAddress(const char* service,
                                               std::chrono::system_clock::time_point now) {
  std::string home = Getenv("HOME");
  if (home.empty()) return std::nullopt;
  std::string path = home + "/.vexa/local/" + service + ".conf";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 65536) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(ss.str());
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!doc.is_object()) return std::nullopt;
  auto host_it = doc.find("runtime-host");
  auto mod_it = doc.find("last-modified");
  auto port_it = doc.find("http-port");
  if (host_it == doc.end() || !host_it->is_string()) return std::nullopt;
  std::string host = host_it->get<std::string>();
  // Only loopback: a file must never point the optimisation tools at another machine.
  if (host != "localhost" && !localhttp::IsLoopbackIP(host)) return std::nullopt;
  if (mod_it == doc.end() || !mod_it->is_string()) return std::nullopt;
  auto modified = ParseRFC3339(mod_it->get<std::string>());
  if (!modified.ok() || now - *modified > std::chrono::seconds(900)) return std::nullopt;
  long long port = 0;
  if (port_it == doc.end()) return std::nullopt;
  if (port_it->is_number_integer() || port_it->is_number_unsigned()) {
    port = port_it->get<long long>();
  } else if (port_it->is_string()) {
    std::string text = port_it->get<std::string>();
    std::string_view t = text;
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    auto r = std::from_chars(t.data(), t.data() + t.size(), port);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (port < 1 || port > 65535) return std::nullopt;
  if (host.find(':') != std::string::npos) return Sprintf("http://[%s]:%d", host, port);
  return Sprintf("http://%s:%d", host, port);
}

bool NamesAnAddress(std::string_view name) {
  auto eq = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
      if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
      if (x != y) return false;
    }
    return true;
  };
  if (eq(name, "VEXA_OPTIMIZE_URL")) return true;
  for (const auto& row : kSurfaces) {
    if (eq(name, row.variable)) return true;
  }
  return false;
}

}  // namespace address_impl

const std::vector<std::pair<std::string, std::string>>& AddressVariables() {
  static const auto* table = [] {
    auto* t = new std::vector<std::pair<std::string, std::string>>();
    for (const auto& row : address_impl::kSurfaces) t->emplace_back(row.surface, row.variable);
    return t;
  }();
  return *table;
}

std::string AddressSourceText(AddressSource source) {
  switch (source) {
    case AddressSource::kVariable: return "variable";
    case AddressSource::kProject: return "project";
    case AddressSource::kLocalDev: return "local dev";
    case AddressSource::kDefault: return "default";
  }
  return Sprintf("AddressSource(%d)", static_cast<int>(source));
}

Result<Resolved> ResolveAddressAt(std::string_view surface,
                                  std::chrono::system_clock::time_point now) {
  for (const auto& row : address_impl::kSurfaces) {
    if (surface != row.surface) continue;
    if (std::string v = address_impl::Getenv(row.variable); !v.empty()) {
      return Resolved{v, AddressSource::kVariable};
    }
    if (std::string v = address_impl::Getenv("VEXA_OPTIMIZE_URL"); !v.empty()) {
      return Resolved{v, AddressSource::kProject};
    }
    if (auto local = address_impl::LocalServiceAddress(row.dev_service, now)) {
      return Resolved{*local, AddressSource::kLocalDev};
    }
    return Resolved{Sprintf("http://localhost:%d", row.port), AddressSource::kDefault};
  }
  return Errorf("no address for %q", surface);
}

Result<std::string> DefaultAddressAt(std::string_view surface,
                                     std::chrono::system_clock::time_point now) {
  VEXA_TRY(Resolved r, ResolveAddressAt(surface, now));
  return r.address;
}

Result<std::string> EnvironmentAddress(std::string_view surface, std::string_view region) {
  if (!region.empty()) {
    return Errorf(
        "--region %s: a region names a deployed project's region, and these addresses come from "
        "the environment; drop --region, and set VEXA_OPTIMIZE_URL to the region's address (a "
        "service's own address variable, such as PORTFOLIO_URL, takes precedence)",
        region);
  }
  return DefaultAddress(surface);
}

Result<std::string> DefaultAddress(std::string_view surface) {
  return DefaultAddressAt(surface, std::chrono::system_clock::now());
}

bool Configured(std::string_view surface) {
  for (const auto& [s, var] : AddressVariables()) {
    if (s == surface && !address_impl::Getenv(var.c_str()).empty()) return true;
  }
  return !ProjectAddress().empty();
}

std::string ProjectAddress() { return address_impl::Getenv("VEXA_OPTIMIZE_URL"); }

std::vector<std::string> WithoutAddresses(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (const auto& entry : env) {
    std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (!address_impl::NamesAnAddress(name)) out.push_back(entry);
  }
  return out;
}

}  // namespace vexa::optimizeenv
