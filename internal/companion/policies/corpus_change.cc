// Corpus changes for compliance programs: which requirements a program cites were amended or
// withdrawn between the corpus version its work drew on and the framework corpus now
// configured, and which new requirements apply to its member systems. The old version is read
// from a member system's pinned copy; nothing is written.
#include <algorithm>
#include <shared_mutex>

#include "internal/base/format.h"
#include "internal/companion/policies/internal.h"
#include "internal/fsutil/fsutil.h"
#include "internal/govdoc/json.h"

namespace vexa::companion::policies {

using govdoc::Map;
using govdoc::Value;

namespace {

struct systemRead {
  std::string id;
  Map answers;
  std::set<std::string> partial;
};

// Controls without a canonical form never compare equal.
bool sameControl(const Map& a, const Map& b) {
  std::string x, y;
  return govdoc::appendCanonical(x, Value(a)).ok() && govdoc::appendCanonical(y, Value(b)).ok() && x == y;
}

void sortByID(std::vector<Requirement>& list) {
  std::sort(list.begin(), list.end(), [](const Requirement& a, const Requirement& b) { return a.ID < b.ID; });
}

// The texts without repeats, in byte order.
std::vector<std::string> sortedUniqueIDs(const std::vector<std::string>& texts) {
  std::vector<std::string> out = texts;
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::map<std::string, Map> byID(const std::vector<Map>& controls) {
  std::map<std::string, Map> out;
  for (const Map& c : controls) {
    std::string id = govdoc::jstr(c.Get("id"));
    if (!id.empty()) out[id] = c;
  }
  return out;
}

Requirement requirementOf(const Map& control) {
  return Requirement{govdoc::jstr(control.Get("id")), memberText(control.Get("title")), memberText(control.Get("framework")),
                     memberText(control.Get("article")), memberText(control.Get("effective_from")), {}};
}

Result<corpusReadResult> corpusRead(API& api, const std::string& system, const std::string& from, bool wanted) {
  corpusReadResult out;
  VEXA_TRY(auto found, getProject(api, system));
  if (!found.second) return out;
  governance g = openGovernance(api, found.first.Path);
  g.id = found.first.ID;
  if (!fsutil::IsDir(g.dir)) return out;
  std::shared_lock<std::shared_mutex> reading(api.lockFor(g.id));
  auto survey = readSurvey(g);
  if (!survey.ok()) return Errorf("its survey cannot be read: %w", survey.error());
  out.gov = g;
  out.survey = *survey;
  if (!wanted) return out;
  // The version comes from a program's record: it must name one folder of the pinned copies.
  if (!versionNamesFolder(from)) {
    return Errorf("corpus %q cannot be read from it: %w", from,
                  httpError(409, Sprintf("corpus version %q cannot name a folder", from)));
  }
  auto dir = g.resolve({"corpus", from});
  if (!dir.ok()) return Errorf("corpus %q cannot be read from it: %w", from, dir.error());
  if (!isRealDir(*dir)) return out;
  auto copy = api.corpora().load(*dir);
  if (!copy.ok()) return Errorf("its pinned corpus %s cannot be read: %w", from, copy.error());
  out.copy = *copy;
  return out;
}

Result<std::string> API::FrameworkVersion() {
  const std::string& dir = options().CorpusDir;
  if (dir.empty()) return std::string();
  VEXA_TRY(inventory inv, inventoryOf(dir));
  VEXA_TRY(sourceVersionResult v, sourceVersion(dir, inv));
  return v.version;
}

std::pair<CorpusChange, std::optional<Error>> API::CompareCorpus(const Context& ctx, const std::string& from,
                                                                 const std::vector<std::string>& systems,
                                                                 const std::vector<std::string>& ids) {
  CorpusChange change;
  change.From = from;
  auto to = FrameworkVersion();
  if (!to.ok()) return {change, to.error()};
  if (to->empty()) return {change, std::nullopt};
  change.To = *to;
  if (change.To == from) return {change, std::nullopt};
  auto current = corpora().load(options().CorpusDir);
  if (!current.ok()) return {change, current.error()};

  std::vector<systemRead> reads;
  std::optional<corpus> old;
  for (const std::string& system : systems) {
    if (auto err = ctx.Err()) {
      change.Problems.push_back({system, "not read: " + err->message()});
      continue;
    }
    auto r = corpusRead(*this, system, from, !old.has_value());
    if (!r.ok()) {
      change.Problems.push_back({system, r.error().message()});
      continue;
    }
    if (!r->gov) continue;
    const Map sources = mapOr(r->survey.Get("answer_sources"));
    const Map answers = mapOr(r->survey.Get("answers"));
    reads.push_back({r->gov->id, effectiveAnswers(answers, sources), partialFacts(sources)});
    if (!old && r->copy) old = r->copy;
  }
  if (!old) return {change, std::nullopt};
  change.Found = true;

  const std::map<std::string, Map> before = byID(old->controls);
  const std::map<std::string, Map> after = byID(current->controls);
  for (const std::string& id : sortedUniqueIDs(ids)) {
    auto was = before.find(id);
    if (was == before.end()) continue;
    auto now = after.find(id);
    if (now == after.end()) {
      change.Withdrawn.push_back(requirementOf(was->second));
    } else if (!sameControl(was->second, now->second)) {
      change.Amended.push_back(requirementOf(now->second));
    }
  }
  for (const auto& [id, control] : after) {
    if (before.count(id) != 0) continue;
    Requirement req = requirementOf(control);
    for (const systemRead& r : reads) {
      if (evaluateWith(control, r.answers, r.partial).outcome == outcome::kTrue) req.Systems.push_back(r.id);
    }
    if (!req.Systems.empty()) change.New.push_back(std::move(req));
  }
  sortByID(change.Amended);
  sortByID(change.Withdrawn);
  sortByID(change.New);
  return {change, std::nullopt};
}

}  // namespace vexa::companion::policies
