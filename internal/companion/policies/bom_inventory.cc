// The code inventory: the evidence folder docs/bom that a service's build writes, read into the
// facts the code answers, the control rows its items name, the items themselves and the digests
// of agents' prompts. Everything is read afresh at every call; nothing here writes.
#include <sys/stat.h>

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/hash.h"
#include "internal/base/timefmt.h"
#include "internal/companion/policies/internal.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::policies {

namespace {

constexpr std::string_view kPrefix = "vexa:";
constexpr std::string_view kEvidenceSuffix = ".evidence";
constexpr const char* kInventoryFile = "inventory-bom.cdx.json";
constexpr const char* kInventoryKind = "inventory-bom";

// The fact an evidence property observes: the text between "vexa:" and ".evidence" (possibly
// empty, possibly with dots); none for any other property.
std::optional<std::string> evidenceFact(std::string_view name) {
  if (name.size() < kPrefix.size() + kEvidenceSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kEvidenceSuffix)) {
    return std::nullopt;
  }
  return std::string(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kEvidenceSuffix.size()));
}

// Walks one component or service into the inventory.
void walkItem(const bom::Entry& e, inventoryBOM& inv) {
  bomItem item{e.bom_ref, e.name, {}};
  std::vector<std::string> prompts, controlIDs, governs, settings;
  std::vector<bomLoc> at;
  for (const bom::Property& p : e.properties) {
    if (auto fact = evidenceFact(p.name)) {
      evidence ev = parseEvidence(p.value);
      item.facts[*fact][ev.value].push_back(ev.loc);
    }
    if (p.name == "vexa:agent.prompt_sha256") prompts.push_back(p.value);
    if (p.name.starts_with("vexa:governance.")) {
      const std::string key = p.name.substr(std::string_view("vexa:governance.").size());
      if (std::find(kGuardrailSettings.begin(), kGuardrailSettings.end(), key) != kGuardrailSettings.end()) {
        settings.push_back(key + "=" + p.value);
      }
    }
    if (p.name == "vexa:governance.applies_to") governs.push_back(p.value);
    if (p.name == "vexa:governance.control_id") controlIDs.push_back(p.value);
    if (p.name == "vexa:governance.control_id.evidence") at.push_back(parseEvidence(p.value).loc);
  }
  if (!prompts.empty()) inv.prompts[e.bom_ref] = promptDigest(prompts);
  for (const std::string& id : controlIDs) inv.bindings[id].push_back(binding{e.bom_ref, governs, settings, at});
  inv.items.push_back(std::move(item));
}

}  // namespace

const std::vector<std::string> kGuardrailSettings = {"class", "report_only", "apply_at", "category"};

int bomLoc::compare(const bomLoc& o) const {
  if (int c = file.compare(o.file); c != 0) return c < 0 ? -1 : 1;
  if (line != o.line) return line < o.line ? -1 : 1;
  return 0;
}

std::optional<bomLoc> earliest(const std::vector<bomLoc>& locs) {
  std::optional<bomLoc> best;
  for (const bomLoc& l : locs) {
    if (!best || l.compare(*best) < 0) best = l;
  }
  return best;
}

evidence parseEvidence(std::string_view text) {
  bom::Evidence e = bom::ParseEvidence(text);
  return evidence{e.value, e.status, e.confidence, bomLoc{e.file, e.line}};
}

Result<std::optional<bom::Result>> readDocsBOM(const std::string& root) {
  auto read = bom::Read(root + "/docs/bom");
  if (read.ok()) return std::optional<bom::Result>(std::move(*read));
  if (IsNotExist(read.error())) return std::optional<bom::Result>();
  return jsonhttp::MakeStatusError(422, Sprintf("docs/bom/ cannot be read: %v", read.error()));
}

Result<inventoryBOM> readInventoryBOM(const bom::Result& folder) {
  auto file = folder.Files.find(kInventoryFile);
  auto doc = bom::ParseDocument(file == folder.Files.end() ? std::string_view() : std::string_view(file->second));
  if (!doc.ok()) return Errorf("the inventory BOM cannot be read: %w", doc.error());
  inventoryBOM inv;
  auto index = folder.Files.find("index.json");
  inv.index = "sha256:" + Sha256Hex(index == folder.Files.end() ? std::string_view() : std::string_view(index->second));
  inv.producer = folder.Index.producer;
  for (const bom::IndexEntry& e : folder.Index.boms) {
    if (e.kind == kInventoryKind) inv.digest = e.digest;
  }
  for (const auto& [fact, statuses] : bom::FactStatuses(doc->metadata_properties)) {
    inv.facts[fact].values = statuses;
  }
  for (const bom::Property& p : doc->metadata_properties) {
    auto fact = evidenceFact(p.name);
    if (!fact) continue;
    evidence ev = parseEvidence(p.value);
    bomFact& f = inv.facts[*fact];
    double& best = f.confidence[ev.value];  // 0 until a larger one is seen
    if (ev.confidence > best) best = ev.confidence;
    f.at[ev.value].push_back(ev.loc);
  }
  for (const bom::Entry& e : doc->components) walkItem(e, inv);
  for (const bom::Entry& e : doc->services) walkItem(e, inv);
  return inv;
}

std::string bomGeneratedAt(const std::string& root) {
  struct stat st {};
  if (::stat((root + "/docs/bom/index.json").c_str(), &st) != 0) return "";
  return FormatRFC3339(UnixTime{static_cast<int64_t>(st.st_mtim.tv_sec), 0});
}

std::string promptDigest(std::vector<std::string> digests) {
  std::sort(digests.begin(), digests.end());
  digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
  if (digests.size() == 1) return digests.front();
  std::string joined;
  for (size_t i = 0; i < digests.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += digests[i];
  }
  return Sha256Hex(joined);
}

}  // namespace vexa::companion::policies
