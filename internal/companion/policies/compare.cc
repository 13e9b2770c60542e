// How one list of contract rows differs from another: rows matched by id, and each changed row
// broken down into field changes addressed by JSON Pointer paths and labelled for officers.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/companion/policies/internal.h"
#include "internal/govdoc/json.h"

namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

namespace {

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// Who recorded a decision and when does not change a row.
bool ignoredPath(const std::string& path) { return path == "/decision/by" || path == "/decision/at"; }

bool sameValue(const Value& a, const Value& b) {
  std::string x, y;
  if (govdoc::appendCanonical(x, a).ok() && govdoc::appendCanonical(y, b).ok()) return x == y;
  return govdoc::deepEqual(a, b);
}

Map summaryOf(const Map& row, bool withDecision) {
  Map out = govdoc::obj("rowId", row.Get("row_id"), "name", row.Get("name"), "mechanism", row.Get("mechanism"),
                        "provenance", kindOf(row));
  if (withDecision) {
    const Value d = row.Get("decision");
    out.Set("decision", d.isMap() ? d.asMap().Get("kind") : Value());
  }
  return out;
}

}  // namespace

std::string pointerToken(const std::string& name) {
  return replaceAll(replaceAll(name, "~", "~0"), "/", "~1");
}

std::string fieldLabel(const std::string& path) {
  static const std::unordered_map<std::string, std::string> labels{
      {"/decision/kind", "Decision"},
      {"/decision/note", "Decision note"},
      {"/mechanism", "Mechanism"},
      {"/definition/vexa_runtime/human_config/sla_target", "SLA"},
  };
  if (auto it = labels.find(path); it != labels.end()) return it->second;
  const size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  last = replaceAll(replaceAll(last, "~1", "/"), "~0", "~");
  std::replace(last.begin(), last.end(), '_', ' ');
  if (last.empty()) return path;
  // The first whole code point, however many bytes it takes.
  const size_t n = std::min(utf8Width(static_cast<unsigned char>(last[0])), last.size());
  return text::ToUpperUnicode(last.substr(0, n)) + last.substr(n);
}

void diffValues(const std::string& path, const Value& before, const Value& after, std::vector<fieldChange>& out) {
  if (ignoredPath(path)) return;
  if (before.isMap() && after.isMap()) {
    const Map b = before.asMap(), a = after.asMap();
    std::vector<std::string> names = b.Keys();
    for (const std::string& k : a.Keys()) {
      if (!b.Has(k)) names.push_back(k);
    }
    std::stable_sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) { return govdoc::lessUTF16(x, y); });
    for (const std::string& k : names) diffValues(path + "/" + pointerToken(k), b.Get(k), a.Get(k), out);
    return;
  }
  if (sameValue(before, after)) return;
  out.push_back({path, fieldLabel(path), before, after});
}

comparison compareRows(const std::vector<Map>& first, const std::vector<Map>& second) {
  comparison c;
  std::unordered_map<std::string, Map> index;
  for (const Map& row : first) index.insert_or_assign(rowID(row), row);
  std::unordered_set<std::string> present;
  for (const Map& row : second) {
    const std::string id = rowID(row);
    present.insert(id);
    auto it = index.find(id);
    if (it == index.end()) {
      c.added.push_back(row);
      continue;
    }
    std::vector<fieldChange> fields;
    diffValues("", it->second, row, fields);
    if (fields.empty()) {
      ++c.unchanged;
    } else {
      c.changed.push_back({row, std::move(fields)});
    }
  }
  for (const Map& row : first) {
    if (present.count(rowID(row)) == 0) c.removed.push_back(row);
  }
  return c;
}

Map toMap(const comparison& c) {
  List added, removed, changed;
  for (const Map& r : c.added) added.emplace_back(summaryOf(r, true));
  for (const Map& r : c.removed) removed.emplace_back(summaryOf(r, true));
  for (const rowChange& rc : c.changed) {
    Map entry = summaryOf(rc.row, false);
    List fields;
    for (const fieldChange& f : rc.fields) {
      fields.emplace_back(govdoc::obj("path", f.path, "label", f.label, "before", f.before, "after", f.after));
    }
    entry.Set("fields", fields);
    changed.emplace_back(entry);
  }
  return govdoc::obj("added", added, "removed", removed, "changed", changed, "unchanged", c.unchanged);
}

}  // namespace vexa::companion::policies
