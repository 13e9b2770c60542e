// Documents a workspace fetches from outside (the SDK's context and constitution, an
// organisation's additional constitution, AGENTS.md and CLAUDE.md, the company policy): the
// download with a record of where each came from and its validators in
// `.vexa/download-metadata.json`, the check whether each is still current at its source, the
// constitution an agent reads, and the path every reader of the company policy evaluates.
//
// Every file written here is replaced whole through a temporary file: a torn metadata file
// would read as empty and the next save would drop every entry, and a torn constitution would
// replace a good one.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/config/system_config.h"
#include "internal/curlx/curlx.h"
#include "internal/httpx/http.h"

namespace vexa::sdd {

// Where the SDK's documentation site serves the constitution and the guidance files.
inline constexpr std::string_view kSDKConstitutionURL = "https://docs.vexa.dev/vexa-sdk-constitution.md";
inline constexpr std::string_view kAgentsMDURL = "https://docs.vexa.dev/AGENTS.md";
inline constexpr std::string_view kClaudeMDURL = "https://docs.vexa.dev/CLAUDE.md";
// The addresses the SDK constitution and AGENTS.md downloads use: the two above unless
// replaced (tests point them at a local server). Set them before any download runs.
std::string& SDKConstitutionURL();
std::string& AgentsMDURL();

// A download is refused past this size, so that a broken server cannot fill memory.
inline constexpr int64_t kMaxDownloadBytes = int64_t{64} << 20;

// Resource names of the metadata file.
inline constexpr std::string_view kResourceContext = "context";
inline constexpr std::string_view kResourceConstitution = "constitution";
inline constexpr std::string_view kResourceInstructions = "instructions";
inline constexpr std::string_view kResourceAgentsMD = "agents_md";
inline constexpr std::string_view kResourceClaudeMD = "claude_md";
inline constexpr std::string_view kResourceGovernancePolicy = "governance_policy";
inline constexpr std::string_view kResourceAdditionalConstitution = "additional_constitution";
inline constexpr std::string_view kResourceMarketplace = "marketplace";
// The source of what ships inside the program.
inline constexpr std::string_view kEmbeddedSource = "embedded";

// Paths below the project folder.
inline constexpr std::string_view kDownloadMetadataFile = ".vexa/download-metadata.json";
inline constexpr std::string_view kSDKConstitutionFile = ".vexa/constitution/vexa-sdk-constitution.md";
inline constexpr std::string_view kAdditionalConstitutionFile = ".vexa/constitution/additional-constitution.md";
inline constexpr std::string_view kGovernancePolicyFile = ".vexa/governance/policy.yaml";

// One fetched resource. `source_url` is always in its shown form (or empty).
struct ResourceMeta {
  std::string etag;
  std::string last_modified;
  std::string downloaded_at;  // RFC 3339, local time with its offset
  std::string source_url;
  std::string ref;      // written only when set
  std::string version;  // written only when set
};

using DownloadMetadata = std::map<std::string, ResourceMeta>;

// --- The company policy hooks, filled from main by the policy fetch. ---

// Fetches the company policy into `.vexa/governance/policy.yaml` and records its metadata.
using FetchPolicyOnlyFunc = std::function<Result<void>(const std::string& project, const std::string& address)>;
// The client settings for a policy address, as a request to fill in (its rules on redirects
// and addresses already set), or why the address may not be fetched.
using PolicyClientFunc = std::function<Result<curlx::Request>(const std::string& address)>;

void SetFetchPolicyOnly(FetchPolicyOnlyFunc fn);
void SetPolicyClient(PolicyClientFunc fn);
// The installed hooks; empty when none is linked into this program.
const FetchPolicyOnlyFunc& FetchPolicyOnly();
const PolicyClientFunc& PolicyClient();

// --- Downloads ---

// Fetches `address` into `target` and, when both are given, records the resource's metadata
// under `resource` in `project`.
Result<void> DownloadResource(const std::string& target, const std::string& address, const std::string& project,
                              std::string_view resource);
Result<void> DownloadVexaSDKConstitution(const std::string& project);
Result<void> DownloadAdditionalConstitution(const std::string& project, const std::string& address);

// --- Constitution ---

Result<std::string> VexaSDKConstitution(const std::string& project);
Result<void> WriteVexaSDKConstitution(const std::string& project, std::string_view content);
// "" without error when the project has none.
Result<std::string> AdditionalConstitution(const std::string& project);
// Adds a pointer to the additional constitution at the end of the SDK constitution, once.
Result<void> AppendAdditionalConstitutionNote(const std::string& project);
// The text an agent should read: the SDK constitution, followed by the additional one when
// there is one.
Result<std::string> ComposedConstitution(const std::string& project);

// --- Metadata and freshness ---

// Never fails: a missing or damaged file reads as empty.
DownloadMetadata ReadDownloadMetadata(const std::string& project);
// Never fails; a file that cannot be written is left as it was.
void SaveResourceMeta(const std::string& project, std::string_view resource, const httpx::Header& header,
                      std::string_view address);
// Records that this version's built-in instructions were installed.
void saveInstructionsMeta(const std::string& project);

// Whether the installed instructions are of this version.
Result<bool> CheckInstructionsFreshness(const std::string& project);
// Whether the resource is unchanged at its source, asked with a HEAD request.
Result<bool> checkResourceFreshness(const std::string& project, std::string_view resource,
                                    const config::SystemConfig& settings);
Result<bool> CheckResourceFreshness(const std::string& project, std::string_view resource);
// Resource name to "current"; a check that fails counts as not current.
std::map<std::string, bool> CheckAllFreshness(const std::string& project, std::string_view agent,
                                              const config::SystemConfig& settings);
std::map<std::string, bool> CheckAllFreshness(const std::string& project, std::string_view agent);
bool AllFresh(const std::map<std::string, bool>& freshness);
// The resources every workspace of the profile should have, in checking order.
std::vector<std::string> expectedResourcesFor(std::string_view agent);

// --- Company policy ---

std::string GovernancePolicyPath(const std::string& project);
bool GovernancePolicyExists(const std::string& project);

struct PolicyPath {
  std::string path;
  bool company = false;  // the company's policy is in force
};
// The policy to evaluate: `given` when the machine names no company policy, else the project's
// copy of the company policy, fetched first when the project has none.
Result<PolicyPath> EffectiveGovernancePolicyPath(const std::string& project, const std::string& given,
                                                 const config::SystemConfig& settings);
Result<PolicyPath> EffectiveGovernancePolicyPath(const std::string& project, const std::string& given);

}  // namespace vexa::sdd
