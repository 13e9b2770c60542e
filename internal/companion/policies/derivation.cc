// Control rows derived from the pinned corpus and the survey's answers, and the
// reconciliation that brings a controls document in line with a new derivation without losing
// what officers decided: rows the survey no longer selects are retired in place, and a retired
// row selected again comes back with its sign-off.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "internal/companion/policies/internal.h"
#include "internal/govdoc/digest.h"

namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

namespace {

// Without leading and trailing control characters and spaces (code points up to U+0020);
// other white space, a no-break space say, is kept.
std::string trimControls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string rowID(const Map& row) { return govdoc::jstr(row.Get("row_id")); }

std::vector<std::string> sortedFacts(const std::set<std::string>& facts) {
  std::vector<std::string> out(facts.begin(), facts.end());
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return govdoc::lessUTF16(a, b); });
  return out;
}

std::string mechanismOf(const Map& control) {
  Value runtime = control.Get("vexa_runtime");
  if (runtime.isMap()) {
    Value mechanisms = runtime.asMap().Get("mechanisms");
    if (mechanisms.isList() && !mechanisms.asList().empty()) {
      const Value& first = mechanisms.asList().front();
      if (first.isMap() && !first.asMap().Get("kind").isNull()) return govdoc::jstr(first.asMap().Get("kind"));
    }
  }
  if (control.Has("mechanism_suggestion")) return govdoc::jstr(control.Get("mechanism_suggestion"));
  return "guardrail";
}

Map rowFor(const Map& control, const std::string& version) {
  const std::string id = govdoc::jstr(control.Get("id"));
  return govdoc::obj("row_id", govdoc::Sha256Short({id, version}),                                 //
                     "name", control.Has("title") ? govdoc::jstr(control.Get("title")) : "",       //
                     "mechanism", mechanismOf(control),                                              //
                     "corpus_ref", id,                                                               //
                     "provenance", govdoc::obj("kind", "derived", "corpus_version", version),       //
                     "rationale", control.Has("summary") ? trimControls(govdoc::jstr(control.Get("summary"))) : "");
}

std::string kindOf(const Map& row) {
  Value provenance = row.Get("provenance");
  if (!provenance.isMap()) return "";
  std::string kind = govdoc::jstr(provenance.asMap().Get("kind"));
  return kind == "officer" ? "authored" : kind;
}

std::vector<std::string> implementsOf(const Map& row) {
  if (kindOf(row) != "authored") return {};
  Value v = row.Get("implements");
  List items = v.isList() ? v.asList() : v.isNull() ? List{} : List{v};
  std::vector<std::string> out;
  for (const Value& item : items) {
    if (item.isNull()) continue;
    std::string text = govdoc::jstr(item);
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

derivation derive(const Map& answers, const std::set<std::string>& partial, const std::vector<Map>& controls,
                  const std::string& version) {
  derivation d;
  std::set<std::string> needed;
  for (const Map& control : controls) {
    const result r = evaluateWith(control, answers, partial);
    if (r.outcome == outcome::kTrue) {
      d.rows.push_back(rowFor(control, version));
    } else if (r.outcome == outcome::kUndecided) {
      needed.insert(r.needed.begin(), r.needed.end());
    }
  }
  // A fact is required when taking its answer away leaves some control waiting for it.
  std::set<std::string> required = needed;
  for (const std::string& fact : answers.Keys()) {
    Map without = answers.Clone();
    without.Delete(fact);
    for (const Map& control : controls) {
      const result r = evaluateWith(control, without, partial);
      if (r.outcome == outcome::kUndecided && r.needed.count(fact) != 0) {
        required.insert(fact);
        break;
      }
    }
  }
  d.neededFacts = sortedFacts(needed);
  d.requiredFacts = sortedFacts(required);
  return d;
}

rowDiff diffRows(const std::vector<Map>& current, const derivation& d) {
  rowDiff diff;
  for (const Map& row : current) {
    for (std::string& id : implementsOf(row)) diff.implemented.insert(std::move(id));
  }
  std::unordered_set<std::string> chosen;
  std::vector<std::string> filedOrder;
  std::unordered_map<std::string, Map> filed;
  for (const Map& row : current) {
    const std::string kind = kindOf(row);
    if (kind == "chosen") chosen.insert(rowID(row));
    if (kind == "derived") {
      const std::string id = rowID(row);
      if (filed.find(id) == filed.end()) filedOrder.push_back(id);
      filed.insert_or_assign(id, row);
    } else {
      ++diff.otherRowCount;
    }
  }
  std::unordered_set<std::string> kept;
  for (const Map& row : d.rows) {
    if (diff.implemented.count(govdoc::jstr(row.Get("corpus_ref"))) != 0) continue;
    const std::string id = rowID(row);
    if (!kept.insert(id).second) continue;
    if (chosen.count(id) != 0) continue;
    (filed.count(id) != 0 ? diff.unchanged : diff.added).push_back(row);
  }
  for (const std::string& id : filedOrder) {
    if (kept.count(id) == 0) diff.removed.push_back(filed.at(id));
  }
  diff.neededFacts = d.neededFacts;
  return diff;
}

Map revive(const Map& retired, const Map& fresh) {
  Map out = fresh.Clone();
  for (const char* member : {"sign_off", "sign_off_history"}) {
    if (retired.Has(member)) out.Set(member, retired.Get(member));
  }
  return out;
}

std::vector<Map> reconcile(const std::vector<Map>& current, const std::string& at, const rowDiff& diff) {
  std::unordered_set<std::string> removed;
  for (const Map& row : diff.removed) removed.insert(rowID(row));
  std::vector<Map> out;
  out.reserve(current.size() + diff.added.size());
  for (const Map& row : current) {
    if (removed.count(rowID(row)) == 0) {
      out.push_back(row);
      continue;
    }
    Map copy = row.Clone();
    const bool implemented = diff.implemented.count(govdoc::jstr(row.Get("corpus_ref"))) != 0;
    copy.Set("provenance",
             govdoc::obj("kind", "retired", "previous_kind", kindOf(row), "retired",
                         govdoc::obj("at", at, "by", "workbench", "reason",
                                     implemented ? "an authored control implements it" : "survey answer changed")));
    out.push_back(copy);
  }
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < out.size(); ++i) index[rowID(out[i])] = i;
  for (const Map& row : diff.added) {
    auto it = index.find(rowID(row));
    if (it == index.end()) {
      out.push_back(row);
    } else if (kindOf(out[it->second]) == "retired") {
      out[it->second] = revive(out[it->second], row);
    }
  }
  return out;
}

}  // namespace vexa::companion::policies
