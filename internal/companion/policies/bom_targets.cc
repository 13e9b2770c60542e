// Control targets: the components and services of the code that each control row governs, with
// the settings the code declares for them and the digests of agents' prompts, written into the
// rows as read from the code inventory. Rows carry targets only of the inventory the survey
// imported, so a new build nobody imported never changes a row behind the survey's back.
#include <algorithm>
#include <set>

#include "internal/base/hash.h"
#include "internal/companion/policies/internal.h"

namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;

namespace {

const std::vector<binding>& bindingsOf(const inventoryBOM& inv, const std::string& rowId) {
  static const std::vector<binding> kNone;
  auto it = inv.bindings.find(rowId);
  return it == inv.bindings.end() ? kNone : it->second;
}

}  // namespace

std::map<std::string, std::string> settingsDigest(const inventoryBOM& inv, const std::string& rowId) {
  std::map<std::string, std::vector<std::string>> entries;
  for (const binding& b : bindingsOf(inv, rowId)) {
    std::vector<std::string> settings = b.settings;
    std::sort(settings.begin(), settings.end());
    std::string entry = b.ref + "\n";
    for (size_t i = 0; i < settings.size(); ++i) entry += (i > 0 ? "\n" : "") + settings[i];
    for (const std::string& ref : b.targets()) entries[ref].push_back(entry);
  }
  std::map<std::string, std::string> out;
  for (auto& [ref, list] : entries) {
    std::sort(list.begin(), list.end());
    std::string joined;
    for (size_t i = 0; i < list.size(); ++i) joined += (i > 0 ? "\n\n" : "") + list[i];
    out[ref] = Sha256Hex(joined);
  }
  return out;
}

List filesOf(const std::vector<bomLoc>& locs) {
  std::set<std::string> files;
  for (const bomLoc& l : locs) files.insert(l.file);
  List out;
  for (const std::string& f : files) out.push_back(govdoc::obj("file", f));
  return out;
}

std::map<std::string, std::vector<bomLoc>> boundLocations(const inventoryBOM& inv, const std::string& rowId) {
  std::map<std::string, std::vector<bomLoc>> out;
  for (const binding& b : bindingsOf(inv, rowId)) {
    for (const std::string& ref : b.targets()) {
      auto& locs = out[ref];
      locs.insert(locs.end(), b.at.begin(), b.at.end());
    }
  }
  return out;
}

std::vector<std::string> bindTargets(std::vector<Map>& rows, const inventoryBOM& inv) {
  std::vector<std::string> bound;
  for (Map& row : rows) {
    const std::string id = govdoc::jstr(row.Get("row_id"));
    const std::map<std::string, std::vector<bomLoc>> collected = boundLocations(inv, id);
    const std::map<std::string, std::string> digests = settingsDigest(inv, id);
    if (collected.empty()) {
      if (row.Has("targets")) row.Delete("targets");
      continue;
    }
    List targets;
    for (const auto& [ref, locs] : collected) {
      Map t = govdoc::obj("bom_ref", ref, "evidence", filesOf(locs), "settings_sha256", digests.at(ref));
      if (auto p = inv.prompts.find(ref); p != inv.prompts.end() && !p->second.empty()) {
        t.Set("prompt_sha256", p->second);
      }
      targets.push_back(t);
    }
    row.Set("targets", targets);
    bound.push_back(id);
  }
  return bound;
}

void bindAsRead(const governance& g, const Map& survey, std::vector<Map>& rows) {
  const std::string locked = govdoc::str(mapOr(survey.Get("bom_lock")).Get("digest"));
  if (locked.empty()) return;
  auto folder = readDocsBOM(g.root);
  if (!folder.ok() || !*folder) return;
  auto inv = readInventoryBOM(**folder);
  if (!inv.ok()) return;
  if (inv->digest == locked) bindTargets(rows, *inv);
}

}  // namespace vexa::companion::policies
