// The governance board: the one-page view of where a project stands on its way to a signed
// contract in force, with the status of each stage, what reopens a finished contract and the
// counts the console shows beside the stages. Computing it reads most of the governance folder
// and may ask the baseline repository, so boards are kept per project for the life of the
// process and computed again only when what they read has changed.
#include <atomic>
#include <set>
#include <shared_mutex>

#include "internal/base/format.h"
#include "internal/base/timefmt.h"
#include "internal/companion/policies/internal.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::companion::policies {

using govdoc::List;
using govdoc::Map;
using govdoc::Value;
using clock_point = std::chrono::system_clock::time_point;

namespace {

// A cached board; never changed once stored, so every reader may share it.
struct boardEntry {
  std::string signature;
  clock_point at{};
  clock_point until{};  // zero: no signing time lay ahead
  Map board;
};

struct boardTable {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<const boardEntry>> entries;  // by project root
};

// Shared by every workbench in the process: a project's board does not depend on which
// workbench value serves it.
boardTable& boardRead() {
  static boardTable* table = new boardTable;
  return *table;
}

std::atomic<int64_t>& computations() {
  static std::atomic<int64_t> n{0};
  return n;
}

// With a repository, a board may be offering a version that is no longer the newest.
constexpr auto kBoardLifetime = std::chrono::seconds(30);

// "%d fact" for one, "%d facts" otherwise.
std::string counted(int64_t n, const char* word) {
  return n == 1 ? Sprintf("%d %s", n, word) : Sprintf("%d %ss", n, word);
}

struct tally {
  int64_t rows = 0, decided = 0, bound = 0;
};

// Rows that are neither retired nor rejected count; approved and waived ones are decided.
tally tallyRows(const std::vector<Map>& rows) {
  tally t;
  for (const Map& row : rows) {
    if (kindOf(row) == "retired") continue;
    const std::string decision = govdoc::str(mapOr(row.Get("sign_off")).Get("decision"));
    if (decision == "reject") continue;
    ++t.rows;
    if (decision == "approve" || decision == "waive") ++t.decided;
    if (boundToCode(row)) ++t.bound;
  }
  return t;
}

}  // namespace

int64_t boardComputations() { return computations().load(); }

void forgetBoards() {
  boardTable& t = boardRead();
  std::lock_guard<std::mutex> hold(t.mu);
  t.entries.clear();
}

std::string boardSignature(const governance& g, const std::string& baselineURL) {
  auto stampOf = [&](const char* name) {
    auto path = g.resolve({name});
    return path.ok() ? stamp(*path) : std::string("-");
  };
  std::string out = baselineURL;
  out += "\n" + stampOf("controls.yaml");
  out += "\n" + stampOf("survey.yaml");
  out += "\n" + stampOf("corpus.lock");
  if (auto signedDir = g.resolve({"signed"}); signedDir.ok()) out += "\n" + layoutSignature(*signedDir);
  out += "\n" + keysSignature(g.keys);
  out += "\n" + stamp(g.root + "/docs/bom/index.json");
  return out;
}

std::optional<Map> rememberedBoard(API& api, const governance& g) {
  std::string signature;
  std::shared_ptr<const boardEntry> entry;
  {
    std::shared_lock<std::shared_mutex> reading(api.lockFor(g.id));
    signature = boardSignature(g, api.options().BaselineURL);
    boardTable& t = boardRead();
    std::lock_guard<std::mutex> hold(t.mu);
    auto it = t.entries.find(g.root);
    if (it != t.entries.end()) entry = it->second;
  }
  if (!entry || entry->signature != signature) return std::nullopt;
  const clock_point now = api.now();
  if (!api.options().BaselineURL.empty() && now - entry->at >= kBoardLifetime) return std::nullopt;
  if (entry->until != clock_point{} && now >= entry->until) return std::nullopt;
  return entry->board;
}

Result<Map> board(API& api, const governance& g) {
  if (auto kept = rememberedBoard(api, g)) return *kept;
  VEXA_TRY(std::optional<adopted> a, pinnedBaseline(api, g));
  // The repository is asked before the project's lock is taken: a slow repository must not
  // hold up the project's writers.
  const std::string offered = newerBaseline(api, a);
  std::shared_lock<std::shared_mutex> reading(api.lockFor(g.id));
  auto entry = std::make_shared<boardEntry>();
  entry->signature = boardSignature(g, api.options().BaselineURL);
  entry->at = api.now();
  VEXA_TRY(entry->board, readBoard(api, g, offered));
  if (fsutil::IsDir(g.dir)) {
    if (auto chain = readBundles(api, g); chain.ok()) entry->until = nextSigning(**chain, entry->at);
  }
  boardTable& t = boardRead();
  {
    std::lock_guard<std::mutex> hold(t.mu);
    t.entries[g.root] = entry;
  }
  return entry->board;
}

std::string newerBaseline(const API& api, const std::optional<adopted>& a) {
  if (!a || api.options().BaselineURL.empty()) return "";
  auto state = baselineStateOf(api, a);
  if (!state.ok()) return "";
  const Value upgrade = state->Get("upgrade");
  return upgrade.isMap() ? govdoc::str(upgrade.asMap().Get("version")) : "";
}

Result<std::string> baselineOnBoard(const governance& g, const std::string& corpusText) {
  if (!fsutil::IsDir(g.dir)) return std::string();
  VEXA_TRY(std::optional<adopted> a, readAdopted(g));
  if (a) return a->id + " " + a->version;
  return corpusText;
}

Result<factCount> factCounts(const governance& g, const Map& survey, const pinned& corpus,
                             const std::vector<std::string>& openFacts) {
  const derivation d = deriveSurvey(survey, corpus);
  std::set<std::string> required(d.requiredFacts.begin(), d.requiredFacts.end());
  VEXA_TRY(std::vector<std::string> baselineFacts, baselineRequiredFacts(g, survey));
  VEXA_TRY(std::vector<std::string> implemented, implementsRequiredFacts(g, corpus));
  required.insert(baselineFacts.begin(), baselineFacts.end());
  required.insert(implemented.begin(), implemented.end());
  required.insert(openFacts.begin(), openFacts.end());
  factCount out;
  out.required = static_cast<int64_t>(required.size());
  out.open = static_cast<int64_t>(openFacts.size());
  std::tie(out.confirmed, out.waiting) = codeAnswers(survey);
  return out;
}

Result<codeState> codeReadiness(const API& api, const governance& g, const Map& survey, const Map* controls,
                                const bundle* lastGood, bool corpusPinned) {
  codeState out;
  // An evidence folder that cannot be read only leaves the code out of the board.
  auto folder = readDocsBOM(g.root);
  if (!folder.ok() || !*folder) return out;
  auto inv = readInventoryBOM(**folder);
  if (!inv.ok()) return out;
  out.present = true;
  out.digest = shortDigest(inv->digest);
  out.lockDigest = govdoc::str(mapOr(survey.Get("bom_lock")).Get("digest"));
  out.generatedAt = bomGeneratedAt(g.root);
  const std::string signedDigest =
      lastGood != nullptr ? govdoc::str(mapOr(lastGood->config).Get("inventory_bom_digest")) : "";
  Map factTypes;
  if (corpusPinned) {
    VEXA_TRY(factTypes, factTypesOf(api, g, g.id));
  }
  bool moved = false;
  if (!signedDigest.empty()) {
    out.inForce = shortDigest(signedDigest);
    const Map signedSurvey = mapOr(mapOr(lastGood->derivation).Get("survey"));
    std::tie(moved, out.moved) = codeMoved(signedDigest, signedSurvey, lastGood->rows(), *inv, factTypes);
  } else {
    // A survey without a lock is never in sync: codeMoved counts an empty digest as moved.
    moved = codeMoved(out.lockDigest, survey, controls != nullptr ? rowsOf(*controls) : std::vector<Map>{}, *inv,
                      factTypes)
                .first;
  }
  out.inSync = !moved;
  out.reconfirm = toReconfirm(survey, *inv, factTypes);
  return out;
}

Value codeState::toMap() const {
  if (!present) return Value();
  return govdoc::obj("digest", digest, "inForce", textOrNull(inForce), "inSync", inSync, "generatedAt",
                     textOrNull(generatedAt), "reconfirm", Value(reconfirm));
}

std::pair<std::string, std::string> amendTrigger(const std::string& stage, const bundle* lastGood,
                                                 const contract* draft, bool offered, const codeState& code) {
  const bool lockBehind = code.lockDigest.empty() || shortDigest(code.lockDigest) != code.digest;
  const bool movedSinceSigning = code.present && !code.inForce.empty() && code.inForce != code.digest;
  if (lockBehind && movedSinceSigning) {
    for (const char* reopened : {"describe", "plan"}) {
      for (const driftItem& item : code.moved) {
        if (std::find(item.reopens.begin(), item.reopens.end(), reopened) != item.reopens.end()) {
          return {"code-changed", reopened};
        }
      }
    }
  }
  if (offered) return {"baseline-update", "adopt"};
  if (stage == "sign" && lastGood != nullptr && draft != nullptr) {
    const comparison c = compareRows(lastGood->rows(), draft->rows());
    if (!c.added.empty() || !c.removed.empty() || !c.changed.empty()) return {"profile-edited", ""};
  }
  return {"", ""};
}

std::string dayOf(const Value& v) {
  auto t = ParseRFC3339(govdoc::str(v));
  if (!t.ok()) return "";
  const auto days = std::chrono::floor<std::chrono::days>(*t);
  const std::chrono::year_month_day ymd{days};
  return Sprintf("%02d-%02d", static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

Result<Map> readBoard(const API& api, const governance& g, const std::string& offered) {
  computations().fetch_add(1);
  VEXA_TRY(Map staged, stage(api, g));
  std::string current = govdoc::str(staged.Get("stage"));
  if (current == "signed") current = "inforce";

  const bool hasGovernance = fsutil::IsDir(g.dir);
  std::optional<drafted> d;
  Map survey;
  chainList chain = std::make_shared<const std::vector<bundle>>();
  std::string corpusText;
  factCount facts;
  if (hasGovernance) {
    VEXA_TRY(d, draftContract(api, g));
    VEXA_TRY(survey, readSurvey(g));
    VEXA_TRY(chain, readBundles(api, g));
    if (!d->corpus.version.empty()) {
      corpusText = "corpus " + d->corpus.version;
      VEXA_TRY(facts, factCounts(g, survey, d->corpus, d->draft.openFacts));
    }
  }
  const contract* draft = d ? &d->draft : nullptr;
  const pinned* corpus = d && !d->corpus.version.empty() ? &d->corpus : nullptr;
  const bundle* newest = chain->empty() ? nullptr : &chain->back();
  const bundle* lastGood = newest != nullptr && newest->verifies() ? newest : nullptr;

  VEXA_TRY(std::string pinnedText, baselineOnBoard(g, corpusText));
  const tally rows = tallyRows(d ? rowsOf(d->controls) : std::vector<Map>{});
  VEXA_TRY(codeState code, codeReadiness(api, g, survey, d ? &d->controls : nullptr, lastGood, corpus != nullptr));
  const auto [trigger, reopens] = amendTrigger(current, lastGood, draft, !offered.empty(), code);

  stageStatuses statuses;
  const char* status = "done";
  for (const std::string& s : boardStages) {
    if (s == current) {
      statuses[s] = "now";
      status = "idle";
    } else {
      statuses[s] = status;
    }
  }
  if (trigger == "code-changed" && current == "inforce") statuses["inforce"] = "held";
  if (trigger == "baseline-update") {
    statuses["adopt"] = "held";
    if (current == "inforce") statuses["inforce"] = "done";
  }

  Value inForce;
  if (newest != nullptr) {
    List problems;
    for (const std::string& p : newest->problems) problems.emplace_back(p);
    for (const std::string& p : newest->chain) problems.emplace_back(p);
    const Value rehearsal = newest->origin().Get("rehearsal");
    inForce = govdoc::obj("version", newest->version, "signedAt", mapOr(newest->config).Get("created_at"),
                          "rehearsal", rehearsal.isBool() && rehearsal.asBool(), "refused", !newest->verifies(),
                          "problems", problems);
  }

  Value codeFacts;
  if (facts.confirmed + facts.waiting > 0) {
    codeFacts = govdoc::obj("confirmed", facts.confirmed, "waiting", facts.waiting, "of",
                            facts.confirmed + facts.waiting);
  }
  Value bound;
  if (!govdoc::str(mapOr(survey.Get("bom_lock")).Get("digest")).empty()) {
    bound = govdoc::obj("bound", rows.bound, "of", rows.rows);
  }
  const Map readiness = govdoc::obj(
      "baseline", govdoc::obj("pinned", textOrNull(pinnedText), "available", textOrNull(offered)), "requiredFacts",
      govdoc::obj("answered", facts.required - facts.open, "of", facts.required), "codeFacts", codeFacts,
      "rowsDecided", govdoc::obj("decided", rows.decided, "of", rows.rows), "bound", bound, "code", code.toMap());

  int64_t highest = 0;
  for (const bundle& b : *chain) highest = std::max(highest, b.version);
  const std::string nextVersion = Sprintf("v%d", highest + 1);
  const std::string newestVersion = newest != nullptr ? Sprintf("v%d", newest->version) : "";

  Map notes;
  List center;
  if (current == "adopt") {
    notes.Set("adopt", "Choose");
    center = List{"None", "no contract yet"};
  } else if (current == "describe") {
    notes.Set("describe", counted(static_cast<int64_t>(draft != nullptr ? draft->openFacts.size() : 0), "fact"));
    center = List{Sprintf("%d/%d", facts.required - facts.open, facts.required), "required facts"};
    if (newest != nullptr) center.emplace_back(Sprintf("amending v%d", newest->version));
  } else if (current == "plan") {
    notes.Set("plan", counted(rows.rows, "row"));
    center = List{std::to_string(rows.rows), "rows"};
    if (rows.bound > 0) center.emplace_back(Sprintf("%d bound to code", rows.bound));
  } else if (current == "decide") {
    notes.Set("decide", Sprintf("%d left", rows.rows - rows.decided));
    center = List{std::to_string(rows.decided), Sprintf("of %d decided", rows.rows)};
  } else if (current == "sign") {
    notes.Set("sign", nextVersion);
    if (newest != nullptr && !newest->verifies()) {
      center = List{newestVersion, "refused"};
    } else {
      center = List{nextVersion, "ready to sign"};
    }
  } else {
    notes.Set("inforce", newestVersion);
    center = List{newestVersion, "in force"};
    if (newest != nullptr) {
      if (std::string day = dayOf(mapOr(newest->config).Get("created_at")); !day.empty()) {
        center.emplace_back("since " + day);
      }
    }
  }
  if (trigger == "baseline-update") notes.Set("adopt", offered + " out");

  return govdoc::obj(
      "system", g.id, "stage", current, "amend",
      govdoc::obj("trigger", textOrNull(trigger), "reopens", textOrNull(reopens)), "statuses", statusMap(statuses),
      "notes", notes, "center", center, "readiness", readiness, "inForce", inForce, "rail",
      railOf(current, statuses, *chain, draft, rows.rows, rows.bound, corpus));
}

}  // namespace vexa::companion::policies
