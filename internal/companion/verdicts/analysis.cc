// Attribution of verdicts to the signed chain, the rule of changes, the period of an analysis,
// and the analysis, control history and list-page bundle answers built on them.
#include "internal/companion/verdicts/analysis.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/companion/verdicts/internal.h"

namespace vexa::companion::verdicts {
namespace analysis_impl {

constexpr int64_t kDay = 86400;
constexpr __int128 kDayNanos = static_cast<__int128>(kDay) * 1000000000;

const char* const kNoBundle = "the project has no signed bundle, so no verdict belongs to one";

struct counts {
  int64_t upheld = 0, breached = 0, inconclusive = 0;
  void add(const std::string& cls) {
    if (cls == "upheld") {
      ++upheld;
    } else if (cls == "breached") {
      ++breached;
    } else {
      ++inconclusive;
    }
  }
  void write(json::Writer& w) const {
    w.BeginObject().Key("upheld").Int(upheld).Key("breached").Int(breached).Key("inconclusive").Int(inconclusive);
    w.EndObject();
  }
};

void writeChange(json::Writer& w, const Change& c) {
  w.BeginObject();
  w.Key("at").String(c.at).Key("environment").String(c.environment).Key("from").String(c.from);
  w.Key("to").String(c.to).Key("verdictId").String(c.verdictId).Key("bundle").Int(c.bundle);
  w.Key("unfavorable").Bool(c.unfavorable);
  w.EndObject();
}

void writeStrings(json::Writer& w, const std::vector<std::string>& list) {
  w.BeginArray();
  for (const auto& s : list) w.String(s);
  w.EndArray();
}

// A signed decimal integer, as the bundle parameter is read.
bool decimal(const std::string& s, int64_t* out) {
  std::string_view digits = s;
  if (!digits.empty() && digits[0] == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits[0] == '-') return false;
  }
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), *out);
  return res.ec == std::errc() && res.ptr == digits.data() + digits.size();
}

// The verdicts of one control, by environment, oldest first.
using byEnvironment = std::map<std::string, std::vector<const attributed*>>;

std::map<std::string, byEnvironment> groupByRow(const attribution& a) {
  std::map<std::string, byEnvironment> out;
  for (const attributed& x : a.list) out[x.e->v.control.rowId][x.e->v.environment].push_back(&x);
  return out;
}

// The strip of one environment: one cell per day of the period, the last one the UTC day of
// its end.
void writeStrip(json::Writer& w, const std::string& environment, const std::vector<const attributed*>& verdicts,
                const Period& p) {
  std::map<int64_t, std::string> classes;
  for (const attributed* x : verdicts) {
    auto [it, added] = classes.emplace(DayNumber(x->e->at), x->cls);
    if (!added && x->cls != "inconclusive") it->second = x->cls;
  }
  std::set<int64_t> changed;
  for (const Change& c : changesOf(verdicts)) changed.insert(DayNumber(c.instant));
  const int64_t last = DayNumber(p.to);
  w.BeginObject().Key("environment").String(environment).Key("days").BeginArray();
  for (int64_t day = last - p.days + 1; day <= last; ++day) {
    w.BeginObject().Key("date").String(FormatDate(UnixTime{day * kDay, 0}));
    if (auto it = classes.find(day); it != classes.end()) w.Key("conclusion").String(it->second);
    if (changed.count(day) != 0) w.Key("changed").Bool(true);
    w.EndObject();
  }
  w.EndArray().EndObject();
}

struct headline {
  int64_t controls = 0, breaching = 0, drifted = 0, changes = 0, changesPrior = 0, unfavorable = 0,
          unfavorablePrior = 0, disagree = 0, withoutEvidence = 0;
};

// One contract row of the analysed bundle, written and counted into the headline.
void writeControl(json::Writer& w, const attribution& a, const policies::ContractRow& row, const byEnvironment* verdicts,
                  const std::map<std::string, policies::Regulation>& regulations, const Period& p, headline* h) {
  const definition d = definitionOf(row.Definition);
  w.BeginObject();
  w.Key("rowId").String(row.RowID).Key("name").String(row.Name).Key("mechanism").String(row.Mechanism);
  w.Key("provenance").String(row.Provenance).Key("decision").String(row.Decision);
  if (!d.framework.empty()) w.Key("framework").String(d.framework);
  if (!d.framework.empty()) {
    auto reg = regulations.find(d.framework);
    std::string title = reg != regulations.end() ? reg->second.Title : "";
    if (!title.empty()) w.Key("frameworkTitle").String(title);
  }
  if (!d.article.empty()) w.Key("article").String(d.article);
  if (!d.title.empty()) w.Key("requirement").String(d.title);
  if (!d.id.empty()) w.Key("corpusRef").String(d.id);

  std::map<int64_t, int64_t> perVersion;
  if (verdicts != nullptr) {
    for (const auto& [env, list] : *verdicts) {
      for (const attributed* x : list) ++perVersion[x->bundle];
    }
  }
  w.Key("membership").BeginArray();
  const policies::ContractRow* held = nullptr;
  for (size_t i = 0; i < a.chain->size(); ++i) {
    if (a.omitted[i]) continue;
    const policies::SignedBundle& b = (*a.chain)[i];
    w.BeginObject().Key("version").Int(b.Version);
    auto it = a.holds[i].find(row.RowID);
    const bool holds = it != a.holds[i].end();
    w.Key("held").Bool(holds);
    if (holds) {
      if (!it->second->Decision.empty()) w.Key("decision").String(it->second->Decision);
      if (held != nullptr && held->Definition != it->second->Definition) w.Key("definitionChanged").Bool(true);
      held = it->second;
    }
    w.Key("verdicts").Int(perVersion[b.Version]);
    w.EndObject();
  }
  w.EndArray();

  counts total;
  int64_t all = 0, changes = 0, changesPrior = 0, unfavorable = 0, unfavorablePrior = 0;
  bool breachingNow = false;
  std::map<std::string, std::string> conclusionOf;
  std::string lastObservedAt;
  UnixTime lastObserved;
  const std::vector<const attributed*>* stripOf = nullptr;
  std::string stripEnvironment;
  w.Key("environments").BeginObject();
  for (const std::string& env : environments()) {
    if (verdicts == nullptr) break;
    auto found = verdicts->find(env);
    if (found == verdicts->end() || found->second.empty()) continue;
    const auto& list = found->second;
    counts c;
    std::string conclusion, since;
    for (const attributed* x : list) {
      c.add(x->cls);
      total.add(x->cls);
      ++all;
      if (x->cls != "inconclusive") conclusion = x->cls;
      if (since.empty() && x->cls != "inconclusive") since = x->e->v.observedAt;
    }
    const std::vector<Change> found_changes = changesOf(list);
    int64_t ch = 0, chPrior = 0, unf = 0, unfPrior = 0;
    for (const Change& x : found_changes) {
      if (p.current(x.instant)) {
        ++ch;
        if (x.unfavorable) ++unf;
      } else if (p.prior(x.instant)) {
        ++chPrior;
        if (x.unfavorable) ++unfPrior;
      }
    }
    if (!found_changes.empty()) since = found_changes.back().at;
    const attributed* latest = list.back();
    w.Key(env).BeginObject();
    w.Key("conclusion").String(conclusion);
    if (!since.empty()) w.Key("since").String(since);
    w.Key("latestAt").String(latest->e->v.observedAt);
    w.Key("changes").Int(ch).Key("changesPrior").Int(chPrior).Key("unfavorable").Int(unf);
    w.Key("unfavorablePrior").Int(unfPrior).Key("allChanges").Int(static_cast<int64_t>(found_changes.size()));
    if (!found_changes.empty()) {
      w.Key("lastChange");
      writeChange(w, found_changes.back());
    }
    w.Key("counts");
    c.write(w);
    w.EndObject();
    changes += ch;
    changesPrior += chPrior;
    unfavorable += unf;
    unfavorablePrior += unfPrior;
    conclusionOf[env] = conclusion;
    if (conclusion == "breached") breachingNow = true;
    if (lastObservedAt.empty() || lastObserved < latest->e->at) {
      lastObservedAt = latest->e->v.observedAt;
      lastObserved = latest->e->at;
    }
  }
  w.EndObject();
  for (const char* env : {"production", "pre-production", "documents"}) {
    if (verdicts == nullptr) break;
    auto found = verdicts->find(env);
    if (found != verdicts->end() && !found->second.empty()) {
      stripOf = &found->second;
      stripEnvironment = env;
      break;
    }
  }
  if (stripOf != nullptr) {
    w.Key("strip");
    writeStrip(w, stripEnvironment, *stripOf, p);
  }
  const bool drifted = changes > 0;
  const std::string prod = conclusionOf["production"], pre = conclusionOf["pre-production"];
  const bool disagree = !prod.empty() && !pre.empty() && prod != pre;
  w.Key("total").Int(all).Key("counts");
  total.write(w);
  w.Key("changes").Int(changes).Key("changesPrior").Int(changesPrior).Key("unfavorable").Int(unfavorable);
  w.Key("unfavorablePrior").Int(unfavorablePrior).Key("drifted").Bool(drifted);
  w.Key("breachingNow").Bool(breachingNow).Key("disagree").Bool(disagree);
  if (!lastObservedAt.empty()) w.Key("lastObservedAt").String(lastObservedAt);
  w.EndObject();

  ++h->controls;
  if (breachingNow) ++h->breaching;
  if (drifted) ++h->drifted;
  if (disagree) ++h->disagree;
  if (all == 0) ++h->withoutEvidence;
  h->changes += changes;
  h->changesPrior += changesPrior;
  h->unfavorable += unfavorable;
  h->unfavorablePrior += unfavorablePrior;
}

void writeCoverage(json::Writer& w, const policies::SignedBundle& b,
                   const std::map<std::string, policies::Regulation>& regulations) {
  std::map<std::string, std::set<std::string>> held;
  for (const auto& row : b.Rows) {
    const definition d = definitionOf(row.Definition);
    if (!d.framework.empty() && !d.id.empty()) held[d.framework].insert(d.id);
  }
  int64_t requirements = 0, heldAll = 0;
  w.BeginObject().Key("regulations").BeginArray();
  for (const auto& [framework, ids] : held) {
    auto reg = regulations.find(framework);
    const int64_t n = static_cast<int64_t>(ids.size());
    int64_t listed = reg != regulations.end() ? static_cast<int64_t>(reg->second.Requirements.size()) : 0;
    listed = std::max(listed, n);
    w.BeginObject().Key("framework").String(framework);
    w.Key("title").String(reg != regulations.end() ? reg->second.Title : "");
    w.Key("requirements").Int(listed).Key("held").Int(n).EndObject();
    requirements += listed;
    heldAll += n;
  }
  w.EndArray();
  w.Key("requirements").Int(requirements).Key("held").Int(heldAll).Key("notInBundle").Int(requirements - heldAll);
  w.EndObject();
}

void writeBundle(json::Writer& w, const attribution& a, size_t index,
                 const std::map<std::string, byEnvironment>& byRow,
                 const std::map<std::string, policies::Regulation>& regulations, clock_point now) {
  const policies::SignedBundle& b = (*a.chain)[index];
  w.BeginObject();
  w.Key("version").Int(b.Version).Key("signedAt").String(FormatRFC3339(b.CreatedAt));
  w.Key("signedBy");
  writeStrings(w, b.SignedBy);
  if (!b.Note.empty()) w.Key("note").String(b.Note);
  w.Key("digest").String(b.Digest).Key("origin").String(b.Origin);
  if (b.Restores != 0) w.Key("restores").Int(b.Restores);
  if (b.DraftRevision != 0) w.Key("draftRevision").Int(b.DraftRevision);
  w.Key("inForce").Bool(index + 1 == a.tenures.size());
  if (!a.refused[index].empty()) w.Key("refused").String(a.refused[index]);
  double days = 0;
  if (index < a.tenures.size()) {
    const policies::Tenure& t = a.tenures[index];
    clock_point end = now;
    if (t.Until != clock_point{}) {
      end = t.Until;
      w.Key("until").String(FormatRFC3339(t.Until));
    }
    const double hours = std::chrono::duration<double, std::ratio<3600>>(end - t.From).count();
    days = std::round(hours / 24 * 10) / 10;
  }
  w.Key("days").Double(days);
  w.Key("controls").Int(static_cast<int64_t>(b.Rows.size()));
  w.Key("added");
  writeStrings(w, b.Added);
  w.Key("removed");
  writeStrings(w, b.Removed);
  w.Key("changed");
  writeStrings(w, b.Changed);

  counts c;
  int64_t verdicts = 0;
  std::set<std::string> withVerdicts, breached, changedRows;
  for (const attributed& x : a.list) {
    if (x.bundle != b.Version) continue;
    ++verdicts;
    c.add(x.cls);
    withVerdicts.insert(x.e->v.control.rowId);
    if (x.cls == "breached") breached.insert(x.e->v.control.rowId);
  }
  int64_t changesInForce = 0, unfavorableInForce = 0;
  for (const auto& [rowId, envs] : byRow) {
    for (const auto& [env, list] : envs) {
      for (const Change& ch : changesOf(list)) {
        if (ch.bundle != b.Version) continue;
        ++changesInForce;
        if (ch.unfavorable) ++unfavorableInForce;
        changedRows.insert(rowId);
      }
    }
  }
  w.Key("verdicts").Int(verdicts).Key("counts");
  c.write(w);
  w.Key("controlsWithVerdicts").Int(static_cast<int64_t>(withVerdicts.size()));
  w.Key("controlsBreached").Int(static_cast<int64_t>(breached.size()));
  w.Key("changesInForce").Int(changesInForce);
  w.Key("controlsChanged").Int(static_cast<int64_t>(changedRows.size()));
  w.Key("unfavorableInForce").Int(unfavorableInForce);
  w.Key("coverage");
  writeCoverage(w, b, regulations);
  w.EndObject();
}

}  // namespace analysis_impl

definition definitionOf(const std::string& text) {
  definition d;
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return d;
  auto textOf = [&](const char* key) -> std::string {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  d.id = textOf("id");
  d.framework = textOf("framework");
  d.title = textOf("title");
  if (auto it = doc.find("article"); it != doc.end()) {
    if (it->is_string()) {
      d.article = it->get<std::string>();
    } else if (it->is_number()) {
      d.article = it->dump();
    }
  }
  return d;
}

void writeProblems(json::Writer& w, const std::vector<Problem>& problems) {
  w.BeginArray();
  for (const Problem& p : problems) {
    w.BeginObject().Key("file").String(p.file).Key("line").Int(p.line).Key("error").String(p.error).EndObject();
  }
  w.EndArray();
}

json::WriteOptions answerWriting() {
  json::WriteOptions o = json::Compact();
  o.escape_html = false;
  return o;
}

std::string classOf(const std::string& conclusion) {
  if (conclusion == "upheld") return "upheld";
  if (conclusion == "breached" || conclusion == "varied") return "breached";
  return "inconclusive";
}

bool attribution::knownRevision(int64_t revision) const {
  if (revision == 0) return false;
  for (const auto& b : *chain) {
    if (b.DraftRevision != 0 && b.DraftRevision == revision) return true;
  }
  return false;
}

attribution attribute(const std::vector<policies::SignedBundle>& chain, const std::vector<entry>& entries,
                      clock_point now) {
  attribution a;
  a.chain = &chain;
  a.tenures = policies::Tenures(chain, now);
  std::vector<policies::Tenure> spans;
  for (size_t i = 0; i < chain.size(); ++i) {
    const auto& b = chain[i];
    auto& holds = a.holds.emplace_back();
    for (const auto& row : b.Rows) holds.emplace(row.RowID, &row);
    a.refused.push_back(b.Refusal());
    a.omitted.push_back(b.Simulated);
    if (!a.refused.back().empty() && i < a.tenures.size()) spans.push_back(policies::RefusedSpan(a.tenures[i], b));
  }
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    // Instants beyond the clock's range keep their order against every tenure.
    const clock_point at = ClampToClock(it->at);
    const int i = policies::InForceAt(a.tenures, at);
    bool aside = i < 0 || a.holds[static_cast<size_t>(i)].count(it->v.control.rowId) == 0;
    for (const auto& span : spans) {
      if (aside) break;
      aside = span.Holds(at);
    }
    if (aside) {
      ++a.setAside;
      continue;
    }
    a.list.push_back(attributed{&*it, chain[static_cast<size_t>(i)].Version, classOf(it->v.conclusion)});
  }
  return a;
}

std::vector<Change> changesOf(const std::vector<const attributed*>& verdicts) {
  std::vector<Change> out;
  std::string previous;
  for (const attributed* x : verdicts) {
    if (x->cls == "inconclusive") continue;
    if (!previous.empty() && previous != x->cls) {
      out.push_back(Change{x->e->v.observedAt, x->e->v.environment, previous, x->cls, x->e->v.verdictId, x->bundle,
                           x->cls == "breached", x->e->at});
    }
    previous = x->cls;
  }
  return out;
}

Period newPeriod(UnixTime from, UnixTime to) {
  Period p;
  p.from = from;
  p.to = to;
  const __int128 length = NanosBetween(from, to);
  p.priorFrom = AddTime(from, 0, -static_cast<int64_t>(length));
  const __int128 days = (length + analysis_impl::kDayNanos - 1) / analysis_impl::kDayNanos;
  p.days = std::max<int64_t>(1, static_cast<int64_t>(days));
  return p;
}

std::string first(const url::Values& query, const std::string& name) {
  auto it = query.find(name);
  return it == query.end() ? std::string() : it->second;
}

Result<Period> periodOf(const url::Values& query, UnixTime now) {
  VEXA_TRY(auto to, ParseBound("to", first(query, "to"), true));
  if (!to) to = now;
  VEXA_TRY(auto from, ParseBound("from", first(query, "from"), false));
  if (!from) from = AddTime(*to, -30 * analysis_impl::kDay);
  const __int128 length = NanosBetween(*from, *to);
  if (length <= 0 || length > 3650 * analysis_impl::kDayNanos) {
    return failed(400, "from must be before to and at most 3650 days earlier");
  }
  return newPeriod(*from, *to);
}

std::map<std::string, VerdictBundle> bundlesOf(const std::vector<policies::SignedBundle>& chain,
                                               const std::vector<entry>& entries, const std::set<std::string>& ids,
                                               clock_point now) {
  std::map<std::string, VerdictBundle> out;
  if (chain.empty()) return out;
  const attribution a = attribute(chain, entries, now);
  std::map<int64_t, std::string> digests;
  for (const auto& b : chain) digests[b.Version] = b.Digest;
  for (const attributed& x : a.list) {
    if (ids.count(x.e->v.verdictId) == 0) continue;
    out[x.e->v.verdictId] = VerdictBundle{x.bundle, digests[x.bundle], a.knownRevision(x.e->v.control.bundle.revision)};
  }
  return out;
}

Result<std::string> analyse(clock_point now, const ledgerReader& read, const regulationsReader& regulations,
                            const url::Values& query) {
  namespace ai = analysis_impl;
  VEXA_TRY(Period p, periodOf(query, ToUnixTime(now)));
  VEXA_TRY(ledger l, read());
  if (l.chain.empty()) return failed(409, ai::kNoBundle);
  const attribution a = attribute(l.chain, l.all, now);
  const size_t inForce = a.tenures.size() - 1;
  size_t analysed = inForce;
  if (auto it = query.find("bundle"); it != query.end()) {
    int64_t wanted = 0;
    const bool number = ai::decimal(it->second, &wanted);
    bool found = false;
    for (size_t i = l.chain.size(); number && i > 0; --i) {
      const auto& b = l.chain[i - 1];
      if (b.Version == wanted && (i - 1 == inForce || !b.Simulated)) {
        analysed = i - 1;
        found = true;
        break;
      }
    }
    if (!found) return failed(404, Sprintf("no signed bundle v%s", it->second));
  }
  std::map<std::string, policies::Regulation> regs;
  if (regulations) {
    VEXA_TRY(regs, regulations());
  }

  const auto byRow = ai::groupByRow(a);
  const policies::SignedBundle& b = l.chain[analysed];
  json::Writer w(answerWriting());
  w.BeginObject();
  w.Key("bundle").Int(b.Version).Key("inForce").Int(l.chain[inForce].Version);
  if (!a.refused[analysed].empty()) w.Key("refused").String(a.refused[analysed]);
  w.Key("period").BeginObject();
  w.Key("from").String(FormatRFC3339(p.from)).Key("to").String(FormatRFC3339(p.to));
  w.Key("priorFrom").String(FormatRFC3339(p.priorFrom)).Key("days").Int(p.days);
  w.EndObject();
  // The controls are written first into their own document, so that the headline they sum
  // can stand before them.
  ai::headline h;
  json::Writer controls(answerWriting());
  controls.BeginArray();
  if (!b.Simulated) {
    for (const auto& row : b.Rows) {
      auto found = byRow.find(row.RowID);
      ai::writeControl(controls, a, row, found == byRow.end() ? nullptr : &found->second, regs, p, &h);
    }
  }
  controls.EndArray();
  VEXA_TRY(std::string controlsText, controls.Finish());
  w.Key("headline").BeginObject();
  w.Key("controls").Int(h.controls).Key("breaching").Int(h.breaching).Key("drifted").Int(h.drifted);
  w.Key("changes").Int(h.changes).Key("changesPrior").Int(h.changesPrior).Key("unfavorable").Int(h.unfavorable);
  w.Key("unfavorablePrior").Int(h.unfavorablePrior).Key("disagree").Int(h.disagree);
  w.Key("withoutEvidence").Int(h.withoutEvidence);
  w.EndObject();
  w.Key("controls").Raw(controlsText);
  w.Key("bundles");
  bool anyListed = false;
  for (size_t i = l.chain.size(); i > 0; --i) {
    if (a.omitted[i - 1]) continue;
    if (!anyListed) w.BeginArray();
    anyListed = true;
    ai::writeBundle(w, a, i - 1, byRow, regs, now);
  }
  if (anyListed) {
    w.EndArray();
  } else {
    w.Null();
  }
  std::map<std::string, std::string> names;
  for (size_t i = 0; i < l.chain.size(); ++i) {
    if (a.omitted[i]) continue;
    for (const auto& row : l.chain[i].Rows) names[row.RowID] = row.Name;
  }
  w.Key("names").BeginObject();
  for (const auto& [id, name] : names) w.Key(id).String(name);
  w.EndObject();
  w.Key("setAside").Int(a.setAside).Key("excludedSimulated").Int(l.simulated);
  w.Key("excludedSelfDeclared").Int(l.selfDeclared);
  w.Key("problems");
  writeProblems(w, l.problems);
  w.EndObject();
  return w.Finish();
}

Result<std::string> controlVerdicts(clock_point now, const ledgerReader& read, const std::string& rowId) {
  VEXA_TRY(ledger l, read());
  const attribution a = attribute(l.chain, l.all, now);
  std::map<std::string, std::vector<const attributed*>> byEnv;
  json::Writer w(answerWriting());
  w.BeginObject().Key("rowId").String(rowId).Key("verdicts").BeginArray();
  for (const attributed& x : a.list) {
    const Verdict& v = x.e->v;
    if (v.control.rowId != rowId) continue;
    byEnv[v.environment].push_back(&x);
    w.BeginObject();
    w.Key("verdictId").String(v.verdictId).Key("observedAt").String(v.observedAt);
    w.Key("environment").String(v.environment).Key("conclusion").String(v.conclusion).Key("class").String(x.cls);
    w.Key("bundle").Int(x.bundle).Key("revision").Int(v.control.bundle.revision);
    w.Key("revisionKnown").Bool(a.knownRevision(v.control.bundle.revision));
    w.Key("reason").String(v.reason.text).Key("file").String(x.e->file);
    w.EndObject();
  }
  w.EndArray();
  std::vector<Change> changes;
  for (const std::string& env : environments()) {
    auto found = byEnv.find(env);
    if (found == byEnv.end()) continue;
    for (Change& c : changesOf(found->second)) changes.push_back(std::move(c));
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& x, const Change& y) { return x.instant < y.instant; });
  w.Key("changes").BeginArray();
  for (const Change& c : changes) analysis_impl::writeChange(w, c);
  w.EndArray().EndObject();
  return w.Finish();
}

}  // namespace vexa::companion::verdicts
