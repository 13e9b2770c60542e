// The corpus browser's listing: every control of the pinned corpus with the facts a reader
// judges it by and how the project stands on it, then the project's own controls (written for
// it, or inherited from a baseline or pack), which the corpus does not hold.
#include <algorithm>

#include "internal/base/text.h"
#include "internal/companion/policies/internal.h"

namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;

namespace {

struct standing {
  std::string project, rowID, kind;
};

std::string previousKind(const Map& row) {
  const Value provenance = row.Get("provenance");
  if (!provenance.isMap()) return "";
  std::string previous = memberText(provenance.asMap().Get("previous_kind"));
  return previous == "officer" ? "authored" : previous;
}

Map controlEntry(const Map& control, const Map& frameworks, const std::map<std::string, standing>& standings) {
  const std::string id = memberText(control.Get("id"));
  const Map framework = mapOr(frameworks.Get(memberText(control.Get("framework"))));
  const Map runtime = mapOr(control.Get("vexa_runtime"));
  Map e = govdoc::obj(
      "id", id, "title", memberText(control.Get("title")), "summary", text::TrimSpace(memberText(control.Get("summary"))),
      "source", "corpus", "framework", memberText(control.Get("framework")), "frameworkTitle",
      memberText(framework.Get("title")), "family", memberText(framework.Get("family")), "article",
      memberText(control.Get("article")), "jurisdictions", texts(framework.Get("jurisdictions")), "sectors",
      texts(framework.Get("sectors")), "mechanisms", mechanismKinds(control), "enforcement",
      memberText(runtime.Get("enforcement_locus")), "obligation", memberText(control.Get("obligation_type")), "trigger",
      memberText(control.Get("trigger")), "appliesTo", texts(control.Get("applies_to")), "riskTiers",
      texts(control.Get("risk_tier")), "penalty", memberText(control.Get("penalty_tier")), "effectiveFrom",
      memberText(control.Get("effective_from")));
  auto it = standings.find(id);
  e.Set("project", it == standings.end() ? std::string() : it->second.project);
  if (it != standings.end() && !it->second.rowID.empty()) {
    e.Set("rowId", it->second.rowID);
    e.Set("provenance", it->second.kind);
  }
  return e;
}

Map rowEntry(const Map& row) {
  const std::string kind = kindOf(row);
  const bool inherited = kind == "inherited" || memberText(mapOr(row.Get("provenance")).Get("previous_kind")) == "inherited";
  const std::string source = inherited ? "inherited" : "custom";
  std::string framework, frameworkTitle;
  if (inherited) {
    auto [from, version] = inheritedFrom(mapOr(row.Get("provenance")));
    framework = from;
    frameworkTitle = text::TrimSpace(from + " " + version);
  }
  std::string id = memberText(row.Get("corpus_ref"));
  if (id.empty()) id = memberText(row.Get("row_id"));
  const std::string mechanism = memberText(row.Get("mechanism"));
  List mechanisms;
  if (knownMechanism(mechanism)) mechanisms.emplace_back(mechanism);
  return govdoc::obj("id", id, "title", memberText(row.Get("name")), "summary",
                     text::TrimSpace(memberText(row.Get("rationale"))), "source", source, "framework", framework,
                     "frameworkTitle", frameworkTitle, "family", source, "article", "", "jurisdictions", List{},
                     "sectors", List{}, "mechanisms", mechanisms, "enforcement", "", "obligation", "", "trigger", "",
                     "appliesTo", List{}, "riskTiers", List{}, "penalty", "", "effectiveFrom", "", "project",
                     kind == "retired" ? "retired" : "applies", "rowId", memberText(row.Get("row_id")), "row", row);
}

}  // namespace

std::string memberText(const Value& v) { return v.isNull() ? std::string() : govdoc::jstr(v); }

std::vector<std::string> texts(const Value& v) {
  std::vector<std::string> out;
  if (!v.isList()) return out;
  for (const Value& item : v.asList()) out.push_back(memberText(item));
  return out;
}

std::vector<std::string> mechanismKinds(const Map& control) {
  std::vector<std::string> out;
  const Value mechanisms = mapOr(control.Get("vexa_runtime")).Get("mechanisms");
  if (mechanisms.isList()) {
    for (const Value& m : mechanisms.asList()) {
      if (!m.isMap() || m.asMap().Get("kind").isNull()) continue;
      std::string kind = govdoc::jstr(m.asMap().Get("kind"));
      if (std::find(out.begin(), out.end(), kind) == out.end()) out.push_back(std::move(kind));
    }
  }
  if (out.empty() && control.Has("mechanism_suggestion")) out.push_back(memberText(control.Get("mechanism_suggestion")));
  return out;
}

std::pair<std::string, std::string> inheritedFrom(const Map& provenance) {
  const Map from = mapOr(provenance.Get("inherited_from"));
  if (from.Has("baseline")) return {memberText(from.Get("baseline")), memberText(from.Get("version"))};
  return {memberText(from.Get("pack")), memberText(from.Get("pack_version"))};
}

Map corpusListing(const pinned& corpus, const List& rows) {
  std::map<std::string, standing> standings;
  std::vector<Map> own;
  for (const Value& v : rows) {
    if (!v.isMap()) continue;
    const Map& row = v.asMap();
    const std::string kind = kindOf(row);
    const std::string effective = kind == "retired" ? previousKind(row) : kind;
    if (effective == "inherited" || effective == "authored") {
      own.push_back(row);
      continue;
    }
    const std::string ref = memberText(row.Get("corpus_ref"));
    if (ref.empty()) continue;
    // A derived row always takes the standing; any other only while none is recorded.
    if (kind == "derived" || standings.find(ref) == standings.end()) {
      standings[ref] = {kind == "retired" ? "retired" : "applies", memberText(row.Get("row_id")), kind};
    }
  }
  std::vector<Map> controls = corpus.corpus.controls;
  std::stable_sort(controls.begin(), controls.end(), [](const Map& a, const Map& b) {
    return memberText(a.Get("id")) < memberText(b.Get("id"));
  });
  List out;
  for (const Map& c : controls) out.emplace_back(controlEntry(c, corpus.corpus.frameworks, standings));
  for (const Map& row : own) out.emplace_back(rowEntry(row));
  return govdoc::obj("version", corpus.version, "controls", out);
}

}  // namespace vexa::companion::policies
