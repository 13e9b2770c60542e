// Drift: what the code inventory now says differently from the state of the code the signed
// contract was decided against. Facts the code would answer differently reopen the description
// of the system; control rows the code would now bind differently reopen the plan. The same
// comparison tells the inventory status whether the code moved since the survey's lock, and
// tells compliance programs what changed in a member system's code.
#include <algorithm>
#include <shared_mutex>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/companion/policies/internal.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

namespace {

const std::vector<std::string> kRefKinds = {"tool", "agent", "model", "endpoint", "evaluator", "guardrail", "sanitizer"};

std::string keyOf(const std::string& kind, const std::string& ref) { return kind + "|" + ref; }

void addOnce(std::vector<std::string>& list, const std::string& v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

}  // namespace

Value textOrNull(const std::string& text) { return text.empty() ? Value() : Value(text); }

std::string kindOfRef(const std::string& ref) {
  const std::string word = ref.substr(0, ref.find(':'));
  return std::find(kRefKinds.begin(), kRefKinds.end(), word) != kRefKinds.end() ? word : "field";
}

std::string firstName(const std::set<std::string>& names) { return names.empty() ? "" : *names.begin(); }

std::string driftLabel(std::vector<std::string> facts, size_t n, const std::string& first, const driftItem& item) {
  const size_t colon = item.ref.find(':');
  std::string word = colon == std::string::npos ? item.ref : item.ref.substr(0, colon);
  std::string rest = colon == std::string::npos ? "" : item.ref.substr(colon + 1);
  // A ref without a name after its word, or without a word before its colon, reads as an item.
  if (rest.empty() || word.empty()) {
    word = "item";
    rest = item.ref;
  }
  if (word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  const std::string head = item.kind == "prompt" ? "Prompt of agent " + rest : word + " " + rest;
  std::vector<std::string> parts;
  if (!facts.empty()) {
    std::sort(facts.begin(), facts.end());
    parts.push_back((item.change == "removed" ? "is no longer read from the code: " : "sets ") +
                    text::Join(facts, ", "));
  }
  if (n > 0) {
    const std::string who = n > 1 ? Sprintf("%d controls", n) : first;
    if (item.kind == "prompt" || item.change == "changed") {
      parts.push_back("changed; " + who + " is bound to it");
    } else if (item.change == "removed") {
      parts.push_back("is gone from the code; " + who + " was bound to it");
    } else {
      parts.push_back("is now bound by " + who);
    }
  }
  if (parts.empty()) return head + " " + item.change;
  return head + " " + text::Join(parts, "; ");
}

std::vector<std::string> answerStrings(const Value& answer) {
  if (answer.isNull()) return {};
  if (!answer.isList()) return {govdoc::jstr(answer)};
  std::vector<std::string> out;
  for (const Value& v : answer.asList()) out.push_back(govdoc::jstr(v));
  return out;
}

std::map<std::string, Map> targetsByRef(const Value& targets) {
  std::map<std::string, Map> out;
  if (!targets.isList()) return out;
  for (const Value& t : targets.asList()) {
    if (t.isMap()) out[govdoc::jstr(t.asMap().Get("bom_ref"))] = t.asMap();
  }
  return out;
}

std::string shortDigest(const std::string& digest) {
  std::string d = digest.starts_with("sha256:") ? digest.substr(7) : digest;
  return d.size() > 8 ? d.substr(0, 8) : d;
}

Map driftItem::toMap() const {
  Value ev;
  if (evidence) ev = govdoc::obj("file", evidence->file, "line", evidence->line);
  return govdoc::obj("change", change, "kind", kind, "ref", ref, "label", label, "evidence", ev, "reopens",
                     Value(reopens));
}

driftItem& driftAccumulator::add(const std::string& change, const std::string& kind, const std::string& ref,
                                 const std::optional<bomLoc>& evidence, const std::string& stage) {
  const std::string key = keyOf(kind, ref);
  auto it = byKey_.find(key);
  if (it != byKey_.end()) {
    driftItem& held = it->second;
    if (held.change == "added" || change == "added") {
      held.change = "added";
    } else if (held.change == "removed" || change == "removed") {
      held.change = "removed";
    } else {
      held.change = "changed";
    }
    if (!held.evidence) held.evidence = evidence;
  } else {
    driftItem item;
    item.change = change;
    item.kind = kind;
    item.ref = ref;
    item.evidence = evidence;
    it = byKey_.emplace(key, std::move(item)).first;
  }
  addOnce(it->second.reopens, stage);
  return it->second;
}

void driftAccumulator::factChanges(const Map& survey, const inventoryBOM& inv, const Map& factTypes) {
  const Map recordedAnswers = mapOr(survey.Get("answers"));
  const Map recordedSources = mapOr(survey.Get("answer_sources"));
  Map copy = survey.Clone();
  imported filled;
  fillFacts(copy, inv, factTypes, "", filled);
  const Map newAnswers = mapOr(copy.Get("answers"));
  for (const std::string& fact : filled.filled) {
    const Value source = recordedSources.Get(fact);
    if (source.isMap() && govdoc::str(source.asMap().Get("source")) == "code-inventory" &&
        sameAnswer(recordedAnswers.Get(fact), newAnswers.Get(fact))) {
      continue;
    }
    const std::string change = recordedAnswers.Has(fact) ? "changed" : "added";
    const std::vector<std::string> before = answerStrings(recordedAnswers.Get(fact));
    std::vector<std::string> fresh;
    for (const std::string& v : answerStrings(newAnswers.Get(fact))) {
      if (std::find(before.begin(), before.end(), v) == before.end()) fresh.push_back(v);
    }
    auto isFresh = [&](const std::string& v) { return std::find(fresh.begin(), fresh.end(), v) != fresh.end(); };
    bool fromItems = false;
    for (const bomItem& item : inv.items) {
      auto f = item.facts.find(fact);
      if (f == item.facts.end()) continue;
      for (const auto& [value, locs] : f->second) {
        if (!isFresh(value)) continue;
        add(change, kindOfRef(item.ref), item.ref, earliest(locs), "describe");
        addOnce(factsByKey_[keyOf(kindOfRef(item.ref), item.ref)], fact);
        fromItems = true;
      }
    }
    if (fromItems) continue;
    // No item shows a fresh value: the fact itself changed, shown where the inventory saw the
    // earliest of its fresh values.
    std::vector<bomLoc> seen;
    if (auto f = inv.facts.find(fact); f != inv.facts.end()) {
      for (const std::string& v : fresh) {
        if (auto a = f->second.at.find(v); a != f->second.at.end()) seen.insert(seen.end(), a->second.begin(), a->second.end());
      }
    }
    add(change, "field", "fact:" + fact, earliest(seen), "describe");
    factsByKey_[keyOf("field", "fact:" + fact)] = {fact};
  }
  for (const std::string& fact : filled.cleared) {
    add("removed", "field", "fact:" + fact, std::nullopt, "describe");
    factsByKey_[keyOf("field", "fact:" + fact)] = {fact};
  }
}

void driftAccumulator::targets(const std::vector<Map>& rows, const inventoryBOM& inv) {
  std::vector<Map> rebound;
  for (const Map& row : rows) rebound.push_back(govdoc::obj("row_id", row.Get("row_id")));
  bindTargets(rebound, inv);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Map& row = rows[i];
    const std::string name = govdoc::jstr(row.Get("name"));
    const std::string id = govdoc::jstr(row.Get("row_id"));
    const std::map<std::string, std::vector<bomLoc>> locsByRef = boundLocations(inv, id);
    const std::map<std::string, Map> recorded = targetsByRef(row.Get("targets"));
    const std::map<std::string, Map> now = targetsByRef(rebound[i].Get("targets"));
    for (const auto& [ref, t] : recorded) boundByRef_[ref][id] = name;
    for (const auto& [ref, t] : now) boundByRef_[ref][id] = name;
    auto locsOf = [&](const std::string& ref) {
      auto it = locsByRef.find(ref);
      return it == locsByRef.end() ? std::optional<bomLoc>() : earliest(it->second);
    };
    for (const auto& [ref, t] : now) {
      auto r = recorded.find(ref);
      if (r == recorded.end()) {
        add("added", kindOfRef(ref), ref, locsOf(ref), "plan");
        rowsByKey_[keyOf(kindOfRef(ref), ref)].insert(name);
      } else if (govdoc::str(r->second.Get("prompt_sha256")) == govdoc::str(t.Get("prompt_sha256"))) {
        if (govdoc::deepEqual(r->second, t)) continue;
        add("changed", kindOfRef(ref), ref, locsOf(ref), "plan");
        rowsByKey_[keyOf(kindOfRef(ref), ref)].insert(name);
      } else {
        std::vector<bomLoc> promptAt;
        for (const bomItem& item : inv.items) {
          if (item.ref != ref) continue;
          if (auto f = item.facts.find("agent.prompt_sha256"); f != item.facts.end()) {
            for (const auto& [value, locs] : f->second) promptAt.insert(promptAt.end(), locs.begin(), locs.end());
          }
        }
        add("changed", "prompt", ref, earliest(promptAt), "plan");
        rowsByKey_[keyOf("prompt", ref)].insert(name);
      }
    }
    for (const auto& [ref, t] : recorded) {
      if (now.count(ref) != 0) continue;
      add("removed", kindOfRef(ref), ref, std::nullopt, "plan");
      rowsByKey_[keyOf(kindOfRef(ref), ref)].insert(name);
    }
  }
}

std::vector<driftItem> driftAccumulator::items() {
  std::vector<driftItem> out;
  for (auto& [key, item] : byKey_) {
    std::sort(item.reopens.begin(), item.reopens.end());
    const std::set<std::string>& names = rowsByKey_[key];
    item.label = driftLabel(factsByKey_[key], names.size(), firstName(names), item);
    item.bound.clear();
    for (const auto& [id, name] : boundByRef_[item.ref]) item.bound.push_back(BoundRow{id, name});
    out.push_back(item);
  }
  std::sort(out.begin(), out.end(), [](const driftItem& a, const driftItem& b) {
    return a.ref != b.ref ? a.ref < b.ref : a.kind < b.kind;
  });
  return out;
}

std::vector<driftItem> driftItems(const Map& survey, const std::vector<Map>& rows, const inventoryBOM& inv,
                                  const Map& factTypes) {
  driftAccumulator acc;
  acc.factChanges(survey, inv, factTypes);
  acc.targets(rows, inv);
  return acc.items();
}

std::pair<bool, std::vector<driftItem>> codeMoved(const std::string& recorded, const Map& survey,
                                                  const std::vector<Map>& rows, const inventoryBOM& inv,
                                                  const Map& factTypes) {
  if (recorded.empty()) return {true, {}};
  std::vector<driftItem> items;
  if (recorded == inv.digest) {
    driftAccumulator acc;
    acc.targets(rows, inv);
    items = acc.items();
  } else {
    items = driftItems(survey, rows, inv, factTypes);
  }
  return {!items.empty(), std::move(items)};
}

Result<driftFound> driftOf(const API& api, const governance& g) {
  VEXA_TRY(chainList chain, readBundles(api, g));
  VEXA_TRY(std::optional<bom::Result> folder, readDocsBOM(g.root));
  std::optional<inventoryBOM> inv;
  driftFound out;
  if (folder) {
    VEXA_TRY(inventoryBOM read, readInventoryBOM(*folder));
    out.current = shortDigest(read.digest);
    inv = std::move(read);
  }
  const bundle* inForce = !chain->empty() && chain->back().verifies() ? &chain->back() : nullptr;
  const std::string recorded = inForce != nullptr ? govdoc::str(mapOr(inForce->config).Get("inventory_bom_digest")) : "";
  if (!recorded.empty()) out.inForce = shortDigest(recorded);
  if (inv && !recorded.empty()) {
    VEXA_TRY(Map factTypes, factTypesOf(api, g, g.id));
    const Map survey = mapOr(mapOr(inForce->derivation).Get("survey"));
    std::vector<Map> rows = inForce->matrix;
    rows.insert(rows.end(), inForce->enterprise.begin(), inForce->enterprise.end());
    out.items = codeMoved(recorded, survey, rows, *inv, factTypes).second;
  }
  return out;
}

Result<Map> drift(const API& api, const governance& g) {
  VEXA_TRY(driftFound d, driftOf(api, g));
  List items;
  for (const driftItem& item : d.items) items.push_back(item.toMap());
  return govdoc::obj("inForce", d.inForce, "current", d.current, "generatedAt", textOrNull(bomGeneratedAt(g.root)),
                     "items", items);
}

Result<Map> bomStatus(const API& api, const governance& g, const Map& survey) {
  const std::string locked = govdoc::str(mapOr(survey.Get("bom_lock")).Get("digest"));
  VEXA_TRY(std::optional<bom::Result> folder, readDocsBOM(g.root));
  if (!folder) {
    return govdoc::obj("present", false, "locked", textOrNull(locked), "current", nullptr, "generatedAt", nullptr,
                       "stale", false, "reconfirm", List{}, "message", kNoDocsBOM);
  }
  VEXA_TRY(inventoryBOM inv, readInventoryBOM(*folder));
  VEXA_TRY(Map factTypes, factTypesOf(api, g, g.id));
  bool stale = false;
  if (!locked.empty()) {
    VEXA_TRY(std::vector<Map> rows, readRows(g));
    stale = codeMoved(locked, survey, rows, inv, factTypes).first;
  }
  return govdoc::obj("present", true, "locked", textOrNull(locked), "current", inv.digest, "generatedAt",
                     textOrNull(bomGeneratedAt(g.root)), "stale", stale, "reconfirm",
                     Value(toReconfirm(survey, inv, factTypes)));
}

Result<std::pair<std::vector<SignedBundle>, bool>> API::ChainWithin(const Context& ctx, const std::string& key) {
  if (ctx.Done()) return *ctx.Err();
  return Chain(key);
}

Result<std::pair<policies::CodeChanges, bool>> API::CodeChanges(const Context& ctx, const std::string& key) {
  using out_t = std::pair<policies::CodeChanges, bool>;
  if (ctx.Done()) return *ctx.Err();
  VEXA_TRY(governed found, governedProject(*this, key));
  if (!found.gov) return out_t{{}, found.found};
  std::shared_lock<std::shared_mutex> hold(lockFor(found.gov->id));
  VEXA_TRY(driftFound d, driftOf(*this, *found.gov));
  policies::CodeChanges out;
  out.BOM = d.current.isString() ? d.current.asString() : "";
  for (const driftItem& item : d.items) out.Items.push_back(CodeChange{item.change, item.kind, item.ref, item.label, item.bound});
  return out_t{out, true};
}

}  // namespace vexa::companion::policies
