// What a baseline brings into a project's documents when it is adopted: its survey presets as
// suggested answers, and its inherited control rows. A later version replaces the earlier one's
// suggestions and rows while keeping what people did: answers they gave or confirmed, the
// targets and sign-off history of inherited rows, and a sign-off whose content is unchanged.
#include "internal/base/format.h"
#include "internal/companion/baseline/baseline.h"
#include "internal/companion/policies/internal.h"
#include "internal/govdoc/json.h"
#include "internal/govdoc/yaml.h"

namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

namespace {

bool isSuggestion(const Value& source) {
  if (!source.isMap()) return false;
  const Map& m = source.asMap();
  return govdoc::str(m.Get("source")) == "baseline" && govdoc::str(m.Get("status")) == "suggested";
}

Map retiredProvenance(const std::string& at, const std::string& id, const std::string& version) {
  return govdoc::obj("kind", "retired", "previous_kind", "inherited", "retired",
                     govdoc::obj("at", at, "by", "workbench", "reason",
                                 Sprintf("baseline %s %s does not include it", id, version)));
}

// A row's id as text; empty when it has none.
std::string idText(const Map& row) {
  const Value v = row.Get("row_id");
  return v.isNull() ? std::string() : govdoc::jstr(v);
}

}  // namespace

std::string canonicalText(const Value& v) {
  std::string out;
  if (!govdoc::appendCanonical(out, v).ok()) return "\x01";  // never equal to a real encoding
  return out;
}

const std::vector<std::string> kInheritedFields = {"name", "mechanism", "lifecycle", "corpus_ref", "rationale", "notes"};

Result<Map> presetAnswers(const Map& doc, const baseline::Package& pkg) {
  const Value part = mapOr(doc.Get("survey")).Get("presets");
  if (!part.isMap()) return Map();
  const std::string file = govdoc::jstr(part.asMap().Get("file"));
  auto it = pkg.Files.find(file);
  const std::string bytes = it == pkg.Files.end() ? std::string() : it->second;
  auto parsed = govdoc::yamlToValue(bytes);
  if (!parsed.ok()) return httpError(502, Sprintf("%s: %v", file, parsed.error()));
  if (!parsed->isMap()) return Map();
  const Value presets = parsed->asMap().Get("presets");
  if (!presets.isList() || presets.asList().empty()) return Map();
  const Value first = presets.asList().front();
  if (!first.isMap()) return Map();
  return mapOr(first.asMap().Get("answers"));
}

void offerPresets(Map& survey, const Map& presets) {
  Map answers = mapOr(survey.Get("answers")).Clone();
  Map sources = mapOr(survey.Get("answer_sources")).Clone();
  const std::vector<std::string> keys = sources.Keys();
  for (const std::string& key : keys) {
    if (!isSuggestion(sources.Get(key))) continue;
    answers.Delete(key);
    sources.Delete(key);
  }
  for (const std::string& key : presets.Keys()) {
    if (answers.Has(key)) continue;
    answers.Set(key, presets.Get(key));
    sources.Set(key, govdoc::obj("source", "baseline", "status", "suggested"));
  }
  survey.Set("answers", answers);
  if (sources.Len() > 0 || survey.Has("answer_sources")) survey.Set("answer_sources", sources);
}

Map baselineRow(const Value& element, const std::string& id, const std::string& version) {
  const Map b = mapOr(element);
  Map row = govdoc::obj("row_id", b.Get("row_id"), "name", b.Get("name"), "mechanism", b.Get("mechanism"),
                        "lifecycle", b.Get("lifecycle"));
  if (b.Has("corpus_ref")) row.Set("corpus_ref", b.Get("corpus_ref"));
  row.Set("provenance",
          govdoc::obj("kind", "inherited", "inherited_from", govdoc::obj("baseline", id, "version", version)));
  if (b.Has("rationale")) row.Set("rationale", b.Get("rationale"));
  if (b.Has("notes")) row.Set("notes", b.Get("notes"));
  return row;
}

Map carryOver(const Map& old, const Map& fresh) {
  Map out = fresh.Clone();
  if (old.Has("targets")) out.Set("targets", old.Get("targets"));
  if (old.Has("sign_off_history")) out.Set("sign_off_history", old.Get("sign_off_history"));
  if (!old.Has("sign_off")) return out;
  bool unchanged = true;
  for (const std::string& field : kInheritedFields) {
    if (canonicalText(old.Get(field)) != canonicalText(out.Get(field))) unchanged = false;
  }
  if (unchanged) {
    out.Set("sign_off", old.Get("sign_off"));
    return out;
  }
  // The approved content changed: the old decision goes into the history and the row waits
  // for a new one.
  const Value history = old.Get("sign_off_history");
  List next = history.isList() ? history.asList() : List{};
  next.push_back(old.Get("sign_off"));
  out.Set("sign_off_history", next);
  out.Delete("sign_off");
  return out;
}

std::vector<Map> inheritRows(const std::vector<Map>& rows, const Map& doc, const std::string& id,
                             const std::string& version, const std::string& at) {
  std::map<std::string, Map> fromBaseline;
  std::vector<std::string> order;
  const Value inherited = doc.Get("inherited");
  if (inherited.isList()) {
    for (const Value& element : inherited.asList()) {
      Map row = baselineRow(element, id, version);
      const std::string key = idText(row);
      if (fromBaseline.count(key) != 0) continue;
      fromBaseline[key] = row;
      order.push_back(key);
    }
  }
  std::set<std::string> carried;
  std::vector<Map> out;
  for (const Map& row : rows) {
    const std::string kind = kindOf(row);
    const bool wasInherited =
        kind == "retired" && govdoc::jstr(mapOr(row.Get("provenance")).Get("previous_kind")) == "inherited";
    if (kind != "inherited" && !wasInherited) {
      out.push_back(row);
      continue;
    }
    auto listed = fromBaseline.find(idText(row));
    if (listed != fromBaseline.end()) {
      out.push_back(carryOver(row, listed->second));
      carried.insert(listed->first);
    } else if (wasInherited) {
      out.push_back(row);
    } else {
      Map retired = row.Clone();
      retired.Set("provenance", retiredProvenance(at, id, version));
      out.push_back(retired);
    }
  }
  for (const std::string& key : order) {
    if (carried.count(key) == 0) out.push_back(fromBaseline[key]);
  }
  return out;
}

}  // namespace vexa::companion::policies
