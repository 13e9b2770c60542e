// Reading the controls bundle and the verdict mapping, and grouping a run's items per row.
#include "internal/companion/verdicts/mapping.h"

#include <set>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/companion/runs/read.h"
#include "internal/companion/verdicts/internal.h"
#include "internal/companion/verdicts/ledger.h"
#include "internal/govdoc/digest.h"
#include "internal/yaml/decode.h"
#include "internal/yaml/parse.h"

namespace vexa::companion::verdicts {
namespace mapping_impl {

// Files of any size the bounded reader lets through; alias bombs are refused before reading.
const yaml::ParseOptions kParse{yaml::kMaxDepth, 0, true};

// The file at `rel`, or none when it does not exist.
Result<std::optional<std::string>> readOptional(const std::string& project, std::string_view rel) {
  VEXA_TRY(std::string path, inside(project, std::string(rel)));
  auto content = runs::ReadRun(path);
  if (!content.ok()) {
    if (IsNotExist(content.error())) return std::optional<std::string>();
    return content.error();
  }
  return std::optional<std::string>(std::move(content).value());
}

// Calls `each` with every distinct key of the mapping `m`, in the order written; a key that is
// no text is an error of `r`. Anything but a mapping is left to `r`, which reports it.
template <typename F>
void eachKey(yaml::RecordReader& r, const yaml::Node& m, F&& each) {
  if (!m.IsMapping()) return;
  auto pairs = yaml::MergedPairs(m);
  if (!pairs.ok()) return;
  std::set<std::string> seen;
  for (const auto& p : *pairs) {
    auto k = yaml::ReadString(p.key);
    if (!k.ok()) {
      r.AddErrors(k.error());
    } else if (seen.insert(*k).second) {
      each(*k);
    }
  }
}

// A mapping of names to lists of row names under `key`.
void nameLists(yaml::RecordReader& parent, std::string_view key,
               std::map<std::string, std::vector<std::string>>* out) {
  yaml::Node v = parent.Field(key);
  if (!v) return;
  yaml::RecordReader r(v, "map[string][]string", false);
  out->clear();
  eachKey(r, v.Resolve(), [&](const std::string& k) { r.StringList(k, &(*out)[k]); });
  if (auto done = r.Finish(); !done.ok()) parent.AddErrors(done.error());
}

void campaigns(yaml::RecordReader& parent, std::map<std::string, campaignMap>* out) {
  yaml::Node v = parent.Field("campaigns");
  if (!v) return;
  yaml::RecordReader r(v, "map[string]verdicts.campaignMap", false);
  out->clear();
  eachKey(r, v.Resolve(), [&](const std::string& k) {
    campaignMap& c = (*out)[k];
    yaml::RecordReader cr(r.Field(k), "verdicts.campaignMap", true);
    cr.StringList("rows", &c.rows);
    nameLists(cr, "requirements", &c.requirements);
    nameLists(cr, "rules", &c.rules);
    if (auto done = cr.Finish(); !done.ok()) r.AddErrors(done.error());
  });
  if (auto done = r.Finish(); !done.ok()) parent.AddErrors(done.error());
}

Result<bundle> decodeBundle(std::string_view text) {
  VEXA_TRY(yaml::Node root, yaml::Parse(text, kParse));
  bundle b;
  yaml::RecordReader r(root, "verdicts.bundle", false);
  r.Int("revision", &b.Revision);
  {
    yaml::RecordReader lock(r.Field("corpus_lock"), "verdicts.corpusLock", false);
    lock.String("version", &b.CorpusVersion);
    if (auto done = lock.Finish(); !done.ok()) r.AddErrors(done.error());
  }
  r.List("rows", "[]verdicts.Row", &b.Rows, [](const yaml::Node& n, Row* row) -> Result<void> {
    yaml::RecordReader rr(n, "verdicts.Row", false);
    rr.String("row_id", &row->RowID);
    rr.String("name", &row->Name);
    rr.String("mechanism", &row->Mechanism);
    rr.String("corpus_ref", &row->CorpusRef);
    yaml::RecordReader prov(rr.Field("provenance"), "verdicts.Provenance", false);
    prov.String("kind", &row->ProvenanceKind);
    if (auto done = prov.Finish(); !done.ok()) rr.AddErrors(done.error());
    yaml::Node signOff = rr.Field("sign_off");
    if (signOff && !signOff.Resolve().IsNull()) {
      std::string decision;
      yaml::RecordReader so(signOff, "verdicts.SignOff", false);
      so.String("decision", &decision);
      if (auto done = so.Finish(); !done.ok()) rr.AddErrors(done.error());
      row->SignOffDecision = decision;
    }
    return rr.Finish();
  });
  VEXA_CHECK(r.Finish());
  return b;
}

Result<mapping> decodeMapping(std::string_view text) {
  VEXA_TRY(yaml::Node root, yaml::Parse(text, kParse));
  mapping m;
  yaml::RecordReader r(root, "verdicts.mapping", true);
  r.Int("schema_version", &m.schemaVersion);
  campaigns(r, &m.campaigns);
  nameLists(r, "guardrails", &m.guardrails);
  nameLists(r, "evaluators", &m.evaluators);
  VEXA_CHECK(r.Finish());
  return m;
}

}  // namespace mapping_impl

std::string rowIdOf(const std::string& corpusRef, const std::string& corpusVersion) {
  return govdoc::Sha256Short({corpusRef, corpusVersion});
}

std::pair<std::string, const Row*> bundle::resolve(const std::string& name) const {
  std::string id = name.find('.') == std::string::npos ? name : rowIdOf(name, CorpusVersion);
  for (const Row& r : Rows) {
    if (r.RowID == id) return {id, r.live() ? &r : nullptr};
  }
  return {id, nullptr};
}

Result<std::optional<bundle>> readBundle(const std::string& project, const std::string& projectID) {
  VEXA_TRY(auto content, mapping_impl::readOptional(project, kControlsFile));
  if (!content) return std::optional<bundle>();
  auto b = mapping_impl::decodeBundle(*content);
  if (!b.ok()) {
    return failed(422, Sprintf("%s is not a controls bundle: %v", kControlsFile, b.error()));
  }
  b->SystemID = projectID;
  return std::optional<bundle>(std::move(b).value());
}

Result<std::optional<mapping>> readMapping(const std::string& project) {
  VEXA_TRY(auto content, mapping_impl::readOptional(project, kMappingFile));
  if (!content) return std::optional<mapping>();
  auto m = mapping_impl::decodeMapping(*content);
  if (!m.ok()) return failed(422, Sprintf("%s: %v", kMappingFile, m.error()));
  if (m->schemaVersion != 1) return failed(422, Sprintf("%s: schema_version must be 1", kMappingFile));
  return std::optional<mapping>(std::move(m).value());
}

mapped mapItems(const bundle& b, const std::optional<mapping>& m, const std::string& campaign,
                const std::vector<item>& items) {
  mapped out;
  const campaignMap* c = nullptr;
  std::string note;
  if (!m) {
    note = Sprintf("there is no %s", kMappingFile);
  } else if (auto it = m->campaigns.find(campaign); it == m->campaigns.end()) {
    note = Sprintf("campaign %s is not in %s", campaign, kMappingFile);
  } else {
    c = &it->second;
  }
  auto namesUnder = [](const std::map<std::string, std::vector<std::string>>& lists, const std::string& key,
                       std::vector<std::string>* names) {
    if (auto it = lists.find(key); it != lists.end()) names->insert(names->end(), it->second.begin(), it->second.end());
  };
  std::map<std::string, size_t> groupOf;  // row id -> index in out.groups
  std::set<std::string> reported;        // dead names already reported
  for (size_t i = 0; i < items.size(); ++i) {
    const item& it = items[i];
    std::vector<std::string> names;
    if (c != nullptr) {
      names = c->rows;
      if (it.kind == "requirement") {
        namesUnder(c->requirements, it.id, &names);
        // A requirement id such as "R1 strict" is also mapped by the entries of "R1".
        if (size_t blank = it.id.find(' '); blank != std::string::npos) {
          namesUnder(c->requirements, it.id.substr(0, blank), &names);
        }
      } else {
        namesUnder(c->rules, it.id, &names);
      }
    }
    bool mappedHere = false;
    for (const std::string& name : names) {
      auto [id, row] = b.resolve(name);
      if (row == nullptr) {
        if (reported.insert(name).second) {
          out.unmapped.push_back({"row", name,
                                  Sprintf("%s names row %s, which is not a live row of %s", kMappingFile, id,
                                          kControlsFile)});
        }
        continue;
      }
      mappedHere = true;
      auto [g, added] = groupOf.emplace(row->RowID, out.groups.size());
      if (added) out.groups.push_back(group{*row, {}});
      auto& members = out.groups[g->second].items;
      if (members.empty() || members.back() != i) members.push_back(i);
    }
    if (!mappedHere) {
      out.unmapped.push_back(
          {it.kind, it.id, note.empty() ? Sprintf("no entry in %s maps it to a control", kMappingFile) : note});
    }
  }
  return out;
}

}  // namespace vexa::companion::verdicts
