// The download metadata file and the freshness checks that read it.
#include <chrono>
#include <set>

#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/config/config.h"
#include "internal/fsutil/fsutil.h"
#include "internal/localfs/localfs.h"
#include "internal/sdd/agents.h"
#include "internal/sdd/resources.h"
#include "internal/sdd/shown.h"

namespace vexa::sdd {

namespace metadata_impl {

constexpr std::chrono::seconds kFreshnessTimeout{5};
constexpr int kFreshnessRedirects = 10;

std::string MetadataPath(const std::string& project) { return project + "/" + std::string(kDownloadMetadataFile); }

// The map as stored, or nothing when the file cannot be read or is not a metadata object.
std::optional<DownloadMetadata> Decode(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc.ok()) return std::nullopt;
  DownloadMetadata out;
  if (doc->is_null()) return out;
  if (!doc->is_object()) return std::nullopt;
  for (const auto& [name, value] : doc->items()) {
    ResourceMeta meta;
    if (value.is_object()) {
      const std::pair<const char*, std::string*> fields[] = {
          {"etag", &meta.etag},         {"last_modified", &meta.last_modified},
          {"downloaded_at", &meta.downloaded_at}, {"source_url", &meta.source_url},
          {"ref", &meta.ref},           {"version", &meta.version},
      };
      for (const auto& [key, field] : fields) {
        auto it = value.find(key);
        if (it == value.end() || it->is_null()) continue;
        if (!it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
      }
    } else if (!value.is_null()) {
      return std::nullopt;
    }
    out[name] = std::move(meta);
  }
  return out;
}

// Failures are ignored: the metadata only helps later freshness checks.
void Write(const std::string& project, const DownloadMetadata& md) {
  json::Writer w(json::Pretty());
  json::WriteSortedObject(w, md, [](json::Writer& w, const ResourceMeta& m) {
    w.BeginObject();
    w.Key("etag").String(m.etag);
    w.Key("last_modified").String(m.last_modified);
    w.Key("downloaded_at").String(m.downloaded_at);
    w.Key("source_url").String(m.source_url);
    if (!m.ref.empty()) w.Key("ref").String(m.ref);
    if (!m.version.empty()) w.Key("version").String(m.version);
    w.EndObject();
  });
  auto text = w.Finish();
  if (!text.ok()) return;
  (void)fsutil::WriteAtomic(MetadataPath(project), *text, 0644);
}

std::string Now() { return localfs::FormatRFC3339NanoLocal(std::chrono::system_clock::now()); }

// The configured address of a resource whose address is a machine setting.
std::string ConfiguredAddress(std::string_view resource, const config::SystemConfig& settings) {
  if (resource == kResourceContext) return settings.ContextURL;
  if (resource == kResourceGovernancePolicy) return settings.GovernancePolicyURL;
  if (resource == kResourceAdditionalConstitution) return settings.AdditionalConstitutionURL;
  return {};
}

}  // namespace metadata_impl

DownloadMetadata ReadDownloadMetadata(const std::string& project) {
  auto text = fsutil::ReadFile(metadata_impl::MetadataPath(project));
  if (!text.ok()) return {};
  auto md = metadata_impl::Decode(*text);
  if (!md) return {};
  // Files written before addresses were stored in their shown form may hold credentials:
  // they are cut down here and the file rewritten.
  bool changed = false;
  for (auto& [name, meta] : *md) {
    std::string shown = ShownAddress(meta.source_url);
    if (shown != meta.source_url) {
      meta.source_url = std::move(shown);
      changed = true;
    }
  }
  if (changed) metadata_impl::Write(project, *md);
  return std::move(*md);
}

void SaveResourceMeta(const std::string& project, std::string_view resource, const httpx::Header& header,
                      std::string_view address) {
  DownloadMetadata md = ReadDownloadMetadata(project);
  ResourceMeta meta;
  meta.etag = header.Get("ETag");
  meta.last_modified = header.Get("Last-Modified");
  meta.downloaded_at = metadata_impl::Now();
  meta.source_url = ShownAddress(address);
  md[std::string(resource)] = std::move(meta);
  metadata_impl::Write(project, md);
}

void saveInstructionsMeta(const std::string& project) {
  DownloadMetadata md = ReadDownloadMetadata(project);
  md.erase(std::string(kResourceMarketplace));
  ResourceMeta meta;
  meta.downloaded_at = metadata_impl::Now();
  meta.source_url = std::string(kEmbeddedSource);
  meta.version = std::string(config::CommandVersion);
  md[std::string(kResourceInstructions)] = std::move(meta);
  metadata_impl::Write(project, md);
}

Result<bool> CheckInstructionsFreshness(const std::string& project) {
  DownloadMetadata md = ReadDownloadMetadata(project);
  auto it = md.find(std::string(kResourceInstructions));
  if (it == md.end()) return Error("no instructions metadata found");
  return it->second.version == config::CommandVersion;
}

Result<bool> checkResourceFreshness(const std::string& project, std::string_view resource,
                                    const config::SystemConfig& settings) {
  DownloadMetadata md = ReadDownloadMetadata(project);
  auto it = md.find(std::string(resource));
  if (it == md.end()) return Errorf("no metadata for %s", resource);
  const ResourceMeta& stored = it->second;
  // The stored address lost its credentials; when it is still the configured one, the
  // configured address (credentials and all) is the one to ask.
  std::string address = stored.source_url;
  std::string configured = metadata_impl::ConfiguredAddress(resource, settings);
  if (!configured.empty() && ShownAddress(configured) == stored.source_url) address = configured;
  if (address.empty()) return Errorf("no source URL in metadata for %s", resource);

  curlx::Request req;
  if (resource == kResourceGovernancePolicy) {
    const PolicyClientFunc& client = PolicyClient();
    if (!client) return Errorf("checking %s: no policy fetch is linked into this program", resource);
    VEXA_TRY(req, client(address));
  } else {
    req.max_redirects = metadata_impl::kFreshnessRedirects;
    req.on_redirect = curlx::AnyHost;
  }
  req.method = "HEAD";
  req.url = address;
  req.timeout = metadata_impl::kFreshnessTimeout;
  auto resp = curlx::Do(Context::Background(), req);
  if (!resp.ok()) return Errorf("HEAD request failed: %s", FailureReason(address, resp.error()));
  // Validators are compared as text: a weak ETag is not the same as a strong one.
  std::string etag = resp->header.Get("ETag");
  if (!stored.etag.empty() && !etag.empty()) return stored.etag == etag;
  std::string last_modified = resp->header.Get("Last-Modified");
  if (!stored.last_modified.empty() && !last_modified.empty()) return stored.last_modified == last_modified;
  return Errorf("server returned no ETag or Last-Modified headers for %s", resource);
}

Result<bool> CheckResourceFreshness(const std::string& project, std::string_view resource) {
  return checkResourceFreshness(project, resource, config::GetSystemConfig());
}

std::vector<std::string> expectedResourcesFor(std::string_view agent) {
  std::vector<std::string> out{std::string(kResourceContext), std::string(kResourceConstitution),
                               std::string(kResourceInstructions)};
  const AgentProfile* p = LookupProfile(agent);
  if (p == nullptr) return out;
  switch (p->AssistantDownload) {
    case AssistantDownload::AssistantNone:
    case AssistantDownload::AssistantAgentsMD: out.emplace_back(kResourceAgentsMD); break;
    case AssistantDownload::AssistantClaude:
      out.emplace_back(kResourceAgentsMD);
      out.emplace_back(kResourceClaudeMD);
      break;
  }
  return out;
}

std::map<std::string, bool> CheckAllFreshness(const std::string& project, std::string_view agent,
                                              const config::SystemConfig& settings) {
  DownloadMetadata md = ReadDownloadMetadata(project);
  std::vector<std::string> names = expectedResourcesFor(agent);
  for (const auto& [name, meta] : md) names.push_back(name);
  std::map<std::string, bool> out;
  std::set<std::string> seen;
  for (const std::string& name : names) {
    if (!seen.insert(name).second) continue;
    Result<bool> current = false;
    if (name == kResourceMarketplace) {
      current = false;
    } else if (name == kResourceInstructions) {
      current = CheckInstructionsFreshness(project);
    } else {
      current = checkResourceFreshness(project, name, settings);
    }
    out[name] = current.ok() && *current;
  }
  return out;
}

std::map<std::string, bool> CheckAllFreshness(const std::string& project, std::string_view agent) {
  return CheckAllFreshness(project, agent, config::GetSystemConfig());
}

bool AllFresh(const std::map<std::string, bool>& freshness) {
  for (const auto& [name, current] : freshness) {
    if (!current) return false;
  }
  return true;
}

}  // namespace vexa::sdd
